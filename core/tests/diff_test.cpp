// Differentiation: every forward rule of the registry against central differences of the
// primitives' own f64 values, node shapes fixed by the rules, refusals, stops, the
// simplifier hook and reverse accumulation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"

namespace talvoro::diff_test {
namespace {

// This program differentiates: connect the primitives' forward rules to diff at start-up.
// The f64 value of an expression, functions through the registry; x is the one variable.
double eval(const ExprPool& pool, ExprId e, ExprId x, double xv) {
  // Recursive evaluation, one case per node kind the derivatives are expected to contain. Other
  // kinds record a test failure and yield NaN, which then fails the EXPECT_NEAR comparisons in the
  // caller as well.
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
      if (e == x) return xv;
      // pi is recognised by name and is the one symbol besides x with a value, so a derivative
      // that mentions it still comes out as a number.
      if (pool.symbol_name(e) == "pi") return M_PI;
      ADD_FAILURE() << "unbound symbol " << pool.symbol_name(e);
      return NAN;
    case NodeKind::Integer: return static_cast<double>(pool.integer(e).to_i64());
    case NodeKind::Rational: return mpq_get_d(pool.rational(e).get());
    case NodeKind::Add: {
      double s = 0;
      for (ExprId a : pool.args(e)) s += eval(pool, a, x, xv);
      return s;
    }
    case NodeKind::Mul: {
      double s = 1;
      for (ExprId a : pool.args(e)) s *= eval(pool, a, x, xv);
      return s;
    }
    // Exponents go through std::pow as doubles, so a negative base under a fractional exponent
    // gives NaN rather than a complex value.
    case NodeKind::Pow: return std::pow(eval(pool, pool.pow_base(e), x, xv), eval(pool, pool.pow_exp(e), x, xv));
    case NodeKind::Func: {
      std::vector<double> args;
      for (ExprId a : pool.args(e)) args.push_back(eval(pool, a, x, xv));
      // Arguments are already numbers here, in node order; the registry finds the function by name
      // and has no result where it cannot give a value.
      const auto v = call_registered_function(shared_registry(), pool.func_name(e), args);
      if (!v) ADD_FAILURE() << "no value of " << fmt_expr(pool, e) << " at " << xv;
      return v.value_or(NAN);
    }
    default: ADD_FAILURE() << "cannot evaluate " << fmt_expr(pool, e); return NAN;
  }
}

// One row of the table below. The same name may appear with several arities or points, as
// EllipticE does with one and two arguments.
struct Case {
  std::string name;
  int arity;
  double at;  // the point; the arguments are x, x/3 + 0.1 and x/5 - 0.2 in argument order
};

// For each row f is built symbolically, differentiated by diff and by grad, and both results are
// evaluated at the point and compared with one numeric slope of f itself.
TEST(DiffRegistry, EveryForwardRuleMatchesCentralDifferences) {
  // Each point lies inside the real domain with room for the step h on both sides, such as 1.7 for
  // acosh and 0.4 for asin. The rows at the end repeat some functions at points farther out.
  const Case cases[] = {
      {"sin", 1, 0.7},        {"cos", 1, 0.7},        {"exp", 1, 0.7},       {"log", 1, 0.7},
      {"sqrt", 1, 0.7},       {"tan", 1, 0.7},        {"sinh", 1, 0.7},      {"cosh", 1, 0.7},
      {"tanh", 1, 0.7},       {"asin", 1, 0.4},       {"acos", 1, 0.4},      {"atan", 1, 0.7},
      {"asinh", 1, 0.7},      {"acosh", 1, 1.7},      {"atanh", 1, 0.4},     {"erf", 1, 0.7},
      {"erfc", 1, 0.7},       {"EllipticK", 1, 0.4},  {"EllipticE", 1, 0.4}, {"EllipticE", 2, 0.9},
      {"EllipticF", 2, 0.9},  {"EllipticPi", 3, 0.9}, {"atan2", 2, 0.7},
      {"gamma", 1, 2.3},      {"lambert_w", 1, 0.7},  {"digamma", 1, 2.3},   {"bessel_j0", 1, 1.7},
      {"bessel_j1", 1, 1.7},  {"Ei", 1, 0.7},         {"li", 1, 2.5},        {"Si", 1, 0.7},
      {"Ci", 1, 0.7},         {"Shi", 1, 0.7},        {"Chi", 1, 0.7},       {"fresnels", 1, 1.3},
      {"fresnelc", 1, 1.3},   {"dilog", 1, 0.4},      {"Ei", 1, 7.5},        {"Si", 1, 9.0},
      {"fresnels", 1, 6.5},   {"dilog", 1, -3.0},
  };
  for (const Case& c : cases) {
    ExprPool pool;
    const ExprId x = pool.intern_symbol("x", Domain::Real, true);
    const ExprId third = rational_to_expr(pool, BigRat::from_i64(1, 3));
    const ExprId fifth = rational_to_expr(pool, BigRat::from_i64(1, 5));
    // At 0.9 the three arguments are 0.9, 0.9/3 + 0.1 = 0.4 and 0.9/5 - 0.2 = -0.02. They all
    // depend on x, so a rule that drops one argument's partial gives a wrong slope.
    IdList args = {x, add(pool, {mul(pool, {third, x}), rational_to_expr(pool, BigRat::from_i64(1, 10))}),
                   add(pool, {mul(pool, {fifth, x}), rational_to_expr(pool, BigRat::from_i64(-1, 5))})};
    // Keeps the first arity arguments; a one-argument function is left with x alone.
    args.resize(static_cast<std::size_t>(c.arity));
    // The call at 0.9 becomes EllipticPi(-0.02, 0.4, 0.9).
    if (c.name == "EllipticPi") std::swap(args[0], args[2]);  // a small characteristic: no pole
    const ExprId f = pool.intern_func(c.name, args);
    const auto d = diff(f, x, pool);
    ASSERT_TRUE(d) << c.name;
    // The central difference has an error of order h squared, about 1e-10, and rounding noise near
    // 1e-16 / 1e-5 = 1e-11 for values around 1. Both stay well below the 1e-6 tolerance; a much
    // smaller h would let the rounding noise grow.
    const double h = 1e-5;
    const double fd = (eval(pool, f, x, c.at + h) - eval(pool, f, x, c.at - h)) / (2 * h);
    const double sym = eval(pool, d->value, x, c.at);
    // The tolerance is absolute for slopes up to 1 in size and relative above that.
    EXPECT_NEAR(sym, fd, 1e-6 * std::max(1.0, std::fabs(fd))) << c.name << "/" << c.arity << " at " << c.at;
    const ExprId vars[] = {x};
    const auto g = grad(f, vars, pool);
    ASSERT_TRUE(g) << c.name;
    EXPECT_NEAR(eval(pool, (*g)[0], x, c.at), fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "grad " << c.name;
  }
}

class DiffTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId I(std::int64_t v) { return expr_from_i64(pool, v); }
  // Interns the call without checking name or arity, which lets the tests build floor(x) or a
  // one-argument atan2.
  ExprId F(std::string_view name, IdList args) { return pool.intern_func(name, args); }
  ExprId Q(std::int64_t n, std::int64_t d) { return rational_to_expr(pool, BigRat::from_i64(n, d)); }
  // A failed ASSERT leaves a test early, possibly with a budget still pushed or a cancel request
  // pending. Both outlive the fixture, so they are drained here before they can stop the next
  // test.
  void TearDown() override {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }
};

// Results are compared by id, and the pool gives equal structures equal ids, so these checks fix
// the exact shape of a result and not just its value.
TEST_F(DiffTest, PowerRuleShapes) {
  // x^(1/2) → 1/2 · x^(-1/2); x^2 → 2·x; x^0 → 0 without touching the base
  EXPECT_EQ(diff(pow(pool, x, Q(1, 2)), x, pool)->value, mul(pool, {Q(1, 2), pow(pool, x, Q(-1, 2))}));
  EXPECT_EQ(diff(pow(pool, x, I(2)), x, pool)->value, mul(pool, {I(2), x}));
  // abs has no derivative rule, so this would be refused if the base were visited.
  EXPECT_EQ(diff(pow(pool, F("abs", {x}), I(0)), x, pool)->value, I(0));
  const ExprId sq = pow(pool, F("sin", {x}), I(3));
  // mul splices the inner product, so the expected node is one flat product of four factors. The
  // chain-rule 1 from differentiating x stays in, as mul folds nothing.
  EXPECT_EQ(diff(sq, x, pool)->value,
            mul(pool, {I(3), pow(pool, F("sin", {x}), I(2)), mul(pool, {F("cos", {x}), I(1)})}));
}

TEST_F(DiffTest, Refusals) {
  const auto unknown = diff(F("floor", {x}), x, pool);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), DiffError(DiffError::UnknownFunction{"floor"}));
  EXPECT_EQ(unknown.error().code(), "E-DIFF-001");
  EXPECT_EQ(diff_error_display(unknown.error()), "cannot differentiate unknown function 'floor'");
  // a power whose exponent is not a rational constant, even one free of x
  for (ExprId e : {y, float_from_f64(pool, 53, 0.5)}) {
    const auto r = diff(pow(pool, x, e), x, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "E-DIFF-002");
    EXPECT_EQ(r.error().message(), "cannot differentiate power with non-integer exponent");
  }
  // the exponent is examined before the base: E-DIFF-002, not the base's E-DIFF-001
  EXPECT_EQ(diff(pow(pool, F("abs", {x}), y), x, pool).error().code(), "E-DIFF-002");
  // a primitive whose argument cannot be differentiated
  EXPECT_EQ(diff(F("tan", {F("abs", {x})}), x, pool).error(), DiffError(DiffError::UnknownFunction{"abs"}));
  // one argument of atan2 is outside its arity: no rule
  EXPECT_EQ(diff(F("atan2", {x}), x, pool).error(), DiffError(DiffError::UnknownFunction{"atan2"}));
  // diff accepts asin through the registry, as the table test shows, but diff_forward refuses it
  // and reports its own error codes.
  const auto fwd = diff_forward(F("asin", {x}), x, pool);
  EXPECT_EQ(fwd.error().message(), "diff_forward: unknown function 'asin'");
  EXPECT_EQ(fwd.error().remediation(), "register the function in PrimitiveRegistry with diff_forward implemented");
  EXPECT_EQ(diff_forward(pow(pool, x, y), x, pool).error().code(), "E-DIFF-004");
  // the error's own remediations are the catalogue's
  const DiffError all[] = {DiffError(DiffError::UnknownFunction{"f"}), DiffError(DiffError::NonIntegerExponent{}),
                           DiffError(DiffError::ForwardUnknownFunction{"f"}),
                           DiffError(DiffError::ForwardNonIntegerExponent{})};
  for (const DiffError& e : all) EXPECT_EQ(e.remediation(), remediation_for_code(e.code())) << e.code();
}

