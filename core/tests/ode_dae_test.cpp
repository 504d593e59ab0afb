// The jets of DAEs (total time derivative, promotion of derivative symbols), Pantelides' index
// reduction and the flattening of circuits. Derivatives are checked by the chain rule evaluated
// at sample points, not by their printed form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "budget/budget.hpp"
#include "groebner/dae.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/eval_f64.hpp"
#include "ode/circuit.hpp"
#include "ode/pantelides.hpp"

namespace talvoro::ode_dae_test {
namespace {

struct OdeDae : ::testing::Test {
  ExprPool pool;
  ExprId sym(const std::string& n) { return pool.intern_symbol(n, Domain::Real, true); }
  ExprId num(std::int64_t v) { return pool.intern_integer(v); }
  ExprId neg(ExprId a) { return mul(pool, {num(-1), a}); }
  ExprId sub(ExprId a, ExprId b) { return add(pool, {a, neg(b)}); }
  ExprId sq(ExprId a) { return pow(pool, a, num(2)); }
  ExprId fn(const char* name, ExprId a) { return pool.intern_func(name, IdList{a}); }

  double at(ExprId e, const F64Bindings& b) {
    auto v = eval_f64_opt(e, b, pool);
    EXPECT_TRUE(v.has_value() && v->has_value());
    return v && *v ? **v : NAN;
  }
  // a − b vanishes at random points of the given symbols.
  void expect_same_function(ExprId a, ExprId b, const IdList& symbols) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.3, 1.7);
    for (int k = 0; k < 12; ++k) {
      F64Bindings bind;
      for (ExprId s : symbols) bind[s] = u(rng);
      const double va = at(a, bind), vb = at(b, bind);
      EXPECT_NEAR(va, vb, 1e-12 * (1 + std::fabs(vb)));
    }
  }
};

TEST_F(OdeDae, TotalDerivativeIsTheChainRule) {
  const ExprId t = sym("t"), x = sym("x"), y = sym("y"), dx = sym("dx/dt"), dy = sym("dy/dt");
  const ExprId ddx = sym("ddx/dt/dt");
  // e = x²·y + sin(t)·dx + exp(y): de/dt = 2x·dx·y + x²·dy + cos(t)·dx + sin(t)·ddx + exp(y)·dy,
  // dx's own derivative entering because dx is not a variable.
  const ExprId e = add(pool, {mul(pool, {sq(x), y}), mul(pool, {fn("sin", t), dx}), fn("exp", y)});
  auto d = dae_total_derivative(e, {x, y}, {dx, dy}, t, pool);
  ASSERT_TRUE(d.has_value());
  const ExprId by_hand = add(pool, {mul(pool, {num(2), x, dx, y}), mul(pool, {sq(x), dy}), mul(pool, {fn("cos", t), dx}),
                                    mul(pool, {fn("sin", t), ddx}), mul(pool, {fn("exp", y), dy})});
  expect_same_function(*d, by_hand, {t, x, y, dx, dy, ddx});
  // Once dx is a variable of its own (paired with ddx), its term comes from its own column.
  auto d2 = dae_total_derivative(e, {x, y, dx}, {dx, dy, ddx}, t, pool);
  ASSERT_TRUE(d2.has_value());
  expect_same_function(*d2, by_hand, {t, x, y, dx, dy, ddx});
  // Nothing depends on t or a column: zero.
  auto z = dae_total_derivative(sym("c"), {x}, {dx}, t, pool);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(*z, num(0));
  // A function diff does not know.
  auto u = dae_total_derivative(pool.intern_func("mystery", IdList{x}), {x}, {dx}, t, pool);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(diff_error_display(u.error()), "cannot differentiate unknown function 'mystery'");
}

TEST_F(OdeDae, DerivativeSymbolsPromoteWhatTheNewEquationUses) {
  const ExprId x = sym("x"), y = sym("y"), dx = sym("dx/dt"), dy = sym("dy/dt");
  // dx occurs: promoted with ddx/dt; dy occurs only through its own derivative ddy/dt: promoted.
  IdList V{x, y}, D{dx, dy};
  derivative_symbols(V, D, add(pool, {dx, sym("ddy/dt/dt")}), pool);
  ASSERT_EQ(V, (IdList{x, y, dx, dy}));
  EXPECT_EQ(pool.symbol_name(D[2]), "ddx/dt/dt");
  EXPECT_EQ(pool.symbol_name(D[3]), "ddy/dt/dt");
  // Already a variable: left alone; an unused derivative: left alone.
  IdList V2 = V, D2 = D;
  derivative_symbols(V2, D2, add(pool, {dx, x}), pool);
  EXPECT_EQ(V2, V);
  EXPECT_EQ(D2, D);
  // Only the variables present on entry are read.
  IdList V3{x}, D3{dx};
  derivative_symbols(V3, D3, sym("dddx/dt/dt/dt"), pool);
  EXPECT_EQ(V3, (IdList{x}));
}

