#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ball/acb.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/modular_functions.hpp"

namespace talvoro::ball_modular_test {
namespace {

constexpr std::uint32_t kBits = 256;

CBall cb(double re, double im) { return CBall::from_f64(kBits, re, im); }

CBall sub(const CBall& a, const CBall& b) { return *cball_flint_sub(a, b, 2 * kBits); }
CBall mul(const CBall& a, const CBall& b) { return *cball_flint_mul(a, b, 2 * kBits); }
CBall pw(const CBall& a, unsigned n) {
  CBall r = a;
  for (unsigned i = 1; i < n; ++i) r = mul(r, a);
  return r;
}
CBall scale(double s, const CBall& a) { return mul(cb(s, 0), a); }

const Precision kFixed = Precision::fixed(kBits);

// The identities tie the normalisations together: j = 1728·E4³/(E4³ − E6²), Δ = η²⁴ and
// E4³ − E6² = 1728·Δ hold only for the normalised series (E4 = 1 + 240q + ...).
TEST(BallModular, ModularFormIdentities) {
  for (const CBall& tau : {cb(0, 1), cb(0.25, 1.3), cb(-0.4, 0.9)}) {
    auto j = j_invariant(tau, kFixed);
    auto eta = dedekind_eta(tau, kFixed);
    auto delta = modular_discriminant(tau, kFixed);
    auto e = eisenstein_series(tau, 2, kFixed);
    ASSERT_TRUE(j && eta && delta && e);
    ASSERT_EQ(e->size(), 2u);
    EXPECT_TRUE(sub(*delta, pw(*eta, 24)).contains_zero());
    const CBall e4c = pw((*e)[0], 3);
    const CBall diff = sub(e4c, pw((*e)[1], 2));
    EXPECT_TRUE(sub(diff, scale(1728, *delta)).contains_zero());
    EXPECT_TRUE(sub(mul(*j, diff), scale(1728, e4c)).contains_zero());
    EXPECT_GE(j->rel_accuracy_bits(), 200);
    EXPECT_EQ(j->re.prec, kBits);
  }
  auto ji = j_invariant(cb(0, 1), kFixed);
  EXPECT_TRUE(ji->contains(1728.0, 0.0));
  // λ(i) = 1/2.
  EXPECT_TRUE(modular_lambda(cb(0, 1), kFixed)->contains(0.5, 0.0));
}

TEST(BallModular, ThetaAndWeierstrassIdentities) {
  const CBall tau = cb(0.1, 1.1), z = cb(0.3, 0.2);
  auto null = jacobi_theta_null(tau, kFixed);
  ASSERT_TRUE(null);
  ASSERT_EQ(null->size(), 4u);
  EXPECT_TRUE((*null)[0].contains_zero());
  // Jacobi's identity θ3⁴ = θ2⁴ + θ4⁴.
  EXPECT_TRUE(sub(pw((*null)[2], 4), *cball_flint_add(pw((*null)[1], 4), pw((*null)[3], 4), 2 * kBits))
                  .contains_zero());
  auto th = jacobi_theta(z, tau, kFixed);
  ASSERT_TRUE(th && th->size() == 4u);
  auto wp = weierstrass_p(z, tau, kFixed);
  auto wpp = weierstrass_p_prime(z, tau, kFixed);
  auto inv = weierstrass_invariants(tau, kFixed);
  auto roots = weierstrass_roots(tau, kFixed);
  ASSERT_TRUE(wp && wpp && inv && roots);
  ASSERT_EQ(inv->size(), 2u);
  ASSERT_EQ(roots->size(), 3u);
  // ℘′² = 4℘³ − g2℘ − g3, and the roots sum to 0.
  const CBall rhs = sub(sub(scale(4, pw(*wp, 3)), mul((*inv)[0], *wp)), (*inv)[1]);
  EXPECT_TRUE(sub(pw(*wpp, 2), rhs).contains_zero());
  EXPECT_TRUE(cball_flint_add(cball_flint_add((*roots)[0], (*roots)[1], kBits).value(), (*roots)[2], kBits)
                  ->contains_zero());
  EXPECT_TRUE(weierstrass_zeta(z, tau, kFixed).has_value());
  EXPECT_TRUE(weierstrass_sigma(z, tau, kFixed).has_value());
}

TEST(BallModular, CheckOrderAndAccuracy) {
  const CBall lower = cb(0, -1);
  // count 0 comes first, then Im τ > 0, then the precision.
  auto empty = eisenstein_series(lower, 0, Precision::fixed(1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  struct Case { std::expected<CBall, ThetaError> r; std::string_view name; };
  for (const Case& c : {Case{j_invariant(lower, Precision::fixed(1)), "j"},
                        Case{dedekind_eta(lower, kFixed), "eta"}, Case{modular_lambda(lower, kFixed), "lambda"},
                        Case{modular_discriminant(lower, kFixed), "Delta"},
                        Case{weierstrass_p(cb(0.1, 0), lower, kFixed), "weierstrass_p"}}) {
    ASSERT_FALSE(c.r);
    EXPECT_EQ(c.r.error().code(), "E-THETA-009");
    EXPECT_EQ(std::get<ThetaError::NotInUpperHalfPlane>(c.r.error().value()).function, c.name);
  }
  auto tn = jacobi_theta_null(lower, kFixed);
  ASSERT_FALSE(tn);
  EXPECT_EQ(std::get<ThetaError::NotInUpperHalfPlane>(tn.error().value()).function, "Jacobi theta");
  auto bad_prec = j_invariant(cb(0, 1), Precision::fixed(1));
  ASSERT_FALSE(bad_prec);
  EXPECT_TRUE(std::holds_alternative<ThetaError::PrecisionOutOfRange>(bad_prec.error().value()));
  // An exact zero passes the accuracy test; a pole does not.
  auto acc = jacobi_theta_null(cb(0, 1), Precision::accurate_to(200));
  ASSERT_TRUE(acc);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE((*acc)[i].rel_accuracy_bits(), 200);
  auto pole = weierstrass_p(cb(0, 0), cb(0, 1), Precision::accurate_to(64));
  ASSERT_FALSE(pole);
  EXPECT_TRUE(std::holds_alternative<ThetaError::AccuracyNotReached>(pole.error().value()));
  auto jacc = j_invariant(cb(0.2, 0.8), Precision::accurate_to(300));
  ASSERT_TRUE(jacc);
  EXPECT_GE(jacc->rel_accuracy_bits(), 300);
}

// The named functions in complex balls agree with independent values (mpmath, 20 digits) off the
// real axis, and at real points of the cuts onto which one side is continuous they take that
// side's values: asin and atanh onto (1, ∞) from below and onto (−∞, −1) from above, acosh onto
// (−∞, 1) from above, Lambert W₀ from above, the dilogarithm onto (1, ∞) from below.
TEST(BallModular, NamedFunctionsOnTheirPrincipalBranches) {
  struct Case {
    const char* name;
    double re, im;     // the argument
    double vre, vim;   // the value
  };
  const Case cases[] = {
      {"Ei", 0.5, 0.75, 0.85082309587684655, 1.9222140466476222},
      {"li", 0.5, 0.75, 0.24758775344922821, 2.5621236508794449},
      {"Ci", 0.5, 0.75, 0.54656385176359348, 0.79045905919887062},
      {"Chi", 0.5, 0.75, 0.39054384592930636, 1.1653654643031271},
      {"Si", 0.5, 0.75, 0.54011768420488587, 0.74120819004279557},
      {"Shi", 0.5, 0.75, 0.46027924994754019, 0.75684858234449516},
      {"EllipticK", 0.5, 0.75, 1.5886148220864623, 0.39292100166106803},
      {"EllipticE", 0.5, 0.75, 1.4217473225416096, -0.34146488133016289},
      {"dilog", 0.5, 0.75, 0.33413601897125029, 0.90606166546980373},
      {"lambert_w", 0.5, 0.75, 0.45721636849675618, 0.34140533393020697},
      {"trigamma", 0.5, 0.75, 0.17417958911016455, -1.5779716022331034},
      {"fresnels", 0.5, 0.75, -0.41363754169088018, 0.046245447829826672},
      {"bessel_j1", 0.5, 0.75, 0.29521021177954443, 0.36467810339672853},
      {"erfc", 0.5, 0.75, 0.16440773033643674, -0.72170671263488188},
      {"asin", 2, 0, 1.5707963267948966, -1.3169578969248167},
      {"asin", -2, 0, -1.5707963267948966, 1.3169578969248167},
      {"acos", 2, 0, 0, 1.3169578969248167},
      {"atanh", 2, 0, 0.54930614433405485, -1.5707963267948966},
      {"atanh", -2, 0, -0.54930614433405485, 1.5707963267948966},
      {"acosh", 0.5, 0, 0, 1.0471975511965977},
      {"acosh", -2, 0, 1.3169578969248167, 3.1415926535897932},
      {"lambert_w", -1, 0, -0.31813150520476414, 1.3372357014306894},
      {"dilog", 2, 0, 2.4674011002723397, -2.1775860903036021},
  };
  for (const Case& c : cases) {
    const CBall z = cb(c.re, c.im);
    const auto v = acb_named_function(c.name, std::span<const CBall>(&z, 1), kBits);
    ASSERT_TRUE(v) << c.name;
    const auto d = cball_value_f64(*v, c.name, 48);
    ASSERT_TRUE(d) << c.name;
    EXPECT_NEAR(d->first, c.vre, 1e-14 * (1 + std::fabs(c.vre))) << c.name << "(" << c.re << ", " << c.im << ")";
    EXPECT_NEAR(d->second, c.vim, 1e-14 * (1 + std::fabs(c.vim))) << c.name << "(" << c.re << ", " << c.im << ")";
  }
  const CBall fz[2] = {cb(0.5, 0.75), cb(2, 0)};
  const auto f = acb_named_function("EllipticF", fz, kBits);
  ASSERT_TRUE(f);
  EXPECT_NEAR(cball_value_f64(*f, "F", 48)->first, 0.31821101177564405, 1e-14);
  EXPECT_NEAR(cball_value_f64(*f, "F", 48)->second, 0.72213175335867067, 1e-14);
  // Poles and an unknown name have no value.
  const CBall zero = cb(0, 0), one = cb(1, 0);
  EXPECT_FALSE(acb_named_function("gamma", std::span<const CBall>(&zero, 1), kBits));
  EXPECT_FALSE(acb_named_function("EllipticK", std::span<const CBall>(&one, 1), kBits));
  EXPECT_FALSE(acb_named_function("nosuch", std::span<const CBall>(&zero, 1), kBits));
}

// arg is the principal argument, π on the negative reals, and atan2(y, x) the angle of the real
// point (x, y) with the library's atan2(0, 0) = 0; atan2 of a point with an imaginary part has no
// value, and a ball across the negative reals encloses the angles of both sides.
TEST(BallModular, AngleFunctions) {
  const double pi = 3.1415926535897932;
  struct Case {
    const char* name;
    double y, x;  // atan2(y, x); arg(x + iy)
    double value;
  };
  const Case cases[] = {
      {"atan2", 0, -1, pi},       {"atan2", 1, 0, pi / 2},       {"atan2", 1, 1, pi / 4},
      {"atan2", -1, -1, -3 * pi / 4}, {"atan2", 0, 0, 0},        {"atan2", 2, -3, 2.5535900500422257},
      {"arg", 0, -1, pi},         {"arg", 1, 0, pi / 2},         {"arg", -1, -1, -3 * pi / 4},
      {"arg", 0, 2, 0},
  };
  for (const Case& c : cases) {
    std::optional<CBall> v;
    if (std::string_view(c.name) == "atan2") {
      const CBall args[2] = {cb(c.y, 0), cb(c.x, 0)};
      v = acb_named_function(c.name, args, kBits);
    } else {
      const CBall z = cb(c.x, c.y);
      v = acb_named_function(c.name, std::span<const CBall>(&z, 1), kBits);
    }
    ASSERT_TRUE(v) << c.name << "(" << c.y << ", " << c.x << ")";
    const auto d = cball_value_f64(*v, c.name, 48);
    ASSERT_TRUE(d) << c.name;
    EXPECT_NEAR(d->first, c.value, 1e-14) << c.name << "(" << c.y << ", " << c.x << ")";
    EXPECT_EQ(d->second, 0.0) << c.name;
  }
  const CBall complex_y[2] = {cb(0, 1), cb(1, 0)};
  EXPECT_FALSE(acb_named_function("atan2", complex_y, kBits));
  // −1 + [−2⁻²⁰, 2⁻²⁰]·i straddles the cut: both π and −π lie in the enclosure.
  CBall across = cb(-1, 0);
  across.im = Ball(BigFloat::from_f64(kBits, 0.0), BigFloat::from_f64(kBits, 0x1p-20), kBits);
  const auto w = acb_named_function("arg", std::span<const CBall>(&across, 1), kBits);
  ASSERT_TRUE(w);
  EXPECT_TRUE(ball_contains_f64(w->re, pi - 1e-9) && ball_contains_f64(w->re, -pi + 1e-9));
}

}  // namespace
}  // namespace talvoro::ball_modular_test
