/*
 * Turns the error values of the ODE code into what a caller reports: a display text, a stable code
 * string and an optional piece of advice. Each of the five classes answers the three questions
 * with its own switch over kind_, so a new kind needs a case in all three. Fixed wording comes
 * from literals, and the detail stored in text_ is appended where the kind carries one. A budget
 * or cancellation stop is passed through: the stored BudgetError answers instead, so no ODE
 * wording or code is mixed in. DsolveError also reads its text to choose among three codes, and
 * from_dsolve carries a scalar solver error into the system solver's type.
 */
#include "ode/ode_error.hpp"

#include <string>

namespace talvoro {

// ---------------------------------------------------------------- OdeError

std::string OdeError::message() const {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point at a
  // kind added without a case. The return after it is reached only if kind_ holds a value outside
  // the enumeration.
  switch (kind_) {
    case Kind::DimensionMismatch: return "variable and RHS count mismatch";
    case Kind::NotFirstOrder: return "ODE is not first-order";
    case Kind::Differentiation: return "differentiation error: " + text_;
    // Dereferencing stop_ relies on the optional being filled. OdeError's constructor is private
    // and only stopped() passes this kind, setting stop_ before it returns the object.
    case Kind::Stopped: return stop_->message();
  }
  return {};
}

std::string_view OdeError::code() const noexcept {
  switch (kind_) {
    case Kind::DimensionMismatch: return "E-ODE-001";
    case Kind::NotFirstOrder: return "E-ODE-002";
    case Kind::Differentiation: return "E-ODE-003";
    case Kind::Stopped: return stop_->code();
  }
  // The fallback repeats the code of DimensionMismatch, so even an out-of-range kind yields a
  // non-empty code.
  return "E-ODE-001";
}

// The advice for the ODE kinds is a view of a string literal, which lives as long as the program,
// so a caller may keep it after the error object is gone. That does not extend to the Stopped
// case, whose view comes from the BudgetError.
std::optional<std::string_view> OdeError::remediation() const noexcept {
  switch (kind_) {
    case Kind::DimensionMismatch:
      return "the number of state variables must equal the number of right-hand-side expressions";
    case Kind::NotFirstOrder: return "use lower_to_first_order() to reduce higher-order ODEs to first-order form";
    case Kind::Differentiation:
      return "check that all functions in the ODE are differentiable; unknown functions block lowering";
    case Kind::Stopped: return stop_->remediation();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- NumericOdeError

std::string NumericOdeError::message() const {
  // Only NonFinite, UnboundSymbol and InvalidOption show text_. A text given to the public
  // constructor with another kind stays readable through text() but does not appear here.
  switch (kind_) {
    case Kind::NoStateVariables: return "ODE system has no state variables";
    case Kind::StepSizeTooSmall: return "adaptive step size collapsed below minimum — stiff problem or singularity?";
    case Kind::MaxStepsExceeded: return "maximum step count exceeded before reaching t_end";
    case Kind::NonFinite: return "vector field produced a non-finite value: " + text_;
    case Kind::UnboundSymbol: return "unknown symbol in vector field (not t or a state var): " + text_;
    case Kind::InitialConditionLength:
      // The two counts are set by initial_condition_length(); an error of this kind built through
      // the plain constructor would report 0 for both. With got 2 and expected 3 the text reads
      // "initial condition vector has length 2 but ODE has 3 state variables".
      return "initial condition vector has length " + std::to_string(got_) + " but ODE has " +
             std::to_string(expected_) + " state variables";
    case Kind::InvalidInterval: return "t_start must be strictly less than t_end";
    // The text is returned with no prefix, so whoever builds the error must supply a complete
    // sentence that names the argument.
    case Kind::InvalidOption: return text_;
    // The constructor of this class is public and accepts any kind, so a stop has to be built with
    // stopped(); otherwise stop_ is empty and must not be dereferenced.
    case Kind::Stopped: return stop_->message();
  }
  return {};
}

std::string_view NumericOdeError::code() const noexcept {
  switch (kind_) {
    case Kind::NoStateVariables: return "E-ODE-020";
    case Kind::StepSizeTooSmall: return "E-ODE-021";
    case Kind::MaxStepsExceeded: return "E-ODE-022";
    case Kind::NonFinite: return "E-ODE-023";
    case Kind::UnboundSymbol: return "E-ODE-024";
    case Kind::InitialConditionLength: return "E-ODE-025";
    case Kind::InvalidInterval: return "E-ODE-026";
    // An empty view stands for "no code". Callers that print or look up the code have to test for
    // it first.
    case Kind::InvalidOption: return {};
    case Kind::Stopped: return stop_->code();
  }
  return {};
}

std::optional<std::string_view> NumericOdeError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NoStateVariables: return std::nullopt;
    case Kind::StepSizeTooSmall: return "try a larger rtol/atol or check for singularities in the vector field";
    case Kind::MaxStepsExceeded: return "increase max_steps or use a larger step size";
    case Kind::NonFinite: return "check that the vector field is well-defined on [t_start, t_end]";
    case Kind::UnboundSymbol: return "all symbols in the RHS must be either the time variable or a state variable";
    case Kind::InitialConditionLength: return "supply one initial value per state variable";
    case Kind::InvalidInterval: return "set t_end > t_start for forward integration";
    case Kind::InvalidOption: return std::nullopt;
    case Kind::Stopped: return stop_->remediation();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- DsolveError

namespace {

// The case of an Unsupported message: 0 quadrature (E-ODE-013), 1 particular solution
// (E-ODE-014), 2 anything else (E-ODE-010). The prefixes are compared byte for byte, in this
// order; a message that is exactly a prefix counts.
int dsolve_unsupported_case(const std::string& m) {
  // The two prefixes differ in their first character, so at most one can match and swapping the
  // tests would not change the result.
  if (m.starts_with(kQuadraturePrefix)) return 0;
  if (m.starts_with(kNoParticularPrefix)) return 1;
  return 2;
}

}  // namespace

std::string DsolveError::message() const {
  switch (kind_) {
    case Kind::Unsupported:
      // The two recognised prefixes already say what went wrong, so they follow "dsolve: "
      // directly. A text such as "order 5" gets the longer form and becomes "dsolve: unsupported
      // ODE: order 5".
      return dsolve_unsupported_case(text_) == 2 ? "dsolve: unsupported ODE: " + text_ : "dsolve: " + text_;
    case Kind::CandidateFailed: return "dsolve: candidate failed verification: " + text_;
    case Kind::Differentiation: return "dsolve: differentiation error: " + text_;
    case Kind::Stopped: return stop_->message();
  }
  return {};
}

std::string_view DsolveError::code() const noexcept {
  switch (kind_) {
    case Kind::Unsupported: {
      // The code is derived from the wording, not from a stored field. Rewording a message at the
      // place that builds it, without keeping the prefix constant, silently turns E-ODE-013 or
      // E-ODE-014 into E-ODE-010. The test only compares characters and allocates nothing, which
      // suits the noexcept.
      const int c = dsolve_unsupported_case(text_);
      return c == 0 ? "E-ODE-013" : c == 1 ? "E-ODE-014" : "E-ODE-010";
    }
    case Kind::CandidateFailed: return "E-ODE-011";
    case Kind::Differentiation: return "E-ODE-012";
    case Kind::Stopped: return stop_->code();
  }
  return "E-ODE-010";
}

std::optional<std::string_view> DsolveError::remediation() const noexcept {
  switch (kind_) {
    case Kind::Unsupported:
      // Every branch of this inner switch returns, the default included, so control cannot fall
      // through into CandidateFailed.
      switch (dsolve_unsupported_case(text_)) {
        case 0:
          return "the ODE was classified, but the integrator did not find the integral the method needs; the "
                 "message names the class, the integrand and the integrator's reason (undecided, or proved "
                 "non-elementary)";
        case 1:
          return "supply a particular solution, or expect a closed form outside the elementary/special-function "
                 "vocabulary this solver emits";
        default:
          return "the ODE is outside the implemented classical classes, or a required integral is non-elementary; "
                 "check the equation form";
      }
    case Kind::CandidateFailed:
      return "the solver found a candidate that did not verify by substitution; this is reported rather than "
             "returned as a (possibly wrong) answer";
    case Kind::Differentiation: return "ensure the equation only contains differentiable functions";
    case Kind::Stopped: return stop_->remediation();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- DsolveSystemError

DsolveSystemError DsolveSystemError::from_dsolve(Kind kind, const DsolveError& e) {
  // The stop test comes first because flattening a stop into text would lose its BudgetError, and
  // is_stop() on the result would be false.
  if (e.is_stop()) return stopped(e.stop());
  // Only the display text survives; the scalar error's own code and remediation are dropped in
  // favour of those of `kind`. The prefixes therefore stack: a failed candidate "r" passed with
  // Unsupported reads "dsolve_system: unsupported: dsolve: candidate failed verification: r" and
  // has code E-ODE-033.
  return DsolveSystemError(kind, e.message());
}

std::string DsolveSystemError::message() const {
  switch (kind_) {
    case Kind::NotLinear: return "dsolve_system: system is not linear in the state: " + text_;
    case Kind::TimeDependentCoefficient: return "dsolve_system: coefficient depends on the independent variable: " + text_;
    case Kind::NoClosedFormSpectrum: return "dsolve_system: no closed-form spectrum: " + text_;
    case Kind::Unsupported: return "dsolve_system: unsupported: " + text_;
    case Kind::CandidateFailed: return "dsolve_system: candidate failed verification: " + text_;
    case Kind::Stopped: return stop_->message();
  }
  return {};
}

std::string_view DsolveSystemError::code() const noexcept {
  switch (kind_) {
    case Kind::NotLinear: return "E-ODE-030";
    case Kind::TimeDependentCoefficient: return "E-ODE-031";
    case Kind::NoClosedFormSpectrum: return "E-ODE-032";
    case Kind::Unsupported: return "E-ODE-033";
    case Kind::CandidateFailed: return "E-ODE-034";
    case Kind::Stopped: return stop_->code();
  }
  // The fallback here is the code of Unsupported, not that of the first enumerator as in OdeError.
  return "E-ODE-033";
}

std::optional<std::string_view> DsolveSystemError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotLinear:
      return "each right-hand side must be affine in the state variables; nonlinear systems have no closed-form "
             "matrix exponential";
    case Kind::TimeDependentCoefficient:
      return "y' = A(t)·y needs a Magnus/Peano series, not e^{At}; freeze the coefficients or use a numeric "
             "integrator";
    case Kind::NoClosedFormSpectrum:
      return "the characteristic polynomial of A has no closed-form roots here; substitute concrete values for the "
             "symbolic entries, or reduce the system to 2×2/3×3 or a triangular shape";
    case Kind::Unsupported:
      return "a required integral of the forcing term did not close in elementary form; no unevaluated-integral "
             "output is returned";
    case Kind::CandidateFailed:
      return "the solver found a candidate that did not verify by substitution; this is reported rather than "
             "returned as a (possibly wrong) answer";
    case Kind::Stopped: return stop_->remediation();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- SeriesOdeError

std::string SeriesOdeError::message() const {
  switch (kind_) {
    case Kind::NotAnalytic: return "series_solve: not analytic at x₀: " + text_;
    // This kind and the next two have fixed texts, so a detail passed to the constructor is not
    // shown.
    case Kind::IrregularSingular: return "series_solve: irregular singular point (no Frobenius series)";
    case Kind::IrrationalIndicialRoots: return "series_solve: irrational indicial roots are not handled";
    case Kind::ZeroLeadingCoefficient: return "series_solve: leading coefficient p(x) is identically zero";
    case Kind::ResidualCheckFailed: return "series_solve: candidate failed exact-residual check: " + text_;
    case Kind::SecondSolutionDeclined: return "series_solve: second solution declined: " + text_;
    case Kind::Stopped: return stop_->message();
  }
  return {};
}

std::string_view SeriesOdeError::code() const noexcept {
  switch (kind_) {
    case Kind::NotAnalytic: return "E-ODE-040";
    case Kind::IrregularSingular: return "E-ODE-041";
    case Kind::IrrationalIndicialRoots: return "E-ODE-042";
    case Kind::ZeroLeadingCoefficient: return "E-ODE-043";
    case Kind::ResidualCheckFailed: return "E-ODE-044";
    case Kind::SecondSolutionDeclined: return "E-ODE-045";
    case Kind::Stopped: return stop_->code();
  }
  return "E-ODE-040";
}

std::optional<std::string_view> SeriesOdeError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotAnalytic: return "ensure p, q, r are analytic at x₀ with rational Taylor coefficients";
    case Kind::IrregularSingular: return "series_solve handles ordinary and regular-singular points only";
    case Kind::IrrationalIndicialRoots:
      return "the indicial equation has irrational roots, outside the ℚ-recurrence path";
    case Kind::ZeroLeadingCoefficient: return "supply a non-zero coefficient for y''";
    case Kind::ResidualCheckFailed: return "the candidate series did not satisfy the ODE exactly; it is withheld";
    case Kind::SecondSolutionDeclined:
      return "the logarithmic second solution is intractable for this equation; only the first solution is returned";
    case Kind::Stopped: return stop_->remediation();
  }
  return std::nullopt;
}

}  // namespace talvoro
