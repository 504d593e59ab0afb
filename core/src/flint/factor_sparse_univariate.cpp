#include "flint/flint_cost.hpp"
#include "flint/factor_sparse_univariate.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <utility>

#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/factor_binomial.hpp"

namespace talvoro {

namespace {

// The dense ceiling of the poly module: 2^26 coefficients.
constexpr std::uint64_t kSuDenseCeiling = std::uint64_t{1} << 26;

bool su_park(const BudgetError& e) {
  note_refused_allocation(e);
  pending_budget_error_slot() = e;
  return false;
}

// A dense polynomial of `length` coefficients of up to `bits` bits, admitted before it is
// written: its words and limbs against the memory, and the time of writing it (its pages are
// touched for the first time: about 40 ns per coefficient on a loaded machine) and of the
// squarefree decomposition the checkpointed factoriser starts with, one FLINT call that its
// own estimate admits at 3·10⁻⁶ s per coefficient and 64 bits: a copy whose factorisation would
// be refused at once is not made.
//
// The refusal names what binds first, in this order: the address space the copy would need
// (E-BUDGET-005) or the frame's byte budget, then the wall time, and only then the dense
// ceiling of the poly module (2^26 coefficients) or physical memory.
bool su_admit_dense(std::uint64_t length, std::uint64_t bits) {
  if (length < 65536) return true;
  const double words = 1.0 + (bits > 62 ? static_cast<double>(bits) / 64.0 + 2.0 : 0.0);
  const double bytes = std::min(8.0 * static_cast<double>(length) * words, 1.8e19);
  if (auto room = check_allocation_limits(static_cast<std::uint64_t>(bytes)); !room) return su_park(room.error());
  const double n = static_cast<double>(length);
  const double seconds = 4e-8 * n * words + 3e-6 * n * (1.0 + static_cast<double>(bits) / 64.0);
  if (auto time = admit_reference_seconds(seconds); !time) return su_park(BudgetError(time.error()));
  if (length > kSuDenseCeiling)
    return su_park(BudgetError(BudgetError::ResultTooLarge{static_cast<std::uint64_t>(bytes), 8 * kSuDenseCeiling}));
  if (auto room = check_allocation(static_cast<std::uint64_t>(bytes)); !room) return su_park(room.error());
  return true;
}

void su_append_strided(SparseUnivariateFactorization& out, std::vector<StridedBinomialFactor>&& parts,
                       std::uint64_t multiplicity) {
  for (StridedBinomialFactor& f : parts) out.factors.push_back({std::move(f.base), f.stride, multiplicity});
}

enum class SuBinomial { Done, NotApplicable, Stopped };

std::uint64_t su_sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}
std::uint64_t su_sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}

// The divisors e of d with φ(e), in increasing order, by trial division up to √d (d < 2^40:
// at most 2^19 odd trial divisors), never by a walk over 1..d.
struct SuDivisor {
  std::uint64_t d, phi;
};
std::vector<SuDivisor> su_divisors(std::uint64_t d) {
  std::vector<SuDivisor> out{{1, 1}};
  std::uint64_t rest = d;
  for (std::uint64_t p = 2; rest > 1; p = (p == 2 ? 3 : p + 2)) {
    if (p > rest / p) p = rest;  // what is left is prime
    if (rest % p != 0) continue;
    const std::size_t before = out.size();
    std::uint64_t power = 1, phi = 1;
    while (rest % p == 0) {
      rest /= p;
      phi = power == 1 ? p - 1 : phi * p;
      power *= p;
      for (std::size_t j = 0; j < before; ++j) out.push_back({out[j].d * power, out[j].phi * phi});
    }
  }
  std::sort(out.begin(), out.end(), [](const SuDivisor& a, const SuDivisor& b) { return a.d < b.d; });
  return out;
}

// The largest divisor d of n for which c = num/den (den > 0, lowest terms) is a d-th power,
// with its d-th root (num_root/den_root).
std::uint64_t su_power_divisor(std::uint64_t n, BigInt& num, BigInt& den) {
  std::uint64_t d = 1;
  std::uint64_t rest = n;
  for (std::uint64_t p = 2; rest > 1; p = (p == 2 ? 3 : p + 2)) {
    if (p > rest / p) p = rest;  // what is left is prime
    while (rest % p == 0) {
      rest /= p;
      if (num.sign() < 0 && p == 2) continue;
      BigInt magnitude;
      mpz_abs(magnitude.get(), num.get());
      auto r_num = exact_integer_root(magnitude, p);
      if (!r_num) continue;
      auto r_den = exact_integer_root(den, p);
      if (!r_den) continue;
      if (num.sign() < 0) mpz_neg(r_num->get(), r_num->get());
      num = std::move(*r_num);
      den = std::move(*r_den);
      d *= p;
    }
  }
  return d;
}

