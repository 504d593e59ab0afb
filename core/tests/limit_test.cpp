#include <gtest/gtest.h>

#include <flint/acb.h>
#include <flint/acb_elliptic.h>
#include <flint/acb_hypgeom.h>

#include <random>
#include <string_view>

#include <fmt/format.h>

#include "assume/assumptions.hpp"
#include "ball/acb_convert.hpp"
#include "ball/cball.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "limit/limit.hpp"
#include "limit/sign.hpp"
#include "primitive/primitive.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro::limit_test {
namespace {

using test_support::ExprBuilder;

struct LimitFixture : ::testing::Test {
  ExprBuilder b;
  ExprId x = b.sym("x");
  ExprId inf = pos_infinity(b.pool);
  ExprId minus_inf = neg_infinity(b.pool);
  std::expected<ExprId, LimitError> lim(ExprId e, ExprId a, LimitDirection d = LimitDirection::TwoSided) {
    return limit(e, x, a, d, b.pool);
  }
  ExprId inv(ExprId e) { return b.pw(e, b.num(-1)); }
};

TEST_F(LimitFixture, FixedRules) {
  EXPECT_EQ(lim(b.num(5), b.num(0)), b.num(5));
  EXPECT_EQ(lim(b.fn("exp", {x}), minus_inf), b.num(0));
  EXPECT_EQ(lim(b.fn("exp", {x}), b.num(0)), b.num(1));
  EXPECT_EQ(lim(b.fn("log", {x}), b.num(0), LimitDirection::Plus), minus_inf);
  const LimitError log_at_0 = lim(b.fn("log", {x}), b.num(0)).error();
  EXPECT_TRUE(log_at_0.is<LimitError::TwoSidedPole>());
  EXPECT_NE(log_at_0.message().find("not real below 0"), std::string::npos) << log_at_0.message();
  EXPECT_EQ(lim(b.fn("erf", {x}), inf), b.num(1));
  EXPECT_EQ(lim(b.fn("erfc", {b.prod({b.num(-1), x})}), inf), b.num(2));
  // −π/2, as the entry leaves it simplified
  EXPECT_EQ(lim(b.fn("Si", {b.prod({b.num(2), x})}), minus_inf),
            simplify(mul(b.pool, {b.num(-1), half_pi(b.pool)}), b.pool).value);
  EXPECT_EQ(lim(b.fn("exp", {x}), b.num(2)), b.fn("exp", {b.num(2)}));
}

TEST_F(LimitFixture, ConstantSingularityIsRefusedAtOnce) {
  const ExprId e = b.sum({b.prod({b.fn("log", {b.num(0)}), x}), x});
  const LimitError err = lim(e, b.num(1)).error();
  EXPECT_TRUE(err.is<LimitError::NotComputable>());
  EXPECT_NE(err.reason().find("not defined"), std::string::npos) << err.message();
  const LimitError zero_power =
      limit_rec(b.pw(b.num(0), b.num(-1)), x, b.num(0), LimitDirection::TwoSided, b.pool, 0).error();
  EXPECT_TRUE(zero_power.is<LimitError::NotComputable>());
  EXPECT_NE(zero_power.reason().find("divides by 0"), std::string::npos) << zero_power.message();
}

TEST_F(LimitFixture, DepthCap) {
  EXPECT_EQ(limit_rec(x, x, b.num(0), LimitDirection::TwoSided, b.pool, 49).error(),
            LimitError(LimitError::RefinementDepth{}));
  EXPECT_TRUE(limit_rec(b.num(3), x, b.num(0), LimitDirection::TwoSided, b.pool, 48));
}

TEST_F(LimitFixture, QuotientsByLHopital) {
  EXPECT_EQ(lim(b.prod({b.fn("sin", {x}), inv(x)}), b.num(0)), b.num(1));
  const ExprId expm1 = b.sum({b.fn("exp", {x}), b.num(-1)});
  EXPECT_EQ(lim(b.prod({expm1, inv(x)}), b.num(0)), b.num(1));
  EXPECT_EQ(lim(b.prod({x, b.fn("log", {x})}), b.num(0), LimitDirection::Plus), b.num(0));
}

TEST_F(LimitFixture, PowersAndRadicals) {
  // (1 + x)^(1/x) at 0 from the right: the exponent's limit through L'Hôpital, then exp.
  const ExprId e = b.pw(b.sum({b.num(1), x}), inv(x));
  EXPECT_EQ(lim(e, b.num(0), LimitDirection::Plus), b.fn("exp", {b.num(1)}));
  // sqrt(x) at 0 from the right, through the Puiseux substitution x = t^2.
  // (the value found by substitution is the unsimplified 0^(1/2))
  const auto root = lim(b.pw(x, b.rat(1, 2)), b.num(0), LimitDirection::Plus);
  ASSERT_TRUE(root);
  EXPECT_EQ(f64_value(*root, b.pool), 0.0);
  std::uint32_t n = 1;
  EXPECT_TRUE(radical_index_lcm(b.prod({b.pw(x, b.rat(1, 4)), b.pw(x, b.rat(1, 6))}), x, b.pool, n));
  EXPECT_EQ(n, 12u);
  n = 1;
  EXPECT_FALSE(radical_index_lcm(b.prod({b.pw(x, b.rat(1, 5)), b.pw(x, b.rat(1, 3))}), x, b.pool, n));
}

TEST_F(LimitFixture, AmbientValues) {
  const ExprId k = b.sym("k");
  AssumptionContext ctx;
  ctx.predicates.push_back(b.pred(PredicateKind::Eq, {k, b.num(2)}));
  ctx.predicates.push_back(b.pred(PredicateKind::Eq, {x, b.num(7)}));
  push_ambient_assumptions(ctx, b.pool);
  EXPECT_EQ(lim(b.prod({k, x}), b.num(1)), b.num(2));
  pop_ambient_assumptions();
  EXPECT_EQ(lim(b.prod({k, x}), b.num(1)), k);
}

TEST_F(LimitFixture, LeadingTerms) {
  const std::vector<ExprId> one{b.num(1)};
  auto lead = [&](const std::vector<ExprId>& c, std::int32_t v, LimitDirection d) {
    return limit_from_leading_term(c, v, x, d, b.pool);
  };
  EXPECT_EQ(std::get<LimitError>(lead(one, -1, LimitDirection::TwoSided)), LimitError(LimitError::TwoSidedPole{}));
  EXPECT_EQ(std::get<ExprId>(lead(one, -1, LimitDirection::Plus)), inf);
  EXPECT_EQ(std::get<ExprId>(lead(one, -1, LimitDirection::Minus)), minus_inf);
  EXPECT_EQ(std::get<ExprId>(lead(one, -2, LimitDirection::TwoSided)), inf);
  EXPECT_EQ(std::get<ExprId>(lead(one, 0, LimitDirection::TwoSided)), b.num(1));
  EXPECT_EQ(std::get<ExprId>(lead(one, 1, LimitDirection::TwoSided)), b.num(0));
  EXPECT_TRUE(std::holds_alternative<Declined>(lead({b.num(0)}, -1, LimitDirection::Plus)));
  clear_limit_blocker();
  const ExprId k = b.sym("k");
  const LimitError unknown = std::get<LimitError>(lead({k}, -1, LimitDirection::Plus));
  EXPECT_TRUE(unknown.is<LimitError::NotComputable>());
  EXPECT_EQ(unknown.reason(), "the sign of k, the leading coefficient of a pole of order 1, is not decided");
  ASSERT_TRUE(limit_blocker_snapshot());
  EXPECT_EQ(limit_blocker_snapshot()->message(),
            "the sign of `k` is unknown, and the limit depends on it (the sign of `k` decides it); assume `k > 0` or "
            "`k < 0`");
  EXPECT_EQ(std::get<ExprId>(lead({b.sym("p", Domain::Positive)}, -1, LimitDirection::Plus)), inf);
}

TEST_F(LimitFixture, SignsThatHoldForEveryValueOfTheParameters) {
  const ExprId y = b.sym("y"), a = b.sym("a", Domain::Positive), c = b.sym("c", Domain::Complex);
  const ExprId cos_y = b.fn("cos", {y}), sin_y = b.fn("sin", {y}), sq = b.pw(y, b.num(2));
  const ExprId minus_one = b.num(-1);
  struct Case {
    ExprId e;
    SignVerdict want;
  };
  const Case cases[] = {
      {b.sum({b.num(2), cos_y}), Sign::Positive},                                  // cos ∈ [−1, 1]
      {b.sum({b.num(1), sq}), Sign::Positive},                                     // squares ≥ 0
      {b.sum({a, sq}), Sign::Positive},                                            // one term strictly
      {b.prod({minus_one, b.sum({a, sq})}), Sign::Negative},
      {b.sum({b.prod({minus_one, sq}), b.prod({minus_one, a})}), Sign::Negative},
      {b.pw(b.sum({b.num(2), sin_y}), minus_one), Sign::Positive},                 // 1/(2 + sin y)
      {b.sum({b.fn("exp", {y}), b.rat(1, 2)}), Sign::Positive},
      {b.fn("sqrt", {b.sum({b.num(1), sq})}), Sign::Positive},
      {b.sum({b.num(2), b.fn("tanh", {y})}), Sign::Positive},
      // (1 + y²)(3 + cos y) multiplied out: the terms grouped by their monomial in y
      {b.sum({b.num(3), cos_y, b.prod({b.num(3), sq}), b.prod({sq, cos_y})}), Sign::Positive},
      // undecided: a square may be 0, cos y − 1/2 and y² − 2 change sign, a complex symbol has none
      {sq, std::nullopt},
      {b.sum({cos_y, b.rat(-1, 2)}), std::nullopt},
      {b.sum({sq, b.num(-2)}), std::nullopt},
      {b.sum({b.num(2), b.fn("cos", {c})}), std::nullopt},
      {b.sum({b.num(2), b.prod({y, cos_y})}), std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(sign_under_assumptions(k.e, b.pool), k.want) << fmt_expr(b.pool, k.e);
}

TEST_F(LimitFixture, QuantitiesThatNoValueOfTheParametersMakesZero) {
  // A principal root u^q with 0 < q ≤ 1/2 has a real part ≥ 0 whatever u is, so √r + 1 and
  // r^(1/3) + 2 are not 0 even for r < 0; the real cube root cbrt(r) + 1 is 0 at r = −1.
  const ExprId r = b.sym("r"), p = b.sym("p", Domain::Positive), n = b.sym("n", Domain::NonZero);
  const ExprId sqrt_r = b.fn("sqrt", {r}), half = b.rat(1, 2);
  struct Case {
    ExprId e;
    bool nonzero;
  };
  const Case cases[] = {
      {b.sum({sqrt_r, b.num(1)}), true},
      {b.sum({b.pw(r, b.rat(1, 3)), b.num(2)}), true},
      {b.sum({b.prod({b.num(3), sqrt_r}), half}), true},
      {b.fn("sqrt", {b.sum({sqrt_r, b.num(1)})}), true},           // a root of a quantity that is not 0
      {b.sum({b.pw(r, b.num(2)), b.num(1)}), true},
      {b.sum({p, b.num(1)}), true},
      {n, true},
      {b.pw(b.sum({r, b.num(-1)}), b.num(-1)), true},               // 0 nowhere it is defined
      {b.sum({sqrt_r, b.num(-1)}), false},                          // r = 1
      {b.sum({b.fn("sqrt", {b.sum({r, b.num(3)})}), b.num(-2)}), false},
      {b.sum({r, b.prod({b.num(-1), b.fn("sqrt", {b.num(2)})})}), false},
      {b.sum({b.fn("cbrt", {r}), b.num(1)}), false},                // r = −1
      {b.sum({b.pw(r, b.rat(1, 3)), b.num(-1)}), false},            // r = 1
      {b.fn("sin", {p}), false},                                    // p = π
      {b.pw(r, b.num(2)), false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(nonzero_for_every_parameter_value(k.e, b.pool), k.nonzero) << fmt_expr(b.pool, k.e);
}

TEST_F(LimitFixture, ConstantFactorsSignsAndTheBlocker) {
  // √2 − 2 is negative by its enclosure: (√2 − 2)/x at 0+ is −∞.
  const ExprId q = b.sum({b.fn("sqrt", {b.num(2)}), b.num(-2)});
  EXPECT_EQ(lim(b.prod({q, inv(x)}), b.num(0), LimitDirection::Plus), minus_inf);
  EXPECT_EQ(lim(b.prod({b.sym("p", Domain::Positive), inv(x)}), b.num(0), LimitDirection::Plus), inf);
  const ExprId k = b.sym("k");
  EXPECT_TRUE(lim(b.prod({k, inv(x)}), b.num(0), LimitDirection::Plus).error().is<LimitError::NotComputable>());
  ASSERT_TRUE(limit_blocker_snapshot());
  EXPECT_EQ(limit_blocker_snapshot()->param, "k");
  // a new computation starts without the old note
  EXPECT_EQ(lim(b.num(1), b.num(0)), b.num(1));
  EXPECT_FALSE(limit_blocker_snapshot());
}

TEST_F(LimitFixture, BudgetStopsParkTheirError) {
  budget_push(Budget{std::nullopt, 3, std::nullopt, std::nullopt});
  auto r = lim(b.prod({b.fn("sin", {x}), inv(x)}), b.num(0));
  budget_pop();
  EXPECT_EQ(r.error(), LimitError(LimitError::RefinementDepth{}));
  ASSERT_TRUE(limit_pending_budget_error());
  EXPECT_TRUE(std::holds_alternative<BudgetError::Steps>(limit_pending_budget_error()->value()));
  EXPECT_FALSE(active_limit_slot());
}

TEST(LimitSigns, OraclesAndTests) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  install_primitive_hooks();
  EXPECT_EQ(sign_under_assumptions(b.sum({b.fn("sqrt", {b.num(2)}), b.num(-1)}), b.pool), Sign::Positive);
  EXPECT_EQ(sign_under_assumptions(x, b.pool), std::nullopt);
  // sqrt(2)^2 − 2 encloses 0: no sign, where a rounded f64 says positive
  const ExprId almost = b.sum({b.pw(b.fn("sqrt", {b.num(2)}), b.num(2)), b.num(-2)});
  EXPECT_EQ(sign_under_assumptions(almost, b.pool), std::nullopt);
  EXPECT_EQ(sign_hint(b.pw(x, b.num(2)), b.pool), Sign::Positive);
  EXPECT_EQ(sign_hint(b.pw(x, b.num(-2)), b.pool), Sign::Positive);
  EXPECT_EQ(sign_hint(b.pw(x, b.num(3)), b.pool), std::nullopt);
  // (i·y)^2 can be negative: no hint for a base that is not real
  EXPECT_EQ(sign_hint(b.pw(b.sym("z", Domain::Complex), b.num(2)), b.pool), std::nullopt);
  const ExprId inf = pos_infinity(b.pool);
  EXPECT_TRUE(is_neg_infinity(b.prod({inf, b.num(-1)}), b.pool));
  EXPECT_FALSE(is_neg_infinity(b.prod({b.num(-2), inf}), b.pool));
  EXPECT_TRUE(is_pos_infinity(b.sym("∞"), b.pool));
  EXPECT_FALSE(is_pos_infinity(b.sym("∞", Domain::Complex), b.pool));
  EXPECT_TRUE(is_zero_value(b.fn("tan", {b.fn("sin", {b.num(0)})}), b.pool));
  EXPECT_FALSE(is_zero_value(b.fn("cos", {b.num(0)}), b.pool));
  EXPECT_FALSE(is_acceptable_limit_value(b.pw(b.num(0), b.num(-1)), b.pool));
  EXPECT_TRUE(is_acceptable_limit_value(b.sym("k"), b.pool));
  auto [n1, d1] = numerator_denominator(b.prod({x, b.pw(b.sym("y"), b.num(-2))}), b.pool);
  EXPECT_EQ(n1, x);
  EXPECT_EQ(d1, b.pw(b.sym("y"), b.num(2)));
  const ExprId huge = b.pw(x, integer_to_expr(b.pool, *BigInt::parse_decimal("-5000000000")));
  EXPECT_EQ(numerator_denominator(huge, b.pool).first, huge);
  EXPECT_EQ(linear_coefficient(b.sum({b.prod({b.num(3), x}), b.num(1)}), x, b.pool), 3.0);
  EXPECT_FALSE(linear_coefficient(b.pw(x, b.num(2)), x, b.pool));
  EXPECT_FALSE(linear_coefficient(b.prod({b.flt(0.0), x}), x, b.pool));
  EXPECT_EQ(normalize_limit_value(b.sum({b.prod({b.fn("sin", {b.num(0)}), b.sym("y")}), b.fn("cos", {b.num(0)})}), b.pool),
            b.num(1));
  EXPECT_TRUE(has_zero_division(b.pw(b.sum({b.num(1), b.num(-1)}), b.num(-1)), b.pool));
  EXPECT_FALSE(has_zero_power_pole(b.pw(b.sum({b.num(1), b.num(-1)}), b.num(-1)), b.pool));
  EXPECT_TRUE(has_zero_power_pole(b.pw(b.num(0), b.rat(-1, 2)), b.pool));
}

TEST(LimitSigns, InversionHelpers) {
  ExprBuilder b;
  const ExprId t = b.sym("t");
  // (t^−2 + 1)·(t^−1 + 3)^−1 becomes (1 + t^2)/(t + 3·t^2) at k = 2
  const ExprId e = b.prod({b.sum({b.pw(t, b.num(-2)), b.num(1)}), b.pw(b.sum({b.pw(t, b.num(-1)), b.num(3)}), b.num(-1))});
  auto r = cancel_after_inversion(e, t, b.pool);
  ASSERT_TRUE(r);
  const ExprId num = add(b.pool, {b.num(1), b.pw(t, b.num(2))});
  const ExprId den = add(b.pool, {t, mul(b.pool, {b.num(3), b.pw(t, b.num(2))})});
  EXPECT_EQ(*r, simplify(mul(b.pool, {num, b.pw(den, b.num(-1))}), b.pool).value) << fmt_expr(b.pool, *r);
  const ExprId sin_t = b.fn("sin", {t});
  EXPECT_EQ(cancel_after_inversion(b.prod({sin_t, b.pw(t, b.num(-1))}), t, b.pool).value(), b.prod({sin_t, b.pw(t, b.num(-1))}));
  EXPECT_EQ(merge_integer_powers(b.pw(b.pw(t, b.num(2)), b.num(-3)), b.pool), b.pw(t, b.num(-6)));
}


// FLINT's principal value of the function at the exact point z, in complex balls at 128 bits;
// the real cube root for cbrt, which is that function on the real line.
std::optional<CBall> flint_principal(std::string_view name, const acb_t z) {
  constexpr slong prec = 128;
  acb_t r;
  acb_init(r);
  if (name == "log") acb_log(r, z, prec);
  else if (name == "sqrt") acb_sqrt(r, z, prec);
  else if (name == "arg") { acb_arg(acb_realref(r), z, prec); arb_zero(acb_imagref(r)); }
  else if (name == "cbrt") { acb_neg(r, z); acb_root_ui(r, r, 3, prec); acb_neg(r, r); }
  else if (name == "asin") acb_asin(r, z, prec);
  else if (name == "acos") acb_acos(r, z, prec);
  else if (name == "atanh") acb_atanh(r, z, prec);
  else if (name == "acosh") acb_acosh(r, z, prec);
  else if (name == "atan") acb_atan(r, z, prec);
  else if (name == "asinh") acb_asinh(r, z, prec);
  else if (name == "lambert_w") { fmpz_t k; fmpz_init(k); acb_lambertw(r, z, k, 0, prec); fmpz_clear(k); }
  else if (name == "dilog") acb_hypgeom_dilog(r, z, prec);
  else if (name == "Ei") acb_hypgeom_ei(r, z, prec);
  else if (name == "Ci") acb_hypgeom_ci(r, z, prec);
  else if (name == "Chi") acb_hypgeom_chi(r, z, prec);
  else if (name == "li") acb_hypgeom_li(r, z, 0, prec);
  else if (name == "EllipticK") acb_elliptic_k(r, z, prec);
  else if (name == "EllipticE") acb_elliptic_e(r, z, prec);
  std::optional<CBall> out;
  if (acb_is_finite(r) && acb_rel_accuracy_bits(r) > 100)
    if (auto v = acb_to_cball(r, prec)) out = std::move(*v);
  acb_clear(r);
  return out;
}

TEST_F(LimitFixture, ValuesOnEveryCutAreFlintsPrincipalValues) {
  // Every ray of the table of cuts, at exact points of it (both sides of li's branch point 0):
  // the value the table gives on the ray, the constant folded into its parts, and the limits
  // along the ray from each side and from both, all in FLINT's complex balls, against FLINT's
  // own value at the point. FLINT's values there are the principal ones: log(−1) = iπ,
  // Ci(−1) = Ci(1) + iπ, li(−1) = Ei(iπ), K(2) = (1 − i)·K(1/2)/√2, Ei(−1) and li(1/2) real.
  install_primitive_hooks();
  const ExprId I = imaginary_unit(b.pool);
  static constexpr std::pair<long, long> kPositions[] = {{-7, 2}, {-3, 1}, {-2, 1}, {-1, 1}, {-2, 3}, {-1, 2},
                                                         {-1, 3}, {1, 4},  {1, 2},  {3, 4},  {4, 3},  {3, 2},
                                                         {2, 1},  {5, 2},  {3, 1},  {5, 1}};
  for (const std::string_view name : {"log", "sqrt", "arg", "cbrt", "asin", "acos", "atanh", "acosh", "atan", "asinh",
                                      "lambert_w", "dilog", "Ei", "Ci", "Chi", "li", "EllipticK", "EllipticE"}) {
    const std::optional<BranchCut> cut = branch_cut_of(name);
    ASSERT_TRUE(cut) << name;
    const bool imaginary = cut->axis == BranchCut::Axis::Imaginary;
    int sampled_below = 0, sampled_above = 0;
    for (const auto& [num, den] : kPositions) {
      const double along = static_cast<double>(num) / static_cast<double>(den);
      const bool below = cut->below != BranchCut::kNoRay && along < cut->lo &&
                         (cut->below_knot == BranchCut::kNoRay || along != cut->knot);
      const bool above = cut->above != BranchCut::kNoRay && along > cut->hi;
      if (!below && !above) continue;
      (below ? sampled_below : sampled_above) += 1;
      const std::string where = fmt::format("{} at {}{}/{}", name, imaginary ? "i*" : "", num, den);
      const ExprId bpos = b.rat(num, den);
      const ExprId point = imaginary ? simplify(mul(b.pool, {I, bpos}), b.pool).value : bpos;
      acb_t z;
      acb_init(z);
      arb_set_si(imaginary ? acb_imagref(z) : acb_realref(z), num);
      arb_div_si(imaginary ? acb_imagref(z) : acb_realref(z), imaginary ? acb_imagref(z) : acb_realref(z), den, 256);
      const std::optional<CBall> want = flint_principal(name, z);
      acb_clear(z);
      ASSERT_TRUE(want) << where;
      auto agrees = [&](ExprId v, std::string_view what) {
        const std::optional<CBall> got = constant_complex_value(b.pool, v);
        ASSERT_TRUE(got) << where << ", " << what << ": " << fmt_expr(b.pool, v);
        EXPECT_GT(got->rel_accuracy_bits(), 60) << where << ", " << what;
        EXPECT_TRUE(got->overlaps(*want)) << where << ", " << what << ": " << fmt_expr(b.pool, v) << " = "
                                          << fmt_cball(*got) << ", FLINT " << fmt_cball(*want);
      };
      // the table's value on the ray, an expression analytic there (none for Lambert W)
      const ExprId fx = b.fn(std::string(name), {x});
      if (const std::optional<ExprId> on = branch_on_cut(b.pool, fx, x, bpos)) {
        SubsMap at;
        at.emplace(x, point);
        agrees(simplify(*subs(b.pool, *on, at), b.pool).value, "on the cut");
      } else {
        EXPECT_EQ(name, "lambert_w") << where;
      }
      // the constant, folded into its parts (Ci(−1) = Ci(1) + iπ)
      agrees(fold_complex_parts(b.pool, b.fn(std::string(name), {point})), "folded");
      // the limits along the line of the cut (x real, the argument x or i·x)
      const ExprId fu = b.fn(std::string(name), {imaginary ? b.prod({I, x}) : x});
      for (const LimitDirection d : {LimitDirection::TwoSided, LimitDirection::Plus, LimitDirection::Minus}) {
        const auto l = lim(fu, bpos, d);
        ASSERT_TRUE(l) << where << ": " << l.error().message();
        agrees(*l, d == LimitDirection::TwoSided ? "two-sided limit" : d == LimitDirection::Plus ? "limit from the right" : "limit from the left");
      }
    }
    if (cut->below != BranchCut::kNoRay) {
      EXPECT_GE(sampled_below, 2) << name;
    }
    if (cut->above != BranchCut::kNoRay) {
      EXPECT_GE(sampled_above, 2) << name;
    }
  }
}

}  // namespace
}  // namespace talvoro::limit_test

namespace talvoro::limit_test {
namespace {

// The probes near the point, held against claimed values directly: wrong claims that the
// numbers clearly contradict, and right ones (slow convergence and late turns among them) that
// they must keep.
struct ProbeNetFixture : ::testing::Test {
  ExprBuilder b;
  ExprId x = b.sym("x");
  ExprId inf = pos_infinity(b.pool);
  ExprId minus_inf = neg_infinity(b.pool);
  ExprId inv(ExprId e) { return b.pw(e, b.num(-1)); }
  ExprId neg(ExprId e) { return b.prod({b.num(-1), e}); }
  ExprId log(ExprId e) { return b.fn("log", {e}); }
  ExprId sqrt(ExprId e) { return b.fn("sqrt", {e}); }
  ExprId e_const() { return b.fn("exp", {b.num(1)}); }
  ExprId i() { return imaginary_unit(b.pool); }
  ExprId pi() { return b.sym("pi"); }
  struct Case {
    const char* what;
    ExprId e, a;
    LimitDirection d;
    ExprId claim;
    std::vector<ExprId> nonzero = {};
  };
  NetFinding probe(const Case& c, bool confirm = false) {
    return probe_limit_value(c.e, x, c.a, c.d, c.claim, c.nonzero, b.pool, confirm);
  }
  // (x + (√r − 1)·x²)/(1 + (√r − 1)·x²): 1 at +∞ where √r ≠ 1, and x itself at r = 1.
  ExprId r = b.sym("r", Domain::Positive);
  ExprId sqrt_r_minus_1 = b.sum({sqrt(r), b.num(-1)});
  ExprId r_quotient = b.prod({b.sum({x, b.prod({sqrt_r_minus_1, b.pw(x, b.num(2))})}),
                              inv(b.sum({b.num(1), b.prod({sqrt_r_minus_1, b.pw(x, b.num(2))})}))});
};

TEST_F(ProbeNetFixture, ClearContradictionsAreNamed) {
  using D = LimitDirection;
  const ExprId sinc = b.prod({b.fn("sin", {x}), inv(x)});
  const ExprId e_limit = b.pw(b.sum({b.num(1), inv(x)}), x);  // (1 + 1/x)^x
  const ExprId k = b.sym("k");
  const ExprId bc = b.sym("b", Domain::Complex);
  const ExprId i_sqrt2 = b.prod({i(), sqrt(b.num(2))});
  const ExprId x_minus_i = b.sum({x, neg(i())});
  const Case cases[] = {
      {"sin(x)/x at 0 is not 0", sinc, b.num(0), D::TwoSided, b.num(0)},
      {"(1 + 1/x)^x at +oo is not 3", e_limit, inf, D::TwoSided, b.num(3)},
      {"1/x at 0+ is not 5", inv(x), b.num(0), D::Plus, b.num(5)},
      {"x at +oo is not 7", x, inf, D::TwoSided, b.num(7)},
      {"1/x at +oo is not +oo", inv(x), inf, D::TwoSided, inf},
      {"log x at 0+ is not +oo", log(x), b.num(0), D::Plus, inf},
      {"-1/x^2 at 0 is not +oo", neg(b.pw(x, b.num(-2))), b.num(0), D::TwoSided, inf},
      {"i x at +oo is not +oo", b.prod({i(), x}), inf, D::TwoSided, inf},
      {"x at -oo is not +oo", x, minus_inf, D::TwoSided, inf},
      // a real claim where the values tend to i
      {"sqrt(x - 1) at 0 is not 1", b.pw(b.sum({x, b.num(-1)}), b.rat(1, 2)), b.num(0), D::TwoSided, b.num(1)},
      // the left side settles at -pi/2
      {"atan(1/x) at 0 two-sided is not pi/2", b.fn("atan", {inv(x)}), b.num(0), D::TwoSided,
       b.prod({b.rat(1, 2), pi()})},
      // an irrational point: exp(x) at pi is not e^3
      {"exp(x) at pi is not e^3", b.fn("exp", {x}), pi(), D::Minus, b.fn("exp", {b.num(3)})},
      // a parameter: at k = 1 the values settle near 1
      {"k x at 1 is not 0", b.prod({k, x}), b.num(1), D::TwoSided, b.num(0)},
      // complex points: 1 − i/(2√2) along every direction
      {"1 + (x - i sqrt 2)/tan(x^2 + 2) at i sqrt 2 is not 1",
       b.sum({b.num(1), b.prod({b.sum({x, neg(i_sqrt2)}), inv(b.fn("tan", {b.sum({b.pw(x, b.num(2)), b.num(2)})}))})}),
       i_sqrt2, D::TwoSided, b.num(1)},
      // 1/h² along 1, −1/h² along i: no limit, and surely not +∞
      {"1/(x - i)^2 at i is not +oo", b.pw(x_minus_i, b.num(-2)), i(), D::TwoSided, inf},
      // b = 1/2 + 3i/2: x·(x²)^(1 + ib) = x^i turns on the unit circle
      {"x (x^2)^(1 + i b) at 0+ is not 0 for every complex b",
       b.prod({x, b.pw(b.pw(x, b.num(2)), b.sum({b.num(1), b.prod({i(), bc})}))}), b.num(0), D::Plus, b.num(0)},
      // at r = 1 the quotient is x
      {"the quotient in r at +oo is not 1 without a condition", r_quotient, inf, D::TwoSided, b.num(1)},
      // a pole with a slowly varying factor, rising at a steady rate per unit of log2(1/x)
      {"x^-1 log(1/x)^-3 at 0+ is not 1", b.prod({inv(x), b.pw(log(inv(x)), b.num(-3))}), b.num(0), D::Plus, b.num(1)},
      {"x^-1 log(1/x)^3 at 0+ is not 1", b.prod({inv(x), b.pw(log(inv(x)), b.num(3))}), b.num(0), D::Plus, b.num(1)},
      {"log(x)^40 at 0+ is not 0", b.pw(log(x), b.num(40)), b.num(0), D::Plus, b.num(0)},
      {"exp(log(x)^(9/10)) at +oo is not 0", b.fn("exp", {b.pw(log(x), b.rat(9, 10))}), inf, D::TwoSided, b.num(0)},
      // turning at a distance: x^i at 0+ keeps |x^i − 0| = 1
      {"x^i at 0+ is not 0", b.pw(x, i()), b.num(0), D::Plus, b.num(0)},
      // a fall that lasts: log(x)^3/x at +oo is not +oo
      {"log(x)^3/x at +oo is not +oo", b.prod({b.pw(log(x), b.num(3)), inv(x)}), inf, D::TwoSided, inf},
  };
  for (const Case& c : cases) {
    const NetFinding f = probe(c);
    EXPECT_EQ(f.kind, NetFinding::Kind::Contradicted) << c.what;
  }
  // The reason names the side or direction and the parameter sample where it was seen.
  EXPECT_NE(probe(cases[14]).reason.find("along the direction"), std::string::npos) << probe(cases[14]).reason;
  EXPECT_NE(probe(cases[16]).reason.find("at r = 1"), std::string::npos) << probe(cases[16]).reason;
  EXPECT_NE(probe(cases[15]).reason.find("at b = "), std::string::npos) << probe(cases[15]).reason;
  EXPECT_NE(probe(cases[2]).reason.find("from the right"), std::string::npos) << probe(cases[2]).reason;
}

TEST_F(ProbeNetFixture, RightValuesAndUndecidableOnesAreKept) {
  using D = LimitDirection;
  const ExprId a = b.sym("a");
  const ExprId loglog = log(log(x));
  const ExprId root1000 = b.pw(x, b.rat(1, 1000));
  const ExprId x_minus_i = b.sum({x, neg(i())});
  const Case cases[] = {
      {"sin(x)/x at 0 is 1", b.prod({b.fn("sin", {x}), inv(x)}), b.num(0), D::TwoSided, b.num(1)},
      {"(1 - cos x)/x^2 at 0 is 1/2",
       b.prod({b.sum({b.num(1), neg(b.fn("cos", {x}))}), b.pw(x, b.num(-2))}), b.num(0), D::TwoSided, b.rat(1, 2)},
      {"(1 + 1/x)^x at +oo is e", b.pw(b.sum({b.num(1), inv(x)}), x), inf, D::TwoSided, e_const()},
      {"1/log x at 0+ is 0", inv(log(x)), b.num(0), D::Plus, b.num(0)},
      {"1/log(log(1/x)) at 0+ is 0", inv(log(log(inv(x)))), b.num(0), D::Plus, b.num(0)},
      {"x^(1/1000) at 0+ is 0", root1000, b.num(0), D::Plus, b.num(0)},
      {"x^(1/1000) log x at 0+ is 0", b.prod({root1000, log(x)}), b.num(0), D::Plus, b.num(0)},
      {"log log x at +oo is +oo", loglog, inf, D::TwoSided, inf},
      {"log log x - 10 at +oo is +oo", b.sum({loglog, b.num(-10)}), inf, D::TwoSided, inf},
      {"1/log log x at +oo is 0", inv(loglog), inf, D::TwoSided, b.num(0)},
      {"x^x at 0+ is 1", b.pw(x, x), b.num(0), D::Plus, b.num(1)},
      {"sqrt(x) at 0 is 0 (also through the non-real left side)", b.pw(x, b.rat(1, 2)), b.num(0), D::TwoSided,
       b.num(0)},
      {"x log x at 0 is 0 from both sides", b.prod({x, log(x)}), b.num(0), D::TwoSided, b.num(0)},
      {"(x + i)^2 at 0 is -1", b.pw(b.sum({x, i()}), b.num(2)), b.num(0), D::TwoSided, b.num(-1)},
      {"log(-1 + x) at 0- is i pi", log(b.sum({b.num(-1), x})), b.num(0), D::Minus, b.prod({i(), pi()})},
      // late turns: the values grow until x = e^500, fall until e^10000, fall until 2^(2^187)
      {"log(x)^50/x^(1/10) at +oo is 0", b.prod({b.pw(log(x), b.num(50)), b.pw(x, b.rat(-1, 10))}), inf,
       D::TwoSided, b.num(0)},
      {"x^(1/100)/log(x)^100 at +oo is +oo", b.prod({b.pw(x, b.rat(1, 100)), b.pw(log(x), b.num(-100))}), inf,
       D::TwoSided, inf},
      {"log(x)^(1/2)/log(log(x))^65 at +oo is +oo", b.prod({b.pw(log(x), b.rat(1, 2)), b.pw(loglog, b.num(-65))}),
       inf, D::TwoSided, inf},
      {"log(log(x))^50/log(x)^(1/10) at +oo is 0", b.prod({b.pw(loglog, b.num(50)), b.pw(log(x), b.rat(-1, 10))}),
       inf, D::TwoSided, b.num(0)},
      {"log(1/x)^50 x^(1/10) at 0+ is 0", b.prod({b.pw(log(inv(x)), b.num(50)), b.pw(x, b.rat(1, 10))}), b.num(0),
       D::Plus, b.num(0)},
      {"(x - 1)^(1/10) log(x - 1)^50 at 1+ is 0",
       b.prod({b.pw(b.sum({x, b.num(-1)}), b.rat(1, 10)), b.pw(log(b.sum({x, b.num(-1)})), b.num(50))}), b.num(1),
       D::Plus, b.num(0)},
      // turns past every probe: still rising at 2^(2^48), falling from 2^(2^67) on
      {"exp(log(x)^(9/10))/x^(1/100) at +oo is 0",
       b.prod({b.fn("exp", {b.pw(log(x), b.rat(9, 10))}), b.pw(x, b.rat(-1, 100))}), inf, D::TwoSided, b.num(0)},
      {"x^(1/100)/exp(log(x)^(9/10)) at +oo is +oo",
       b.prod({b.pw(x, b.rat(1, 100)), inv(b.fn("exp", {b.pw(log(x), b.rat(9, 10))}))}), inf, D::TwoSided, inf},
      {"x^30 exp(-x^(1/1000)) at +oo is 0", b.prod({b.pw(x, b.num(30)), b.fn("exp", {neg(b.pw(x, b.rat(1, 1000)))})}),
       inf, D::TwoSided, b.num(0)},
      {"x^(1/100) log(x)^100 at 0+ is 0", b.prod({b.pw(x, b.rat(1, 100)), b.pw(log(x), b.num(100))}), b.num(0),
       D::Plus, b.num(0)},
      {"log(x)^34/exp(log(x)^(3/50)) at +oo is 0",
       b.prod({b.pw(log(x), b.num(34)), inv(b.fn("exp", {b.pw(log(x), b.rat(3, 50))}))}), inf, D::TwoSided, b.num(0)},
      // closing in by 2^-60 of the distance between the last probes
      {"x^(1/10^30) at 0+ is 0", b.pw(x, b.pool.intern(node::Rational{BigRat(BigInt(1), *BigInt::parse_decimal("1000000000000000000000000000000"))})), b.num(0), D::Plus,
       b.num(0)},
      {"log(1/x)^(-1/10^9) at 0+ is 0", b.pw(log(inv(x)), b.rat(-1, 1000000000)), b.num(0), D::Plus, b.num(0)},
      // (2 + sin x)^0 is 1 where sin x is out of reach
      {"4/3 + log(x)^10/x^(1/300) (2 + sin x)^0 at +oo is 4/3",
       b.sum({b.rat(4, 3), b.prod({b.pw(log(x), b.num(10)), b.pw(x, b.rat(-1, 300)),
                                   b.pw(b.sum({b.num(2), b.fn("sin", {x})}), b.num(0))})}),
       inf, D::TwoSided, b.rat(4, 3)},
      // complex points, along every direction
      {"sin(x - i)/(x - i) at i is 1", b.prod({b.fn("sin", {x_minus_i}), inv(x_minus_i)}), i(), D::TwoSided,
       b.num(1)},
      {"(x^2 + 1)/(x - i) at i is 2i", b.prod({b.sum({b.pw(x, b.num(2)), b.num(1)}), inv(x_minus_i)}), i(),
       D::TwoSided, b.prod({b.num(2), i()})},
      {"exp(x) at i pi is -1", b.fn("exp", {x}), b.prod({i(), pi()}), D::TwoSided, b.num(-1)},
      // parameters at their samples
      {"sin(a x)/x at 0 is a", b.prod({b.fn("sin", {b.prod({a, x})}), inv(x)}), b.num(0), D::TwoSided, a},
      {"x^r at +oo is +oo for r > 0", b.pw(x, r), inf, D::TwoSided, inf},
      {"the quotient in r at +oo is 1 where sqrt(r) - 1 is not 0", r_quotient, inf, D::TwoSided, b.num(1),
       {sqrt_r_minus_1}},
      // nothing can be enclosed
      {"exp(exp(x)) at +oo", b.fn("exp", {b.fn("exp", {x})}), inf, D::TwoSided, inf},
      // oscillation is no clear contradiction
      {"x sin(1/x) at 0 is 0", b.prod({x, b.fn("sin", {inv(x)})}), b.num(0), D::TwoSided, b.num(0)},
  };
  for (const Case& c : cases) {
    const NetFinding f = probe(c);
    EXPECT_NE(f.kind, NetFinding::Kind::Contradicted) << c.what << ": " << f.reason;
  }
}

TEST_F(ProbeNetFixture, AmbientAssumptionsBoundTheSamples) {
  // x^k → +∞ only for k > 0: refused for a real k, kept where the assumptions make k positive.
  const ExprId k = b.sym("k");
  const Case c{"x^k at +oo", b.pw(x, k), inf, LimitDirection::TwoSided, inf};
  EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted);
  AssumptionContext ctx;
  ctx.predicates.push_back(b.pred(PredicateKind::Gt, {k, b.num(0)}));
  push_ambient_assumptions(ctx, b.pool);
  const NetFinding f = probe(c);
  EXPECT_NE(f.kind, NetFinding::Kind::Contradicted) << f.reason;
  pop_ambient_assumptions();
}

TEST_F(ProbeNetFixture, ConfirmationsFromFarProbes) {
  using D = LimitDirection;
  using K = NetFinding::Kind;
  // Still 0.84 at 2^-256, and 2^(-2^38) at 2^-(2^48); a power of log(1/x) closes in steadily.
  EXPECT_EQ(probe({"x^(1/1000) at 0+", b.pw(x, b.rat(1, 1000)), b.num(0), D::Plus, b.num(0)}, true).kind, K::Confirmed);
  EXPECT_EQ(probe({"x^(-1/1000) at 0+", b.pw(x, b.rat(-1, 1000)), b.num(0), D::Plus, inf}, true).kind, K::Confirmed);
  EXPECT_EQ(probe({"log(1/x)^(-1/50) at 0+", b.pw(log(inv(x)), b.rat(-1, 50)), b.num(0), D::Plus, b.num(0)}, true).kind,
            K::Confirmed);
  // 1 + 1/log(log(1/x)) closes in on 1 ever more slowly: no confirmation of 0, nor of 1
  const ExprId slow = b.sum({b.num(1), inv(log(log(inv(x))))});
  EXPECT_NE(probe({"slow, claimed 0", slow, b.num(0), D::Plus, b.num(0)}, true).kind, K::Confirmed);
  EXPECT_NE(probe({"slow, claimed 1", slow, b.num(0), D::Plus, b.num(1)}, true).kind, K::Confirmed);
  // a wrong value is never confirmed
  EXPECT_NE(probe({"x^(1/1000) + 1 at 0+", b.sum({b.pw(x, b.rat(1, 1000)), b.num(1)}), b.num(0), D::Plus, b.num(0)}, true)
                .kind,
            K::Confirmed);
}

TEST_F(ProbeNetFixture, ShortRunsThatMoveAwayAreRefused) {
  using D = LimitDirection;
  // e^(1/x) at 2^-(2^6) is about 2^(2^64), past every number that can be formed: the run holds
  // one probe, and the values are read from 2^-4 on.
  const ExprId grows = b.prod({sqrt(x), b.fn("exp", {inv(x)})});
  const ExprId a = b.sym("a");
  const Case wrong[] = {
      {"sqrt(x) e^(1/x) at 0+ is not 0", grows, b.num(0), D::Plus, b.num(0)},
      {"1 + sqrt(x) e^(1/x) at 0+ is not 1", b.sum({b.num(1), grows}), b.num(0), D::Plus, b.num(1)},
      {"x^(2/3) e^(1/x^2) at 0- is not 0", b.prod({b.pw(x, b.rat(2, 3)), b.fn("exp", {b.pw(x, b.num(-2))})}),
       b.num(0), D::Minus, b.num(0)},
      {"e^x/sqrt(x) at +oo is not 0", b.prod({b.fn("exp", {x}), inv(sqrt(x))}), inf, D::TwoSided, b.num(0)},
      // at a = 1 the values grow
      {"e^(a x)/sqrt(x) at +oo is not 0 for every real a", b.prod({b.fn("exp", {b.prod({a, x})}), inv(sqrt(x))}), inf,
       D::TwoSided, b.num(0)},
      // the values fall to 0 at every probe, and the next one underflows
      {"e^(-1/x)/sqrt(x) at 0+ is not +oo", b.prod({b.fn("exp", {neg(inv(x))}), inv(sqrt(x))}), b.num(0), D::Plus,
       inf},
  };
  for (const Case& c : wrong) {
    const NetFinding f = probe(c);
    EXPECT_EQ(f.kind, NetFinding::Kind::Contradicted) << c.what;
    EXPECT_NE(f.reason.find("at every probe"), std::string::npos) << c.what << ": " << f.reason;
    // asked for a confirmation, the same
    EXPECT_EQ(probe(c, true).kind, NetFinding::Kind::Contradicted) << c.what;
  }
  EXPECT_NE(probe(wrong[4]).reason.find("at a = 1"), std::string::npos) << probe(wrong[4]).reason;
  // Short runs that approach the claim at some probe stand.
  const Case right[] = {
      {"sqrt(x) e^(1/x) at 0+ is +oo", grows, b.num(0), D::Plus, inf},
      {"sqrt(x) e^(-1/x) at 0+ is 0", b.prod({sqrt(x), b.fn("exp", {neg(inv(x))})}), b.num(0), D::Plus, b.num(0)},
      {"x^-20 e^(-1/x) at 0+ is 0 (rising until 2^-4)",
       b.prod({b.pw(x, b.num(-20)), b.fn("exp", {neg(inv(x))})}), b.num(0), D::Plus, b.num(0)},
      {"x^-100 e^(-1/x) at 0+ is 0 (rising until 2^-8)",
       b.prod({b.pw(x, b.num(-100)), b.fn("exp", {neg(inv(x))})}), b.num(0), D::Plus, b.num(0)},
      {"3 + e^(-1/x^2) at 0 is 3", b.sum({b.num(3), b.fn("exp", {neg(b.pw(x, b.num(-2)))})}), b.num(0), D::TwoSided,
       b.num(3)},
      {"e^(1/x) x^5 at 0+ is +oo", b.prod({b.pw(x, b.num(5)), b.fn("exp", {inv(x)})}), b.num(0), D::Plus, inf},
  };
  for (const Case& c : right) {
    const NetFinding f = probe(c);
    EXPECT_NE(f.kind, NetFinding::Kind::Contradicted) << c.what << ": " << f.reason;
  }
}

TEST_F(ProbeNetFixture, TrendsAreReadOnlyWhereTheSlowestScaleIsSeen) {
  using D = LimitDirection;
  auto ex = [&](ExprId e) { return b.fn("exp", {e}); };
  const ExprId lx = log(x), llx = log(log(x)), lllx = log(log(log(x)));
  // log log(x + e^(log x·log log x))/log log log(x + e^x) → 1: 1.02 at 2^4, 1.36 at 2^32, and
  // past the exponent range at 2^64; it comes back as 1 + log log log x/log log x.
  const ExprId q = b.prod({log(log(b.sum({x, ex(b.prod({lx, llx}))}))), inv(log(log(log(b.sum({x, ex(x)})))))});
  // log(x)^2·exp(√log x·(log log x)^2·exp(√(log log x)·(log log log x)^3))/√x → 0, rising up to
  // 2^(2^12) and past every probe beyond.
  const ExprId late =
      b.prod({b.pw(lx, b.num(2)),
              ex(b.prod({sqrt(lx), b.pw(llx, b.num(2)), ex(b.prod({sqrt(llx), b.pw(lllx, b.num(3))}))})),
              inv(sqrt(x))});
  const Case right[] = {
      {"log log(x + e^(log x log log x))/log log log(x + e^x) at +oo is 1", q, inf, D::TwoSided, b.num(1)},
      {"its exponential is e", ex(q), inf, D::TwoSided, e_const()},
      {"the late turner at +oo is 0", late, inf, D::TwoSided, b.num(0)},
      {"5 plus the late turner at +oo is 5", b.sum({b.num(5), late}), inf, D::TwoSided, b.num(5)},
      // e^(x·(2 − log log log x)) rises up to x = e^(e^(e^2)), 2^(2^(2^2.3)), and falls to 0 after: its
      // values at 2^4 ... 2^32 explode, and only a probe that sees log log log x could tell.
      {"e^(x (2 - log log log x)) at +oo is 0", ex(b.prod({x, b.sum({b.num(2), neg(lllx)})})), inf, D::TwoSided,
       b.num(0)},
      {"log log log(x + e^x)/log log log x at +oo is +oo", b.prod({log(log(log(b.sum({x, ex(x)})))), inv(lllx)}), inf,
       D::TwoSided, inf},
  };
  for (const Case& c : right) EXPECT_NE(probe(c).kind, NetFinding::Kind::Contradicted) << c.what << ": " << probe(c).reason;
  // Where the probes see the scale, a contradiction stands: with one logarithm from 2^32 on,
  // with two from 2^(2^24).
  const Case wrong[] = {
      {"3 + 1/log x at +oo is not 2", b.sum({b.num(3), inv(lx)}), inf, D::TwoSided, b.num(2)},
      {"log(x)^40 at +oo is not 0", b.pw(lx, b.num(40)), inf, D::TwoSided, b.num(0)},
      {"x log log x at +oo is not 0", b.prod({x, llx}), inf, D::TwoSided, b.num(0)},
      {"x^-1 log(1/x) at 0+ is not 0", b.prod({inv(x), log(inv(x))}), b.num(0), D::Plus, b.num(0)},
      {"sqrt(x) e^(1/x) at 0+ is not 0", b.prod({sqrt(x), ex(inv(x))}), b.num(0), D::Plus, b.num(0)},
  };
  for (const Case& c : wrong) EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted) << c.what;
}

// Seeded wrong claims of a trend on the scale of a power or an exponential beside logarithms,
// which turn nothing there: the probes from 2^4 on refuse them (short runs among them: e^x at
// 2^64 is past every number that can be formed), as they refuse √x·e^(1/x) → 0 at 0+.
TEST_F(ProbeNetFixture, WrongClaimsBesideLogarithmsAreRefused) {
  using D = LimitDirection;
  auto ex = [&](ExprId e) { return b.fn("exp", {e}); };
  std::mt19937 rng(74);
  auto pick = [&](std::initializer_list<long> v) { return *(v.begin() + rng() % v.size()); };
  auto rat = [&]() { return b.rat(pick({1, 2, 3, 5, 7}), pick({1, 2, 3})); };
  for (int it = 0; it < 160; ++it) {
    ExprId e, a = inf, claim = b.num(pick({0, 1}));
    D d = D::TwoSided;
    const char* what = "";
    switch (it % 8) {
      case 0:
        what = "x^p e^(c/x) at 0+ is +oo";
        e = b.prod({b.pw(x, rat()), ex(b.prod({rat(), inv(x)}))}), a = b.num(0), d = D::Plus;
        break;
      case 1:
        what = "log(1/x)^p e^(c/x) at 0+ is +oo";
        e = b.prod({b.pw(log(inv(x)), rat()), ex(b.prod({rat(), inv(x)}))}), a = b.num(0), d = D::Plus;
        break;
      case 2:
        what = "e^(c x)/log(x)^p at +oo is +oo";
        e = b.prod({ex(b.prod({rat(), x})), b.pw(log(x), b.prod({b.num(-1), rat()}))});
        break;
      case 3:
        what = "log(x)^p x^q e^(-c x) at +oo is 0";
        e = b.prod({b.pw(log(x), rat()), b.pw(x, rat()), ex(b.prod({b.num(-1), rat(), x}))}), claim = inf;
        break;
      case 4:
        what = "x^q log log x at +oo is +oo";
        e = b.prod({b.pw(x, rat()), log(log(x))});
        break;
      case 5:
        what = "e^(c x^(1/10)) log log x at +oo is +oo";
        e = b.prod({ex(b.prod({rat(), b.pw(x, b.rat(1, 10))})), log(log(x))});
        break;
      case 6:
        what = "e^(c x) log log x/log log log x at +oo is +oo";
        e = b.prod({ex(b.prod({rat(), x})), log(log(x)), inv(log(log(log(x))))});
        break;
      default:
        what = "e^(-c/x)/log log(1/x)^p at 0+ is 0";
        e = b.prod({b.pw(log(log(inv(x))), b.prod({b.num(-1), rat()})), ex(b.prod({b.num(-1), rat(), inv(x)}))});
        a = b.num(0), d = D::Plus, claim = inf;
        break;
    }
    const NetFinding f = probe_limit_value(e, x, a, d, claim, {}, b.pool, false);
    EXPECT_EQ(f.kind, NetFinding::Kind::Contradicted) << what << ", case " << it;
  }
}

// e^(log x/log log x)/x^(1/100) rises at every probe up to 2^(2^48) and falls to 0 only past
// log log x = 100: the far probes, carried as logarithms, see the fall, and the value 0 stands.
// They bear out no other claim that the probes contradict, and none where the values truly grow.
TEST_F(ProbeNetFixture, FarProbesKeepLateTurnsAndNoWrongClaim) {
  using D = LimitDirection;
  const ExprId ex_ratio = b.fn("exp", {b.prod({log(x), inv(log(log(x)))})});
  const ExprId late = b.prod({ex_ratio, b.pw(x, b.rat(-1, 100))});
  // the same at 0+ with x → 1/x
  const ExprId late0 = b.prod({b.fn("exp", {b.prod({log(inv(x)), inv(log(log(inv(x))))})}), b.pw(x, b.rat(1, 100))});
  EXPECT_NE(probe({"late at +oo is 0", late, inf, D::TwoSided, b.num(0)}).kind, NetFinding::Kind::Contradicted);
  EXPECT_NE(probe({"1/late at +oo is +oo", inv(late), inf, D::TwoSided, inf}).kind, NetFinding::Kind::Contradicted);
  EXPECT_NE(probe({"2 + late at +oo is 2", b.sum({b.num(2), late}), inf, D::TwoSided, b.num(2)}).kind,
            NetFinding::Kind::Contradicted);
  EXPECT_NE(probe({"late at 0+ is 0", late0, b.num(0), D::Plus, b.num(0)}).kind, NetFinding::Kind::Contradicted);
  const Case wrong[] = {
      {"late at +oo is not 1", late, inf, D::TwoSided, b.num(1)},
      {"2 + late at +oo is not 3", b.sum({b.num(2), late}), inf, D::TwoSided, b.num(3)},
      {"e^(log x/log log x) at +oo is not 0", ex_ratio, inf, D::TwoSided, b.num(0)},
  };
  for (const Case& c : wrong) EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted) << c.what;
}

// A = (log x)^(1/100) outgrows B = (log log x)^28 only past log log x ≈ 2.8·10⁴: every probe sees
// (A + B)/(A − B) near −1, and the far probes, at 192 bits, see it within e^(−345) of 1 and more,
// which the balls cannot tell from 1. Read as the numerator minus the claim times the divisor,
// whose leading parts cancel exactly, the distance is seen: the claims 1 (and 3 for three times the
// quotient beside 1/log x) stand, and a claim that the far values approach only to 10⁻³⁰ (by
// steps that shrink to nothing, which prove them closer at every far probe), or one they do not
// approach at all, does not.
TEST_F(ProbeNetFixture, FarProbesReadQuotientsWhoseLeadingPartsCancel) {
  using D = LimitDirection;
  const ExprId A = b.pw(log(x), b.rat(1, 100)), B = b.pw(log(log(x)), b.num(28));
  const ExprId q = b.prod({b.sum({A, B}), inv(b.sum({A, neg(B)}))});
  const ExprId scaled = b.sum({b.prod({b.num(3), q}), inv(log(x))});
  // the same at 0+ with x → 1/x
  const ExprId A0 = b.pw(log(inv(x)), b.rat(1, 100)), B0 = b.pw(log(log(inv(x))), b.num(28));
  const ExprId q0 = b.prod({b.sum({A0, B0}), inv(b.sum({A0, neg(B0)}))});
  const ExprId tiny = b.pw(b.num(10), b.num(-30));
  EXPECT_NE(probe({"q at +oo is 1", q, inf, D::TwoSided, b.num(1)}).kind, NetFinding::Kind::Contradicted);
  EXPECT_NE(probe({"3q + 1/log x at +oo is 3", scaled, inf, D::TwoSided, b.num(3)}).kind,
            NetFinding::Kind::Contradicted);
  EXPECT_NE(probe({"q at 0+ is 1", q0, b.num(0), D::Plus, b.num(1)}).kind, NetFinding::Kind::Contradicted);
  const Case wrong[] = {
      {"q at +oo is not 1 + 10^-30", q, inf, D::TwoSided, b.sum({b.num(1), tiny})},
      {"3q + 1/log x at +oo is not 1", scaled, inf, D::TwoSided, b.num(1)},
      {"q + 10^-30 at +oo is not 1", b.sum({q, tiny}), inf, D::TwoSided, b.num(1)},
      {"q + 10^-30 (1 + 1/log log x) at +oo is not 1",
       b.sum({q, b.prod({tiny, b.sum({b.num(1), inv(log(log(x)))})})}), inf, D::TwoSided, b.num(1)},
  };
  for (const Case& c : wrong) EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted) << c.what;
}

