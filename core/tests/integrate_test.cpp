// The integration engine where Python does not reach: errors and the per-thread cells, the
// shape walkers, verification and branch checks, the residue formulas, the gate and ansatz
// fitting, the Risch–Norman ring, ansatz and sparse solver, the by-parts rewrites, the
// recognisers, AffinePoint, the Lean printers and MultiPoly::mul_term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "integrate/affine_point.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/by_parts_rewrites.hpp"
#include "integrate/definite.hpp"
#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/gate.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/lean_printers.hpp"
#include "integrate/norman.hpp"
#include "integrate/norman_ring.hpp"
#include "integrate/special.hpp"
#include "integrate/sqrt_split.hpp"
#include "integrate/strategies.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/pool.hpp"
#include "poly/multipoly.hpp"
#include "simplify/engine.hpp"
#include "series/asymptotic.hpp"

namespace talvoro::integrate_test {
namespace {

// The comma expression runs install_diff_hooks() during static initialisation and keeps true, so
// differentiation is set up before a test body starts. The fixture below installs only the
// integration hooks.
const bool kIntegrateTestHooks = (install_diff_hooks(), true);

// gtest builds a new fixture object for each test, so the pool starts empty each time and an
// ExprId must not be carried from one test to another. Many checks compare ids directly: within
// one pool, equal ids stand for the same interned expression.
struct IntegrateFixture : ::testing::Test {
  void SetUp() override { install_integration_hooks(); }
  // The hook is set by a free function and outlives the fixture object, so it is cleared here
  // rather than left for the next test.
  void TearDown() override { set_core_integrate_hook(nullptr); }
  ExprPool pool;
  // Members are initialised in declaration order, and this initialiser uses pool, so pool has to
  // stay declared above x.
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  // The span covers the by-value parameter a, which lives until f1 returns, so a one-argument call
  // needs no array of its own.
  ExprId f1(const char* name, ExprId a) { return pool.intern_func(name, std::span<const ExprId>(&a, 1)); }
  ExprId add2(ExprId a, ExprId b) { return add(pool, {a, b}); }
  ExprId mul2(ExprId a, ExprId b) { return mul(pool, {a, b}); }
  ExprId pw(ExprId a, long e) { return pow(pool, a, n(e)); }
  // The raw builders and the engine can write the same value in different forms; expected results
  // go through simp where the engine's form is the simplified one.
  ExprId simp(ExprId e) { return simplify(e, pool).value; }
  // Coefficients run from the constant term upwards: qp({-1, 1}) is x − 1 and qp({2, 0, 0, 0, 1})
  // is x⁴ + 2.
  RatUniPoly qp(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
  // Precondition: e evaluates to a finite number, because the result is dereferenced directly.
  double val(ExprId e) { return *integ::finite_value_f64(pool, e); }
};

// ---------------------------------------------------------------- errors and cells

TEST_F(IntegrateFixture, ErrorCodesMessagesAndBudgetMarkers) {
  // A budget error turned into an integration error keeps its own code, both in code() and inside
  // the message, and the remediation is the one registered for that code.
  IntegrationError steps = integration_budget_decline(BudgetTimeError(BudgetTimeError::Steps{10, 11}));
  EXPECT_TRUE(steps.is_budget_exhaustion());
  EXPECT_EQ(steps.code(), "E-BUDGET-002");
  EXPECT_TRUE(steps.message().starts_with("integrate: [E-BUDGET-002] "));
  EXPECT_EQ(steps.remediation(), remediation_for_code("E-BUDGET-002"));
  // The marker alone is enough to count as budget exhaustion. It is stripped from message(), which
  // leaves just the prefix, and with no code behind it the error falls back to E-INT-001.
  IntegrationError bare = IntegrationError::not_implemented("[[budget]]");
  EXPECT_TRUE(bare.is_budget_exhaustion());
  EXPECT_EQ(bare.message(), "integrate: ");
  EXPECT_EQ(bare.code(), "E-INT-001");
  // A bracketed code that is not accepted falls back to E-INT-001 as well, and the remediation is
  // then the integrator's general text.
  IntegrationError odd = IntegrationError::not_implemented("[[budget]][E-BUDGET-007] memory");
  EXPECT_EQ(odd.code(), "E-INT-001");
  EXPECT_TRUE(odd.remediation()->starts_with("the integrator covers rational functions"));
  // The memory refusals of exact arithmetic keep their budget codes too.
  for (const BudgetError& e : {BudgetError(BudgetError::Memory{100, 200}),
                               BudgetError(BudgetError::AddressSpace{8, 9, 1}),
                               BudgetError(BudgetError::ResultTooLarge{9, 8})}) {
    IntegrationError refused = integration_budget_decline(e);
    EXPECT_TRUE(refused.is_budget_exhaustion());
    EXPECT_EQ(refused.code(), e.code());
    EXPECT_EQ(refused.remediation(), remediation_for_code(e.code()));
  }
  // The marker counts only at the start of the text; the same characters later on are ordinary
  // words.
  IntegrationError later = IntegrationError::not_implemented("x [[budget]]");
  EXPECT_FALSE(later.is_budget_exhaustion());
  EXPECT_EQ(IntegrationError::unsupported_degree(3).message(),
            "integrate: algebraic extension of degree 3 is not supported (v1.1 supports only degree-2 / sqrt extensions)");
  // The remediation is optional, and division by zero has none.
  EXPECT_EQ(IntegrationError::division_by_zero().remediation(), std::nullopt);
  EXPECT_EQ(IntegrationError::non_elementary("t").code(), "E-INT-004");
}

TEST_F(IntegrateFixture, TowerSolvePassesShareTheOutermostAllowance) {
  {
    TowerSolveScope outer;
    // Exactly kTowerSolvePassCap checkpoints succeed. ASSERT stops the loop at the first early
    // refusal instead of reporting every later one.
    for (std::uint64_t i = 0; i < kTowerSolvePassCap; ++i) ASSERT_TRUE(tower_solve_checkpoint());
    TowerSolveScope nested;  // a nested scope does not reset the count
    EXPECT_FALSE(tower_solve_checkpoint());
  }
  // The block above must close first: only when the outer scope is gone does this one become
  // outermost and start a new count.
  TowerSolveScope fresh;  // a new outermost scope does
  EXPECT_TRUE(tower_solve_checkpoint());
  {
    // The scopes nest like a stack: the innermost one decides the mode, and once both have ended
    // with the block the mode is 0.
    LogPartModeScope two(2);
    EXPECT_EQ(log_part_mode(), 2);
    LogPartModeScope one(1);
    EXPECT_EQ(log_part_mode(), 1);
  }
  EXPECT_EQ(log_part_mode(), 0);
}

TEST_F(IntegrateFixture, CancelledCallDeclinesBeforeAnyStrategy) {
  // The cancel request is not tied to the pool or the fixture, so it is cleared before the first
  // ASSERT. An early return with the request still set would cancel the tests that follow.
  request_cancel();
  auto r = core_integrate(pool, x, x);
  clear_cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-BUDGET-003");
  // text() keeps the raw marker that message() strips, so callers can still recognise the budget
  // case from the stored text.
  EXPECT_TRUE(std::string(r.error().text()).starts_with("[[budget]][E-BUDGET-003] "));
  // The early exit leaves no open integration level behind.
  EXPECT_EQ(integrate_depth(), 0u);
}

// A stand-in Risch tower that declines, to check that its text is the final one.
IntegrationOutcome integ_test_tower_decline(ExprId, ExprId, const ExprPool&) {
  return std::unexpected(IntegrationError::not_implemented("tower says no"));
}
// Claims every integrand, so the declining tower is consulted for whatever the test integrates.
bool integ_test_tower_applies(ExprId, ExprId, const ExprPool&) { return true; }

TEST_F(IntegrateFixture, TowerDeclineTextWinsWhenEverythingDeclines) {
  set_risch_tower_strategy(&integ_test_tower_applies, &integ_test_tower_decline);
  const ExprId floor = f1("floor", x);
  auto r = core_integrate(pool, floor, x);
  set_risch_tower_strategy(nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tower says no");
  // Same pool and same integrand, now without a tower: the text changes to the plain unevaluated
  // integral, so the first decline was not remembered.
  auto r2 = core_integrate(pool, floor, x);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "∫ floor(x)");
}

// ---------------------------------------------------------------- walkers

TEST_F(IntegrateFixture, TowerMonomialsAndRadicalWalkers) {
  const ExprId ex = f1("exp", x);
  // The argument x + exp(x) holds a second exponential, so the walker has to report the outer node
  // first and then the one inside it.
  const ExprId outer = f1("exp", add2(x, ex));
  auto m = tower_monomials_of(pool, outer, x);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].node, outer);
  EXPECT_EQ(m[1].node, ex);
  // exp(x) occurs in both factors but is listed once.
  EXPECT_EQ(tower_monomials_of(pool, mul2(ex, pw(ex, 2)), x).size(), 1u);
  // A log or exp whose argument is free of x is a constant, not a tower monomial.
  EXPECT_TRUE(tower_monomials_of(pool, add2(f1("log", n(2)), f1("exp", n(3))), x).empty());
  // sin(exp(x)) gives one monomial, not two.
  EXPECT_EQ(tower_monomials_of(pool, f1("sin", ex), x).size(), 1u);
  EXPECT_TRUE(contains_radical(pool, pow(pool, x, q(1, 2))));
  EXPECT_FALSE(contains_radical(pool, pow(pool, n(2), pow(pool, x, q(1, 2)))));  // exponents are not searched
  // The search goes down through the product, and the cube root counts only when its argument
  // contains x; cbrt(2) on the next line does not.
  EXPECT_TRUE(contains_cbrt_of_var(pool, mul2(n(3), f1("cbrt", add2(x, n(1)))), x));
  EXPECT_FALSE(contains_cbrt_of_var(pool, f1("cbrt", n(2)), x));
  const ExprId sx = f1("sqrt", x);
  const ExprId nested = f1("sqrt", add2(x, sx));
  IdList roots;
  collect_sqrt_subterms(pool, add2(sx, mul2(sx, nested)), roots);
  // √x occurs three times, once of them inside the other root, yet each distinct root appears
  // once.
  EXPECT_EQ(roots, (IdList{sx, nested}));
  EXPECT_EQ(expr_size_key(pool, x), 0u);
  // The values fit a count of child links: x² has two children, and x + sin(x) has two plus the
  // one below sin, which makes 3.
  EXPECT_EQ(expr_size_key(pool, pw(x, 2)), 2u);
  EXPECT_EQ(expr_size_key(pool, add2(x, f1("sin", x))), 3u);
  // A DAG of doubling depth is sized without walking every path; the size saturates.
  ExprId d = x;
  // Each round uses d twice, so the size at least doubles and 80 rounds pass the 64-bit range. A
  // walk without sharing would never finish.
  for (int i = 0; i < 80; ++i) d = add2(d, mul2(d, n(2)));
  EXPECT_EQ(expr_size_key(pool, d), std::numeric_limits<std::uint64_t>::max());
  // The exponents are multiplied: (x²)³ becomes x⁶, and (x⁻¹)⁻¹ becomes x itself rather than a
  // power with exponent 1.
  EXPECT_EQ(pow_by_int(pool, pw(x, 2), 3), pw(x, 6));
  EXPECT_EQ(pow_by_int(pool, pw(x, -1), -1), x);
}

TEST_F(IntegrateFixture, MulTermShiftsEveryExponent) {
  const IdList vars{x, pool.intern_symbol("y", Domain::Real, true)};
  auto p = MultiPoly::from_expr(pool, add2(x, n(1)), vars);
  ASSERT_TRUE(p);
  // Multiplies x + 1 by 3·x·y², which gives 3x²y² + 3xy². The exponent vector follows the order of
  // vars, so {1, 2} means x¹y².
  auto r = MultiPoly::mul_term(*p, BigInt(3L), ExpVec{1, 2});
  ASSERT_TRUE(r);
  auto want = MultiPoly::from_expr(pool, simp(mul(pool, {n(3), x, pw(vars[1], 2), add2(x, n(1))})), vars);
  // The counts are compared too, because the three-iterator std::equal walks only the length of
  // the first range.
  EXPECT_EQ(r->terms.size(), want->terms.size());
  EXPECT_TRUE(std::equal(r->terms.begin(), r->terms.end(), want->terms.begin()));
  // A zero factor has to give the polynomial without terms, not terms with coefficient 0.
  EXPECT_TRUE(MultiPoly::mul_term(*p, BigInt(0L), ExpVec{1})->is_zero());
  auto big = MultiPoly::from_expr(pool, pw(x, 4000000000L), vars);
  ASSERT_TRUE(big);
  // Each exponent is accepted alone, but the sum 4400000000 is past the 32-bit unsigned limit
  // 4294967295. The product is refused instead of wrapping to a small exponent.
  EXPECT_FALSE(MultiPoly::mul_term(*big, BigInt(1L), ExpVec{400000000}));
  auto c = MultiPoly::constant_integer(vars, BigInt(-5L));
  ASSERT_EQ(c.terms.size(), 1u);
  // A constant sits under the empty exponent vector, not under {0, 0}. A second spelling of the
  // same monomial would break term-by-term comparison.
  EXPECT_TRUE(c.terms.begin()->first.empty());
  EXPECT_TRUE(MultiPoly::constant_integer({}, BigInt(0L)).is_zero());
}

// ---------------------------------------------------------------- verification and branches

TEST_F(IntegrateFixture, VerificationVerdicts) {
  EXPECT_EQ(verify_by_differentiation(pool, pw(x, 2), mul2(n(2), x), x), AntiderivativeVerdict::Exact);
  EXPECT_EQ(verify_by_differentiation(pool, pw(x, 3), mul2(n(2), x), x), AntiderivativeVerdict::NotVerified);
  const ExprId a = pool.intern_symbol("a", Domain::Positive, true);
  const ExprId k = pool.intern_symbol("k", Domain::Integer, true);
  std::vector<ExprId> params;
  collect_free_parameters(pool, mul(pool, {a, k, pool.intern_symbol("pi", Domain::Real, true), pos_infinity(pool), x}), x,
                          params);
  // The integration variable, pi and infinity are not parameters; the others come back in the
  // order a, k.
  EXPECT_EQ(params, (std::vector<ExprId>{a, k}));
  const ExprId three = mul(pool, {a, k, pool.intern_symbol("b", Domain::Real, true), x});
  // The derivative of a·k·b·x² is 2·a·k·b·x, twice the integrand, so sampling has to reject it.
  EXPECT_EQ(verify_antiderivative_sampled(pool, mul2(three, x), three, x), AntiderivativeVerdict::NotVerified);
  EXPECT_EQ(verify_antiderivative_sampled(pool, mul(pool, {a, k, x}), mul2(a, k), x), AntiderivativeVerdict::Exact);
  // ∫ x·e^(−c·x) dx = x·e^(−c·x)·(−c)⁻¹ − e^(−c·x)·c⁻²: the simplifier leaves (−c)⁻¹ alone, so no
  // exact zero difference; the parameter is sampled. The other sign of the second term is wrong.
  const ExprId c = pool.intern_symbol("c", Domain::Real, true);
  const ExprId e = f1("exp", mul(pool, {n(-1), c, x}));
  const ExprId first = mul(pool, {x, e, pw(mul2(n(-1), c), -1)});
  // Differentiating the first term gives x·e − e/c and this one adds e/c, so the sum is the
  // integrand. With the sign flipped, as in wrong, −2e/c is left over.
  const ExprId right = add2(first, mul(pool, {n(-1), e, pw(c, -2)}));
  const ExprId wrong = add2(first, mul(pool, {e, pw(c, -2)}));
  // Numeric rather than Exact: the verdict records that sampling, not a symbolic zero, carried the
  // check.
  EXPECT_EQ(verify_by_differentiation(pool, right, mul2(x, e), x), AntiderivativeVerdict::Numeric);
  EXPECT_EQ(verify_by_differentiation(pool, wrong, mul2(x, e), x), AntiderivativeVerdict::NotVerified);
}

TEST_F(IntegrateFixture, BranchChecks) {
  // exp and whole powers are single-valued, so no branch check is needed for them; a fractional
  // power or a logarithm has a cut.
  EXPECT_FALSE(has_branch_cut_construct(pool, mul2(x, f1("exp", x))));
  EXPECT_FALSE(has_branch_cut_construct(pool, pw(x, 3)));
  EXPECT_TRUE(has_branch_cut_construct(pool, pow(pool, x, q(1, 2))));
  EXPECT_TRUE(has_branch_cut_construct(pool, f1("log", x)));
  // F = (2/3)·x^(3/2) follows the principal branch of sqrt(x) at the negative sample points;
  // its negation is reported at the first point where the integrand is not real.
  const ExprId sx = f1("sqrt", x);
  const ExprId good = mul2(q(2, 3), pow(pool, x, q(3, 2)));
  EXPECT_EQ(branch_mismatch_at_samples(pool, good, sx, x), std::nullopt);
  const ExprId bad = mul(pool, {q(2, 3), pow(pool, x, q(3, 2)), n(-1)});
  EXPECT_EQ(branch_mismatch_at_samples(pool, bad, sx, x), std::optional<double>(-0.3719));
  // Interval continuity: log|x| style antiderivatives are tested by the jump scan; here an
  // antiderivative that cannot be evaluated where the integrand is complex.
  EXPECT_EQ(branch_continuity_on_interval(pool, good, sx, x, 1, 1), std::nullopt);
  // atan is continuous across the whole interval, so nothing is reported.
  EXPECT_EQ(branch_continuity_on_interval(pool, f1("atan", x), pw(add2(n(1), pw(x, 2)), -1), x, -1, 1), std::nullopt);
}

// √x·√(x + 1) is real for x < −1 as well, where it equals −√(x² + x): an antiderivative built
// from the merged root differentiates back to the integrand only for x > 0, and the real
// comparison never sees x < −1 (√x has no real value there).
TEST_F(IntegrateFixture, VerificationComparesWhereTheRadicandsAreNegative) {
  const ExprId s0 = f1("sqrt", x), s1 = f1("sqrt", add2(x, n(1)));
  const ExprId f = mul2(s0, s1);
  // Builds the antiderivative around whichever form of the root is passed in, so the two
  // candidates below differ only in the branch that y follows.
  auto antiderivative_with = [&](ExprId y) {
    // ∫ y dx for y² = x² + x: (2x + 1)/4 · y − 1/8 · log(2x + 1 + 2y).
    const ExprId u = add2(mul2(n(2), x), n(1));
    // With u = 2x + 1, y' = u/(2y) and u² = 4y² + 1. The first term differentiates to y + 1/(8y)
    // and the logarithm contributes −1/(8y), leaving y. Only y² = x² + x is used, so the formula
    // holds for either sign of y.
    return add2(mul(pool, {q(1, 4), u, y}), mul2(q(-1, 8), f1("log", add2(u, mul2(n(2), y)))));
  };
  const ExprId merged = antiderivative_with(f1("sqrt", add2(pw(x, 2), x)));
  const ExprId kept = antiderivative_with(f);
  // The branch points are the zeros of the two radicands, in ascending order; they cut the line
  // into the three intervals that need samples.
  EXPECT_EQ(branch_points_on_line(pool, f, x), (std::vector<double>{-1.0, 0.0}));
  const std::vector<double> samples = branch_interval_samples(pool, f, x);
  // The stretch below −1 must be sampled, since it is the only one where the two forms differ. At
  // x = −2, √−2·√−1 is i√2·i = −√2, while √(4 − 2) is +√2.
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](double t) { return t < -1; }));
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](double t) { return -1 < t && t < 0; }));
  EXPECT_EQ(verify_by_differentiation(pool, merged, f, x), AntiderivativeVerdict::NotVerified);
  // verdict_accepts takes any passing verdict, because it does not matter here whether the match
  // was symbolic or sampled.
  EXPECT_TRUE(verdict_accepts(verify_by_differentiation(pool, kept, f, x)));
  const std::optional<double> at = branch_mismatch_at_samples(pool, merged, f, x);
  ASSERT_TRUE(at.has_value());
  // Between −1 and 0 one factor is imaginary and the other real, so the product still equals the
  // merged root. A mismatch can therefore be reported only left of −1.
  EXPECT_LT(*at, -1.0);
  EXPECT_EQ(branch_mismatch_at_samples(pool, kept, f, x), std::nullopt);
  // Putting the product back: √(x² + x) is √x·√(x + 1), and √(4x² + 4x) is 2·√x·√(x + 1).
  auto back = integ::unmerge_square_roots(pool, merged, f, x);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(verdict_accepts(verify_by_differentiation(pool, *back, f, x)));
  const ExprId scaled = f1("sqrt", add2(mul2(n(4), pw(x, 2)), mul2(n(4), x)));
  // The radicand 4x² + 4x is 4·x·(x + 1), so the constant comes out of the root as 2. The equality
  // also fixes the form of the result: the simplified 2·√x·√(x + 1).
  auto twice = integ::unmerge_square_roots(pool, scaled, f, x);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, simp(mul2(n(2), f)));
  // A negative factor is another root: √(−x² − x) is not ±√x·√(x + 1) times a real constant.
  EXPECT_FALSE(integ::unmerge_square_roots(pool, f1("sqrt", mul2(n(-1), add2(pw(x, 2), x))), f, x).has_value());
  // The inverse hyperbolic functions have principal values off their real domains.
  auto atanh2 = eval_complex_at(pool, f1("atanh", x), x, 2.0);
  // The value follows ½·(log(1 + x) − log(1 − x)): at 2 this is ½·log 3 − iπ/2, and ½·log 3 equals
  // atanh(½).
  ASSERT_TRUE(atanh2.has_value());
  EXPECT_NEAR(atanh2->real(), std::atanh(0.5), 1e-15);
  EXPECT_NEAR(atanh2->imag(), -M_PI / 2, 1e-15);
  // Below 1 the value is i·acos(x), so at ½ it is purely imaginary with modulus π/3.
  auto acosh_half = eval_complex_at(pool, f1("acosh", x), x, 0.5);
  ASSERT_TRUE(acosh_half.has_value());
  EXPECT_NEAR(acosh_half->real(), 0.0, 1e-15);
  EXPECT_NEAR(acosh_half->imag(), M_PI / 3, 1e-15);
}

