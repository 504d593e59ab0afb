#include "simplify/engine.hpp"

#include <algorithm>
#include <bit>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "assume/assumptions.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/post_pass.hpp"
#include "simplify/stack.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kMaxExpandNotes = 64;

std::vector<ExprId>& expand_notes() noexcept {
  thread_local std::vector<ExprId> notes;
  return notes;
}

bool& node_stop_flag() noexcept {
  thread_local bool flag = false;
  return flag;
}

void append(DerivationLog& to, DerivationLog&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  // push_back keeps the vector's geometric growth; reserving the exact size at every append
  // would copy the whole log once per appended step.
  for (RewriteStep& s : from) to.push_back(std::move(s));
}

bool ids_sorted(std::span<const ExprId> ids) {
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (ids[i] < ids[i - 1]) return false;
  return true;
}

// True when the run must end: cancellation or a refused budget step.
bool stop_requested() {
  if (is_cancelled()) return true;
  return !budget_tick().has_value();
}

// Drops the memo entries that are not final before the next pass. The memo of a pass over a
// chain 10^6 levels deep holds millions of entries, whose sweep took 30 ms with no checkpoint:
// the sweep polls cancellation and the wall clock every 2^14 entries, and false means a stop
// was met (the run then ends, and what is left in the memo is never read).
bool prune_memo(RewriteMemo& memo) {
  std::size_t seen = 0;
  for (auto it = memo.begin(); it != memo.end();) {
    if ((++seen & 0x3fff) == 0 && (is_cancelled() || budget_wall_elapsed())) {
      mark_node_loop_stop();
      return false;
    }
    if (it->second.final) ++it;
    else memo.erase(it++);
  }
  return true;
}

}  // namespace

bool node_loop_stopped() noexcept { return node_stop_flag(); }
void clear_node_loop_stop() noexcept { node_stop_flag() = false; }
void mark_node_loop_stop() noexcept { node_stop_flag() = true; }

void record_expand_limit(ExprId expr) {
  auto& notes = expand_notes();
  if (notes.size() >= kMaxExpandNotes) return;
  if (std::find(notes.begin(), notes.end(), expr) != notes.end()) return;
  notes.push_back(expr);
}

DerivationLog note_expand_limit() {
  auto& notes = expand_notes();
  DerivationLog log;
  log.reserve(notes.size());
  for (ExprId id : notes) log.push_back(RewriteStep{{}, "expand_pow_limit_reached", id, id});
  notes.clear();
  return log;
}

void clear_expand_limit_notes() { expand_notes().clear(); }

std::pair<ExprId, DerivationLog> apply_rules_at_node(ExprId expr, const ExprPool& pool, const RuleList& rules) {
  DerivationLog log;
  ExprId cur = expr;
  // After a stop the rest of the pass only rebuilds: a rule applied at every remaining node
  // (one expansion each, say) would carry on the work the stop ended.
  if (rules.empty() || node_loop_stopped()) return {cur, std::move(log)};
  NodeKindMask bit = node_kind_bit(pool.kind(cur));
  // Results this node step has produced (the input included): a rewrite back to one of them
  // ends the step, so rules that undo each other cannot cycle.
  // Most steps make a rewrite or two: a short inline list, a hash set once it grows.
  absl::InlinedVector<ExprId, 8> recent;
  absl::flat_hash_set<ExprId> produced;
  auto seen_before = [&](ExprId r) {
    if (produced.empty()) {
      if (recent.empty()) recent.push_back(expr);
      if (std::find(recent.begin(), recent.end(), r) != recent.end()) return true;
      recent.push_back(r);
      if (recent.size() > 16) produced.insert(recent.begin(), recent.end());
      return false;
    }
    return !produced.insert(r).second;
  };
  std::size_t i = 0;
  while (i < rules.size()) {
    const Rule* r = rules[i];
    if ((r->kind_mask() & bit) == 0) {
      ++i;
      continue;
    }
    std::optional<Rewrite> rw;
    try {
      rw = r->apply(cur, pool);
    } catch (const BudgetStop&) {
      // A walk inside the rule met the budget: the rule declines, and the pass ends as at a stop
      // of its own, keeping what it reached.
      mark_node_loop_stop();
      break;
    }
    if (!rw) {
      // A rule that stopped at a checkpoint of its own declines and marks the loop.
      if (node_loop_stopped()) break;
      ++i;
      continue;
    }
    if (seen_before(rw->result)) break;
    append(log, std::move(rw->log));
    cur = rw->result;
    bit = node_kind_bit(pool.kind(cur));
    if (stop_requested()) {
      mark_node_loop_stop();
      break;
    }
    i = 0;
  }
  return {cur, std::move(log)};
}

