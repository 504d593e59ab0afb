// The order of a divisor class in the Jacobian of a hyperelliptic curve y² = f(x) over Q of
// genus at least 2, by reduction modulo small primes.
//
// The divisor is scaled to coprime integer multiplicities, curve and divisor are reduced modulo
// the odd primes up to 199 that give good reduction, the order of the reduced class is found in
// each Jacobian over GF(p) by repeated addition (at most four primes), and the local orders are
// combined into one candidate: for a torsion class of order m and a prime p of good reduction,
// the prime-to-p part of m survives reduction, so every prime q has the same exponent in every
// local order taken at p ≠ q. Disagreement proves infinite order. A candidate is confirmed by
// Cantor arithmetic over Q when the support is rational.
//
// find_order is the question the logarithmic part of ∫B·√P asks about its residue divisor:
// genus 0 answers "trivial", genus 1 is decided on a Weierstrass model (weierstrass_places.hpp),
// genus 2 and more go through divisor_torsion_order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algebraic/residues.hpp"
#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct TorsionVerdict {
  enum class Kind : std::uint32_t { Torsion = 0, NotTorsion = 1, Undecided = 2 };
  Kind kind = Kind::Undecided;
  std::uint32_t order = 0;  // meaningful only for Torsion
  friend bool operator==(const TorsionVerdict&, const TorsionVerdict&) = default;
};

// One rational place of the divisor; coefficient is its (possibly fractional) multiplicity.
// `tag` belongs to the caller and is never read here. x and y are not read over ∞.
struct RationalPlaceTerm {
  BigRat x;
  BigRat y;
  BigRat coefficient;
  std::array<std::uint64_t, 2> tag{};
  bool at_infinity = false;
};

// The points (X(t), Y(t)) over the roots t of m, each with the given multiplicity; only the first
// root modulo p is used when all_roots is clear.
struct ConjugatePlaceTerm {
  RatUniPoly m;
  RatUniPoly X;
  RatUniPoly Y;
  BigInt multiplicity;
  bool all_roots = true;
};

// A finite rational point with its integer multiplicity after normalisation.
struct TorsionPoint {
  BigRat x;
  BigRat y;
  BigInt n;
};

// The verdict for the divisor Σ places + Σ conjugate terms on yⁿ = f (only n = 2 is handled);
// a stop of the thread's budget or a cancellation is returned as itself.
std::expected<TorsionVerdict, BudgetError> divisor_torsion_order(std::uint64_t n, const RatUniPoly& f,
                                                                 std::span<const RationalPlaceTerm> places,
                                                                 std::span<const ConjugatePlaceTerm> conjugates);
// The same on an odd-degree model (deg f ≥ 5) with normalised multiplicities.
std::expected<TorsionVerdict, BudgetError> torsion_order_odd_model(const RatUniPoly& f,
                                                                   std::span<const TorsionPoint> points,
                                                                   std::span<const ConjugatePlaceTerm> conjugates);
// For even d = deg f and a simple rational root r of f: H(X) = X^d·f(r + 1/X) of degree d − 1 and
// the images (1/(x − r), y/(x − r)^(d/2)) of the points; none when r is not simple or a point has
// x = r.
struct OddModel {
  RatUniPoly H;
  std::vector<TorsionPoint> points;
};
std::optional<OddModel> move_root_to_infinity(const RatUniPoly& f, const BigRat& r, std::span<const TorsionPoint> points);
// One order candidate from the local orders (p, order modulo p), or none when they contradict a
// finite order (or the candidate passes 64 bits).
std::optional<std::uint64_t> torsion_order_candidate(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);

// One step of a candidate search over a curve record (three coefficient lists and a flag): the
// truncated quotient q = N div d; none when q = 0, otherwise a copy of the record whose first and
// third lists lose their zeros at the top (the second is copied as it is), with q. d = 0 is a
// fatal assertion. divisor_torsion_order normalises each conjugate term with it: the record is
// (m, X, Y, all_roots), N the term's scaled multiplicity and d the gcd of all multiplicities.
struct TorsionCandidateRecord {
  std::vector<BigRat> first;
  std::vector<BigRat> second;
  std::vector<BigRat> third;
  bool flag = false;
  BigInt q;
};
std::optional<TorsionCandidateRecord> torsion_candidate_step(const BigInt& d, const std::vector<BigRat>& first,
                                                             const std::vector<BigRat>& second,
                                                             const std::vector<BigRat>& third, bool flag,
                                                             const BigInt& N);

// One cancellation poll and one budget tick: the checkpoint of every loop of the torsion searches
// whose length comes from the divisor; a stop is returned as the error.
std::optional<BudgetError> torsion_checkpoint();

// FIND-ORDER for the residue divisor `places` of an integrand on y² = P.
std::expected<TorsionVerdict, BudgetError> find_order(const RatUniPoly& P, std::span<const PlaceResidue> places);

}  // namespace talvoro
