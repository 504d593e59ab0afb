// Validated numerics below the Python layer: Taylor-model arithmetic and truncation, tail and
// disc bounds, coefficient generators, every Taylor-model rule and interval extension against
// FLINT's values at four times the precision at points of random boxes, directed rounding, the
// evaluator's dispatch and refusals, and the collar sign.
#include <gtest/gtest.h>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_hypgeom.h>
#include <flint/arb_poly.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ball/ball.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "validated/arb_ball.hpp"
#include "validated/bounds.hpp"
#include "validated/coefficients.hpp"
#include "validated/collar.hpp"
#include "validated/evaluator.hpp"
#include "validated/interval.hpp"
#include "validated/points.hpp"
#include "validated/rules.hpp"
#include "validated/scalar.hpp"
#include "validated/taylor_model.hpp"
#include "validated/work.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "test_support.hpp"

namespace talvoro::validated_test {
namespace {

using test_support::ValidatedHooks;

// ---------------------------------------------------------------- helpers

class ValArb {
 public:
  // An arb_t must be initialised before use and cleared afterwards. Tying both to the object's
  // lifetime frees the value even when an ASSERT leaves the test early.
  ValArb() { arb_init(v_); }
  ~ValArb() { arb_clear(v_); }
  // An arb_t can own heap memory, so a member-wise copy would make two destructors clear the same
  // storage.
  ValArb(const ValArb&) = delete;
  ValArb& operator=(const ValArb&) = delete;
  arb_ptr get() { return v_; }
  // The conversion lets a ValArb go straight into FLINT functions. Macros such as arb_midref
  // access a struct member of their argument and need get() instead.
  operator arb_ptr() { return v_; }

 private:
  arb_t v_;
};

// With p of at least 53 a finite double is held without rounding.
BigFloat mp(double v, std::uint32_t p = 53) { return BigFloat::from_f64(p, v); }
Ball exact(double v, std::uint32_t p = 128) { return ball_from_f64(p, v); }

// The FLINT ball r lies inside the Ball b (b's ends rounded outward).
bool encloses(const Ball& b, arb_srcptr r) {
  // A ball that is not finite counts as holding everything, even a reference that is not finite.
  // Tests that need a real bound must check is_nonfinite themselves.
  if (b.is_nonfinite()) return true;
  if (!arb_is_finite(r)) return false;
  ValArb lo, hi;
  const BigFloat bl = ball_lower(b), bu = ball_upper(b);
  // lo and hi come out of arb_init with radius zero and the conversion is exact, so they are
  // points at the ends of b.
  arf_set_mpfr(arb_midref(lo.get()), bl.get());
  arf_set_mpfr(arb_midref(hi.get()), bu.get());
  // arb_le holds only if the relation is certain for all points of both balls. A reference ball
  // that straddles an end fails, so r should be computed at a much higher precision than b.
  return arb_le(lo.get(), r) && arb_le(r, hi.get());
}

bool encloses(const Ball& b, double v) {
  ValArb r;
  // The double is taken at its exact binary value, so passing 1.0 / 3.0 asks for that double and
  // not for the number 1/3.
  arb_set_d(r, v);
  return encloses(b, r.get());
}

bool interval_encloses(const Interval& iv, arb_srcptr r) {
  if (!arb_is_finite(r)) return false;
  ValArb lo, hi;
  // A finite lower end must lie certainly at or below r. The end minus infinity sets no limit,
  // while plus infinity can hold no finite value. The upper end is treated as the mirror image.
  if (mpfr_number_p(iv.lo.get())) {
    arf_set_mpfr(arb_midref(lo.get()), iv.lo.get());
    if (!arb_le(lo.get(), r)) return false;
  } else if (mpfr_sgn(iv.lo.get()) > 0) {
    return false;
  }
  if (mpfr_number_p(iv.hi.get())) {
    arf_set_mpfr(arb_midref(hi.get()), iv.hi.get());
    if (!arb_le(r, hi.get())) return false;
  } else if (mpfr_sgn(iv.hi.get()) < 0) {
    return false;
  }
  return true;
}

// The model evaluated at the exact point t of [-1, 1]^n (one t per variable), remainder added.
Ball eval_model(const TaylorModel& m, const std::vector<BigFloat>& t) {
  // The sum runs in ball arithmetic, so rounding widens the result. The points t must be exact,
  // because each one enters the product as a ball of radius zero.
  Ball acc = Ball::exact_zero(m.prec);
  for (const auto& [k, c] : m.coeffs) {
    Ball term = c;
    // Each power is built by repeated multiplication: the key {1, 2} gives c * t0 * t1 * t1, and
    // the key of zeros leaves the bare constant.
    for (std::size_t i = 0; i < k.size(); ++i)
      for (std::uint32_t e = 0; e < k[i]; ++e) term = ball_mul(term, Ball(t[i], BigFloat(Ball::exact_zero(64).rad), 64));
    acc = ball_add(acc, term);
  }
  // The remainder covers everything the coefficients leave out at any point of the domain, so it
  // is added once and does not depend on t.
  return ball_add(acc, m.rem);
}

using ArbUnary = std::function<void(arb_ptr, arb_srcptr, slong)>;

// The ranges stay clear of the singular ends, for example 0.05 for log and 0.95 for asin, so that
// most random boxes have a model. f supplies the reference value.
struct RuleCase {
  const char* name;
  double lo, hi;  // boxes are drawn inside [lo, hi]
  ArbUnary f;
};

// RuleTest takes its entry by position, so the length of this list has to match the range given to
// INSTANTIATE_TEST_SUITE_P.
std::vector<RuleCase> rule_cases() {
  // W wraps FLINT functions that already have the shape (result, argument, precision). The others,
  // which need an order, a flag or no precision, get a lambda.
  auto W = [](void (*g)(arb_ptr, arb_srcptr, slong)) { return ArbUnary(g); };
  return {
      {"exp", -3, 3, W(arb_exp)},
      {"log", 0.05, 20, W(arb_log)},
      {"ln", 0.5, 3, W(arb_log)},
      {"sqrt", 0.01, 9, W(arb_sqrt)},
      {"sin", -7, 7, W(arb_sin)},
      {"cos", -7, 7, W(arb_cos)},
      {"tan", -1.4, 1.4, W(arb_tan)},
      {"sinh", -3, 3, W(arb_sinh)},
      {"cosh", -3, 3, W(arb_cosh)},
      {"tanh", -3, 3, W(arb_tanh)},
      {"atan", -5, 5, W(arb_atan)},
      {"asin", -0.95, 0.95, W(arb_asin)},
      {"acos", -0.95, 0.95, W(arb_acos)},
      {"asinh", -5, 5, W(arb_asinh)},
      {"acosh", 1.05, 8, W(arb_acosh)},
      {"atanh", -0.9, 0.9, W(arb_atanh)},
      {"erf", -4, 4, W(arb_hypgeom_erf)},
      {"erfc", -4, 4, W(arb_hypgeom_erfc)},
      {"abs", 0.1, 3, [](arb_ptr y, arb_srcptr x, slong) { arb_abs(y, x); }},
      {"dilog", -3, 0.9, W(arb_hypgeom_dilog)},
      {"gamma", 0.2, 6, W(arb_gamma)},
      {"digamma", 0.2, 6, W(arb_digamma)},
      {"trigamma", 0.2, 6,
       [](arb_ptr y, arb_srcptr x, slong p) {
         // The trigamma function equals the Hurwitz zeta function zeta(2, x), which FLINT can
         // evaluate directly.
         ValArb s;
         arb_set_ui(s, 2);
         arb_hurwitz_zeta(y, s, x, p);
       }},
      {"fresnels", -3, 3, [](arb_ptr y, arb_srcptr x, slong p) { arb_hypgeom_fresnel(y, nullptr, x, 1, p); }},
      {"fresnelc", -3, 3, [](arb_ptr y, arb_srcptr x, slong p) { arb_hypgeom_fresnel(nullptr, y, x, 1, p); }},
      {"bessel_j0", -10, 10,
       [](arb_ptr y, arb_srcptr x, slong p) {
         // FLINT takes the Bessel order as a ball; it is 0 here and 1 in the next entry.
         ValArb n;
         arb_zero(n);
         arb_hypgeom_bessel_j(y, n, x, p);
       }},
      {"bessel_j1", -10, 10,
       [](arb_ptr y, arb_srcptr x, slong p) {
         ValArb n;
         arb_one(n);
         arb_hypgeom_bessel_j(y, n, x, p);
       }},
      {"lambert_w", -0.3, 5, [](arb_ptr y, arb_srcptr x, slong p) { arb_lambertw(y, x, 0, p); }},
      {"Ei", 0.2, 4, W(arb_hypgeom_ei)},
      {"li", 1.5, 6, [](arb_ptr y, arb_srcptr x, slong p) { arb_hypgeom_li(y, x, 0, p); }},
      {"Ci", 0.2, 6, W(arb_hypgeom_ci)},
      {"Chi", 0.2, 4, W(arb_hypgeom_chi)},
      {"Si", -6, 6, W(arb_hypgeom_si)},
      {"Shi", -3, 3, W(arb_hypgeom_shi)},
  };
}

// The parameter is an index into rule_cases(), so every function is reported as a test of its own.
class RuleTest : public ::testing::TestWithParam<std::size_t> {};

// For random boxes inside the case's domain, at random orders and precisions: the model of
// f(x) evaluated at points t contains f(x(t)) computed by FLINT at four times the precision.
TEST_P(RuleTest, ModelContainsTheFunctionAtPointsOfRandomBoxes) {
  const ValidatedHooks hooks;
  const RuleCase c = rule_cases()[GetParam()];
  // The index is part of the seed, so each rule draws its own boxes and the same ones on every
  // run.
  std::mt19937_64 rng(1234 + GetParam());
  std::uniform_real_distribution<double> u(0.0, 1.0);
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId e = pool.intern_func(c.name, std::vector<ExprId>{x});
  int built = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const double a = c.lo + (c.hi - c.lo) * u(rng);
    // The width grows in three groups of four trials, up to 0.2, 5 and 30 percent of the range.
    // For exp, with a range of 6, that is at most 0.012, 0.3 and 1.8.
    const double w = (c.hi - c.lo) * (trial < 4 ? 0.002 : trial < 8 ? 0.05 : 0.3) * u(rng);
    const double b = std::min(c.hi, a + w);
    const std::uint32_t p = trial % 3 == 0 ? 64 : trial % 3 == 1 ? 128 : 200;
    // Since 7 and 12 share no factor, trial * 7 % 12 takes each value from 0 to 11 once, so the
    // twelve trials cover the orders 1 to 12. Trial 1 gives order 8, trial 2 order 3.
    const std::size_t order = 1 + static_cast<std::size_t>(trial * 7 % 12);
    std::vector<AxisInterval> box{AxisInterval{mp(a), x, mp(b)}};
    auto d = tm_domain_from_box(pool, box, order, p);
    ASSERT_TRUE(d.has_value());
    auto m = tm_eval(*d, e);
    if (!m) continue;  // a box the rule may refuse (wide boxes near singularities)
    ++built;
    EXPECT_EQ(m->nvars, 1u);
    EXPECT_EQ(m->order, order);
    EXPECT_EQ(m->prec, p);
    // Both ends of the normalised interval are included, because there the terms reach their
    // largest size and the remainder is tested hardest.
    for (double tv : {-1.0, -0.5, 0.0, 0.37, 1.0, 2 * u(rng) - 1}) {
      // x(t) = mid + rad t exactly
      BigFloat xt(4 * p + 128);
      // The argument is rebuilt from the domain's own midpoint and radius and not from a and b,
      // because those two define which x the normalised t stands for.
      mpfr_mul_d(xt.get(), d->radii[0].get(), tv, MPFR_RNDN);
      mpfr_add(xt.get(), xt.get(), d->mids[0].get(), MPFR_RNDN);
      ValArb ax, fx;
      arf_set_mpfr(arb_midref(ax.get()), xt.get());
      c.f(fx, ax, static_cast<slong>(4 * p));
      std::vector<BigFloat> t{mp(tv, 64)};
      const Ball v = eval_model(*m, t);
      EXPECT_TRUE(encloses(v, fx.get())) << c.name << " box [" << a << ", " << b << "] order " << order << " prec "
                                        << p << " t " << tv;
    }
  }
  // Refused boxes are skipped above, so a rule that refused everything would pass unnoticed
  // without this minimum of 8 out of 12.
  EXPECT_GE(built, 8) << c.name;
}

// The upper end 34 is written out here and again in the size check below. A new entry in
// rule_cases() is run only if this range grows with it.
INSTANTIATE_TEST_SUITE_P(AllRules, RuleTest, ::testing::Range<std::size_t>(0, 34),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           // The function's name makes a failure readable. GoogleTest accepts
                           // letters, digits and underscores in this place, and the rule names
                           // keep to these.
                           std::string n = rule_cases()[i.param].name;
                           return n + "_" + std::to_string(i.param);
                         });

