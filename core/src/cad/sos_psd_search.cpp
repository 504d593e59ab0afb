// The numeric search of an affine Gram family G₀ + Σ t_k·D_k.
//
// The directions are orthonormalised (modified Gram–Schmidt in the Frobenius product,
// D_k = Σ_{j ≤ k} R[j][k]·Q_j), so that the projection onto the family is well conditioned; a
// numeric member G₀ + Σ y_j·Q_j maps back to the parameters t by solving R·t = y. Each of nine
// seeded starts runs the continuation of alternating projections; the best two are polished by
// Douglas–Rachford; the best six are rounded with growing denominators and checked exactly.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "cad/cad_checkpoint.hpp"
#include "cad/sos_psd.hpp"

namespace talvoro {

namespace {

constexpr double kPsdNormFloor = 1e-12;
constexpr std::uint64_t kPsdSeed = 0xc0ffeed15ea5e5ull;
constexpr int kPsdPolishIterations = 15000;
constexpr std::size_t kPsdRounded = 6;

// The standard SplitMix64 generator.
struct PsdSplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A uniform double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

SdpMatrix psd_to_doubles(const RatMat& m) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.size());
  SdpMatrix out(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) out(i, j) = fmpq_to_f64(m[i][j].get());
  return out;
}

double psd_frobenius(const SdpMatrix& a, const SdpMatrix& b) { return (a.array() * b.array()).sum(); }

// The smallest eigenvalue as a ranking score; a failed decomposition ranks last.
double psd_score(const SdpProblem& problem, const SdpVector& y) {
  const EigenPairs ep = symmetric_eigen(problem.affine_map(y));
  double best = std::numeric_limits<double>::infinity();
  for (Eigen::Index k = 0; k < ep.values.size(); ++k) {
    if (std::isnan(ep.values[k])) return -std::numeric_limits<double>::infinity();
    best = std::min(best, ep.values[k]);
  }
  return best;
}

struct PsdCandidate {
  double score;
  SdpVector y;
};

void psd_rank(std::vector<PsdCandidate>& cands) {
  std::stable_sort(cands.begin(), cands.end(),
                   [](const PsdCandidate& a, const PsdCandidate& b) { return a.score > b.score; });
}

// The budget check of the polish and rounding steps, parked on failure.
bool psd_budget_ok() { return positivity_checkpoint(); }

void psd_polish(const SdpProblem& problem, PsdCandidate& c) {
  std::optional<SdpVector> y = douglas_rachford(problem, c.y, kPsdPolishIterations, 0.0, 1.0);
  if (!y) return;
  const double s = psd_score(problem, *y);
  if (s > c.score) c = PsdCandidate{s, std::move(*y)};
}

}  // namespace

std::string psd_not_searched_line(std::size_t n, std::string_view qualifier, std::uint64_t count) {
  return fmt::format(
      "PSD Gram search: NOT SEARCHED — the affine Gram family over this {}-monomial basis has {}{} free parameters, "
      "above the numeric-search ceiling of {}; no search was attempted at this basis, so this is a budget that fired, "
      "not a search that came up empty",
      n, qualifier, count, kGramParameterCeiling);
}

PsdSearchOutcome numeric_psd_search(const GramFamily& family, SosLog& log) {
  const std::size_t b = family.directions.size();
  const std::size_t n = family.basis.size();
  PsdSearchOutcome out;
  if (b == 0) {
    out.found_squares = check_gram_candidate(family, RatVec{});
    return out;
  }
  if (b > kGramParameterCeiling) {
    log.push_back(psd_not_searched_line(n, "", b));
    return out;
  }
  log.push_back(fmt::format("PSD Gram search: searching a {}-parameter affine family over a {}-monomial basis", b, n));

  const SdpMatrix g0 = psd_to_doubles(family.center);
  std::vector<SdpMatrix> q;
  q.reserve(b);
  SdpMatrix r = SdpMatrix::Zero(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(b));
  for (std::size_t k = 0; k < b; ++k) {
    SdpMatrix qk = psd_to_doubles(family.directions[k]);
    for (std::size_t j = 0; j < k; ++j) {
      const double c = psd_frobenius(qk, q[j]);
      r(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = c;
      qk -= c * q[j];
    }
    const double norm = std::sqrt(psd_frobenius(qk, qk));
    r(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k)) = norm;
    if (norm > kPsdNormFloor) qk /= norm;
    q.push_back(std::move(qk));
  }
  const SdpProblem problem(g0, q);

  // Starts: the origin, four in [−1, 1)^b, four in [−4, 4)^b, from one SplitMix64 stream.
  std::vector<SdpVector> starts;
  starts.push_back(SdpVector::Zero(static_cast<Eigen::Index>(b)));
  PsdSplitMix64 rng{kPsdSeed};
  for (int s = 0; s < 8; ++s) {
    SdpVector v(static_cast<Eigen::Index>(b));
    const double scale = s < 4 ? 1.0 : 4.0;
    for (std::size_t i = 0; i < b; ++i) v[static_cast<Eigen::Index>(i)] = (2.0 * rng.unit() - 1.0) * scale;
    starts.push_back(std::move(v));
  }
  std::vector<PsdCandidate> cands;
  for (SdpVector& s : starts) {
    SdpVector y = psd_continuation(problem, std::move(s));
    const double score = psd_score(problem, y);
    cands.push_back(PsdCandidate{score, std::move(y)});
  }
  psd_rank(cands);
  if (psd_budget_ok()) {
    psd_polish(problem, cands[0]);
    if (cands.size() >= 2 && psd_budget_ok()) psd_polish(problem, cands[1]);
  }
  psd_rank(cands);
  for (const PsdCandidate& c : cands) out.numeric_candidates.push_back(problem.affine_map(c.y));

  static constexpr std::int64_t kBounds[] = {1, 4, 16, 64, 256, 1024, 4096, 16384, 65536};
  const std::size_t rounded = std::min(kPsdRounded, cands.size());
  for (std::size_t ci = 0; ci < rounded; ++ci) {
    if (!psd_budget_ok()) return out;
    // R·t = y by back-substitution.
    const SdpVector& y = cands[ci].y;
    std::vector<double> t(b, 0.0);
    bool usable = true;
    for (std::size_t ii = b; ii-- > 0;) {
      const auto i = static_cast<Eigen::Index>(ii);
      double v = y[i];
      for (std::size_t j = ii + 1; j < b; ++j) v -= r(i, static_cast<Eigen::Index>(j)) * t[j];
      if (std::fabs(r(i, i)) < kPsdNormFloor) {
        usable = false;
        break;
      }
      t[ii] = v / r(i, i);
    }
    if (!usable) continue;
    for (std::int64_t bound : kBounds) {
      RatVec x;
      x.reserve(b);
      bool ok = true;
      for (double ti : t) {
        std::optional<FlintRat> q_i = rationalize(ti, bound);
        if (!q_i) {
          ok = false;
          break;
        }
        x.push_back(std::move(*q_i));
      }
      if (!ok) continue;
      if (std::optional<WeightedSquares> sq = check_gram_candidate(family, x)) {
        out.found_squares = std::move(sq);
        return out;
      }
    }
  }
  return out;
}

}  // namespace talvoro
