// SeriesRefusal: a series expansion's refusal to answer at the order asked for.
//
// Stopped (E-SERIES-003): the expansion stopped after `index` of `count` Taylor coefficients,
// either at the internal work ceiling (no budget stop) or because the thread's budget stopped
// it. Returning the shorter series under the requested O(.) label would understate the
// remainder, so the expansion refuses instead.
// Indeterminate (E-SERIES-004): coefficient `index` of `count` is an indeterminate form.
// Discontinuous (E-SERIES-004): the expression jumps at the point (an argument crosses a branch
// cut there, so the two sides see different branches), or whether it does cannot be decided;
// `reason` says which function and which cut.
// Undefined (E-SERIES-004): the expression holds a number that is not defined (Γ(0), a division
// by a number that is 0), so it has no value at any point, or at none near the point where an
// argument is that number on a neighbourhood of it; `reason` names that number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "budget/budget.hpp"

namespace talvoro {

struct SeriesRefusal {
  enum class Kind : std::uint8_t { Stopped = 0, Indeterminate = 1, Discontinuous = 2, Undefined = 3 };

  // The budget stop behind a Stopped refusal; absent when the internal work ceiling was reached.
  std::optional<BudgetTimeError> budget;
  // Stopped: coefficients asked for. Indeterminate: length of the coefficient list.
  std::uint32_t count = 0;
  // Stopped: coefficients computed before the stop. Indeterminate: the offending coefficient.
  std::uint32_t index = 0;
  Kind kind = Kind::Stopped;
  // Discontinuous: what jumps, or what could not be decided. Undefined: the number.
  std::string reason;
  // Undefined near a point only: that point; empty where the expression is defined nowhere.
  std::string near;

  static SeriesRefusal stopped(std::uint32_t obtained, std::uint32_t requested,
                               std::optional<BudgetTimeError> budget = std::nullopt) {
    return SeriesRefusal{std::move(budget), requested, obtained, Kind::Stopped};
  }
  static SeriesRefusal indeterminate(std::uint32_t index, std::uint32_t count) {
    return SeriesRefusal{std::nullopt, count, index, Kind::Indeterminate};
  }
  static SeriesRefusal discontinuous(std::string reason) {
    return SeriesRefusal{std::nullopt, 0, 0, Kind::Discontinuous, std::move(reason)};
  }
  // With `near`, the point ("x = 1") about which the number makes the expression undefined on a
  // whole neighbourhood, though it has values elsewhere.
  static SeriesRefusal undefined(std::string reason, std::string near = {}) {
    return SeriesRefusal{std::nullopt, 0, 0, Kind::Undefined, std::move(reason), std::move(near)};
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const SeriesRefusal&, const SeriesRefusal&) = default;
};

}  // namespace talvoro
