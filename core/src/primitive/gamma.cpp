// Gamma, Lambert W, digamma, trigamma and the Bessel functions J0 and J1, with the numerics
// behind them.
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include <mpfr.h>

#include "ball/functions.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "primitive/double_double.hpp"
#include "primitive/taylor_expansion.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"

namespace talvoro {

// --- Numerics --------------------------------------------------------------------------------

namespace {
std::atomic<bool> g_dd_fma_allowed{true};
}  // namespace

bool dd::has_fma() {
  static const bool present = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));
  return present && g_dd_fma_allowed.load(std::memory_order_relaxed);
}

void dd::set_fma_allowed(bool allowed) { g_dd_fma_allowed.store(allowed, std::memory_order_relaxed); }

SinCosTable::SinCosTable() {
  BigFloat v(256), w(256), c(256), r(256);
  const auto to_dd = [&](const BigFloat& src, dd::DD& out) {
    out.hi = mpfr_get_d(src.get(), MPFR_RNDN);
    mpfr_sub_d(r.get(), src.get(), out.hi, MPFR_RNDN);
    out.lo = mpfr_get_d(r.get(), MPFR_RNDN);
  };
  for (int j = 0; j < kSinCosPoints; ++j) {
    mpfr_set_ui(v.get(), j, MPFR_RNDN);
    mpfr_div_2ui(v.get(), v.get(), 6, MPFR_RNDN);
    mpfr_sin_cos(w.get(), c.get(), v.get(), MPFR_RNDN);
    to_dd(w, sin_c[j]);
    to_dd(c, cos_c[j]);
  }
  mpfr_const_pi(v.get(), MPFR_RNDN);
  mpfr_div_2ui(v.get(), v.get(), 1, MPFR_RNDN);
  to_dd(v, half_pi);
  BigFloat part(32);
  mpfr_set(part.get(), v.get(), MPFR_RNDN);
  p1 = mpfr_get_d(part.get(), MPFR_RNDN);
  mpfr_sub(v.get(), v.get(), part.get(), MPFR_RNDN);
  mpfr_set(part.get(), v.get(), MPFR_RNDN);
  p2 = mpfr_get_d(part.get(), MPFR_RNDN);
  mpfr_sub(v.get(), v.get(), part.get(), MPFR_RNDN);
  p3 = mpfr_get_d(v.get(), MPFR_RNDN);
  mpfr_const_pi(v.get(), MPFR_RNDN);
  mpfr_ui_div(w.get(), 2, v.get(), MPFR_RNDN);
  to_dd(w, two_over_pi);
}

const SinCosTable& sincos_table() {
  static const SinCosTable table;
  return table;
}

double gamma_f64(double x) {
  constexpr double kPi = 3.141592653589793;
  if (std::isnan(x)) return x;
  if (x == std::numeric_limits<double>::infinity()) return x;  // Γ grows without bound
  if (x <= 0 && x == std::trunc(x)) return std::numeric_limits<double>::infinity();
  if (x < 0.5) return kPi / (gamma_f64(1 - x) * std::sin(kPi * x));
  static constexpr double c[9] = {0.9999999999998099,     676.5203681218851,     -1259.1392167224028,
                                  771.3234287776531,      -176.6150291621406,    12.507343278686905,
                                  -0.13857109526572012,   9.984369578019572e-6,  1.5056327351493116e-7};
  const double y = x - 1;
  double a = c[0];
  for (int i = 1; i < 9; ++i) a += c[i] / (y + i);
  const double t = (y + 7) + 0.5;
  const double p = std::pow(t, y + 0.5);
  const double b = std::isfinite(p) ? p * std::exp(-t) : std::exp(std::log(t) * (y + 0.5) - t);
  return a * (b * 2.5066282746310002);
}

std::optional<double> lambert_w0_f64(double x) {
  if (std::isnan(x) || x < -0.36787944117144333) return std::nullopt;
  if (x == 0) return 0.0;
  const double c = 0.36787944117144233 + x;
  if (std::fabs(c) < 1e-15) return -1.0;
  double w;
  if (x < 0) {
    // -1 + p - p²/3 in p = sqrt(2(1 + e·x)), the series at the branch point
    const double p = std::sqrt(std::max(2 * c, 0.0));
    w = (p / -3 + 1) * p - 1;
  } else if (x <= 1) {
    w = x;
  } else {
    w = std::log(x) - std::log(std::log(x));
  }
  const double tol = std::max(std::fabs(x), 1.0) * 1e-15;
  for (int i = 0; i < 64; ++i) {
    const double e = std::exp(w);
    const double f = w * e - x;
    if (std::fabs(f) < tol) return w;
    const double g = (w + 1) * e;
    const double h = (w + 2) * e;
    const double d = 2 * g * g - h * f;
    const double step = std::fabs(d) < 1e-300 ? f / g : 2 * f * g / d;
    w -= step;
    if (!std::isfinite(w)) return std::nullopt;
  }
  return w;
}