// ---------------------------------------------------------------- scans

TEST_F(IntegrateFixture, ScansFindBlowUpsAndJumps) {
  // tan has its pole at π/2 ≈ 1.571, inside the range from 0 to 2. The zero integrand on the next
  // line must give no finding.
  EXPECT_TRUE(integ::integrand_blowup_scan(pool, f1("tan", x), x, 0, 2, {}).has_value());
  EXPECT_FALSE(integ::integrand_blowup_scan(pool, n(0), x, 0, 2, {}).has_value());
  // atan(1/x) jumps by π at 0 although its derivative −1/(1 + x²) is bounded.
  const ExprId F = f1("atan", pw(x, -1));
  const ExprId f = mul2(n(-1), pw(add2(n(1), pw(x, 2)), -1));
  // The bounded derivative hides the jump from a scan of the integrand, so F itself has to be
  // scanned.
  auto j = integ::antiderivative_jump_scan(pool, F, f, x, -1, 2, {});
  ASSERT_TRUE(j.has_value());
  // The match ends at the ≈ sign, so the digits of the reported position may change without
  // failing the test.
  EXPECT_NE(j->find("is discontinuous at x ≈"), std::string::npos);
  EXPECT_FALSE(integ::antiderivative_jump_scan(pool, f1("atan", x), pw(add2(n(1), pw(x, 2)), -1), x, -1, 2, {}));
  // The same jump with a parameter: atan(a/x) for a = 1.07 is found under the probe's bindings.
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  const ExprId Fa = f1("atan", mul2(a, pw(x, -1)));
  const ExprId fa = simp(diff(Fa, x, pool)->value);
  // One binding that exposes the jump is enough; after the first hit the short-circuit skips the
  // remaining scans.
  bool found = false;
  for (const F64Bindings& b : integ::parameter_probe_assignments(pool, IdList{a}, -1, 2))
    found = found || integ::antiderivative_jump_scan(pool, Fa, fa, x, -1, 2, b).has_value();
  EXPECT_TRUE(found);
  // Three symbols give 44 assignments in total. Changing how the probe combines values changes
  // this sum, and with it the cost of each parametric scan.
  EXPECT_EQ(integ::parameter_probe_assignments(pool, IdList{a, x, pool.intern_symbol("c", Domain::Real, true)}, 0, 1).size(),
            11u + 33u);
  // The exponent is printed without a plus sign or padding zeros, unlike printf's %e, and a whole
  // number prints without a decimal part.
  EXPECT_EQ(integ::exp_f64(3.2e14), "3.2e14");
  EXPECT_EQ(integ::plain_f64(1.0), "1");
}

