// The boundary difference b(n) of a Zeilberger certificate as a sum of closed forms, each a
// rational function of n times base^n times powers of Γ(A·n + C), and its decision.
//
// eval_at_line evaluates R(n, k)·F(n+i, k) along a line k = s·n + o exactly: zeros of the
// rational part and poles of the gamma factors on the line are counted, with residues, so that
// a removable singularity gives its finite value. decide_boundary_difference brings the pieces
// to a canonical hypergeometric form, adds those of equal shape, and answers Vanishes when every
// sum of coefficients cancels, Nonzero when the total is non-zero at one of 16 sampled integers
// (all exact), and Unknown otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "holonomic/boundary.hpp"
#include "holonomic/qfield.hpp"

namespace talvoro {

// Γ(A·n + C)^e.
struct PieceGamma {
  std::int64_t a = 0;
  BigRat c;
  std::int32_t e = 1;
  friend bool operator==(const PieceGamma&, const PieceGamma&) = default;
};

// coefficient(n)·base^n·Π Γ(A·n + C)^e.
struct BoundaryPiece {
  QxFrac coefficient;
  std::vector<PieceGamma> gammas;
  BigRat base = BigRat::from_i64(1);
};

struct BoundaryZero {};
struct BoundaryFinite {
  BoundaryPiece piece;
};
struct BoundaryPole {
  std::int64_t order = 1;
};
struct BoundaryFailed {
  std::string reason;
};
using BoundaryValue = std::variant<BoundaryZero, BoundaryFinite, BoundaryPole, BoundaryFailed>;

// R·F(n+i, k) along k = s·n + o; with `check`, a zero read off next to a gamma factor that is
// infinite at an integer n >= n_start is a failure (zero times infinity).
BoundaryValue eval_at_line(const QxyFrac& r, const HyperTerm& term, std::int64_t shift, std::int64_t slope,
                           std::int64_t offset, bool check, std::int64_t n_start);
// Multiplies a Finite value by the coefficient and appends it; a failure text for Pole and Failed.
std::optional<std::string> push_boundary_piece(std::vector<BoundaryPiece>& pieces, const BoundaryValue& value,
                                               const QxFrac& coefficient);
BoundaryVerdict decide_boundary_difference(const ExprPool& pool, const std::vector<BoundaryPiece>& pieces, ExprId n,
                                           std::int64_t n_start);

// (m, Q): (k − r)^m divides P exactly m times, Q = P/(k − r)^m.
std::pair<std::uint64_t, QxPoly> root_multiplicity(const QxPoly& p, const QxFrac& r);
// x^e for |e| <= 4096; none beyond, and for 0 to a negative power.
std::optional<BigRat> boundary_rat_pow(const BigRat& x, std::int64_t e);
// "gamma(" argument ")^" e.
std::string gamma_factor_text(const PieceGamma& g);
// The coefficients of D(v, k) (degree 0 up to D's degree); none when D is zero, a coefficient's
// denominator vanishes at v, or all of them are 0.
std::optional<std::vector<BigRat>> specialize_at(const QxPoly& d, const BigRat& v);

}  // namespace talvoro