namespace {

// B_2, B_4, …, B_30 in lowest terms.
constexpr std::int64_t kBernoulli[15][2] = {
    {1, 6},          {-1, 30},         {1, 42},          {-1, 30},           {5, 66},
    {-691, 2730},    {7, 6},           {-3617, 510},     {43867, 798},       {-174611, 330},
    {854513, 138},   {-236364091, 2730}, {8553103, 6},   {-23749461029, 870}, {8615841276005, 14322}};


// ln(c) for c = 1 + j/64, j = 0, …, 64, as double-doubles: within 2^-106·|ln c| + 2^-128.
struct GammaLogTable {
  dd::DD v[65];
  dd::DD ln2;
  GammaLogTable() {
    BigFloat c(128), l(128), r(128);
    const auto to_dd = [&](dd::DD& out) {
      out.hi = mpfr_get_d(l.get(), MPFR_RNDN);
      mpfr_sub_d(r.get(), l.get(), out.hi, MPFR_RNDN);
      out.lo = mpfr_get_d(r.get(), MPFR_RNDN);
    };
    for (int j = 0; j <= 64; ++j) {
      mpfr_set_d(c.get(), 1.0 + j / 64.0, MPFR_RNDN);
      mpfr_log(l.get(), c.get(), MPFR_RNDN);
      to_dd(v[j]);
    }
    mpfr_const_log2(l.get(), MPFR_RNDN);
    to_dd(ln2);
  }
};

const GammaLogTable& gamma_log_table() {
  static const GammaLogTable table;
  return table;
}

// ln(y) for a double-double y in [2, 2^1000], with *err set to a bound on the absolute error.
// y = 2^k·m with m in [1, 2); m = c·(1 + t)/(1 - t) with c = 1 + j/64 the nearest table point,
// so |t| ≤ 1.004·2^-8 and ln m = ln c + 2·atanh t = ln c + 2t + P, P = 2t³/3 + 2t⁵/5 + ….
template <bool kFma>
[[gnu::always_inline]] inline dd::DD gamma_dd_log(dd::DD y, double* err) {
  const GammaLogTable& tab = gamma_log_table();
  const auto [m, k] = dd::binade(y.hi);
  // exact unless y.lo underflows, which moves ml by at most 2^-1074 (y ≤ 2^1000)
  const double ml = y.lo * dd::pow2(-k);
  const int j = static_cast<int>((m - 1) * 64 + 0.5);
  const double c = 1.0 + j / 64.0;
  // m - c is exact (Sterbenz); m + c is carried exactly by two_sum
  const dd::DD num = dd::two_sum(m - c, ml);
  const dd::DD s = dd::two_sum(m, c);
  const dd::DD t = dd::div<kFma>(num, dd::DD{s.hi, s.lo + ml});
  // P in double from t.hi: relative error ≤ 10·2^-53 (six roundings, t.lo dropped, the
  // constants); the series after t⁹ adds below 2^-90.
  const double u = t.hi * t.hi;
  const double p = (t.hi * u) * (2.0 / 3 + u * (2.0 / 5 + u * (2.0 / 7 + u * (2.0 / 9))));
  dd::Accumulator acc;
  acc.add(dd::two_prod<kFma>(static_cast<double>(k), tab.ln2.hi));
  acc.lo += k * tab.ln2.lo;
  acc.add(tab.v[j]);
  acc.add(dd::DD{2 * t.hi, 2 * t.lo});
  acc.add(dd::DD{p, 0});
  const dd::DD out = acc.value();
  // P's evaluation and truncation, 2t (relative 2^-100), k·ln 2 and ln c (2^-106 relative,
  // k ≤ 1025), the three additions (2^-104 of the sums)
  *err = std::fabs(p) * 0x1p-49 + 0x1p-90 + (std::fabs(out.hi) + 2) * 0x1p-98;
  return out;
}

// The shift of ψ and ψ1 to the asymptotic region y = x + n ≥ 10: the sums Σ 1/(x + i) and
// Σ 1/(x + i)² over i < n, with n, as double-doubles (y exact as a double-double).
struct GammaShift {
  dd::DD y;
  dd::DD inv_sum;
  dd::DD inv_sq_sum;
};

template <bool kFma>
[[gnu::always_inline]] inline GammaShift gamma_shift(double x, bool squares) {
  GammaShift out;
  const int n = x < 10 ? static_cast<int>(std::ceil(10 - x)) : 0;
  dd::Accumulator s1, s2;
  for (int i = n - 1; i >= 0; --i) {
    const dd::DD r = dd::recip<kFma>(dd::two_sum(x, i));
    s1.add(r);
    if (squares) s2.add(dd::mul<kFma>(r, r));
  }
  out.inv_sum = s1.value();
  out.inv_sq_sum = s2.value();
  out.y = dd::two_sum(x, n);
  return out;
}

// Σ c[i]·z^i for i < n (n ≥ 2) by two interleaved Horner chains in z² (even and odd powers);
// the error bound of plain Horner holds: each coefficient's product collects at most 2n
// roundings.
double gamma_poly(const double* c, int n, double z) {
  const double z2 = z * z;
  double ev = 0, od = 0;
  for (int i = (n - 1) & ~1; i >= 0; i -= 2) ev = ev * z2 + c[i];
  for (int i = (n - 2) | 1; i >= 1; i -= 2) od = od * z2 + c[i];
  return ev + z * od;
}

// ψ(x) for x in [2^-500, 2^1000] as a double-double with *err bounding the absolute error:
// ψ(x) = ψ(y) - Σ 1/(x + i) and, for y ≥ 10,
// ψ(y) = ln y - 1/(2y) - 1/(12y²) + z²·Q(z), z = 1/y², Q(z) = Σ_{k=2..15} -B_2k/(2k)·z^(k-2),
// whose remainder is at most the first omitted term B_32/(32·y^32) ≤ 2^-77.
template <bool kFma>
[[gnu::always_inline]] inline dd::DD digamma_dd(double x, double* err) {
  static constexpr double q[14] = {
      0.008333333333333333,  -0.003968253968253968, 0.004166666666666667, -0.007575757575757576,
      0.021092796092796094,  -0.08333333333333333,  0.4432598039215686,   -3.0539543302701198,
      26.456212121212122,    -281.46014492753625,   3607.5105463980462,   -54827.583333333336,
      974936.8238505747,     -20052695.79668808};
  const GammaShift sh = gamma_shift<kFma>(x, false);
  double ln_err = 0;
  const dd::DD ln = gamma_dd_log<kFma>(sh.y, &ln_err);
  const dd::DD r = dd::recip<kFma>(sh.y);
  const dd::DD z = dd::mul<kFma>(r, r);
  const dd::DD z12 = dd::mul<kFma>(z, dd::DD{0.08333333333333333, 4.625929269271485e-18});  // z/12
  const double qs = gamma_poly(q, 14, z.hi);
  // z²·Q(z) in double: relative error ≤ 32·2^-53 (z.lo dropped, Horner over a sum dominated
  // by its first term, the products)
  const double tail = z.hi * z.hi * qs;
  dd::Accumulator acc;
  acc.add(ln);
  acc.add(dd::neg(sh.inv_sum));
  acc.add(dd::DD{-0.5 * r.hi, -0.5 * r.lo});
  acc.add(dd::neg(z12));
  acc.add(dd::DD{tail, 0});
  const dd::DD v = acc.value();
  // the reciprocals, products and sums (relative 2^-100 each, at most 20 of them) are covered
  // by 2^-94 of the magnitudes
  *err = ln_err + std::fabs(tail) * 0x1p-47 + 0x1p-77 +
         (std::fabs(ln.hi) + std::fabs(sh.inv_sum.hi) + 1) * 0x1p-94;
  return v;
}

// Taylor expansions of ψ at the centres c = k/16, 1 ≤ c ≤ 20, with |t| ≤ 1/32:
// ψ(c + t) = ψ(c) + Σ_{n≥1} (-1)^(n+1)·ζ(n + 1, c)·t^n (ζ the Hurwitz zeta function), cut after
// t^16. The remainder is at most Σ_{n>16} ζ(n + 1, c)·|t|^n with ζ(s, c) ≤ c^-s + c^(1-s)/(s - 1).
// ψ(c) is MPFR's; ζ(s, c) for the sixteen highest centres is Σ_{j<100} (c + j)^-s plus the
// Euler-Maclaurin expansion at y = c + 100 ≥ 119,
//   ζ(s, y) = y^(1-s)/(s - 1) + y^-s/2 + Σ_{i=1..15} B_2i/(2i)!·s(s + 1)…(s + 2i - 2)·y^(1-s-2i),
// whose terms fall by a factor below 0.004 each (remainder below 2^-115 of the sum), and the
// lower centres follow by ζ(s, c) = ζ(s, c + 1) + c^-s, a sum of positive terms.
constexpr int kPsiFirst = 16;
constexpr int kPsiLast = 320;
constexpr int kPsiDegree = 16;  // at most
constexpr double kPsiRadius = 1.0 / 31;                // |t| ≤ 1/32, with room for rounding

struct DigammaTable {
  TaylorExpansion e[kPsiLast - kPsiFirst + 1];
  DigammaTable() {
    constexpr mpfr_prec_t kPrec = 160;
    constexpr int kCount = kPsiLast - kPsiFirst + 1;
    // zeta[i][s - 2] = ζ(s, c_i), s = 2 … 17
    std::vector<std::vector<BigFloat>> zeta(kCount);
    for (auto& row : zeta)
      for (int s = 2; s <= kPsiDegree + 1; ++s) row.emplace_back(kPrec);
    BigFloat c(kPrec), y(kPrec), w(kPrec), p(kPrec), term(kPrec), poch(kPrec), fact(kPrec), q(kPrec), b(kPrec);
    const auto set_centre = [&](int k) {
      mpfr_set_ui(c.get(), k, MPFR_RNDN);
      mpfr_div_2ui(c.get(), c.get(), 4, MPFR_RNDN);
    };
    for (int k = kPsiLast; k > kPsiLast - 16; --k) {
      auto& row = zeta[k - kPsiFirst];
      set_centre(k);
      for (auto& v : row) mpfr_set_zero(v.get(), 1);
      for (int j = 0; j < 100; ++j) {
        mpfr_add_ui(y.get(), c.get(), j, MPFR_RNDN);
        mpfr_ui_div(w.get(), 1, y.get(), MPFR_RNDN);
        mpfr_set(p.get(), w.get(), MPFR_RNDN);
        for (int s = 2; s <= kPsiDegree + 1; ++s) {
          mpfr_mul(p.get(), p.get(), w.get(), MPFR_RNDN);
          mpfr_add(row[s - 2].get(), row[s - 2].get(), p.get(), MPFR_RNDN);
        }
      }
      mpfr_add_ui(y.get(), c.get(), 100, MPFR_RNDN);
      mpfr_ui_div(w.get(), 1, y.get(), MPFR_RNDN);
      for (int s = 2; s <= kPsiDegree + 1; ++s) {
        mpfr_pow_ui(p.get(), w.get(), s - 1, MPFR_RNDN);  // y^(1-s)
        mpfr_div_ui(term.get(), p.get(), s - 1, MPFR_RNDN);
        mpfr_add(row[s - 2].get(), row[s - 2].get(), term.get(), MPFR_RNDN);
        mpfr_mul(p.get(), p.get(), w.get(), MPFR_RNDN);  // y^-s
        mpfr_div_2ui(term.get(), p.get(), 1, MPFR_RNDN);
        mpfr_add(row[s - 2].get(), row[s - 2].get(), term.get(), MPFR_RNDN);
        // p = y^(1-s-2i), poch = s(s + 1)…(s + 2i - 2), fact = (2i)!
        mpfr_mul(p.get(), p.get(), y.get(), MPFR_RNDN);
        mpfr_set_ui(poch.get(), 1, MPFR_RNDN);
        mpfr_set_ui(fact.get(), 1, MPFR_RNDN);
        for (int i = 1; i <= 15; ++i) {
          mpfr_mul(p.get(), p.get(), w.get(), MPFR_RNDN);
          mpfr_mul(p.get(), p.get(), w.get(), MPFR_RNDN);
          if (i == 1) {
            mpfr_mul_ui(poch.get(), poch.get(), s, MPFR_RNDN);
          } else {
            mpfr_mul_ui(poch.get(), poch.get(), s + 2 * i - 3, MPFR_RNDN);
            mpfr_mul_ui(poch.get(), poch.get(), s + 2 * i - 2, MPFR_RNDN);
          }
          mpfr_mul_ui(fact.get(), fact.get(), (2 * i - 1) * (2 * i), MPFR_RNDN);
          mpfr_set_si(q.get(), kBernoulli[i - 1][0], MPFR_RNDN);
          mpfr_div_si(q.get(), q.get(), kBernoulli[i - 1][1], MPFR_RNDN);
          mpfr_mul(term.get(), q.get(), poch.get(), MPFR_RNDN);
          mpfr_div(term.get(), term.get(), fact.get(), MPFR_RNDN);
          mpfr_mul(term.get(), term.get(), p.get(), MPFR_RNDN);
          mpfr_add(row[s - 2].get(), row[s - 2].get(), term.get(), MPFR_RNDN);
        }
      }
    }
    for (int k = kPsiLast - 16; k >= kPsiFirst; --k) {
      set_centre(k);
      mpfr_ui_div(w.get(), 1, c.get(), MPFR_RNDN);
      mpfr_set(p.get(), w.get(), MPFR_RNDN);
      for (int s = 2; s <= kPsiDegree + 1; ++s) {
        mpfr_mul(p.get(), p.get(), w.get(), MPFR_RNDN);
        mpfr_add(zeta[k - kPsiFirst][s - 2].get(), zeta[k + 16 - kPsiFirst][s - 2].get(), p.get(), MPFR_RNDN);
      }
    }
    for (int k = kPsiFirst; k <= kPsiLast; ++k) {
      set_centre(k);
      // the lowest degree (at least 8) whose remainder stays below 2^-84·t⁴/r⁴: higher
      // centres need fewer terms
      const double cd = k / 16.0;
      const auto remainder_after = [&](int degree) {
        double rem = 0;
        for (int n = degree + 1; n < degree + 200; ++n)
          rem += (std::pow(cd, -(n + 1)) + std::pow(cd, -n) / n) * std::pow(kPsiRadius, n - 4);
        return rem * (1 + 0x1p-30) + 0x1p-300;
      };
      int degree = 8;
      while (degree < kPsiDegree && remainder_after(degree) * std::pow(kPsiRadius, 4) > 0x1p-84) ++degree;
      const auto& row = zeta[k - kPsiFirst];
      taylor_fill(e[k - kPsiFirst], degree - kTaylorHead + 1, kPsiRadius, remainder_after(degree), b,
                  [&](int n, BigFloat& out) {
        if (n == 0) {
          mpfr_digamma(out.get(), c.get(), MPFR_RNDN);
        } else {
          mpfr_set(out.get(), row[n - 1].get(), MPFR_RNDN);
          if (n % 2 == 0) mpfr_neg(out.get(), out.get(), MPFR_RNDN);
        }
      });
    }
  }
};

const DigammaTable& digamma_table() {
  static const DigammaTable table;
  return table;
}

// ψ(x) from the table for 2^-500 ≤ x < 20 + 1/32, through ψ(x) = ψ(x + 1) - 1/x below 31/32.
template <bool kFma>
[[gnu::always_inline]] inline std::optional<double> digamma_table_fast(double x) {
  auto [k, t] = taylor_nearest(x, 16);
  const bool shifted = k < kPsiFirst;
  if (shifted) k += 16;  // x + 1 = (k + 16)/16 + t
  double err = 0;
  dd::DD v = taylor_evaluate<kFma>(digamma_table().e[k - kPsiFirst], t, &err);
  if (shifted) {
    const dd::DD r = dd::recip<kFma>(dd::DD{x, 0});
    err += (std::fabs(v.hi) + r.hi) * 0x1p-98;
    v = dd::add(v, dd::neg(r));
  }
  return dd::round_if_decided(v, err);
}

std::optional<double> digamma_mpfr53(double x) {
  BigFloat v(53);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  mpfr_digamma(v.get(), v.get(), MPFR_RNDN);
  return mpfr_get_d(v.get(), MPFR_RNDN);
}

template <bool kFma>
[[gnu::always_inline]] inline std::optional<double> digamma_fast(double x) {
  if (x < 20.03125) return digamma_table_fast<kFma>(x);
  double err = 0;
  const dd::DD v = digamma_dd<kFma>(x, &err);
  return dd::round_if_decided(v, err);
}

[[gnu::target("fma")]] std::optional<double> digamma_fast_fma(double x) { return digamma_fast<true>(x); }
std::optional<double> digamma_fast_plain(double x) { return digamma_fast<false>(x); }

}  // namespace