TEST_F(OdeDae, PantelidesReducesThePendulumOnItsHighestDerivatives) {
  const ExprId t = sym("t");
  const ExprId x = sym("x"), y = sym("y"), u = sym("u"), v = sym("v"), lam = sym("lam"), g = sym("g");
  const ExprId dx = sym("dx/dt"), dy = sym("dy/dt"), du = sym("du/dt"), dv = sym("dv/dt"), dlam = sym("dlam/dt");
  DAE dae;
  dae.time_var = t;
  dae.variables = {x, y, u, v, lam};
  dae.derivatives = {dx, dy, du, dv, dlam};
  dae.equations = {sub(dx, u), sub(dy, v), add(pool, {du, mul(pool, {lam, x})}),
                   add(pool, {dv, mul(pool, {lam, y}), g}), sub(add(pool, {sq(x), sq(y)}), num(1))};
  auto p = pantelides(dae, pool);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p->dae.index, 3u);
  ASSERT_EQ(p->dae.equations.size(), 9u);
  // The constraint twice, then the two kinematic equations once.
  EXPECT_EQ(p->differentiation_counts, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 1, 2, 1, 1}));
  EXPECT_EQ(p->total_differentiations, 4u);
  const IdList& E = p->dae.equations;
  const ExprId ddx = sym("ddx/dt/dt"), ddy = sym("ddy/dt/dt");
  const IdList all{x, y, u, v, lam, dx, dy, du, dv, ddx, ddy};
  expect_same_function(E[5], add(pool, {mul(pool, {num(2), x, dx}), mul(pool, {num(2), y, dy})}), all);
  expect_same_function(E[6], add(pool, {mul(pool, {num(2), sq(dx)}), mul(pool, {num(2), x, ddx}),
                                        mul(pool, {num(2), sq(dy)}), mul(pool, {num(2), y, ddy})}),
                       all);
  expect_same_function(E[7], sub(ddx, du), all);
  expect_same_function(E[8], sub(ddy, dv), all);
  // The jets the new equations use became variables.
  for (ExprId j : {dx, dy, ddx, ddy, du, dv})
    EXPECT_NE(std::find(p->dae.variables.begin(), p->dae.variables.end(), j), p->dae.variables.end());
  auto r = dae_index_reduce(dae, pool, MonomialOrder::GrevLex);
  ASSERT_TRUE(r.has_value() && r->is_pantelides());
  EXPECT_EQ(r->differentiation_steps, 4u);
}

TEST_F(OdeDae, PantelidesPassLimitAndStops) {
  const ExprId t = sym("t"), x = sym("x"), dx = sym("dx/dt");
  // x − sin(t) = 0 alone is matched at once (x is an unknown: dx does not occur).
  DAE one{std::nullopt, {sub(x, fn("sin", t))}, IdList{x}, IdList{dx}, t};
  auto p1 = pantelides(one, pool);
  ASSERT_TRUE(p1.has_value());
  EXPECT_EQ(*p1->dae.index, 0u);
  // A chain y_0' = y_1, …, y_(k−1)' = y_k with the constraint y_0 = sin t: the constraint is
  // differentiated k times and each y_i' = y_(i+1) k − 1 − i times, one level of the chain per
  // pass, which takes 1 + 2 + … + k passes. k = 4 needs exactly ten (the limit is not an
  // error), k = 5 more.
  auto chain = [&](int k) {
    DAE d;
    d.time_var = t;
    for (int i = 0; i <= k; ++i) {
      d.variables.push_back(sym("y" + std::to_string(i)));
      d.derivatives.push_back(sym("dy" + std::to_string(i) + "/dt"));
    }
    for (int i = 0; i < k; ++i) d.equations.push_back(sub(d.derivatives[i], d.variables[i + 1]));
    d.equations.push_back(sub(d.variables[0], fn("sin", t)));
    return d;
  };
  auto p2 = pantelides(chain(2), pool);
  ASSERT_TRUE(p2.has_value());
  EXPECT_EQ(*p2->dae.index, 3u);
  EXPECT_EQ(p2->differentiation_counts, (std::vector<std::uint64_t>{0, 0, 0, 1, 2, 1}));
  auto p4 = pantelides(chain(4), pool);
  ASSERT_TRUE(p4.has_value());
  EXPECT_EQ(*p4->dae.index, 10u);
  auto p5 = pantelides(chain(5), pool);
  ASSERT_FALSE(p5.has_value());
  EXPECT_EQ(p5.error().code(), "E-DAE-002");
  // A step budget ends it with a stop, never with an E-DAE error or a partial result.
  int stopped = 0;
  for (std::uint64_t steps : {1u, 5u, 40u, 200u, 1000u}) {
    budget_push(Budget{.max_steps = steps});
    auto s = pantelides(chain(4), pool);
    budget_pop();
    if (s) continue;
    ++stopped;
    EXPECT_NE(s.error().budget_error(), nullptr) << steps << " " << s.error().message();
  }
  EXPECT_GE(stopped, 2);
}