TEST_F(IntegrateFixture, PolesOfTheFunctionsInsideAnAntiderivative) {
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  // Built from the symbol pi and an exact fraction, not from a double, because the pole test has
  // to tell π/2 itself from a nearby number such as 1.57.
  const ExprId half_pi = mul2(pi, q(1, 2));
  // −log(cos x) at π/2: the logarithm's argument encloses 0 there, at 1.57 it does not.
  const ExprId F = mul2(n(-1), f1("log", f1("cos", x)));
  // The answer is the subterm that has the pole, log(cos x), not the whole antiderivative.
  EXPECT_EQ(integ::pole_at_point(pool, F, x, half_pi), std::optional<ExprId>(f1("log", f1("cos", x))));
  EXPECT_EQ(integ::pole_at_point(pool, F, x, q(157, 100)), std::nullopt);
  // tan(x/2) has its pole at π, the negative power of sin x at 0 and π; a square root is only a
  // branch point, not a pole.
  EXPECT_TRUE(integ::pole_at_point(pool, f1("atan", f1("tan", mul2(x, q(1, 2)))), x, pi).has_value());
  EXPECT_TRUE(integ::pole_at_point(pool, pw(f1("sin", x), -1), x, pi).has_value());
  EXPECT_FALSE(integ::pole_at_point(pool, f1("sqrt", x), x, n(0)).has_value());
  // Values: sin(π)^−1 and tan(π/2) sit at poles although f64 shows them as large finite numbers.
  EXPECT_TRUE(integ::pole_in_value(pool, pw(f1("sin", pi), -1)).has_value());
  // The search goes through the factor 3 and the atan down to tan(π/2).
  EXPECT_TRUE(integ::pole_in_value(pool, mul2(n(3), f1("atan", f1("tan", half_pi)))).has_value());
  EXPECT_FALSE(integ::pole_in_value(pool, f1("tan", n(1))).has_value());
  // sin(3) ≈ 0.141 is small but not zero, so being near a pole is not enough.
  EXPECT_FALSE(integ::pole_in_value(pool, pw(f1("sin", n(3)), -1)).has_value());
  // The one-sided behaviour: x·log x settles to 0 at 0+, −log(cos x) grows without bound at π/2−.
  const auto settles = integ::end_behaviour(pool, mul2(x, f1("log", x)), x, 0.0, 1.0, 1.0);
  ASSERT_TRUE(settles.approaches.has_value());
  EXPECT_LT(std::abs(*settles.approaches), 1e-9);
  EXPECT_TRUE(integ::end_behaviour(pool, F, x, M_PI / 2, -1.0, M_PI / 2).unbounded);
}