// The binomial a·x^n + b (a > 0, gcd(a, b) = 1) without a dense copy, its factors appended to
// `out` only when all were found:
//   - a and |b| n-th powers: the cyclotomic factors (factor_binomial_strided);
//   - irreducible by Capelli's criterion: itself;
//   - c = −b/a a d-th power R^d for a divisor d > 1 of n, R = u/v: x^n − c = X^d − R^d for
//     X = x^(n/d), the product over e | d of H_e(X) = v^φ(e)·Φ_e(X/R)·R^φ(e), primitive of
//     leading coefficient v^φ(e); those of degree 1 are binomials again, the others are
//     factored as H_e(x^(n/d)) by su_composed;
//   - c = −4w^4 with 4 | n: Sophie Germain's two factors (binomial_germain_split).
SuBinomial su_binomial(SparseUnivariateFactorization& out, const fmpz* a, const fmpz* b, std::uint64_t n,
                       std::uint64_t multiplicity);
bool su_composed(SparseUnivariateFactorization& out, const FlintPoly& hi, std::uint64_t g, std::uint64_t e);

// The longest dense polynomial the current factorisation may write (an image taken only to
// test irreducibility is not worth a long dense factorisation); longer ones are not tried.
thread_local std::uint64_t su_dense_limit = ~std::uint64_t{0};

SuBinomial su_binomial(SparseUnivariateFactorization& out, const fmpz* a, const fmpz* b, std::uint64_t n,
                       std::uint64_t multiplicity) {
  const BigInt A = fmpz_to_integer(a), B = fmpz_to_integer(b);
  if (auto split = factor_binomial_strided(A, B, n, 0)) {
    // The content of a primitive binomial is 1.
    for (StridedBinomialFactor& f : split->factors) out.factors.push_back({std::move(f.base), f.stride, multiplicity});
    return SuBinomial::Done;
  }
  if (pending_budget_error_slot()) return SuBinomial::Stopped;
  if (binomial_is_irreducible(A, B, n)) {
    FlintPoly linear;
    fmpz_poly_set_coeff_fmpz(linear.get(), 1, a);
    fmpz_poly_set_coeff_fmpz(linear.get(), 0, b);
    out.factors.push_back({std::move(linear), n, multiplicity});
    return SuBinomial::Done;
  }
  if (n >= (std::uint64_t{1} << 40)) return SuBinomial::NotApplicable;
  BigInt u, v = A;
  mpz_neg(u.get(), B.get());
  const std::uint64_t d = su_power_divisor(n, u, v);
  if (d == 1) {
    // x^n + 4w^4 by Sophie Germain's identity: two factors of three terms in x^(n/4).
    std::optional<GermainSplit> germain = binomial_germain_split(A, B, n);
    if (!germain) return SuBinomial::NotApplicable;
    SparseUnivariateFactorization parts;
    for (FlintPoly* h : {&germain->plus, &germain->minus}) {
      if (germain->irreducible || germain->stride == 1) {
        parts.factors.push_back({std::move(*h), germain->stride, multiplicity});
      } else if (!su_composed(parts, *h, germain->stride, multiplicity)) {
        return SuBinomial::Stopped;
      }
    }
    for (SparseUnivariateFactor& f : parts.factors) out.factors.push_back(std::move(f));
    return SuBinomial::Done;
  }
  const std::uint64_t m = n / d;
  // Every H_e is written densely, of degree φ(e): a prime d near 2^31 asks for a factor of 2^31
  // terms, refused here by its size before FLINT is asked for Φ_d (whose allocation failure
  // would end the process). A dense H_e beyond the current factorisation's dense limit is not
  // tried.
  const std::vector<SuDivisor> divisors = su_divisors(d);
  {
    const std::uint64_t bits = std::max(u.bit_length(), v.bit_length());
    std::uint64_t terms = 0, bytes = 0;
    for (const SuDivisor& e : divisors) {
      if (e.phi + 1 > su_dense_limit) return SuBinomial::NotApplicable;
      terms = su_sat_add(terms, e.phi + 1);
      bytes = su_sat_add(bytes, su_sat_mul(e.phi + 1, su_sat_add(32, su_sat_mul(e.phi, bits) / 8)));
    }
    if (auto room = check_allocation(bytes); !room) {
      su_park(room.error());
      return SuBinomial::Stopped;
    }
    if (!admit_factor_terms(terms)) return SuBinomial::Stopped;
  }
  SparseUnivariateFactorization parts;
  for (const SuDivisor& divisor : divisors) {
    const std::uint64_t e = divisor.d;
    if (!checkpoint_or_park()) return SuBinomial::Stopped;
    FlintPoly phi;
    fmpz_poly_cyclotomic(phi.get(), static_cast<ulong>(e));
    const slong f = phi.get()->length - 1;
    // coefficient j of H_e: φ_j·u^(φ(e) − j)·v^j
    FlintPoly h;
    FlintInt up, vp, c;
    for (slong j = 0; j <= f; ++j) {
      if (j % 4096 == 4095 && !checkpoint_or_park()) return SuBinomial::Stopped;
      fmpz_set_mpz(up.get(), u.get());
      fmpz_pow_ui(up.get(), up.get(), static_cast<ulong>(f - j));
      fmpz_set_mpz(vp.get(), v.get());
      fmpz_pow_ui(vp.get(), vp.get(), static_cast<ulong>(j));
      fmpz_mul(c.get(), phi.get()->coeffs + j, up.get());
      fmpz_mul(c.get(), c.get(), vp.get());
      fmpz_poly_set_coeff_fmpz(h.get(), j, c.get());
    }
    if (f == 1) {
      const SuBinomial r = su_binomial(parts, h.get()->coeffs + 1, h.get()->coeffs, m, multiplicity);
      if (r == SuBinomial::Stopped) return r;
      if (r == SuBinomial::Done) continue;
    }
    if (!su_composed(parts, h, m, multiplicity)) return SuBinomial::Stopped;
  }
  for (SparseUnivariateFactor& f : parts.factors) out.factors.push_back(std::move(f));
  return SuBinomial::Done;
}

