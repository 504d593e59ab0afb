// Root sums in the antiderivatives of the parametrised integrands, and the interval list of the
// substitution strategies' sample records.
//
// rootsum_expand writes every RootSum of an expression out as explicit terms, or answers
// nothing when some RootSum cannot be written out. This build writes none out: an expression
// without RootSum comes back unchanged, any other gives nothing, so a strategy whose nested
// integral keeps a root sum declines.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "integrate/gate.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

std::optional<ExprId> rootsum_expand(const ExprPool& pool, ExprId e);

// The sample record with its intervals replaced by those of `intervals` whose ends are finite
// with lo < hi, in their order.
GateSamples retain_proper_intervals(GateSamples samples, std::span<const std::pair<double, double>> intervals);

}  // namespace talvoro
