// The number-field unit of the module: the classes `NumberField` and `NumberFieldElement`, the
// integer-sequence functions, the unit's error converters and its registration.
#pragma once

#include "bind/ref.hpp"
#include "nfield/number_field.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef number_field_class();
PyRef number_field_element_class();

PyRef wrap_number_field(NumberField f);
// A new Python NumberFieldElement owning the value (character values of other units use it).
PyRef wrap_number_field_element(NumberFieldElement e);

PyRef number_field_pyerr(const NumberFieldError& err);

bool register_numfield(Borrowed module);

}  // namespace talvoro::py
