// The theta unit of the module: the class `ComplexBall`, the conversions of Python values into
// complex balls that the unit's functions share, its error converter and its registration.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ball/cball.hpp"
#include "ball/riemann_theta.hpp"
#include "ball/theta_error.hpp"
#include "bind/function.hpp"
#include "budget/budget.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef complex_ball_class();
PyRef new_complex_ball(CBall z);

// One Python value as a complex ball: a ComplexBall is copied as it is (prec unused); a
// complex, a float or an int (anything with __float__ or __index__) becomes the exact ball at
// prec. Anything else raises TypeError "expected a ComplexBall, a complex, a float or an int".
// Nothing with the error pending on failure.
std::optional<CBall> complex_ball_from_py(Borrowed obj, std::uint32_t prec);
// Every item of an iterable through complex_ball_from_py, in order; the first failure (of the
// iteration or of an item) is raised.
std::optional<std::vector<CBall>> complex_balls_from_py(Borrowed iterable, std::uint32_t prec);

// A ThetaError as the module's ThetaError exception; an AccuracyNotReached behind which the
// accuracy ladder parked a budget stop is raised as that BudgetExceededError.
PyRef theta_pyerr(const ThetaError& err);

// An unsigned 32-bit argument of a domain unit: read as a signed 64-bit integer first; outside
// 0..4294967295 OverflowError "out of range integral type conversion attempted".
bool domain_u32(Borrowed obj, std::uint32_t& out);

// The modular and elliptic functions of one variable, in the unit's order.
bool register_modular_functions(Borrowed module);

inline constexpr std::uint32_t kThetaDefaultPrecision = 256;

// The evaluating functions' prec (default 256) and accurate_to (None: a fixed precision), in
// that order; accurate_to asks for Precision::AccurateTo. Prefixed argument errors.
template <const bind::Signature& S>
bool theta_precision_args(const bind::Args<S>& args, std::uint32_t& prec, Precision& request) {
  prec = kThetaDefaultPrecision;
  if (Borrowed p = args.template given<"prec">(); p.get() != nullptr && !domain_u32(p, prec)) {
    args.template prefix_error<"prec">();
    return false;
  }
  request = Precision::fixed(prec);
  Borrowed a = args.template given<"accurate_to">();
  if (a.get() == nullptr || a.get() == Py_None) return true;
  std::uint32_t b = 0;
  if (!domain_u32(a, b)) {
    args.template prefix_error<"accurate_to">();
    return false;
  }
  request = Precision::accurate_to(b);
  // A stop parked later belongs to this call.
  pending_budget_error_slot().reset();
  return true;
}

// The classes SiegelMatrix, ThetaValues, SiegelReduction, in that order.
bool register_theta_classes(Borrowed module);
// riemann_theta ... siegel_is_reduced, riemann_theta_available, in the unit's order.
bool register_riemann_theta_functions(Borrowed module);

// Adds the unit's names to the module in the unit's order.
bool register_theta(Borrowed module);

}  // namespace talvoro::py
