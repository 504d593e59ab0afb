// UniPoly conversions (dense and sparse paths), the Horner form, cancellation of polynomial
// fractions and the RationalFunction arithmetic at the C++ level.
#include <gtest/gtest.h>

#include <string>

#include "budget/budget.hpp"
#include "expr_builder.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "poly/cancel.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"
#include "poly/unipoly.hpp"

namespace talvoro::unipoly_test {
namespace {

using test_support::ExprBuilder;

std::string text(const UniPoly& p) { return p.poly.to_string(); }

// The parse result is dereferenced unchecked, so s must be a valid decimal number. It is used for
// exponents that are handed to node::Integer directly, such as 4294967296.
BigInt big(const char* s) { return *BigInt::parse_decimal(s); }

TEST(UniPolyConvert, DenseResultsAndErrors) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  EXPECT_EQ(text(*unipoly::from_symbolic(b.pool, b.pw(b.sum({x, b.num(1)}), b.num(3)), x)), "x^3+3*x^2+3*x+1");
  // The number 0 converts to the zero polynomial and is not an error.
  EXPECT_TRUE(unipoly::from_symbolic(b.pool, b.num(0), x)->is_zero());
  EXPECT_EQ(text(*unipoly::from_symbolic(b.pool, b.pw(x, b.num(0)), x)), "1");
  // The helper calls error() without looking for success first, so it may only be given
  // expressions that the conversion refuses.
  auto err = [&](ExprId e) { return unipoly::from_symbolic(b.pool, e, x).error(); };
  EXPECT_EQ(err(b.sum({y, x})).message(), "unexpected free symbol 'y' in polynomial expression");
  EXPECT_EQ(err(b.prod({x, b.rat(1, 2)})).code(), "E-POLY-002");
  EXPECT_EQ(err(b.pw(x, b.num(-1))).code(), "E-POLY-003");
  EXPECT_EQ(err(b.pw(x, y)).code(), "E-POLY-005");
  // The base y alone would give the free-symbol error checked above; with a rational exponent on
  // top, the exponent's code is the one reported.
  EXPECT_EQ(err(b.pw(y, b.rat(1, 2))).code(), "E-POLY-005");  // the exponent first
  // 4294967296 is 2^32, one more than the largest exponent an unsigned 32-bit field can hold.
  EXPECT_EQ(err(b.pw(x, b.pool.intern(node::Integer{big("4294967296")}))).code(), "E-POLY-004");
  EXPECT_EQ(err(b.fn("sin", {x})).name(), "sin");
  EXPECT_EQ(err(b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), x}}, b.num(0))).name(), "Piecewise");
}

