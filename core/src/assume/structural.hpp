// Structural tests of real and non-negative values: conservative, read from the node kinds,
// the numbers and the symbol domains. True means proved; false means only "not proved". The
// depth argument bounds the recursion (depth 0 answers false; each level passes depth - 1).
#pragma once

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

bool structurally_real(const ExprPool& pool, ExprId id, int depth);
bool structurally_nonnegative(const ExprPool& pool, ExprId id, int depth);

}  // namespace talvoro
