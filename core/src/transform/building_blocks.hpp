// The small pieces the six transforms share: checkpoints, message texts, builders and the
// recognisers that read an expression as affine, monomial or quadratic in a variable.
//
// Recognisers work on operands as they stand (sums and products in stored order, no
// simplification) and compare with literals by id, so only a literal 0 or 1 counts as one.
//
// Budget and cancellation: the transforms call transform_checkpoint() at every recursion
// step. A stop is parked on the thread (pending_budget_error_slot, budget/budget.hpp) and the
// transform then fails with its own error carrying kTransformStoppedMessage; the helpers below
// that can be stopped (subs_one, factorial_expr) answer nothing after parking. A stop inside
// `simplify` leaves the expression reached so far: the simplifier's stop is sticky (the
// cancellation flag stays set, an exhausted budget refuses every later tick), so the next
// checkpoint catches it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;
class SideConditions;

// ---------------------------------------------------------------- checkpoints and texts

// False when a stop is parked on the thread, or cancellation or the budget stops now (the stop
// is then parked); true otherwise.
bool transform_checkpoint();
// Whether a stop is parked on the calling thread.
bool transform_stop_parked();

// The plain display of e for a message (kernel/display.hpp), cut after 64 KiB with "…": a
// shared sub-expression is written at each occurrence, so the full text of a small DAG can be
// exponentially long.
std::string transform_text(const ExprPool& pool, ExprId e);

// The detail of the refusal of a transform whose variable of integration or summation is not a
// symbol: "a transform in {v}, which is not a symbol: the {role} variable must be a symbol".
// Nothing for a symbol. (The transforms integrate or sum over that variable; over an expression
// there is nothing to integrate over, and the partial fractions would treat every symbol of it
// as a parameter.)
std::optional<std::string> transform_variable_refusal(const ExprPool& pool, ExprId v, std::string_view role);

// ---------------------------------------------------------------- builders

ExprId int_expr(const ExprPool& pool, std::int64_t v);
// e is the interned Integer v (so only a literal counts).
bool is_int_literal(const ExprPool& pool, ExprId e, std::int64_t v);
// The product −1·e, not simplified.
ExprId neg_expr(const ExprPool& pool, ExprId e);
// e^(−1).
ExprId recip_expr(const ExprPool& pool, ExprId e);
// The value of the default simplifier, its derivation dropped.
ExprId simplified(const ExprPool& pool, ExprId e);
// e with `from` replaced by `to`; nothing when the walk was stopped (the stop is parked).
std::optional<ExprId> subs_one(const ExprPool& pool, ExprId e, ExprId from, ExprId to);
// Integer 1 for no operand, the operand for one, else their mul / add.
ExprId product_of(const ExprPool& pool, IdList factors);
ExprId sum_of(const ExprPool& pool, IdList terms);
// The product of `factors` without the one at index i.
ExprId product_without(const ExprPool& pool, std::span<const ExprId> factors, std::size_t i);
// The operands of a product, or [e].
IdList factor_list(const ExprPool& pool, ExprId e);
// The operands of a sum, or [e].
IdList term_list(const ExprPool& pool, ExprId e);
// The function application name(arg).
ExprId func1(const ExprPool& pool, const char* name, ExprId arg);
// The single argument of a function application named `name` with exactly one argument.
std::optional<ExprId> func1_arg(const ExprPool& pool, ExprId e, const char* name);

// The value of an Integer node in [0, 2^64).
std::optional<std::uint64_t> small_nonneg_int(const ExprPool& pool, ExprId e);
// The Integer n! by FLINT, after the allocation check of its log2(n!) bits; nothing when that
// check refuses (the budget error is parked).
std::optional<ExprId> factorial_expr(const ExprPool& pool, std::uint64_t n);

// ---------------------------------------------------------------- recognisers

struct AffineParts {
  ExprId k = 0;  // coefficient of the variable
  ExprId c = 0;  // the part free of it
};

// c with e = c·key, c free of var: e = key gives 1; a product with key among its operands (the
// first occurrence) whose other operands are free of var gives their product.
std::optional<ExprId> monomial_coefficient(const ExprPool& pool, ExprId e, ExprId key, ExprId var);
// e = x gives (1, 0), e free of x gives (0, e), a product with x among its operands and the
// others free of x gives (their product, 0); nothing otherwise.
std::optional<AffineParts> linear_term(const ExprPool& pool, ExprId e, ExprId x);
// e = k·x + c with k and c free of x: x, expressions free of x, products as linear_term, and
// sums whose x-dependent terms are all such products (k the sum of their coefficients, c the
// sum of the x-free terms, neither simplified). Nothing for every other shape.
std::optional<AffineParts> affine_in(const ExprPool& pool, ExprId e, ExprId x);

// The unilateral hypothesis a ≥ 0 of a Heaviside or Dirac shift (or a delay): a negative
// literal or a provably negative a refutes it and gives the refutation message (it begins with
// "unilateral hypothesis refuted: "); otherwise InDomain(a, NonNegative) is pushed into `sc`
// unless it holds, and nothing is returned.
std::optional<std::string> check_unilateral_shift(const ExprPool& pool, ExprId a, SideConditions& sc);

}  // namespace talvoro
