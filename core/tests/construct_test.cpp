// Node constructors: flattening, ordering, the constants and the number builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro::construct_test {
namespace {

// prefix followed by the decimal digits of i.
std::string numbered(std::string prefix, long i) {
  prefix += std::to_string(i);
  return prefix;
}

ExprId cons_sym(const ExprPool& p, std::string name, Domain d = Domain::Real, bool comm = true) {
  return p.intern(node::Symbol{std::move(name), d, comm});
}
ExprId cons_int(const ExprPool& p, long v) { return expr_from_i64(p, v); }
ExprId cons_rat(const ExprPool& p, long n, long d) { return rational_to_expr(p, BigRat::from_i64(n, d)); }

IdList args_of(const ExprPool& p, ExprId id) {
  const auto a = p.args(id);
  return IdList(a.begin(), a.end());
}

// Symbols made in a fixed order, so that their ids are known relative to each other.
struct Syms : ::testing::Test {
  ExprPool p;
  ExprId x = cons_sym(p, "x"), y = cons_sym(p, "y"), z = cons_sym(p, "z"), w = cons_sym(p, "w");
  ExprId A = cons_sym(p, "A", Domain::Real, false), B = cons_sym(p, "B", Domain::Real, false),
         C = cons_sym(p, "C", Domain::Real, false);
};

TEST_F(Syms, SumsAndCommutativeProductsIgnoreArgumentOrder) {
  EXPECT_EQ(add(p, {y, x}), add(p, {x, y}));
  EXPECT_EQ(mul(p, {y, x}), mul(p, {x, y}));
  EXPECT_EQ(args_of(p, add(p, {w, z, y, x})), (IdList{x, y, z, w}));
  // Long lists take the other sorting path; the outcome is the same ascending order.
  IdList many, asc;
  for (int i = 0; i < 40; ++i) asc.push_back(cons_sym(p, numbered("v", i)));
  many.assign(asc.rbegin(), asc.rend());
  std::swap(many[3], many[17]);
  EXPECT_EQ(args_of(p, add(p, many)), asc);
  EXPECT_EQ(args_of(p, mul(p, many)), asc);
  // Duplicates stay; nothing is merged or folded.
  EXPECT_EQ(args_of(p, add(p, {x, x})), (IdList{x, x}));
  const ExprId zero = cons_int(p, 0);
  EXPECT_EQ(args_of(p, add(p, {x, zero})).size(), 2u);
  EXPECT_EQ(p.kind(pow(p, x, cons_int(p, 1))), NodeKind::Pow);
}

TEST_F(Syms, NonCommutativeProductsKeepTheirOrder) {
  EXPECT_NE(mul(p, {B, A}), mul(p, {A, B}));
  EXPECT_EQ(args_of(p, mul(p, {B, A})), (IdList{B, A}));
  // One non-commutative factor fixes the order of all of them, even a commutative factor
  // with the larger id standing first.
  const ExprId late = cons_sym(p, "late");
  ASSERT_GT(late, A);
  EXPECT_EQ(args_of(p, mul(p, {late, A})), (IdList{late, A}));
  // Non-commutativity reached below a factor counts too.
  const ExprId a2 = pow(p, A, cons_int(p, 2));
  EXPECT_EQ(args_of(p, mul(p, {late, x, a2})), (IdList{late, x, a2}));
  // Flattening splices nested products in place, left to right.
  EXPECT_EQ(args_of(p, mul(p, {C, mul(p, {B, A}), x})), (IdList{C, B, A, x}));
}

TEST_F(Syms, FlatteningSplicesNestedNodesAtAnyDepth) {
  EXPECT_EQ(add(p, {x, add(p, {y, z})}), add(p, {x, y, z}));
  const ExprId two = cons_int(p, 2), three = cons_int(p, 3);
  const ExprId m = mul(p, {two, mul(p, {x, three})});
  EXPECT_EQ(m, mul(p, {two, x, three}));
  EXPECT_EQ(args_of(p, m).size(), 3u);  // 2 * x * 3, not 6x

  // Nodes interned directly can nest; flatten_args lists the non-matching descendants in
  // left-to-right order whatever the depth.
  const ExprId inner = p.intern(node::Mul{{C, B}});
  const ExprId mid = p.intern(node::Mul{{inner, A}});
  EXPECT_EQ(flatten_args(p, NodeKind::Mul, {x, mid, y}), (IdList{x, C, B, A, y}));
  EXPECT_EQ(flatten_args(p, NodeKind::Add, {x, mid, y}), (IdList{x, mid, y}));  // other kind: kept
  // A sum nested directly inside a product is not a product: it is kept whole.
  const ExprId s = add(p, {x, y});
  EXPECT_EQ(args_of(p, mul(p, {s, z})), (IdList{z, s}));
}

TEST_F(Syms, DeepNestingFlattensIteratively) {
  // A chain of 100,000 sums, each holding the previous one: far deeper than any native stack.
  ExprId chain = p.intern(node::Add{{x, y}});
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) chain = p.intern(node::Add{{chain, z}});
  const ExprId flat = add(p, {w, chain});
  const IdList& a = args_of(p, flat);
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kDepth) + 3);
  EXPECT_EQ(a.front(), x);
  EXPECT_EQ(std::count(a.begin(), a.end(), z), kDepth);
}

