// RationalFunction: a quotient of two MultiPoly over one variable list, always in lowest terms.
//
// Invariant (what cancel_common_factor leaves, poly/cancel.hpp): both polynomials have the
// same variable list; the denominator has a term; no integer above 1 and no polynomial of
// positive degree divides both; the denominator's greatest monomial has a positive
// coefficient. The zero rational function has a numerator without terms.
//
// Every operation consumes its operands and ends by cancelling its result. Operands over
// different variable lists are the fatal assertion of the MultiPoly arithmetic; callers build
// both over one list (the Python class refuses mismatched operands before the core sees them).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "poly/conversion_error.hpp"
#include "poly/multipoly.hpp"

namespace talvoro {

struct RationalFunction {
  MultiPoly numer;
  MultiPoly denom;

  bool is_zero() const noexcept { return numer.terms.empty(); }
  // Whether the denominator is the constant 1.
  bool is_polynomial() const noexcept {
    return denom.terms.size() == 1 && denom.terms.begin()->first.empty() && denom.terms.begin()->second.is_one();
  }

  // Polynomial operands (denominator 1) are added and multiplied as polynomials, with nothing
  // to cancel; equal denominators are kept and only the sum of the numerators is formed.
  // DegreeTooLarge (E-POLY-004) when a product leaves the 32-bit exponents; div also
  // DenominatorIsZero (E-POLY-007) for a zero divisor, before any product is formed.
  static std::expected<RationalFunction, ConversionError> add(RationalFunction a, RationalFunction b);
  static std::expected<RationalFunction, ConversionError> sub(RationalFunction a, RationalFunction b);
  static std::expected<RationalFunction, ConversionError> mul(RationalFunction a, RationalFunction b);
  static std::expected<RationalFunction, ConversionError> div(RationalFunction a, RationalFunction b);
  // Every numerator coefficient negated; the denominator unchanged.
  static RationalFunction neg(RationalFunction a);
};

// About the bytes r holds (64 a term): what the release thread is told when it is handed r.
std::uint64_t rational_function_bytes(const RationalFunction& r) noexcept;

// The numerator's text alone when the denominator is the constant 1, else "(N) / (D)";
// variables named by position (x0, x1, ...) or, with a pool, by their symbols.
std::string rational_function_display(const RationalFunction& r);
std::string rational_function_display_named(const RationalFunction& r, const ExprPool& pool);

}  // namespace talvoro
