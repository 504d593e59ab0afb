// The Fresnel integrals S(x) = ∫₀ˣ sin(πt²/2) dt and C(x) = ∫₀ˣ cos(πt²/2) dt (normalised,
// S(∞) = C(∞) = 1/2) and the dilogarithm Li₂(x) = Σ xᵏ/k².
//
// S and C are computed together at |x| with one rigorous error bound: by their power series
// for |x| < 6, by the asymptotic expansion in the auxiliary functions f and g beyond; the sign
// of x is applied last (both are odd).
#include <cmath>
#include <cstdint>
#include <vector>

#include <mpfr.h>

#include "ball/functions.hpp"
#include "kernel/pool.hpp"
#include "primitive/double_double.hpp"
#include "primitive/taylor_expansion.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"

namespace talvoro {

namespace {

std::uint32_t add_u32(std::uint32_t a, std::uint64_t b) { return static_cast<std::uint32_t>(a + b); }

std::uint64_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(v);
}

// C = a·Σ(-1)^j z^(2j)/((2j)!(4j + 1)), S = a·Σ(-1)^j z^(2j+1)/((2j+1)!(4j + 3)), z = πa²/2.
bool fresnel_series(const BigFloat& a, double af, std::uint32_t p, BigFloat& vs, BigFloat& vc, BigFloat& err,
                    std::uint32_t& h_out) {
  const std::uint64_t l = clamp_u32(std::ceil((2.3 * af) * af));
  const std::uint32_t h = add_u32(add_u32(p, l), 64);
  h_out = h;
  BigFloat z(h), q(h), pp(h), o(h), n(h), m(h), big_l(h), j_tol(h), t(h), mx(h), k(h);
  mpfr_const_pi(z.get(), MPFR_RNDN);
  mpfr_mul(z.get(), z.get(), a.get(), MPFR_RNDN);
  mpfr_mul(z.get(), z.get(), a.get(), MPFR_RNDN);
  mpfr_div_2ui(z.get(), z.get(), 1, MPFR_RNDN);
  mpfr_sqr(q.get(), z.get(), MPFR_RNDN);
  mpfr_set_ui(pp.get(), 1, MPFR_RNDN);
  mpfr_set(o.get(), z.get(), MPFR_RNDN);
  mpfr_set_zero(n.get(), 1);
  mpfr_set_zero(m.get(), 1);
  mpfr_set_ui(big_l.get(), 1, MPFR_RNDN);
  mpfr_set_ui_2exp(j_tol.get(), 1, -static_cast<long>(h) + 8, MPFR_RNDN);
  std::uint64_t terms = 0;
  for (std::uint64_t j = 0; j < 400; ++j) {
    mpfr_div_ui(t.get(), pp.get(), 4 * j + 1, MPFR_RNDN);
    if (j % 2 == 0) mpfr_add(n.get(), n.get(), t.get(), MPFR_RNDN);
    else mpfr_sub(n.get(), n.get(), t.get(), MPFR_RNDN);
    mpfr_div_ui(t.get(), o.get(), 4 * j + 3, MPFR_RNDN);
    if (j % 2 == 0) mpfr_add(m.get(), m.get(), t.get(), MPFR_RNDN);
    else mpfr_sub(m.get(), m.get(), t.get(), MPFR_RNDN);
    mpfr_cmpabs(pp.get(), o.get()) >= 0 ? mpfr_abs(mx.get(), pp.get(), MPFR_RNDN) : mpfr_abs(mx.get(), o.get(), MPFR_RNDN);
    mpfr_max(big_l.get(), big_l.get(), mx.get(), MPFR_RNDN);
    mpfr_mul(pp.get(), pp.get(), q.get(), MPFR_RNDN);
    mpfr_div_ui(pp.get(), pp.get(), (2 * j + 1) * (2 * j + 2), MPFR_RNDN);
    mpfr_mul(o.get(), o.get(), q.get(), MPFR_RNDN);
    mpfr_div_ui(o.get(), o.get(), (2 * j + 2) * (2 * j + 3), MPFR_RNDN);
    mpfr_cmpabs(pp.get(), o.get()) >= 0 ? mpfr_abs(mx.get(), pp.get(), MPFR_RNDN) : mpfr_abs(mx.get(), o.get(), MPFR_RNDN);
    if (mpfr_cmp_ui(q.get(), (2 * j + 1) * (2 * j + 2)) < 0 && mpfr_cmp(mx.get(), j_tol.get()) < 0) {
      mpfr_set(k.get(), mx.get(), MPFR_RNDN);
      terms = j + 1;
      break;
    }
  }
  if (terms == 0) return false;
  vs = BigFloat(h);
  vc = BigFloat(h);
  mpfr_mul(vs.get(), a.get(), m.get(), MPFR_RNDN);
  mpfr_mul(vc.get(), a.get(), n.get(), MPFR_RNDN);
  // err = (K + 4n²·L·2^-h)·max(a, 1)
  err = BigFloat(h);
  mpfr_mul_ui(t.get(), big_l.get(), 4 * terms * terms, MPFR_RNDN);
  mpfr_div_2ui(t.get(), t.get(), h, MPFR_RNDN);
  mpfr_add(err.get(), k.get(), t.get(), MPFR_RNDN);
  if (mpfr_cmp_ui(a.get(), 1) > 0) mpfr_mul(err.get(), err.get(), a.get(), MPFR_RNDN);
  return true;
}

// C = 1/2 + f·sin z - g·cos z, S = 1/2 - f·cos z - g·sin z with the auxiliary functions
// f ~ A/π and g ~ B/π summed up to the smallest term of their asymptotic series.
bool fresnel_asymptotic(const BigFloat& a, double af, std::uint32_t p, BigFloat& vs, BigFloat& vc, BigFloat& err) {
  const std::uint64_t e = af > 1 ? clamp_u32(std::ceil(std::log2(af))) : 0;
  const std::uint32_t w = add_u32(add_u32(p, e), 96);
  BigFloat u(w), z(w), sz(w), cz(w), t(w), big_a(w), big_b(w), next(w), pi(w);
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  mpfr_mul(u.get(), pi.get(), a.get(), MPFR_RNDN);
  mpfr_mul(u.get(), u.get(), a.get(), MPFR_RNDN);
  mpfr_div_2ui(z.get(), u.get(), 1, MPFR_RNDN);
  mpfr_sin_cos(sz.get(), cz.get(), z.get(), MPFR_RNDN);
  mpfr_ui_div(t.get(), 1, a.get(), MPFR_RNDN);
  mpfr_set_zero(big_a.get(), 1);
  mpfr_set_zero(big_b.get(), 1);
  std::uint64_t i = 0;
  for (;; ++i) {
    BigFloat& target = (i % 2 == 0) ? big_a : big_b;
    if (i % 4 < 2) mpfr_add(target.get(), target.get(), t.get(), MPFR_RNDN);
    else mpfr_sub(target.get(), target.get(), t.get(), MPFR_RNDN);
    mpfr_mul_ui(next.get(), t.get(), 2 * i + 1, MPFR_RNDN);
    mpfr_div(next.get(), next.get(), u.get(), MPFR_RNDN);
    if (i == 399 || mpfr_cmp(next.get(), t.get()) >= 0) break;
    mpfr_set(t.get(), next.get(), MPFR_RNDN);
  }
  BigFloat t1(w), t2(w);
  mpfr_set(t1.get(), next.get(), MPFR_RNDN);
  mpfr_mul_ui(t2.get(), t1.get(), 2 * i + 3, MPFR_RNDN);
  mpfr_div(t2.get(), t2.get(), u.get(), MPFR_RNDN);
  const BigFloat& qa = (i % 2 == 1) ? t1 : t2;
  const BigFloat& qb = (i % 2 == 1) ? t2 : t1;
  if (!mpfr_number_p(qa.get()) || !mpfr_number_p(qb.get())) return false;
  BigFloat f(w), g(w), x1(w), x2(w);
  mpfr_div(f.get(), big_a.get(), pi.get(), MPFR_RNDN);
  mpfr_div(g.get(), big_b.get(), pi.get(), MPFR_RNDN);
  vc = BigFloat(w);
  vs = BigFloat(w);
  mpfr_mul(x1.get(), f.get(), sz.get(), MPFR_RNDN);
  mpfr_mul(x2.get(), g.get(), cz.get(), MPFR_RNDN);
  mpfr_sub(x1.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_set_d(vc.get(), 0.5, MPFR_RNDN);
  mpfr_add(vc.get(), vc.get(), x1.get(), MPFR_RNDN);
  mpfr_mul(x1.get(), f.get(), cz.get(), MPFR_RNDN);
  mpfr_mul(x2.get(), g.get(), sz.get(), MPFR_RNDN);
  mpfr_add(x1.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_set_d(vs.get(), 0.5, MPFR_RNDN);
  mpfr_sub(vs.get(), vs.get(), x1.get(), MPFR_RNDN);
  // err = (qA/π + qB/π) + ((|f| + |g|)·(z·2^-W) + 4(i + 1)²·2^-W)
  err = BigFloat(w);
  mpfr_div(x1.get(), qa.get(), pi.get(), MPFR_RNDN);
  mpfr_div(x2.get(), qb.get(), pi.get(), MPFR_RNDN);
  mpfr_add(err.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_abs(x1.get(), f.get(), MPFR_RNDN);
  mpfr_abs(x2.get(), g.get(), MPFR_RNDN);
  mpfr_add(x1.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_div_2ui(x2.get(), z.get(), w, MPFR_RNDN);
  mpfr_mul(x1.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_set_ui(x2.get(), 4 * (i + 1) * (i + 1), MPFR_RNDN);
  mpfr_div_2ui(x2.get(), x2.get(), w, MPFR_RNDN);
  mpfr_add(x1.get(), x1.get(), x2.get(), MPFR_RNDN);
  mpfr_add(err.get(), err.get(), x1.get(), MPFR_RNDN);
  return true;
}

}  // namespace

std::optional<FresnelValues> fresnel_values(const BigFloat& x, std::uint32_t p) {
  if (x.is_nan() || x.is_inf()) return std::nullopt;
  BigFloat a(std::max(x.prec(), p));
  mpfr_abs(a.get(), x.get(), MPFR_RNDN);
  const double af = mpfr_get_d(a.get(), MPFR_RNDN);
  FresnelValues out{BigFloat(p), BigFloat(p), BigFloat(p), x.sign_bit()};
  std::uint32_t h = 0;
  const bool ok = af < 6 ? fresnel_series(a, af, p, out.s, out.c, out.err, h)
                         : fresnel_asymptotic(a, af, p, out.s, out.c, out.err);
  if (!ok) return std::nullopt;
  return out;
}

namespace {

// Taylor expansions of F = C + i·S at the centres c = k/64, k = 0, …, 640 (0 ≤ c ≤ 10).
// F' = exp(iπx²/2) = w·E(t) at x = c + t, with w = exp(iπc²/2) and E(t) = exp(iπ(ct + t²/2)),
// whose coefficients follow from E' = iπ(c + t)·E: (n + 1)·e_(n+1) = iπ(c·e_n + e_(n-1)).
// So F(c + t) = F(c) + w·Σ e_n t^(n+1)/(n + 1); F(c) itself comes from the expansion at the
// previous centre, all at 192 bits. The coefficients of t^0 … t^3 are kept as double-doubles,
// those of t^4 … t^16 as doubles. The remainder after t^16 is bounded through the majorant
// exp(π(c·t + t²/2)) of E, whose coefficients ẽ_n ≥ |e_n| obey the same recurrence with π
// for iπ.
constexpr int kFresnelCentres = 641;
constexpr int kFresnelTail = 13;
constexpr double kFresnelRadius = 1.0 / 127;  // |t| ≤ 1/128, with room for rounding

struct FresnelTable {
  TaylorExpansion s[kFresnelCentres];
  TaylorExpansion c[kFresnelCentres];
  FresnelTable() {
    constexpr mpfr_prec_t kPrec = 192;
    // enough terms of E for the step to the next centre: the majorant's terms times (1/64)^n
    // fall below 2^-240 before n = 120 for every centre
    constexpr int kStepTerms = 120;
    constexpr int kDegree = kTaylorHead + kFresnelTail - 1;
    std::vector<BigFloat> er, ei;  // E's coefficients
    for (int n = 0; n <= kStepTerms; ++n) {
      er.emplace_back(kPrec);
      ei.emplace_back(kPrec);
    }
    BigFloat fc(kPrec), fs(kPrec), cc(kPrec), phase(kPrec), wr(kPrec), wi(kPrec), pi(kPrec), t1(kPrec), t2(kPrec),
        gr(kPrec), gi(kPrec), hp(kPrec), nc(kPrec), ns(kPrec), b(kPrec);
    mpfr_const_pi(pi.get(), MPFR_RNDN);
    mpfr_set_zero(fc.get(), 1);
    mpfr_set_zero(fs.get(), 1);
    std::vector<double> maj(kStepTerms + 1);
    for (int k = 0; k < kFresnelCentres; ++k) {
      const double cd = k / 64.0;
      mpfr_set_d(cc.get(), cd, MPFR_RNDN);
      mpfr_sqr(phase.get(), cc.get(), MPFR_RNDN);
      mpfr_mul(phase.get(), phase.get(), pi.get(), MPFR_RNDN);
      mpfr_div_2ui(phase.get(), phase.get(), 1, MPFR_RNDN);
      mpfr_sin_cos(wi.get(), wr.get(), phase.get(), MPFR_RNDN);
      // the majorant's coefficients ẽ_n in double, π and every step rounded up; the terms used
      // stop once ẽ_n·64^-n stays below 2^-240
      maj[0] = 1;
      int used = kStepTerms;
      for (int n = 0; n < kStepTerms; ++n) {
        maj[n + 1] = 3.1415926535897936 * (cd * maj[n] + (n >= 1 ? maj[n - 1] : 0)) / (n + 1) * (1 + 0x1p-40);
        if (n + 1 > kDegree && n + 1 < used && maj[n + 1] * std::pow(64.0, -(n + 1)) < 0x1p-240 &&
            maj[n] * std::pow(64.0, -n) < 0x1p-240)
          used = n + 1;
      }
      // e_0 = 1, e_(n+1) = iπ(c·e_n + e_(n-1))/(n + 1)
      mpfr_set_ui(er[0].get(), 1, MPFR_RNDN);
      mpfr_set_zero(ei[0].get(), 1);
      for (int n = 0; n < used; ++n) {
        // (a + ib)·iπ = -πb + iπa with a + ib = c·e_n + e_(n-1)
        mpfr_mul(t1.get(), cc.get(), er[n].get(), MPFR_RNDN);
        mpfr_mul(t2.get(), cc.get(), ei[n].get(), MPFR_RNDN);
        if (n >= 1) {
          mpfr_add(t1.get(), t1.get(), er[n - 1].get(), MPFR_RNDN);
          mpfr_add(t2.get(), t2.get(), ei[n - 1].get(), MPFR_RNDN);
        }
        mpfr_mul(ei[n + 1].get(), t1.get(), pi.get(), MPFR_RNDN);
        mpfr_div_ui(ei[n + 1].get(), ei[n + 1].get(), n + 1, MPFR_RNDN);
        mpfr_mul(er[n + 1].get(), t2.get(), pi.get(), MPFR_RNDN);
        mpfr_div_ui(er[n + 1].get(), er[n + 1].get(), n + 1, MPFR_RNDN);
        mpfr_neg(er[n + 1].get(), er[n + 1].get(), MPFR_RNDN);
      }
      // coefficient m ≥ 1 of F: w·e_(m-1)/m; coefficient 0: F(c)
      const auto coefficient = [&](int m, bool sine, BigFloat& out) {
        if (m == 0) {
          mpfr_set(out.get(), sine ? fs.get() : fc.get(), MPFR_RNDN);
          return;
        }
        if (sine) mpfr_fmma(out.get(), wr.get(), ei[m - 1].get(), wi.get(), er[m - 1].get(), MPFR_RNDN);
        else mpfr_fmms(out.get(), wr.get(), er[m - 1].get(), wi.get(), ei[m - 1].get(), MPFR_RNDN);
        mpfr_div_ui(out.get(), out.get(), m, MPFR_RNDN);
      };
      double rem = 0;
      for (int n = kDegree; n < kStepTerms; ++n) rem += maj[n] * std::pow(kFresnelRadius, n + 1 - 4) / (n + 1);
      rem = rem * (1 + 0x1p-30) + 0x1p-200;
      for (int sine = 0; sine < 2; ++sine)
        taylor_fill(sine ? s[k] : c[k], kFresnelTail, kFresnelRadius, rem, b,
                    [&](int m, BigFloat& out) { coefficient(m, sine == 1, out); });
      // F at the next centre: F(c) + Σ w·e_n h^(n+1)/(n + 1), h = 1/64
      mpfr_set(nc.get(), fc.get(), MPFR_RNDN);
      mpfr_set(ns.get(), fs.get(), MPFR_RNDN);
      mpfr_set_ui(hp.get(), 1, MPFR_RNDN);
      for (int m = 1; m <= used; ++m) {
        mpfr_div_2ui(hp.get(), hp.get(), 6, MPFR_RNDN);
        coefficient(m, false, b);
        mpfr_mul(b.get(), b.get(), hp.get(), MPFR_RNDN);
        mpfr_add(nc.get(), nc.get(), b.get(), MPFR_RNDN);
        coefficient(m, true, b);
        mpfr_mul(b.get(), b.get(), hp.get(), MPFR_RNDN);
        mpfr_add(ns.get(), ns.get(), b.get(), MPFR_RNDN);
      }
      mpfr_swap(fc.get(), nc.get());
      mpfr_swap(fs.get(), ns.get());
    }
  }
};

const FresnelTable& fresnel_table() {
  static const FresnelTable table;
  return table;
}

// Σ c[i]·w^i, i < 8, by Horner's rule.
double fresnel_aux_poly(const double* c, double w) {
  double v = c[7];
  for (int i = 6; i >= 0; --i) v = v * w + c[i];
  return v;
}

// S(a) and C(a) for 10 < a ≤ 2^100 by the auxiliary functions: with z = πa²/2,
//   C = 1/2 + f·sin z - g·cos z,  S = 1/2 - f·cos z - g·sin z,
//   f ~ 1/(πa)·Σ (-1)^m (4m - 1)!!·w^m,  g ~ 1/(π²a³)·Σ (-1)^m (4m + 1)!!·w^m,  w = 1/(πa²)²,
// each remainder at most its first omitted term: cut after m = 8, those are below 2^-86 and
// 2^-89 at a ≥ 10. The leading terms are double-doubles, the rest doubles (relative error
// below 2^-46, below 2^-70 absolutely). z is reduced exactly: a² = X.hi + X.lo, and
// z = (π/2)·(n + φ) with n an integer and |φ| ≤ 1/2 formed without rounding.
template <bool kFma>
[[gnu::always_inline]] inline bool fresnel_large(double a, dd::DD* s, dd::DD* c, double* err) {
  static constexpr double kF[8] = {-3.0, 105.0, -10395.0, 2027025.0, -654729075.0, 316234143225.0,
                                   -213458046676875.0, 191898783962510625.0};
  static constexpr double kG[8] = {-15.0, 945.0, -135135.0, 34459425.0, -13749310575.0, 7905853580625.0,
                                   -6190283353629375.0, 6332659870762850625.0};
  const SinCosTable& tab = sincos_table();
  const dd::DD x2 = dd::two_prod<kFma>(a, a);
  const double n1 = std::nearbyint(x2.hi), n2 = std::nearbyint(x2.lo);
  dd::DD phi = dd::two_sum(x2.hi - n1, x2.lo - n2);  // both differences exact
  const double n3 = std::nearbyint(phi.hi);
  phi.hi -= n3;
  const double quadrant = std::fmod(std::fmod(n1, 4) + std::fmod(n2, 4) + n3 + 8, 4);
  dd::DD sin_z, cos_z;
  double sc_err = 0;
  if (!dd_sincos_quadrant<kFma>(dd::mul<kFma>(tab.half_pi, phi), quadrant, &sin_z, &cos_z, &sc_err)) return false;
  // 1/(πa) and 1/(π²a³) = (1/(πa))²/a as double-doubles; w in double
  const dd::DD ip = dd::recip<kFma>(dd::mul_d<kFma>(dd::DD{tab.half_pi.hi * 2, tab.half_pi.lo * 2}, a));
  const dd::DD g0 = dd::mul<kFma>(dd::mul<kFma>(ip, ip), dd::recip<kFma>(dd::DD{a, 0}));
  const double u = 2 * tab.half_pi.hi * x2.hi;
  const double w = 1 / (u * u);
  const double pf = w * fresnel_aux_poly(kF, w), pg = w * fresnel_aux_poly(kG, w);
  const double f_rest = ip.hi * pf, g_rest = g0.hi * pg;
  const dd::DD f = dd::add(ip, dd::DD{f_rest, 0});
  const dd::DD g = dd::add(g0, dd::DD{g_rest, 0});
  *c = dd::add(dd::DD{0.5, 0}, dd::add(dd::mul<kFma>(f, sin_z), dd::neg(dd::mul<kFma>(g, cos_z))));
  *s = dd::add(dd::DD{0.5, 0}, dd::neg(dd::add(dd::mul<kFma>(f, cos_z), dd::mul<kFma>(g, sin_z))));
  const double fg = std::fabs(f.hi) + std::fabs(g.hi);
  *err = fg * (sc_err + 0x1p-96) + (std::fabs(f_rest) + std::fabs(g_rest)) * 0x1p-46 + 0x1p-85 + 0x1p-100;
  return true;
}

// (S(x), C(x)) when the expansions decide both roundings, for 2^-250 ≤ |x| ≤ 2^100.
template <bool kFma>
[[gnu::always_inline]] inline std::optional<std::pair<double, double>> fresnel_fast(double x) {
  const double a = std::fabs(x);
  // below 2^-250 the products of t would underflow and escape the bound
  if (!(a <= 0x1p100 && a >= 0x1p-250)) return std::nullopt;
  dd::DD vs, vc;
  double es = 0, ec = 0;
  if (a > 10) {
    if (!fresnel_large<kFma>(a, &vs, &vc, &es)) return std::nullopt;
    ec = es;
  } else {
    const auto [k, t] = taylor_nearest(a, 64);
    const FresnelTable& tab = fresnel_table();
    vs = taylor_evaluate<kFma>(tab.s[k], t, &es);
    vc = taylor_evaluate<kFma>(tab.c[k], t, &ec);
  }
  // the multiple-precision path rounds the midpoint of an enclosure whose radius stays below
  // 2^-80 of the value (the asymptotic expansion's remainder near |x| = 6); widen by 2^-75
  const auto rs = dd::round_if_decided(vs, es + std::fabs(vs.hi) * 0x1p-75);
  if (!rs) return std::nullopt;
  const auto rc = dd::round_if_decided(vc, ec + std::fabs(vc.hi) * 0x1p-75);
  if (!rc) return std::nullopt;
  if (x < 0) return std::pair{-*rs, -*rc};
  return std::pair{*rs, *rc};
}

[[gnu::target("fma")]] std::optional<std::pair<double, double>> fresnel_fast_fma(double x) {
  return fresnel_fast<true>(x);
}
std::optional<std::pair<double, double>> fresnel_fast_plain(double x) { return fresnel_fast<false>(x); }

}  // namespace

std::optional<std::pair<double, double>> fresnel_f64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  static std::atomic<int> calls{0};
  if (std::fabs(x) > 10 || table_warm(calls))
    if (const auto r = dd::has_fma() ? fresnel_fast_fma(x) : fresnel_fast_plain(x)) return r;
  BigFloat bx(96);
  mpfr_set_d(bx.get(), x, MPFR_RNDN);
  auto v = fresnel_values(bx, 96);
  if (!v) return std::nullopt;
  // the midpoints of the 96-bit balls, then the nearest doubles
  BigFloat s(96), c(96);
  mpfr_set(s.get(), v->s.get(), MPFR_RNDN);
  mpfr_set(c.get(), v->c.get(), MPFR_RNDN);
  double ds = mpfr_get_d(s.get(), MPFR_RNDN), dc = mpfr_get_d(c.get(), MPFR_RNDN);
  if (v->negative) {
    ds = -ds;
    dc = -dc;
  }
  return std::pair{ds, dc};
}

// --- Dilogarithm --------------------------------------------------------------------------------

namespace {

constexpr double kPi2Over6 = 1.6449340668482264;

// c_k = B_2k/(2k + 1)!, k = 1..10, each the double nearest to the rational value.
struct DilogCoefficients {
  double c[10];
  DilogCoefficients() {
    static constexpr std::int64_t bern[10][2] = {{1, 6},   {-1, 30},     {1, 42},  {-1, 30},     {5, 66},
                                                 {-691, 2730}, {7, 6}, {-3617, 510}, {43867, 798}, {-174611, 330}};
    mpq_t q;
    mpq_init(q);
    mpz_t f;
    mpz_init(f);
    mpfr_t v;
    mpfr_init2(v, 53);
    for (int k = 1; k <= 10; ++k) {
      mpz_fac_ui(f, 2 * k + 1);
      mpz_mul_ui(f, f, static_cast<unsigned long>(bern[k - 1][1]));
      mpq_set_si(q, bern[k - 1][0], 1);
      mpz_set(mpq_denref(q), f);
      mpq_canonicalize(q);
      mpfr_set_q(v, q, MPFR_RNDN);
      c[k - 1] = mpfr_get_d(v, MPFR_RNDN);
    }
    mpfr_clear(v);
    mpz_clear(f);
    mpq_clear(q);
  }
};

// Li₂(1 - e^-w) = Σ B_k w^(k+1)/(k + 1)! evaluated at d = -w.
double dilog_series(double d) {
  static const DilogCoefficients k;
  const double t = d * d;
  double r = k.c[9];
  for (int i = 8; i >= 0; --i) r = r * t + k.c[i];
  return -0.25 * t - d - t * d * r;
}

}  // namespace

std::optional<double> dilog_f64(double x) {
  if (!(x <= 1) || std::isinf(x)) return std::nullopt;
  if (x == 1) return kPi2Over6;
  if (x < -1) {
    // inversion: Li₂(x) = -π²/6 - log²(-x)/2 - Li₂(1/x)
    const double lambda = std::log(-x);
    const double d = std::log1p(-1 / x);
    return (-0.5 * lambda) * lambda + (-kPi2Over6 - dilog_series(d));
  }
  if (x > 0.5) {
    // reflection: Li₂(x) = π²/6 - log(x)·log(1 - x) - Li₂(1 - x)
    return (kPi2Over6 - std::log1p(-x) * std::log(x)) - dilog_series(std::log1p(-(1 - x)));
  }
  return dilog_series(std::log1p(-x));
}

// --- Derivative expressions ---------------------------------------------------------------------

ExprId fresnel_integrand_expr(std::string_view f, ExprId u, const ExprPool& pool) {
  using namespace prim;
  const ExprId two = int_node(pool, 2);
  const ExprId q = pow_node(pool, u, two);
  const ExprId pi = pi_node(pool);
  const ExprId h = rat_node(pool, 1, 2);
  const ExprId c = mul_of(pool, {pi, h});
  const ExprId v = mul_of(pool, {c, q});
  return func1(pool, f, v);
}

ExprId dilog_derivative_expr(ExprId u, const ExprPool& pool) {
  using namespace prim;
  const ExprId one = int_node(pool, 1);
  const ExprId m1 = int_node(pool, -1);
  const ExprId t = mul_of(pool, {m1, u});
  const ExprId s = add_of(pool, {one, t});
  const ExprId l = func1(pool, "log", s);
  const ExprId p = recip(pool, u);
  return mul_of(pool, {m1, l, p});
}

namespace prim {

namespace {

class Fresnel final : public UnaryChain {
 public:
  explicit Fresnel(bool sine) : sine_(sine) {}
  std::string_view name() const noexcept override { return sine_ ? "fresnels" : "fresnelc"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, sine_ ? "S(" : "C(", args, 1);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_paired_special(args[0], sine_);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    const auto v = fresnel_f64(args[0]);
    if (!v) return std::nullopt;
    return sine_ ? v->first : v->second;
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override {
    return fresnel_integrand_expr(sine_ ? "sin" : "cos", u, pool);
  }
  bool exactly_one() const noexcept override { return true; }

 private:
  bool sine_;
};

class Dilog final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "dilog"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "Li\u2082(", args, 1);
  }
  // Li₂(0) = 0
  std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const override {
    if (pool.kind(args[0]) == NodeKind::Integer && pool.integer(args[0]).is_zero()) return int_node(pool, 0);
    return std::nullopt;
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_dilog(args[0]);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return dilog_f64(args[0]);
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override { return dilog_derivative_expr(u, pool); }
  bool exactly_one() const noexcept override { return true; }
};

}  // namespace

void add_fresnel_dilog(PrimitiveList& out) {
  out.push_back(std::make_shared<Fresnel>(true));
  out.push_back(std::make_shared<Fresnel>(false));
  out.push_back(std::make_shared<Dilog>());
}

}  // namespace prim

}  // namespace talvoro
