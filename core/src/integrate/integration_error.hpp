// IntegrationError: the one error type of every integrator (the dispatcher, its heuristic
// strategies, the Risch and algebraic-function integrators).
//
// It carries three kinds of outcome that callers must keep apart:
//   - a decline: NotImplemented with a reason text; the next strategy may try;
//   - budget exhaustion: a NotImplemented whose text begins with the budget marker "[[budget]]",
//     which every caller passes up at once and unchanged (is_budget_exhaustion);
//   - a verdict or a real failure: NonElementary (a proof that no elementary antiderivative
//     exists), DivisionByZero, UnsupportedAlgebraicDegree.
//
// The budget decline built from a BudgetError is "[[budget]][<code>] <message>"; its code is
// the budget code (E-BUDGET-001 to E-BUDGET-006: the time stops and cancellation, and the
// memory refusals of exact arithmetic) and its remediation the catalogue's row of that code, so
// a budget stop surfaces with the budget's code whatever integrator met it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "budget/budget.hpp"

namespace talvoro {

class IntegrationError {
 public:
  struct NotImplemented {
    std::string text;
    friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
  };
  struct DivisionByZero {
    friend bool operator==(const DivisionByZero&, const DivisionByZero&) = default;
  };
  struct UnsupportedAlgebraicDegree {
    std::uint32_t degree = 0;
    friend bool operator==(const UnsupportedAlgebraicDegree&, const UnsupportedAlgebraicDegree&) = default;
  };
  struct NonElementary {
    std::string text;
    friend bool operator==(const NonElementary&, const NonElementary&) = default;
  };
  using Variant = std::variant<NotImplemented, DivisionByZero, UnsupportedAlgebraicDegree, NonElementary>;

  IntegrationError(NotImplemented v) : v_(std::move(v)) {}
  IntegrationError(DivisionByZero v) noexcept : v_(v) {}
  IntegrationError(UnsupportedAlgebraicDegree v) noexcept : v_(v) {}
  IntegrationError(NonElementary v) : v_(std::move(v)) {}

  static IntegrationError not_implemented(std::string text) { return NotImplemented{std::move(text)}; }
  static IntegrationError non_elementary(std::string text) { return NonElementary{std::move(text)}; }
  static IntegrationError division_by_zero() { return DivisionByZero{}; }
  static IntegrationError unsupported_degree(std::uint32_t d) { return UnsupportedAlgebraicDegree{d}; }

  const Variant& value() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  // The text of NotImplemented or NonElementary; empty for the other variants.
  std::string_view text() const noexcept;

  // True exactly for a NotImplemented whose text begins with the budget marker.
  bool is_budget_exhaustion() const noexcept;
  // A NotImplemented that is not budget exhaustion: the next strategy may try.
  bool is_plain_decline() const noexcept { return is<NotImplemented>() && !is_budget_exhaustion(); }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const IntegrationError&, const IntegrationError&) = default;

 private:
  Variant v_;
};

// The budget decline of a stop: NotImplemented("[[budget]][<code>] <message>").
IntegrationError integration_budget_decline(const BudgetTimeError& e);
// The same for the wider stops of exact arithmetic (memory, result size).
IntegrationError integration_budget_decline(const BudgetError& e);

// The engine's budget check: Cancelled when the cancellation flag is set, otherwise one
// budget_tick. The error is what integration_budget_decline turns into the budget decline.
std::expected<void, BudgetTimeError> integration_budget_check(
    std::source_location where = std::source_location::current());

}  // namespace talvoro