namespace {
template <class List>
void children_into(ExprId expr, const ExprPool& pool, List& out) {
  out.clear();
  switch (pool.kind(expr)) {
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func: case NodeKind::Predicate: case NodeKind::Pow: {
      const auto a = pool.args(expr);
      out.assign(a.begin(), a.end());
      return;
    }
    case NodeKind::Piecewise: {
      const std::size_t n = pool.piecewise_branch_count(expr);
      for (std::size_t i = 0; i < n; ++i) out.push_back(pool.piecewise_value(expr, i));
      out.push_back(pool.piecewise_default(expr));
      return;
    }
    case NodeKind::Forall: case NodeKind::Exists: out.push_back(pool.binder_body(expr)); return;
    case NodeKind::BigO: out.push_back(pool.big_o_arg(expr)); return;
    default: return;
  }
}
}  // namespace

void engine_children(ExprId expr, const ExprPool& pool, std::vector<ExprId>& out) { children_into(expr, pool, out); }

ExprId map_nodes_bottom_up(ExprId e, const ExprPool& pool, absl::FunctionRef<bool(ExprId)> enter,
                           absl::FunctionRef<ExprId(ExprId)> at) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  auto walk = [&](auto&& self, ExprId n) -> ExprId {
    if (auto it = memo.find(n); it != memo.end()) return it->second;
    const NodeKind k = pool.kind(n);
    ExprId out = n;
    if ((k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) && enter(n)) {
      IdList kids;
      bool changed = false;
      for (ExprId c : pool.args(n)) {
        kids.push_back(self(self, c));
        changed = changed || kids.back() != c;
      }
      out = at(changed ? rebuild_node(n, pool, kids) : n);
    }
    memo.emplace(n, out);
    return out;
  };
  return walk(walk, e);
}

