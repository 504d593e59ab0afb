// The parallel strategies of the rule engine, over the process-wide work-stealing pool:
//   simplify_par    fork-join: the recursive walk of run_rules, forking the operands of sums
//                   and products with 4 or more operands (wide expressions);
//   simplify_redex  level scheduling: the distinct nodes bucketed by height, each level
//                   rewritten concurrently when it holds 8 or more nodes (deep, narrow
//                   expressions); its log order is fixed: by height, then discovery order;
//   simplify_auto   one of the two, by prefers_level_scheduling.
// Both use the rules, node loop, rebuild rules and post-pass of run_rules and, when no stop
// intervenes, reach its value. Both poll cancellation and tick the calling thread's budget once
// per iteration; a stop keeps the value reached.
#pragma once

#include "simplify/rules.hpp"

namespace talvoro {

SimplifyResult simplify_par(ExprId expr, const ExprPool& pool, const SimplifyConfig& config);
SimplifyResult simplify_par_default(ExprId expr, const ExprPool& pool);
SimplifyResult simplify_redex(ExprId expr, const ExprPool& pool, const SimplifyConfig& config);
SimplifyResult simplify_redex_default(ExprId expr, const ExprPool& pool);
SimplifyResult simplify_auto(ExprId expr, const ExprPool& pool);

// True when the pool has fewer than 8 threads, or the expression's distinct nodes per level
// N / (H + 1) are fewer than 8.
bool prefers_level_scheduling(ExprId expr, const ExprPool& pool);

// The number of threads of the process-wide work-stealing pool.
unsigned parallel_pool_threads();

}  // namespace talvoro
