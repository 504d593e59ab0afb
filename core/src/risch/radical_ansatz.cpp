/*
 * Both entry points run one search and differ only in the derivation they pass to it. For each
 * candidate denominator the search applies D + A to trial vectors, asks for the rational
 * combination of the images that equals B, rebuilds Y from it and checks it exactly; the first Y
 * that passes is returned. Basis, images and solution share one index order, which ties an unknown
 * to its trial vector.
 */
#include "risch/radical_ansatz.hpp"

#include <algorithm>
#include <utility>

#include "integrate/thread_state.hpp"
#include "risch/linear_q.hpp"
#include "risch/tower_ansatz.hpp"

namespace talvoro {

namespace {

TExpr radans_zero() { return texpr_from_ratfn(ratfn_from_i64(0)); }

std::optional<std::vector<TExpr>> radans_search(detail::TexprDerivation d, const RatFn& w, std::uint64_t n,
                                                const TExpr& u, const std::vector<TExpr>& a0,
                                                const std::vector<TExpr>& b0) {
  const std::int64_t g = std::max(qpoly_degree(w.num), qpoly_degree(w.den));
  std::int64_t r = ansatz_xdegree_bound(u, u, g);
  // An entry of x-degree 3 with g = 1 asks for 3 + 1 + 2 = 6; a negative degree counts as 0.
  for (const std::vector<TExpr>* v : {&a0, &b0})
    for (const TExpr& e : *v)
      r = std::max(r, std::max<std::int64_t>(0, texpr_xdegree(e)) + std::max<std::int64_t>(0, g) + 2);
  // The logarithmic derivative of u is dereferenced unchecked below, so u = 0 must leave here
  // first.
  if (n < 2 || texpr_is_zero(u)) return std::nullopt;
  if (!tower_solve_checkpoint()) return std::nullopt;
  const std::vector<TExpr> a = texpr_vec_padded(n, a0), b = texpr_vec_padded(n, b0);
  const auto nn = static_cast<std::int64_t>(n);
  // p and q serve only to choose denominators: p gathers u, its logarithmic derivative and the
  // entries of A and B, q those of B.
  TExpr p = texpr_add(radans_zero(), u);
  p = texpr_add(p, *detail::texpr_log_derivative_with(d, w, u));
  for (const TExpr& e : a) p = texpr_add(p, e);
  for (const TExpr& e : b) p = texpr_add(p, e);
  TExpr q = radans_zero();
  for (const TExpr& e : b) q = texpr_add(q, e);
  const std::vector<TExpr> cands = ansatz_denominator_candidates(p, q);
  // With r = 6 and n = 2, k runs over 0..6 and a candidate gets 2·4·7 = 56 unknowns; the cap of 48
  // holds this to 196·n.
  const auto x_cap = static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(r, 5), 48));
  for (const TExpr& cand : cands) {
    if (!tower_solve_checkpoint()) return std::nullopt;
    const TExpr inv = texpr_new(cand.den, cand.num);
    std::vector<std::vector<TExpr>> basis, images;
    bool stopped = false;
    for (std::uint64_t i = 0; i < n && !stopped; ++i)
      for (std::uint32_t j = 0; j < 4 && !stopped; ++j)
        for (std::uint32_t k = 0; k <= x_cap; ++k) {
          if (!tower_solve_checkpoint()) {
            stopped = true;
            break;
          }
          std::vector<TExpr> e(n, radans_zero());
          e[i] = texpr_mul(texpr_monomial(j, k, BigRat::from_i64(1)), inv);
          // D and multiplication by A are linear over Q, so the image of a combination of trial
          // vectors is the same combination of their images.
          std::vector<TExpr> de = *detail::radical_derivative_with(d, w, u, nn, e);
          const std::vector<TExpr> ae = radical_mul(u, n, a, e);
          for (std::uint64_t c = 0; c < n; ++c) de[c] = texpr_add(de[c], ae[c]);
          images.push_back(std::move(de));
          basis.push_back(std::move(e));
        }
    // A partial basis is dropped whole; the next candidate, if any, polls the checkpoint again.
    if (stopped) continue;
    std::optional<AnsatzEquations> eqs = texpr_vector_coefficient_equations(images, b, n);
    if (!eqs) continue;
    std::optional<std::vector<BigRat>> sol =
        solve_linear_system_q(std::move(eqs->rows), std::move(eqs->rhs), basis.size());
    if (!sol) continue;
    std::vector<TExpr> y(n, radans_zero());
    for (std::size_t idx = 0; idx < basis.size(); ++idx) {
      if ((*sol)[idx].sign() == 0) continue;
      const TExpr cval = texpr_from_ratfn(ratfn_new(RatUniPoly::constant((*sol)[idx]), qpoly_one()));
      for (std::uint64_t c = 0; c < n; ++c) y[c] = texpr_add(y[c], texpr_mul(cval, basis[idx][c]));
    }
    // Computed from Y itself, not from the images; a mismatch in one component rejects the
    // candidate and the search goes on.
    const std::vector<TExpr> dy = *detail::radical_derivative_with(d, w, u, nn, y);
    const std::vector<TExpr> ay = radical_mul(u, n, a, y);
    bool ok = true;
    for (std::uint64_t c = 0; c < n && ok; ++c) ok = texpr_eq(texpr_add(dy[c], ay[c]), b[c]);
    if (ok) return y;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TExpr> texpr_vec_padded(std::uint64_t n, const std::vector<TExpr>& v) {
  std::vector<TExpr> out(n, radans_zero());
  for (std::uint64_t i = 0; i < n && i < v.size(); ++i) out[i] = v[i];
  return out;
}

std::optional<std::vector<TExpr>> radical_rde_ansatz_exp(const RatFn& w, std::uint64_t n, const TExpr& u,
                                                         const std::vector<TExpr>& a, const std::vector<TExpr>& b) {
  return radans_search(&texpr_derivative_exp, w, n, u, a, b);
}

std::optional<std::vector<TExpr>> radical_rde_ansatz_log(const RatFn& w, std::uint64_t n, const TExpr& u,
                                                         const std::vector<TExpr>& a, const std::vector<TExpr>& b) {
  return radans_search(&texpr_derivative_log, w, n, u, a, b);
}

}  // namespace talvoro
