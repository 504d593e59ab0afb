/*
 * Turns the kind of a refusal into its display text, its stable code and a hint for the user, and
 * builds two refusals with fixed wording. Only the message uses the detail text; code and hint
 * depend on the kind alone.
 */
#include "validated/error.hpp"

namespace talvoro {

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it serves only a value outside the enumeration.
std::string ValidatedError::message() const {
  switch (kind_) {
    case Kind::UnsupportedConstruct: return "no rigorous Taylor model rule for " + detail_;
    case Kind::UnboundSymbol: return "symbol `" + detail_ + "` has no interval in the box";
    case Kind::DomainViolation: return "domain violation on the box: " + detail_;
    case Kind::EnclosureNotFinite: return "enclosure is not finite: " + detail_;
    case Kind::InvalidRequest: return "invalid request: " + detail_;
  }
  return detail_;
}

// The views returned here and by remediation refer to string literals, so they stay valid after
// the error object is gone.
std::string_view ValidatedError::code() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedConstruct: return "E-VALIDATED-001";
    case Kind::UnboundSymbol: return "E-VALIDATED-002";
    case Kind::DomainViolation: return "E-VALIDATED-003";
    case Kind::EnclosureNotFinite: return "E-VALIDATED-004";
    case Kind::InvalidRequest: return "E-VALIDATED-005";
  }
  return "E-VALIDATED-005";
}

std::optional<std::string_view> ValidatedError::remediation() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedConstruct:
      return "rewrite the expression using +, -, *, /, integer powers, exp, log, sqrt, sin, cos, tan, asin, acos, "
             "atan, sinh, cosh, tanh, asinh, acosh, atanh, erf or erfc; piecewise and non-smooth nodes cannot be "
             "Taylor-modelled";
    case Kind::UnboundSymbol: return "give every free symbol an interval in the box argument";
    case Kind::DomainViolation:
      return "shrink the box so the argument stays strictly inside the function's domain, or split the box around "
             "the singularity and bound each piece separately";
    case Kind::EnclosureNotFinite:
      return "raise the working precision, lower the Taylor order, or shrink the box \u2014 the intermediate "
             "enclosure overflowed";
    case Kind::InvalidRequest: return "check that lo <= hi for every variable and that order >= 1";
  }
  return std::nullopt;
}

// The bound is -1/e because w e^w has its minimum there, at w = -1, where the derivative of the
// inverse is infinite.
ValidatedError lambert_w_domain_error() {
  return ValidatedError::domain(
      "lambert_w of an argument whose enclosure reaches -1/e or below (the principal branch has a branch point "
      "there, where every derivative is unbounded)");
}

// Uses the InvalidRequest kind, so it carries the code E-VALIDATED-005.
ValidatedError no_enclosure_error() { return ValidatedError::invalid("no enclosure was produced"); }

}  // namespace talvoro
