// Real algebraic geometry: cylindrical algebraic decomposition in one and two variables
// (projection, lifting, decision of closed sentences with at most two outermost quantifiers) and
// the symbolic Routh–Hurwitz stability conditions.
//
// The decision is exact: sample values are rationals, atoms are decided by exact signs at
// rational points and at real algebraic roots (isolating interval plus square-free integer
// polynomial). Where the answer would depend on a two-variable cell above an irrational
// projection root, the procedure refuses with a CadError that says so rather than guess.
//
// Budget and cancellation: the procedures check cancellation, the thread's budget and memory
// per sample, per bisection step and per root (Routh: per array entry); a stop parks its
// BudgetError on the thread and ends with CadError::Stopped. Callers that report errors take
// the parked error first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "logic/formula.hpp"
#include "poly/conversion_error.hpp"
#include "poly/real_roots.hpp"
#include "poly/resultant.hpp"

namespace talvoro {

class ExprPool;

// The error of the whole CAD and Routh area. The wrapping variants show their payload's text and
// keep its code (E-POLY-00x, E-DIFF-00x, E-RES-00x, E-ROOT-00x, E-LOGIC-001); a refusal of this
// area is displayed "CAD: {text}" with E-CAD-001; a stop carries the budget's error.
class CadError {
 public:
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };
  using Variant = std::variant<ConversionError, DiffError, ResultantError, RealRootError, LogicError, Message, BudgetError>;

  CadError(ConversionError e) : v_(std::move(e)) {}
  CadError(DiffError e) : v_(std::move(e)) {}
  CadError(ResultantError e) : v_(std::move(e)) {}
  CadError(RealRootError e) : v_(std::move(e)) {}
  CadError(LogicError e) : v_(std::move(e)) {}
  CadError(BudgetError e) : v_(std::move(e)) {}
  static CadError message(std::string_view text) { return CadError(Message{std::string(text)}); }

  const Variant& value() const noexcept { return v_; }
  // The refusal text of a Message, empty for the other variants.
  std::string_view refusal() const noexcept;
  // A budget or cancellation stop, whether the area's own or one inside a wrapped error.
  std::optional<BudgetError> stop() const;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit CadError(Message m) : v_(std::move(m)) {}
  Variant v_;
};

// The projection of polys eliminating x: the resultant of each polynomial with its derivative in
// x and of every pair, normalised over the remaining variables; ascending ids without repeats.
std::expected<IdList, CadError> cad_project(std::span<const ExprId> polys, ExprId elim_var, const ExprPool& pool);

// The isolating intervals of the real roots of the square-free lcm of the polynomials in v
// (integer coefficients): the sections of the decomposition of the real line.
std::expected<std::vector<RationalInterval>, CadError> cad_lift(std::span<const ExprId> polys, ExprId var,
                                                                const ExprPool& pool);

// The values of the bound variables at which an existential sentence was found true, in the
// order of the quantifiers.
using CadWitness = std::vector<std::pair<ExprId, BigRat>>;

struct CadDecision {
  bool truth = false;
  std::optional<CadWitness> witness;
};

// A closed sentence: quantifier-free, or one or two outermost quantifiers over a quantifier-free
// polynomial body.
std::expected<CadDecision, CadError> cad_decide(const Formula& formula, const ExprPool& pool);
// The sentence of a predicate or quantified expression (formula_from_expr, then cad_decide).
std::expected<CadDecision, CadError> decide_sentence(ExprId sentence, const ExprPool& pool);

// The Routh array of a characteristic polynomial with symbolic coefficients.
struct RouthReport {
  IdList first_column;           // degree + 1 entries, top to bottom
  std::vector<IdList> rows;      // the array
  Formula condition;             // the conjunction of entry > 0 over the entries that are not 1;
                                 // for a constant c₀, c₀ ≠ 0 (True or False for a number)
  std::uint32_t degree = 0;
};
inline constexpr std::uint32_t kRouthMaxDegree = 24;

std::expected<RouthReport, CadError> routh_analysis(const ExprPool& pool, ExprId poly, ExprId var);

}  // namespace talvoro
