// Walkers and rewriters over pool expressions that most of the core shares: the occurrence
// (dependency) test, symbol collectors, operand lists, the numeric-coefficient split,
// capture-avoiding substitution, the piecewise expansion of two-argument min/max and a few
// one-line builders.
//
// None of them keeps state between calls, and none fails except through the pool's own
// "ExprPool: ExprId out of range" assertion on an id without an entry. Every walker visits
// each distinct node once (a visited set or a memo by id), so expressions with heavy sharing
// stay linear in their number of distinct nodes, and none recurses on the native stack, so
// depth is bounded by memory only.
//
// The collectors differ on purpose; callers rely on the differences:
//   free_symbols / collect_symbols_into  every node kind is entered, bound variables, "pi",
//                                        "I" and "∞" included;
//   collect_free_symbols                 only Add, Mul, Pow and Func are entered; "pi" and the
//                                        imaginary unit are skipped; first-occurrence order;
//   free_symbols_sorted                  refuses anything that is not polynomial-like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;
class BudgetTimeError;  // budget/budget.hpp, which callers of subs include

// Keys are whole sub-expressions (not only symbols), values their replacements, one pool.
using SubsMap = absl::flat_hash_map<ExprId, ExprId>;
using IdSet = absl::flat_hash_set<ExprId>;
using OrderedIdSet = absl::btree_set<ExprId>;

// ---------------------------------------------------------------- walkers and collectors
//
// The walks below (and subs) count their nodes on the thread's work meter (budget/poll.hpp):
// inside a BudgetStopScope, past the wall clock of the thread's budget or once cancellation is
// requested, they throw BudgetStop.

// True when `target` occurs in `expr`, binder-aware: a Forall/Exists whose variable is the
// target hides its body, a RootSum whose variable is the target hides its body (its
// polynomial is always searched), and a binder's variable itself is never searched. An
// expression always occurs in itself.
bool occurs_in(const ExprPool& pool, ExprId expr, ExprId target);

// Every Symbol reached through every kind of child, once each, in ascending id order.
IdList free_symbols(const ExprPool& pool, ExprId expr);

// Adds every Symbol reached through every kind of child to `out`.
void collect_symbols_into(const ExprPool& pool, ExprId expr, OrderedIdSet& out);

// Appends the symbols reached through Add, Mul (all children), Pow (base, then exponent) and
// Func (arguments) in left-to-right first-occurrence order, skipping those already in `out`,
// any symbol named "pi" and the imaginary unit. Other node kinds are not entered.
void collect_free_symbols(const ExprPool& pool, ExprId expr, IdList& out);

struct PolynomialSymbols {
  IdList symbols;       // ascending id order
  std::size_t visited;  // distinct sub-expressions visited, the root and the leaves included
};

// Whether `id` is a symbol that stands for no finite value: one named "infinity", "inf", "zoo",
// "nan", "NaN" or "oo".
bool is_non_finite_symbol(const ExprPool& pool, ExprId id);

// The variables of a polynomial-like expression: numbers (floats included), symbols, and
// Add, Mul, Pow and Func over such. Nothing when the expression holds any other node kind,
// the imaginary unit, or a symbol named "infinity", "inf", "zoo", "nan", "NaN" or "oo".
std::optional<PolynomialSymbols> free_symbols_sorted(const ExprPool& pool, ExprId expr);

// The direct operands: the children of Add and Mul, [base, exponent] of Pow, the arguments
// of Func, [argument] of BigO; an empty list for every other kind.
IdList operand_ids(const ExprPool& pool, ExprId id);

// As operand_ids, except that BigO gives an empty list too.
IdList node_children(const ExprPool& pool, ExprId id);

// The factors of a Mul in stored order; [id] for any other node.
IdList mul_factors(const ExprPool& pool, ExprId id);

// The operands of a sum with nested sums spliced in, left to right at any depth; [id] for any
// other node. product_operands does the same for products.
IdList sum_operands(const ExprPool& pool, ExprId id);
IdList product_operands(const ExprPool& pool, ExprId id);

