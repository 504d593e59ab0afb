/*
 * Renders a recorded refusal as the message, code and remediation a caller reports. All three
 * choose by `kind`, and the Undefined texts also depend on whether `near` is filled. Their
 * fallbacks differ: message() treats whatever is left at its end as Stopped, while code() and
 * remediation() single out Stopped explicitly, so a new kind must be placed in each by hand.
 */
#include "series/series_refusal.hpp"

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

static_assert(StructuredError<SeriesRefusal>);

std::string SeriesRefusal::message() const {
  // Must precede the plain Undefined test, which accepts this case too and would lose the point.
  if (kind == Kind::Undefined && !near.empty())
    return fmt::format(
        "no series about {}: the expression holds {}, its arguments being those numbers on a neighbourhood of the "
        "point, so it has no value at any point near it",
        near, reason);
  if (kind == Kind::Undefined)
    return fmt::format("no series: the expression holds {}, so it has no value at any point", reason);
  if (kind == Kind::Discontinuous) {
    return fmt::format(
        "no series about this point: {}. A series there would hold on one side of the point at most, or would give "
        "the value at the point in place of the values around it",
        reason);
  }
  if (kind == Kind::Indeterminate) {
    return fmt::format(
        "coefficient {} of {} is an indeterminate form (0/0, 1/0, log(0) or similar), not a number: the expansion "
        "point is a singularity this expansion cannot resolve. Refusing to return a series whose coefficients "
        "evaluate to NaN or infinity",
        index, count);
  }
  // This local hides the member `reason`, which stopped() leaves empty. For example, stopped(3, 8)
  // without a budget error reads "stopped after 3 of 8 Taylor coefficients (internal work
  // ceiling)".
  const std::string reason = budget ? "budget: " + budget->message() : std::string("internal work ceiling");
  return fmt::format(
      "series expansion stopped after {} of {} Taylor coefficients ({}); refusing to return a shorter series "
      "labelled with the requested order, which would understate the O(.) remainder",
      index, count, reason);
}

// Indeterminate, Discontinuous and Undefined share one code, so only the texts tell them apart.
std::string_view SeriesRefusal::code() const noexcept {
  return kind == Kind::Stopped ? "E-SERIES-003" : "E-SERIES-004";
}

std::optional<std::string_view> SeriesRefusal::remediation() const noexcept {
  if (kind == Kind::Undefined && !near.empty())
    return "the expression is undefined around the point: expand about a point where it is defined, or correct the "
           "undefined number it holds there";
  if (kind == Kind::Undefined)
    return "the expression is undefined everywhere: correct the undefined number it holds";
  // Just Indeterminate and Discontinuous get here, both Undefined cases having returned above.
  if (kind != Kind::Stopped) {
    return "the expansion point is a branch point, an essential singularity, or a removable one this engine cannot "
           "cancel: cancel the singular factor by hand (`cancel`/`together`), expand about a nearby regular point, "
           "or use `limit` for the single value you need";
  }
  return "ask for a lower order, raise the budget, or rewrite the expression so its repeated derivatives close "
         "(nested radicals grow by a constant factor per coefficient)";
}

}  // namespace talvoro
