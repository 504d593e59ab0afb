// The ODE module where Python does not reach: the expression operations of the solvers, the
// shapes of solve_for_target, the sample evaluators, the shared list operations and tests,
// the records, the namer and the error texts, the cofactor determinant, the exact
// reconstruction of f64 values, the numeric characteristic roots, the series records and the
// first-order system record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "ode/dsolve/candidates.hpp"
#include "ode/dsolve/dsolve.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/linear.hpp"
#include "ode/dsolve/shared.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/ode_system.hpp"
#include "ode/series_solve.hpp"
#include "simplify/startup.hpp"

namespace talvoro::ode_test {

namespace {

// The simplifier finishes every derivative while a test of this file runs, as it does in the
// module; the hook is taken away again afterwards.
class OdeSolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_simplifier_hooks();
    install_integration_hooks();
  }
  void TearDown() override { set_diff_simplify_hook(nullptr); }

  // The pool must stay the first member: members are initialised in declaration order, and x, y
  // and c1 are interned in it. GoogleTest builds a new fixture for each test, so every test has
  // its own pool and an id means nothing outside the test that made it.
  ExprPool p;
  ExprId x = p.intern_symbol("x", Domain::Real, true);
  ExprId y = p.intern_symbol("y", Domain::Real, true);
  ExprId c1 = p.intern_symbol("C1", Domain::Real, true);

  ExprId n(std::int64_t v) const { return p.intern_integer(v); }
  ExprId q(std::int64_t a, std::int64_t b) const { return rational_to_expr(p, BigRat::from_i64(a, b)); }
  ExprId f(const char* name, ExprId a) const { return p.intern_func(name, std::array<ExprId, 1>{a}); }
  ExprId sym(const char* name) const { return p.intern_symbol(name, Domain::Real, true); }
  // Expected values go through the same normal form as the solvers' results. Equal expressions
  // then share one interned id, and EXPECT_EQ on ids is enough; without S, two spellings of one
  // function could compare unequal.
  ExprId S(ExprId e) const { return expand_simplify(p, e); }
  std::string text(ExprId e) const { return fmt_expr(p, e); }
  // A missing value becomes NaN, which fails every EXPECT_NEAR, so an expression that cannot be
  // evaluated never passes by accident. The price is that NaN and "no value" look alike here;
  // tests that must tell them apart call the evaluators directly.
  double at(ExprId e, std::initializer_list<std::pair<ExprId, double>> b) const {
    RealBindings rb;
    for (const auto& [s, v] : b) rb[s] = v;
    return sample_eval_real(p, e, rb).value_or(std::numeric_limits<double>::quiet_NaN());
  }
};

// ---------------------------------------------------------------- expression operations

TEST_F(OdeSolverTest, OccurrenceAndZeroTests) {
  // Only strict descendants count, so a symbol does not occur below itself. Code that also wants
  // the root must compare it separately.
  EXPECT_FALSE(occurs_below(p, x, x));
  EXPECT_TRUE(occurs_below(p, f("sin", x), x));
  const ExprId pw = piecewise(p, {{pred_gt(p, x, n(0)), x}}, n(1));
  EXPECT_FALSE(occurs_below(p, pw, x));  // Piecewise is not entered
  EXPECT_TRUE(is_zero_expanded(p, add(p, {x, mul(p, {n(-1), x})})));
  // A floating zero counts as zero just like the exact one that x − x collapses to.
  EXPECT_TRUE(is_zero_expanded(p, float_from_f64(p, 53, 0.0)));
  EXPECT_FALSE(is_zero_expanded(p, x));
}

TEST_F(OdeSolverTest, RationalMultiplesAndLogTerms) {
  const ExprId s = f("sin", x);
  // The result is the first argument over the second: 3·sin(x) over 4·sin(x) is 3/4. Swapping the
  // arguments would give 4/3.
  EXPECT_EQ(is_rational_multiple(p, mul(p, {n(3), s}), mul(p, {n(4), s})), 0.75);
  EXPECT_FALSE(is_rational_multiple(p, x, y).has_value());
  // With two logarithms in the product there is no single log term to split off, so the answer is
  // empty. A bare log(x) below is split with the coefficient 1 made explicit.
  EXPECT_FALSE(split_log_term(p, mul(p, {n(3), f("log", x), f("log", y)})).has_value());
  const auto lx = split_log_term(p, f("log", x));
  ASSERT_TRUE(lx.has_value());
  EXPECT_EQ(lx->first, n(1));
  EXPECT_EQ(lx->second, x);
  const auto k = split_log_term(p, mul(p, {n(3), f("log", x)}));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->first, n(3));
}

TEST_F(OdeSolverTest, SolversForOneSymbol) {
  // The expression is read as equal to zero: 2y − x = 0 gives y = x/2, hence 0.45 at x = 0.9. The
  // next case, y² − 1, is refused although its roots are simple, because it is not of first degree
  // in y.
  const auto half = solve_affine_for(p, add(p, {mul(p, {n(2), y}), mul(p, {n(-1), x})}), y);
  ASSERT_TRUE(half.has_value());
  EXPECT_DOUBLE_EQ(at(*half, {{x, 0.9}}), 0.45);
  EXPECT_FALSE(solve_affine_for(p, add(p, {pow(p, y, n(2)), n(-1)}), y).has_value());
  // C1·e^x: the additive constant becomes a factor; without C in a the plain exponential.
  EXPECT_EQ(exp_absorbing_constant(p, add(p, {x, c1}), n(1), c1), S(mul(p, {c1, f("exp", x)})));
  // The third argument divides the exponent, so x with 2 becomes e^(x/2). No constant is added
  // when the exponent holds none.
  EXPECT_EQ(exp_absorbing_constant(p, x, n(2), c1), S(f("exp", mul(p, {x, q(1, 2)}))));
}

