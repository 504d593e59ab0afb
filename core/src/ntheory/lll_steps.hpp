// The floating-point engine of LLL reduction (ntheory/lll.hpp), in steps that a budget stops.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <flint/fmpz_types.h>

namespace talvoro {

enum class SteppedLll { Reduced, Failed, Stopped };

// Reduces the rows of `rows` in place with the Lovász factor δ and the size-reduction bound η of
// a floating-point reduction (1/4 < δ < 1, 1/2 < η < √δ), by integer row operations and moves
// only, so that the rows span the same lattice whatever the outcome. Rows that the reduction
// finds to be zero (the dependent rows of a generating set) are gathered in front. Reduced when
// the reduction ran to its end and a last size reduction to |μ| <= 1/2 was tried (a
// floating-point claim that the caller certifies), Failed when no precision tried settled it,
// Stopped when a checkpoint stopped it, the budget's error parked on the thread. `near_half` is
// set when a coefficient μ of the reduced rows came out so close to ±1/2 that no
// floating-point check can tell on which side it lies.
SteppedLll stepped_lll(fmpz_mat_struct* rows, double delta, double eta, bool& near_half);

// The same reduction of the rows as they stand in floating-point numbers of `prec` bits alone
// (stepped_lll's fallback where doubles do not settle the size reductions), for tests.
SteppedLll stepped_lll_in_precision(fmpz_mat_struct* rows, double delta, double eta, slong prec, bool& near_half);

}  // namespace talvoro
