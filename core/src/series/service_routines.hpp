// Small routines that other areas call: the proof export's recognisers of integer powers and of
// k·v^(−1), the pattern matcher's view of a pattern node, the comparison of dense rational
// coefficient sequences, the integrands (x − a)^m·w of the probability checks and the scaled
// rows of the lattice constructors. No state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

// (base, n) for a Pow whose exponent is an Integer fitting a signed 64-bit value.
std::optional<std::pair<ExprId, std::int64_t>> pow_integer_exponent(const ExprPool& pool, ExprId id);

// A product of Integers (their product k fitting 64 bits) and exactly one factor v^(−1).
struct IntegerTimesReciprocal {
  bool matched = false;
  std::int64_t k = 1;
};
IntegerTimesReciprocal integer_times_reciprocal(const ExprPool& pool, ExprId product, ExprId v);

namespace pattern {
struct Wildcard {
  std::string name;
  friend bool operator==(const Wildcard&, const Wildcard&) = default;
};
struct Symbol {
  std::string name;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};
struct Add {
  IdList args;
  friend bool operator==(const Add&, const Add&) = default;
};
struct Mul {
  IdList args;
  friend bool operator==(const Mul&, const Mul&) = default;
};
struct Pow {
  ExprId base;
  ExprId exp;
  friend bool operator==(const Pow&, const Pow&) = default;
};
struct Func {
  std::string name;
  IdList args;
  friend bool operator==(const Func&, const Func&) = default;
};
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace pattern

// A Symbol whose name begins with a lower-case letter (ASCII a to z, or a character with the
// Unicode Lowercase property) is a Wildcard; Integers, Rationals, Floats and the kinds without
// operands here are Other.
using PatternView =
    std::variant<pattern::Wildcard, pattern::Symbol, pattern::Add, pattern::Mul, pattern::Pow, pattern::Func, pattern::Other>;
PatternView pattern_view(const ExprPool& pool, ExprId id);

// The candidate, its trailing zeros removed, equals the expected sequence entry by entry (the
// expected one is not trimmed).
bool coeffs_equal_trimmed(std::span<const BigRat> expected, std::vector<BigRat> candidate);

// (m, expand_min_max((x − a)^m · w)) for each order m, the power interned as it is.
std::vector<std::pair<std::uint32_t, ExprId>> centred_power_integrands(std::span<const std::uint32_t> orders, ExprId x,
                                                                       ExprId a, ExprId w, const ExprPool& pool);

// b·scale for each entry b.
std::vector<BigRat> scaled_rationals_from_i64(std::span<const std::int64_t> entries, const BigRat& scale);

}  // namespace talvoro
