// Genus-g Riemann theta functions over complex balls.
//
// theta[a;b](z, tau) for all 4^g characteristics at once (or their squares), or for one, as
// rigorous enclosures computed by FLINT's acb_theta (through ball/acb.hpp). tau is a
// SiegelMatrix: a symmetric g x g matrix of complex balls, g in 1..6, whose imaginary part must
// be certainly positive definite at the working precision. The values come in FLINT's
// characteristic order: index ab = a 2^g + b, a and b being g-bit numbers whose most
// significant bit is the first entry of the bit list.
//
// It sits with the complex-ball backend it drives; the Python functions of the theta unit are
// built on it.
//
// A Precision either fixes the working precision (Bits) or asks for a relative accuracy
// (AccurateTo), which evaluate_to_accuracy reaches by doubling the working precision up to a
// ceiling of about sixteen times the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ball/cball.hpp"
#include "ball/theta_error.hpp"
#include "kernel/number.hpp"

namespace talvoro {

inline constexpr std::size_t kThetaMaxGenus = 6;
inline constexpr std::uint32_t kThetaMinPrecision = 2;
inline constexpr std::uint32_t kThetaMaxPrecision = 1048576;

class SiegelMatrix {
 public:
  // A full g x g matrix, row-major; its (i, j) and (j, i) entries must be identical balls
  // (midpoints and radii equal as numbers; precisions are not compared).
  static std::expected<SiegelMatrix, ThetaError> create(std::size_t genus, std::vector<CBall> entries);
  // The matrix from its upper triangle in row-major order (row 0 from column 0, row 1 from
  // column 1, ...), each entry copied into (i, j) and (j, i).
  static std::expected<SiegelMatrix, ThetaError> from_upper_triangle(std::size_t genus, std::span<const CBall> entries);
  // The genus-1 matrix holding tau as it is; nothing is tested, not even the sign of Im tau
  // (in_siegel_upper_half_space tells).
  static SiegelMatrix genus_one(CBall tau);

  std::size_t genus() const noexcept { return genus_; }
  std::span<const CBall> entries() const noexcept { return entries_; }
  // Im tau certainly positive definite at `bits` (false: not proved).
  std::expected<bool, ThetaError> in_siegel_upper_half_space(std::uint32_t bits) const;

 private:
  SiegelMatrix(std::size_t g, std::vector<CBall> e) : genus_(g), entries_(std::move(e)) {}
  std::size_t genus_;
  std::vector<CBall> entries_;
};

struct Precision {
  enum class Kind : std::uint8_t { Bits, AccurateTo };
  Kind kind;
  std::uint32_t bits;
  static Precision fixed(std::uint32_t b) { return {Kind::Bits, b}; }
  static Precision accurate_to(std::uint32_t b) { return {Kind::AccurateTo, b}; }
};

using ThetaEvaluation = std::function<std::expected<std::vector<CBall>, ThetaError>(std::uint32_t working)>;

// Evaluates at w = min(max(b, 32), 1048544) + 32 and doubles w up to the ceiling
// min(max(16 b, 768), 1048320) + 256 until every value is finite with at least b bits of
// relative accuracy; AccuracyNotReached (labelled `function`) at the ceiling. Errors of the
// evaluation end the loop at once. Before each evaluation it polls cancellation and ticks the
// thread's budget (checkpoint_or_park); a stop parks its error and ends with AccuracyNotReached.
std::expected<std::vector<CBall>, ThetaError> evaluate_to_accuracy(std::string_view function, std::uint32_t b,
                                                                   const ThetaEvaluation& evaluation);

// The 4^g values theta[a;b](z, tau), or their squares. `function` labels the errors.
std::expected<std::vector<CBall>, ThetaError> riemann_theta_acb(std::string_view function, Precision precision,
                                                                std::span<const CBall> z, const SiegelMatrix& tau,
                                                                bool squared);
// The value at the characteristic index ab (the callers check ab < 4^g).
std::expected<CBall, ThetaError> riemann_theta_one_acb(std::string_view function, Precision precision,
                                                       std::span<const CBall> z, const SiegelMatrix& tau,
                                                       std::uint64_t ab);

// --- the theta unit's operations ---------------------------------------------------------------
//
// A characteristic (a, b) of genus g is a pair of g-bit vectors, the first entry most
// significant; its index is (A << g) | B. A bit-list entry is 1 when non-zero.

// The 4^g values theta[a;b](z, tau) (or their squares) in characteristic order.
struct ThetaValues {
  std::vector<CBall> values;
  std::size_t genus = 0;
  bool squared = false;

  // The value at the characteristic given by two bit lists: a of length g (DimensionMismatch
  // "theta characteristic"), b as long as a ("theta characteristic halves"), g in 1..6, index
  // below the number of values (CharacteristicOutOfRange).
  std::expected<CBall, ThetaError> get(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // The smallest relative accuracy over the values (INT64_MAX for none).
  std::int64_t worst_accuracy_bits() const;
};

std::expected<ThetaValues, ThetaError> riemann_theta_values(std::span<const CBall> z, const SiegelMatrix& tau,
                                                            Precision precision);
std::expected<ThetaValues, ThetaError> riemann_theta_squared_values(std::span<const CBall> z,
                                                                    const SiegelMatrix& tau, Precision precision);
// theta[a;b](z, tau) at the index ab; CharacteristicOutOfRange before any evaluation when ab >= 4^g.
std::expected<CBall, ThetaError> riemann_theta_single(std::span<const CBall> z, const SiegelMatrix& tau,
                                                      std::uint64_t ab, Precision precision);

// (a, b) of the index ab in genus g, entries 0 or 1.
std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, ThetaError> characteristic_to_bits(
    std::uint64_t ab, std::size_t genus);
// The index of (a, b): equal lengths first, then the genus len(a) in 1..6.
std::expected<std::uint64_t, ThetaError> theta_characteristic_index(std::span<const std::uint8_t> a,
                                                                    std::span<const std::uint8_t> b);
// theta[a;b] is even in z exactly when popcount(A & B) is even.
std::expected<bool, ThetaError> theta_characteristic_is_even(std::uint64_t ab, std::size_t genus);

// FLINT's reduction of tau towards the fundamental domain of Sp_2g(Z): the symplectic 2g x 2g
// integer matrix M (row-major) and M.tau. FLINT gives the identity when it finds no reduction.
struct SiegelReduction {
  std::size_t genus;
  std::vector<BigInt> symplectic;
  SiegelMatrix reduced;
};
std::expected<SiegelReduction, ThetaError> reduce_period_matrix(const SiegelMatrix& tau, std::uint32_t prec);
// tau certainly in the reduced domain with tolerance 2^tol_exp.
std::expected<bool, ThetaError> period_matrix_is_reduced(const SiegelMatrix& tau, std::int64_t tol_exp,
                                                         std::uint32_t prec);

}  // namespace talvoro
