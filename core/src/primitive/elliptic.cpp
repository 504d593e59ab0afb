// The Legendre elliptic integrals in the parameter convention (m = k², φ the amplitude, n the
// characteristic):
//   K(m) = ∫₀^{π/2} dt/Δ(t),  E(φ, m) = ∫₀^φ Δ(t) dt,  F(φ, m) = ∫₀^φ dt/Δ(t),
//   Π(n, φ, m) = ∫₀^φ dt/((1 - n·sin²t)·Δ(t)),  Δ(t) = sqrt(1 - m·sin²t).
// The complete integrals come from the arithmetic-geometric mean, the incomplete ones from an
// adaptive Simpson quadrature.
#include <cmath>
#include <cstdint>
#include <limits>

#include "budget/cancel.hpp"
#include "kernel/pool.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"

namespace talvoro {

// --- f64 values -------------------------------------------------------------------------------

namespace {

constexpr double kPi = 3.141592653589793;

// a after the AGM iteration of (1, sqrt(1 - m)).
double agm_of(double m) {
  double a = 1, g = std::sqrt(1 - m);
  for (int i = 0; i < 100; ++i) {
    if (std::fabs(a) * 1e-16 >= std::fabs(a - g)) break;
    const double an = (a + g) * 0.5;
    g = std::sqrt(a * g);
    a = an;
  }
  return a;
}

// The quadrature gives up after this many integrand evaluations: near a logarithmic
// singularity (m close to 1 with φ close to π/2) the tolerance halving would otherwise split
// the interval down to the full depth everywhere.
constexpr std::uint64_t kMaxEvaluations = std::uint64_t{1} << 20;

enum class Integrand { E, F, Pi };

struct Quadrature {
  Integrand kind;
  const double& n;
  const double& m;
  std::uint64_t evaluations = 0;
  bool stopped = false;

