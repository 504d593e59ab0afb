// Shared expression helpers: occurrence, symbol collectors, operand lists, coefficient
// splits, substitution with binders, and the min/max expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro::helpers_test {
namespace {

struct Helpers : ::testing::Test {
  ExprPool p;
  ExprId x = sym("x"), y = sym("y"), z = sym("z");

  ExprId sym(const std::string& name, Domain d = Domain::Real, bool comm = true) {
    return p.intern(node::Symbol{name, d, comm});
  }
  ExprId num(long v) { return expr_from_i64(p, v); }
  ExprId rat(long n, long d) { return rational_to_expr(p, BigRat::from_i64(n, d)); }
  ExprId fn(const std::string& name, IdList args) { return p.intern(node::Func{name, std::move(args)}); }
  ExprId gt(ExprId a, ExprId b) { return pred_gt(p, a, b); }
  ExprId rootsum(ExprId poly, ExprId var, ExprId body) { return p.intern(node::RootSum{poly, var, body}); }

  // A DAG of n levels, level k = f(level k-1, level k-1): 2^n paths, n + 1 distinct nodes.
  ExprId doubling(ExprId leaf, int n, const char* op = "f") {
    ExprId e = leaf;
    for (int i = 0; i < n; ++i) e = fn(op, {e, e});
    return e;
  }
};

// ---------------------------------------------------------------- occurs_in

TEST_F(Helpers, OccursInRespectsBinders) {
  const ExprId zero = num(0);
  const ExprId poly_x = add(p, {pow(p, x, num(2)), num(-1)});
  const ExprId poly_z = add(p, {pow(p, z, num(2)), num(-1)});
  const struct {
    const char* what;
    ExprId expr, target;
    bool expected;
  } rows[] = {
      {"itself", x, x, true},
      {"compound itself", poly_x, poly_x, true},
      {"bound only", forall(p, x, gt(x, zero)), x, false},
      {"free under another binder", forall(p, y, gt(x, y)), x, true},
      {"exists bound", exists(p, x, gt(x, y)), x, false},
      {"exists, other var", exists(p, x, gt(x, y)), y, true},
      {"binder variable itself is not searched", forall(p, x, gt(y, zero)), x, false},
      {"bound here, free beside", add(p, {x, forall(p, x, gt(x, zero))}), x, true},
      {"sub-expression target", mul(p, {add(p, {x, num(1)}), y}), add(p, {x, num(1)}), true},
      {"sub-expression absent", mul(p, {x, y}), add(p, {x, y}), false},
      {"sub-expression under its own binder", forall(p, x, gt(add(p, {x, y}), zero)), add(p, {x, y}), true},
      {"rootsum polynomial", rootsum(poly_x, x, z), x, true},
      {"rootsum body is bound", rootsum(poly_z, x, mul(p, {x, z})), x, false},
      {"rootsum body, other var", rootsum(poly_z, z, mul(p, {x, z})), x, true},
      {"piecewise default", piecewise(p, {{gt(y, zero), y}}, x), x, true},
      {"big O", big_o(p, pow(p, x, num(3))), x, true},
      {"predicate", pred_and(p, {gt(y, zero), pred_eq(p, x, z)}), x, true},
      {"number", num(5), x, false},
  };
  for (const auto& r : rows) EXPECT_EQ(occurs_in(p, r.expr, r.target), r.expected) << r.what;
}

TEST_F(Helpers, WalkersVisitSharedNodesOnce) {
  // 2^200 paths: any walker that follows paths instead of distinct nodes never finishes.
  const ExprId big = doubling(add(p, {x, y}), 200);
  EXPECT_TRUE(occurs_in(p, big, y));
  EXPECT_FALSE(occurs_in(p, big, z));
  EXPECT_EQ(free_symbols(p, big), (IdList{x, y}));
  IdList syms;
  collect_free_symbols(p, big, syms);
  EXPECT_EQ(syms, (IdList{x, y}));
  const auto poly = free_symbols_sorted(p, big);
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->visited, 203u);  // x, y, their sum and 200 levels
  IdSet visited;
  IdList order;
  postorder_nodes(p, big, visited, order);
  EXPECT_EQ(order.size(), 203u);

