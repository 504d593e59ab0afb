// The kernel's walk over an expression DAG: the orders of its visits, one visit per distinct
// node however much is shared, what a visitor's answers do, deep chains, and its budget polls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <variant>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro::walk_test {
namespace {

using namespace std::chrono_literals;

struct Walks : ::testing::Test {
  ExprPool p;
  ExprId x = sym("x"), y = sym("y"), z = sym("z");

  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }

  ExprId sym(const std::string& name) { return p.intern(node::Symbol{name, Domain::Real, true}); }
  ExprId fn(const std::string& name, IdList args) { return p.intern(node::Func{name, std::move(args)}); }

  // Each distinct node reachable from `root` through `into`, found by plain recursion on the
  // definition: the root, and what is reachable from each of its children.
  void reachable(ExprId root, WalkInto into, IdSet& out) {
    if (!out.insert(root).second) return;
    for (ExprId c : walk_children(p, root, into)) reachable(c, into, out);
  }
  // The recursive definitions of the two orders, the first visit of a shared node counting.
  void preorder_by_recursion(ExprId id, IdSet& seen, IdList& out) {
    if (!seen.insert(id).second) return;
    out.push_back(id);
    for (ExprId c : walk_children(p, id, WalkInto::Operands)) preorder_by_recursion(c, seen, out);
  }
  void postorder_by_recursion(ExprId id, IdSet& seen, IdList& out) {
    if (!seen.insert(id).second) return;
    for (ExprId c : walk_children(p, id, WalkInto::Operands)) postorder_by_recursion(c, seen, out);
    out.push_back(id);
  }

  // A random DAG of sums, products, powers and calls over x, y, z and small integers, each new
  // node built on earlier ones, so that the nodes are shared many times.
  ExprId random_dag(std::mt19937& rng, int nodes) {
    IdList made{x, y, z, expr_from_i64(p, 2), expr_from_i64(p, -3)};
    for (int i = 0; i < nodes; ++i) {
      const auto pick = [&] { return made[std::uniform_int_distribution<std::size_t>(0, made.size() - 1)(rng)]; };
      ExprId e;
      switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: e = add(p, {pick(), pick(), pick()}); break;
        case 1: e = mul(p, {pick(), pick()}); break;
        case 2: e = pow(p, pick(), expr_from_i64(p, 3)); break;
        default: e = fn(i % 2 ? "f" : "g", {pick(), pick()}); break;
      }
      made.push_back(e);
    }
    return made.back();
  }
};

TEST_F(Walks, OrdersOnASharedNode) {
  // f(g(x, y), h(y)): y sits below both g and h.
  const ExprId g = fn("g", {x, y}), h = fn("h", {y}), f = fn("f", {g, h});
  IdList pre, post;
  EXPECT_TRUE(preorder_walk(p, f, [&](ExprId id) { pre.push_back(id); }));
  EXPECT_TRUE(postorder_walk(p, f, [&](ExprId id) { post.push_back(id); }));
  EXPECT_EQ(pre, (IdList{f, g, x, y, h}));
  EXPECT_EQ(post, (IdList{x, y, g, h, f}));
  EXPECT_EQ(postorder_list(p, f), post);
  // The children reversed: the mirror image of both orders.
  const auto right_to_left = [&](ExprId id) { return std::views::reverse(p.args(id)); };
  IdList mirrored_pre, mirrored_post;
  preorder_walk(p, f, [&](ExprId id) { mirrored_pre.push_back(id); }, right_to_left);
  postorder_walk(p, f, [&](ExprId id) { mirrored_post.push_back(id); }, right_to_left);
  EXPECT_EQ(mirrored_pre, (IdList{f, h, y, g, x}));
  EXPECT_EQ(mirrored_post, (IdList{y, h, x, g, f}));
}

TEST_F(Walks, RandomDagsVisitEachNodeOnceInTheRecursiveOrders) {
  std::mt19937 rng(20261226);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const ExprId e = random_dag(rng, 5 + round * 7);
    IdSet expected;
    reachable(e, WalkInto::Operands, expected);
    IdSet seen_pre, seen_post;
    IdList want_pre, want_post;
    preorder_by_recursion(e, seen_pre, want_pre);
    postorder_by_recursion(e, seen_post, want_post);
    absl::flat_hash_map<ExprId, int> visits;
    IdList pre;
    ExprWalk walk(p);
    EXPECT_TRUE(walk.preorder(e, [&](ExprId id) {
      ++visits[id];
      pre.push_back(id);
    }));
    EXPECT_EQ(walk.visited_count(), expected.size());
    EXPECT_EQ(visits.size(), expected.size());
    for (const auto& [id, n] : visits) {
      EXPECT_TRUE(expected.contains(id));
      EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(pre, want_pre);
    const IdList post = postorder_list(p, e);
    EXPECT_EQ(post, want_post);
    // Children before their parent, in the list itself.
    absl::flat_hash_map<ExprId, std::size_t> at;
    for (std::size_t i = 0; i < post.size(); ++i) at[post[i]] = i;
    for (ExprId id : post)
      for (ExprId c : walk_children(p, id, WalkInto::Operands)) EXPECT_LT(at.at(c), at.at(id));
  }
}

