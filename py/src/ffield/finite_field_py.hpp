// The finite-field unit of the module: the classes `FiniteField`, `GfMatrix` and `GfRref`, the
// exchange of GF(q) elements with Python, the unit's error converter and its registration.
// The matrix-group, linear-code and stabilizer units take and return these classes through
// the functions below.
#pragma once

#include <optional>

#include "bind/ref.hpp"
#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef finite_field_class();
PyRef gf_matrix_class();
PyRef gf_rref_class();

// New instances owning the value.
PyRef wrap_finite_field(FiniteField f);
PyRef wrap_gf_matrix(GfMatrix m);

// The value of an instance, or null with the TypeError "'{}' object cannot be converted to
// 'FiniteField'" (or 'GfMatrix') pending.
const FiniteField* finite_field_from_py(Borrowed obj);
GfMatrix* gf_matrix_from_py(Borrowed obj);

// A Python element of GF(q) (an int taken modulo p, or a sequence of at most k ints), or
// nothing with the TypeError, OverflowError or FiniteFieldError E-GFQ-005 pending.
std::optional<GfElem> gf_element_from_py(const FiniteField& field, Borrowed obj);
// An int for a prime field, a list of exactly k ints otherwise.
PyRef gf_element_to_py(const FiniteField& field, const GfElem& e);

// A FiniteFieldError as the module's exception; for E-GFQ-012 a budget error parked on the
// thread is raised instead.
PyRef finite_field_pyerr(const FiniteFieldError& err);

bool register_ffield(Borrowed module);

}  // namespace talvoro::py
