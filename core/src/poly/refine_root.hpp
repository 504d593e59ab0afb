// Refinement of an isolating interval of a real root to a ball.
#pragma once

#include <cstdint>
#include <expected>

#include "ball/ball.hpp"
#include "poly/real_roots.hpp"

namespace talvoro {

class ExprPool;
class FlintPoly;

// A ball of precision p = max(53, prec) enclosing the root of p in [lo, hi]: an endpoint or a
// bisection point where p vanishes gives a ball of radius at most one unit in the last place at
// p bits around it; otherwise the interval is halved by exact sign evaluation until it is
// narrower than 2^-p (at most 2p + 4 halvings, 4096 from p = 2046 on) and then enclosed. An
// interval whose ends have the same sign (a root of even multiplicity) is enclosed as it is when
// the Sturm count finds a root in it. An interval that holds no root of p is NotIsolating.
// Cancellation ends the halving early with the ball of the interval reached, which still
// encloses the root.
std::expected<Ball, RealRootError> refine_root_interval(const FlintPoly& p, const RationalInterval& iv,
                                                        std::uint32_t prec);

// refine_root_interval of the expression e as an integer polynomial in x; a failed conversion
// is NotPolynomial.
std::expected<Ball, RealRootError> refine_root_of_expr(const ExprPool& pool, ExprId e, ExprId x,
                                                       const RationalInterval& iv, std::uint32_t prec);

// The ball at p bits enclosing [lo, hi]: its midpoint is (lo + hi)/2 rounded toward zero at p
// bits and its radius the larger distance from that midpoint to an end, rounded up at p bits.
Ball ball_from_rational_interval(const RationalInterval& iv, std::uint32_t p);

}  // namespace talvoro