ExprId rebuild_node(ExprId expr, const ExprPool& pool, std::span<const ExprId> children) {
  const NodeKind k = pool.kind(expr);
  switch (k) {
    case NodeKind::Add: case NodeKind::Mul: {
      const auto old = pool.args(expr);
      const bool changed = !std::equal(old.begin(), old.end(), children.begin(), children.end());
      if (!changed && ids_sorted(old)) return expr;
      IdList args(children.begin(), children.end());
      return k == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow: case NodeKind::Func: case NodeKind::Predicate: {
      const auto old = pool.args(expr);
      if (std::equal(old.begin(), old.end(), children.begin(), children.end())) return expr;
      std::uint32_t head = 0;
      if (k == NodeKind::Func) head = pool.head(expr);
      if (k == NodeKind::Predicate) head = static_cast<std::uint32_t>(pool.predicate_kind(expr));
      return pool.intern(k, children, head);
    }
    case NodeKind::Piecewise: {
      const std::size_t n = pool.piecewise_branch_count(expr);
      bool changed = children[n] != pool.piecewise_default(expr);
      for (std::size_t i = 0; i < n && !changed; ++i) changed = children[i] != pool.piecewise_value(expr, i);
      if (!changed) return expr;
      IdList args;
      args.reserve(2 * n + 1);
      for (std::size_t i = 0; i < n; ++i) {
        args.push_back(pool.piecewise_condition(expr, i));
        args.push_back(children[i]);
      }
      args.push_back(children[n]);
      return pool.intern(k, args, 0);
    }
    case NodeKind::Forall: case NodeKind::Exists: {
      if (children[0] == pool.binder_body(expr)) return expr;
      const ExprId args[2] = {pool.binder_var(expr), children[0]};
      return pool.intern(k, args, 0);
    }
    case NodeKind::BigO: {
      if (children[0] == pool.big_o_arg(expr)) return expr;
      return pool.intern(k, children, 0);
    }
    default: return expr;
  }
}

std::pair<ExprId, DerivationLog> rewrite_children(ExprId expr, const ExprPool& pool, const RuleList& rules,
                                                  RewriteMemo& memo) {
  std::vector<ExprId> children;
  engine_children(expr, pool, children);
  DerivationLog log;
  for (ExprId& c : children) {
    auto [nc, clog] = rewrite_pass(c, pool, rules, memo);
    append(log, std::move(clog));
    c = nc;
  }
  if (children.empty()) return {expr, std::move(log)};
  return {rebuild_node(expr, pool, children), std::move(log)};
}

bool children_final(ExprId expr, const ExprPool& pool, const RewriteMemo& memo) {
  std::vector<ExprId> children;
  engine_children(expr, pool, children);
  for (ExprId c : children) {
    auto it = memo.find(c);
    if (it == memo.end() || !it->second.final) return false;
  }
  return true;
}

namespace {

// rewrite_pass with the steps appended to `out`, in the order of the walk: each child's steps,
// then the node's own. A log returned by each node and appended into its parent's would move
// every step once per level above it, which on a deep chain (a reduction formula written out n
// levels deep) is quadratic in the depth.
//
// A stop ends the pass where it is met, and the pass then answers its input: every node on the
// path from the root to the stop returns the node it was given and drops the steps of its
// subtree, so that the log stays the derivation of the value returned. Keeping what the
// children reached would rebuild every node on that path (a constructor call and an interning
// per level, each on a new child), which on a chain 10^6 levels deep ran for seconds after the
// deadline; the unwinding now only returns. A stop met in the root's own rules keeps the
// root's rewrites, since the root is already built.
ExprId rewrite_pass_into(ExprId expr, const ExprPool& pool, const RuleList& rules, RewriteMemo& memo,
                         DerivationLog& out) {
  if (node_loop_stopped()) return expr;
  if (auto it = memo.find(expr); it != memo.end()) return it->second.result;
  // A pass over a large expression where no rule applies makes no rewrite and so no tick: a sum
  // of 10^5 terms kept the walk going for half a second past a 50 ms budget. Each node therefore
  // polls cancellation and the wall clock (counting no step, so a step budget still buys the same
  // rewrites whatever the size of the tree).
  if (is_cancelled() || budget_wall_elapsed()) {
    mark_node_loop_stop();
    return expr;
  }
  const std::size_t steps_before = out.size();
  bool kids_final = true;
  bool cut = false;
  // The step may run on a worker thread with a stack of its own; this thread waits for it, so
  // the worker appends to `out` alone.
  auto step = [&]() -> std::pair<ExprId, DerivationLog> {
    // The children kept inline and their final flags read as they finish.
    absl::InlinedVector<ExprId, 8> kids;
    children_into(expr, pool, kids);
    ExprId prev = 0, prev_result = 0;
    bool have_prev = false;
    for (ExprId& c : kids) {
      if (have_prev && c == prev) {  // the same child again: its memo entry answers alike
        c = prev_result;
        continue;
      }
      prev = c;
      const ExprId nc = rewrite_pass_into(c, pool, rules, memo, out);
      if (node_loop_stopped()) {
        cut = true;
        return {expr, {}};
      }
      auto it = memo.find(c);
      kids_final = kids_final && it != memo.end() && it->second.final;
      c = nc;
      prev_result = nc;
      have_prev = true;
    }
    const ExprId rebuilt = kids.empty() ? expr : rebuild_node(expr, pool, kids);
    auto [n, nlog] = apply_rules_at_node(rebuilt, pool, rules);
    append(out, std::move(nlog));
    return {n, {}};
  };
  // What comes back beside the result are the notes of expansions a worker thread cut short.
  auto [result, notes] = simplify_on_big_stack(NodeStep(step));
  if (cut) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(steps_before), out.end());
    return expr;
  }
  append(out, std::move(notes));
  // A node whose own rules met the stop is not memoised: the run ends after this pass.
  if (!node_loop_stopped()) {
    const bool final = result == expr && out.size() == steps_before && kids_final;
    memo.insert_or_assign(expr, MemoEntry{result, final});
  }
  return result;
}

}  // namespace

std::pair<ExprId, DerivationLog> rewrite_pass(ExprId expr, const ExprPool& pool, const RuleList& rules,
                                              RewriteMemo& memo) {
  DerivationLog log;
  const ExprId result = rewrite_pass_into(expr, pool, rules, memo, log);
  return {result, std::move(log)};
}

SimplifyResult run_rules(ExprId expr, const ExprPool& pool, const RuleList& rules, SimplifyConfig config) {
  const bool outer_stop = node_loop_stopped();
  clear_node_loop_stop();
  if (config.expand) clear_expand_limit_notes();
  SimplifyResult out;
  out.value = expr;
  RewriteMemo memo;
  std::size_t iterations = 0;
  // A budget stop met by a walk of the engine outside a rule ends the run with the value of the
  // last whole pass: simplification answers a stop with what it has reached, equal to its input.
  try {
    if (config.max_iterations > 0) {
      for (;;) {
        if (stop_requested()) break;
        if (config.expand) memo.clear();
        else if (!prune_memo(memo)) break;
        auto [next, log] = rewrite_pass(out.value, pool, rules, memo);
        append(out.log, std::move(log));
        if (next == out.value) break;
        out.value = next;
        if (++iterations >= config.max_iterations) break;
        if (node_loop_stopped()) break;
      }
    }
  } catch (const BudgetStop&) {
    mark_node_loop_stop();
  }
  if (config.expand) append(out.log, note_expand_limit());
  try {
    run_fact_stage(pool, std::move(config.facts), out);
  } catch (const BudgetStop&) {
    mark_node_loop_stop();
  }
  if (outer_stop) mark_node_loop_stop();
  return out;
}

