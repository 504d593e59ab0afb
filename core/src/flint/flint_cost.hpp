// The time and working memory of FLINT's calls that no checkpoint reaches in the factorisation
// of polynomials in several variables, and their admission under a wall budget.
//
// fmpz_mpoly_factor and fmpz_mpoly_gcd_cofactors each run as one call that polls nothing, so a
// budgeted factorisation must decide before the call whether it can end in time. Their running
// time depends on what is not known beforehand (how many factors there are and of what shape,
// how many local factors FLINT's images have, which gcd algorithm FLINT picks), so an estimate
// from the shape of the input is only a median: measured over seeded random families (bench/
// flint_cost_bench.cpp and bench/flint_cost_fit.py), measured/estimated spreads over about a
// decade. Each estimate therefore carries its spread, the 99th percentile of that ratio, and a
// call is admitted when even that upper estimate ends inside the bound the budget allows.
//
// The seconds are those of the machine the constants were measured on; flint_speed_ratio()
// rescales them to the running process by a short timed FLINT factorisation.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>

#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"

namespace talvoro {

struct FlintCallEstimate {
  double seconds = 0.0;  // the median time, in seconds of the reference machine
  double spread = 1.0;   // the 99th percentile of measured/estimated
  double bytes = 0.0;    // the working memory
};

// FLINT's factorisation of q (primitive with respect to every variable). `image_factors` is the
// least number of irreducible factors, counted with multiplicity, of the univariate images of q
// that were factored (at least 2 when q went through them unsplit), or 0 when none was. Nothing
// at a checkpoint's stop (parked on the thread).
std::optional<FlintCallEstimate> mpoly_factor_estimate(const fmpz_mpoly_struct* q, const fmpz_mpoly_ctx_struct* ctx,
                                                       std::uint64_t image_factors);

// FLINT's gcd with cofactors of a and b when they have a common factor of positive degree (the
// steps of a squarefree decomposition). Nothing at a checkpoint's stop (parked on the thread).
std::optional<FlintCallEstimate> mpoly_gcd_cofactors_estimate(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                              const fmpz_mpoly_ctx_struct* ctx);

// FLINT's gcd of a and b without cofactors (the content of a polynomial with respect to one
// variable, the gcd of its coefficients taken in turn). Nothing at a checkpoint's stop (parked
// on the thread).
std::optional<FlintCallEstimate> mpoly_gcd_estimate(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                    const fmpz_mpoly_ctx_struct* ctx);

// The working memory of FLINT's gcd of polynomials in several variables whose largest deflated
// span is dense_length − 1, with coefficients of `bits` bits: its half-gcds of the univariate
// images in that variable, about 300 bytes per coefficient (mpoly_gcd_estimate's bytes).
double mpoly_gcd_working_bytes(double dense_length, double bits);

// Before the call: its working memory against the innermost frame's byte budget and the
// address-space limit (E-BUDGET-004, E-BUDGET-005); then, under a wall limit L with t elapsed,
// its upper estimate u = seconds · spread · flint_speed_ratio() against the bound every
// budgeted call keeps, an end within 2·L + 100 ms: the call is admitted when t + 1.25·u fits
// there (u is taken at the machine's speed of the last second; the quarter is room for the load
// changing after that), else refused with the wall-clock error that reports u (then t + u
// passes L); last, the memory against physical memory (E-BUDGET-006). A checkpoint first
// (cancellation, the frame's own stop).
std::expected<void, BudgetError> admit_flint_call(const FlintCallEstimate& e);

// Before one FLINT call that no checkpoint reaches, estimated at `seconds` of the reference
// machine: a checkpoint first, then the estimate at this machine's speed (flint_speed_ratio(),
// read only where it can decide: not when the call is admitted at the slowest speed the ratio
// allows, nor when it is refused at the fastest) admitted as admit_measured_call admits: refused
// only where the call cannot end within four times the wall time left or within the bound every
// budgeted call keeps. Nothing is refused without a wall limit beyond the checkpoint.
std::expected<void, BudgetTimeError> admit_reference_seconds(
    double seconds, std::source_location where = std::source_location::current());

// The time of a fixed FLINT factorisation in this process over its time on the reference
// machine (the best of three runs, in thread CPU time, so that a moment's descheduling does not
// count), measured on the first call and again when the last measurement is a second old;
// clamped to [0.5, 16]. Safe from any thread.
double flint_speed_ratio();

}  // namespace talvoro
