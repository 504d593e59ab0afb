// The Python numeric integration of ODEs: the class OdeTrajectory and the functions
// ode_integrate_rk4 and ode_integrate_rk45 (also reached as talvoro.experimental.*).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

bind::PyRef ode_trajectory_class();
extern bind::Function py_ode_integrate_rk4_def;
extern bind::Function py_ode_integrate_rk45_def;

}  // namespace talvoro::py
