// Equation solving where Python does not reach: the exact and ball probes, the rational form of
// equations, back-substitution, the structural walks and decompositions of the transcendental
// solver, the homotopy tracker, its linear algebra and certification, polyhedral start cells,
// the integer routines of the Diophantine solver, and the stops of the elimination of linear
// systems with parameters.
#include <gtest/gtest.h>

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "groebner/basis.hpp"
#include "groebner/convert.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/pool.hpp"
#include "solve/atoms.hpp"
#include "solve/back_substitute.hpp"
#include "solve/decompose.hpp"
#include "solve/diophantine.hpp"
#include "solve/domains.hpp"
#include "solve/homotopy_detail.hpp"
#include "solve/inverse_ranges.hpp"
#include "solve/linear_param.hpp"
#include "solve/polyhedral.hpp"
#include "solve/probes.hpp"
#include "solve/rational_form.hpp"
#include "solve/real_points.hpp"
#include "solve/regular_chains.hpp"
#include "solve/solve.hpp"
#include "validated/scalar.hpp"

namespace talvoro::solve_test {

namespace {

// One expression pool with three real symbols and short builders over it. The pool must stay the
// first member: the initialisers of x, y and z intern into it. Ids belong to the pool that made
// them, so each test creates its own fixture and takes its expressions from there.
struct SolveFixture {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId z = pool.intern_symbol("z", Domain::Real, true);

  ExprId n(std::int64_t v) const { return pool.intern_integer(v); }
  ExprId q(std::int64_t a, std::int64_t b) const { return rational_to_expr(pool, BigRat::from_i64(a, b)); }
  ExprId sum(IdList a) const { return add(pool, std::move(a)); }
  ExprId prod(IdList a) const { return mul(pool, std::move(a)); }
  ExprId pw(ExprId b, std::int64_t e) const { return pow(pool, b, n(e)); }
  // The one-argument span points at the by-value parameter, which lives until the call returns.
  ExprId fn(const char* name, ExprId a) const { return pool.intern_func(name, std::span<const ExprId>(&a, 1)); }
  std::string text(ExprId id) const {
    std::string s;
    fmt_expr(pool, id, s);
    return s;
  }
  // The conversion is dereferenced without a test, so e must be a polynomial whose free symbols
  // are all in vars. The order of vars fixes the exponent positions, hence polynomials that meet
  // in one system or one comparison need the same list.
  GbPoly poly(ExprId e, std::vector<ExprId> vars) const { return *expr_to_gbpoly_vars(pool, e, vars); }
};

BigInt solve_int(long v) { return BigInt(v); }

}  // namespace

// ---------------------------------------------------------------- probes

TEST(SolveProbes, ExactValuesAndStructuralZeros) {
  SolveFixture f;
  EXPECT_EQ(*solver_rational_value(f.pool, pow(f.pool, f.n(2), f.n(-3))), BigRat::from_i64(1, 8));
  // 0^(−1) has no value, so the probe answers with nothing instead of a number.
  EXPECT_FALSE(solver_rational_value(f.pool, pow(f.pool, f.n(0), f.n(-1))));
  // The exact value 2^(2^31) would be an integer of more than two thousand million bits; the probe
  // declines the exponent instead of expanding it.
  EXPECT_FALSE(solver_rational_value(f.pool, pow(f.pool, f.n(2), f.n(std::int64_t{1} << 31))));
  // 0^0 counts as 1 here, and the structural test further down agrees by not calling it zero.
  EXPECT_EQ(*solver_rational_value(f.pool, pow(f.pool, f.n(0), f.n(0))), BigRat::from_i64(1));
  EXPECT_FALSE(solver_rational_value(f.pool, f.sum({f.x, f.n(1)})));

  // Interned directly, so that the node stays a sum of two zeros whatever add would fold it to.
  // The structural test has to see through the sum, through a power of it and through sqrt.
  const ExprId zero_sum = f.pool.intern(NodeKind::Add, std::vector<ExprId>{f.n(0), f.q(0, 1)});
  EXPECT_TRUE(is_structurally_zero(f.pool, zero_sum));
  EXPECT_TRUE(is_structurally_zero(f.pool, f.pw(zero_sum, 3)));
  EXPECT_TRUE(is_structurally_zero(f.pool, f.fn("sqrt", f.n(0))));
  // One zero factor is not enough: 0·x, also interned as written, is not reported as zero because
  // its other factor is a symbol.
  EXPECT_FALSE(is_structurally_zero(f.pool, f.pool.intern(NodeKind::Mul, std::vector<ExprId>{f.n(0), f.x})));
  EXPECT_FALSE(is_structurally_zero(f.pool, pow(f.pool, f.n(0), f.n(0))));
  // 0^(−1) is undefined, so a zero base alone must not make a power zero; the sign of the exponent
  // matters.
  EXPECT_FALSE(is_structurally_zero(f.pool, pow(f.pool, f.n(0), f.n(-1))));
}

TEST(SolveProbes, BallValuesPointsAndSubstitution) {
  SolveFixture f;
  // The same memo serves each evaluation below; that it keeps finished values is checked further
  // down by looking up 1/3.
  CBallMemo memo;
  CBallValue third = cball_eval(f.pool, f.q(1, 3), memo);
  ASSERT_TRUE(third);
  // 1/3 is no binary fraction, so its midpoint is rounded and the radius has to be positive. The
  // imaginary part is exactly zero, in midpoint and radius.
  EXPECT_FALSE(third->re.rad.is_zero());
  EXPECT_TRUE(third->im.rad.is_zero() && mpfr_zero_p(third->im.mid.get()));
  EXPECT_EQ(cball_eval(f.pool, f.x, memo).error(), CBallStatus::Unsupported);
  // The complex probe declines exp even at a constant argument. Unsupported means that the
  // expression is outside what the probe reads, in contrast to Failed for 1/0 below.
  EXPECT_EQ(cball_eval(f.pool, f.fn("exp", f.n(1)), memo).error(), CBallStatus::Unsupported);
  BigInt big;
  // 2^70 does not fit a 64-bit integer, so the exponent is built with GMP and interned from the
  // big integer.
  mpz_ui_pow_ui(big.get(), 2, 70);
  EXPECT_EQ(cball_eval(f.pool, pow(f.pool, f.n(3), f.pool.intern_integer(big.get())), memo).error(),
            CBallStatus::Unsupported);
  EXPECT_TRUE(memo.contains(f.q(1, 3)));
  // 1/0 as a power: the reciprocal of a ball around 0 fails
  EXPECT_EQ(cball_eval(f.pool, pow(f.pool, f.n(0), f.n(-1)), memo).error(), CBallStatus::Failed);

  const std::vector<GbPoly> x2p1 = {f.poly(f.sum({f.pw(f.x, 2), f.n(1)}), {f.x})};
  // The point is i, given as real part 0 and imaginary part 1: i² + 1 = 0, so it is not refuted.
  // The next point is 1, where the polynomial is 2.
  EXPECT_FALSE(point_refutes(x2p1, BallPoint{CBall::from_f64(192, 0.0, 1.0)}));
  EXPECT_TRUE(point_refutes(x2p1, BallPoint{CBall::from_f64(192, 1.0, 0.0)}));
  EXPECT_TRUE(point_refutes(x2p1, BallPoint{}));  // no value: refuted

  const CBall one = CBall::from_f64(192, 1.0, 0.0);
  // The three distances bracket the tolerance: points 2^(−52) and 2^(−60) apart are different,
  // points 2^(−70) apart are the same.
  EXPECT_TRUE(points_coincide(std::vector<CBall>{one}, std::vector<CBall>{CBall::from_f64(192, 1.0 + std::ldexp(1.0, -52), 0.0)}) ==
              false);
  CBall near = one, far = one;
  // 1 + 2^(−70) cannot be written as a double, which has 53 bits, so the small term is set first
  // and 1 is added in the 192-bit midpoint, where the sum is exact.
  mpfr_set_ui_2exp(near.re.mid.get(), 1, -70, MPFR_RNDN);
  mpfr_add_ui(near.re.mid.get(), near.re.mid.get(), 1, MPFR_RNDN);
  mpfr_set_ui_2exp(far.re.mid.get(), 1, -60, MPFR_RNDN);
  mpfr_add_ui(far.re.mid.get(), far.re.mid.get(), 1, MPFR_RNDN);
  EXPECT_TRUE(points_coincide(std::vector<CBall>{one}, std::vector<CBall>{near}));
  EXPECT_FALSE(points_coincide(std::vector<CBall>{one}, std::vector<CBall>{far}));
  // Points with different numbers of coordinates never coincide, even when the shared leading
  // coordinates agree.
  EXPECT_FALSE(points_coincide(std::vector<CBall>{one}, std::vector<CBall>{one, one}));

  SubstMemo smemo;
  const ExprId e = subst_values(f.pool, f.sum({f.pw(f.x, 2), f.y}), std::vector<ExprId>{f.x},
                                std::vector<ExprId>{f.n(3)}, smemo);
  EXPECT_EQ(e, f.sum({f.pw(f.n(3), 2), f.y}));  // no arithmetic is done
}

// ---------------------------------------------------------------- rational form

TEST(SolveRationalForm, NumeratorDenominatorAndGuard) {
  SolveFixture f;
  const std::vector<ExprId> xs = {f.x};
  // The result is dereferenced, so this helper is for expressions that convert; failures go
  // through the error helper below.
  auto parts = [&](ExprId e) { return *expr_to_rational_parts(f.pool, e, xs, 1); };
  // Term lists are compared, not expressions, so the form in which the expected side is written
  // does not matter.
  auto same = [&](const GbPoly& p, ExprId e) { return p.terms == f.poly(e, xs).terms; };
  // 1/x − 2: N = 1 − 2x, D = x, G = x
  RationalParts a = parts(f.sum({pow(f.pool, f.x, f.n(-1)), f.n(-2)}));
  EXPECT_TRUE(same(a.numerator, f.sum({f.n(1), f.prod({f.n(-2), f.x})})));
  EXPECT_TRUE(same(a.denominator, f.x) && same(a.guard, f.x));
  // 1/(1/x): N = x, D = 1, G = x
  RationalParts b = parts(pow(f.pool, pow(f.pool, f.x, f.n(-1)), f.n(-1)));
  // The two reciprocals cancel and leave the denominator 1, yet the guard still holds x. That is
  // how x = 0 stays excluded after the fraction has become the polynomial x.
  EXPECT_TRUE(same(b.numerator, f.x) && gbpoly_is_one(b.denominator) && same(b.guard, f.x));
  // x^(−2): N = 1, D = x², G = x
  RationalParts c = parts(pow(f.pool, f.x, f.n(-2)));
  // The guard takes the base x once, while the denominator has the full power x²; both vanish at
  // the same points.
  EXPECT_TRUE(gbpoly_is_one(c.numerator) && same(c.denominator, f.pw(f.x, 2)) && same(c.guard, f.x));
  // (x + 1)·(x − 1)^(−1)
  RationalParts d = parts(f.prod({f.sum({f.x, f.n(1)}), pow(f.pool, f.sum({f.x, f.n(-1)}), f.n(-1))}));
  EXPECT_TRUE(same(d.numerator, f.sum({f.x, f.n(1)})) && same(d.guard, f.sum({f.x, f.n(-1)})));

  auto error = [&](ExprId e) { return expr_to_rational_parts(f.pool, e, xs, 1).error().message; };
  EXPECT_EQ(error(f.fn("sin", f.x)), "function 'sin' is not a polynomial");
  // Only x is in the variable list, so z is an error and not a silent parameter.
  EXPECT_EQ(error(f.z), "free symbol 'z' not in variable list");
  EXPECT_EQ(error(pow(f.pool, f.x, f.q(1, 2))), "symbolic or non-integer exponent");
  EXPECT_EQ(error(pow(f.pool, f.x, f.n(std::int64_t{1} << 40))), "integer exponent too large to expand");
  // The slot for undefined equations outlives a call. It is emptied first so that the message
  // taken below can come only from the conversion that follows.
  clear_solve_records();
  // x + (−1)·x becomes the zero polynomial on conversion, so its reciprocal is undefined for every
  // x and not just at single points.
  EXPECT_EQ(error(pow(f.pool, f.sum({f.x, f.prod({f.n(-1), f.x})}), f.n(-1))),
            "equation is undefined everywhere: a denominator is identically zero");
  // The slot holds the bare reason, without the prefix that the error message puts in front of it.
  EXPECT_EQ(take_undefined_equation(), "a denominator is identically zero");
  // Taking the record empties the slot, so a second take finds nothing.
  EXPECT_FALSE(take_undefined_equation());
}

TEST(SolveRationalForm, ConversionsRefuseHugeProductsAndStopOnTheBudget) {
  SolveFixture f;
  const GbPoly base = f.poly(f.sum({f.x, f.n(1)}), {f.x});
  // (x + 1)^(2^20) would have 1048577 terms. It is refused by size before any budget is involved,
  // which is why the error carries no stop.
  auto refused = gbpoly_pow_checked(base, 1u << 20);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("exponent or degree too large"), std::string::npos);
  EXPECT_FALSE(refused.error().stop);
  // Five steps cannot cover (x + 1 + y)^40, which expands to 861 terms. This failure is a budget
  // stop and must carry its code, unlike the refusal above.
  budget_push(Budget{.max_steps = 5});
  auto stopped = expr_to_gbpoly_vars(f.pool, f.pw(f.sum({f.x, f.n(1), f.y}), 40), std::vector<ExprId>{f.x, f.y});
  // The frame is popped before the assertions: a failing ASSERT returns from the test at once and
  // would leave the limit in force for the tests after it.
  budget_pop();
  ASSERT_FALSE(stopped);
  ASSERT_TRUE(stopped.error().stop);
  EXPECT_EQ(stopped.error().stop->code(), "E-BUDGET-002");
}

