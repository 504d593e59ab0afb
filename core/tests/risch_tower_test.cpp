// Tower elements and their derivations, algebraic function fields, radical extensions, the
// coefficients in a monomial, the ansatz solvers and the exact linear systems over Q.
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/fatal.hpp"
#include "risch/alg_field.hpp"
#include "risch/linear_q.hpp"
#include "risch/radical_ansatz.hpp"
#include "risch/radical_ext.hpp"
#include "risch/term_list.hpp"
#include "risch/texpr.hpp"
#include "risch/tower_ansatz.hpp"

namespace talvoro::risch_tower_test {

namespace {

// Coefficients run from the constant term upwards, so {1, 0, 1} is x² + 1 and {0, 1} is x. The
// other builders here use the same order.
RatUniPoly tw_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
RatFn tw_r(std::initializer_list<std::int64_t> num, std::initializer_list<std::int64_t> den = {1}) {
  return ratfn_new(tw_q(num), tw_q(den));
}
// The constant n/d as a rational function of x. Used as an entry of a RatFnPoly it is a
// coefficient of a power of t.
RatFn tw_c(std::int64_t n, std::int64_t d = 1) { return ratfn_new(RatUniPoly::constant(BigRat::from_i64(n, d)), qpoly_one()); }
// The index in each list is the power of t and the entries are rational functions of x. The result
// passes through texpr_new, so expected values written with this helper are already in normal
// form.
TExpr tw_t(RatFnPoly num, RatFnPoly den = {tw_c(1)}) { return texpr_new(std::move(num), std::move(den)); }
TExpr tw_zero() { return texpr_from_ratfn(tw_c(0)); }

// Sets the shared ansatz counters for the scope and restores them.
struct TwPasses {
  // The initialiser runs before the constructor body, so this copy holds the counters as they were
  // before the body overwrites them. The destructor puts them back even when an ASSERT leaves the
  // test early.
  TowerSolvePasses saved = tower_solve_passes();
  TwPasses(std::uint64_t open, std::uint64_t passes) {
    tower_solve_passes().open_scopes = open;
    tower_solve_passes().passes = passes;
  }
  ~TwPasses() { tower_solve_passes() = saved; }
};

// Requests cancellation for one scope. The destructor clears the request instead of restoring an
// earlier state, so the end of an inner scope would also end the request of an outer one.
struct TwCancel {
  TwCancel() { request_cancel(); }
  ~TwCancel() { clear_cancel(); }
};

}  // namespace

// --- Tower elements ---------------------------------------------------------------------------

TEST(RischTExpr, NormalForm) {
  // Zero has one representation: trailing zero coefficients are trimmed and the numerator becomes
  // the empty list, whatever the non-zero denominator was.
  EXPECT_TRUE(texpr_new({tw_c(0), tw_c(0)}, {tw_r({0, 1})}).num.empty());
  try {
    // An empty denominator list is the zero polynomial. ADD_FAILURE is reached only if the
    // assertion does not throw.
    texpr_new({}, {});
    ADD_FAILURE();
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "TExpr: zero denominator");
  }
  // The denominator x has no t in it and is a unit in Q(x), so it is divided into the numerator
  // coefficient and the denominator becomes 1.
  const TExpr a = texpr_new({tw_r({1, 1})}, {tw_r({0, 1})});
  EXPECT_EQ(a.num, RatFnPoly{tw_r({1, 1}, {0, 1})});
  EXPECT_EQ(a.den, RatFnPoly{tw_c(1)});
  // (t² − 1)/(2t − 2) = (t + 1)/2.
  const TExpr b = texpr_new({tw_c(-1), tw_c(0), tw_c(1)}, {tw_c(-2), tw_c(2)});
  // The common factor t − 1 cancels, and the leading 2 left in the denominator is divided into
  // both numerator coefficients, which makes the denominator monic in t.
  EXPECT_EQ(b.num, (RatFnPoly{tw_c(1, 2), tw_c(1, 2)}));
  EXPECT_EQ(b.den, RatFnPoly{tw_c(1)});
  // t/(x·t + x) = (1/x)·t/(t + 1).
  const TExpr c = texpr_new({tw_c(0), tw_c(1)}, {tw_r({0, 1}), tw_r({0, 1})});
  EXPECT_EQ(c.num, (RatFnPoly{tw_c(0), tw_r({1}, {0, 1})}));
  EXPECT_EQ(c.den, (RatFnPoly{tw_c(1), tw_c(1)}));
  const TExpr t = texpr_lift();
  EXPECT_EQ(t.num, (RatFnPoly{tw_c(0), tw_c(1)}));
  EXPECT_TRUE(texpr_is_zero(texpr_add(c, texpr_neg(c))));
  EXPECT_EQ(texpr_mul(c, *texpr_inv(c)), texpr_from_ratfn(tw_c(1)));
  // Zero has no inverse, so the result is empty. The dereferences around this line rely on their
  // arguments being non-zero.
  EXPECT_FALSE(texpr_inv(tw_zero()));
  EXPECT_EQ(*texpr_inv(t), tw_t({tw_c(1)}, {tw_c(0), tw_c(1)}));
  EXPECT_TRUE(texpr_eq(texpr_mul(texpr_mul(t, t), *texpr_inv(t)), t));
}

