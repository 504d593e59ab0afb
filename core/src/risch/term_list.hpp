// An expression read as a polynomial in a tower monomial t (an exp or log node of the
// integrand): the list of its coefficients as expressions, entry k the coefficient of t^k.
//
// Sums are split term by term (at most 20 levels of nested sums), products whose t-part is t or
// integer powers of t give their other factors to the entry of the total power, powers t^k and
// t itself give 1, and whatever does not contain t goes to entry 0. Products and powers of sums
// are not expanded: (t + 1)·x lands whole in entry 0 and (t + 1)^2 is refused. Entries are sums
// built by the kernel's `add` from the Integer 0 they start as; nothing is simplified.
//
// Growing the list is charged to the budget (poly/poly_alloc.hpp, grow_zero_coefficients): a
// stop parks its BudgetError in the thread's Risch budget slot (risch_budget_error_slot), which
// expand_to_term_list empties when it starts. After a none, a parked error means the budget or
// cancellation stopped the decomposition; an empty slot means e is not a polynomial in t of the
// accepted shape.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kTermListDepth = 20;

std::optional<std::vector<ExprId>> expand_to_term_list(ExprId e, ExprId t, const ExprPool& pool);
// Adds m·e into `list`; false when e does not fit or a budget check failed.
bool accumulate_poly_coeffs(ExprId e, ExprId t, const ExprPool& pool, std::vector<ExprId>& list, ExprId m,
                            std::uint32_t depth);
// The node is the Integer 1.
bool is_one(ExprId id, const ExprPool& pool);
// e does not contain g (occurs_in): every kind of node is searched, a Piecewise, predicate,
// quantifier, BigO or RootSum that mentions g included; shared nodes are visited once.
bool is_free_of(ExprId e, ExprId g, const ExprPool& pool);

}  // namespace talvoro
