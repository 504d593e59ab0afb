// Root sums in the antiderivatives of the parametrised integrands, and the interval list of the
// substitution strategies' sample records.
//
// rootsum_expand writes every RootSum of an expression out as explicit terms (rational roots,
// real pairs (−b ± √disc)/2, and 2·Re of the body at one root of a complex pair), or answers
// nothing when some RootSum cannot be written out; an expression without RootSum comes back
// unchanged. The pieces below are its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "integrate/gate.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

std::optional<ExprId> rootsum_expand(const ExprPool& pool, ExprId e);

// The recursive rewrite without the clean-up passes.
std::optional<ExprId> expand_root_sums(ExprId e, const ExprPool& pool);
// body with var replaced by value, simplified.
ExprId substitute_root(ExprId body, ExprId var, ExprId value, const ExprPool& pool);
// (Re e, Im e) at var = re + i·im for e built from sums, products, integer powers (|n| ≤ 64) and
// log of one argument; nothing otherwise, and nothing when a part free of var is not real.
std::optional<std::pair<ExprId, ExprId>> real_imag_parts_at(ExprId e, ExprId var, ExprId re, ExprId im,
                                                            const ExprPool& pool);
std::pair<ExprId, ExprId> complex_mul_parts(std::pair<ExprId, ExprId> u, std::pair<ExprId, ExprId> v,
                                            const ExprPool& pool);
std::optional<std::pair<ExprId, ExprId>> complex_pow_parts(std::pair<ExprId, ExprId> u, std::int64_t n,
                                                           const ExprPool& pool);
std::pair<ExprId, ExprId> complex_log_parts(ExprId a, ExprId b, const ExprPool& pool);
// sqrt(x)^n with |n| ≥ 2 as x^⌊n/2⌋ (times sqrt(x) for odd n), bottom-up.
ExprId fold_sqrt_powers(ExprId e, const ExprPool& pool);
// Terms of every sum that differ only in their rational coefficient are added.
ExprId merge_like_terms(ExprId e, const ExprPool& pool);

// The sample record with its intervals replaced by those of `intervals` whose ends are finite
// with lo < hi, in their order.
GateSamples retain_proper_intervals(GateSamples samples, std::span<const std::pair<double, double>> intervals);

}  // namespace talvoro