// ---------------------------------------------------------------- back-substitution

TEST(SolveBackSubstitution, StepsChoicesAndOutcomes) {
  SolveFixture f;
  const std::vector<ExprId> xy = {f.x, f.y};
  // Only the first n_vars entries of vars are solved for; the rest are parameters, as a is in the
  // last case. The polynomials are handed over as a basis without computing one, so each case
  // controls exactly what back-substitution sees.
  auto run = [&](std::vector<ExprId> polys, std::vector<ExprId> vars, std::size_t n_vars) {
    std::vector<GbPoly> basis;
    for (ExprId p : polys) basis.push_back(f.poly(p, vars));
    return back_substitute(f.pool, basis, vars, n_vars);
  };
  // The values as doubles, from their 192-bit balls.
  auto values = [&](const std::vector<IdList>& tuples) {
    std::vector<std::vector<double>> out;
    for (const IdList& t : tuples) {
      std::vector<double> row;
      CBallMemo memo;
      for (ExprId v : t) row.push_back(mpfr_get_d(cball_eval(f.pool, v, memo)->re.mid.get(), MPFR_RNDN));
      out.push_back(row);
    }
    return out;
  };
  // [x − 1, y² − x]: x first, then y² − 1 with x replaced: (1, 1), (1, −1)
  auto r = run({f.sum({f.x, f.n(-1)}), f.sum({f.pw(f.y, 2), f.prod({f.n(-1), f.x})})}, xy, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, BackSubOutcome::Kind::Candidates);
  ASSERT_EQ(r->candidates.size(), 2u);
  // The order is part of the expectation: for y² − 1 the root 1 comes before −1.
  EXPECT_EQ(values(r->candidates), (std::vector<std::vector<double>>{{1.0, 1.0}, {1.0, -1.0}}));
  // of x² − 4 and x − 2 the degree-1 polynomial is solved
  r = run({f.sum({f.pw(f.x, 2), f.n(-4)}), f.sum({f.x, f.n(-2)})}, {f.x}, 1);
  // The root 2 of x − 2 also solves x² − 4; the other root −2 never becomes a candidate.
  ASSERT_TRUE(r && r->candidates.size() == 1);
  EXPECT_EQ(*solver_rational_value(f.pool, r->candidates[0][0]), BigRat::from_i64(2));
  // degrees 4 and 3 only: the smallest
  r = run({f.sum({f.pw(f.x, 4), f.n(-1)}), f.sum({f.pw(f.x, 3), f.n(-2)})}, {f.x}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "back-substitution requires solving a degree-3 univariate polynomial (only degree ≤ 2 is currently supported)");
  EXPECT_EQ(r.error().code(), "E-SOLVE-002");
  // x·y − 1: no polynomial with one open variable
  r = run({f.sum({f.prod({f.x, f.y}), f.n(-1)})}, xy, 2);
  ASSERT_TRUE(r);
  // A system that cannot be solved step by step is an outcome, not an error, so a caller can tell
  // it from the unsupported degree above.
  EXPECT_EQ(r->kind, BackSubOutcome::Kind::NotTriangular);
  // leading coefficients that vanish after substitution, then numeric refutations: with
  // x = 2 and x = 1 from x² − 3x + 2, the y-polynomial (x − 2)·y + 1 is unusable at x = 2, where
  // x² − 1 = 3 refutes the partial solution; at x = 1 it gives y = 1.
  const ExprId quad = f.sum({f.pw(f.x, 2), f.prod({f.n(-3), f.x}), f.n(2)});
  r = run({quad, f.sum({f.pw(f.x, 2), f.n(-1)}), f.sum({f.prod({f.sum({f.x, f.n(-2)}), f.y}), f.n(1)})}, xy, 2);
  ASSERT_TRUE(r && r->kind == BackSubOutcome::Kind::Candidates && r->candidates.size() == 1);
  EXPECT_EQ(values(r->candidates)[0], (std::vector<double>{1.0, 1.0}));
  // both partial solutions stuck and refuted: Inconsistent
  r = run({quad, f.sum({f.pw(f.x, 2), f.n(1)}), f.sum({f.prod({quad, f.y}), f.n(1)})}, xy, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, BackSubOutcome::Kind::Inconsistent);
  // a parameter in the leading coefficient is recorded
  const ExprId a = f.pool.intern_symbol("a", Domain::Real, true);
  // The register is shared by all solver calls, so conditions of the earlier runs are dropped
  // before the one that is counted.
  clear_solve_records();
  // a·x − 1 gives x = 1/a, which holds only for a ≠ 0. The single candidate therefore comes with
  // one recorded condition on a.
  r = run({f.sum({f.prod({a, f.x}), f.n(-1)})}, {f.x, a}, 1);
  ASSERT_TRUE(r && r->candidates.size() == 1);
  auto conditions = take_solve_side_conditions();
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].expr, a);
}

