// The 192-bit probe-point maps of the probability verifier.
#include <gtest/gtest.h>

#include <vector>

#include <mpfr.h>

#include "prob/probe_points.hpp"

namespace talvoro::prob_probe_test {

namespace {

// The default of 53 bits holds a double exactly, so the location and scale enter the maps without
// rounding.
BigFloat probe_f(double v, std::uint32_t prec = 53) { return BigFloat::from_f64(prec, v); }

}  // namespace

TEST(ProbProbePoints, Maps) {
  EXPECT_TRUE(affine_map_192({}, probe_f(0), probe_f(1)).empty());
  const std::vector<double> half{0.5};
  // The first bound argument is the location and the second the scale: 1 + 2·0.5 = 2, while
  // swapped roles would give 2 + 1·0.5 = 2.5.
  const auto two = affine_map_192(half, probe_f(1), probe_f(2));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].prec(), 192u);
  EXPECT_EQ(mpfr_cmp_ui(two[0].get(), 2), 0);
  const std::vector<double> zero{0.0};
  EXPECT_EQ(mpfr_cmp_ui(exp_affine_map_192(zero, probe_f(0), probe_f(1))[0].get(), 1), 0);
  // 0.1 is the double nearest 1/10, scaled exactly: 3·0.1 differs from 3/10.
  const std::vector<double> tenth{0.1};
  const auto t = affine_map_192(tenth, probe_f(0), probe_f(3));
  BigFloat expect(192);
  mpfr_set_d(expect.get(), 0.1, MPFR_RNDN);
  mpfr_mul_ui(expect.get(), expect.get(), 3, MPFR_RNDN);
  // Equality can be demanded because 3 times a 53-bit number fits easily in 192 bits, so neither
  // side rounds.
  EXPECT_EQ(mpfr_cmp(t[0].get(), expect.get()), 0);
  BigFloat tenth3(192);
  mpfr_set_ui(tenth3.get(), 3, MPFR_RNDN);
  mpfr_div_ui(tenth3.get(), tenth3.get(), 10, MPFR_RNDN);
  EXPECT_NE(mpfr_cmp(t[0].get(), tenth3.get()), 0);
  const std::vector<double> pts{-2, -0.7, 0, 0.8, 2.5};
  const auto same = affine_map_192(pts, probe_f(0), probe_f(1));
  // With location 0 and scale 1 the map is the identity. The exact comparison by index also shows
  // that the order of the points is kept.
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(mpfr_cmp_d(same[i].get(), pts[i]), 0);
  // Special values pass through: NaN stays NaN, ∞·0 is NaN.
  const std::vector<double> nan_inf{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  const auto sp = affine_map_192(nan_inf, probe_f(1), probe_f(0));
  EXPECT_TRUE(mpfr_nan_p(sp[0].get()) && mpfr_nan_p(sp[1].get()));
}

}  // namespace talvoro::prob_probe_test
