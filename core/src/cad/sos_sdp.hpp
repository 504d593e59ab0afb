// The floating-point search for a positive semidefinite member of an affine family of symmetric
// matrices X(y) = C + Σ y_i·A_i: eigen-decompositions, projections onto the matrices with
// eigenvalues above a floor and onto the family, alternating projections, Douglas–Rachford
// splitting, and a continuation that lowers the floor from 1 to 0 in twelve stages.
//
// Exposes Eigen: include it only from the cad module's numeric-search .cpp files.
//
// Nothing here is exact and nothing here is a certificate: the results only propose parameter
// values that the exact stages round and check. A failed numeric step is an empty result.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <Eigen/Dense>

namespace talvoro {

using SdpMatrix = Eigen::MatrixXd;
using SdpVector = Eigen::VectorXd;

// The floors of the continuation, from 1 down to 0.
inline constexpr std::array<double, 12> kPsdFloorSchedule = {1.0,    0.3,    0.1,   0.03,   0.01,    0.003,
                                                             0.001,  0.0003, 1e-4,  3e-5,   1e-5,    0.0};

// The family with its directions stored as the columns of one n²×m matrix (the directions
// read column-major), their Gram matrix G[i][j] = ⟨A_i, A_j⟩ (Frobenius) and its Cholesky
// factor when no pivot falls to 1e-12 or below.
class SdpProblem {
 public:
  SdpProblem(SdpMatrix base, const std::vector<SdpMatrix>& directions);

  Eigen::Index n() const noexcept { return base_.rows(); }
  Eigen::Index m() const noexcept { return dirs_.cols(); }
  const SdpMatrix& base() const noexcept { return base_; }
  const SdpMatrix& gram() const noexcept { return gram_; }

  // X(y) = C + Σ_{i < min(m, |y|)} y_i·A_i.
  SdpMatrix affine_map(const SdpVector& y) const;
  // The y whose X(y) is nearest to P in the Frobenius norm: G·y = (⟨A_i, P − C⟩)_i solved by
  // the Cholesky factor; nothing when the directions are numerically dependent.
  std::optional<SdpVector> affine_project(const SdpMatrix& p) const;

 private:
  SdpMatrix base_;
  SdpMatrix dirs_;
  SdpMatrix gram_;
  Eigen::LLT<SdpMatrix> chol_;
  bool chol_ok_ = false;
};

struct EigenPairs {
  SdpVector values;
  SdpMatrix vectors;  // column k belongs to values[k]
};

// The eigenpairs of a symmetric matrix (self-adjoint solver; ascending eigenvalues).
EigenPairs symmetric_eigen(const SdpMatrix& m);
// Σ_k max(λ_k, floor)·v_k·v_kᵀ: the nearest matrix whose eigenvalues are at least `floor`.
SdpMatrix psd_floor_project(const SdpMatrix& m, double floor);
// The smallest eigenvalue (NaN ignored); +∞ for the empty matrix.
double min_eigenvalue(const SdpMatrix& m);
// The eigenvectors of the k eigenvalues smallest in absolute value, in that order (at most n).
std::vector<SdpVector> smallest_eigenvectors(const SdpMatrix& m, std::size_t k);

// Alternating projections between the matrices with eigenvalues ≥ floor and the family, at most
// max_iter rounds; nothing when a projection fails or the result is not finite.
std::optional<SdpVector> alternating_projections(const SdpProblem& problem, SdpVector y, int max_iter, double floor);
// Douglas–Rachford splitting with relaxation lambda, at most max_iter rounds; nothing as above.
std::optional<SdpVector> douglas_rachford(const SdpProblem& problem, const SdpVector& y, int max_iter, double floor,
                                          double lambda);
// Alternating projections (150 rounds a stage) over the floors of kPsdFloorSchedule, each stage
// starting where the last ended. A checkpoint before each stage; a stop parks its BudgetError
// and returns the parameters reached.
SdpVector psd_continuation(const SdpProblem& problem, SdpVector y);

}  // namespace talvoro
