// Integer relations among real constants, found by lattice reduction.
//
// guess_integer_relation looks for integers a_0..a_{n-1}, not all zero, with Σ a_i·x_i ≈ 0:
// the constants are normalised by the largest magnitude, scaled by 2^e and rounded, appended
// as a last column to the n × n identity, and the rows are LLL-reduced (δ = 3/4); each reduced
// row's first n entries are a candidate, and the candidate of smallest residual is accepted
// when that residual is at most n·2^(-⌊3P/4⌋), P the working precision.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/number.hpp"
#include "ntheory/lll.hpp"

namespace talvoro {

class PslqError {
 public:
  struct TooFewScalars {
    friend bool operator==(const TooFewScalars&, const TooFewScalars&) = default;
  };
  struct MagnitudesVanished {
    friend bool operator==(const MagnitudesVanished&, const MagnitudesVanished&) = default;
  };
  struct PrecisionTooLow {
    std::uint32_t bits;
    friend bool operator==(const PrecisionTooLow&, const PrecisionTooLow&) = default;
  };
  // The first variant wraps the lattice reduction's error and reports its code and texts.
  using Variant = std::variant<LatticeError, TooFewScalars, MagnitudesVanished, PrecisionTooLow>;

  PslqError(Variant v) : v_(std::move(v)) {}  // NOLINT: a variant is an error
  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const PslqError&, const PslqError&) = default;

 private:
  Variant v_;
};

// The working precision is min(precision, 16384) bits; precision below 64 is refused. A
// candidate with an entry above `max_abs_coeff` in absolute value is skipped. Nothing when no
// relation is accepted. A basis too large for the budget, and a reduction stopped by it, give
// LatticeReduction(IterationLimit) with the budget's error parked on the thread (see
// ntheory/lll.hpp).
std::expected<std::optional<std::vector<BigInt>>, PslqError> guess_integer_relation(
    std::span<const BigFloat> constants, std::uint32_t precision, const std::optional<BigInt>& max_abs_coeff);

}  // namespace talvoro