TEST_F(DiffTest, ConstantsAndTheVariable) {
  // The predicate, the forall and the big-O term all contain x, yet they count as constants and
  // give 0 with a single log step.
  const ExprId others[] = {y, I(5), Q(2, 3), float_from_f64(pool, 53, 1.5), pred_lt(pool, x, I(1)),
                           forall(pool, x, pred_lt(pool, x, I(1))), big_o(pool, x)};
  for (ExprId e : others) {
    const auto d = diff(e, x, pool);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, I(0));
    ASSERT_EQ(d->log.size(), 1u);
    EXPECT_EQ(d->log[0].rule, "diff_const");
  }
  // a non-symbol variable: nothing counts as it
  EXPECT_EQ(diff(add(pool, {x, I(1)}), add(pool, {x, I(1)}), pool)->value, add(pool, {I(0), I(0)}));
}

TEST_F(DiffTest, PiecewiseAndRootSum) {
  const ExprId cond = pred_lt(pool, x, I(0));
  const ExprId pw = piecewise(pool, {{cond, pow(pool, x, I(2))}}, F("sin", {x}));
  const ExprId want = piecewise(pool, {{cond, mul(pool, {I(2), x})}}, mul(pool, {F("cos", {x}), I(1)}));
  EXPECT_EQ(diff(pw, x, pool)->value, want);
  // diff_forward does not tidy the power: x^2 becomes 2 · x^1 · 1, where diff gives 2 · x.
  EXPECT_EQ(diff_forward(pw, x, pool)->value,
            piecewise(pool, {{cond, mul(pool, {I(2), pow(pool, x, I(1)), I(1)})}}, mul(pool, {F("cos", {x}), I(1)})));

  const ExprId t = pool.intern_symbol("t", Domain::Complex, true);
  const ExprId poly = add(pool, {pow(pool, t, I(2)), I(1)});
  const ExprId body = F("log", {add(pool, {x, mul(pool, {I(-1), t})})});
  // Children of a raw RootSum node go in the order polynomial, bound variable, body.
  const ExprId a[] = {poly, t, body};
  const ExprId rs = pool.intern(NodeKind::RootSum, a);
  const auto d = diff(rs, x, pool);
  ASSERT_TRUE(d);
  EXPECT_EQ(pool.kind(d->value), NodeKind::RootSum);
  EXPECT_EQ(pool.root_sum_poly(d->value), poly);
  EXPECT_EQ(pool.root_sum_var(d->value), t);
  // The polynomial t^2 + 1 is free of x, so only the body log(x - t) is differentiated and the sum
  // is rebuilt around it.
  EXPECT_EQ(pool.root_sum_body(d->value), diff(body, x, pool)->value);
  EXPECT_EQ(d->log.back().rule, "diff_root_sum");
  // grad reaches below the RootSum through diff
  const ExprId vars[] = {x};
  // The leading 1 is the seed of the reverse pass, multiplied in and left unfolded.
  EXPECT_EQ((*grad(rs, vars, pool))[0], mul(pool, {I(1), d->value}));
}

