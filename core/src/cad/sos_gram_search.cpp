// The Gram search at one basis degree: p = mᵀ·G·m is a linear system in the entries of the
// symmetric matrix G (the entry (i, j), i < j, occurs twice in the quadratic form, hence the
// coefficient 2); its solution set is the affine family G₀ + Σ t_k·D_k that the PSD stages
// search.
#include <utility>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#include <fmt/format.h>

#include "cad/sos_psd.hpp"

namespace talvoro {

std::optional<WeightedSquares> sos_gram_search(const RatPoly& p, std::uint32_t d, SosLog& log) {
  auto [basis, before] = gram_basis(p, d);
  const std::size_t n = basis.size();
  if (n < before)
    log.push_back(fmt::format("half-Newton-polytope reduction: {} → {} monomials in the Gram basis", before, n));
  if (n == 0) {
    if (p.is_zero()) return WeightedSquares{};
    return std::nullopt;
  }
  // The products m_i·m_j, i ≤ j, in packed order.
  std::vector<SosExponents> products;
  products.reserve(n * (n + 1) / 2);
  absl::btree_set<SosExponents> distinct;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      SosExponents e(basis[i]);
      for (std::size_t k = 0; k < e.size(); ++k) e[k] += basis[j][k];
      distinct.insert(e);
      products.push_back(std::move(e));
    }
  const std::uint64_t t = products.size();
  const std::uint64_t s = distinct.size();
  if (t > s && t - s > kGramParameterCeiling) {
    log.push_back(psd_not_searched_line(n, "at least ", t - s));
    return std::nullopt;
  }
  absl::btree_map<SosExponents, std::size_t> row_of;
  for (const SosExponents& e : distinct) row_of.emplace(e, 0);
  for (const auto& [e, c] : p.terms) row_of.emplace(e, 0);
  std::size_t next = 0;
  for (auto& [e, idx] : row_of) idx = next++;
  RatMat rows(row_of.size(), RatVec(t));
  RatVec rhs(row_of.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j, ++k) rows[row_of.at(products[k])][k] += FlintRat(i == j ? 1 : 2);
  for (const auto& [e, c] : p.terms) rhs[row_of.at(e)] = c;
  std::optional<AffineSolution> sol = solve_affine(rows, rhs);
  if (!sol) return std::nullopt;
  GramFamily family{p.n, std::move(basis), p, svec_to_symmetric(n, sol->particular), {}};
  family.directions.reserve(sol->null_basis.size());
  for (const RatVec& w : sol->null_basis) family.directions.push_back(svec_to_symmetric(n, w));
  PsdSearchOutcome numeric = numeric_psd_search(family, log);
  if (numeric.found_squares) return std::move(numeric.found_squares);
  if (numeric.numeric_candidates.empty()) return std::nullopt;
  if (auto sq = facial_reduction_search(family, numeric.numeric_candidates, log)) return sq;
  return symmetry_reduced_search(family, log);
}

}  // namespace talvoro
