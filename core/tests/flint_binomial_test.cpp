// The binomial shortcut of FlintPoly::factor: exact factor lists for the cyclotomic cases, and
// for every case the factors multiplied back with the content give the input. The sparse
// univariate factoriser and its cyclotomic steps (Φ_n(x^m), Capelli's criterion) against FLINT's
// dense factorisation.
#include <gmp.h>
#include <gtest/gtest.h>

#include <flint/fmpz_poly.h>

#include <string>
#include <vector>

#include <algorithm>
#include <numeric>
#include <random>

#include <flint/fmpz_poly_factor.h>

#include "flint/factor_binomial.hpp"
#include "flint/factor_sparse_univariate.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro::flint_binomial_test {
namespace {

FlintPoly binomial(long a, unsigned long nk, long b, unsigned long k) {
  FlintPoly p;
  fmpz_poly_set_coeff_si(p.get(), static_cast<slong>(nk), a);
  fmpz_poly_set_coeff_si(p.get(), static_cast<slong>(k), b);
  return p;
}

std::vector<std::string> texts(const FlintPolyFactorization& f) {
  std::vector<std::string> out;
  for (const auto& [g, e] : f.factors) out.push_back(g.to_string() + "^" + std::to_string(e));
  return out;
}

void expect_multiplies_back(const FlintPoly& p, const FlintPolyFactorization& f) {
  FlintPoly prod;
  fmpz_poly_set_fmpz(prod.get(), f.content.get());
  for (const auto& [g, e] : f.factors) {
    FlintPoly ge;
    fmpz_poly_pow(ge.get(), g.get(), e);
    fmpz_poly_mul(prod.get(), prod.get(), ge.get());
  }
  EXPECT_TRUE(prod == p) << p.to_string();
}

TEST(FactorBinomial, CanonicalFactorLists) {
  struct Case {
    FlintPoly p;
    long content;
    std::vector<std::string> factors;
  };
  const std::vector<Case> cases = {
      {binomial(1, 12, -1, 0), 1,
       {"x-1^1", "x+1^1", "x^2-x+1^1", "x^2+1^1", "x^2+x+1^1", "x^4-x^2+1^1"}},
      {binomial(1, 12, 1, 0), 1, {"x^4+1^1", "x^8-x^4+1^1"}},
      {binomial(8, 3, -27, 0), 1, {"2*x-3^1", "4*x^2+6*x+9^1"}},
      {binomial(3, 2, -12, 0), 3, {"x-2^1", "x+2^1"}},
      {binomial(-2, 5, 2, 2), -2, {"x-1^1", "x^2", "x^2+x+1^1"}},
      {binomial(1, 2, 1, 1), 1, {"x^1", "x+1^1"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(factor_binomial(c.p).has_value()) << c.p.to_string();
    auto f = c.p.factor();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(fmpz_get_si(f->content.get()), c.content) << c.p.to_string();
    EXPECT_EQ(texts(*f), c.factors) << c.p.to_string();
    expect_multiplies_back(c.p, *f);
  }
}

TEST(FactorBinomial, NotHandledCasesFallBackToTheGeneralFactoriser) {
  // x^4 + 4, 2x^2 - 3, x^3 + x + 1, a constant and a monomial.
  FlintPoly trinomial;
  fmpz_poly_set_coeff_si(trinomial.get(), 3, 1);
  fmpz_poly_set_coeff_si(trinomial.get(), 1, 1);
  fmpz_poly_set_coeff_si(trinomial.get(), 0, 1);
  for (const FlintPoly& p : {binomial(1, 4, 4, 0), binomial(2, 2, -3, 0), trinomial, binomial(0, 1, 5, 0),
                             binomial(3, 4, 0, 0)}) {
    EXPECT_FALSE(factor_binomial(p).has_value()) << p.to_string();
    auto f = p.factor();
    ASSERT_TRUE(f.has_value());
    expect_multiplies_back(p, *f);
  }
  // x^4 + 4 = (x^2 - 2x + 2)(x^2 + 2x + 2) through the general factoriser.
  EXPECT_EQ(texts(*binomial(1, 4, 4, 0).factor()), (std::vector<std::string>{"x^2-2*x+2^1", "x^2+2*x+2^1"}));
}

TEST(FactorBinomial, LargeExponentsAndRoots) {
  // x^(2^16) - 1 factors by cyclotomic polynomials alone; its largest factor is x^(2^15) + 1.
  FlintPoly big = binomial(1, 1ul << 16, -1, 0);
  auto f = factor_binomial(big);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->factors.size(), 17u);
  EXPECT_EQ(f->factors.back().first.degree(), 1 << 15);

  auto root = [](long z, unsigned long n) { return exact_integer_root(BigInt(z), n); };
  EXPECT_EQ(root(64, 3), BigInt(4));
  EXPECT_EQ(root(64, 6), BigInt(2));
  EXPECT_FALSE(root(63, 2).has_value());
  EXPECT_EQ(root(1, 17), BigInt(1));
  EXPECT_FALSE(root(2, 5).has_value());
}

// The factors of FLINT's dense factorisation of p, as strings with multiplicities, sorted.
std::vector<std::string> flint_factor_texts(const FlintPoly& p, FlintInt& content) {
  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, p.get());
  fmpz_set(content.get(), &f->c);
  std::vector<std::string> out;
  for (slong i = 0; i < f->num; ++i) {
    FlintPoly g;
    fmpz_poly_set(g.get(), f->p + i);
    out.push_back(g.to_string() + "^" + std::to_string(f->exp[i]));
  }
  fmpz_poly_factor_clear(f);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FactorBinomial, CyclotomicOfAPowerSplitsIntoCyclotomicFactors) {
  // Φ_n(x^m) = ∏ Φ_k(x) over k | nm with k/gcd(k, m) = n: the strided factors, inflated,
  // multiply back to Φ_n(x^m), and each is cyclotomic (hence irreducible).
  for (ulong n = 1; n <= 30; ++n) {
    for (ulong m = 1; m <= 36; ++m) {
      auto parts = cyclotomic_composed_factors(n, m);
      ASSERT_TRUE(parts.has_value()) << n << " " << m;
      FlintPoly expected, product, inflated;
      fmpz_poly_cyclotomic(expected.get(), n);
      fmpz_poly_inflate(expected.get(), expected.get(), m);
      fmpz_poly_one(product.get());
      for (const StridedBinomialFactor& f : *parts) {
        fmpz_poly_inflate(inflated.get(), f.base.get(), f.stride);
        EXPECT_NE(fmpz_poly_is_cyclotomic(inflated.get()), 0u) << n << " " << m;
        fmpz_poly_mul(product.get(), product.get(), inflated.get());
      }
      EXPECT_TRUE(product == expected) << n << " " << m;
    }
  }
}

TEST(FactorBinomial, CapelliCriterionAgreesWithTheFactoriser) {
  // a·x^n + b (gcd(a, b) = 1, a > 0) irreducible exactly when FLINT finds one factor; the cases
  // include c = −b/a = r^p for primes p | n and x^4 + 4 = −(−4·1^4) of the exceptional clause.
  const long as[] = {1, 2, 3, 4, 8, 9, 16, 27, 64, 81};
  const long bs[] = {1, 2, 3, 4, 5, 8, 9, 16, 27, 32, 64, 81, 243, 324};
  for (long a : as) {
    for (long b0 : bs) {
      for (long b : {b0, -b0}) {
        if (std::gcd(a, b0) != 1) continue;
        for (unsigned long n = 1; n <= 24; ++n) {
          FlintPoly p = binomial(a, n, b, 0);
          fmpz_poly_factor_t f;
          fmpz_poly_factor_init(f);
          fmpz_poly_factor(f, p.get());
          const bool irreducible = f->num == 1 && f->exp[0] == 1;
          fmpz_poly_factor_clear(f);
          EXPECT_EQ(binomial_is_irreducible(BigInt(a), BigInt(b), n), irreducible) << a << "x^" << n << " + " << b;
        }
      }
    }
  }
}

TEST(FactorBinomial, GermainSplitMultipliesBackIntoIrreducibleFactors) {
  // a·x^n + b with b/(4a) a fourth power: the two factors of Sophie Germain's identity, inflated,
  // multiply back to the binomial, and each that is claimed irreducible is so for FLINT.
  int split = 0;
  for (long a : {1, 4, 9, 16, 64, 81, 324}) {
    for (long b : {1, 4, 64, 324, 2500}) {
      if (std::gcd(a, b) != 1) continue;
      for (unsigned long n : {4ul, 8ul, 12ul, 16ul, 20ul, 24ul, 36ul, 60ul}) {
        auto g = binomial_germain_split(BigInt(a), BigInt(b), n);
        if (!g) continue;
        ++split;
        FlintPoly product, inflated;
        fmpz_poly_one(product.get());
        for (const FlintPoly* h : {&g->plus, &g->minus}) {
          fmpz_poly_inflate(inflated.get(), h->get(), g->stride);
          fmpz_poly_mul(product.get(), product.get(), inflated.get());
          if (!g->irreducible) continue;
          fmpz_poly_factor_t f;
          fmpz_poly_factor_init(f);
          fmpz_poly_factor(f, inflated.get());
          EXPECT_TRUE(f->num == 1 && f->exp[0] == 1) << a << "x^" << n << " + " << b;
          fmpz_poly_factor_clear(f);
        }
        EXPECT_TRUE(product == binomial(a, n, b, 0)) << a << "x^" << n << " + " << b;
      }
    }
  }
  EXPECT_GT(split, 20);
}

// The primitive polynomial H with H(β^p) = 0 for every root β of f, p = 2 or 3: from
// f(x)·f(−x) = ±H(x²), and f(x)·f(ωx)·f(ω²x) = H(x³) (ω a primitive cube root of unity), the
// product of the conjugates of f(ζx) over the p-th roots of unity ζ.
FlintPoly root_power_poly(const FlintPoly& f, ulong p) {
  FlintPoly composed;
  if (p == 2) {
    FlintPoly minus;
    // f(−x), coefficient by coefficient through a temporary: a zero coefficient is not stored
    // (the polynomial stays shorter), so its slot may not be read back.
    for (slong i = 0; i < f.get()->length; ++i) {
      FlintInt c;
      if (i % 2 == 1) fmpz_neg(c.get(), f.get()->coeffs + i);
      else fmpz_set(c.get(), f.get()->coeffs + i);
      fmpz_poly_set_coeff_fmpz(minus.get(), i, c.get());
    }
    fmpz_poly_mul(composed.get(), f.get(), minus.get());
  } else {
    // f(ωx)·f(ω²x) = Σ_{i,j} f_i f_j (ω^(i+2j) + ω^(j+2i))/2 x^(i+j) over ordered pairs, where
    // ω^k + ω^(2k) is 2 or −1: integer coefficients.
    FlintPoly pair;
    const slong n = f.get()->length;
    for (slong i = 0; i < n; ++i)
      for (slong j = 0; j < n; ++j) {
        const long w = ((i + 2 * j) % 3 == 0) ? 2 : -1;
        FlintInt c, old;
        fmpz_mul(c.get(), f.get()->coeffs + i, f.get()->coeffs + j);
        fmpz_mul_si(c.get(), c.get(), w);
        fmpz_poly_get_coeff_fmpz(old.get(), pair.get(), i + j);
        fmpz_add(old.get(), old.get(), c.get());
        fmpz_poly_set_coeff_fmpz(pair.get(), i + j, old.get());
      }
    fmpz_poly_scalar_fdiv_ui(pair.get(), pair.get(), 2);
    fmpz_poly_mul(composed.get(), f.get(), pair.get());
  }
  // composed = ±H(x^p): keep every p-th coefficient.
  FlintPoly out;
  for (slong i = 0; i < composed.get()->length; i += static_cast<slong>(p))
    fmpz_poly_set_coeff_fmpz(out.get(), i / static_cast<slong>(p), composed.get()->coeffs + i);
  FlintInt content;
  fmpz_poly_content(content.get(), out.get());
  if (!fmpz_is_zero(content.get())) fmpz_poly_scalar_divexact_fmpz(out.get(), out.get(), content.get());
  if (out.get()->length > 0 && fmpz_sgn(fmpz_poly_lead(out.get())) < 0) fmpz_poly_neg(out.get(), out.get());
  return out;
}

TEST(FactorBinomial, ComposedIrreducibilityNeverClaimsAReducibleOne) {
  // h(x^g) for random irreducible h of degree 1 to 4 and g up to 12, and for h whose root is a
  // square or a cube in Q(α) (h(x^2) = ±f(x)·f(−x), h(x^3) = f(x)·f(ωx)·f(ω²x) for an
  // irreducible f, both reducible): wherever the norm test claims irreducibility, FLINT's dense
  // factorisation finds one factor. Both verdicts occur.
  std::mt19937_64 rng(20261217);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  auto one_factor = [](const FlintPoly& p) {
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor(f, p.get());
    const bool irreducible = f->num == 1 && f->exp[0] == 1;
    fmpz_poly_factor_clear(f);
    return irreducible;
  };
  int claimed = 0, declined = 0;
  for (int round = 0; round < 600; ++round) {
    FlintPoly h;
    for (long i = pick(1, 4); i >= 0; --i) fmpz_poly_set_coeff_si(h.get(), i, pick(-9, 9));
    if (fmpz_poly_degree(h.get()) < 1 || fmpz_is_zero(h.get()->coeffs) || !one_factor(h)) continue;
    ulong g = static_cast<ulong>(pick(2, 12));
    if (round % 3 != 0) {
      // h whose root is the p-th power of a root of the irreducible h drawn, p = 2 or 3, and g
      // a multiple of p.
      const ulong p = round % 3 == 1 ? 2 : 3;
      FlintPoly big = root_power_poly(h, p);
      if (fmpz_poly_degree(big.get()) < 1 || fmpz_is_zero(big.get()->coeffs) || !one_factor(big)) continue;
      h = big;
      g = p * static_cast<ulong>(pick(1, 4));
    }
    FlintPoly inflated;
    fmpz_poly_inflate(inflated.get(), h.get(), g);
    const bool claim = composed_is_irreducible(h, g);
    (claim ? claimed : declined) += 1;
    if (claim) EXPECT_TRUE(one_factor(inflated)) << h.to_string() << " at x^" << g;
  }
  EXPECT_GT(claimed, 50);
  EXPECT_GT(declined, 50);
}

TEST(FactorSparseUnivariate, AgreesWithFlintOnRandomDeflatedProducts) {
  // x^k·h(x^g) for random h of a few terms (products of binomials, cyclotomic polynomials and
  // random factors, some squared): the strided factors, inflated, are FLINT's dense factors.
  std::mt19937_64 rng(20261216);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  for (int round = 0; round < 150; ++round) {
    FlintPoly h;
    fmpz_poly_set_si(h.get(), pick(1, 3) * (pick(0, 1) ? 1 : -1));
    for (int j = pick(1, 3); j > 0; --j) {
      FlintPoly f;
      switch (pick(0, 3)) {
        case 0: f = binomial(pick(1, 4), pick(1, 6), pick(-8, 8) | 1, 0); break;
        case 1: fmpz_poly_cyclotomic(f.get(), pick(1, 30)); break;
        case 2:
          for (long i = pick(1, 5); i >= 0; --i) fmpz_poly_set_coeff_si(f.get(), i, pick(-5, 5));
          if (fmpz_poly_degree(f.get()) < 1) fmpz_poly_set_coeff_si(f.get(), 1, 1);
          if (fmpz_is_zero(f.get()->coeffs)) fmpz_poly_set_coeff_si(f.get(), 0, 1);
          break;
        default: f = binomial(1, pick(1, 4), pick(1, 3) * pick(1, 3) * 4, 0); break;
      }
      fmpz_poly_pow(f.get(), f.get(), static_cast<ulong>(pick(1, 2)));
      fmpz_poly_mul(h.get(), h.get(), f.get());
    }
    const ulong g = static_cast<ulong>(pick(1, 12)), k = static_cast<ulong>(pick(0, 3));
    FlintPoly p;
    fmpz_poly_inflate(p.get(), h.get(), g);
    fmpz_poly_shift_left(p.get(), p.get(), static_cast<slong>(k));
    std::vector<SparseUnivariateTerm> terms;
    for (slong i = 0; i < p.get()->length; ++i) {
      if (fmpz_is_zero(p.get()->coeffs + i)) continue;
      terms.push_back({static_cast<std::uint64_t>(i), {}});
      fmpz_set(terms.back().coefficient.get(), p.get()->coeffs + i);
    }
    std::optional<SparseUnivariateFactorization> mine = factor_sparse_univariate(std::move(terms));
    ASSERT_TRUE(mine.has_value()) << p.to_string();
    std::vector<std::string> got;
    if (mine->k > 0) got.push_back("x^" + std::to_string(mine->k));
    for (const SparseUnivariateFactor& f : mine->factors) {
      FlintPoly inflated;
      fmpz_poly_inflate(inflated.get(), f.base.get(), f.stride);
      got.push_back(inflated.to_string() + "^" + std::to_string(f.multiplicity));
    }
    std::sort(got.begin(), got.end());
    FlintInt content;
    EXPECT_EQ(got, flint_factor_texts(p, content)) << p.to_string();
    EXPECT_TRUE(fmpz_equal(content.get(), mine->content.get())) << p.to_string();
  }
}

TEST(FactorSparseUnivariate, SplitsWhereTheNormsDecideNothingOneStrideStepAtATime) {
  // h(x^g) for h irreducible of degree 2 to 6 whose root α is a square or a cube in Q(α)
  // (α = β^p for β a root of an irreducible f), or −4β^4 (h(x^4) splits by Sophie Germain's
  // identity), and g a multiple of p (or 4) up to 36: the norm of α is then a p-th power (a
  // fourth power times (−4)^m) and decides nothing, and the factors come from h(x^q) for the
  // primes q of g and 4, one stride step at a time: under a dense limit of 16·deg h + 1
  // coefficients, below the degree of h(x^g) (g is 18 or more, of the primes 2 and 3). The strided factors, inflated, are FLINT's dense
  // factors of h(x^g).
  std::mt19937_64 rng(20260611);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  auto irreducible = [](const FlintPoly& p) {
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor(f, p.get());
    const bool one = f->num == 1 && f->exp[0] == 1;
    fmpz_poly_factor_clear(f);
    return one;
  };
  int split = 0;
  for (int round = 0; round < 120; ++round) {
    FlintPoly f;
    for (long i = pick(1, 3); i >= 0; --i) fmpz_poly_set_coeff_si(f.get(), i, pick(-6, 6));
    if (fmpz_poly_degree(f.get()) < 1 || fmpz_is_zero(f.get()->coeffs) || !irreducible(f)) continue;
    const int kind = round % 3;
    FlintPoly h;
    ulong q;
    if (kind < 2) {
      q = kind == 0 ? 2 : 3;
      h = root_power_poly(f, q);
    } else {
      // −4β^4: the polynomial with root β^4 (two squarings), at y → −y/4.
      q = 4;
      FlintPoly four = root_power_poly(root_power_poly(f, 2), 2);
      const slong m = fmpz_poly_degree(four.get());
      for (slong i = 0; i <= m; ++i) {
        FlintInt c;
        fmpz_set_si(c.get(), (i % 2 == 1) ? -1 : 1);
        FlintInt w;
        fmpz_ui_pow_ui(w.get(), 4, static_cast<ulong>(m - i));
        fmpz_mul(c.get(), c.get(), w.get());
        fmpz_mul(c.get(), c.get(), four.get()->coeffs + i);
        fmpz_poly_set_coeff_fmpz(h.get(), i, c.get());
      }
      FlintInt content;
      fmpz_poly_content(content.get(), h.get());
      fmpz_poly_scalar_divexact_fmpz(h.get(), h.get(), content.get());
      if (fmpz_sgn(fmpz_poly_lead(h.get())) < 0) fmpz_poly_neg(h.get(), h.get());
    }
    if (fmpz_poly_degree(h.get()) < 2 || fmpz_is_zero(h.get()->coeffs) || !irreducible(h)) continue;
    const ulong g = q * std::vector<ulong>{9, 12, 16, 18}[static_cast<std::size_t>(pick(0, 3))];
    FlintPoly p;
    fmpz_poly_inflate(p.get(), h.get(), g);
    std::vector<SparseUnivariateTerm> terms;
    for (slong i = 0; i < p.get()->length; ++i) {
      if (fmpz_is_zero(p.get()->coeffs + i)) continue;
      terms.push_back({static_cast<std::uint64_t>(i), {}});
      fmpz_set(terms.back().coefficient.get(), p.get()->coeffs + i);
    }
    const auto limit = static_cast<std::uint64_t>(16 * fmpz_poly_degree(h.get()) + 1);
    std::optional<SparseUnivariateFactorization> mine = factor_sparse_univariate(std::move(terms), limit);
    ASSERT_TRUE(mine.has_value()) << h.to_string() << " at x^" << g;
    std::vector<std::string> got;
    for (const SparseUnivariateFactor& factor : mine->factors) {
      FlintPoly inflated;
      fmpz_poly_inflate(inflated.get(), factor.base.get(), factor.stride);
      got.push_back(inflated.to_string() + "^" + std::to_string(factor.multiplicity));
    }
    std::sort(got.begin(), got.end());
    FlintInt content;
    EXPECT_EQ(got, flint_factor_texts(p, content)) << h.to_string() << " at x^" << g;
    split += got.size() > 1;
  }
  EXPECT_GT(split, 40);
}

}  // namespace
}  // namespace talvoro::flint_binomial_test