TEST(RischTExpr, Derivations) {
  // As built, w is x + 2. The checks below are identities in w, so they do not depend on which
  // exponential or logarithm it belongs to.
  const RatFn w = tw_r({2, 1});  // exp(x² + x): w = 2x + 1... any datum
  const TExpr t = texpr_lift();
  // The two derivations differ in the image of t alone: t' = w·t for an exponential and t' = w for
  // a logarithm.
  EXPECT_EQ(texpr_derivative_exp(w, t), tw_t({tw_c(0), w}));
  EXPECT_EQ(texpr_derivative_log(w, t), texpr_from_ratfn(w));
  const RatFn r = tw_r({1, 0, 3}, {1, 1});
  // An element free of t is differentiated as a rational function of x, so w must drop out and
  // both derivations agree with ratfn_derivative.
  EXPECT_EQ(texpr_derivative_exp(w, texpr_from_ratfn(r)), texpr_from_ratfn(ratfn_derivative(r)));
  EXPECT_EQ(texpr_derivative_log(w, texpr_from_ratfn(r)), texpr_from_ratfn(ratfn_derivative(r)));
  // (1/t)' = −w/t for t = exp.
  EXPECT_EQ(texpr_derivative_exp(w, *texpr_inv(t)), tw_t({ratfn_neg(w)}, {tw_c(0), tw_c(1)}));
  // Kernels.
  EXPECT_EQ(ratfnpoly_derivative_exp({tw_c(0), tw_c(1)}, tw_c(1)), (RatFnPoly{tw_c(0), tw_c(1)}));
  EXPECT_EQ(ratfnpoly_derivative_exp({tw_r({0, 1})}, tw_c(1)), RatFnPoly{tw_c(1)});
  // The derivative of a constant is the empty list, not a list holding a zero. The kernels
  // therefore have to trim their result.
  EXPECT_TRUE(ratfnpoly_derivative_exp({tw_c(7)}, tw_c(1)).empty());
  const RatFn invx = tw_r({1}, {0, 1});
  EXPECT_EQ(ratfnpoly_derivative_log({tw_c(0), tw_c(1)}, invx), RatFnPoly{invx});
  // (t²)' = 2·t·(1/x). With a logarithm the degree in t drops when the leading coefficient is
  // constant, so the old top entry has to disappear.
  EXPECT_EQ(ratfnpoly_derivative_log({tw_c(0), tw_c(0), tw_c(1)}, invx), (RatFnPoly{tw_c(0), tw_r({2}, {0, 1})}));
  EXPECT_TRUE(ratfnpoly_derivative_log({tw_c(7)}, invx).empty());
  EXPECT_EQ(ratfnpoly_derivative_exp({tw_c(1), tw_c(1)}, w), (RatFnPoly{tw_c(0), w}));
  EXPECT_TRUE(ratfnpoly_derivative_log({}, w).empty());
  // The arguments are numerator, denominator and then their derivatives: (1·1 − x·0)/1² = 1. An
  // empty list stands for the zero derivative of the denominator.
  EXPECT_EQ(texpr_quotient_rule({tw_r({0, 1})}, {tw_c(1)}, {tw_c(1)}, {}), texpr_from_ratfn(tw_c(1)));
  EXPECT_TRUE(texpr_is_zero(texpr_quotient_rule({tw_c(1), tw_c(1)}, {tw_c(1), tw_c(1)}, {tw_c(0), w}, {tw_c(0), w})));
}

