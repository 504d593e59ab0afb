// The special-purpose rule lists and the entries that run them.
#pragma once

#include <vector>

#include "simplify/rules.hpp"

namespace talvoro {

// flatten_mul, flatten_add, sin_neg, cos_neg, tan_expand, sin_sq_plus_cos_sq,
// cosh_sq_minus_sinh_sq, sin_double_angle, cos_double_angle, sin_angle_sub, cos_angle_sub.
RuleList trig_rules();
// The default list with expansion, then sin_neg, cos_neg, sin_sq_plus_cos_sq,
// pythagorean_multi_angle: reduces to the basis of sin/cos monomials.
RuleList trig_normal_form_rules();
// log_of_exp, product_of_exps, pow_of_exp, collect_add_terms.
RuleList log_exp_rules();
RuleList pauli_rules();
RuleList clifford_orthogonal_rules();

// trig_rules, no facts, 100 iterations, no expansion.
SimplifyResult simplify_trig(ExprId expr, const ExprPool& pool);
// trig_normal_form_rules with expansion, 100 iterations.
SimplifyResult simplify_trig_normal_form(ExprId expr, const ExprPool& pool);
// The logarithm-exponential list with the caller's facts, 100 iterations.
SimplifyResult simplify_log_exp(ExprId expr, const ExprPool& pool, std::vector<Fact> facts);
// The default list followed by the Pauli (Clifford) rule, no facts, 100 iterations.
SimplifyResult simplify_pauli(ExprId expr, const ExprPool& pool);
SimplifyResult simplify_clifford_orthogonal(ExprId expr, const ExprPool& pool);

}  // namespace talvoro
