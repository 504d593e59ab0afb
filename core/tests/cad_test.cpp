// The CAD helpers where Python does not reach: root bounds, sample sets, exact signs at
// algebraic roots, formula walks and evaluation, and the refusals of the two-variable lifting.
#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "cad/cad.hpp"
#include "cad/cad_internal.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"
#include "poly/unipoly.hpp"

namespace talvoro::cad_test {
using talvoro::test_support::ExprBuilder;

namespace {

// Short for an exact rational n/d; with the default denominator it is the integer n.
BigRat q(long n, long d = 1) { return BigRat::from_i64(n, d); }

// GoogleTest builds a new fixture object for each test, so each starts with its own builder and
// pool. `b` must stay declared before `x` and `y`, because their initialisers intern symbols
// through it.
struct CadFixture : ::testing::Test {
  ExprBuilder b;
  ExprId x = b.sym("x"), y = b.sym("y");

  ExprId n(long v) { return b.num(v); }
  ExprId sq(ExprId e) { return pow(b.pool, e, n(2)); }
  // Builds the difference as a + (−1)·c from the canonical sum and product constructors.
  ExprId sub(ExprId a, ExprId c) { return add(b.pool, {a, mul(b.pool, {n(-1), c})}); }
  // Clears rational coefficients, so x − 149/100 can be written directly as a test input. The
  // result is dereferenced unchecked: pass only polynomials in x.
  UniPoly up(ExprId e) { return *unipoly::from_symbolic_cleared(b.pool, e, x); }
  Formula atom(PredicateKind k, ExprId l, ExprId r) { return Formula::atom(k, {l, r}); }
  // Takes the last isolated root, which for x² − 2 stands for √2; this relies on ascending order.
  // The polynomial needs at least one real root, since back() of an empty list is undefined.
  RationalInterval positive_root(const UniPoly& p) {
    auto roots = isolate_real_roots(p.poly);
    return roots->back();
  }
};

TEST_F(CadFixture, RootBoundsAndLifting) {
  // The first two values agree with 2 + max|a_i|/|leading|: x² − 2 gives 2 + 2 = 4 and 2x − 1
  // gives 2 + 1/2 = 5/2. A nonzero constant has no roots and gets 1.
  EXPECT_EQ(root_bound(up(sub(sq(x), n(2)))), q(4));
  EXPECT_EQ(root_bound(up(sub(mul(b.pool, {n(2), x}), n(1)))), q(5, 2));
  EXPECT_EQ(root_bound(up(n(7))), q(1));
  // The zero polynomial vanishes everywhere, yet it must add no roots and raise no error, just
  // like an empty input list.
  const ExprId none[] = {n(0)};
  EXPECT_TRUE(cad_lift({}, x, b.pool)->empty());
  EXPECT_TRUE(cad_lift(none, x, b.pool)->empty());
  // Both polynomials vanish at 1, so the shared root must appear once. Rational roots come back as
  // intervals whose two ends are equal, in ascending order.
  const ExprId two[] = {sub(sq(x), n(1)), sub(x, n(1))};
  auto lifted = cad_lift(two, x, b.pool);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(*lifted, (std::vector<RationalInterval>{{q(-1), q(-1)}, {q(1), q(1)}}));
  // Unlike `up`, cad_lift does not clear denominators: the coefficient 1/2 is an error, not a
  // scaling step.
  const ExprId rational[] = {add(b.pool, {x, b.rat(1, 2)})};
  auto refused = cad_lift(rational, x, b.pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "E-POLY-002");
}

TEST_F(CadFixture, SampleSets) {
  const Formula t = formula_and(Formula::truth(), Formula::falsity());
  // With no polynomials to place roots, a small default set around zero is still returned, so a
  // constant formula has points to be evaluated at.
  auto samples = univariate_sample_set(b.pool, x, t, {});
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<BigRat>{q(-1), q(0), q(1)}));
  // x² − 2: samples on both sides of both roots, within the initial widths over 2^60.
  const Formula f = atom(PredicateKind::Lt, sq(x), n(2));
  auto s2 = univariate_sample_set(b.pool, x, f, *atom_polynomials(b.pool, f));
  ASSERT_TRUE(s2);
  int below = 0, between = 0, above = 0;
  for (const BigRat& s : *s2) {
    // The sign of s² − 2 tells whether s lies between the roots, and the sign of s then tells the
    // two outer regions apart. No rational squares to 2, so c is never 0 here.
    const int c = compare(s * s, q(2));
    if (compare(s, q(0)) < 0 && c > 0) ++below;
    else if (c < 0) ++between;
    else if (c > 0) ++above;
  }
  EXPECT_GT(below, 0);
  EXPECT_GT(between, 0);
  EXPECT_GT(above, 0);
  // The outermost samples are plus and minus the root bound of x² − 2, which is 4 as in the test
  // above.
  EXPECT_EQ(s2->front(), q(-4));
  EXPECT_EQ(s2->back(), q(4));
  // Two variables: rational projection roots are samples with the flag clear; √2 sets it.
  auto outer = outer_sample_points(b.pool, x, y, atom(PredicateKind::Lt, add(b.pool, {sq(x), sq(y)}), n(1)));
  ASSERT_TRUE(outer);
  // Eliminating y from x² + y² − 1 leaves the critical points x = ±1, both rational. With 2 on the
  // right they become ±√2, which no rational sample can hit.
  EXPECT_FALSE(outer->irrational);
  EXPECT_NE(std::find(outer->samples.begin(), outer->samples.end(), q(1)), outer->samples.end());
  auto irr = outer_sample_points(b.pool, x, y, atom(PredicateKind::Lt, add(b.pool, {sq(x), sq(y)}), n(2)));
  ASSERT_TRUE(irr);
  EXPECT_TRUE(irr->irrational);
  // z is neither of the two variables passed in, so the body is refused instead of z being treated
  // as a parameter.
  auto free_sym = outer_sample_points(b.pool, x, y, atom(PredicateKind::Lt, x, b.sym("z")));
  ASSERT_FALSE(free_sym);
  EXPECT_EQ(free_sym.error().message(),
            "CAD: quantifier-free body may only reference the two bound variables (constants allowed)");
}

