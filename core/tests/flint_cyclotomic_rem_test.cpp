#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include <flint/flint.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "flint/cyclotomic_rem.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro::flint_cyclotomic_rem_test {
namespace {

// A random polynomial of length len with coefficients of up to `bits` bits of either sign.
FlintPoly random_poly(std::mt19937_64& rng, slong len, flint_bitcnt_t bits) {
  FlintPoly a;
  flint_rand_t state;
  flint_rand_init(state);
  flint_rand_set_seed(state, rng(), rng());
  fmpz_poly_randtest(a.get(), state, len, bits);
  flint_rand_clear(state);
  return a;
}

// The remainder modulo Φ_d in passes against FLINT's division by fmpz_poly_cyclotomic(d), for
// orders with one to five prime factors, prime powers and mixed ones, dividends of degree below
// 2φ(d) (the products modulo Φ_d), just at φ(d), far beyond d, and zero; small and 300-bit
// coefficients. Φ_d as built agrees with FLINT's, and a and the remainder written in place too.
TEST(CyclotomicRem, AgreesWithFlintsRemainder) {
  const std::uint64_t orders[] = {1, 2, 3, 4, 12, 105, 243, 1024, 2025, 2310, 30030, 7 * 11 * 13 * 17, 3 * 40009};
  std::mt19937_64 rng(20261220);
  for (std::uint64_t d : orders) {
    const CyclotomicModulus m(d);
    FlintPoly phi, built;
    fmpz_poly_cyclotomic(phi.get(), d);
    ASSERT_EQ(m.degree(), static_cast<std::uint64_t>(fmpz_poly_degree(phi.get()))) << d;
    ASSERT_TRUE(m.build(built.get()));
    EXPECT_EQ(built, phi) << d;
    const auto delta = static_cast<slong>(m.degree());
    const auto far = static_cast<slong>(d < 5000 ? 3 * d + 5 : d + 5);
    const slong lengths[] = {0, 1, delta, delta + 1, 2 * delta - 1, far};
    for (slong len : lengths) {
      for (flint_bitcnt_t bits : {flint_bitcnt_t{8}, flint_bitcnt_t{300}}) {
        const FlintPoly a = random_poly(rng, len, bits);
        FlintPoly mine, theirs, inplace = a;
        fmpz_poly_rem(theirs.get(), a.get(), phi.get());
        ASSERT_TRUE(m.rem(mine.get(), a.get()));
        EXPECT_EQ(mine, theirs) << d << " " << len << " " << bits;
        ASSERT_TRUE(m.rem(inplace.get(), inplace.get()));
        EXPECT_EQ(inplace, theirs) << d << " " << len << " " << bits << " in place";
      }
    }
  }
}

// The binomial passes against FLINT's product and division.
TEST(CyclotomicRem, BinomialPassesAgreeWithFlint) {
  std::mt19937_64 rng(4242);
  for (std::uint64_t e : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{7}, std::uint64_t{5000}}) {
    for (slong len : {slong{1}, slong{3}, slong{6000}, slong{20000}}) {
      const FlintPoly a = random_poly(rng, len, 100);
      FlintPoly binomial, product, mine = a;
      fmpz_poly_set_coeff_si(binomial.get(), static_cast<slong>(e), 1);
      fmpz_poly_set_coeff_si(binomial.get(), 0, -1);
      fmpz_poly_mul(product.get(), a.get(), binomial.get());
      ASSERT_TRUE(fmpz_poly_mul_binomial_polled(mine.get(), e));
      EXPECT_EQ(mine, product) << e << " " << len;
      ASSERT_TRUE(fmpz_poly_div_binomial_polled(mine.get(), e));
      EXPECT_EQ(mine, a) << e << " " << len;
    }
  }
}

// The order of a cyclotomic polynomial among the divisors of a multiple of it; 0 for a
// polynomial that is none (Φ_d changed in one coefficient, a Φ_d whose order does not divide
// the multiple, x^k − 1 itself).
TEST(CyclotomicRem, OrderAmongTheDivisors) {
  struct Case {
    std::uint64_t d, multiple;
    bool perturb;
    std::uint64_t expected;
  };
  const Case cases[] = {{1, 10, false, 1},         {2, 10, false, 2},       {10, 10, false, 10},
                        {5, 10, false, 5},         {7, 14, false, 7},       {9, 18, false, 9},
                        {18, 18, false, 18},       {105, 210, false, 105},  {210, 210, false, 210},
                        {734007, 734007, false, 734007}, {12, 24, true, 0}, {12, 18, false, 0}};
  for (const Case& c : cases) {
    FlintPoly phi;
    fmpz_poly_cyclotomic(phi.get(), c.d);
    if (c.perturb) fmpz_poly_set_coeff_si(phi.get(), 1, 5);
    std::uint64_t d = 99;
    ASSERT_TRUE(cyclotomic_order(d, phi.get(), c.multiple));
    EXPECT_EQ(d, c.expected) << c.d << " " << c.multiple;
  }
  FlintPoly binomial;
  fmpz_poly_set_coeff_si(binomial.get(), 6, 1);
  fmpz_poly_set_coeff_si(binomial.get(), 0, -1);
  std::uint64_t d = 99;
  ASSERT_TRUE(cyclotomic_order(d, binomial.get(), 6));
  EXPECT_EQ(d, 0u);
}

// A remainder of a long dividend stops at a checkpoint of its passes under a step budget, and
// reports the stop parked.
TEST(CyclotomicRem, StopsAtTheBudget) {
  std::mt19937_64 rng(99);
  const CyclotomicModulus m(3 * 40009);
  const FlintPoly a = random_poly(rng, 2 * static_cast<slong>(m.degree()), 20);
  FlintPoly r;
  take_pending_budget_error();
  budget_push(Budget{.max_steps = 10});
  const bool done = m.rem(r.get(), a.get());
  budget_pop();
  EXPECT_FALSE(done);
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
}

}  // namespace
}  // namespace talvoro::flint_cyclotomic_rem_test
