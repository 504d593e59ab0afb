// The range of a real expression over every value of its symbols that their domains admit.
//
// The sign questions of the solvers (is 1 − (a² + 2) ≥ 0 for some real a? is 1/(a² + 1) ≠ 0?)
// are about all admissible values of the parameters at once: a real symbol ranges over ℝ, a
// positive one over (0, ∞), a non-negative one over [0, ∞). real_range encloses the values of an
// expression by interval arithmetic over its tree: sums and products of intervals, integer and
// rational powers, and the monotone pieces of the elementary functions, with open and closed
// ends (1/(a² + 1) lies in (0, 1], e^a in (0, ∞), atan in (−π/2, π/2)). The enclosure is sound,
// never tight by promise: a symbol that occurs twice counts as two independent values (a − a
// encloses as (−∞, ∞)), so the range may be larger than the set of values, never smaller.
//
// Where an expression is undefined for some parameter values (1/a at a = 0) the range covers
// its values where it is defined. An expression that is not real for some admissible value (the
// logarithm of a real a, the square root of a − 1, a symbol of the complex domain, i) has no
// range.
//
// Ends are exact rationals where the arithmetic keeps them so (the upper end 1 of 1/(a² + 1)),
// else MPFR numbers rounded outward; comparisons with 0 are exact for the former and by the
// rounded bound for the latter. The walk ticks the budget through checkpoint_or_park and
// answers "no range" after a stop, which the caller reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

// One end of a range: the values are ≥ (lower end) or ≤ (upper end) `bound`, strictly when
// `open`. An infinite end bounds nothing. `exact` is the bound itself when it is a known
// rational; `bound` is then that rational rounded outward.
struct RangeEnd {
  bool infinite = true;
  bool open = true;
  std::optional<BigRat> exact;
  BigFloat bound;
  RangeEnd();
};

struct RealRange {
  RangeEnd lo, hi;
};

// The enclosure of the values of e over the admissible values of its symbols; nothing when e
// is not shown to be real there.
std::optional<RealRange> real_range(const ExprPool& pool, ExprId e);

// A subexpression known to take its values in a range (v of F(u) = v, once v ∈ F(ℝ) is assumed).
struct GivenRange {
  ExprId expr;
  RealRange range;
};

// real_range where each given subexpression ranges over its given range instead of the one
// its own symbols would give it.
std::optional<RealRange> real_range_given(const ExprPool& pool, ExprId e, std::span<const GivenRange> given);

// The root b = √(κ·a + μ) of a linear function of a parameter a (κ ≠ 0) and a itself, written
// through one non-negative symbol c over a part of the domain of a that holds every value where
// the root is real: b = c for a real a (a = (b² − μ)/κ); for a ≥ 0 (or a > 0) and μ > 0,
// a ≥ 0 keeps b ≥ √μ (κ > 0) or b ≤ √μ (κ < 0), and b = β + c or b = β·4c/(1 + c)² (through
// [0, β], both ends attained), or b = √μ·c/(1 + c) for a > 0 and κ < 0 (through [0, √μ)), with
// β = √μ where that is rational, else a rational just below it (κ > 0) or above it (κ < 0); for
// μ = 0 and κ < 0 the root is real at a = 0 alone, b = 0. Written so, a function of a and √w is
// one of c, and its range over c ≥ 0 holds that over the admissible a where the root is real.
struct RootOfLinear {
  ExprId root_value, a_value;
};
RootOfLinear root_of_linear(const ExprPool& pool, Domain domain_of_a, const BigRat& kappa, const BigRat& mu);

// The values in both a and b; nothing when no value is shown to be in both.
std::optional<RealRange> range_intersection(const RealRange& a, const RealRange& b);

enum class RangeTruth : std::uint8_t { True = 0, False = 1, Unknown = 2 };

// Whether the fact (e ≠ 0, e > 0, or e in a domain) holds for every admissible value of the
// symbols of e (True), for none (False), or neither was shown. Only the real domains Real,
// Positive, NonNegative and NonZero are decided; "e ∈ Real" is never False by a range.
RangeTruth range_truth(const ExprPool& pool, const Fact& fact);
RangeTruth range_truth_given(const ExprPool& pool, const Fact& fact, std::span<const GivenRange> given);

// The facts without those that the others imply, in order: e ≠ 0 and e ≥ 0 beside e > 0, and a
// fact that holds once the others bound a common part t of theirs, read off those of the form
// c·t + d > 0 (or ≥ 0) with constants c ≠ 0 and d (a > 0 beside a − 1 > 0, π − a² ≥ 0 beside
// π/2 − a² > 0). Of two facts that imply each other the first stays.
std::vector<Fact> range_prune_implied(const ExprPool& pool, std::vector<Fact> facts);

}  // namespace talvoro
