// The FLINT side of FiniteField and GfMatrix: the field context with its fq_nmod context, and
// small owning wrappers of the FLINT values the finite-field code works with.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <flint/fq_nmod.h>
#include <flint/nmod_poly.h>

#include "ffield/finite_field.hpp"

namespace talvoro {

struct FiniteField::Context {
  std::vector<std::uint64_t> modulus;  // monic, k + 1 words; empty for a prime field
  std::string generator{"a"};
  std::uint64_t p = 0;
  std::uint64_t k = 1;
  bool has_fq = false;                 // exactly when k >= 2
  mutable fq_nmod_ctx_t fq;            // FLINT reads it through const-incorrect prototypes

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();
};

// The fq_nmod context of an extension field; a prime field is the fatal assertion
// "ctx_ptr called on a prime field".
fq_nmod_ctx_struct* ctx_ptr(const FiniteField& f);

// An owned nmod_poly modulo p.
class NmodPoly {
 public:
  explicit NmodPoly(std::uint64_t p);
  ~NmodPoly() { nmod_poly_clear(v_); }
  NmodPoly(const NmodPoly&) = delete;
  NmodPoly& operator=(const NmodPoly&) = delete;
  nmod_poly_struct* get() noexcept { return v_; }
  const nmod_poly_struct* get() const noexcept { return v_; }

 private:
  nmod_poly_t v_;
};

// A new zero nmod_poly modulo the field's p: the working space for moving elements in and out.
inline NmodPoly zero_poly(const FiniteField& f) { return NmodPoly(f.characteristic()); }

// An owned fq_nmod element of a field (the field's context outlives it: the caller keeps the
// field alive).
class FqElem {
 public:
  explicit FqElem(const FiniteField& f);
  ~FqElem() { fq_nmod_clear(v_, ctx_); }
  FqElem(const FqElem&) = delete;
  FqElem& operator=(const FqElem&) = delete;
  fq_nmod_struct* get() noexcept { return v_; }
  const fq_nmod_struct* get() const noexcept { return v_; }

 private:
  fq_nmod_ctx_struct* ctx_;
  fq_nmod_t v_;
};

// Loads a canonical element into an fq_nmod value (coordinates written in place, no reduction).
void fq_set_coords(fq_nmod_struct* dst, std::span<const std::uint64_t> coords, const fq_nmod_ctx_struct* ctx);
// The canonical coordinates of an fq_nmod value (reduced mod p, trimmed). More than k
// coordinates is the fatal assertion `overflow_text`.
GfElem fq_get_coords(const fq_nmod_struct* v, std::uint64_t p, std::uint64_t k, const char* overflow_text);

}  // namespace talvoro