// ---------------------------------------------------------------- solve_for_target

TEST_F(OdeSolverTest, SolveForTargetShapes) {
  // Relations are passed as G = 0, with the integration constant entering as −C1.
  const ExprId minus_c = mul(p, {n(-1), c1});
  // Quadratic: y²/2 − x²/2 − C1 gives the plus root (x² + 2·C1)^(1/2).
  const ExprId quad = add(p, {mul(p, {q(1, 2), pow(p, y, n(2))}), mul(p, {q(-1, 2), pow(p, x, n(2))}), minus_c});
  auto r = solve_for_target(p, quad, x, y, c1);
  ASSERT_TRUE(r.has_value());
  // At x = 0.7 and C1 = 0.3 the radicand is 0.49 + 2·0.3 = 1.09. The negative root solves the
  // relation too, but only the positive one is returned.
  EXPECT_NEAR(at(*r, {{x, 0.7}, {c1, 0.3}}), std::sqrt(0.49 + 0.6), 1e-12);
  // Inverse functions: log(y) − x − C1 gives C1·e^x, atan(y) − x − C1 gives tan(x + C1).
  r = solve_for_target(p, add(p, {f("log", y), mul(p, {n(-1), x}), minus_c}), x, y, c1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, S(mul(p, {c1, f("exp", x)})));
  r = solve_for_target(p, add(p, {f("atan", y), mul(p, {n(-1), x}), minus_c}), x, y, c1);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(at(*r, {{x, 0.4}, {c1, 0.2}}), std::tan(0.6), 1e-12);
  // Sum of logarithms: log(y) − log(y + 1) = x + C1 solves y − C1·e^x·(y + 1) = 0.
  r = solve_for_target(
      p, add(p, {f("log", y), mul(p, {n(-1), f("log", add(p, {y, n(1)}))}), mul(p, {n(-1), x}), minus_c}), x, y, c1);
  ASSERT_TRUE(r.has_value());
  // e stands for C1·e^x, about 0.4946 here. From y = e·(y + 1) follows y = e/(1 − e), about 0.979.
  // The factor C1 has replaced e^C1, so the result is checked against the renamed constant, not
  // against the relation as written.
  const double e = 0.3 * std::exp(0.5);
  EXPECT_NEAR(at(*r, {{x, 0.5}, {c1, 0.3}}), e / (1 - e), 1e-12);
  // Lambert W: y + log(y) = x + C1.
  r = solve_for_target(p, add(p, {y, f("log", y), mul(p, {n(-1), x}), minus_c}), x, y, c1);
  ASSERT_TRUE(r.has_value());
  // Exponentiating y + log(y) = x + C1 gives y·e^y = e^(x + C1), which is the defining equation of
  // W. Unlike the plain logarithm above, the constant stays inside the exponent here, and the id
  // comparison depends on that.
  EXPECT_EQ(*r, S(f("lambert_w", f("exp", add(p, {x, c1})))));
  // A term holding both variables ends the search.
  EXPECT_FALSE(solve_for_target(p, add(p, {f("sin", mul(p, {x, y})), y, minus_c}), x, y, c1).has_value());
  // Affine with an x·y term solves in the first shape.
  r = solve_for_target(p, add(p, {mul(p, {x, y}), y, minus_c}), x, y, c1);
  ASSERT_TRUE(r.has_value());
  // Collecting y gives y·(x + 1) = C1, so 3/1.5 = 2.
  EXPECT_NEAR(at(*r, {{x, 0.5}, {c1, 3.0}}), 2.0, 1e-12);
}

TEST_F(OdeSolverTest, ExplicitOrImplicitNeedsAConstant) {
  const DsolveProblem problem{add(p, {sym("yp"), mul(p, {n(-1), y})}), x, y, {sym("yp")}};
  // The empty list is the list of integration constants. Passing none breaks a precondition and
  // raises an assertion, not an ordinary solver error that a caller could treat as "class did not
  // match".
  EXPECT_THROW(explicit_or_implicit_candidate(p, problem, y, {}, "separable"), FatalAssertion);
}

// ---------------------------------------------------------------- sample evaluators