TEST_F(CadFixture, ExactSignsAtAlgebraicRoots) {
  const UniPoly s = up(sub(sq(x), n(2)));
  const RationalInterval sqrt2 = positive_root(s);
  // √2 = 1.41421…, so 1.49 lies above it and 1.41 only about 0.004 below. A coarse isolating
  // interval could contain either number, so the sign has to be settled exactly.
  EXPECT_EQ(*sign_at_root(up(sub(x, b.rat(149, 100))), s, sqrt2), -1);
  EXPECT_EQ(*sign_at_root(up(sub(x, b.rat(141, 100))), s, sqrt2), 1);
  // 3x² − 6 is 3(x² − 2) and shares the root. Shrinking the interval alone would never prove this
  // zero; it needs an algebraic argument such as a common factor.
  EXPECT_EQ(*sign_at_root(up(sub(mul(b.pool, {n(3), sq(x)}), n(6))), s, sqrt2), 0);
  EXPECT_EQ(*sign_at_root(up(sub(x, n(1))), s, sqrt2), 1);
  EXPECT_EQ(*sign_at_root(up(n(-5)), s, sqrt2), -1);
  // x < 1 at √2 is false, x² − 2 = 0 is true; both without a rational witness.
  EXPECT_FALSE(*eval_formula_at_root(b.pool, x, atom(PredicateKind::Lt, x, n(1)), sqrt2, s));
  EXPECT_TRUE(*eval_formula_at_root(b.pool, x, atom(PredicateKind::Eq, sq(x), n(2)), sqrt2, s));
  EXPECT_FALSE(*has_root_in_interval(up(n(3)), {q(0), q(1)}));
  const UniPoly seven = up(sub(sq(x), n(7)));  // √7 = 2.6457…
  // 13/5 = 2.6 stops short of √7 while 27/10 = 2.7 passes it, so moving the right end by 0.1 flips
  // the answer.
  EXPECT_FALSE(*has_root_in_interval(seven, {q(2), q(13, 5)}));
  EXPECT_TRUE(*has_root_in_interval(seven, {q(2), q(27, 10)}));
  EXPECT_TRUE(*has_root_in_interval(seven, {q(-3), q(-2)}));
  // The interval is closed: a single point that is itself the root counts as containing it.
  EXPECT_TRUE(*has_root_in_interval(up(sub(x, n(2))), {q(2), q(2)}));
}

