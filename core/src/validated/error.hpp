// The refusal of validated numerics.
//
// Every part of the validated code (the Taylor-model evaluator, the per-function rules, range
// enclosures, verified signs, root exclusion and integrals) reports what it cannot enclose
// rigorously with a ValidatedError: one of five kinds and a detail text that the kind's
// display frames. A validated operation never answers with an approximation instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

class ValidatedError {
 public:
  // The stored order fixes the codes E-VALIDATED-001 .. -005.
  enum class Kind : std::uint8_t {
    UnsupportedConstruct = 0,  // "no rigorous Taylor model rule for {}"
    UnboundSymbol = 1,         // "symbol `{}` has no interval in the box"
    DomainViolation = 2,       // "domain violation on the box: {}"
    EnclosureNotFinite = 3,    // "enclosure is not finite: {}"
    InvalidRequest = 4,        // "invalid request: {}"
  };

  ValidatedError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static ValidatedError unsupported(std::string d) { return {Kind::UnsupportedConstruct, std::move(d)}; }
  static ValidatedError unbound(std::string d) { return {Kind::UnboundSymbol, std::move(d)}; }
  static ValidatedError domain(std::string d) { return {Kind::DomainViolation, std::move(d)}; }
  static ValidatedError not_finite(std::string d) { return {Kind::EnclosureNotFinite, std::move(d)}; }
  static ValidatedError invalid(std::string d) { return {Kind::InvalidRequest, std::move(d)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const ValidatedError&, const ValidatedError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

// The DomainViolation of the Lambert W rule.
ValidatedError lambert_w_domain_error();
// The InvalidRequest "no enclosure was produced".
ValidatedError no_enclosure_error();

}  // namespace talvoro