TEST(UniPolyConvert, SparsePathAndSizeRefusals) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  // Degree 5 000 000 is beyond the dense limit; the sparse path builds it term by term.
  auto p = unipoly::from_symbolic(b.pool, b.sum({b.pw(x, b.num(5'000'000)), b.num(1)}), x);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->degree(), 5'000'000);
  // 70000000 also lies above 2^26 = 67108864, past which pow refuses in SizeChecksAndVariables.
  EXPECT_EQ(unipoly::from_symbolic(b.pool, b.pw(x, b.num(70'000'000)), x).error().code(), "E-POLY-004");
  // Exponent sums beyond 32 bits in the sparse path.
  const ExprId huge = b.pw(x, b.pool.intern(node::Integer{big("4000000000")}));
  // 4000000000 still fits in 32 bits, whose maximum is 4294967295, but the product needs the
  // exponent 8000000000.
  EXPECT_EQ(unipoly::from_symbolic(b.pool, b.prod({huge, huge}), x).error().code(), "E-POLY-004");
  // With a 1 MB budget, x^200000 asks the pre-check for 1.6 MB and is refused.
  Budget small;
  // The polynomial has 200001 coefficients; at 8 bytes each they need 1600008 bytes, more than the
  // 1000000 allowed here.
  small.max_bytes = 1'000'000;
  budget_push(small);
  EXPECT_EQ(unipoly::from_symbolic(b.pool, b.pw(x, b.num(200'000)), x).error().code(), "E-POLY-004");
  // The budget is popped by hand, so the check before it must not be an ASSERT: its early return
  // would leave the small budget in force for later tests.
  budget_pop();
}

TEST(UniPolyConvert, SharedPowerConvertsLikeATree) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId shared = b.pw(b.sum({x, b.num(1)}), b.num(50));
  // One id stands in four places. The single and the doubled use add up to three copies of the
  // 50th power, and the product gives the 100th.
  const ExprId dag = b.sum({shared, b.prod({b.num(2), shared}), b.prod({shared, shared})});
  auto p = unipoly::from_symbolic(b.pool, dag, x);
  ASSERT_TRUE(p);
  // 3(x + 1)^50 + (x + 1)^100
  auto q = unipoly::from_symbolic(b.pool, b.sum({b.prod({b.num(3), b.pw(b.sum({x, b.num(1)}), b.num(50))}),
                                                 b.pw(b.sum({x, b.num(1)}), b.num(100))}), x);
  // The polynomials are compared, not the expressions, so both inputs must expand to the same
  // coefficients.
  EXPECT_EQ(p->poly, q->poly);
}

TEST(UniPolyConvert, ClearedDenominators) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  EXPECT_EQ(text(*unipoly::from_symbolic_cleared(b.pool, b.prod({x, b.rat(1, 2)}), x)), "x");
  // Multiplying x/2 + 1/3 by 6, the least common multiple of the denominators, gives 3x + 2. The
  // result therefore matches the input only up to a constant factor.
  EXPECT_EQ(text(*unipoly::from_symbolic_cleared(b.pool, b.sum({b.prod({x, b.rat(1, 2)}), b.rat(1, 3)}), x)), "3*x+2");
  // A float coefficient is refused even here, with the code that a rational one gets from the
  // plain conversion.
  EXPECT_EQ(unipoly::from_symbolic_cleared(b.pool, b.prod({b.flt(0.5), x}), x).error().code(), "E-POLY-002");
}

TEST(UniPolyConvert, ToExprAndHorner) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprPool& pool = b.pool;
  auto one_minus_x = unipoly::from_symbolic(pool, b.sum({b.num(1), b.prod({b.num(-1), x})}), x);
  // Ids are compared, so the expected tree is built in the same pool with the same constructors;
  // equal structure then means an equal id.
  EXPECT_EQ(unipoly::to_expr(*one_minus_x, pool), add(pool, {expr_from_i64(pool, 1), mul(pool, {expr_from_i64(pool, -1), x})}));
  EXPECT_EQ(unipoly::to_expr(UniPoly::zero(x), pool), expr_from_i64(pool, 0));
  auto x_only = unipoly::from_symbolic(pool, x, x);
  EXPECT_EQ(unipoly::to_expr(*x_only, pool), x);
  // 2x^2 + 3 → 3 + x·(0 + x·2)
  auto h = horner_expr(pool, b.sum({b.prod({b.num(2), b.pw(x, b.num(2))}), b.num(3)}), x);
  ASSERT_TRUE(h);
  // The absent x term stays in the tree as an explicit 0 summand, which keeps one nesting level
  // per degree.
  const ExprId inner = add(pool, {expr_from_i64(pool, 0), mul(pool, {x, expr_from_i64(pool, 2)})});
  EXPECT_EQ(*h, add(pool, {expr_from_i64(pool, 3), mul(pool, {x, inner})}));
  EXPECT_EQ(*horner_expr(pool, b.num(0), x), expr_from_i64(pool, 0));
}

TEST(UniPolyArith, SizeChecksAndVariables) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  // Coefficients are listed from the lowest degree up, so {0, 1} is x.
  UniPoly px{FlintPoly::from_i64s(std::vector<std::int64_t>{0, 1}), x};
  EXPECT_EQ(unipoly::pow(px, (1u << 26) + 1).error().code(), "E-POLY-004");
  // Degrees 40000 + 40000 pass the pre-check threshold; 640 kB exceed a 100 kB budget.
  auto a40k = unipoly::pow(px, 40'000);
  ASSERT_TRUE(a40k);
  // The small budget is pushed only after a40k exists, so the product alone can run into it: 80001
  // coefficients at 8 bytes are about 640 kB.
  Budget small;
  small.max_bytes = 100'000;
  budget_push(small);
  EXPECT_EQ(unipoly::mul(*a40k, *a40k).error().code(), "E-POLY-004");
  budget_pop();
  // The same product succeeds once the budget is gone, which shows that the refusal came from the
  // budget and not from a fixed degree limit.
  EXPECT_TRUE(unipoly::mul(*a40k, *a40k));
  UniPoly py{FlintPoly::from_i64s(std::vector<std::int64_t>{1}), y};
  try {
    (void)unipoly::add(px, py);
    FAIL();
  } catch (const FatalAssertion& e) {
    // Mixing variables breaks a precondition, so it throws FatalAssertion instead of returning an
    // error value.
    EXPECT_STREQ(e.what(), "UniPoly arithmetic requires both operands to share the same variable");
  }
  UniPoly a{FlintPoly::from_i64s(std::vector<std::int64_t>{-1, 0, 1}), x};   // x^2 - 1
  UniPoly c{FlintPoly::from_i64s(std::vector<std::int64_t>{1, 2, 1}), x};    // (x + 1)^2
  // x^2 - 1 = (x - 1)(x + 1), so the least common multiple is (x - 1)(x + 1)^2 = x^3 + x^2 - x -
  // 1.
  EXPECT_EQ(text(unipoly::lcm(a, c)), "x^3+x^2-x-1");
  EXPECT_THROW((void)unipoly::lcm(UniPoly::zero(x), UniPoly::zero(x)), FatalAssertion);
}

// ---------------------------------------------------------------- cancellation