TEST(ValidatedRules, TheDispatchTableHasThirtyFourNames) {
  EXPECT_EQ(rule_cases().size(), 34u);
  for (const RuleCase& c : rule_cases()) EXPECT_TRUE(has_taylor_rule(c.name)) << c.name;
  // Names are matched by case, so Exp and EI have no rule although exp and Ei do.
  for (const char* n : {"floor", "Exp", "EI", "atan2", "erfi", "sign"}) EXPECT_FALSE(has_taylor_rule(n)) << n;
}

// Composite expressions of two variables: products and sums truncate and bound correctly.
TEST(ValidatedRules, TwoVariableModelsContainTheFunction) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  // The expression is exp(xy) + sin(x + 2y) + x^3, which mixes a product, a sum and an integer
  // power of the two variables.
  const ExprId e = add(pool, {pool.intern_func("exp", std::vector<ExprId>{mul(pool, {x, y})}),
                              pool.intern_func("sin", std::vector<ExprId>{add(pool, {x, mul(pool, {expr_from_i64(pool, 2), y})})}),
                              pow(pool, x, expr_from_i64(pool, 3))});
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 8; ++trial) {
    const double a = u(rng), b = u(rng);
    std::vector<AxisInterval> box{AxisInterval{mp(a), x, mp(a + 0.3)}, AxisInterval{mp(b), y, mp(b + 0.2)}};
    // The orders run from 2 to 6. At order 2 the cube and much of the two series must go into the
    // remainder.
    auto d = tm_domain_from_box(pool, box, 2 + trial % 5, 96);
    ASSERT_TRUE(d);
    auto m = tm_eval(*d, e);
    ASSERT_TRUE(m);
    for (int s = 0; s < 6; ++s) {
      const double t0 = u(rng), t1 = u(rng);
      BigFloat xv(500), yv(500);
      // Each coordinate is mapped with the midpoint and radius of its own axis, so t0 belongs to x
      // and t1 to y.
      mpfr_mul_d(xv.get(), d->radii[0].get(), t0, MPFR_RNDN);
      mpfr_add(xv.get(), xv.get(), d->mids[0].get(), MPFR_RNDN);
      mpfr_mul_d(yv.get(), d->radii[1].get(), t1, MPFR_RNDN);
      mpfr_add(yv.get(), yv.get(), d->mids[1].get(), MPFR_RNDN);
      ValArb X, Y, A, B, C;
      arf_set_mpfr(arb_midref(X.get()), xv.get());
      arf_set_mpfr(arb_midref(Y.get()), yv.get());
      // The reference is assembled in place at 400 bits: A becomes exp(XY), B becomes sin(2Y + X),
      // C is X^3, and the sum ends up in A.
      arb_mul(A, X, Y, 400);
      arb_exp(A, A, 400);
      // Scaling by a power of two is exact, so 2Y adds no error of its own.
      arb_mul_2exp_si(B, Y, 1);
      arb_add(B, B, X, 400);
      arb_sin(B, B, 400);
      arb_pow_ui(C, X, 3, 400);
      arb_add(A, A, B, 400);
      arb_add(A, A, C, 400);
      EXPECT_TRUE(encloses(eval_model(*m, {mp(t0, 64), mp(t1, 64)}), A.get()));
    }
  }
}

// ---------------------------------------------------------------- Taylor-model arithmetic

TaylorModel model1(std::initializer_list<std::pair<std::uint32_t, double>> terms, std::size_t order,
                   std::uint32_t p = 128) {
  // The model starts as zero with no terms, and the given pairs are degree and coefficient. The
  // remainder stays as tm_zero made it.
  TaylorModel m = tm_zero(1, order, p);
  for (auto [k, c] : terms) m.coeffs.emplace(ExpVector{k}, exact(c, p));
  return m;
}

TEST(TaylorModelArithmetic, PolyRangeOfTheThreeMonomialShapes) {
  // Without coefficients and with a zero remainder the range is the single point 0, with radius
  // zero.
  EXPECT_TRUE(ball_is_exact(tm_poly_range(tm_zero(2, 3, 64))));
  TaylorModel m = tm_zero(2, 4, 64);
  m.coeffs.emplace(ExpVector{2, 0}, exact(3, 64));
  // In 3 * t0^2 all exponents are even, so the range is the one-sided [0, 3] and a value just
  // below 0 must not be included.
  const Ball r = tm_poly_range(m);
  EXPECT_TRUE(encloses(r, 0.0) && encloses(r, 3.0));
  EXPECT_FALSE(encloses(r, -0.01));
  TaylorModel o = tm_zero(2, 4, 64);
  o.coeffs.emplace(ExpVector{1, 2}, exact(-2, 64));
  // In -2 * t0 * t1^2 the exponent of t0 is odd, so the sign can change and the range is the full
  // [-2, 2].
  const Ball q = tm_poly_range(o);
  EXPECT_TRUE(encloses(q, -2.0) && encloses(q, 2.0));
}

TEST(TaylorModelArithmetic, ProductsTruncateAndBoundTheDroppedTerms) {
  // (1 + t + t^2 + t^3)^2 at order 3: the dropped 3t^4 + 2t^5 + t^6 lies in the remainder.
  const TaylorModel a = model1({{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 3);
  // The whole square is 1 + 2t + 3t^2 + 4t^3 + 3t^4 + 2t^5 + t^6. The first four terms are kept at
  // order 3.
  const TaylorModel p2 = tm_mul(a, a);
  EXPECT_EQ(p2.order, 3u);
  for (auto [k, c] : std::vector<std::pair<std::uint32_t, double>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}})
    EXPECT_TRUE(encloses(p2.coeffs.at(ExpVector{k}), c));
  EXPECT_EQ(p2.coeffs.count(ExpVector{4}), 0u);
  for (double t : {-1.0, -0.6, 0.0, 0.3, 1.0}) {
    // The dropped part is 6 at t = 1 and 2 at t = -1, so the remainder has to cover at least that
    // span.
    const double dropped = 3 * std::pow(t, 4) + 2 * std::pow(t, 5) + std::pow(t, 6);
    EXPECT_TRUE(encloses(p2.rem, dropped)) << t;
  }
  // Orders 2 and 5 give order 2 at the larger precision; the product's enclosure holds (1+t)^2 (1-t).
  const TaylorModel b = model1({{0, 1}, {1, 1}}, 2, 64);
  const TaylorModel c = model1({{0, 1}, {1, -1}}, 5, 200);
  const TaylorModel bc = tm_mul(tm_mul(b, b), c);
  // The smaller order and the larger precision win: min(2, 2, 5) = 2 and max(64, 64, 200) = 200.
  EXPECT_EQ(bc.order, 2u);
  EXPECT_EQ(bc.prec, 200u);
  // The product expands to 1 + t - t^2 - t^3. The cubic term is above order 2 and must be found in
  // the remainder.
  for (double t : {-1.0, -0.2, 0.5, 1.0}) EXPECT_TRUE(encloses(eval_model(bc, {mp(t, 64)}), (1 + t) * (1 + t) * (1 - t)));
  // Two variables: (t0^2 t1^2) dropped at order 3 lies in [0, c], (t0^4) in [-c, c].
  TaylorModel u = tm_zero(2, 3, 64), v = tm_zero(2, 3, 64);
  u.coeffs.emplace(ExpVector{2, 0}, exact(1, 64));
  v.coeffs.emplace(ExpVector{0, 2}, exact(1, 64));
  const TaylorModel uv = tm_mul(u, v);
  // Truncation goes by total degree: 2 + 2 = 4 is above the order 3, so no coefficient is left
  // although each single exponent is only 2.
  EXPECT_TRUE(uv.coeffs.empty());
  EXPECT_TRUE(encloses(uv.rem, 0.0) && encloses(uv.rem, 1.0));
  EXPECT_FALSE(encloses(uv.rem, -0.5));
  const TaylorModel uu = tm_mul(u, u);
  // The square t0^4 itself cannot be negative, yet its bound reaches down to -1, unlike the mixed
  // term just above.
  EXPECT_TRUE(encloses(uu.rem, -1.0));
}