TEST_F(OdeSolverTest, SampleEvaluators) {
  const ExprId i_unit = imaginary_unit(p);
  // The same root has no real value but is i for the complex evaluator. The power (−1)^(1/2)
  // further down must behave like the sqrt function.
  EXPECT_TRUE(std::isnan(at(f("sqrt", n(-1)), {})));
  const auto zs = sample_eval_complex(p, f("sqrt", n(-1)), {});
  ASSERT_TRUE(zs.has_value());
  EXPECT_NEAR(zs->re, 0.0, 1e-15);
  EXPECT_NEAR(zs->im, 1.0, 1e-15);
  EXPECT_TRUE(std::isnan(at(pow(p, n(-1), q(1, 2)), {})));
  const auto i2 = sample_eval_complex(p, pow(p, i_unit, n(2)), {});
  ASSERT_TRUE(i2.has_value());
  EXPECT_NEAR(i2->re, -1.0, 1e-15);
  // The real evaluator gives no value once the imaginary unit occurs, even though i² is real; the
  // complex evaluator above returns −1 for the same expression.
  EXPECT_FALSE(sample_eval_real(p, pow(p, i_unit, n(2)), {}).has_value());
  // A pole is a value (not finite), an unbound symbol is not.
  RealBindings b{{x, 0.0}};
  const auto pole = sample_eval_real(p, pow(p, x, n(-1)), b);
  ASSERT_TRUE(pole.has_value());
  EXPECT_FALSE(std::isfinite(*pole));
  const auto cpole = sample_eval_complex(p, pow(p, x, n(-1)), ComplexBindings{{x, Cplx{0.0, 0.0}}});
  ASSERT_TRUE(cpole.has_value());
  // One component that is not finite is enough: complex division by zero may leave an infinity in
  // one part and a NaN in the other.
  EXPECT_FALSE(std::isfinite(cpole->re) && std::isfinite(cpole->im));
  EXPECT_FALSE(sample_eval_real(p, y, b).has_value());
  // A bound "pi" takes its binding.
  const ExprId pi = sym("pi");
  EXPECT_DOUBLE_EQ(at(pi, {}), M_PI);
  EXPECT_DOUBLE_EQ(at(pi, {{pi, 2.0}}), 2.0);
  // W(1) is the number w with w·e^w = 1.
  EXPECT_NEAR(at(f("lambert_w", n(1)), {}), 0.5671432904097838, 1e-15);
}

TEST_F(OdeSolverTest, SampleBindingsAreCyclic) {
  const IdList syms{x, y, c1, sym("a"), sym("b"), sym("c")};
  const std::array<double, 5> v{1, 2, 3, 4, 5};
  // Six symbols share five values, so the index wraps: the sixth symbol takes value 5 mod 5 = 0,
  // which is 1.0 again. Symbols five places apart are therefore bound to equal numbers.
  const RealBindings b = sample_bindings(syms, 0, v);
  EXPECT_EQ(b.at(syms[0]), 1.0);
  EXPECT_EQ(b.at(syms[4]), 5.0);
  EXPECT_EQ(b.at(syms[5]), 1.0);
}

// ---------------------------------------------------------------- verification

TEST_F(OdeSolverTest, VerificationAcceptsAndRefuses) {
  const ExprId yp = sym("yp");
  const DsolveProblem problem{add(p, {yp, mul(p, {n(-1), y})}), x, y, {yp}};  // y' = y
  EXPECT_TRUE(verify_explicit_solution(p, problem, S(mul(p, {c1, f("exp", x)})), IdList{c1}).has_value());
  // For C1·e^(2x) the residual y' − y is 2·C1·e^(2x) − C1·e^(2x) = C1·e^(2x), which does not
  // vanish, so the candidate is refused.
  auto bad = verify_explicit_solution(p, problem, S(mul(p, {c1, f("exp", mul(p, {n(2), x}))})), IdList{c1});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "E-ODE-011");
  EXPECT_TRUE(bad.error().message().starts_with("dsolve: candidate failed verification: residual did not reduce"));
  // The tolerance grows with the candidate's values, not past them: C1·eˣ + 10⁻⁵ misses y' = y by
  // 10⁻⁵, which the samples where the solution is small still see.
  EXPECT_FALSE(verify_explicit_solution(p, problem, S(add(p, {mul(p, {c1, f("exp", x)}), q(1, 100000)})), IdList{c1})
                   .has_value());
  // Implicit relations: no y, no constant, a constant in the slope field, a second-order problem.
  EXPECT_EQ(verify_implicit_relation(p, problem, add(p, {pow(p, x, n(2)), c1}), IdList{c1}).error().text(),
            "implicit relation does not depend on y");
  EXPECT_EQ(verify_implicit_relation(p, problem, add(p, {pow(p, x, n(2)), pow(p, y, n(2))}), IdList{c1}).error().text(),
            "implicit relation carries no integration constant, so it is not a general solution");
  // For G = y − C1·x the slope −Gx/Gy is C1, so the constant has not dropped out and the slope
  // cannot be compared with the equation. In the last case, log(y) − x − C1, it is −(−1)/(1/y) =
  // y, free of C1 and equal to y'.
  EXPECT_TRUE(verify_implicit_relation(p, problem, add(p, {y, mul(p, {n(-1), c1, x})}), IdList{c1})
                  .error()
                  .text()
                  .starts_with("the slope field −Gx/Gy still mentions"));
  // Two derivative symbols in the list make the problem second order, whatever the equation itself
  // contains.
  const DsolveProblem second{y, x, y, {yp, sym("ypp")}};
  EXPECT_EQ(verify_implicit_relation(p, second, add(p, {y, c1}), IdList{c1}).error().text(),
            "implicit solutions are only verified for first-order equations");
  // log(y) − x − C1 = 0 holds along y' = y.
  EXPECT_TRUE(verify_implicit_relation(p, problem, add(p, {f("log", y), mul(p, {n(-1), x}), mul(p, {n(-1), c1})}),
                                       IdList{c1})
                  .has_value());
}

// ---------------------------------------------------------------- shared operations