TEST_F(IntegrateFixture, SingularityScanSeesJumpsAcrossPolesAndBranchPoints) {
  // √(tan x) is real left of π/2 and imaginary right of it; its antiderivative jumps there by π
  // in modulus, while it is continuous at π, where tan x only passes through 0.
  // With u = √(tan x): F = (√2/2)·(atan(√2·u + 1) + atan(√2·u − 1)) + (√2/4)·log((u² − √2·u + 1)/(u² + √2·u + 1)).
  const ExprId f = f1("sqrt", f1("tan", x));
  const ExprId r2 = f1("sqrt", n(2)), ru = mul2(r2, f);
  // The two logarithms are kept apart, with weights 1/4 and −1/4, instead of one logarithm of the
  // quotient.
  const ExprId F = add(pool, {mul(pool, {q(1, 2), r2, f1("atan", add2(ru, n(1)))}),
                              mul(pool, {q(1, 2), r2, f1("atan", add2(ru, n(-1)))}),
                              mul(pool, {q(1, 4), r2, f1("log", add(pool, {pw(f, 2), mul2(n(-1), ru), n(1)}))}),
                              mul(pool, {q(-1, 4), r2, f1("log", add(pool, {pw(f, 2), ru, n(1)}))})});
  const auto dF = diff(F, x, pool);
  ASSERT_TRUE(dF.has_value());
  // 0.3 and 1.2 lie left of π/2, and 2.5 lies right of it, where tan is negative and the root
  // imaginary. F' matches on both sides, so the jump found below belongs to F and not to a wrong
  // derivative.
  for (double t : {0.3, 1.2, 2.5}) {
    auto d = eval_complex_at(pool, dF->value, x, t);
    ASSERT_TRUE(d.has_value());
    EXPECT_LT(std::abs(*d - std::sqrt(std::complex<double>(std::tan(t), 0.0))), 1e-12) << t;
  }
  // The result has two layers: the outer optional says whether the scan could be carried out, the
  // inner one holds the finding. Both are asserted before the text is read.
  auto jump = integ::antiderivative_singularity_scan(pool, F, x, 1, 4, {});
  ASSERT_TRUE(jump.has_value());
  ASSERT_TRUE(jump->has_value());
  EXPECT_NE((*jump)->find("is not continuous at x ≈ 1.57079"), std::string::npos);
  // This range contains π but not π/2. The outer value is present and the inner one empty, which
  // means scanned without a finding.
  auto smooth = integ::antiderivative_singularity_scan(pool, F, x, 2, 3.5, {});
  ASSERT_TRUE(smooth.has_value());
  EXPECT_FALSE(smooth->has_value());
  // log((1 + tan(x/2)²)) is symmetric about π and unbounded there: no jump, but no limit either.
  const ExprId G = f1("log", add2(n(1), pw(f1("tan", mul2(x, q(1, 2))), 2)));
  // Comparing the values on both sides of π would show no difference, so growth has to be tested
  // separately from a jump.
  auto unbounded = integ::antiderivative_singularity_scan(pool, G, x, 1, 4, {});
  ASSERT_TRUE(unbounded.has_value() && unbounded->has_value());
  EXPECT_NE((*unbounded)->find("is unbounded"), std::string::npos);
  // Where the integrand is real on one stretch and imaginary on another, the stretch is found with
  // the signs of its imaginary part: one sign for √(tan x) past π/2, both for asin over [−3, 3]
  // (−asin(−x) = asin(x) off [−1, 1] too).
  auto st = integ::nonreal_stretch(pool, f, x, 1, 4);
  ASSERT_TRUE(st.has_value());
  EXPECT_GT(st->at, M_PI / 2);
  EXPECT_TRUE(st->positive_imag && !st->negative_imag);
  // Beyond 1 and below −1 the imaginary parts of asin have opposite signs, so both flags have to
  // be set.
  auto sym = integ::nonreal_stretch(pool, f1("asin", x), x, -3, 3);
  ASSERT_TRUE(sym.has_value());
  EXPECT_TRUE(sym->positive_imag && sym->negative_imag);
  // The range ends at 1.5, before π/2 ≈ 1.571, so tan x stays positive and the root real.
  EXPECT_FALSE(integ::nonreal_stretch(pool, f, x, 0.5, 1.5).has_value());
}

