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
// 2·log2(d!) bits long, which the estimates below account for; where the product would not fit
// the memory left, it is formed from products of blocks.
#include "sum/poly_sum.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>

#include <gmp.h>
#include <flint/bernoulli.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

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

std::uint64_t psum_bytes(double bytes) { return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes); }

// How the antidifference of degree d is formed, and what it costs. The product β·A_rev is
// needed only below x^(d+1) (T_q reads w_(d−q+1)); it is formed whole when that fits, else as
// the sum of products of blocks of `block` coefficients of either factor. FLINT's product of
// integer polynomials (Kronecker substitution into one integer product, then a small-prime
// FFT) holds about ten times its result at its peak; a block product holds that for its own
// result only, so blocks bound the peak at the price of more multiplication work: about
// d/(2·block) times the whole product's.
struct PsumPlan {
  std::int64_t block = 0;  // block length; d + 2 forms the product whole
  double bytes = 0;        // the memory the call holds at its peak
  double seconds = 0;      // its running time
};

// Memory at the peak of one product, per byte of its result (measured: 10 to 11).
constexpr double kPsumProductPeak = 12.0;

// The plan for degree d and coefficients of about coeff_bits bits: the largest block whose
// peak memory check_allocation admits, or the refusal of the smallest block.
std::expected<PsumPlan, BudgetError> psum_plan(std::int64_t d, double coeff_bits) {
  // Sizes: β_i <= S·max|B_i/i!| with log2 M <= 1.45·(d + 2) (the primes up to d + 2), A_m <=
  // m!·max|c_m|; each coefficient of the product is a sum of d + 2 products of the two.
  const double dd = static_cast<double>(d);
  const double beta_bits = psum_log2_factorial(dd + 1) + 1.45 * (dd + 2) + 2;
  const double a_bits = psum_log2_factorial(dd) + coeff_bits;
  const double w_bits = beta_bits + a_bits + std::log2(dd + 2) + 1;
  // Held throughout: the Bernoulli numbers (B_i has about i·log2(i) bits), β, A_rev, the low
  // half of the product, and the coefficients of T, which are no longer than the product's.
  const double held = (dd + 2) * (dd + 2) * std::log2(dd + 2) / 16.0 + (dd + 2) * (beta_bits + a_bits) / 8.0 +
                      2.0 * (dd + 1) * w_bits / 8.0;
  // Measured: the Bernoulli numbers and the preparation of β and A together about 15 ns·d², the
  // products about 2 ns per bit of their results, the reduction of the d + 1 fractions about
  // 1.5 ns per bit.
  const double fixed_ns = 15.0 * (dd + 2) * (dd + 2) + 1.5 * (dd + 1) * w_bits;
  PsumPlan plan;
  std::optional<BudgetError> refusal;
  for (double block = dd + 2;; block = std::ceil(block / 2)) {
    const bool whole = block >= dd + 2;
    const double result_bits = (whole ? 2 * dd + 3 : 2 * block) * w_bits;
    plan.block = static_cast<std::int64_t>(block);
    plan.bytes = held + kPsumProductPeak * result_bits / 8.0;
    // Blocks (b, c) with b + c <= d / block, each a product of 2·block coefficients.
    const double per_side = std::floor(dd / block) + 1;
    const double products = whole ? 1.0 : per_side * (per_side + 1) / 2;
    plan.seconds = 1e-9 * (fixed_ns + 2.0 * products * result_bits);
    auto room = check_allocation(psum_bytes(plan.bytes));
    if (room) return plan;
    refusal = room.error();
    // Blocks shorter than 64 coefficients gain nothing: the held memory dominates.
    if (block <= 64) break;
  }
  return std::unexpected(*refusal);
}

// The plan admitted by memory and by the wall time left; a refusal is parked on the thread.
std::optional<PsumPlan> psum_admitted(std::int64_t d, double coeff_bits) {
  auto plan = psum_plan(d, coeff_bits);
  if (!plan) {
    pending_budget_error_slot() = plan.error();
    return std::nullopt;
  }
  const double ns = plan->seconds * 1e9;
  if (auto ok = check_wall_estimate(std::chrono::nanoseconds(ns > 9e18 ? INT64_MAX : static_cast<std::int64_t>(ns)));
      !ok) {
    pending_budget_error_slot() = BudgetError(ok.error());
    return std::nullopt;
  }
  return *plan;
}

// w = (β·A_rev) mod x^(d+1), formed by blocks of `block` coefficients of either factor, with a
// checkpoint between block products; false after a stop (parked).
bool psum_low_product(FlintPoly& w, const FlintPoly& beta, const FlintPoly& a_rev, std::int64_t d, std::int64_t block) {
  const slong n = static_cast<slong>(d) + 1;
  if (block >= d + 2) {
    fmpz_poly_mul(w.get(), beta.get(), a_rev.get());
    fmpz_poly_truncate(w.get(), n);
    return true;
  }
  const slong len_b = fmpz_poly_length(beta.get()), len_a = fmpz_poly_length(a_rev.get());
  const slong blk = static_cast<slong>(block);
  fmpz_poly_fit_length(w.get(), n);
  FlintPoly part;
  for (slong b = 0; b < len_b && b < n; b += blk) {
    for (slong c = 0; c < len_a && b + c < n; c += blk) {
      if (!checkpoint_or_park()) return false;
      const slong lb = std::min(blk, len_b - b), la = std::min(blk, len_a - c);
      // Trailing zeros trimmed (β vanishes at every odd index above 1, A may be sparse), and
      // blocks of zeros skipped.
      slong nb = lb, na = la;
      while (nb > 0 && fmpz_is_zero(beta.get()->coeffs + b + nb - 1)) --nb;
      while (na > 0 && fmpz_is_zero(a_rev.get()->coeffs + c + na - 1)) --na;
      if (nb == 0 || na == 0) continue;
      const slong len = std::min<slong>(nb + na - 1, n - b - c);
      fmpz_poly_fit_length(part.get(), nb + na - 1);
      if (nb >= na)
        _fmpz_poly_mul(part.get()->coeffs, beta.get()->coeffs + b, nb, a_rev.get()->coeffs + c, na);
      else
        _fmpz_poly_mul(part.get()->coeffs, a_rev.get()->coeffs + c, na, beta.get()->coeffs + b, nb);
      _fmpz_vec_add(w.get()->coeffs + b + c, w.get()->coeffs + b + c, part.get()->coeffs, len);
    }
  }
  _fmpz_poly_set_length(w.get(), n);
  _fmpz_poly_normalise(w.get());
  return true;
}

}  // namespace

bool poly_antidifference_fits(std::int64_t d, double coeff_bits) { return psum_admitted(d, coeff_bits).has_value(); }

std::optional<std::vector<BigRat>> poly_antidifference(const FlintPoly& P, const BigInt& L) {
  const std::int64_t d = P.degree();
  if (d < 0) return std::vector<BigRat>{};
  double max_c = 0;
  for (std::int64_t m = 0; m <= d; ++m)
    max_c = std::max(max_c, static_cast<double>(fmpz_bits(fmpz_poly_get_coeff_ptr(P.get(), static_cast<slong>(m)))));
  const auto plan = psum_admitted(d, max_c);
  if (!plan) return std::nullopt;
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
  if (!psum_low_product(w, beta, a_rev, d, plan->block) || !checkpoint_or_park()) return std::nullopt;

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
