// Node constructors and the canonical form that all code relies on.
//
// Canonical form at construction (and nothing more):
//  - add() flattens nested sums and orders the summands by ascending id;
//  - mul() flattens nested products, and orders the factors by ascending id when every factor
//    is commutative (otherwise the flattened order is kept);
//  - intern() turns an empty sum into 0, an empty product into 1, a one-element sum or product
//    into its element, a rational with denominator 1 into an integer, and a negative zero or
//    sign-bit NaN float into a positive one.
// Numbers are not folded, identities (x + 0, x * 1, x^1) are not applied, repeated terms are
// not merged and predicates are not simplified: that is the simplifier's work.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kernel/pool.hpp"

namespace talvoro {

class BudgetTimeError;  // budget/budget.hpp, which callers of the checked constructors include

// Flattening stops (the list is kept as given) when it would produce more than this many ids.
inline constexpr std::size_t kFlattenCap = 131072;

// The children of nested nodes of `kind` (Add or Mul) spliced in, left to right, at any depth.
// Returns the list unchanged when nothing is nested or when the result would exceed the cap.
IdList flatten_args(const ExprPool& pool, NodeKind kind, IdList args);

ExprId add(const ExprPool& pool, IdList args);
ExprId mul(const ExprPool& pool, IdList args);
// The same nodes for argument lists of any length (the bulk constructors): the scan and the
// flattening poll cancellation and tick the thread's budget every few thousand ids, and a
// stop is returned in place of the node.
std::expected<ExprId, BudgetTimeError> add_checked(const ExprPool& pool, IdList args);
std::expected<ExprId, BudgetTimeError> mul_checked(const ExprPool& pool, IdList args);
ExprId pow(const ExprPool& pool, ExprId base, ExprId exp);
ExprId forall(const ExprPool& pool, ExprId var, ExprId body);
ExprId exists(const ExprPool& pool, ExprId var, ExprId body);
ExprId big_o(const ExprPool& pool, ExprId arg);
ExprId piecewise(const ExprPool& pool, std::vector<std::pair<ExprId, ExprId>> branches, ExprId default_value);

ExprId pred_lt(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_le(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_gt(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_ge(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_eq(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_ne(const ExprPool& pool, ExprId a, ExprId b);
ExprId pred_and(const ExprPool& pool, IdList args);
ExprId pred_or(const ExprPool& pool, IdList args);
ExprId pred_not(const ExprPool& pool, ExprId a);
ExprId pred_true(const ExprPool& pool);
ExprId pred_false(const ExprPool& pool);

// The Symbol "I" of domain Complex (commutative).
ExprId imaginary_unit(const ExprPool& pool);
// The Symbol "∞" of domain Positive (commutative).
ExprId pos_infinity(const ExprPool& pool);
// True for a Symbol named "I" of domain Complex, whatever its commutative flag.
bool is_imaginary_unit(const ExprPool& pool, ExprId id);
// +∞: the Symbol "∞" of domain Positive, as pos_infinity makes it (a Real one is accepted too).
bool is_pos_infinity(ExprId e, const ExprPool& pool);
// A Symbol named "∞", whatever its domain and commutative flag: what the limit engine reads as
// +∞, and what canonical_infinities (helpers.hpp) turns into pos_infinity.
bool is_infinity_named(const ExprPool& pool, ExprId e);
// −∞: the product of exactly the Integer −1 and +∞, in either order.
bool is_neg_infinity(ExprId e, const ExprPool& pool);

ExprId expr_from_i64(const ExprPool& pool, std::int64_t v);
ExprId expr_one(const ExprPool& pool);
ExprId integer_to_expr(const ExprPool& pool, BigInt v);
// The Integer of the numerator when the denominator is 1, else the canonical Rational.
ExprId rational_to_expr(const ExprPool& pool, BigRat q);
// A Float of `prec` bits holding v rounded to nearest; prec 0 is the fatal "precision out of range".
ExprId float_from_f64(const ExprPool& pool, std::uint32_t prec, double v);
// −a as the product (−1)·a, and a/b as the product a·b^(−1); nothing is folded.
ExprId expr_neg(const ExprPool& pool, ExprId a);
ExprId expr_div(const ExprPool& pool, ExprId a, ExprId b);
// t itself when c = 1, else mul([c, t]).
ExprId scale_by_rational(const ExprPool& pool, const BigRat& c, ExprId t);
// The polynomial with coefficients `coeffs` (lowest degree first) in x, as a sum of terms
// c, mul([c, x]), mul([c, pow(x, i)]); zero coefficients are left out, ones are kept.
ExprId rat_poly_to_expr(const ExprPool& pool, ExprId x, std::span<const BigRat> coeffs);

}  // namespace talvoro
