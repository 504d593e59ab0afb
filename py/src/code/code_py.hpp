// The coding unit of the module: the classes `LinearCode`, `WeightEnumerator` and
// `DelsarteBound`, the functions on Krawtchouk polynomials and code-size bounds, the unit's
// error converter and its registration.
#pragma once

#include "bind/ref.hpp"
#include "code/linear_code.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// A CodingError instance; a budget stop parked on the thread is raised instead as a
// BudgetExceededError. Takes the interpreter lock when the caller does not hold it.
PyRef coding_pyerr(const CodingError& err);

bool register_coding(Borrowed module);

}  // namespace talvoro::py
