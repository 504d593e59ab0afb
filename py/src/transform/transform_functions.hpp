// The Python transform functions: laplace_transform, inverse_laplace_transform,
// fourier_transform, inverse_fourier_transform, z_transform, inverse_z_transform and
// transform_side_conditions.
#pragma once

#include "bind/function.hpp"

namespace talvoro::py {

extern bind::Function py_laplace_transform_def;
extern bind::Function py_inverse_laplace_transform_def;
extern bind::Function py_fourier_transform_def;
extern bind::Function py_inverse_fourier_transform_def;
extern bind::Function py_z_transform_def;
extern bind::Function py_inverse_z_transform_def;
extern bind::Function py_transform_side_conditions_def;

}  // namespace talvoro::py
