// The validated services other areas call through hooks: the ball of a value and an error
// bound (the Fresnel point values are built with it) and the Taylor-model support probe.
#include <gtest/gtest.h>

#include <mpfr.h>

#include "ball/ball.hpp"
#include "kernel/number.hpp"
#include "primitive/primitive.hpp"
#include "primitive/special.hpp"
#include "validated/bounds.hpp"
#include "validated/scalar.hpp"
#include "test_support.hpp"

namespace talvoro::validated_services_test {
namespace {

using test_support::ValidatedHooks;

TEST(ValidatedServices, BallFromValueAndErrorContainsTheWholeErrorInterval) {
  struct Case {
    double v, e;
    std::uint32_t p;
  } cases[] = {{0.0, 1e-300, 53}, {1.0 / 3.0, 1e-17, 24}, {-2.5, 0.0, 53}, {1e10, 3.0, 20}, {0.1, 1e-5, 2}, {0.0, 0.001171875, 2}};
  for (const Case& c : cases) {
    BigFloat v = BigFloat::from_f64(53, c.v), e = BigFloat::from_f64(53, c.e);
    const Ball b = ball_from_value_and_error(v.get(), e.get(), c.p);
    // v - e and v + e, computed exactly at 2100 bits, lie inside the ball.
    BigFloat lo(2100), hi(2100);
    mpfr_sub(lo.get(), v.get(), e.get(), MPFR_RNDN);
    mpfr_add(hi.get(), v.get(), e.get(), MPFR_RNDN);
    const BigFloat bl = ball_lower(b), bu = ball_upper(b);
    EXPECT_TRUE(mpfr_lessequal_p(bl.get(), lo.get())) << c.v << " " << c.e << " " << c.p;
    EXPECT_TRUE(mpfr_greaterequal_p(bu.get(), hi.get())) << c.v << " " << c.e << " " << c.p;
  }
  // An exact value with no error still gets the relative slack |mid| 2^-(p-2).
  BigFloat v = BigFloat::from_f64(53, 1.0), z = BigFloat::from_f64(53, 0.0);
  const Ball b = ball_from_value_and_error(v.get(), z.get(), 53);
  EXPECT_GT(mpfr_get_d(b.rad.get(), MPFR_RNDN), 0.0);
}

TEST(ValidatedServices, FresnelPointValuesArriveThroughTheHook) {
  const ValidatedHooks hooks;
  // S(1) = 0.4382591473903547660767566966251526374937865724648..., C(1) = 0.7798934003768228294742064136526901366306257081363...
  auto sc = fresnel_eval(BigFloat::from_f64(53, 1.0), 128);
  ASSERT_TRUE(sc.has_value());
  BigFloat s(256), c(256);
  mpfr_set_str(s.get(), "0.43825914739035476607675669662515263749378657246480", 10, MPFR_RNDN);
  mpfr_set_str(c.get(), "0.77989340037682282947420641365269013663062570813636", 10, MPFR_RNDN);
  EXPECT_TRUE(mpfr_lessequal_p(ball_lower(sc->first).get(), s.get()) && mpfr_greaterequal_p(ball_upper(sc->first).get(), s.get()));
  EXPECT_TRUE(mpfr_lessequal_p(ball_lower(sc->second).get(), c.get()) && mpfr_greaterequal_p(ball_upper(sc->second).get(), c.get()));
}

TEST(ValidatedServices, SupportProbeFollowsTheRuleTable) {
  const ValidatedHooks hooks;
  for (const char* name : {"exp", "log", "ln", "erfc", "atanh", "dilog", "gamma", "digamma", "trigamma", "fresnels",
                           "fresnelc", "bessel_j0", "bessel_j1", "lambert_w", "Ei", "li", "Ci", "Chi", "Si", "Shi"})
    EXPECT_TRUE(probe_taylor_model_support(name, 1)) << name;
  for (const char* name : {"floor", "ceil", "sign", "heaviside", "EI"}) EXPECT_FALSE(probe_taylor_model_support(name, 1)) << name;
  EXPECT_FALSE(probe_taylor_model_support("atan", 2));
  EXPECT_FALSE(probe_taylor_model_support("exp", 0));
  EXPECT_FALSE(probe_taylor_model_support("exp", 4));
  // The registry reports the capability through the hook.
  EXPECT_NE(registry_capabilities(shared_probed_registry(), "exp") & kCapTaylorModel, 0u);
  EXPECT_EQ(registry_capabilities(shared_probed_registry(), "floor") & kCapTaylorModel, 0u);
}

}  // namespace
}  // namespace talvoro::validated_services_test