std::optional<double> digamma_f64(double x) {
  if (std::isnan(x) || (x <= 0 && x - std::trunc(x) == 0)) return std::nullopt;
  static std::atomic<int> calls{0};
  if (x >= 0x1p-500 && x <= 0x1p1000 && (x >= 20.03125 || table_warm(calls))) {
    if (const auto r = dd::has_fma() ? digamma_fast_fma(x) : digamma_fast_plain(x)) return r;
  }
  return digamma_mpfr53(x);
}

namespace {

// Taylor expansions of J0 and J1 at the centres c = k/8, k = 0, …, 240. With t = x - c,
// J0(c + t) = Σ a_n t^n and J1(c + t) = Σ b_n t^n, b_n = -(n + 1)·a_(n+1); the coefficients
// follow from J0(c) and J1(c) through Bessel's equation x·y'' + y' + x·y = 0:
//   c(n + 2)(n + 1)·a_(n+2) = -((n + 1)²·a_(n+1) + c·a_n + a_(n-1)),
// and at c = 0 from the series a_2k = (-1)^k/(4^k·k!²). They are computed once at 192 bits.
// The first four of each are kept as double-doubles, the next ten as doubles. Every derivative of J0 and J1 is bounded by 1 on the real line, so |a_n|, |b_n| ≤ 1/n!
// and the expansion cut after t^13 errs by at most |t|^14/14! < 2^-75·t⁴ for |t| ≤ 1/15.
constexpr int kBesselCentres = 241;
constexpr int kBesselTail = 10;

struct BesselTable {
  TaylorExpansion j0[kBesselCentres];
  TaylorExpansion j1[kBesselCentres];
  BesselTable() {
    constexpr mpfr_prec_t kPrec = 192;
    constexpr int kTerms = kTaylorHead + kBesselTail + 1;  // a_0 … a_14
    std::vector<BigFloat> a;
    a.reserve(kTerms + 1);
    for (int n = 0; n <= kTerms; ++n) a.emplace_back(kPrec);
    BigFloat c(kPrec), t(kPrec), u(kPrec), b(kPrec);
    for (int k = 0; k < kBesselCentres; ++k) {
      mpfr_set_ui(c.get(), k, MPFR_RNDN);
      mpfr_div_2ui(c.get(), c.get(), 3, MPFR_RNDN);
      if (k == 0) {
        for (int n = 0; n <= kTerms; ++n) {
          if (n % 2 == 1) {
            mpfr_set_zero(a[n].get(), 1);
            continue;
          }
          // a_n = (-1)^(n/2)/(4^(n/2)·((n/2)!)²)
          mpfr_fac_ui(t.get(), n / 2, MPFR_RNDN);
          mpfr_sqr(t.get(), t.get(), MPFR_RNDN);
          mpfr_mul_2ui(t.get(), t.get(), n, MPFR_RNDN);
          mpfr_ui_div(a[n].get(), 1, t.get(), MPFR_RNDN);
          if (n % 4 == 2) mpfr_neg(a[n].get(), a[n].get(), MPFR_RNDN);
        }
      } else {
        mpfr_j0(a[0].get(), c.get(), MPFR_RNDN);
        mpfr_j1(a[1].get(), c.get(), MPFR_RNDN);
        mpfr_neg(a[1].get(), a[1].get(), MPFR_RNDN);
        for (int n = 0; n + 2 <= kTerms; ++n) {
          mpfr_mul_ui(t.get(), a[n + 1].get(), static_cast<unsigned long>((n + 1) * (n + 1)), MPFR_RNDN);
          mpfr_mul(u.get(), c.get(), a[n].get(), MPFR_RNDN);
          mpfr_add(t.get(), t.get(), u.get(), MPFR_RNDN);
          if (n >= 1) mpfr_add(t.get(), t.get(), a[n - 1].get(), MPFR_RNDN);
          mpfr_mul_ui(u.get(), c.get(), static_cast<unsigned long>((n + 2) * (n + 1)), MPFR_RNDN);
          mpfr_div(a[n + 2].get(), t.get(), u.get(), MPFR_RNDN);
          mpfr_neg(a[n + 2].get(), a[n + 2].get(), MPFR_RNDN);
        }
      }
      // |t| ≤ 1/16 < 1/15; the remainder over t⁴ is below 2^-75
      taylor_fill(j0[k], kBesselTail, 1.0 / 15, 0x1p-75, b,
                  [&](int n, BigFloat& out) { mpfr_set(out.get(), a[n].get(), MPFR_RNDN); });
      taylor_fill(j1[k], kBesselTail, 1.0 / 15, 0x1p-75, b,
                  [&](int n, BigFloat& out) { mpfr_mul_si(out.get(), a[n + 1].get(), -(n + 1), MPFR_RNDN); });
    }
  }
};

const BesselTable& bessel_table() {
  static const BesselTable table;
  return table;
}

// J0 and J1 for 30 < |x| ≤ 2^19 by Hankel's expansion: with ω = x - (2ν + 1)π/4,
//   J_ν(x) = sqrt(2/(πx))·(P_ν(x)·cos ω - Q_ν(x)·sin ω),
//   P_ν ~ Σ (-1)^k a_2k/x^2k, Q_ν ~ Σ (-1)^k a_(2k+1)/x^(2k+1),
//   a_k = (4ν² - 1²)(4ν² - 3²)…(4ν² - (2k - 1)²)/(k!·8^k).
// For real x > 0 each remainder is at most the first omitted term: cut after a_36 and a_35,
// those are a_38/x^38 < 2^-82.8 and a_37/x^37 < 2^-82.1 at x ≥ 30.
// ω is reduced by m·π/2 (m a half-integer) with π/2 split as P1 + P2 + P3 (32, 32 and 53 bits),
// so m·P1 and m·P2 are exact for |m| < 2^20 and the reduction errs by below 2^-95.
// (-1)^k a_2k for k = 2 … 18 and (-1)^k a_(2k+1) for k = 1 … 17, ν = 0 and 1.
constexpr double kHankelP[2][17] = {
    {0.112152099609375, -0.5725014209747314, 6.074042001273483, -110.01714026924674, 3038.090510922384,
     -118838.42625678325, 6252951.493434797, -425939216.5047669, 36468400807.06556, -3833534661393.9443,
     485401468685290.06, -7.286857349377656e+16, 1.2797219419759747e+19, -2.599382102726235e+21,
     6.046711487532402e+23, -1.597065525294211e+26, 4.753211014041623e+28},
    {-0.144195556640625, 0.6765925884246826, -6.883914268109947, 121.59789187653587, -3302.2722944808525,
     127641.2726461746, -6656367.718817688, 450278600.3050393, -38338575207.427895, 4011838599133.1978,
     -506056850331472.6, 7.572616461117957e+16, -1.3262572853205555e+19, 2.687496750276277e+21,
     -6.2386705823747e+23, 1.6447391230641874e+26, -4.887104282042795e+28}};
constexpr double kHankelQ[2][17] = {
    {0.0732421875, -0.22710800170898438, 1.7277275025844574, -24.380529699556064, 551.3358961220206,
     -18257.755474293175, 832859.3040162893, -50069589.531988926, 3836255180.2304335, -364901081884.98334,
     42189715702840.97, -5827244631566907.0, 9.47628809926011e+17, -1.792162323051699e+20, 3.900121292034e+22,
     -9.677028801069846e+24, 2.715581773544907e+27},
    {-0.1025390625, 0.2775764465332031, -1.993531733751297, 27.248827311268542, -603.8440767050702,
     19718.37591223663, -890297.8767070678, 53104110.10968523, -4043620325.107754, 382701134659.8606,
     -44064814178522.79, 6065091351222699.0, -9.83388387659068e+17, 1.8550452115798288e+20,
     -4.027994121281017e+22, 9.974783533410458e+24, -2.7942942887201215e+27}};
constexpr double kHankelA1[2] = {-0.125, 0.375};          // a_1
constexpr double kHankelA2[2] = {0.0703125, -0.1171875};  // a_2

template <bool kFma>
[[gnu::always_inline]] inline std::optional<double> bessel_j_large(double x, int order) {
  const double a = std::fabs(x);
  const SinCosTable& tab = sincos_table();
  // ω = a - (2ν + 1)π/4 = r + n·π/2, r = a - m·π/2 with m = n + ν + 1/2
  const double n = std::nearbyint((a - (2 * order + 1) * 0.7853981633974483) * 0.6366197723675814);
  const double m = n + order + 0.5;
  const double s0 = a - m * tab.p1;  // exact: m·p1 is, and lies within a factor 2 of a
  dd::DD r = dd::two_sum(s0, -m * tab.p2);
  r = dd::add(r, dd::neg(dd::two_prod<kFma>(m, tab.p3)));
  dd::DD cos_w, sin_w;
  double sc_err = 0;
  if (!dd_sincos_quadrant<kFma>(r, n, &sin_w, &cos_w, &sc_err)) return std::nullopt;
  sc_err += 0x1p-95;  // the reduction
  // P and Q: the leading terms in double-double, the rest in double (relative error ≤ 40·2^-53)
  const dd::DD z = dd::recip<kFma>(dd::DD{a, 0});
  const dd::DD z2 = dd::mul<kFma>(z, z);
  const double p_rest = z2.hi * z2.hi * gamma_poly(kHankelP[order], 17, z2.hi);
  const double q_rest = z.hi * z2.hi * gamma_poly(kHankelQ[order], 17, z2.hi);
  const dd::DD a2z2 = dd::two_prod<kFma>(-kHankelA2[order], z2.hi);
  const dd::DD p = dd::add(dd::two_sum(1.0, a2z2.hi), dd::DD{a2z2.lo + (p_rest - kHankelA2[order] * z2.lo), 0});
  const dd::DD q = dd::add(dd::mul_d<kFma>(z, kHankelA1[order]), dd::DD{q_rest, 0});
  // sqrt(2/(πa)) with one correction of the double square root
  const dd::DD v = dd::mul<kFma>(tab.two_over_pi, z);
  const double sh = std::sqrt(v.hi);
  const dd::DD sq = dd::two_prod<kFma>(sh, sh);
  const dd::DD amp = dd::fast_two_sum(sh, ((v.hi - sq.hi) - sq.lo + v.lo) / (2 * sh));
  const dd::DD inner = dd::add(dd::mul<kFma>(p, cos_w), dd::neg(dd::mul<kFma>(q, sin_w)));
  const dd::DD val = dd::mul<kFma>(amp, inner);
  const double pq = std::fabs(p.hi) + std::fabs(q.hi);
  const double err = amp.hi * (pq * sc_err + std::fabs(p_rest) * 0x1p-47 + std::fabs(q_rest) * 0x1p-47 +
                               0x1p-81 + pq * 0x1p-96);
  const auto res = dd::round_if_decided(val, err * (1 + 0x1p-20));
  if (!res) return std::nullopt;
  return order == 1 && x < 0 ? -*res : *res;
}

// J0(x) or J1(x) when the expansion decides the rounding, for |x| ≤ 2^19.
template <bool kFma>
[[gnu::always_inline]] inline std::optional<double> bessel_j_fast(double x, int order) {
  const double a = std::fabs(x);
  if (a > 30 && a <= 0x1p19) return bessel_j_large<kFma>(x, order);
  // below 2^-250 the products of t would underflow and escape the bound
  if (!(a <= 30 && a >= 0x1p-250)) return std::nullopt;
  const auto [k, t] = taylor_nearest(a, 8);
  const BesselTable& tab = bessel_table();
  double err = 0;
  const dd::DD v = taylor_evaluate<kFma>(order == 0 ? tab.j0[k] : tab.j1[k], t, &err);
  const auto r = dd::round_if_decided(v, err);
  if (!r) return std::nullopt;
  return order == 1 && x < 0 ? -*r : *r;
}

[[gnu::target("fma")]] std::optional<double> bessel_j_fast_fma(double x, int order) {
  return bessel_j_fast<true>(x, order);
}

std::optional<double> bessel_j_fast_plain(double x, int order) { return bessel_j_fast<false>(x, order); }

std::optional<double> bessel_j_fast_any(double x, int order) {
  static std::atomic<int> calls{0};
  if (std::fabs(x) <= 30 && !table_warm(calls)) return std::nullopt;
  return dd::has_fma() ? bessel_j_fast_fma(x, order) : bessel_j_fast_plain(x, order);
}

}  // namespace

