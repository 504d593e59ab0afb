// The stepped Schönhage–Strassen product against FLINT's fmpz_poly_mul on seeded random
// polynomials: lengths from nothing to thousands on both sides of the matrix layout's threshold,
// balanced and unbalanced, coefficients of one bit to tens of thousands, of one sign and of both,
// zero coefficients, squares and out aliasing an operand; and its stops (a step limit reached at
// every phase of the transform, a spent wall budget, cancellation), which leave out as it was and
// park the budget error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_fft_steps.hpp"

namespace talvoro::flint_poly_mul_fft_steps_test {
namespace {

using namespace std::chrono_literals;

// A polynomial of length n with coefficients of up to `bits` bits (exactly `bits` for the top
// one), negative with probability `negative`, a `zeros` share of them zero (the top one never).
FlintPoly random_poly(std::mt19937_64& rng, slong n, slong bits, double zeros, double negative) {
  FlintPoly p;
  FlintInt c;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (slong i = n - 1; i >= 0; --i) {
    fmpz_zero(c.get());
    if (i == n - 1 || unit(rng) >= zeros) {
      for (slong k = 0; k < bits; k += 32) {
        const slong w = std::min<slong>(32, bits - k);
        fmpz_mul_2exp(c.get(), c.get(), static_cast<ulong>(w));
        fmpz_add_ui(c.get(), c.get(), rng() & ((w == 32) ? 0xffffffffULL : ((1ULL << w) - 1)));
      }
      if (i == n - 1) fmpz_setbit(c.get(), static_cast<ulong>(bits - 1));
      if (fmpz_is_zero(c.get())) fmpz_one(c.get());
      if (unit(rng) < negative) fmpz_neg(c.get(), c.get());
    }
    fmpz_poly_set_coeff_fmpz(p.get(), i, c.get());
  }
  return p;
}

TEST(PolyMulFftSteps, EqualsFlintsProduct) {
  struct Case {
    slong la, ba, lb, bb;
    double zeros, negative;
  };
  const std::vector<Case> cases = {
      {0, 10, 400, 100, 0.0, 0.5},        // the zero polynomial
      {1, 5000, 700, 3000, 0.0, 0.5},     // a constant times a polynomial
      {2, 1, 255, 1, 0.0, 0.5},           // 256 coefficients: FLINT's one call
      {129, 1, 129, 1, 0.0, 0.5},         // 257: the smallest matrix layout, coefficients ±1
      {200, 64, 200, 64, 0.0, 0.0},       // one word, all positive (no sign in the transform)
      {300, 65, 211, 63, 0.3, 0.5},
      {513, 2000, 512, 2000, 0.0, 0.5},   // a length of 2^k + 1
      {1024, 777, 1024, 333, 0.0, 1.0},   // all negative
      {2049, 19600, 953, 10800, 0.0, 0.5}, // the top product of the tree of ∏(x − i)
      {3000, 300, 7, 50000, 0.0, 0.5},    // unbalanced: a short operand of long coefficients
      {5, 40000, 900, 40, 0.0, 0.5},
      {1500, 1, 1500, 9000, 0.9, 0.5},    // mostly zero coefficients
      {400, 30000, 400, 30000, 0.0, 0.5}, // coefficients of hundreds of words
      {4000, 128, 4000, 130, 0.0, 0.5},
  };
  std::mt19937_64 rng(20261220);
  for (const Case& k : cases) {
    const FlintPoly a = random_poly(rng, k.la, k.ba, k.zeros, k.negative);
    const FlintPoly b = random_poly(rng, k.lb, k.bb, k.zeros, k.negative);
    const std::string what = std::to_string(k.la) + "x" + std::to_string(k.lb) + " bits " + std::to_string(k.ba) +
                             "/" + std::to_string(k.bb);
    FlintPoly want;
    fmpz_poly_mul(want.get(), a.get(), b.get());
    FlintPoly got;
    ASSERT_TRUE(fmpz_poly_mul_fft_steps(got.get(), a.get(), b.get())) << what;
    EXPECT_TRUE(fmpz_poly_equal(got.get(), want.get())) << what;
    // Either operand as the output, in either order.
    FlintPoly alias;
    fmpz_poly_set(alias.get(), b.get());
    ASSERT_TRUE(fmpz_poly_mul_fft_steps(alias.get(), a.get(), alias.get()));
    EXPECT_TRUE(fmpz_poly_equal(alias.get(), want.get())) << "out = b, " << what;
    fmpz_poly_set(alias.get(), a.get());
    ASSERT_TRUE(fmpz_poly_mul_fft_steps(alias.get(), b.get(), alias.get()));
    EXPECT_TRUE(fmpz_poly_equal(alias.get(), want.get())) << "out = a, " << what;
    // A square: the operand's transform serves as both.
    FlintPoly square;
    fmpz_poly_mul(want.get(), a.get(), a.get());
    ASSERT_TRUE(fmpz_poly_mul_fft_steps(square.get(), a.get(), a.get()));
    EXPECT_TRUE(fmpz_poly_equal(square.get(), want.get())) << "square of " << what;
    fmpz_poly_set(square.get(), a.get());
    ASSERT_TRUE(fmpz_poly_mul_fft_steps(square.get(), square.get(), square.get()));
    EXPECT_TRUE(fmpz_poly_equal(square.get(), want.get())) << "square in place of " << what;
  }
}

// A step limit of s ticks stops the product at its s-th checkpoint: doubling s runs the stop
// through the loading of the operands, the column and row passes and the writing of the result,
// until the product completes. Every stopped call leaves out as it was and parks E-BUDGET-002;
// the completed one equals FLINT's product. A spent wall budget parks E-BUDGET-001, cancellation
// E-BUDGET-003.
TEST(PolyMulFftSteps, StopsAtEveryPhaseLeavingOutAsItWas) {
  std::mt19937_64 rng(77);
  const FlintPoly a = random_poly(rng, 1200, 9000, 0.0, 0.5);
  const FlintPoly b = random_poly(rng, 900, 5000, 0.0, 0.5);
  FlintPoly want;
  fmpz_poly_mul(want.get(), a.get(), b.get());
  FlintPoly before;
  fmpz_poly_set_coeff_si(before.get(), 3, -17);
  int stops = 0;
  bool completed = false;
  for (std::uint64_t steps = 1; steps < (std::uint64_t{1} << 16) && !completed; steps = steps * 2 + 1) {
    Budget budget;
    budget.max_steps = steps;
    budget_push(budget);
    pending_budget_error_slot().reset();
    FlintPoly out;
    fmpz_poly_set(out.get(), before.get());
    const bool done = fmpz_poly_mul_fft_steps(out.get(), a.get(), b.get());
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    if (done) {
      completed = true;
      EXPECT_FALSE(parked.has_value());
      EXPECT_TRUE(fmpz_poly_equal(out.get(), want.get())) << "steps " << steps;
    } else {
      ++stops;
      ASSERT_TRUE(parked.has_value()) << "steps " << steps;
      EXPECT_EQ(parked->code(), "E-BUDGET-002");
      EXPECT_TRUE(fmpz_poly_equal(out.get(), before.get())) << "steps " << steps;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(stops, 8);  // the doublings from 1 to the product's ticks: it polls hundreds of times

  for (const bool cancel : {false, true}) {
    Budget budget;
    if (!cancel) budget.wall_limit = 0ns;
    budget_push(budget);
    if (cancel) request_cancel();
    FlintPoly out;
    fmpz_poly_set(out.get(), before.get());
    const bool done = fmpz_poly_mul_fft_steps(out.get(), a.get(), b.get());
    if (cancel) clear_cancel();
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    EXPECT_FALSE(done);
    ASSERT_TRUE(parked.has_value());
    EXPECT_EQ(parked->code(), cancel ? "E-BUDGET-003" : "E-BUDGET-001");
    EXPECT_TRUE(fmpz_poly_equal(out.get(), before.get()));
  }
}

}  // namespace
}  // namespace talvoro::flint_poly_mul_fft_steps_test