TEST_F(OdeDae, CircuitsFlattenWithKirchhoffsLawsPerNode) {
  const ExprId t = sym("t"), V = sym("V"), R = sym("R"), C = sym("C");
  const Component v1 = voltage_source("V1", V, pool), r1 = resistor("R1", R, pool), c1 = capacitor("C1", C, pool);
  EXPECT_EQ(r1.equations.size(), 2u);
  EXPECT_EQ(c1.equations.size(), 3u);
  EXPECT_EQ(pool.symbol_name(c1.state_derivatives[0]), "dC1.vc/dt");
  EXPECT_FALSE(r1.port("R1.x").has_value());
  EXPECT_EQ(r1.port("R1.n")->flow, sym("R1.n.i"));
  AcausalSystem sys;
  sys.add_component(v1);
  sys.add_component(r1);
  sys.add_component(c1);
  sys.connect(*v1.port("V1.p"), *r1.port("R1.p"));
  sys.connect(*r1.port("R1.n"), *c1.port("C1.p"));
  sys.connect(*c1.port("C1.n"), *v1.port("V1.n"));
  sys.connect(*c1.port("C1.n"), *v1.port("V1.n"));  // twice: nothing more
  auto dae = flatten(sys, t, pool);
  ASSERT_TRUE(dae.has_value());
  EXPECT_EQ(dae->equations.size(), 13u);
  EXPECT_EQ(dae->variables.size(), 13u);
  EXPECT_FALSE(dae->index.has_value());
  // The charging capacitor with the source's negative pole grounded satisfies every equation:
  // vc = V(1 − e^(−t/RC)), i = (V/R)e^(−t/RC).
  const double Vv = 5, Rv = 2, Cv = 0.25;
  for (double tv : {0.0, 0.3, 1.7}) {
    const double e = std::exp(-tv / (Rv * Cv)), vc = Vv * (1 - e), i = Vv / Rv * e;
    F64Bindings b{{V, Vv}, {R, Rv}, {C, Cv}, {t, tv}};
    const std::pair<const char*, double> values[] = {
        {"V1.p.v", Vv}, {"V1.n.v", 0},   {"R1.p.v", Vv}, {"R1.n.v", vc}, {"C1.p.v", vc}, {"C1.n.v", 0},
        {"V1.p.i", -i}, {"V1.n.i", i},   {"R1.p.i", i},  {"R1.n.i", -i}, {"C1.p.i", i},  {"C1.n.i", -i},
        {"C1.vc", vc},  {"dC1.vc/dt", Vv / (Rv * Cv) * e}};
    for (const auto& [name, value] : values) b[sym(name)] = value;
    for (ExprId eq : dae->equations) EXPECT_NEAR(at(eq, b), 0.0, 1e-12) << fmt_expr(pool, eq);
  }
  // Three ports on one node: two potential equations and one sum of the three flows.
  AcausalSystem star;
  const Component ra = resistor("Ra", R, pool), rb = resistor("Rb", R, pool), rc = resistor("Rc", R, pool);
  star.connect(*ra.port("Ra.n"), *rb.port("Rb.n"));
  star.connect(*rc.port("Rc.n"), *rb.port("Rb.n"));
  auto s = flatten(star, t, pool);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->equations.size(), 3u);
  EXPECT_EQ(s->equations[2], add(pool, {sym("Ra.n.i"), sym("Rb.n.i"), sym("Rc.n.i")}));
  EXPECT_EQ(s->equations[0], sub(sym("Ra.n.v"), sym("Rb.n.v")));
  EXPECT_EQ(s->equations[1], sub(sym("Ra.n.v"), sym("Rc.n.v")));
  AcausalSystem empty;
  auto e = flatten(empty, t, pool);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->equations.empty() && e->variables.empty());
}

}  // namespace
}  // namespace talvoro::ode_dae_test