TEST_F(OdeSolverTest, ListOperations) {
  // The bounds are half-open: 0 to 3 yields the powers 0, 1 and 2. Reversed bounds, as in the last
  // line of this test, are an assertion and not an empty list.
  const IdList pw = power_list(p, x, 0, 3);
  ASSERT_EQ(pw.size(), 3u);
  EXPECT_EQ(pw[0], n(1));
  EXPECT_EQ(pw[1], x);
  EXPECT_EQ(pw[2], S(pow(p, x, n(2))));
  const ExprId a = sym("a"), b = sym("b"), c = sym("c"), d = sym("d"), u = sym("u"), v = sym("v");
  const IdList prod = matrix_vector_product(p, {{a, b}, {c, d}}, {u, v}, 2, 0, 2);
  EXPECT_EQ(prod[0], S(add(p, {mul(p, {a, u}), mul(p, {b, v})})));
  EXPECT_EQ(prod[1], S(add(p, {mul(p, {c, u}), mul(p, {d, v})})));
  const Matrix m = Matrix::from_entries(3, 3, {n(1), n(2), n(3), n(4), n(5), n(6), n(7), n(8), n(9)});
  EXPECT_EQ(diagonal_simplified(p, m, 0, 3), (IdList{n(1), n(5), n(9)}));
  // Row and columns count from zero and the end is exclusive, so row 1 from column 1 up to 3 is 5,
  // 6.
  EXPECT_EQ(matrix_row_slice(m, 1, 1, 3), (IdList{n(5), n(6)}));
  // Each value is divided by the diagonal entry of its own row: 4/2 = 2 and 9/3 = 3.
  const std::vector<double> quotients = diagonal_quotients(std::array<double, 2>{4.0, 9.0}, {{2.0, 0.0}, {0.0, 3.0}}, 0, 2);
  EXPECT_EQ(quotients, (std::vector<double>{2.0, 3.0}));
  EXPECT_THROW(power_list(p, x, 3, 1), FatalAssertion);
}

