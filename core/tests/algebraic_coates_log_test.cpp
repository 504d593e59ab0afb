// The logarithm of a torsion residue divisor by Coates' construction. The function it builds is
// checked against the divisor by norms: f·f̄ must be a constant, every zero and pole of f must
// lie over the x of a place, and the order of f at each place (read from the multiplicities of
// x − a in the numerator, the denominator and the norm of a + b·y) must be the scaled residue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algebraic/coates_log.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "canonical_builder.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"

namespace talvoro::algebraic_coates_log_test {

namespace {

RatUniPoly cl_poly(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
BigRat cl_q(std::int64_t p, std::int64_t d = 1) { return BigRat::from_i64(p, d); }

PlaceResidue cl_place(std::int64_t x, std::int64_t y, BigRat r, bool at_infinity = false) {
  PlaceResidue p;
  p.x = cl_q(x);
  p.y = cl_q(y);
  p.residue = std::move(r);
  p.at_infinity = at_infinity;
  return p;
}

// The multiplicity of x = a as a root of p ≠ 0.
std::int64_t cl_root_order(RatUniPoly p, const BigRat& a) {
  std::int64_t k = 0;
  for (;;) {
    QPolyDivRem qr = qpoly_divrem(p, poly_x_minus(a));
    if (!qr.rem.empty()) return k;
    p = std::move(qr.quo);
    ++k;
  }
}

// p with every root at one of xs divided out: a constant when p has no other root.
RatUniPoly cl_strip(RatUniPoly p, const std::vector<BigRat>& xs) {
  for (const BigRat& a : xs)
    for (std::int64_t k = cl_root_order(p, a); k > 0; --k) p = qpoly_quo(p, poly_x_minus(a));
  return p;
}

// The divisor of f = numerator·(a + b·y)/denominator on y² = P is exactly Σ kᵢ·(xᵢ, yᵢ) over
// the finite places (and the matching pole at infinity, by degree).
void cl_expect_divisor(const CoatesLogFunction& f, const RatUniPoly& P, const std::vector<PlaceResidue>& places,
                       const std::vector<std::int64_t>& k, const std::string& label) {
  ASSERT_FALSE(qpoly_is_zero(f.a)) << label;
  ASSERT_FALSE(qpoly_is_zero(f.b)) << label;
  const RatUniPoly norm = qpoly_sub(qpoly_mul(f.a, f.a), qpoly_mul(qpoly_mul(f.b, f.b), P));
  // f·f̄ = numerator²·norm/denominator² is a non-zero constant: div f is anti-invariant.
  const RatUniPoly top = qpoly_mul(qpoly_mul(f.numerator, f.numerator), norm);
  const RatUniPoly bottom = qpoly_mul(f.denominator, f.denominator);
  const QPolyDivRem ratio = qpoly_divrem(top, bottom);
  EXPECT_TRUE(ratio.rem.empty() && qpoly_degree(ratio.quo) == 0) << label;
  // ... and positive, so the logarithm's argument (a + b·y)²/norm is positive on the real branch.
  EXPECT_GT(ratio.quo.empty() ? 0 : ratio.quo[0].sign(), 0) << label;

  std::vector<BigRat> xs;
  for (const PlaceResidue& pl : places)
    if (!pl.at_infinity) xs.push_back(pl.x);
  for (const RatUniPoly* p : {&norm, &f.numerator, &f.denominator})
    EXPECT_EQ(qpoly_degree(cl_strip(*p, xs)), 0) << label << ": a zero or pole away from the places";
  std::size_t i = 0;
  for (const PlaceResidue& pl : places) {
    if (pl.at_infinity) continue;
    const BigRat a = qpoly_eval(f.a.span(), pl.x), by = qpoly_eval(f.b.span(), pl.x) * pl.y;
    const bool zero_here = a + by == BigRat(), zero_opposite = a - by == BigRat();
    ASSERT_FALSE(zero_here && zero_opposite) << label;
    const std::int64_t ord = cl_root_order(f.numerator, pl.x) - cl_root_order(f.denominator, pl.x) +
                             (zero_here ? cl_root_order(norm, pl.x) : 0);
    EXPECT_EQ(ord, k[i++]) << label << " at x = " << mpq_get_d(pl.x.get());
  }
}

}  // namespace

// Curves with a point P₀ = (0, q(0)) where y² = q² + c·x^m: div(y − q) = m·P₀ − m·∞, so
// P₀ − P̄₀ has order m (odd), and two-point divisors from y² = q² + c·x³(x − 1)², principal
// already. The residues are given; the expected multiplicities are n times the coprime residues.
TEST(AlgebraicCoatesLog, FunctionHasTheScaledDivisor) {
  struct Row {
    std::string label;
    RatUniPoly P;
    std::vector<PlaceResidue> places;
    std::uint32_t n;
    std::vector<std::int64_t> k;
    BigRat coefficient;  // G/(2·L·n)
  };
  const RatUniPoly x3x12 = qpoly_mul(cl_poly({0, 0, 0, 1}), cl_poly({1, -2, 1}));  // x³(x − 1)²
  const std::vector<Row> rows{
      {"x^5+1", cl_poly({1, 0, 0, 0, 0, 1}), {cl_place(0, 1, cl_q(1)), cl_place(0, -1, cl_q(-1))}, 5, {5, -5},
       cl_q(1, 10)},
      {"x^5+(x+1)^2, residues -1/3, 1/3 and a place over infinity",
       cl_poly({1, 2, 1, 0, 0, 1}),
       {cl_place(0, 1, cl_q(-1, 3)), cl_place(0, -1, cl_q(1, 3)), cl_place(0, 0, BigRat(), true)},
       5, {-5, 5}, cl_q(1, 30)},
      {"4x^5+(x+1)^2 (leading coefficient 4)", cl_poly({1, 2, 1, 0, 0, 4}),
       {cl_place(0, 1, cl_q(2)), cl_place(0, -1, cl_q(-2))}, 5, {5, -5}, cl_q(1, 5)},
      {"x^7+(x^2+1)^2 (genus 3)", cl_poly({1, 0, 2, 0, 1, 0, 0, 1}),
       {cl_place(0, 1, cl_q(1)), cl_place(0, -1, cl_q(-1))}, 7, {7, -7}, cl_q(1, 14)},
      {"x^3(x-1)^2+(x+2)^2, two points", qpoly_add(x3x12, cl_poly({4, 4, 1})),
       {cl_place(0, 2, cl_q(3, 7)), cl_place(1, 3, cl_q(2, 7)), cl_place(0, -2, cl_q(-3, 7)),
        cl_place(1, -3, cl_q(-2, 7))},
       1, {3, 2, -3, -2}, cl_q(1, 14)},
      {"x^5+(x+1)^2, the residues' signs swapped",
       cl_poly({1, 2, 1, 0, 0, 1}), {cl_place(0, -1, cl_q(1)), cl_place(0, 1, cl_q(-1))}, 5, {5, -5},
       cl_q(1, 10)},
  };
  for (const Row& r : rows) {
    auto f = coates_log_function(r.P, r.places, r.n);
    ASSERT_TRUE(f) << r.label;
    EXPECT_EQ(f->coefficient, r.coefficient) << r.label;
    cl_expect_divisor(*f, r.P, r.places, r.k, r.label);
  }
}

// A place added after its opposite cancels into X − a; a place added twice is a tangent step.
TEST(AlgebraicCoatesLog, OppositePlacesCancel) {
  CoatesLogState s = coates_log_state(cl_poly({1, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(coates_add_point(s, cl_q(0), cl_q(1)));
  ASSERT_TRUE(coates_add_point(s, cl_q(0), cl_q(1)));
  EXPECT_TRUE(qpoly_eq(s.reduce.u, cl_poly({0, 0, 1})));  // 2·(0, 1): u = x², v ≡ y to second order
  EXPECT_TRUE(qpoly_eq(s.reduce.v, cl_poly({1})));
  ASSERT_TRUE(coates_add_point(s, cl_q(0), cl_q(-1)));
  EXPECT_TRUE(qpoly_eq(s.reduce.u, cl_poly({0, 1})));
  EXPECT_TRUE(qpoly_eq(s.numerator, cl_poly({0, 1})));
  coates_remove_point(s, cl_q(0));
  EXPECT_TRUE(qpoly_eq(s.reduce.u, cl_poly({1})));
  EXPECT_TRUE(s.reduce.v.empty());
  // A Weierstrass point twice: the pair is x − a twice, cancelled.
  CoatesLogState w = coates_log_state(cl_poly({0, -1, 0, 0, 0, 1}));  // x⁵ − x, (1, 0)
  ASSERT_TRUE(coates_add_point(w, cl_q(1), cl_q(0)));
  ASSERT_TRUE(coates_add_point(w, cl_q(1), cl_q(0)));
  EXPECT_TRUE(qpoly_eq(w.reduce.u, cl_poly({1})));
  EXPECT_TRUE(qpoly_eq(w.numerator, cl_poly({-1, 1})));
}

TEST(AlgebraicCoatesLog, OutsideTheScopeFails) {
  const RatUniPoly x5p1 = cl_poly({1, 0, 0, 0, 0, 1});
  const std::vector<PlaceResidue> pair{cl_place(0, 1, cl_q(1)), cl_place(0, -1, cl_q(-1))};
  struct Row {
    std::string label;
    RatUniPoly P;
    std::vector<PlaceResidue> places;
    std::uint32_t n;
  };
  const std::vector<Row> rows{
      {"even degree", cl_poly({1, 0, 0, 0, 0, 0, 1}), pair, 5},
      {"degree 1", cl_poly({1, 1}), pair, 5},
      {"places over infinity only", x5p1, {cl_place(0, 0, cl_q(1), true), cl_place(0, 0, cl_q(-1), true)}, 5},
      {"zero residues", x5p1, {cl_place(0, 1, BigRat()), cl_place(0, -1, BigRat())}, 5},
      {"a place off the curve", x5p1, {cl_place(0, 2, cl_q(1)), cl_place(0, -2, cl_q(-1))}, 5},
      // 2·(P₀ − P̄₀) is not principal: the pair never comes back to (1, 0).
      {"a wrong order", x5p1, pair, 2},
      {"order zero", x5p1, pair, 0},
  };
  for (const Row& r : rows) {
    auto f = coates_log_function(r.P, r.places, r.n);
    ASSERT_FALSE(f) << r.label;
    EXPECT_EQ(f.error(), CoatesStop::Failed) << r.label;
  }
}

TEST(AlgebraicCoatesLog, MultiplicityCeilingAndStops) {
  const RatUniPoly x5p1 = cl_poly({1, 0, 0, 0, 0, 1});
  const std::vector<PlaceResidue> pair{cl_place(0, 1, cl_q(1)), cl_place(0, -1, cl_q(-1))};
  // 2·32769 additions would be needed: refused before any work, even without a budget.
  for (std::uint32_t n : {32769u, 4000000000u}) {
    auto f = coates_log_function(x5p1, pair, n);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), CoatesStop::Ceiling) << n;
  }
  // 2·32768 = 2^16 is allowed: it runs until the budget stops it.
  budget_push(Budget{.max_steps = 50});
  auto at_ceiling = coates_log_function(x5p1, pair, 32768);
  budget_pop();
  ASSERT_FALSE(at_ceiling);
  EXPECT_EQ(at_ceiling.error(), CoatesStop::Budget);
  request_cancel();
  auto cancelled = coates_log_function(x5p1, pair, 5);
  clear_cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), CoatesStop::Budget);
}

struct AlgebraicCoatesLogExpr : ::testing::Test, test_support::CanonicalBuilder {};

// The whole route on y² = x⁵ + 1 with B = −5/(x·(x⁵ + 1)), the weight of
// d/dx log((1 + y)/(1 − y)) = −5y/(x(x⁵ + 1)); and a weight the logarithm does not match.
TEST_F(AlgebraicCoatesLogExpr, AntiderivativeIsCheckedBeforeItIsReturned) {
  const RatUniPoly P = cl_poly({1, 0, 0, 0, 0, 1});
  const std::vector<PlaceResidue> places{cl_place(0, 1, cl_q(-5)), cl_place(0, -1, cl_q(5))};
  const RatFn zero = ratfn_from_i64(0);
  const RatFn B = ratfn_new(cl_poly({-5}), qpoly_mul(cl_poly({0, 1}), P));
  DerivationLog steps;
  auto F = coates_torsion_log(P, places, 5, {zero, B}, x, pool, steps);
  ASSERT_TRUE(F);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].rule, "genus2_coates_torsion_log");
  EXPECT_EQ(steps[0].after, *F);
  // F − log((y + 1)/(y − 1)) is constant: equal differences at two points of the real branch.
  const ExprId y = f1("sqrt", sum({pw(x, 5), n(1)}));
  const ExprId known = f1("log", prod({sum({y, n(1)}), pw(sum({y, n(-1)}), -1)}));
  const ExprId diff_expr = sum({*F, prod({n(-1), known})});
  const auto d1 = gate_eval_f64(pool, diff_expr, x, 0.5), d2 = gate_eval_f64(pool, diff_expr, x, 2.5);
  ASSERT_TRUE(d1 && d2);
  EXPECT_NEAR(*d1, *d2, 1e-12);

  const RatFn wrong = ratfn_new(cl_poly({-4}), qpoly_mul(cl_poly({0, 1}), P));
  DerivationLog none;
  auto G = coates_torsion_log(P, places, 5, {zero, wrong}, x, pool, none);
  ASSERT_FALSE(G);
  EXPECT_EQ(G.error(), CoatesStop::Failed);
  EXPECT_TRUE(none.empty());
}

