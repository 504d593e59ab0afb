// The exponential-integral family: Ei, li, Si, Ci, Shi and Chi.
//
// f64 values combine power series, the asymptotic series of Ei, and continued fractions for
// E1(y) = -Ei(-y) and E1(ix), with fixed caps. The arbitrary-precision series expint_series
// carries a rigorous error radius; its working precision is raised by the cancellation the
// alternating (or, for Ei at negative x, decaying) sum will suffer.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include <mpfr.h>

#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"

namespace talvoro {

namespace {

constexpr double kGamma = 0.5772156649015329;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLentzTiny = 9.999999999999999e299;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Σ x^k/(k·k!) for x > 0, plus ln x + γ.
double ei_power_series(double x) {
  double b = 1, s = 0, t = 0;
  for (int k = 1; k <= 500; ++k) {
    b = b * x / k;
    t = b / k;
    if (t < (s + t) * 1e-18) break;
    if (k == 500) break;
    s += t;
  }
  return std::log(x) + kGamma + s + t;
}

// e^x/x·Σ k!/x^k up to the smallest term.
double ei_asymptotic(double x) {
  double s = 1, a = 1;
  for (int i = 1; i <= 200; ++i) {
    const double next = (i / x) * a;
    if (i >= 2 && next > a) break;
    a = next;
    s += a;
    if (a < s * 1e-18) break;
  }
  return std::exp(x) / x * s;
}

double ei_positive(double x) { return x <= 45 ? ei_power_series(x) : ei_asymptotic(x); }

// The sum s of E1(y) = -γ - ln y + s, 0 < y < 1.
double e1_series_sum(double y) {
  double c = 1, s = 0;
  for (int j = 1; j <= 200; ++j) {
    c = c * y / j;
    const double term = c / j;
    s += (j % 2 == 1) ? term : -term;
    if (term < (std::fabs(s) + 1) * 1e-18) break;
  }
  return s;
}

// h with E1(y) = e^-y·h, y ≥ 1, by the modified Lentz algorithm.
double e1_continued_fraction(double y) {
  double b = y + 1, c = kLentzTiny, d = 1 / b, h = d;
  for (int i = 1; i <= 1000; ++i) {
    const double a = -static_cast<double>(i) * i;
    b += 2;
    c = a / c + b;
    d = 1 / (a * d + b);
    h = h * c * d;
    if (std::fabs(c * d - 1) <= 2.3e-16) break;
  }
  return h;
}

// The odd sum S and the even sum C of the small-argument loop of Si/Ci (alternating) and
// Shi/Chi (all positive).
void small_arg_sums(double x, bool alternating, double& s_odd, double& s_even) {
  const double ax = std::fabs(x);
  const double bound = alternating ? 2 * ax + 2 : ax + 2;
  double c = 1;
  s_odd = 0;
  s_even = 0;
  for (int l = 1;; ++l) {
    c = c * ax / l;
    const double t = c / l;
    if (l % 2 == 1) {
      const bool neg = alternating && (l % 4 == 3);
      s_odd += neg ? -t : t;
    } else {
      const bool neg = alternating && (l % 4 == 2);
      s_even += neg ? -t : t;
    }
    if (l > 399) break;
    if (l > bound && t < (std::fabs(s_odd) + std::fabs(s_even) + 1) * 1e-18) break;
  }
}

}  // namespace

std::optional<double> ei_f64(double x) {
  if (std::isnan(x)) return std::nullopt;
  if (x == 0) return -kInf;
  if (x < 0 && x > -1) return kGamma + std::log(-x) - e1_series_sum(-x);
  if (x <= -1) return -std::exp(x) * e1_continued_fraction(-x);
  return ei_positive(x);
}

std::optional<double> chi_f64(double x) {
  if (std::isnan(x) || x < 0) return std::nullopt;
  if (x == 0) return -kInf;
  if (x <= 6) {
    double s, c;
    small_arg_sums(x, false, s, c);
    return std::log(x) + kGamma + c;
  }
  return (ei_positive(x) - std::exp(-x) * e1_continued_fraction(x)) / 2;
}

double shi_f64(double x) {
  if (x == 0) return 0;
  if (std::isnan(x)) return x;
  const double a = std::fabs(x);
  double v;
  if (a <= 6) {
    double s, c;
    small_arg_sums(a, false, s, c);
    v = s;
  } else {
    v = (ei_positive(a) + std::exp(-a) * e1_continued_fraction(a)) / 2;
  }
  return std::copysign(v, x);
}

std::pair<double, double> si_ci_large_arg(double x) {
  using C = std::complex<double>;
  C b(1, x), c(kLentzTiny, 0), d = 1.0 / b, h = d;
  for (int i = 1; i <= 1999; ++i) {
    const double a = -static_cast<double>(i) * i;
    b += 2;
    d = 1.0 / (a * d + b);
    c = b + a / c;
    const C del = c * d;
    h *= del;
    if (std::fabs(del.real() - 1) + std::fabs(del.imag()) < 2.3e-16) break;
  }
  h *= C(std::cos(x), -std::sin(x));
  return {kHalfPi + h.imag(), -h.real()};
}

double si_f64(double x) {
  if (x == 0) return 0;
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return std::copysign(kHalfPi, x);
  const double a = std::fabs(x);
  double v;
  if (a <= 6) {
    double s, c;
    small_arg_sums(a, true, s, c);
    v = s;
  } else {
    v = si_ci_large_arg(a).first;
  }
  return std::copysign(v, x);
}

std::optional<double> ci_f64(double x) {
  if (std::isnan(x) || x < 0) return std::nullopt;
  if (x == 0) return -kInf;
  if (std::isinf(x)) return 0.0;
  if (x <= 6) {
    double s, c;
    small_arg_sums(x, true, s, c);
    return std::log(x) + kGamma + c;
  }
  return si_ci_large_arg(x).second;
}

std::optional<double> li_f64(double x) {
  if (std::isnan(x) || x < 0) return std::nullopt;
  if (x == 0) return 0.0;
  if (x == 1) return -kInf;
  return ei_f64(std::log(x));
}

// --- Arbitrary precision ------------------------------------------------------------------------

std::optional<ValueEnclosure> expint_series(ExpIntKind kind, const BigFloat& x, std::uint32_t p) {
  if (p == 0) fatal("precision out of range");
  if (x.is_nan() || x.is_inf()) return std::nullopt;
  const bool logarithmic = kind == ExpIntKind::Ei || kind == ExpIntKind::Ci || kind == ExpIntKind::Chi;
  if (x.is_zero()) {
    if (logarithmic) return std::nullopt;
    ValueEnclosure z{BigFloat(p), BigFloat(p)};
    mpfr_set_zero(z.mid.get(), 1);
    mpfr_set_zero(z.rad.get(), 1);
    return z;
  }
  const bool negative = mpfr_sgn(x.get()) < 0;
  if (negative && (kind == ExpIntKind::Ci || kind == ExpIntKind::Chi)) return std::nullopt;
  const double xd = mpfr_get_d(x.get(), MPFR_RNDN);
  if (!std::isfinite(xd)) return std::nullopt;
  double f = 0;
  if (kind == ExpIntKind::Si || kind == ExpIntKind::Ci) f = std::fabs(xd);
  else if (kind == ExpIntKind::Ei && negative) f = 2 * std::fabs(xd);
  const double extra_d = std::ceil(f * 1.4426950408889634);
  const std::uint64_t extra = extra_d > 0 ? (extra_d >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(extra_d)) : 0;
  if (extra >= 2049) return std::nullopt;
  const std::uint64_t w64 = std::uint64_t{p} + extra + 96;
  if (w64 > MPFR_PREC_MAX) fatal("precision out of range");
  const auto w = static_cast<mpfr_prec_t>(w64);
  BigFloat xw(static_cast<std::uint32_t>(w)), ax(xw), t(xw), s(xw), m(xw), term(xw), tmp(xw), tol(xw);
  mpfr_set(xw.get(), x.get(), MPFR_RNDN);
  mpfr_abs(ax.get(), xw.get(), MPFR_RNDN);
  mpfr_set_ui(t.get(), 1, MPFR_RNDN);
  mpfr_set_zero(s.get(), 1);
  mpfr_set_zero(m.get(), 1);
  const double settle_from = 2 * std::fabs(xd) + 4;
  std::uint64_t n = 0;
  for (std::uint64_t k = 1;; ++k) {
    if (k > 4096) return std::nullopt;
    // |x|^k/k! rounded to nearest is |x^k/k!| rounded to nearest (the rounding is symmetric),
    // so the magnitude term is the absolute value of the signed one.
    mpfr_mul(t.get(), t.get(), xw.get(), MPFR_RNDN);
    mpfr_div_ui(t.get(), t.get(), k, MPFR_RNDN);
    mpfr_div_ui(tmp.get(), t.get(), k, MPFR_RNDN);
    mpfr_abs(term.get(), tmp.get(), MPFR_RNDN);
    // The term x^k/(k·k!) keeps the sign of x^k, so that Si and Shi come out odd (the even
    // powers of Ci and Chi are positive anyway); the series' own signs come on top.
    int sign = 0;  // 0: not added
    switch (kind) {
      case ExpIntKind::Ei: sign = 1; break;
      case ExpIntKind::Si: if (k % 2 == 1) sign = (k % 4 == 1) ? 1 : -1; break;
      case ExpIntKind::Ci: if (k % 2 == 0) sign = (k % 4 == 2) ? -1 : 1; break;
      case ExpIntKind::Shi: if (k % 2 == 1) sign = 1; break;
      case ExpIntKind::Chi: if (k % 2 == 0) sign = 1; break;
    }
    if (sign != 0) {
      if (sign > 0) mpfr_add(s.get(), s.get(), tmp.get(), MPFR_RNDN);
      else mpfr_sub(s.get(), s.get(), tmp.get(), MPFR_RNDN);
      mpfr_add(m.get(), m.get(), term.get(), MPFR_RNDN);
    }
    if (static_cast<double>(k) > settle_from) {
      mpfr_div_2ui(tol.get(), m.get(), static_cast<unsigned long>(w), MPFR_RNDN);
      if (mpfr_cmp(term.get(), tol.get()) <= 0) {
        n = k;
        break;
      }
    }
  }
  BigFloat big_v(xw);
  if (logarithmic) {
    BigFloat g(xw), l(xw);
    mpfr_const_euler(g.get(), MPFR_RNDN);
    mpfr_log(l.get(), ax.get(), MPFR_RNDN);
    mpfr_add(big_v.get(), s.get(), g.get(), MPFR_RNDN);
    mpfr_add(big_v.get(), big_v.get(), l.get(), MPFR_RNDN);
    mpfr_abs(l.get(), l.get(), MPFR_RNDN);
    mpfr_add(m.get(), m.get(), l.get(), MPFR_RNDN);
    mpfr_add_ui(m.get(), m.get(), 1, MPFR_RNDN);
  } else {
    mpfr_set(big_v.get(), s.get(), MPFR_RNDN);
  }
  mpfr_abs(tmp.get(), big_v.get(), MPFR_RNDN);
  mpfr_add(m.get(), m.get(), tmp.get(), MPFR_RNDN);
  if (!mpfr_number_p(big_v.get()) || !mpfr_number_p(m.get())) return std::nullopt;
  ValueEnclosure out{BigFloat(p), BigFloat(p)};
  mpfr_set(out.mid.get(), big_v.get(), MPFR_RNDN);
  // rad = M·(4n + 16)·2^-w + |V - mid|, rounded up to p bits
  mpfr_mul_ui(tmp.get(), m.get(), 4 * n + 16, MPFR_RNDU);
  mpfr_div_2ui(tmp.get(), tmp.get(), static_cast<unsigned long>(w), MPFR_RNDU);
  BigFloat diff(xw);
  mpfr_sub(diff.get(), big_v.get(), out.mid.get(), MPFR_RNDU);
  mpfr_abs(diff.get(), diff.get(), MPFR_RNDU);
  mpfr_add(tmp.get(), tmp.get(), diff.get(), MPFR_RNDU);
  mpfr_set(out.rad.get(), tmp.get(), MPFR_RNDU);
  return out;
}

std::optional<ValueEnclosure> li_eval(const BigFloat& x, std::uint32_t p) {
  if (x.is_nan() || x.is_inf() || mpfr_sgn(x.get()) < 0) return std::nullopt;
  if (p == 0) fatal("precision out of range");
  if (x.is_zero()) {
    ValueEnclosure z{BigFloat(p), BigFloat(p)};
    mpfr_set_zero(z.mid.get(), 1);
    mpfr_set_zero(z.rad.get(), 1);
    return z;
  }
  // ln x at p + 96 bits: its rounding error δ ≤ |ln x|·2^-(p+96) moves li by at most
  // Ei'(ln x)·δ = (x/ln x)·δ ≤ x·2^-(p+96), the term added to the radius below.
  BigFloat l(p + 96);
  mpfr_log(l.get(), x.get(), MPFR_RNDN);
  auto e = expint_series(ExpIntKind::Ei, l, p);
  if (!e) return std::nullopt;
  BigFloat extra(p + 96);
  mpfr_abs(extra.get(), x.get(), MPFR_RNDU);
  mpfr_div_2ui(extra.get(), extra.get(), p + 96, MPFR_RNDU);
  mpfr_add(extra.get(), extra.get(), e->rad.get(), MPFR_RNDU);
  mpfr_set(e->rad.get(), extra.get(), MPFR_RNDU);
  return e;
}

// --- Primitives ---------------------------------------------------------------------------------

namespace prim {

namespace {

using ExpIntF64 = std::optional<double> (*)(double);
using ExpIntBall = std::optional<Ball> (*)(const Ball&);

// f(u)·u^-1 (Ei, Si, Ci, Shi, Chi with f = exp, sin, cos, sinh, cosh) or log(u)^-1 (li).
class ExpInt final : public UnaryChain {
 public:
  ExpInt(std::string_view name, std::string_view prefix, std::string_view fn, ExpIntF64 f64, ExpIntBall ball)
      : name_(name), prefix_(prefix), fn_(fn), f64_(f64), ball_(ball) {}
  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, prefix_, args, 1);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return f64_(args[0]);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_(args[0]);
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override {
    if (fn_ == "log") {
      const ExprId l = func1(pool, "log", u);
      return recip(pool, l);
    }
    const ExprId f = func1(pool, fn_, u);
    const ExprId p = recip(pool, u);
    return mul_of(pool, {f, p});
  }

 private:
  std::string_view name_, prefix_, fn_;
  ExpIntF64 f64_;
  ExpIntBall ball_;
};

}  // namespace

void add_expint(PrimitiveList& out) {
  out.push_back(std::make_shared<ExpInt>("Ei", "Ei(", "exp", ei_f64, ball_ei));
  out.push_back(std::make_shared<ExpInt>("li", "li(", "log", li_f64, ball_li));
  out.push_back(std::make_shared<ExpInt>("Si", "Si(", "sin", [](double x) -> std::optional<double> { return si_f64(x); }, ball_si));
  out.push_back(std::make_shared<ExpInt>("Ci", "Ci(", "cos", ci_f64, ball_ci));
  out.push_back(std::make_shared<ExpInt>("Shi", "Shi(", "sinh", [](double x) -> std::optional<double> { return shi_f64(x); }, ball_shi));
  out.push_back(std::make_shared<ExpInt>("Chi", "Chi(", "cosh", chi_f64, ball_chi));
}

}  // namespace prim

}  // namespace talvoro
