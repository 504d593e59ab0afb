// Walks over an expression DAG: the nodes reached from a root, each distinct node once, in
// pre-order (a node before its children) or post-order (its children first).
//
// A walk keeps a visited set and an explicit stack and never recurses, so its depth is bounded
// by memory only (a chain of a million nested calls is walked like a flat sum), and a node
// shared by many parents is entered once, so expressions with heavy sharing cost their number
// of distinct nodes. Children are taken left to right, in the order pool.args lists them.
//
// Every node visited is one unit on the thread's work meter (budget/poll.hpp): inside a
// BudgetStopScope, past the wall clock of the thread's budget or once cancellation is
// requested, the walk throws BudgetStop; elsewhere it runs to its end. A walk counts no budget
// step: the number of nodes of an expression is not a number of steps.
//
// A visitor answers for each node with a WalkStep (or nothing, which goes on): Enter goes on
// into the node's children, Skip leaves them out (in pre-order; nodes below it are still
// entered through another parent that is entered), Stop ends the walk at once, which then
// answers false. Which children a walk enters is either one of the WalkInto sets or a callable
// `children(id)` that gives any bidirectional range of ids (a sub-span of pool.args, a list of
// its own, a reversed view for a walk that takes them right to left); a node outside every
// entered node's children is never visited.
//
// The visitor may intern nodes in the pool (the walk holds no span into the pool across a
// visit), and may run other walks, but not the walk that calls it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <source_location>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "budget/poll.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

// The children a walk enters.
enum class WalkInto : std::uint8_t {
  Operands,  // the children of Add, Mul, Pow and Func only, the other kinds are leaves
  All,       // every child of every kind (pool.args): branches, bound variables, BigO...
  Bases,     // as Operands, but of a power only its base
};

// A visitor's answer for a node.
enum class WalkStep : std::uint8_t { Enter, Skip, Stop };

// The children of `id` that a walk of the given set enters, in order.
std::span<const ExprId> walk_children(const ExprPool& pool, ExprId id, WalkInto into);

namespace detail {
template <class Visit>
WalkStep walk_answer(Visit& visit, ExprId id) {
  if constexpr (std::is_void_v<std::invoke_result_t<Visit&, ExprId>>) {
    visit(id);
    return WalkStep::Enter;
  } else {
    return visit(id);
  }
}
}  // namespace detail

// One visited set over any number of walks: a root walked after another enters only the nodes
// that the earlier walks did not.
class ExprWalk {
 public:
  explicit ExprWalk(const ExprPool& pool, std::source_location where = std::source_location::current()) noexcept
      : pool_(pool), visited_(&own_), meter_(where) {}
  // The same over a visited set of the caller's, which the walks read and add to.
  ExprWalk(const ExprPool& pool, IdSet& visited, std::source_location where = std::source_location::current()) noexcept
      : pool_(pool), visited_(&visited), meter_(where) {}
  ExprWalk(const ExprWalk&) = delete;
  ExprWalk& operator=(const ExprWalk&) = delete;

  // Visits the nodes not yet visited, a node before its children, children left to right.
  // False when the visitor stopped the walk.
  template <class Visit, class Children>
  bool preorder(ExprId root, Visit&& visit, Children&& children) {
    pool_.kind(root);  // the id must exist
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      const ExprId id = stack_.back();
      stack_.pop_back();
      if (!visited_->insert(id).second) continue;
      meter_.step();
      const WalkStep step = detail::walk_answer(visit, id);
      if (step == WalkStep::Stop) {
        stack_.clear();
        return false;
      }
      if (step == WalkStep::Skip) continue;
      const auto& kids = children(id);
      for (auto it = std::ranges::rbegin(kids); it != std::ranges::rend(kids); ++it)
        if (!visited_->contains(*it)) stack_.push_back(*it);
    }
    return true;
  }
  template <class Visit>
  bool preorder(ExprId root, Visit&& visit, WalkInto into = WalkInto::Operands) {
    return preorder(root, std::forward<Visit>(visit), [&](ExprId id) { return walk_children(pool_, id, into); });
  }

  // Visits the nodes not yet visited, the children of a node (left to right) before it. A
  // visitor's Skip is Enter here: the children are done by then. False when the visitor stopped
  // the walk.
  template <class Visit, class Children>
  bool postorder(ExprId root, Visit&& visit, Children&& children) {
    pool_.kind(root);  // the id must exist
    // An entry is a node to expand (its children are pushed above it) or, once expanded, one to
    // visit. In a DAG every child met already is done by the time its parent is expanded: a
    // child still waiting below would be an ancestor of its own parent.
    frames_.clear();
    frames_.push_back({root, false});
    while (!frames_.empty()) {
      const auto [id, expanded] = frames_.back();
      frames_.pop_back();
      if (expanded) {
        meter_.step();
        if (detail::walk_answer(visit, id) == WalkStep::Stop) {
          frames_.clear();
          return false;
        }
        continue;
      }
      if (!visited_->insert(id).second) continue;
      frames_.push_back({id, true});
      const auto& kids = children(id);
      for (auto it = std::ranges::rbegin(kids); it != std::ranges::rend(kids); ++it)
        if (!visited_->contains(*it)) frames_.push_back({*it, false});
    }
    return true;
  }
  template <class Visit>
  bool postorder(ExprId root, Visit&& visit, WalkInto into = WalkInto::Operands) {
    return postorder(root, std::forward<Visit>(visit), [&](ExprId id) { return walk_children(pool_, id, into); });
  }

  // Whether a walk has entered `id`.
  bool visited(ExprId id) const { return visited_->contains(id); }
  // The number of distinct nodes entered so far.
  std::size_t visited_count() const { return visited_->size(); }
  // Takes `id` for visited without visiting it: no later walk enters it or goes below it there.
  void mark_visited(ExprId id) { visited_->insert(id); }

 private:
  struct Frame {
    ExprId id;
    bool expanded;
  };
  const ExprPool& pool_;
  IdSet own_;
  IdSet* visited_;
  std::vector<ExprId> stack_;
  std::vector<Frame> frames_;
  WorkMeter meter_;
};

