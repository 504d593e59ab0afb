// Risch differential equations y' + f·y = g in a one-step tower K = Q(x)(t) (t = exp(η) or
// t = log(η), derivation datum w as in risch/texpr.hpp) by undetermined coefficients, and the
// building blocks that the radical-extension ansatz (risch/radical_ansatz.hpp) shares.
//
// For each candidate denominator D (products of the full denominators of f and g), y is sought
// as Σ c_ij·x^j·t^i / D with t-exponents 0..3 and x-exponents 0..B (B = 5, or the caller's hint
// clamped to 5..48); comparing coefficients gives a linear system over Q, solved exactly, and a
// solution is returned only after the exact check D(y) + f·y = g. It is a bounded search, not a
// decision procedure: none only says that nothing of that shape was found.
//
// Work is counted in ansatz checkpoints (tower_solve_checkpoint of the integration engine): one
// on entry, per candidate one at its head, one per unknown while the basis is built, one per
// unknown and one per t-power while the equations are built, and one per column of the
// elimination. Inside one top-level integration all ansatz solvers share 600 of them; a failed
// checkpoint (that cap, cancellation, the budget) ends the search with none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/linear_q.hpp"
#include "risch/texpr.hpp"

namespace talvoro {

std::optional<TExpr> tower_rde_ansatz_exp(const RatFn& w, const TExpr& f, const TExpr& g, bool use_hint,
                                          std::size_t hint);
std::optional<TExpr> tower_rde_ansatz_log(const RatFn& w, const TExpr& f, const TExpr& g, bool use_hint,
                                          std::size_t hint);

// 1, Dg, Df, Dg·Df, Dg², Dg²·Df, Dg·Df² for the full denominators Df, Dg of f and g, with
// neighbouring equal entries collapsed.
std::vector<TExpr> ansatz_denominator_candidates(const TExpr& f, const TExpr& g);
// The denominator of T as a polynomial in t over Q[x]: T's denominator times the lcm L of the
// denominators (in x) of all coefficients of T, over 1.
TExpr texpr_full_denominator(const TExpr& t);
// a·b over their monic gcd (not made monic); the other operand when one is zero.
RatUniPoly qpoly_lcm(const RatUniPoly& a, const RatUniPoly& b);
// q·x^j·t^i.
TExpr texpr_monomial(std::uint32_t i, std::uint32_t j, const BigRat& q);

struct AnsatzEquations {
  QMatrixRows rows;
  std::vector<BigRat> rhs;
};
// The equations of Σ c_k·T_k = g over Q, grouped by t-power and, within one, by x-power; none
// when a checkpoint fails.
std::optional<AnsatzEquations> texpr_coefficient_equations(std::span<const TExpr> images, const TExpr& g);
// The same, component by component, for images in a K-vector space of dimension k (component
// lists shorter than k are padded with zeros).
std::optional<AnsatzEquations> texpr_vector_coefficient_equations(const std::vector<std::vector<TExpr>>& images,
                                                                   const std::vector<TExpr>& rhs, std::size_t k);
// max(0, the largest x-degree in f and g) + max(0, extra) + 2.
std::int64_t ansatz_xdegree_bound(const TExpr& f, const TExpr& g, std::int64_t extra);
// The largest degree in x of the numerators and denominators of all coefficients of t
// (-1 for none).
std::int64_t texpr_xdegree(const TExpr& t);

// D(u)/u; none for u = 0.
std::optional<TExpr> texpr_log_derivative_exp(const RatFn& w, const TExpr& u);
std::optional<TExpr> texpr_log_derivative_log(const RatFn& w, const TExpr& u);

// The derivation of K(y), y^n = u, extended by y'/y = (1/n)·u'/u, applied to Σ v_i·y^i: n
// coefficients (those of v beyond n − 1 ignored); none for u = 0.
std::optional<std::vector<TExpr>> radical_derivative_exp(const RatFn& w, const TExpr& u, std::int64_t n,
                                                         const std::vector<TExpr>& v);
std::optional<std::vector<TExpr>> radical_derivative_log(const RatFn& w, const TExpr& u, std::int64_t n,
                                                         const std::vector<TExpr>& v);
// a·b in K(y), y^n = u, as n coefficients.
std::vector<TExpr> radical_mul(const TExpr& u, std::size_t n, const std::vector<TExpr>& a, const std::vector<TExpr>& b);

namespace detail {

using TexprDerivation = TExpr (*)(const RatFn& w, const TExpr& a);
std::optional<TExpr> texpr_log_derivative_with(TexprDerivation d, const RatFn& w, const TExpr& u);
std::optional<std::vector<TExpr>> radical_derivative_with(TexprDerivation d, const RatFn& w, const TExpr& u,
                                                          std::int64_t n, const std::vector<TExpr>& v);

}  // namespace detail

}  // namespace talvoro
