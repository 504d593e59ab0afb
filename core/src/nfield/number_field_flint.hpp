// The FLINT side of NumberField and NumberFieldElement. Exposes FLINT types: include it only
// from .cpp files that use FLINT.
#pragma once

#include <flint/nf.h>
#include <flint/nf_elem.h>

#include "nfield/number_field.hpp"

namespace talvoro {

struct NumberField::Record {
  std::vector<BigInt> defining_polynomial;  // canonical, ascending
  std::string variable{"a"};
  std::optional<std::uint64_t> cyclotomic_order;
  std::uint64_t degree = 0;
  BigInt polynomial_discriminant;
  bool has_nf = false;
  mutable nf_t nf;

  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();
};

// One nf_elem_t; initialised and cleared by the owning element against its field's context.
struct NumberFieldElement::Box {
  nf_elem_t v;
};

inline nf_struct* nf_of(const NumberField& f) { return f.record().nf; }

}  // namespace talvoro
