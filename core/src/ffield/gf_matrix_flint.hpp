// The FLINT storage of a GfMatrix. Exposes FLINT types: include it only from .cpp files that
// use FLINT.
#pragma once

#include <flint/fq_nmod_mat.h>
#include <flint/nmod_mat.h>

#include "ffield/finite_field_flint.hpp"
#include "ffield/gf_matrix.hpp"

namespace talvoro {

// One matrix, one representation: `nmod` over a prime field, `fq` over an extension. The
// storage keeps its own handle of the field so that an fq_nmod_mat is always cleared while its
// context lives.
struct GfMatrix::Storage {
  FiniteField field;
  bool ext = false;
  nmod_mat_t nmod;
  fq_nmod_mat_t fq;

  Storage(const FiniteField& f, std::uint64_t rows, std::uint64_t cols);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  nmod_mat_struct* prime_mut();
  fq_nmod_mat_struct* ext_mut();
  const nmod_mat_struct* prime() const;
  const fq_nmod_mat_struct* ext_ref() const;
  fq_nmod_ctx_struct* ctx() const { return ctx_ptr(field); }
};

// Writes an element without checks; `work` is a zero nmod_poly modulo p used for extensions.
void set_entry_raw(GfMatrix& m, std::uint64_t i, std::uint64_t j, std::span<const std::uint64_t> element,
                   NmodPoly& work);

}  // namespace talvoro
