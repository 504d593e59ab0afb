// Conversions between Python numbers and the core's exact numbers and expressions.
//
// Exact integers cross without Python round trips when they fit a machine word; larger ones go
// through the integer's own bit_length / to_bytes / from_bytes, linear in the number of digits.
// There is no size limit in either direction, and decimal texts of any length are read by GMP,
// without the interpreter's limit on the digits of an integer string.
//
// Convention: a function returning bool gives false with a Python exception pending; one
// returning PyRef gives an empty PyRef with the exception pending. Exceptions that a step
// "discards" are cleared and leave no trace. Everything here requires the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// "module.name" of the object's type ("builtins.float", "fractions.Fraction"); "<unknown>"
// when either attribute cannot be read.
std::string py_type_name(Borrowed obj);

// An `int` (or an object with __index__) as an exact integer. TypeError "expected an int, got
// {py_type_name}" when the object is no integer (also when its __index__ returns something
// that is not an int), or the exception of a method it calls.
bool py_int_to_integer(Borrowed obj, BigInt& out);

// Any integer-like object: an int, an object with __index__, or an object whose str() is a
// decimal integer text. OverflowError "integer literal out of range or invalid: {text}".
bool py_index_to_integer(Borrowed obj, BigInt& out);

PyRef integer_to_py_int(const BigInt& v);
// fractions.Fraction(numerator, denominator); the module is imported on every call.
PyRef rational_to_py_fraction(const BigRat& q);
// An int when the denominator is 1, else a Fraction.
PyRef rational_to_py_number(const BigRat& q);

// An int, or an object with integer `numerator` and `denominator` attributes.
// TypeError "exact bindings must be int or fractions.Fraction, got {}",
// ValueError "exact binding denominator must be non-zero".
bool exact_binding_value(Borrowed obj, BigRat& out);
// The rational of an int or of an object whose `numerator` and `denominator` are ints (absent
// for anything else, and for a zero denominator).
bool py_exact_to_rational(Borrowed obj, std::optional<BigRat>& out);
// The text of py_exact_to_rational ("n" or "n/d"), else str() of the object.
bool py_exact_to_text(Borrowed obj, std::string& out);
// The decimal text of an int, else str() of the object.
bool py_int_or_str_to_decimal(Borrowed obj, std::string& out);
// A coefficient of a formal power series: an integer, a pair (n, d) of machine integers, a
// fraction-like object, or a decimal text. TypeError "invalid numerator: expected an int",
// "invalid denominator: expected an int", "cannot coerce {} to a rational";
// ZeroDivisionError "Fps coefficient denominator is zero".
bool py_to_rational(Borrowed obj, BigRat& out);

// The decimal integer syntax: optional ASCII blanks, at most one sign, optional ASCII blanks,
// then digits; after the first digit ASCII blanks and "_" are ignored wherever they stand.
// Nothing when the text does not follow it. Any length.
std::optional<BigInt> parse_decimal_integer(std::string_view text);

// A decimal integer text (Unicode white space around it removed) as an int.
// ValueError "invalid decimal integer: {}" with the text received cut to 64 characters.
PyRef decimal_str_to_py_int(Borrowed text);

// Unsigned machine integers: `out` stays empty when the value is negative or too large (the
// interpreter's OverflowError, discarded); any other failure is returned.
bool extract_u64_or_overflow(Borrowed obj, std::optional<std::uint64_t>& out);
bool extract_u32_or_overflow(Borrowed obj, std::optional<std::uint32_t>& out);

// py_index_to_integer, interned as an Integer node.
bool intern_py_integer(const ExprPool& pool, Borrowed obj, ExprId& out);

// The named attribute converted as an exact integer; absent when it is missing or not an
// integer. Never fails: every exception is cleared.
std::optional<BigInt> py_int_attribute(Borrowed obj, const char* name);

// A Python number where an expression is expected, in one fixed order of attempts: float,
// int (bool included), __index__, numerator/denominator (or Decimal.as_integer_ratio), the
// float protocol. Callers test for `Expr` first: this does not recognise one.
enum class NumberOutcome : std::uint8_t {
  Number,    // `out` holds the id of the interned value
  NoNumber,  // not a number this conversion understands; nothing is pending
  Error,     // a Python exception is pending
};
NumberOutcome py_number_to_expr(const ExprPool& pool, Borrowed obj, ExprId& out);

// A `domain` argument: None is Real, a Domain gives its value, a str its member by exact name
// ("complex", "integer", "positive", "nonneg" or "nonnegative", "nonzero"; every other text is
// Real). TypeError "domain must be a str (e.g. 'real') or talvoro.Domain" otherwise.
bool py_domain_arg(Borrowed obj, Domain& out);

// A precision in bits for a float: 1 to 16777216, else ValueError
// "precision must be between 1 and 16777216 bits (got {})".
inline constexpr std::uint32_t kMaxFloatPrecisionBits = 16777216;
bool check_precision_bits(std::uint32_t bits);

// Checks, before a number of about `bytes` bytes is made from Python input (a big int, a
// float's precision, a decimal literal), that the thread's budget admits it; raises the
// budget's BudgetExceededError and returns false when it does not. Small numbers pass
// unchecked: the pool's growth and GMP's live bytes are counted as they are made.
bool check_number_budget(std::uint64_t bytes);

// The module function `_decimal_to_int(s)`.
extern bind::Function py_decimal_to_int_def;

// A new list of convert(item) for every item of v; empty with the error pending when a
// conversion fails.
template <class T, class F>
PyRef vector_to_py_list(const std::vector<T>& v, F&& convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyRef e = convert(v[i]);
    if (!e) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}

}  // namespace talvoro::py
