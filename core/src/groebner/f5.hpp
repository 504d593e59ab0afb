// A signature-based Groebner basis computation in the style of Faugère's F5: every polynomial
// carries the signature (monomial, generator index) it arose from, critical pairs are taken in
// increasing signature order, and a top-reduction step is first tried only where it does not
// raise the signature. The basis the signature loop leaves is interreduced once.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "groebner/stop.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

struct Signature {
  ExpVec monomial;
  std::size_t index = 0;
};

struct LabelledPoly {
  Signature signature;
  GbPoly poly;  // monic, non-zero
};

// Negative, zero or positive: monomials in lexicographic order, then the indices.
int signature_compare(const Signature& a, const Signature& b);

// The signature of the S-pair of a and b: the larger of the two multiplied signatures (a's on
// a tie); none when either polynomial is zero.
std::optional<Signature> spair_signature(const LabelledPoly& a, const LabelledPoly& b, MonomialOrder order);

GbResult<std::vector<GbPoly>> compute_f5(std::vector<GbPoly> generators, MonomialOrder order);

}  // namespace talvoro
