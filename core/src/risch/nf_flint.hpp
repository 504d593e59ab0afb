// FLINT's number field (nf_t) and its elements (nf_elem_t) under owning wrappers, for the
// number-field code of the Risch solvers. Exposes FLINT types: include it only from .cpp files.
//
// The public number-field interface (risch/number_field.hpp) stores elements as RatUniPoly
// coordinates in the power basis; the loops that do many element operations (Euclid over
// K[t], elimination over K, Horner evaluation) load their operands into NfElemF values once,
// compute on FLINT's reduced representation and unload the results.
#pragma once

#include <cstdint>
#include <vector>

#include <flint/nf.h>
#include <flint/nf_elem.h>

#include "poly/flint_qpoly.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro::detail {

// The field Q[z]/(m) for an irreducible m of degree >= 1.
class NfFlintField {
 public:
  explicit NfFlintField(const RatUniPoly& minpoly);
  NfFlintField(const NfFlintField&) = delete;
  NfFlintField& operator=(const NfFlintField&) = delete;
  ~NfFlintField() { nf_clear(nf_); }
  nf_struct* get() const noexcept { return nf_; }

 private:
  mutable nf_t nf_;
};

// One element of a NfFlintField; the field must outlive it.
class NfElemF {
 public:
  explicit NfElemF(const NfFlintField& k) : k_(&k) { nf_elem_init(v_, k_->get()); }
  NfElemF(const NfElemF& o) : k_(o.k_) {
    nf_elem_init(v_, k_->get());
    nf_elem_set(v_, o.v_, k_->get());
  }
  NfElemF(NfElemF&& o) noexcept : k_(o.k_) {
    nf_elem_init(v_, k_->get());
    nf_elem_swap(v_, o.v_, k_->get());
  }
  NfElemF& operator=(const NfElemF& o) {
    if (this != &o) nf_elem_set(v_, o.v_, k_->get());
    return *this;
  }
  NfElemF& operator=(NfElemF&& o) noexcept {
    if (this != &o) nf_elem_swap(v_, o.v_, k_->get());
    return *this;
  }
  ~NfElemF() { nf_elem_clear(v_, k_->get()); }

  nf_elem_struct* get() noexcept { return v_; }
  const nf_elem_struct* get() const noexcept { return v_; }
  const NfFlintField& field() const noexcept { return *k_; }
  nf_struct* nf() const noexcept { return k_->get(); }
  bool is_zero() const noexcept { return nf_elem_is_zero(v_, k_->get()) != 0; }

 private:
  const NfFlintField* k_;
  nf_elem_t v_;
};

using NfPolyF = std::vector<NfElemF>;

// The element of the coordinates c (reduced modulo the minimal polynomial).
NfElemF nf_load(const NfFlintField& k, const RatUniPoly& c);
// The coordinates of a, trimmed.
RatUniPoly nf_unload(const NfElemF& a);
NfElemF nf_elem_from_i64(const NfFlintField& k, std::int64_t n);
NfPolyF nfpoly_load(const NfFlintField& k, const std::vector<RatUniPoly>& p);
// Trimmed: no zero element at the top.
std::vector<RatUniPoly> nfpoly_unload(const NfPolyF& p);
void nfpoly_f_trim(NfPolyF& p);

}  // namespace talvoro::detail