int g_simplify_calls = 0;
// Returns its input unchanged and adds one log step, so a call shows up both in the counter and in
// the log.
std::expected<Derivation, BudgetError> counting_simplifier(const ExprPool& pool, ExprId e) {
  ++g_simplify_calls;
  Derivation d;
  d.value = e;
  d.log.push_back({{}, "simplified", e, e});
  return d;
}

TEST_F(DiffTest, OnlyTheOutermostCallSimplifies) {
  ExprId e = x;
  for (int i = 0; i < 50; ++i) e = F("tan", {e});  // every level differentiates its argument again
  set_diff_simplify_hook(&counting_simplifier);
  g_simplify_calls = 0;
  const auto d = diff(e, x, pool);
  const auto f = diff_forward(F("sin", {x}), x, pool);
  // The hook is removed before the first ASSERT, since an early exit would otherwise leave it
  // installed for later tests.
  set_diff_simplify_hook(nullptr);
  ASSERT_TRUE(d && f);
  // One call for diff and one for diff_forward. Simplifying in the nested diff calls of the tan
  // rule too would add calls for the 50 levels.
  EXPECT_EQ(g_simplify_calls, 2);
  EXPECT_EQ(d->log.back().rule, "simplified");
  ASSERT_EQ(f->log.size(), 2u);
  EXPECT_EQ(f->log[0].rule, "diff_forward");
  EXPECT_EQ(f->log[1].rule, "simplified");
}

