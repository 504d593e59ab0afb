// Rigorous f64 values of RootSum nodes at real points, for checks that must not depend on a
// floating-point root finder (which is limited to low degrees and loses accuracy on large
// coefficients).
//
// A RootSum (P, t, f) stands for the sum of f(t) over the complex roots t of P, counted with
// multiplicity. Here P is split into its squarefree parts, whose roots are isolated as complex
// balls (simultaneous iteration validated by inclusion disks, FLINT's acb_poly): every ball
// holds exactly one root and the balls of a part are pairwise disjoint, so the sum of f over the
// balls encloses the root sum. The body f must be a rational function of t over the numbers, the
// caller's bound symbols, pi and the imaginary unit (sums, products and integer powers); any
// other node gives no value. The working precision starts at 128 bits and doubles, the roots
// refined from their previous values, until the enclosure of the total is narrower than 2^-60
// of the sum of the magnitudes of its terms (at least 1); its midpoint, rounded to f64, is the
// value. A total whose imaginary part is not negligible at that scale, a body with a pole at a
// root, and a precision beyond 2^16 bits give no value.
//
// The roots of a node are kept between calls at the highest precision reached, so a node
// evaluated at many points isolates its roots once. Each round of root refinement and each
// precision level is a checkpoint (budget tick and cancellation poll), and so is every 1024th
// node of the body walks; a stop is returned in place of the value, except that inside a
// BudgetStopScope a wall-clock or cancellation stop throws BudgetStop (numeric/eval_common.hpp).
// The memory of the roots and of the walk is checked before each precision level; a refusal
// gives no value.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"

namespace talvoro {

class ExprPool;

class RootSumBalls {
 public:
  explicit RootSumBalls(const ExprPool& pool);
  ~RootSumBalls();
  RootSumBalls(const RootSumBalls&) = delete;
  RootSumBalls& operator=(const RootSumBalls&) = delete;

  // The value of the RootSum node `id` with the symbols of `bindings` bound to their values;
  // none for a node of another kind and in the cases above.
  std::expected<std::optional<double>, BudgetTimeError> value(ExprId id, const F64Bindings& bindings);
  // The enclosure itself (its real part) for a comparison that must stay rigorous where terms
  // cancel: refined until its radius is at most 2^-width_bits of the magnitudes' sum (width_bits
  // at least the 60 above), within the same precision limit.
  std::expected<std::optional<Ball>, BudgetTimeError> ball(ExprId id, const F64Bindings& bindings,
                                                           std::uint32_t width_bits);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvoro
