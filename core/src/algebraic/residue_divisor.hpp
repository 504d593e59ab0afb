// The residue divisor of B·y·dx on y² = P, and the Risch equation b' + (P'/2P)·b = B with a fixed
// denominator.
//
//   residue_divisor         the places with rational coordinates where the differential has a
//                           non-zero residue (finite ones by Puiseux branches, the ones over ∞ by
//                           series in 1/x), and the families of places over the roots of an
//                           irreducible pole factor where y is irrational; nothing when the divisor
//                           cannot be certified complete (the residue theorem is the check).
//   rational_place_residues the finite rational places of y^n = P and their residues.
//   sqrt_rde                the solution b = V/Q of b' + (P'/2P)·b = N/D with the denominator Q
//                           fixed by the poles of N/D and deg V bounded at ∞, or a proof that
//                           there is none.
// Series are truncated Laurent series in a local parameter t (LocalSeries), all exact.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "algebraic/residues.hpp"
#include "poly/puiseux.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

struct ResidueDivisor {
  std::vector<PlaceResidue> rational_places;  // finite places first, then those over ∞
  std::vector<AlgebraicPlaceFamily> algebraic_families;
};

// Over ∞ of y² = P (d = deg P, lc its leading coefficient): one ramified place with residue c0
// (d odd), or two with residues c0 ± √lc·c1 (d even); c2 = lc.
struct InfinityResidueData {
  BigRat c0, c1, c2;
  bool two_places = false;
};

LocalSeries series_add(const LocalSeries& a, const LocalSeries& b);
LocalSeries series_mul_trunc(const LocalSeries& a, const LocalSeries& b, std::int64_t N);
LocalSeries series_pow_trunc(const LocalSeries& a, std::uint32_t k, std::int64_t N);
// Σ c·t^(q·e) over the branch's terms c·(x − x0)^q, e its ramification.
LocalSeries branch_series(const PuiseuxBranch& branch);
// p(x0 + t^e) below t^N.
LocalSeries poly_series_at_point(const RatUniPoly& p, const BigRat& x0, std::uint64_t e, std::int64_t N);
// Σ_k a_k(x0 + t^e)·y^k below t^N.
LocalSeries integrand_series_at_place(const std::vector<RatFn>& coeffs, const BigRat& x0, std::uint64_t e,
                                      std::int64_t N, const LocalSeries& y);
// p(x) with x = t^(−e), below t^N; f likewise (the denominator's series inverted).
LocalSeries poly_series_at_infinity(const RatUniPoly& p, std::uint64_t e, std::int64_t N);
LocalSeries ratfn_series_at_infinity(const RatFn& f, std::uint64_t e, std::int64_t N);

// Nothing when the Puiseux expansion or the rational-root search is stopped by the budget.
std::optional<std::vector<PlaceResidue>> rational_place_residues(std::uint64_t n, const RatUniPoly& P,
                                                                 const std::vector<RatFn>& coeffs);
std::optional<InfinityResidueData> infinity_residue_data(const RatUniPoly& P, const std::vector<RatFn>& coeffs);
std::vector<AlgebraicPlaceFamily> algebraic_place_residues(std::uint64_t n, const RatUniPoly& P,
                                                           const std::vector<RatFn>& coeffs);
// The distinct monic irreducible factors of D with their degrees, x last.
std::vector<std::pair<RatUniPoly, std::uint64_t>> pole_factors(const RatUniPoly& D);
RatUniPoly denominator_or_one(const RatFn& f);
// Some factor is not linear, or is x − r with P(r) not a rational square.
bool has_irrational_pole_place(const std::vector<std::pair<RatUniPoly, std::uint64_t>>& factors, const RatUniPoly& P);
std::optional<ResidueDivisor> residue_divisor(const RatUniPoly& P, const std::vector<RatFn>& coeffs);

struct SqrtRdeOutcome {
  enum class Kind : std::uint8_t { Solved, NoSolution, Declined };
  Kind kind = Kind::Declined;
  RatUniPoly v, q;  // b = V/Q, Q monic, when Solved
};
SqrtRdeOutcome sqrt_rde(const RatUniPoly& P, const RatUniPoly& N, const RatUniPoly& D);

// "on y² = P, deg P = d squarefree ⇒ genus g", or the text for a P without a genus.
std::string curve_description(const RatUniPoly& P);

}  // namespace talvoro