  SubsMap m{{x, z}};
  const ExprId replaced = *subs(p, big, m);
  EXPECT_EQ(replaced, doubling(add(p, {z, y}), 200));
  EXPECT_EQ(expand_min_max(p, doubling(fn("max", {x, y}), 200, "g")),
            doubling(piecewise(p, {{pred_ge(p, x, y), x}}, y), 200, "g"));
}

// ---------------------------------------------------------------- symbol collectors

TEST_F(Helpers, TheThreeCollectorsHaveDifferentContracts) {
  const ExprId pi = sym("pi", Domain::Positive);
  const ExprId I = imaginary_unit(p);
  const ExprId inf = pos_infinity(p);
  const ExprId q = forall(p, x, gt(x, y));

  // Every kind entered, bound variables and constants included, ascending ids.
  EXPECT_EQ(free_symbols(p, q), (IdList{x, y}));
  EXPECT_EQ(free_symbols(p, add(p, {mul(p, {pi, x}), I, inf})), (IdList{x, pi, I, inf}));
  EXPECT_EQ(free_symbols(p, rootsum(z, y, x)), (IdList{x, y, z}));
  EXPECT_EQ(free_symbols(p, piecewise(p, {{gt(z, num(0)), y}}, x)), (IdList{x, y, z}));

  OrderedIdSet set{inf};
  collect_symbols_into(p, q, set);
  EXPECT_EQ(IdList(set.begin(), set.end()), (IdList{x, y, inf}));

  // Only Add, Mul, Pow and Func are entered; "pi" and the imaginary unit are skipped.
  IdList out;
  collect_free_symbols(p, q, out);
  EXPECT_TRUE(out.empty());
  collect_free_symbols(p, add(p, {mul(p, {pi, x}), I}), out);
  EXPECT_EQ(out, (IdList{x}));
  // First occurrence in a left-to-right walk; entries already listed stay and are not repeated.
  out = {z};
  collect_free_symbols(p, fn("f", {y, pow(p, z, x), big_o(p, sym("hidden"))}), out);
  EXPECT_EQ(out, (IdList{z, y, x}));
  // Which symbols count as the skipped constants.
  const ExprId pi_real = sym("pi");
  const ExprId i_real = sym("I");
  const ExprId i_noncomm = sym("I", Domain::Complex, false);
  out.clear();
  collect_free_symbols(p, fn("g", {pi_real, i_real, i_noncomm, inf}), out);
  EXPECT_EQ(out, (IdList{i_real, inf}));
}

TEST_F(Helpers, FreeSymbolsSortedAcceptsOnlyPolynomialLikeExpressions) {
  const ExprId e = add(p, {x, mul(p, {num(2), y})});
  const auto ok = free_symbols_sorted(p, e);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->symbols, (IdList{x, y}));
  EXPECT_EQ(ok->visited, 5u);  // the sum, x, the product, 2, y
  const ExprId inf_like = sym("Inf");
  const auto ok2 = free_symbols_sorted(p, fn("sin", {pow(p, mul(p, {inf_like, z}), float_from_f64(p, 53, 0.5))}));
  ASSERT_TRUE(ok2);
  EXPECT_EQ(ok2->symbols, (IdList{z, inf_like}));
  EXPECT_EQ(free_symbols_sorted(p, rat(1, 3))->symbols, IdList{});

  const ExprId refused[] = {
      add(p, {x, imaginary_unit(p)}),
      mul(p, {sym("oo"), x}),
      add(p, {sym("infinity"), x}), add(p, {sym("inf"), x}), add(p, {sym("zoo"), x}),
      add(p, {sym("nan"), x}), add(p, {sym("NaN"), x}),
      piecewise(p, {{gt(x, num(0)), x}}, num(0)),
      add(p, {x, gt(x, y)}),
      forall(p, x, gt(x, y)), exists(p, x, gt(x, y)),
      add(p, {x, big_o(p, x)}),
      rootsum(x, y, x),
  };
  for (ExprId r : refused) EXPECT_FALSE(free_symbols_sorted(p, r)) << r;
}

