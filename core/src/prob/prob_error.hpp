// ProbError: the one error type of the probability module, codes E-PROB-001 to E-PROB-006.
//
//   InvalidParameter     E-PROB-001  a parameter proved to violate its family's constraint
//   Unsupported          E-PROB-002  a query outside the shapes the module handles
//   IntegralDidNotClose  E-PROB-003  the integration engine did not close a reduced integral
//   NoClosedForm         E-PROB-004  the answer needs a special function that is not registered
//   Withheld             E-PROB-005  a closed form that the numeric check could not confirm
//   DoesNotExist         E-PROB-006  the defining integral diverges: there is no value
//
// The remediation of each code is the catalogue row's text. A probability operation that a
// budget stop or a cancellation ended returns Unsupported with kProbStoppedDetail after the
// budget error was parked on the thread (budget/budget.hpp); callers take the parked error,
// which is the real report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::prob {

inline constexpr std::string_view kProbStoppedDetail = "computation stopped by the budget or by cancellation";

enum class WithheldReason : std::uint8_t {
  DisagreesWithQuadrature = 0,
  NotEvaluable = 1,
  QuadratureDidNotConverge = 2,
  NoAdmissiblePoint = 3,
};

class ProbError {
 public:
  enum class Kind : std::uint8_t {
    InvalidParameter = 0,
    Unsupported = 1,
    IntegralDidNotClose = 2,
    NoClosedForm = 3,
    Withheld = 4,
    DoesNotExist = 5,
  };

  static ProbError invalid_parameter(std::string_view parameter, std::string_view constraint) {
    return {Kind::InvalidParameter, WithheldReason::NotEvaluable, std::string(parameter), std::string(constraint)};
  }
  static ProbError unsupported(std::string detail) {
    return {Kind::Unsupported, WithheldReason::NotEvaluable, std::move(detail), {}};
  }
  static ProbError integral_did_not_close(std::string detail) {
    return {Kind::IntegralDidNotClose, WithheldReason::NotEvaluable, std::move(detail), {}};
  }
  static ProbError no_closed_form(std::string_view what, std::string_view requires_text) {
    return {Kind::NoClosedForm, WithheldReason::NotEvaluable, std::string(what), std::string(requires_text)};
  }
  static ProbError withheld(WithheldReason reason, std::string detail = {}) {
    return {Kind::Withheld, reason, std::move(detail), {}};
  }
  static ProbError does_not_exist(std::string detail) {
    return {Kind::DoesNotExist, WithheldReason::NotEvaluable, std::move(detail), {}};
  }
  // The error of an operation that a parked budget stop ended.
  static ProbError stopped() { return unsupported(std::string(kProbStoppedDetail)); }

  Kind kind() const noexcept { return kind_; }
  // Meaningful for Withheld only.
  WithheldReason reason() const noexcept { return reason_; }
  // The first text: the parameter name, the detail, or "what" of NoClosedForm.
  const std::string& detail() const noexcept { return first_; }
  // The second text: the constraint of InvalidParameter or "requires" of NoClosedForm.
  const std::string& second() const noexcept { return second_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const;

  friend bool operator==(const ProbError&, const ProbError&) = default;

 private:
  ProbError(Kind k, WithheldReason r, std::string a, std::string b)
      : kind_(k), reason_(r), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  WithheldReason reason_;
  std::string first_;
  std::string second_;
};

}  // namespace talvoro::prob
