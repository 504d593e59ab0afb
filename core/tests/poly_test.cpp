#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/poly_alloc.hpp"
#include "poly/sparse_to_flint.hpp"

namespace talvoro::poly_test {
namespace {

using Steps = BudgetTimeError::Steps;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Every test starts and ends with an empty budget stack, an empty Risch slot and a clear
// cancel flag.
class PolyAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    while (budget_pop() > 0) {
    }
    take_risch_budget_error();
    clear_cancel();
  }
  static Budget steps(std::uint64_t n) {
    Budget b;
    b.max_steps = n;
    return b;
  }
  static Budget bytes(std::uint64_t n) {
    Budget b;
    b.max_bytes = n;
    return b;
  }
  static bool address_space_unlimited() { return !probe_rlimit_as().has_value(); }
};

TEST_F(PolyAllocTest, PolyPrecheckThresholds) {
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(0));
  EXPECT_TRUE(precheck_poly_alloc(0));
  EXPECT_TRUE(precheck_poly_alloc(65535));  // below the threshold nothing is checked
  auto r = precheck_poly_alloc(65536);      // 524296 bytes against a limit of 0
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::DegreeTooLarge);
  EXPECT_EQ(r.error().message(),
            "exponent or degree too large to represent exactly: a dense polynomial of 65536 coefficients, beyond the "
            "memory admitted");
  budget_pop();

  budget_push(bytes(8 * 65536 + 8));
  EXPECT_TRUE(precheck_poly_alloc(65536));
  EXPECT_FALSE(precheck_poly_alloc(65537));
  budget_pop();

  r = precheck_poly_alloc(67108865);  // refused with no budget at all
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-POLY-004");
  EXPECT_EQ(r.error().message(),
            "exponent or degree too large to represent exactly: a dense polynomial of 67108865 coefficients, above "
            "the ceiling of 67108864");
  EXPECT_EQ(*r.error().remediation(), "reduce the degree (e.g. substitute t = x^k), or keep the expression symbolic");
  if (address_space_unlimited()) {
    EXPECT_TRUE(precheck_poly_alloc(67108864));
  }
}

TEST_F(PolyAllocTest, SparseToFlintPoly) {
  std::map<std::uint32_t, BigInt> terms;
  auto zero = sparse_to_flint_poly_checked(terms);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->length(), 0u);
  EXPECT_EQ(zero->degree(), -1);

  BigInt big;
  mpz_ui_pow_ui(big.get(), 2, 100);
  mpz_neg(big.get(), big.get());
  terms.emplace(5, big);
  terms.emplace(0, BigInt(3));
  terms.emplace(2, BigInt(0));
  auto p = sparse_to_flint_poly_checked(terms);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->degree(), 5);
  EXPECT_EQ(p->coefficient(0), BigInt(3));
  EXPECT_EQ(p->coefficient(5), big);
  for (std::uint64_t i : {1, 2, 3, 4, 6, 100}) EXPECT_TRUE(p->coefficient(i).is_zero()) << i;

  // The same checks as the precheck, on the largest degree, before anything is allocated.
  std::map<std::uint32_t, BigInt> huge{{0, BigInt(1)}, {67108865, BigInt(1)}};
  auto r = sparse_to_flint_poly_checked(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::DegreeTooLarge);
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(0));
  EXPECT_FALSE(sparse_to_flint_poly_checked({{70000, BigInt(1)}}));
  EXPECT_TRUE(sparse_to_flint_poly_checked({{65535, BigInt(1)}}));
}

TEST_F(PolyAllocTest, GrowZeroCoefficients) {
  ExprPool pool;
  const ExprId zero = expr_from_i64(pool, 0);
  const ExprId one = expr_from_i64(pool, 1);

  // Without a frame: grown to index + 1 with the integer 0.
  std::vector<ExprId> ids{one};
  EXPECT_TRUE(grow_zero_coefficients(ids, 4, pool));
  EXPECT_EQ(ids, (std::vector<ExprId>{one, zero, zero, zero, zero}));

  // An index already present: true, no tick, even under cancellation and a spent budget.
  budget_push(steps(0));
  request_cancel();
  EXPECT_TRUE(grow_zero_coefficients(ids, 4, pool));
  EXPECT_FALSE(take_risch_budget_error().has_value());

  // Cancellation is looked at before the tick.
  EXPECT_FALSE(grow_zero_coefficients(ids, 5, pool));
  EXPECT_EQ(take_risch_budget_error(), BudgetError(BudgetError::Cancelled{}));
  clear_cancel();

  // A failing tick is parked as it is.
  EXPECT_FALSE(grow_zero_coefficients(ids, 5, pool));
  EXPECT_EQ(take_risch_budget_error(), BudgetError(Steps{0, 1}));
  EXPECT_EQ(ids.size(), 5u);
  budget_pop();

  // The step limit is the length ceiling: five new entries pass a limit of 5, fourteen do not.
  budget_push(steps(5));
  std::vector<ExprId> two{one, one};
  EXPECT_TRUE(grow_zero_coefficients(two, 6, pool));
  EXPECT_EQ(two.size(), 7u);
  EXPECT_FALSE(grow_zero_coefficients(two, 20, pool));
  EXPECT_EQ(take_risch_budget_error(), BudgetError(Steps{5, 14}));
  EXPECT_EQ(two.size(), 7u);
  budget_pop();

  // Without a step limit the ceiling is 2^26 new entries.
  std::vector<ExprId> empty;
  EXPECT_FALSE(grow_zero_coefficients(empty, 67108864, pool));
  EXPECT_EQ(take_risch_budget_error(), BudgetError(Steps{67108864, 67108865}));
  EXPECT_TRUE(empty.empty());
}

TEST_F(PolyAllocTest, GrowZeroCoefficientsRefusesImpossibleLengths) {
  // A step limit that allows any count must not lead to an allocation that cannot succeed.
  ExprPool pool;
  budget_push(steps(kU64Max));
  std::vector<ExprId> ids;
  EXPECT_FALSE(grow_zero_coefficients(ids, kU64Max, pool));
  auto e = take_risch_budget_error();
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(ids.empty());
  if (probe_physical_memory()) {
    EXPECT_EQ(e->code(), "E-BUDGET-006");
    EXPECT_FALSE(grow_zero_coefficients(ids, std::uint64_t{1} << 50, pool));
    EXPECT_EQ(take_risch_budget_error()->code(), "E-BUDGET-006");
  }
}

}  // namespace
}  // namespace talvoro::poly_test
