/*
 * Turns a stored kind and detail string into the message, catalogue code and remediation text of a
 * transform error. For Laplace and Fourier errors the kind alone does not decide: a detail that
 * begins with the refuted-hypothesis prefix changes the message and the code through the same
 * test, so the two stay in step. The remediation is looked up from the code on each call, and the
 * free Fourier and Z functions forward to the members.
 */
#include "transform/transform_error.hpp"

#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// The catalogue row of a transform code; every E-TRANSFORM row carries its remediation.
std::string_view transform_remediation_text(std::string_view code) {
  const std::optional<std::string_view> r = remediation_for_code(code);
  // A code without a catalogue row is an inconsistency in the program and not a user error, so it
  // ends in fatal. The wrappers that dereference remediation() rely on a value being there.
  if (!r) fatal("transform error code without a catalogue remediation");
  return *r;
}

}  // namespace

// ---------------------------------------------------------------- Laplace

bool LaplaceTransformError::is_refuted_hypothesis() const noexcept {
  return kind_ != Kind::SameVariable && detail_.starts_with(kUnilateralRefutedPrefix);
}

std::string LaplaceTransformError::message() const {
  switch (kind_) {
    case Kind::NoRule:
      // A refuted detail already states what went wrong and is shown without "no rule for ", while
      // a plain detail such as x^x gives "laplace_transform: no rule for x^x".
      return is_refuted_hypothesis() ? "laplace_transform: " + detail_ : "laplace_transform: no rule for " + detail_;
    case Kind::CannotInvert:
      return is_refuted_hypothesis() ? "inverse_laplace_transform: " + detail_
                                     : "inverse_laplace_transform: cannot invert " + detail_;
    case Kind::SameVariable: return "laplace_transform: time and frequency variables must differ";
  }
  return {};
}

std::string_view LaplaceTransformError::code() const noexcept {
  if (kind_ == Kind::SameVariable) return "E-TRANSFORM-003";
  // Tested before the kind, so a refuted hypothesis gives 004 in both directions.
  // kTransformStoppedMessage lacks the prefix and falls under 001 or 002.
  if (is_refuted_hypothesis()) return "E-TRANSFORM-004";
  return kind_ == Kind::NoRule ? "E-TRANSFORM-001" : "E-TRANSFORM-002";
}

std::optional<std::string_view> LaplaceTransformError::remediation() const {
  return transform_remediation_text(code());
}

// ---------------------------------------------------------------- Fourier

bool FourierTransformError::is_refuted_hypothesis() const noexcept {
  return kind_ == Kind::NoRule && detail_.starts_with(kConvergenceRefutedPrefix);
}

std::string FourierTransformError::message() const {
  if (kind_ == Kind::SameVariable) return "fourier_transform: space and frequency variables must differ";
  return is_refuted_hypothesis() ? "fourier_transform: " + detail_ : "fourier_transform: no rule for " + detail_;
}

std::string_view FourierTransformError::code() const noexcept {
  if (kind_ == Kind::SameVariable) return "E-TRANSFORM-012";
  return is_refuted_hypothesis() ? "E-TRANSFORM-013" : "E-TRANSFORM-011";
}

std::optional<std::string_view> FourierTransformError::remediation() const {
  return transform_remediation_text(code());
}

void fourier_error_fmt(const FourierTransformError& e, TextSink& sink) { sink.write(e.message()); }
std::string_view fourier_error_code(const FourierTransformError& e) noexcept { return e.code(); }
std::string_view fourier_error_remediation(const FourierTransformError& e) { return *e.remediation(); }

// ---------------------------------------------------------------- Z

std::string ZTransformError::message() const {
  switch (kind_) {
    case Kind::NoRule: return "z_transform: no rule for " + detail_;
    case Kind::CannotInvert: return "inverse_z_transform: cannot invert " + detail_;
    case Kind::SameVariable: return "z_transform: index and frequency variables must differ";
  }
  return {};
}

std::string_view ZTransformError::code() const noexcept {
  switch (kind_) {
    case Kind::NoRule: return "E-TRANSFORM-101";
    case Kind::CannotInvert: return "E-TRANSFORM-102";
    case Kind::SameVariable: return "E-TRANSFORM-103";
  }
  // Reached only by a value outside the three enumerators; returning a listed code keeps the
  // remediation lookup from ending in fatal.
  return "E-TRANSFORM-101";
}

std::optional<std::string_view> ZTransformError::remediation() const {
  return transform_remediation_text(code());
}

void ztransform_error_fmt(const ZTransformError& e, TextSink& sink) { sink.write(e.message()); }
std::string_view ztransform_error_code(const ZTransformError& e) noexcept { return e.code(); }
std::string_view ztransform_error_remediation(const ZTransformError& e) { return *e.remediation(); }

}  // namespace talvoro
