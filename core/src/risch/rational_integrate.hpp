// Integration of rational functions of one variable over Q in closed form.
//
// rational_integrate splits off the polynomial part, removes the repeated factors of the
// denominator by Hermite reduction (the rational part of the antiderivative) and integrates the
// remaining proper fraction A/D with a squarefree D by its logarithmic part: the
// Rothstein–Trager resultant Res_x(A − t·D', D), whose roots are the residues. When all of them
// are rational the logarithms are written at once; otherwise D is factored over Q and each
// irreducible factor gets a logarithm (linear), a logarithm and an arctangent or a difference of
// logarithms (quadratic), or logarithms for its rational residues and a RootSum over the roots
// α of each irrational factor of its resultant, α·log(gcd over Q(α) of a − α·D_i' and D_i).
//
// Logarithms are log of a polynomial without absolute values, arctangents atan, square roots
// sqrt of an exact rational left unevaluated. Every way of not finishing is a decline (none):
// cancellation and budget stops included (the budget error is dropped), and denominators above
// kRationalIntegrateMaxDegree, declined before any factorisation or resultant since FLINT's
// cannot be interrupted. The per-thread log_part_mode of the integration engine decides whether
// a RootSum may be built (0), only when its roots can be written explicitly (1), or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::int64_t kRationalIntegrateMaxDegree = 1024;

// An antiderivative of f, a rational function of x with rational coefficients, in the pool;
// none when f is no such function, is a polynomial, or the integration gives up.
std::optional<ExprId> rational_integrate(ExprId f, ExprId x, const ExprPool& pool);

// Registers rational_integrate and the Risch tower route (risch/tower_integrate.hpp) with the
// integration dispatcher.
void install_risch_hooks() noexcept;

// --- Rational part ---------------------------------------------------------------------------

struct SquarefreeFactor {
  RatUniPoly factor;           // monic, squarefree, of positive degree
  std::uint64_t multiplicity;  // strictly increasing along the list
};
// The squarefree decomposition of monic(p): pairwise coprime factors whose product, each to its
// multiplicity, is monic(p). Empty for a zero or constant p.
std::optional<std::vector<SquarefreeFactor>> qpoly_squarefree(const RatUniPoly& p);

// A1..An with A/(P1···Pn) = Σ Ai/Pi (deg Ai < deg Pi except the last, which is not reduced);
// none for an empty list or when some Pi is not coprime to the product of the later ones.
std::optional<std::vector<RatUniPoly>> qpoly_partial_fractions(const RatUniPoly& a, const std::vector<RatUniPoly>& ps);

struct HermiteReduction {
  std::vector<ExprId> terms;  // the rational part, one B·D_i^(-j) per reduction step
  RatUniPoly numerator;       // of the remaining integrand
  RatUniPoly denominator;     // the product of the distinct squarefree factors of D
};
// A/D = (Σ terms)' + numerator/denominator, for deg A < deg D and D monic of positive degree.
std::optional<HermiteReduction> hermite_reduce_rational(const RatUniPoly& a, const RatUniPoly& d, ExprId x,
                                                        const ExprPool& pool);

// --- Logarithmic part ------------------------------------------------------------------------

// Res_x(Â − t·D̂', D̂) as an integer polynomial in t (coefficients constant term first), where Â,
// D̂' and D̂ are A, D' and D scaled to integer coefficients (A and D' by one common factor).
// Its roots are the residues of A/D at the roots of D. It is interpolated from deg D + 1
// resultants of integer polynomials, each computed modulo word primes with a checkpoint per
// prime; cancellation, the budget or a refused allocation stopping it gives the empty list (which
// the logarithmic part declines as a resultant of degree below 1).
std::vector<BigInt> rothstein_trager_resultant(const RatUniPoly& a, const RatUniPoly& dp, const RatUniPoly& d);

// The logarithmic part of A/D (D monic squarefree, deg A < deg D, gcd(A, D) = 1) when every
// residue is rational: Σ c·log(gcd(D, A − c·D')); none otherwise.
std::optional<std::vector<ExprId>> log_part_rational_residues(const RatUniPoly& a, const RatUniPoly& d,
                                                              const RatUniPoly& dp, ExprId x, const ExprPool& pool);
// The logarithmic part of A/D factor by factor over Q (see the header comment); none when it
// gives up.
std::optional<std::vector<ExprId>> rational_log_part(const RatUniPoly& a, const RatUniPoly& d, ExprId x,
                                                     const ExprPool& pool);
// The argument of the logarithms of the root sum over the roots α of r: the monic gcd over
// K = Q(α) of D_i and a − α·D_i', for D_i monic irreducible over Q of degree 3 or more, a its
// partial-fraction numerator and r an irreducible factor of degree 2 or more of their
// Rothstein–Trager resultant. It is the minimal polynomial of a root of D_i over the subfield
// generated by its residue, found by one linear system over Q (Euclid's algorithm over K, whose
// remainders swell with the degree, is kept for an r that is not the minimal polynomial of the
// residues). Coefficient i is the element of K (coordinates in 1, α, …) at x^i. None when r is
// reducible, when cancellation or the budget stops it or the memory it needs is refused.
std::optional<std::vector<RatUniPoly>> root_sum_log_argument(const RatUniPoly& r, const RatUniPoly& a,
                                                             const RatUniPoly& di);
// The monic irreducible factors of p over Q, each listed as often as its multiplicity.
std::optional<std::vector<RatUniPoly>> qpoly_irreducible_factors(const RatUniPoly& p);

}  // namespace talvoro
