// The error of the factorisations over the integers and modulo a prime.
//
// Three cases (codes E-POLY-008 .. E-POLY-010): the zero polynomial, which has no
// factorisation; a modulus that is not a prime fitting a machine word; and a factoriser that
// gave no usable result (also a size refusal, whose budget error is then parked on the thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

class FactorError {
 public:
  enum class Kind : std::uint8_t {
    ZeroPolynomial = 0,
    InvalidModulus = 1,
    FlintFailure = 2,
  };

  constexpr FactorError(Kind k) noexcept : kind_(k) {}  // NOLINT: a kind is an error
  static constexpr FactorError zero_polynomial() noexcept { return Kind::ZeroPolynomial; }
  static constexpr FactorError invalid_modulus() noexcept { return Kind::InvalidModulus; }
  static constexpr FactorError flint_failure() noexcept { return Kind::FlintFailure; }
  Kind kind() const noexcept { return kind_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const FactorError&, const FactorError&) = default;

 private:
  Kind kind_;
};

}  // namespace talvoro