  double f(double t) {
    ++evaluations;
    if (evaluations > kMaxEvaluations || ((evaluations & 1023) == 0 && is_cancelled())) stopped = true;
    const double s = std::sin(t);
    const double d = std::sqrt(1 - m * s * s);
    switch (kind) {
      case Integrand::E: return d;
      case Integrand::F: return 1 / d;
      case Integrand::Pi: {
        const double c = 1 - n * s * s;
        if (c == 0) return std::numeric_limits<double>::quiet_NaN();
        return 1 / (c * d);
      }
    }
    return 0;
  }
};

std::optional<double> simpson(Quadrature& q, int depth, double a, double b, double fa, double fb, double fm,
                              double whole, double eps) {
  const double c = (a + b) * 0.5;
  const double d = (a + c) * 0.5;
  const double e = (c + b) * 0.5;
  const double fd = q.f(d);
  const double fe = q.f(e);
  if (q.stopped || !std::isfinite(fd) || !std::isfinite(fe)) return std::nullopt;
  const double left = (4 * fd + fa + fm) * ((c - a) / 6);
  const double right = ((b - c) / 6) * (4 * fe + fm + fb);
  const double delta = left + right - whole;
  if (depth == 0 || std::fabs(delta) <= 15 * eps) return left + right + delta / 15;
  const auto l = simpson(q, depth - 1, a, c, fa, fm, fd, left, eps * 0.5);
  if (!l) return std::nullopt;
  const auto r = simpson(q, depth - 1, c, b, fm, fb, fe, right, eps * 0.5);
  if (!r) return std::nullopt;
  return *l + *r;
}

// Whether p·sin²t < 1 for every t between 0 and φ (vacuous for p ≤ 0; a NaN p fails).
bool stays_positive(double p, double phi) {
  if (!(p > 0) && !std::isnan(p)) return true;
  const double lo = std::min(phi, 0.0), hi = std::max(phi, 0.0);
  double s = 0;
  const double sl = std::sin(lo), sh = std::sin(hi);
  if (!std::isnan(sl * sl)) s = std::max(s, sl * sl);
  if (!std::isnan(sh * sh)) s = std::max(s, sh * sh);
  // the maxima of sin² at (k + j)π + π/2
  const double kf = std::ceil((lo - kPi / 2) / kPi);
  std::int64_t k;
  if (std::isnan(kf)) k = 0;
  else if (kf >= 9.2233720368547758e18) k = std::numeric_limits<std::int64_t>::max();
  else if (kf <= -9.2233720368547758e18) k = std::numeric_limits<std::int64_t>::min();
  else k = static_cast<std::int64_t>(kf);
  if (k <= std::numeric_limits<std::int64_t>::max() - 4)
    for (int j = 0; j < 4; ++j) {
      const double t = static_cast<double>(k + j) * kPi + kPi / 2;
      if (t >= lo && t <= hi) s = 1;
    }
  return p * s < 1;
}

std::optional<double> incomplete(Integrand kind, double n, double phi, double m) {
  if (!stays_positive(m, phi)) return std::nullopt;
  // Π is never integrated across a pole of 1/(1 - n·sin²t).
  if (kind == Integrand::Pi && !stays_positive(n, phi)) return std::nullopt;
  if (phi == 0) return 0.0;
  Quadrature q{kind, n, m};
  const double f0 = q.f(0), fp = q.f(phi), fm = q.f(phi * 0.5);
  if (!std::isfinite(f0) || !std::isfinite(fp) || !std::isfinite(fm)) return std::nullopt;
  const double whole = ((4 * fm + f0) + fp) * (phi / 6);
  return simpson(q, 50, 0, phi, f0, fp, fm, whole, 1e-11);
}

}  // namespace

std::optional<double> elliptic_k_f64(double m) {
  if (m >= 1) return std::nullopt;
  const double a = agm_of(m);
  return kPi / (a + a);
}

std::optional<double> elliptic_e_f64(double m) {
  if (m >= 1) {
    if (std::fabs(m - 1) < 1e-15) return 1.0;
    return std::nullopt;
  }
  const double k = kPi / (2 * agm_of(m));
  double s = m * 0.5, p = 1, a = 1, b = std::sqrt(1 - m);
  for (int i = 0; i < 40; ++i) {
    const double c = (a - b) * 0.5;
    if (std::fabs(a) * 1e-15 >= std::fabs(c)) break;
    const double an = (b + a) * 0.5;
    b = std::sqrt(b * a);
    s = s + p * c * c;
    p = p + p;
    a = an;
  }
  return k * (1 - s);
}

std::optional<double> elliptic_e_incomplete_f64(double phi, double m) { return incomplete(Integrand::E, 0, phi, m); }
std::optional<double> elliptic_f_f64(double phi, double m) { return incomplete(Integrand::F, 0, phi, m); }
std::optional<double> elliptic_pi_f64(double n, double phi, double m) { return incomplete(Integrand::Pi, n, phi, m); }

// --- Derivative expressions -------------------------------------------------------------------

ExprId elliptic_delta(ExprId phi, ExprId m, const ExprPool& pool) {
  using namespace prim;
  const ExprId sn = func1(pool, "sin", phi);
  const ExprId two = int_node(pool, 2);
  const ExprId s2 = pow_node(pool, sn, two);
  const ExprId p = mul_of(pool, {m, s2});
  const ExprId m1 = int_node(pool, -1);
  const ExprId g = mul_of(pool, {m1, p});
  const ExprId one = int_node(pool, 1);
  const ExprId s = add_of(pool, {one, g});
  return func1(pool, "sqrt", s);
}

// With D = 1 - n·sin²φ:
//   ∂Π/∂φ = 1/(D·Δ)
//   ∂Π/∂n = (E + (m - n)F/n + (n² - m)Π/n - n·Δ·sin(2φ)/(2D)) / (2(n - 1)(m - n))
//   ∂Π/∂m = (E - (1 - m)Π - m·sin(2φ)/(2Δ)) / (2(1 - m)(m - n))
EllipticPiPartials elliptic_pi_partials(ExprId n, ExprId phi, ExprId m, const ExprPool& pool) {
  using namespace prim;
  const ExprId one = int_node(pool, 1);
  const ExprId m1 = int_node(pool, -1);
  const ExprId two = int_node(pool, 2);
  const ExprId sn = func1(pool, "sin", phi);
  const ExprId s2 = pow_node(pool, sn, two);
  const ExprId g = mul_of(pool, {m1, n, s2});
  const ExprId d = add_of(pool, {one, g});
  const ExprId delta = elliptic_delta(phi, m, pool);
  const ExprId h = mul_of(pool, {two, phi});
  const ExprId sh = func1(pool, "sin", h);
  const ExprId e = funcn(pool, "EllipticE", {phi, m});
  const ExprId f = funcn(pool, "EllipticF", {phi, m});
  const ExprId p = funcn(pool, "EllipticPi", {n, phi, m});
  const ExprId t = mul_of(pool, {m1, m});
  const ExprId om = add_of(pool, {one, t});
  const ExprId nn = mul_of(pool, {m1, n});
  const ExprId mn = add_of(pool, {m, nn});
  const ExprId nd = add_of(pool, {n, m1});
  const ExprId ni = pow_node(pool, n, m1);
  const ExprId p_phi = pow_node(pool, mul_of(pool, {d, delta}), m1);
  const ExprId nsq = pow_node(pool, n, two);
  const ExprId nm = add_of(pool, {nsq, t});
  const ExprId k4 = mul_of(pool, {m1, n, delta, sh, pow_node(pool, mul_of(pool, {two, d}), m1)});
  const ExprId k2 = mul_of(pool, {mn, ni, f});
  const ExprId k3 = mul_of(pool, {nm, ni, p});
  const ExprId bn = add_of(pool, {e, k2, k3, k4});
  const ExprId p_n = mul_of(pool, {bn, pow_node(pool, mul_of(pool, {two, nd, mn}), m1)});
  const ExprId j3 = mul_of(pool, {m1, m, sh, pow_node(pool, mul_of(pool, {two, delta}), m1)});
  const ExprId j2 = mul_of(pool, {m1, om, p});
  const ExprId bm = add_of(pool, {e, j2, j3});
  const ExprId p_m = mul_of(pool, {bm, pow_node(pool, mul_of(pool, {two, om, mn}), m1)});
  return {p_phi, p_n, p_m};
}

namespace prim {

namespace {

// dK/dm = E(m)/(2m(1 - m)) - K(m)/(2m)
ExprId k_partial(ExprId m, const ExprPool& pool) {
  const ExprId e = func1(pool, "EllipticE", m);
  const ExprId k = func1(pool, "EllipticK", m);
  const ExprId one = int_node(pool, 1);
  const ExprId m1 = int_node(pool, -1);
  const ExprId tm = mul_of(pool, {m1, m});
  const ExprId q = add_of(pool, {one, tm});
  const ExprId two = int_node(pool, 2);
  const ExprId w = mul_of(pool, {two, m});
  const ExprId r = mul_of(pool, {two, m, q});
  const ExprId e1 = mul_of(pool, {e, recip(pool, r)});
  const ExprId e2 = mul_of(pool, {m1, k, recip(pool, w)});
  return add_of(pool, {e1, e2});
}

// dE(m)/dm = (E(m) - K(m))/(2m)
ExprId e_complete_partial(ExprId m, const ExprPool& pool) {
  const ExprId e = func1(pool, "EllipticE", m);
  const ExprId k = func1(pool, "EllipticK", m);
  const ExprId two = int_node(pool, 2);
  const ExprId w = mul_of(pool, {two, m});
  const ExprId m1 = int_node(pool, -1);
  const ExprId tk = mul_of(pool, {m1, k});
  const ExprId s = add_of(pool, {e, tk});
  return mul_of(pool, {s, recip(pool, w)});
}

// ∂E(φ, m)/∂m = (E(φ, m) - F(φ, m))/(2m)
ExprId e_incomplete_m_partial(ExprId phi, ExprId m, const ExprPool& pool) {
  const ExprId e = funcn(pool, "EllipticE", {phi, m});
  const ExprId f = funcn(pool, "EllipticF", {phi, m});
  const ExprId two = int_node(pool, 2);
  const ExprId w = mul_of(pool, {two, m});
  const ExprId m1 = int_node(pool, -1);
  const ExprId tf = mul_of(pool, {m1, f});
  const ExprId s = add_of(pool, {e, tf});
  return mul_of(pool, {s, recip(pool, w)});
}

// ∂F/∂m = E(φ, m)/(2m(1 - m)) - F(φ, m)/(2m) - sin(2φ)/(4(1 - m)Δ)
ExprId f_m_partial(ExprId phi, ExprId m, ExprId delta, const ExprPool& pool) {
  const ExprId e = funcn(pool, "EllipticE", {phi, m});
  const ExprId f = funcn(pool, "EllipticF", {phi, m});
  const ExprId one = int_node(pool, 1);
  const ExprId m1 = int_node(pool, -1);
  const ExprId tm = mul_of(pool, {m1, m});
  const ExprId q = add_of(pool, {one, tm});
  const ExprId two = int_node(pool, 2);
  const ExprId w = mul_of(pool, {two, m});
  const ExprId r = mul_of(pool, {two, m, q});
  const ExprId e1 = mul_of(pool, {e, recip(pool, r)});
  const ExprId e2 = mul_of(pool, {m1, f, recip(pool, w)});
  const ExprId h = mul_of(pool, {two, phi});
  const ExprId sn = func1(pool, "sin", h);
  const ExprId four = int_node(pool, 4);
  const ExprId v = mul_of(pool, {four, q});
  const ExprId x = mul_of(pool, {v, delta});
  const ExprId e3 = mul_of(pool, {m1, sn, recip(pool, x)});
  return add_of(pool, {e1, e2, e3});
}

class EllipticK final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "EllipticK"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "EllipticK(", args, 1);
  }
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    const auto dm = diff_argument(pool, args[0], var);
    if (!dm) return std::nullopt;
    return mul_of(pool, {k_partial(args[0], pool), *dm});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    return std::vector<ExprId>{mul_of(pool, {a, k_partial(args[0], pool)})};
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return elliptic_k_f64(args[0]);
  }
};

