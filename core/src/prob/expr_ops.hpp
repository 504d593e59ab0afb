// The structural operations on expressions that the expectation reductions use: reading an
// expression as a polynomial in one variable, finding the kink of a payoff, distributing
// products over sums and splitting a term into its constant and variable parts. Each is bounded
// by a fixed depth or size and gives up (an ordinary result) instead of growing without limit.
#pragma once

#include <optional>
#include <utility>

#include "kernel/expr.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::prob {

// A two-argument max or min whose switch point is linear in the variable: the call equals
// `below` for values of the variable below `at` and `above` above it.
struct Kink {
  ExprId node = 0;
  ExprId below = 0;
  ExprId above = 0;
  ExprId at = 0;
};

// The coefficients of e as a polynomial in v, degree 0 first (not simplified); none past depth
// 16, for a product of more than 13 coefficients, a power other than an Integer 0 … 12, or any
// other node that contains v.
std::optional<IdList> poly_coefficients(const ExprPool& pool, ExprId e, ExprId v, std::uint32_t depth = 0);
// The same with every coefficient simplified.
std::optional<IdList> poly_coefficients_simplified(const ExprPool& pool, ExprId e, ExprId v);
std::optional<Kink> find_kink(const ExprPool& pool, ExprId e, ExprId v);
// Products of sums multiplied out, up to nesting depth 8 and 64 combinations per product.
ExprId distribute_products(const ExprPool& pool, ExprId e, std::uint32_t depth = 0);
// (coefficient, z-part): the simplified product of the factors free of z, and the product of
// the others with all top-level exponentials merged into one.
std::pair<ExprId, ExprId> split_term(const ExprPool& pool, ExprId t, ExprId z);
// known_z when bound is known_x, else z_of_x at x = bound, simplified.
ExprId standard_bound(const ExprPool& pool, ExprId bound, ExprId x, ExprId z_of_x, ExprId known_x, ExprId known_z);

}  // namespace talvoro::prob