TEST_F(AlgebraicCoatesLogExpr, NumericCheckNeedsTwoUsablePoints) {
  const ExprId F = prod({q(1, 2), pw(x, 2)});  // F′ = x
  const RatFn xw = ratfn_new(cl_poly({0, 1}), cl_poly({1}));
  const RatFn zero = ratfn_from_i64(0);
  // y² = x + 1 is positive at all six points; y² = 1 − x only at 0.3, so the check goes on at
  // points x < 1 of its real domain; y² = 5 − x at five.
  EXPECT_TRUE(check_sqrt_antiderivative(F, {xw}, cl_poly({1, 1}), x, pool));
  EXPECT_TRUE(check_sqrt_antiderivative(F, {xw}, cl_poly({1, -1}), x, pool));
  EXPECT_TRUE(check_sqrt_antiderivative(F, {xw}, cl_poly({5, -1}), x, pool));
  // Those extra points decide as well: F′ = x + (x − 3/10)² agrees with x at 0.3 only.
  const ExprId bad = sum({F, prod({q(1, 3), pw(sum({x, q(-3, 10)}), 3)})});
  EXPECT_FALSE(check_sqrt_antiderivative(bad, {xw}, cl_poly({1, -1}), x, pool));
  // y² = −x² − 1 has no real point: nothing can be checked.
  EXPECT_FALSE(check_sqrt_antiderivative(F, {xw}, cl_poly({-1, 0, -1}), x, pool));
  // y² = 1 − x⁵ is positive at 0.3 only; ½·log((1 − y)/(1 + y))·(2/5) has derivative 1/(x·y).
  const ExprId y5 = f1("sqrt", sum({n(1), prod({n(-1), pw(x, 5)})}));
  const ExprId G = prod({q(1, 5), f1("log", prod({sum({n(1), prod({n(-1), y5})}), pw(sum({n(1), y5}), -1)}))});
  const RatUniPoly P5 = cl_poly({1, 0, 0, 0, 0, -1});
  EXPECT_TRUE(check_sqrt_antiderivative(G, {zero, ratfn_new(cl_poly({1}), qpoly_mul(cl_poly({0, 1}), P5))}, P5, x, pool));
  EXPECT_FALSE(check_sqrt_antiderivative(G, {zero, ratfn_new(cl_poly({2}), qpoly_mul(cl_poly({0, 1}), P5))}, P5, x, pool));
  // The weight of y¹: F′ = x·y would be needed.
  EXPECT_FALSE(check_sqrt_antiderivative(F, {zero, xw}, cl_poly({1, 1}), x, pool));
  // No weights: F′ must vanish.
  EXPECT_TRUE(check_sqrt_antiderivative(n(7), {}, cl_poly({1, 1}), x, pool));
  EXPECT_FALSE(check_sqrt_antiderivative(F, {}, cl_poly({1, 1}), x, pool));
}

}  // namespace talvoro::algebraic_coates_log_test