class EllipticE final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "EllipticE"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "EllipticE(", args, args.size() >= 2 ? 2 : 1);
  }
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    if (args.size() == 1) {
      const auto dm = diff_argument(pool, args[0], var);
      if (!dm) return std::nullopt;
      return mul_of(pool, {e_complete_partial(args[0], pool), *dm});
    }
    const ExprId phi = args[0], m = args[1];
    const auto dphi = diff_argument(pool, phi, var);
    if (!dphi) return std::nullopt;
    const auto dm = diff_argument(pool, m, var);
    if (!dm) return std::nullopt;
    const ExprId delta = elliptic_delta(phi, m, pool);
    const ExprId t1 = mul_of(pool, {delta, *dphi});
    const ExprId g = e_incomplete_m_partial(phi, m, pool);
    const ExprId t2 = mul_of(pool, {g, *dm});
    return add_of(pool, {t1, t2});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    if (args.size() == 1) return std::vector<ExprId>{mul_of(pool, {a, e_complete_partial(args[0], pool)})};
    const ExprId delta = elliptic_delta(args[0], args[1], pool);
    const ExprId c1 = mul_of(pool, {a, delta});
    const ExprId g = e_incomplete_m_partial(args[0], args[1], pool);
    return std::vector<ExprId>{c1, mul_of(pool, {a, g})};
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() == 1) return elliptic_e_f64(args[0]);
    if (args.size() == 2) return elliptic_e_incomplete_f64(args[0], args[1]);
    return std::nullopt;
  }
};

