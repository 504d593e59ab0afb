// Derivation logs: the rewrite steps by which an operation reached its result.
//
// A step records the rule by name (static text, lower_snake_case), the expression before and
// after it, and the side conditions it assumed (an expression being non-zero, positive or in a
// domain). A log is the ordered list of the steps of one operation; an empty log means that
// nothing was rewritten.
#pragma once

#include <string>
#include <string_view>

#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// "Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero".
std::string_view domain_display_name(Domain d) noexcept;

// What follows the expression in the text of a side condition: " ≠ 0", " > 0", or " ∈ " and
// the domain's name.
std::string side_condition_suffix(const SideCondition& c);

// The side condition's expression in plain text followed by its suffix.
std::string side_condition_text(const ExprPool& pool, const SideCondition& c);

// "(no steps)" for an empty log; otherwise one line per step, numbered from 1:
//   step {i}: {rule} applied to {before} → {after}  [{condition}]  [{condition}]...
// with the expressions in plain text, lines joined by "\n", no final newline. The plain display
// recurses once per level: callers bound the depth of the expressions first.
std::string derivation_log_fmt(const ExprPool& pool, const DerivationLog& log);

}  // namespace talvoro
