// Splitting the square root of a quotient: √(N/D) = √p / √q holds only on the branch where the
// signs of p and q agree with those of N and D, so a rewrite chooses between the candidate pairs
// (N, D) and (−N, −D) by comparing both sides numerically at fixed sample points.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The number of the ten sample values of `var` (±0.1237, ±0.3719, ±0.6113, ±1.4231, ±2.8123) at
// which sqrt(a) and sqrt(p)·sqrt(q)^−1 both evaluate finitely in f64 and agree within
// (max(|f|, |g|) + 1)·1e-9; none as soon as they disagree at one of them. Values at which either
// side fails or is not finite are skipped.
std::optional<std::uint64_t> sqrt_split_score(ExprId radicand, std::pair<ExprId, ExprId> pair, ExprId var,
                                              const ExprPool& pool);

struct ScoredPair {
  std::uint64_t score = 0;
  ExprId p = 0;
  ExprId q = 0;
};

// The candidate (p, q) with the highest non-zero score, every pair scored once; among equal best
// scores the last one wins. None when no pair scores above zero.
std::optional<ScoredPair> best_scored_pair(std::span<const std::pair<ExprId, ExprId>> pairs, ExprId radicand,
                                           ExprId var, const ExprPool& pool);

}  // namespace talvoro
