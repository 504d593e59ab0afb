// The Risch differential equation D(Y) + A·Y = B in a radical extension L = K(y), y^n = u, of
// the tower field K = Q(x)(t), by undetermined coefficients.
//
// Every coefficient of Y is sought as Σ c·x^k·t^j / C (t-exponents 0..3, x-exponents 0..X with
// X = min(max(R, 5), 48), R from the x-degrees of the data) over the candidate denominators C
// of the tower ansatz; the comparison of coefficients in the basis 1, y, ..., y^(n-1) gives a
// linear system over Q, and a solution is returned only after the exact check. None means only
// that nothing of that shape was found (or that the shared ansatz checkpoints stopped the
// search: one on entry, one per candidate, one per basis vector, plus those of the equation
// builder and the elimination).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "poly/ratfn.hpp"
#include "risch/texpr.hpp"

namespace talvoro {

// Y as exactly n coefficients; A and B may have any length (entries from index n on take no
// part in the equation but count in the x-degree bound). None for n < 2 or u = 0.
std::optional<std::vector<TExpr>> radical_rde_ansatz_exp(const RatFn& w, std::uint64_t n, const TExpr& u,
                                                         const std::vector<TExpr>& a, const std::vector<TExpr>& b);
std::optional<std::vector<TExpr>> radical_rde_ansatz_log(const RatFn& w, std::uint64_t n, const TExpr& u,
                                                         const std::vector<TExpr>& a, const std::vector<TExpr>& b);

// Exactly n entries: copies of the given ones below n, zeros above.
std::vector<TExpr> texpr_vec_padded(std::uint64_t n, const std::vector<TExpr>& v);

}  // namespace talvoro
