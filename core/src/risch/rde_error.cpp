/*
 * Maps each Risch solver error to a fixed English phrase through a single switch, without
 * allocating or keeping state.
 */
#include "risch/rde_error.hpp"

namespace talvoro {

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view rde_error_text(RdeError e) noexcept {
  switch (e) {
    case RdeError::MalformedInput: return "malformed input (zero denominator)";
    case RdeError::ResidueSearchCap:
      return "the integer-residue search needed for the denominator bound exceeds the internal cap";
    case RdeError::AnsatzSizeCap: return "the RDE ansatz exceeds the internal size cap";
    case RdeError::VerificationFailed: return "the candidate solution failed the exact substitution check";
    case RdeError::NoCompleteBound:
      return "no provably complete denominator/degree bound is available for this coupled equation over an "
             "algebraic extension";
    case RdeError::NotProvedIrreducible:
      return "the minimal polynomial of the algebraic generator was not proved irreducible over ℚ(x)";
  }
  // Reached only when e holds a value outside the listed enumerators, for instance after a cast
  // from an integer.
  return "";
}

}  // namespace talvoro
