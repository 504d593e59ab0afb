/*
 * Integrates a one-variable function over a finite interval, the whole line or the positive
 * half-line by double-exponential rules. The integrand is wrapped in a QuadIntegrand, a QuadRule
 * turns cached constants into nodes and weights, and quad_levels adds the weighted values level by
 * level until two estimates agree. An unbounded domain needs a centre and a scale, which
 * quad_drive obtains from locate_bulk before it integrates. The node constants are shared between
 * quadratures and filled once per level.
 */
#include "prob/quadrature.hpp"

#include <mpfr.h>

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "prob/dists.hpp"

namespace talvoro::prob {

namespace {

constexpr std::uint32_t kQuadPrec = 192;
constexpr int kQuadLevels = 10;
constexpr double kQuadHalfRange = 4.4;
constexpr double kQuadTailRatio = 1e-20;
constexpr double kQuadTolerance = 1e-20;
// Bounds MPFR's binary exponent of a node, so a point with |x| ≥ 2^4096 or 0 < |x| < 2^−4097 is
// skipped before the integrand sees it.
constexpr mpfr_exp_t kQuadNodeExpGuard = 4096;
// The probe grid has 147 points, so fewer than 73 answers means that more than half of them gave
// no value.
constexpr int kProbeMinAnswered = 73;
// Each try doubles the step, so the last one lies about 1e-9·2^139 ≈ 7e32 scale units from the
// peak.
constexpr int kProbeEdgeTries = 140;

enum class QuadReflect : std::uint8_t { None, Below, Above };

// g(x) = f(x), f(c − x) or f(c + x).
struct QuadIntegrand {
  PointEvalCtx& ctx;
  QuadReflect mode;
  // Borrowed from the caller; null in mode None, where at() returns before reading it.
  const BigFloat* c;

  // An empty result stands for a stop as well as for a point without a value, so callers test
  // prob_stopped() afterwards to tell the two apart.
  std::optional<BigFloat> at(mpfr_srcptr x) {
    if (!prob_checkpoint()) return std::nullopt;
    if (mode == QuadReflect::None) return ball_eval_mid_at(ctx, x);
    BigFloat point(kQuadPrec);
    if (mode == QuadReflect::Below)
      mpfr_sub(point.get(), c->get(), x, MPFR_RNDN);
    else
      mpfr_add(point.get(), c->get(), x, MPFR_RNDN);
    return ball_eval_mid_at(ctx, point.get());
  }
};

BigFloat quad_f(double v) { return BigFloat::from_f64(kQuadPrec, v); }

bool quad_finite(const BigFloat& v) { return mpfr_number_p(v.get()) != 0; }

// The abscissa and weight of one node.
struct QuadNode {
  BigFloat x{kQuadPrec};
  BigFloat w{kQuadPrec};
};

// The parts of a node that depend on t alone, shared by every quadrature of the process: with
// u = (π/2)·sinh t, the tanh-sinh rule needs the sign of u, q = 1/(e^{2|u|} + 1) and
// W = (π/2)·cosh t/cosh² u; the sinh-sinh rule needs sinh u and C = (π/2)·cosh t·cosh u.
// The abscissae t = k·0.5/2^L of all ten levels are the multiples j/1024 with |j| ≤ 4505, each
// belonging to one level; a level's entries are computed on its first use.
struct QuadNodeConstants {
  bool u_positive = false;
  BigFloat q{kQuadPrec}, W{kQuadPrec}, sinh_u{kQuadPrec}, C{kQuadPrec};
};

// Equals floor(4.4·1024) and sizes the table, so it has to change together with kQuadHalfRange or
// kQuadLevels; a wider range would otherwise index outside entries_.
constexpr long kQuadMaxIndex = 4505;

class QuadNodeTable {
 public:
  // For level > 0, k must be odd, because even k belong to a coarser level and are not filled
  // here. call_once makes concurrent first uses wait for the fill, after which entries are read
  // without a lock.
  const QuadNodeConstants& at(int level, long k) {
    std::call_once(once_[static_cast<std::size_t>(level)], [&] { fill(level); });
    return entries_[static_cast<std::size_t>(index(level, k) + kQuadMaxIndex)];
  }