TEST_F(IntegrateFixture, ArgumentsThatAreNotAnIntegral) {
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId lt = pred_lt(pool, x, y);
  // x < y is a truth value, not a number. The walker finds it inside the product and returns that
  // operand.
  EXPECT_EQ(truth_value_operand(pool, mul2(x, lt)), std::optional<ExprId>(lt));
  EXPECT_EQ(truth_value_operand(pool, add2(x, f1("sin", x))), std::nullopt);
  // The integration variable must be a symbol. The number 0 here and the sum x + 1 in the definite
  // call below are both refused.
  auto r = core_integrate(pool, pw(x, 2), n(0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "E-INT-001");
  EXPECT_FALSE(core_integrate(pool, lt, x).has_value());
  EXPECT_FALSE(core_integrate_definite(pool, pw(x, 2), add2(x, n(1)), n(0), n(1)).has_value());
}

// ---------------------------------------------------------------- residues

TEST_F(IntegrateFixture, RouthHurwitzAndSquareRoots) {
  // True means that all roots lie strictly in the left half-plane: x + 1 has the root −1, and (x +
  // 1)³ on the next line has it three times.
  EXPECT_TRUE(integ::is_hurwitz(qp({1, 1})));
  EXPECT_TRUE(integ::is_hurwitz(qp({1, 3, 3, 1})));
  EXPECT_FALSE(integ::is_hurwitz(qp({-1, 1})));
  EXPECT_FALSE(integ::is_hurwitz(qp({1, 0, 1})));  // roots on the axis
  // A nonzero constant has no roots, so the condition holds trivially; the zero polynomial is
  // refused.
  EXPECT_TRUE(integ::is_hurwitz(qp({5})));
  EXPECT_FALSE(integ::is_hurwitz(RatUniPoly()));
  EXPECT_EQ(*integ::sqrt_rational_expr(pool, BigRat::from_i64(4)), n(2));
  // 8/9 is 2²·2/3², so 2/3 comes out and one factor 2 stays under the root.
  EXPECT_EQ(*integ::sqrt_rational_expr(pool, BigRat::from_i64(8, 9)), mul2(q(2, 3), pow(pool, n(2), q(1, 2))));
  EXPECT_FALSE(integ::sqrt_rational_expr(pool, BigRat::from_i64(0)));
  const long p = 100003;  // a prime above the trial bound stays under the root
  // p² is 10000600009, a perfect square that is left under the root because its prime factor is
  // not found by trial division. The result is still correct, only less simplified.
  auto big = integ::sqrt_rational_expr(pool, BigRat::from_i64(p * p));
  EXPECT_EQ(*big, pow(pool, n(p * p), q(1, 2)));
}

TEST_F(IntegrateFixture, ResidueRoutes) {
  // The result is discarded, so this line exercises only that the call returns for a list with
  // zero leading coefficients.
  auto v = integ::residue_closed_form(pool, qp({1}), qp({1, 0, 1, 0, 0, 0}));  // trailing zeros are the caller's job
  (void)v;
  EXPECT_NEAR(val(*integ::residue_closed_form(pool, qp({1}), qp({1, 0, 1}))), M_PI, 1e-15);
  // The discriminant of x² + x + 1 is −3, which gives 2π/√3.
  EXPECT_NEAR(val(*integ::residue_closed_form(pool, qp({1}), qp({1, 1, 1}))), 2 * M_PI / std::sqrt(3.0), 1e-14);
  // The integral of 1/(x⁴ + 2) is π/(2·2^(1/4)) ≈ 1.321; the two √2 factors in the expected value
  // cancel.
  EXPECT_NEAR(val(*integ::residue_closed_form(pool, qp({1}), qp({2, 0, 0, 0, 1}))), M_PI / (2 * std::pow(2.0, 0.25) * std::sqrt(2.0)) * std::sqrt(2.0), 1e-12);
  // 1/(x² + 1)³ = 3π/8 by the spectral route.
  const RatUniPoly cube = qpoly_mul(qp({1, 0, 1}), qpoly_mul(qp({1, 0, 1}), qp({1, 0, 1})));
  EXPECT_EQ(*integ::residue_closed_form(pool, qp({1}), cube), simp(mul2(q(3, 8), pool.intern_symbol("pi", Domain::Real, true))));
  // The enclosure is checked as a pair of bounds around 3π/8 ≈ 1.178, so it may be wide but must
  // not miss the value.
  auto enc = integ::real_line_enclosure(pool, qp({1}), cube);
  ASSERT_TRUE(enc);
  EXPECT_LE(enc->first, 3 * M_PI / 8);
  EXPECT_GE(enc->second, 3 * M_PI / 8);
  // The roots are ±i, ±i√2 and ±i√3, so each quadratic factor has one root in either half-plane.
  // The decline must state that reason and the full degree 6.
  const RatUniPoly three = qpoly_mul(qp({1, 0, 1}), qpoly_mul(qp({2, 0, 1}), qp({3, 0, 1})));
  auto d = integ::residue_closed_form(pool, qp({1}), three);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("degree 2 has roots in both half-planes"), std::string::npos);
  EXPECT_NE(d.error().find("this one is degree 6"), std::string::npos);
}

// ---------------------------------------------------------------- gate and ansatz fitting

TEST_F(IntegrateFixture, GateVerdicts) {
  GateIntegrand f{{}, mul2(n(2), x)};
  GateSamples s{{0.5, 1.5, 2.5}, {}, {}};
  GateOptions o;
  // With default options the difference simplifies to zero, and that settles the verdict before
  // the samples matter.
  auto v = gate_verify_antiderivative(pool, pw(x, 2), f, x, s, o);
  EXPECT_TRUE(std::holds_alternative<GateVerdict::SymbolicZero>(v.v));
  // A symbolic zero reaches level 2, so asking for 3 turns a correct antiderivative into a
  // rejection that reports the level reached.
  o.required_level = 3;
  v = gate_verify_antiderivative(pool, pw(x, 2), f, x, s, o);
  auto* lvl = std::get_if<GateRejection>(&v.v);
  ASSERT_TRUE(lvl);
  EXPECT_EQ(std::get<GateRejection::InsufficientLevel>(lvl->v).achieved, 2);
  o = GateOptions{};
  // Turns the symbolic route off, so the verdicts below depend on samples and boxes alone. With no
  // sample points, zero agreeing points cannot meet the minimum of 1.
  o.simplify = false;
  o.min_samples = 1;
  v = gate_verify_antiderivative(pool, pw(x, 2), f, x, GateSamples{}, o);
  EXPECT_EQ(std::get<GateRejection::TooFewSamples>(std::get<GateRejection>(v.v).v).agreeing, 0u);
  // The derivative 3x² is 0.75 at 0.5, where the integrand is 1, so the first sample already
  // disagrees.
  v = gate_verify_antiderivative(pool, pw(x, 3), f, x, s, o);
  EXPECT_TRUE(std::holds_alternative<GateVerdict::Mismatch>(v.v));
  // A required interval check without a box is a rejection, although all three samples agree;
  // adding the box [0, 1] turns it into a bounded verdict.
  o.box_check = BoxCheckMode::Required;
  v = gate_verify_antiderivative(pool, pw(x, 2), f, x, s, o);
  EXPECT_EQ(std::get<GateRejection::BoxCheckFailed>(std::get<GateRejection>(v.v).v).reason,
            "the caller supplied no in-domain box");
  s.boxes = {{0.0, 1.0}};
  v = gate_verify_antiderivative(pool, pw(x, 2), f, x, s, o);
  EXPECT_TRUE(std::holds_alternative<GateVerdict::Bounded>(v.v));
  // The point and the range are the same in both calls. Only the two lists differ, and with both
  // empty the point is not admissible.
  EXPECT_TRUE(gate_admissible_point(0.5, 0, 1, {0.25}, {1.0}));
  EXPECT_FALSE(gate_admissible_point(0.5, 0, 1, {}, {}));
}

// Acceptance alone skips only interval work that cannot change it: where a level above sampling
// is required, or the interval check is required, the answer still follows the boxes.
TEST_F(IntegrateFixture, GateAcceptanceAgreesWithTheVerdict) {
  const GateIntegrand f{{}, mul2(n(2), x)};
  // One row: a candidate antiderivative of 2x, the interval mode, the required level, the boxes
  // offered and the expected answer.
  struct AcceptCase {
    ExprId F;
    BoxCheckMode mode;
    std::uint8_t level;
    std::vector<std::pair<double, double>> boxes;
    bool accepted;
  };
  // x² passes at level 0 with or without a box, but level 1 and the required mode both need one.
  // x³ fails on the samples, and its box cannot rescue it.
  const std::vector<AcceptCase> cases{
      {pw(x, 2), BoxCheckMode::Attempt, 0, {{0.0, 1.0}}, true},
      {pw(x, 2), BoxCheckMode::Attempt, 0, {}, true},
      {pw(x, 2), BoxCheckMode::Attempt, 1, {{0.0, 1.0}}, true},
      {pw(x, 2), BoxCheckMode::Attempt, 1, {}, false},
      {pw(x, 2), BoxCheckMode::Required, 0, {}, false},
      {pw(x, 3), BoxCheckMode::Attempt, 0, {{0.0, 1.0}}, false},
  };
  for (const AcceptCase& c : cases) {
    GateOptions o;
    // With simplification on, the x² rows would be settled by the symbolic zero and the boxes
    // would not matter.
    o.simplify = false;
    o.box_check = c.mode;
    o.required_level = c.level;
    const GateSamples s{{0.5, 1.5, 2.5}, c.boxes, {}};
    // Both entry points are held to the same expected value, so the shortcut cannot drift away
    // from the full verdict unnoticed.
    EXPECT_EQ(gate_accepts_antiderivative(pool, c.F, f, x, s, o), c.accepted);
    EXPECT_EQ(gate_verify_antiderivative(pool, c.F, f, x, s, o).accepted(), c.accepted);
  }
}

