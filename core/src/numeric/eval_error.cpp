/*
 * Turns an EvalError into its message, code and remediation, each chosen by the alternative the
 * variant holds. message picks by type, code by the variant's index, and remediation goes through
 * code except for a stop, which answers for itself.
 */
#include "numeric/eval_error.hpp"

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

namespace {

// The table is indexed by the enumerator's value, so it must follow the order of PredicateKind; a
// value past its end gives "?".
std::string_view predicate_kind_name(PredicateKind k) {
  static constexpr std::string_view kNames[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne", "And", "Or", "Not", "True", "False"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kNames) ? kNames[i] : std::string_view("?");
}

}  // namespace

std::string EvalError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UnboundSymbol>) return fmt::format("unbound symbol ExprId({})", e.id);
        else if constexpr (std::is_same_v<T, FloatNotExact>) return "float literal in exact evaluation";
        else if constexpr (std::is_same_v<T, NonIntegerExponent>) return "non-integer exponent in exact evaluation";
        else if constexpr (std::is_same_v<T, ZeroToNegativePower>) return "zero raised to a negative power";
        else if constexpr (std::is_same_v<T, UnknownFunction>) return fmt::format("unknown function '{}'", e.name);
        else if constexpr (std::is_same_v<T, Unsupported>) return fmt::format("unsupported: {}", e.name);
        else if constexpr (std::is_same_v<T, PredicateArity>)
          return fmt::format("predicate {} expects {} arguments, got {}", predicate_kind_name(e.kind), e.expected,
                             e.actual);
        else if constexpr (std::is_same_v<T, NotAPredicate>) return "condition is not a predicate";
        else if constexpr (std::is_same_v<T, NonFinite>) return "result is not finite";
        else if constexpr (std::is_same_v<T, IntervalFailed>) return "interval evaluation failed";
        else return e.stop.message();
      },
      v_);
}

std::string_view EvalError::code() const noexcept {
  // The cases are positions in EvalError::Variant, so reordering the alternatives changes codes
  // without a compile error. Stopped must stay the one that reaches default: std::get on another
  // alternative would throw inside this noexcept function and terminate.
  switch (v_.index()) {
    case 0: return "E-EVAL-001";
    case 1: return "E-EVAL-002";
    case 2: return "E-EVAL-003";
    case 3: return "E-EVAL-004";
    case 4: return "E-EVAL-005";
    // Unsupported is the one alternative with several codes, told apart by its static name.
    case 5: {
      const std::string_view name = std::get<Unsupported>(v_).name;
      if (name == "exact_pow_overflow" || name == "unrepresentable_exponent") return "E-EVAL-012";
      if (name == "branch_cut") return "E-EVAL-011";
      return "E-EVAL-006";
    }
    case 6: return "E-EVAL-007";
    case 7: return "E-EVAL-008";
    case 8: return "E-EVAL-009";
    case 9: return "E-EVAL-010";
    default: return std::get<Stopped>(v_).stop.code();
  }
}

std::optional<std::string_view> EvalError::remediation() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return s->stop.remediation();
  return remediation_for_code(code());
}

}  // namespace talvoro