TEST(RischTExpr, DerivationIsADerivationOnRandomElements) {
  // D(a·b) = D(a)·b + a·D(b) and D(a + b) = D(a) + D(b), for both kinds of monomial.
  std::mt19937_64 rng(17);
  // len is a number of coefficients, so the polynomials have degree at most 2, and the fixed seed
  // makes a run repeatable with the same standard library.
  std::uniform_int_distribution<int> coef(-3, 3), len(1, 3);
  auto rnd_ratfn = [&] {
    std::vector<BigRat> n(static_cast<std::size_t>(len(rng))), d(static_cast<std::size_t>(len(rng)));
    for (auto& v : n) v = BigRat::from_i64(coef(rng));
    for (auto& v : d) v = BigRat::from_i64(coef(rng));
    // The leading coefficient is set to 1 after the random fill, so the denominator can't be zero,
    // which ratfn_new could not represent. The denominator in t gets the same treatment below.
    d.back() = BigRat::from_i64(1);
    return ratfn_new(RatUniPoly(std::move(n)), RatUniPoly(std::move(d)));
  };
  auto rnd = [&] {
    RatFnPoly n, d;
    for (int i = len(rng); i > 0; --i) n.push_back(rnd_ratfn());
    for (int i = len(rng); i > 0; --i) d.push_back(rnd_ratfn());
    d.back() = tw_c(1);
    return texpr_new(std::move(n), std::move(d));
  };
  const RatFn w = tw_r({1}, {0, 1});
  for (int i = 0; i < 15; ++i) {
    const TExpr a = rnd(), b = rnd();
    // Both derivations have the same signature, so one loop body checks both through function
    // pointers. The product rule holds whatever w is, which lets 1/x serve for the exponential
    // too.
    for (auto d : {&texpr_derivative_exp, &texpr_derivative_log}) {
      EXPECT_EQ(d(w, texpr_mul(a, b)), texpr_add(texpr_mul(d(w, a), b), texpr_mul(a, d(w, b))));
      EXPECT_EQ(d(w, texpr_add(a, b)), texpr_add(d(w, a), d(w, b)));
    }
  }
}

// --- Algebraic function fields and radical extensions ------------------------------------------

TEST(RischAlgField, FieldsPowersAndLcm) {
  const AlgFnField sqx = algfn_field_new(2, tw_q({0, 1}));
  // The field is given by its defining polynomial in y, here y² − x, stored by powers of y with
  // coefficients in Q(x).
  EXPECT_EQ(sqx.q, (RatFnPoly{tw_r({0, -1}), tw_c(0), tw_c(1)}));
  // From y² = x follows 2y·y' = 1, so y' = 1/(2y) = y/(2x). It is stored as an element of the
  // field, with 1/(2x) at the power y¹.
  EXPECT_EQ(sqx.dy, (RatFnPoly{tw_c(0), tw_r({1}, {0, 2})}));
  EXPECT_EQ(algfn_field_new(2, tw_q({1, 0, 1})).dy, (RatFnPoly{tw_c(0), tw_r({0, 1}, {1, 0, 1})}));
  // The polynomial y² − 2x·y + x² = (y − x)². Its derivative in y shares the factor y − x with it,
  // so it can't be inverted modulo q and the derivation of y can't be formed.
  const std::vector<RatUniPoly> square{tw_q({0, 0, 1}), tw_q({0, -2}), tw_q({1})};
  try {
    algfn_generator_derivative(square);
    ADD_FAILURE();
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "q is separable (squarefree, char 0): q_y is invertible mod q");
  }
  // y² − x² factors as (y − x)(y + x) but is squarefree, and that is enough here: y' = x/y =
  // x·y/x² = y/x. The empty middle entry is the zero coefficient of y.
  const std::vector<RatUniPoly> diff_sq{tw_q({0, 0, -1}), {}, tw_q({1})};
  EXPECT_EQ(algfn_generator_derivative(diff_sq).dy, (RatFnPoly{tw_c(0), tw_r({1}, {0, 1})}));
  const RatFnPoly y{tw_c(0), tw_c(1)};
  EXPECT_EQ(*algfn_pow(sqx, y, 2), RatFnPoly{tw_r({0, 1})});
  EXPECT_EQ(*algfn_pow(sqx, y, -1), (RatFnPoly{tw_c(0), tw_r({1}, {0, 1})}));
  EXPECT_EQ(*algfn_pow(sqx, y, 0), RatFnPoly{tw_c(1)});
  EXPECT_EQ(*algfn_pow(sqx, y, 5), (RatFnPoly{tw_c(0), tw_r({0, 0, 1})}));  // y^5 = x²·y
  // Zero to a negative power would need an inverse of zero, so the result is empty.
  EXPECT_FALSE(algfn_pow(sqx, {}, -1));
  // −2^63 does not overflow.
  EXPECT_EQ(*algfn_pow(sqx, RatFnPoly{tw_c(1)}, INT64_MIN), RatFnPoly{tw_c(1)});
  {
    // Powering observes the cancel request and returns no value. An empty optional from algfn_pow
    // can therefore mean cancellation as well as a missing inverse.
    TwCancel cancel;
    EXPECT_FALSE(algfn_pow(sqx, y, 3));
  }
  EXPECT_EQ(algfn_neg(sqx, {tw_c(1), tw_c(2)}), (RatFnPoly{tw_c(-1), tw_c(-2)}));
  // Equality ignores trailing zeros: {1, 0} and {1} are the same element.
  EXPECT_TRUE(algfn_eq(sqx, {tw_c(1), tw_c(0)}, {tw_c(1)}));
  EXPECT_EQ(algfn_from_i64(sqx, 3), RatFnPoly{tw_c(3)});
  EXPECT_EQ(fpoly_lcm_ratfn({tw_c(0), tw_c(1)}, {tw_c(0), tw_c(1)}), (RatFnPoly{tw_c(0), tw_c(1)}));
  // The scale of the inputs is kept: the result is 2t and not the monic t. The next check shows
  // that an empty first argument gives back the other one.
  EXPECT_EQ(fpoly_lcm_ratfn({tw_c(0), tw_c(2)}, {tw_c(1)}), (RatFnPoly{tw_c(0), tw_c(2)}));
  EXPECT_EQ(fpoly_lcm_ratfn({}, {tw_c(5)}), RatFnPoly{tw_c(5)});
}

