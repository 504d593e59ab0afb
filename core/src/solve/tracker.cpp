// The complex f64 machinery of the homotopy solver and its path tracker: an Euler predictor, a
// damped Newton corrector and an adaptive step in t, with no end game near t = 1. Paths that
// diverge or meet singular Jacobians fail once the step has been halved below dt_min.
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kernel/fatal.hpp"
#include "solve/homotopy_detail.hpp"

namespace talvoro {

namespace {

// Newton steps of the corrector at one step in t (the refinement of end points keeps
// max_newton_iters).
constexpr std::uint64_t kTrackerCorrectorSteps = 3;

// z^e by square-and-multiply from 1: multiply by the base when the low bit is set, square the
// base, shift.
Complex tracker_pow(Complex base, std::uint32_t e) {
  // For e = 5 (binary 101) acc becomes z, the base runs through z² and z⁴, and acc ends as z·z⁴.
  // An exponent of 0 gives 1, also at z = 0.
  Complex acc(1.0, 0.0);
  while (e != 0) {
    if (e & 1u) acc *= base;
    base *= base;
    e >>= 1;
  }
  return acc;
}

double tracker_coeff_f64(const BigRat& c) {
  // Numerator and denominator convert separately; while both stay within 2^53 in size they are
  // exact and the division is the one rounding.
  return mpz_get_d(mpq_numref(c.get())) / mpz_get_d(mpq_denref(c.get()));
}

}  // namespace

// ---------------------------------------------------------------- evaluation

F64System::Poly F64System::compile(const GbPoly& p) {
  Poly out;
  out.reserve(p.terms.size());
  for (const auto& [e, c] : p.terms) out.push_back(Term{tracker_coeff_f64(c), std::vector<std::uint32_t>(e.begin(), e.end())});
  return out;
}

Complex F64System::eval_poly(const Poly& p, const CVec& z) {
  Complex sum(0.0, 0.0);
  for (const Term& t : p) {
    Complex term(t.coeff, 0.0);
    for (std::size_t j = 0; j < t.exps.size(); ++j) {
      // Absent variables are skipped before the bounds check, so a polynomial may carry more
      // variables than the point has entries as long as the extra ones do not occur.
      if (t.exps[j] == 0) continue;
      TALVORO_ASSERT(static_cast<Eigen::Index>(j) < z.size(), "polynomial variable beyond the point");
      term *= tracker_pow(z[static_cast<Eigen::Index>(j)], t.exps[j]);
    }
    sum += term;
  }
  return sum;
}

F64System::F64System(std::span<const GbPoly> polys) {
  // The system is taken as square: the number of polynomials is also the number of variables
  // differentiated. The partials are stored row by row, equation i and variable j at i·n + j,
  // which jacobian relies on.
  const std::size_t n = polys.size();
  vars_ = n;
  for (const GbPoly& p : polys) polys_.push_back(compile(p));
  partials_.reserve(n * n);
  for (const GbPoly& p : polys)
    for (std::size_t j = 0; j < n; ++j) partials_.push_back(compile(gbpoly_partial_derivative(p, j)));
}

CVec F64System::eval(const CVec& z) const {
  CVec out(static_cast<Eigen::Index>(polys_.size()));
  for (std::size_t i = 0; i < polys_.size(); ++i) out[static_cast<Eigen::Index>(i)] = eval_poly(polys_[i], z);
  return out;
}

CMat F64System::jacobian(const CVec& z) const {
  const auto n = static_cast<Eigen::Index>(vars_);
  CMat out(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) out(i, j) = eval_poly(partials_[static_cast<std::size_t>(i * n + j)], z);
  return out;
}

Complex gbpoly_eval_complex(const GbPoly& f, const CVec& z) { return F64System::eval_poly(F64System::compile(f), z); }

// Differentiates in exact rationals: 3x²y by x becomes 6xy. Terms without variable j vanish, so an
// index beyond the exponents gives the zero polynomial.
GbPoly gbpoly_partial_derivative(const GbPoly& f, std::size_t j) {
  GbPoly out;
  out.n_vars = f.n_vars;
  for (const auto& [e, c] : f.terms) {
    if (j >= e.size() || e[j] == 0) continue;
    ExpVec d = e;
    d[j] -= 1;
    BigRat k = c;
    mpq_mul(k.get(), k.get(), BigRat::from_i64(e[j]).get());
    out = GbPoly::add(out, GbPoly::monomial(std::move(d), k));
  }
  return out;
}

CMat complex_jacobian(std::span<const GbPoly> polys, const CVec& z) { return F64System(polys).jacobian(z); }

// ---------------------------------------------------------------- homotopies

Homotopy Homotopy::total_degree(std::span<const GbPoly> f, std::vector<std::uint32_t> degrees, Complex gamma) {
  // Leaving out the second system selects the gamma branches below, where the start system is
  // gamma·(x_i^d_i − 1). At t = 0 its solutions are tuples of roots of unity, whatever non-zero
  // gamma is; at t = 1 only f remains. One degree per equation is needed.
  Homotopy h(f, std::nullopt);
  h.degrees_ = std::move(degrees);
  h.gamma_ = gamma;
  return h;
}

Homotopy Homotopy::cell(std::span<const GbPoly> f, std::span<const GbPoly> g) { return Homotopy(f, F64System(g)); }

CVec Homotopy::value(const CVec& x, double t) const {
  CVec v = f_.eval(x) * t;
  if (g_) return v + g_->eval(x) * (1.0 - t);
  const Complex s = (1.0 - t) * gamma_;
  for (Eigen::Index i = 0; i < v.size(); ++i)
    v[i] += s * (tracker_pow(x[i], degrees_[static_cast<std::size_t>(i)]) - 1.0);
  return v;
}

CMat Homotopy::jacobian(const CVec& x, double t) const {
  CMat j = f_.jacobian(x) * t;
  if (g_) return j + g_->jacobian(x) * (1.0 - t);
  const Complex s = (1.0 - t) * gamma_;
  for (Eigen::Index i = 0; i < j.rows(); ++i) {
    const std::uint32_t d = degrees_[static_cast<std::size_t>(i)];
    // Start equation i depends on x_i alone, so only the diagonal changes. Degrees must be at
    // least 1, since d − 1 is unsigned.
    j(i, i) += d == 1 ? s : s * static_cast<double>(d) * tracker_pow(x[i], d - 1);
  }
  return j;
}

// The homotopy is linear in t, so this derivative needs no t: it is f minus the start system.
CVec Homotopy::t_derivative(const CVec& x) const {
  CVec v = f_.eval(x);
  if (g_) return v - g_->eval(x);
  for (Eigen::Index i = 0; i < v.size(); ++i)
    v[i] -= gamma_ * (tracker_pow(x[i], degrees_[static_cast<std::size_t>(i)]) - 1.0);
  return v;
}

// ---------------------------------------------------------------- linear algebra

double complex_norm(const CVec& v) {
  double m = 0.0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const double a = std::hypot(v[i].real(), v[i].imag());
    if (!std::isnan(a) && a > m) m = a;
  }
  return m;
}

