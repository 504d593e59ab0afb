// EvalError: the failure of the real, exact, interval and complex evaluators.
//
// Ten variants with the codes E-EVAL-001 to E-EVAL-012 and the catalogue's remediations, plus
// `Stopped`, which carries the stop of the thread's budget or of cancellation met on the
// walk; its code and remediation are the budget error's, and the bindings raise it as a
// budget error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class EvalError {
 public:
  struct UnboundSymbol {
    ExprId id;
    friend bool operator==(const UnboundSymbol&, const UnboundSymbol&) = default;
  };
  struct FloatNotExact {
    friend bool operator==(const FloatNotExact&, const FloatNotExact&) = default;
  };
  struct NonIntegerExponent {
    friend bool operator==(const NonIntegerExponent&, const NonIntegerExponent&) = default;
  };
  struct ZeroToNegativePower {
    friend bool operator==(const ZeroToNegativePower&, const ZeroToNegativePower&) = default;
  };
  struct UnknownFunction {
    std::string name;
    friend bool operator==(const UnknownFunction&, const UnknownFunction&) = default;
  };
  // One of the static names "Forall", "Exists", "BigO", "RootSum", "unknown", "branch_cut",
  // "unrepresentable_exponent", "exact_pow_overflow".
  struct Unsupported {
    std::string_view name;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct PredicateArity {
    PredicateKind kind;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const PredicateArity&, const PredicateArity&) = default;
  };
  struct NotAPredicate {
    friend bool operator==(const NotAPredicate&, const NotAPredicate&) = default;
  };
  struct NonFinite {
    friend bool operator==(const NonFinite&, const NonFinite&) = default;
  };
  struct IntervalFailed {
    friend bool operator==(const IntervalFailed&, const IntervalFailed&) = default;
  };
  struct Stopped {
    BudgetTimeError stop;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  using Variant = std::variant<UnboundSymbol, FloatNotExact, NonIntegerExponent, ZeroToNegativePower, UnknownFunction,
                               Unsupported, PredicateArity, NotAPredicate, NonFinite, IntervalFailed, Stopped>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  EvalError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant converts implicitly

  const Variant& value() const noexcept { return v_; }
  // The variant's number (0 to 9; 10 for Stopped).
  std::size_t tag() const noexcept { return v_.index(); }
  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(v_);
  }
  // The stop of a Stopped error.
  const BudgetTimeError* stop() const noexcept {
    const auto* s = std::get_if<Stopped>(&v_);
    return s ? &s->stop : nullptr;
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const EvalError&, const EvalError&) = default;

 private:
  Variant v_;
};

}  // namespace talvoro
