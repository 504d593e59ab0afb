// Two small expression readers that the ODE code needs and that belong with the shared
// predicates of the logic area; kept here, in the module's own namespace, until the shared
// versions are in place.
#pragma once

#include <string>

#include "kernel/expr.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::ode_detail {

// A Func named "sin" or "cos" at or below the node (through Add, Mul, Pow and Func arguments).
bool contains_sin_or_cos(const ExprPool& pool, ExprId id);

// The name of a Symbol, or "x" for any other node.
std::string symbol_name_or_x(const ExprPool& pool, ExprId id);

}  // namespace talvoro::ode_detail