double real_max_norm(const RVec& v) {
  double m = 0.0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const double a = std::fabs(v[i]);
    if (!std::isnan(a) && a > m) m = a;
  }
  return m;
}

// Solves a·x = b on its own copies, with row pivoting, and reduces above and below the pivot so
// that b ends as the solution. The thresholds are absolute, so a system scaled down far enough
// counts as singular.
std::optional<CVec> solve_complex_gauss_jordan(CMat a, CVec b) {
  const Eigen::Index n = a.rows();
  for (Eigen::Index k = 0; k < n; ++k) {
    Eigen::Index piv = -1;
    double best = 0.0;
    for (Eigen::Index i = k; i < n; ++i) {
      const double m = std::hypot(a(i, k).real(), a(i, k).imag());
      if (std::isnan(m)) continue;
      if (piv < 0 || m > best) {
        piv = i;
        best = m;
      }
    }
    if (piv < 0 || best < 1e-18) return std::nullopt;
    a.row(k).swap(a.row(piv));
    std::swap(b[k], b[piv]);
    const Complex p = a(k, k);
    const double p2 = std::norm(p);
    // This is the tighter pivot test: a modulus of 1e-16 passes the check against 1e-18, but its
    // square 1e-32 is refused here.
    if (p2 < 1e-30) return std::nullopt;
    const Complex inv = std::conj(p) / p2;
    for (Eigen::Index j = k; j < n; ++j) a(k, j) *= inv;
    b[k] *= inv;
    for (Eigen::Index i = 0; i < n; ++i) {
      if (i == k) continue;
      // The factor is copied because the first pass of the loop below, j = k, overwrites a(i, k).
      const Complex m = a(i, k);
      if (std::fabs(m.real()) < 1e-30 && std::fabs(m.imag()) < 1e-30) continue;
      for (Eigen::Index j = k; j < n; ++j) a(i, j) -= m * a(k, j);
      b[i] -= m * b[k];
    }
  }
  return b;
}

