/*
 * Looks for parameters y that make a matrix of an affine family positive semidefinite, by iterated
 * projections in double precision. SdpProblem factors the Gram matrix once in its constructor, and
 * each round reuses that factor to return to the family after eigenvalues have been raised to a
 * floor. The iterations hand y or a matrix iterate from round to round and stop when it barely
 * moves. A failed factorisation or a non-finite result ends them with an empty optional, which
 * psd_continuation answers by keeping its last y.
 */
#include "cad/sos_sdp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "cad/cad_checkpoint.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

constexpr double kSdpPivotFloor = 1e-12;
constexpr double kSdpConvergence = 1e-13;

bool sdp_all_finite(const SdpVector& y) {
  for (Eigen::Index i = 0; i < y.size(); ++i)
    if (!std::isfinite(y[i])) return false;
  return true;
}

// max |a_i − b_i| over the common length, NaN differences ignored; 0 when there is none.
double sdp_max_difference(const double* a, const double* b, Eigen::Index len) {
  double best = 0.0;
  for (Eigen::Index i = 0; i < len; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (d > best) best = d;
  }
  return best;
}

}  // namespace

SdpProblem::SdpProblem(SdpMatrix base, const std::vector<SdpMatrix>& directions) : base_(std::move(base)) {
  const Eigen::Index n = base_.rows();
  dirs_.resize(n * n, static_cast<Eigen::Index>(directions.size()));
  for (std::size_t i = 0; i < directions.size(); ++i) {
    // A direction may be larger than the base; the next line uses its top-left n×n block and drops
    // the rest.
    TALVORO_ASSERT(directions[i].rows() >= n && directions[i].cols() >= n, "index out of range");
    dirs_.col(static_cast<Eigen::Index>(i)) = directions[i].topLeftCorner(n, n).reshaped();
  }
  gram_ = dirs_.transpose() * dirs_;
  if (gram_.rows() > 0) {
    chol_.compute(gram_);
    chol_ok_ = chol_.info() == Eigen::Success;
    if (chol_ok_) {
      const SdpMatrix l = chol_.matrixL();
      // The negated comparison also rejects a NaN pivot, which a plain "pivot <= floor" test would
      // let through.
      for (Eigen::Index k = 0; k < l.rows(); ++k)
        if (!(l(k, k) * l(k, k) > kSdpPivotFloor)) chol_ok_ = false;
    }
  } else {
    chol_ok_ = true;
  }
}

SdpMatrix SdpProblem::affine_map(const SdpVector& y) const {
  const Eigen::Index n = base_.rows();
  const Eigen::Index k = std::min(m(), y.size());
  if (k == 0) return base_;
  SdpVector flat = dirs_.leftCols(k) * y.head(k);
  SdpMatrix out = base_;
  out += flat.reshaped(n, n);
  return out;
}

std::optional<SdpVector> SdpProblem::affine_project(const SdpMatrix& p) const {
  // An empty vector here is a success: without directions the base is the whole family, so there
  // is nothing to solve for.
  if (m() == 0) return SdpVector();
  if (!chol_ok_) return std::nullopt;
  const Eigen::Index n = base_.rows();
  const SdpMatrix d = p.topLeftCorner(n, n) - base_;
  const SdpVector b = dirs_.transpose() * d.reshaped();
  return SdpVector(chol_.solve(b));
}

EigenPairs symmetric_eigen(const SdpMatrix& m) {
  Eigen::SelfAdjointEigenSolver<SdpMatrix> solver(m, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) {
    const Eigen::Index n = m.rows();
    EigenPairs nan{SdpVector::Constant(n, std::numeric_limits<double>::quiet_NaN()), SdpMatrix::Identity(n, n)};
    return nan;
  }
  return EigenPairs{solver.eigenvalues(), solver.eigenvectors()};
}

