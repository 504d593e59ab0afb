// The logic and proof-export functions of the module: `satisfiable`, `to_smtlib`,
// `to_stablehlo` and `to_lean`.
//
// Each checks its arguments, the pool and the depth, and calls the core with the interpreter
// lock released and the pool shared. A budget or cancellation stop inside raises
// BudgetExceededError; `satisfiable` answers None outside its fragments and `to_stablehlo`
// gives "" for an expression it cannot lower, as `to_lean` does for one without a certificate.
#pragma once

#include "bind/function.hpp"

namespace talvoro::py {

extern bind::Function py_satisfiable_def;
extern bind::Function py_to_smtlib_def;
extern bind::Function py_to_stablehlo_def;
extern bind::Function py_to_lean_def;

}  // namespace talvoro::py