double bessel_j0_f64(double x) {
  if (const auto r = bessel_j_fast_any(x, 0)) return *r;
  BigFloat v(53);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  mpfr_j0(v.get(), v.get(), MPFR_RNDN);
  return mpfr_get_d(v.get(), MPFR_RNDN);
}

double bessel_j1_f64(double x) {
  if (const auto r = bessel_j_fast_any(x, 1)) return *r;
  BigFloat v(53);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  mpfr_j1(v.get(), v.get(), MPFR_RNDN);
  return mpfr_get_d(v.get(), MPFR_RNDN);
}

namespace {

constexpr std::uint64_t kTrigammaStepLimit = 1'000'000;

}  // namespace

std::optional<BigFloat> trigamma_mpfr(const BigFloat& x) {
  if (x.is_nan() || x.is_inf()) return std::nullopt;
  const std::uint32_t p = x.prec();
  if (p == 0) fatal("precision out of range");
  const std::uint32_t w = p + 32;
  if (mpfr_sgn(x.get()) > 0) {
    const double threshold = std::max(std::exp2(static_cast<double>(p + 66) / 33.0), 20.0);
    BigFloat z(w), acc(w), t(w);
    mpfr_set(z.get(), x.get(), MPFR_RNDN);
    mpfr_set_zero(acc.get(), 1);
    // The recurrence needs about threshold - x steps; refuse at once what the step limit
    // would refuse after a million steps.
    if (threshold - mpfr_get_d(z.get(), MPFR_RNDN) > static_cast<double>(kTrigammaStepLimit) + 1) return std::nullopt;
    std::uint64_t steps = 0;
    while (mpfr_get_d(z.get(), MPFR_RNDN) < threshold) {
      if (steps == kTrigammaStepLimit) return std::nullopt;
      if ((++steps & 4095) == 0 && is_cancelled()) return std::nullopt;
      mpfr_ui_div(t.get(), 1, z.get(), MPFR_RNDN);
      mpfr_sqr(t.get(), t.get(), MPFR_RNDN);
      mpfr_add(acc.get(), acc.get(), t.get(), MPFR_RNDN);
      mpfr_add_ui(z.get(), z.get(), 1, MPFR_RNDN);
    }
    // ψ1(z) ~ 1/z + 1/(2z²) + Σ B_2k / z^(2k+1)
    BigFloat r(w), r2(w), s(w), pw(w), term(w), prev(w), b(w), absterm(w);
    mpfr_ui_div(r.get(), 1, z.get(), MPFR_RNDN);
    mpfr_sqr(r2.get(), r.get(), MPFR_RNDN);
    mpfr_div_2ui(s.get(), r2.get(), 1, MPFR_RNDN);
    mpfr_add(s.get(), s.get(), r.get(), MPFR_RNDN);
    mpfr_mul(pw.get(), r2.get(), r.get(), MPFR_RNDN);
    mpfr_set_inf(prev.get(), 1);
    for (const auto& [num, den] : kBernoulli) {
      mpfr_set_si(b.get(), num, MPFR_RNDN);
      mpfr_div_si(b.get(), b.get(), den, MPFR_RNDN);
      mpfr_mul(term.get(), b.get(), pw.get(), MPFR_RNDN);
      mpfr_abs(absterm.get(), term.get(), MPFR_RNDN);
      if (mpfr_cmp(absterm.get(), prev.get()) >= 0) break;
      mpfr_add(s.get(), s.get(), term.get(), MPFR_RNDN);
      mpfr_set(prev.get(), absterm.get(), MPFR_RNDN);
      mpfr_mul(pw.get(), pw.get(), r2.get(), MPFR_RNDN);
    }
    BigFloat out(p);
    mpfr_add(out.get(), acc.get(), s.get(), MPFR_RNDN);
    return out;
  }
  if (mpfr_integer_p(x.get())) return std::nullopt;
  // ψ1(x) = π²/sin²(πx) - ψ1(1 - x)
  BigFloat pi(w), s(w), q(w), one_minus(w);
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  mpfr_mul(s.get(), pi.get(), x.get(), MPFR_RNDN);
  mpfr_sin(s.get(), s.get(), MPFR_RNDN);
  if (s.is_zero()) return std::nullopt;
  mpfr_sqr(q.get(), pi.get(), MPFR_RNDN);
  mpfr_sqr(s.get(), s.get(), MPFR_RNDN);
  mpfr_div(q.get(), q.get(), s.get(), MPFR_RNDN);
  mpfr_ui_sub(one_minus.get(), 1, x.get(), MPFR_RNDN);
  auto t = trigamma_mpfr(one_minus);
  if (!t) return std::nullopt;
  BigFloat out(p);
  mpfr_sub(out.get(), q.get(), t->get(), MPFR_RNDN);
  return out;
}

