// Limits at +∞ by comparing the growth of exponentials, after Gruntz.
//
// gruntz_limit finds the most rapidly varying exponentials of the expression (the MRV set;
// x itself, as exp(log x), takes part, and when it belongs to the set x moves up to exp(x)),
// rewrites them through one quantity ω → 0+ taken from the innermost members (each member
// exp(a) becomes exp(a − c·ω_arg)·ω^c with c = lim a/ω_arg, the cofactor's argument rewritten
// the same way, smallest members first), and reads the limit off the leading term of the
// expansion in ω. The exponents c may be irrational (2^x beside 3^x, exp(e·u) beside exp(u)):
// the expansion then has real exponents, compared exactly where they cancel and by ball
// enclosures otherwise. It is one method of the limit
// engine and calls the engine back for every sub-limit (always at +∞, two-sided); a
// thread-local counter bounds the nesting at 8.
//
// The procedure is partial: when a step does not succeed it declines (no value) and the engine
// tries its other methods. It never reports that a limit does not exist. Budget and
// work-ceiling stops (parked as the limit run prescribes) and the sub-limit errors it cannot
// absorb are LimitErrors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <absl/container/flat_hash_map.h>
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "limit/limit_error.hpp"
#include "limit/sign.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kGruntzMaxDepth = 8;
inline constexpr std::uint32_t kGruntzSeriesOrder = 8;

// The limit of expr as x → +∞: a value, a decline or an error.
LimitOutcome gruntz_limit(const ExprPool& pool, ExprId expr, ExprId x);

// A constant limit value exp(q·log c) (q rational, c closed) written as c^q; other values as
// they are.
ExprId fold_exp_of_log(const ExprPool& pool, ExprId v);

// The calling thread's nesting counter of gruntz_limit.
std::uint32_t gruntz_depth() noexcept;

// True when `target` is e or occurs below e through Add, Mul, Pow and Func children.
bool contains_subexpr_rec(const ExprPool& pool, ExprId e, ExprId target);

namespace gruntz_detail {

// c·ω^q.
struct Monomial {
  ExprId coeff;
  BigRat exponent;
};

// e rewritten top-down: keys of `map` are replaced by their values; sums, products, powers and
// applications are rebuilt and simplified; (b^e)^p merges into b^(e·p) when p is an Integer or
// b is ω.
ExprId rewrite_by_map(const ExprPool& pool, ExprId e, const absl::flat_hash_map<ExprId, ExprId>& map, ExprId omega);

// t as c·ω^q when it has that shape: ω itself, a power of such a shape with a numeric exponent,
// or a product of which at least one factor splits and every other factor is free of ω.
std::optional<Monomial> split_monomial(const ExprPool& pool, ExprId t, ExprId omega);

}  // namespace gruntz_detail

}  // namespace talvoro
