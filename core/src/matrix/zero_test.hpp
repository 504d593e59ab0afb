// The three-valued zero test and its per-thread note.
//
// zero_test answers whether an expression is identically zero as a function of its free
// symbols: Zero only when that is proved, NonZero only when a witness proves the opposite (a
// non-zero literal, a structural rule, or one sample point at which a rigorous 128-bit ball
// enclosure of the value excludes zero), Unknown otherwise. It never guesses.
//
// The cascade, cheapest first: literals; structural rules through Func (exp, sqrt), Pow with
// an integer exponent and Mul, to depth 8; three seeded ball evaluations (at most 144 symbols
// and 250,000 distinct sub-expressions); then a chain of simplifiers (expansion, log/exp,
// trigonometric normal form, square roots of rationals rewritten as rational powers, and
// cancellation of the expression as one fraction for at most 12 symbols and 4,000
// sub-expressions), of which only a literal zero result counts.
//
// The note slot: an operation that refuses because a zero test stayed Unknown leaves the text
// of the undecided expression on the calling thread; the Python boundary takes it and reports
// it as E-MAT-004 (a determinant) or E-LINALG-010 (an entry). The zero test itself never
// writes a note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

enum class ZeroTest : std::uint8_t { Zero = 0, NonZero = 1, Unknown = 2 };

ZeroTest zero_test(const ExprPool& pool, ExprId id);
// Installs the zero test where the e-graph bridge asks whether a base is zero (idempotent; the
// module initialisation calls it once).
void install_zero_test_hooks() noexcept;
// The cascade without the initial simplification; the structural rules recurse with depth + 1.
ZeroTest zero_test_core(const ExprPool& pool, ExprId id, std::uint32_t depth);

// Integer, Rational and Float literals: Zero exactly for a zero value (a Float NaN or infinity
// is NonZero); none for every other kind.
std::optional<ZeroTest> literal_zero_verdict(const ExprPool& pool, ExprId id);
// True when the expression may mention an infinite or undefined quantity (beyond depth 7: true).
bool may_contain_non_finite(const ExprPool& pool, ExprId id, std::uint32_t depth);
// sqrt(q)^m with q a non-negative rational literal and m an integer becomes q^(m/2), through
// sums, products, powers and function arguments to depth 8.
ExprId rewrite_sqrt_powers(const ExprPool& pool, ExprId id, std::uint32_t depth);
// True when the expression cancels to the literal zero as one fraction.
bool zero_by_cancellation(const ExprPool& pool, ExprId id);

// x of sqrt(x) or of x^(1/2); none otherwise.
std::optional<ExprId> sqrt_radicand(const ExprPool& pool, ExprId id);
// The value of an Integer or Rational literal.
std::optional<BigRat> rational_literal(const ExprPool& pool, ExprId id);
// The exponent of a power whose base is the imaginary unit (the Complex symbol "I").
std::optional<ExprId> imaginary_unit_power(const ExprPool& pool, ExprId id);

struct ZeroTestNote {
  std::string text;
  bool determinant = false;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
};

void record_zero_test_note(const ExprPool& pool, ExprId id, bool determinant);
void set_zero_test_note(ZeroTestNote note);
void clear_zero_test_note();
std::optional<ZeroTestNote> take_zero_test_note();

}  // namespace talvoro
