// The Taylor shift in steps against FLINT's fmpz_poly_taylor_shift on seeded random polynomials:
// shifts by 0, ±1, small and large c, lengths from nothing to thousands (the single call and the
// modular route), coefficients of a few bits to thousands, zero coefficients, one term, the zero
// polynomial; and its stop under a budget that has run out, inside a BudgetStopScope and outside.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_steps.hpp"
#include "flint/taylor_shift_steps.hpp"

namespace talvoro::flint_taylor_shift_steps_test {
namespace {

using namespace std::chrono_literals;

// A polynomial of length n with coefficients of up to `bits` bits of either sign, a `zeros`
// share of them zero (the top one never).
FlintPoly random_poly(std::mt19937_64& rng, slong n, int bits, double zeros) {
  FlintPoly p;
  fmpz_poly_fit_length(p.get(), n);
  FlintInt c;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (slong i = 0; i < n; ++i) {
    fmpz_zero(c.get());
    if (i == n - 1 || unit(rng) >= zeros) {
      for (int k = 0; k < bits; k += 32) {
        const int w = std::min(32, bits - k);
        fmpz_mul_2exp(c.get(), c.get(), static_cast<ulong>(w));
        fmpz_add_ui(c.get(), c.get(), rng() & ((w == 32) ? 0xffffffffULL : ((1ULL << w) - 1)));
      }
      if (fmpz_is_zero(c.get())) fmpz_one(c.get());
      if (rng() & 1) fmpz_neg(c.get(), c.get());
    }
    fmpz_poly_set_coeff_fmpz(p.get(), i, c.get());
  }
  return p;
}

// The stepped shift of a copy of p, by c.
FlintPoly stepped(const FlintPoly& p, slong c) {
  FlintPoly out;
  fmpz_poly_set(out.get(), p.get());
  FlintInt s;
  fmpz_set_si(s.get(), c);
  fmpz_taylor_shift_steps(out.get()->coeffs, s.get(), out.get()->length);
  return out;
}

FlintPoly flints(const FlintPoly& p, slong c) {
  FlintPoly out;
  FlintInt s;
  fmpz_set_si(s.get(), c);
  fmpz_poly_taylor_shift(out.get(), p.get(), s.get());
  return out;
}

TEST(TaylorShiftSteps, EqualsFlintsShift) {
  struct Case {
    slong n;
    int bits;
    double zeros;
    std::vector<slong> shifts;
  };
  const std::vector<Case> cases = {
      {0, 4, 0.0, {1, -3}},                                   // nothing to shift
      {1, 100, 0.0, {1, 7}},                                  // a constant
      {2, 4, 0.0, {1, -1, 15}},
      {40, 20, 0.3, {0, 1, -1, 2, 15, -15, 16, 1000}},        // FLINT's single call
      {1001, 4, 0.0, {1, -1, 2, -3, 7, 16}},                  // modular up to |c| = 3
      {2001, 5, 0.0, {1, -1, 3}},                             // the size of the sums that overran
      {1500, 3, 0.9, {1, -2}},                                // mostly zero coefficients
      {300, 3000, 0.0, {1, -1, 5}},                           // huge coefficients: FLINT's call
      {400, 700, 0.0, {1, -1, 3}},                            // large coefficients, modular
      {700, 64, 0.0, {1, 11}},                                // coefficients of one word
  };
  std::mt19937_64 rng(20261219);
  for (const Case& k : cases) {
    const FlintPoly p = random_poly(rng, k.n, k.bits, k.zeros);
    for (slong c : k.shifts) {
      const FlintPoly want = flints(p, c);
      EXPECT_TRUE(fmpz_poly_equal(stepped(p, c).get(), want.get())) << "n=" << k.n << " bits=" << k.bits << " c=" << c;
    }
  }
  // One term: (x + c)^(n − 1) times its coefficient, and the zero polynomial of any length.
  for (slong n : {2L, 900L, 2500L}) {
    FlintPoly mono;
    fmpz_poly_set_coeff_si(mono.get(), n - 1, -3);
    for (slong c : {1L, -1L, 9L}) {
      FlintPoly want;
      FlintPoly lin;
      fmpz_poly_set_coeff_si(lin.get(), 0, c);
      fmpz_poly_set_coeff_si(lin.get(), 1, 1);
      fmpz_poly_pow(want.get(), lin.get(), static_cast<ulong>(n - 1));
      fmpz_poly_scalar_mul_si(want.get(), want.get(), -3);
      EXPECT_TRUE(fmpz_poly_equal(stepped(mono, c).get(), want.get())) << "monomial n=" << n << " c=" << c;
    }
  }
  std::vector<fmpz> zero(1200);
  for (fmpz& z : zero) fmpz_init(&z);
  FlintInt one;
  fmpz_one(one.get());
  fmpz_taylor_shift_steps(zero.data(), one.get(), static_cast<slong>(zero.size()));
  for (fmpz& z : zero) {
    EXPECT_TRUE(fmpz_is_zero(&z));
    fmpz_clear(&z);
  }
}

// The divided shift: lengths on both sides of Horner's pieces and of the halving, coefficients
// from a few bits to 12 000 (where the pieces divide below FLINT's cutoff, Horner's additions run
// in polled blocks and the products are cut), shifts by 0, ±1, small, large and a multi-word c,
// mostly zero coefficients.
FlintPoly divided(const FlintPoly& p, const fmpz_t c) {
  FlintPoly out;
  fmpz_poly_set(out.get(), p.get());
  fmpz_taylor_shift_divided_steps(out.get()->coeffs, c, out.get()->length);
  return out;
}

TEST(TaylorShiftSteps, DividedEqualsFlintsShift) {
  struct Case {
    slong n;
    int bits;
    double zeros;
  };
  const std::vector<Case> cases = {
      {0, 4, 0.0},    {1, 50, 0.0},    {2, 4, 0.0},     {49, 3000, 0.0},  {50, 3000, 0.0},   {51, 9000, 0.2},
      {257, 12000, 0.0}, {600, 2600, 0.0}, {1001, 2600, 0.0}, {1001, 40, 0.95}, {2001, 600, 0.0},
      {700, 9000, 0.1},  // by 1: Horner's rule in polled blocks; by other c: divided further
  };
  std::mt19937_64 rng(20261220);
  FlintInt big;
  fmpz_set_ui(big.get(), 1);
  fmpz_mul_2exp(big.get(), big.get(), 70);
  fmpz_sub_ui(big.get(), big.get(), 17);
  for (const Case& k : cases) {
    const FlintPoly p = random_poly(rng, k.n, k.bits, k.zeros);
    for (slong c : {0L, 1L, -1L, 2L, -7L, 1000L}) {
      if (k.n > 1001 && c != 1 && c != -1) continue;  // the long ones by ±1, as root isolation shifts
      FlintInt s;
      fmpz_set_si(s.get(), c);
      EXPECT_TRUE(fmpz_poly_equal(divided(p, s.get()).get(), flints(p, c).get()))
          << "n=" << k.n << " bits=" << k.bits << " c=" << c;
    }
    if (k.n <= 1001) {
      FlintPoly want;
      fmpz_poly_taylor_shift(want.get(), p.get(), big.get());
      EXPECT_TRUE(fmpz_poly_equal(divided(p, big.get()).get(), want.get())) << "n=" << k.n << " c=2^70-17";
    }
  }
}

// A long divided shift under a spent wall budget stops inside a BudgetStopScope; outside one it
// runs to the right end.
TEST(TaylorShiftSteps, DividedStopsUnderABudgetThatHasRunOut) {
  std::mt19937_64 rng(8);
  const FlintPoly p = random_poly(rng, 1001, 2600, 0.0);
  FlintInt one;
  fmpz_one(one.get());
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  bool stopped = false;
  {
    BudgetStopScope scope;
    try {
      divided(p, one.get());
    } catch (const BudgetRefusal&) {
      stopped = true;
    }
  }
  const FlintPoly outside = divided(p, one.get());
  budget_pop();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(fmpz_poly_equal(outside.get(), flints(p, 1).get()));
}

// The polled product of the divided shift's halves against FLINT's: short products whole, one
// piece, blocks of the longer operand, chunks of the larger coefficients, out aliasing an operand;
// under a spent budget it throws inside a BudgetStopScope (leaving the thread's parked error as
// it was) and finishes outside one.
TEST(TaylorShiftSteps, PolledProductEqualsFlintsProduct) {
  struct Case {
    slong la;
    int ba;
    slong lb;
    int bb;
  };
  const std::vector<Case> cases = {
      {30, 100, 20, 100},    // fewer than 4 096 coefficient products
      {300, 64, 300, 64},    // one piece
      {6000, 200, 300, 20},  // blocks of the longer operand
      {501, 3100, 501, 500}, // chunks of the larger coefficients (the shift of (3x − 1)^1000)
      {2000, 2000, 2000, 2000},
      {1500, 3000, 1400, 2500}, // balanced, no cut pays: the stepped transform
      {700, 9000, 650, 1200},
  };
  std::mt19937_64 rng(20261221);
  for (const Case& k : cases) {
    const FlintPoly a = random_poly(rng, k.la, k.ba, 0.1), b = random_poly(rng, k.lb, k.bb, 0.0);
    FlintPoly want, got;
    fmpz_poly_mul(want.get(), a.get(), b.get());
    fmpz_poly_mul_polled(got.get(), a.get(), b.get());
    EXPECT_TRUE(fmpz_poly_equal(got.get(), want.get())) << k.la << "x" << k.lb;
    FlintPoly alias;
    fmpz_poly_set(alias.get(), b.get());
    fmpz_poly_mul_polled(alias.get(), a.get(), alias.get());
    EXPECT_TRUE(fmpz_poly_equal(alias.get(), want.get())) << "aliased " << k.la << "x" << k.lb;
  }
  const FlintPoly a = random_poly(rng, 6000, 2000, 0.0), b = random_poly(rng, 3000, 2000, 0.0);
  FlintPoly want;
  fmpz_poly_mul(want.get(), a.get(), b.get());
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  pending_budget_error_slot().reset();
  bool stopped = false;
  {
    BudgetStopScope scope;
    FlintPoly out;
    try {
      fmpz_poly_mul_polled(out.get(), a.get(), b.get());
    } catch (const BudgetRefusal& stop) {
      stopped = stop.error().code() == "E-BUDGET-001";
    }
  }
  EXPECT_FALSE(pending_budget_error_slot().has_value());
  FlintPoly outside;
  fmpz_poly_mul_polled(outside.get(), a.get(), b.get());
  pending_budget_error_slot().reset();
  budget_pop();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(fmpz_poly_equal(outside.get(), want.get()));
}

// A shift by 1 of length 3 000 goes the modular way; under a spent wall budget its first poll
// stops it inside a BudgetStopScope, and outside one it runs to the right end.
TEST(TaylorShiftSteps, StopsUnderABudgetThatHasRunOut) {
  std::mt19937_64 rng(7);
  const FlintPoly p = random_poly(rng, 3000, 5, 0.0);
  Budget budget;
  budget.wall_limit = 0ns;
  budget_push(budget);
  bool stopped = false;
  {
    BudgetStopScope scope;
    try {
      stepped(p, 1);
    } catch (const BudgetStop&) {
      stopped = true;
    }
  }
  const FlintPoly outside = stepped(p, 1);
  budget_pop();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(fmpz_poly_equal(outside.get(), flints(p, 1).get()));
}

}  // namespace
}  // namespace talvoro::flint_taylor_shift_steps_test