TEST(RischRadicalExt, Arithmetic) {
  const RadicalExt e = radical_ext_new(tw_c(1), texpr_from_ratfn(tw_r({0, 1})), 2);  // y² = x over t = exp(x)
  const TExprPoly one_y{texpr_from_ratfn(tw_c(1)), texpr_from_ratfn(tw_c(1))};
  // (1 + y)² = 1 + 2y + y², and y² is replaced by x, which leaves (1 + x) + 2y.
  EXPECT_EQ(radical_ext_mul(e, one_y, one_y), (TExprPoly{texpr_from_ratfn(tw_r({1, 1})), texpr_from_ratfn(tw_c(2))}));
  const TExprPoly y{tw_zero(), texpr_from_ratfn(tw_c(1))};
  EXPECT_EQ(radical_ext_mul(e, y, y), TExprPoly{texpr_from_ratfn(tw_r({0, 1}))});
  EXPECT_EQ(radical_ext_mul(e, radical_ext_mul(e, y, y), y), (TExprPoly{tw_zero(), texpr_from_ratfn(tw_r({0, 1}))}));
  EXPECT_EQ(*radical_ext_inv(e, y), (TExprPoly{tw_zero(), texpr_from_ratfn(tw_r({1}, {0, 1}))}));
  EXPECT_EQ(radical_ext_from_int(e, -4), TExprPoly{texpr_from_ratfn(tw_c(-4))});
  EXPECT_TRUE(radical_ext_add(e, y, texprpoly_trim({tw_zero(), texpr_from_ratfn(tw_c(-1))})).empty());
  // An input longer than n is folded back with y² = x, so t·y² becomes t·x at the power y⁰.
  EXPECT_EQ(radical_ext_reduce(e, {tw_zero(), tw_zero(), texpr_lift()}), TExprPoly{texpr_mul(texpr_lift(), texpr_from_ratfn(tw_r({0, 1})))});
  try {
    radical_ext_new(tw_c(1), texpr_lift(), 0);
    ADD_FAILURE();
  } catch (const FatalAssertion& ex) {
    EXPECT_STREQ(ex.what(), "RadicalExt: degree n must be ≥ 1");
  }
}

// --- Coefficients in a monomial -----------------------------------------------------------------

