// The reduced row echelon form of an integer matrix by the module's stepped modular kernels, for
// the areas that hold their linear systems as FLINT matrices themselves.
//
// The form is found modulo one word prime and certified over Q (matrix/modular.hpp): every
// prime, every lifting step and every slice of a recombination is a checkpoint, so a budget or
// a cancellation stops it within a step whatever the size of the matrix.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <expected>

#include "budget/budget.hpp"
#include "flint/mat.hpp"

namespace talvoro {

// R/den with den > 0, R of a's shape with its rows below the rank zero, and the rank; a stop is
// its budget error (taken from the thread's pending slot).
std::expected<FlintRref, BudgetError> integer_rref_stepped(const FlintMat& a);

}  // namespace talvoro
