// The level-scheduled strategy: every iteration discovers the distinct nodes below the root
// (no recursion: an explicit stack), buckets them by height and rewrites each level after the
// one below it, concurrently when the level holds 8 or more nodes. Every node is rewritten
// exactly once per iteration and its steps land in a fixed order, by height and then by the
// order in which discovery finished the nodes, whatever the threads do.
#include <atomic>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/worker_pool.hpp"
#include "simplify/engine.hpp"
#include "simplify/parallel.hpp"

namespace talvoro {

namespace {

// Marks a height not yet known and fills result slots not yet written, so real heights must stay
// below it.
constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// The slot numbers nodes densely in the order they are first opened and is the node's position in
// the results vector of an iteration.
struct Entry {
  std::uint32_t slot;
  std::uint32_t height;  // kUnset while open
};

struct Levels {
  absl::flat_hash_map<ExprId, Entry> index;
  std::vector<std::vector<ExprId>> levels;
};

// Each node is handled twice: opening it assigns the slot and pushes its children above a
// finishing marker, and popping that marker computes the height from the finished children. Leaves
// get 0; in x + x·y the product gets 1 and the sum 2, while the shared x is entered once.
Levels discover(ExprId root, const ExprPool& pool) {
  Levels out;
  std::vector<std::pair<ExprId, bool>> stack{{root, false}};
  std::vector<ExprId> kids;
  while (!stack.empty()) {
    const auto [id, finished] = stack.back();
    stack.pop_back();
    if (!finished) {
      // Several parents can push the same child before it is opened; only the first copy counts.
      if (out.index.contains(id)) continue;
      out.index.emplace(id, Entry{static_cast<std::uint32_t>(out.index.size()), kUnset});
      stack.emplace_back(id, true);
      engine_children(id, pool, kids);
      for (ExprId c : kids)
        if (!out.index.contains(c)) stack.emplace_back(c, false);
      continue;
    }
    engine_children(id, pool, kids);
    std::uint32_t h = 0;
    for (ExprId c : kids) {
      auto it = out.index.find(c);
      if (it == out.index.end()) fatal("no entry found for key");
      // A child still open here would be its own ancestor's ancestor, that is, a cycle.
      if (it->second.height == kUnset) fatal("pushed before emitted");
      // The height saturates one below kUnset, so that a finished node cannot look open.
      const std::uint32_t ch = it->second.height == kUnset - 1 ? kUnset - 1 : it->second.height + 1;
      h = std::max(h, ch);
    }
    auto it = out.index.find(id);
    if (it == out.index.end()) fatal("no entry found for key");
    it->second.height = h;
    if (out.levels.size() <= h) out.levels.resize(h + 1);
    out.levels[h].push_back(id);
  }
  return out;
}

}  // namespace

// Repeats whole bottom-up passes until the root id stops changing, the iteration limit is reached
// or a stop is seen, then runs the fact stage on whatever value was reached, even after zero
// passes.
SimplifyResult simplify_redex(ExprId expr, const ExprPool& pool, const SimplifyConfig& config) {
  if (config.expand) clear_expand_limit_notes();
  const RuleList rules = default_rules(config);
  SimplifyResult out;
  out.value = expr;
  // The caller's stop mark is saved and cleared so that it is not taken for a stop of this run; it
  // is set again before returning.
  const bool outer_stop = node_loop_stopped();
  clear_node_loop_stop();
  std::atomic<bool> stopped{false};
  for (std::size_t iter = 0; iter < config.max_iterations; ++iter) {
    if (engine_stop_requested()) break;
    // The previous pass may have produced new nodes, so slots and heights are computed afresh.
    const Levels lv = discover(out.value, pool);
    std::vector<ExprId> results(lv.index.size(), kUnset);
    DerivationLog iteration_log;
    auto process = [&](ExprId id) -> DerivationLog {
      std::vector<ExprId> kids;
      engine_children(id, pool, kids);
      // Children lie on lower levels, so their results are already final. Each call writes only
      // its own node's slot, which lets nodes of one level run concurrently.
      for (ExprId& c : kids) c = results[lv.index.at(c).slot];
      const ExprId rebuilt = kids.empty() ? id : rebuild_node(id, pool, kids);
      auto [final_id, log] = apply_rules_at_node(rebuilt, pool, rules);
      results[lv.index.at(id).slot] = final_id;
      DerivationLog notes = note_expand_limit();
      for (RewriteStep& s : notes) log.push_back(std::move(s));
      // Passes the stop on to the shared flag and lowers the mark for the next node. The current
      // pass still finishes, because the parents need every child's result.
      if (node_loop_stopped()) {
        stopped.store(true, std::memory_order_relaxed);
        clear_node_loop_stop();
      }
      return std::move(log);
    };
    for (const std::vector<ExprId>& level : lv.levels) {
      if (level.size() < 8) {
        for (ExprId id : level)
          for (RewriteStep& s : process(id)) iteration_log.push_back(std::move(s));
      } else {
        // One log per position lets threads finish in any order while the steps are joined in
        // level order. The logs and results are read right after parallel_chunks, so it must not
        // return before all chunks are done.
        std::vector<DerivationLog> logs(level.size());
        auto body = [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) logs[i] = process(level[i]);
        };
        parallel_chunks(level.size(), 1, body);
        for (DerivationLog& l : logs)
          for (RewriteStep& s : l) iteration_log.push_back(std::move(s));
      }
    }
    const ExprId next = results[lv.index.at(out.value).slot];
    for (RewriteStep& s : iteration_log) out.log.push_back(std::move(s));
    // An unchanged root id is the fixed point. The steps are appended before this test, so the log
    // keeps them either way.
    if (next == out.value) break;
    out.value = next;
    // Tested after the new value is taken, so a stopped run keeps the work of its last pass.
    if (stopped.load(std::memory_order_relaxed)) break;
  }
  if (config.expand)
    for (RewriteStep& s : note_expand_limit()) out.log.push_back(std::move(s));
  clear_node_loop_stop();
  run_fact_stage(pool, config.facts, out);
  if (outer_stop) mark_node_loop_stop();
  return out;
}

