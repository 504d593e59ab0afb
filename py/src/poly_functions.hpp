// The polynomial functions whose core is real-root isolation, residues and partial fractions:
// real_roots, refine_root and their RootInterval class, residue, apart and
// apart_side_conditions.
#pragma once

#include <vector>

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
struct RationalInterval;
}  // namespace talvoro

namespace talvoro::py {

extern bind::Function py_real_roots_def;
extern bind::Function py_refine_root_def;
extern bind::Function py_residue_def;
extern bind::Function py_apart_def;
extern bind::Function py_apart_side_conditions_def;

// The RootInterval class: one isolating interval [lo, hi] of a real root, with exact endpoints.
bind::PyRef root_interval_class();
// A new RootInterval holding `iv` (empty with the error pending when the class cannot be made).
bind::PyRef new_root_interval(RationalInterval iv);
// A new list of RootInterval objects, in order.
bind::PyRef new_root_interval_list(std::vector<RationalInterval> intervals);

}  // namespace talvoro::py