// One-variable products and Horner compositions go through FLINT; the same models written with
// a second variable that never appears take the general product. Both must hold the product of
// any functions inside the factors, and the one-variable way must be no wider.
TEST(TaylorModelArithmetic, OneVariableProductsAgreeWithTheGeneralProduct) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0), mag(0.0, 1.0);
  // A model that is not dense loses each degree with probability 0.4. About three in ten
  // coefficients are exact, and the others get a radius below 2^-40.
  auto random_model = [&](std::size_t order, bool dense, bool with_rem) {
    TaylorModel m = tm_zero(1, order, 128);
    for (std::uint32_t k = 0; k <= order; ++k) {
      if (!dense && mag(rng) < 0.4) continue;
      const double rad = mag(rng) < 0.3 ? 0.0 : std::ldexp(mag(rng), -40);
      m.coeffs.emplace(ExpVector{k}, ball_from_f64_pair(2 * u(rng) / (k + 1), rad, 128));
    }
    if (with_rem) m.rem = ball_from_f64_pair(1e-6 * u(rng), 1e-6 * mag(rng), 128);
    return m;
  };
  // Degree k becomes the key {k, 0} and the remainder is copied, so the lifted model stands for
  // the same function whatever the second variable is.
  auto two_variables = [](const TaylorModel& m) {
    TaylorModel w = tm_zero(2, m.order, m.prec);
    for (const auto& [k, c] : m.coeffs) w.coeffs.emplace(ExpVector{k[0], 0}, c);
    w.rem = m.rem;
    return w;
  };
  auto no_wider = [](const Ball& a, const Ball& b) {
    // rad(a) <= rad(b) (1 + 2^-20) + 2^-200
    BigFloat lim(128);
    // The two ways round at different places, so a small relative and a tiny absolute margin are
    // allowed. The limit is rounded up, so that its own rounding cannot cause a failure.
    mpfr_mul_d(lim.get(), b.rad.get(), 1.0 + std::ldexp(1.0, -20), MPFR_RNDU);
    mpfr_add_d(lim.get(), lim.get(), std::ldexp(1.0, -200), MPFR_RNDU);
    return mpfr_lessequal_p(a.rad.get(), lim.get());
  };
  // A function inside the model: every coefficient and the remainder at a point of its ball.
  auto pick = [&](const TaylorModel& m, arb_srcptr t, arb_ptr out) {
    ValArb term, c, s, tk;
    arb_zero(out);
    for (const auto& [k, b] : m.coeffs) {
      arf_set_mpfr(arb_midref(c.get()), b.mid.get());
      // s lies in [-1, 1) and is drawn anew for each coefficient, so mid + s * rad is an
      // independent point of that coefficient's ball.
      arb_set_d(s, u(rng));
      ValArb r;
      arf_set_mpfr(arb_midref(r.get()), b.rad.get());
      arb_mul(r, r, s, 2048);
      arb_add(c, c, r, 2048);
      arb_pow_ui(tk, t, k[0], 2048);
      arb_mul(term, c, tk, 2048);
      arb_add(out, out, term, 2048);
    }
    ValArb r, rm;
    arf_set_mpfr(arb_midref(rm.get()), m.rem.mid.get());
    arf_set_mpfr(arb_midref(r.get()), m.rem.rad.get());
    // The remainder gets the same treatment: one random point of its ball is added to the
    // polynomial part.
    arb_set_d(s, u(rng));
    arb_mul(r, r, s, 2048);
    arb_add(out, out, rm, 2048);
    arb_add(out, out, r, 2048);
  };
  for (int trial = 0; trial < 60; ++trial) {
    // Order oa runs through 4 to 24, while (trial * 7) % 21 is only ever 0, 7 or 14, so ob is 4,
    // 11 or 18.
    const std::size_t oa = 4 + trial % 21, ob = 4 + (trial * 7) % 21;
    // The divisors 2, 3, 4 and 5 in these two lines mix dense and sparse factors with and without
    // a remainder in changing combinations.
    const TaylorModel a = random_model(oa, trial % 3 != 0, trial % 2 == 0);
    const TaylorModel b = random_model(ob, trial % 4 != 0, trial % 5 != 0);
    const TaylorModel p = tm_mul(a, b);
    const TaylorModel g = tm_mul(two_variables(a), two_variables(b));
    ASSERT_EQ(p.order, std::min(oa, ob));
    // Both products must keep the same number of terms. Together with the lookup below, this means
    // that they drop the same degrees.
    ASSERT_EQ(p.coeffs.size(), g.coeffs.size()) << trial;
    for (const auto& [k, c] : p.coeffs) {
      // The key has to exist before the call of at() in the next check.
      ASSERT_TRUE(g.coeffs.contains(ExpVector{k[0], 0})) << trial;
      EXPECT_TRUE(no_wider(c, g.coeffs.at(ExpVector{k[0], 0}))) << trial << " degree " << k[0];
    }
    EXPECT_TRUE(no_wider(p.rem, g.rem)) << trial;
    for (int j = 0; j < 8; ++j) {
      // The first two samples are the ends of the interval and the rest are random.
      const double tv = j == 0 ? -1.0 : j == 1 ? 1.0 : u(rng);
      ValArb t, fa, fb, f;
      arb_set_d(t, tv);
      pick(a, t, fa);
      pick(b, t, fb);
      // fa and fb are values of members of the two factor models at the same t, so their product
      // is a value that the product model has to contain there.
      arb_mul(f, fa, fb, 2048);
      EXPECT_TRUE(encloses(eval_model(p, {mp(tv, 64)}), f.get())) << trial << " t = " << tv;
    }
    // Horner's scheme with the coefficients of b: the same comparison.
    if (b.coeffs.size() == b.order + 1 && a.order <= b.order) {
      std::vector<Ball> coeffs;
      // This relies on coeffs being walked in ascending degree. Since b has no gap, coeffs[k] is
      // then the coefficient of x^k.
      for (const auto& [k, c] : b.coeffs) coeffs.push_back(c);
      // The bound stands for the cut-off tail of a series and is added to the remainder of the
      // composition as [-B, B].
      BigFloat bound = mp(1e-30, 128);
      const TaylorModel h = tm_compose_series(a, coeffs, bound.get());
      const TaylorModel hg = tm_compose_series(two_variables(a), coeffs, bound.get());
      ASSERT_EQ(h.coeffs.size(), hg.coeffs.size()) << trial;
      EXPECT_TRUE(no_wider(h.rem, hg.rem)) << trial;
      for (int j = 0; j < 4; ++j) {
        const double tv = u(rng);
        const Ball x = eval_model(a, {mp(tv, 64)});
        // sum c_k x^k (k up to the order of a) over the ball of a(t), by balls
        Ball y = Ball::exact_zero(128);
        // k is unsigned, so it is tested before it is decremented and the last pass uses k = 0.
        // The first index read is a.order, which the condition a.order <= b.order keeps within
        // coeffs.
        for (std::size_t k = a.order + 1; k-- > 0;) y = ball_add(ball_mul(y, x), coeffs[k]);
        // Both sides are enclosures of the same value, and neither has to lie inside the other.
        // Only an empty intersection would prove an error.
        EXPECT_TRUE(ball_overlaps(eval_model(h, {mp(tv, 64)}), y)) << trial;
        EXPECT_TRUE(ball_overlaps(eval_model(hg, {mp(tv, 64), mp(0, 64)}), y)) << trial;
      }
    }
  }
}

TEST(ValidatedRounding, DivisionByAnExactBallEnclosesAndIsNoWider) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    // Odd trials use 128 bits and even ones 24 to 62 bits, so divisors and quotients are also
    // rounded at low precision.
    const std::uint32_t p = trial % 2 ? 128 : 24 + trial % 40;
    const Ball a = ball_from_f64_pair(u(rng) * 1e3, trial % 3 ? std::abs(u(rng)) * 1e-5 : 0.0, p);
    // Every fifth divisor is a factorial. In the others 1.5 + u lies between 0.5 and 2.5, so a
    // random divisor is never zero.
    const Ball b = trial % 5 == 0 ? factorial_ball(static_cast<std::uint32_t>(trial % 30), p)
                                  : ball_from_f64(p, (trial % 7 ? 3.0 : -0.1) * (1.5 + u(rng)));
    auto q = ball_div_checked(a, b);
    ASSERT_TRUE(q);
    auto r = ball_div(Ball(a), Ball(b));
    ASSERT_TRUE(r);
    // The result of ball_div is the yardstick for the width: the checked division may not have a
    // larger radius unless its quotient is exact.
    EXPECT_TRUE(mpfr_lessequal_p(q->rad.get(), r->rad.get()) || ball_is_exact(*q)) << trial;
    // both ends of a, divided by b at 1024 bits, lie in q
    for (int side : {-1, 1}) {
      // For a fixed divisor the quotient is monotone in a. If both ends of a land in q, so does
      // everything between them.
      ValArb x, y, z;
      arf_set_mpfr(arb_midref(x.get()), a.mid.get());
      arf_set_mpfr(arb_midref(z.get()), a.rad.get());
      if (side < 0) arb_neg(z, z);
      arb_add(x, x, z, 1024);
      arf_set_mpfr(arb_midref(y.get()), b.mid.get());
      arb_div(x, x, y, 1024);
      EXPECT_TRUE(encloses(*q, x.get())) << trial;
    }
  }
  // a divisor containing zero is refused; a quotient at the bottom of the exponent range stays
  // rigorous through the general division
  EXPECT_FALSE(ball_div_checked(exact(1), Ball::exact_zero(128)));
  BigFloat tiny(128);
  // The dividend 3 * 2^(emin + 10) lies near the bottom of MPFR's exponent range, so error terms
  // computed for its quotient can underflow.
  mpfr_set_ui_2exp(tiny.get(), 3, mpfr_get_emin() + 10, MPFR_RNDN);
  auto t = ball_div_checked(Ball(tiny, BigFloat(Ball::exact_zero(128).rad), 128), exact(7));
  ASSERT_TRUE(t);
  // Midpoint and radius both zero would claim that the quotient is exactly 0, which is false for
  // 3/7 of a tiny number.
  EXPECT_FALSE(mpfr_zero_p(t->rad.get()) && mpfr_zero_p(t->mid.get()));
}

