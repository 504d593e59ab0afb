// Graphviz export of the expression DAG below one node.
//
// One box per distinct node (named "n" and its id), one arrow per parent-child occurrence, so
// a shared subexpression appears once with several incoming arrows. Nodes are written in
// depth-first pre-order; the arrow to a child follows the child's whole subtree. The walk
// recurses once per level, so callers that take expressions from outside bound their depth.
#pragma once

#include <string>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The complete DOT text ("digraph expr { ... }") of the DAG below `id`.
std::string to_dot(const ExprPool& pool, ExprId id);

}  // namespace talvoro