TEST(RischTermList, Decompositions) {
  test_support::ExprBuilder b;
  ExprPool& pool = b.pool;
  const ExprId x = b.sym("x"), t = b.fn("exp", {x}), zero = b.num(0), one = b.num(1);
  auto entries = [&](ExprId e) { return expand_to_term_list(e, t, pool); };
  // Interned ids are compared, so the exact shape matters. An entry that receives a term is built
  // as add(0, coefficient), while a power that does not occur stays plain 0.
  EXPECT_EQ(*entries(t), (std::vector<ExprId>{zero, add(pool, {zero, one})}));
  const ExprId x2 = b.pw(x, b.num(2));
  EXPECT_EQ(*entries(x2), std::vector<ExprId>{add(pool, {zero, x2})});
  const ExprId e3 = b.prod({b.num(3), x, b.pw(t, b.num(2))});
  // The power t² picks the entry, and the remaining factors 3 and x are multiplied together as its
  // coefficient.
  EXPECT_EQ(*entries(e3), (std::vector<ExprId>{zero, zero, add(pool, {zero, mul(pool, {b.num(3), x})})}));
  EXPECT_EQ(*entries(b.sum({b.pw(t, b.num(2)), t})),
            (std::vector<ExprId>{zero, add(pool, {zero, one}), add(pool, {zero, one})}));
  EXPECT_FALSE(entries(b.prod({b.pw(t, b.num(-1)), x})));
  // A refusal because of the shape leaves the error slot empty. That is how a caller tells it from
  // running out of budget or being cancelled.
  EXPECT_FALSE(risch_budget_error_slot().has_value());
  // A fractional power of t is not taken as a t-factor, so the whole product goes into entry 0.
  // That entry can therefore still contain t.
  const ExprId half = b.prod({b.pw(t, b.rat(1, 2)), x});
  EXPECT_EQ(*entries(half), std::vector<ExprId>{add(pool, {zero, half})});
  EXPECT_FALSE(entries(b.fn("sin", {t})));
  // A power of a sum containing t is refused and not expanded.
  EXPECT_FALSE(entries(b.pw(b.sum({t, one}), b.num(2))));
  // (t + 1)·x is a product without a recognised t-factor: whole into entry 0.
  const ExprId prod_sum = b.prod({b.sum({t, one}), x});
  EXPECT_EQ(*entries(prod_sum), std::vector<ExprId>{add(pool, {zero, prod_sum})});
  // The exponent 2^32 is turned down as a matter of range, so no budget error is recorded, unlike
  // for the smaller exponent tested next.
  EXPECT_FALSE(entries(b.pw(t, integer_to_expr(pool, *BigInt::parse_decimal("4294967296")))));
  EXPECT_FALSE(risch_budget_error_slot().has_value());
  budget_push(Budget{.max_steps = 1000});
  EXPECT_FALSE(entries(b.pw(t, b.num(40000000))));
  // The pop stands before the ASSERT, which returns from the test on failure and would otherwise
  // leave the small budget in force for later tests.
  budget_pop();
  ASSERT_TRUE(risch_budget_error_slot().has_value());
  // The recorded error carries the limit of 1000 steps and the 40000000 asked for.
  EXPECT_EQ(*risch_budget_error_slot(), BudgetError(BudgetError::Steps{1000, 40000000}));
  {
    TwCancel cancel;
    EXPECT_FALSE(entries(t));
    ASSERT_TRUE(risch_budget_error_slot().has_value());
    EXPECT_EQ(*risch_budget_error_slot(), BudgetError(BudgetError::Cancelled{}));
    // An expression free of t still succeeds while cancellation is requested, and the call empties
    // the slot that the cancelled one had filled.
    EXPECT_EQ(*entries(x), std::vector<ExprId>{add(pool, {zero, x})});
    EXPECT_FALSE(risch_budget_error_slot().has_value());
  }
  // 21 nested sums exceed the depth of 20; 19 do not.
  ExprId deep = t;
  // A fresh symbol at each level keeps the levels distinct, so the nesting grows by one with each
  // pass.
  for (int i = 0; i < 21; ++i) deep = b.sum({deep, b.sym("y" + std::to_string(i))});
  EXPECT_FALSE(entries(deep));
  ExprId shallow = t;
  for (int i = 0; i < 19; ++i) shallow = b.sum({shallow, b.sym("z" + std::to_string(i))});
  EXPECT_TRUE(entries(shallow));
  EXPECT_TRUE(is_one(one, pool));
  // The test for one is exact: the float 1.0 does not count.
  EXPECT_FALSE(is_one(zero, pool) || is_one(b.num(-1), pool) || is_one(b.flt(1.0), pool) || is_one(x, pool));
  EXPECT_FALSE(is_free_of(t, t, pool));
  // Every node kind is searched: a Piecewise that mentions t is not free of it.
  EXPECT_FALSE(is_free_of(b.piecewise({{b.pred(PredicateKind::Lt, {x, zero}), t}}, zero), t, pool));
  EXPECT_TRUE(is_free_of(b.piecewise({{b.pred(PredicateKind::Lt, {x, zero}), x}}, zero), t, pool));
}

// --- Ansatz solvers -----------------------------------------------------------------------------

