/*
 * Builds Python exception instances from core error codes, messages and remediations. The
 * converters end in exception_with_attributes, which creates the object and sets its attributes;
 * build_core_exception and err_with_code first compose the bracketed text, while pool_error hands
 * its message over unchanged. Nothing is raised here: the instance is returned and the caller
 * raises it.
 */
#include "error_conversion.hpp"

#include "kernel/error.hpp"

#include <fmt/format.h>

#include "bind/error.hpp"
#include "budget/budget.hpp"
#include "bind/gil.hpp"
#include "exceptions.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::py {

namespace {

// The catalogue's remediation of E-DEPTH-001.
void set_attribute_or_skip(PyObject* exc, const char* name, PyObject* value) {
  // A null value means that creating it failed with an error pending. Clearing covers both
  // failures, so no stray error stays set beside the returned exception.
  if (value == nullptr || PyObject_SetAttrString(exc, name, value) < 0) PyErr_Clear();
}

std::string compose_text(std::string_view code, std::string_view message, std::optional<std::string_view> remediation,
                         bool always_two_lines) {
  std::string text = fmt::format("[{}] {}", code, message);
  // With code C, message m and an empty remediation the text is "[C] m", unless always_two_lines
  // is set, which keeps an empty "Remediation: " line. An absent remediation adds no line either
  // way.
  if (remediation && (always_two_lines || !remediation->empty())) {
    text += "\nRemediation: ";
    text += *remediation;
  }
  return text;
}

}  // namespace

PyRef exception_with_attributes(Borrowed cls, std::string_view text, std::string_view code,
                                std::optional<std::string_view> remediation) {
  PyRef arg = bind::new_str(text.data(), static_cast<Py_ssize_t>(text.size()));
  PyRef exc = arg ? PyRef::steal(PyObject_CallOneArg(cls.get(), arg.get())) : PyRef();
  if (!exc) {
    // The reason is read before PyErr_Clear, which would discard it.
    std::string why = bind::pending_exception_text();
    PyErr_Clear();
    fatal("could not create an exception instance to report an error: " + why);
  }
  PyRef code_obj = bind::new_str(code.data(), static_cast<Py_ssize_t>(code.size()));
  set_attribute_or_skip(exc.get(), "code", code_obj.get());
  // An absent remediation becomes None, while an empty one stays an empty str.
  PyRef remediation_obj = remediation ? bind::new_str(remediation->data(), static_cast<Py_ssize_t>(remediation->size()))
                                      : PyRef::none();
  set_attribute_or_skip(exc.get(), "remediation", remediation_obj.get());
  set_attribute_or_skip(exc.get(), "span", Py_None);
  return exc;
}

PyRef build_core_exception(Borrowed cls, std::string message, std::string_view code,
                           std::optional<std::string_view> remediation) {
  return exception_with_attributes(cls, compose_text(code, message, remediation, false), code, remediation);
}

PyRef budget_error_to_pyerr(Borrowed cls, const BudgetError& err) { return core_error_to_pyerr(cls, err); }

PyRef budget_time_error_to_pyerr(Borrowed cls, const BudgetTimeError& err) { return core_error_to_pyerr(cls, err); }

std::optional<PyRef> budget_exceeded_to_pyerr() {
  // Taking empties the slot, so a second call on the same thread finds nothing until another stop
  // is parked.
  std::optional<BudgetError> parked = take_pending_budget_error();
  if (!parked) return std::nullopt;
  return budget_error_to_pyerr(py_budget_exceeded_error_type(), *parked);
}

PyRef depth_error_to_pyerr(std::uint32_t depth, std::uint32_t limit) {
  std::string message = fmt::format(
      "expression nesting depth {} exceeds the limit of {}; recursing over it would overflow the stack", depth, limit);
  return build_core_exception(py_depth_limit_error_type(), std::move(message), "E-DEPTH-001",
                              remediation_for_code("E-DEPTH-001"));
}

PyRef err_with_code(std::string_view code, std::string_view message, std::string_view remediation) {
  return exception_with_attributes(py_talvoro_error_type(), compose_text(code, message, remediation, true), code,
                                   remediation);
}

PyRef pool_error(std::string_view message, std::string_view remediation) {
  bind::GilEnsure gil;
  return exception_with_attributes(py_pool_error_type(), message, "E-POOL-001", remediation);
}

}  // namespace talvoro::py