// Integer divisors of both signs, small and near the end of a machine word, at precisions up to
// far beyond a word: the quotient holds both ends of a divided by b at four times the precision.
TEST(ValidatedRounding, DivisionByAnExactIntegerEncloses) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The list has both signs, the trivial divisors 1 and -1, a power of two, and values up to
  // 9.0e18, just below 2^63 = 9223372036854775808.
  const double divisors[] = {1.0, -1.0, 3.0, -7.0, 1024.0, 4611686018427387904.0 /* 2^62 */, -1e15 - 1, 9.0e18};
  for (const std::uint32_t p : {24u, 128u, 4096u}) {
    for (const double d : divisors) {
      for (int trial = 0; trial < 4; ++trial) {
        // a third at precision p: the quotient is inexact and its rounding must be counted
        BigFloat third(p);
        mpfr_set_ui(third.get(), 1, MPFR_RNDN);
        mpfr_div_ui(third.get(), third.get(), 3, MPFR_RNDN);
        mpfr_mul_d(third.get(), third.get(), 1e3 * u(rng), MPFR_RNDN);
        // Odd trials give the dividend a radius and even ones leave it at zero, so that there the
        // rounding of the quotient is the only error to be counted.
        const Ball a(std::move(third), mp(trial % 2 ? std::abs(u(rng)) * 1e-5 : 0.0, p), p);
        const Ball b = exact(d, p);
        ASSERT_TRUE(mpfr_integer_p(b.mid.get()));
        auto q = ball_div_checked(a, b);
        ASSERT_TRUE(q);
        // encloses accepts any ball that is not finite, so the checks below would prove nothing
        // without this one.
        ASSERT_FALSE(q->is_nonfinite());
        for (int side : {-1, 1}) {
          ValArb x, y, z;
          arf_set_mpfr(arb_midref(x.get()), a.mid.get());
          arf_set_mpfr(arb_midref(z.get()), a.rad.get());
          if (side < 0) arb_neg(z, z);
          // The reference is formed at 4p bits, which keeps its own rounding far below that of the
          // quotient at p bits.
          arb_add(x, x, z, 4 * p);
          arf_set_mpfr(arb_midref(y.get()), b.mid.get());
          arb_div(x, x, y, 4 * p);
          EXPECT_TRUE(encloses(*q, x.get())) << p << " " << d << " " << trial;
        }
      }
    }
  }
}

TEST(TaylorModelArithmetic, SumsPowersSplitsAbsAndIntegrals) {
  const TaylorModel a = model1({{0, 1}, {1, 2}}, 2);
  const TaylorModel b = model1({{0, 1}, {4, 5}}, 4);
  const TaylorModel s = tm_add(a, b);
  EXPECT_EQ(s.order, 2u);
  // The sum takes the smaller order 2 but keeps the t^4 coefficient of b. A model can therefore
  // hold terms above its order after an addition.
  EXPECT_TRUE(encloses(s.coeffs.at(ExpVector{4}), 5.0));
  EXPECT_TRUE(encloses(s.coeffs.at(ExpVector{0}), 2.0));
  // Powers: a^0 is the constant 1 even when a contains 0; a^1 is a; a^3 holds (1 + 2t)^3.
  const TaylorModel z = model1({{1, 1}}, 3);
  const TaylorModel p0 = tm_powu(z, 0);
  ASSERT_EQ(p0.coeffs.size(), 1u);
  EXPECT_TRUE(encloses(p0.coeffs.begin()->second, 1.0) && ball_is_exact(p0.rem));
  const TaylorModel p3 = tm_powu(a, 3);
  // With a = 1 + 2t the cube is -1, 3.375 and 27 at the three points. Its term 8t^3 is above order
  // 2 and must be covered by the remainder.
  for (double t : {-1.0, 0.25, 1.0}) EXPECT_TRUE(encloses(eval_model(p3, {mp(t, 64)}), std::pow(1 + 2 * t, 3)));
  // Split: x0 = 1 exactly and h = 2t with a zero constant ball.
  auto [x0, h] = tm_split(a);
  EXPECT_EQ(mpfr_cmp_ui(x0.get(), 1), 0);
  EXPECT_TRUE(encloses(h.coeffs.at(ExpVector{0}), 0.0));
  auto [z0, hz] = tm_split(model1({{2, 1}}, 3));
  EXPECT_TRUE(mpfr_zero_p(z0.get()));
  // The model t^2 has no constant term. The split still gives h a constant entry, so code that
  // reads that entry finds it.
  EXPECT_EQ(hz.coeffs.count(ExpVector{0}), 1u);
  // Abs: [0.5, 2] kept, [-3, -0.5] negated, [-1, 1] and 1 +- 1 refused, the zero model kept.
  EXPECT_TRUE(tm_abs(model1({{0, 1.25}, {1, 0.75}}, 2)).has_value());
  // -1.75 + 1.25t runs from -3 to -0.5, wholly below zero, so the absolute value is the negated
  // model with the constant 1.75.
  auto neg = tm_abs(model1({{0, -1.75}, {1, 1.25}}, 2));
  ASSERT_TRUE(neg);
  EXPECT_TRUE(encloses(neg->coeffs.at(ExpVector{0}), 1.75));
  // t covers [-1, 1] and 1 + t covers [0, 2]. Merely touching zero is enough to be refused.
  for (const TaylorModel& bad : {model1({{1, 1}}, 2), model1({{0, 1}, {1, 1}}, 2)}) {
    auto r = tm_abs(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "domain violation on the box: abs over a box whose enclosure straddles zero is not smooth");
  }
  // The zero model also contains 0 but is accepted, since its absolute value is the same zero
  // model.
  EXPECT_TRUE(tm_abs(tm_zero(1, 2, 64)).has_value());
  // Integrals over [-1, 1]: 1 + t gives 2, t^2 gives 2/3; two variables are refused.
  auto i1 = integrate_normalized_1d(model1({{0, 1}, {1, 1}}, 3));
  ASSERT_TRUE(i1);
  EXPECT_TRUE(encloses(*i1, 2.0));
  // A monomial t^k integrates over [-1, 1] to 2/(k + 1) for even k and to 0 for odd k, which gives
  // 2/3 here.
  auto i2 = integrate_normalized_1d(model1({{2, 1}}, 3));
  ValArb two_thirds;
  arb_set_si(two_thirds, 2);
  // 2/3 is not a double, so the reference is a ball at 300 bits.
  arb_div_ui(two_thirds, two_thirds, 3, 300);
  ASSERT_TRUE(i2);
  EXPECT_TRUE(encloses(*i2, two_thirds.get()));
  auto i3 = integrate_normalized_1d(tm_zero(2, 3, 64));
  ASSERT_FALSE(i3);
  EXPECT_EQ(i3.error().message(), "invalid request: integrate_normalized_1d requires a univariate Taylor model");
  // Finiteness: an infinite remainder radius is refused with the label.
  TaylorModel inf = model1({{0, 1}}, 2);
  // The coefficients stay finite; only the remainder becomes the whole line, and that alone makes
  // the model fail the check.
  inf.rem = Ball::whole_line(64);
  auto fin = tm_check_finite(inf, "log argument");
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error().message(), "enclosure is not finite: log argument");
}

TEST(TaylorModelArithmetic, ComposeVariableScaleAndReciprocal) {
  // At order 0 the linear term 0.5t cannot be kept as a coefficient, so its range [-0.5, 0.5]
  // moves into the remainder. At order 3 below it stays a coefficient and the remainder is exact.
  TaylorModel v0 = tm_variable(0, mp(1).get(), mp(0.5).get(), 1, 0, 64);
  EXPECT_EQ(v0.coeffs.size(), 1u);
  EXPECT_TRUE(encloses(v0.rem, 0.5) && encloses(v0.rem, -0.5));
  TaylorModel v1 = tm_variable(0, mp(1).get(), mp(0.5).get(), 1, 3, 64);
  EXPECT_TRUE(ball_is_exact(v1.rem));
  const TaylorModel sc = tm_scale(v1, Ball::exact_zero(64));
  // Scaling by zero keeps both entries with zero balls; the number of coefficients does not
  // shrink.
  EXPECT_EQ(sc.coeffs.size(), 2u);
  EXPECT_TRUE(ball_is_exact(sc.rem));
  // Horner with the order-0 model gives a_0 and the remainder [-B, B].
  const TaylorModel u0 = tm_zero(1, 0, 64);
  const Ball a[] = {exact(3, 64), exact(99, 64)};
  const TaylorModel c0 = tm_compose_series(u0, a, mp(0.25).get());
  EXPECT_TRUE(encloses(c0.rem, 0.25) && encloses(c0.rem, -0.25));
  // 1/(1.5 + 0.5 t) on [1, 2].
  auto r = tm_reciprocal(v1);
  ASSERT_TRUE(r);
  for (double t : {-1.0, 0.0, 0.7, 1.0}) EXPECT_TRUE(encloses(eval_model(*r, {mp(t, 64)}), 1.0 / (1.5 + 0.5 * t)));
  // The range of this variable reaches zero, so no finite bound of the reciprocal exists and the
  // call is refused.
  auto bad = tm_reciprocal(tm_variable(0, mp(0).get(), mp(1).get(), 1, 3, 64));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), "reciprocal of an enclosure containing zero");
  // tm_powi: 2^32 - 1 accepted, +-2^32 refused.
  auto big = tm_powi(v1, (std::int64_t{1} << 32));
  ASSERT_FALSE(big);
  // The message joins a fixed opening with the reason that follows it, so the whole text has to
  // match as it stands.
  EXPECT_EQ(big.error().message(), "no rigorous Taylor model rule for integer exponent 4294967296 is too large for a Taylor model");
  EXPECT_FALSE(tm_powi(v1, -(std::int64_t{1} << 32)));
}

// ---------------------------------------------------------------- tail and disc bounds

double up(const std::optional<BigFloat>& v) { return mpfr_get_d(v->get(), MPFR_RNDU); }