// A tape gives every root what gate_eval_f64 gives it: shared nodes, and roots without a value
// (log of a negative number is NaN, a free symbol has none).
TEST_F(IntegrateFixture, GateTapeAgreesWithTheEvaluator) {
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  // The same node is used by the first two roots, so the tape has to serve one subexpression to
  // several results.
  const ExprId s = f1("sqrt", add2(pw(x, 2), n(1)));
  const std::vector<ExprId> roots{mul2(x, s), add2(s, pw(s, 3)), f1("log", add2(x, n(-2))), add2(x, y), q(1, 3),
                                  f1("sin", x)};
  const GateTape tape(pool, roots, x);
  for (double t : {-1.5, 0.0, 0.7, 3.0}) {
    const std::vector<std::optional<double>> got = tape.values(t);
    ASSERT_EQ(got.size(), roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const std::optional<double> want = gate_eval_f64(pool, roots[i], x, t);
      // Presence is asserted first, because the comparisons below dereference both sides.
      ASSERT_EQ(got[i].has_value(), want.has_value()) << i << " at " << t;
      if (!want) continue;
      // NaN never compares equal to itself, so it needs its own branch. log(x − 2) takes it at
      // −1.5, 0 and 0.7, while at 3 the value is log 1 = 0.
      if (std::isnan(*want)) {
        EXPECT_TRUE(std::isnan(*got[i]));
      } else {
        // Exact equality, with no tolerance: the tape must round the same way as the evaluator.
        EXPECT_EQ(*got[i], *want) << i << " at " << t;
      }
    }
    EXPECT_FALSE(got[3]);
    // Checks against a formula written in C++, so an error shared by the tape and the evaluator
    // would still show.
    EXPECT_DOUBLE_EQ(*got[0], t * std::sqrt(t * t + 1));
  }
}

TEST_F(IntegrateFixture, AnsatzFittingSnapsAndGates) {
  // f = 1/3·cos(x) + 2·x: basis sin(x), x², fitted to (1/3, 1).
  const ExprId f = add2(mul2(q(1, 3), f1("cos", x)), mul2(n(2), x));
  auto integrand = [&](double t) { return gate_eval_f64(pool, f, x, t); };
  std::vector<double> pts{0.1, 0.4, 0.9, 1.3, 2.2};
  AnsatzFitOptions fo;
  // The basis is differentiated and matched to the integrand: cos x needs the coefficient 1/3 and
  // 2x needs 1.
  auto c = fit_ansatz_coefficients(pool, IdList{f1("sin", x), pw(x, 2)}, x, pts, integrand, fo);
  ASSERT_TRUE(c);
  // Exact comparison of doubles: the fit has to land on 1/3 itself, not merely close to it.
  EXPECT_EQ((*c)[0], 1.0 / 3.0);
  EXPECT_EQ((*c)[1], 1.0);
  // Two points for two unknowns would fit exactly and leave nothing to check the fit against, so
  // the call declines.
  EXPECT_FALSE(fit_ansatz_coefficients(pool, IdList{f1("sin", x), pw(x, 2)}, x, {0.1, 0.2}, integrand, fo));
  // The second column is twice the first, so the normal equations are singular and have no unique
  // solution.
  EXPECT_FALSE(solve_normal_equations({{1, 2}, {2, 4}, {3, 6}}, {1, 2, 3}, 2));
  // Turns a fitted double into an exact number: 1/3 within 1e-12, otherwise the nearest integer.
  // The gate then judges the exact expression.
  GateRecognise rec = [](const ExprPool& p, double v) {
    return std::fabs(v - 1.0 / 3.0) < 1e-12 ? rational_to_expr(p, BigRat::from_i64(1, 3)) : expr_from_i64(p, std::llround(v));
  };
  // The first basis differentiates to −sin x and cannot match f, so the search has to go on to the
  // second.
  auto best = fit_and_gate_ansatz(pool, {IdList{f1("cos", x)}, IdList{f1("sin", x), pw(x, 2)}}, pts, integrand, rec,
                                  GateIntegrand{{}, f}, x, GateSamples{pts, {}, {}}, fo, GateOptions{});
  ASSERT_TRUE(best);
  EXPECT_TRUE(best->first.accepted());
  EXPECT_EQ(best->second, simp(add2(mul2(q(1, 3), f1("sin", x)), pw(x, 2))));
}

// ---------------------------------------------------------------- Risch–Norman

TEST_F(IntegrateFixture, RingLatticeOfExponentials) {
  // The exponents 1/2 and 1/3 are both multiples of 1/6, so x and exp(x/6) suffice as generators
  // and the scale is 6.
  auto r = integ::build_exp_log_ring(pool, add2(f1("exp", mul2(q(1, 2), x)), f1("exp", mul2(q(1, 3), x))), x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->gens.size(), 2u);
  EXPECT_EQ(r->scale.to_decimal(), "6");
  // exp(x/2) is the third power of exp(x/6), hence total degree 3. exp(x/12) below would need half
  // a power, so it is refused instead of being added as a generator.
  auto cube = integ::expr_to_ring(*r, pool, f1("exp", mul2(q(1, 2), x)), 0);
  ASSERT_TRUE(cube);
  EXPECT_EQ(MultiPoly::total_degree(cube->numer), 3u);
  auto outside = integ::expr_to_ring(*r, pool, f1("exp", mul2(q(1, 12), x)), 0);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(),
            "generators are not certifiably independent: exponential argument falls outside the reduced lattice");
  // exp(log x) is x itself. Treating it as a new independent generator would make the ring's zero
  // test unreliable.
  auto dep = integ::build_exp_log_ring(pool, f1("exp", f1("log", x)), x);
  ASSERT_FALSE(dep);
  EXPECT_NE(dep.error().display().find("ℚ-combination of the tower's logarithms"), std::string::npos);
  // log(2x) is log x plus a constant, so the two logarithms are not independent, whereas log x and
  // log(x + 1) below are.
  auto logs = integ::build_exp_log_ring(pool, add2(f1("log", x), f1("log", mul2(n(2), x))), x);
  ASSERT_FALSE(logs);
  EXPECT_NE(logs.error().display().find("multiplicatively dependent"), std::string::npos);
  EXPECT_TRUE(integ::build_exp_log_ring(pool, add2(f1("log", x), f1("log", add2(x, n(1)))), x));
  auto y = integ::build_exp_log_ring(pool, pool.intern_symbol("y", Domain::Real, true), x);
  EXPECT_EQ(y.error().display(), "integrand is outside the exp/log ring: free symbol `y` is outside the exp/log ring");
  // The cap is inclusive: exponent 64 is accepted and 65 is refused.
  auto p65 = integ::expr_to_ring(*r, pool, pw(x, 65), 0);
  EXPECT_EQ(p65.error().display(), "exponent magnitude exceeded the size cap");
  EXPECT_TRUE(integ::expr_to_ring(*r, pool, pw(x, 64), 0));
}

