// The antidifference of a polynomial (poly_sum.hpp).
//
// With D the derivative, the difference operator is e^D − 1, and on polynomials its inverse
// with T(0) = 0 is the operator D^(−1)·D/(e^D − 1) = Σ_i (B_i/i!)·D^(i−1) (Bernoulli numbers with
// B_1 = −1/2), followed by dropping the constant term. On p(k) = Σ_m c_m k^m this is Faulhaber's
// formula: the coefficient of k^q (q >= 1) is
//     T_q = (1/q!) Σ_i (B_i/i!)·A_{q+i−1},   A_m = c_m·m!,
// a correlation of the sequences B_i/i! and A_m: one product of polynomials.
//
// Over the integers both sequences carry factorials of about d·log2(d) bits that the result
// does not hold, so the product is formed modulo word primes p > d + 1 instead, where the
// factorials are units and B_i/i! are the coefficients of the power series x/(e^x − 1), one
// series inversion: with c_m = P_m/L and M the lcm of the denominators of B_0 .. B_(d+1) (the
// product of the primes up to d + 2, by von Staudt and Clausen),
//     Y_q = L·q·M·T_q = M·Σ_i B_i·P_(q+i−1)·C(q+i−1, i)
// is an integer, and modulo p it is M·w_(d−q+1)/(q−1)! for w the product of the series with the
// reversed sequence P_m·m!. Enough primes for a bound on |Y_q| (|B_i| <= 2ζ(2)·i!/(2π)^i)
// recover every Y_q by Chinese remaindering; T_q = Y_q/(L·q·M) is then reduced by a gcd with the
// short denominator. The work is about one product of word polynomials of length d per prime,
// and the primes hold no more bits than the result.
#include "flint/flint_cost.hpp"
#include "sum/poly_sum.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <gmp.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_vec.h>
#include <flint/ulong_extras.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

namespace {

// log2(n!) by Stirling's series (exact enough for estimates).
double psum_log2_factorial(double n) { return std::lgamma(n + 1.0) / std::log(2.0); }

std::uint64_t psum_bytes(double bytes) { return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes); }

// The size of the computation for degree d and coefficients of P of at most coeff_bits bits.
struct PsumPlan {
  double y_bits = 0;   // a bound on log2|Y_q|, plus the sign
  slong primes = 0;    // word primes whose product passes 2^(y_bits)
  double bytes = 0;    // the memory held at the peak
  double seconds = 0;  // the running time
};


constexpr ulong kPsumFirstPrime = UWORD(1) << 61;
constexpr double kPsumPrimeBits = 61.0;

PsumPlan psum_plan(std::int64_t d, double coeff_bits) {
  const double dd = static_cast<double>(d);
  // max_i log2(|B_i|·C(d, i)): B_0 = 1, B_1 = −1/2, |B_i| <= 2ζ(2)·i!/(2π)^i beyond. For
  // i <= d the bound is 2ζ(2)·d!/((d − i)!·(2π)^i), which grows from i to i + 2 while
  // (d − i)(d − i − 1) > 4π², that is for i <= d − 7: the greatest value lies among the last
  // few even i, and only those are read (a degree of 10^9 is weighed at once).
  double term = 0;
  for (std::int64_t i = std::max<std::int64_t>(2, d - 10) & ~std::int64_t{1}; i <= d + 1; i += 2) {
    const double di = static_cast<double>(i);
    const double b = std::log2(2 * 1.6449340668482264) + psum_log2_factorial(di) - di * std::log2(2 * M_PI);
    const double c = i <= d ? psum_log2_factorial(dd) - psum_log2_factorial(di) - psum_log2_factorial(dd - di) : 0;
    term = std::max(term, b + c);
  }
  // log2 M <= 1.45·(d + 2) (the primes up to d + 2), and a sum of d + 2 terms.
  PsumPlan plan;
  plan.y_bits = 1.45 * (dd + 2) + coeff_bits + std::log2(dd + 2) + term + 16;
  plan.primes = static_cast<slong>(std::ceil(plan.y_bits / kPsumPrimeBits)) + 1;
  const double np = static_cast<double>(plan.primes);
  // Held: the residues (a word per prime and coefficient), the word vectors of one prime, the
  // remaindering tree (about four times the bits of its modulus) and the coefficients of T.
  plan.bytes = 8.0 * np * (dd + 2) + 64.0 * (dd + 2) + np * 32.0 + 2.0 * (dd + 2) * plan.y_bits / 8.0;
  // Measured at degrees 1 000 to 8 000: per prime about 17 ns·(d + 2)·log2(d + 2) (the series
  // division and its preparation), the remaindering about 0.55 ns per bit of Y and level of the
  // tree of primes, and the reduction of T_q about 1.3 ns per bit; taken half as large again.
  const double lg = std::log2(dd + 2);
  plan.seconds = 1.5e-9 * (17.0 * np * (dd + 2) * lg + (dd + 1) * plan.y_bits * (0.55 * std::log2(np + 1) + 1.3));
  return plan;
}

