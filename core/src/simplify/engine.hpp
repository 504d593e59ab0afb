// The sequential rule engine and its entries with fixed settings.
//
// run_rules repeats a memoised bottom-up pass over the expression until it stops changing, at
// most max_iterations times. Every node step rebuilds the node from its simplified children and
// tries the rules in list order, starting again at the first rule after every rewrite. The
// cancellation flag and the thread's budget are consulted once per pass and once per rewrite,
// and the wall clock and the cancellation flag at every node; a stop ends the run with the
// expression reached so far, never with an error: the value of the last whole pass (with the
// rewrites of the root's own rules when the stop came there), the log its derivation. Afterwards the
// fact stage collects the domain facts of the result and, when any fact is known, runs the
// conditional post-pass. Every rewrite is recorded in the result's derivation log, in
// depth-first post-order within a pass.
//
// A node step ends at a rewrite whose result it already produced, so rules that undo each
// other at one node terminate.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "simplify/rules.hpp"

namespace talvoro {

struct AssumptionContext;

// The memo of one run: node -> (what it became, final). A final entry stayed unchanged in its
// pass with no step and only final children below it; later passes never walk it again.
struct MemoEntry {
  ExprId result = 0;
  bool final = false;
};
using RewriteMemo = absl::flat_hash_map<ExprId, MemoEntry>;

SimplifyResult run_rules(ExprId expr, const ExprPool& pool, const RuleList& rules, SimplifyConfig config);

// The default rules, no facts, 100 iterations, no expansion.
SimplifyResult simplify(ExprId expr, const ExprPool& pool);

// The default rules with the context's facts and the expression's domain facts, 100
// iterations, no expansion (the context's predicates play no part).
SimplifyResult simplify_under_assumptions(const AssumptionContext& context, ExprId expr, const ExprPool& pool);

// Every input simplified with the default rules and one shared memo; no fact stage.
std::vector<SimplifyResult> simplify_batch(std::span<const ExprId> exprs, const ExprPool& pool);

// (a·b·…)^n -> a^n·b^n·… for every Integer n, memoised by `memo` (kept by the caller).
ExprId distribute_integer_powers(ExprId expr, const ExprPool& pool, absl::flat_hash_map<ExprId, ExprId>& memo);

// The thread's expansion-limit notes: powers that expand_pow refused (at most 64, distinct).
void record_expand_limit(ExprId expr);
// Takes the notes as "expand_pow_limit_reached" steps (before = after = the power).
DerivationLog note_expand_limit();
void clear_expand_limit_notes();

// The pieces of the engine that the deep-expression guard and the parallel strategies reuse.
// Rules at one node until none applies (polls cancellation and ticks the budget per rewrite).
std::pair<ExprId, DerivationLog> apply_rules_at_node(ExprId expr, const ExprPool& pool, const RuleList& rules);
// The node's children through rewrite_pass, then the node kept or rebuilt.
std::pair<ExprId, DerivationLog> rewrite_children(ExprId expr, const ExprPool& pool, const RuleList& rules,
                                                  RewriteMemo& memo);
std::pair<ExprId, DerivationLog> rewrite_pass(ExprId expr, const ExprPool& pool, const RuleList& rules,
                                              RewriteMemo& memo);
bool children_final(ExprId expr, const ExprPool& pool, const RewriteMemo& memo);

// The node rebuilt from new children, by the keep-or-rebuild rules of the engine: `children`
// are the new ids of the visited children in visiting order (engine_children order).
ExprId rebuild_node(ExprId expr, const ExprPool& pool, std::span<const ExprId> children);
// e with every sum, product, power and application n that `enter` accepts replaced by at(n'),
// n' being n rebuilt over the images of its operands (children first, each distinct node once);
// a node `enter` refuses, and every node of another kind, is kept as it is.
ExprId map_nodes_bottom_up(ExprId e, const ExprPool& pool, absl::FunctionRef<bool(ExprId)> enter,
                           absl::FunctionRef<ExprId(ExprId)> at);
// The children the engine visits: Add/Mul/Func/Predicate operands, Pow base and exponent,
// Piecewise values then default, Forall/Exists body, BigO argument; none for the rest.
void engine_children(ExprId expr, const ExprPool& pool, std::vector<ExprId>& out);

// The fact stage that ends every run: the domain facts of out.value are added to `facts`, and
// when the list is not empty the conditional post-pass rewrites out.value, appending its steps.
void run_fact_stage(const ExprPool& pool, std::vector<Fact> facts, SimplifyResult& out);
// Cancellation or a refused budget tick.
bool engine_stop_requested();

// Room for a rule's tables of `entries` entries and `bytes` bytes in all (vectors, and hash
// tables as hash_table_bytes counts them). Under an address-space limit an allocation that
// fails inside a hash table's growth cannot be undone (the table is left broken), so a rule
// about to build large tables asks first; a rule has no error channel, and the refusal
// unwinds to the caller's boundary as a BudgetRefusal. Tables under kRoomCheckedEntries
// entries are not checked.
inline constexpr std::size_t kRoomCheckedEntries = 4096;
void ensure_rule_room(std::size_t entries, std::uint64_t bytes);
// The bytes of a hash table of `entries` slots of `slot_bytes` each, at its capacity.
std::uint64_t hash_table_bytes(std::size_t entries, std::size_t slot_bytes) noexcept;

// Stop requests seen by the current thread's node loops since the flag was last cleared: the
// run loop reads it to end the run after a pass that met a budget stop.
bool node_loop_stopped() noexcept;
void clear_node_loop_stop() noexcept;
void mark_node_loop_stop() noexcept;

}  // namespace talvoro
