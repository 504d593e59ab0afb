// The numerical machinery of the homotopy solver: complex f64 evaluation of GbPoly systems,
// the two homotopies, the predictor-corrector path tracker, Gauss–Jordan solvers with fixed
// singularity thresholds, real Newton refinement and endpoint certification.
//
// Includes Eigen: include it only from the .cpp files of the homotopy solver and its tests.
#pragma once

#include <complex>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "poly/gbpoly.hpp"
#include "solve/homotopy.hpp"

namespace talvoro {

using Complex = std::complex<double>;
using CVec = Eigen::VectorXcd;
using CMat = Eigen::MatrixXcd;
using RVec = Eigen::VectorXd;
using RMat = Eigen::MatrixXd;

// c · Π z_j^{e_j} summed in term order, c = (numerator as f64) / (denominator as f64), each
// converted by GMP's truncating conversion; powers by square-and-multiply from 1. A positive
// exponent beyond the point is a fatal assertion.
Complex gbpoly_eval_complex(const GbPoly& f, const CVec& z);
// The exact derivative with respect to variable j (same variable count).
GbPoly gbpoly_partial_derivative(const GbPoly& f, std::size_t j);

// A system with its coefficients in f64 and its first partial derivatives formed once. Its
// values equal those of gbpoly_eval_complex of the polynomials and of their exact derivatives.
class F64System {
 public:
  explicit F64System(std::span<const GbPoly> polys);
  std::size_t size() const noexcept { return polys_.size(); }
  CVec eval(const CVec& z) const;
  CMat jacobian(const CVec& z) const;

 private:
  friend Complex gbpoly_eval_complex(const GbPoly& f, const CVec& z);
  struct Term {
    double coeff;
    std::vector<std::uint32_t> exps;
  };
  using Poly = std::vector<Term>;
  static Poly compile(const GbPoly& p);
  static Complex eval_poly(const Poly& p, const CVec& z);
  std::vector<Poly> polys_;
  std::vector<Poly> partials_;  // row-major n × n
  std::size_t vars_ = 0;
};

CMat complex_jacobian(std::span<const GbPoly> polys, const CVec& z);

// H(x, t) = t·F(x) + (1 − t)·γ·(x_i^{d_i} − 1), or t·F(x) + (1 − t)·G(x) for a start cell.
class Homotopy {
 public:
  static Homotopy total_degree(std::span<const GbPoly> f, std::vector<std::uint32_t> degrees, Complex gamma);
  static Homotopy cell(std::span<const GbPoly> f, std::span<const GbPoly> g);

  CVec value(const CVec& x, double t) const;
  CMat jacobian(const CVec& x, double t) const;
  // ∂H/∂t, which does not depend on t.
  CVec t_derivative(const CVec& x) const;

 private:
  Homotopy(std::span<const GbPoly> f, std::optional<F64System> g) : f_(f), g_(std::move(g)) {}
  F64System f_;
  std::optional<F64System> g_;  // the start cell, or none for total degree
  std::vector<std::uint32_t> degrees_;
  Complex gamma_{1.0, 0.0};
};

// The largest modulus (hypot) of the entries, NaN moduli skipped; 0 for an empty vector.
double complex_norm(const CVec& v);
double real_max_norm(const RVec& v);

// Gauss–Jordan with partial pivoting on copies of A and b: pivot the first row of largest
// modulus in the column (none below 1e-18, or a pivot with |p|² below 1e-30), eliminate every
// other row whose entry reaches 1e-30 in some part. None when A is found singular.
std::optional<CVec> solve_complex_gauss_jordan(CMat a, CVec b);
// The same over the reals: pivots below 1e-18 are singular, rows with |m| below 1e-28 are
// left alone.
std::optional<RVec> solve_real_gauss_jordan(RMat a, RVec b);

// Reached: the end point at t = 1. Failed: SingularJacobian, TrackerFailed "corrector" or
// "max_tracker_steps", or a stop as Solver carrying SolverError::Stopped.
std::expected<CVec, HomotopyError> track_path(const Homotopy& h, const CVec& start, const HomotopyOpts& opts);

RVec real_residual(const F64System& f, const RVec& x);
RMat real_jacobian(const F64System& f, const RVec& x);
// Damped Newton on the real system: at most `limit` iterations, stopping once the residual is
// below `tol`; none on a singular Jacobian or an exhausted line search (λ below 1e-14).
std::optional<RVec> refine_real(const F64System& f, const RVec& x, std::uint64_t limit, double tol);

// The residual, Smale's alpha, and the certification by a Krawczyk test at `prec` bits.
CertifiedSolution certify_endpoint(std::span<const GbPoly> polys, const F64System& f, const RVec& x,
                                   std::uint32_t prec);

// Whether the Krawczyk operator of the box x ± r (every coordinate) at `prec` bits maps the box
// into its interior, which proves exactly one root of the polynomials in it. `y` approximates
// the inverse Jacobian at x.
bool krawczyk_proves_root(std::span<const GbPoly> polys, const RVec& x, double r, const RMat& y, std::uint32_t prec);

// The constant γ of the total-degree homotopy for a seed.
Complex gamma_for_seed(std::optional<std::uint64_t> seed);

}  // namespace talvoro