TEST_F(IntegrateFixture, SparseSolverEdgeCases) {
  using integ::SparseRow;
  using integ::SparseSystem;
  // Builds a row from (column, coefficient) pairs and a right-hand side, all given as whole
  // numbers.
  auto row = [](std::vector<std::pair<std::size_t, long>> e, long rhs) {
    SparseRow r;
    for (auto [c, v] : e) r.entries.emplace_back(c, BigRat::from_i64(v));
    r.rhs = BigRat::from_i64(rhs);
    return r;
  };
  // A row without entries and with right-hand side 1 reads 0 = 1.
  SparseSystem none{{row({}, 1)}, 1};
  EXPECT_EQ(integ::solve_sparse_rational(none).error(), integ::SparseSolveFailure::NoSolution);
  SparseSystem clash{{row({{0, 1}, {1, 1}}, 1), row({{0, 1}, {1, 1}}, 2)}, 2};
  EXPECT_EQ(integ::solve_sparse_rational(clash).error(), integ::SparseSolveFailure::NoSolution);
  // Two rows over four unknowns: x0 + 2·x1 + x2 = 4 and x1 + x2 = 1. With the free x2 set to 0, x1
  // is 1 and x0 is 2, and 2 + 2·1 = 4 confirms the first row.
  SparseSystem under{{row({{0, 1}, {1, 2}, {2, 1}}, 4), row({{1, 1}, {2, 1}}, 1)}, 4};
  auto s = integ::solve_sparse_rational(under);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[3].sign(), 0);  // a column in no row is 0
  EXPECT_EQ((*s)[2].sign(), 0);  // a free unknown is 0
  EXPECT_TRUE((*s)[0] + BigRat::from_i64(2) * (*s)[1] == BigRat::from_i64(4));
  // A repeated row reduces to 0 = 0 and must not be taken for a contradiction.
  SparseSystem twice{{row({{0, 2}}, 2), row({{0, 2}}, 2)}, 1};
  EXPECT_TRUE((*integ::solve_sparse_rational(twice))[0].is_one());
}

TEST_F(IntegrateFixture, NormanDriverOnTheSpecifiedCases) {
  auto one_over_x = integrate_parallel_risch_core(pool, pw(x, -1), x);
  ASSERT_TRUE(std::holds_alternative<NormanSolved>(one_over_x));
  EXPECT_EQ(std::get<NormanSolved>(one_over_x).antiderivative, f1("log", x));
  // The antiderivative atan(x) is not a real combination of logarithms of ring elements, so the
  // ansatz does not close. That is an error value, not a proof that no antiderivative exists.
  auto arctan = integrate_parallel_risch_core(pool, pw(add2(pw(x, 2), n(1)), -1), x);
  ASSERT_TRUE(std::holds_alternative<NormanError>(arctan));
  EXPECT_TRUE(std::get<NormanError>(arctan).is<NormanError::AnsatzDidNotClose>());
  ExprId deep = x;
  for (int i = 0; i < 255; ++i) deep = f1("exp", deep);
  auto ok = integrate_parallel_risch_core(pool, deep, x);
  // At this depth the driver may still decline for another reason; only the nesting cap must not
  // be the one it names.
  if (auto* e = std::get_if<NormanError>(&ok)) EXPECT_NE(e->display(), "expression nesting depth exceeded the size cap");
  // Two more levels bring it to 257 nested exponentials, which is over the cap.
  auto too = integrate_parallel_risch_core(pool, f1("exp", f1("exp", deep)), x);
  EXPECT_EQ(std::get<NormanError>(too).display(), "expression nesting depth exceeded the size cap");
  request_cancel();
  auto stopped = integrate_parallel_risch_core(pool, pw(x, -1), x);
  clear_cancel();
  // Cancellation has its own error kind, so it is not mistaken for an ansatz that failed to close.
  EXPECT_TRUE(std::get<NormanError>(stopped).is<NormanError::Stopped>());
}

// ---------------------------------------------------------------- by parts

TEST_F(IntegrateFixture, ByPartsClassesAndCandidates) {
  using integ::FactorClass;
  const ExprId lg = f1("log", x), ex = f1("exp", x), sn = f1("sin", x);
  // A power takes the class of its base, and 2^x on the next line is exponential because x stands
  // in the exponent.
  EXPECT_EQ(integ::factor_class(pool, pw(lg, 2), x), FactorClass::Log);
  EXPECT_EQ(integ::factor_class(pool, pow(pool, n(2), x), x), FactorClass::Exponential);
  EXPECT_EQ(integ::factor_class(pool, f1("sqrt", x), x), FactorClass::Algebraic);
  EXPECT_EQ(integ::factor_class(pool, f1("acoth", x), x), FactorClass::Other);
  auto c = integ::by_parts_candidates(pool, mul(pool, {n(3), x, ex}), x);
  // Either varying factor can serve as u, with u = x tried first. The constant 3 goes into dv, so
  // u stays simple to differentiate.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].u, x);
  EXPECT_EQ(c[0].dv, mul2(n(3), ex));
  auto s = integ::by_parts_candidates(pool, mul2(ex, sn), x);
  EXPECT_EQ(s[0].u, sn);
  auto whole = integ::by_parts_candidates(pool, mul2(n(3), lg), x);
  // Only one factor depends on x, so the single candidate takes the integrand as a whole with dv =
  // 1.
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].whole, 1);
  EXPECT_EQ(whole[0].dv, n(1));
}

TEST_F(IntegrateFixture, SquareRootRewrites) {
  const ExprId sx = f1("sqrt", x);
  EXPECT_EQ(simp(integ::normalize_sqrt_powers(pool, pw(sx, 2))), x);
  EXPECT_EQ(simp(integ::normalize_sqrt_powers(pool, pw(sx, 3))), simp(mul2(x, sx)));
  // A power of an ordinary power passes through the same rewrite without losing its value.
  EXPECT_EQ(simp(integ::normalize_sqrt_powers(pool, pw(pw(x, 2), 3))), pw(x, 6));
  const ExprId r = integ::rationalize_sqrt_denominator(pool, pw(add2(n(1), sx), -1));
  // Multiplying by the conjugate turns 1/(1 + √x) into (1 − √x)/(1 − x). The test compares values
  // and not the form, and the next check confirms that a rewrite took place.
  EXPECT_TRUE(integ::agrees_at_samples(pool, r, pw(add2(n(1), sx), -1), x));
  EXPECT_NE(r, pw(add2(n(1), sx), -1));
  auto split = integ::split_square_factor(pool, add(pool, {pw(x, 2), mul2(n(2), x), n(1)}), x);
  // x² + 2x + 1 is (x + 1)²·1: the first member is the root of the square part and the second what
  // is left. x + 1 below has no square part, so there is no result.
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, simp(add2(x, n(1))));
  EXPECT_EQ(split->second, n(1));
  EXPECT_FALSE(integ::split_square_factor(pool, add2(x, n(1)), x));
  auto merged = integ::merge_square_roots(pool, mul2(sx, f1("sqrt", add2(x, n(1)))), x);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(integ::agrees_at_samples(pool, *merged, mul2(sx, f1("sqrt", add2(x, n(1)))), x));
  // A single root leaves nothing to merge.
  EXPECT_FALSE(integ::merge_square_roots(pool, mul2(x, sx), x));
  const ExprId quotient = integ::split_root_of_quotient(pool, f1("sqrt", mul2(x, pw(add2(x, n(1)), -1))), x);
  EXPECT_TRUE(integ::agrees_at_samples(pool, quotient, f1("sqrt", mul2(x, pw(add2(x, n(1)), -1))), x));
  IdList roots;
  integ::collect_var_square_roots(pool, mul2(f1("sqrt", n(2)), sx), x, roots);
  // √2 does not depend on x and is not collected.
  EXPECT_EQ(roots, IdList{sx});
  EXPECT_EQ(integ::collect_rational_like_terms(pool, add(pool, {mul2(n(2), x), mul2(n(3), x)})), mul2(n(5), x));
  EXPECT_EQ(integ::collect_rational_like_terms(pool, add2(x, mul2(n(-1), x))), n(0));
  // Negative zero counts as zero too.
  EXPECT_TRUE(integ::is_zero_number(pool, float_from_f64(pool, 53, -0.0)));
}

// ---------------------------------------------------------------- recognisers