// Whether num/den (den > 0, lowest terms) is a p-th power in Q.
bool su_rational_is_power(const BigInt& num, const BigInt& den, std::uint64_t p) {
  if (num.sign() < 0 && p % 2 == 0) return false;
  BigInt magnitude;
  mpz_abs(magnitude.get(), num.get());
  return exact_integer_root(magnitude, p).has_value() && exact_integer_root(den, p).has_value();
}

// The distinct primes of g (g < 2^40), by trial division up to √g.
std::vector<std::uint64_t> su_primes(std::uint64_t g) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p = 2; g > 1; p = (p == 2 ? 3 : p + 2)) {
    if (p > g / p) p = g;  // what is left is prime
    if (g % p != 0) continue;
    out.push_back(p);
    while (g % p == 0) g /= p;
  }
  return out;
}

enum class SuStep { Done, Undecided, Stopped };

// h(x^g) for h irreducible and primitive of degree m ≥ 1 with h(0) ≠ 0, by Capelli's theorem over
// K = Q(α), α a root of h: x^g − α is irreducible over K (and so h(x^g) over Q) unless α is a
// p-th power in K for a prime p | g, or −4β^4 when 4 | g. The first holds exactly when h(x^p)
// is reducible over Q, and the second makes h(x^4) reducible; conversely h(x^4) splits only
// when α is a square or −4β^4. So for q = each prime of g, then 4 when 4 | g: h(x^q), of degree
// q·m, is factored densely unless the norm N(α) = (−1)^m·h(0)/lc(h) rules the split out (no q-th
// power in Q; for q = 4, N(α)/(−4)^m no fourth power); a split h(x^q) = ∏ h_j(x) gives h(x^g) =
// ∏ h_j(x^(g/q)), each factored the same way with g/q, and when no q splits, h(x^g) is
// irreducible. The factor 7^4·Φ_5(x^25200/7) of x^882000 − 7^35, whose norm 7^4 is a square and
// whose N(α)/(−4)^4 = (7/4)^4 is a fourth power, is decided by h(x^2) and h(x^4), of degree 8
// and 16. Undecided when g is 2^40 or more, or when some h(x^q) would pass the dense limit.
SuStep su_capelli_step(SparseUnivariateFactorization& out, const FlintPoly& h, std::uint64_t g,
                       std::uint64_t multiplicity) {
  if (g < 2 || g >= (std::uint64_t{1} << 40)) return SuStep::Undecided;
  const std::uint64_t m = static_cast<std::uint64_t>(h.get()->length - 1);
  BigInt num = h.coefficient(0), den = h.leading_coefficient(), c;
  if (m % 2 == 1) mpz_neg(num.get(), num.get());
  if (den.sign() < 0) {
    mpz_neg(num.get(), num.get());
    mpz_neg(den.get(), den.get());
  }
  mpz_gcd(c.get(), num.get(), den.get());
  mpz_divexact(num.get(), num.get(), c.get());
  mpz_divexact(den.get(), den.get(), c.get());
  std::vector<std::uint64_t> steps = su_primes(g);
  if (g % 4 == 0) steps.insert(steps.begin() + 1, 4);
  for (const std::uint64_t q : steps) {
    if (!checkpoint_or_park()) return SuStep::Stopped;
    if (q != 4 && !su_rational_is_power(num, den, q)) continue;
    if (q == 4) {
      if (m >= (std::uint64_t{1} << 20)) return SuStep::Undecided;
      BigInt qn = num, qd, four;
      if (m % 2 == 1) mpz_neg(qn.get(), qn.get());
      mpz_ui_pow_ui(four.get(), 4, static_cast<unsigned long>(m));
      mpz_mul(qd.get(), den.get(), four.get());
      mpz_gcd(c.get(), qn.get(), qd.get());
      mpz_divexact(qn.get(), qn.get(), c.get());
      mpz_divexact(qd.get(), qd.get(), c.get());
      if (!su_rational_is_power(qn, qd, 4)) continue;
    }
    const std::uint64_t length = m > (su_dense_limit - 1) / q ? ~std::uint64_t{0} : m * q + 1;
    if (length > su_dense_limit) return SuStep::Undecided;
    if (!su_admit_dense(length, static_cast<std::uint64_t>(std::abs(_fmpz_vec_max_bits(h.get()->coeffs, h.get()->length)))))
      return SuStep::Stopped;
    FlintPoly inflated;
    fmpz_poly_inflate(inflated.get(), h.get(), q);
    std::optional<FlintPolyFactorization> split = inflated.factor();
    if (!split) return SuStep::Stopped;
    if (split->factors.size() == 1 && split->factors[0].second == 1) continue;
    SparseUnivariateFactorization parts;
    for (auto& [factor, k] : split->factors)
      if (!su_composed(parts, factor, g / q, multiplicity * k)) return SuStep::Stopped;
    for (SparseUnivariateFactor& f : parts.factors) out.factors.push_back(std::move(f));
    return SuStep::Done;
  }
  out.factors.push_back({h, g, multiplicity});
  return SuStep::Done;
}

