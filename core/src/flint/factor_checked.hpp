// Factorisation of integer polynomials with budget checkpoints.
//
// FLINT's fmpz_poly_factor is one call that polls nothing: for a polynomial of large degree it
// runs for hours, and its factorisations modulo p (baby-step giant-step distinct-degree
// factorisation with Brent–Kung composition) allocate matrices of about √n·n words, beyond any
// address space at degree 10⁶. This factoriser takes the same mathematical route, Zassenhaus
// with van Hoeij's recombination for many local factors, through FLINT's lower-level steps, with
// a checkpoint between them:
//
//   content, powers of x, deflation x → x^m, squarefree decomposition over ℤ;
//   per squarefree part, three primes p of good reduction, each split modulo p by the degrees
//   of its irreducible factors (the checkpointed distinct-degree split of nmod_steps.hpp) — the
//   degree patterns alone choose the prime and prune the possible degrees of a factor;
//   the equal-degree split (Cantor–Zassenhaus) of the parts of the prime kept;
//   Hensel lifting, a checkpoint at each node of the lifting tree, and recombination (FLINT's),
//   or van Hoeij's lattice recombination in FLINT's steps, each after a checkpoint.
//
// Every step that is one FLINT call is admitted first by an estimate of its time (against the
// wall limit of the innermost budget frame) and of its memory (against the byte budget, the
// address space and physical memory); every loop polls cancellation and ticks the budget.
// Polynomials of degree at most 64 with coefficients of at most 1024 bits are handed to
// fmpz_poly_factor whole, without a checkpoint (milliseconds): the engines that factor many
// small polynomials under a budget keep their own checkpoints and stop there, as before.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <expected>

#include <flint/fmpz_poly_factor.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

// Owns an fmpz_poly_factor_t for the duration of one factorisation.
struct PolyFactorList {
  fmpz_poly_factor_t f;
  PolyFactorList() { flint_thread_guard(); fmpz_poly_factor_init(f); }
  ~PolyFactorList() { fmpz_poly_factor_clear(f); }
  PolyFactorList(const PolyFactorList&) = delete;
  PolyFactorList& operator=(const PolyFactorList&) = delete;

  slong count() const { return f->num; }
  // Factor i; an index out of range is fatal.
  FlintPoly factor(slong i) const;
};

// Fills `out` (initialised, empty) with FLINT's factorisation of `g`: the content with the
// sign of the leading coefficient in out->c, and the irreducible factors of positive leading
// coefficient with their multiplicities (in no particular order). On a budget stop or a refused
// estimate, the budget error; `out` then holds an unspecified part of the factorisation.
// With `small_whole` false, polynomials of degree at most 64 take the stepped route too: for a
// caller that meets such factorisations one at a time under a tight budget (degree 60 with
// 1 000-bit coefficients is tens of milliseconds in FLINT's one call).
std::expected<void, BudgetError> factor_fmpz_poly_checked(fmpz_poly_factor_struct* out, const fmpz_poly_struct* g,
                                                          bool small_whole = true);

// One quadratic Hensel step in pieces, a checkpoint between two products or divisions. Given
// f ≡ g·h and a·g + b·h ≡ 1 modulo p0, g and h monic with coefficients in [0, p0), and p1
// dividing p0: the monic lifts G ≡ g, H ≡ h (mod p0) with f ≡ G·H modulo P = p0·p1, coefficients
// in [0, P), the same polynomials as FLINT's fmpz_poly_hensel_lift_without_inverse. The cofactors
// are not lifted. On a stop, the budget error, G and H then unspecified. G may be g, H may be h.
std::expected<void, BudgetError> hensel_lift_factors_checked(fmpz_poly_struct* G, fmpz_poly_struct* H,
                                                             const fmpz_poly_struct* f, const fmpz_poly_struct* g,
                                                             const fmpz_poly_struct* h, const fmpz_poly_struct* a,
                                                             const fmpz_poly_struct* b, const fmpz_t p0,
                                                             const fmpz_t p1);

// The cofactors' half of the step: from G, H lifted modulo P = p0·p1 and a·G + b·H ≡ 1 modulo
// p0 (deg a < deg H, deg b < deg G), the A ≡ a, B ≡ b (mod p0) with A·G + B·H ≡ 1 modulo P,
// coefficients in [0, P), as FLINT's fmpz_poly_hensel_lift_only_inverse forms them. A may be a,
// B may be b.
std::expected<void, BudgetError> hensel_lift_cofactors_checked(fmpz_poly_struct* A, fmpz_poly_struct* B,
                                                               const fmpz_poly_struct* G, const fmpz_poly_struct* H,
                                                               const fmpz_poly_struct* a, const fmpz_poly_struct* b,
                                                               const fmpz_t p0, const fmpz_t p1);

}  // namespace talvoro