TEST_F(IntegrateFixture, LogDerivativeAndDetectors) {
  const ExprId lg = f1("log", x);
  // With u = log x the factor 1/x is du, so u² integrates to u³/3. The next line is the power −1,
  // where that formula would divide by 0 and the result is log u.
  EXPECT_EQ(simp(*integ::log_derivative_rule(pool, mul2(pw(lg, 2), pw(x, -1)), x)), simp(mul2(q(1, 3), pw(lg, 3))));
  EXPECT_EQ(*integ::log_derivative_rule(pool, pw(mul2(x, lg), -1), x), f1("log", lg));
  // Here du is 3/(3x + 1) dx, so the factor 2 becomes 2/3, and (2/3)·u²/2 gives the expected third
  // of the squared logarithm.
  const ExprId u = add2(mul2(n(3), x), n(1));
  EXPECT_EQ(simp(*integ::log_derivative_rule(pool, mul(pool, {n(2), f1("log", u), pw(u, -1)}), x)),
            simp(mul2(q(1, 3), pw(f1("log", u), 2))));
  // 1/x² is not a constant multiple of the derivative of log x, so the rule does not apply.
  EXPECT_FALSE(integ::log_derivative_rule(pool, mul2(lg, pw(x, -2)), x));
  EXPECT_TRUE(integ::log_integral_detector(pool, pw(f1("log", add2(mul2(n(2), x), n(1))), -2), x));
  // The detector accepts a linear argument of the logarithm, not x².
  EXPECT_FALSE(integ::log_integral_detector(pool, pw(f1("log", pw(x, 2)), -1), x));
  auto sp = integ::special_product_detector(pool, mul2(f1("exp", x), pw(x, -1)), x);
  ASSERT_TRUE(sp);
  EXPECT_TRUE(sp->starts_with("exp(x) divided by a polynomial"));
  EXPECT_FALSE(integ::special_product_detector(pool, mul2(f1("exp", x), x), x));
  // This integrand has the elementary antiderivative log(log x) found above, so the detector must
  // not claim it.
  EXPECT_FALSE(integ::special_product_detector(pool, pw(mul2(x, lg), -1), x));
  EXPECT_TRUE(integ::special_product_detector(pool, mul2(pw(x, -2), pw(lg, -1)), x));
  EXPECT_TRUE(integ::contains_inverse_trig(pool, mul2(f1("sqrt", add2(n(1), mul2(n(-1), pw(x, 2)))), f1("asin", x))));
  auto lc = integ::linear_coefficients(pool, add(pool, {mul2(n(2), x), n(3)}), x);
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->a, n(2));
  // x + x² is not linear, and the square must not be dropped silently.
  EXPECT_FALSE(integ::linear_coefficients(pool, add2(x, mul2(x, x)), x));
}

TEST_F(IntegrateFixture, PowerReductionAndMoments) {
  auto p = power_reduction_integral(pool, "sin", x, 2);
  ASSERT_TRUE(p);
  // Exact and Numeric are both accepted; only NotVerified fails the test.
  EXPECT_EQ(verify_by_differentiation(pool, *p, mul2(f1("sin", x), pw(x, -2)), x) == AntiderivativeVerdict::NotVerified,
            false);
  EXPECT_FALSE(power_reduction_integral(pool, "tan", x, 2));
  EXPECT_FALSE(power_reduction_integral(pool, "sin", x, kPowerReductionMaxSteps + 1));
  // EXPECT does not return on failure, so budget_pop is reached and the step limit does not leak
  // into later tests.
  Budget b;
  b.max_steps = 100;
  budget_push(b);
  EXPECT_FALSE(power_reduction_integral(pool, "sin", x, 100000));  // stopped, not recursed
  budget_pop();
  // Half of √(π/4) is √π/4 ≈ 0.443.
  EXPECT_NEAR(val(half_sqrt_pi_over(pool, n(4))), std::sqrt(M_PI) / 4, 1e-15);
}

// ---------------------------------------------------------------- small services

TEST(IntegrateAffinePoint, Display) {
  // The coefficient is written even when it is 1, and a zero offset is dropped. A negative offset
  // keeps its plus sign, and a zero coefficient drops n.
  EXPECT_EQ((AffinePoint{BigRat::from_i64(1), BigRat::from_i64(0)}).display(), "1*n");
  EXPECT_EQ((AffinePoint{BigRat::from_i64(2), BigRat::from_i64(-1)}).display(), "2*n + -1");
  EXPECT_EQ((AffinePoint{BigRat::from_i64(0), BigRat::from_i64(0)}).display(), "0");
  EXPECT_EQ((AffinePoint{BigRat::from_i64(1, 2), BigRat::from_i64(3)}).display(), "1/2*n + 3");
}

TEST(IntegrateLeanPrinters, Templates) {
  using P = AntiderivativePrinter;
  // The argument is wrapped in parentheses even if it already has its own, so a printer needs no
  // knowledge of what it is given.
  EXPECT_EQ((*P::print_sin())("(0 : ℝ)"), "Real.sin ((0 : ℝ))");
  EXPECT_EQ((*P::print_neg_cos())("b"), "-Real.cos (b)");
  EXPECT_EQ((*P::print_power_quotient(BigInt(3L)))("b"), "(b) ^ (3 : ℕ) / (3)");
  BigInt k;
  // 2⁶³ is one more than the largest signed 64-bit value, so the exponent has to be printed from
  // the big integer.
  mpz_ui_pow_ui(k.get(), 2, 63);
  EXPECT_EQ((*P::print_power_quotient(k))("a"), "(a) ^ (9223372036854775808 : ℕ) / (9223372036854775808)");
  EXPECT_EQ((*P::print_const_times("(2 : ℝ)", P::print_exp()))("x"), "((2 : ℝ)) * (Real.exp (x))");
  EXPECT_EQ((*P::print_times_const(P::print_exp(), "(2 : ℝ)"))("x"), "(Real.exp (x)) * ((2 : ℝ))");
  // Each operand gets its own parentheses, so the nesting of the sum stays visible in the text.
  auto sum = P::print_sum(P::print_sum(P::print_neg_cos(), P::print_sin()), P::print_exp());
  EXPECT_EQ((*sum)("t"), "((-Real.cos (t)) + (Real.sin (t))) + (Real.exp (t))");
  // Only the exact text (x : ℝ) is replaced by the point; (xy : ℝ) and (x : ℕ) have to survive.
  // Printing at "x" therefore returns the argument unchanged.
  auto chain = P::print_chain_rule("(4 : ℝ) * (x : ℝ) + (x : ℝ) + (xy : ℝ) + (x : ℕ)", "x", "Real.exp", "(4 : ℝ)", false);
  EXPECT_EQ((*chain)("x"), "(Real.exp ((4 : ℝ) * (x : ℝ) + (x : ℝ) + (xy : ℝ) + (x : ℕ))) / ((4 : ℝ))");
  // The printer is moved into the call, so chain must not be used after this line.
  EXPECT_EQ(print_and_release(std::move(chain), "(1 : ℝ)"),
            "(Real.exp ((4 : ℝ) * ((1 : ℝ)) + ((1 : ℝ)) + (xy : ℝ) + (x : ℕ))) / ((4 : ℝ))");
}

// √(N/D) = √p/√q is scored at ten sample points: (x², 1) agrees everywhere with √(x²); (1, x²)
// disagrees and is rejected at once; (−x², −1) is never finite and scores 0; among equal best
// scores the last pair wins.
TEST_F(IntegrateFixture, BestScoredPairOfASquareRootSplit) {
  const ExprId a = pw(x, 2), neg = mul2(n(-1), pw(x, 2)), four = mul2(n(4), pw(x, 2));
  EXPECT_EQ(sqrt_split_score(a, {a, n(1)}, x, pool), 10u);
  // √1/√(x²) is 1/|x| rather than |x|. An empty result means rejected, which is different from the
  // score 0 of a pair that never had a finite value.
  EXPECT_EQ(sqrt_split_score(a, {n(1), a}, x, pool), std::nullopt);
  EXPECT_EQ(sqrt_split_score(a, {neg, n(-1)}, x, pool), 0u);
  EXPECT_FALSE(best_scored_pair({}, a, x, pool));
  // One pair scores 0 and the other is rejected, and neither may win: a score of 0 means nothing
  // was confirmed.
  const std::pair<ExprId, ExprId> rejected[] = {{neg, n(-1)}, {n(1), a}};
  EXPECT_FALSE(best_scored_pair(rejected, a, x, pool));
  // (x², 1) and (4x², 4) both score 10, since √4 cancels in the quotient. The later one wins, so
  // the order of the list matters to the caller.
  const std::pair<ExprId, ExprId> pairs[] = {{neg, n(-1)}, {a, n(1)}, {n(1), a}, {four, n(4)}};
  const auto best = best_scored_pair(pairs, a, x, pool);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->score, 10u);
  EXPECT_EQ(best->p, four);
  EXPECT_EQ(best->q, n(4));
}

}  // namespace
}  // namespace talvoro::integrate_test