void run_fact_stage(const ExprPool& pool, std::vector<Fact> facts, SimplifyResult& out) {
  collect_domain_facts(pool, out.value, facts);
  if (facts.empty()) return;
  auto [steps, value] = conditional_post_pass(out.value, pool, facts);
  append(out.log, std::move(steps));
  out.value = value;
}

bool engine_stop_requested() { return stop_requested(); }

void ensure_rule_room(std::size_t entries, std::uint64_t bytes) {
  if (entries < kRoomCheckedEntries) return;
  if (auto room = check_allocation(bytes); !room) throw BudgetRefusal(room.error());
}

std::uint64_t hash_table_bytes(std::size_t entries, std::size_t slot_bytes) noexcept {
  // The table's capacity is the power of two past entries · 8/7; a control byte per slot.
  const std::uint64_t wanted = static_cast<std::uint64_t>(entries) + entries / 7 + 1;
  return std::bit_ceil(wanted) * (slot_bytes + 1);
}

SimplifyResult simplify(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = default_rules(SimplifyConfig{});
  return run_rules(expr, pool, kRules, SimplifyConfig{});
}

SimplifyResult simplify_under_assumptions(const AssumptionContext& context, ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = default_rules(SimplifyConfig{});
  std::vector<Fact> facts = context.facts;
  try {
    collect_domain_facts(pool, expr, facts);
  } catch (const BudgetStop&) {
    // The budget ran out before the run began: its answer is the input, as at a stop in a pass.
    mark_node_loop_stop();
    SimplifyResult out;
    out.value = expr;
    return out;
  }
  return run_rules(expr, pool, kRules, SimplifyConfig{std::move(facts), 100, false});
}

std::vector<SimplifyResult> simplify_batch(std::span<const ExprId> exprs, const ExprPool& pool) {
  static const RuleList kRules = default_rules(SimplifyConfig{});
  std::vector<SimplifyResult> out(exprs.size());
  std::vector<bool> done(exprs.size(), false);
  for (std::size_t i = 0; i < exprs.size(); ++i) out[i].value = exprs[i];
  const bool outer_stop = node_loop_stopped();
  clear_node_loop_stop();
  RewriteMemo memo;
  for (std::size_t iter = 0; iter < 100; ++iter) {
    if (stop_requested()) break;
    if (!prune_memo(memo)) break;
    bool changed = false;
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      if (done[i]) continue;
      auto [next, log] = rewrite_pass(out[i].value, pool, kRules, memo);
      append(out[i].log, std::move(log));
      if (next == out[i].value) {
        done[i] = true;
      } else {
        out[i].value = next;
        changed = true;
      }
    }
    if (!changed || node_loop_stopped()) break;
  }
  if (outer_stop) mark_node_loop_stop();
  return out;
}

ExprId distribute_integer_powers(ExprId expr, const ExprPool& pool, absl::flat_hash_map<ExprId, ExprId>& memo) {
  // Post-order on an explicit stack: deep expressions cost heap, not native stack.
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{expr, false}};
  std::vector<ExprId> kids;
  while (!stack.empty()) {
    Frame f = stack.back();
    if (memo.contains(f.id)) {
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool.kind(f.id);
    kids.clear();
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Func) {
      const auto a = pool.args(f.id);
      kids.assign(a.begin(), a.end());
    } else if (k == NodeKind::Pow) {
      kids.push_back(pool.pow_base(f.id));
    } else {
      memo.emplace(f.id, f.id);
      stack.pop_back();
      continue;
    }
    if (!f.expanded) {
      stack.back().expanded = true;
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (!memo.contains(*it)) stack.push_back({*it, false});
      continue;
    }
    stack.pop_back();
    IdList nk;
    nk.reserve(kids.size());
    for (ExprId c : kids) nk.push_back(memo.at(c));
    ExprId r;
    if (k == NodeKind::Add) {
      r = add(pool, std::move(nk));
    } else if (k == NodeKind::Mul) {
      r = mul(pool, std::move(nk));
    } else if (k == NodeKind::Func) {
      r = pool.intern(NodeKind::Func, nk, pool.head(f.id));
    } else {
      const ExprId e = pool.pow_exp(f.id);
      const ExprId b = nk[0];
      // (a·b)^n = a^n·b^n needs a and b to commute.
      if (pool.kind(e) == NodeKind::Integer && pool.kind(b) == NodeKind::Mul && pool.is_commutative(b)) {
        IdList factors;
        for (ExprId x : pool.args(b)) factors.push_back(pow(pool, x, e));
        r = mul(pool, std::move(factors));
      } else {
        r = pow(pool, b, e);
      }
    }
    memo.emplace(f.id, r);
  }
  return memo.at(expr);
}

}  // namespace talvoro
