// The Python functions and classes of equation solving: solve, solve_side_conditions,
// solve_numerical, triangularize, diophantine, RegularChain, CertifiedSolution and
// DiophantineSolution, and the converters of the solvers' errors.
//
// Every core solver runs with the interpreter lock released; a budget stop or cancellation
// reaches Python as BudgetExceededError.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
class SolverError;
class HomotopyError;
class DiophantineError;
}  // namespace talvoro

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef regular_chain_class();
PyRef certified_solution_class();
PyRef diophantine_solution_class();

extern bind::Function py_solve_numerical_def;
extern bind::Function py_diophantine_def;
extern bind::Function py_solve_def;
extern bind::Function py_solve_side_conditions_def;
extern bind::Function py_triangularize_def;

// SolverError (E-SOLVE-001 to E-SOLVE-003), or BudgetExceededError for a stop.
PyRef solver_error_to_pyerr(const SolverError& e);
// HomotopyError (E-HOMOTOPY-002 to E-HOMOTOPY-006), the carried SolverError for its Solver case.
PyRef homotopy_error_to_pyerr(const HomotopyError& e);
// DiophantineError (E-DIOPH-001 to E-DIOPH-004), or BudgetExceededError for a stop.
PyRef diophantine_error_to_pyerr(const DiophantineError& e);

}  // namespace talvoro::py
