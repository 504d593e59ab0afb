// The Python sensitivity and adjoint systems (SensitivitySystem, sensitivity_system,
// adjoint_system) and the hybrid-system records (Event, HybridODE).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

bind::PyRef sensitivity_system_class();
bind::PyRef event_class();
bind::PyRef hybrid_ode_class();
extern bind::Function py_sensitivity_system_def;
extern bind::Function py_adjoint_system_def;

}  // namespace talvoro::py
