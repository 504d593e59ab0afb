// The Python functions and classes of creative telescoping and the holonomic sequences:
// `zeilberger` with `ZeilbergerCertificate`; the q-analogue `q_zeilberger` with
// `QZeilbergerCertificate` and `QRootOfUnitySpecialization`, `cyclotomic_polynomial`;
// `telescope2d` and `telescope_md` with their certificate classes; `ModularRecurrence`,
// `ModularEvaluation` and `binomial_mod`; `asymptotics_from_recurrence` with
// `RecurrenceAsymptotics`.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
class HolonomicError;
class HolonomicModularError;
class QHolonomicError;
class Telescoping2dError;
}  // namespace talvoro

namespace talvoro::py {

using bind::PyRef;

extern bind::Function py_zeilberger_def;
extern bind::Function py_q_zeilberger_def;
extern bind::Function py_cyclotomic_polynomial_def;
extern bind::Function py_telescope2d_def;
extern bind::Function py_telescope_md_def;
extern bind::Function py_binomial_mod_def;
extern bind::Function py_asymptotics_from_recurrence_def;

PyRef zeilberger_certificate_class();
PyRef modular_recurrence_class();
PyRef modular_evaluation_class();
PyRef recurrence_asymptotics_class();

PyRef q_zeilberger_certificate_class();
PyRef q_root_of_unity_specialization_class();
PyRef telescoping2d_certificate_class();
PyRef telescoping_md_certificate_class();

// A budget error parked on the thread becomes BudgetExceededError; otherwise HolonomicError with
// the error's code, message and remediation. The interpreter lock must be held.
PyRef qholonomic_error_to_pyerr(const QHolonomicError& err);
PyRef holonomic_error_to_pyerr(const HolonomicError& err);
PyRef holonomic_modular_error_to_pyerr(const HolonomicModularError& err);
PyRef telescoping2d_error_to_pyerr(const Telescoping2dError& err);

}  // namespace talvoro::py
