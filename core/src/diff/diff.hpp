// Symbolic differentiation: `diff` (with its derivation steps), `grad` (all partial
// derivatives by reverse accumulation) and `diff_forward` (forward mode over dual pairs).
//
// All three work in the expression's own pool, visit every node of the DAG at most once per
// call, walk without recursion (depth is bounded by memory, not by the thread's stack), and
// tick the thread's budget and poll cancellation at every node: a stop is returned as
// DiffError::Stopped and never as a result.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The differentiation error: the four refusals (E-DIFF-001 to E-DIFF-004) and, last, a budget
// or cancellation stop, which carries the budget's own error and reports its code.
class DiffError {
 public:
  struct UnknownFunction {
    std::string name;
    friend bool operator==(const UnknownFunction&, const UnknownFunction&) = default;
  };
  struct NonIntegerExponent {
    friend bool operator==(const NonIntegerExponent&, const NonIntegerExponent&) = default;
  };
  struct ForwardUnknownFunction {
    std::string name;
    friend bool operator==(const ForwardUnknownFunction&, const ForwardUnknownFunction&) = default;
  };
  struct ForwardNonIntegerExponent {
    friend bool operator==(const ForwardNonIntegerExponent&, const ForwardNonIntegerExponent&) = default;
  };
  struct Stopped {
    BudgetError error;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  using Variant = std::variant<UnknownFunction, NonIntegerExponent, ForwardUnknownFunction,
                               ForwardNonIntegerExponent, Stopped>;

  DiffError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  bool is_stop() const noexcept { return std::holds_alternative<Stopped>(v_); }

  // "cannot differentiate unknown function '{name}'", "cannot differentiate power with
  // non-integer exponent", "diff_forward: unknown function '{name}'", "diff_forward: non-integer
  // exponent"; a stop shows the budget's message.
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const DiffError&, const DiffError&) = default;

 private:
  Variant v_;
};

// The message text of a differentiation error, for other areas' messages.
std::string diff_error_display(const DiffError& e);

// A derivative with the steps that produced it.
struct Derivation {
  ExprId value = 0;
  DerivationLog log;
};

// The derivative of `expr` with respect to the symbol `var` (only a Symbol node with that very
// id counts as the variable), simplified by the registered simplifier and logged.
std::expected<Derivation, DiffError> diff(ExprId expr, ExprId var, const ExprPool& pool);

// The same without the final simplification: what the primitives' forward rules and grad use.
std::expected<Derivation, DiffError> diff_raw(ExprId expr, ExprId var, const ExprPool& pool);

// Derivatives of sub-expressions kept by a caller across several differentiations by the same
// variable in the same pool (a node's derivative depends on the node alone).
using DiffMemo = absl::flat_hash_map<ExprId, ExprId>;

// diff_raw without its steps, with the derivatives found by the general rules read from and
// added to `memo`.
std::expected<ExprId, DiffError> diff_raw_memo(ExprId expr, ExprId var, const ExprPool& pool, DiffMemo& memo);

// The derivative by the general rules alone, never by the polynomial fast path of diff_raw: the
// derivative diff_raw gives a node when it meets it inside a larger expression.
std::expected<ExprId, DiffError> diff_general_memo(ExprId expr, ExprId var, const ExprPool& pool, DiffMemo& memo);

// The partial derivatives of `expr` by each variable, in order, by reverse accumulation over
// the DAG; not simplified. Below a construct without a reverse rule (a function whose
// primitive has none, a power with a non-numeric exponent, Piecewise, RootSum) the partials
// come from diff_raw, whose refusal is returned.
std::expected<std::vector<ExprId>, DiffError> grad(ExprId expr, std::span<const ExprId> vars, const ExprPool& pool);

// The derivative by forward-mode propagation of (value, tangent) pairs over sin, cos, exp,
// log, sqrt and atan and integer or rational powers; one step "diff_forward" followed by the
// simplifier's.
std::expected<Derivation, DiffError> diff_forward(ExprId expr, ExprId var, const ExprPool& pool);

// Registers differentiation with the primitives' forward rules (primitive/'s hook). Called at
// start-up by every program that differentiates; idempotent.
void install_diff_hooks() noexcept;

// --- The simplifier, registered at start-up by the simplification module --------------------

// The simplified expression and the simplifier's steps, or the budget stop that ended it.
using DiffSimplifyHook = std::expected<Derivation, BudgetError> (*)(const ExprPool& pool, ExprId expr);
void set_diff_simplify_hook(DiffSimplifyHook hook) noexcept;

}  // namespace talvoro
