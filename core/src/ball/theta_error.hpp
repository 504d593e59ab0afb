// The error of the theta and modular functions and of the FLINT complex-ball backend they
// stand on (codes E-THETA-001 to E-THETA-012, in the order of the variants below).
//
// The texts that a variant carries in a `what` or `function` field are static (the callers
// name the quantity or function with a literal); the probe's failure text is owned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvoro {

class ThetaError {
 public:
  // The linked FLINT lacks a layer ("acb_theta", ...).
  struct BackendUnavailable {
    std::string_view layer;
    friend bool operator==(const BackendUnavailable&, const BackendUnavailable&) = default;
  };
  // The ball-layout probe failed; `detail` is its text.
  struct BallAbiMismatch {
    std::string detail;
    friend bool operator==(const BallAbiMismatch&, const BallAbiMismatch&) = default;
  };
  struct PrecisionOutOfRange {
    std::uint64_t bits;
    std::uint64_t max;
    friend bool operator==(const PrecisionOutOfRange&, const PrecisionOutOfRange&) = default;
  };
  struct GenusOutOfRange {
    std::size_t genus;
    std::size_t max;
    friend bool operator==(const GenusOutOfRange&, const GenusOutOfRange&) = default;
  };
  struct DimensionMismatch {
    std::string_view what;
    std::size_t expected;
    std::size_t got;
    friend bool operator==(const DimensionMismatch&, const DimensionMismatch&) = default;
  };
  struct NotSymmetric {
    std::size_t row;
    std::size_t col;
    friend bool operator==(const NotSymmetric&, const NotSymmetric&) = default;
  };
  struct NotInSiegelSpace {
    std::size_t genus;
    std::uint32_t bits;
    friend bool operator==(const NotInSiegelSpace&, const NotInSiegelSpace&) = default;
  };
  struct CharacteristicOutOfRange {
    std::uint64_t index;
    std::size_t genus;
    friend bool operator==(const CharacteristicOutOfRange&, const CharacteristicOutOfRange&) = default;
  };
  struct NotInUpperHalfPlane {
    std::string_view function;
    friend bool operator==(const NotInUpperHalfPlane&, const NotInUpperHalfPlane&) = default;
  };
  // Without `achieved_bits` the last result was not finite.
  struct AccuracyNotReached {
    std::string_view function;
    std::optional<std::int64_t> achieved_bits;
    std::uint32_t requested;
    std::uint32_t working;
    friend bool operator==(const AccuracyNotReached&, const AccuracyNotReached&) = default;
  };
  struct Unbounded {
    std::string_view function;
    friend bool operator==(const Unbounded&, const Unbounded&) = default;
  };
  struct ExponentOutOfRange {
    std::string_view what;
    friend bool operator==(const ExponentOutOfRange&, const ExponentOutOfRange&) = default;
  };

  using Variant = std::variant<BackendUnavailable, BallAbiMismatch, PrecisionOutOfRange, GenusOutOfRange,
                               DimensionMismatch, NotSymmetric, NotInSiegelSpace, CharacteristicOutOfRange,
                               NotInUpperHalfPlane, AccuracyNotReached, Unbounded, ExponentOutOfRange>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  ThetaError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& value() const noexcept { return v_; }
  std::string message() const;
  std::string_view code() const noexcept;
  // The error catalogue's row for the code.
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const ThetaError&, const ThetaError&) = default;

 private:
  Variant v_;
};

}  // namespace talvoro
