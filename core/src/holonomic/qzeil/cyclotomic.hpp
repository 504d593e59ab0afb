// Cyclotomic polynomials, arithmetic modulo Φ_d, and the specialisation of a q-Zeilberger
// certificate at a primitive d-th root of unity.
//
// Φ_d is irreducible over Q, so p(ζ_d) = 0 exactly when Φ_d divides p: every statement about
// poles and zeros at ζ_d is decided by exact division, never numerically. Values of
// Q(ζ_d) = Q[q]/(Φ_d) are represented by their canonical representatives of degree < φ(d).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holonomic/qzeil/mod.hpp"

namespace talvoro {

inline constexpr std::uint32_t kMaxRootOfUnityOrder = 512;

// Φ_d (FLINT's fmpz_poly_cyclotomic), monic of degree φ(d); d = 0 is read as 1.
RatUniPoly cyclotomic_poly(std::uint32_t d);
// (v, f/phi^v) for the largest v with phi^v | f; none for f = 0.
std::optional<std::pair<std::uint64_t, RatUniPoly>> cyclotomic_poly_valuation(const RatUniPoly& phi, const RatUniPoly& f);
// v(num) − v(den); none for x = 0.
std::optional<std::int64_t> cyclotomic_valuation(const RatUniPoly& phi, const QxFrac& x);
// The representative of x at a root of phi; none at a pole.
std::optional<RatUniPoly> cyclotomic_specialize(const RatUniPoly& phi, const QxFrac& x);

struct QRootOfUnitySpecialization {
  enum class Status : std::uint8_t { Specializes = 0, Obstructed = 1, Unknown = 2 };
  std::optional<std::pair<std::int64_t, std::int64_t>> window;
  Status status = Status::Unknown;
  std::string reason;
  RatUniPoly modulus;
  std::vector<RatUniPoly> sums;
  std::vector<std::optional<std::int64_t>> valuations;
  std::vector<RatUniPoly> coefficients;
  std::vector<std::int64_t> effective_support;
  std::int64_t n = 0;
  std::uint32_t d = 0;
  std::uint64_t nonzero_terms = 0;
  bool is_termwise_regular = false;
};

std::string_view specialization_status_text(QRootOfUnitySpecialization::Status s);

std::expected<QRootOfUnitySpecialization, QHolonomicError> specialize_at_root_of_unity(
    const QZeilbergerCertificate& cert, std::uint32_t d, std::int64_t n);
inline std::expected<QRootOfUnitySpecialization, QHolonomicError> specialize_q_certificate(
    const QZeilbergerCertificate& cert, std::uint32_t d, std::int64_t n) {
  return specialize_at_root_of_unity(cert, d, n);
}
bool specialization_is_vacuous(const QRootOfUnitySpecialization& s);
std::vector<std::string> specialization_side_conditions(const QRootOfUnitySpecialization& s);

}  // namespace talvoro