TEST_F(Walks, ExponentialSharingCostsTheDistinctNodes) {
  // Level k is f(level k−1, level k−1): 2^60 paths from the root, 61 distinct nodes.
  ExprId e = x;
  for (int i = 0; i < 60; ++i) e = fn("f", {e, e});
  std::size_t pre = 0, post = 0;
  preorder_walk(p, e, [&](ExprId) { ++pre; });
  postorder_walk(p, e, [&](ExprId) { ++post; });
  EXPECT_EQ(pre, 61u);
  EXPECT_EQ(post, 61u);
  EXPECT_TRUE(all_nodes(p, e, [&](ExprId id) { return id == x || p.kind(id) == NodeKind::Func; }));
}

TEST_F(Walks, VisitorAnswersSkipAndStop) {
  const ExprId g = fn("g", {x, y}), h = fn("h", {y, z}), f = fn("f", {g, h});
  // Skip at g leaves out x, which nothing else holds; y is still reached through h.
  IdList pre;
  EXPECT_TRUE(preorder_walk(p, f, [&](ExprId id) {
    pre.push_back(id);
    return id == g ? WalkStep::Skip : WalkStep::Enter;
  }));
  EXPECT_EQ(pre, (IdList{f, g, h, y, z}));
  // Stop ends the walk at once, in both orders.
  IdList until;
  EXPECT_FALSE(preorder_walk(p, f, [&](ExprId id) {
    until.push_back(id);
    return id == x ? WalkStep::Stop : WalkStep::Enter;
  }));
  EXPECT_EQ(until, (IdList{f, g, x}));
  until.clear();
  EXPECT_FALSE(postorder_walk(p, f, [&](ExprId id) {
    until.push_back(id);
    return id == g ? WalkStep::Stop : WalkStep::Enter;
  }));
  EXPECT_EQ(until, (IdList{x, y, g}));
  // any_node asks no node after the first that holds; all_nodes none after the first that fails.
  int asked = 0;
  EXPECT_TRUE(any_node(p, f, [&](ExprId id) { return ++asked, id == x; }));
  EXPECT_EQ(asked, 3);
  asked = 0;
  EXPECT_FALSE(all_nodes(p, f, [&](ExprId id) { return ++asked, id != y; }));
  EXPECT_EQ(asked, 4);
  EXPECT_FALSE(any_node(p, f, [&](ExprId id) { return p.kind(id) == NodeKind::Integer; }));
  EXPECT_TRUE(all_nodes(p, x, [&](ExprId id) { return id == x; }));
}

TEST_F(Walks, OperandsStopWhereAllGoesOn) {
  // A piecewise under a call: its condition and values are children of every kind, no operands.
  const ExprId w = p.intern(node::Piecewise{{{pred_gt(p, x, y), z}}, expr_from_i64(p, 0)});
  const ExprId e = fn("f", {w, x});
  IdSet operands, all;
  reachable(e, WalkInto::Operands, operands);
  reachable(e, WalkInto::All, all);
  ASSERT_TRUE(all.contains(y) && !operands.contains(y));
  for (const auto& [into, want] : {std::pair{WalkInto::Operands, &operands}, std::pair{WalkInto::All, &all}}) {
    IdSet got;
    preorder_walk(p, e, [&](ExprId id) { got.insert(id); }, into);
    EXPECT_EQ(got, *want);
    EXPECT_EQ(any_node(p, e, [&](ExprId id) { return id == z; }, into), want->contains(z));
  }
  // Bases: of a power only its base, so that z in (x + y)^z is not reached.
  const ExprId power = pow(p, add(p, {x, y}), z);
  EXPECT_FALSE(any_node(p, power, [&](ExprId id) { return id == z; }, WalkInto::Bases));
  EXPECT_TRUE(any_node(p, power, [&](ExprId id) { return id == y; }, WalkInto::Bases));
  EXPECT_TRUE(any_node(p, power, [&](ExprId id) { return id == z; }));
  // A children function of the caller's own: only the first argument of every call.
  IdList pre;
  ExprWalk walk(p);
  walk.preorder(
      fn("f", {fn("g", {y, z}), x}), [&](ExprId id) { pre.push_back(id); },
      [&](ExprId id) { return p.kind(id) == NodeKind::Func ? p.args(id).first(1) : std::span<const ExprId>{}; });
  EXPECT_EQ(pre.size(), 3u);
  EXPECT_EQ(pre.back(), y);
}

