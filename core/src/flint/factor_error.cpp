/*
 * Derives everything a FactorError reports from its kind: two parallel switches give message and
 * code, and the code keys the remediation lookup.
 */
#include "flint/factor_error.hpp"

#include "kernel/error.hpp"

namespace talvoro {

static_assert(StructuredError<FactorError>);

std::string FactorError::message() const {
  switch (kind_) {
    case Kind::ZeroPolynomial: return "cannot factor the zero polynomial";
    case Kind::InvalidModulus: return "modulus must be a prime p ≥ 2";
    case Kind::FlintFailure: return "polynomial factorization failed internally (FLINT)";
  }
  // Reached only if kind_ holds no listed enumerator; without a default case, compilers can warn
  // when a new kind is unhandled.
  return {};
}

std::string_view FactorError::code() const noexcept {
  switch (kind_) {
    case Kind::ZeroPolynomial: return "E-POLY-008";
    case Kind::InvalidModulus: return "E-POLY-009";
    case Kind::FlintFailure: return "E-POLY-010";
  }
  return {};
}

std::optional<std::string_view> FactorError::remediation() const noexcept { return remediation_for_code(code()); }

}  // namespace talvoro
