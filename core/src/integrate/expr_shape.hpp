// Structural walks over integrands that the dispatcher's gate, integration by parts and the
// Risch and algebraic-function integrators share.
//
// Every walk here is iterative (an explicit stack, so a deep expression cannot overflow the
// call stack) and visits a node shared by several parents once: each answer depends on the node
// alone, so the result is that of the plain recursive walk that revisits shared nodes, in the
// same order. Walks that follow the variable use occurs_in (kernel/helpers.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// One generator of a differential tower: exp(arg) or log(arg), `node` the Func node itself.
struct TowerMonomial {
  enum class Kind : std::uint32_t { Exp = 0, Log = 1 };
  Kind kind = Kind::Exp;
  ExprId arg = 0;
  ExprId node = 0;
  friend bool operator==(const TowerMonomial&, const TowerMonomial&) = default;
};

// Appends a TowerMonomial for every one-argument "exp" or "log" node whose argument depends on
// x, unless its node is already listed. Sums and products walk their operands in stored order,
// powers their base then exponent, one-argument functions their argument after their own
// monomial (so an outer monomial precedes those inside its argument); functions of zero or
// several arguments and every other kind are not entered.
void collect_tower_monomials(const ExprPool& pool, ExprId e, ExprId x, std::vector<TowerMonomial>& out);
// The same walk into a fresh list.
std::vector<TowerMonomial> tower_monomials_of(const ExprPool& pool, ExprId e, ExprId x);

// A size used as a sort key: 0 for symbols, numbers and the structured kinds (Piecewise,
// predicates, quantifiers, BigO, RootSum); Σ (size(child) + 1) over the operands of a sum,
// product or function call; size(base) + size(exponent) + 2 for a power. A repeated
// subexpression counts at every occurrence; the sum saturates at 2^64 − 1.
std::uint64_t expr_size_key(const ExprPool& pool, ExprId e);

// True when e contains a Func named "sqrt" (any number of arguments) or a Pow whose exponent
// node is a Rational; searched through sums, products, function arguments and the bases of
// powers (an exponent is not searched).
bool contains_radical(const ExprPool& pool, ExprId e);

// True when e contains a one-argument "cbrt" whose argument depends on x; searched through
// sums, products, the bases of powers and the arguments of one-argument functions.
bool contains_cbrt_of_var(const ExprPool& pool, ExprId e, ExprId x);

// Appends each distinct one-argument "sqrt" node of e in the order of first occurrence, walking
// sums, products, base and exponent of powers and the arguments of other functions; the
// argument of a square root found is not searched.
void collect_sqrt_subterms(const ExprPool& pool, ExprId e, std::vector<ExprId>& out);

// The first predicate or quantifier (a truth value) that e uses as a number: one reached through
// the operands of sums, products and powers, the arguments of functions, the values and the
// default of a Piecewise and the body of a RootSum. The conditions of a Piecewise are truth
// values by design and are not searched. Nothing when e is an arithmetic expression throughout.
std::optional<ExprId> truth_value_operand(const ExprPool& pool, ExprId e);

// e^n as an expression: e for n = 1, the Integer 1 for n = 0; for e = b^k with k an exact small
// integer (eval_small_int, nesting 8) and k·n without overflow, b^(k·n) (b when k·n = 1);
// otherwise the Pow(e, n).
ExprId pow_by_int(const ExprPool& pool, ExprId e, std::int64_t n);
// Pow(base, Integer k) for each pair, in order, nothing simplified (k = 1 and k = 0 included);
// the Integer node is interned before the power.
IdList intern_int_powers(const ExprPool& pool, std::span<const std::pair<ExprId, std::int64_t>> pairs);

}  // namespace talvoro
