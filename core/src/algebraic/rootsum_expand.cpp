#include "algebraic/rootsum_expand.hpp"

#include <cmath>

#include "algebraic/generator_subst.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

std::optional<ExprId> rootsum_expand(const ExprPool& pool, ExprId e) {
  IdSet visited;
  if (!search_marked_root_sum(pool, e, visited)) return e;
  return std::nullopt;
}

GateSamples retain_proper_intervals(GateSamples samples, std::span<const std::pair<double, double>> intervals) {
  samples.boxes.clear();
  for (const auto& [lo, hi] : intervals)
    if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) samples.boxes.emplace_back(lo, hi);
  return samples;
}

}  // namespace talvoro
