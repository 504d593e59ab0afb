#include "flint/flint_cost.hpp"
#include "flint/factor_binomial.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/cyclotomic_rem.hpp"

namespace talvoro {

std::optional<BigInt> exact_integer_root(const BigInt& z, std::uint64_t n) {
  if (mpz_cmp_ui(z.get(), 1) == 0) return BigInt(1);
  if (n == 0 || mpz_sizeinbase(z.get(), 2) < n) return std::nullopt;  // only 1 could be the root
  BigInt r, rem;
  mpz_rootrem(r.get(), rem.get(), z.get(), static_cast<unsigned long>(n));
  if (!rem.is_zero()) return std::nullopt;
  return r;
}

namespace {

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

struct Divisor {
  std::uint64_t d;
  std::uint64_t phi;
};

// a·t^n + b as g·(u^n·t^n ± v^n): the content g (negated when a < 0), the n-th roots u and v of
// a/g and |b|/g, and whether the sign is plus; nothing when either is not an n-th power.
struct BinomialRoots {
  BigInt g, u, v;
  bool plus = false;
};

std::optional<BinomialRoots> binomial_roots(const BigInt& a, const BigInt& b, std::uint64_t n) {
  BinomialRoots out;
  mpz_gcd(out.g.get(), a.get(), b.get());
  if (a.sign() < 0) mpz_neg(out.g.get(), out.g.get());
  BigInt A, B;
  mpz_divexact(A.get(), a.get(), out.g.get());
  mpz_divexact(B.get(), b.get(), out.g.get());
  auto u = exact_integer_root(A, n);
  if (!u) return std::nullopt;
  out.plus = B.sign() > 0;
  mpz_abs(B.get(), B.get());
  auto v = exact_integer_root(B, n);
  if (!v) return std::nullopt;
  out.u = std::move(*u);
  out.v = std::move(*v);
  return out;
}

// The primes of n with their exponents, by trial division (2, then the odd numbers); in the plus
// case those of 2n, whose divisors that do not divide n are the ones with the full power of 2,
// which comes first.
std::vector<std::pair<std::uint64_t, std::uint32_t>> binomial_primes(std::uint64_t n, bool plus) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> primes;
  std::uint64_t m = n;
  for (std::uint64_t c = 2; c <= m / c; c = (c == 2 ? 3 : c + 2)) {
    if (m % c != 0) continue;
    std::uint32_t e = 0;
    while (m % c == 0) {
      m /= c;
      ++e;
    }
    primes.emplace_back(c, e);
  }
  if (m > 1) primes.emplace_back(m, 1);
  if (plus) {
    if (!primes.empty() && primes.front().first == 2)
      ++primes.front().second;
    else
      primes.insert(primes.begin(), {2, 1});
  }
  return primes;
}

}  // namespace