TEST(RischAnsatz, BuildingBlocks) {
  const TExpr t = texpr_lift();
  // Neither input has a denominator here, so a single candidate is left. With 0 and 1/x the list
  // has six entries, 1, x, 1, x, x², x: the order is fixed and repeats are kept.
  EXPECT_EQ(ansatz_denominator_candidates(texpr_from_ratfn(tw_r({0, 1})), t).size(), 1u);
  const TExpr g = texpr_from_ratfn(tw_r({1}, {0, 1}));  // 1/x
  const auto c = ansatz_denominator_candidates(tw_zero(), g);
  const TExpr xx = texpr_from_ratfn(tw_r({0, 1})), x2 = texpr_from_ratfn(tw_r({0, 0, 1}));
  ASSERT_EQ(c.size(), 6u);
  EXPECT_TRUE(c[0] == texpr_from_ratfn(tw_c(1)) && c[1] == xx && c[2] == texpr_from_ratfn(tw_c(1)) && c[3] == xx &&
              c[4] == x2 && c[5] == xx);
  EXPECT_EQ(texpr_full_denominator(texpr_from_ratfn(tw_r({0, 1}, {1, 1}))), texpr_from_ratfn(tw_r({1, 1})));
  // Both levels are cleared: 1/(t + 1/x) = x/(x·t + 1), so the full denominator is 1 + x·t and has
  // polynomial coefficients.
  EXPECT_EQ(texpr_full_denominator(tw_t({tw_c(1)}, {tw_r({1}, {0, 1}), tw_c(1)})), tw_t({tw_c(1), tw_r({0, 1})}));
  EXPECT_TRUE(qpoly_eq(qpoly_lcm(tw_q({0, 2}), tw_q({0, 3})), tw_q({0, 6})));
  EXPECT_TRUE(qpoly_eq(qpoly_lcm({}, tw_q({1, 1})), tw_q({1, 1})));
  EXPECT_EQ(ansatz_xdegree_bound(tw_zero(), tw_zero(), -1), 2);
  EXPECT_EQ(ansatz_xdegree_bound(texpr_from_ratfn(tw_r({1, 0, 0, 1}, {0, 1})), tw_zero(), 1), 6);
  // The first argument is the power of t and the second the power of x: 5·x³·t².
  EXPECT_EQ(texpr_monomial(2, 3, BigRat::from_i64(5)), tw_t({tw_c(0), tw_c(0), tw_r({0, 0, 0, 5})}));
  const TExpr u = texpr_from_ratfn(tw_r({0, 1}));
  const std::vector<TExpr> yv{tw_zero(), texpr_from_ratfn(tw_c(1))};
  // These vectors keep a fixed length of n entries, zeros included, unlike the trimmed results of
  // radical_ext_mul. An empty operand counts as zero and still gives n entries.
  EXPECT_EQ(radical_mul(u, 2, yv, yv), (std::vector<TExpr>{u, tw_zero()}));
  EXPECT_EQ(radical_mul(u, 2, {}, yv), (std::vector<TExpr>{tw_zero(), tw_zero()}));
  const RatFn w = tw_c(1);
  // With n = 2 the third entry, t at y², is left out of the result and not folded back. Only D(y)
  // = y/(2x) remains.
  EXPECT_EQ(*radical_derivative_exp(w, u, 2, {tw_zero(), texpr_from_ratfn(tw_c(1)), texpr_lift()}),
            (std::vector<TExpr>{tw_zero(), texpr_from_ratfn(tw_r({1}, {0, 2}))}));
  // The derivative of y needs u'/u, so a zero radicand gives no result.
  EXPECT_FALSE(radical_derivative_exp(w, tw_zero(), 2, yv));
  EXPECT_FALSE(texpr_log_derivative_log(w, tw_zero()));
  const auto none = texpr_vector_coefficient_equations({}, {}, 0);
  EXPECT_TRUE(none && none->rows.empty() && none->rhs.empty());
  const auto only_g = texpr_coefficient_equations({}, texpr_from_ratfn(tw_r({3, 0, 4})));
  ASSERT_TRUE(only_g);
  // One equation is made for each power of x up to the highest: 3 + 4x² gives right-hand sides 3,
  // 0 and 4.
  EXPECT_EQ(only_g->rows.size(), 3u);
  EXPECT_TRUE(only_g->rhs[0] == BigRat::from_i64(3) && only_g->rhs[2] == BigRat::from_i64(4));
}

TEST(RischAnsatz, SolvesAndChecks) {
  const TExpr t = texpr_lift();
  EXPECT_TRUE(texpr_is_zero(*tower_rde_ansatz_exp(tw_c(1), tw_zero(), tw_zero(), false, 0)));
  EXPECT_EQ(*tower_rde_ansatz_exp(tw_c(1), tw_zero(), t, false, 0), t);
  const RatFn invx = tw_r({1}, {0, 1});
  EXPECT_EQ(*tower_rde_ansatz_log(invx, tw_zero(), texpr_from_ratfn(invx), false, 0), t);
  // y = t⁴ is outside the searched space.
  const TExpr t4 = texpr_mul(texpr_mul(t, t), texpr_mul(t, t));
  // The right-hand side is 4t⁴, and t⁴ does solve the equation. An empty answer thus means that
  // the search found nothing, not that no solution exists.
  EXPECT_FALSE(tower_rde_ansatz_exp(tw_c(1), tw_zero(), texpr_derivative_exp(tw_c(1), t4), false, 0));
  // y' + f·y = g with f = 1/x, y = x³·t/(t + 1): the answer checks exactly.
  const TExpr y = texpr_mul(texpr_from_ratfn(tw_r({0, 0, 0, 1})), texpr_mul(t, *texpr_inv(texpr_add(t, texpr_from_ratfn(tw_c(1))))));
  const TExpr f = texpr_from_ratfn(invx);
  const TExpr g = texpr_add(texpr_derivative_exp(tw_c(1), y), texpr_mul(f, y));
  const auto found = tower_rde_ansatz_exp(tw_c(1), f, g, false, 0);
  ASSERT_TRUE(found);
  // The equation is checked and not the equality with y, because c/x solves y' + y/x = 0 and the
  // solver may return y plus such a term.
  EXPECT_EQ(texpr_add(texpr_derivative_exp(tw_c(1), *found), texpr_mul(f, *found)), g);
}

