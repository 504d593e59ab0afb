// The error of turning expressions into polynomials.
//
// Seven cases, in this order (codes E-POLY-001 .. E-POLY-007): an unexpected free symbol, a
// non-integer coefficient, a negative exponent, a degree too large to represent (also every
// memory refusal of a dense polynomial allocation), an exponent that is not a constant
// integer, a function that cannot appear in a polynomial, and a zero denominator. The first and
// the sixth carry a name (the symbol's, or the function's or node kind's).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

class ConversionError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedSymbol = 0,       // carries the symbol's name
    NonIntegerCoefficient = 1,
    NegativeExponent = 2,
    DegreeTooLarge = 3,
    NonConstantExponent = 4,
    UnsupportedFunction = 5,    // carries the function's (or node kind's) name
    DenominatorIsZero = 6,
  };

  static ConversionError unexpected_symbol(std::string name) { return {Kind::UnexpectedSymbol, std::move(name)}; }
  static ConversionError non_integer_coefficient() { return {Kind::NonIntegerCoefficient, {}}; }
  static ConversionError negative_exponent() { return {Kind::NegativeExponent, {}}; }
  static ConversionError degree_too_large() { return {Kind::DegreeTooLarge, {}}; }
  // The same refusal naming its size: `size` describes what was refused ("a dense polynomial of
  // 2147483648 coefficients").
  static ConversionError degree_too_large(std::string size) { return {Kind::DegreeTooLarge, std::move(size)}; }
  // An exponent or total degree `value` above u32::MAX, named.
  static ConversionError exponent_too_large(std::uint64_t value) {
    return degree_too_large("an exponent or total degree of " + std::to_string(value) + ", above u32::MAX = 4294967295");
  }
  // A product or power of about `bytes` bytes, more than the memory or time admitted, named.
  static ConversionError product_too_large(double bytes) {
    return degree_too_large("a product of about " + std::to_string(static_cast<unsigned long long>(std::min(bytes, 1.8e19))) +
                            " bytes, beyond the memory or time admitted");
  }
  static ConversionError non_constant_exponent() { return {Kind::NonConstantExponent, {}}; }
  static ConversionError unsupported_function(std::string name) { return {Kind::UnsupportedFunction, std::move(name)}; }
  static ConversionError denominator_is_zero() { return {Kind::DenominatorIsZero, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The symbol or function name of the two cases that carry one, or the size a DegreeTooLarge
  // refusal names; empty otherwise.
  const std::string& name() const noexcept { return name_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const ConversionError&, const ConversionError&) = default;

  ConversionError(const ConversionError&) = default;
  ConversionError(ConversionError&&) noexcept = default;
  ConversionError& operator=(const ConversionError&) = default;
  ConversionError& operator=(ConversionError&&) noexcept = default;
  // Out of line: GCC 12 misreads the inlined string release inside std::expected of large
  // values as a free of a static object (-Wfree-nonheap-object).
  ~ConversionError();

 private:
  ConversionError(Kind k, std::string name) : kind_(k), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// What a refusal of a conversion puts before `message` (a ConversionError's message, or a text
// that starts like one): "polynomial too large: " for a size refusal, which is no claim about the
// input's form, "not a polynomial: " for the rest.
std::string_view conversion_refusal_prefix(std::string_view message) noexcept;

}  // namespace talvoro
