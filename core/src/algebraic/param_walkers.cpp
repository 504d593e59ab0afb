// Two searches of one shape over an expression DAG: every node reachable from the root is
// visited once (the caller's visited set), a child function gives the node's children and a
// mark, and the search stops at the first marked node, in the kernel's pre-order walk.
#include "algebraic/generator_subst.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

using WalkerChildren = IdList (*)(const ExprPool&, ExprId, bool&);

bool walker_search(const ExprPool& pool, ExprId root, IdSet& visited, WalkerChildren children) {
  ExprWalk walk(pool, visited);
  IdList kids;
  return !walk.preorder(
      root,
      [&](ExprId id) {
        bool mark = false;
        kids = children(pool, id, mark);
        return mark ? WalkStep::Stop : WalkStep::Enter;
      },
      [&](ExprId) -> const IdList& { return kids; });
}

}  // namespace

IdList children_marking_parameter_symbols(const ExprPool& pool, ExprId id, bool& mark) {
  mark = false;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const std::string_view name = pool.symbol_name(id);
      mark = name.size() >= 6 && (name.starts_with("$euler") || name.starts_with("$param"));
      return {};
    }
    case NodeKind::RootSum: return {pool.root_sum_poly(id), pool.root_sum_var(id), pool.root_sum_body(id)};
    default: return node_children(pool, id);
  }
}

IdList children_marking_root_sums(const ExprPool& pool, ExprId id, bool& mark) {
  mark = pool.kind(id) == NodeKind::RootSum;
  return mark ? IdList{} : node_children(pool, id);
}

bool contains_parameter_symbol(const ExprPool& pool, ExprId e, IdSet& visited) {
  return walker_search(pool, e, visited, &children_marking_parameter_symbols);
}

bool search_marked_root_sum(const ExprPool& pool, ExprId e, IdSet& visited) {
  return walker_search(pool, e, visited, &children_marking_root_sums);
}

}  // namespace talvoro
