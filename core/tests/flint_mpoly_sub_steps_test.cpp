// The difference in steps of multivariate integer polynomials against FLINT's fmpz_mpoly_sub on
// seeded random operands: zero, one term, two stretches, many stretches, operands of very different
// lengths, differences that cancel (wholly or in long runs), exponents of different packings,
// coefficients of many words, the difference into an operand; and its stop under a budget that
// has run out.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_sub_steps.hpp"

namespace talvoro::flint_mpoly_sub_steps_test {
namespace {

using namespace std::chrono_literals;

// A random polynomial of about `terms` terms in `nvars` variables, exponents below `degree`,
// coefficients of up to `bits` bits of either sign.
FlintMPoly random_poly(std::mt19937_64& rng, const FlintMPolyCtx& ctx, slong nvars, ulong degree, slong terms,
                       int bits) {
  FlintMPoly p(ctx);
  std::vector<ulong> e(static_cast<std::size_t>(nvars));
  fmpz_t c;
  fmpz_init(c);
  for (slong t = 0; t < terms; ++t) {
    for (ulong& x : e) x = rng() % degree;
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

void expect_difference(const FlintMPoly& a, const FlintMPoly& b, const char* what) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const FlintMPoly want = FlintMPoly::sub(a, b);
  FlintMPoly got(a.ctx());
  ASSERT_TRUE(fmpz_mpoly_sub_steps(got.get(), a.get(), b.get(), ctx)) << what;
  ASSERT_TRUE(fmpz_mpoly_is_canonical(got.get(), ctx)) << what;
  EXPECT_TRUE(fmpz_mpoly_equal(got.get(), want.get(), ctx)) << what;
  // Into either operand.
  FlintMPoly into_a = a, into_b = b;
  ASSERT_TRUE(fmpz_mpoly_sub_steps(into_a.get(), into_a.get(), b.get(), ctx)) << what;
  EXPECT_TRUE(fmpz_mpoly_equal(into_a.get(), want.get(), ctx)) << what << " into a";
  ASSERT_TRUE(fmpz_mpoly_sub_steps(into_b.get(), a.get(), into_b.get(), ctx)) << what;
  EXPECT_TRUE(fmpz_mpoly_equal(into_b.get(), want.get(), ctx)) << what << " into b";
}

TEST(MpolySubSteps, EqualsFlintsDifferenceOnEveryShape) {
  std::mt19937_64 rng(20261220);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly zero(ctx);
  for (int round = 0; round < 3; ++round) {
    const FlintMPoly big = random_poly(rng, ctx, 6, 12, 60000, 100);
    const FlintMPoly other = random_poly(rng, ctx, 6, 12, 45000, 40);
    const FlintMPoly small = random_poly(rng, ctx, 6, 12, 3000, 200);
    const FlintMPoly one = random_poly(rng, ctx, 6, 12, 1, 30);
    expect_difference(big, other, "many stretches");
    expect_difference(big, small, "a long and a short one");
    expect_difference(small, big, "a short and a long one");
    expect_difference(big, one, "one term");
    expect_difference(big, zero, "less zero");
    expect_difference(zero, big, "negation");
    expect_difference(small, other, "a short and a long one of few terms");
    const FlintMPoly two_a = random_poly(rng, ctx, 6, 12, 2100, 40), two_b = random_poly(rng, ctx, 6, 12, 2100, 40);
    expect_difference(two_a, two_b, "two stretches");
    expect_difference(big, big, "cancels wholly");
    // Long runs that cancel: big − (big + small), and operands of one sign of coefficient.
    FlintMPoly sum(ctx);
    fmpz_mpoly_add(sum.get(), big.get(), small.get(), ctx.get());
    expect_difference(big, sum, "cancels in runs");
  }
  // Exponents of different packings: one operand with exponents past a word.
  FlintMPoly huge = random_poly(rng, ctx, 6, 12, 30000, 20);
  fmpz_t c, e;
  fmpz_init_set_ui(c, 3);
  fmpz_init(e);
  fmpz_one(e);
  fmpz_mul_2exp(e, e, 70);
  std::vector<fmpz*> exps(6);
  std::vector<fmpz> ev(6, fmpz{0});
  for (std::size_t i = 0; i < ev.size(); ++i) exps[i] = &ev[i];
  fmpz_set(exps[0], e);
  fmpz_mpoly_push_term_fmpz_fmpz(huge.get(), c, exps.data(), ctx.get());
  huge.normalize();
  for (fmpz& x : ev) fmpz_clear(&x);
  fmpz_clear(c);
  fmpz_clear(e);
  const FlintMPoly narrow = random_poly(rng, ctx, 6, 12, 40000, 20);
  expect_difference(huge, narrow, "wide less narrow");
  expect_difference(narrow, huge, "narrow less wide");
}

TEST(MpolySubSteps, StopsUnderABudgetThatHasRunOut) {
  std::mt19937_64 rng(11);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  const FlintMPoly a = random_poly(rng, ctx, 6, 12, 60000, 60);
  const FlintMPoly b = random_poly(rng, ctx, 6, 12, 60000, 60);
  take_pending_budget_error();
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  FlintMPoly out = a;
  const bool done = fmpz_mpoly_sub_steps(out.get(), out.get(), b.get(), ctx.get());
  budget_pop();
  EXPECT_FALSE(done);
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-001");
  // The operand the difference was to replace is as it was, and the next difference answers.
  EXPECT_TRUE(fmpz_mpoly_equal(out.get(), a.get(), ctx.get()));
  ASSERT_TRUE(fmpz_mpoly_sub_steps(out.get(), a.get(), b.get(), ctx.get()));
  EXPECT_TRUE(fmpz_mpoly_equal(out.get(), FlintMPoly::sub(a, b).get(), ctx.get()));
}

}  // namespace
}  // namespace talvoro::flint_mpoly_sub_steps_test
