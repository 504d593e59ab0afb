/*
 * Turns the kind of a refused conversion into its message, its code and a hint for the user. Each
 * is a switch over the kinds without a default, followed by an empty result for a value outside
 * the enumeration. The wording matters to the code as well: conversion_refusal_prefix recognises a
 * size refusal by how its text starts, so the two must change together.
 */
#include "poly/conversion_error.hpp"

#include "kernel/error.hpp"

namespace talvoro {

// Breaks the build here, rather than at a distant use, when the class stops meeting
// StructuredError.
static_assert(StructuredError<ConversionError>);

ConversionError::~ConversionError() = default;

std::string ConversionError::message() const {
  switch (kind_) {
    case Kind::UnexpectedSymbol:
      return "unexpected free symbol '" + name_ + "' in polynomial expression";
    case Kind::NonIntegerCoefficient:
      return "non-integer coefficient (rational or float) in polynomial";
    case Kind::NegativeExponent:
      return "negative exponent yields a rational function, not a polynomial";
    case Kind::DegreeTooLarge:
      // For this kind name_ describes the refused size, for instance "an exponent or total degree
      // of 4294967296, above u32::MAX = 4294967295"; without it the text states the general
      // limits.
      if (!name_.empty())
        return "exponent or degree too large to represent exactly: " + name_;
      return "exponent or degree too large to represent exactly (an exponent or total degree above "
             "u32::MAX = 4294967295, or a dense univariate degree above the memory ceiling)";
    case Kind::NonConstantExponent:
      return "exponent is not a constant integer";
    case Kind::UnsupportedFunction:
      return "function '" + name_ + "' cannot appear in a polynomial";
    case Kind::DenominatorIsZero:
      return "denominator is zero";
  }
  return {};
}

std::string_view conversion_refusal_prefix(std::string_view message) noexcept {
  // Both forms of the DegreeTooLarge message start with these words and no other kind's message
  // does.
  return message.starts_with("exponent or degree too large") ? "polynomial too large: " : "not a polynomial: ";
}

std::string_view ConversionError::code() const noexcept {
  switch (kind_) {
    case Kind::UnexpectedSymbol: return "E-POLY-001";
    case Kind::NonIntegerCoefficient: return "E-POLY-002";
    case Kind::NegativeExponent: return "E-POLY-003";
    case Kind::DegreeTooLarge: return "E-POLY-004";
    case Kind::NonConstantExponent: return "E-POLY-005";
    case Kind::UnsupportedFunction: return "E-POLY-006";
    case Kind::DenominatorIsZero: return "E-POLY-007";
  }
  return {};
}

std::optional<std::string_view> ConversionError::remediation() const noexcept {
  switch (kind_) {
    case Kind::UnexpectedSymbol:
      return "pass all free variables in the `vars` argument to poly_normal";
    case Kind::NonIntegerCoefficient:
      return "rational/float coefficients not allowed; multiply through by the denominator";
    case Kind::NegativeExponent:
      return "negative exponent yields a rational function; use RationalFunction::from_symbolic instead";
    case Kind::DegreeTooLarge:
      return "reduce the degree (e.g. substitute t = x^k), or keep the expression symbolic";
    case Kind::NonConstantExponent:
      return "symbolic exponents are not supported; substitute concrete values first";
    case Kind::UnsupportedFunction:
      return "not a polynomial; wrap in the function only after rational reduction";
    case Kind::DenominatorIsZero:
      // A zero denominator is the one kind without a hint, so callers must handle an empty
      // optional.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace talvoro