TEST(ValidatedBounds, TailBounds) {
  auto t = log_series_tail_bound(mp(0.5).get(), mp(1).get(), 3, 64);
  ASSERT_TRUE(t);
  // sum_{k>=3} 0.5^k / k <= 0.125 / (3 * 0.5); the exact tail is -ln(1/2) - 0.5 - 0.125
  EXPECT_GE(up(t), 0.125 / 1.5);
  EXPECT_LE(up(t), 0.125 / 1.5 * (1 + 1e-15));
  // The exact tail is about 0.068 and the bound 0.125 / 1.5 is about 0.083. The bound must be no
  // smaller than the tail, and the check above keeps it from being needlessly large.
  EXPECT_GE(up(t), std::log(2.0) - 0.625);
  // The ratio 1/1 makes the geometric estimate diverge. The two calls after it have an expansion
  // point that is zero or negative, where log has no series.
  EXPECT_FALSE(log_series_tail_bound(mp(1).get(), mp(1).get(), 3, 64));
  EXPECT_FALSE(log_series_tail_bound(mp(0.1).get(), mp(0).get(), 3, 64));
  EXPECT_FALSE(log_series_tail_bound(mp(0.1).get(), mp(-1).get(), 3, 64));
  auto g = geometric_tail_bound(exact(2, 64), mp(0.25).get(), mp(1).get(), 2, 64);
  ASSERT_TRUE(g);
  // With the ratio q = 0.25 and two terms kept, the tail is at most 2 * q^2 / (1 - q) = 0.125 /
  // 0.75, about 0.167.
  EXPECT_GE(up(g), 2 * 0.0625 / 0.75);
  EXPECT_LE(up(g), 2 * 0.0625 / 0.75 * (1 + 1e-15));
  EXPECT_FALSE(geometric_tail_bound(exact(2, 64), mp(1).get(), mp(1).get(), 2, 64));
}

TEST(ValidatedBounds, DiscBounds) {
  // The points [1, 2] with discs of radius 0.5 reach over [0.5, 2.5]. Gamma is convex for positive
  // arguments, so the bound has to cover both ends: Gamma(0.5) = sqrt(pi), about 1.77, and
  // Gamma(2.5), about 1.33.
  auto g = gamma_disc_bound(mp(1).get(), mp(2).get(), mp(0.5).get(), 64);
  ASSERT_TRUE(g);
  EXPECT_TRUE(encloses(*g, std::sqrt(M_PI)) || mpfr_get_d(ball_upper(*g).get(), MPFR_RNDU) >= std::sqrt(M_PI));
  EXPECT_GE(mpfr_get_d(ball_upper(*g).get(), MPFR_RNDU), std::tgamma(2.5));
  // 0.4 - 0.5 is negative, so the disc would contain the pole at 0.
  EXPECT_FALSE(gamma_disc_bound(mp(0.4).get(), mp(2).get(), mp(0.5).get(), 64));
  auto d = dilog_disc_bound(mp(0).get(), mp(0).get(), mp(0.5).get(), 64);
  ASSERT_TRUE(d);
  // On |z| = 0.5, log(1 - z) has modulus at most log 2 + pi, and dividing by |z| doubles that,
  // which makes about 7.67.
  EXPECT_GE(mpfr_get_d(ball_upper(*d).get(), MPFR_RNDU), 2 * (std::log(2.0) + M_PI));
  // 0.6 + 0.5 = 1.1 goes past the branch point 1 of the dilogarithm.
  EXPECT_FALSE(dilog_disc_bound(mp(0.6).get(), mp(0.6).get(), mp(0.5).get(), 64));
  auto near = dilog_disc_bound(mp(-0.01).get(), mp(0.01).get(), mp(1e-3).get(), 64);
  ASSERT_TRUE(near);
  // Close to 0 a division by |z| would give a poor bound. The value expected here is at least log
  // 4, about 1.39, while the derivative at 0 itself is 1.
  EXPECT_GE(mpfr_get_d(ball_upper(*near).get(), MPFR_RNDU), std::log(4.0));
  // |Li2'(z)| on the disc |z| <= 0.5, sampled on its boundary with FLINT.
  for (int k = 0; k < 16; ++k) {
    // Sixteen points of the circle are enough as a sample: the function is analytic on the disc,
    // so its modulus is largest on the boundary.
    const double th = 2 * M_PI * k / 16, re = 0.5 * std::cos(th), im = 0.5 * std::sin(th);
    const std::complex<double> z(re, im);
    const double v = std::abs(std::log(1.0 - z) / z);
    EXPECT_LE(v, mpfr_get_d(ball_upper(*d).get(), MPFR_RNDU));
  }
  const Ball f = fresnel_disc_bound(mp(1).get(), mp(0.5).get(), 64);
  ValArb c;
  // The reference is cosh(3 pi / 4). For |sin(pi z^2 / 2)| the bound is cosh(pi * |Re z| * |Im
  // z|), and on this disc Re z is at most 1.5 and Im z at most 0.5.
  arb_const_pi(c, 300);
  arb_mul_ui(c, c, 3, 300);
  arb_mul_2exp_si(c, c, -2);
  arb_cosh(c, c, 300);
  EXPECT_TRUE(encloses(f, c.get()));
}

// ---------------------------------------------------------------- coefficient generators

TEST(ValidatedCoefficients, InverseSqrtQuadraticAgainstFlintSeries) {
  auto a = inv_sqrt_quadratic_coeffs(exact(0, 128), +1, 4, 128);
  ASSERT_TRUE(a);
  // At 0 with the sign +1 the function is (1 + x^2)^(-1/2) = 1 - x^2/2 + ..., so the odd
  // coefficients vanish.
  const double want[] = {1, 0, -0.5, 0};
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(encloses((*a)[k], want[k])) << k;
  // With the sign -1 the radicand at 0 is -1, so there is no real expansion.
  auto bad = inv_sqrt_quadratic_coeffs(exact(0, 128), -1, 4, 128);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), "inverse-hyperbolic expansion point is outside the real domain");
  // Asking for no coefficients gives an empty list and not an error.
  EXPECT_TRUE(inv_sqrt_quadratic_coeffs(exact(0, 128), +1, 0, 128)->empty());
  // At x0 = 1.5, v = -1: the k-th derivative of (x^2 - 1)^(-1/2) by FLINT's series over k!.
  auto c = inv_sqrt_quadratic_coeffs(exact(1.5, 128), -1, 8, 128);
  ASSERT_TRUE(c);
  arb_poly_t p, q;
  arb_poly_init(p);
  arb_poly_init(q);
  arb_poly_set_coeff_si(p, 0, 1);  // (1.5 + h)^2 - 1 = 1.25 + 3h + h^2
  ValArb t;
  arb_set_d(t, 1.25);
  arb_poly_set_coeff_arb(p, 0, t);
  arb_set_d(t, 3.0);
  arb_poly_set_coeff_arb(p, 1, t);
  arb_poly_set_coeff_si(p, 2, 1);
  // FLINT works at 512 bits, so its coefficients are much narrower than the 128-bit balls that
  // should hold them.
  arb_poly_rsqrt_series(q, p, 8, 512);
  for (int k = 0; k < 8; ++k) {
    arb_poly_get_coeff_arb(t, q, k);
    EXPECT_TRUE(encloses((*c)[k], t.get())) << k;
  }
  arb_poly_clear(p);
  arb_poly_clear(q);
}

TEST(ValidatedCoefficients, DilogDerivativeAgainstFlint) {
  // The points include 0, where the formula has a removable singularity, a negative one, and 0.85
  // close to the branch point 1.
  for (double x0 : {0.5, 0.1, -0.7, 0.0, 0.85}) {
    auto b = dilog_derivative_coefficients(exact(x0, 128), 10, 128);
    ASSERT_TRUE(b) << x0;
    // Li2'(x0 + h) = -log(1 - x0 - h)/(x0 + h): FLINT's series of Li2 itself, k-th coefficient
    // of the derivative = (k + 1) c_{k+1}.
    arb_poly_t h;
    arb_poly_init(h);
    ValArb t;
    arb_set_d(t, x0);
    arb_poly_set_coeff_arb(h, 0, t);
    arb_poly_set_coeff_si(h, 1, 1);
    arb_poly_t one;
    arb_poly_init(one);
    arb_poly_t lg, num;
    arb_poly_init(lg);
    arb_poly_init(num);
    arb_poly_set_coeff_si(one, 0, 1);
    arb_poly_sub(lg, one, h, 512);          // 1 - x0 - h
    arb_poly_log_series(lg, lg, 12, 512);   // log(1 - x)
    arb_poly_neg(lg, lg);
    // Dividing power series needs a nonzero constant term in the divisor, which is x0 here. At x0
    // = 0 the known series 1 + x/2 + x^2/3 + ... takes its place, with 1/(k + 1) as the k-th
    // coefficient.
    if (x0 != 0.0) {
      arb_poly_div_series(num, lg, h, 11, 512);
      for (int k = 0; k < 10; ++k) {
        arb_poly_get_coeff_arb(t, num, k);
        EXPECT_TRUE(encloses((*b)[k], t.get())) << x0 << " " << k;
      }
    } else {
      for (int k = 0; k < 10; ++k) {
        arb_one(t);
        arb_div_ui(t, t, k + 1, 512);
        EXPECT_TRUE(encloses((*b)[k], t.get())) << k;
      }
    }
    arb_poly_clear(h);
    arb_poly_clear(one);
    arb_poly_clear(lg);
    arb_poly_clear(num);
  }
  auto bad = dilog_derivative_coefficients(exact(1, 128), 3, 128);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), "dilog expansion point at or past the branch point 1");
}

TEST(ValidatedCoefficients, HurwitzZetaValues) {
  auto z = hurwitz_zeta_values(exact(1, 128), 2, 128);
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 2u);
  ValArb v;
  arb_const_pi(v, 300);
  arb_sqr(v, v, 300);
  arb_div_ui(v, v, 6, 300);
  // The list starts at the exponent 2, so its entries at a = 1 are zeta(2) = pi^2/6 and zeta(3).
  EXPECT_TRUE(encloses((*z)[0], v.get()));
  arb_zeta_ui(v, 3, 300);
  EXPECT_TRUE(encloses((*z)[1], v.get()));
  // Zero and negative second arguments are refused alike.
  for (double a : {0.0, -1.0}) {
    auto bad = hurwitz_zeta_values(exact(a, 128), 2, 128);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "Hurwitz zeta needs a strictly positive second argument");
  }
  EXPECT_TRUE(hurwitz_zeta_values(exact(1, 128), 0, 128)->empty());
}

