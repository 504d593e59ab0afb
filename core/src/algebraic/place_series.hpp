// Exact truncated series at the places of a plane curve, and the residues of an integrand on
// y^n = P at the places over x = ∞.
//
// A place over x = a is given by its ramification index e and the Puiseux series of y there; its
// local parameter t satisfies x = a + t^e (over ∞, x = t^(−e)). Every truncating routine takes an
// exclusive exponent bound B and keeps exactly the exponents below B; the caller passes one B to
// all steps of one computation.
//
//   poly_series_at_place     p(a + t^r) below B by the binomial theorem; r may be negative
//                            (a = 0, r = −e is the expansion of p at ∞).
//   series_along_branch      Σ_i c_i(a + t^r)·Y^i below B, the c_i rational functions of x.
//   puiseux_terms_to_series  the series Σ c·t^(q·e) of a branch's terms c·(x − a)^q.
//   any_factor_fails_square_test
//                            some monic factor is not linear, or x − ρ with P(ρ) not the square
//                            of a rational.
//   branches_at_infinity     the rational Puiseux branches of v = 1/y in u = 1/x at u = 0.
//   infinity_place_residues  the places over ∞ where Σ a_k·y^k dx has a non-zero residue.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algebraic/residues.hpp"
#include "budget/budget.hpp"
#include "poly/puiseux.hpp"
#include "poly/ratfn.hpp"
#include "poly/rational_roots.hpp"

namespace talvoro {

using PlaceSeries = LocalSeries;

// Walks a list of branches one place at a time: the e branches of one place of ramification e
// come as one run among the branches of that ramification, and only the first of them is used.
class PlaceBranchWalk {
 public:
  // The branch's ramification index (at least 1) when it is the first of its place, else nothing.
  std::optional<std::uint64_t> first_of_place(const PuiseuxBranch& br);

 private:
  std::map<std::uint64_t, std::uint64_t> seen_;  // branches met so far, per ramification index
};

// Nothing when an exponent ε·r leaves the signed 64-bit range, the degree exceeds 2^32 − 1, or the
// budget stops the work.
std::optional<PlaceSeries> poly_series_at_place(std::span<const BigRat> p, const BigRat& a, std::int64_t r,
                                                std::int64_t B);
// An entry whose denominator series is zero contributes nothing. Nothing as above.
std::optional<PlaceSeries> series_along_branch(const std::vector<RatFn>& c, const BigRat& a, std::int64_t r,
                                               std::int64_t B, const PlaceSeries& Y);
// Coefficients are kept as given (zeros too); a later term replaces an earlier one at the same
// exponent. Nothing when some q·e is not an integer or does not fit a signed 64-bit integer.
std::optional<PlaceSeries> puiseux_terms_to_series(std::span<const std::pair<BigRat, BigRat>> terms,
                                                   std::int64_t e);
// Consumes the factors; answers at the first failing one; false for an empty list.
bool any_factor_fails_square_test(std::vector<MonicFactor> factors, std::span<const BigRat> P);

// The branches of u^d·v^n·P(1/u) − u^d = 0 at u = 0 to the given order (empty for P = 0).
std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> branches_at_infinity(std::uint64_t n,
                                                                                 const RatUniPoly& P,
                                                                                 std::int32_t order);
// One entry per place over ∞ with a non-zero residue (x = y = 0, `branch` the position in
// branches_at_infinity's list at the order g + n + d + 4); nothing on a budget stop.
std::optional<std::vector<PlaceResidue>> infinity_place_residues(std::uint64_t n, const RatUniPoly& P,
                                                                 const std::vector<RatFn>& coeffs);
// The order at which infinity_place_residues expands, so that callers can fetch the same branches.
std::int32_t infinity_residue_order(std::uint64_t n, const RatUniPoly& P, const std::vector<RatFn>& coeffs);

}  // namespace talvoro
