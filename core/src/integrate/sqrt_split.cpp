/*
 * Scores candidate pairs (p, q) by evaluating √radicand and √p·(√q)^(−1) at the same sample
 * points. A single disagreement rules a pair out, and otherwise the score counts the points that
 * could be compared. The selection then keeps the best pair that has at least one such point.
 */
#include "integrate/sqrt_split.hpp"

#include <cmath>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"

namespace talvoro {

namespace {

constexpr double kSqrtSplitSamples[] = {0.1237, -0.1237, 0.3719, -0.3719, 0.6113,
                                        -0.6113, 1.4231, -1.4231, 2.8123, -2.8123};

ExprId sqrt_split_root(const ExprPool& pool, ExprId a) {
  const ExprId args[] = {a};
  return pool.intern_func("sqrt", args);
}

}  // namespace

std::optional<std::uint64_t> sqrt_split_score(ExprId radicand, std::pair<ExprId, ExprId> pair, ExprId var,
                                              const ExprPool& pool) {
  const ExprId f = sqrt_split_root(pool, radicand);
  const ExprId sp = sqrt_split_root(pool, pair.first);
  const ExprId sq = sqrt_split_root(pool, pair.second);
  const ExprId inv = pool.intern(node::Pow{sq, pool.intern_integer(std::int64_t{-1})});
  const ExprId g = pool.intern(node::Mul{IdList{sp, inv}});
  std::uint64_t count = 0;
  for (double v : kSqrtSplitSamples) {
    F64Bindings b;
    b[var] = v;
    auto fv = eval_expr_f64(f, b, pool);
    if (!fv) continue;
    auto gv = eval_expr_f64(g, b, pool);
    if (!gv) continue;
    // The added 1 keeps the tolerance from shrinking to nothing near zero: at values around 3 the
    // allowed gap is about 4e-9.
    if (std::fabs(*fv - *gv) > (std::max(std::fabs(*fv), std::fabs(*gv)) + 1.0) * 1e-9) return std::nullopt;
    ++count;
  }
  return count;
}

std::optional<ScoredPair> best_scored_pair(std::span<const std::pair<ExprId, ExprId>> pairs, ExprId radicand,
                                           ExprId var, const ExprPool& pool) {
  std::optional<ScoredPair> best;
  for (const auto& [p, q] : pairs) {
    const std::optional<std::uint64_t> s = sqrt_split_score(radicand, {p, q}, var, pool);
    // A score of 0 means no point could be compared, which is no evidence for the pair.
    if (!s || *s == 0) continue;
    if (!best || *s >= best->score) best = ScoredPair{*s, p, q};
  }
  return best;
}

}  // namespace talvoro
