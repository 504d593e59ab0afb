// Numeric evaluation from Python: `evaluate` and its result class `EvaluationResult`, and the
// single-arithmetic functions `eval_expr` (doubles) and `interval_eval` (balls).
//
// `evaluate` never raises for what an arithmetic cannot do: the result says "unsupported" with
// the E-EVAL code. It converts the arguments with the interpreter lock held and runs the core
// evaluator with the lock released. `eval_expr` and `interval_eval` raise on failure and keep the
// lock. A stop of the thread's budget or of cancellation is a BudgetExceededError everywhere.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_evaluate_def;
extern bind::Function py_eval_expr_def;
extern bind::Function py_interval_eval_def;

// The class EvaluationResult, created on first use.
bind::PyRef evaluation_result_class();

}  // namespace talvoro::py
