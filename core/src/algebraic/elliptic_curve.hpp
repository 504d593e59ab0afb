// Exact arithmetic on elliptic curves y² = x³ + a·x + b over Q: the discriminant, the
// chord-and-tangent group law, scalar multiples, the order of a torsion point (at most 12 over
// Q by Mazur's theorem, so a search that passes 12·P proves infinite order), and Miller's
// construction of a function with a given principal divisor as a quotient of products of lines.
//
// Points are optional pairs of rationals (nothing = the point at infinity O). The operations do
// not test that points lie on the curve; callers establish that. The group law reads a only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

struct EllipticAffine {
  BigRat x, y;
  friend bool operator==(const EllipticAffine&, const EllipticAffine&) = default;
};
using EllipticPoint = std::optional<EllipticAffine>;

// A vertical line x = c (no slope intercept) or y = λ·x + μ; on the curve it stands for x − c,
// respectively y − λ·x − μ.
struct EllipticLine {
  BigRat first;                  // c, or the slope λ
  std::optional<BigRat> second;  // the intercept μ of a sloped line
  friend bool operator==(const EllipticLine&, const EllipticLine&) = default;
};

struct LineFunction {
  std::vector<EllipticLine> numerator;
  std::vector<EllipticLine> denominator;
};

struct LineStep {
  std::vector<EllipticLine> numerator;  // at most one line
  std::vector<EllipticLine> denominator;
  EllipticPoint sum;
};

BigRat ec_discriminant(const BigRat& a, const BigRat& b);  // −16·(4a³ + 27b²)
EllipticPoint ec_negate(const EllipticPoint& p);
bool ec_contains_point(const BigRat& a, const BigRat& b, const EllipticPoint& p);
EllipticPoint ec_add(const BigRat& a, const EllipticPoint& p, const EllipticPoint& q);
EllipticPoint ec_mul(const BigRat& a, std::uint64_t n, const EllipticPoint& p);
// The order of p when it is at most 12; nothing otherwise (infinite order over Q).
std::optional<std::uint32_t> ec_point_order(const BigRat& a, const EllipticPoint& p);
// P + Q with the line function whose divisor is (P) + (Q) − (P + Q) − (O).
LineStep ec_add_with_lines(const BigRat& a, const EllipticPoint& p, const EllipticPoint& q);
LineStep ec_double_with_lines(const BigRat& a, const EllipticPoint& p);
// A function with divisor Σ mᵢ·(Pᵢ) − (Σ mᵢ)·(O); nothing when Σ mᵢ·Pᵢ ≠ O, when the total
// multiplicity exceeds kEllipticMaxMultiplicity, or when cancellation or the budget stops the
// one-addition-at-a-time loop.
inline constexpr std::uint64_t kEllipticMaxMultiplicity = std::uint64_t{1} << 16;
std::optional<LineFunction> ec_principal_function(const BigRat& a,
                                                  const std::vector<std::pair<EllipticPoint, std::int64_t>>& terms);
// Removes lines that occur in both lists, each pair once, keeping the order of the rest.
void cancel_common_lines(LineFunction& f);

// The integer 0 or a rational 0 (a float 0 is not).
bool is_zero_constant(ExprId e, const ExprPool& pool);

}  // namespace talvoro
