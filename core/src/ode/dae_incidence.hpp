// The incidence test of the Pantelides index reduction: does an equation of a differential-
// algebraic system involve a variable or the symbol of its derivative?
#pragma once

#include <cstddef>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// A variable and the symbol of its derivative, at a position of the system's variable list
// (the position plays no part in the test).
struct DaeVariablePair {
  std::size_t position;
  ExprId v;
  ExprId dv;
};

// v is e, v occurs below e, dv is e, or dv occurs below e (tested in this order).
bool equation_involves_pair(const ExprPool& pool, ExprId e, const DaeVariablePair& pair);
// x is an operand of e at any depth, through the operands of sums, products, powers, function
// arguments and BigO only (not inside Piecewise, predicates, quantifiers or RootSum); a node
// does not occur below itself.
bool occurs_below(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
