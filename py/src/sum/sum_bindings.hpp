// The Python functions of sums, products and recurrence solving: `sum_indefinite`,
// `sum_definite`, `product_indefinite`, `product_definite`, `verify_wz_pair`, `rsolve` and
// `solve_linear_recurrence_homogeneous`, and the summation engines of the Lean export.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_sum_indefinite_def;
extern bind::Function py_sum_definite_def;
extern bind::Function py_product_indefinite_def;
extern bind::Function py_product_definite_def;
extern bind::Function py_solve_linear_recurrence_homogeneous_def;
extern bind::Function py_rsolve_def;
extern bind::Function py_verify_wz_pair_def;

// Registers Gosper's antidifference and the definite sum as the engines the Lean export of sum
// results reruns (logic/lean.hpp). Called once at start-up.
void install_summation_hooks() noexcept;

}  // namespace talvoro::py
