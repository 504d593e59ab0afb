// The real (f64) and exact (rational) evaluators of the `evaluate` modes, with structured
// failures.
//
// Interval: eval_ball, with a missing enclosure as IntervalFailed.
// Real: five named functions (sqrt, sin, cos, exp, log), "pi" as the only named constant,
// piecewise expressions and predicates, the shared power rule; intermediate infinities and
// NaN are allowed and only the final value is tested (NonFinite).
// Exact: numbers, bound symbols, sums, products, Integer powers (exact_rational_pow, which
// refuses results beyond 2^24 bits), piecewise expressions and predicates; floats, functions
// and "pi" have no exact value.
//
// Predicates: a relation needs exactly two arguments and `Not` one, `True` and `False` none,
// else PredicateArity; `And` and `Or` take any number (none: true and false) and stop at the
// deciding argument. A condition that is not a predicate is NotAPredicate.
//
// The walks use an explicit stack, memoise every node once per call, tick the thread's budget
// and poll cancellation every 1024 nodes: a stop is EvalError::Stopped, except that inside a
// BudgetStopScope a wall-clock or cancellation stop throws BudgetStop (numeric/eval_common.hpp).
#pragma once

#include <expected>

#include <absl/container/flat_hash_map.h>

#include "ball/eval.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/eval_error.hpp"

namespace talvoro {

class ExprPool;

using RealBindings = absl::flat_hash_map<ExprId, double>;
using ExactBindings = absl::flat_hash_map<ExprId, BigRat>;

// A finite f64, or the first failure in evaluation order.
std::expected<double, EvalError> eval_real_f64(ExprId expr, const RealBindings& bindings, const ExprPool& pool);

std::expected<BigRat, EvalError> eval_exact_rational(ExprId expr, const ExactBindings& bindings, const ExprPool& pool);

// The ball enclosure of eval_ball under `env`, or IntervalFailed when it gives none; a stop of the
// budget or of cancellation during the ball walk is Stopped.
std::expected<Ball, EvalError> eval_interval_ball(ExprId expr, const BallEnv& env, const ExprPool& pool);

// base^exponent exactly: 1 for exponent 0; ZeroToNegativePower for 0 to a negative power;
// bases 0, 1 and -1 without limit; otherwise Unsupported "exact_pow_overflow" (before any
// allocation) when |exponent| exceeds 2^32 - 1 or the bit size bound of the result, the larger
// bit count of numerator and denominator times |exponent|, exceeds 2^24.
std::expected<BigRat, EvalError> exact_rational_pow(const BigRat& base, const BigInt& exponent);

}  // namespace talvoro
