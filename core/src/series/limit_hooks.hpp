#pragma once
// What a series about a finite point asks of the limit machinery, which sits above series and
// registers these at start-up. Without them a series settles no step function and sees no
// divisor that is 0 in disguise beyond its own zero tests.
#include <string>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The step functions and piecewise parts of e settled on each side of the point p: the
// expression just above and just below p, or why they could not be settled.
struct StepSettling {
  enum class Kind { NoSteps, Settled, Unsettled, Stopped };
  Kind kind = Kind::NoSteps;
  ExprId above{};
  ExprId below{};
  std::string reason;
};
using SettleStepsHook = StepSettling (*)(ExprId e, ExprId x, ExprId p, const ExprPool& pool);
// Whether a value with parameters divides by (or takes the logarithm of) something that is, or
// may be, 0 in disguise.
using DoubtfulDivisorHook = bool (*)(ExprId v, const ExprPool& pool);

// The leading coefficient d of a divisor, which a quotient of expansions divides by: a value
// read off the expansion holds only where d is not 0.
using DivisorNoteHook = void (*)(ExprId d, const ExprPool& pool);

void set_series_limit_hooks(SettleStepsHook settle, DoubtfulDivisorHook doubtful) noexcept;
void set_series_divisor_note_hook(DivisorNoteHook note) noexcept;

}  // namespace talvoro
