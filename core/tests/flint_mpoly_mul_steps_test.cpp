// The product in steps of multivariate integer polynomials against FLINT's fmpz_mpoly_mul on
// seeded random operands: every shape of split (one to several leading variables), one chunk,
// one term, zero, coefficients of every accumulator width (one, two and three words) and larger
// than a word, chunk arrays appended in slices; and its stop under a budget that has run out.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_mul_steps.hpp"

namespace talvoro::flint_mpoly_mul_steps_test {
namespace {

using namespace std::chrono_literals;

struct Shape {
  const char* name;
  slong nvars;
  std::vector<ulong> degree;  // per variable, the largest exponent of a term
  slong terms_a, terms_b;
  int bits_a, bits_b;  // coefficient sizes
};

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

FlintMPoly flint_product(const FlintMPoly& a, const FlintMPoly& b) { return FlintMPoly::mul(a, b); }

TEST(MpolyMulSteps, EqualsFlintsProductOnEveryShape) {
  const std::vector<Shape> shapes = {
      // six variables whose box less the first is past FLINT's array: two leading variables
      {"six, two leading", 6, {3, 5, 2, 5, 5, 6}, 400, 3000, 36, 54},
      {"six, small words", 6, {3, 5, 2, 5, 5, 6}, 400, 3000, 8, 12},
      {"six, sum past two words", 6, {2, 3, 2, 3, 3, 3}, 300, 1200, 62, 62},
      {"six, big coefficients", 6, {2, 3, 2, 3, 3, 3}, 200, 800, 120, 70},
      {"six, one big operand", 6, {2, 3, 2, 3, 3, 3}, 200, 800, 200, 3},
      {"two variables", 2, {60, 80}, 500, 900, 20, 30},
      {"three, one leading", 3, {10, 20, 30}, 500, 900, 30, 40},
      {"seven variables", 7, {3, 3, 3, 4, 4, 4, 4}, 500, 2000, 40, 40},
      // one chunk of each operand, whose product is cut into blocks of terms between polls
      {"one chunk", 4, {0, 30, 30, 30}, 1500, 1500, 30, 30},
      {"one term", 5, {2, 2, 2, 2, 2}, 1, 2000, 50, 50},
      // the chunk array's variables wide: four leading ones
      {"four leading", 6, {1, 1, 1, 35, 35, 35}, 400, 3000, 20, 20},
      // a chunk array of 159 607 cells over three variables, appended in slices of one value of
      // its leading variable and those again in slices of one value of the next, for each width
      {"array in slices", 4, {5, 3, 75, 75}, 400, 3000, 20, 20},
      {"array in slices, two words", 4, {5, 3, 75, 75}, 400, 3000, 40, 40},
      {"array in slices, three words", 4, {5, 3, 75, 75}, 300, 2000, 62, 62},
      {"array in slices, big coefficients", 4, {5, 3, 75, 75}, 300, 2000, 120, 70},
  };
  std::mt19937_64 rng(20261219);
  for (const Shape& s : shapes) {
    for (int round = 0; round < 3; ++round) {
      const FlintMPolyCtx ctx = FlintMPolyCtx::make(static_cast<std::uint64_t>(s.nvars));
      std::vector<ulong> da = s.degree, db = s.degree;
      if (std::string(s.name) == "one chunk") da[0] = db[0] = 0;
      const FlintMPoly a = random_poly(rng, ctx, da, s.terms_a, s.bits_a);
      const FlintMPoly b = random_poly(rng, ctx, db, s.terms_b, s.bits_b);
      const FlintMPoly want = flint_product(a, b);
      ASSERT_TRUE(fmpz_mpoly_mul_steps_fit(a.get(), b.get(), ctx.get())) << s.name;
      FlintMPoly got(ctx);
      ASSERT_TRUE(fmpz_mpoly_mul_steps(got.get(), a.get(), b.get(), ctx.get())) << s.name;
      ASSERT_TRUE(fmpz_mpoly_is_canonical(got.get(), ctx.get())) << s.name;
      EXPECT_TRUE(fmpz_mpoly_equal(got.get(), want.get(), ctx.get())) << s.name << " round " << round;
      // Either order of the operands, and the product into an operand.
      FlintMPoly swapped = b;
      ASSERT_TRUE(fmpz_mpoly_mul_steps(swapped.get(), a.get(), swapped.get(), ctx.get()));
      EXPECT_TRUE(fmpz_mpoly_equal(swapped.get(), want.get(), ctx.get())) << s.name << " aliased";
    }
  }
}

TEST(MpolyMulSteps, FitsTheShapesOfLongProducts) {
  std::mt19937_64 rng(7);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly a = random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 400, 30);
  const FlintMPoly b = random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 3000, 30);
  EXPECT_TRUE(fmpz_mpoly_mul_steps_fit(a.get(), b.get(), ctx.get()));
  // A product whose box is far larger than its pairs of terms is left to FLINT, and so are
  // zero and the univariate case.
  const FlintMPoly sparse_a = random_poly(rng, ctx, {40, 40, 40, 40, 40, 40}, 20, 30);
  const FlintMPoly sparse_b = random_poly(rng, ctx, {40, 40, 40, 40, 40, 40}, 20, 30);
  EXPECT_FALSE(fmpz_mpoly_mul_steps_fit(sparse_a.get(), sparse_b.get(), ctx.get()));
  const FlintMPoly zero(ctx);
  EXPECT_FALSE(fmpz_mpoly_mul_steps_fit(zero.get(), b.get(), ctx.get()));
  FlintMPoly product(ctx);
  ASSERT_TRUE(fmpz_mpoly_mul_steps(product.get(), zero.get(), b.get(), ctx.get()));
  EXPECT_EQ(product.length(), 0);
  const FlintMPolyCtx one = FlintMPolyCtx::make(1);
  const FlintMPoly u = random_poly(rng, one, {500}, 300, 30), v = random_poly(rng, one, {500}, 300, 30);
  EXPECT_FALSE(fmpz_mpoly_mul_steps_fit(u.get(), v.get(), one.get()));
}

