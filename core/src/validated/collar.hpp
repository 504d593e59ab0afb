// Endpoint collars of the verified sign: a truncated Taylor expansion of g at an end a of a
// one-variable interval with a proven remainder, and the width next to a on which it fixes the
// sign of g (internal to validated numerics).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;
struct BoundsOpts;

// With t the distance from a into the interval (x = a + s t, s = +1 at the left end, -1 at the
// right one, 0 <= t <= width): g(a + s t) = t^N (c_N + c_{N+1} t + c_{N+2} t^2 + c_{N+3} t^3 +
// rho t^4), c_N in `leading`, |c_{N+j}| in higher[j-1], |rho| bounded by `remainder`.
struct CollarExpansion {
  std::array<Ball, 3> higher;
  BigFloat width;  // hi - lo rounded down
  Ball leading;
  Ball remainder;
  std::uint64_t order;            // N: the derivatives g, g', ... that vanish exactly at a
  std::uint64_t remainder_order;  // N + 4
};

struct CollarSign {
  enum class Kind : std::uint8_t { Negative = 0, Positive = 1, NoSign = 2 };
  Kind kind;
  BigFloat delta;  // 0 < delta <= width for Negative and Positive
};

// The sign of `leading` and the widest of width, width/2, ... (at most 240 candidates) on which
// |leading| exceeds h1 d + h2 d^2 + h3 d^3 + m d^4; NoSign when there is none.
CollarSign collar_sign(const CollarExpansion& e, std::uint32_t p);
// The expansion of g at lo (side +1) or hi (side -1); nothing when a derivative fails, the
// vanishing order passes 16, or an enclosure fails.
std::optional<CollarExpansion> collar_expansion(ExprId g, const ExprPool& pool, ExprId var, mpfr_srcptr lo,
                                                mpfr_srcptr hi, int side, const BoundsOpts& opts);

}  // namespace talvoro
