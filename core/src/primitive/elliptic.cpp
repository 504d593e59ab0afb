// The Legendre elliptic integrals in the parameter convention (m = k², φ the amplitude, n the
// characteristic):
//   K(m) = ∫₀^{π/2} dt/Δ(t),  E(φ, m) = ∫₀^φ Δ(t) dt,  F(φ, m) = ∫₀^φ dt/Δ(t),
//   Π(n, φ, m) = ∫₀^φ dt/((1 - n·sin²t)·Δ(t)),  Δ(t) = sqrt(1 - m·sin²t).
// The complete integrals come from the arithmetic-geometric mean, the incomplete ones from
// Carlson's symmetric integrals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

// Carlson's symmetric integrals by the duplication theorem (DLMF 19.36.1-2):
//   R_F(x, y, z) = ½∫₀^∞ dt/√((t + x)(t + y)(t + z)),
//   R_D(x, y, z) = R_J(x, y, z, z),  R_J(x, y, z, p) = (3/2)∫₀^∞ dt/((t + p)·√((t + x)(t + y)(t + z))),
//   R_C(x, y) = R_F(x, y, y).
// Each step replaces every argument v by (v + λ)/4, λ = √x√y + √x√z + √y√z, which leaves R_F
// unchanged and R_J up to the sum of R_C terms collected; the arguments approach their mean
// geometrically (a factor 4 a step), and once they agree within the tolerance the Taylor
// polynomial of the integral about the mean, to the fifth order, gives double precision. The
// loops are capped: at most 64 steps bring any finite positive arguments together. For x, y,
// z ≥ 0 with at most one 0, and p > 0 (y > 0 for R_C).
double carlson_rc(double x, double y) {
  for (int i = 0; i < 64; ++i) {
    const double lambda = 2 * std::sqrt(x) * std::sqrt(y) + y;
    x = 0.25 * (x + lambda);
    y = 0.25 * (y + lambda);
    const double ave = (x + y + y) / 3;
    const double s = (y - ave) / ave;
    if (std::fabs(s) < 0.0012 || i == 63)
      return (1 + s * s * (0.3 + s * (1.0 / 7 + s * (0.375 + s * 9.0 / 22)))) / std::sqrt(ave);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double carlson_rf(double x, double y, double z) {
  for (int i = 0; i < 64; ++i) {
    const double sx = std::sqrt(x), sy = std::sqrt(y), sz = std::sqrt(z);
    const double lambda = sx * (sy + sz) + sy * sz;
    x = 0.25 * (x + lambda);
    y = 0.25 * (y + lambda);
    z = 0.25 * (z + lambda);
    const double ave = (x + y + z) / 3;
    const double dx = (ave - x) / ave, dy = (ave - y) / ave, dz = (ave - z) / ave;
    if (std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}) < 0.0025 || i == 63) {
      const double e2 = dx * dy - dz * dz, e3 = dx * dy * dz;
      return (1 + (e2 / 24 - 0.1 - 3.0 / 44 * e3) * e2 + e3 / 14) / std::sqrt(ave);
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double carlson_rd(double x, double y, double z) {
  double sum = 0, fac = 1;
  for (int i = 0; i < 64; ++i) {
    const double sx = std::sqrt(x), sy = std::sqrt(y), sz = std::sqrt(z);
    const double lambda = sx * (sy + sz) + sy * sz;
    sum += fac / (sz * (z + lambda));
    fac *= 0.25;
    x = 0.25 * (x + lambda);
    y = 0.25 * (y + lambda);
    z = 0.25 * (z + lambda);
    const double ave = 0.2 * (x + y + 3 * z);
    const double dx = (ave - x) / ave, dy = (ave - y) / ave, dz = (ave - z) / ave;
    if (std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}) < 0.0015 || i == 63) {
      const double c1 = 3.0 / 14, c2 = 1.0 / 6, c3 = 9.0 / 22, c4 = 3.0 / 26, c5 = 0.25 * c3, c6 = 1.5 * c4;
      const double ea = dx * dy, eb = dz * dz, ec = ea - eb, ed = ea - 6 * eb, ee = ed + ec + ec;
      return 3 * sum + fac * (1 + ed * (-c1 + c5 * ed - c6 * dz * ee) + dz * (c2 * ee + dz * (-c3 * ec + dz * c4 * ea))) /
                           (ave * std::sqrt(ave));
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double carlson_rj(double x, double y, double z, double p) {
  double sum = 0, fac = 1;
  for (int i = 0; i < 64; ++i) {
    const double sx = std::sqrt(x), sy = std::sqrt(y), sz = std::sqrt(z);
    const double lambda = sx * (sy + sz) + sy * sz;
    const double alpha = std::pow(p * (sx + sy + sz) + sx * sy * sz, 2);
    const double beta = p * std::pow(p + lambda, 2);
    sum += fac * carlson_rc(alpha, beta);
    fac *= 0.25;
    x = 0.25 * (x + lambda);
    y = 0.25 * (y + lambda);
    z = 0.25 * (z + lambda);
    p = 0.25 * (p + lambda);
    const double ave = 0.2 * (x + y + z + p + p);
    const double dx = (ave - x) / ave, dy = (ave - y) / ave, dz = (ave - z) / ave, dp = (ave - p) / ave;
    if (std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz), std::fabs(dp)}) < 0.0015 || i == 63) {
      const double c1 = 3.0 / 14, c2 = 1.0 / 3, c3 = 3.0 / 22, c4 = 3.0 / 26, c5 = 0.75 * c3, c6 = 1.5 * c4,
                   c7 = 0.5 * c2, c8 = c3 + c3;
      const double ea = dx * (dy + dz) + dy * dz, eb = dx * dy * dz, ec = dp * dp, ed = ea - 3 * ec,
                   ee = eb + 2 * dp * (ea - ec);
      return 3 * sum + fac *
                           (1 + ed * (-c1 + c5 * ed - c6 * ee) + eb * (c7 + dp * (-c8 + dp * c4)) +
                            dp * ea * (c2 - dp * c3) - c2 * dp * ec) /
                           (ave * std::sqrt(ave));
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

enum class Integrand { E, F, Pi };

// The integral from 0 to ψ, |ψ| ≤ π/2, in Carlson's form (DLMF 19.25.5, 19.25.9, 19.25.14): with
// s = sin ψ, c² = cos²ψ, Δ² = 1 − m·s², P = 1 − n·s²,
//   F = s·R_F(c², Δ², 1),  E = F − (m/3)·s³·R_D(c², Δ², 1),  Π = F + (n/3)·s³·R_J(c², Δ², 1, P).
// Near a logarithmic singularity (Δ² or P close to 0 at the end) the duplication keeps its
// accuracy, which no quadrature with an absolute tolerance has there.
double carlson_incomplete(Integrand kind, double n, double psi, double m) {
  const double s = std::sin(psi), c = std::cos(psi);
  const double s2 = s * s, c2 = c * c;
  // 1 − q·s² as c² + (1 − q)·s²: no cancellation where q is near 1 and ψ near ±π/2, the
  // corner where F and E meet their singularity
  const double delta2 = c2 + (1 - m) * s2;
  const double f = s * carlson_rf(c2, delta2, 1);
  switch (kind) {
    case Integrand::F: return f;
    case Integrand::E: return f - m / 3 * s * s2 * carlson_rd(c2, delta2, 1);
    case Integrand::Pi: return f + n / 3 * s * s2 * carlson_rj(c2, delta2, 1, c2 + (1 - n) * s2);
  }
  return 0;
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

// The integrals from 0 to φ where the integrand is finite along the whole path (m·sin²t < 1,
// and n·sin²t < 1 for Π: it is never integrated across a pole of 1/(1 − n·sin²t)). Beyond π/2
// the quasi-periodicity I(φ + kπ) = I(φ) + 2k·I(π/2) reduces φ to |ψ| ≤ π/2; past 2^20
// half-turns the reduction loses the digits of ψ, and no value is given.
std::optional<double> incomplete(Integrand kind, double n, double phi, double m) {
  if (!std::isfinite(phi) || !std::isfinite(m) || !std::isfinite(n)) return std::nullopt;
  if (!stays_positive(m, phi)) return std::nullopt;
  if (kind == Integrand::Pi && !stays_positive(n, phi)) return std::nullopt;
  if (phi == 0) return 0.0;
  const double k = std::nearbyint(phi / kPi);
  if (std::fabs(k) > 1048576) return std::nullopt;
  // π = kPi + 1.2246467991473532e-16 to twice double precision
  const double psi = std::fma(-k, kPi, phi) - k * 1.2246467991473532e-16;
  double v = carlson_incomplete(kind, n, psi, m);
  if (k != 0) v += 2 * k * carlson_incomplete(kind, n, kPi / 2, m);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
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
