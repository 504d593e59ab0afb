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

// The value v at the point of a derivative, before it is simplified into a coefficient: the
// simplification divides by what v's divisors are there ((c + s)/(c + s²) at s = 0 is c/c = 1),
// so the coefficient holds only where they are not 0, though it no longer shows them.
using ValueDivisorsHook = void (*)(ExprId v, const ExprPool& pool);

// Why e is defined at no point on one side of the finite real point p, where its principal
// powers combine over bases of known sign (√x·√(1/x) − 1 is 0 for every x > 0); empty when that
// shows none.
using UndefinedSideHook = std::string (*)(ExprId e, ExprId x, ExprId p, const ExprPool& pool);

void set_series_limit_hooks(SettleStepsHook settle, DoubtfulDivisorHook doubtful) noexcept;
void set_series_undefined_side_hook(UndefinedSideHook hook) noexcept;
void set_series_divisor_note_hook(DivisorNoteHook note) noexcept;
void set_series_value_divisors_hook(ValueDivisorsHook note) noexcept;

}  // namespace talvoro