// One walk from `root`; false when the visitor stopped it.
template <class Visit>
bool preorder_walk(const ExprPool& pool, ExprId root, Visit&& visit, WalkInto into = WalkInto::Operands,
                   std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return walk.preorder(root, std::forward<Visit>(visit), into);
}
template <class Visit>
bool postorder_walk(const ExprPool& pool, ExprId root, Visit&& visit, WalkInto into = WalkInto::Operands,
                    std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return walk.postorder(root, std::forward<Visit>(visit), into);
}

// The same through the children that `children(id)` gives.
template <class Visit, class Children>
  requires std::invocable<Children&, ExprId>
bool preorder_walk(const ExprPool& pool, ExprId root, Visit&& visit, Children&& children,
                   std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return walk.preorder(root, std::forward<Visit>(visit), std::forward<Children>(children));
}
template <class Visit, class Children>
  requires std::invocable<Children&, ExprId>
bool postorder_walk(const ExprPool& pool, ExprId root, Visit&& visit, Children&& children,
                    std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return walk.postorder(root, std::forward<Visit>(visit), std::forward<Children>(children));
}

// Whether `holds` is true of the root or of a node below it (each distinct node asked once,
// the walk ending at the first that holds). all_nodes: whether it is true of every one.
template <class Pred>
bool any_node(const ExprPool& pool, ExprId root, Pred&& holds, WalkInto into = WalkInto::Operands,
              std::source_location where = std::source_location::current()) {
  return !preorder_walk(
      pool, root, [&](ExprId id) { return holds(id) ? WalkStep::Stop : WalkStep::Enter; }, into, where);
}
template <class Pred>
bool all_nodes(const ExprPool& pool, ExprId root, Pred&& holds, WalkInto into = WalkInto::Operands,
               std::source_location where = std::source_location::current()) {
  return preorder_walk(
      pool, root, [&](ExprId id) { return holds(id) ? WalkStep::Enter : WalkStep::Stop; }, into, where);
}

// The same through the children that `children(id)` gives.
template <class Pred, class Children>
  requires std::invocable<Children&, ExprId>
bool any_node(const ExprPool& pool, ExprId root, Pred&& holds, Children&& children,
              std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return !walk.preorder(
      root, [&](ExprId id) { return holds(id) ? WalkStep::Stop : WalkStep::Enter; }, std::forward<Children>(children));
}
template <class Pred, class Children>
  requires std::invocable<Children&, ExprId>
bool all_nodes(const ExprPool& pool, ExprId root, Pred&& holds, Children&& children,
               std::source_location where = std::source_location::current()) {
  ExprWalk walk(pool, where);
  return walk.preorder(
      root, [&](ExprId id) { return holds(id) ? WalkStep::Enter : WalkStep::Stop; }, std::forward<Children>(children));
}

// The nodes reached from `root`, children before their parent, each once.
IdList postorder_list(const ExprPool& pool, ExprId root, WalkInto into = WalkInto::Operands,
                      std::source_location where = std::source_location::current());

}  // namespace talvoro
