// The Python functions and classes of the q-analogue of creative telescoping and of multi-sum
// telescoping: `q_zeilberger` with `QZeilbergerCertificate` and `QRootOfUnitySpecialization`,
// `cyclotomic_polynomial`, and `telescope2d` and `telescope_md` with their certificate classes.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
class QHolonomicError;
class Telescoping2dError;
}  // namespace talvoro

namespace talvoro::py {

using bind::PyRef;

extern bind::Function py_q_zeilberger_def;
extern bind::Function py_cyclotomic_polynomial_def;
extern bind::Function py_telescope2d_def;
extern bind::Function py_telescope_md_def;

PyRef q_zeilberger_certificate_class();
PyRef q_root_of_unity_specialization_class();
PyRef telescoping2d_certificate_class();
PyRef telescoping_md_certificate_class();

// A budget error parked on the thread becomes BudgetExceededError; otherwise HolonomicError with
// the error's code, message and remediation. The interpreter lock must be held.
PyRef qholonomic_error_to_pyerr(const QHolonomicError& err);
PyRef telescoping2d_error_to_pyerr(const Telescoping2dError& err);

}  // namespace talvoro::py
