#include <gtest/gtest.h>

#include <vector>

#include "ball/acb.hpp"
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

}  // namespace
}  // namespace talvoro::ball_modular_test
