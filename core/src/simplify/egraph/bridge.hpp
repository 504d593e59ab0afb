// Simplification by equality saturation: the bridge from pool expressions to the e-graph rule
// engine (egraph/).
//
// egraph_simplify writes the expression, with a fixed set of rewrite rules (shrink rules for
// the identities of sums, products and powers, constant folding of 64-bit integers, and the
// Pythagorean identities), as a program of the engine's rule language, runs it on a private
// copy of a prepared engine, reads back the cheapest equivalent term and tidies it with three
// clean-up passes of the rule-based simplifier. The rules part of the program (the preamble)
// depends only on the options; an engine that has run a preamble is kept in a per-thread cache
// of at most 16 engines and copied for each call.
//
// Expressions on which the rules would be unsound (a power with a negative exponent of a base
// that is zero), with a non-commutative symbol, or holding "∞" or a NaN or infinite float go
// to `simplify` instead. Any failure of the engine (a program error, an overflowing constant
// fold, a budget stop or cancellation reaching one of the engine's checkpoints) ends in the
// cleaned-up input; nothing is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"
#include "simplify/rules.hpp"

namespace talvoro {

class ExprPool;

struct EgraphConfig {
  std::uint64_t shrink_iters = 5;
  std::uint64_t explore_iters = 3;
  std::uint64_t const_fold_iters = 3;
  std::optional<std::uint64_t> node_limit;  // most distinct sub-expressions accepted
  std::optional<std::uint64_t> iter_limit;  // cap of each of the three iteration counts
  bool include_trig_rules = true;
  bool include_log_exp_rules = true;  // runs the (empty) explore-log ruleset in disjoint form
  bool disjoint_schedule = true;
};

// The log holds at most one step: "egraph_simplify" (input before, result after) when the
// result differs from the input, or "egraph_node_limit_exceeded" (the input on both sides) when
// node_limit refused it; the inputs handed to `simplify` carry its own log.
SimplifyResult egraph_simplify(ExprId expr, const ExprPool& pool, const EgraphConfig& config);
SimplifyResult egraph_simplify_default(ExprId expr, const ExprPool& pool);
SimplifyResult egraph_simplify_with_config(ExprId expr, const ExprPool& pool, const EgraphConfig& config);

// The zero test that decides whether the compound base of a power with a negative exponent is
// zero (the matrix module's, installed at start-up). Without one, no compound base is proved
// zero.
using EgraphZeroProof = bool (*)(const ExprPool& pool, ExprId id);
void set_egraph_zero_test_hook(EgraphZeroProof hook) noexcept;

// ---- the program texts and the engine cache, also for tests

// The preamble: the Expr datatype, the rulesets and the constant-folding rules.
std::string egraph_preamble_text(const EgraphConfig& config);
// The second text: the bindings, "(let __expr X)", the runs and "(extract __expr)".
std::string egraph_schedule_text(const EgraphConfig& config, std::string_view bindings, std::string_view expr_text);

// The program form of an expression: the tree form (empty bindings) when no compound
// sub-expression is shared, else the shared form (one let line per bound sub-expression).
struct EgraphEncoding {
  bool shared = false;
  std::string bindings;
  std::string expr;
};
EgraphEncoding egraph_encode(const ExprPool& pool, ExprId expr);

// Runs the preamble on a new engine unless this thread's cache has one for it; false when the
// preamble fails (nothing is cached then).
bool egraph_prepare_engine(std::string_view preamble);
// Engines in this thread's cache, and preamble runs made by this thread.
std::size_t egraph_cached_engine_count();
std::uint64_t egraph_preamble_run_count();

}  // namespace talvoro