// One logarithm further: (log log x)^(1/100) outgrows (log log log x)^28 only past
// log log log x ≈ 2.8·10⁴, beyond the far probes of x (log log x = 2^56). As a function of
// y = log x (of y = −log x at 0+) the quotient is the one above, whose far probes reach it: the
// claims 1, 0 and 3/2 stand at +∞, −∞ and 0±, and claims the values do not approach, which the
// first probes contradict, are still contradicted: the far probes of y do not bear them out.
TEST_F(ProbeNetFixture, FarProbesReachOneLogarithmFurtherThroughTheLogarithm) {
  using D = LimitDirection;
  const ExprId minus_one = b.num(-1);
  const ExprId minf = b.prod({minus_one, inf});
  struct Place {
    const char* what;
    ExprId u, point;
    D d;
  };
  const Place places[] = {{"+oo", x, inf, D::TwoSided},
                          {"-oo", b.prod({minus_one, x}), minf, D::TwoSided},
                          {"0+", inv(x), b.num(0), D::Plus},
                          {"0-", b.prod({minus_one, inv(x)}), b.num(0), D::Minus}};
  for (const Place& p : places) {
    const ExprId LL = log(log(p.u)), LLL = log(log(log(p.u)));
    const ExprId A = b.pw(LL, b.rat(1, 100)), B = b.pw(LLL, b.num(28));
    const ExprId q = b.prod({b.sum({A, B}), inv(b.sum({A, neg(B)}))});
    const ExprId decay = b.prod({B, inv(b.sum({A, B}))});
    const ExprId scaled = b.sum({b.prod({b.rat(3, 2), q}), inv(LL)});
    const std::string at = std::string(" at ") + p.what;
    EXPECT_NE(probe({("q is 1" + at).c_str(), q, p.point, p.d, b.num(1)}).kind, NetFinding::Kind::Contradicted) << at;
    EXPECT_NE(probe({("B/(A + B) is 0" + at).c_str(), decay, p.point, p.d, b.num(0)}).kind,
              NetFinding::Kind::Contradicted) << at;
    EXPECT_NE(probe({("3q/2 + 1/log log u is 3/2" + at).c_str(), scaled, p.point, p.d, b.rat(3, 2)}).kind,
              NetFinding::Kind::Contradicted) << at;
    const ExprId tiny = b.pw(b.num(10), b.num(-30));
    const Case wrong[] = {
        {"q is not 2", q, p.point, p.d, b.num(2)},
        {"q is not 1 + 10^-30", q, p.point, p.d, b.sum({b.num(1), tiny})},
        {"q + 10^-30 is not 1", b.sum({q, tiny}), p.point, p.d, b.num(1)},
        {"B/(A + B) is not 10^-30", decay, p.point, p.d, tiny},
        {"q is not 1 + 10^-3", q, p.point, p.d, b.sum({b.num(1), b.rat(1, 1000)})},
    };
    for (const Case& c : wrong) EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted) << c.what << at;
  }
}

TEST_F(ProbeNetFixture, StopsDecideNothing) {
  const Case c{"1/x at 0+ is not 5", inv(x), b.num(0), LimitDirection::Plus, b.num(5)};
  request_cancel();
  EXPECT_EQ(probe(c).kind, NetFinding::Kind::Undecided);
  clear_cancel();
  EXPECT_EQ(probe(c).kind, NetFinding::Kind::Contradicted);
}

}  // namespace
}  // namespace talvoro::limit_test
