// Complex evaluation in double precision, on principal branches.
//
// Numbers, symbols with complex bindings, the imaginary unit (the Symbol "I" of domain
// Complex), π, sums, products, powers and ten named functions (re, im, conjugate, sin, cos,
// exp, log, arg, sqrt, acos). Exact integer exponents are computed by repeated squaring, every
// other power through the principal logarithm. The formulas below fix the order of every
// floating-point operation. Points on a branch cut that the formulas cannot handle are refused
// (Unsupported "branch_cut") instead of being given a side.
//
// The walk uses an explicit stack, ticks the thread's budget and polls cancellation every 1024
// nodes: a stop is EvalError::Stopped, except that inside a BudgetStopScope a wall-clock or
// cancellation stop throws BudgetStop (numeric/eval_common.hpp).
#pragma once

#include <cstdint>
#include <expected>

#include <absl/container/flat_hash_map.h>
#include <gmp.h>

#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/eval_error.hpp"

namespace talvoro {

class ExprPool;

// A complex double: real part, imaginary part. No arithmetic of its own: the evaluator writes
// every operation out.
struct Cplx {
  double re = 0.0;
  double im = 0.0;
  friend bool operator==(const Cplx&, const Cplx&) = default;
};

using ComplexBindings = absl::flat_hash_map<ExprId, Cplx>;
using ComplexMemo = IdMap<Cplx>;

// The value of `expr`, both parts finite; NonFinite otherwise.
std::expected<Cplx, EvalError> eval_complex(ExprId expr, const ExprPool& pool, const ComplexBindings& bindings);
// The value of node `id` with the caller's memo (no finiteness test).
std::expected<Cplx, EvalError> eval_complex_rec(ExprId id, const ExprPool& pool, const ComplexBindings& bindings,
                                                ComplexMemo& memo);

std::expected<Cplx, EvalError> complex_pow_int(Cplx z, std::int64_t n);
std::expected<Cplx, EvalError> complex_pow_exact(Cplx z, mpz_srcptr n);
std::expected<Cplx, EvalError> complex_pow(Cplx z, Cplx w);
Cplx complex_sqrt(Cplx z);
std::expected<Cplx, EvalError> complex_acos(Cplx z);

}  // namespace talvoro
