// The errors of the polynomial solver and the two per-thread records that outlive a solve.
//
// SolverError is the error of the solve driver, the conversions it calls, the homotopy solver's
// shape and conversion checks, and the triangular decomposition. Every engine of this module
// polls cancellation and ticks the thread's budget at its checkpoints; a stop is the Stopped
// case, which carries the budget error and shows its message, code and remediation.
//
// The side-condition register holds the conditions that the returned solutions assume (each
// once, in the order of first insertion): expressions assumed non-zero, and solution values
// assumed to lie in the domain of their unknown where that could not be decided; the undefined-equation slot holds
// the reason why an equation denotes no function. Both belong to the calling thread, are
// emptied at the start of every solve and are taken by the caller on the same thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"

namespace talvoro {

struct GbConversionError;

class SolverError {
 public:
  struct NotPolynomial {
    std::string message;
  };
  struct DegreeTooHigh {
    std::uint64_t degree;
  };
  struct EquationCountMismatch {};
  // A budget stop or cancellation.
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<NotPolynomial, DegreeTooHigh, EquationCountMismatch, Stopped>;

  SolverError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// A conversion failure as NotPolynomial (its message), or its stop as Stopped.
SolverError solver_error_from_conversion(const GbConversionError& e);

// The report of an equation that denotes no function (its Python class is SolverError's).
struct UndefinedEquation {
  std::string text;
  std::string message() const;
  std::string_view code() const noexcept { return "E-SOLVE-005"; }
  std::optional<std::string_view> remediation() const noexcept;
};

// One checkpoint of the solvers: Stopped with Cancelled when cancellation was requested, else
// a failing budget tick.
std::expected<void, SolverError> solver_checkpoint();

// --- the calling thread's records -----------------------------------------------------------

// Inserts "id ≠ 0" into the side-condition register unless it is already there.
void record_side_condition(ExprId id);
// Inserts `c` into the register unless an equal condition is already there.
void record_side_condition(const SideCondition& c);
// Empties the register and the undefined-equation slot.
void clear_solve_records();
// The register's entries, in order; the register is left empty.
std::vector<SideCondition> take_solve_side_conditions();
// Stores `text` in the undefined-equation slot (replacing any text there) and returns
// "equation is undefined everywhere: " followed by it.
std::string undefined_equation_error(std::string text);
// The slot's text, leaving the slot empty.
std::optional<std::string> take_undefined_equation();

}  // namespace talvoro
