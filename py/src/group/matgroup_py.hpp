// The matrix-group unit of the module: the classes `MatGroup` and `MatSiftResult`, the exception
// class `MatGroupError`, the order functions `matgroup_gl_order`, `matgroup_sl_order`,
// `matgroup_sp_order` and the six limit constants. Matrix arguments are copied under the
// interpreter lock; the stabilizer chain, orbits, the classical constructors and the structural
// subgroups run with it released.
#pragma once

#include "bind/ref.hpp"
#include "group/mat_error.hpp"

namespace talvoro::py {

// A MatGroupError as MatGroupError (a carried field or group error keeps its code); a carried
// budget stop, or an E-GFQ-012 whose budget error was parked, as BudgetExceededError.
bind::PyRef mat_group_pyerr(const MatGroupError& err);

bool register_matgroup(bind::Borrowed module);

}  // namespace talvoro::py