TEST(RischAnsatz, CheckpointAccounting) {
  const TExpr t = texpr_lift();
  {
    TwPasses at_cap(1, 600);
    EXPECT_FALSE(tower_rde_ansatz_exp(tw_c(1), tw_zero(), t, false, 0));
    // Inside an open scope the checkpoint after 600 is refused but still counted, so every further
    // attempt moves the counter on by one.
    EXPECT_EQ(tower_solve_passes().passes, 601u);
    EXPECT_FALSE(radical_rde_ansatz_exp(tw_c(1), 2, texpr_from_ratfn(tw_r({0, 1})), {}, {}));
    EXPECT_EQ(tower_solve_passes().passes, 602u);
    EXPECT_FALSE(solve_linear_system_q({{BigRat::from_i64(1)}}, {BigRat::from_i64(1)}, 1));
  }
  {
    // With no scope open the same count does not stop the solver: the cap applies inside a scope.
    TwPasses outside(0, 600);
    EXPECT_EQ(*tower_rde_ansatz_exp(tw_c(1), tw_zero(), t, false, 0), t);
  }
  // One candidate that solves: 1 entry + 1 head + 24 basis + 24 images + t-powers + columns.
  auto passes_for = [&](bool use_hint, std::size_t hint) {
    TwPasses fresh(0, 0);
    EXPECT_TRUE(tower_rde_ansatz_exp(tw_c(1), tw_zero(), t, use_hint, hint));
    // The return value is read before fresh is destroyed, so it is the count of this call and not
    // the restored one.
    return tower_solve_passes().passes;
  };
  // The value 100 is ignored when use_hint is false. A hint of 0 gives the same count as no hint.
  const std::uint64_t b5 = passes_for(false, 100), b48 = passes_for(true, 100);
  EXPECT_EQ(passes_for(true, 0), b5);
  EXPECT_EQ(b5, 1u + 1u + 24u + 24u + 4u + 24u);  // t-powers 0 to 3 of the images
  // 24 is 4 powers of t times 6 powers of x, and 196 is 4 times 49. The hint of 100 is thus cut
  // down to 48 as the highest power of x, and the total of 594 stays below 600.
  EXPECT_EQ(b48, 1u + 1u + 196u + 196u + 4u + 196u);
}

TEST(RischLinearQ, Table) {
  auto r = [](std::int64_t n) { return BigRat::from_i64(n); };
  // A row without columns reads 0 = 1 and has no solution. With right-hand side 0 it holds, and
  // the answer is an empty vector and not an empty optional.
  EXPECT_FALSE(solve_linear_system_q({{}}, {r(1)}, 0));
  EXPECT_TRUE(solve_linear_system_q({{}}, {r(0)}, 0)->empty());
  EXPECT_EQ(solve_linear_system_q({}, {}, 3)->size(), 3u);
  // One equation for two unknowns: the unknown without a pivot is set to 0, so a + b = 2 gives (2,
  // 0).
  const auto s = solve_linear_system_q({{r(1), r(1)}}, {r(2)}, 2);
  EXPECT_TRUE(s && (*s)[0] == r(2) && (*s)[1] == r(0));
  EXPECT_TRUE(solve_linear_system_q({{r(1), r(1)}, {r(1), r(1)}}, {r(2), r(2)}, 2));
  // The first column has its pivot in the second row, so the rows must be exchanged together with
  // their right-hand sides.
  const auto p = solve_linear_system_q({{r(0), r(1)}, {r(2), r(0)}}, {r(3), r(4)}, 2);
  EXPECT_TRUE(p && (*p)[0] == r(2) && (*p)[1] == r(3));
  EXPECT_FALSE(solve_linear_system_q({{r(0)}}, {r(1)}, 1));
  {
    TwCancel cancel;
    EXPECT_FALSE(solve_linear_system_q({{r(1)}}, {r(1)}, 1));
    // Without rows no column is considered and no checkpoint is passed, so the pending
    // cancellation goes unnoticed.
    EXPECT_EQ(solve_linear_system_q({}, {}, 2)->size(), 2u);
  }
  EXPECT_THROW(solve_linear_system_q({{r(1)}}, {}, 1), FatalAssertion);
  // Checkpoints: one per column considered.
  auto count = [&](QMatrixRows rows, std::vector<BigRat> rhs, std::size_t n) {
    TwPasses fresh(0, 0);
    (void)solve_linear_system_q(std::move(rows), std::move(rhs), n);
    return tower_solve_passes().passes;
  };
  EXPECT_EQ(count({{r(1), r(0), r(0)}}, {r(1)}, 3), 1u);  // the only row has its pivot at once
  EXPECT_EQ(count({{r(0), r(0), r(1)}}, {r(1)}, 3), 3u);
  // The second row becomes zero after the first step but is still left over, so the second column
  // is examined too.
  EXPECT_EQ(count({{r(1), r(0)}, {r(1), r(0)}}, {r(1), r(1)}, 2), 2u);
  EXPECT_EQ(count({{r(0), r(0)}}, {r(1)}, 2), 2u);  // inconsistent: every column
}