TEST(SolveRecords, RegisterSlotAndErrorTexts) {
  SolveFixture f;
  clear_solve_records();
  record_side_condition(f.x);
  record_side_condition(f.y);
  // The second x is a duplicate: the register keeps the place of the first recording, so x, y, x
  // is taken as x, y.
  record_side_condition(f.x);
  auto taken = take_solve_side_conditions();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].expr, f.x);
  EXPECT_EQ(taken[1].expr, f.y);
  // Taking moves the conditions out, and the register is empty afterwards.
  EXPECT_TRUE(take_solve_side_conditions().empty());
  // Building the text also stores the reason in the slot, which the next line takes.
  EXPECT_EQ(undefined_equation_error("why"), "equation is undefined everywhere: why");
  EXPECT_EQ(take_undefined_equation(), "why");
  const HomotopyError budget(HomotopyError::BezoutBudget{21952});
  EXPECT_EQ(budget.message(),
            "Bézout path budget 21952 exceeds HomotopyOpts::max_bezout_paths — use mixed-volume starts for large sparse "
            "systems");
  EXPECT_EQ(budget.code(), "E-HOMOTOPY-002");
  // A solver error wrapped in a homotopy error keeps its own message and its E-SOLVE code.
  const HomotopyError shape(HomotopyError::Solver{SolverError(SolverError::EquationCountMismatch{})});
  EXPECT_EQ(shape.message(), "number of equations must equal number of variables for zero-dimensional solving");
  EXPECT_EQ(shape.code(), "E-SOLVE-003");
  EXPECT_EQ(HomotopyError(HomotopyError::TrackerFailed{"corrector"}).message(), "path tracker failed: corrector");
  const HomotopyError curve(HomotopyError::PositiveDimensional{});
  EXPECT_EQ(curve.code(), "E-HOMOTOPY-005");
  EXPECT_EQ(curve.remediation(), remediation_for_code("E-HOMOTOPY-005"));
  // conditions of every kind share the register; equal conditions are kept once
  record_side_condition(f.x);
  record_side_condition(SideCondition{FactKind::Positive, Domain::Real, f.x});
  record_side_condition(SideCondition{FactKind::InDomain, Domain::Integer, f.x});
  record_side_condition(SideCondition{FactKind::InDomain, Domain::Real, f.x});
  record_side_condition(SideCondition{FactKind::InDomain, Domain::Integer, f.x});
  // Equal to the first record of this block, because the short form for x stands for NonZero with
  // Domain::Real. With the repeated Integer condition also dropped, six recordings leave four
  // entries.
  record_side_condition(SideCondition{FactKind::NonZero, Domain::Real, f.x});
  taken = take_solve_side_conditions();
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[1], (SideCondition{FactKind::Positive, Domain::Real, f.x}));
  // InDomain conditions on the same x differ by their domain, so Integer and Real are both kept.
  EXPECT_EQ(taken[3], (SideCondition{FactKind::InDomain, Domain::Real, f.x}));
  EXPECT_EQ(DiophantineError(DiophantineError::UnsupportedShape{"degree > 2 is not supported"}).message(),
            "diophantine: unsupported: degree > 2 is not supported");
}

// ---------------------------------------------------------------- structural walks

TEST(SolveAtoms, OccurrenceCollectorsAndReplacement) {
  SolveFixture f;
  // The expression itself does not count as an occurrence here, only something beneath it;
  // depends_on in the next line does count it.
  EXPECT_FALSE(occurs_in_shallow(f.pool, f.x, f.x));
  EXPECT_TRUE(depends_on(f.pool, f.x, f.x));
  const ExprId pw = piecewise(f.pool, {{pred_gt(f.pool, f.x, f.n(0)), f.n(1)}}, f.n(2));
  // The walk does not enter a piecewise: x stands in its condition, and the sum around it is still
  // reported as free of x.
  EXPECT_FALSE(occurs_in_shallow(f.pool, f.sum({pw, f.y}), f.x));

  std::vector<InvertibleAtom> trig;
  // In 3·sin(2x + 1) + x the bare x is no obstacle; the only atom is the sine with its linear
  // argument.
  EXPECT_TRUE(collect_invertible_atoms(f.pool, f.sum({f.prod({f.n(3), f.fn("sin", f.sum({f.prod({f.n(2), f.x}), f.n(1)}))}), f.x}), f.x, trig));
  ASSERT_EQ(trig.size(), 1u);
  EXPECT_EQ(trig[0].head, InvertibleHead::Sin);
  // The collectors append to the list they are given, so it is emptied before each call whose
  // atoms are counted.
  trig.clear();
  EXPECT_TRUE(collect_invertible_atoms(f.pool, f.prod({f.fn("ln", f.x), f.fn("acos", f.x)}), f.x, trig));
  ASSERT_EQ(trig.size(), 2u);
  // The order of factors in a product is up to the pool, so the check finds the logarithm first
  // and then expects acos in the other place. ln is read as the head Log.
  EXPECT_EQ(trig[0].head == InvertibleHead::Log ? trig[1].head : trig[0].head, InvertibleHead::Acos);
  trig.clear();
  // asinh has no invertible head here. One such function of x fails the whole collection, even
  // though sin alone would pass.
  EXPECT_FALSE(collect_invertible_atoms(f.pool, f.prod({f.fn("sin", f.x), f.fn("asinh", f.x)}), f.x, trig));
  // An atom inside the argument of another atom is refused.
  EXPECT_FALSE(collect_invertible_atoms(f.pool, f.fn("sin", f.fn("sin", f.x)), f.x, trig));
  const std::vector<ExprId> two = {f.x, f.y};
  // The name alone does not make an atom: sin with two arguments is refused too.
  EXPECT_FALSE(collect_invertible_atoms(f.pool, f.pool.intern_func("sin", two), f.x, trig));

  std::vector<ExpAtom> exps;
  // An unknown function f(x) is tolerated by the exponential collector, while
  // collect_exp_log_atoms below refuses it. A logarithm, on the other hand, makes the exponential
  // collector fail.
  EXPECT_TRUE(collect_exp_atoms(f.pool, f.sum({f.prod({f.x, f.fn("exp", f.x)}), f.fn("f", f.x)}), f.x, exps));
  EXPECT_EQ(exps.size(), 1u);
  EXPECT_FALSE(collect_exp_atoms(f.pool, f.sum({f.fn("exp", f.x), f.fn("log", f.x)}), f.x, exps));
  std::vector<KernelAtom> kernel;
  EXPECT_FALSE(collect_exp_log_atoms(f.pool, f.fn("exp", f.fn("log", f.x)), f.x, kernel));
  EXPECT_FALSE(collect_exp_log_atoms(f.pool, f.sum({f.fn("f", f.x), f.fn("exp", f.x)}), f.x, kernel));

  // a chain 257 levels deep: the replacement below the limit is refused unless it is the target
  ExprId deep = f.x;
  for (int i = 0; i < 300; ++i) deep = f.fn("g", deep);
  EXPECT_FALSE(replace_subexpr(f.pool, deep, f.x, f.y));
  // The root is compared with the target before the walk goes down, so the depth of the chain
  // plays no part.
  EXPECT_EQ(replace_subexpr(f.pool, deep, deep, f.y), f.y);
  EXPECT_TRUE(occurs_in_shallow(f.pool, deep, f.z));  // the depth limit counts as occurring
  // a heavily shared DAG is walked once per node and depth
  ExprId shared = f.fn("sin", f.x);
  // Each level uses the previous node twice, so as a tree this would have 2^200 sines although the
  // pool holds one node per level. A walk without memory would not finish. Interning directly
  // keeps the two equal terms side by side.
  for (int i = 0; i < 200; ++i) shared = f.pool.intern(NodeKind::Add, std::vector<ExprId>{shared, shared});
  trig.clear();
  EXPECT_TRUE(collect_invertible_atoms(f.pool, shared, f.x, trig));
  EXPECT_FALSE(occurs_in_shallow(f.pool, shared, f.y));
}

TEST(SolveDecompose, LinearReadingsMultiplesAndCoefficientMaps) {
  SolveFixture f;
  auto lin = linear_decompose(f.pool, f.sum({f.prod({f.n(3), f.x}), f.n(2)}), f.x);
  ASSERT_TRUE(lin);
  // The coefficient is an unevaluated product, so an id comparison with 3 would fail; the lines
  // below read its value instead.
  EXPECT_EQ(f.pool.kind(lin->first), NodeKind::Mul);  // mul([3, 1]), not the integer 3
  EXPECT_EQ(*constant_rational_value(f.pool, lin->first), BigRat::from_i64(3));
  EXPECT_EQ(*constant_rational_value(f.pool, lin->second), BigRat::from_i64(2));
  EXPECT_FALSE(linear_decompose(f.pool, f.pw(f.x, 2), f.x));
  EXPECT_FALSE(linear_decompose(f.pool, f.fn("sin", f.x), f.x));
  // x stands in two factors of a product interned as written. Taking one x out would leave a
  // coefficient that still depends on x, so the reading is refused.
  EXPECT_FALSE(linear_decompose(f.pool, f.pool.intern(NodeKind::Mul, std::vector<ExprId>{f.x, f.y, f.x}), f.x));

  const ExprId u = f.pool.intern_symbol("u", Domain::Real, true);
  EXPECT_FALSE(linear_coefficients(f.pool, f.pw(u, 2), u));
  // Unlike linear_decompose, this function returns folded coefficients, which is why they can be
  // compared by id: u gives 1 and 0.
  auto c1 = linear_coefficients(f.pool, pow(f.pool, u, f.n(1)), u);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->first, f.n(1));
  EXPECT_EQ(c1->second, f.n(0));
  auto c2 = linear_coefficients(f.pool, f.sum({f.prod({f.n(2), u}), f.n(1)}), u);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->first, f.n(2));  // no product by 1 left
  EXPECT_EQ(c2->second, f.n(1));

  EXPECT_EQ(constant_multiple_of(f.pool, f.prod({f.n(3), f.x}), f.x, f.x), f.n(3));
  // 2x + 2 is twice x + 1 because the factor 2 fits both the x-coefficient and the constant.
  EXPECT_EQ(constant_multiple_of(f.pool, f.sum({f.prod({f.n(2), f.x}), f.n(2)}), f.sum({f.x, f.n(1)}), f.x), f.n(2));
  // The factor would be 2 here as well, but the part without x is the symbol y and not a number,
  // so no multiple is reported.
  EXPECT_FALSE(constant_multiple_of(f.pool, f.sum({f.prod({f.n(2), f.x}), f.prod({f.n(2), f.y})}), f.sum({f.x, f.y}), f.x));
  EXPECT_FALSE(constant_multiple_of(f.pool, f.n(1), f.x, f.x));

  CoeffMap m;
  ASSERT_TRUE(accumulate_poly_coeffs(f.pool, f.pw(f.sum({u, f.n(1)}), 2), u, BigRat::from_i64(1), 0, m));
  // The map goes from degree to coefficient: (u + 1)² = 1 + 2u + u² gives 1, 2 and 1 at the
  // degrees 0, 1 and 2.
  EXPECT_EQ(m, (CoeffMap{{0, BigRat::from_i64(1)}, {1, BigRat::from_i64(2)}, {2, BigRat::from_i64(1)}}));
  CoeffMap m2;
  // The refused calls share m2 because only their return values matter; its contents are not read.
  EXPECT_FALSE(accumulate_poly_coeffs(f.pool, f.pw(u, 65), u, BigRat::from_i64(1), 0, m2));
  EXPECT_FALSE(accumulate_poly_coeffs(f.pool, f.pw(u, 4097), u, BigRat::from_i64(1), 0, m2));
  EXPECT_FALSE(accumulate_poly_coeffs(f.pool, pow(f.pool, u, f.n(-1)), u, BigRat::from_i64(1), 0, m2));
  // Coefficients have to be rational numbers, so a symbolic constant y is refused like a negative
  // power.
  EXPECT_FALSE(accumulate_poly_coeffs(f.pool, f.sum({u, f.y}), u, BigRat::from_i64(1), 0, m2));
  CoeffMap m3;
  ASSERT_TRUE(accumulate_poly_coeffs(f.pool, f.prod({float_from_f64(f.pool, 53, 0.5), u}), u, BigRat::from_i64(1), 0, m3));
  // 0.5 is exact in binary, so the float enters the exact map as 1/2 without rounding.
  EXPECT_EQ(m3.at(1), BigRat::from_i64(1, 2));

  EXPECT_EQ(*constant_rational_value(f.pool, f.sum({f.n(2), f.q(1, 3)})), BigRat::from_i64(7, 3));
  EXPECT_FALSE(constant_rational_value(f.pool, f.sum({f.n(2), f.y})));
  // An infinite float has no rational value and must not reach the exact arithmetic.
  EXPECT_FALSE(constant_rational_value(f.pool, float_from_f64(f.pool, 53, INFINITY)));
  // Zero terms are dropped: none left gives 0, and a single remaining term is returned itself, not
  // wrapped in a sum.
  EXPECT_EQ(sum_of_terms(f.pool, {f.n(0), f.n(0)}), f.n(0));
  EXPECT_EQ(sum_of_terms(f.pool, {f.n(0), f.y}), f.y);

}

