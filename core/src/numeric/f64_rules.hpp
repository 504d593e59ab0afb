// The exact-to-f64 conversions and the power rule that every f64 evaluator shares: the
// evaluation program, native code, eval_f64 and the real mode of evaluate, so that all of
// them, and C compiled from the emitted text, give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include <gmp.h>
#include <mpfr.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The GMP rational rounded once to the nearest f64 (subnormal results at their own
// precision, infinities beyond the range).
double rational_to_f64_nearest(mpq_srcptr q);
// An MPFR value rounded to the nearest f64.
inline double mpfr_to_f64_nearest(mpfr_srcptr x) { return mpfr_get_d(x, MPFR_RNDN); }

// The f64 of an Integer, Rational or Float node, rounded to nearest; absent for every other kind.
std::optional<double> literal_to_f64(const ExprPool& pool, ExprId id);
// The same for a node copy.
std::optional<double> literal_to_f64(const ExprNode& node);

// The power rule. An Integer exponent -1, 0, 1, 2 or 3 is computed as the C emitter writes
// it: 1.0 / b, 1.0, b, b * b, (b * b) * b. Every other power is the C library's pow(b, e)
// while |e| < 2^53; from 2^53 on (and for a NaN e), when the exponent is an exact integer n,
// the sign of a negative base follows the parity of n, which e may no longer carry.
inline constexpr std::int8_t kNoSmallExponent = 127;

// The small exponent of the rule (-1 to 3) when `exponent` is such an Integer node, else
// kNoSmallExponent.
std::int8_t small_integer_exponent(const ExprPool& pool, ExprId exponent);
std::int8_t small_integer_exponent(const ExprNode& exponent);

inline double small_power(std::int8_t k, double b) {
  switch (k) {
    case -1: return 1.0 / b;
    case 0: return 1.0;
    case 1: return b;
    case 2: return b * b;
    default: return b * b * b;
  }
}

// pow(b, e) with the large-exponent rule; `exact` is the exponent's exact integer (nullptr when
// the exponent node is not an integer).
double pow_f64_large_rule(double b, double e, mpz_srcptr exact);

inline double pow_f64(double b, double e, mpz_srcptr exact) {
  if (std::fabs(e) < 9007199254740992.0) return std::pow(b, e);
  return pow_f64_large_rule(b, e, exact);
}

// The exact integer of an exponent node: an Integer, or a Rational whose denominator is 1
// (which interning never stores, but node copies may hold); nullptr otherwise. The pointer
// lives as long as the node.
mpz_srcptr exact_integer_exponent(const ExprNode& exponent);

}  // namespace talvoro
