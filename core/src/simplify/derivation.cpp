/*
 * Turns derivation logs and their side conditions into plain text. derivation_log_fmt writes the
 * steps into one string and takes each bracketed condition from side_condition_text, which adds
 * the ending chosen by side_condition_suffix.
 */
#include "simplify/derivation.hpp"

#include "kernel/display.hpp"

namespace talvoro {

std::string_view domain_display_name(Domain d) noexcept {
  // Indexed by the enumerator's value, so the names must follow the order of Domain. A value
  // outside the table reads as Real.
  static constexpr std::string_view kNames[kDomainCount] = {"Real",     "Complex",     "Integer",
                                                            "Positive", "NonNegative", "NonZero"};
  const auto i = static_cast<std::size_t>(d);
  return i < static_cast<std::size_t>(kDomainCount) ? kNames[i] : std::string_view("Real");
}

std::string side_condition_suffix(const SideCondition& c) {
  switch (c.kind) {
    case SideConditionKind::NonZero: return " ≠ 0";
    case SideConditionKind::Positive: return " > 0";
    case SideConditionKind::InDomain: break;
  }
  // InDomain leaves the switch for this tail, the one case that reads c.domain.
  std::string out = " ∈ ";
  out += domain_display_name(c.domain);
  return out;
}

std::string side_condition_text(const ExprPool& pool, const SideCondition& c) {
  std::string out = fmt_expr(pool, c.expr);
  out += side_condition_suffix(c);
  return out;
}

std::string derivation_log_fmt(const ExprPool& pool, const DerivationLog& log) {
  if (log.empty()) return "(no steps)";
  std::string out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const RewriteStep& step = log[i];
    // Written before a step rather than after it, so that no newline trails the last one.
    if (i > 0) out += '\n';
    out += "step ";
    out += std::to_string(i + 1);
    out += ": ";
    out += step.rule;
    out += " applied to ";
    fmt_expr(pool, step.before, out);
    out += " → ";
    fmt_expr(pool, step.after, out);
    for (const SideCondition& c : step.side_conditions) {
      out += "  [";
      out += side_condition_text(pool, c);
      out += ']';
    }
  }
  return out;
}

}  // namespace talvoro
