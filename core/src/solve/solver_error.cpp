/*
 * Maps the solver's failures onto one error type and keeps two thread-local records beside it.
 * Budget stops enter through the checkpoint or a conversion error and keep their own message, code
 * and remediation; a conversion refusal keeps only its text. The records live outside the error
 * object, so a caller can still take them after a solve has returned, until the next clear on that
 * thread.
 */
#include "solve/solver_error.hpp"

#include <algorithm>
#include <utility>

#include "groebner/convert.hpp"
#include "groebner/stop.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

namespace {

thread_local std::vector<SideCondition> t_solve_side_conditions;
thread_local std::optional<std::string> t_undefined_equation;

constexpr std::string_view kUndefinedPrefix = "equation is undefined everywhere: ";

}  // namespace

const BudgetError* SolverError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

// The case numbers here, in code and in remediation are positions in Variant, with Stopped as the
// default. Reordering the alternatives, or adding one without its own case, makes std::get throw,
// which ends the program in the two noexcept methods.
std::string SolverError::message() const {
  switch (v_.index()) {
    case 0: {
      const std::string& text = std::get<NotPolynomial>(v_).message;
      return std::string(conversion_refusal_prefix(text)) + text;
    }
    case 1:
      return "back-substitution requires solving a degree-" + std::to_string(std::get<DegreeTooHigh>(v_).degree) +
             " univariate polynomial (only degree ≤ 2 is currently supported)";
    case 2: return "number of equations must equal number of variables for zero-dimensional solving";
    default: return std::get<Stopped>(v_).error.message();
  }
}

std::string_view SolverError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-SOLVE-001";
    case 1: return "E-SOLVE-002";
    case 2: return "E-SOLVE-003";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> SolverError::remediation() const noexcept {
  switch (v_.index()) {
    case 0:
      return "write the equations as polynomials or rational functions of the declared variables (an "
             "equation in one exp, log or trigonometric function is undone by its inverse); a square root "
             "or fractional power of a variable is neither: name it as a new variable, y with y^2 = x for "
             "sqrt(x), and solve for both";
    case 1:
      return "degree > 2 univariate solving is not yet implemented symbolically; retry with numeric=True or "
             "method=\"homotopy\"";
    case 2: return "provide one equation per variable for zero-dimensional system solving";
    default: return std::get<Stopped>(v_).error.remediation();
  }
}

// The stop is tested first because solve retries with fresh symbols after NotPolynomial; a stop
// reported as a refusal would let work go on past the budget.
SolverError solver_error_from_conversion(const GbConversionError& e) {
  if (e.stop) return SolverError(SolverError::Stopped{*e.stop});
  return SolverError(SolverError::NotPolynomial{e.message});
}

std::string UndefinedEquation::message() const { return std::string(kUndefinedPrefix) + text; }

std::optional<std::string_view> UndefinedEquation::remediation() const noexcept {
  return "a denominator simplifies to zero, so the equation denotes no function; check the equation for a subtraction "
         "that cancels";
}

std::expected<void, SolverError> solver_checkpoint() {
  if (auto t = gb_checkpoint(); !t) return std::unexpected(SolverError(SolverError::Stopped{std::move(t.error())}));
  return {};
}

// The fact kind and domain are fixed, so recording the same id twice builds equal conditions and
// the second is dropped.
void record_side_condition(ExprId id) { record_side_condition(SideCondition{FactKind::NonZero, Domain::Real, id}); }

void record_side_condition(const SideCondition& c) {
  if (std::find(t_solve_side_conditions.begin(), t_solve_side_conditions.end(), c) == t_solve_side_conditions.end())
    t_solve_side_conditions.push_back(c);
}

void clear_solve_records() {
  t_solve_side_conditions.clear();
  t_undefined_equation.reset();
}

std::vector<SideCondition> take_solve_side_conditions() {
  std::vector<SideCondition> out = std::move(t_solve_side_conditions);
  t_solve_side_conditions.clear();
  return out;
}

std::string undefined_equation_error(std::string text) {
  // The message is built before text is moved away. The slot keeps the bare reason, and
  // UndefinedEquation::message puts the prefix back.
  std::string message = std::string(kUndefinedPrefix) + text;
  t_undefined_equation = std::move(text);
  return message;
}

std::optional<std::string> take_undefined_equation() {
  std::optional<std::string> out = std::move(t_undefined_equation);
  // A moved-from optional still holds a value, so without this reset a second take would report a
  // stale equation.
  t_undefined_equation.reset();
  return out;
}

}  // namespace talvoro
