// The stabilizer unit of the module: the classes `PauliOperator` and `MatrixGroup`, the
// symplectic functions, the limit constants, the unit's error converter and its registration.
#pragma once

#include "bind/ref.hpp"
#include "code/stabilizer.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// A StabilizerError instance; a budget stop parked on the thread is raised instead as a
// BudgetExceededError. Takes the interpreter lock when the caller does not hold it.
PyRef stabilizer_pyerr(const StabilizerError& err);

bool register_stabilizer(Borrowed module);

}  // namespace talvoro::py
