// The positivity certificate record and its exact operations.
//
// Exposes FLINT types: include it only from the cad module's .cpp files.
//
// A certificate asserts, with σ = x₁² + … + x_n²,
//     p = Σ_terms (Π_{i ∈ product} g_i) · (Σ w·q²)        or, for some N in 1 … 4,
//     p·σ^N = the same sum                                  (a multiplier certificate).
// Non-negativity follows when every weight is non-negative, every constraint is non-negative on
// the claimed set and, with a multiplier, p(0) ≥ 0 (σ vanishes only at the origin). The searches
// store the squares of σ^N·p and not σ^N; certificate_multiplier recovers it. The re-check trusts
// nothing but the identity it expands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cad/positivity.hpp"
#include "cad/sos_gram.hpp"

namespace talvoro {

enum class CertificateKind : std::uint8_t { Sos = 0, Handelman = 1, Putinar = 2 };

struct CertificateTerm {
  std::vector<std::size_t> product;  // indices into the constraints; empty for the constant 1
  WeightedSquares squares;
};

struct PositivityCertificate {
  IdList variables;
  std::vector<std::string> variable_names;
  std::vector<RatPoly> constraints;
  std::vector<CertificateTerm> terms;
  SosLog log;
  RatPoly target;
  std::uint32_t degree = 0;
  CertificateKind kind = CertificateKind::Sos;
};

// The sampling grid of find_negative_witness.
inline constexpr std::uint64_t kWitnessGridCap = 20000;

RatPoly certificate_expand(const PositivityCertificate& cert);
// σ^N for the least N in 1 … 4 with target·σ^N equal to the expansion; nothing when the
// expansion is the target itself or no such N exists.
std::optional<RatPoly> certificate_multiplier(const PositivityCertificate& cert);
std::expected<void, std::string> certificate_verify(const PositivityCertificate& cert);
// The certificate, or VerificationFailed with the check's text.
std::expected<CertificateHandle, SosError> certificate_checked(PositivityCertificate cert);
// The first point of the sampling grid (values 0, 1, −1, 1/2, −1/2, 2, −2, 3, −3, fewer per
// coordinate in more variables, at most 20000 points) where every constraint is ≥ 0 and p < 0.
std::optional<std::vector<FlintRat>> find_negative_witness(const RatPoly& p, const std::vector<RatPoly>& constraints,
                                                           std::size_t n);
// "x = 1, y = -1/2".
std::string witness_point_text(const std::vector<std::string>& names, const std::vector<FlintRat>& point);

}  // namespace talvoro
