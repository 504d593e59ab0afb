// Genus-g Riemann theta functions: the period matrix type, the accuracy loop and the
// evaluations, checked by identities of the theta functions and by their defining series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ball/cball.hpp"
#include "theta/riemann_theta.hpp"

namespace talvoro {
namespace {

// The precision comes last here so that it can default to 128 bits, while CBall::from_f64 takes it
// first. The parts passed by these tests (0, 0.5, 1, 2, 3) are exact in binary.
CBall cb(double re, double im, std::uint32_t p = 128) { return CBall::from_f64(p, re, im); }

// Builds the full matrix in row order, g·g entries, with im·i on the diagonal: diagonal(2, 1) is
// i, 0, 0, i. It is not the shorter upper triangle form.
std::vector<CBall> diagonal(std::size_t g, double im) {
  std::vector<CBall> e;
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = 0; j < g; ++j) e.push_back(cb(0, i == j ? im : 0));
  return e;
}

// The entry lists for genus 0 and 7 have the right length (0 and 49), so the genus alone can cause
// the rejection.
TEST(SiegelMatrix, Validation) {
  EXPECT_EQ(SiegelMatrix::create(0, {}).error(), ThetaError(ThetaError::GenusOutOfRange{0, 6}));
  EXPECT_EQ(SiegelMatrix::create(7, diagonal(7, 1)).error(), ThetaError(ThetaError::GenusOutOfRange{7, 6}));
  EXPECT_TRUE(SiegelMatrix::create(6, diagonal(6, 1)).has_value());
  // A full genus-2 matrix needs 2·2 = 4 entries and gets 3. The triangle form below needs 2·3/2 =
  // 3 and gets 4.
  EXPECT_EQ(SiegelMatrix::create(2, {cb(0, 1), cb(0, 0), cb(0, 1)}).error(),
            ThetaError(ThetaError::DimensionMismatch{"period matrix", 4, 3}));
  EXPECT_EQ(SiegelMatrix::from_upper_triangle(2, diagonal(2, 1)).error(),
            ThetaError(ThetaError::DimensionMismatch{"period matrix upper triangle", 3, 4}));
  // Two separately computed enclosures of 1/3: equal numbers, different balls.
  const CBall third_a = *cball_recip(cb(3, 0));
  CBall third_b = third_a;
  // Widening the radius by one step leaves the midpoint alone. The symmetry check must still
  // refuse the pair, so it compares whole balls and does not accept mere overlap.
  mpfr_nextabove(third_b.re.rad.get());
  EXPECT_EQ(SiegelMatrix::create(2, {cb(0, 2), third_a, third_b, cb(0, 2)}).error(),
            ThetaError(ThetaError::NotSymmetric{0, 1}));
  // The triangle is listed as (0,0), (0,1), (1,1). The off-diagonal ball is given once, so two
  // differing enclosures of it cannot arise.
  const auto upper = SiegelMatrix::from_upper_triangle(2, std::vector<CBall>{cb(0, 2), third_a, cb(0, 2)});
  ASSERT_TRUE(upper.has_value());
  // The imaginary part is twice the identity, which is positive definite. The star reads the
  // answer itself, not just whether there is one.
  EXPECT_TRUE(*upper->in_siegel_upper_half_space(64));
  EXPECT_EQ(upper->in_siegel_upper_half_space(1).error(), ThetaError(ThetaError::PrecisionOutOfRange{1, 1048576}));
  // The upper limit, 2^20 = 1048576 bits, is itself allowed.
  EXPECT_TRUE(upper->in_siegel_upper_half_space(1048576).has_value());
}

TEST(RiemannTheta, ArgumentsAndPrecisions) {
  const SiegelMatrix tau = *SiegelMatrix::create(2, diagonal(2, 1));
  const std::vector<CBall> z1 = {cb(0, 0)};
  EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(64), z1, tau, false).error(),
            ThetaError(ThetaError::DimensionMismatch{"theta argument z", 2, 1}));
  const std::vector<CBall> z2 = {cb(0, 0), cb(0, 0)};
  // One value below the allowed range and one just above it; z2 has the right length, so the
  // precision is what is refused.
  for (std::uint32_t bad : {1u, 1048577u})
    EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(bad), z2, tau, false).error(),
              ThetaError(ThetaError::PrecisionOutOfRange{bad, 1048576}));
  // A real tau has imaginary part 0, which is not positive definite.
  const SiegelMatrix flat = *SiegelMatrix::create(1, {cb(0.5, 0)});
  EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(64), z1, flat, false).error(),
            ThetaError(ThetaError::NotInSiegelSpace{1, 64}));
  // The error names the working precision, not the requested one: 53 accurate bits start at 53 +
  // 32 = 85.
  EXPECT_EQ(riemann_theta_one_acb("riemann_theta_characteristic", Precision::accurate_to(53), z1, flat, 0).error(),
            ThetaError(ThetaError::NotInSiegelSpace{1, 85}));
}