TEST_F(OdeSolverTest, NonZeroTestsAndFactSigns) {
  EXPECT_FALSE(contains_symbol(p, add(p, {n(2), mul(p, {n(3), n(4)})})));
  // pi is held as a symbol, so an expression with pi counts as containing one although its value
  // is fixed.
  EXPECT_TRUE(contains_symbol(p, sym("pi")));
  // The walk does not enter a Piecewise, so the x inside is not reported. A false answer therefore
  // does not prove that an expression is constant.
  EXPECT_FALSE(contains_symbol(p, piecewise(p, {{pred_gt(p, x, n(0)), x}}, n(1))));
  EXPECT_TRUE(is_provably_nonzero_constant(p, n(3)));
  EXPECT_TRUE(is_provably_nonzero_constant(p, float_from_f64(p, 53, std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(is_provably_nonzero_constant(p, f("sqrt", n(2))));
  // a − 1 vanishes at a = 1, so nothing is provable; the accepted cases above are all free of
  // symbols.
  EXPECT_FALSE(is_provably_nonzero_constant(p, add(p, {sym("a"), n(-1)})));
  const ExprId a = sym("a"), b = sym("b");
  const std::vector<Fact> positive{Fact{FactKind::Positive, Domain::Real, add(p, {a, mul(p, {n(-1), b})})}};
  // The one fact says a − b > 0. The query 2a − 2b is 2 times it and so positive; b − a is −1
  // times it and so negative. The sign of the rational multiple decides which way the fact is
  // read.
  EXPECT_EQ(sign_from_facts(positive, p, add(p, {mul(p, {n(2), a}), mul(p, {n(-2), b})})), FactSign::Positive);
  EXPECT_EQ(sign_from_facts(positive, p, add(p, {b, mul(p, {n(-1), a})})), FactSign::Negative);
  const std::vector<Fact> nonzero{Fact{FactKind::NonZero, Domain::Real, a}};
  // A NonZero fact carries no sign, so even a positive multiple such as 3a stays merely NonZero.
  EXPECT_EQ(sign_from_facts(nonzero, p, mul(p, {n(3), a})), FactSign::NonZero);
  EXPECT_EQ(sign_from_facts({}, p, a), FactSign::Unknown);
  // A Positive match ends the scan even after a NonZero match.
  const std::vector<Fact> both{Fact{FactKind::NonZero, Domain::Real, a}, Fact{FactKind::Positive, Domain::Real, a}};
  EXPECT_EQ(sign_from_facts(both, p, mul(p, {n(-1), a})), FactSign::Negative);
  // The running maximum starts at 1, |3 + 4i| raises it to 5, and the NaN entry is passed over. A
  // maximum that let NaN through would spoil any tolerance derived from it.
  EXPECT_EQ(max_modulus(1.0, std::array<Cplx, 1>{Cplx{3.0, 4.0}}, std::array<Cplx, 1>{Cplx{std::nan(""), 0.0}}), 5.0);
}

TEST_F(OdeSolverTest, NotesAndMessages) {
  DsolveContext ctx;
  // Repeated notes and conditions are stored once, so several attempts may report the same one
  // without growing the lists.
  push_note(ctx, "same");
  push_note(ctx, "same");
  EXPECT_EQ(ctx.notes.size(), 1u);
  push_nonzero_condition(ctx, x);
  push_nonzero_condition(ctx, x);
  EXPECT_EQ(ctx.side_conditions.size(), 1u);
  EXPECT_EQ(truncate_message(std::string(401, 'a')).size(), 400u);
  EXPECT_EQ(truncate_message(std::string(400, 'a')).size(), 400u);
  // A cut never splits a character: "é" is two bytes, the 400th byte would be its first half.
  const std::string t = truncate_message(std::string(399, 'a') + "é" + "bbb");
  EXPECT_EQ(t.size(), 399u);
}

// ---------------------------------------------------------------- records, namer, errors

TEST_F(OdeSolverTest, ConstantNamer) {
  // The namer looks at the names already used in the expression: C1 is taken, so numbering starts
  // at C2. A new constant that reused C1 would be interned to the same symbol and merge with the
  // user's.
  ConstantNamer namer = ConstantNamer::for_expr(p, add(p, {c1, x}));
  EXPECT_EQ(p.symbol_name(fresh_constant(namer, p)), "C2");
  EXPECT_EQ(p.symbol_name(fresh_constant(namer, p)), "C3");
  ConstantNamer plain;
  for (int i = 0; i < 3; ++i) (void)fresh_constant(plain, p);
  // Three names have been issued by now; after the rollback the next one is C1 again. Constants
  // from before a rollback must no longer be in use, or two different constants would share one
  // symbol.
  rollback_constants(plain, 1, 0);
  EXPECT_EQ(p.symbol_name(fresh_constant(plain, p)), "C1");
  EXPECT_THROW(rollback_constants(plain, 1, 5), FatalAssertion);
}

TEST_F(OdeSolverTest, ErrorTextsAndCodes) {
  // For unsupported equations the code follows from the wording of the text. "required quadrature
  // did not close" gives 013 and "no particular solution available" gives 014, while the similar
  // "required integral did not close" gets the general 010. Rewording such a message can therefore
  // change its code.
  const DsolveError order0 = DsolveError::unsupported("order 0 ODE");
  EXPECT_EQ(order0.message(), "dsolve: unsupported ODE: order 0 ODE");
  EXPECT_EQ(order0.code(), "E-ODE-010");
  const DsolveError quad = DsolveError::unsupported("required quadrature did not close: linear needs …");
  EXPECT_EQ(quad.message(), "dsolve: required quadrature did not close: linear needs …");
  EXPECT_EQ(quad.code(), "E-ODE-013");
  EXPECT_EQ(DsolveError::unsupported("no particular solution available: x").code(), "E-ODE-014");
  EXPECT_EQ(DsolveError::unsupported("required integral did not close: no candidate form").code(), "E-ODE-010");
  EXPECT_EQ(DsolveError::differentiation("d").message(), "dsolve: differentiation error: d");
  // Wrapping keeps the whole inner message but not its code: the system error reports 033, where
  // the inner error alone would have 010.
  const DsolveSystemError carried =
      DsolveSystemError::from_dsolve(DsolveSystemError::Kind::Unsupported, DsolveError::unsupported("m"));
  EXPECT_EQ(carried.message(), "dsolve_system: unsupported: dsolve: unsupported ODE: m");
  EXPECT_EQ(carried.code(), "E-ODE-033");
  EXPECT_EQ(DsolveSystemError(DsolveSystemError::Kind::NotLinear, "the system has no state variables").code(),
            "E-ODE-030");
  // A stop keeps the budget's own code, so callers can tell it from a failure of the method.
  const DsolveError stop = DsolveError::stopped(BudgetError(BudgetError::Cancelled{}));
  EXPECT_EQ(stop.code(), "E-BUDGET-003");
  EXPECT_EQ(SeriesOdeError(SeriesOdeError::Kind::ZeroLeadingCoefficient).code(), "E-ODE-043");
  EXPECT_EQ(OdeError::not_first_order().message(), "ODE is not first-order");
}

TEST_F(OdeSolverTest, FinishAttemptsRatesFailures) {
  AttemptLog log;
  // An empty return means that no answer ends the search yet. A class that does not apply leaves
  // no failure behind, which is why the text below speaks of no matching class.
  EXPECT_FALSE(record_attempt(log, "separable", ClassNotApplicable{}).has_value());
  EXPECT_EQ(finish_attempts(log).error().text(), "no implemented first-order class matched");
  (void)record_attempt(log, "riccati", ClassFailed{DsolveError::unsupported("no particular solution available: r")});
  EXPECT_EQ(finish_attempts(log).error().code(), "E-ODE-014");
  (void)record_attempt(log, "linear", ClassFailed{DsolveError::unsupported("required quadrature did not close: q")});
  // Two failures are logged by now and the quadrature code is the one reported. The text lists
  // both in the order recorded, while the class that did not apply is not mentioned.
  const DsolveError e = finish_attempts(log).error();
  EXPECT_EQ(e.code(), "E-ODE-013");
  EXPECT_EQ(e.text(),
            "required quadrature did not close: no first-order class produced a verified solution (riccati: dsolve: no "
            "particular solution available: r; linear: dsolve: required quadrature did not close: q)");
  // An implicit answer is kept and wins over every failure.
  DsolveSolution implicit{{c1}, SolutionForm::Implicit, y, "separable"};
  EXPECT_FALSE(record_attempt(log, "separable", ClassSolved{implicit}).has_value());
  EXPECT_EQ(finish_attempts(log)->front().form, SolutionForm::Implicit);
}

// ---------------------------------------------------------------- linear solvers' pieces

TEST_F(OdeSolverTest, CofactorDeterminant) {
  // The empty matrix has determinant 1, the value of an empty product.
  EXPECT_EQ(cofactor_det(p, {}, 0), n(1));
  EXPECT_EQ(cofactor_det(p, {{x}}, 1), x);
  // [[0, 2, 1], [3, 1, 4], [5, 2, 6]]: det = −2·(18 − 20) + 1·(6 − 5) = 5.
  const std::vector<IdList> rows{{n(0), n(2), n(1)}, {n(3), n(1), n(4)}, {n(5), n(2), n(6)}};
  EXPECT_EQ(cofactor_det(p, rows, 3), n(5));
  EXPECT_EQ(cofactor_det(p, {{x, y}, {n(1), n(1)}}, 2), S(add(p, {x, mul(p, {n(-1), y})})));
}

TEST_F(OdeSolverTest, ExactFromF64) {
  EXPECT_EQ(exact_from_f64(p, 3.0), n(3));
  EXPECT_EQ(exact_from_f64(p, 0.5), q(1, 2));
  // The double nearest to 0.1 is not exactly 1/10, so the conversion accepts a simple fraction
  // that the double approximates. 1/7 is still recovered this way, whereas 1/13 is left as a
  // Float.
  EXPECT_EQ(exact_from_f64(p, 0.1), q(1, 10));
  EXPECT_EQ(exact_from_f64(p, 1.0 / 7.0), q(1, 7));
  EXPECT_EQ(p.kind(exact_from_f64(p, 1.0 / 13.0)), NodeKind::Float);
  EXPECT_EQ(exact_from_f64(p, 1e30), n(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(OdeSolverTest, NumericCharacteristicRoots) {
  using K = CharRoot::Kind;
  // Coefficients run from the constant term upwards: −6 + 11λ − 6λ² + λ³ = (λ − 1)(λ − 2)(λ − 3).
  // The roots come back as 1, 3, 2, not sorted, and the checks by index below rely on that order.
  auto roots = numeric_char_roots(std::array<double, 4>{-6, 11, -6, 1});
  ASSERT_TRUE(roots.has_value());
  ASSERT_EQ(roots->size(), 3u);
  EXPECT_NEAR((*roots)[0].re, 1.0, 1e-12);
  EXPECT_NEAR((*roots)[1].re, 3.0, 1e-9);
  EXPECT_NEAR((*roots)[2].re, 2.0, 1e-9);
  // A repeated root is one record with a multiplicity, so the number of records can be smaller
  // than the degree.
  roots = numeric_char_roots(std::array<double, 4>{1, 3, 3, 1});  // (λ + 1)³
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].multiplicity, 3u);
  roots = numeric_char_roots(std::array<double, 4>{0, 0, 0, 1});
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].re, 0.0);
  EXPECT_EQ((*roots)[0].multiplicity, 3u);
  // With μ = λ² this is (μ + 1)(μ + 4), so the roots are ±i and ±2i. A conjugate pair is one
  // record with positive imaginary part, hence two records for four roots.
  roots = numeric_char_roots(std::array<double, 5>{4, 0, 5, 0, 1});  // λ⁴ + 5λ² + 4
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].kind, K::Complex);
  EXPECT_NEAR((*roots)[0].im, 1.0, 1e-12);
  EXPECT_NEAR((*roots)[1].im, 2.0, 1e-12);
  roots = numeric_char_roots(std::array<double, 5>{1, 0, 2, 0, 1});  // (λ² + 1)²
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].multiplicity, 2u);
  // The only real root of λ³ − 2 is the irrational cube root of 2, and no roots are returned. λ³ +
  // 1 splits as (λ + 1)(λ² − λ + 1), which gives −1 and the pair 1/2 ± i·√3/2.
  EXPECT_FALSE(numeric_char_roots(std::array<double, 4>{-2, 0, 0, 1}).has_value());  // λ³ − 2
  roots = numeric_char_roots(std::array<double, 4>{1, 0, 0, 1});                     // λ³ + 1
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_NEAR((*roots)[0].re, -1.0, 1e-12);
  EXPECT_NEAR((*roots)[1].re, 0.5, 1e-12);
  EXPECT_NEAR((*roots)[1].im, std::sqrt(3.0) / 2, 1e-12);
  // A small top coefficient is no zero: 10⁻¹³λ⁴ + (λ − 1)(λ − 2)(λ − 3) keeps its fourth root, near
  // −10¹³, beside three roots near 1, 2 and 3.
  roots = numeric_char_roots(std::array<double, 5>{-6, 11, -6, 1, 1e-13});
  ASSERT_TRUE(roots.has_value());
  ASSERT_EQ(roots->size(), 4u);
  {
    std::vector<double> re;
    for (const auto& r : *roots) {
      EXPECT_EQ(r.im, 0.0);
      re.push_back(r.re);
    }
    std::sort(re.begin(), re.end());
    // The large root is compared as a ratio. Neighbouring doubles near 10¹³ are about 0.002 apart,
    // so an absolute tolerance of 10⁻⁹ would demand an exact match.
    EXPECT_NEAR(re[0] / -1e13, 1.0, 1e-9);
    EXPECT_NEAR(re[1], 1.0, 1e-9);
    EXPECT_NEAR(re[2], 2.0, 1e-9);
    EXPECT_NEAR(re[3], 3.0, 1e-9);
  }
  // The basis of λ⁴ + 5λ² + 4: cos x, sin x, cos 2x, sin 2x, without exponential factors.
  const IdList basis = numeric_basis(p, *numeric_char_roots(std::array<double, 5>{4, 0, 5, 0, 1}), x);
  // Each conjugate pair contributes a cosine and a sine, in the order of the roots, so two records
  // give four functions.
  ASSERT_EQ(basis.size(), 4u);
  EXPECT_EQ(basis[0], S(f("cos", x)));
  EXPECT_EQ(basis[3], S(f("sin", S(mul(p, {n(2), x})))));
}