// ---------------------------------------------------------------- interval extensions

struct IntervalCase {
  const char* name;
  double lo, hi;
  // An empty result means that the interval was refused. The ranges given with each case are
  // chosen so that this must not happen.
  std::function<OptInterval(const Interval&)> ext;
  ArbUnary f;
};

// Unlike rule_cases(), several ranges here go right up to the end of the domain: 0 for sqrt, 1 for
// acosh, and -1 and 1 for asin and acos. No derivative is needed at these points.
std::vector<IntervalCase> interval_cases() {
  auto W = [](void (*g)(arb_ptr, arb_srcptr, slong)) { return ArbUnary(g); };
  return {
      {"exp", -5, 5, interval_exp, W(arb_exp)},
      {"erf", -3, 3, interval_erf, W(arb_hypgeom_erf)},
      {"erfc", -3, 3, interval_erfc, W(arb_hypgeom_erfc)},
      {"atan", -9, 9, interval_atan, W(arb_atan)},
      {"sinh", -4, 4, interval_sinh, W(arb_sinh)},
      {"tanh", -4, 4, interval_tanh, W(arb_tanh)},
      {"asinh", -9, 9, interval_asinh, W(arb_asinh)},
      {"sqrt", 0, 9, interval_sqrt, W(arb_sqrt)},
      {"acosh", 1, 9, interval_acosh, W(arb_acosh)},
      {"asin", -1, 1, interval_asin, W(arb_asin)},
      {"acos", -1, 1, interval_acos, W(arb_acos)},
      {"atanh", -0.999, 0.999, interval_atanh, W(arb_atanh)},
      {"log", 1e-3, 9, interval_log, W(arb_log)},
      {"cosh", -4, 4, interval_cosh, W(arb_cosh)},
      {"abs", -4, 4, interval_abs, [](arb_ptr y, arb_srcptr x, slong) { arb_abs(y, x); }},
      {"sin", -9, 9, [](const Interval& x) { return interval_sin_cos(x, true); }, W(arb_sin)},
      {"cos", -9, 9, [](const Interval& x) { return interval_sin_cos(x, false); }, W(arb_cos)},
      {"recip", 0.01, 5, interval_recip, [](arb_ptr y, arb_srcptr x, slong p) { arb_inv(y, x, p); }},
      {"powi 3", -3, 3, [](const Interval& x) { return interval_powi(x, 3); },
       [](arb_ptr y, arb_srcptr x, slong p) { arb_pow_ui(y, x, 3, p); }},
      {"powi 4", -3, 3, [](const Interval& x) { return interval_powi(x, 4); },
       [](arb_ptr y, arb_srcptr x, slong p) { arb_pow_ui(y, x, 4, p); }},
      {"powi -2", 0.1, 3, [](const Interval& x) { return interval_powi(x, -2); },
       [](arb_ptr y, arb_srcptr x, slong p) {
         // The negative power is formed as the inverse of x^2, which is why the range starts at
         // 0.1.
         arb_pow_ui(y, x, 2, p);
         arb_inv(y, y, p);
       }},
      {"square by mul", -3, 3, [](const Interval& x) { return interval_mul(x, x); },
       [](arb_ptr y, arb_srcptr x, slong p) { arb_sqr(y, x, p); }},
  };
}

TEST(ValidatedIntervals, ExtensionsContainTheFunctionAtPointsOfRandomIntervals) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const IntervalCase& c : interval_cases()) {
    for (int trial = 0; trial < 20; ++trial) {
      double a = c.lo + (c.hi - c.lo) * u(rng), b = c.lo + (c.hi - c.lo) * u(rng);
      if (a > b) std::swap(a, b);
      // The first two trials are pinned to the ends of the range, which random draws would
      // practically never hit.
      if (trial == 0) a = c.lo;
      if (trial == 1) b = c.hi;
      const std::uint32_t p = trial % 2 ? 24 : 113;
      Interval x{BigFloat(p), BigFloat(p), p};
      // Rounding outwards keeps the whole of [a, b] inside the interval, which matters at 24 bits,
      // where most doubles do not fit.
      mpfr_set_d(x.lo.get(), a, MPFR_RNDD);
      mpfr_set_d(x.hi.get(), b, MPFR_RNDU);
      auto r = c.ext(x);
      ASSERT_TRUE(r.has_value()) << c.name << " [" << a << ", " << b << "]";
      // Samples 0 and 8 are the ends of the interval themselves, where a monotone function takes
      // its extreme values and wrong rounding would show.
      for (int s = 0; s <= 8; ++s) {
        BigFloat pt(300);
        if (s == 0) {
          mpfr_set(pt.get(), x.lo.get(), MPFR_RNDN);
        } else if (s == 8) {
          mpfr_set(pt.get(), x.hi.get(), MPFR_RNDN);
        } else {
          mpfr_sub(pt.get(), x.hi.get(), x.lo.get(), MPFR_RNDN);
          mpfr_mul_d(pt.get(), pt.get(), u(rng), MPFR_RNDN);
          mpfr_add(pt.get(), pt.get(), x.lo.get(), MPFR_RNDN);
        }
        ValArb ap, fv;
        arf_set_mpfr(arb_midref(ap.get()), pt.get());
        c.f(fv, ap, 4 * p);
        if (!arb_is_finite(fv)) continue;  // atanh at +-1
        EXPECT_TRUE(interval_encloses(*r, fv.get())) << c.name << " [" << a << ", " << b << "] prec " << p;
      }
    }
  }
}

TEST(ValidatedIntervals, DomainRefusalsAndSpecialShapes) {
  auto iv = [](double a, double b, std::uint32_t p = 53) { return Interval{mp(a, p), mp(b, p), p}; };
  // An interval that leaves the domain even by 1e-30 is refused as a whole and not cut down to the
  // valid part.
  EXPECT_FALSE(interval_sqrt(iv(-1e-30, 1)));
  EXPECT_FALSE(interval_asin(iv(0, 1 + 1e-15)));
  EXPECT_FALSE(interval_acosh(iv(0.5, 2)));
  EXPECT_FALSE(interval_log(iv(-1, 1)));
  // The reciprocal of the single point 0 has no value at all, so it is refused. Intervals that
  // contain 0 along with other points get infinite ends below.
  EXPECT_FALSE(interval_recip(iv(0, 0)));
  EXPECT_FALSE(interval_powi(iv(1, 2), std::int64_t{1} << 32));
  // Zero as the lower end is allowed and gives minus infinity, whereas an interval with negative
  // points was refused above.
  auto l = interval_log(iv(0, 1));
  ASSERT_TRUE(l);
  EXPECT_TRUE(mpfr_inf_p(l->lo.get()) && mpfr_zero_p(l->hi.get()));
  auto r = interval_recip(iv(-1, 1));
  ASSERT_TRUE(r);
  EXPECT_TRUE(mpfr_inf_p(r->lo.get()) && mpfr_inf_p(r->hi.get()));
  // With 0 only as an end, the reciprocal of [0, 1] is the one-sided [1, infinity]. With 0 inside,
  // as in [-1, 1], both ends become infinite.
  auto r0 = interval_recip(iv(0, 1));
  ASSERT_TRUE(r0);
  EXPECT_EQ(mpfr_cmp_ui(r0->lo.get(), 1), 0);
  EXPECT_TRUE(mpfr_inf_p(r0->hi.get()));
  // Multiplication treats its operands as independent, so -1 * 2 gives the lower end -2. The power
  // knows that both factors are the same x and gives [0, 4].
  auto m = interval_mul(iv(-1, 2), iv(-1, 2));
  auto s = interval_powi(iv(-1, 2), 2);
  EXPECT_EQ(mpfr_cmp_si(m->lo.get(), -2), 0);
  EXPECT_EQ(mpfr_cmp_si(m->hi.get(), 4), 0);
  EXPECT_EQ(mpfr_cmp_si(s->lo.get(), 0), 0);
  EXPECT_EQ(mpfr_cmp_si(s->hi.get(), 4), 0);
  auto c = interval_cosh(iv(-1, 2));
  // The lower end comes from the minimum at x = 0 inside the interval; at the ends cosh is larger
  // than 1.
  EXPECT_EQ(mpfr_cmp_si(c->lo.get(), 1), 0);
  auto sc = interval_sin_cos(iv(0, 2 * M_PI), true);
  // The interval contains both pi/2 and 3 pi/2, so the extremes must be exactly -1 and 1, without
  // rounding beyond them.
  EXPECT_EQ(mpfr_cmp_si(sc->lo.get(), -1), 0);
  EXPECT_EQ(mpfr_cmp_si(sc->hi.get(), 1), 0);
  auto a = interval_abs(iv(-3, 2));
  EXPECT_EQ(mpfr_cmp_si(a->lo.get(), 0), 0);
  EXPECT_EQ(mpfr_cmp_si(a->hi.get(), 3), 0);
  // The evaluator: one variable, no other symbol, depth at most 256 below the top.
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  EXPECT_FALSE(interval_eval_rec(add(pool, {x, y}), pool, x, iv(0, 1), 53, 0));
  EXPECT_FALSE(interval_eval_rec(pool.intern_func("floor", std::vector<ExprId>{x}), pool, x, iv(0, 1), 53, 0));
  EXPECT_FALSE(interval_eval_rec(pool.intern_func("max", std::vector<ExprId>{x, y}), pool, x, iv(0, 1), 53, 0));
  ExprId deep = x;
  // 300 nested calls go past the depth limit, which has to give a refusal and not a stack
  // overflow.
  for (int i = 0; i < 300; ++i) deep = pool.intern_func("sin", std::vector<ExprId>{deep});
  EXPECT_FALSE(interval_eval_rec(deep, pool, x, iv(0, 1), 53, 0));
  // x^x over [0, eps] lies in [0, 1].
  auto xx = interval_eval_rec(pow(pool, x, x), pool, x, iv(0, 1e-3), 53, 0);
  ASSERT_TRUE(xx);
  EXPECT_GE(mpfr_get_d(xx->lo.get(), MPFR_RNDN), 0.0);
  // The true values run from 1 in the limit at 0 down to about 0.993 at 1e-3. The logarithm is
  // minus infinity at the lower end, and the result must still stay at or below 1.
  EXPECT_LE(mpfr_get_d(xx->hi.get(), MPFR_RNDN), 1.0);
}

