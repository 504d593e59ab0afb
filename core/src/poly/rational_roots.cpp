#include "poly/rational_roots.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <gmp.h>
#include <flint/fmpz_factor.h>

#include "budget/cancel.hpp"
#include "flint/flint_poly.hpp"
#include "ntheory/number_theory.hpp"

namespace talvoro {

namespace {

std::expected<void, BudgetTimeError> roots_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  return budget_tick();
}

// The integer multiples c_k·L (k = v .. d) of the non-zero stretch of the coefficients, L the
// lcm of their denominators.
std::vector<BigInt> integer_stretch(std::span<const BigRat> c, std::size_t v, std::size_t d) {
  BigInt l(1);
  for (std::size_t k = v; k <= d; ++k) mpz_lcm(l.get(), l.get(), mpq_denref(c[k].get()));
  std::vector<BigInt> out(d - v + 1);
  for (std::size_t k = v; k <= d; ++k) {
    mpz_divexact(out[k - v].get(), l.get(), mpq_denref(c[k].get()));
    mpz_mul(out[k - v].get(), out[k - v].get(), mpq_numref(c[k].get()));
  }
  return out;
}

// The prime factorisation of m > 0, from the factoriser that a budget or cancellation stops
// between short steps; a stop is its time error. Should that factoriser refuse for another
// reason (memory, its relation file), FLINT's factoriser in one call.
std::expected<std::vector<std::pair<BigInt, std::uint64_t>>, BudgetTimeError> prime_factors(const BigInt& m) {
  auto f = factor_integer_stepwise(m);
  if (f) return std::move(*f);
  if (const auto* b = std::get_if<BudgetError>(&f.error().value())) {
    if (const auto* w = std::get_if<BudgetError::WallClock>(&b->value())) return std::unexpected(BudgetTimeError(*w));
    if (const auto* st = std::get_if<BudgetError::Steps>(&b->value())) return std::unexpected(BudgetTimeError(*st));
    if (std::holds_alternative<BudgetError::Cancelled>(b->value()))
      return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  }
  std::vector<std::pair<BigInt, std::uint64_t>> out;
  fmpz_factor_t fac;
  fmpz_factor_init(fac);
  {
    FlintInt fm = integer_to_fmpz(m);
    fmpz_factor(fac, fm.get());
  }
  for (slong i = 0; i < fac->num; ++i) out.emplace_back(fmpz_to_integer(fac->p + i), static_cast<std::uint64_t>(fac->exp[i]));
  fmpz_factor_clear(fac);
  return out;
}

}  // namespace

std::expected<std::vector<BigInt>, BudgetTimeError> positive_divisors(const BigInt& n) {
  BigInt m = n;
  mpz_abs(m.get(), m.get());
  if (m.is_zero()) return std::vector<BigInt>{BigInt(1)};
  // All divisors from the prime factorisation, then ordered as the trial division up to √m
  // would meet them: each small divisor d (d² <= m) in ascending order, followed by m/d.
  auto primes = prime_factors(m);
  if (!primes) return std::unexpected(primes.error());
  std::vector<BigInt> all{BigInt(1)};
  for (const auto& [prime, exponent] : *primes) {
    const std::size_t before = all.size();
    BigInt pw(1);
    for (std::uint64_t e = 1; e <= exponent; ++e) {
      mpz_mul(pw.get(), pw.get(), prime.get());
      for (std::size_t j = 0; j < before; ++j) {
        if ((all.size() & 4095) == 0)
          if (auto c = roots_checkpoint(); !c) return std::unexpected(c.error());
        BigInt d;
        mpz_mul(d.get(), all[j].get(), pw.get());
        all.push_back(std::move(d));
      }
    }
  }
  std::sort(all.begin(), all.end(), [](const BigInt& a, const BigInt& b) { return compare(a, b) < 0; });
  std::vector<BigInt> out;
  out.reserve(all.size());
  for (const BigInt& d : all) {
    BigInt sq;
    mpz_mul(sq.get(), d.get(), d.get());
    if (compare(sq, m) > 0) break;
    out.push_back(d);
    BigInt co;
    mpz_divexact(co.get(), m.get(), d.get());
    if (!(co == d)) out.push_back(std::move(co));
  }
  return out;
}

BigInt binomial_integer(std::uint32_t n, std::uint32_t k) {
  BigInt r;
  if (k > n) return r;
  mpz_bin_uiui(r.get(), n, k);
  return r;
}

std::expected<std::vector<BigRat>, BudgetTimeError> rational_roots(std::span<const BigRat> c) {
  std::size_t len = c.size();
  while (len > 0 && c[len - 1].sign() == 0) --len;
  std::vector<BigRat> result;
  if (len == 0) return result;
  const std::size_t d = len - 1;
  std::size_t v = 0;
  if (c[0].sign() == 0) {
    result.push_back(BigRat());
    while (c[v].sign() == 0) ++v;
  }
  if (d - v < 1) return result;
  const std::vector<BigInt> a = integer_stretch(c, v, d);

  // The roots themselves come from the linear factors over Z; the divisor enumeration below only
  // fixes the order in which the rational root test would meet them.
  std::vector<BigRat> found;
  {
    FlintPoly p = FlintPoly::from_integers(a);
    auto f = p.factor();
    if (f) {
      for (const auto& [g, e] : f->factors) {
        if (g.degree() != 1) continue;
        BigInt num = g.coefficient(0);
        mpz_neg(num.get(), num.get());
        found.emplace_back(num, g.coefficient(1));
      }
    }
  }
  if (found.empty()) return result;

  auto pdivs = positive_divisors(a.front());
  if (!pdivs) return std::unexpected(pdivs.error());
  auto qdivs = positive_divisors(a.back());
  if (!qdivs) return std::unexpected(qdivs.error());
  std::vector<BigRat> ordered;
  std::uint64_t counter = 0;
  for (const BigInt& p : *pdivs) {
    for (const BigInt& q : *qdivs) {
      if ((++counter & 63) == 0)
        if (auto ck = roots_checkpoint(); !ck) return std::unexpected(ck.error());
      for (int s : {1, -1}) {
        BigInt sp = p;
        if (s < 0) mpz_neg(sp.get(), sp.get());
        BigRat r(sp, q);
        if (std::find(ordered.begin(), ordered.end(), r) != ordered.end()) continue;
        if (std::find(found.begin(), found.end(), r) == found.end()) continue;
        ordered.push_back(std::move(r));
      }
      if (ordered.size() == found.size()) break;
    }
    if (ordered.size() == found.size()) break;
  }
  for (BigRat& r : ordered) result.push_back(std::move(r));
  return result;
}

std::vector<MonicFactor> monic_irreducible_factors(std::span<const BigRat> c) {
  std::size_t len = c.size();
  while (len > 0 && c[len - 1].sign() == 0) --len;
  if (len == 0) return {};
  const std::size_t d = len - 1;
  std::size_t v = 0;
  while (c[v].sign() == 0) ++v;
  if (d - v < 1) return {};
  FlintPoly p = FlintPoly::from_integers(integer_stretch(c, v, d));
  auto f = p.factor();
  if (!f) return {};
  std::vector<MonicFactor> out;
  for (const auto& [g, e] : f->factors) {
    if (g.degree() < 1) continue;
    const BigInt lc = g.leading_coefficient();
    MonicFactor m;
    m.degree = static_cast<std::uint64_t>(g.degree());
    for (std::uint64_t i = 0; i <= m.degree; ++i) m.coeffs.emplace_back(g.coefficient(i), lc);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace talvoro
