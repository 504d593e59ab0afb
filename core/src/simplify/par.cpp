// The fork-join strategy: run_rules' recursive walk with the operands of wide sums and
// products simplified concurrently, memoised in a sharded concurrent map rebuilt every pass.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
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

ExprId par_rewrite_into(ExprId expr, const ParRun& run, DerivationLog& out);

void par_append_log(DerivationLog& to, DerivationLog&& from) {
  for (RewriteStep& s : from) to.push_back(std::move(s));
}

// Whether the pass must end: a stop already met by any thread, or cancellation or the wall
// clock now (a pool worker has no budget frame and sees cancellation only).
bool par_stop(const ParRun& run) {
  if (run.stopped.load(std::memory_order_relaxed)) return true;
  if (is_cancelled() || budget_wall_elapsed()) {
    run.stopped.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// The pass at one node with its steps appended to `out`, in the order of the walk (each
// child's, then the node's own). Each node appends into the one log it is given, rather than
// return a log that its parent appends into its own: that moved every step once per level above
// it, quadratic in the depth of a chain and with no checkpoint (a chain 2·10^4 levels deep ran
// 7 s under a budget of 0.65 s). Every node polls the wall clock and cancellation. After a stop
// the pass ends where it is: every node on the path to the stop answers the node it was given
// and drops the steps of its subtree, so that the log stays the derivation of the value, and
// the unwinding builds nothing.
ExprId par_rewrite_into(ExprId expr, const ParRun& run, DerivationLog& out) {
  if (auto hit = run.memo.find(expr)) return *hit;
  if (par_stop(run)) return expr;
  const std::size_t steps_before = out.size();
  bool cut = false;
  auto step = [&]() -> std::pair<ExprId, DerivationLog> {
    std::vector<ExprId> children;
    engine_children(expr, run.pool, children);
    if (!children.empty()) {
      const NodeKind k = run.pool.kind(expr);
      if ((k == NodeKind::Add || k == NodeKind::Mul) && children.size() >= 4) {
        // Each operand's steps in a log of its own, appended in operand order afterwards.
        std::vector<DerivationLog> logs(children.size());
        std::vector<ExprId> results(children.size());
        auto body = [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) results[i] = par_rewrite_into(children[i], run, logs[i]);
        };
        parallel_chunks(children.size(), 1, body);
        if (run.stopped.load(std::memory_order_relaxed)) {
          cut = true;
          return {expr, {}};
        }
        for (std::size_t i = 0; i < children.size(); ++i) par_append_log(out, std::move(logs[i]));
        children = std::move(results);
      } else {
        for (ExprId& c : children) {
          c = par_rewrite_into(c, run, out);
          if (run.stopped.load(std::memory_order_relaxed)) {
            cut = true;
            return {expr, {}};
          }
        }
      }
    }
    const ExprId c = children.empty() ? expr : rebuild_node(expr, run.pool, children);
    auto [n, nlog] = apply_rules_at_node(c, run.pool, run.rules);
    par_append_log(out, std::move(nlog));
    return {n, {}};
  };
  auto [result, notes] = simplify_on_big_stack_par(NodeStep(step));
  // A node loop on this thread that met a stop tells the run, which ends after this pass.
  if (node_loop_stopped()) {
    run.stopped.store(true, std::memory_order_relaxed);
    clear_node_loop_stop();
  }
  if (cut) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(steps_before), out.end());
    return expr;
  }
  par_append_log(out, std::move(notes));
  run.memo.insert(expr, result);
  return result;
}

std::pair<ExprId, DerivationLog> par_rewrite_pass(ExprId expr, const ParRun& run) {
  DerivationLog log;
  const ExprId result = par_rewrite_into(expr, run, log);
  return {result, std::move(log)};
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