// ---------------------------------------------------------------- the tracker

std::expected<CVec, HomotopyError> track_path(const Homotopy& h, const CVec& start, const HomotopyOpts& opts) {
  auto fail = [](HomotopyError::Variant v) { return std::unexpected(HomotopyError(std::move(v))); };
  CVec x = start;
  double t = 0.0, dt = opts.dt_initial;
  std::uint64_t steps = 0;
  for (;;) {
    if (auto stop = solver_checkpoint(); !stop) return fail(HomotopyError::Solver{std::move(stop.error())});
    // Rejected steps count as well as accepted ones. The test precedes the step, so a limit of 2
    // allows three rounds.
    if (steps > opts.max_tracker_steps) return fail(HomotopyError::TrackerFailed{"max_tracker_steps"});
    // Euler predictor, the Jacobian taken at the current t.
    double t_next = 0.0;
    CVec y;
    for (;;) {
      t_next = t + dt < 1.0 ? t + dt : 1.0;
      // Along a path J·dx/dt = −∂H/∂t, so this right-hand side makes delta the tangent step over
      // t_next − t.
      const CVec rhs = h.t_derivative(x) * (-(t_next - t));
      std::optional<CVec> delta = solve_complex_gauss_jordan(h.jacobian(x, t), rhs);
      if (delta) {
        y = x + *delta;
        break;
      }
      dt /= 2.0;
      if (dt < opts.dt_min) return fail(HomotopyError::SingularJacobian{});
    }
    // Damped Newton corrector at t_next. A corrector that has not converged after a few Newton
    // steps was given too long a step: run on, Newton may well converge, but to a point of
    // another path, whose end point is then found twice while one solution is lost. The
    // corrector stops after kTrackerCorrectorSteps and the step is halved instead.
    bool accept = false;
    // Marks a verdict reached inside the loop: converged, singular Jacobian or failed damping.
    // Without one, the residual test after the loop decides.
    bool decided = false;
    const std::uint64_t corrector_steps = std::min(opts.max_newton_iters, kTrackerCorrectorSteps);
    for (std::uint64_t it = 0; it < corrector_steps && !decided; ++it) {
      const CVec r = h.value(y, t_next);
      const double rho = complex_norm(r);
      if (opts.corrector_tol > rho) {
        accept = decided = true;
        break;
      }
      std::optional<CVec> step = solve_complex_gauss_jordan(h.jacobian(y, t_next), -r);
      if (!step) {
        decided = true;
        break;
      }
      // The step is halved until the residual falls or meets the tolerance. The last length tried
      // is 2^-39, as 2^-40 is below 1e-12.
      double lambda = 1.0;
      for (;;) {
        CVec y2 = y + lambda * *step;
        const double rho2 = complex_norm(h.value(y2, t_next));
        if (rho2 < rho || opts.corrector_tol > rho2) {
          y = std::move(y2);
          break;
        }
        lambda /= 2.0;
        if (lambda < 1e-12) {
          decided = true;
          break;
        }
      }
    }
    // The last Newton update has not met the loop's convergence test, so the residual is measured
    // again with a looser bound: a tolerance of 1e-10 accepts up to 8e-10.
    if (!decided) accept = complex_norm(h.value(y, t_next)) <= 8.0 * opts.corrector_tol;
    if (accept) {
      x = std::move(y);
      t = t_next;
      const double grown = 1.15 * dt;
      // Growth is capped at the initial step. After one halving from 0.05 to 0.025, five accepted
      // steps bring it back.
      dt = std::isnan(opts.dt_initial) ? grown : std::min(grown, opts.dt_initial);
    } else {
      // x and t are untouched by a rejection, so the next round predicts again from the last
      // accepted point with half the step.
      dt /= 2.0;
      if (dt < opts.dt_min) return fail(HomotopyError::TrackerFailed{"corrector"});
    }
    ++steps;
    if (t >= 0.999999999999999) return x;
  }
}

}  // namespace talvoro
