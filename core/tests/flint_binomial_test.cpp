// The binomial shortcut of FlintPoly::factor: exact factor lists for the cyclotomic cases, and
// for every case the factors multiplied back with the content give the input.
#include <gmp.h>
#include <gtest/gtest.h>

#include <flint/fmpz_poly.h>

#include <string>
#include <vector>

#include "flint/factor_binomial.hpp"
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

}  // namespace
}  // namespace talvoro::flint_binomial_test
