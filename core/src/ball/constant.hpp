// Constant evaluation: the truth of predicates over constants, the folding of decided
// predicates and piecewise branches, and exact conversions of integers to doubles.
//
// The truth test is three-valued and never guesses. Comparisons between numbers (integers,
// rationals, floats) are decided exactly; any other comparison compares ball enclosures of
// both sides (eval_ball with no symbol bindings, so only the symbol "pi" evaluates), first at
// 128 bits and, when the balls overlap, once more at 512 bits, and is undecided when they still
// overlap.
//
// It lives with the balls rather than in the kernel because the enclosure comparison is ball
// evaluation; every user (substitution in the bindings, the code generators, the compiler)
// sits above this module.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ball/eval.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;
class BudgetTimeError;

// The truth of the predicate `kind` over `args`: And, Or and Not through
// eval_const_predicate of their arguments (the first undecided or false argument of And, the
// first undecided or true argument of Or decides), comparisons of exactly two arguments as
// described above, anything else undecided.
Verdict eval_predicate(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool);
// eval_predicate of a Predicate node; undecided for every other node.
Verdict eval_const_predicate(ExprId id, const ExprPool& pool);

// The expression with its decided predicates replaced by True or False and its piecewise
// expressions reduced: the first branch whose condition folds to True is the result, branches
// whose condition folds to False are dropped (the default remains when none is left). Sums and
// products are rebuilt through add and mul, powers and functions interned again; every other
// kind is kept as it is without looking inside. Shared sub-expressions are folded once. Each
// node ticks the thread's budget and polls cancellation; a stop is returned.
std::expected<ExprId, BudgetTimeError> fold_constant_conditions(const ExprPool& pool, ExprId id);

// The double nearest to the integer (ties to even), an infinity beyond the double range.
double integer_to_f64_nearest(mpz_srcptr v);
inline double integer_to_f64_nearest(const BigInt& v) { return integer_to_f64_nearest(v.get()); }
// The integer equals a double exactly.
bool integer_fits_f64_exactly(mpz_srcptr v);
inline bool integer_fits_f64_exactly(const BigInt& v) { return integer_fits_f64_exactly(v.get()); }
// base^exponent in doubles, where an Integer exponent node (or a Rational with denominator 1)
// is used exactly: its nearest double as the power and its parity for the sign of a negative
// base. Without such a node, the C library's pow(base, exponent).
double pow_f64_exact_exponent(const ExprPool& pool, std::optional<ExprId> exponent_node, double base,
                              double exponent);

}  // namespace talvoro
