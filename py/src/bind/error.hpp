// Raising Python exceptions from binding code, the layer's fixed argument-error texts, and the
// fatal-assertion exception class.
//
// Every function here that returns PyRef returns an empty one with the exception pending, so a
// binding writes `return raise_type_error("...");` or `return raise_instance(exc);`.
#pragma once

#include <string>
#include <string_view>

#include "bind/ref.hpp"

namespace talvoro {
class BudgetError;
}

namespace talvoro::bind {

// Makes the exception instance `exc` the pending exception, as a Python `raise exc` would
// (the exception being handled, if any, becomes its __context__). Returns an empty PyRef.
PyRef raise_instance(PyRef exc) noexcept;
// Sets a pending exception of class `type` whose only argument is the text.
PyRef raise_error(PyObject* type, std::string_view text) noexcept;
// The same with the text `prefix` followed by the str object `text`, kept exactly as it is
// (lone surrogates included, which UTF-8 could not carry).
PyRef raise_error_with_str(PyObject* type, const char* prefix, Borrowed text) noexcept;
inline PyRef raise_type_error(std::string_view text) noexcept { return raise_error(PyExc_TypeError, text); }
inline PyRef raise_value_error(std::string_view text) noexcept { return raise_error(PyExc_ValueError, text); }
inline PyRef raise_overflow_error(std::string_view text) noexcept {
  return raise_error(PyExc_OverflowError, text);
}

// The __qualname__ of the object's type, or "<failed to extract type name>".
std::string type_qualname(Borrowed obj);

// TypeError "'{}' object cannot be converted to '{}'": the object's type name and the name of
// the class the binding wanted ("Expr", "PyTuple", "Sequence", ...).
PyRef raise_conversion_error(Borrowed obj, std::string_view target) noexcept;

// When the pending exception's class is exactly TypeError (a subclass does not count), replaces
// it by a TypeError "argument '{name}': {text of the replaced one}" that keeps the replaced
// exception's __cause__. Any other pending exception is left unchanged. Called by the argument
// extraction of bind/function.hpp whenever a named parameter fails to convert.
void prefix_argument_error(const char* name) noexcept;

// The text of the pending exception (str() of its value), leaving it pending. For messages that
// embed a Python failure in a fatal assertion.
std::string pending_exception_text();

// The class of the exception that a broken internal invariant (talvoro::FatalAssertion) becomes
// at the Python boundary: "talvoro.FatalAssertionError", derived from the base class given to
// set_fatal_assertion_base (the module's base error) or, before that, from Exception. Created on
// first use, kept for the process.
PyObject* fatal_assertion_type() noexcept;
// The base of the fatal-assertion class; takes effect when the class is created (once).
void set_fatal_assertion_base(PyObject* base) noexcept;

// What a talvoro::BudgetRefusal becomes at the Python boundary: the raiser sets the pending
// exception for its budget error. Without one it is MemoryError.
using BudgetRefusalRaiser = void (*)(const BudgetError&) noexcept;
void set_budget_refusal_raiser(BudgetRefusalRaiser raiser) noexcept;
// Sets a pending FatalAssertionError with the assertion's text.
void raise_fatal_assertion(std::string_view text) noexcept;

// Turns the C++ exception in flight (call only inside a catch handler) into a pending Python
// exception: std::bad_alloc becomes MemoryError (the raiser's address-space refusal when it
// followed a failure of operator new under an address-space limit), talvoro::BudgetRefusal the
// raiser's budget error; talvoro::FatalAssertion, any other std::exception and anything else
// become FatalAssertionError with the exception's text.
void raise_from_current_cpp_exception() noexcept;

}  // namespace talvoro::bind