TEST_F(DiffTest, StopsAreNeverRefusals) {
  // whichever checkpoint the step limit falls on (the outer walk, or the nested diff inside
  // a registry rule), the result is a stop or the derivative
  const ExprId e = F("tan", {F("gamma", {mul(pool, {F("sin", {x}), x})})});
  bool stopped = false, finished = false;
  // Raising the limit one step at a time moves the stop through successive checkpoints until the
  // work fits.
  for (std::uint64_t steps = 0; steps < 40; ++steps) {
    budget_push(Budget{.max_steps = steps});
    const auto d = diff(e, x, pool);
    const ExprId vars[] = {x};
    const auto g = grad(e, vars, pool);
    budget_pop();
    if (d) {
      finished = true;
    } else {
      EXPECT_TRUE(d.error().is_stop()) << steps << ": " << d.error().message();
      EXPECT_EQ(d.error().code(), "E-BUDGET-002");
      stopped = true;
    }
    if (!g) {
      EXPECT_TRUE(g.error().is_stop());
    }
  }
  // Both outcomes must occur, otherwise the range of limits would not have exercised the boundary
  // between them.
  EXPECT_TRUE(stopped && finished);
  request_cancel();
  EXPECT_TRUE(diff(e, x, pool).error().is_stop());
  EXPECT_TRUE(diff_forward(F("sin", {x}), x, pool).error().is_stop());
  clear_cancel();
}

TEST_F(DiffTest, GradGivesTruePartials) {
  const ExprId vars[] = {x, y};
  // a function outside grad's seven uses its reverse rule
  const auto g = grad(F("asinh", {mul(pool, {x, y})}), vars, pool);
  ASSERT_TRUE(g);
  for (int i = 0; i < 2; ++i) EXPECT_NE((*g)[static_cast<std::size_t>(i)], I(0));
  // a power with a symbolic exponent goes through diff, which refuses
  EXPECT_EQ(grad(pow(pool, x, y), vars, pool).error().code(), "E-DIFF-002");
  // abs has no rule at all
  EXPECT_EQ(grad(F("abs", {x}), vars, pool).error(), DiffError(DiffError::UnknownFunction{"abs"}));
  // constructs free of the variables contribute nothing and are not differentiated
  const ExprId z = pool.intern_symbol("z", Domain::Real, true);
  // Both abs(z) and z^z would be refused if differentiated, so success shows that they were
  // skipped.
  const auto h = grad(add(pool, {mul(pool, {F("abs", {z}), x}), pow(pool, z, z)}), vars, pool);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0], mul(pool, {I(1), F("abs", {z})}));
  // y does not occur in the expression, and its partial is an exact 0 rather than a missing entry.
  EXPECT_EQ((*h)[1], I(0));
}

TEST_F(DiffTest, Depth2048OnADefaultStack) {
  ExprId chain = x, tans = x, prods = x;
  for (int i = 0; i < 2048; ++i) {
    chain = F(i % 3 == 0 ? "sin" : (i % 3 == 1 ? "exp" : "log"), {chain});
    tans = F("tan", {tans});
    // Sums and products alternate, so flattening cannot merge the levels and each pass adds two to
    // the depth.
    prods = add(pool, {mul(pool, {prods, x}), I(1)});
  }
  bool ok = true;
  // A new thread gets the default thread stack, whatever size the main one has. It only updates
  // ok, which is read after the join.
  std::thread t([&] {
    const ExprId vars[] = {x};
    for (ExprId e : {chain, tans, prods}) {
      ok = ok && diff(e, x, pool).has_value();
      ok = ok && grad(e, vars, pool).has_value();
    }
    ok = ok && diff_forward(chain, x, pool).has_value() && diff_forward(prods, x, pool).has_value();
  });
  t.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace talvoro::diff_test
