// A fact: a known or assumed property of one expression. The same record is an assumption
// derived from a predicate and a side condition that a rewrite step, a transform, a solver or a
// probability operation had to assume; the two names below denote this one type.
#pragma once

#include <cstdint>

#include "kernel/expr.hpp"

namespace talvoro {

enum class FactKind : std::uint8_t { NonZero = 0, Positive = 1, InDomain = 2 };

// The expression is non-zero, positive, or lies in `domain` (meaningful for InDomain only).
// Two facts are equal when kind and expression are equal and, for InDomain, the domain too.
struct Fact {
  FactKind kind = FactKind::NonZero;
  Domain domain = Domain::Real;
  ExprId expr = 0;
  friend bool operator==(const Fact& a, const Fact& b) noexcept {
    return a.kind == b.kind && a.expr == b.expr && (a.kind != FactKind::InDomain || a.domain == b.domain);
  }
};

using SideCondition = Fact;
using SideConditionKind = FactKind;

}  // namespace talvoro
