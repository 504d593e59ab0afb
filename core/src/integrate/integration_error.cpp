/*
 * Turns an integration error into its message, code and advice, and builds the errors that stand
 * for budget stops. A budget stop shares the NotImplemented alternative with ordinary declines and
 * differs from them only in its text, so what the builders write at the end is parsed again
 * whenever the code or the advice is asked for. The marker, the bracketed code and their positions
 * must therefore change on both sides together.
 */
#include "integrate/integration_error.hpp"

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "kernel/error.hpp"

namespace talvoro {

namespace {

constexpr std::string_view kIntDeclineRemediation =
    "the integrator covers rational functions (Hermite reduction, Rothstein-Trager logarithms and "
    "RootSum), the Risch algorithm over towers of exponentials and logarithms and their radical and "
    "algebraic extensions, substitution and by-parts rules, and tables for trigonometric, hyperbolic "
    "and other elementary integrands; this integrand is outside all of them: rewrite it (for "
    "example trigonometric functions as exponentials) or use a numeric integrator";
constexpr std::string_view kIntDegreeRemediation =
    "v1.1 supports sqrt(P(x)) only; higher-degree radicals (cbrt, nth-root) are planned for v2.0";
constexpr std::string_view kIntNonElementaryRemediation =
    "this integrand has no closed-form antiderivative in terms of elementary functions; use a "
    "numeric integrator or elliptic-integral library";

// The budget code of a marked text: the fourteen bytes after the marker, when they are one of
// the six budget codes in square brackets.
std::optional<std::string_view> integration_marked_budget_code(std::string_view t) {
  // The limit 24 is the 10 characters of "[[budget]]" plus the 14 of a bracketed code such as
  // "[E-BUDGET-004]"; a shorter text cannot hold both.
  if (!t.starts_with(kBudgetDeclineMarker) || t.size() < 24) return std::nullopt;
  const std::string_view bracket = t.substr(kBudgetDeclineMarker.size(), 14);
  for (std::string_view code :
       {"E-BUDGET-001", "E-BUDGET-002", "E-BUDGET-003", "E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006"}) {
    // What is returned is the view of the literal, not a slice of t, so it stays valid after the
    // error that owned the text is gone.
    if (bracket.size() == 14 && bracket.front() == '[' && bracket.back() == ']' && bracket.substr(1, 12) == code)
      return code;
  }
  return std::nullopt;
}

}  // namespace

// The view points into the string held by this error, so it must not outlive the error or an
// assignment to it.
std::string_view IntegrationError::text() const noexcept {
  if (const auto* n = std::get_if<NotImplemented>(&v_)) return n->text;
  if (const auto* n = std::get_if<NonElementary>(&v_)) return n->text;
  return {};
}

bool IntegrationError::is_budget_exhaustion() const noexcept {
  const auto* n = std::get_if<NotImplemented>(&v_);
  return n != nullptr && n->text.starts_with(kBudgetDeclineMarker);
}

std::string IntegrationError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NotImplemented>) {
          // The marker is dropped for the reader but the bracketed code stays:
          // "[[budget]][E-BUDGET-001] stopped" becomes "integrate: [E-BUDGET-001] stopped".
          if (v.text.starts_with(kBudgetDeclineMarker))
            return "integrate: " + v.text.substr(kBudgetDeclineMarker.size());
          return "integrate: not implemented: " + v.text;
        } else if constexpr (std::is_same_v<T, DivisionByZero>) {
          return "integrate: division by zero";
        } else if constexpr (std::is_same_v<T, UnsupportedAlgebraicDegree>) {
          return fmt::format(
              "integrate: algebraic extension of degree {} is not supported (v1.1 supports only "
              "degree-2 / sqrt extensions)",
              v.degree);
        } else {
          return "integrate: no elementary antiderivative exists: " + v.text;
        }
      },
      v_);
}

std::string_view IntegrationError::code() const noexcept {
  // The case numbers are positions in Variant, so reordering its alternatives would change the
  // codes here and the advice in remediation() without a compile error.
  switch (v_.index()) {
    case 0:
      if (auto c = integration_marked_budget_code(std::get<NotImplemented>(v_).text)) return *c;
      // A marked text without a recognised code also ends here, although is_budget_exhaustion()
      // still holds for it.
      return "E-INT-001";
    case 1: return "E-INT-002";
    case 2: return "E-INT-003";
    default: return "E-INT-004";
  }
}

std::optional<std::string_view> IntegrationError::remediation() const noexcept {
  switch (v_.index()) {
    case 0:
      if (auto c = integration_marked_budget_code(std::get<NotImplemented>(v_).text)) return remediation_for_code(*c);
      return kIntDeclineRemediation;
    case 1: return std::nullopt;
    case 2: return kIntDegreeRemediation;
    default: return kIntNonElementaryRemediation;
  }
}

IntegrationError integration_budget_decline(const BudgetTimeError& e) {
  return IntegrationError::NotImplemented{budget_note(e).reason};
}

IntegrationError integration_budget_decline(const BudgetError& e) {
  // The bracket must follow the marker directly: a space between them would shift the
  // fixed-position read and code() would fall back to E-INT-001.
  return IntegrationError::NotImplemented{fmt::format("{}[{}] {}", kBudgetDeclineMarker, e.code(), e.message())};
}

std::expected<void, BudgetTimeError> integration_budget_check(std::source_location where) {
  // The flag is tested before the tick, so a cancelled run reports Cancelled and budget_tick is
  // not called.
  if (is_cancelled(where)) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  return budget_tick(where);
}

}  // namespace talvoro