// The factors of h_i(x^g), h_i irreducible of degree at least 1 with h_i(0) ≠ 0, each with the
// multiplicity `e`; false at a stop (parked) or when FLINT failed.
bool su_composed(SparseUnivariateFactorization& out, const FlintPoly& hi, std::uint64_t g, std::uint64_t e) {
  const fmpz_poly_struct* h = hi.get();
  if (g == 1) {
    out.factors.push_back({hi, 1, e});
    return true;
  }
  if (h->length == 2) {
    const SuBinomial r = su_binomial(out, h->coeffs + 1, h->coeffs, g, e);
    if (r != SuBinomial::NotApplicable) return r == SuBinomial::Done;
  }
  if (!checkpoint_or_park()) return false;
  if (const ulong n = fmpz_poly_is_cyclotomic(h); n != 0) {
    if (auto parts = cyclotomic_composed_factors(n, g)) {
      su_append_strided(out, std::move(*parts), e);
      return true;
    }
    if (pending_budget_error_slot()) return false;
  }
  // Irreducible by Capelli's theorem over Q(α), read through the norm of a root α of h_i
  // (composed_is_irreducible): x^(10^6) + x^(5·10^5) + 8 stays one factor of three terms.
  if (composed_is_irreducible(hi, g)) {
    out.factors.push_back({hi, g, e});
    return true;
  }
  // The same theorem one stride step at a time, for the norms that decide nothing.
  if (const SuStep step = su_capelli_step(out, hi, g, e); step != SuStep::Undecided) return step == SuStep::Done;
  // Written densely: degree deg(h_i)·g.
  const std::uint64_t degree = static_cast<std::uint64_t>(h->length - 1);
  const std::uint64_t length = degree > (~std::uint64_t{0} - 1) / g ? ~std::uint64_t{0} : degree * g + 1;
  if (length > su_dense_limit) return false;
  if (!su_admit_dense(length, static_cast<std::uint64_t>(std::abs(_fmpz_vec_max_bits(h->coeffs, h->length)))))
    return false;
  FlintPoly inflated;
  fmpz_poly_inflate(inflated.get(), h, g);
  std::optional<FlintPolyFactorization> split = inflated.factor();
  if (!split) return false;
  for (auto& [factor, m] : split->factors) out.factors.push_back({std::move(factor), 1, e * m});
  return true;
}

