/*
 * Selects which children a walk enters and collects a post-order walk into a list.
 */
#include "kernel/walk.hpp"

namespace talvoro {

std::span<const ExprId> walk_children(const ExprPool& pool, ExprId id, WalkInto into) {
  if (into == WalkInto::All) return pool.args(id);
  switch (pool.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func: return pool.args(id);
    // The base is a power's first argument, so first(1) drops the exponent.
    case NodeKind::Pow: return into == WalkInto::Bases ? pool.args(id).first(1) : pool.args(id);
    default: return {};
  }
}

IdList postorder_list(const ExprPool& pool, ExprId root, WalkInto into, std::source_location where) {
  IdList out;
  // The visitor returns nothing, so it never stops the walk.
  postorder_walk(pool, root, [&](ExprId id) { out.push_back(id); }, into, where);
  return out;
}

}  // namespace talvoro