TEST(SolveInverseRanges, PreimagesOverTheComplexNumbersAndTheReals) {
  SolveFixture f;
  using H = InvertibleHead;
  using V = PreimageVerdict;
  const ExprId i = imaginary_unit(f.pool), pi = f.pool.intern_symbol("pi", Domain::Real, true);
  auto c = [&](std::int64_t re, std::int64_t im) { return f.sum({f.n(re), f.prod({f.n(im), i})}); };
  auto pi_times = [&](std::int64_t a, std::int64_t b) { return f.prod({f.q(a, b), pi}); };
  // One value v with two expected answers: whether head(x) = v has a solution x among the complex
  // numbers, and whether it has one among the reals. It is x that must be real in the second, not
  // v: log x = 1 + iπ has the real solution x = −e.
  struct Row {
    H head;
    ExprId v;
    V complex, real;
  };
  // Several rows sit close to a bound on either side. asin reaches 3/2 but not 8/5, since π/2 is
  // about 1.5708. The two Lambert rows differ in the fifteenth decimal: x·e^x is never below −1/e
  // for real x, so −0.367879441171443 has no real preimage and −0.367879441171442 has one. Tan
  // misses i and −i, tanh misses −1 and exp misses 0 even over the complex numbers.
  const Row rows[] = {
      {H::Sin, f.n(1), V::Yes, V::Yes},          {H::Sin, f.q(3, 2), V::Yes, V::No},
      {H::Cos, c(2, 1), V::Yes, V::No},          {H::Tan, f.n(100), V::Yes, V::Yes},
      {H::Tan, i, V::No, V::No},                 {H::Tan, c(0, -1), V::No, V::No},
      {H::Tan, c(1, 1), V::Yes, V::No},          {H::Tanh, f.n(-1), V::No, V::No},
      {H::Tanh, f.n(2), V::Yes, V::No},          {H::Cosh, f.n(1), V::Yes, V::Yes},
      {H::Cosh, f.q(1, 2), V::Yes, V::No},       {H::Exp, f.n(0), V::No, V::No},
      {H::Exp, f.n(-1), V::Yes, V::No},          {H::Log, c(0, 3), V::Yes, V::No},
      {H::Log, c(1, 4), V::No, V::No},           {H::Log, f.n(-7), V::Yes, V::Yes},
      // the upper edge of the logarithm's strip is in it (log(−e) = 1 + iπ), the lower one not
      {H::Log, f.sum({f.n(1), f.prod({i, pi})}), V::Yes, V::Yes},
      {H::Log, f.prod({f.n(-1), i, pi}), V::No, V::No},
      {H::Asin, f.q(3, 2), V::Yes, V::Yes},      {H::Asin, f.q(8, 5), V::No, V::No},
      {H::Asin, c(1, 5), V::Yes, V::No},         {H::Asin, pi_times(1, 2), V::Yes, V::Yes},
      {H::Acos, f.n(0), V::Yes, V::Yes},         {H::Acos, f.q(-1, 100), V::No, V::No},
      {H::Acos, pi, V::Yes, V::Yes},             {H::Acos, c(0, 3), V::Unknown, V::Unknown},
      {H::Atan, f.q(3, 2), V::Yes, V::Yes},      {H::Atan, pi_times(-1, 2), V::No, V::No},
      {H::Atan, f.sum({pi_times(1, 2), i}), V::Unknown, V::No},
      // the Lambert bound −1/e = −0.367879441171442321… compared exactly
      {H::Lambert, f.q(-367879441171443, 1000000000000000), V::Yes, V::No},
      {H::Lambert, f.q(-367879441171442, 1000000000000000), V::Yes, V::Yes},
      // enclosed values: square roots and π beyond the exact readings
      {H::Sin, f.prod({f.pool.intern_func("sqrt", std::vector<ExprId>{f.n(2)}), f.q(1, 2)}), V::Yes, V::Yes},
      {H::Exp, f.pool.intern_func("sqrt", std::vector<ExprId>{f.n(-3)}), V::Yes, V::No},
      {H::Asin, f.prod({pi, pi}), V::No, V::No},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(fmt_expr(f.pool, r.v) + " for head " + std::string(invertible_head_name(r.head)));
    const ComplexPreimage p = complex_preimage(f.pool, r.head, r.v);
    EXPECT_EQ(p.verdict, r.complex);
    // With a concrete value the answer is settled or Unknown; conditions appear only for symbolic
    // values, as below.
    EXPECT_TRUE(p.conditions.empty());
    EXPECT_EQ(real_preimage(f.pool, r.head, r.v).verdict, r.real);
  }
  // a symbolic value: conditions where the image or the principal range asks for them
  EXPECT_EQ(complex_preimage(f.pool, H::Tan, f.y).conditions.size(), 0u);  // y is real
  // exp takes each complex value except 0, so the preimage of a symbolic y exists under a single
  // condition.
  EXPECT_EQ(complex_preimage(f.pool, H::Exp, f.y).conditions.size(), 1u);
  // y has to lie in the principal range of asin, which is bounded on two sides.
  EXPECT_EQ(complex_preimage(f.pool, H::Asin, f.y).conditions.size(), 2u);
  EXPECT_EQ(complex_preimage(f.pool, H::Log, f.sum({f.y, i})).verdict, V::Unknown);
  // a real y lies in [−1, 1] under the two conditions 1 − y ≥ 0 and 1 + y ≥ 0
  const ComplexPreimage sin_y = real_preimage(f.pool, H::Sin, f.y);
  EXPECT_EQ(sin_y.verdict, V::Yes);
  EXPECT_EQ(sin_y.conditions.size(), 2u);
}

// ---------------------------------------------------------------- homotopy machinery