// ---------------------------------------------------------------- operand lists

TEST_F(Helpers, OperandListsByKind) {
  const ExprId s = add(p, {x, y});
  const ExprId m = mul(p, {x, y, z});
  const ExprId pw = pow(p, y, x);
  const ExprId f = fn("f", {z, x});
  const ExprId o = big_o(p, x);
  const struct {
    ExprId id;
    IdList operands, children;
  } rows[] = {
      {s, {x, y}, {x, y}},
      {m, {x, y, z}, {x, y, z}},
      {pw, {y, x}, {y, x}},
      {f, {z, x}, {z, x}},
      {o, {x}, {}},
      {gt(x, y), {}, {}},
      {piecewise(p, {{gt(x, y), x}}, y), {}, {}},
      {forall(p, x, gt(x, y)), {}, {}},
      {rootsum(x, y, z), {}, {}},
      {x, {}, {}},
      {num(3), {}, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(operand_ids(p, r.id), r.operands) << r.id;
    EXPECT_EQ(node_children(p, r.id), r.children) << r.id;
  }
  EXPECT_EQ(mul_factors(p, m), (IdList{x, y, z}));
  EXPECT_EQ(mul_factors(p, s), (IdList{s}));
  EXPECT_EQ(mul_factors(p, x), (IdList{x}));
}

TEST_F(Helpers, PostorderListsChildrenFirstAndEachNodeOnce) {
  const ExprId s = add(p, {x, y});
  const ExprId e = mul(p, {pow(p, s, num(2)), fn("f", {s, z}), big_o(p, x)});
  IdSet visited;
  IdList out;
  postorder_nodes(p, e, visited, out);
  EXPECT_EQ(out.back(), e);
  std::vector<std::size_t> pos(p.len(), SIZE_MAX);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(pos[out[i]], SIZE_MAX) << "listed twice: " << out[i];
    pos[out[i]] = i;
  }
  for (ExprId id : out)
    for (ExprId c : node_children(p, id)) {
      ASSERT_NE(pos[c], SIZE_MAX);
      EXPECT_LT(pos[c], pos[id]);
    }
  // x, y, s, 2, the power, z, f, the BigO (listed, not entered) and the product.
  EXPECT_EQ(out.size(), 9u);

  // A second root with the same visited set lists only what is new.
  IdList more;
  postorder_nodes(p, add(p, {s, z}), visited, more);
  EXPECT_EQ(more, (IdList{add(p, {s, z})}));
}

TEST_F(Helpers, ExactRationalValues) {
  EXPECT_EQ(*expr_as_rational(p, num(-7)), BigRat::from_i64(-7));
  EXPECT_EQ(*expr_as_rational(p, rat(6, -4)), BigRat::from_i64(-3, 2));
  EXPECT_FALSE(expr_as_rational(p, float_from_f64(p, 53, 2.0)));
  EXPECT_FALSE(expr_as_rational(p, x));
  EXPECT_FALSE(expr_as_rational(p, mul(p, {num(2), rat(1, 2)})));
}

// ---------------------------------------------------------------- coefficient splits