TEST_F(Syms, FlatteningCapKeepsTheNestedShape) {
  // Two sums whose children together are exactly the cap flatten; one more id keeps the
  // list as passed (still sorted by id).
  auto sum_of_new_symbols = [&](const std::string& prefix, int n) {
    IdList v;
    v.reserve(n);
    for (int i = 0; i < n; ++i) v.push_back(cons_sym(p, numbered(prefix, i)));
    return add(p, std::move(v));
  };
  const ExprId s1 = sum_of_new_symbols("a", 65536);
  const ExprId s2 = sum_of_new_symbols("b", 65536);
  const ExprId s3 = sum_of_new_symbols("c", 65537);
  ASSERT_EQ(kFlattenCap, 131072u);

  EXPECT_EQ(args_of(p, add(p, {s2, s1})).size(), kFlattenCap);
  const ExprId nested = add(p, {s3, s1});
  EXPECT_EQ(args_of(p, nested), (IdList{s1, s3}));
  EXPECT_EQ(add(p, {s1, s3}), nested);
  // The cap counts the ids already produced and still pending: a small sibling in front of
  // two sums at the cap tips it over.
  EXPECT_EQ(args_of(p, add(p, {x, s1, s2})), (IdList{x, s1, s2}));
  EXPECT_EQ(args_of(p, mul(p, {s1, s1})).size(), 2u);  // a product does not splice sums
}

TEST_F(Syms, CheckedConstructorsStopAtTheirCheckpoints) {
  // Long enough for the scan to pass a checkpoint; a nested sum makes the splice run too.
  IdList many;
  for (int i = 0; i < 10000; ++i) many.push_back(cons_sym(p, numbered("t", i)));
  IdList nested(many.begin(), many.begin() + 5000);
  nested.push_back(add(p, IdList(many.begin() + 5000, many.end())));

  for (const IdList* args : {&many, &nested}) {
    request_cancel();
    const auto sum = add_checked(p, *args);
    const auto product = mul_checked(p, *args);
    clear_cancel();
    ASSERT_FALSE(sum);
    ASSERT_FALSE(product);
    EXPECT_EQ(sum.error(), BudgetTimeError(BudgetTimeError::Cancelled{}));

    budget_push(Budget{.max_steps = 1});
    const auto stepped = add_checked(p, *args);
    budget_pop();
    ASSERT_FALSE(stepped);
    EXPECT_TRUE(std::holds_alternative<BudgetTimeError::Steps>(stepped.error().value()));

    // Unstopped, they build the nodes of add and mul.
    EXPECT_EQ(add_checked(p, *args), add(p, *args));
    EXPECT_EQ(mul_checked(p, *args), mul(p, *args));
  }
  // Short lists reach no checkpoint: a pending request does not stop them.
  request_cancel();
  EXPECT_EQ(add_checked(p, {x, y}), add(p, {x, y}));
  clear_cancel();
}

TEST_F(Syms, EmptyAndSingleArgumentLists) {
  EXPECT_EQ(add(p, {}), cons_int(p, 0));
  EXPECT_EQ(mul(p, {}), cons_int(p, 1));
  EXPECT_EQ(add(p, {x}), x);
  EXPECT_EQ(mul(p, {A}), A);
  EXPECT_EQ(expr_one(p), cons_int(p, 1));
  // A nested one-element list cannot arise from the constructors, but flattening a sum of a
  // single nested sum gives its children.
  EXPECT_EQ(add(p, {add(p, {x, y})}), add(p, {x, y}));
}

