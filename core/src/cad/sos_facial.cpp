// Facial reduction: a positive semidefinite member G with G·v = 0 lies in the face of the cone
// that annihilates v, so the members of the family with (G₀ + Σ t_k·D_k)·v = 0 for guessed
// kernel vectors v form a smaller family that still holds every such G. The guesses are the
// eigenvectors of the numeric candidates for the eigenvalues nearest to zero, rounded.
#include <utility>

#include "cad/sos_psd.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kFacialCandidates = 2;
constexpr std::size_t kFacialVectors = 3;
constexpr int kFacialSearches = 3;

// M·v for an exact matrix and vector.
RatVec facial_mat_vec(const RatMat& m, const RatVec& v) {
  RatVec out(m.size());
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j)
      if (!m[i][j].is_zero() && !v[j].is_zero()) out[i].addmul(m[i][j], v[j]);
  return out;
}

// base + Σ c_k·M_k, zero coefficients skipped.
RatMat facial_combination(const RatMat* base, std::size_t n, const std::vector<RatMat>& mats, const RatVec& c) {
  RatMat out = base ? *base : RatMat(n, RatVec(n));
  for (std::size_t k = 0; k < mats.size(); ++k) {
    if (c[k].is_zero()) continue;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (!mats[k][i][j].is_zero()) out[i][j].addmul(c[k], mats[k][i][j]);
  }
  return out;
}

}  // namespace

std::optional<WeightedSquares> facial_reduction_search(const GramFamily& family,
                                                       const std::vector<SdpMatrix>& candidates, SosLog& log) {
  const std::size_t n = family.basis.size();
  const std::size_t b = family.directions.size();
  int searches_left = kFacialSearches;
  static constexpr std::int64_t kBounds[] = {64, 4096};
  for (std::size_t ci = 0; ci < candidates.size() && ci < kFacialCandidates; ++ci) {
    if (searches_left == 0) return std::nullopt;
    const std::vector<SdpVector> e = smallest_eigenvectors(candidates[ci], kFacialVectors);
    for (std::size_t s = 1; s <= kFacialVectors; ++s) {
      if (s > e.size()) continue;
      for (std::int64_t bound : kBounds) {
        std::vector<RatVec> kernel;
        bool ok = true;
        for (std::size_t vi = 0; vi < s && ok; ++vi) {
          RatVec v;
          for (Eigen::Index k = 0; k < e[vi].size(); ++k) {
            std::optional<FlintRat> q = rationalize(e[vi][k], bound);
            if (!q) {
              ok = false;
              break;
            }
            v.push_back(std::move(*q));
          }
          kernel.push_back(std::move(v));
        }
        if (!ok) continue;
        // (G₀ + Σ t_k·D_k)·v = 0: one equation per kernel vector and row.
        std::vector<RatVec> dv(b);
        RatMat rows;
        RatVec rhs;
        for (const RatVec& v : kernel) {
          for (std::size_t k = 0; k < b; ++k) dv[k] = facial_mat_vec(family.directions[k], v);
          const RatVec g0v = facial_mat_vec(family.center, v);
          for (std::size_t i = 0; i < n; ++i) {
            RatVec row(b);
            for (std::size_t k = 0; k < b; ++k) row[k] = dv[k][i];
            rows.push_back(std::move(row));
            rhs.push_back(-g0v[i]);
          }
        }
        std::optional<AffineSolution> sol = solve_affine(rows, rhs);
        if (!sol) continue;
        const std::size_t m = sol->null_basis.size();
        if (m >= b) continue;
        if (searches_left == 0) return std::nullopt;
        GramFamily reduced{family.nvars, family.basis, family.target, {}, {}};
        reduced.center = facial_combination(&family.center, n, family.directions, sol->particular);
        for (const RatVec& w : sol->null_basis)
          reduced.directions.push_back(facial_combination(nullptr, n, family.directions, w));
        PsdSearchOutcome r = numeric_psd_search(reduced, log);
        if (r.found_squares) return std::move(r.found_squares);
        --searches_left;
      }
      if (searches_left == 0) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace talvoro
