// The exact quotient in steps of multivariate integer polynomials against FLINT's exact division
// on seeded random operands: products a·b divided by b (the quotient is a) and the same products
// changed by one term (no quotient), on dividends large enough to be cut into slices, with
// divisors of one term, binomials, divisors free of the leading variable, divisors of seventy and
// of three hundred terms, coefficients of one to several words; a zero dividend; a divisor that
// varies where the dividend does not; and the stop under a budget that has run out. The one call
// that picks FLINT's array or heap division against fmpz_mpoly_divides.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_divides_steps.hpp"

namespace talvoro::flint_mpoly_divides_steps_test {
namespace {

using namespace std::chrono_literals;

// A random polynomial of about `terms` terms, exponents up to `degree`, coefficients of up to
// `bits` bits of either sign.
FlintMPoly random_poly(std::mt19937_64& rng, const FlintMPolyCtx& ctx, const std::vector<ulong>& degree, slong terms,
                       int bits) {
  FlintMPoly p(ctx);
  std::vector<ulong> e(degree.size());
  fmpz_t c;
  fmpz_init(c);
  for (slong t = 0; t < terms; ++t) {
    for (std::size_t i = 0; i < degree.size(); ++i) e[i] = rng() % (degree[i] + 1);
    fmpz_zero(c);
    for (int k = 0; k < bits; k += 32) {
      fmpz_mul_2exp(c, c, static_cast<ulong>(std::min(32, bits - k)));
      fmpz_add_ui(c, c, rng() & ((bits - k >= 32) ? 0xffffffffULL : ((1ULL << (bits - k)) - 1)));
    }
    if (fmpz_is_zero(c)) fmpz_one(c);
    if (rng() & 1) fmpz_neg(c, c);
    fmpz_mpoly_push_term_fmpz_ui(p.get(), c, e.data(), ctx.get());
  }
  fmpz_clear(c);
  p.normalize();
  return p;
}

struct Shape {
  const char* name;
  std::vector<ulong> degree_q, degree_b;  // per variable
  slong terms_q, terms_b;
  int bits_q, bits_b;
};

TEST(MpolyDividesSteps, EqualsFlintsQuotientOnEveryShape) {
  const std::vector<Shape> shapes = {
      {"six, binomial divisor", {4, 5, 3, 5, 5, 6}, {1, 0, 0, 1, 0, 0}, 20000, 2, 40, 10},
      {"six, divisor free of the leading variable", {4, 5, 3, 5, 5, 6}, {0, 0, 2, 1, 0, 1}, 20000, 3, 30, 12},
      {"six, divisor of thirty terms", {3, 4, 3, 4, 4, 4}, {2, 2, 1, 2, 1, 1}, 12000, 30, 20, 20},
      {"six, coefficients of three words", {3, 4, 3, 4, 4, 4}, {1, 1, 0, 0, 0, 1}, 10000, 3, 150, 70},
      {"one term divisor", {4, 5, 3, 5, 5, 6}, {1, 2, 0, 0, 3, 0}, 20000, 1, 40, 40},
      {"dividend constant in its first variable", {0, 8, 6, 8, 8, 0}, {0, 1, 1, 0, 0, 0}, 15000, 2, 50, 8},
      {"two variables, long range", {300, 200}, {2, 3}, 20000, 4, 30, 10},
      {"six, divisor of seventy terms", {3, 4, 3, 3, 4, 3}, {2, 2, 1, 2, 2, 1}, 4000, 70, 60, 30},
      {"six, divisor of three hundred terms, short quotient", {2, 2, 1, 2, 2, 2}, {3, 3, 3, 2, 3, 2}, 120, 300, 40, 40},
      {"small, one call", {3, 3, 3}, {1, 1, 1}, 200, 3, 20, 10},
  };
  std::mt19937_64 rng(20261220);
  for (const Shape& s : shapes) {
    for (int round = 0; round < 2; ++round) {
      const FlintMPolyCtx ctx = FlintMPolyCtx::make(s.degree_q.size());
      const FlintMPoly q = random_poly(rng, ctx, s.degree_q, s.terms_q, s.bits_q);
      FlintMPoly b = random_poly(rng, ctx, s.degree_b, s.terms_b, s.bits_b);
      if (b.length() == 0) fmpz_mpoly_one(b.get(), ctx.get());
      const FlintMPoly a = FlintMPoly::mul(q, b);
      FlintMPoly got(ctx);
      ASSERT_EQ(fmpz_mpoly_divides_steps(got, a, b), MpolyDividesSteps::Exact) << s.name;
      EXPECT_TRUE(fmpz_mpoly_equal(got.get(), q.get(), ctx.get())) << s.name;
      // One term more, at the top, in the middle or at the bottom: no exact quotient, as FLINT says.
      for (int where = 0; where < 3; ++where) {
        FlintMPoly changed = a;
        std::vector<ulong> e(s.degree_q.size());
        fmpz_mpoly_get_term_exp_ui(e.data(), a.get(), where == 0 ? 0 : where == 1 ? a.length() / 2 : a.length() - 1,
                                   ctx.get());
        fmpz_t one;
        fmpz_init_set_ui(one, 1);
        fmpz_t c;
        fmpz_init(c);
        fmpz_mpoly_get_coeff_fmpz_ui(c, changed.get(), e.data(), ctx.get());
        fmpz_add(c, c, one);
        fmpz_mpoly_set_coeff_fmpz_ui(changed.get(), c, e.data(), ctx.get());
        fmpz_clear(c);
        fmpz_clear(one);
        FlintMPoly expect(ctx);
        const bool divides = fmpz_mpoly_divides(expect.get(), changed.get(), b.get(), ctx.get()) != 0;
        const MpolyDividesSteps r = fmpz_mpoly_divides_steps(got, changed, b);
        EXPECT_EQ(r == MpolyDividesSteps::Exact, divides) << s.name << " " << where;
        if (divides) {
          EXPECT_TRUE(fmpz_mpoly_equal(got.get(), expect.get(), ctx.get())) << s.name;
        }
      }
    }
  }
}

// The one call that picks FLINT's array or heap division by the box of the dividend's exponents
// agrees with fmpz_mpoly_divides on dense and sparse dividends, exact or changed by one term.
TEST(MpolyDividesSteps, OneCallAgreesWithFlintOnDenseAndSparseDividends) {
  struct OneShape {
    const char* name;
    std::vector<ulong> degree_q, degree_b;
    slong terms_q, terms_b;
  };
  const std::vector<OneShape> shapes = {
      {"dense", {3, 3, 3, 3}, {1, 1, 1, 1}, 200, 12},
      {"sparse, binomial divisor", {9, 9, 9, 9, 9, 9}, {1, 0, 0, 1, 0, 0}, 3000, 2},
      {"sparse, divisor of sixty terms", {6, 7, 6, 7, 7, 7}, {2, 2, 1, 2, 2, 1}, 400, 60},
      {"one variable", {400}, {5}, 300, 4},
  };
  std::mt19937_64 rng(20261221);
  for (const OneShape& s : shapes) {
    for (int round = 0; round < 3; ++round) {
      const FlintMPolyCtx ctx = FlintMPolyCtx::make(s.degree_q.size());
      const FlintMPoly q = random_poly(rng, ctx, s.degree_q, s.terms_q, 40);
      FlintMPoly b = random_poly(rng, ctx, s.degree_b, s.terms_b, 20);
      if (b.length() == 0) fmpz_mpoly_one(b.get(), ctx.get());
      FlintMPoly a = FlintMPoly::mul(q, b);
      if (round == 2) {
        // One term more: FLINT decides whether b still divides.
        std::vector<ulong> e(s.degree_q.size(), 0);
        fmpz_mpoly_get_term_exp_ui(e.data(), a.get(), a.length() / 3, ctx.get());
        fmpz_t c;
        fmpz_init(c);
        fmpz_mpoly_get_coeff_fmpz_ui(c, a.get(), e.data(), ctx.get());
        fmpz_add_ui(c, c, 1);
        fmpz_mpoly_set_coeff_fmpz_ui(a.get(), c, e.data(), ctx.get());
        fmpz_clear(c);
      }
      FlintMPoly expect(ctx), got(ctx);
      const bool divides = fmpz_mpoly_divides(expect.get(), a.get(), b.get(), ctx.get()) != 0;
      EXPECT_EQ(fmpz_mpoly_divides_one_call(got, a, b), divides) << s.name << " " << round;
      if (divides) {
        EXPECT_TRUE(fmpz_mpoly_equal(got.get(), expect.get(), ctx.get())) << s.name;
      }
      if (round < 2) {
        EXPECT_TRUE(divides) << s.name;
      }
    }
  }
}

TEST(MpolyDividesSteps, ZeroAndDivisorsThatCannotDivide) {
  std::mt19937_64 rng(7);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(4);
  const FlintMPoly b = random_poly(rng, ctx, {1, 1, 1, 1}, 3, 10);
  FlintMPoly zero(ctx), got(ctx);
  ASSERT_EQ(fmpz_mpoly_divides_steps(got, zero, b), MpolyDividesSteps::Exact);
  EXPECT_EQ(got.length(), 0u);
  EXPECT_EQ(fmpz_mpoly_divides_steps(got, b, zero), MpolyDividesSteps::Inexact);
  // A large dividend free of the first variable and a divisor in it.
  const FlintMPoly a = random_poly(rng, ctx, {0, 6, 6, 6}, 20000, 60);
  FlintMPoly x1(ctx);
  std::vector<ulong> e = {1, 0, 0, 0};
  fmpz_mpoly_set_coeff_ui_ui(x1.get(), 1, e.data(), ctx.get());
  fmpz_mpoly_add_ui(x1.get(), x1.get(), 1, ctx.get());
  EXPECT_EQ(fmpz_mpoly_divides_steps(got, a, x1), MpolyDividesSteps::Inexact);
}

TEST(MpolyDividesSteps, StopsUnderABudgetThatHasRunOut) {
  std::mt19937_64 rng(11);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly q = random_poly(rng, ctx, {4, 5, 3, 5, 5, 6}, 20000, 60);
  const FlintMPoly b = random_poly(rng, ctx, {1, 0, 1, 0, 0, 1}, 3, 20);
  const FlintMPoly a = FlintMPoly::mul(q, b);
  take_pending_budget_error();
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  FlintMPoly got(ctx);
  const MpolyDividesSteps r = fmpz_mpoly_divides_steps(got, a, b);
  budget_pop();
  EXPECT_EQ(r, MpolyDividesSteps::Stopped);
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-001");
  // Nothing is left behind: the next division answers.
  ASSERT_EQ(fmpz_mpoly_divides_steps(got, a, b), MpolyDividesSteps::Exact);
  EXPECT_TRUE(fmpz_mpoly_equal(got.get(), q.get(), ctx.get()));
}

}  // namespace
}  // namespace talvoro::flint_mpoly_divides_steps_test
