// The lattice unit of the module: the classes `Lattice` and `LatticeVector`, the unit's error
// converter, its limit constants and its registration.
#pragma once

#include "bind/ref.hpp"
#include "lattice/lattice.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// A LatticeGeometryError instance; a budget stop parked by the engine is raised instead as a
// BudgetExceededError. Takes the interpreter lock when the caller does not hold it.
PyRef lattice_geometry_pyerr(const LatticeGeometryError& err);

bool register_lattice(Borrowed module);

}  // namespace talvoro::py
