// The incidence test of the DAE index reduction.
#include <gtest/gtest.h>

#include "expr_builder.hpp"
#include "ode/dae_incidence.hpp"

namespace talvoro::ode_dae_incidence_test {

TEST(OdeDaeIncidence, Table) {
  test_support::ExprBuilder b;
  const ExprId v = b.sym("v"), dv = b.sym("dv"), y = b.sym("y");
  // The two pairs differ only in their first field, 0 against 7, so the comparison of p with q
  // further down shows that this field has no effect on the answer.
  const DaeVariablePair p{0, v, dv}, q{7, v, dv};
  EXPECT_TRUE(equation_involves_pair(b.pool, v, p));
  EXPECT_TRUE(equation_involves_pair(b.pool, dv, p));
  EXPECT_TRUE(equation_involves_pair(b.pool, b.sum({b.prod({b.num(2), v}), y}), p));
  EXPECT_TRUE(equation_involves_pair(b.pool, b.fn("sin", {b.pw(dv, b.num(2))}), p));
  EXPECT_FALSE(equation_involves_pair(b.pool, y, p));
  // Here v sits in both the condition and the branch, yet the answer is false because the search
  // does not enter a Piecewise.
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {v, b.num(0)}), v}}, y);
  EXPECT_FALSE(equation_involves_pair(b.pool, b.sum({pw, y}), p));
  EXPECT_EQ(equation_involves_pair(b.pool, b.sum({y, v}), p), equation_involves_pair(b.pool, b.sum({y, v}), q));
  EXPECT_FALSE(occurs_below(b.pool, v, v));
  // A DAG whose paths double at every level is searched without blowing up.
  ExprId e = y;
  // Each level uses e twice, giving 2^200 paths over a few hundred shared nodes.
  for (int i = 0; i < 200; ++i) e = b.sum({e, b.prod({e, b.num(i + 2)})});
  EXPECT_FALSE(occurs_below(b.pool, e, v));
  EXPECT_TRUE(occurs_below(b.pool, b.sum({e, dv}), dv));
}

}  // namespace talvoro::ode_dae_incidence_test
