// Float nodes of decimal float literals, with a precision that follows the literal's number of
// significant digits: 53 bits up to 17 digits, floor((d − 1)/log10 2) bits for d > 17 digits
// (56 for 18, 66 for 21, 162 for 50), so a high-precision float printed in decimal reads back
// without being cut to a double.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The precision of the literal: its mantissa is the text before the first "e" or "E"; the
// significant digits are the first digit 1–9 of the mantissa and every ASCII digit after it
// (trailing zeros included; points, signs and other characters skipped). Allocates nothing.
std::uint32_t float_literal_precision(std::string_view text);

// The interned Float of the literal, or nothing when the text is not a float literal: an
// optional sign, digits with at most one decimal point (one digit at least), an optional
// exponent ("e" or "E", an optional sign, digits), nothing else (no blanks). Up to 17
// significant digits the text is read as the nearest double; a literal whose double overflows,
// or underflows to zero although it has a non-zero digit, and every longer literal are read by
// MPFR at their precision. NaN, infinite values and non-zero literals that round to zero give
// nothing.
std::optional<ExprId> float_literal_node(const ExprPool& pool, std::string_view text);

}  // namespace talvoro
