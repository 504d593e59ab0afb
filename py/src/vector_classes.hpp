// The Python classes `Coordinates` and `Quaternion` and the vector-calculus functions
// (gradient, divergence, curl, laplacian, vector_laplacian, dot, cross, norm); all three report
// the module talvoro.experimental, which re-exports them.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

using bind::PyRef;

PyRef coordinates_class();
PyRef quaternion_class();

extern bind::Function py_gradient_def;
extern bind::Function py_divergence_def;
extern bind::Function py_curl_def;
extern bind::Function py_laplacian_def;
extern bind::Function py_vector_laplacian_def;
extern bind::Function py_dot_def;
extern bind::Function py_cross_def;
extern bind::Function py_norm_def;

}  // namespace talvoro::py
