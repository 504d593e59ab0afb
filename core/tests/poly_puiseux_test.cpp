// Rational roots, divisors and factors over Q, and the Newton–Puiseux expansion.
#include <gmp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "poly/puiseux.hpp"
#include "poly/rational_roots.hpp"
#include "test_support.hpp"

namespace talvoro::poly_puiseux_test {
namespace {

using test_support::q;
// Tests compare whole vectors with ==, so the order of roots, divisors, factors and branches is
// part of what they pin down, not just the values. Polynomials are coefficient lists from the
// constant term up, and curves are lists of terms in x and y built by small helpers. The table
// tests run one call per row; the budget tests put a limit or a cancel request in force, make one
// call, and lift it before asserting. That last order matters because a failed ASSERT returns from
// the test at once and would leave the limit active for whatever runs next.
std::vector<BigRat> qs(std::initializer_list<BigRat> v) { return std::vector<BigRat>(v); }
std::vector<BigInt> ints(std::initializer_list<long> v) {
  std::vector<BigInt> out;
  for (long x : v) out.emplace_back(x);
  return out;
}

TEST(RationalRoots, RootTestOrder) {
  struct Case {
    std::vector<BigRat> coeffs, roots;
  };
  // A root is listed once whatever its multiplicity: x^3 − x^2 gives 0 and 1. Zero comes first,
  // and 1 comes before −1. Constants, the empty list and an all-zero list give no roots, and zeros
  // at the high end are ignored, so {-1, 1, 0, 0} is x − 1.
  const std::vector<Case> cases = {
      {qs({q(-1), q(0), q(1)}), qs({q(1), q(-1)})},
      {qs({q(2), q(-3), q(1)}), qs({q(1), q(2)})},
      {qs({q(6), q(-5), q(1)}), qs({q(2), q(3)})},
      {qs({q(1, 2), q(-3, 2), q(1)}), qs({q(1), q(1, 2)})},
      {qs({q(0), q(0), q(-1), q(1)}), qs({q(0), q(1)})},
      {qs({q(0), q(0), q(1)}), qs({q(0)})},
      {qs({q(5)}), {}},
      {{}, {}},
      {qs({q(0), q(0)}), {}},
      {qs({q(-1), q(1), q(0), q(0)}), qs({q(1)})},
      // (2x - 3)(3x + 4)(x^2 + 1): the candidates meet 3/2 (p = 3 with q = 2) before -4/3.
      {qs({q(-12), q(-1), q(-6), q(-1), q(6)}), qs({q(3, 2), q(-4, 3)})},
  };
  for (const Case& c : cases) {
    auto r = rational_roots(c.coeffs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.roots);
  }
}

TEST(RationalRoots, DivisorsBinomialsAndFactors) {
  // Divisors come in pairs d, m/d with d rising to √m: 1·12, 2·6, 3·4. The sign of m is ignored,
  // the square root of a square appears once (4 for 16), and 0 gives just 1.
  EXPECT_EQ(*positive_divisors(BigInt(12)), ints({1, 12, 2, 6, 3, 4}));
  EXPECT_EQ(*positive_divisors(BigInt(-12)), ints({1, 12, 2, 6, 3, 4}));
  EXPECT_EQ(*positive_divisors(BigInt(16)), ints({1, 16, 2, 8, 4}));
  EXPECT_EQ(*positive_divisors(BigInt(1)), ints({1}));
  EXPECT_EQ(*positive_divisors(BigInt(0)), ints({1}));
  EXPECT_EQ(binomial_integer(5, 2), BigInt(10));
  // Choosing more than there are gives 0 rather than an error.
  EXPECT_EQ(binomial_integer(2, 5), BigInt(0));
  EXPECT_EQ(binomial_integer(7, 0), BigInt(1));
  EXPECT_EQ(binomial_integer(0, 0), BigInt(1));

  using MF = MonicFactor;
  // x^3 − x = x(x − 1)(x + 1), yet the factor x is absent from the result; a pure power of x
  // therefore yields an empty list.
  EXPECT_EQ(monic_irreducible_factors(qs({q(0), q(-1), q(0), q(1)})),
            (std::vector<MF>{{qs({q(-1), q(1)}), 1}, {qs({q(1), q(1)}), 1}}));
  // The constant factor 2 of 2x^2 − 2 is dropped, as only monic factors are returned. In the same
  // way 4x^2 − 1 gives x − 1/2 and x + 1/2.
  EXPECT_EQ(monic_irreducible_factors(qs({q(-2), q(0), q(2)})),
            (std::vector<MF>{{qs({q(-1), q(1)}), 1}, {qs({q(1), q(1)}), 1}}));
  EXPECT_EQ(monic_irreducible_factors(qs({q(-1), q(0), q(4)})),
            (std::vector<MF>{{qs({q(-1, 2), q(1)}), 1}, {qs({q(1, 2), q(1)}), 1}}));
  // (x − 1)^2 gives x − 1 once, with its number still 1, so that number does not count
  // repetitions.
  EXPECT_EQ(monic_irreducible_factors(qs({q(1), q(-2), q(1)})), (std::vector<MF>{{qs({q(-1), q(1)}), 1}}));
  EXPECT_TRUE(monic_irreducible_factors(qs({q(0), q(0), q(1)})).empty());
  EXPECT_TRUE(monic_irreducible_factors(qs({q(3)})).empty());
  EXPECT_TRUE(monic_irreducible_factors({}).empty());
  // x − 2^70 has a constant term beyond 64 bits, so this factor must go through
  // arbitrary-precision arithmetic unharmed.
  BigInt two70;
  mpz_ui_pow_ui(two70.get(), 2, 70);
  BigRat big(two70);
  mpq_neg(big.get(), big.get());
  EXPECT_EQ(monic_irreducible_factors(qs({big, q(1)})), (std::vector<MF>{{qs({big, q(1)}), 1}}));
}

TEST(RationalRoots, DivisorsOfLargeNumbersStop) {
  // (2^61 − 1)·(2^89 − 1)²: 239 bits with three divisors d ≤ √m, each followed by m/d.
  BigInt m61, m89, m;
  mpz_ui_pow_ui(m61.get(), 2, 61);
  mpz_sub_ui(m61.get(), m61.get(), 1);
  mpz_ui_pow_ui(m89.get(), 2, 89);
  mpz_sub_ui(m89.get(), m89.get(), 1);
  mpz_mul(m.get(), m89.get(), m89.get());
  mpz_mul(m.get(), m.get(), m61.get());
  const auto divs = positive_divisors(m);
  ASSERT_TRUE(divs);
  ASSERT_EQ(divs->size(), 6u);
  // Even positions hold the small divisors 1, 2^61 − 1 and 2^89 − 1 in rising order; each odd
  // position holds the cofactor of the one before it.
  EXPECT_EQ((*divs)[0], BigInt(1));
  EXPECT_EQ((*divs)[2], m61);
  EXPECT_EQ((*divs)[4], m89);
  for (const BigInt& d : *divs) EXPECT_NE(mpz_divisible_p(m.get(), d.get()), 0);

  // The divisors of a product of two 98-bit primes take seconds to find: a wall budget stops
  // the factorisation with its own error.
  BigInt p, q, n;
  // mpz_nextprime gives a prime strictly above its argument, so starting from 2^97 and 2^99 the
  // factors are near those powers and neither is small enough to be found quickly.
  mpz_ui_pow_ui(p.get(), 2, 97);
  mpz_nextprime(p.get(), p.get());
  mpz_ui_pow_ui(q.get(), 2, 99);
  mpz_nextprime(q.get(), q.get());
  mpz_mul(n.get(), p.get(), q.get());
  // The limit is pushed after the primes are built, so that the 50 ms cover the factorisation and
  // not the setup.
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(50)});
  const auto stopped = positive_divisors(n);
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::WallClock>(stopped.error().value()));
}

