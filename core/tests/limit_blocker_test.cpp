// The limit error texts, the sign blocker and the limit run's checkpoint.
#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"
#include "limit/limit_error.hpp"

namespace talvoro::limit_blocker_test {
namespace {

using test_support::ExprBuilder;

TEST(LimitError, CodesMessagesRemediations) {
  EXPECT_EQ(LimitError::two_sided_pole().code(), "E-LIMIT-003");
  EXPECT_EQ(LimitError::two_sided_pole().message(), "two-sided limit undefined at this pole; pass direction Plus or Minus");
  EXPECT_EQ(LimitError::refinement_depth().code(), "E-LIMIT-004");
  EXPECT_EQ(LimitError::refinement_depth().message(), "limit refinement depth exceeded");
  EXPECT_EQ(LimitError::not_computable().code(), "E-LIMIT-005");
  EXPECT_EQ(*LimitError::not_computable().remediation(),
            "limit could not be computed \u2014 try manual algebra, or the expression may involve oscillation or "
            "non-comparable growth not yet handled");
  const LimitError s = LimitError::series(SeriesError::order());
  EXPECT_EQ(s.code(), "E-LIMIT-001");
  EXPECT_EQ(s.message(), SeriesError::order().message());
  const LimitError d = LimitError::diff(DiffError(DiffError::NonIntegerExponent{}));
  EXPECT_EQ(d.code(), "E-LIMIT-002");
  EXPECT_EQ(d.message(), "cannot differentiate power with non-integer exponent");
}

TEST(LimitError, ReasonsFollowTheCataloguedTexts) {
  EXPECT_EQ(LimitError::two_sided_pole("the limit from above is 0 and the limit from below is -1").message(),
            "two-sided limit undefined at this pole; pass direction Plus or Minus: the limit from above is 0 and the "
            "limit from below is -1");
  EXPECT_EQ(LimitError::two_sided_pole("why").code(), "E-LIMIT-003");
  EXPECT_EQ(LimitError::not_computable("the sign of k is not decided").message(),
            "limit could not be computed with current rules: the sign of k is not decided");
  EXPECT_EQ(LimitError::not_computable("why").reason(), "why");
  EXPECT_EQ(LimitError::refinement_depth().reason(), "");
}

TEST(LimitBlocker, NamesAParameterOnlyWhereItsSignDecides) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), k = b.sym("k"), m = b.sym("m");
  struct Case {
    ExprId decider;
    bool names_decider;  // else the parameter k
  };
  const Case cases[] = {
      {b.sum({k, b.num(1)}), false},                                 // k > 0 decides
      {b.prod({k, m}), false},                                       // k is a factor
      {b.prod({b.pw(k, b.num(3)), x}), false},                       // an odd power of k is a factor
      {b.sum({b.fn("cos", {k}), b.rat(-1, 2)}), true},               // no sign of k decides
      {b.sum({b.pw(k, b.num(2)), b.num(-2)}), true},
  };
  for (const Case& c : cases) {
    clear_limit_blocker();
    note_limit_blocker(b.pool, c.decider, x);
    const auto snap = limit_blocker_snapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->param, c.names_decider ? snap->decider : "k") << snap->decider;
  }
  clear_limit_blocker();
}

TEST(LimitBlocker, FirstParameterInStoredOrder) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), k = b.sym("k"), m = b.sym("m");
  const ExprId inf = pos_infinity(b.pool);
  // The variable and "∞" are skipped; products in stored order; a power's base before its exponent.
  EXPECT_EQ(first_free_parameter(b.pool, b.prod({x, inf, m, k}), x), "m");
  EXPECT_EQ(first_free_parameter(b.pool, b.pw(k, m), x), "k");
  EXPECT_EQ(first_free_parameter(b.pool, b.fn("exp", {b.sum({b.num(1), x, k})}), x), "k");
  EXPECT_FALSE(first_free_parameter(b.pool, b.prod({x, inf, b.num(3)}), x));
  // Piecewise (and the other kinds) are not searched.
  EXPECT_FALSE(first_free_parameter(b.pool, b.piecewise({{b.pred(PredicateKind::Gt, {k, b.num(0)}), k}}, m), x));
}