TEST_F(Helpers, NumericCoefficientSplit) {
  const ExprId half = rat(1, 2);
  const ExprId term = mul(p, {num(3), x, half});
  const ExprId flt = float_from_f64(p, 53, 2.5);
  struct Row {
    const char* what;
    ExprId term;
    bool rationals;
    std::optional<NumericCoefficient> coeff;
    ExprId rest;
  };
  const Row rows[] = {
      {"3 x 1/2, rationals", term, true, BigRat::from_i64(3, 2), x},
      {"3 x 1/2, integers only", term, false, BigInt(3), mul(p, {x, half})},
      {"2.5 x", mul(p, {flt, x}), true, std::nullopt, mul(p, {flt, x})},
      {"x y", mul(p, {x, y}), true, std::nullopt, mul(p, {x, y})},
      {"integer", num(-4), false, BigInt(-4), num(1)},
      {"rational, counted", rat(2, 3), true, BigRat::from_i64(2, 3), num(1)},
      {"rational, not counted", rat(2, 3), false, std::nullopt, rat(2, 3)},
      {"symbol", x, true, std::nullopt, x},
      {"integers multiply, stay integer", mul(p, {num(2), x, num(-5), y}), true, BigInt(-10), mul(p, {x, y})},
      {"rationals whose product is whole", mul(p, {half, num(2), x}), true, BigRat::from_i64(1), x},
      {"only numbers", mul(p, {num(2), num(3)}), false, BigInt(6), num(1)},
      {"only a rational not counted", mul(p, {half, x}), false, std::nullopt, mul(p, {half, x})},
  };
  for (const Row& r : rows) {
    const CoefficientSplit s = split_numeric_coefficient(p, r.term, r.rationals);
    EXPECT_EQ(s.rest, r.rest) << r.what;
    ASSERT_EQ(s.coefficient.has_value(), r.coeff.has_value()) << r.what;
    if (r.coeff) {
      EXPECT_EQ(*s.coefficient, *r.coeff) << r.what;  // compares type and value
    }
  }
}

TEST_F(Helpers, RationalFactorSplitForDisplay) {
  const ExprId flt = float_from_f64(p, 53, 0.5);
  const ExprId A = sym("A", Domain::Real, false);
  // Non-commutative, so the stored order is the given one.
  const ExprId e = mul(p, {num(2), A, rat(3, 4), flt, x, num(-1)});
  const RationalFactorSplit s = split_rational_factors(p, e);
  EXPECT_EQ(s.coefficient, BigRat::from_i64(-3, 2));
  EXPECT_EQ(s.others, (IdList{A, flt, x}));
  const RationalFactorSplit lone = split_rational_factors(p, x);
  EXPECT_EQ(lone.coefficient, BigRat::from_i64(1));
  EXPECT_EQ(lone.others, (IdList{x}));
  EXPECT_EQ(split_rational_factors(p, rat(5, 7)).coefficient, BigRat::from_i64(5, 7));
  EXPECT_TRUE(split_rational_factors(p, rat(5, 7)).others.empty());
}

TEST_F(Helpers, Builders) {
  const ExprId d = expr_sub(p, x, y);
  EXPECT_EQ(d, add(p, {x, mul(p, {num(-1), y})}));
  EXPECT_EQ(p.kind(d), NodeKind::Add);
  const ExprId two = num(2);
  EXPECT_EQ(pow_each(p, IdList{y, x, y}, two), (IdList{pow(p, y, two), pow(p, x, two), pow(p, y, two)}));
  EXPECT_TRUE(pow_each(p, IdList{}, two).empty());
}

// ---------------------------------------------------------------- substitution

TEST_F(Helpers, SubstitutionRebuildsWithoutSimplifying) {
  const ExprId one = num(1);
  const ExprId s = add(p, {x, y});
  EXPECT_EQ(subs(p, s, {{x, y}}), p.intern(node::Add{{y, y}}));  // y + y, not 2y
  EXPECT_EQ(subs(p, mul(p, {s, z}), {{s, z}}), p.intern(node::Mul{{z, z}}));
  // A replacement is not rewritten again.
  const ExprId xp1 = add(p, {x, one});
  EXPECT_EQ(subs(p, mul(p, {x, y}), {{x, xp1}}), mul(p, {xp1, y}));
  EXPECT_EQ(subs(p, x, {{x, xp1}}), xp1);
  // Rebuilt sums are flattened and ordered again.
  EXPECT_EQ(subs(p, add(p, {x, z}), {{z, s}}), p.intern(node::Add{{x, x, y}}));
  // Unchanged expressions keep their id, even when not canonical.
  const ExprId raw = p.intern(node::Add{{y, x}});
  EXPECT_EQ(subs(p, raw, {{z, one}}), raw);
  EXPECT_EQ(subs(p, raw, {}), raw);
  // Every other kind keeps its shape.
  const ExprId pw = piecewise(p, {{gt(x, num(0)), x}}, y);
  EXPECT_EQ(subs(p, pw, {{x, num(3)}}), piecewise(p, {{gt(num(3), num(0)), num(3)}}, y));
  EXPECT_EQ(subs(p, pred_and(p, {gt(x, y), pred_true(p)}), {{y, z}}), pred_and(p, {gt(x, z), pred_true(p)}));
  EXPECT_EQ(subs(p, big_o(p, pow(p, x, num(2))), {{x, z}}), big_o(p, pow(p, z, num(2))));
  EXPECT_EQ(subs(p, fn("f", {x, y}), {{x, y}, {y, x}}), fn("f", {y, x}));  // simultaneous
}

