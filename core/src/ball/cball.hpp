// Complex balls: a real Ball for the real part and one for the imaginary part.
//
// The value lies in the rectangle re x im; the two parts are independent balls with their own
// midpoints, radii and precisions, and the arithmetic below follows the rules of ball.hpp
// (results take the larger operand precision, non-finite parts become the whole line). The
// precision of a CBall, where one is needed, is that of its real part. The FLINT-backed
// operations (square root, exponential, logarithm, pi, roots of unity) are in ball/acb.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ball/ball.hpp"

namespace talvoro {

struct CBall {
  Ball re;
  Ball im;

  // Both midpoints exactly re and im in MPFR numbers of max(prec, 53) bits, radii 0, both
  // parts reporting precision prec (which is not range-checked).
  static CBall from_f64(std::uint32_t prec, double re, double im);

  // Largest exponent of the non-zero midpoints minus largest exponent of the non-zero radii,
  // minus one: a lower bound of floor(log2(|mid| / rad)) over the larger components. INT64_MAX
  // for an exact ball; INT64_MIN when anything is NaN or infinite or both midpoints are 0.
  std::int64_t rel_accuracy_bits() const;

  // Both parts certainly contain the point (ball_encloses_f64).
  bool contains(double re_value, double im_value) const;
  bool contains_zero() const { return contains(0.0, 0.0); }
  // Both pairs of parts certainly share a point (ball_overlaps).
  bool overlaps(const CBall& other) const;
  // Any of the four numbers NaN or infinite.
  bool is_indeterminate() const noexcept { return re.is_nonfinite() || im.is_nonfinite(); }
  // Both radii exactly 0.
  bool is_exact() const noexcept { return re.rad.is_zero() && im.rad.is_zero(); }
};

CBall cball_add(const CBall& a, const CBall& b);
CBall cball_mul(const CBall& a, const CBall& b);
// 1/z = (re / d, -im / d) with d = re^2 + im^2; absent when d contains 0.
std::optional<CBall> cball_recip(CBall z);
// z^n by squaring from the lowest bit, starting from the exact 1 at 192 bits (so every result
// of n >= 0 has parts of at least 192 bits); a negative n is the reciprocal of z^|n|, absent
// when that reciprocal is.
std::optional<CBall> cball_pow_u(const CBall& z, std::int64_t n);

// "{} + {}*I" with the ball display of each part.
std::string fmt_cball(const CBall& z);

}  // namespace talvoro