// The plan admitted by memory and by the wall time left; a refusal is parked on the thread.
std::optional<PsumPlan> psum_admitted(std::int64_t d, double coeff_bits) {
  const PsumPlan plan = psum_plan(d, coeff_bits);
  if (auto room = check_allocation(psum_bytes(plan.bytes)); !room) {
    pending_budget_error_slot() = room.error();
    return std::nullopt;
  }
  // The plan's seconds are the reference machine's: at this machine's speed.
  if (auto ok = admit_reference_seconds(std::min(plan.seconds, 9e9)); !ok) {
    pending_budget_error_slot() = BudgetError(ok.error());
    return std::nullopt;
  }
  return plan;
}

// An owned word vector.
struct PsumWords {
  std::vector<ulong> v;
  explicit PsumWords(std::size_t n) : v(n) {}
  ulong* data() { return v.data(); }
};

// An owned vector of FLINT integers.
class FlintIntVec {
 public:
  explicit FlintIntVec(slong n) : n_(n) {
    flint_thread_guard();
    v_ = _fmpz_vec_init(n);
  }
  ~FlintIntVec() { _fmpz_vec_clear(v_, n_); }
  FlintIntVec(const FlintIntVec&) = delete;
  FlintIntVec& operator=(const FlintIntVec&) = delete;
  fmpz* get() { return v_; }

 private:
  slong n_;
  fmpz* v_;
};

// The residues Y_1 .. Y_(d+1) modulo p, written to out[q − 1].
void psum_residues(ulong* out, const fmpz_poly_struct* P, const fmpz_t m, ulong p) {
  const slong d = P->length - 1;
  const slong n = d + 2;
  nmod_t mod;
  nmod_init(&mod, p);
  PsumWords fact(static_cast<std::size_t>(n)), inv_fact(static_cast<std::size_t>(n));
  fact.v[0] = 1;
  for (slong i = 1; i < n; ++i) fact.v[static_cast<std::size_t>(i)] = nmod_mul(fact.v[static_cast<std::size_t>(i - 1)], static_cast<ulong>(i), mod);
  inv_fact.v[static_cast<std::size_t>(n - 1)] = nmod_inv(fact.v[static_cast<std::size_t>(n - 1)], mod);
  for (slong i = n - 1; i > 0; --i)
    inv_fact.v[static_cast<std::size_t>(i - 1)] = nmod_mul(inv_fact.v[static_cast<std::size_t>(i)], static_cast<ulong>(i), mod);
  // E = (e^x − 1)/x = Σ x^j/(j + 1)!, whose inverse has the coefficients B_i/i!.
  PsumWords e(static_cast<std::size_t>(n));
  for (slong j = 0; j + 1 < n; ++j) e.v[static_cast<std::size_t>(j)] = inv_fact.v[static_cast<std::size_t>(j + 1)];
  // The last coefficient needs 1/(d + 2)!, which is not in the table: (d + 2)^(−1)/(d + 1)!.
  e.v[static_cast<std::size_t>(n - 1)] = nmod_mul(inv_fact.v[static_cast<std::size_t>(n - 1)], nmod_inv(static_cast<ulong>(n) % p, mod), mod);
  // A_rev[d − m] = P_m·m!.
  PsumWords a(static_cast<std::size_t>(d + 1));
  _fmpz_vec_get_nmod_vec(a.data(), P->coeffs, d + 1, mod);
  std::reverse(a.v.begin(), a.v.end());
  for (slong m = 0; m <= d; ++m) {
    ulong& c = a.v[static_cast<std::size_t>(d - m)];
    c = nmod_mul(c, fact.v[static_cast<std::size_t>(m)], mod);
  }
  // w = A_rev/E: the product of the series of B_i/i! with A_rev, below x^(d+1).
  PsumWords w(static_cast<std::size_t>(d + 1));
  _nmod_poly_div_series(w.data(), a.data(), d + 1, e.data(), n, d + 1, mod);
  const ulong mm = fmpz_fdiv_ui(m, p);
  for (slong q = 1; q <= d + 1; ++q)
    out[q - 1] = nmod_mul(nmod_mul(w.v[static_cast<std::size_t>(d - q + 1)], mm, mod),
                                     inv_fact.v[static_cast<std::size_t>(q - 1)], mod);
}

}  // namespace

