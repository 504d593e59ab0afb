/*
 * Checks the text form of a rewrite log and the display names of the domains. Steps are built by
 * hand over pooled expressions and the whole string is compared, so a change of spacing or symbol
 * shows here.
 */
#include <gtest/gtest.h>

#include "expr_builder.hpp"
#include "simplify/derivation.hpp"

namespace talvoro::simplify_test {
namespace {

TEST(DerivationLog, EmptyLogHasNoSteps) {
  ExprPool pool;
  EXPECT_EQ(derivation_log_fmt(pool, {}), "(no steps)");
}

TEST(DerivationLog, StepsAreNumberedWithTheirSideConditions) {
  test_support::ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  const ExprId sum = b.sum({x, b.num(0)});
  const ExprId pw = b.pw(x, b.num(0));
  DerivationLog log{
      RewriteStep{{}, "add_zero", sum, x},
      RewriteStep{{SideCondition{SideConditionKind::NonZero, Domain::Real, x},
                   SideCondition{SideConditionKind::Positive, Domain::Real, y},
                   SideCondition{SideConditionKind::InDomain, Domain::NonNegative, y}},
                  "pow_zero", pw, b.num(1)},
  };
  // The domain field of a condition is printed only for InDomain: the first two carry
  // Domain::Real, which the text leaves out.
  EXPECT_EQ(derivation_log_fmt(b.pool, log),
            "step 1: add_zero applied to (x + 0) → x\n"
            "step 2: pow_zero applied to x^0 → 1  [x ≠ 0]  [y > 0]  [y ∈ NonNegative]");
}

TEST(DerivationLog, DomainNames) {
  // The names stand in the numeric order of Domain, because the loop casts its index.
  const char* names[] = {"Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero"};
  for (int d = 0; d < kDomainCount; ++d) EXPECT_EQ(domain_display_name(static_cast<Domain>(d)), names[d]);
}

}  // namespace
}  // namespace talvoro::simplify_test
