// The questions the limit computation asks of expressions: signs (two oracles over the
// structural sign), infinities and marker symbols, the tests of one table, the split of a
// product into numerator and denominator, the slope of a linear expression and the clean-up of
// every limit value. Pure functions of the pool; nothing is cached.
//
// +∞ is the Symbol "∞" of domain Positive (a Real one is accepted too); −∞ is the product of
// exactly the Integer −1 and +∞. π is the Real symbol "pi". Marker symbols are commutative
// symbols whose names begin with "__lt_".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"
#include "limit/limit_error.hpp"

namespace talvoro {

class ExprPool;

// The direction byte: 0 two-sided, 1 Plus (from the right), 2 Minus (from the left).
enum class LimitDirection : std::uint8_t { TwoSided = 0, Plus = 1, Minus = 2 };
inline LimitDirection flip(LimitDirection d) {
  return d == LimitDirection::Plus ? LimitDirection::Minus : d == LimitDirection::Minus ? LimitDirection::Plus : d;
}

// What a limit strategy answers: an error (stops the computation), declined, or a value.
struct Declined {};
using LimitOutcome = std::variant<Declined, ExprId, LimitError>;

// The structural sign, then a constant's sign from its 128-bit ball enclosure when that
// excludes 0 (Positive or Negative); for an expression with symbols, the sign that holds for
// every value of them in their domains: a product by the signs of its factors, an integer power
// by its base, a sum whose terms are all ≥ 0 (or ≤ 0) with one strictly (also after grouping
// the terms of an expanded product by their monomials), else the range of its values (cos, sin,
// tanh and erf in [−1, 1], squares ≥ 0, exp > 0, monotone atan, sinh, log, sqrt, real powers),
// rounded outward. Unknown otherwise.
SignVerdict sign_under_assumptions(ExprId e, const ExprPool& pool);
// An interval [lo, hi] (doubles rounded outward, ±∞ allowed) that holds every value of the real
// expression e for every value of its symbols in their domains, by the same ranges; nothing when
// none is found.
std::optional<std::pair<double, double>> value_range(ExprId e, const ExprPool& pool);
// sign_under_assumptions, then Positive for an even (or zero) Integer power of a structurally
// real base.
SignVerdict sign_hint(ExprId e, const ExprPool& pool);

bool simplifies_to_one(ExprId e, const ExprPool& pool);
// Whether e is 0: literally after simplification, a function at a zero of its own (erf(0)), or
// 0 in disguise by an identity the plain simplifier does not apply (sin 2a − 2 sin a cos a),
// proved by the coefficient zero test after a numeric screen.
bool is_zero_value(ExprId e, const ExprPool& pool);
// What is known about e being the zero function before a pole, a sign or a quotient is read
// from it: Zero when proved; NonZero with a witness (a rigorous enclosure at a sample point,
// or, for functions without enclosures, a float value at a generic point that is clearly not
// 0); Vanishing when its float values at generic points are 0 within 1e-9 but no proof came
// (it may be 0 in disguise: nothing may be divided by it); Unevaluated when no evaluation is
// possible (the imaginary unit).
enum class ZeroEvidence : std::uint8_t { Zero, NonZero, Vanishing, Unevaluated };
ZeroEvidence zero_evidence(ExprId e, const ExprPool& pool);
bool is_polynomial_in(ExprId e, ExprId x, const ExprPool& pool);
bool has_other_symbol(ExprId e, ExprId x, const ExprPool& pool);
bool is_closed_constant(ExprId e, const ExprPool& pool);
bool is_marker_free(ExprId e, const ExprPool& pool);
bool has_zero_division(ExprId e, const ExprPool& pool);
bool has_zero_power_pole(ExprId e, const ExprPool& pool);
// Whether the constant p is shown to have a positive real part: then 0^p = 0.
bool real_part_shown_positive(ExprId p, const ExprPool& pool);
bool has_fractional_power(ExprId e, const ExprPool& pool);
// Limits of a special function f(u) as u → +∞ and u → −∞, by code:
// 0: none; 1: Integer 0; 2: Integer 1; 3: −1; 4: 2; 5: 1/2; 6: −1/2; 7: π/2; 8: −π/2; 9: +∞; 10: −∞.
struct SpecialLimitRow {
  std::string_view name;
  int plus;
  int minus;
};
// The row of a function with a known limit at ±∞, or nullptr.
const SpecialLimitRow* special_limit_row(std::string_view name);
bool contains_special_limit_function(ExprId e, const ExprPool& pool);
bool has_essential_singularity_at(ExprId e, ExprId x, ExprId a, const ExprPool& pool);
bool is_structurally_positive(ExprId e, const ExprPool& pool);
bool is_log_of(ExprId e, ExprId x, const ExprPool& pool);
bool is_acceptable_limit_value(ExprId e, const ExprPool& pool);

ExprId neg_infinity(const ExprPool& pool);
ExprId half_pi(const ExprPool& pool);
// simplify(a · b^−1).
ExprId divide(ExprId a, ExprId b, const ExprPool& pool);
// normalize_limit_value(simplify(subs(e, {x ↦ a}))).
ExprId value_at(ExprId e, ExprId x, ExprId a, const ExprPool& pool);
std::vector<ExprId> product_factors(ExprId e, const ExprPool& pool);
std::pair<ExprId, ExprId> numerator_denominator(ExprId e, const ExprPool& pool);
std::optional<double> linear_coefficient(ExprId e, ExprId x, const ExprPool& pool);
ExprId normalize_limit_value(ExprId e, const ExprPool& pool);
bool one_sided_domain_violation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool);

// The f64 value of e with x bound to v (or no binding when x is absent); nothing when it cannot
// be evaluated or the evaluation was stopped.
std::optional<double> f64_value(ExprId e, const ExprPool& pool, std::optional<std::pair<ExprId, double>> binding = {});

}  // namespace talvoro