namespace {

// ψ1(x) for x in [2^-500, 2^1000] as a double-double with *err bounding the absolute error:
// ψ1(x) = ψ1(y) + Σ 1/(x + i)² and, for y ≥ 10,
// ψ1(y) = 1/y + 1/(2y²) + 1/(6y³) + z²/y·Q(z), z = 1/y², Q(z) = Σ_{k=2..15} B_2k·z^(k-2),
// whose remainder is at most the first omitted term B_32/y^33 ≤ 2^-75.
template <bool kFma>
[[gnu::always_inline]] inline dd::DD trigamma_dd(double x, double* err) {
  static constexpr double b[14] = {
      -0.03333333333333333, 0.023809523809523808, -0.03333333333333333, 0.07575757575757576,
      -0.2531135531135531,  1.1666666666666667,   -7.092156862745098,   54.971177944862156,
      -529.1242424242424,   6192.123188405797,    -86580.25311355312,   1425517.1666666667,
      -27298231.067816094,  601580873.9006424};
  const GammaShift sh = gamma_shift<kFma>(x, true);
  const dd::DD r = dd::recip<kFma>(sh.y);
  const dd::DD z = dd::mul<kFma>(r, r);
  const dd::DD r3 = dd::mul<kFma>(dd::mul<kFma>(r, z), dd::DD{0.16666666666666666, 9.25185853854297e-18});  // r·z/6
  const double qs = gamma_poly(b, 14, z.hi);
  // z²/y·Q(z) in double: relative error ≤ 36·2^-53
  const double tail = r.hi * (z.hi * z.hi) * qs;
  dd::Accumulator acc;
  acc.add(sh.inv_sq_sum);
  acc.add(r);
  acc.add(dd::DD{0.5 * z.hi, 0.5 * z.lo});
  acc.add(r3);
  acc.add(dd::DD{tail, 0});
  const dd::DD v = acc.value();
  *err = std::fabs(tail) * 0x1p-47 + 0x1p-75 + (std::fabs(v.hi) + 1) * 0x1p-94;
  return v;
}

template <bool kFma>
[[gnu::always_inline]] inline std::optional<double> trigamma_fast(double x) {
  double err = 0;
  const dd::DD v = trigamma_dd<kFma>(x, &err);
  // the multiple-precision path below rounds a 96-bit value within 2^-120 of ψ1: widen the
  // bound so that whatever is returned here is what it returns
  return dd::round_if_decided(v, err + std::fabs(v.hi) * 0x1p-80);
}

[[gnu::target("fma")]] std::optional<double> trigamma_fast_fma(double x) { return trigamma_fast<true>(x); }
std::optional<double> trigamma_fast_plain(double x) { return trigamma_fast<false>(x); }

}  // namespace

