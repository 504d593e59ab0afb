// Graphviz export of the expression DAG below one node.
//
// One box per distinct node (named "n" and its id), one arrow per parent-child occurrence, so
// a shared subexpression appears once with several incoming arrows. Nodes are written in
// depth-first pre-order; the arrow to a child follows the child's whole subtree. The walk keeps
// a stack of its own in place of recursion, so any depth exports on any thread.
#pragma once

#include <expected>
#include <string>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The complete DOT text ("digraph expr { ... }") of the DAG below `id`.
std::string to_dot(const ExprPool& pool, ExprId id);
// The same text under the calling thread's budget: the walk polls cancellation, ticks the
// budget and counts its text against the innermost frame's byte limit after every 1024 nodes
// and every 64 KiB of text, and before a long number is converted (kernel/print_meter.hpp);
// it stops with the failing check's error.
std::expected<std::string, BudgetError> to_dot_checked(const ExprPool& pool, ExprId id);

}  // namespace talvoro
