// The Python class DAE and the structural index reduction pantelides; the DAE objects that the
// circuit flattening and the differential-elimination results hand out.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "groebner/dae.hpp"

namespace talvoro {
class DaeError;
}

namespace talvoro::py {

// What a DAE object holds: the record and the pool object of its ids.
struct DaeObject {
  DAE dae;
  bind::PyRef pool;
};

bind::PyRef dae_class();
extern bind::Function py_pantelides_def;

// The record of a DAE object; null with the conversion error "'{}' object cannot be converted
// to 'DAE'" pending for anything else.
DaeObject* dae_object(bind::Borrowed obj);
bind::PyRef new_dae_object(DAE dae, bind::Borrowed pool);

// A DaeError raised as DaeError (a ValueError with its code and remediation), a stop as
// BudgetExceededError; returns the empty reference.
bind::PyRef raise_dae_error(const DaeError& e);

}  // namespace talvoro::py