std::optional<FlintPolyFactorization> factor_binomial(const FlintPoly& p) {
  const std::uint64_t len = p.length();
  if (len < 2) return std::nullopt;
  const fmpz_poly_struct* raw = p.get();
  std::uint64_t k = 0;
  while (fmpz_is_zero(raw->coeffs + k)) ++k;
  if (k == len - 1) return std::nullopt;  // a monomial
  for (std::uint64_t i = k + 1; i < len - 1; ++i)
    if (!fmpz_is_zero(raw->coeffs + i)) return std::nullopt;

  const std::uint64_t n = len - 1 - k;
  const std::optional<BinomialRoots> roots = binomial_roots(p.coefficient(len - 1), p.coefficient(k), n);
  if (!roots) return std::nullopt;
  const BigInt& g = roots->g;
  const BigInt* u = &roots->u;
  const BigInt* v = &roots->v;
  const bool plus = roots->plus;
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> primes = binomial_primes(n, plus);

  std::vector<Divisor> divisors{{1, 1}};
  for (const auto& [q, e] : primes) {
    const std::size_t before = divisors.size();
    std::uint64_t Q = 1;
    for (std::uint32_t i = 1; i <= e; ++i) {
      Q *= q;
      const std::uint64_t phi_q = Q - Q / q;
      for (std::size_t j = 0; j < before; ++j) divisors.push_back({divisors[j].d * Q, divisors[j].phi * phi_q});
    }
  }
  if (plus) {
    // Keep the divisors of 2n that do not divide n: those divisible by 2^t, t the 2-adic
    // valuation of 2n.
    std::uint64_t two_t = 1;
    for (std::uint32_t i = 0; i < primes.front().second; ++i) two_t *= 2;
    std::vector<Divisor> kept;
    for (const Divisor& d : divisors)
      if (d.d % two_t == 0) kept.push_back(d);
    divisors = std::move(kept);
  }
  for (const Divisor& d : divisors)
    if (d.phi > (std::uint64_t{1} << 24)) return std::nullopt;

  const bool plain = mpz_cmp_ui(u->get(), 1) == 0 && mpz_cmp_ui(v->get(), 1) == 0;
  if (!plain) {
    const std::uint64_t bits = std::max(u->bit_length(), v->bit_length());
    std::uint64_t s = 0;
    for (const Divisor& d : divisors) s = sat_add(s, sat_mul(sat_mul(d.phi, d.phi), bits));
    if (!check_allocation(s / 8)) return std::nullopt;
  }

  FlintPolyFactorization out;
  out.content = integer_to_fmpz(g);
  if (k > 0) {
    if (k > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    FlintPoly x;
    fmpz_poly_set_coeff_si(x.get(), 1, 1);
    out.factors.emplace_back(std::move(x), static_cast<std::uint32_t>(k));
  }
  for (const Divisor& d : divisors) {
    // A checkpoint before each large cyclotomic factor. A stop leaves the binomial to the
    // general factoriser, whose first checkpoint meets it again and reports it.
    if (d.phi >= 256 && (is_cancelled() || !budget_tick())) return std::nullopt;
    FlintPoly phi;
    fmpz_poly_cyclotomic(phi.get(), static_cast<ulong>(d.d));
    if (plain) {
      out.factors.emplace_back(std::move(phi), 1);
      continue;
    }
    // coefficient i of Φ_d times u^i · v^(φ(d) − i)
    std::vector<BigInt> upow(d.phi + 1), vpow(d.phi + 1);
    upow[0] = BigInt(1);
    vpow[0] = BigInt(1);
    for (std::uint64_t i = 1; i <= d.phi; ++i) {
      mpz_mul(upow[i].get(), upow[i - 1].get(), u->get());
      mpz_mul(vpow[i].get(), vpow[i - 1].get(), v->get());
    }
    std::vector<BigInt> coeffs(d.phi + 1);
    for (std::uint64_t i = 0; i <= d.phi; ++i) {
      coeffs[i] = phi.coefficient(i);
      mpz_mul(coeffs[i].get(), coeffs[i].get(), upow[i].get());
      mpz_mul(coeffs[i].get(), coeffs[i].get(), vpow[d.phi - i].get());
    }
    out.factors.emplace_back(FlintPoly::from_integers(coeffs), 1);
  }
  return out;
}


std::optional<StridedBinomialFactorization> factor_binomial_strided(const BigInt& a, const BigInt& b, std::uint64_t n,
                                                                    std::uint64_t k) {
  if (n == 0 || a.is_zero() || b.is_zero()) return std::nullopt;
  const std::optional<BinomialRoots> roots = binomial_roots(a, b, n);
  if (!roots) return std::nullopt;
  const BigInt& g = roots->g;
  const BigInt* u = &roots->u;
  const BigInt* v = &roots->v;
  const bool plus = roots->plus;
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> primes = binomial_primes(n, plus);
  // Divisors d with their radical m and φ(m); s = d / m, φ(d) = φ(m)·s.
  struct StridedDivisor {
    std::uint64_t d, m, phi_m;
  };
  std::vector<StridedDivisor> divisors{{1, 1, 1}};
  for (std::size_t pi = 0; pi < primes.size(); ++pi) {
    const auto [q, e] = primes[pi];
    const std::size_t before = divisors.size();
    std::uint64_t Q = 1;
    for (std::uint32_t i = 1; i <= e; ++i) {
      Q *= q;
      for (std::size_t j = 0; j < before; ++j)
        divisors.push_back({divisors[j].d * Q, divisors[j].m * q, divisors[j].phi_m * (q - 1)});
    }
    if (plus && pi == 0) {
      // Only divisors with the full power of 2 survive; drop the others as they are made.
      std::vector<StridedDivisor> kept;
      for (const StridedDivisor& d : divisors)
        if (d.d % Q == 0) kept.push_back(d);
      divisors = std::move(kept);
    }
  }
  // A factor of degree φ(m) above 2^24 is left to the caller's dense route; when the factors
  // together could never be held (x^(2^31 − 1) − 1 has one of 2^31 − 2 terms), that is said
  // here, with their size, before anything dense is tried.
  for (const StridedDivisor& d : divisors) {
    if (d.phi_m <= (std::uint64_t{1} << 24)) continue;
    std::uint64_t terms = 0;
    for (const StridedDivisor& e : divisors) terms = sat_add(terms, e.phi_m + 1);
    admit_factor_terms(terms);
    return std::nullopt;
  }

  // Every coefficient of V^φ(m)·Φ_m(U·y/V) has at most φ(d)·bits(max(u, v)) bits beyond Φ_m's
  // (a few words when u = v = 1).
  const bool plain = mpz_cmp_ui(u->get(), 1) == 0 && mpz_cmp_ui(v->get(), 1) == 0;
  {
    const std::uint64_t bits = plain ? 0 : std::max(u->bit_length(), v->bit_length());
    std::uint64_t bytes = 0;
    for (const StridedDivisor& d : divisors)
      bytes = sat_add(bytes, sat_mul(d.phi_m + 1, sat_add(32, sat_mul(sat_mul(d.phi_m, d.d / d.m), bits) / 8)));
    if (!check_allocation(bytes)) return std::nullopt;
    std::uint64_t terms = 0;
    for (const StridedDivisor& d : divisors) terms = sat_add(terms, d.phi_m + 1);
    if (!admit_factor_terms(terms)) return std::nullopt;
  }

  StridedBinomialFactorization out;
  out.content = g;
  out.k = k;
  for (const StridedDivisor& d : divisors) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    FlintPoly phi;
    // From degree 16384 on, Φ_m from its binomials in passes with checkpoints (FLINT's one call
    // writes Φ_734007 in 12 to 16 ms).
    if (d.phi_m >= 16384) {
      if (!CyclotomicModulus(d.m).build(phi.get())) return std::nullopt;
    } else {
      fmpz_poly_cyclotomic(phi.get(), static_cast<ulong>(d.m));
    }
    const std::uint64_t s = d.d / d.m;
    if (plain) {
      out.factors.push_back({std::move(phi), s});
      continue;
    }
    BigInt U, V;
    mpz_pow_ui(U.get(), u->get(), static_cast<unsigned long>(s));
    mpz_pow_ui(V.get(), v->get(), static_cast<unsigned long>(s));
    // coefficient i of Φ_m times U^i · V^(φ(m) − i)
    std::vector<BigInt> upow(d.phi_m + 1), vpow(d.phi_m + 1);
    upow[0] = BigInt(1);
    vpow[0] = BigInt(1);
    for (std::uint64_t i = 1; i <= d.phi_m; ++i) {
      mpz_mul(upow[i].get(), upow[i - 1].get(), U.get());
      mpz_mul(vpow[i].get(), vpow[i - 1].get(), V.get());
    }
    std::vector<BigInt> coeffs(d.phi_m + 1);
    for (std::uint64_t i = 0; i <= d.phi_m; ++i) {
      coeffs[i] = phi.coefficient(i);
      mpz_mul(coeffs[i].get(), coeffs[i].get(), upow[i].get());
      mpz_mul(coeffs[i].get(), coeffs[i].get(), vpow[d.phi_m - i].get());
    }
    out.factors.push_back({FlintPoly::from_integers(coeffs), s});
  }
  return out;
}

}  // namespace talvoro

