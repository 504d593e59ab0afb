// The Python functions of the rule-based simplifier: simplify and its family, user rules and
// pattern matching, simplification by equality saturation, and the classes RewriteRule and
// EgraphConfig.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_derived_result_context_simplify_def;
extern bind::Function py_simplify_def;
extern bind::Function py_simplify_egraph_def;
extern bind::Function py_simplify_egraph_with_def;
extern bind::Function py_simplify_with_def;
extern bind::Function py_simplify_expanded_def;
extern bind::Function py_simplify_trig_def;
extern bind::Function py_simplify_trig_normal_form_def;
extern bind::Function py_simplify_log_exp_def;
extern bind::Function py_match_pattern_def;
extern bind::Function py_make_rule_def;
extern bind::Function py_simplify_par_def;
extern bind::Function py_simplify_redex_def;
extern bind::Function py_simplify_auto_def;
extern bind::Function py_simplify_strategy_def;
extern bind::Function py_collect_like_terms_def;
extern bind::Function py_simplify_pauli_def;
extern bind::Function py_simplify_clifford_orthogonal_def;

// The classes RewriteRule and EgraphConfig, created on first use.
bind::PyRef rewrite_rule_class();
bind::PyRef egraph_config_class();

// The hooks the simplifier registers with the core at start-up (differentiation finishes with
// simplify; assumption contexts consult the satisfiability procedure).
void install_core_hooks() noexcept;

}  // namespace talvoro::py
