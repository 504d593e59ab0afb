// Exponent vectors of sparse polynomials and their checked arithmetic.
//
// An exponent vector holds one unsigned 32-bit exponent per variable, entry i for variable i.
// In a MultiPoly term map trailing zero entries are never stored: the constant monomial is the
// empty vector and x0·x2² is (1, 0, 2). Vectors compare entry by entry from the first, a proper
// prefix first (std::lexicographical_compare), which with trimmed vectors is the lexicographic
// order of monomials with the first variable most significant.
//
// Every term of a polynomial keeps its total degree (the sum of its entries) within 32 bits;
// arithmetic that would leave that range reports E-POLY-004 where it can, and otherwise stops
// with exponent_overflow_panic.
#pragma once

#include <cstdint>
#include <expected>

#include "flint/exp_vec.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

inline constexpr std::uint64_t kMaxExponent = 0xFFFFFFFFull;

// The fatal assertion of an exponent or total degree beyond 32 bits where no error value can
// be reported.
[[noreturn]] void exponent_overflow_panic();

// a + b entry by entry, the shorter counting as padded with zeros; the result has the longer
// length and keeps any trailing zeros. DegreeTooLarge (E-POLY-004) when an entry or the total
// degree of the sum passes 4294967295.
std::expected<ExpVec, ConversionError> exponents_add_checked(const ExpVec& a, const ExpVec& b);

// Removes trailing zero entries in place.
inline void trim_exponents(ExpVec& e) {
  while (!e.empty() && e.back() == 0) e.pop_back();
}

// The sum of the entries, exactly.
inline std::uint64_t exponent_sum(const ExpVec& e) {
  std::uint64_t s = 0;
  for (std::uint32_t x : e) s += x;
  return s;
}

}  // namespace talvoro