TEST_F(Walks, OneVisitedSetOverSeveralRoots) {
  const ExprId a = add(p, {x, y}), b = mul(p, {a, z});
  IdSet visited;
  IdList first, second;
  postorder_nodes(p, a, visited, first);
  postorder_nodes(p, b, visited, second);
  EXPECT_EQ(first, (IdList{x, y, a}));
  EXPECT_EQ(second.back(), b);
  EXPECT_EQ(std::count(second.begin(), second.end(), a), 0);
  EXPECT_EQ(second.size(), 2u);  // z and b
  // A node taken for visited beforehand is neither visited nor gone below.
  ExprWalk walk(p);
  walk.mark_visited(a);
  IdList rest;
  walk.preorder(b, [&](ExprId id) { rest.push_back(id); });
  EXPECT_EQ(rest.size(), 2u);
  EXPECT_FALSE(std::count(rest.begin(), rest.end(), x));
}

TEST_F(Walks, VisitorsMayGrowThePool) {
  // A post-order rebuild that interns a node at every step: x·y + z with every symbol s → s + 1.
  const ExprId e = add(p, {mul(p, {x, y}), z});
  const ExprId one = expr_from_i64(p, 1);
  absl::flat_hash_map<ExprId, ExprId> done;
  postorder_walk(p, e, [&](ExprId id) {
    IdList args;
    for (ExprId c : p.args(id)) args.push_back(done.at(c));
    switch (p.kind(id)) {
      case NodeKind::Symbol: done[id] = add(p, {id, one}); break;
      case NodeKind::Add: done[id] = add(p, args); break;
      case NodeKind::Mul: done[id] = mul(p, args); break;
      default: done[id] = id; break;
    }
  });
  const ExprId want = add(p, {mul(p, {add(p, {x, one}), add(p, {y, one})}), add(p, {z, one})});
  EXPECT_EQ(done.at(e), want);
}

TEST_F(Walks, DeepChainsNeedNoNativeStack) {
  // sin(sin(…sin(x)…)) a million deep: both orders, no recursion.
  constexpr int kDepth = 1'000'000;
  ExprId e = x;
  for (int i = 0; i < kDepth; ++i) e = fn("sin", {e});
  std::size_t pre = 0;
  ExprId first_pre = e;
  preorder_walk(p, e, [&](ExprId id) {
    if (pre++ == 0) first_pre = id;
  });
  const IdList post = postorder_list(p, e);
  EXPECT_EQ(pre, static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(first_pre, e);
  ASSERT_EQ(post.size(), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(post.front(), x);
  EXPECT_EQ(post.back(), e);
  EXPECT_TRUE(any_node(p, e, [&](ExprId id) { return id == x; }));
}

// The walk of `e` under the budget in force, inside a BudgetStopScope or not: how many nodes it
// visited, and the stop it threw.
struct WalkRun {
  std::size_t visited = 0;
  std::optional<BudgetTimeError> stop;
};
WalkRun run_walk(const ExprPool& pool, ExprId e, bool scoped) {
  std::optional<BudgetStopScope> scope;
  if (scoped) scope.emplace();
  WalkRun out;
  try {
    preorder_walk(pool, e, [&](ExprId) { ++out.visited; });
  } catch (const BudgetStop& s) {
    out.stop = s.stop();
  }
  return out;
}

TEST_F(Walks, PollsTheBudgetAtTheNodes) {
  // A sum of many distinct calls: more nodes than one poll interval.
  IdList terms;
  for (int i = 0; i < 4 * kPollUnits; ++i) terms.push_back(fn("f", {expr_from_i64(p, i)}));
  const ExprId e = add(p, terms);
  const std::size_t all = postorder_list(p, e).size();
  // A spent wall clock stops the walk within one poll interval, inside a scope.
  Budget spent;
  spent.wall_limit = 0ns;
  budget_push(spent);
  const WalkRun stopped = run_walk(p, e, true);
  const WalkRun unscoped = run_walk(p, e, false);
  budget_pop();
  ASSERT_TRUE(stopped.stop);
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::WallClock>(stopped.stop->value()));
  EXPECT_EQ(stopped.stop->code(), "E-BUDGET-001");
  EXPECT_LE(stopped.visited, static_cast<std::size_t>(kPollUnits));
  // Outside a scope nobody would report the stop: the walk runs to its end.
  EXPECT_FALSE(unscoped.stop);
  EXPECT_EQ(unscoped.visited, all);
  // Cancellation stops it too, with or without a frame.
  request_cancel();
  const WalkRun cancelled = run_walk(p, e, true);
  clear_cancel();
  ASSERT_TRUE(cancelled.stop);
  EXPECT_EQ(cancelled.stop->code(), "E-BUDGET-003");
  // A walk counts no step: a step limit of 0 lets it finish and leaves the counter at 0.
  Budget no_steps;
  no_steps.max_steps = 0;
  budget_push(no_steps);
  const WalkRun free_run = run_walk(p, e, true);
  EXPECT_EQ(budget_frame_snapshot()->steps_used, 0u);
  budget_pop();
  EXPECT_FALSE(free_run.stop);
  EXPECT_EQ(free_run.visited, all);
}

}  // namespace
}  // namespace talvoro::walk_test
