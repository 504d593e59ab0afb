/*
 * Prints a·n + b with exact rationals, integers without a denominator; a negative offset keeps its
 * sign after the plus, so 2 and −1/2 give "2*n + -1/2".
 */
#include "integrate/affine_point.hpp"

namespace talvoro {

namespace {

std::string affine_rational_text(const BigRat& r) {
  if (r.is_integer()) return r.numerator().to_decimal();
  return r.numerator().to_decimal() + "/" + r.denominator().to_decimal();
}

}  // namespace

std::string AffinePoint::display() const {
  if (slope.sign() == 0) return affine_rational_text(offset);
  if (offset.sign() == 0) return affine_rational_text(slope) + "*n";
  return affine_rational_text(slope) + "*n + " + affine_rational_text(offset);
}

}  // namespace talvoro
