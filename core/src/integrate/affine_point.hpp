// An exact affine expression a·n + b in the recurrence variable n, printed in the boundary
// verdicts of creative-telescoping certificates: "a*n + b", "a*n" when b = 0, b alone when a = 0.
#pragma once

#include <string>

#include "kernel/number.hpp"

namespace talvoro {

struct AffinePoint {
  BigRat slope;
  BigRat offset;
  std::string display() const;
};

}  // namespace talvoro