TEST(MpolyMulSteps, StopsUnderABudgetThatHasRunOut) {
  std::mt19937_64 rng(11);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly a = random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 400, 36);
  const FlintMPoly b = random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 3000, 54);
  ASSERT_TRUE(fmpz_mpoly_mul_steps_fit(a.get(), b.get(), ctx.get()));
  take_pending_budget_error();
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  FlintMPoly out(ctx);
  const bool done = fmpz_mpoly_mul_steps(out.get(), a.get(), b.get(), ctx.get());
  budget_pop();
  EXPECT_FALSE(done);
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-001");
  // Nothing is left behind: the next product answers.
  ASSERT_TRUE(fmpz_mpoly_mul_steps(out.get(), a.get(), b.get(), ctx.get()));
  EXPECT_TRUE(fmpz_mpoly_equal(out.get(), flint_product(a, b).get(), ctx.get()));
}

double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

TEST(MpolyMulSteps, StopsWithinTwiceItsBudget) {
  // A product of about 0.7 s in steps (6 s in one call of FLINT's heap) under a budget of 50 ms:
  // it stops within twice the budget and 100 ms of the thread's CPU time.
  std::mt19937_64 rng(81);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly a = random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 1300, 36);
  const FlintMPoly b = random_poly(rng, ctx, {5, 9, 5, 8, 9, 8}, 45000, 54);
  ASSERT_TRUE(fmpz_mpoly_mul_steps_fit(a.get(), b.get(), ctx.get()));
  take_pending_budget_error();
  Budget budget;
  budget.wall_limit = 50ms;
  budget_push(budget);
  const double start = thread_seconds();
  FlintMPoly out(ctx);
  const bool done = fmpz_mpoly_mul_steps(out.get(), a.get(), b.get(), ctx.get());
  const double busy = thread_seconds() - start;
  budget_pop();
  EXPECT_LT(busy, 0.2);
  if (!done) {
    const std::optional<BudgetError> parked = take_pending_budget_error();
    ASSERT_TRUE(parked.has_value());
    EXPECT_EQ(parked->code(), "E-BUDGET-001");
  }
}

}  // namespace
}  // namespace talvoro::flint_mpoly_mul_steps_test
