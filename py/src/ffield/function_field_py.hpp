// The function-field unit of the module: the classes `FunctionField`, `Place`, `Divisor`,
// `DivisorClass`, `FunctionFieldElement` and `RiemannRochSpace`, the function `riemann_roch`,
// the unit's error converter and its registration. The six classes declare no module (they
// report "builtins").
#pragma once

#include "bind/ref.hpp"
#include "ffield/function_field.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef function_field_pyerr(const FunctionFieldError& err);
// A budget stop becomes BudgetExceededError.
PyRef function_field_failure_pyerr(const FunctionFieldFailure& err);

bool register_funcfield(Borrowed module);

}  // namespace talvoro::py
