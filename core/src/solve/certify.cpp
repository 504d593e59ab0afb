// Real refinement of homotopy end points and their certification.
//
// Smale's alpha theory: with β = ‖J(x)⁻¹F(x)‖ (the Newton step), γ bounded through M·N (the
// second derivatives times the norm of J⁻¹) and α = β·γ·√n, an α below 0.125 means that Newton's
// method converges quadratically from x and that a root lies within 2β of x. The estimate of γ
// here is a heuristic bound in floating point, so a certified answer is also proved: the
// Krawczyk operator K(X) = x − Y·F(x) + (I − Y·J(X))(X − x) on the box X = x ± max(1e-12, 2β),
// evaluated in arb balls, must map X into its interior, which proves that X holds exactly one
// root. The enclosures are then balls covering that box.
#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_mat.h>
#include <flint/fmpq.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ball/arb_bridge.hpp"
#include "kernel/fatal.hpp"
#include "solve/homotopy_detail.hpp"

namespace talvoro {

namespace {

// An owned arb matrix.
class CertifyArbMat {
 public:
  CertifyArbMat(slong rows, slong cols) {
    flint_thread_guard();
    arb_mat_init(m_, rows, cols);
  }
  CertifyArbMat(const CertifyArbMat&) = delete;
  CertifyArbMat& operator=(const CertifyArbMat&) = delete;
  ~CertifyArbMat() { arb_mat_clear(m_); }
  arb_mat_struct* get() noexcept { return m_; }
  arb_ptr at(slong i, slong j) noexcept { return arb_mat_entry(m_, i, j); }