 private:
  // Maps k to the finest grid: level 1, k = 3 is t = 0.75, and 3 << 8 = 768 = 0.75·1024.
  static long index(int level, long k) { return k << (kQuadLevels - 1 - level); }
  void fill(int level) {
    const double h = 0.5 / std::ldexp(1.0, level);
    const long n = static_cast<long>(std::floor(kQuadHalfRange / h));
    BigFloat half_pi(kQuadPrec), t(kQuadPrec), u(kQuadPrec), ch_t(kQuadPrec), ch_u(kQuadPrec), tmp(kQuadPrec);
    mpfr_const_pi(half_pi.get(), MPFR_RNDN);
    mpfr_mul_d(half_pi.get(), half_pi.get(), 0.5, MPFR_RNDN);
    for (long k = -n; k <= n; ++k) {
      if (level > 0 && k % 2 == 0) continue;
      QuadNodeConstants& e = entries_[static_cast<std::size_t>(index(level, k) + kQuadMaxIndex)];
      mpfr_set_d(t.get(), static_cast<double>(k) * h, MPFR_RNDN);
      mpfr_sinh(u.get(), t.get(), MPFR_RNDN);
      mpfr_mul(u.get(), u.get(), half_pi.get(), MPFR_RNDN);
      mpfr_cosh(ch_t.get(), t.get(), MPFR_RNDN);
      mpfr_cosh(ch_u.get(), u.get(), MPFR_RNDN);
      e.u_positive = mpfr_sgn(u.get()) > 0;
      // q is built from the exponential because 1 − tanh|u| = 2q would cancel: near t = 4.4, 2|u|
      // ≈ 128 and q ≈ 2^−184, of which a subtraction from 1 at 192 bits keeps only a few bits.
      mpfr_abs(tmp.get(), u.get(), MPFR_RNDN);
      mpfr_mul_2ui(tmp.get(), tmp.get(), 1, MPFR_RNDN);
      mpfr_exp(tmp.get(), tmp.get(), MPFR_RNDN);
      mpfr_add_ui(tmp.get(), tmp.get(), 1, MPFR_RNDN);
      mpfr_ui_div(e.q.get(), 1, tmp.get(), MPFR_RNDN);
      mpfr_mul(e.W.get(), half_pi.get(), ch_t.get(), MPFR_RNDN);
      mpfr_sqr(tmp.get(), ch_u.get(), MPFR_RNDN);
      mpfr_div(e.W.get(), e.W.get(), tmp.get(), MPFR_RNDN);
      mpfr_sinh(e.sinh_u.get(), u.get(), MPFR_RNDN);
      mpfr_mul(e.C.get(), half_pi.get(), ch_t.get(), MPFR_RNDN);
      mpfr_mul(e.C.get(), e.C.get(), ch_u.get(), MPFR_RNDN);
    }
  }

  std::array<std::once_flag, kQuadLevels> once_;
  std::vector<QuadNodeConstants> entries_ = std::vector<QuadNodeConstants>(2 * kQuadMaxIndex + 1);
};

QuadNodeTable& quad_node_table() {
  static QuadNodeTable table;
  return table;
}

class QuadRule {
 public:
  virtual ~QuadRule() = default;
  // Overwrites both fields of out, which the caller reuses from node to node. The results may be
  // non-finite, and the caller filters those.
  virtual void node(const QuadNodeConstants& c, QuadNode& out) = 0;
};

// x = c + half·tanh u, measured from the nearer end so that nodes crowding an end keep their
// exact distance to it; w = half·(π/2)·cosh t/cosh² u.
class TanhSinhRule final : public QuadRule {
 public:
  TanhSinhRule(const BigFloat& lo, const BigFloat& hi) : lo_(lo), hi_(hi) {
    mpfr_sub(width_.get(), hi.get(), lo.get(), MPFR_RNDN);
    mpfr_mul_d(half_.get(), width_.get(), 0.5, MPFR_RNDN);
  }
  void node(const QuadNodeConstants& c, QuadNode& out) override {
    // Since tanh|u| = 1 − 2q, width·q is the distance to the nearer end. On [0, 1] with t = 0, q =
    // 1/2 is added to lo and gives x = 0.5. With lo > hi the width and the weights turn negative,
    // which yields the oriented integral.
    mpfr_mul(tmp_.get(), width_.get(), c.q.get(), MPFR_RNDN);
    if (c.u_positive)
      mpfr_sub(out.x.get(), hi_.get(), tmp_.get(), MPFR_RNDN);
    else
      mpfr_add(out.x.get(), lo_.get(), tmp_.get(), MPFR_RNDN);
    mpfr_mul(out.w.get(), half_.get(), c.W.get(), MPFR_RNDN);
  }

