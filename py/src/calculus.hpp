// Differentiation from Python: diff, diff_forward and grad, and the PrimitiveRegistry class
// (the capability view of the named primitive functions).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
class DiffError;
}

namespace talvoro::py {

extern bind::Function py_diff_def;
extern bind::Function py_diff_forward_def;
extern bind::Function py_grad_def;
extern bind::Function py_jacobian_def;

bind::PyRef primitive_registry_class();

// Connects the core modules that call each other through hooks: differentiation with the
// primitives' forward rules, and ball evaluation with the primitive registry. Called once
// when the module is created.
void install_calculus_hooks() noexcept;

// A DiffError as the module's DiffError exception (code and remediation), or, for a budget or
// cancellation stop, as BudgetExceededError. The interpreter lock must be held.
bind::PyRef diff_error_to_pyerr(const DiffError& err);

}  // namespace talvoro::py