std::optional<SparseUnivariateFactorization> su_factor(std::vector<SparseUnivariateTerm> terms);

}  // namespace

std::optional<SparseUnivariateFactorization> factor_sparse_univariate(std::vector<SparseUnivariateTerm> terms,
                                                                     std::uint64_t dense_limit) {
  // The limit is given back however the factorisation ends (an exception unwinds it).
  struct LimitScope {
    const std::uint64_t outer = su_dense_limit;
    explicit LimitScope(std::uint64_t limit) { su_dense_limit = limit; }
    ~LimitScope() { su_dense_limit = outer; }
  } scope(dense_limit);
  return su_factor(std::move(terms));
}

namespace {

std::optional<SparseUnivariateFactorization> su_factor(std::vector<SparseUnivariateTerm> terms) {
  std::erase_if(terms, [](const SparseUnivariateTerm& t) { return fmpz_is_zero(t.coefficient.get()); });
  if (terms.empty()) return std::nullopt;
  std::sort(terms.begin(), terms.end(),
            [](const SparseUnivariateTerm& a, const SparseUnivariateTerm& b) { return a.exponent < b.exponent; });
  SparseUnivariateFactorization out;
  // The power of x, the content with the sign of the leading coefficient, the stride g.
  out.k = terms.front().exponent;
  for (SparseUnivariateTerm& t : terms) t.exponent -= out.k;
  for (const SparseUnivariateTerm& t : terms) fmpz_gcd(out.content.get(), out.content.get(), t.coefficient.get());
  if (fmpz_sgn(terms.back().coefficient.get()) < 0) fmpz_neg(out.content.get(), out.content.get());
  for (SparseUnivariateTerm& t : terms) fmpz_divexact(t.coefficient.get(), t.coefficient.get(), out.content.get());
  if (terms.size() == 1) return out;
  std::uint64_t g = 0;
  for (const SparseUnivariateTerm& t : terms) g = std::gcd(g, t.exponent);

  if (terms.size() == 2) {
    const SuBinomial r = su_binomial(out, terms[1].coefficient.get(), terms[0].coefficient.get(), terms[1].exponent, 1);
    if (r == SuBinomial::Done) return out;
    if (r == SuBinomial::Stopped || !checkpoint_or_park()) return std::nullopt;
  }
  // h(t) with f = x^k·h(x^g), written densely and factored with checkpoints.
  const std::uint64_t degree = terms.back().exponent / g;
  if (degree + 1 > su_dense_limit) return std::nullopt;
  slong bits = 0;
  for (const SparseUnivariateTerm& t : terms) bits = std::max(bits, static_cast<slong>(fmpz_bits(t.coefficient.get())));
  if (!su_admit_dense(degree + 1, static_cast<std::uint64_t>(bits))) return std::nullopt;
  FlintPoly h;
  fmpz_poly_fit_length(h.get(), static_cast<slong>(degree + 1));
  for (const SparseUnivariateTerm& t : terms)
    fmpz_poly_set_coeff_fmpz(h.get(), static_cast<slong>(t.exponent / g), t.coefficient.get());
  std::optional<FlintPolyFactorization> split = h.factor();
  if (!split) return std::nullopt;
  fmpz_mul(out.content.get(), out.content.get(), split->content.get());
  for (const auto& [factor, e] : split->factors) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (!su_composed(out, factor, g, e)) return std::nullopt;
  }
  return out;
}

}  // namespace

}  // namespace talvoro