 private:
  // Both ends are held by reference and must outlive the rule.
  const BigFloat& lo_;
  const BigFloat& hi_;
  BigFloat width_{kQuadPrec}, half_{kQuadPrec}, tmp_{kQuadPrec};
};

// y = c + s·sinh u, w = s·(π/2)·cosh t·cosh u; on the logarithmic scale x = e^y and w·x.
class SinhSinhRule final : public QuadRule {
 public:
  SinhSinhRule(const BigFloat& center, const BigFloat& scale, bool log_scale)
      : center_(center), scale_(scale), log_scale_(log_scale) {}
  void node(const QuadNodeConstants& c, QuadNode& out) override {
    mpfr_mul(out.x.get(), scale_.get(), c.sinh_u.get(), MPFR_RNDN);
    mpfr_add(out.x.get(), center_.get(), out.x.get(), MPFR_RNDN);
    mpfr_mul(out.w.get(), scale_.get(), c.C.get(), MPFR_RNDN);
    if (log_scale_) {
      // e^y under MPFR's exponent range: an overflow is skipped as infinite, an underflow is the
      // point 0 with weight 0.
      mpfr_exp(out.x.get(), out.x.get(), MPFR_RNDN);
      mpfr_mul(out.w.get(), out.w.get(), out.x.get(), MPFR_RNDN);
    }
  }

