// The real-algebraic-geometry functions of the module: `decide`, `cad_project`, `cad_lift` and
// `routh_hurwitz`, and the positivity certificates: `sos_decompose`, `prove_nonneg` and the
// `PositivityCertificate` class.
//
// Each checks its arguments, pools and depth, and calls the core with the interpreter lock
// released and the pool shared. A budget or cancellation stop inside (parked on the thread by the
// core) raises BudgetExceededError in place of the area's own error.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_decide_def;
extern bind::Function py_cad_project_def;
extern bind::Function py_cad_lift_def;
extern bind::Function py_routh_hurwitz_def;
extern bind::Function py_sos_decompose_def;
extern bind::Function py_prove_nonneg_def;

bind::PyRef positivity_certificate_class();

}  // namespace talvoro::py
