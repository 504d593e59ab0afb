// The Python integration functions: integrate, integrate_definite, integrate_parallel_risch and
// the class ParallelRischResult.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_integrate_def;
extern bind::Function py_integrate_definite_def;
extern bind::Function py_integrate_parallel_risch_def;
bind::PyRef parallel_risch_result_class();

}  // namespace talvoro::py
