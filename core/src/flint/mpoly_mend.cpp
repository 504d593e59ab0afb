/*
 * Each overload first repoints a structure's arrays to their current blocks, then caps its counts,
 * and for factor and univariate structures mends the nested polynomials in between. The fmpq
 * versions end in the fmpz one.
 */
#include "flint/mpoly_mend.hpp"

#include <algorithm>
#include <optional>

#include "budget/memory.hpp"

namespace talvoro {

namespace {

// Sets `array` to the block it lives in now, where it moved, and lowers `count` (its entries) to
// what that block holds.
template <class T>
void mend_array(T*& array, slong& count) noexcept {
  if (const std::optional<MovedBlock> now = block_after_unwind(array)) {
    array = static_cast<T*>(now->block);
    // Only ever lowered: a count of 100 over a 640-byte block of 8-byte entries becomes 80, while
    // a larger block leaves it at 100.
    count = std::min(count, static_cast<slong>(now->bytes / sizeof(T)));
  }
}

// For an array with no entry count of its own; only the pointer changes.
template <class T>
void mend_array(T*& array) noexcept {
  if (const std::optional<MovedBlock> now = block_after_unwind(array)) array = static_cast<T*>(now->block);
}

}  // namespace

void mend_after_unwind(fmpz_mpoly_struct* p) noexcept {
  mend_array(p->coeffs, p->alloc);
  mend_array(p->exps);
  p->length = std::min(p->length, p->alloc);
}

void mend_after_unwind(fmpq_mpoly_struct* p) noexcept { mend_after_unwind(p->zpoly); }

void mend_after_unwind(nmod_mpoly_struct* p) noexcept {
  mend_array(p->coeffs, p->coeffs_alloc);
  mend_array(p->exps, p->exps_alloc);
  // exps_alloc counts exponent words, not terms, so the length is held to coeffs_alloc.
  p->length = std::min(p->length, p->coeffs_alloc);
}

void mend_after_unwind(fmpz_mpoly_factor_struct* f) noexcept {
  mend_array(f->poly, f->alloc);
  mend_array(f->exp);
  // Runs after f->poly is repointed, since the elements are read through it, and up to alloc
  // because slots past num are initialised too.
  for (slong i = 0; i < f->alloc; ++i) mend_after_unwind(f->poly + i);
  f->num = std::min(f->num, f->alloc);
}

void mend_after_unwind(fmpq_mpoly_factor_struct* f) noexcept {
  mend_array(f->poly, f->alloc);
  mend_array(f->exp);
  for (slong i = 0; i < f->alloc; ++i) mend_after_unwind(f->poly + i);
  f->num = std::min(f->num, f->alloc);
}

void mend_after_unwind(fmpz_mpoly_univar_struct* u) noexcept {
  mend_array(u->coeffs, u->alloc);
  mend_array(u->exps);
  for (slong i = 0; i < u->alloc; ++i) mend_after_unwind(u->coeffs + i);
  u->length = std::min(u->length, u->alloc);
}

}  // namespace talvoro