namespace talvoro {

namespace {

// Whether num/den (den > 0, in lowest terms) is a p-th power of a rational number.
bool rational_is_power(const BigInt& num, const BigInt& den, std::uint64_t p) {
  if (num.sign() < 0 && p % 2 == 0) return false;
  BigInt magnitude;
  mpz_abs(magnitude.get(), num.get());
  return exact_integer_root(magnitude, p).has_value() && exact_integer_root(den, p).has_value();
}

}  // namespace

bool admit_factor_terms(std::uint64_t terms) {
  if (terms < 65536) return true;
  const auto park = [](const BudgetError& e) {
    note_refused_allocation(e);
    pending_budget_error_slot() = e;
    return false;
  };
  if (auto room = check_allocation(sat_mul(terms, 160)); !room) return park(room.error());
  if (auto time = admit_reference_seconds(3.5e-7 * static_cast<double>(terms)); !time)
    return park(BudgetError(time.error()));
  return true;
}

bool binomial_is_irreducible(const BigInt& a, const BigInt& b, std::uint64_t n) {
  if (n <= 1) return true;
  if (n >= (std::uint64_t{1} << 40)) return false;
  // x^n − c with c = −b/a, already in lowest terms.
  BigInt num;
  mpz_neg(num.get(), b.get());
  for (const auto& [p, e] : binomial_primes(n, false))
    if (rational_is_power(num, a, p)) return false;
  if (n % 4 == 0) {
    // c = −4·w^4 exactly when −c/4 = b/(4a) is a fourth power.
    BigInt four_a, g, q_num, q_den;
    mpz_mul_ui(four_a.get(), a.get(), 4);
    mpz_gcd(g.get(), b.get(), four_a.get());
    mpz_divexact(q_num.get(), b.get(), g.get());
    mpz_divexact(q_den.get(), four_a.get(), g.get());
    if (q_num.sign() > 0 && rational_is_power(q_num, q_den, 4)) return false;
  }
  return true;
}

bool composed_is_irreducible(const FlintPoly& h, std::uint64_t g) {
  const std::uint64_t len = h.length();
  if (len < 2 || fmpz_is_zero(h.get()->coeffs)) return false;
  if (g <= 1) return true;
  if (g >= (std::uint64_t{1} << 40)) return false;
  const std::uint64_t m = len - 1;
  // N(α) = num/den in lowest terms, den > 0.
  BigInt num = h.coefficient(0), den = h.leading_coefficient(), c;
  if (m % 2 == 1) mpz_neg(num.get(), num.get());
  if (den.sign() < 0) {
    mpz_neg(num.get(), num.get());
    mpz_neg(den.get(), den.get());
  }
  mpz_gcd(c.get(), num.get(), den.get());
  mpz_divexact(num.get(), num.get(), c.get());
  mpz_divexact(den.get(), den.get(), c.get());
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> primes = binomial_primes(g, false);
  for (const auto& [p, e] : primes)
    if (rational_is_power(num, den, p)) return false;
  if (g % 4 == 0) {
    // N(α)/(−4)^m: the sign (−1)^m on the numerator, 4^m = 2^(2m) on the denominator.
    if (m >= (std::uint64_t{1} << 20)) return false;
    BigInt qn = num, qd, four;
    if (m % 2 == 1) mpz_neg(qn.get(), qn.get());
    mpz_ui_pow_ui(four.get(), 4, static_cast<unsigned long>(m));
    mpz_mul(qd.get(), den.get(), four.get());
    mpz_gcd(c.get(), qn.get(), qd.get());
    mpz_divexact(qn.get(), qn.get(), c.get());
    mpz_divexact(qd.get(), qd.get(), c.get());
    if (rational_is_power(qn, qd, 4)) return false;
  }
  return true;
}

std::optional<GermainSplit> binomial_germain_split(const BigInt& a, const BigInt& b, std::uint64_t n) {
  if (n % 4 != 0 || b.sign() <= 0 || n >= (std::uint64_t{1} << 40)) return std::nullopt;
  BigInt four_a, g, w_num, w_den;
  mpz_mul_ui(four_a.get(), a.get(), 4);
  mpz_gcd(g.get(), b.get(), four_a.get());
  mpz_divexact(w_num.get(), b.get(), g.get());
  mpz_divexact(w_den.get(), four_a.get(), g.get());
  auto u = exact_integer_root(w_num, 4);
  auto v = exact_integer_root(w_den, 4);
  if (!u || !v) return std::nullopt;
  GermainSplit out;
  out.stride = n / 4;
  // v²·X² ± 2uv·X + 2u²
  BigInt v2, uv2, u2;
  mpz_mul(v2.get(), v->get(), v->get());
  mpz_mul(uv2.get(), u->get(), v->get());
  mpz_mul_ui(uv2.get(), uv2.get(), 2);
  mpz_mul(u2.get(), u->get(), u->get());
  mpz_mul_ui(u2.get(), u2.get(), 2);
  for (FlintPoly* h : {&out.plus, &out.minus}) {
    h->set_coefficient(2, v2);
    h->set_coefficient(0, u2);
  }
  out.plus.set_coefficient(1, uv2);
  mpz_neg(uv2.get(), uv2.get());
  out.minus.set_coefficient(1, uv2);
  // Their product is v^4·X^4 + 4u^4, the binomial times a constant; their primitive parts
  // multiply to the primitive binomial itself (Gauss's lemma).
  for (FlintPoly* h : {&out.plus, &out.minus}) fmpz_poly_primitive_part(h->get(), h->get());
  // The norm 2u²/v² in lowest terms against the odd primes of n/4.
  BigInt nn, nd, c;
  mpz_mul(nd.get(), v->get(), v->get());
  mpz_gcd(c.get(), u2.get(), nd.get());
  mpz_divexact(nn.get(), u2.get(), c.get());
  mpz_divexact(nd.get(), nd.get(), c.get());
  out.irreducible = true;
  for (const auto& [p, e] : binomial_primes(out.stride, false))
    if (p != 2 && rational_is_power(nn, nd, p)) out.irreducible = false;
  return out;
}

std::optional<std::vector<StridedBinomialFactor>> cyclotomic_composed_factors(std::uint64_t n, std::uint64_t m) {
  if (n == 0 || m == 0 || n >= (std::uint64_t{1} << 40) || m >= (std::uint64_t{1} << 40)) return std::nullopt;
  if ((static_cast<unsigned __int128>(n) * m) >> 64) return std::nullopt;
  // k = n · ∏_{p | gcd} p^(a_p) · ∏_{p | m, p ∤ n} p^(c_p) with 0 ≤ c_p ≤ a_p, a_p the exponent of p in m.
  std::uint64_t base = n, radical = 1, phi_radical = 1;
  for (const auto& [p, e] : binomial_primes(n, false)) {
    radical *= p;
    phi_radical *= p - 1;
  }
  struct Composed {
    std::uint64_t k, r, phi_r;
  };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> free_primes;
  for (const auto& [p, a] : binomial_primes(m, false)) {
    if (n % p != 0) {
      free_primes.emplace_back(p, a);
      continue;
    }
    for (std::uint32_t i = 0; i < a; ++i) base *= p;
  }
  std::vector<Composed> ks{{base, radical, phi_radical}};
  for (const auto& [p, a] : free_primes) {
    const std::size_t before = ks.size();
    std::uint64_t power = 1;
    for (std::uint32_t c = 1; c <= a; ++c) {
      power *= p;
      for (std::size_t j = 0; j < before; ++j) ks.push_back({ks[j].k * power, ks[j].r * p, sat_mul(ks[j].phi_r, p - 1)});
    }
  }
  std::uint64_t bytes = 0, coefficients = 0;
  for (const Composed& c : ks) {
    if (c.phi_r > (std::uint64_t{1} << 24)) return std::nullopt;
    bytes = sat_add(bytes, sat_mul(c.phi_r + 1, 16));
    coefficients = sat_add(coefficients, c.phi_r + 1);
  }
  if (!allocation_fits(bytes) || !admit_factor_terms(coefficients)) return std::nullopt;
  std::vector<StridedBinomialFactor> out;
  out.reserve(ks.size());
  for (const Composed& c : ks) {
    if (!checkpoint_or_park()) return std::nullopt;
    FlintPoly phi;
    fmpz_poly_cyclotomic(phi.get(), static_cast<ulong>(c.r));
    out.push_back({std::move(phi), c.k / c.r});
  }
  return out;
}

}  // namespace talvoro