TEST(LimitBlocker, SymbolsOfKnownSignAreNoParameters) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), m = b.sym("m"), tau = b.sym("tau", Domain::Positive);
  const ExprId pi = b.sym("pi"), i = imaginary_unit(b.pool);
  // A positive symbol, π and the imaginary unit have no sign to assume.
  EXPECT_EQ(first_free_parameter(b.pool, b.prod({tau, pi, i, m, x}), x), "m");
  EXPECT_FALSE(first_free_parameter(b.pool, b.sum({tau, b.num(-1)}), x));
  clear_limit_blocker();
  // The decider of a non-real coefficient has no sign: nothing is recorded. Nor where its
  // imaginary part comes from a root of −1 (a/√x below 0 is a·(−1)^(−1/2)/√|x|): the quantity
  // is real only where it is 0. A root of −1 squared is real, and asks for a sign again.
  note_limit_blocker(b.pool, b.prod({i, m}), x);
  EXPECT_FALSE(limit_blocker_snapshot());
  for (const ExprId root : {b.pw(b.num(-1), b.rat(-1, 2)), b.pw(b.num(-1), b.rat(1, 4)), b.fn("sqrt", {b.num(-1)}),
                            b.pw(b.pw(b.num(-1), b.rat(1, 2)), b.num(-1))}) {
    note_limit_blocker(b.pool, b.prod({m, root, b.pw(tau, b.num(-1))}), x);
    EXPECT_FALSE(limit_blocker_snapshot());
  }
  note_limit_blocker(b.pool, b.prod({m, b.pw(b.pw(b.num(-1), b.rat(1, 2)), b.num(2))}), x);
  auto real_root = limit_blocker_snapshot();
  ASSERT_TRUE(real_root);
  EXPECT_EQ(real_root->param, "m");
  clear_limit_blocker();
  // Every parameter has a known sign, the decider's own is unknown: the decider is named.
  note_limit_blocker(b.pool, b.sum({tau, b.num(-1)}), x);
  auto snap = limit_blocker_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->param, snap->decider);
  EXPECT_EQ(snap->message(),
            "the sign of `" + snap->decider + "` is unknown, and the limit depends on it (the sign of `" +
                snap->decider + "` decides it); assume `" + snap->decider + " > 0` or `" + snap->decider + " < 0`");
  clear_limit_blocker();
}

TEST(LimitBlocker, FirstRecordWinsUntilCleared) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), k = b.sym("k"), m = b.sym("m");
  clear_limit_blocker();
  note_limit_blocker(b.pool, b.prod({x, b.num(2)}), x);  // names nothing: not recorded
  EXPECT_FALSE(limit_blocker_snapshot());
  note_limit_blocker(b.pool, b.prod({k, x}), x);
  note_limit_blocker(b.pool, m, x);
  auto snap = limit_blocker_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->param, "k");
  EXPECT_EQ(snap->decider, "(k * x)");
  EXPECT_EQ(snap->message(),
            "the sign of `k` is unknown, and the limit depends on it (the sign of `(k * x)` decides it); assume "
            "`k > 0` or `k < 0`");
  EXPECT_EQ(snap->code(), "E-LIMIT-006");
  EXPECT_EQ(limit_blocker_snapshot(), snap);  // a snapshot leaves the record in place
  clear_limit_blocker();
  EXPECT_FALSE(limit_blocker_snapshot());
}

TEST(LimitRun, CheckpointParksBudgetStops) {
  ExprBuilder b;
  limit_pending_budget_error().reset();
  request_cancel();
  auto stop = limit_checkpoint(b.pool);
  clear_cancel();
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->is<LimitError::RefinementDepth>());
  ASSERT_TRUE(limit_pending_budget_error());
  EXPECT_EQ(limit_pending_budget_error()->code(), "E-BUDGET-003");

  limit_pending_budget_error().reset();
  budget_push(Budget{.max_steps = 0});
  stop = limit_checkpoint(b.pool);
  budget_pop();
  ASSERT_TRUE(stop);
  ASSERT_TRUE(limit_pending_budget_error());
  EXPECT_EQ(limit_pending_budget_error()->code(), "E-BUDGET-002");

  // The work ceiling stops without parking anything.
  limit_pending_budget_error().reset();
  active_limit_slot() = 0;
  for (long i = 0; i < static_cast<long>(kLimitGrowthCap) + 10; ++i) b.num(1000000 + i);
  stop = limit_checkpoint(b.pool);
  active_limit_slot().reset();
  ASSERT_TRUE(stop);
  EXPECT_FALSE(limit_pending_budget_error());
  EXPECT_FALSE(limit_checkpoint(b.pool));
}

}  // namespace
}  // namespace talvoro::limit_blocker_test
