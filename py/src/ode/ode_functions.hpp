// The Python ODE area: the class ODE and lower_to_first_order, and the symbolic solvers dsolve,
// dsolve_system and series_solve (also reached as talvoro.experimental.*).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "ode/ode_system.hpp"

namespace talvoro::py {

extern bind::Function py_dsolve_def;
extern bind::Function py_dsolve_system_def;
extern bind::Function py_series_solve_def;
extern bind::Function py_lower_to_first_order_def;
bind::PyRef ode_class();

// What an ODE object holds: the record and the pool object of its ids.
struct OdeObject {
  ODE ode;
  bind::PyRef pool;
};

// The record of an ODE object (or of an instance of a subclass); null with the conversion
// error "'{}' object cannot be converted to 'ODE'" pending for anything else.
OdeObject* ode_object(bind::Borrowed obj);
// A new ODE object (of the class ODE) holding the record.
bind::PyRef new_ode_object(ODE ode, bind::Borrowed pool);

// An ODE-area error as OdeError with its code, message and remediation, or a budget stop as
// BudgetExceededError (the exception instance; the caller raises it).
bind::PyRef ode_error_to_pyerr(const OdeError& e);
bind::PyRef ode_error_to_pyerr(const NumericOdeError& e);

}  // namespace talvoro::py