std::optional<double> trigamma_f64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x >= 0x1p-500 && x <= 0x1p1000) {
    if (const auto r = dd::has_fma() ? trigamma_fast_fma(x) : trigamma_fast_plain(x)) return r;
  }
  BigFloat v(96);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  auto r = trigamma_mpfr(v);
  if (!r) return std::nullopt;
  return mpfr_get_d(r->get(), MPFR_RNDN);
}

// --- Primitives ------------------------------------------------------------------------------

namespace prim {

namespace {

// The value of an Integer node that fits in 64 bits.
std::optional<std::int64_t> small_integer(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(id);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

class Gamma final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "gamma"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "\u0393(", args, 1);
  }
  // Γ(n) = (n - 1)! for 1 ≤ n ≤ 21 (20! is the largest factorial in 64 bits).
  std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const override {
    const auto n = small_integer(pool, args[0]);
    if (!n || *n < 1 || *n > 21) return std::nullopt;
    std::int64_t f = 1;
    for (std::int64_t k = 2; k < *n; ++k)
      if (__builtin_mul_overflow(f, k, &f)) return std::nullopt;
    return int_node(pool, f);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_gamma(args[0]);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return gamma_f64(args[0]);
  }

 protected:
  // Γ'(u) = Γ(u)·ψ(u)
  ExprId local(ExprId u, const ExprPool& pool) const override {
    const ExprId g = func1(pool, "gamma", u);
    const ExprId d = func1(pool, "digamma", u);
    return mul_of(pool, {g, d});
  }
  bool exactly_one() const noexcept override { return true; }
};