// For a diagonal tau the genus-2 theta constant theta_00 factors into two genus-1 ones, and the
// genus-1 theta_00(0, i) is 1 + 2 sum exp(-pi n^2).
TEST(RiemannTheta, ValuesMatchTheirSeries) {
  const SiegelMatrix t1 = *SiegelMatrix::create(1, {cb(0, 1)});
  const SiegelMatrix t2 = *SiegelMatrix::create(2, diagonal(2, 1));
  const std::vector<CBall> z1 = {cb(0, 0)}, z2 = {cb(0, 0), cb(0, 0)};
  const auto g1 = riemann_theta_acb("riemann_theta", Precision::accurate_to(100), z1, t1, false);
  ASSERT_TRUE(g1.has_value());
  // There are 2^(2g) characteristics: 4 for genus 1 and 16 for genus 2.
  ASSERT_EQ(g1->size(), 4u);
  // The theta function with odd characteristic vanishes at z = 0, where relative accuracy means
  // nothing, so a ball around zero is accepted too.
  for (const CBall& v : *g1) EXPECT_TRUE(v.contains_zero() || v.rel_accuracy_bits() >= 100);
  mpfr_t s, t;
  // The reference gets 400 bits, far more than the 100 requested. The argument list ends at a null
  // pointer, which needs the cast because the function is variadic.
  mpfr_inits2(400, s, t, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(s, 1);
  // Terms up to n = 14 are enough: the first one left out, exp(-225 pi), is about 2^-1020.
  for (long n = 1; n < 15; ++n) {
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_si(t, t, -n * n, MPFR_RNDN);
    mpfr_exp(t, t, MPFR_RNDN);
    mpfr_add(s, s, t, MPFR_RNDN);
  }
  mpfr_mul_2ui(s, s, 1, MPFR_RNDN);
  mpfr_add_ui(s, s, 1, MPFR_RNDN);
  // The series value has to lie between the ends of the real ball, so this tests the enclosure and
  // not mere closeness.
  EXPECT_TRUE(mpfr_lessequal_p(ball_lower((*g1)[0].re).get(), s) && mpfr_lessequal_p(s, ball_upper((*g1)[0].re).get()));
  mpfr_clears(s, t, static_cast<mpfr_ptr>(nullptr));

  const auto g2 = riemann_theta_acb("riemann_theta", Precision::fixed(128), z2, t2, false);
  ASSERT_EQ(g2->size(), 16u);
  // Both sides are enclosures of the same number, so they must overlap but need not be equal.
  EXPECT_TRUE(cball_mul((*g1)[0], (*g1)[0]).overlaps((*g2)[0]));
  // The single evaluation numbers the characteristics as the positions in the full list.
  const auto one = riemann_theta_one_acb("riemann_theta_characteristic", Precision::fixed(128), z2, t2, 5);
  EXPECT_TRUE(one->overlaps((*g2)[5]));
  const auto sq = riemann_theta_acb("riemann_theta_squared", Precision::fixed(128), z2, t2, true);
  EXPECT_TRUE(cball_mul((*g2)[1], (*g2)[1]).overlaps((*sq)[1]));
}

// A value that stays indeterminate at every precision ends the loop at the ceiling: for b = 53
// the working precisions are 85, 170, 340, 680 and 1104.
TEST(RiemannTheta, AccuracyLoopStopsAtItsCeiling) {
  std::vector<std::uint32_t> seen;
  const auto r = evaluate_to_accuracy("riemann_theta", 53, [&](std::uint32_t w) {
    seen.push_back(w);
    return std::expected<std::vector<CBall>, ThetaError>(
        std::vector<CBall>{CBall{Ball::whole_line(w), Ball::exact_zero(w)}});
  });
  // 53 + 32 = 85 is doubled up to 680; the next doubling, 1360, would pass the ceiling and is cut
  // to 1104.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{85, 170, 340, 680, 1104}));
  EXPECT_EQ(r.error(), ThetaError(ThetaError::AccuracyNotReached{"riemann_theta", std::nullopt, 53, 1104}));
  // A finite value that never gets accurate reports its accuracy.
  const auto s = evaluate_to_accuracy("riemann_theta", 53, [](std::uint32_t) {
    return std::expected<std::vector<CBall>, ThetaError>(
        std::vector<CBall>{CBall{ball_from_f64_pair(1, std::ldexp(1.0, -10), 64), Ball::exact_zero(64)}});
  });
  // The ball 1 ± 2^-10 counts as 9 accurate bits. The evaluation ignores the precision it is
  // offered, so the loop runs to the ceiling.
  EXPECT_EQ(s.error(), ThetaError(ThetaError::AccuracyNotReached{"riemann_theta", 9, 53, 1104}));
  // An empty list is accepted at once; an error of the evaluation ends the loop.
  EXPECT_TRUE(evaluate_to_accuracy("f", 53, [](std::uint32_t) {
                return std::expected<std::vector<CBall>, ThetaError>(std::vector<CBall>{});
              }).has_value());
  EXPECT_EQ(evaluate_to_accuracy("f", 53, [](std::uint32_t) {
              return std::expected<std::vector<CBall>, ThetaError>(std::unexpected(ThetaError::Unbounded{"f"}));
            }).error(),
            ThetaError(ThetaError::Unbounded{"f"}));
  // The ceiling for large requests: b = 100000 starts at 100032 and stops at 1048576.
  std::vector<std::uint32_t> big;
  (void)evaluate_to_accuracy("f", 100000, [&](std::uint32_t w) {
    big.push_back(w);
    return std::expected<std::vector<CBall>, ThetaError>(std::vector<CBall>{CBall{Ball::whole_line(64), Ball::exact_zero(64)}});
  });
  // The doubling of 800256 would give 1600512, so the last step is cut to the largest allowed
  // precision.
  EXPECT_EQ(big, (std::vector<std::uint32_t>{100032, 200064, 400128, 800256, 1048576}));
}

}  // namespace
}  // namespace talvoro