SdpMatrix psd_floor_project(const SdpMatrix& m, double floor) {
  const Eigen::Index n = m.rows();
  if (n == 0) return m;
  const EigenPairs ep = symmetric_eigen(m);
  SdpVector mu(n);
  // fmax returns its other argument when one is NaN, so a NaN eigenvalue becomes the floor. With
  // floor 0.1 the eigenvalues -2, 0.05, 3 become 0.1, 0.1, 3.
  for (Eigen::Index k = 0; k < n; ++k) mu[k] = std::fmax(ep.values[k], floor);
  return ep.vectors * mu.asDiagonal() * ep.vectors.transpose();
}

double min_eigenvalue(const SdpMatrix& m) {
  double best = std::numeric_limits<double>::infinity();
  if (m.rows() == 0) return best;
  const EigenPairs ep = symmetric_eigen(m);
  for (Eigen::Index k = 0; k < ep.values.size(); ++k)
    if (ep.values[k] < best) best = ep.values[k];
  return best;
}

std::vector<SdpVector> smallest_eigenvectors(const SdpMatrix& m, std::size_t k) {
  const Eigen::Index n = m.rows();
  std::vector<SdpVector> out;
  if (n == 0) return out;
  const EigenPairs ep = symmetric_eigen(m);
  std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
    return std::fabs(ep.values[a]) < std::fabs(ep.values[b]);
  });
  const std::size_t take = std::min<std::size_t>(k, static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < take; ++i) out.push_back(ep.vectors.col(order[i]));
  return out;
}

std::optional<SdpVector> alternating_projections(const SdpProblem& problem, SdpVector y, int max_iter, double floor) {
  SdpMatrix x = problem.affine_map(y);
  for (int round = 0; round < max_iter; ++round) {
    const SdpMatrix p = psd_floor_project(x, floor);
    std::optional<SdpVector> next = problem.affine_project(p);
    if (!next) return std::nullopt;
    // The starting y may be longer or shorter than m, so the step is measured over the shared
    // entries.
    const Eigen::Index common = std::min(next->size(), y.size());
    const bool converged = sdp_max_difference(next->data(), y.data(), common) < kSdpConvergence;
    x = problem.affine_map(*next);
    y = std::move(*next);
    if (converged) break;
  }
  // NaN differences are ignored by the convergence test, so an iterate full of NaN looks
  // converged; this check turns it into a failure.
  if (!sdp_all_finite(y)) return std::nullopt;
  return y;
}

std::optional<SdpVector> douglas_rachford(const SdpProblem& problem, const SdpVector& y0, int max_iter, double floor,
                                          double lambda) {
  SdpMatrix z = problem.affine_map(y0);
  for (int round = 0; round < max_iter; ++round) {
    std::optional<SdpVector> y = problem.affine_project(z);
    if (!y) return std::nullopt;
    const SdpMatrix a = problem.affine_map(*y);
    // 2a − z is the reflection of z through its nearest family member a. The update then moves z
    // by lambda times the gap between the two projections, so z stops moving when p equals a.
    const SdpMatrix p = psd_floor_project(2.0 * a - z, floor);
    SdpMatrix z_next = z + lambda * (p - a);
    const bool converged = sdp_max_difference(z_next.data(), z.data(), z.size()) < kSdpConvergence;
    z = std::move(z_next);
    if (converged) break;
  }
  // z itself need not lie in the family, so the parameters are read off by one last projection.
  std::optional<SdpVector> y = problem.affine_project(z);
  if (!y || !sdp_all_finite(*y)) return std::nullopt;
  return y;
}

SdpVector psd_continuation(const SdpProblem& problem, SdpVector y) {
  for (double floor : kPsdFloorSchedule) {
    if (!positivity_checkpoint()) return y;
    // A stage that fails leaves y as it was, and the next, lower floor starts from that same
    // point.
    if (std::optional<SdpVector> r = alternating_projections(problem, y, 150, floor)) y = std::move(*r);
  }
  return y;
}

}  // namespace talvoro