class LambertW final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "lambert_w"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "W(", args, 1);
  }
  // W(0) = 0; W(-1/e) = -1 for a Float within 1e-14 of -1/e.
  std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const override {
    const ExprId u = args[0];
    if (pool.kind(u) == NodeKind::Integer && pool.integer(u).is_zero()) return int_node(pool, 0);
    if (pool.kind(u) == NodeKind::Float) {
      const double v = mpfr_get_d(pool.float_value(u).get(), MPFR_RNDN);
      if (std::fabs(v * 2.718281828459045 + 1) < 1e-14) return int_node(pool, -1);
    }
    return std::nullopt;
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_lambert_w(args[0]);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return lambert_w0_f64(args[0]);
  }

 protected:
  // W'(u) = W(u)·(u·(1 + W(u)))^-1
  ExprId local(ExprId u, const ExprPool& pool) const override {
    const ExprId w = func1(pool, "lambert_w", u);
    const ExprId one = int_node(pool, 1);
    const ExprId s = add_of(pool, {one, w});
    const ExprId m = mul_of(pool, {u, s});
    const ExprId p = recip(pool, m);
    return mul_of(pool, {w, p});
  }
};

class Digamma final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "digamma"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "\u03c8(", args, 1);
  }
  // ψ(n) = H(n-1) + ψ(1) for 2 ≤ n ≤ 20, kept exact: ψ(1) = -γ stays symbolic.
  std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const override {
    const auto n = small_integer(pool, args[0]);
    if (!n || *n < 2 || *n > 20) return std::nullopt;
    IdList terms;
    for (std::int64_t k = 1; k < *n; ++k) terms.push_back(rat_node(pool, 1, k));
    terms.push_back(func1(pool, "digamma", int_node(pool, 1)));
    return add(pool, std::move(terms));
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_digamma(args[0]);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return digamma_f64(args[0]);
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override { return func1(pool, "trigamma", u); }
  bool exactly_one() const noexcept override { return true; }
};

