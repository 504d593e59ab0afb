// Partial fractions with symbolic parameters: the decomposition over Q(params)[x].
#pragma once

#include <expected>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/partial_fractions.hpp"

namespace talvoro {

class ExprPool;

struct ParametricApart {
  std::vector<ApartSideCondition> side_conditions;
  ExprId value = 0;
};

// The largest expanded form (in bytes, by expansion_size_estimate) the decomposition over
// Q(params) converts.
inline constexpr double kApartMaxExpansionBytes = 64.0 * 1024 * 1024;

// The decomposition of e in x over the rational functions of its other generators, with the
// non-vanishing hypotheses of its divisions.
std::expected<ParametricApart, ApartError> apart_parametric(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