TEST_F(Helpers, SubstitutionStopsAtItsCheckpoints) {
  // A sum of 5000 distinct powers: several thousand frames, so several checkpoints.
  IdList terms;
  for (long i = 0; i < 5000; ++i) terms.push_back(pow(p, x, num(i)));
  const ExprId wide = add(p, terms);
  const SubsMap m{{x, y}};

  request_cancel();
  const auto cancelled = subs(p, wide, m);
  clear_cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), BudgetTimeError(BudgetTimeError::Cancelled{}));

  budget_push(Budget{.max_steps = 1});
  const auto stepped = subs(p, wide, m);
  budget_pop();
  ASSERT_FALSE(stepped);
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::Steps>(stepped.error().value()));

  // Without a stop the same walk completes: every power of x became one of y.
  for (ExprId& t : terms) t = *subs(p, t, m);
  EXPECT_EQ(subs(p, wide, m), add(p, terms));
}

TEST_F(Helpers, SubstitutionUnderBinders) {
  const ExprId q = forall(p, x, gt(x, y));
  // The bound variable is shadowed, so is any key mentioning it.
  EXPECT_EQ(subs(p, q, {{x, num(5)}}), q);
  EXPECT_EQ(subs(p, q, {{gt(x, y), pred_true(p)}}), q);
  EXPECT_EQ(subs(p, q, {{x, num(5)}, {y, z}}), forall(p, x, gt(x, z)));
  // A key that does not occur in the body captures nothing, even if its value mentions x.
  const ExprId q0 = forall(p, x, gt(x, num(0)));
  EXPECT_EQ(subs(p, q0, {{y, x}}), q0);

  // Capture: y := x under a binder of x renames the binder to x_1.
  const ExprId r = *subs(p, q, {{y, x}});
  const ExprId x1 = sym("x_1");
  EXPECT_EQ(r, forall(p, x1, gt(x1, x)));
  // x_1 taken by the body, a key or a value: x_2.
  const ExprId x2 = sym("x_2");
  EXPECT_EQ(subs(p, forall(p, x, gt(add(p, {x, x1}), y)), {{y, x}}), forall(p, x2, gt(add(p, {x2, x1}), x)));
  EXPECT_EQ(subs(p, q, {{y, add(p, {x, x1})}}), forall(p, x2, gt(x2, add(p, {x, x1}))));
  EXPECT_EQ(subs(p, q, {{y, x}, {x1, z}}), forall(p, x2, gt(x2, x)));
  // The fresh symbol takes the variable's domain and commutativity.
  const ExprId n = sym("n", Domain::Integer);
  const ExprId en = exists(p, n, pred_eq(p, n, y));
  const ExprId en_r = *subs(p, en, {{y, add(p, {n, num(1)})}});
  const ExprId n1 = sym("n_1", Domain::Integer);
  EXPECT_EQ(en_r, exists(p, n1, pred_eq(p, n1, add(p, {n, num(1)}))));
  // A variable that is not a symbol: fresh "v_1" of domain Complex.
  const ExprId weird = forall(p, num(7), gt(num(7), y));
  const ExprId v1 = sym("v_1", Domain::Complex);
  EXPECT_EQ(subs(p, weird, {{y, num(7)}}), forall(p, v1, gt(v1, num(7))));

  // Nested binders: the inner one renames independently, the outer one substitutes freely.
  const ExprId nested = forall(p, y, pred_and(p, {gt(y, z), forall(p, x, gt(x, z))}));
  const ExprId nested_r = *subs(p, nested, {{z, x}});
  EXPECT_EQ(nested_r, forall(p, y, pred_and(p, {gt(y, x), forall(p, x1, gt(x1, x))})));
  // The same sub-expression inside and outside a binder that changes the mapping.
  const ExprId shared = gt(x, y);
  const ExprId both = pred_and(p, {shared, forall(p, x, shared)});
  EXPECT_EQ(subs(p, both, {{x, z}}), pred_and(p, {gt(z, y), forall(p, x, shared)}));
}