TEST_F(OdeSolverTest, ForcingShapes) {
  EXPECT_EQ(linear_rate(p, S(mul(p, {n(2), x})), x), 2.0);
  // Only a pure multiple of x has a rate: 2x gives 2, while the offset in 2x + 1 and the square
  // below are refused.
  EXPECT_FALSE(linear_rate(p, add(p, {mul(p, {n(2), x}), n(1)}), x).has_value());
  EXPECT_FALSE(linear_rate(p, pow(p, x, n(2)), x).has_value());
  EXPECT_EQ(forcing_degree_in(p, add(p, {pow(p, x, n(2)), mul(p, {n(2), x}), n(1)}), x), 2u);
  // The degree is read from a sum of plain powers. (x + 1)² is refused although x² + 2x + 1
  // passes, so a forcing term has to be expanded first.
  EXPECT_FALSE(forcing_degree_in(p, pow(p, add(p, {x, n(1)}), n(2)), x).has_value());
  const auto sol = solve_dense_f64({{2.0, 1.0}, {1.0, 3.0}}, std::array<double, 2>{3.0, 5.0});
  ASSERT_TRUE(sol.has_value());
  EXPECT_NEAR((*sol)[0], 0.8, 1e-12);
  EXPECT_NEAR((*sol)[1], 1.4, 1e-12);
  // The second row is twice the first. The system is consistent, with (1, 0) as one solution, but
  // a singular matrix still gives no result.
  EXPECT_FALSE(solve_dense_f64({{1.0, 2.0}, {2.0, 4.0}}, std::array<double, 2>{1.0, 2.0}).has_value());
}