// ---------------------------------------------------------------- directed rounding

// Rounding to nearest at p + 32 bits and then outward to p bits puts an end on the wrong side
// when the exact value lies within 2^-(p+32) of a p-bit number; MPFR's directed rounding never does.
TEST(ValidatedRounding, EndsNeverFallOnTheWrongSide) {
  const std::uint32_t p = 10;
  BigFloat below(60), above(60);
  mpfr_set_ui(below.get(), 1, MPFR_RNDN);
  mpfr_sub(below.get(), below.get(), mp(std::ldexp(1.0, -52)).get(), MPFR_RNDN);  // 1 - 2^-52
  mpfr_set_ui(above.get(), 1, MPFR_RNDN);
  mpfr_add(above.get(), above.get(), mp(std::ldexp(1.0, -52)).get(), MPFR_RNDN);  // 1 + 2^-52
  BigFloat exact_sq(400), exact_cube(400);
  // The square needs about 104 bits and the cubes below about 159, so at 400 bits these references
  // are exact.
  mpfr_sqr(exact_sq.get(), below.get(), MPFR_RNDN);
  // Rounding (1 - 2^-52)^2 to nearest at 42 bits would give 1, and going down from 1 to 10 bits
  // leaves 1, which is too large. Rounding once in the right direction gives 1 - 2^-10.
  auto d = interval_endpoint_mul(below.get(), below.get(), RoundDir::Down, p);
  ASSERT_TRUE(d);
  EXPECT_TRUE(mpfr_lessequal_p(d->get(), exact_sq.get()));
  mpfr_pow_ui(exact_cube.get(), above.get(), 3, MPFR_RNDN);
  // This is the mirror case: the cube is slightly above 1, so the upper bound at 10 bits must be
  // at least the next number, 1 + 2^-9.
  auto u = pow_ui_upper(3, p, above.get());
  ASSERT_TRUE(u);
  EXPECT_TRUE(mpfr_greaterequal_p(u->get(), exact_cube.get()));
  // The lower end of a cube and of a sum.
  Interval x{below, below, p};
  // The ends of x carry 60 bits although its precision is 10, so the rounding happens in the power
  // and not in the input.
  auto c = interval_powi(x, 3);
  mpfr_pow_ui(exact_cube.get(), below.get(), 3, MPFR_RNDN);
  ASSERT_TRUE(c);
  EXPECT_TRUE(mpfr_lessequal_p(c->lo.get(), exact_cube.get()));
  ExprPool pool;
  const ExprId v = pool.intern_symbol("x", Domain::Real, true);
  // The sum is 1 - 2^-60, which would also become 1 if it were first rounded to nearest at 42
  // bits.
  const ExprId e = add(pool, {v, float_from_f64(pool, 53, -std::ldexp(1.0, -60))});
  Interval one{mp(1, p), mp(1, p), p};
  auto s = interval_eval_rec(e, pool, v, one, p, 0);
  ASSERT_TRUE(s);
  BigFloat exact_sum(200);
  mpfr_set_ui(exact_sum.get(), 1, MPFR_RNDN);
  mpfr_sub(exact_sum.get(), exact_sum.get(), mp(std::ldexp(1.0, -60)).get(), MPFR_RNDN);
  EXPECT_TRUE(mpfr_lessequal_p(s->lo.get(), exact_sum.get()));
  // 0 times infinity is exactly 0.
  BigFloat inf(53);
  mpfr_set_inf(inf.get(), 1);
  // In IEEE arithmetic this product is NaN. Interval ends need 0, because zero times any finite
  // number, however large, stays 0.
  auto z = interval_endpoint_mul(mp(0).get(), inf.get(), RoundDir::Up, p);
  ASSERT_TRUE(z);
  EXPECT_TRUE(mpfr_zero_p(z->get()));
}

// ---------------------------------------------------------------- the evaluator

TEST(ValidatedEvaluator, FloatLiteralsAreEnclosedAroundTheirOwnValue) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  BigFloat third(200);
  mpfr_set_ui(third.get(), 1, MPFR_RNDN);
  mpfr_div_ui(third.get(), third.get(), 3, MPFR_RNDN);
  // The literal is the 200-bit number itself, not the fraction 1/3 that it was rounded from.
  const ExprId f = pool.intern_float(third);
  std::vector<AxisInterval> box{AxisInterval{mp(0), x, mp(1)}};
  auto d = tm_domain_from_box(pool, box, 4, 200);
  auto m = tm_eval(*d, f);
  ASSERT_TRUE(m);
  const Ball b = tm_enclosure(*m);
  ValArb v;
  arf_set_mpfr(arb_midref(v.get()), third.get());
  EXPECT_TRUE(encloses(b, v.get()));
  // The double differs from the literal by about 1.9e-17, far more than the width that 200 bits
  // should give.
  EXPECT_FALSE(encloses(b, 1.0 / 3.0));  // not its nearest double
}

// A budget frame for the length of one block.
struct ScopedBudget {
  // The destructor pops the frame even when a failed ASSERT returns from the test, so no budget
  // stays behind for later tests. Frames must end in the reverse order of their start, which block
  // scope ensures.
  explicit ScopedBudget(Budget b) { budget_push(b); }
  ~ScopedBudget() { budget_pop(); }
};

// exp(sin(s) cos(s - v0)) with s the sum of n variables, over [0, 1]^n: thousands of coefficient
// operations per product at order 6 with three variables.
std::pair<ExprId, std::vector<AxisInterval>> heavy_case(ExprPool& pool, int n) {
  // With three variables and order 6 a full model has 84 monomials, so one product can take up to
  // 84 * 84 = 7056 coefficient multiplications.
  std::vector<ExprId> vs;
  std::vector<AxisInterval> box;
  for (int i = 0; i < n; ++i) {
    std::string name(1, 'v');
    name += std::to_string(i);
    vs.push_back(pool.intern_symbol(name, Domain::Real, true));
    box.push_back(AxisInterval{mp(0), vs.back(), mp(1)});
  }
  const ExprId s = add(pool, vs);
  const ExprId f = pool.intern_func(
      "exp", std::vector<ExprId>{mul(pool, {pool.intern_func("sin", std::vector<ExprId>{s}),
                                            pool.intern_func("cos", std::vector<ExprId>{add(pool, {s, mul(pool, {expr_from_i64(pool, -1), vs[0]})})})})});
  return {f, box};
}

TEST(ValidatedEvaluator, ABudgetStopInsideOneBoxEndsTheCallWithTheBudgetError) {
  ExprPool pool;
  auto [f, box] = heavy_case(pool, 3);
  // An error parked by earlier work would be mistaken for one from this test, so it is taken out
  // and dropped first.
  take_pending_budget_error();
  {
    // With no steps allowed, the first budget check inside the model arithmetic already stops the
    // evaluation.
    ScopedBudget budget(Budget{.max_steps = 0});
    auto d = tm_domain_from_box(pool, box, 6, 128);
    auto m = tm_eval(*d, f);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), ValidatedError::Kind::Stopped);
    ASSERT_TRUE(m.error().budget_error());
    EXPECT_EQ(m.error().code(), "E-BUDGET-002");
    // The Stopped error carries the budget error, and its code and message are passed on
    // unchanged.
    EXPECT_EQ(m.error().message(), m.error().budget_error()->message());
    EXPECT_TRUE(d->memo.empty() || !d->memo.contains(f));  // nothing cut short is remembered
    // The same stop is also parked for the caller to collect, besides being returned as the error
    // of the call.
    auto parked = take_pending_budget_error();
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->code(), "E-BUDGET-002");

    // Every entry point ends with the stop, never with an enclosure or a verdict. (The branch
    // and bound alone would drop a budget error between boxes; this one comes inside the
    // first box.)
    const BoundsOpts opts{6, 1e-9, 2048, 128};
    const std::vector<BoxTriple> triples{{box[0].var, 0, 1}, {box[1].var, 0, 1}, {box[2].var, 0, 1}};
    auto b = bound_on_box(f, pool, triples, opts);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().code(), "E-BUDGET-002");
    auto s = verified_sign(f, pool, triples, SignPredicate::Positive, opts);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), "E-BUDGET-002");
    auto r = verified_no_roots(f, pool, triples, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "E-BUDGET-002");
    // The three calls above may have parked errors of their own. They are dropped here, so that
    // the check at the end of the next block sees only what happens there.
    take_pending_budget_error();
  }
  // Without a limit the same evaluation goes through, and model arithmetic outside a call never
  // stops, whatever the budget says.
  {
    auto d = tm_domain_from_box(pool, box, 6, 128);
    auto m = tm_eval(*d, f);
    ASSERT_TRUE(m);
    // The limit is pushed after tm_eval has finished, so only the bare tm_mul runs under it.
    ScopedBudget budget(Budget{.max_steps = 0});
    const TaylorModel sq = tm_mul(*m, *m);
    EXPECT_FALSE(sq.rem.is_nonfinite());
    EXPECT_FALSE(take_pending_budget_error());
  }
}

// A wall-clock stop at 10^6 bits: the integral of y^2 over [1/2, 10^300] (the ends as doubles,
// so exactly (B^3 - 1/8)/3) ends with an enclosure marked as cut short that still holds the
// value, at the first panel and after a few.
TEST(ValidatedIntegral, AWallClockStopAtHighPrecisionKeepsTheValueInside) {
  ExprPool pool;
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId f = mul(pool, {y, y});
  const double b = 1e300;
  ValArb exact_value, lower_end;
  arb_set_d(exact_value, b);
  // The cube of this double is an integer just under 2^2990, and subtracting 1/8 adds three bits
  // after the point. Both steps therefore fit into 4000 bits.
  arb_pow_ui(exact_value, exact_value, 3, 4000);  // exact: 3 x 53 bits
  arb_set_d(lower_end, 0.125);
  arb_sub(exact_value, exact_value, lower_end, 4000);
  // The division by 3 is the only inexact step. Its 2000100 bits make the reference far narrower
  // than an enclosure at 1000000 bits.
  arb_div_ui(exact_value, exact_value, 3, 2000100);
  // Three limits make the clock run out at different points of the work. The results below must
  // hold wherever it stops.
  for (const int ms : {1, 10, 30}) {
    take_pending_budget_error();
    ScopedBudget budget(Budget{.wall_limit = std::chrono::milliseconds(ms)});
    const BoundsOpts opts{8, 1e-9, 4096, 1000000};
    auto r = verified_integral(f, pool, y, opts, 0.5, b);
    // Running out of time is not an error here: the integral returns a result with
    // budget_exhausted set.
    ASSERT_TRUE(r) << ms << ": " << r.error().message();
    EXPECT_TRUE(r->budget_exhausted) << ms;
    // A ball that is not finite would pass the containment check below trivially.
    ASSERT_FALSE(r->enclosure.is_nonfinite()) << ms;
    EXPECT_TRUE(encloses(r->enclosure, exact_value.get())) << ms;
    take_pending_budget_error();
  }
}

