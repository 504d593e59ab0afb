// The finitely-presented-group unit of the module: the classes `Word`, `FpGroup`, `CosetTable`,
// `SubgroupPresentation` and `AbelianInvariants`, the exception class `FpGroupError` and the six
// limit constants. Coset enumeration, rewriting and cohomology run with the interpreter lock
// released.
#pragma once

#include "bind/ref.hpp"
#include "group/fp_error.hpp"

namespace talvoro::py {

// An FpGroupError as FpGroupError (a carried group or normal-form error keeps its code), a
// carried budget stop as BudgetExceededError.
bind::PyRef fp_group_pyerr(const FpGroupError& err);

bool register_fpgroup(bind::Borrowed module);

}  // namespace talvoro::py
