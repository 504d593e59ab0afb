// The stepped integer product against FLINT's flint_mpn_mul on seeded random operands: one limb to
// millions of bits, balanced and unbalanced (short by long), at and around the size where it is
// taken and where it takes eight primes instead of four, at product lengths on both sides of a
// block and of a power of two of the transform,
// limbs of random bits, all ones (the largest coefficients, the largest residues) and sparse ones;
// and its stops (a step limit reached at every phase, a spent wall budget, cancellation), which
// park the budget error and leave the next product on the thread as exact as the first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <flint/flint.h>
#include <flint/mpn_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mpn_mul_steps.hpp"

namespace talvoro::flint_mpn_mul_steps_test {
namespace {

using namespace std::chrono_literals;

enum class Limbs { random, ones, sparse };

std::vector<mp_limb_t> operand(std::mt19937_64& rng, mp_size_t n, Limbs kind) {
  std::vector<mp_limb_t> v(static_cast<std::size_t>(n));
  for (auto& x : v) {
    switch (kind) {
      case Limbs::random: x = rng(); break;
      case Limbs::ones: x = ~mp_limb_t{0}; break;
      case Limbs::sparse: x = (rng() % 16 == 0) ? rng() : 0; break;
    }
  }
  // A non-zero top limb, as the callers' operands have.
  if (v.back() == 0) v.back() = 1;
  return v;
}

std::vector<mp_limb_t> flint_product(const std::vector<mp_limb_t>& a, const std::vector<mp_limb_t>& b) {
  std::vector<mp_limb_t> z(a.size() + b.size());
  flint_mpn_mul(z.data(), a.data(), static_cast<mp_size_t>(a.size()), b.data(), static_cast<mp_size_t>(b.size()));
  return z;
}

TEST(MpnMulSteps, EqualsFlintsProduct) {
  struct Case {
    mp_size_t an, bn;
    Limbs a_kind, b_kind;
  };
  const std::vector<Case> cases = {
      {1, 1, Limbs::random, Limbs::random},
      {1, 1, Limbs::ones, Limbs::ones},
      {7, 3, Limbs::random, Limbs::ones},
      {700, 700, Limbs::random, Limbs::random},
      {4000, 1, Limbs::random, Limbs::ones},           // long by one limb
      {45055, 4096, Limbs::random, Limbs::random},     // just below the size where it is taken
      {45056, 4096, Limbs::random, Limbs::random},     // 49 152 limbs in all: where it is taken
      {60000, 255, Limbs::random, Limbs::ones},        // a shorter operand at and below 256 limbs
      {60000, 256, Limbs::random, Limbs::random},
      {24576, 24576, Limbs::ones, Limbs::ones},        // all ones at the threshold
      {24576, 24577, Limbs::random, Limbs::random},    // the longer operand second
      {32768, 32768, Limbs::random, Limbs::random},    // 2 Mbit by 2 Mbit
      {32768, 32768, Limbs::ones, Limbs::ones},
      {47662, 47662, Limbs::random, Limbs::random},    // 2^16 coefficients of 93 bits: at a power of two
      {47663, 47663, Limbs::random, Limbs::random},
      {100000, 3000, Limbs::random, Limbs::ones},      // short by long
      {200000, 100000, Limbs::sparse, Limbs::random},
      {163840, 81920, Limbs::random, Limbs::random},   // 10 Mbit by 5 Mbit
      {327680, 327680, Limbs::ones, Limbs::random},    // 20 Mbit by 20 Mbit
      {600000, 2048, Limbs::random, Limbs::random},    // 38 Mbit by 128 kbit
      // Past 2^19 points at four primes (720 896 limbs in all), eight primes: at and around it.
      {360448, 360447, Limbs::random, Limbs::random},
      {360448, 360448, Limbs::random, Limbs::random},
      {400000, 400000, Limbs::ones, Limbs::ones},
      {700000, 30000, Limbs::random, Limbs::sparse},
      {655360, 655360, Limbs::random, Limbs::random},  // 40 Mbit by 40 Mbit
  };
  std::mt19937_64 rng(20261220);
  for (const Case& k : cases) {
    const auto a = operand(rng, k.an, k.a_kind);
    const auto b = operand(rng, k.bn, k.b_kind);
    const std::string what = std::to_string(k.an) + " x " + std::to_string(k.bn) + " limbs";
    const auto& longer = k.an >= k.bn ? a : b;
    const auto& shorter = k.an >= k.bn ? b : a;
    const std::vector<mp_limb_t> want = flint_product(longer, shorter);
    std::vector<mp_limb_t> got(want.size(), 0x5555);
    ASSERT_TRUE(mpn_mul_steps(got.data(), longer.data(), static_cast<mp_size_t>(longer.size()), shorter.data(),
                              static_cast<mp_size_t>(shorter.size())))
        << what;
    EXPECT_TRUE(got == want) << what;
  }
}

// A step limit of s ticks stops the product at its s-th checkpoint: s = 1, 4, 7, ... runs the stop
// through the cutting of the operands, the transforms, the products and the rebuilding, until the
// product completes. Every stop parks E-BUDGET-002, and the completed product equals FLINT's; a
// spent wall budget parks E-BUDGET-001, cancellation E-BUDGET-003. After all the stops, a product
// on the same thread (which reuses the transform's scratch buffer) is still exact.
TEST(MpnMulSteps, StopsAtEveryPhase) {
#if !TALVORO_FFT_SMALL_STEPS
  GTEST_SKIP() << "FLINT's small-prime transform is not reachable here: the product is FLINT's one call";
#endif
  std::mt19937_64 rng(77);
  const auto a = operand(rng, 200000, Limbs::random);
  const auto b = operand(rng, 150000, Limbs::random);
  const std::vector<mp_limb_t> want = flint_product(a, b);
  int stops = 0;
  bool completed = false;
  for (std::uint64_t steps = 1; steps < 4096 && !completed; steps += 3) {
    Budget budget;
    budget.max_steps = steps;
    budget_push(budget);
    pending_budget_error_slot().reset();
    std::vector<mp_limb_t> z(want.size());
    const bool done = mpn_mul_steps(z.data(), a.data(), 200000, b.data(), 150000);
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    if (done) {
      completed = true;
      EXPECT_FALSE(parked.has_value());
      EXPECT_TRUE(z == want) << "steps " << steps;
    } else {
      ++stops;
      ASSERT_TRUE(parked.has_value()) << "steps " << steps;
      EXPECT_EQ(parked->code(), "E-BUDGET-002");
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(stops, 10);  // the product ticks some forty times

  for (const bool cancel : {false, true}) {
    Budget budget;
    if (!cancel) budget.wall_limit = 0ns;
    budget_push(budget);
    if (cancel) request_cancel();
    std::vector<mp_limb_t> z(want.size());
    const bool done = mpn_mul_steps(z.data(), a.data(), 200000, b.data(), 150000);
    if (cancel) clear_cancel();
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    EXPECT_FALSE(done);
    ASSERT_TRUE(parked.has_value());
    EXPECT_EQ(parked->code(), cancel ? "E-BUDGET-003" : "E-BUDGET-001");
  }

  std::vector<mp_limb_t> z(want.size());
  ASSERT_TRUE(mpn_mul_steps(z.data(), a.data(), 200000, b.data(), 150000));
  EXPECT_TRUE(z == want);
}

// The same at eight primes (a product past 2^19 points at four), with step limits doubling from 1
// to the product's ticks.
TEST(MpnMulSteps, StopsAtEveryPhaseAtEightPrimes) {
#if !TALVORO_FFT_SMALL_STEPS
  GTEST_SKIP() << "FLINT's small-prime transform is not reachable here: the product is FLINT's one call";
#endif
  std::mt19937_64 rng(78);
  const auto a = operand(rng, 500000, Limbs::random);
  const auto b = operand(rng, 300000, Limbs::ones);
  const std::vector<mp_limb_t> want = flint_product(a, b);
  int stops = 0;
  bool completed = false;
  for (std::uint64_t steps = 1; steps < 4096 && !completed; steps = 2 * steps + 1) {
    Budget budget;
    budget.max_steps = steps;
    budget_push(budget);
    pending_budget_error_slot().reset();
    std::vector<mp_limb_t> z(want.size());
    const bool done = mpn_mul_steps(z.data(), a.data(), 500000, b.data(), 300000);
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    if (done) {
      completed = true;
      EXPECT_FALSE(parked.has_value());
      EXPECT_TRUE(z == want) << "steps " << steps;
    } else {
      ++stops;
      ASSERT_TRUE(parked.has_value()) << "steps " << steps;
      EXPECT_EQ(parked->code(), "E-BUDGET-002");
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(stops, 6);  // the product ticks over a hundred times
}

}  // namespace
}  // namespace talvoro::flint_mpn_mul_steps_test
