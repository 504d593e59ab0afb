// LimitError: the error of every limit operation, and the per-thread state of one limit
// computation (an outermost limit call and every limit call nested inside it).
//
// Variants, in order: a series failure (its message carried as text until the series
// expander's own error type exists), a differentiation failure, TwoSidedPole, DepthExceeded
// (the depth cap, the growth cap of 100000 new pool nodes, cancellation or the budget; the last
// two park their BudgetError) and NotComputed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

class LimitError {
 public:
  struct Series {
    std::string message;
    friend bool operator==(const Series&, const Series&) = default;
  };
  struct Diff {
    DiffError error;
    friend bool operator==(const Diff&, const Diff&) = default;
  };
  struct TwoSidedPole {
    friend bool operator==(const TwoSidedPole&, const TwoSidedPole&) = default;
  };
  struct DepthExceeded {
    friend bool operator==(const DepthExceeded&, const DepthExceeded&) = default;
  };
  struct NotComputed {
    friend bool operator==(const NotComputed&, const NotComputed&) = default;
  };
  using Variant = std::variant<Series, Diff, TwoSidedPole, DepthExceeded, NotComputed>;

  LimitError(Series v) : v_(std::move(v)) {}
  LimitError(Diff v) : v_(std::move(v)) {}
  LimitError(TwoSidedPole v) : v_(v) {}
  LimitError(DepthExceeded v) : v_(v) {}
  LimitError(NotComputed v) : v_(v) {}

  const Variant& value() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept { return std::holds_alternative<T>(v_); }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const LimitError&, const LimitError&) = default;

 private:
  Variant v_;
};

// The explanation of an undecidable sign: the parameter whose sign decides the limit and the
// expression whose sign was needed.
struct LimitBlocker {
  std::string parameter;
  std::string coefficient;
  // "the sign of `k` is unknown, and the limit depends on it (the sign of `c` decides it);
  // assume `k > 0` or `k < 0`"
  std::string display() const;
};

// ---------------------------------------------------------------- per-thread state

// The pool's node count when the outermost limit computation of this thread began; empty when
// none runs (a present value marks every further limit call as nested).
std::optional<std::uint64_t>& active_limit_slot() noexcept;
// The budget stop a limit step met (separate from the general parked-error slot).
std::optional<BudgetError>& limit_pending_budget_error() noexcept;
// The node count above which series expansion stops, set by limit for its duration.
std::optional<std::uint64_t>& series_node_limit_slot() noexcept;

// Once per outermost computation: the first symbol of `coefficient` other than `var` and "∞"
// (depth-first through sums, products, powers and applications), with the coefficient's text.
void note_limit_blocker(const ExprPool& pool, ExprId coefficient, ExprId var);
void clear_limit_blocker() noexcept;
std::optional<LimitBlocker> limit_blocker_snapshot();

inline constexpr std::uint64_t kLimitGrowthCap = 100000;

}  // namespace talvoro
