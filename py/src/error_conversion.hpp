// Turning core errors into Python exceptions.
//
// A converted exception is an instance of one of the module's exception classes, created with
// one argument, its text
//     "[" code "] " message                       (no remediation, or an empty one)
//     "[" code "] " message "\nRemediation: " remediation
// and carrying the instance attributes, set in this order: `code` (str), `remediation` (str, or
// None when the error has none) and `span` (always None). An attribute the class refuses is
// skipped; the exception is still returned.
//
// The converters return the exception instance; the binding raises it with
// bind::raise_instance. They never fail: an exception instance that cannot be created at all
// (the interpreter is out of memory) is a fatal assertion.
//
// The builders taking a class (core_error_to_pyerr and its named instances) require the
// interpreter lock. The converters of the areas (one per core error type, with their class
// fixed) come with their areas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bind/gil.hpp"
#include "bind/ref.hpp"
#include "kernel/error.hpp"

namespace talvoro {
class BudgetError;
class BudgetTimeError;
}  // namespace talvoro

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// An instance of `cls` with exactly `text` as its argument and the three attributes.
PyRef exception_with_attributes(Borrowed cls, std::string_view text, std::string_view code,
                                std::optional<std::string_view> remediation);

// The shared procedure: renders the message first, then composes the text from code, message
// and remediation.
PyRef build_core_exception(Borrowed cls, std::string message, std::string_view code,
                           std::optional<std::string_view> remediation);

// The generic builder for every error type of the core.
template <StructuredError E>
PyRef core_error_to_pyerr(Borrowed cls, const E& err) {
  std::string message = err.message();
  return build_core_exception(cls, std::move(message), err.code(), err.remediation());
}

// Budget failures. Every budget error becomes a BudgetExceededError whatever the area; the
// bindings pass that class. The interpreter lock must be held.
PyRef budget_error_to_pyerr(Borrowed cls, const BudgetError& err);
PyRef budget_time_error_to_pyerr(Borrowed cls, const BudgetTimeError& err);

// The budget error parked on the calling thread (budget/budget.hpp), taken (the slot is left
// empty) and converted into a BudgetExceededError; nothing when none is parked. Bindings of
// engines that park their budget stops call it before converting the engine's own error: a
// parked stop is the more precise report. The interpreter lock must be held.
std::optional<PyRef> budget_exceeded_to_pyerr();

// The converter of a domain unit's core error. An engine that parks a budget stop on the
// thread returns one variant of its own error after parking; for an error whose code is
// `parked_variant_code` (none: never) a parked budget error is taken and raised instead, as the
// more precise report. Every other error becomes an instance of `cls`. Takes the interpreter
// lock when the calling thread does not hold it.
template <StructuredError E>
PyRef domain_error_to_pyerr(Borrowed cls, const E& err, std::string_view parked_variant_code = {}) {
  bind::GilEnsure gil;
  if (!parked_variant_code.empty() && err.code() == parked_variant_code)
    if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(cls, err);
}

// A DepthLimitError E-DEPTH-001 for an expression of nesting `depth` refused by the guard
// whose limit is `limit`.
PyRef depth_error_to_pyerr(std::uint32_t depth, std::uint32_t limit);

// A TalvoroError with the caller's code, message and remediation, always in the two-line form.
PyRef err_with_code(std::string_view code, std::string_view message, std::string_view remediation);

// The remediations of the pool checks' PoolError.
inline constexpr std::string_view kPoolRemediationGeneral =
    "build every argument from one ExprPool; an expression's id only has meaning inside the pool that interned it";
inline constexpr std::string_view kPoolRemediationConstructor =
    "build every argument from the pool the constructor is called on; an expression's id only has meaning "
    "inside the pool that interned it";

// A PoolError E-POOL-001 whose text is `message` alone (the message itself begins with
// "[E-POOL-001] "). Takes the interpreter lock when the calling thread does not hold it; such a
// caller must hold the lock again before it raises or drops the result (or release() it first).
PyRef pool_error(std::string_view message, std::string_view remediation = kPoolRemediationGeneral);

}  // namespace talvoro::py
