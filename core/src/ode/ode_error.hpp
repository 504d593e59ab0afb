// The error types of the ODE code, all under the code prefix E-ODE:
//   OdeError           building a first-order system (E-ODE-001 to E-ODE-003);
//   NumericOdeError    the Runge–Kutta integrators (E-ODE-020 to E-ODE-026);
//   DsolveError        the scalar solver dsolve and its methods (E-ODE-010 to E-ODE-014);
//   DsolveSystemError  the linear-system solver dsolve_system (E-ODE-030 to E-ODE-034);
//   SeriesOdeError     the series solver series_solve (E-ODE-040 to E-ODE-045).
// Each carries its own remediation texts (they differ from the catalogue's rows for several
// codes, and these are the ones reported).
//
// The three solver errors have one further variant, Stopped, for a budget or cancellation stop
// met anywhere below them (in the simplifier, the differentiator, the integrator, an evaluator
// or a loop of their own). It reports the budget's own code, message and remediation, and the
// bindings raise it as BudgetExceededError: a stop is never an ODE error and never an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "budget/budget.hpp"

namespace talvoro {

class OdeError {
 public:
  enum class Kind : std::uint8_t { DimensionMismatch = 0, NotFirstOrder = 1, Differentiation = 2, Stopped = 3 };

  static OdeError dimension_mismatch() { return OdeError(Kind::DimensionMismatch, {}); }
  static OdeError not_first_order() { return OdeError(Kind::NotFirstOrder, {}); }
  static OdeError differentiation(std::string text) { return OdeError(Kind::Differentiation, std::move(text)); }
  static OdeError stopped(BudgetError e) {
    OdeError r(Kind::Stopped, {});
    r.stop_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  bool is_stop() const noexcept { return kind_ == Kind::Stopped; }
  const std::string& text() const noexcept { return text_; }
  const BudgetError& stop() const { return *stop_; }

  // "variable and RHS count mismatch", "ODE is not first-order", "differentiation error: " + text.
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const OdeError&, const OdeError&) = default;

 private:
  OdeError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<BudgetError> stop_;
};

class NumericOdeError {
 public:
  enum class Kind : std::uint8_t {
    NoStateVariables = 0,
    StepSizeTooSmall = 1,
    MaxStepsExceeded = 2,
    NonFinite = 3,
    UnboundSymbol = 4,
    InitialConditionLength = 5,
    InvalidInterval = 6,
    // An integrator option outside what the method accepts (a NaN or infinite step, h_min above
    // h_max, a negative or non-finite tolerance). It has no catalogue code: the text names the
    // argument and the bindings raise it as ValueError.
    InvalidOption = 7,
    Stopped = 8
  };

  explicit NumericOdeError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  static NumericOdeError initial_condition_length(std::uint64_t got, std::uint64_t expected) {
    NumericOdeError e(Kind::InitialConditionLength);
    e.got_ = got;
    e.expected_ = expected;
    return e;
  }
  static NumericOdeError stopped(BudgetError e) {
    NumericOdeError r(Kind::Stopped);
    r.stop_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  bool is_stop() const noexcept { return kind_ == Kind::Stopped; }
  const std::string& text() const noexcept { return text_; }
  const BudgetError& stop() const { return *stop_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::string text_;
  std::uint64_t got_ = 0;
  std::uint64_t expected_ = 0;
  std::optional<BudgetError> stop_;
};

class DsolveError {
 public:
  enum class Kind : std::uint8_t { Unsupported = 0, CandidateFailed = 1, Differentiation = 2, Stopped = 3 };

  static DsolveError unsupported(std::string m) { return DsolveError(Kind::Unsupported, std::move(m)); }
  static DsolveError candidate_failed(std::string m) { return DsolveError(Kind::CandidateFailed, std::move(m)); }
  static DsolveError differentiation(std::string m) { return DsolveError(Kind::Differentiation, std::move(m)); }
  static DsolveError stopped(BudgetError e) {
    DsolveError r(Kind::Stopped, {});
    r.stop_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  bool is_stop() const noexcept { return kind_ == Kind::Stopped; }
  // The message the variant carries (empty for Stopped).
  const std::string& text() const noexcept { return text_; }
  const BudgetError& stop() const { return *stop_; }

  // Unsupported: "dsolve: " + message when the message begins with "required quadrature did
  // not close: " (E-ODE-013) or "no particular solution available: " (E-ODE-014), otherwise
  // "dsolve: unsupported ODE: " + message (E-ODE-010); CandidateFailed "dsolve: candidate failed
  // verification: " (E-ODE-011); Differentiation "dsolve: differentiation error: " (E-ODE-012).
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  DsolveError(Kind k, std::string m) : kind_(k), text_(std::move(m)) {}
  Kind kind_;
  std::string text_;
  std::optional<BudgetError> stop_;
};

inline constexpr std::string_view kQuadraturePrefix = "required quadrature did not close: ";
inline constexpr std::string_view kNoParticularPrefix = "no particular solution available: ";

class DsolveSystemError {
 public:
  enum class Kind : std::uint8_t {
    NotLinear = 0,
    TimeDependentCoefficient = 1,
    NoClosedFormSpectrum = 2,
    Unsupported = 3,
    CandidateFailed = 4,
    Stopped = 5
  };

  DsolveSystemError(Kind k, std::string m) : kind_(k), text_(std::move(m)) {}
  static DsolveSystemError stopped(BudgetError e) {
    DsolveSystemError r(Kind::Stopped, {});
    r.stop_ = std::move(e);
    return r;
  }
  // A DsolveError met inside the system solver: a stop stays a stop, anything else becomes
  // `kind` with the DsolveError's full display text as its message.
  static DsolveSystemError from_dsolve(Kind kind, const DsolveError& e);

  Kind kind() const noexcept { return kind_; }
  bool is_stop() const noexcept { return kind_ == Kind::Stopped; }
  const std::string& text() const noexcept { return text_; }
  const BudgetError& stop() const { return *stop_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::string text_;
  std::optional<BudgetError> stop_;
};

class SeriesOdeError {
 public:
  enum class Kind : std::uint8_t {
    NotAnalytic = 0,
    IrregularSingular = 1,
    IrrationalIndicialRoots = 2,
    ZeroLeadingCoefficient = 3,
    ResidualCheckFailed = 4,
    SecondSolutionDeclined = 5,
    Stopped = 6
  };

  explicit SeriesOdeError(Kind k, std::string m = {}) : kind_(k), text_(std::move(m)) {}
  static SeriesOdeError stopped(BudgetError e) {
    SeriesOdeError r(Kind::Stopped);
    r.stop_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  bool is_stop() const noexcept { return kind_ == Kind::Stopped; }
  const std::string& text() const noexcept { return text_; }
  const BudgetError& stop() const { return *stop_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::string text_;
  std::optional<BudgetError> stop_;
};

}  // namespace talvoro
