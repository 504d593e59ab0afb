// The fork-join strategy: run_rules' recursive walk with the operands of wide sums and
// products simplified concurrently, memoised in a sharded concurrent map rebuilt every pass.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <absl/container/flat_hash_map.h>

#include "kernel/pool.hpp"
#include "kernel/worker_pool.hpp"
#include "simplify/engine.hpp"
#include "simplify/parallel.hpp"
#include "simplify/stack.hpp"

namespace talvoro {

namespace {

// A concurrent memo: 64 shards, each an Abseil map under its own reader-writer lock.
class ShardedMemo {
 public:
  std::optional<ExprId> find(ExprId id) const {
    const Shard& s = shard(id);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(id);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  void insert(ExprId id, ExprId result) {
    Shard& s = shard(id);
    std::unique_lock lock(s.mu);
    s.map.insert_or_assign(id, result);
  }

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    absl::flat_hash_map<ExprId, ExprId> map;
  };
  static constexpr std::size_t kShards = 64;
  const Shard& shard(ExprId id) const { return shards_[(id * 0x9e3779b97f4a7c15ull) >> 58]; }
  Shard& shard(ExprId id) { return shards_[(id * 0x9e3779b97f4a7c15ull) >> 58]; }
  std::array<Shard, kShards> shards_;
};

struct ParRun {
  const ExprPool& pool;
  const RuleList& rules;
  ShardedMemo& memo;
  std::atomic<bool>& stopped;
};

std::pair<ExprId, DerivationLog> par_rewrite_pass(ExprId expr, const ParRun& run);

void par_append_log(DerivationLog& to, DerivationLog&& from) {
  for (RewriteStep& s : from) to.push_back(std::move(s));
}

std::pair<ExprId, DerivationLog> par_rewrite_children(ExprId expr, const ParRun& run) {
  std::vector<ExprId> children;
  engine_children(expr, run.pool, children);
  DerivationLog log;
  if (children.empty()) return {expr, std::move(log)};
  const NodeKind k = run.pool.kind(expr);
  if ((k == NodeKind::Add || k == NodeKind::Mul) && children.size() >= 4) {
    std::vector<std::pair<ExprId, DerivationLog>> results(children.size());
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) results[i] = par_rewrite_pass(children[i], run);
    };
    parallel_chunks(children.size(), 1, body);
    for (std::size_t i = 0; i < children.size(); ++i) {
      children[i] = results[i].first;
      par_append_log(log, std::move(results[i].second));
    }
  } else {
    for (ExprId& c : children) {
      auto [nc, clog] = par_rewrite_pass(c, run);
      par_append_log(log, std::move(clog));
      c = nc;
    }
  }
  return {rebuild_node(expr, run.pool, children), std::move(log)};
}

std::pair<ExprId, DerivationLog> par_rewrite_pass(ExprId expr, const ParRun& run) {
  if (auto hit = run.memo.find(expr)) return {*hit, {}};
  auto step = [&]() -> std::pair<ExprId, DerivationLog> {
    auto [c, log] = par_rewrite_children(expr, run);
    auto [n, nlog] = apply_rules_at_node(c, run.pool, run.rules);
    par_append_log(log, std::move(nlog));
    return {n, std::move(log)};
  };
  auto out = simplify_on_big_stack_par(NodeStep(step));
  // A node loop on this thread that met a stop tells the run, which ends after this pass.
  if (node_loop_stopped()) {
    run.stopped.store(true, std::memory_order_relaxed);
    clear_node_loop_stop();
  }
  run.memo.insert(expr, out.first);
  return out;
}

}  // namespace

unsigned parallel_pool_threads() { return worker_pool_concurrency(); }

SimplifyResult simplify_par(ExprId expr, const ExprPool& pool, const SimplifyConfig& config) {
  const RuleList rules = default_rules(config);
  SimplifyResult out;
  out.value = expr;
  const bool outer_stop = node_loop_stopped();
  clear_node_loop_stop();
  std::atomic<bool> stopped{false};
  for (std::size_t i = 0; i < config.max_iterations; ++i) {
    if (engine_stop_requested()) break;
    auto memo = std::make_unique<ShardedMemo>();
    const ParRun run{pool, rules, *memo, stopped};
    auto [next, steps] = par_rewrite_pass(out.value, run);
    par_append_log(out.log, std::move(steps));
    if (next == out.value) break;
    out.value = next;
    if (stopped.load(std::memory_order_relaxed)) break;
  }
  clear_node_loop_stop();
  run_fact_stage(pool, config.facts, out);
  if (outer_stop) mark_node_loop_stop();
  return out;
}

SimplifyResult simplify_par_default(ExprId expr, const ExprPool& pool) {
  return simplify_par(expr, pool, SimplifyConfig{});
}

}  // namespace talvoro
