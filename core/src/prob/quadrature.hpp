// Double-exponential quadrature at 192 bits: the numeric integral against which every closed
// form of the probability module is checked.
//
// The integrand is an expression in one variable, evaluated point by point by ball arithmetic
// (ball_eval_mid_at: the midpoint of the enclosure at an exact point); where that evaluation
// fails the integrand is unavailable and the node is skipped. Finite intervals use the
// tanh-sinh rule; the whole line and the positive half-line use the sinh-sinh rule centred and
// scaled on the bulk of the integrand, which a probe on a logarithmic grid locates first (on
// the half-line in the logarithm of the variable). Nodes, weights, terms and sums are MPFR
// floats of 192 bits rounded to nearest; node counts, the abscissae t and the probe grid are
// doubles.
//
// Ten refinement levels (step 0.5/2^L, |t| ≤ 4.4, 9011 nodes in all) share one running sum, so
// no node is evaluated twice. The outcome is Converged (the last estimate and its difference
// from the previous level), Divergent (a weighted term was not finite, or the outermost terms
// had not fallen below 1e-20 of the largest) or Failed (no node of level 0 could be evaluated,
// no convergence within ten levels, no bulk on an infinite range).
//
// The reflected forms integrate t ↦ f(c − t) and t ↦ f(c + t); over the positive half-line
// they give the mass of f below and above c.
//
// Every node and probe polls cancellation and ticks the budget; a parked stop ends the
// quadrature at once with Failed (the caller reads prob_stopped()).
#pragma once

#include <optional>
#include <utility>

#include "ball/eval.hpp"
#include "kernel/number.hpp"

namespace talvoro::prob {

// The one-variable evaluation context of an integrand: a BallEnv at 192 bits with pi, the
// point's parameters and the hoisted constants bound, the pool, the variable and the
// expression. Every evaluation rebinds the variable, so a context serves one quadrature at a
// time.
using PointEvalCtx = BallPointCtx;

struct QuadDomain {
  enum class Kind : std::uint8_t { WholeLine = 0, PositiveHalfLine = 1, Interval = 2 };
  Kind kind = Kind::WholeLine;
  BigFloat lo{192};  // Interval; lo > hi gives the oriented integral
  BigFloat hi{192};
  static QuadDomain whole_line() { return {}; }
  static QuadDomain positive_half_line() { return {Kind::PositiveHalfLine, BigFloat(192), BigFloat(192)}; }
  static QuadDomain interval(BigFloat lo, BigFloat hi) { return {Kind::Interval, std::move(lo), std::move(hi)}; }
};

struct QuadOutcome {
  enum class Kind : std::uint8_t { Converged = 0, Divergent = 1, Failed = 2 };
  Kind kind = Kind::Failed;
  BigFloat value{192};
  BigFloat error{192};
  bool converged() const noexcept { return kind == Kind::Converged; }
  static QuadOutcome failed() { return {}; }
  static QuadOutcome divergent() { return {Kind::Divergent, BigFloat(192), BigFloat(192)}; }
  static QuadOutcome converged_with(BigFloat v, BigFloat e) { return {Kind::Converged, std::move(v), std::move(e)}; }
};

struct BulkLocation {
  enum class Kind : std::uint8_t { Found = 0, Vanishing = 1, Failed = 2 };
  Kind kind = Kind::Failed;
  BigFloat center{192};
  BigFloat half_width{192};
};

using BulkHint = std::pair<BigFloat, BigFloat>;  // center, half_width

QuadOutcome quad_integrate(PointEvalCtx& ctx, const QuadDomain& domain);
QuadOutcome quad_integrate_below(PointEvalCtx& ctx, const BigFloat& c, const QuadDomain& domain);
QuadOutcome quad_integrate_above(PointEvalCtx& ctx, const BigFloat& c, const QuadDomain& domain);
BulkLocation quad_locate_bulk(PointEvalCtx& ctx, bool log_scale);
QuadOutcome quad_double_exponential(PointEvalCtx& ctx, const QuadDomain& domain, const std::optional<BulkHint>& hint);
QuadOutcome quad_sinh_sinh(PointEvalCtx& ctx, const BigFloat& center, const BigFloat& scale, bool log_scale);

}  // namespace talvoro::prob
