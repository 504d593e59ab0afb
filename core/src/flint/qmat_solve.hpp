// The solution of a square rational linear system in steps that a checkpoint can stop.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <flint/fmpq_mat.h>

namespace talvoro {

enum class QMatSolve { Solved, Singular, Stopped };

// x = a⁻¹·b for a square rational a and a b with as many rows (x of b's shape, in lowest terms),
// by Dixon's p-adic lifting: the denominators are cleared row by row, a is inverted modulo a
// word prime p, and the solution is lifted one power of p per step, each step a checkpoint, as
// is each entry of the rational reconstructions and each row of their checks. The lifting stops
// early when a reconstruction satisfies the system exactly (tried at geometrically spaced steps),
// and otherwise when the power of p passes the bound that determines every entry. Stopped: the
// budget or cancellation stopped it, its error parked in the pending budget slot
// (budget/budget.hpp).
QMatSolve qmat_solve_stepped(fmpq_mat_struct* x, const fmpq_mat_struct* a, const fmpq_mat_struct* b);

}  // namespace talvoro