TEST_F(OdeSolverTest, LinearCoefficientExtraction) {
  const ExprId yp = sym("yp"), ypp = sym("ypp");
  const DsolveProblem p1{add(p, {ypp, y, mul(p, {n(-1), f("sin", x)})}), x, y, {yp, ypp}};
  auto lin = linear_coefficients(p, p1);
  ASSERT_TRUE(lin.has_value());
  // Coefficients are listed from y upwards: 1 for y, 0 for the absent y', 1 for y''. The −sin(x)
  // of the equation changes sign when it moves to the right-hand side.
  EXPECT_EQ(lin->coefficients, (IdList{n(1), n(0), n(1)}));
  EXPECT_EQ(lin->rhs, S(f("sin", x)));
  const DsolveProblem p2{mul(p, {y, yp}), x, y, {yp}};
  EXPECT_EQ(linear_coefficients(p, p2).error().text(), "equation is not linear in y and its derivatives");
}

TEST_F(OdeSolverTest, VariationOfParameters) {
  // y'' − y = x with the basis e^x, e^(−x): y_p = −x.
  const IdList basis{f("exp", x), S(f("exp", mul(p, {n(-1), x})))};
  auto yp = variation_of_parameters(p, basis, x, x);
  // There are two levels of result: the outer one reports an error, the inner one is empty when no
  // particular solution was found. Both need checking before the double dereference.
  ASSERT_TRUE(yp.has_value() && yp->has_value());
  EXPECT_NEAR(at(**yp, {{x, 0.7}}), -0.7, 1e-12);
  // A dependent basis gives no particular solution, never a division by zero.
  auto dep = variation_of_parameters(p, IdList{f("exp", x), S(mul(p, {n(2), f("exp", x)}))}, x, x);
  ASSERT_TRUE(dep.has_value());
  EXPECT_FALSE(dep->has_value());
  EXPECT_FALSE(variation_of_parameters(p, IdList{}, x, x)->has_value());
}

// ---------------------------------------------------------------- series records

TEST_F(OdeSolverTest, SeriesExpressions) {
  const std::vector<BigRat> zeros(3);
  // All-zero coefficients give a plain 0, but when the order term is requested the sum 0 + O(x³)
  // is kept.
  EXPECT_EQ(series_to_expr(p, zeros, x, 3, false), n(0));
  EXPECT_EQ(series_to_expr(p, zeros, x, 3, true), add(p, {n(0), big_o(p, pow(p, x, n(3)))}));
  EXPECT_EQ(rational_power(p, x, BigRat()), n(1));
  EXPECT_EQ(rational_power(p, x, BigRat::from_i64(1)), x);
  EXPECT_EQ(rational_power(p, x, BigRat::from_i64(1, 2)), pow(p, x, q(1, 2)));
  EXPECT_EQ(p.kind(rational_expr(p, BigRat::from_i64(6, 3))), NodeKind::Integer);
  EXPECT_EQ(p.kind(rational_expr(p, BigRat::from_i64(-3, 4))), NodeKind::Rational);
  // x0 = 0: t is x itself; coefficients from index N on are ignored.
  SeriesSolution s;
  s.exponent = BigRat();
  s.coeffs = {BigRat::from_i64(1), BigRat::from_i64(2), BigRat::from_i64(3)};
  const ExprId e = series_solution_expr(p, s, x, n(0), 2);
  // The leading 1 is x to the exponent 0, multiplied onto the series. N = 2 drops the coefficient
  // 3 and sets the order term O(x²).
  EXPECT_EQ(e, mul(p, {n(1), add(p, {n(1), mul(p, {n(2), x}), big_o(p, pow(p, x, n(2)))})}));
  // log_coeff without log_reference: no logarithmic term.
  s.log_coeff = BigRat::from_i64(1);
  EXPECT_EQ(series_solution_expr(p, s, x, n(0), 2), e);
}

