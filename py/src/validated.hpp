// The Python face of validated numerics: bound_on_box, verified_integral, verified_sign,
// verified_no_roots and bounds_supported, and the result classes Enclosure and BoundsSupport.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
class ValidatedError;
}

namespace talvoro::py {

using bind::PyRef;

PyRef enclosure_class();
PyRef bounds_support_class();

extern bind::Function py_bounds_supported_def;
extern bind::Function py_bound_on_box_def;
extern bind::Function py_verified_integral_def;
extern bind::Function py_verified_no_roots_def;
extern bind::Function py_verified_sign_def;

// A ValidatedError as the exception ValidatedError (takes the interpreter lock).
PyRef validated_error_to_pyerr(const ValidatedError& err);

}  // namespace talvoro::py
