// The apply functions of the built-in rules, one per rule, grouped by the file that holds them.
// Internal to the simplifier: the rule table (rules.cpp) and the clean-up passes use them.
#pragma once

#include <optional>

#include "simplify/rules.hpp"

namespace talvoro::simp {

using MaybeRewrite = std::optional<Rewrite>;

// Identity and flattening rules (rules_identity.cpp).
MaybeRewrite flatten_mul(ExprId id, const ExprPool& pool);
MaybeRewrite flatten_add(ExprId id, const ExprPool& pool);
MaybeRewrite add_zero(ExprId id, const ExprPool& pool);
MaybeRewrite mul_zero(ExprId id, const ExprPool& pool);
MaybeRewrite mul_one(ExprId id, const ExprPool& pool);
MaybeRewrite pow_zero(ExprId id, const ExprPool& pool);
MaybeRewrite pow_one(ExprId id, const ExprPool& pool);
MaybeRewrite distribute_neg_over_add(ExprId id, const ExprPool& pool);
MaybeRewrite sqrt_of_even_power(ExprId id, const ExprPool& pool);

// Constant folding and collection (rules_fold.cpp).
MaybeRewrite const_fold(ExprId id, const ExprPool& pool);
MaybeRewrite sqrt_integer(ExprId id, const ExprPool& pool);
MaybeRewrite collect_add_terms(ExprId id, const ExprPool& pool);
MaybeRewrite collect_mul_factors(ExprId id, const ExprPool& pool);
// The size guard of folded powers: |n| times the larger bit length of q at most 65536.
bool pow_size_guard(const BigRat& q, const BigInt& n);

// Canonical order, expansion and exponentials (rules_order.cpp).
MaybeRewrite canonical_order(ExprId id, const ExprPool& pool);
MaybeRewrite expand_mul(ExprId id, const ExprPool& pool);
MaybeRewrite expand_pow(ExprId id, const ExprPool& pool);
MaybeRewrite exp_pow(ExprId id, const ExprPool& pool);
MaybeRewrite collect_exp(ExprId id, const ExprPool& pool);
MaybeRewrite primitive_simplify(ExprId id, const ExprPool& pool);

// Trigonometric rules (rulesets_trig.cpp).
MaybeRewrite sin_neg(ExprId id, const ExprPool& pool);
MaybeRewrite cos_neg(ExprId id, const ExprPool& pool);
MaybeRewrite tan_expand(ExprId id, const ExprPool& pool);
MaybeRewrite sin_sq_plus_cos_sq(ExprId id, const ExprPool& pool);
MaybeRewrite cosh_sq_minus_sinh_sq(ExprId id, const ExprPool& pool);
MaybeRewrite sin_double_angle(ExprId id, const ExprPool& pool);
MaybeRewrite cos_double_angle(ExprId id, const ExprPool& pool);
MaybeRewrite sin_angle_sub(ExprId id, const ExprPool& pool);
MaybeRewrite cos_angle_sub(ExprId id, const ExprPool& pool);
MaybeRewrite pythagorean_multi_angle(ExprId id, const ExprPool& pool);

// Logarithm-exponential, Pauli and Clifford rules (rulesets_logexp.cpp).
MaybeRewrite log_of_exp(ExprId id, const ExprPool& pool);
MaybeRewrite product_of_exps(ExprId id, const ExprPool& pool);
MaybeRewrite pow_of_exp(ExprId id, const ExprPool& pool);
MaybeRewrite pauli_algebra(ExprId id, const ExprPool& pool);
MaybeRewrite clifford_orthogonal(ExprId id, const ExprPool& pool);

}  // namespace talvoro::simp
