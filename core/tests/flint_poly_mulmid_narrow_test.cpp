// The Kronecker product at the width of its window against FLINT's whole product on seeded random
// polynomials: coefficients that grow with their index (as those of a series do, where the width
// is narrower than the whole product's), of one width, with zeros among and above them, one term,
// negative leading coefficients, all negative; windows at the bottom, in the middle, at the top,
// reaching past the product's length, one coefficient wide, and windows where the operands have
// terms above the window's top (whose products overlap one another in the packed result); each
// by FLINT's integer product and by the stepped one, and the stepped one's stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mulmid_narrow.hpp"

namespace talvoro::flint_poly_mulmid_narrow_test {
namespace {

// A polynomial of length n whose coefficient i has about base + growth·i bits, negative with
// probability `negative`, a `zeros` share of them zero (the top one never, unless `top_zero`).
FlintPoly growing_poly(std::mt19937_64& rng, slong n, slong base, slong growth, double zeros, double negative,
                       bool top_zero = false) {
  FlintPoly p;
  FlintInt c;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (slong i = n - 1; i >= 0; --i) {
    fmpz_zero(c.get());
    if ((i == n - 1 && !top_zero) || (i < n - 1 && unit(rng) >= zeros)) {
      const slong bits = base + growth * i;
      for (slong k = 0; k < bits; k += 32) {
        const slong w = std::min<slong>(32, bits - k);
        fmpz_mul_2exp(c.get(), c.get(), static_cast<ulong>(w));
        fmpz_add_ui(c.get(), c.get(), rng() & ((w == 32) ? 0xffffffffULL : ((1ULL << w) - 1)));
      }
      fmpz_setbit(c.get(), static_cast<ulong>(bits - 1));
      if (unit(rng) < negative) fmpz_neg(c.get(), c.get());
    }
    fmpz_poly_set_coeff_fmpz(p.get(), i, c.get());
  }
  return p;
}

TEST(PolyMulmidNarrow, EqualsTheWindowOfFlintsProduct) {
  struct Case {
    slong la, lb, base, growth;
    double zeros, negative;
  };
  const std::vector<Case> cases = {
      {203, 102, 1, 332, 0.0, 0.5},    // the upper half of a Newton step of exp(x·log(1 + 10⁹⁵·x))
      {102, 102, 300, 330, 0.0, 0.5},  // the low half of a product of two such series
      {60, 90, 4000, 0, 0.0, 0.5},     // one width: no narrower than FLINT's
      {80, 80, 10, 200, 0.5, 0.5},     // half the coefficients zero
      {1, 70, 5000, 100, 0.0, 0.5},    // one term
      {40, 40, 2000, 150, 0.0, 1.0},   // all negative
      {300, 20, 64, 64, 0.2, 0.0},     // all positive, unbalanced
      {9, 500, 3000, 30, 0.0, 0.5},
  };
  std::mt19937_64 rng(20261220);
  for (const Case& k : cases) {
    const FlintPoly a = growing_poly(rng, k.la, k.base, k.growth, k.zeros, k.negative);
    const FlintPoly b = growing_poly(rng, k.lb, k.base + 7, k.growth, k.zeros, k.negative);
    FlintPoly whole;
    fmpz_poly_mul(whole.get(), a.get(), b.get());
    const slong n = k.la + k.lb - 1;
    const std::vector<std::pair<slong, slong>> windows = {
        {0, n}, {0, (n + 1) / 2}, {(n - 1) / 3, (2 * n) / 3 + 1}, {n / 2, n}, {n - 1, n}, {0, 1},
        {std::min(k.la, k.lb) - 1, std::max(k.la, k.lb)}, {n / 2, n + 5}, {n, n + 3}};
    for (const auto& [lo, hi] : windows) {
      const std::string what = std::to_string(k.la) + "x" + std::to_string(k.lb) + " growth " +
                               std::to_string(k.growth) + " window " + std::to_string(lo) + ".." + std::to_string(hi);
      // FLINT's integer product, then the stepped one (taken where the packed integers are long).
      for (const bool steps : {false, true}) {
        fmpz* res = _fmpz_vec_init(hi - lo);
        ASSERT_TRUE(poly_mulmid_narrow(res, a.get()->coeffs, k.la, b.get()->coeffs, k.lb, lo, hi, steps)) << what;
        for (slong i = lo; i < hi; ++i) {
          FlintInt want;
          fmpz_poly_get_coeff_fmpz(want.get(), whole.get(), i);
          ASSERT_TRUE(fmpz_equal(res + (i - lo), want.get())) << what << " steps " << steps << " coefficient " << i;
        }
        _fmpz_vec_clear(res, hi - lo);
      }
    }
  }
}

// The stepped integer product stopped by a step limit at each of its checkpoints in turn: false
// with E-BUDGET-002 parked, then, with the limit past its ticks, the window of FLINT's product.
TEST(PolyMulmidNarrow, SteppedProductStopsAndAnswers) {
#if !TALVORO_FFT_SMALL_STEPS
  GTEST_SKIP() << "FLINT's small-prime transform is not reachable here: the product is FLINT's one call";
#endif
  std::mt19937_64 rng(91);
  const FlintPoly a = growing_poly(rng, 203, 1, 332, 0.0, 0.5);
  const FlintPoly b = growing_poly(rng, 102, 8, 332, 0.0, 0.5);
  FlintPoly whole;
  fmpz_poly_mul(whole.get(), a.get(), b.get());
  const slong lo = 102, hi = 203;
  int stops = 0;
  bool completed = false;
  for (std::uint64_t steps = 1; steps < 4096 && !completed; steps = 2 * steps + 1) {
    Budget budget;
    budget.max_steps = steps;
    budget_push(budget);
    pending_budget_error_slot().reset();
    fmpz* res = _fmpz_vec_init(hi - lo);
    const bool done = poly_mulmid_narrow(res, a.get()->coeffs, 203, b.get()->coeffs, 102, lo, hi, true);
    std::optional<BudgetError> parked = take_pending_budget_error();
    budget_pop();
    if (done) {
      completed = true;
      EXPECT_FALSE(parked.has_value());
      for (slong i = lo; i < hi; ++i) {
        FlintInt want;
        fmpz_poly_get_coeff_fmpz(want.get(), whole.get(), i);
        ASSERT_TRUE(fmpz_equal(res + (i - lo), want.get())) << "coefficient " << i;
      }
    } else {
      ++stops;
      ASSERT_TRUE(parked.has_value()) << "steps " << steps;
      EXPECT_EQ(parked->code(), "E-BUDGET-002");
    }
    _fmpz_vec_clear(res, hi - lo);
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(stops, 4);
}

TEST(PolyMulmidNarrow, LeadingZerosAndZeroOperands) {
  std::mt19937_64 rng(7);
  // Stored lengths past the top non-zero coefficient, and an operand that is all zeros.
  const FlintPoly a = growing_poly(rng, 50, 100, 300, 0.0, 0.5);
  const FlintPoly b = growing_poly(rng, 40, 100, 300, 0.3, 0.5);
  std::vector<FlintInt> padded_a(60), padded_b(45), zeros(30);
  for (slong i = 0; i < 50; ++i) fmpz_poly_get_coeff_fmpz(padded_a[static_cast<std::size_t>(i)].get(), a.get(), i);
  for (slong i = 0; i < 40; ++i) fmpz_poly_get_coeff_fmpz(padded_b[static_cast<std::size_t>(i)].get(), b.get(), i);
  fmpz* va = _fmpz_vec_init(60);
  fmpz* vb = _fmpz_vec_init(45);
  fmpz* vz = _fmpz_vec_init(30);
  for (slong i = 0; i < 60; ++i) fmpz_set(va + i, padded_a[static_cast<std::size_t>(i)].get());
  for (slong i = 0; i < 45; ++i) fmpz_set(vb + i, padded_b[static_cast<std::size_t>(i)].get());
  FlintPoly whole;
  fmpz_poly_mul(whole.get(), a.get(), b.get());
  fmpz* res = _fmpz_vec_init(104);
  poly_mulmid_narrow(res, va, 60, vb, 45, 0, 104);
  for (slong i = 0; i < 104; ++i) {
    FlintInt want;
    fmpz_poly_get_coeff_fmpz(want.get(), whole.get(), i);
    ASSERT_TRUE(fmpz_equal(res + i, want.get())) << "coefficient " << i;
  }
  fmpz_one(res + 3);
  poly_mulmid_narrow(res, va, 60, vz, 30, 2, 50);
  EXPECT_TRUE(_fmpz_vec_is_zero(res, 48));
  EXPECT_EQ(poly_mulmid_narrow_bits(va, 60, vz, 30, 50), 0u);
  _fmpz_vec_clear(res, 104);
  _fmpz_vec_clear(va, 60);
  _fmpz_vec_clear(vb, 45);
  _fmpz_vec_clear(vz, 30);
}

}  // namespace
}  // namespace talvoro::flint_poly_mulmid_narrow_test