TEST_F(Helpers, SubstitutionUnderRootSum) {
  // The polynomial and the body are both under the bound variable.
  const ExprId poly = add(p, {pow(p, x, num(3)), mul(p, {y, x})});
  const ExprId body = fn("log", {add(p, {x, y})});
  const ExprId r = rootsum(poly, x, body);
  EXPECT_EQ(subs(p, r, {{x, z}}), r);
  EXPECT_EQ(subs(p, r, {{y, z}}), rootsum(*subs(p, poly, {{y, z}}), x, *subs(p, body, {{y, z}})));
  const ExprId x1 = sym("x_1");
  EXPECT_EQ(subs(p, r, {{y, x}}), rootsum(add(p, {pow(p, x1, num(3)), mul(p, {x, x1})}), x1,
                                          fn("log", {add(p, {x1, x})})));
}

TEST_F(Helpers, DeepExpressionsDoNotExhaustTheStack) {
  constexpr int kDepth = 300000;
  ExprId e = x, expected = z;
  const ExprId two = num(2);
  for (int i = 0; i < kDepth; ++i) {
    e = pow(p, e, two);
    expected = pow(p, expected, two);
  }
  EXPECT_TRUE(occurs_in(p, e, x));
  EXPECT_EQ(subs(p, e, {{x, z}}), expected);
  EXPECT_EQ(free_symbols(p, e), (IdList{x}));
  IdSet visited;
  IdList order;
  postorder_nodes(p, e, visited, order);
  EXPECT_EQ(order.size(), static_cast<std::size_t>(kDepth) + 2);
  EXPECT_EQ(expand_min_max(p, e), e);
}

// ---------------------------------------------------------------- min / max

TEST_F(Helpers, MinMaxExpansion) {
  const ExprId two = num(2);
  EXPECT_EQ(expand_min_max(p, fn("max", {x, two})), piecewise(p, {{pred_ge(p, x, two), x}}, two));
  EXPECT_EQ(expand_min_max(p, fn("min", {x, two})), piecewise(p, {{pred_ge(p, two, x), x}}, two));
  // Arguments are expanded first; min(max(x, y), z) nests.
  const ExprId mx = piecewise(p, {{pred_ge(p, x, y), x}}, y);
  EXPECT_EQ(expand_min_max(p, fn("min", {fn("max", {x, y}), z})), piecewise(p, {{pred_ge(p, z, mx), mx}}, z));
  // Inside sums, products, powers and other functions.
  EXPECT_EQ(expand_min_max(p, add(p, {z, pow(p, fn("sin", {fn("max", {x, y})}), two)})),
            add(p, {z, pow(p, fn("sin", {mx}), two)}));
  // Three arguments: stays a call, its arguments are still expanded.
  EXPECT_EQ(expand_min_max(p, fn("max", {x, y, fn("max", {x, y})})), fn("max", {x, y, mx}));
  EXPECT_EQ(expand_min_max(p, fn("Max", {x, y})), fn("Max", {x, y}));
  // Piecewise and predicates are not looked into.
  const ExprId pw = piecewise(p, {{gt(fn("max", {x, y}), two), x}}, y);
  EXPECT_EQ(expand_min_max(p, pw), pw);
  EXPECT_EQ(expand_min_max(p, add(p, {pw, x})), add(p, {pw, x}));
  const ExprId pr = gt(fn("max", {x, y}), two);
  EXPECT_EQ(expand_min_max(p, pr), pr);
}

}  // namespace
}  // namespace talvoro::helpers_test