// The number of terms that expanding the node would give: an Add its number of operands; a
// Pow of an Add of w terms to an Integer n with 0 <= n < 2^32 gives w^max(n, 1), saturating at
// 2^64 - 1; every other node 1.
std::uint64_t term_count_estimate(const ExprPool& pool, ExprId id);
inline std::uint64_t expansion_term_estimate(const ExprPool& pool, ExprId id) { return term_count_estimate(pool, id); }

// Appends every node reached through node_children and not yet in `visited`, children
// before their parent, marking each in `visited`. Sharing `visited` across calls lists every
// node of several roots once.
void postorder_nodes(const ExprPool& pool, ExprId expr, IdSet& visited, IdList& out);

// The exact value of an Integer (as n/1) or a Rational; nothing for every other node.
std::optional<BigRat> expr_as_rational(const ExprPool& pool, ExprId id);

// ---------------------------------------------------------------- rewriters and builders

// `expr` with every sub-expression that is a key of `mapping` replaced by its value. A
// replacement is not rewritten again. Sums and products whose children changed are rebuilt
// through add/mul (flattened and ordered again); other nodes are re-interned with the same
// kind; nothing is simplified. Binders (Forall, Exists, and RootSum over its polynomial and
// body) never substitute for their bound variable, and rename it to a fresh symbol ("x_1",
// "x_2", ...) when a replacement would otherwise capture it. The walk polls cancellation and
// ticks the thread's budget every thousand or so nodes: a stop is returned in place of the
// result, except that inside a BudgetStopScope a wall-clock or cancellation stop throws
// BudgetStop (as the walks above).
std::expected<ExprId, BudgetTimeError> subs(const ExprPool& pool, ExprId expr, const SubsMap& mapping);

// `expr` with every Symbol named "∞" (is_infinity_named) that is not pos_infinity itself
// replaced by pos_infinity. The engines compare bounds and points with the id of pos_infinity,
// while pool.symbol("∞") interns a symbol of the ambient domain (Real by default): the entry
// points that take a bound or a point bring it to this one spelling first, so +∞ and −∞ mean
// the same to all of them. `expr` itself when it holds no such symbol, found by one flag read
// when it holds no non-finite node at all. Stops as subs does.
std::expected<ExprId, BudgetTimeError> canonical_infinities(const ExprPool& pool, ExprId expr);

// `expr` with every Func "max"/"min" of exactly two arguments inside sums, products, powers
// and function arguments turned into a Piecewise:
//   max(a, b) -> Piecewise[(a >= b, a)] default b,   min(a, b) -> Piecewise[(b >= a, a)] default b.
// Piecewise, Predicate and every other kind are left as they are, without looking inside.
ExprId expand_min_max(const ExprPool& pool, ExprId expr);

// An exact numeric coefficient: an integer as long as only integers took part, a rational as
// soon as a rational did.
using NumericCoefficient = std::variant<BigInt, BigRat>;

struct CoefficientSplit {
  std::optional<NumericCoefficient> coefficient;  // absent when the term has no numeric factor
  ExprId rest;
};

// term = coefficient * rest. Integer factors (and Rational factors when `rationals_count`)
// of a product, or the term itself when it is such a number, form the coefficient; floats
// never do. Without a numeric factor the rest is the term itself.
CoefficientSplit split_numeric_coefficient(const ExprPool& pool, ExprId term, bool rationals_count);

struct RationalFactorSplit {
  BigRat coefficient;  // the product of the Integer and Rational factors; 1 when there is none
  IdList others;       // every other factor, floats included, in stored order
};

// The factors of `term` (mul_factors) split into their exact rational product and the rest,
// as the displays show a product: coefficient first, then the remaining factors.
RationalFactorSplit split_rational_factors(const ExprPool& pool, ExprId term);

// a - b as the kernel writes it: add([a, mul([-1, b])]).
ExprId expr_sub(const ExprPool& pool, ExprId a, ExprId b);

// [pow(x, exponent) for x in xs], in order.
IdList pow_each(const ExprPool& pool, std::span<const ExprId> xs, ExprId exponent);

}  // namespace talvoro