TEST_F(CadFixture, FormulaWalksAndEvaluation) {
  const Formula ex = Formula::exists(y, atom(PredicateKind::Lt, x, y));
  // The walk reports the bound variable y as well as the free x.
  const OrderedIdSet syms = formula_symbols(ex, b.pool);
  EXPECT_TRUE(syms.contains(x) && syms.contains(y));
  EXPECT_TRUE(atom_polynomials(b.pool, formula_or(Formula::truth(), Formula::falsity()))->empty());
  // ¬(x < 1) means x ≥ 1, whose boundary point belongs to the solution set, and this form is
  // refused. ¬(x ≤ 1) means x > 1, an open set that needs no sample at its boundary, so the list
  // is empty.
  auto not_strict = root_sampling_polys(b.pool, formula_not(atom(PredicateKind::Lt, x, n(1))), x);
  ASSERT_FALSE(not_strict);
  EXPECT_EQ(not_strict.error().message(), "CAD: NOT over strict comparison unsupported for sampling roots");
  EXPECT_TRUE(root_sampling_polys(b.pool, formula_not(atom(PredicateKind::Le, x, n(1))), x)->empty());
  const Formula eq2 = atom(PredicateKind::Eq, sq(x), n(2));
  // No rational squares to 2, so the equation is false at each point tried, on either side of both
  // roots.
  for (long v : {-2, 0, 1, 2}) EXPECT_FALSE(*eval_formula_at(b.pool, x, eq2, q(v)));
  const Formula le2 = atom(PredicateKind::Le, sq(x), n(2));
  // (3/2)² = 2.25 exceeds 2, while (7/5)² = 1.96 does not.
  EXPECT_FALSE(*eval_formula_at(b.pool, x, le2, q(3, 2)));
  EXPECT_TRUE(*eval_formula_at(b.pool, x, le2, q(7, 5)));
  // Rational coefficients are cleared; a foreign symbol is a conversion error; a decided left
  // operand hides an error on the right.
  EXPECT_TRUE(*eval_formula_at(b.pool, x, atom(PredicateKind::Gt, add(b.pool, {x, b.rat(1, 3)}), n(0)), q(0)));
  const Formula bad = atom(PredicateKind::Lt, x, y);
  EXPECT_EQ(eval_formula_at(b.pool, x, bad, q(0)).error().code(), "E-POLY-001");
  EXPECT_FALSE(*eval_formula_at(b.pool, x, formula_and(Formula::falsity(), bad), q(0)));
  EXPECT_TRUE(*eval_formula_at(b.pool, x, formula_or(Formula::truth(), bad), q(0)));
  // A long conjunction is a deep left-leaning chain: walked without recursion.
  FormulaBuilder fb;
  // Each push returns an index that later nodes use as an operand, so children are pushed before
  // their parent and `root` ends as the topmost And.
  std::uint32_t root = fb.push_atom(PredicateKind::Gt, {x, n(0)});
  for (int i = 0; i < 200000; ++i) root = fb.push_binary(FormulaKind::And, root, fb.push_atom(PredicateKind::Lt, {x, n(5)}));
  const Formula chain = fb.finish(root);
  // At x = 1 every atom holds (1 > 0 and 1 < 5), so no false operand can end the walk early.
  EXPECT_TRUE(*eval_formula_at(b.pool, x, chain, q(1)));
  // One starting atom plus 200000 from the loop; the repeated x < 5 is kept each time, not merged.
  EXPECT_EQ(atom_polynomials(b.pool, chain)->size(), 200001u);
}

TEST_F(CadFixture, ErrorCodesAndStops) {
  // The constructor text lacks the "CAD: " prefix; message() supplies it.
  const CadError m = CadError::message("quantifier prefixes of length > 2 are not implemented");
  EXPECT_EQ(m.message(), "CAD: quantifier prefixes of length > 2 are not implemented");
  EXPECT_EQ(m.code(), "E-CAD-001");
  EXPECT_TRUE(m.remediation().has_value());
  // A wrapped error keeps its own code, and a missing remediation stays missing instead of falling
  // back to the CAD one.
  const CadError l = CadError(LogicError(LogicError::kNotAFormula));
  EXPECT_EQ(l.code(), "E-LOGIC-001");
  EXPECT_FALSE(l.remediation().has_value());
  EXPECT_EQ(CadError(ConversionError::non_integer_coefficient()).remediation(),
            "rational/float coefficients not allowed; multiply through by the denominator");
  // A cancelled decision ends with the stop (parked, or carried by the root isolation's error).
  clear_cancel();
  // The cancel flag and the parked error outlive a single call, so both are cleared first to keep
  // an earlier test from deciding this result.
  pending_budget_error_slot().reset();
  request_cancel();
  // The formula is true, for example at x = 0, so the failure expected below comes from the cancel
  // request.
  auto r = cad_decide(Formula::exists(x, atom(PredicateKind::Lt, sq(x), n(2))), b.pool);
  // Cleared before the assertions: a failing ASSERT returns at once and would leave the request
  // set for later tests.
  clear_cancel();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().stop().has_value());
  EXPECT_EQ(r.error().code(), "E-BUDGET-003");
  pending_budget_error_slot().reset();
}

}  // namespace
}  // namespace talvoro::cad_test
