// The errors of the three transform pairs. All ten codes belong to the catalogue's type
// TransformError and reach Python as the exception class of that name; each pair has its own
// C++ type because the pairs tell their cases apart differently:
//
//   LaplaceTransformError  NoRule (forward), CannotInvert (inverse), SameVariable;
//                          E-TRANSFORM-001..004, where 004 is any message that begins with the
//                          31 bytes "unilateral hypothesis refuted: " (a negative shift or an
//                          advance factor, which the unilateral transform cannot see);
//   FourierTransformError  NoRule, SameVariable; E-TRANSFORM-011..013, where 013 is a NoRule
//                          whose message begins with the 32 bytes "convergence hypothesis
//                          refuted: " (a rate that is not positive);
//   ZTransformError        NoRule, CannotInvert, SameVariable; E-TRANSFORM-101..103.
//
// The remediation of every code is the catalogue row's text (kernel/catalogue.cpp), always
// present. A transform that a budget stop or a cancellation ended returns its NoRule or
// CannotInvert with kTransformStoppedMessage after parking the budget error on the thread
// (budget/budget.hpp); the caller takes the parked error, which is the real report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

class TextSink;

inline constexpr std::string_view kUnilateralRefutedPrefix = "unilateral hypothesis refuted: ";
inline constexpr std::string_view kConvergenceRefutedPrefix = "convergence hypothesis refuted: ";
inline constexpr std::string_view kTransformStoppedMessage = "computation stopped by the budget or by cancellation";

class LaplaceTransformError {
 public:
  enum class Kind : std::uint8_t { NoRule = 0, CannotInvert = 1, SameVariable = 2 };

  static LaplaceTransformError no_rule(std::string message) { return {Kind::NoRule, std::move(message)}; }
  static LaplaceTransformError cannot_invert(std::string message) { return {Kind::CannotInvert, std::move(message)}; }
  static LaplaceTransformError same_variable() { return {Kind::SameVariable, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The message that NoRule and CannotInvert carry; empty for SameVariable.
  const std::string& detail() const noexcept { return detail_; }
  // The message begins with kUnilateralRefutedPrefix.
  bool is_refuted_hypothesis() const noexcept;

  // "laplace_transform: no rule for {}", "inverse_laplace_transform: cannot invert {}", the
  // same without "no rule for " / "cannot invert " for a refuted hypothesis, and
  // "laplace_transform: time and frequency variables must differ".
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const;

  friend bool operator==(const LaplaceTransformError&, const LaplaceTransformError&) = default;

 private:
  LaplaceTransformError(Kind k, std::string m) : kind_(k), detail_(std::move(m)) {}
  Kind kind_;
  std::string detail_;
};

class FourierTransformError {
 public:
  enum class Kind : std::uint8_t { NoRule = 0, SameVariable = 1 };

  static FourierTransformError no_rule(std::string message) { return {Kind::NoRule, std::move(message)}; }
  static FourierTransformError same_variable() { return {Kind::SameVariable, {}}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // A NoRule whose message begins with kConvergenceRefutedPrefix.
  bool is_refuted_hypothesis() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const;

  friend bool operator==(const FourierTransformError&, const FourierTransformError&) = default;

 private:
  FourierTransformError(Kind k, std::string m) : kind_(k), detail_(std::move(m)) {}
  Kind kind_;
  std::string detail_;
};

class ZTransformError {
 public:
  enum class Kind : std::uint8_t { NoRule = 0, CannotInvert = 1, SameVariable = 2 };

  static ZTransformError no_rule(std::string message) { return {Kind::NoRule, std::move(message)}; }
  static ZTransformError cannot_invert(std::string message) { return {Kind::CannotInvert, std::move(message)}; }
  static ZTransformError same_variable() { return {Kind::SameVariable, {}}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const;

  friend bool operator==(const ZTransformError&, const ZTransformError&) = default;

 private:
  ZTransformError(Kind k, std::string m) : kind_(k), detail_(std::move(m)) {}
  Kind kind_;
  std::string detail_;
};

// The display, code and remediation of the Fourier and Z errors under the names the rest of
// the system uses for them; the same as the member functions.
void fourier_error_fmt(const FourierTransformError& e, TextSink& sink);
std::string_view fourier_error_code(const FourierTransformError& e) noexcept;
std::string_view fourier_error_remediation(const FourierTransformError& e);
void ztransform_error_fmt(const ZTransformError& e, TextSink& sink);
std::string_view ztransform_error_code(const ZTransformError& e) noexcept;
std::string_view ztransform_error_remediation(const ZTransformError& e);

}  // namespace talvoro
