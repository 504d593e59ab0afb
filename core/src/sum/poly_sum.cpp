// The antidifference of a polynomial (poly_sum.hpp).
//
// With D the derivative, the difference operator is e^D − 1, and on polynomials its inverse
// with T(0) = 0 is the operator D^(−1)·D/(e^D − 1) = Σ_i (B_i/i!)·D^(i−1) (Bernoulli numbers with
// B_1 = −1/2), followed by dropping the constant term. On p(k) = Σ_m c_m k^m this is Faulhaber's
// formula: the coefficient of k^q (q >= 1) is
//     T_q = (1/q!) Σ_i (B_i/i!)·A_{q+i−1},   A_m = c_m·m!,
// a correlation of the sequences B_i/i! and A_m, so all coefficients come from one product of
// integer polynomials once B_i/i! is brought to a common denominator S = (d+1)!·M (M the lcm of
// the Bernoulli denominators): β_i = B_i·S/i!. The coefficients of that product are about
// 2·log2(d!) bits long, which the estimates below account for.
#include "sum/poly_sum.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gmp.h>
#include <flint/bernoulli.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

namespace {

// FLINT vectors of rationals and integer polynomials owned for one call.
class PsumQVec {
 public:
  explicit PsumQVec(slong n) : n_(n) {
    flint_thread_guard();
    v_ = static_cast<fmpq*>(flint_malloc(static_cast<std::size_t>(n) * sizeof(fmpq)));
    for (slong i = 0; i < n; ++i) fmpq_init(v_ + i);
  }
  ~PsumQVec() {
    for (slong i = 0; i < n_; ++i) fmpq_clear(v_ + i);
    flint_free(v_);
  }
  PsumQVec(const PsumQVec&) = delete;
  PsumQVec& operator=(const PsumQVec&) = delete;
  fmpq* operator[](slong i) { return v_ + i; }

 private:
  slong n_;
  fmpq* v_;
};

// log2(n!) by Stirling's series (exact enough for estimates).
double psum_log2_factorial(double n) { return std::lgamma(n + 1.0) / std::log(2.0); }

}  // namespace

bool poly_antidifference_fits(std::int64_t d, double coeff_bits) {
  // Sizes: β_i <= S·max|B_i/i!| with log2 M <= 1.45·(d + 2) (the primes up to d + 2), A_m <=
  // m!·max|c_m|; each coefficient of the product is a sum of d + 2 products of the two.
  const double dd = static_cast<double>(d);
  const double beta_bits = psum_log2_factorial(dd + 1) + 1.45 * (dd + 2) + 2;
  const double a_bits = psum_log2_factorial(dd) + coeff_bits;
  const double product_bits = (2 * dd + 3) * (beta_bits + a_bits + std::log2(dd + 2) + 1);
  const std::uint64_t product_bytes = product_bits > 1e19 ? UINT64_MAX : static_cast<std::uint64_t>(product_bits / 8) + 64;
  if (auto ok = check_product_allocation(product_bytes); !ok) {
    pending_budget_error_slot() = ok.error();
    return false;
  }
  // Running time: the Bernoulli numbers up to B_{d+1} take about 10 ns·d², the product about
  // 3 ns per bit of its result (measured in FLINT's Schönhage–Strassen range).
  const double ns = 10.0 * (dd + 2) * (dd + 2) + 3.0 * product_bits;
  if (auto ok = check_wall_estimate(std::chrono::nanoseconds(ns > 9e18 ? INT64_MAX : static_cast<std::int64_t>(ns)));
      !ok) {
    pending_budget_error_slot() = BudgetError(ok.error());
    return false;
  }
  return true;
}

std::optional<std::vector<BigRat>> poly_antidifference(const FlintPoly& P, const BigInt& L) {
  const std::int64_t d = P.degree();
  if (d < 0) return std::vector<BigRat>{};
  double max_c = 0;
  for (std::int64_t m = 0; m <= d; ++m)
    max_c = std::max(max_c, static_cast<double>(fmpz_bits(fmpz_poly_get_coeff_ptr(P.get(), static_cast<slong>(m)))));
  if (!poly_antidifference_fits(d, max_c)) return std::nullopt;
  const slong n = static_cast<slong>(d) + 2;  // B_0 .. B_{d+1}
  PsumQVec bern(n);
  bernoulli_fmpq_vec_no_cache(bern[0], 0, n);
  if (!checkpoint_or_park()) return std::nullopt;

  FlintInt m, s, f, tmp;
  fmpz_one(m.get());
  for (slong i = 0; i < n; ++i) fmpz_lcm(m.get(), m.get(), fmpq_denref(bern[i]));
  // β_i = num(B_i)·(M/den(B_i))·(d+1)!/i!, with f running through (d+1)!/i! downwards.
  FlintPoly beta, a_rev, w;
  fmpz_one(f.get());
  for (slong i = n - 1; i >= 0; --i) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (!fmpz_is_zero(fmpq_numref(bern[i]))) {
      fmpz_divexact(tmp.get(), m.get(), fmpq_denref(bern[i]));
      fmpz_mul(tmp.get(), tmp.get(), fmpq_numref(bern[i]));
      fmpz_mul(tmp.get(), tmp.get(), f.get());
      fmpz_poly_set_coeff_fmpz(beta.get(), i, tmp.get());
    }
    if (i > 0) fmpz_mul_ui(f.get(), f.get(), static_cast<ulong>(i));
  }
  // f = (d+1)!, so S = f·M. A_m = c_m·m!, stored reversed: x^(d−m).
  fmpz_mul(s.get(), f.get(), m.get());
  fmpz_one(f.get());
  for (std::int64_t i = 0; i <= d; ++i) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_mul(tmp.get(), fmpz_poly_get_coeff_ptr(P.get(), static_cast<slong>(i)), f.get());
    fmpz_poly_set_coeff_fmpz(a_rev.get(), static_cast<slong>(d - i), tmp.get());
    fmpz_mul_ui(f.get(), f.get(), static_cast<ulong>(i + 1));
  }
  fmpz_poly_mul(w.get(), beta.get(), a_rev.get());
  if (!checkpoint_or_park()) return std::nullopt;

  // T_q = w_{d−q+1} / (S·L·q!) for q = 1 .. d+1.
  std::vector<BigRat> out(static_cast<std::size_t>(d) + 2);
  const FlintInt l = integer_to_fmpz(L);
  fmpz_mul(f.get(), s.get(), l.get());
  FlintInt num, den, g;
  for (std::int64_t q = 1; q <= d + 1; ++q) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_mul_ui(f.get(), f.get(), static_cast<ulong>(q));
    fmpz_poly_get_coeff_fmpz(num.get(), w.get(), static_cast<slong>(d - q + 1));
    if (fmpz_is_zero(num.get())) continue;
    fmpz_gcd(g.get(), num.get(), f.get());
    fmpz_divexact(num.get(), num.get(), g.get());
    fmpz_divexact(den.get(), f.get(), g.get());
    BigRat& c = out[static_cast<std::size_t>(q)];
    fmpz_get_mpz(mpq_numref(c.get()), num.get());
    fmpz_get_mpz(mpq_denref(c.get()), den.get());
  }
  return out;
}

}  // namespace talvoro
