// Read-only tests and collectors over pool expressions that several areas share: the
// simplifier's rules (conjugates, positive arguments, small integers), the pattern matcher
// (lower-case symbols), the e-graph bridge (encodable heads, negative constants), the solvers
// (the value one, sine or cosine inside), definite summation (denominators and division by
// zero) and the proof export (binder names).
//
// Where two areas name one test differently, one routine serves both:
//   equals_one_numerically      is the solvers' is_literal_one,
//   is_egraph_head              is the e-graph bridge's is_egraph_encodable,
//   has_zero_to_negative_power  is definite summation's has_symbolic_denominator.
//
// The walkers descend into the children of Add and Mul, the base and then the exponent of Pow
// and the arguments of Func, and into nothing else (not Piecewise, predicates, quantifiers,
// BigO or RootSum). None of them recurses on the native stack, and none changes the pool. An
// id the pool never issued is the pool's fatal assertion "ExprPool: ExprId out of range".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// An Integer or Rational gives `id` itself (a real number is its own conjugate); a Func
// "conjugate" of exactly one argument u gives u; anything else nothing.
std::optional<ExprId> simple_conjugate(const ExprPool& pool, ExprId id);

// A Func named "sin" or "cos" occurs in the walk (the node itself included).
bool contains_sin_or_cos(const ExprPool& pool, ExprId id);

// The Integer 1, a Rational equal to 1, or a Float whose nearest double is exactly 1.0.
bool equals_one_numerically(const ExprPool& pool, ExprId id);

// With `enabled`, a Symbol whose name begins with ASCII a to z or with a character from U+00AA
// on that has the Unicode property Lowercase. Always false without `enabled`.
bool is_lowercase_symbol(const ExprPool& pool, ExprId id, bool enabled);

// An Integer equal to n.
bool is_small_integer_value(const ExprPool& pool, ExprId id, std::int32_t n);

// A Symbol of domain Positive.
bool is_positive_symbol(const ExprPool& pool, ExprId id);

// An Integer or a Rational greater than 0 (a Float never counts).
bool is_positive_exact_number(const ExprPool& pool, ExprId id);

// The constructor of the e-graph rule program for a function name: "Sin", "Cos", "Exp", "Log"
// and "Sqrt" for sin, cos, exp, log and sqrt (exact, case-sensitive); nothing otherwise.
std::optional<std::string_view> elem_fn_egraph_name(std::string_view name);

// Add, Mul and Pow; a Func of exactly one argument whose name has an e-graph constructor or is
// a non-empty run of ASCII letters, digits and "_". Everything else is false.
bool is_egraph_head(const ExprPool& pool, ExprId id);

// An Integer or Rational below 0, or a Float that is not NaN and below 0.
bool is_negative_number(const ExprPool& pool, ExprId id);

// A class of the node without simplifying anything: 0 for the Integer zero or a Float equal to
// zero (either sign); 1 for a Symbol and every other number (a non-zero Integer, every
// Rational, a non-zero, infinite or NaN Float); 2 for every compound node.
int quick_zero_class(const ExprPool& pool, ExprId id);

// Appends, in walk order and with repetitions, the base of every Pow whose exponent is a
// negative Integer or negative Rational, at the moment the Pow is reached (before its base and
// exponent are walked). The walk is a tree walk: a shared subexpression counts once per
// occurrence. It polls cancellation and ticks the thread's budget as it goes; on a stop it
// parks the error (budget/budget.hpp, pending_budget_error_slot) and returns false with the
// bases found so far appended.
bool collect_denominator_bases(const ExprPool& pool, ExprId id, IdList& out);

// The walk meets a Pow whose base is the Integer 0 and whose exponent is a negative Integer
// or negative Rational.
bool has_zero_to_negative_power(const ExprPool& pool, ExprId id);

// The factors of a Mul in stored order; nothing for every other node.
std::optional<IdList> as_mul_factors(const ExprPool& pool, ExprId id);

// The name of a Symbol; "x" (symbol_name_or_x) or the empty text (symbol_name_or_empty) for
// every other node.
std::string symbol_name_or_x(const ExprPool& pool, ExprId id);
std::string symbol_name_or_empty(const ExprPool& pool, ExprId id);

}  // namespace talvoro