TEST(RischLinearQ, MatchesPlainGaussJordan) {
  std::mt19937_64 rng(23);
  std::uniform_int_distribution<int> coef(-2, 2), dim(1, 6);
  for (int it = 0; it < 200; ++it) {
    const std::size_t m = static_cast<std::size_t>(dim(rng)), n = static_cast<std::size_t>(dim(rng));
    QMatrixRows a(m, std::vector<BigRat>(n));
    std::vector<BigRat> rhs(m);
    // A second draw sets about a fifth of the entries to zero, and the denominators are 1, 2 or 3.
    // The order of the draws is not fixed by the language, so matrices may differ between
    // compilers; the comparison does not depend on them.
    for (auto& row : a)
      for (auto& v : row) v = BigRat::from_i64(coef(rng) * (coef(rng) != 0), 1 + (coef(rng) + 2) % 3);
    for (auto& v : rhs) v = BigRat::from_i64(coef(rng));
    // Every third system with more than one row repeats its first row as the last, so dependent
    // but compatible equations are sure to occur.
    if (it % 3 == 0 && m > 1) {
      a[m - 1] = a[0];
      rhs[m - 1] = rhs[0];
    }
    // The elimination as written: first non-zero pivot, all other rows cleared, free unknowns 0.
    QMatrixRows g = a;
    std::vector<BigRat> h = rhs;
    // Maps a column to the row of its pivot and stays empty for a free unknown.
    std::vector<std::optional<std::size_t>> piv(n);
    std::size_t row = 0;
    for (std::size_t col = 0; col < n && row < m; ++col) {
      std::size_t k = row;
      while (k < m && g[k][col].sign() == 0) ++k;
      // A column without a pivot does not use up a row, so row stays where it is for the next
      // column.
      if (k == m) continue;
      std::swap(g[k], g[row]);
      std::swap(h[k], h[row]);
      // The pivot is copied because the loop below divides the pivot entry itself. A reference
      // would turn into 1 halfway along the row.
      BigRat pv = g[row][col];
      for (auto& v : g[row]) mpq_div(v.get(), v.get(), pv.get());
      mpq_div(h[row].get(), h[row].get(), pv.get());
      for (std::size_t i = 0; i < m; ++i) {
        if (i == row || g[i][col].sign() == 0) continue;
        // Copied for the same reason: the entry is set to zero inside the loop, and the update of
        // h[i] still needs its old value.
        const BigRat f = g[i][col];
        for (std::size_t j = 0; j < n; ++j) g[i][j] = g[i][j] - f * g[row][j];
        h[i] = h[i] - f * h[row];
      }
      piv[col] = row++;
    }
    bool consistent = true;
    for (std::size_t i = 0; i < m; ++i) {
      bool zero = true;
      // A row of zeros with a non-zero right-hand side reads 0 = c, which is the sign of an
      // inconsistent system.
      for (const auto& v : g[i]) zero = zero && v.sign() == 0;
      if (zero && h[i].sign() != 0) consistent = false;
    }
    const auto got = solve_linear_system_q(a, rhs, n);
    ASSERT_EQ(got.has_value(), consistent);
    if (!consistent) continue;
    // The reduced row echelon form is unique, so with free unknowns at 0 the answers must agree
    // exactly whichever rows the solver chose as pivots.
    for (std::size_t j = 0; j < n; ++j) ASSERT_TRUE((*got)[j] == (piv[j] ? h[*piv[j]] : BigRat()));
  }
}

TEST(RischRadicalAnsatz, SolvesInASquareRootOverAnExponential) {
  // t = exp(x), y² = x: Y = t·y has D(Y) = t·y + t·y/(2x).
  const RatFn w = tw_c(1);
  const TExpr u = texpr_from_ratfn(tw_r({0, 1})), t = texpr_lift();
  const std::vector<TExpr> b{tw_zero(), texpr_add(t, texpr_mul(t, texpr_from_ratfn(tw_r({1}, {0, 2}))))};
  TwPasses fresh(0, 0);
  // The empty list for the coefficient means zero, so the equation is D(Y) = b alone.
  const auto y = radical_rde_ansatz_exp(w, 2, u, {}, b);
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, (std::vector<TExpr>{tw_zero(), t}));
  // Zero right-hand side: the zero solution; n < 2 and u = 0: nothing, without a checkpoint.
  EXPECT_EQ(*radical_rde_ansatz_log(tw_r({1}, {0, 1}), 3, u, {texpr_lift()}, {}),
            (std::vector<TExpr>{tw_zero(), tw_zero(), tw_zero()}));
  // The count is taken after the successful calls, so the two refusals below are shown to return
  // before reaching a checkpoint.
  const std::uint64_t before = tower_solve_passes().passes;
  EXPECT_FALSE(radical_rde_ansatz_exp(w, 1, u, {}, b));
  EXPECT_FALSE(radical_rde_ansatz_exp(w, 2, tw_zero(), {}, b));
  EXPECT_EQ(tower_solve_passes().passes, before);
}

}  // namespace talvoro::risch_tower_test