TEST(SolveHomotopy, GaussJordanThresholdsAndDerivatives) {
  CMat a(2, 2);
  a << Complex(1e-19, 0), Complex(0, 0), Complex(0, 0), Complex(1, 0);
  EXPECT_FALSE(solve_complex_gauss_jordan(a, CVec::Ones(2)));  // pivot below 1e-18
  // The lower left entry is far below the size at which a row is eliminated, which is different
  // from the pivot limit checked above. By hand, the second row gives x₁ = 1 and the first 2x₀ + 1
  // = 1, so x₀ = 0.
  a << Complex(2, 0), Complex(1, 0), Complex(1e-31, -1e-31), Complex(1, 0);
  auto s = solve_complex_gauss_jordan(a, CVec::Ones(2));
  ASSERT_TRUE(s);  // the tiny entry is left alone: the solution of the triangular system
  EXPECT_NEAR(std::abs((*s)[1] - Complex(1, 0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs((*s)[0] - Complex(0, 0)), 0.0, 1e-15);
  RMat r(2, 2);
  r << 1e-19, 0, 0, 1;
  EXPECT_FALSE(solve_real_gauss_jordan(r, RVec::Ones(2)));
  // With a zero in the first pivot place the rows must be exchanged: 4x₀ = 1 and 2x₁ = 1 give 0.25
  // and 0.5.
  r << 0, 2, 4, 0;  // a row swap
  auto rs = solve_real_gauss_jordan(r, RVec::Ones(2));
  ASSERT_TRUE(rs);
  EXPECT_DOUBLE_EQ((*rs)[0], 0.25);
  EXPECT_DOUBLE_EQ((*rs)[1], 0.5);

  SolveFixture f;
  const GbPoly p = f.poly(f.sum({f.prod({f.n(3), f.pw(f.x, 2), f.y}), f.y, f.n(-7)}), {f.x, f.y});
  const GbPoly dx = gbpoly_partial_derivative(p, 0);
  // p = 3x²y + y − 7, so the derivative by x is 6xy; the terms free of x must vanish and not stay
  // behind as zero terms.
  EXPECT_EQ(dx.terms, f.poly(f.prod({f.n(6), f.x, f.y}), {f.x, f.y}).terms);
  CVec z(2);
  z << Complex(1, 1), Complex(2, 0);
  EXPECT_NEAR(std::abs(gbpoly_eval_complex(p, z) - (3.0 * Complex(1, 1) * Complex(1, 1) * 2.0 + 2.0 - 7.0)), 0, 1e-14);
  // The degrees 3 and 2 multiply to 6. A non-zero constant has degree 0 and brings the product to
  // 0, and the empty system gives the empty product 1.
  EXPECT_EQ(bezout_number(std::vector<GbPoly>{p, dx}), 6u);
  EXPECT_EQ(bezout_number(std::vector<GbPoly>{p, GbPoly::constant(BigRat::from_i64(5), 2)}), 0u);
  EXPECT_EQ(bezout_number(std::vector<GbPoly>{}), 1u);
  // Without a seed the default one is used, so runs repeat. The pinned parts fix that value;
  // 0.589581² + 0.807709² is 1 to six digits, a point on the unit circle.
  const Complex g = gamma_for_seed(std::nullopt);
  EXPECT_EQ(g, gamma_for_seed(kDefaultGammaSeed));
  EXPECT_NEAR(g.real(), 0.589581, 1e-6);
  EXPECT_NEAR(g.imag(), 0.807709, 1e-6);
}

TEST(SolveHomotopy, TrackerSteps) {
  SolveFixture f;
  const std::vector<GbPoly> sys = {f.poly(f.sum({f.pw(f.x, 2), f.n(-1)}), {f.x})};
  // Start system and target are both built on x² − 1, so −1 is a root for each t and the path from
  // it stands still.
  const Homotopy h = Homotopy::total_degree(sys, {2}, gamma_for_seed(std::nullopt));
  CVec start(1);
  start << Complex(-1, 0);
  // x² − 1 does not move: the end point is the start point
  auto end = track_path(h, start, HomotopyOpts{});
  ASSERT_TRUE(end);
  // Compared exactly: a correction of even one rounding unit would fail here.
  EXPECT_EQ((*end)[0], Complex(-1, 0));
  // with no Newton iteration the corrector only checks the residual: still fine here
  HomotopyOpts no_newton;
  no_newton.max_newton_iters = 0;
  EXPECT_TRUE(track_path(h, start, no_newton));
  // too few steps allowed
  HomotopyOpts few;
  few.max_tracker_steps = 3;
  // The path is the same easy one as before, so the failure can come only from the limit of three
  // steps, which the message names.
  auto failed = track_path(h, start, few);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "path tracker failed: max_tracker_steps");
  // a start at 0 of x² − 1 with γ: the Jacobian (1 − t)·γ·2x vanishes there, every predictor is
  // singular, and the step is halved below dt_min
  CVec zero(1);
  zero << Complex(0, 0);
  auto singular = track_path(h, zero, HomotopyOpts{});
  ASSERT_FALSE(singular);
  EXPECT_EQ(singular.error().code(), "E-HOMOTOPY-003");
}

TEST(SolveHomotopy, CertificationOfEndPoints) {
  SolveFixture f;
  const std::vector<GbPoly> sq = {f.poly(f.sum({f.pw(f.x, 2), f.n(-1)}), {f.x})};
  const F64System sys(sq);
  RVec one(1);
  one << 1.0;
  // At the exact root the residual and the Newton step are zero, so alpha is 0. The enclosure
  // still gets a radius of 1e-12 and does not shrink to a point.
  CertifiedSolution s = certify_endpoint(sq, sys, one, 128);
  EXPECT_EQ(s.max_residual, 0.0);
  EXPECT_EQ(s.smale_alpha, 0.0);
  EXPECT_TRUE(s.smale_certified);
  EXPECT_NEAR(mpfr_get_d(s.enclosures[0].rad.get(), MPFR_RNDN), 1e-12, 1e-20);
  // x² at 0: J = 0, no alpha, radius 1e-6
  const std::vector<GbPoly> x2 = {f.poly(f.pw(f.x, 2), {f.x})};
  const F64System sys2(x2);
  // At the double root the derivative 2x is 0 and no Newton step exists, so alpha is absent, which
  // is different from an alpha of 0.
  RVec zero(1);
  zero << 0.0;
  s = certify_endpoint(x2, sys2, zero, 128);
  EXPECT_FALSE(s.smale_alpha);
  EXPECT_FALSE(s.smale_certified);
  EXPECT_NEAR(mpfr_get_d(s.enclosures[0].rad.get(), MPFR_RNDN), 1e-6, 1e-12);
  // x² at a non-zero point: β = |x|/2, N = 1/|2x|, M = 2: α = 0.5, not certified
  RVec half(1);
  // Traced for x = 0.75: β = 0.5625/1.5 = 0.375 and N = 1/1.5, so α = 0.375 · 2/1.5 = 0.5. The
  // factor x cancels, hence a non-zero start closer to the double root would not lower alpha.
  half << 0.75;
  s = certify_endpoint(x2, sys2, half, 128);
  EXPECT_DOUBLE_EQ(*s.smale_alpha, 0.5);
  EXPECT_FALSE(s.smale_certified);
  // a point whose Newton step is large but α small: the box 2β is proved, not capped at 0.05
  const std::vector<GbPoly> lin = {f.poly(f.sum({f.prod({f.n(2), f.x}), f.n(-1)}), {f.x})};
  const F64System sys3(lin);
  RVec off(1);
  // For 2x − 1 at 0.3 the value is −0.4 and the slope 2, so β = 0.2 and the radius 2β is 0.4. The
  // box from −0.1 to 0.7 contains the root 0.5. A linear polynomial has no second derivative,
  // which keeps alpha small however far the point is.
  off << 0.3;
  s = certify_endpoint(lin, sys3, off, 128);
  EXPECT_TRUE(s.smale_certified);
  EXPECT_NEAR(mpfr_get_d(s.enclosures[0].rad.get(), MPFR_RNDN), 0.4, 1e-12);
  EXPECT_TRUE(ball_contains_f64(s.enclosures[0], 0.5));
  // refine_real: limit 0 returns its input; the last iterate after the limit
  EXPECT_EQ((*refine_real(sys3, off, 0, 1e-12))[0], 0.3);
  // One Newton step lands on the root of a linear polynomial, and the tolerance 0 leaves the
  // iteration limit to end the loop.
  EXPECT_DOUBLE_EQ((*refine_real(sys3, off, 1, 0.0))[0], 0.5);
}

TEST(SolveHomotopy, ZeroCoordinatesCurvesAndEmptySystems) {
  SolveFixture f;
  const IdList xy = {f.x, f.y};
  // x − 1 = 0, y² − y = 0: (1, 0) lies on an axis, outside the torus the mixed area counts
  const IdList axis = {f.sum({f.x, f.n(-1)}), f.sum({f.pw(f.y, 2), f.prod({f.n(-1), f.y})})};
  auto sols = homotopy_solve(f.pool, axis, xy, HomotopyOpts{});
  ASSERT_TRUE(sols);
  ASSERT_EQ(sols->size(), 2u);
  // Enclosure 1 belongs to y, following the order of the variable list. The solution with y = 0 is
  // expected first, so the order of the results is checked too.
  EXPECT_TRUE(ball_contains_f64((*sols)[0].enclosures[1], 0.0));
  EXPECT_TRUE(ball_contains_f64((*sols)[1].enclosures[1], 1.0));
  for (const CertifiedSolution& s : *sols) {
    EXPECT_TRUE(s.smale_certified);
    EXPECT_TRUE(ball_contains_f64(s.enclosures[0], 1.0));
  }
  // the same line twice, and a circle twice: refused
  const ExprId line = f.sum({f.x, f.y, f.n(-1)});
  const ExprId circle = f.sum({f.pw(f.x, 2), f.pw(f.y, 2), f.n(-1)});
  // Both pairs describe a curve of solutions: the first has proportional equations, the second
  // identical ones. Two equations in two unknowns pass the count, so the refusal has to come from
  // the dimension.
  for (const IdList& eqs : {IdList{line, f.prod({f.n(2), line})}, IdList{circle, circle}}) {
    auto r = homotopy_solve(f.pool, eqs, xy, HomotopyOpts{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "E-HOMOTOPY-005");
  }
  // an inconsistent system has no solution (every path fails, which alone would be an error)
  auto none = homotopy_solve(f.pool, IdList{f.sum({f.x, f.n(-1)}), f.sum({f.x, f.n(-2)})}, xy, HomotopyOpts{});
  ASSERT_TRUE(none);
  // Success with an empty list is the statement that no solution exists, which callers must be
  // able to tell from a failed computation.
  EXPECT_TRUE(none->empty());
  // a positive unknown keeps the positive root of x² − 1
  const ExprId xp = f.pool.intern_symbol("x", Domain::Positive, true);
  auto positive = homotopy_solve(f.pool, IdList{f.sum({f.pw(xp, 2), f.n(-1)})}, IdList{xp}, HomotopyOpts{});
  ASSERT_TRUE(positive);
  ASSERT_EQ(positive->size(), 1u);
  EXPECT_EQ((*positive)[0].coordinates[0], 1.0);
}

// p over the balls of its variables, in ball arithmetic.
Ball solve_test_eval_balls(const GbPoly& p, const std::vector<Ball>& at, std::uint32_t prec) {
  // The sum starts as an exact zero, so a polynomial without terms gives a ball of radius 0. Every
  // ball operation takes its rounding into the radius, so the result encloses p for all points of
  // the input balls.
  Ball sum = Ball::exact_zero(prec);
  for (const auto& [e, c] : p.terms) {
    Ball term = ball_from_rational(c.get(), prec);
    for (std::size_t j = 0; j < e.size(); ++j)
      if (e[j] != 0) term = ball_mul(term, ball_powi(at[j], e[j]));
    sum = ball_add(sum, term);
  }
  return sum;
}

TEST(SolveHomotopy, SingularSolutionsFromTheExactRoute) {
  SolveFixture f;
  const IdList xy = {f.x, f.y}, xyz = {f.x, f.y, f.z};
  const ExprId m1 = f.n(-1);
  // A system with its expected answers. The quotient dimension counts complex solutions with
  // multiplicity, while real_points lists each real solution once, so the two can differ widely:
  // (x² + 1)² = 0 with y = 0 has dimension 4 and no real point.
  struct Case {
    IdList eqs;
    IdList vars;
    std::uint64_t with_multiplicity;                  // dimension of the quotient ring
    std::vector<std::vector<double>> real_points;  // ascending in the coordinates
  };
  const std::vector<Case> cases = {
      // x² = 0, y = 1: one double solution
      {{f.pw(f.x, 2), f.sum({f.y, m1})}, xy, 2, {{0, 1}}},
      // xy = 0, 2x + 2y² = 0: only (0, 0), of multiplicity 3
      {{f.prod({f.x, f.y}), f.sum({f.prod({f.n(2), f.x}), f.prod({f.n(2), f.pw(f.y, 2)})})}, xy, 3, {{0, 0}}},
      // (x² − 2)² = 0, y = x: two double solutions, irrational
      {{f.pw(f.sum({f.pw(f.x, 2), f.n(-2)}), 2), f.sum({f.y, f.prod({m1, f.x})})}, xy, 4,
       {{-std::sqrt(2.0), -std::sqrt(2.0)}, {std::sqrt(2.0), std::sqrt(2.0)}}},
      // (x² + 1)² = 0, y = 0: double solutions, none real
      {{f.pw(f.sum({f.pw(f.x, 2), f.n(1)}), 2), f.y}, xy, 4, {}},
      // (x² − x)² = 0, y² = y: four double points, which neither coordinate tells apart
      {{f.pw(f.sum({f.pw(f.x, 2), f.prod({m1, f.x})}), 2), f.sum({f.pw(f.y, 2), f.prod({m1, f.y})})}, xy, 8,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      // x³ = yz, y³ = xz, z³ = xy: 27 with multiplicity; the origin is singular
      {{f.sum({f.pw(f.x, 3), f.prod({m1, f.y, f.z})}), f.sum({f.pw(f.y, 3), f.prod({m1, f.x, f.z})}),
        f.sum({f.pw(f.z, 3), f.prod({m1, f.x, f.y})})},
       xyz, 27, {{-1, -1, 1}, {-1, 1, -1}, {0, 0, 0}, {1, -1, -1}, {1, 1, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<GbPoly> polys;
    for (ExprId e : c.eqs) polys.push_back(f.poly(e, c.vars));
    const std::size_t n = c.vars.size();
    auto basis = GroebnerBasis::compute(polys, MonomialOrder::GrevLex);
    ASSERT_TRUE(basis);
    // The outer result reports an error; the inner value is missing when the dimension passes the
    // limit. Both layers are tested before the number is read.
    auto d = quotient_dimension(basis->generators, n, 1000);
    ASSERT_TRUE(d && *d);
    EXPECT_EQ(**d, c.with_multiplicity) << f.text(c.eqs[0]);
    // a limit below the dimension declines
    auto low = quotient_dimension(basis->generators, n, c.with_multiplicity - 1);
    ASSERT_TRUE(low);
    EXPECT_FALSE(*low);
    auto points = exact_real_points(basis->generators, n, 1000, 128);
    ASSERT_TRUE(points) << f.text(c.eqs[0]);
    std::vector<std::vector<double>> got;
    for (const ExactRealPoint& p : *points) {
      ASSERT_EQ(p.enclosures.size(), n);
      // every equation, evaluated over the enclosures in ball arithmetic, may vanish there
      for (const GbPoly& g : polys) EXPECT_TRUE(ball_contains_f64(solve_test_eval_balls(g, p.enclosures, 128), 0.0));
      for (std::size_t i = 0; i < n; ++i) EXPECT_LT(ball_rad_f64(p.enclosures[i]), 1e-30);
      got.push_back(p.coordinates);
    }
    // The order in which the points arrive is not part of the expectation; sorting brings them
    // into the ascending order of the table.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), c.real_points.size()) << f.text(c.eqs[0]);
    for (std::size_t k = 0; k < got.size(); ++k)
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[k][i], c.real_points[k][i], 1e-15);
  }
  // the driver answers from the exact route: (0, 1) with a proved enclosure, no alpha certificate
  auto sols = homotopy_solve(f.pool, cases[0].eqs, xy, HomotopyOpts{});
  ASSERT_TRUE(sols);
  ASSERT_EQ(sols->size(), 1u);
  EXPECT_EQ((*sols)[0].coordinates, (std::vector<double>{0.0, 1.0}));
  EXPECT_FALSE((*sols)[0].smale_certified);
  // The two flags are independent: a double solution can have no alpha certificate, but the exact
  // route still proves its enclosure.
  EXPECT_TRUE((*sols)[0].enclosures_certified);
  EXPECT_TRUE(ball_contains_f64((*sols)[0].enclosures[0], 0.0));
  // a step budget stops the exact route with its error
  std::vector<GbPoly> polys;
  for (ExprId e : cases[5].eqs) polys.push_back(f.poly(e, xyz));
  // The basis is computed before the budget frame opens, so the twenty steps are charged to
  // exact_real_points alone.
  auto basis = GroebnerBasis::compute(polys, MonomialOrder::GrevLex);
  ASSERT_TRUE(basis);
  budget_push(Budget{.max_steps = 20});
  auto stopped = exact_real_points(basis->generators, 3, 1000, 128);
  // Closed before the assertions, which may return from the test early.
  budget_pop();
  ASSERT_FALSE(stopped);
  ASSERT_TRUE(stopped.error().stop);
  EXPECT_EQ(stopped.error().stop->code(), "E-BUDGET-002");
  // the refusal of the route
  const HomotopyError refused(HomotopyError::SingularSolutions{"why"});
  EXPECT_EQ(refused.code(), "E-HOMOTOPY-006");
  EXPECT_EQ(refused.message(),
            "the system has singular (multiple) solutions, which continuation cannot certify, and its real solutions "
            "could not be computed exactly: why");
  EXPECT_EQ(refused.remediation(), remediation_for_code("E-HOMOTOPY-006"));
}

// ---------------------------------------------------------------- domains of the unknowns

TEST(SolveDomains, BallVerdictsAtTheBoundaries) {
  using V = DomainVerdict;
  struct Case {
    double mid, rad;
    Domain d;
    V want;
  };
  // A ball is In when all its points lie in the domain, Out when none do, and Undecided otherwise.
  // So −1 ± 1 reaches up to 0 and is Out for Positive, 2.5 ± 0.49 covers 2.01 to 2.99 without an
  // integer and is Out, and 2 ± 1e-12 contains 2 next to non-integers and stays Undecided, while 2
  // ± 0 is In.
  const Case cases[] = {
      {1, 0.5, Domain::Positive, V::In},        {0, 0, Domain::Positive, V::Out},
      {-1, 1, Domain::Positive, V::Out},        {0, 1e-12, Domain::Positive, V::Undecided},
      {0, 0, Domain::NonNegative, V::In},       {-1e-3, 1e-6, Domain::NonNegative, V::Out},
      {0, 1e-12, Domain::NonNegative, V::Undecided},
      {0, 0, Domain::NonZero, V::Out},          {0, 1e-12, Domain::NonZero, V::Undecided},
      {-2, 1, Domain::NonZero, V::In},          {0.5, 1e-12, Domain::Integer, V::Out},
      {2, 0, Domain::Integer, V::In},           {2, 1e-12, Domain::Integer, V::Undecided},
      {2.5, 0.49, Domain::Integer, V::Out},     {-7.25, 0, Domain::Real, V::In},
  };
  for (const Case& c : cases)
    EXPECT_EQ(real_ball_domain_verdict(ball_from_f64_pair(c.mid, c.rad, 128), c.d), c.want)
        << c.mid << " ± " << c.rad << " in domain " << static_cast<int>(c.d);
  EXPECT_EQ(real_ball_domain_verdict(Ball::whole_line(128), Domain::Positive), V::Undecided);
}

TEST(SolveDomains, ValuesOfCandidates) {
  using V = DomainVerdict;
  SolveFixture f;
  const ExprId a = f.pool.intern_symbol("a", Domain::Real, true);
  // Same name as the symbol above but another domain, hence another symbol: the sign questions
  // left open for a are settled for ap.
  const ExprId ap = f.pool.intern_symbol("a", Domain::Positive, true);
  const ExprId k = f.pool.intern_symbol("k", Domain::Integer, true);
  // sqrt(8)/2 is √2 and sqrt(−4)/2 is i; they are left in the unsimplified form that a quadratic
  // formula produces.
  const ExprId s8 = f.fn("sqrt", f.n(8)), sm4 = f.fn("sqrt", f.n(-4));
  struct Case {
    ExprId value;
    Domain d;
    V want;
  };
  // Some verdicts need exact arithmetic: 5/4 + sqrt(9/16) = 5/4 + 3/4 is the integer 2, and 1 −
  // sqrt(1) is exactly 0, which a ball around it could not settle. Others need signs of symbolic
  // terms: 1/(a² + 1) lies in (0, 1], so twice its logarithm is at most 0 and not Positive, and 1
  // − (a² + 2) = −a² − 1 is below 0 for every real a.
  const Case cases[] = {
      {f.q(1, 2), Domain::Integer, V::Out},
      {f.q(-3, 1), Domain::Positive, V::Out},
      {f.prod({f.q(1, 2), sm4}), Domain::Real, V::Out},             // i
      {f.prod({f.q(1, 2), sm4}), Domain::Complex, V::In},
      {f.prod({f.q(1, 2), s8}), Domain::Positive, V::In},           // √2
      {f.prod({f.q(-1, 2), s8}), Domain::NonNegative, V::Out},      // −√2
      {f.prod({f.q(1, 2), s8}), Domain::Integer, V::Out},
      {f.sum({f.q(5, 4), f.fn("sqrt", f.q(9, 16))}), Domain::Integer, V::In},  // 2, exactly
      {f.sum({f.n(1), f.prod({f.n(-1), f.fn("sqrt", f.n(1))})}), Domain::Positive, V::Out},  // 0
      {f.fn("log", f.n(2)), Domain::Positive, V::In},              // real enclosures of functions
      {f.fn("log", f.q(1, 2)), Domain::Positive, V::Out},
      {f.fn("asin", f.q(-1, 2)), Domain::NonNegative, V::Out},
      {f.fn("log", f.n(-1)), Domain::Real, V::Undecided},          // iπ: no real enclosure
      {a, Domain::Positive, V::Undecided},
      {a, Domain::Real, V::In},
      {ap, Domain::Positive, V::In},
      {f.prod({f.n(-1), ap}), Domain::Positive, V::Out},
      {f.prod({f.n(-1), ap}), Domain::NonZero, V::In},
      {f.fn("sqrt", ap), Domain::Real, V::In},
      {f.fn("sqrt", a), Domain::Real, V::Undecided},
      {f.sum({f.pw(k, 2), f.n(1)}), Domain::Integer, V::In},
      {f.sum({f.pw(k, 2), f.n(1)}), Domain::Positive, V::In},  // k² + 1 ≥ 1 for every integer k
      {f.pw(f.sum({f.pw(a, 2), f.n(1)}), -1), Domain::NonZero, V::In},
      {f.prod({f.n(2), f.fn("log", f.pw(f.sum({f.pw(a, 2), f.n(1)}), -1))}), Domain::Positive, V::Out},
      {f.sum({f.n(1), f.prod({f.n(-1), f.sum({f.pw(a, 2), f.n(2)})})}), Domain::NonNegative, V::Out},
      {f.prod({a, f.pw(a, -1)}), Domain::Integer, V::In},  // simplified to 1
  };
  for (const Case& c : cases) {
    auto r = value_domain_verdict(f.pool, c.value, c.d);
    ASSERT_TRUE(r);
    // The domain is printed as its number, so a failing row can be found in the table.
    EXPECT_EQ(r->verdict, c.want) << f.text(c.value) << " in domain " << static_cast<int>(c.d);
  }
  // a tuple with one value outside its domain is dropped; an undecided one is kept with its
  // condition, which names the simplified value
  const ExprId xp = f.pool.intern_symbol("x", Domain::Positive, true);
  clear_solve_records();
  // The first tuple has −1 for the positive unknown and goes. The second has a·(−1)·(−1), which is
  // a with unknown sign, and stays under a > 0. The third satisfies both domains and stays without
  // a condition, now at index 1.
  auto kept = filter_solutions_by_domain(
      f.pool, {IdList{f.n(-1), f.n(1)}, IdList{f.prod({a, f.n(-1), f.n(-1)}), f.n(2)}, IdList{f.n(3), f.q(1, 2)}},
      IdList{xp, f.y});
  // The outer layer is an error, the inner one says whether a common list exists at all.
  ASSERT_TRUE(kept && *kept);
  ASSERT_EQ((*kept)->size(), 2u);
  EXPECT_EQ((**kept)[1][0], f.n(3));
  auto conditions = take_solve_side_conditions();
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0], (SideCondition{FactKind::Positive, Domain::Real, a}));
  // a and −a are positive for no common a: no list holds both, and nothing is recorded
  clear_solve_records();
  auto apart = filter_solutions_by_domain(f.pool, {IdList{a}, IdList{f.prod({f.n(-1), a})}}, IdList{xp});
  ASSERT_TRUE(apart);
  // The inner value is missing, which is not the same as an empty list: the candidates −a and a
  // each hold for some a, so neither may simply be dropped as wrong.
  EXPECT_FALSE(*apart);
  EXPECT_TRUE(take_solve_side_conditions().empty());
}

// ---------------------------------------------------------------- polyhedral cells

TEST(SolvePolyhedral, MixedAreasHullsAndCells) {
  SolveFixture f;
  const std::vector<ExprId> xy = {f.x, f.y};
  const GbPoly f1 = f.poly(f.sum({f.prod({f.x, f.pw(f.y, 2)}), f.n(-1)}), xy);
  const GbPoly f2 = f.poly(f.sum({f.prod({f.pw(f.x, 2), f.y}), f.n(-1)}), xy);
  // The Newton polygons are the segments from the origin to (1, 2) and to (2, 1). Their mixed area
  // is |1·1 − 2·2| = 3, against a Bézout number of 3·3 = 9, so far fewer paths are enough.
  EXPECT_EQ(mixed_area_2d(std::vector<GbPoly>{f1, f2}), 3u);
  EXPECT_EQ(bezout_number(std::vector<GbPoly>{f1, f2}), 9u);
  const std::vector<PolyhedralCell> cells = polyhedral_cells_2d(f1, f2);
  ASSERT_EQ(cells.size(), 4u);
  for (const PolyhedralCell& c : cells) {
    EXPECT_EQ(c.point_count(), 3u);
    // Start points are computed from their index, and each must solve the start system of its own
    // cell, because path tracking begins there.
    for (std::uint64_t i = 0; i < c.point_count(); ++i) {
      const auto [a, b] = c.start_point(i);
      CVec p(2);
      p << a, b;
      for (const GbPoly& g : c.start_system) EXPECT_LT(std::abs(gbpoly_eval_complex(g, p)), 1e-12);
    }
  }
  // The middle point of three collinear ones is no corner, so the hull is the segment between the
  // outer two.
  EXPECT_EQ(convex_hull_2d({{0, 0}, {1, 1}, {2, 2}}), (std::vector<LatticePoint>{{0, 0}, {2, 2}}));
  // Parallel segments span no area, so the count of solutions outside the axes is 0.
  EXPECT_EQ(mixed_area({{0, 0}, {1, 1}}, {{0, 0}, {2, 2}}), 0u);
  EXPECT_EQ(hull_edges({{3, 4}}).size(), 1u);
  // A constant has a single exponent point and no edge to pair with one of f2, so no cell arises.
  const GbPoly point = f.poly(f.n(5), xy);
  EXPECT_TRUE(polyhedral_cells_2d(point, f2).empty());
  // The mixed area is defined here for two variables only; a system in three is declined even
  // though it has two equations.
  EXPECT_FALSE(mixed_area_2d(std::vector<GbPoly>{f.poly(f.x, {f.x, f.y, f.z}), f.poly(f.y, {f.x, f.y, f.z})}));
  // An exponent of 2^20 + 1 is declined as too large.
  EXPECT_FALSE(mixed_area_2d(std::vector<GbPoly>{f.poly(f.pw(f.x, 1048577), xy), f2}));
  // x − 2 = 0 with y³ − 5 = 0: the first unit vector does not generate Z²/MZ², so the three
  // solutions differ in the phase of the second equation; they must still be three.
  const GbPoly g1 = f.poly(f.sum({f.x, f.n(-2)}), xy), g2 = f.poly(f.sum({f.pw(f.y, 3), f.n(-5)}), xy);
  for (const PolyhedralCell& c : polyhedral_cells_2d(g1, g2)) {
    std::vector<std::complex<double>> ys;
    for (std::uint64_t i = 0; i < c.point_count(); ++i) ys.push_back(c.start_point(i).second);
    // Each pair within a cell is compared. If the points were told apart only by the phase of x,
    // the y values would repeat and two paths would start from the same point.
    for (std::size_t i = 0; i < ys.size(); ++i)
      for (std::size_t j = i + 1; j < ys.size(); ++j) EXPECT_GT(std::abs(ys[i] - ys[j]), 1e-6);
  }
}

// ---------------------------------------------------------------- integer routines

TEST(SolveDiophantine, IntegerRoutinesCornacchiaAndConvergents) {
  // Signs are ignored and zeros do not affect the result: gcd(4, 6, 0) = 2.
  EXPECT_EQ(gcd3(solve_int(-4), solve_int(6), solve_int(0)), solve_int(2));
  EXPECT_EQ(gcd3(solve_int(0), solve_int(0), solve_int(5)), solve_int(5));
  EXPECT_EQ(*exact_div(solve_int(12), solve_int(-4)), solve_int(-3));
  // A division with remainder gives no value instead of a truncated quotient.
  EXPECT_FALSE(exact_div(solve_int(7), solve_int(2)));
  EXPECT_TRUE(is_perfect_square(solve_int(0)) && is_perfect_square(solve_int(49)));
  EXPECT_FALSE(is_perfect_square(solve_int(-4)) || is_perfect_square(solve_int(50)));
  EXPECT_FALSE(is_probable_prime(solve_int(1)));
  EXPECT_TRUE(is_probable_prime(solve_int(2)) && is_probable_prime(solve_int(3)) && is_probable_prime(solve_int(97)));
  // 91 = 7·13 is composite although no prime below 7 divides it.
  EXPECT_FALSE(is_probable_prime(solve_int(91)));

  using Pairs = std::vector<std::pair<BigInt, BigInt>>;
  auto pairs = [](long n) { return *two_squares_by_factorisation(BigInt(n)); };
  EXPECT_EQ(pairs(25), (Pairs{{solve_int(3), solve_int(4)}, {solve_int(4), solve_int(3)}}));
  EXPECT_EQ(pairs(5), (Pairs{{solve_int(1), solve_int(2)}, {solve_int(2), solve_int(1)}}));
  EXPECT_EQ(pairs(10), (Pairs{{solve_int(1), solve_int(3)}, {solve_int(3), solve_int(1)}}));
  // Swapping 1 and 1 changes nothing, so 2 is listed once, whereas 5 = 1² + 2² appears in both
  // orders, ascending by the first entry.
  EXPECT_EQ(pairs(2), (Pairs{{solve_int(1), solve_int(1)}}));
  EXPECT_EQ(pairs(4), (Pairs{{solve_int(0), solve_int(2)}, {solve_int(2), solve_int(0)}}));
  EXPECT_EQ(pairs(9), (Pairs{{solve_int(0), solve_int(3)}, {solve_int(3), solve_int(0)}}));
  EXPECT_EQ(pairs(0), (Pairs{{solve_int(0), solve_int(0)}}));
  // 21 = 3·7 has the primes 3 and 7, both ≡ 3 mod 4, to odd powers, so it is no sum of two
  // squares; a negative number never is.
  EXPECT_TRUE(pairs(21).empty() && pairs(-1).empty());
  // a prime ≡ 1 mod 4 of 127 bits goes through Tonelli–Shanks and Cornacchia
  BigInt p;
  mpz_ui_pow_ui(p.get(), 2, 127);
  mpz_sub_ui(p.get(), p.get(), 1);  // 2^127 − 1 ≡ 3 mod 4; use the next prime ≡ 1 mod 4
  // mpz_nextprime goes strictly beyond its argument, so each round moves on, and the loop ends at
  // the first prime that leaves remainder 1 on division by 4.
  do mpz_nextprime(p.get(), p.get());
  while (mpz_fdiv_ui(p.get(), 4) != 1);
  const Pairs big = *two_squares_by_factorisation(p);
  // A prime ≡ 1 mod 4 is a sum of two squares in just one way up to order, so there are two
  // entries. The lines below square and add the first pair and compare the sum with p itself.
  ASSERT_EQ(big.size(), 2u);
  BigInt s, t2;
  mpz_mul(s.get(), big[0].first.get(), big[0].first.get());
  mpz_mul(t2.get(), big[0].second.get(), big[0].second.get());
  mpz_add(s.get(), s.get(), t2.get());
  EXPECT_EQ(s, p);

  using Pair = std::optional<std::pair<BigInt, BigInt>>;
  // The pairs solve x² − D·y² = N: 8² − 7·3² = 64 − 63 = 1, and 649² − 13·180² = 421201 − 421200 =
  // 1.
  EXPECT_EQ(*pell_convergent_search(solve_int(7), solve_int(1)), (Pair{{solve_int(8), solve_int(3)}}));
  EXPECT_EQ(*pell_convergent_search(solve_int(13), solve_int(1)), (Pair{{solve_int(649), solve_int(180)}}));
  EXPECT_EQ(*pell_convergent_search(solve_int(2), solve_int(-1)), (Pair{{solve_int(1), solve_int(1)}}));
  // Empty means that no convergent of √2 gives 7, not that the equation has no solution: 3² − 2·1²
  // = 7, but 3/1 is not a convergent.
  EXPECT_EQ(*pell_convergent_search(solve_int(2), solve_int(7)), Pair());
  // √4 is an integer, so its continued fraction ends and there is no period to search.
  EXPECT_EQ(*pell_convergent_search(solve_int(4), solve_int(1)), Pair());
}

TEST(SolveChains, ExtractionKeepsTheLowestDegreePerMainVariable) {
  SolveFixture f;
  const std::vector<ExprId> xy = {f.x, f.y};
  // The first three have x as main variable, with degrees 2, 1 and 1 in it, and 3xy is the one
  // that stays. The constant 4 has no main variable and drops out without making the set
  // contradictory. y² − 2 is the only one with main variable y.
  const std::vector<GbPoly> polys = {f.poly(f.prod({f.n(2), f.pw(f.x, 2)}), xy), f.poly(f.prod({f.n(3), f.x, f.y}), xy),
                                     f.poly(f.prod({f.n(5), f.x, f.pw(f.y, 2)}), xy), f.poly(f.n(4), xy),
                                     f.poly(f.sum({f.pw(f.y, 2), f.n(-2)}), xy)};
  const RegularChain c = extract_triangular_set(polys, 2, MonomialOrder::Lex);
  ASSERT_EQ(c.polys.size(), 2u);
  EXPECT_EQ(c.polys[0].terms, f.poly(f.prod({f.x, f.y}), xy).terms);  // monic, degree 1 in x
  EXPECT_EQ(c.polys[1].terms, f.poly(f.sum({f.pw(f.y, 2), f.n(-2)}), xy).terms);
  EXPECT_TRUE(triangularize(f.pool, std::vector<ExprId>{f.x}, std::vector<ExprId>{})->empty());
}


// ---------------------------------------------------------------- linear systems with parameters

// A budget frame for the length of one block.
struct SolveScopedBudget {
  // Opening the frame in the constructor and closing it in the destructor keeps the two paired on
  // each way out of the loop body below: continue, break and the early return of a failed ASSERT.
  explicit SolveScopedBudget(Budget b) { budget_push(b); }
  ~SolveScopedBudget() { budget_pop(); }
};

TEST(SolveLinearParametric, OutcomesAndEveryStepStop) {
  SolveFixture f;
  const ExprId a = f.pool.intern_symbol("a", Domain::Real, true);
  const ExprId b = f.pool.intern_symbol("b", Domain::Real, true);
  // The three unknowns come first and the parameters a and b after them; the count 3 passed to the
  // solver relies on this order.
  const std::vector<ExprId> all = {f.x, f.y, f.z, a, b};
  auto polys = [&](IdList eqs) {
    std::vector<GbPoly> out;
    for (ExprId e : eqs) out.push_back(f.poly(e, all));
    return out;
  };
  const ExprId ax = f.prod({a, f.x}), by = f.prod({b, f.y});
  // a·x + b·y + z − 1, x − y + a·z, and their sum twice over (a singular system, rank 2)
  const ExprId e1 = f.sum({ax, by, f.z, f.n(-1)}), e2 = f.sum({f.x, f.prod({f.n(-1), f.y}), f.prod({a, f.z})});
  const std::vector<GbPoly> singular = polys({e1, e2, f.sum({e1, e2}), f.prod({f.n(2), f.sum({e1, e2})})});
  auto with = [&](IdList extra) {
    std::vector<GbPoly> out = singular;
    for (ExprId e : extra) out.push_back(f.poly(e, all));
    return out;
  };
  // the same with z − b added: one solution; with x − b and a·x − 1 added: none
  const std::vector<GbPoly> unique = with({f.sum({f.z, f.prod({f.n(-1), b})})});
  const std::vector<GbPoly> none = with({f.sum({f.x, f.prod({f.n(-1), b})}), f.sum({ax, f.n(-1)})});

  clear_solve_records();
  auto basis = solve_linear_parametric(f.pool, singular, {}, all, 3);
  // The outer layer carries an error, the inner one is missing when the solver declines the
  // system.
  ASSERT_TRUE(basis && *basis);
  const auto* ideal = std::get_if<SolveOutcome::Ideal>(&(**basis).value);
  ASSERT_TRUE(ideal);
  ASSERT_EQ(ideal->basis.generators.size(), 2u);
  // The rows over Q(a, b) in the order x, y, z: (a + b)·x + (1 + a·b)·z − 1 and
  // (a + b)·y + (1 − a²)·z − 1, made monic.
  const GbPoly row_x = GbPoly::make_monic(
      f.poly(f.sum({ax, f.prod({b, f.x}), f.z, f.prod({a, b, f.z}), f.n(-1)}), all), MonomialOrder::Lex);
  const GbPoly row_y = GbPoly::make_monic(
      f.poly(f.sum({f.prod({a, f.y}), by, f.prod({f.n(-1), f.pw(a, 2), f.z}), f.z, f.n(-1)}), all),
      MonomialOrder::Lex);
  EXPECT_EQ(ideal->basis.generators[0].terms, row_x.terms);
  EXPECT_EQ(ideal->basis.generators[1].terms, row_y.terms);
  auto conditions = take_solve_side_conditions();
  // Dividing the rows by the pivot a + b is allowed only where it is not zero, so that one
  // condition must be recorded with the answer.
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(f.text(conditions[0].expr), f.text(f.sum({a, b})));

  // x·y + a is returned as declined and not as an error, so a caller can go on to another method.
  auto decline = solve_linear_parametric(f.pool, polys({f.sum({f.prod({f.x, f.y}), a})}), {}, all, 3);
  ASSERT_TRUE(decline);
  EXPECT_FALSE(*decline);  // degree two in the unknowns

  // Under every step limit the call either stops with nothing recorded or gives the full answer.
  const std::pair<const std::vector<GbPoly>*, std::size_t> systems[] = {
      {&singular, 1}, {&unique, 0}, {&none, 2}};  // Ideal, Solutions, NoSolutions
  for (const auto& [system, kind] : systems) {
    clear_solve_records();
    // The run without a limit from this test sets the reference for the outcome and for the number
    // of conditions.
    auto full = solve_linear_parametric(f.pool, *system, {}, all, 3);
    ASSERT_TRUE(full && *full);
    ASSERT_EQ((**full).value.index(), kind);
    const std::size_t n_conditions = take_solve_side_conditions().size();
    EXPECT_GE(n_conditions, 1u);
    std::uint64_t steps = 0;
    // The limit grows by one from 0, so the call is stopped at each possible place in turn until
    // it first completes.
    for (;; ++steps) {
      // Bounds the search, so that a call which stops under every limit fails the test instead of
      // looping without end.
      ASSERT_LT(steps, 10000u);
      SolveScopedBudget budget(Budget{.max_steps = steps});
      clear_solve_records();
      auto r = solve_linear_parametric(f.pool, *system, {}, all, 3);
      if (!r) {
        EXPECT_EQ(r.error().code(), "E-BUDGET-002");
        // A stopped call must leave no conditions behind, or they would be attached to the answer
        // of a later, unrelated call.
        EXPECT_TRUE(take_solve_side_conditions().empty());
        // What a kernel parked for the binding is taken, as the binding does after each call.
        take_pending_budget_error();
        continue;
      }
      ASSERT_TRUE(*r);
      EXPECT_EQ((**r).value.index(), kind);
      // The same number of conditions as in the reference run shows that a call which just fits
      // its limit has not lost any.
      EXPECT_EQ(take_solve_side_conditions().size(), n_conditions);
      break;
    }
    EXPECT_GT(steps, 10u);  // the elimination itself was stopped on the way
  }
}

}  // namespace talvoro::solve_test