TEST(CancelFraction, LowestTermsTable) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  struct Case {
    ExprId num, den;
    IdList vars;
    const char* expect_num;
    const char* expect_den;
  };
  // Common factors and contents are divided out and the denominator's leading sign becomes
  // positive: (x^2 - 1)/(-x - 1) turns into (1 - x)/1. A zero numerator gives the denominator 1 in
  // one variable, while in two variables 4 + 2xy only loses its content 2.
  const Case cases[] = {
      {b.sum({b.prod({b.num(2), x}), b.num(2)}), b.sum({b.prod({b.num(4), x}), b.num(4)}), {x}, "1", "2"},
      {b.sum({b.pw(x, b.num(2)), b.num(-1)}), b.sum({b.prod({b.num(-1), x}), b.num(-1)}), {x}, "1 - x", "1"},
      {b.num(0), b.sum({b.prod({b.num(2), x}), b.num(4)}), {x}, "0", "1"},
      {b.num(0), b.sum({b.prod({b.num(2), x, y}), b.num(4)}), {x, y}, "0", "2 + xy"},
      {b.prod({x, y}), b.prod({b.num(2), y}), {x, y}, "x", "2"},
      {b.num(3), b.num(-6), {x}, "-1", "2"},
  };
  for (const Case& c : cases) {
    auto r = cancel_polynomial_fraction(b.pool, c.num, c.den, c.vars);
    ASSERT_TRUE(r);
    EXPECT_EQ(multipoly_display(r->first, b.pool), c.expect_num);
    EXPECT_EQ(multipoly_display(r->second, b.pool), c.expect_den);
  }
  // The denominator is checked even when the numerator is zero, so 0/0 is an error and not 0.
  EXPECT_EQ(cancel_polynomial_fraction(b.pool, b.num(0), b.num(0), {x}).error().code(), "E-POLY-007");
}

TEST(RationalFunctionArith, OperationsStayInLowestTerms) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  auto rf = [&](ExprId n, ExprId d, IdList vars) {
    auto r = cancel_polynomial_fraction(b.pool, n, d, std::move(vars));
    // Both parts are moved out of r unchecked, so callers must pass a denominator that is not
    // zero.
    return RationalFunction{std::move(r->first), std::move(r->second)};
  };
  auto show = [&](const RationalFunction& r) { return rational_function_display_named(r, b.pool); };
  const ExprId x1 = b.sum({x, b.num(1)});
  EXPECT_EQ(show(*RationalFunction::add(rf(b.num(1), x, {x}), rf(b.num(1), x, {x}))), "(2) / (x)");
  EXPECT_EQ(show(*RationalFunction::sub(rf(x, x1, {x}), rf(b.num(1), b.num(1), {x}))), "(-1) / (1 + x)");
  // The factor x + 1 cancels, and a denominator of 1 is left out of the display.
  EXPECT_EQ(show(rf(b.sum({b.pw(x, b.num(2)), b.num(-1)}), x1, {x})), "-1 + x");
  EXPECT_EQ(show(rf(b.prod({b.num(2), x}), b.prod({b.num(4), y}), {x, y})), "(x) / (2y)");
  // 1/(1 - x) is stored as -1/(x - 1), because the minus sign moves from the denominator's leading
  // term to the numerator.
  EXPECT_EQ(show(rf(b.num(1), b.sum({b.num(1), b.prod({b.num(-1), x})}), {x})), "(-1) / (-1 + x)");
  // The divisor is 0/(x + 1), a valid function that equals zero, so the refusal belongs to div and
  // not to the construction.
  EXPECT_EQ(RationalFunction::div(rf(x, x1, {x}), rf(b.num(0), x1, {x})).error().code(), "E-POLY-007");
  EXPECT_TRUE(RationalFunction::div(rf(b.num(0), x1, {x}), rf(x, x1, {x}))->is_zero());
  // This display takes no pool, so the variable appears by its position as x0.
  EXPECT_EQ(rational_function_display(RationalFunction::neg(rf(b.sum({x, b.num(-1)}), x, {x}))), "(1 - x0) / (x0)");
  const ExprId high = b.pw(x, b.pool.intern(node::Integer{big("3000000000")}));
  // 3000000000 fits in an unsigned 32-bit exponent, but the product's 6000000000 does not.
  EXPECT_EQ(RationalFunction::mul(rf(high, b.num(1), {x}), rf(high, b.num(1), {x})).error().code(), "E-POLY-004");
  // Different denominators are multiplied, and x^6000000000 leaves the exponents; an equal one
  // is kept.
  EXPECT_EQ(RationalFunction::add(rf(b.num(1), high, {x}), rf(b.num(1), b.sum({high, b.num(1)}), {x})).error().code(),
            "E-POLY-004");
  EXPECT_EQ(show(*RationalFunction::add(rf(b.num(1), high, {x}), rf(b.num(1), high, {x}))), "(2) / (x^3000000000)");
}

}  // namespace
}  // namespace talvoro::unipoly_test
