// The steps of a derivation: what an operation rewrote, in order.
//
// A step records the rule by name (static text, lower_snake_case), the expression before and
// after it, and the side conditions it assumed. A log is the ordered list of the steps of one
// operation; an empty log means that nothing was rewritten. The display of logs is the
// simplifier's (simplify/derivation.hpp); the types sit here so that every module can record
// steps.
#pragma once

#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"

namespace talvoro {

struct RewriteStep {
  std::vector<SideCondition> side_conditions;
  std::string_view rule;  // static text
  ExprId before = 0;
  ExprId after = 0;
};

using DerivationLog = std::vector<RewriteStep>;

}  // namespace talvoro