TEST_F(Syms, PredicatesAndOtherNodesAreStoredAsGiven) {
  const ExprId lt = pred_lt(p, x, y);
  EXPECT_NE(lt, pred_lt(p, y, x));
  EXPECT_NE(lt, pred_gt(p, y, x));
  const ExprId t = pred_true(p), f = pred_false(p);
  EXPECT_NE(pred_and(p, {lt, t}), pred_and(p, {t, lt}));
  EXPECT_NE(pred_or(p, {lt, t}), pred_and(p, {lt, t}));
  EXPECT_NE(pred_not(p, pred_not(p, lt)), lt);
  const struct {
    ExprId id;
    PredicateKind kind;
    IdList args;
  } rows[] = {
      {pred_lt(p, x, y), PredicateKind::Lt, {x, y}}, {pred_le(p, x, y), PredicateKind::Le, {x, y}},
      {pred_gt(p, x, y), PredicateKind::Gt, {x, y}}, {pred_ge(p, x, y), PredicateKind::Ge, {x, y}},
      {pred_eq(p, x, y), PredicateKind::Eq, {x, y}}, {pred_ne(p, x, y), PredicateKind::Ne, {x, y}},
      {pred_and(p, {y, x}), PredicateKind::And, {y, x}}, {pred_or(p, {y, x}), PredicateKind::Or, {y, x}},
      {pred_not(p, x), PredicateKind::Not, {x}},      {t, PredicateKind::True, {}},
      {f, PredicateKind::False, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(p.predicate_kind(r.id), r.kind);
    EXPECT_EQ(args_of(p, r.id), r.args);
  }
  // The binders and the rest accept any ids and keep them as given.
  EXPECT_EQ(p.binder_var(forall(p, lt, x)), lt);
  EXPECT_NE(forall(p, x, lt), exists(p, x, lt));
  const ExprId pw = piecewise(p, {{lt, x}, {t, y}}, z);
  EXPECT_EQ(p.piecewise_branch_count(pw), 2u);
  EXPECT_EQ(args_of(p, pw), (IdList{lt, x, t, y, z}));
  EXPECT_EQ(p.piecewise_default(pw), z);
  EXPECT_EQ(p.big_o_arg(big_o(p, x)), x);
}

TEST(Constants, ImaginaryUnitAndInfinity) {
  ExprPool p;
  const ExprId i = imaginary_unit(p);
  EXPECT_EQ(imaginary_unit(p), i);
  EXPECT_EQ(p.symbol_name(i), "I");
  EXPECT_EQ(p.symbol_domain(i), Domain::Complex);
  EXPECT_TRUE(p.symbol_commutative(i));
  EXPECT_TRUE(is_imaginary_unit(p, i));
  EXPECT_TRUE(is_imaginary_unit(p, cons_sym(p, "I", Domain::Complex, false)));
  EXPECT_FALSE(is_imaginary_unit(p, cons_sym(p, "I", Domain::Real)));
  EXPECT_FALSE(is_imaginary_unit(p, cons_sym(p, "i", Domain::Complex)));
  EXPECT_FALSE(is_imaginary_unit(p, p.intern(node::Func{"I", {}})));

  const ExprId inf = pos_infinity(p);
  EXPECT_EQ(pos_infinity(p), inf);
  EXPECT_EQ(p.symbol_name(inf), "\xE2\x88\x9E");
  EXPECT_EQ(p.symbol_domain(inf), Domain::Positive);
  EXPECT_TRUE(p.has_non_finite(inf));
  EXPECT_TRUE(p.nonzero_hint(inf));
  EXPECT_TRUE(p.has_non_finite(add(p, {i, inf})));
}

TEST(Numbers, IntegersAndRationals) {
  ExprPool p;
  const ExprId lo = expr_from_i64(p, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(p.integer(lo).to_decimal(), "-9223372036854775808");
  const ExprId hi = expr_from_i64(p, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.integer(hi).to_decimal(), "9223372036854775807");

  EXPECT_EQ(cons_rat(p, 4, 2), expr_from_i64(p, 2));
  EXPECT_EQ(cons_rat(p, -6, -3), expr_from_i64(p, 2));
  const ExprId third = cons_rat(p, 2, -6);
  EXPECT_EQ(p.rational(third), BigRat::from_i64(-1, 3));
  EXPECT_EQ(integer_to_expr(p, BigInt(5)), expr_from_i64(p, 5));

  const ExprId t = cons_sym(p, "t");
  EXPECT_EQ(scale_by_rational(p, BigRat::from_i64(3, 3), t), t);
  EXPECT_EQ(scale_by_rational(p, BigRat::from_i64(2, 4), t), mul(p, {cons_rat(p, 1, 2), t}));
  EXPECT_EQ(scale_by_rational(p, BigRat::from_i64(4, 2), t), mul(p, {expr_from_i64(p, 2), t}));
}

TEST(Numbers, RationalPolynomials) {
  ExprPool p;
  const ExprId x = cons_sym(p, "x");
  auto poly = [&](std::vector<BigRat> c) { return rat_poly_to_expr(p, x, c); };
  const ExprId zero = expr_from_i64(p, 0), one = expr_from_i64(p, 1);
  EXPECT_EQ(poly({}), zero);
  EXPECT_EQ(poly({BigRat::from_i64(0), BigRat::from_i64(0)}), zero);
  EXPECT_EQ(poly({BigRat::from_i64(5)}), expr_from_i64(p, 5));
  // A unit coefficient is kept as a factor.
  const ExprId lin = poly({BigRat::from_i64(0), BigRat::from_i64(1)});
  EXPECT_EQ(lin, mul(p, {one, x}));
  EXPECT_EQ(p.kind(lin), NodeKind::Mul);
  // 1 - 3/2 x^2 + x^3 / 4 with the linear term missing.
  const ExprId e = poly({BigRat::from_i64(1), BigRat::from_i64(0), BigRat::from_i64(-3, 2), BigRat::from_i64(1, 4)});
  EXPECT_EQ(e, add(p, {one, mul(p, {cons_rat(p, -3, 2), pow(p, x, expr_from_i64(p, 2))}),
                       mul(p, {cons_rat(p, 1, 4), pow(p, x, expr_from_i64(p, 3))})}));
  // A single non-constant term is that term, not a sum.
  EXPECT_EQ(poly({BigRat::from_i64(0), BigRat::from_i64(0), BigRat::from_i64(7)}),
            mul(p, {expr_from_i64(p, 7), pow(p, x, expr_from_i64(p, 2))}));
}

TEST(Numbers, FloatsFromDoubles) {
  ExprPool p;
  const ExprId tenth = float_from_f64(p, 53, 0.1);
  const BigFloat& v = p.float_value(tenth);
  EXPECT_EQ(v.prec(), 53u);
  // The exact binary value of the double nearest to 0.1.
  mpfr_t exact;
  mpfr_init2(exact, 200);
  mpfr_set_str(exact, "0.1000000000000000055511151231257827021181583404541015625", 10, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(v.get(), exact));
  mpfr_clear(exact);
  EXPECT_NE(float_from_f64(p, 100, 0.1), tenth);

  // Rounded to nearest at a small precision: 0.1 at 4 bits is 13/128.
  const BigFloat& v4 = p.float_value(float_from_f64(p, 4, 0.1));
  EXPECT_EQ(mpfr_cmp_d(v4.get(), 13.0 / 128.0), 0);

  EXPECT_EQ(float_from_f64(p, 53, -0.0), float_from_f64(p, 53, 0.0));
  EXPECT_EQ(float_from_f64(p, 53, -NAN), float_from_f64(p, 53, NAN));
  EXPECT_TRUE(p.has_non_finite(float_from_f64(p, 53, NAN)));
  EXPECT_TRUE(p.has_non_finite(float_from_f64(p, 53, -INFINITY)));
  EXPECT_FALSE(p.has_non_finite(float_from_f64(p, 53, 1e308)));

  try {
    float_from_f64(p, 0, 1.0);
    ADD_FAILURE() << "precision 0 accepted";
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "precision out of range");
  }
}

TEST(Constructors, UnknownChildrenAreOutOfRange) {
  ExprPool p;
  const ExprId x = cons_sym(p, "x");
  const ExprId nested = add(p, {x, expr_one(p)});
  const std::uint64_t len = p.len();
  for (auto f : std::vector<std::function<ExprId()>>{
           [&] { return add(p, {x, 77}); },
           [&] { return add(p, {77}); },
           [&] { return mul(p, {nested, 77}); },
           [&] { return mul(p, {77, nested}); },
           [&] { return pow(p, 77, x); },
       }) {
    try {
      f();
      ADD_FAILURE() << "an unknown child was accepted";
    } catch (const FatalAssertion& e) {
      EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
    }
  }
  EXPECT_EQ(p.len(), len);
}

}  // namespace
}  // namespace talvoro::construct_test