TEST_F(OdeSolverTest, ResidualCheckNamesTheFirstFailingOrder) {
  // y'' + y = 0 with P = 1, Q = 0, R = 1: the candidate 1 + x fails at order 2 (the x^0 term of
  // y'' + y is 1), the candidate with b_0 = 0 but b_1 = 1 fails at order 3.
  const std::vector<BigRat> one{BigRat::from_i64(1)};
  SeriesSolution s;
  s.exponent = BigRat();
  s.coeffs = {BigRat::from_i64(1), BigRat::from_i64(1), BigRat(), BigRat()};
  auto r = check_residual(one, {}, one, s, 4);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "series_solve: candidate failed exact-residual check: residual coefficient at order 2 is 1 (exponent 0)");
  // For 1 − x²/2 the x⁰ term of y'' + y is 2·(−1/2) + 1 = 0 and the x¹ term is 0. The x² term
  // would be −1/2, but it belongs to order 4, which the bound 4 excludes; a truncated series can
  // only be checked this far.
  s.coeffs = {BigRat::from_i64(1), BigRat(), BigRat::from_i64(-1, 2), BigRat()};
  EXPECT_TRUE(check_residual(one, {}, one, s, 4).has_value());
}

// ---------------------------------------------------------------- the ODE record

TEST_F(OdeSolverTest, SystemRecord) {
  const ExprId t = sym("t"), v = sym("v");
  // Two states with one right-hand side do not match and are an error, whereas the empty system
  // below is valid and counts as autonomous.
  EXPECT_EQ(ODE::make({x, y}, {y}, t, p).error().code(), "E-ODE-001");
  auto empty = ODE::make({}, {}, t, p);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(ode_is_autonomous(*empty, p));
  auto o = ODE::make({x}, {v}, t, p);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(ode_with_ic(*o, x, n(1)).fmt(p), "  dx/dt = v\n  x(0) = 1");
  const ExprId pos = p.intern_symbol("x", Domain::Positive, true);
  // The two x symbols differ in domain, yet both give the same dx/dt: the derivative symbol
  // depends on the state's name alone.
  EXPECT_EQ(ODE::make({pos}, {v}, t, p)->derivatives[0], o->derivatives[0]);
  auto two = ODE::make({n(1), n(2)}, {v, v}, t, p);
  EXPECT_EQ(two->derivatives[0], two->derivatives[1]);
  EXPECT_EQ(p.symbol_name(two->derivatives[0]), "d?/dt");
  EXPECT_FALSE(ode_is_autonomous(*ODE::make({x}, {t}, t, p), p));
  // The time symbol counts at any depth, here inside the argument of sin.
  EXPECT_FALSE(ode_is_autonomous(*ODE::make({x}, {f("sin", mul(p, {t, x}))}, t, p), p));
  EXPECT_EQ(lower_to_first_order(x, x, 0, t, p).error().code(), "E-ODE-002");
  // Order 3 gives the states x, x_1, x_2, each one's derivative being the next state; the last
  // equation takes the given right-hand side −4x.
  auto lowered = lower_to_first_order(x, mul(p, {n(-4), x}), 3, t, p);
  ASSERT_TRUE(lowered.has_value());
  EXPECT_EQ(p.symbol_name(lowered->state_vars[2]), "x_2");
  EXPECT_EQ(p.symbol_name(lowered->derivatives[1]), "dx_1/dt");
  EXPECT_EQ(lowered->rhs[0], lowered->state_vars[1]);
  auto other = lower_to_first_order(f("sin", x), x, 2, t, p);
  EXPECT_EQ(p.symbol_name(other->state_vars[0]), "x");
}

// ---------------------------------------------------------------- stops

TEST_F(OdeSolverTest, StopsAreNeverAnswersOrOdeErrors) {
  const ExprId yp = sym("yp");
  const DsolveProblem problem{add(p, {yp, mul(p, {n(-1), x, y})}), x, y, {yp}};
  // Different limits make the budget run out at different depths of the search, and each must end
  // in the same kind of stop.
  for (std::uint64_t steps : {1u, 10u, 100u}) {
    budget_push(Budget{.max_steps = steps});
    auto r = dsolve(p, problem, nullptr);
    // The pop comes before the assertions because a failing ASSERT leaves the test at once and
    // would otherwise leave the budget in force for later tests.
    budget_pop();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_stop());
    EXPECT_EQ(r.error().code(), "E-BUDGET-002");
  }
  // The same problem in the same pool now solves, so the earlier failures came from the budget
  // alone and the stopped runs left nothing behind that spoils a later one.
  auto ok = dsolve(p, problem, nullptr);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->solutions[0].method, "separable");
}

}  // namespace
}  // namespace talvoro::ode_test