// Terms (i, j, c) of c·x^i·y^j.
std::vector<CurveTerm> curve(std::initializer_list<std::tuple<unsigned, unsigned, long>> ts) {
  // Repeated (i, j) pairs stay separate entries, which lets the "cancelling" case hand 2xy and
  // −2xy to the expansion itself.
  std::vector<CurveTerm> out;
  for (auto [i, j, c] : ts) out.push_back(CurveTerm{i, j, q(c)});
  return out;
}

using Terms = std::vector<std::pair<BigRat, BigRat>>;
// Each pair is (exponent, coefficient). A missing order means the terms are the exact solution; a
// present one, such as 4, means a remainder O(x^4).
PuiseuxBranch branch(Terms t, std::uint64_t ram, std::optional<BigRat> order) {
  return PuiseuxBranch{std::move(t), ram, std::move(order)};
}

TEST(Puiseux, Branches) {
  struct Case {
    const char* name;
    std::vector<CurveTerm> f;
    unsigned order;
    std::vector<PuiseuxBranch> expected;
  };
  // Only branches with rational coefficients are expected: y^3 = x has one, since the other cube
  // roots of 1 are not rational. A pole such as y = 1/x gives none, a repeated branch is listed
  // once, and y = 0 is a branch without terms. Terms at or past the requested order are cut: y =
  // x·√(1 + x) = x + x^2/2 − … to order 3 keeps two.
  const std::vector<Case> cases = {
      {"empty", {}, 5, {}},
      {"cancelling", curve({{1, 1, 2}, {1, 1, -2}}), 5, {}},
      {"y - x - x^2", curve({{0, 1, 1}, {1, 0, -1}, {2, 0, -1}}), 5,
       {branch({{q(1), q(1)}, {q(2), q(1)}}, 1, std::nullopt)}},
      {"y^2 - x", curve({{0, 2, 1}, {1, 0, -1}}), 3,
       {branch({{q(1, 2), q(1)}}, 2, std::nullopt), branch({{q(1, 2), q(-1)}}, 2, std::nullopt)}},
      {"(1-x)y - x", curve({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}}), 4,
       {branch({{q(1), q(1)}, {q(2), q(1)}, {q(3), q(1)}}, 1, q(4))}},
      {"y^3 - x", curve({{0, 3, 1}, {1, 0, -1}}), 4, {branch({{q(1, 3), q(1)}}, 3, std::nullopt)}},
      {"y^2 - x^2 - x^3", curve({{0, 2, 1}, {2, 0, -1}, {3, 0, -1}}), 3,
       {branch({{q(1), q(1)}, {q(2), q(1, 2)}}, 1, q(3)), branch({{q(1), q(-1)}, {q(2), q(-1, 2)}}, 1, q(3))}},
      {"(y-x)^2", curve({{0, 2, 1}, {1, 1, -2}, {2, 0, 1}}), 3, {branch({{q(1), q(1)}}, 1, std::nullopt)}},
      {"xy - 1", curve({{1, 1, 1}, {0, 0, -1}}), 3, {}},
      {"y(y-1)", curve({{0, 2, 1}, {0, 1, -1}}), 3,
       {branch({}, 1, std::nullopt), branch({{q(0), q(1)}}, 1, std::nullopt)}},
      {"x^2·(y^2 - x)", curve({{2, 2, 1}, {3, 0, -1}}), 3,
       {branch({{q(1, 2), q(1)}}, 2, std::nullopt), branch({{q(1, 2), q(-1)}}, 2, std::nullopt)}},
      {"order 0", curve({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}}), 0, {branch({}, 1, q(0))}},
  };
  for (const Case& c : cases) {
    auto r = newton_puiseux_expand(c.f, c.order);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(Puiseux, AtAPoint) {
  const auto f = curve({{0, 1, 1}, {1, 0, -1}});  // y - x
  EXPECT_EQ(*newton_puiseux_expand_at(f, q(0), 3), *newton_puiseux_expand(f, 3));
  // Exponents count powers of x − 2, so y = x reads 2 + (x − 2). At order 1 the linear term is cut
  // and the remainder order becomes 1.
  EXPECT_EQ(*newton_puiseux_expand_at(f, q(2), 3),
            (std::vector<PuiseuxBranch>{branch({{q(0), q(2)}, {q(1), q(1)}}, 1, std::nullopt)}));
  EXPECT_EQ(*newton_puiseux_expand_at(f, q(2), 1), (std::vector<PuiseuxBranch>{branch({{q(0), q(2)}}, 1, q(1))}));
}

TEST(Puiseux, DepthCapReportsTheOrderReached) {
  // y = x/(1 - x) = x + x^2 + ...: the cap stops after 65 terms, and the remainder is O(x^66),
  // not O(x^100).
  auto r = newton_puiseux_expand(curve({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}}), 100);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  const PuiseuxBranch& b = (*r)[0];
  ASSERT_EQ(b.terms.size(), 65u);
  for (long k = 1; k <= 65; ++k) EXPECT_EQ(b.terms[k - 1], std::make_pair(q(k), q(1)));
  EXPECT_EQ(b.remainder_order, q(66));
  // With order 66 the cap is not reached before the order is.
  auto r66 = newton_puiseux_expand(curve({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}}), 60);
  EXPECT_EQ((*r66)[0].remainder_order, q(60));
}

TEST(Puiseux, BudgetAndCancellation) {
  // This series, x + x^2 + …, never ends, so the expansion has enough work to run into a limit of
  // 10 steps.
  const auto f = curve({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}});
  Budget b;
  b.max_steps = 10;
  budget_push(b);
  auto r = newton_puiseux_expand(f, 100);
  budget_pop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "E-BUDGET-002");
  // The request is raised before the call and must be cleared before the asserts, or it would
  // still stand for later work.
  request_cancel();
  auto c = newton_puiseux_expand(f, 100);
  clear_cancel();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code(), "E-BUDGET-003");
}

}  // namespace
}  // namespace talvoro::poly_puiseux_test
