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
#include <vector>

#include "ball/cball.hpp"
#include "ball/theta_error.hpp"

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

}  // namespace talvoro