class EllipticF final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "EllipticF"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "EllipticF(", args, 2);
  }
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    if (args.size() != 2) return std::nullopt;
    const ExprId phi = args[0], m = args[1];
    const auto dphi = diff_argument(pool, phi, var);
    if (!dphi) return std::nullopt;
    const auto dm = diff_argument(pool, m, var);
    if (!dm) return std::nullopt;
    const ExprId delta = elliptic_delta(phi, m, pool);
    const ExprId t1 = mul_of(pool, {recip(pool, delta), *dphi});
    const ExprId s = f_m_partial(phi, m, delta, pool);
    const ExprId t2 = mul_of(pool, {s, *dm});
    return add_of(pool, {t1, t2});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    if (args.size() != 2) return std::nullopt;
    const ExprId delta = elliptic_delta(args[0], args[1], pool);
    const ExprId c1 = mul_of(pool, {a, recip(pool, delta)});
    const ExprId s = f_m_partial(args[0], args[1], delta, pool);
    return std::vector<ExprId>{c1, mul_of(pool, {a, s})};
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 2) return std::nullopt;
    return elliptic_f_f64(args[0], args[1]);
  }
};

class EllipticPi final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "EllipticPi"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "EllipticPi(", args, 3);
  }
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    if (args.size() != 3) return std::nullopt;
    const auto dn = diff_argument(pool, args[0], var);
    if (!dn) return std::nullopt;
    const auto dphi = diff_argument(pool, args[1], var);
    if (!dphi) return std::nullopt;
    const auto dm = diff_argument(pool, args[2], var);
    if (!dm) return std::nullopt;
    const auto p = elliptic_pi_partials(args[0], args[1], args[2], pool);
    const ExprId b1 = mul_of(pool, {p.by_phi, *dphi});
    const ExprId b2 = mul_of(pool, {p.by_n, *dn});
    const ExprId b3 = mul_of(pool, {p.by_m, *dm});
    return add_of(pool, {b1, b2, b3});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    if (args.size() != 3) return std::nullopt;
    const auto p = elliptic_pi_partials(args[0], args[1], args[2], pool);
    return std::vector<ExprId>{mul_of(pool, {a, p.by_n}), mul_of(pool, {a, p.by_phi}), mul_of(pool, {a, p.by_m})};
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 3) return std::nullopt;
    return elliptic_pi_f64(args[0], args[1], args[2]);
  }
};

}  // namespace

void add_elliptic(PrimitiveList& out) {
  out.push_back(std::make_shared<EllipticK>());
  out.push_back(std::make_shared<EllipticE>());
  out.push_back(std::make_shared<EllipticF>());
  out.push_back(std::make_shared<EllipticPi>());
}

}  // namespace prim

}  // namespace talvoro