class Trigamma final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "trigamma"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "\u03c8\u2081(", args, 1);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_trigamma(args[0]);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return trigamma_f64(args[0]);
  }
};

class BesselJ0 final : public Primitive {
 public:
  std::string_view name() const noexcept override { return "bessel_j0"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "J\u2080(", args, 1);
  }
  // J0' = -J1
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    const auto du = diff_argument(pool, args[0], var);
    if (!du) return std::nullopt;
    const ExprId j = func1(pool, "bessel_j1", args[0]);
    const ExprId m1 = int_node(pool, -1);
    return mul_of(pool, {m1, j, *du});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    const ExprId j = func1(pool, "bessel_j1", args[0]);
    const ExprId m1 = int_node(pool, -1);
    return std::vector<ExprId>{mul_of(pool, {m1, a, j})};
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_bessel_j(args[0], 0);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return bessel_j0_f64(args[0]);
  }
};

class BesselJ1 final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "bessel_j1"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "J\u2081(", args, 1);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_bessel_j(args[0], 1);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return bessel_j1_f64(args[0]);
  }

 protected:
  // J1' = J0 - J1/u
  ExprId local(ExprId u, const ExprPool& pool) const override {
    const ExprId j0 = func1(pool, "bessel_j0", u);
    const ExprId j1 = func1(pool, "bessel_j1", u);
    const ExprId p = recip(pool, u);
    const ExprId m = mul_of(pool, {j1, p});
    const ExprId m1 = int_node(pool, -1);
    const ExprId n = mul_of(pool, {m1, m});
    return add_of(pool, {j0, n});
  }
};

}  // namespace

void add_gamma_family(PrimitiveList& out) {
  out.push_back(std::make_shared<Gamma>());
  out.push_back(std::make_shared<LambertW>());
  out.push_back(std::make_shared<Digamma>());
  out.push_back(std::make_shared<BesselJ0>());
  out.push_back(std::make_shared<BesselJ1>());
  out.push_back(std::make_shared<Trigamma>());
}

}  // namespace prim

}  // namespace talvoro