// Runs with no facts, no expansion and at most 100 passes.
SimplifyResult simplify_redex_default(ExprId expr, const ExprPool& pool) {
  return simplify_redex(expr, pool, SimplifyConfig{});
}

// Compares the average number of distinct nodes per level with 8. A chain of 10 nodes has height 9
// and average 1, so it prefers levels; a sum of 100 different symbols has 101 nodes on 2 levels,
// average 50.5, and does not. With fewer than 8 threads the walk is skipped.
bool prefers_level_scheduling(ExprId expr, const ExprPool& pool) {
  if (parallel_pool_threads() < 8) return true;
  absl::flat_hash_map<ExprId, std::uint32_t> height;
  absl::flat_hash_set<ExprId> opened;
  std::vector<std::pair<ExprId, bool>> stack{{expr, false}};
  std::vector<ExprId> kids;
  while (!stack.empty()) {
    const auto [id, finished] = stack.back();
    stack.pop_back();
    if (!finished) {
      if (!opened.insert(id).second) continue;
      stack.emplace_back(id, true);
      engine_children(id, pool, kids);
      for (ExprId c : kids)
        if (!opened.contains(c)) stack.emplace_back(c, false);
      continue;
    }
    engine_children(id, pool, kids);
    std::uint32_t h = 0;
    for (ExprId c : kids) {
      // The finishing marker lies below the children on the stack, so their heights are already
      // stored.
      const std::uint32_t ch = height.at(c);
      h = std::max(h, ch == kUnset ? kUnset : ch + 1);
    }
    height.emplace(id, h);
  }
  const double n = static_cast<double>(height.size());
  const double h = static_cast<double>(height.at(expr));
  return n / std::max(h + 1.0, 1.0) < 8.0;
}

SimplifyResult simplify_auto(ExprId expr, const ExprPool& pool) {
  return prefers_level_scheduling(expr, pool) ? simplify_redex_default(expr, pool) : simplify_par_default(expr, pool);
}

}  // namespace talvoro
