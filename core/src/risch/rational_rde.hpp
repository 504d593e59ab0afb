// The Risch differential equation y' + f·y = g over Q(x) (' = d/dx), f and g rational
// functions given as numerator and denominator RatUniPoly values (not necessarily reduced).
//
// The solution is sought as y = q/h: h bounds the denominator (the poles of g, and the poles
// that simple poles of f with a positive integer residue allow), the degree of q is bounded at
// infinity, and the coefficients of q solve an exact linear system; the candidate is checked by
// substitution. NoSolution is a proof within these complete bounds. The work is bounded by two
// caps instead of budget ticks: at most 512 unknowns (a degree bound above 511 fails with
// AnsatzSizeCap) and an integer-residue search of at most 1024 (ResidueSearchCap).
#pragma once

#include <cstdint>
#include <expected>

#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/rde_error.hpp"

namespace talvoro {

struct RdeOutcome {
  enum class Kind : std::uint8_t { Solved, NoSolution, Failed };
  Kind kind = Kind::NoSolution;
  RatFn y;  // when Solved: denominator monic, coprime to the numerator; zero is [] over [1]
  RdeError error = RdeError::MalformedInput;  // when Failed

  static RdeOutcome solved(RatFn y) { return {Kind::Solved, std::move(y), RdeError::MalformedInput}; }
  static RdeOutcome no_solution() { return {Kind::NoSolution, {}, RdeError::MalformedInput}; }
  static RdeOutcome failed(RdeError e) { return {Kind::Failed, {}, e}; }
};

inline constexpr std::int64_t kRdeMaxDegreeBound = 511;
inline constexpr std::int64_t kRdeMaxResidue = 1024;

RdeOutcome solve_rational_rde(const RatUniPoly& f_num, const RatUniPoly& f_den, const RatUniPoly& g_num,
                              const RatUniPoly& g_den);
// The same for a polynomial f (zero allowed).
RdeOutcome rational_rde_poly_part(const RatUniPoly& f, const RatUniPoly& g_num, const RatUniPoly& g_den);

// The bounds, for f = A/D (lowest terms, D monic of positive degree) and g = N/E (lowest
// terms, N non-zero, E monic): the monic denominator bound h, and the bound on deg q.
std::expected<RatUniPoly, RdeError> rde_denominator_bound(const RatUniPoly& a, const RatUniPoly& d,
                                                          const RatUniPoly& e);
std::expected<std::int64_t, RdeError> rde_degree_bound(const RatUniPoly& a, const RatUniPoly& d, const RatUniPoly& n,
                                                       const RatUniPoly& e, const RatUniPoly& h);
// For a polynomial f: the denominator H = gcd(E, E') and the degree bound Q.
struct RdePolyPartBound {
  RatUniPoly h;
  std::int64_t q;
};
RdePolyPartBound rde_poly_part_bound(const RatUniPoly& f, const RatUniPoly& n, const RatUniPoly& e);

}  // namespace talvoro