bool poly_antidifference_fits(std::int64_t d, double coeff_bits) { return psum_admitted(d, coeff_bits).has_value(); }

namespace {

// The remainder tree of a list of primes and its scratch space, freed however the scope ends.
struct PsumComb {
  explicit PsumComb(const std::vector<ulong>& primes) {
    fmpz_comb_init(comb, primes.data(), static_cast<slong>(primes.size()));
    fmpz_comb_temp_init(temp, comb);
  }
  ~PsumComb() {
    fmpz_comb_temp_clear(temp);
    fmpz_comb_clear(comb);
  }
  PsumComb(const PsumComb&) = delete;
  PsumComb& operator=(const PsumComb&) = delete;
  fmpz_comb_t comb;
  fmpz_comb_temp_t temp;
};

// Y_1 .. Y_(d+1) into ys (d + 1 entries) and M, for P of degree d >= 0; false after a stop or a
// refused estimate (parked).
bool psum_numerators(FlintIntVec& ys, FlintInt& m, const FlintPoly& P) {
  const std::int64_t d = P.degree();
  const double max_c = static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(P.get()->coeffs, P.get()->length)));
  const auto plan = psum_admitted(d, max_c);
  if (!plan) return false;
  const slong np = plan->primes;
  const slong len = static_cast<slong>(d) + 1;
  fmpz_primorial(m.get(), static_cast<ulong>(d + 2));
  std::vector<ulong> primes(static_cast<std::size_t>(np));
  ulong p = kPsumFirstPrime;
  // Each prime is proved prime (some microseconds): a checkpoint every 64 of them.
  for (std::size_t j = 0; j < primes.size(); ++j) {
    if (j % 64 == 63 && !checkpoint_or_park()) return false;
    primes[j] = p = n_nextprime(p, 1);
  }
  // residues[j·len + q − 1]: Y_q modulo primes[j], one row per prime. Left uninitialised: each
  // row is written whole by its prime's step (zeroing 10^8 bytes at once took 30 ms).
  const auto residues = std::make_unique_for_overwrite<ulong[]>(static_cast<std::size_t>(np) * static_cast<std::size_t>(len));
  for (slong j = 0; j < np; ++j) {
    if (!checkpoint_or_park()) return false;
    psum_residues(residues.get() + j * len, P.get(), m.get(), primes[static_cast<std::size_t>(j)]);
  }
  // The remaindering, coefficient by coefficient through one tree of the primes, with a
  // checkpoint every 4 096 residues read: a coefficient's remaindering costs about its number of
  // primes times their logarithm in word products (256 coefficients of 3 000 primes were 50 ms
  // between two checkpoints).
  PsumComb comb(primes);
  std::vector<ulong> column(static_cast<std::size_t>(np));
  const slong per_checkpoint = std::max<slong>(1, (slong{1} << 12) / np);
  for (slong q = 0; q < len; ++q) {
    if (q % per_checkpoint == 0 && !checkpoint_or_park()) return false;
    for (slong j = 0; j < np; ++j) column[static_cast<std::size_t>(j)] = residues[static_cast<std::size_t>(j * len + q)];
    if (np == 1) {
      fmpz_set_ui_smod(ys.get() + q, column[0], primes[0]);
    } else {
      fmpz_multi_CRT_ui(ys.get() + q, column.data(), comb.comb, comb.temp, 1);
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<BigRat>> poly_antidifference(const FlintPoly& P, const BigInt& L) {
  const std::int64_t d = P.degree();
  if (d < 0) return std::vector<BigRat>{};
  const slong len = static_cast<slong>(d) + 1;  // Y_1 .. Y_(d+1)
  FlintIntVec ys(len);
  FlintInt m;
  if (!psum_numerators(ys, m, P)) return std::nullopt;
  // T_q = Y_q / (L·q·M), reduced.
  std::vector<BigRat> out(static_cast<std::size_t>(d) + 2);
  const FlintInt l = integer_to_fmpz(L);
  FlintInt lm, den, g;
  fmpz_mul(lm.get(), l.get(), m.get());
  for (slong q = 1; q <= len; ++q) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz* y = ys.get() + (q - 1);
    if (fmpz_is_zero(y)) continue;
    fmpz_mul_ui(den.get(), lm.get(), static_cast<ulong>(q));
    fmpz_gcd(g.get(), y, den.get());
    fmpz_divexact(y, y, g.get());
    fmpz_divexact(den.get(), den.get(), g.get());
    BigRat& c = out[static_cast<std::size_t>(q)];
    fmpz_get_mpz(mpq_numref(c.get()), y);
    fmpz_get_mpz(mpq_denref(c.get()), den.get());
  }
  return out;
}

std::optional<BigRat> poly_sum_between(const FlintPoly& P, const BigInt& L, const BigInt& lo, const BigInt& hi) {
  const std::int64_t d = P.degree();
  if (d < 0) return BigRat();
  const slong len = static_cast<slong>(d) + 1;
  FlintIntVec ys(len);
  FlintInt m;
  if (!psum_numerators(ys, m, P)) return std::nullopt;
  // With D = lcm(1, .., d + 1): T = N/(L·M·D) for the integer polynomial N_q = Y_q·(D/q), read at
  // hi + 1 and lo by Horner's rule in integers (values of about d·log2|hi| bits more than Y).
  FlintInt dlcm, t;
  fmpz_one(dlcm.get());
  for (slong q = 2; q <= len; ++q) {
    if ((q & 1023) == 0 && !checkpoint_or_park()) return std::nullopt;
    fmpz_set_ui(t.get(), static_cast<ulong>(q));
    fmpz_lcm(dlcm.get(), dlcm.get(), t.get());
  }
  FlintPoly n;
  fmpz_poly_fit_length(n.get(), len + 1);
  for (slong q = 1; q <= len; ++q) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_divexact_ui(t.get(), dlcm.get(), static_cast<ulong>(q));
    fmpz_mul(t.get(), t.get(), ys.get() + (q - 1));
    fmpz_poly_set_coeff_fmpz(n.get(), q, t.get());
  }
  const FlintInt a = integer_to_fmpz(lo);
  FlintInt b = integer_to_fmpz(hi);
  fmpz_add_ui(b.get(), b.get(), 1);
  const double bits = static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(n.get()->coeffs, n.get()->length))) +
                      static_cast<double>(len) * static_cast<double>(std::max(fmpz_bits(a.get()), fmpz_bits(b.get())));
  // Horner's rule: d steps of products of the growing value by the point, about 0.1 ns per bit
  // of the value and bit of the point.
  const double ns = 0.1 * static_cast<double>(len) * bits * static_cast<double>(std::max<flint_bitcnt_t>(
                                                                   1, std::max(fmpz_bits(a.get()), fmpz_bits(b.get()))));
  if (auto fits = check_bits_allocation(static_cast<std::uint64_t>(std::min(bits, 1.8e19)), 2); !fits) {
    pending_budget_error_slot() = fits.error();
    return std::nullopt;
  }
  if (auto ok = admit_reference_seconds(std::min(ns, 9e18) * 1e-9); !ok) {
    pending_budget_error_slot() = BudgetError(ok.error());
    return std::nullopt;
  }
  FlintInt va, vb, den;
  fmpz_poly_evaluate_fmpz(vb.get(), n.get(), b.get());
  fmpz_poly_evaluate_fmpz(va.get(), n.get(), a.get());
  fmpz_sub(vb.get(), vb.get(), va.get());
  fmpz_mul(den.get(), dlcm.get(), m.get());
  const FlintInt l = integer_to_fmpz(L);
  fmpz_mul(den.get(), den.get(), l.get());
  BigInt num_out, den_out;
  fmpz_get_mpz(num_out.get(), vb.get());
  fmpz_get_mpz(den_out.get(), den.get());
  return BigRat(num_out, den_out);
}

}  // namespace talvoro