TEST(ValidatedEvaluator, ACancellationRaisedBeforeTheCallDoesNotStopInsideABox) {
  ExprPool pool;
  auto [f, box] = heavy_case(pool, 3);
  // The return value is the flag's earlier state, kept so that the test can leave it as it found
  // it.
  const bool was = request_cancel();
  auto d = tm_domain_from_box(pool, box, 6, 128);
  auto m = tm_eval(*d, f);
  // The flag is cleared before the assertion, because a failing ASSERT returns at once and would
  // leave the cancellation standing for later tests.
  if (!was) clear_cancel();
  ASSERT_TRUE(m);
  EXPECT_FALSE(take_pending_budget_error());
}

// A call handed to another thread began when its caller made it: a request made after the caller
// saw the flag clear, before the thread opened the call, stops work inside a box; one the caller
// already saw does not.
TEST(ValidatedEvaluator, ACancellationRaisedAfterTheCallerMadeTheCallStopsInsideABox) {
  ExprPool pool;
  auto [f, box] = heavy_case(pool, 3);
  take_pending_budget_error();
  const bool was = clear_cancel();
  // The value passed is the flag as the caller saw it. With false, the request made on the next
  // line counts as new and stops the call.
  validated_call_began_with(false);
  request_cancel();
  auto d = tm_domain_from_box(pool, box, 6, 128);
  auto m = tm_eval(*d, f);
  ASSERT_FALSE(m);
  // A cancellation has its own code, E-BUDGET-003, apart from the E-BUDGET-002 of the step limit.
  EXPECT_EQ(m.error().code(), "E-BUDGET-003");
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-003");

  // The flag is still set from above, but the caller now says that it had already seen it, so the
  // same evaluation has to run to its end.
  validated_call_began_with(true);
  auto d2 = tm_domain_from_box(pool, box, 6, 128);
  auto m2 = tm_eval(*d2, f);
  if (!was) clear_cancel();
  ASSERT_TRUE(m2);
  EXPECT_FALSE(take_pending_budget_error());
}

// The support probe builds a pool of its own for each name, inside whatever call is running:
// the range enclosures it remembers must not be taken for another pool's that happens to reuse
// the same address and ids.
TEST(ValidatedEvaluator, ProbesOnPoolsOfTheirOwnDoNotShareRememberedEnclosures) {
  // The outer call stays open through all probes. Without it, nothing remembered could last from
  // one name to the next.
  ValidatedCall outer;
  for (int round = 0; round < 2; ++round)
    for (const char* name : {"exp", "floor", "sin", "ceil"}) {
      // Each pool is destroyed at the end of its pass. The next one can get the same address, and
      // since the nodes are interned in the same order, also the same ids.
      ExprPool pool;
      const ExprId v = pool.intern_symbol("__taylor_probe_0", Domain::Real, true);
      const ExprId node = pool.intern_func(name, std::vector<ExprId>{v});
      // The OwnPool tag opens a nested call for a pool that is not the outer one's. It must be in
      // place before bounds_probe runs.
      ValidatedCall call{ValidatedCall::OwnPool{}};
      // bounds_probe gives back an error or nothing, so an empty result means that the function is
      // supported.
      const bool supported = !bounds_probe(node, pool).has_value();
      EXPECT_EQ(supported, std::string(name) == "exp" || std::string(name) == "sin") << name;
    }
}

TEST(ValidatedEvaluator, DomainChecksAndRefusals) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), z = pool.intern_symbol("z", Domain::Real, true);
  const ExprId e = pool.intern_symbol("e", Domain::Real, true);
  auto box = [&](double a, double b) { return std::vector<AxisInterval>{AxisInterval{mp(a), x, mp(b)}}; };
  // Success is turned into an empty string, so that accepted and refused boxes can be checked in
  // the same way.
  auto dom_err = [&](std::vector<AxisInterval> bx, std::size_t order) {
    auto d = tm_domain_from_box(pool, bx, order, 64);
    return d ? std::string() : d.error().message();
  };
  // Both the box and the order are invalid here; the empty box is the one reported.
  EXPECT_EQ(dom_err({}, 0), "invalid request: the box must constrain at least one variable");
  EXPECT_EQ(dom_err(box(0, 1), 25), "invalid request: Taylor order must be in 1..=24");
  EXPECT_EQ(dom_err(box(0, 1), 0), "invalid request: Taylor order must be in 1..=24");
  EXPECT_EQ(dom_err(box(0, 1), 24), "");
  // An interval of a single point is allowed, since only lo > hi is refused.
  EXPECT_EQ(dom_err(box(0, 0), 1), "");
  EXPECT_EQ(dom_err(box(0, INFINITY), 3), "invalid request: box endpoints must be finite (improper domains are not supported)");
  // NaN is reported as an end that is not finite. A comparison of lo and hi could not catch it,
  // because every ordered comparison with NaN is false.
  EXPECT_EQ(dom_err(box(NAN, 1), 3), "invalid request: box endpoints must be finite (improper domains are not supported)");
  EXPECT_EQ(dom_err(box(2, 1), 3), "invalid request: box interval has lo > hi");

  auto eval_err = [&](ExprId id) {
    auto d = tm_domain_from_box(pool, box(0.25, 0.5), 3, 64);
    auto m = tm_eval(*d, id);
    return m ? std::string() : m.error().message();
  };
  // pi has no interval in the box and still evaluates, so it is treated as a constant. The symbol
  // e gets no such treatment.
  EXPECT_EQ(eval_err(pool.intern_symbol("pi", Domain::Real, true)), "");
  EXPECT_EQ(eval_err(e), "symbol `e` has no interval in the box");
  // z^0 is not shortened to 1 before its base is looked at, so an unknown symbol is still
  // reported.
  EXPECT_EQ(eval_err(pow(pool, z, expr_from_i64(pool, 0))), "symbol `z` has no interval in the box");
  BigInt big;
  // 2^63 is one more than the largest signed 64-bit integer. The exponent 2^32 further down fits
  // in 64 bits but exceeds the 32-bit limit of tm_powi, hence the different message.
  mpz_ui_pow_ui(big.get(), 2, 63);
  EXPECT_EQ(eval_err(pow(pool, x, integer_to_expr(pool, big))), "no rigorous Taylor model rule for integer exponent does not fit in i64");
  EXPECT_EQ(eval_err(pow(pool, x, expr_from_i64(pool, std::int64_t{1} << 32))),
            "no rigorous Taylor model rule for integer exponent 4294967296 is too large for a Taylor model");
  // The number of arguments is checked before the arguments are evaluated, so z is not reported
  // although it has no interval.
  EXPECT_EQ(eval_err(pool.intern_func("atan", std::vector<ExprId>{x, z})), "no rigorous Taylor model rule for function `atan` with 2 arguments");
  EXPECT_EQ(eval_err(pool.intern_func("f", std::vector<ExprId>{})), "no rigorous Taylor model rule for function `f` with 0 arguments");
  EXPECT_EQ(eval_err(pool.intern_func("floor", std::vector<ExprId>{x})), "no rigorous Taylor model rule for function `floor`");
  // With one argument the order is the other way round: the argument is evaluated first, and its
  // error hides the missing rule for floor.
  EXPECT_EQ(eval_err(pool.intern_func("floor", std::vector<ExprId>{z})), "symbol `z` has no interval in the box");
  const ExprId pw = piecewise(pool, {{pred_lt(pool, x, expr_from_i64(pool, 0)), x}}, z);
  // rfind with position 0 tests for a prefix only, so the printed form of the branches is not
  // fixed by this test.
  EXPECT_EQ(eval_err(pw).rfind("no rigorous Taylor model rule for expression node Piecewise { branches: [(", 0), 0u);
  EXPECT_EQ(eval_err(pow(pool, x, z)), "symbol `z` has no interval in the box");
  // x^y with the base's range reaching 0: the log rule's refusal.
  {
    std::vector<AxisInterval> b2{AxisInterval{mp(0), x, mp(1)}, AxisInterval{mp(1), z, mp(2)}};
    // A symbolic exponent goes through exp(y log x), so x must stay away from 0, even where the
    // power itself would have a limit.
    auto d = tm_domain_from_box(pool, b2, 3, 64);
    auto m = tm_eval(*d, pow(pool, x, z));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "domain violation on the box: log of an argument whose enclosure reaches 0 or below");
  }
  // A shared subexpression is evaluated once per domain; a second evaluation is a memo copy.
  {
    const ExprId s = pool.intern_func("exp", std::vector<ExprId>{x});
    // s occurs three times but is one node, so its model is needed from the evaluator only once.
    const ExprId twice = add(pool, {mul(pool, {s, s}), s});
    auto d = tm_domain_from_box(pool, box(0.25, 0.5), 3, 64);
    auto m1 = tm_eval(*d, twice);
    ASSERT_TRUE(m1);
    const std::size_t n = d->memo.size();
    auto m2 = tm_eval(*d, twice);
    ASSERT_TRUE(m2);
    // The second evaluation adds no entry, so all its nodes were found in the memo.
    EXPECT_EQ(d->memo.size(), n);
    EXPECT_EQ(m1->coeffs.size(), m2->coeffs.size());
    // Midpoints and radii are compared for equality and not for overlap, because a copy from the
    // memo has to match exactly.
    for (const auto& [k, c] : m1->coeffs) EXPECT_TRUE(c.mid == m2->coeffs.at(k).mid && c.rad == m2->coeffs.at(k).rad);
  }
}

}  // namespace
}  // namespace talvoro::validated_test
