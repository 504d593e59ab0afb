/*
 * Turns a ProbError into its message, its stable code and its remediation text. The kind selects
 * the wording and the code, the reason matters only within Withheld, and the remediation is looked
 * up by the code, so a new kind needs a case in both switches and a catalogue row.
 */
#include "prob/prob_error.hpp"

#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::prob {

// The two stored texts change role with the kind: sigma and sigma > 0 name a parameter and its
// constraint, while NoClosedForm reads them as the quantity and what it requires.
std::string ProbError::message() const {
  switch (kind_) {
    case Kind::InvalidParameter:
      return "prob: parameter `" + first_ + "` violates the constraint " + second_;
    case Kind::Unsupported: return "prob: unsupported: " + first_;
    case Kind::IntegralDidNotClose: return "prob: the reduction integral did not close: " + first_;
    case Kind::NoClosedForm:
      return "prob: no closed form for " + first_ + " — it requires " + second_ + ", which is not a registered primitive";
    case Kind::Withheld:
      // Only a disagreement prints the stored detail; the other reasons have fixed texts.
      switch (reason_) {
        case WithheldReason::DisagreesWithQuadrature:
          return "prob: a closed form was computed and withheld — it disagrees with quadrature of its own defining "
                 "integral (" +
                 first_ + ")";
        case WithheldReason::NotEvaluable:
          return "prob: a closed form was computed and withheld — it could not be evaluated to a number at any "
                 "admissible parameter point";
        case WithheldReason::QuadratureDidNotConverge:
          return "prob: a closed form was computed and withheld — the verifying quadrature did not converge, so the "
                 "check could not have failed";
        case WithheldReason::NoAdmissiblePoint:
          return "prob: a closed form was computed and withheld — no admissible parameter point could be "
                 "constructed to check it at";
      }
      break;
    case Kind::DoesNotExist: return "prob: the quantity does not exist: " + first_;
  }
  return {};
}

std::string_view ProbError::code() const noexcept {
  switch (kind_) {
    case Kind::InvalidParameter: return "E-PROB-001";
    case Kind::Unsupported: return "E-PROB-002";
    case Kind::IntegralDidNotClose: return "E-PROB-003";
    case Kind::NoClosedForm: return "E-PROB-004";
    case Kind::Withheld: return "E-PROB-005";
    case Kind::DoesNotExist: return "E-PROB-006";
  }
  return "E-PROB-002";
}

std::optional<std::string_view> ProbError::remediation() const {
  // A code without a catalogue row is treated as a programming error and goes to fatal, not back
  // to the caller as none.
  const std::optional<std::string_view> r = remediation_for_code(code());
  if (!r) fatal("probability error code without a catalogue remediation");
  return r;
}

}  // namespace talvoro::prob
