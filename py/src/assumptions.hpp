// The Python class `Assumptions`: an assumption context bound to one ExprPool.
//
// An object holds the core AssumptionContext (the asserted predicates and the facts derived
// from them) and a strong reference to the ExprPool object it was made with, every predicate
// and fact being an id of that pool. A new object is empty; push_assumptions makes its
// context ambient for the calling thread's engines.
#pragma once

#include "bind/extract.hpp"
#include "bind/ref.hpp"
#include "assume/assumptions.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

struct AssumptionsState {
  AssumptionContext context;
  PyRef pool;  // the ExprPool object
};

// The class, created on first use; empty with the error pending when it cannot be created.
PyRef assumptions_class();

}  // namespace talvoro::py

namespace talvoro::bind {

// "'{}' object cannot be converted to 'Assumptions'" for anything else.
template <>
struct FromPy<py::AssumptionsState*> {
  static bool extract(Borrowed obj, py::AssumptionsState*& out);
};

}  // namespace talvoro::bind
