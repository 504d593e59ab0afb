// The conditional post-pass: rewrites whose truth depends on facts (the square root of a
// square, logarithms of products, quotients and powers, exp of log, sums of logs, a zeroth
// power, a product with its own inverse), done after the rule loop's fixed point.
//
// It does not rewrite in place: each accepted rewrite of a node becomes a union in the colored
// layer of a union-find over the expression's nodes (valid under the facts), the layers are
// closed under congruence, and the expression is read back from the class representatives.
// At most 32 iterations; every merge is one derivation step carrying its side conditions.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "assume/fact.hpp"
#include "simplify/derivation.hpp"

namespace talvoro {

class ExprPool;

struct ConditionalRewrite {
  ExprId result = 0;
  std::vector<Fact> side_conditions;
};

// Whether the facts imply `required`: NonZero(e) by NonZero(e) or Positive(e); Positive(e)
// only by Positive(e); InDomain(e, d) by InDomain(e, d), by InDomain(e, Positive) for d
// NonNegative or NonZero, and by any non-Complex InDomain(e, ·) for d Real.
bool fact_holds(const Fact& required, const std::vector<Fact>& facts);

// The nine conditional rules, in order: sqrt_of_square_positive, abs_of_positive,
// log_of_product_positive, exp_of_log, sum_of_logs, log_of_pow, log_of_quotient,
// pow_zero_nonzero, mul_inverse_nonzero.
inline constexpr std::size_t kConditionalRuleCount = 9;
std::string_view conditional_rule_name(std::size_t i);
std::optional<ConditionalRewrite> apply_conditional_rule(std::size_t i, ExprId node, const ExprPool& pool);

// (steps, result).
std::pair<DerivationLog, ExprId> conditional_post_pass(ExprId expr, const ExprPool& pool,
                                                       const std::vector<Fact>& facts);

}  // namespace talvoro