 private:
  arb_mat_t m_;
};

// p at the point given by the column `x` of balls, in arb at `prec` bits.
void certify_eval_arb(arb_ptr out, const GbPoly& p, CertifyArbMat& x, slong prec) {
  detail::ArbValue term, power;
  fmpq_t q;
  fmpq_init(q);
  arb_zero(out);
  for (const auto& [e, c] : p.terms) {
    fmpz_set_mpz(fmpq_numref(q), mpq_numref(c.get()));
    fmpz_set_mpz(fmpq_denref(q), mpq_denref(c.get()));
    arb_set_fmpq(term, q, prec);
    for (std::size_t j = 0; j < e.size(); ++j) {
      if (e[j] == 0) continue;
      arb_pow_ui(power, x.at(static_cast<slong>(j), 0), e[j], prec);
      arb_mul(term, term, power, prec);
    }
    arb_add(out, out, term, prec);
  }
  fmpq_clear(q);
}

Ball certify_enclosure(double x, double radius, std::uint32_t prec) {
  BigFloat mid = BigFloat::from_f64(prec, x);
  // The rounding of the midpoint is added to the radius, which is rounded up: the ball covers
  // [x − radius, x + radius] at every precision.
  BigFloat exact = BigFloat::from_f64(64, x);
  BigFloat shift(64);
  mpfr_sub(shift.get(), exact.get(), mid.get(), MPFR_RNDU);
  mpfr_abs(shift.get(), shift.get(), MPFR_RNDU);
  BigFloat rad(prec);
  mpfr_set_d(rad.get(), std::fabs(radius), MPFR_RNDU);
  mpfr_add(rad.get(), rad.get(), shift.get(), MPFR_RNDU);
  return Ball(std::move(mid), std::move(rad), prec);
}

}  // namespace

RVec real_residual(const F64System& f, const RVec& x) { return f.eval(x.cast<Complex>()).real(); }

RMat real_jacobian(const F64System& f, const RVec& x) { return f.jacobian(x.cast<Complex>()).real(); }

std::optional<RVec> solve_real_gauss_jordan(RMat a, RVec b) {
  const Eigen::Index n = a.rows();
  for (Eigen::Index k = 0; k < n; ++k) {
    Eigen::Index piv = k;
    double best = std::fabs(a(k, k));
    for (Eigen::Index i = k + 1; i < n; ++i)
      if (std::fabs(a(i, k)) > best) {
        piv = i;
        best = std::fabs(a(i, k));
      }
    if (!(best >= 1e-18)) return std::nullopt;
    a.row(k).swap(a.row(piv));
    std::swap(b[k], b[piv]);
    const double p = a(k, k);
    for (Eigen::Index j = k; j < n; ++j) a(k, j) /= p;
    b[k] /= p;
    for (Eigen::Index i = 0; i < n; ++i) {
      if (i == k) continue;
      const double m = a(i, k);
      if (std::fabs(m) < 1e-28) continue;
      for (Eigen::Index j = k; j < n; ++j) a(i, j) -= m * a(k, j);
      b[i] -= m * b[k];
    }
  }
  return b;
}

std::optional<RVec> refine_real(const F64System& f, const RVec& x0, std::uint64_t limit, double tol) {
  RVec x = x0;
  for (std::uint64_t it = 0; it < limit; ++it) {
    const RVec r = real_residual(f, x);
    const double rho = real_max_norm(r);
    if (tol > rho) return x;
    std::optional<RVec> delta = solve_real_gauss_jordan(real_jacobian(f, x), -r);
    if (!delta) return std::nullopt;
    double lambda = 1.0;
    for (;;) {
      RVec x2 = x + lambda * *delta;
      if (real_max_norm(real_residual(f, x2)) < rho) {
        x = std::move(x2);
        break;
      }
      lambda /= 2.0;
      if (lambda < 1e-14) return std::nullopt;
    }
  }
  return x;
}

bool krawczyk_proves_root(std::span<const GbPoly> polys, const RVec& x, double r, const RMat& y, std::uint32_t prec) {
  const auto n = static_cast<slong>(polys.size());
  const auto p = static_cast<slong>(prec);
  CertifyArbMat center(n, 1), box(n, 1), fx(n, 1), jac(n, n), ym(n, n), ident(n, n), k(n, 1), tmp(n, n), diff(n, 1),
      col(n, 1);
  for (slong i = 0; i < n; ++i) {
    arb_set_d(center.at(i, 0), x[i]);
    arb_set_d(box.at(i, 0), x[i]);
    mag_set_d(arb_radref(box.at(i, 0)), r);  // rounded up
    for (slong j = 0; j < n; ++j) arb_set_d(ym.at(i, j), y(i, j));
  }
  for (slong i = 0; i < n; ++i) {
    certify_eval_arb(fx.at(i, 0), polys[static_cast<std::size_t>(i)], center, p);
    for (slong j = 0; j < n; ++j)
      certify_eval_arb(jac.at(i, j), gbpoly_partial_derivative(polys[static_cast<std::size_t>(i)], static_cast<std::size_t>(j)),
                       box, p);
  }
  // K = x − Y·F(x) + (I − Y·J(X))·(X − x)
  arb_mat_one(ident.get());
  arb_mat_mul(tmp.get(), ym.get(), jac.get(), p);
  arb_mat_sub(tmp.get(), ident.get(), tmp.get(), p);
  arb_mat_sub(diff.get(), box.get(), center.get(), p);
  arb_mat_mul(col.get(), tmp.get(), diff.get(), p);
  arb_mat_mul(k.get(), ym.get(), fx.get(), p);
  arb_mat_sub(k.get(), center.get(), k.get(), p);
  arb_mat_add(k.get(), k.get(), col.get(), p);
  for (slong i = 0; i < n; ++i)
    if (!arb_contains_interior(box.at(i, 0), k.at(i, 0))) return false;
  return true;
}

CertifiedSolution certify_endpoint(std::span<const GbPoly> polys, const F64System& f, const RVec& x, std::uint32_t prec) {
  TALVORO_ASSERT(prec >= 2, "certify_prec_bits must be at least 2");
  const Eigen::Index n = x.size();
  CertifiedSolution s;
  s.coordinates.assign(x.data(), x.data() + n);
  const RVec r = real_residual(f, x);
  s.max_residual = real_max_norm(r);
  double radius = 1e-6;
  const RMat j = real_jacobian(f, x);
  if (std::optional<RVec> y = solve_real_gauss_jordan(j, -r)) {
    const double beta = real_max_norm(*y);
    RMat inverse(n, n);
    double norm_inv = 0.0;
    bool ok = true;
    for (Eigen::Index k = 0; k < n && ok; ++k) {
      std::optional<RVec> z = solve_real_gauss_jordan(j, RVec::Unit(n, k));
      if (!z) {
        ok = false;
        break;
      }
      inverse.col(k) = *z;
      norm_inv = std::max(norm_inv, z->cwiseAbs().sum());
    }
    if (ok) {
      double m = 0.0;
      const CVec xc = x.cast<Complex>();
      for (const GbPoly& p : polys)
        for (Eigen::Index a = 0; a < n; ++a) {
          const GbPoly da = gbpoly_partial_derivative(p, static_cast<std::size_t>(a));
          for (Eigen::Index b = 0; b < n; ++b) {
            const Complex v = gbpoly_eval_complex(gbpoly_partial_derivative(da, static_cast<std::size_t>(b)), xc);
            m = std::max(m, std::max(std::fabs(v.real()), std::fabs(v.imag())));
          }
        }
      const double sq = std::max(std::sqrt(static_cast<double>(n)), 1.0);
      const double alpha = ((m * norm_inv) * sq) * beta;
      s.smale_alpha = alpha;
      if (alpha < 0.125) {
        const double box = std::max(1e-12, 2.0 * beta);
        if (krawczyk_proves_root(polys, x, box, inverse, prec)) {
          s.smale_certified = s.enclosures_certified = true;
          radius = box;
        }
      }
    }
  }
  for (Eigen::Index i = 0; i < n; ++i) s.enclosures.push_back(certify_enclosure(x[i], radius, prec));
  return s;
}

}  // namespace talvoro