 private:
  const BigFloat& center_;
  const BigFloat& scale_;
  bool log_scale_;
};

// The refinement levels shared by both rules.
QuadOutcome quad_levels(QuadIntegrand& g, QuadRule& rule) {
  // S is the sum of weighted terms without the step h, M the largest |term|, and R the larger
  // |term| at tmax, the greatest |t| that gave a value. All of them carry over from level to
  // level.
  BigFloat S = quad_f(0), M = quad_f(0), R = quad_f(0), term(kQuadPrec), absterm(kQuadPrec), bound(kQuadPrec);
  double tmax = 0.0;
  std::optional<BigFloat> prev;
  bool contributed = false;
  QuadNode nd;
  QuadNodeTable& table = quad_node_table();
  for (int level = 0; level < kQuadLevels; ++level) {
    const double h = 0.5 / std::ldexp(1.0, level);
    const long n = static_cast<long>(std::floor(kQuadHalfRange / h));
    // Finer levels visit only odd k. Level 1 has n = 17 and runs −17, −15, …, 17; level 3 has n =
    // 70 and starts at −69.
    long k = level == 0 ? -n : ((-n) % 2 != 0 ? -n : -n + 1);
    const long step = level == 0 ? 1 : 2;
    for (; k <= n; k += step) {
      if (prob_stopped()) return QuadOutcome::failed();
      const double t = static_cast<double>(k) * h;
      rule.node(table.at(level, k), nd);
      if (!quad_finite(nd.x) || !quad_finite(nd.w)) continue;
      // Zero has no exponent to read, so it must bypass the guard; it is a legitimate node, for
      // example the centre of a symmetric range.
      if (!mpfr_zero_p(nd.x.get())) {
        const mpfr_exp_t e = mpfr_get_exp(nd.x.get());
        if (e > kQuadNodeExpGuard || e < -kQuadNodeExpGuard) continue;
      }
      std::optional<BigFloat> v = g.at(nd.x.get());
      // Tested before the missing value, since a stop also comes back empty and would otherwise
      // pass for a skipped node.
      if (prob_stopped()) return QuadOutcome::failed();
      if (!v) continue;
      mpfr_mul(term.get(), nd.w.get(), v->get(), MPFR_RNDN);
      if (!quad_finite(term)) return QuadOutcome::divergent();
      mpfr_abs(absterm.get(), term.get(), MPFR_RNDN);
      if (mpfr_greater_p(absterm.get(), M.get())) mpfr_set(M.get(), absterm.get(), MPFR_RNDN);
      const double at = std::fabs(t);
      // A wider |t| replaces R even when its term is smaller; at equal |t| the larger of the two
      // sides is kept, so one slowly decaying side is enough to report divergence.
      if (at > tmax) {
        mpfr_set(R.get(), absterm.get(), MPFR_RNDN);
        tmax = at;
      } else if (at == tmax && mpfr_greater_p(absterm.get(), R.get())) {
        mpfr_set(R.get(), absterm.get(), MPFR_RNDN);
      }
      mpfr_add(S.get(), S.get(), term.get(), MPFR_RNDN);
      contributed = true;
    }
    if (!contributed) return QuadOutcome::failed();
    BigFloat estimate(kQuadPrec);
    // The step multiplies the whole sum only here, because halving h rescales the terms of the
    // coarser levels too: the level 1 estimate is 0.25 times the sum over levels 0 and 1.
    mpfr_mul_d(estimate.get(), S.get(), h, MPFR_RNDN);
    if (mpfr_sgn(M.get()) > 0) {
      mpfr_mul_d(bound.get(), M.get(), kQuadTailRatio, MPFR_RNDN);
      if (mpfr_greater_p(R.get(), bound.get())) return QuadOutcome::divergent();
    }
    if (prev) {
      BigFloat d(kQuadPrec), scale(kQuadPrec);
      mpfr_sub(d.get(), estimate.get(), prev->get(), MPFR_RNDN);
      mpfr_abs(d.get(), d.get(), MPFR_RNDN);
      mpfr_abs(scale.get(), estimate.get(), MPFR_RNDN);
      // The tolerance is relative above 1 and absolute below: an estimate of 50 may move by 5e-19,
      // one of 0.001 by 1e-20.
      if (mpfr_cmp_ui(scale.get(), 1) < 0) mpfr_set_ui(scale.get(), 1, MPFR_RNDN);
      mpfr_mul_d(scale.get(), scale.get(), kQuadTolerance, MPFR_RNDN);
      if (mpfr_lessequal_p(d.get(), scale.get())) return QuadOutcome::converged_with(std::move(estimate), std::move(d));
    }
    prev = std::move(estimate);
  }
  return QuadOutcome::failed();
}

// The probe value q(v): |g(x)| (times x on the logarithmic scale), x = e^v or v.
std::optional<double> probe_value(QuadIntegrand& g, double v, bool log_scale) {
  BigFloat x(kQuadPrec);
  mpfr_set_d(x.get(), v, MPFR_RNDN);
  if (log_scale) mpfr_exp(x.get(), x.get(), MPFR_RNDN);
  std::optional<BigFloat> r = g.at(x.get());
  if (!r || !quad_finite(*r)) return std::nullopt;
  mpfr_abs(r->get(), r->get(), MPFR_RNDN);
  // The factor x comes from dx = x·dv, so the probe ranks points by their share of the integral in
  // v.
  if (log_scale) mpfr_mul(r->get(), r->get(), x.get(), MPFR_RNDN);
  return mpfr_get_d(r->get(), MPFR_RNDN);
}

// Finds the highest probe on the grid 0, ±2^(e/2), then walks outwards on both sides to where the
// value drops below 1e-8 of that peak. For a standard normal density the peak is at 0 and the
// first doubled step past the drop is 1e-9·2^33 ≈ 8.59, giving centre 0 and half width 8.59.
BulkLocation locate_bulk(QuadIntegrand& g, bool log_scale) {
  BulkLocation out;
  std::vector<double> grid{0.0};
  for (int e = -24; e <= 48; ++e) {
    const double m = std::exp2(e * 0.5);
    grid.push_back(m);
    grid.push_back(-m);
  }
  int answered = 0;
  std::optional<double> best;
  double vstar = 0.0;
  for (double v : grid) {
    std::optional<double> q = probe_value(g, v, log_scale);
    if (prob_stopped()) return out;
    if (!q) continue;
    ++answered;
    if (*q > 0 && (!best || *q > *best)) {
      best = *q;
      vstar = v;
    }
  }
  if (!best) {
    out.kind = answered < kProbeMinAnswered ? BulkLocation::Kind::Failed : BulkLocation::Kind::Vanishing;
    return out;
  }
  const double threshold = *best * 1e-8;
  const double s0 = std::max(std::fabs(vstar), 1.0) * 1e-9;
  const auto edge = [&](double sign) -> std::optional<double> {
    double s = s0;
    for (int i = 0; i < kProbeEdgeTries; ++i) {
      const double a = vstar + sign * s;
      // A point without a value counts as 0 and therefore ends the walk as an edge.
      const double q = probe_value(g, a, log_scale).value_or(0.0);
      if (prob_stopped()) return std::nullopt;
      if (q < threshold) return a;
      s *= 2;
    }
    return std::nullopt;
  };
  const std::optional<double> a = edge(-1.0);
  // Returning here leaves kind at its default, Failed, both for a stop and for a side that never
  // drops.
  if (!a) return out;
  const std::optional<double> b = edge(1.0);
  if (!b) return out;
  out.kind = BulkLocation::Kind::Found;
  out.center = quad_f((*a + *b) / 2);
  out.half_width = quad_f((*b - *a) / 2);
  return out;
}

QuadOutcome double_exponential(QuadIntegrand& g, const QuadDomain& domain, const std::optional<BulkHint>& hint) {
  if (domain.kind == QuadDomain::Kind::Interval) {
    TanhSinhRule rule(domain.lo, domain.hi);
    return quad_levels(g, rule);
  }
  if (!hint) return QuadOutcome::failed();
  SinhSinhRule rule(hint->first, hint->second, domain.kind == QuadDomain::Kind::PositiveHalfLine);
  return quad_levels(g, rule);
}

QuadOutcome quad_drive(QuadIntegrand& g, const QuadDomain& domain) {
  if (domain.kind == QuadDomain::Kind::Interval) return double_exponential(g, domain, std::nullopt);
  BulkLocation bulk = locate_bulk(g, domain.kind == QuadDomain::Kind::PositiveHalfLine);
  switch (bulk.kind) {
    case BulkLocation::Kind::Failed: return QuadOutcome::failed();
    // Enough probes answered and none was positive, so the integral is taken as 0 with zero error
    // and no node is evaluated.
    case BulkLocation::Kind::Vanishing: return QuadOutcome::converged_with(quad_f(0), quad_f(0));
    case BulkLocation::Kind::Found: break;
  }
  return double_exponential(g, domain, BulkHint{std::move(bulk.center), std::move(bulk.half_width)});
}

}  // namespace

QuadOutcome quad_integrate(PointEvalCtx& ctx, const QuadDomain& domain) {
  QuadIntegrand g{ctx, QuadReflect::None, nullptr};
  return quad_drive(g, domain);
}

// With c = 2, the node x = 0.5 evaluates f at 1.5 here and at 2.5 in quad_integrate_above. The
// domain and the probe refer to x, not to the reflected point.
QuadOutcome quad_integrate_below(PointEvalCtx& ctx, const BigFloat& c, const QuadDomain& domain) {
  QuadIntegrand g{ctx, QuadReflect::Below, &c};
  return quad_drive(g, domain);
}

QuadOutcome quad_integrate_above(PointEvalCtx& ctx, const BigFloat& c, const QuadDomain& domain) {
  QuadIntegrand g{ctx, QuadReflect::Above, &c};
  return quad_drive(g, domain);
}

BulkLocation quad_locate_bulk(PointEvalCtx& ctx, bool log_scale) {
  QuadIntegrand g{ctx, QuadReflect::None, nullptr};
  return locate_bulk(g, log_scale);
}

// Skips the probe: an unbounded domain without a hint fails, and an interval ignores the hint. A
// location from quad_locate_bulk fits only if its log_scale matched the domain, true for the
// positive half-line.
QuadOutcome quad_double_exponential(PointEvalCtx& ctx, const QuadDomain& domain, const std::optional<BulkHint>& hint) {
  QuadIntegrand g{ctx, QuadReflect::None, nullptr};
  return double_exponential(g, domain, hint);
}

QuadOutcome quad_sinh_sinh(PointEvalCtx& ctx, const BigFloat& center, const BigFloat& scale, bool log_scale) {
  QuadIntegrand g{ctx, QuadReflect::None, nullptr};
  SinhSinhRule rule(center, scale, log_scale);
  return quad_levels(g, rule);
}

}  // namespace talvoro::prob
