// A truncated Taylor expansion Σ_{n ≤ 3 + tail} e_n t^n around a table centre, evaluated as a
// double-double with a rigorous bound on its distance from the function expanded. The first
// four coefficients are kept as double-doubles, the rest as doubles; the caller supplies the
// bound on the expansion's remainder. Used by the fast f64 special functions.
#pragma once

#include <atomic>
#include <cmath>

#include "kernel/number.hpp"
#include "primitive/double_double.hpp"

namespace talvoro {

constexpr int kTaylorHead = 4;
constexpr int kTaylorTailMax = 13;

struct TaylorExpansion {
  dd::DD head[kTaylorHead];
  double tail[kTaylorTailMax] = {};
  int tail_len = 0;
  double tail_abs = 0;   // Σ |tail[i]|·r^i for the radius r the table serves
  double remainder = 0;  // the remainder's bound divided by t⁴, for |t| ≤ r
};

// The centre k/per_unit nearest to a ≥ 0 (per_unit a power of two, a·per_unit below 2^31)
// and t = a - k/per_unit. k is found without rounding a·per_unit + 1/2, which could send a
// point just below a midpoint to the far centre. t is exact: |t| ≤ 1/(2·per_unit), the
// centre is a multiple of ulp(a), and a ≥ 1/(2·per_unit) when k > 0, so t needs at most 52 bits.
// Whether a function's table-driven fast path should be taken yet. Building a table costs some
// tens of milliseconds; a process that evaluates the function only a few times (the registry's
// capability probe, a single budgeted call in a fresh process) is served by the function's
// multiple-precision path instead, and the table is built once the function has been asked
// kTableWarmCalls times. Both paths give the double nearest to the value.
constexpr int kTableWarmCalls = 48;
inline bool table_warm(std::atomic<int>& calls) {
  if (calls.load(std::memory_order_relaxed) >= kTableWarmCalls) return true;
  return calls.fetch_add(1, std::memory_order_relaxed) + 1 >= kTableWarmCalls;
}

struct TaylorPoint {
  int k;
  double t;
};

inline TaylorPoint taylor_nearest(double a, double per_unit) {
  const double scaled = a * per_unit;
  int k = static_cast<int>(scaled);
  if (scaled - k >= 0.5) ++k;
  return {k, a - k / per_unit};
}

// Fills the coefficients from coefficient(m, out), m = 0, …, 3 + tail_len, each computed to
// well beyond 106 bits: the head within 2^-105 of its coefficient, the tail rounded to nearest.
template <class Coefficient>
void taylor_fill(TaylorExpansion& e, int tail_len, double radius, double remainder, BigFloat& scratch,
                 const Coefficient& coefficient) {
  for (int m = 0; m < kTaylorHead; ++m) {
    coefficient(m, scratch);
    e.head[m].hi = mpfr_get_d(scratch.get(), MPFR_RNDN);
    mpfr_sub_d(scratch.get(), scratch.get(), e.head[m].hi, MPFR_RNDN);
    e.head[m].lo = mpfr_get_d(scratch.get(), MPFR_RNDN);
  }
  e.tail_len = tail_len;
  e.tail_abs = 0;
  for (int i = 0; i < tail_len; ++i) {
    coefficient(kTaylorHead + i, scratch);
    e.tail[i] = mpfr_get_d(scratch.get(), MPFR_RNDN);
    e.tail_abs += std::fabs(e.tail[i]) * std::pow(radius, i);
  }
  e.tail_abs *= 1 + 0x1p-40;
  e.remainder = remainder;
}

// The expansion at t (|t| within the table's radius) with *err bounding its distance from the
// function: the head by double-double Horner (relative 2^-100 per step, at most 2^-98 of the
// terms' magnitudes, the unnormalised steps included), the tail t⁴·Σ in double (at most 2·13 + 4 roundings of its magnitude,
// the coefficients' included: 2^-48), and the remainder.
template <bool kFma>
[[gnu::always_inline]] inline dd::DD taylor_evaluate(const TaylorExpansion& e, double t, double* err) {
  const double at = std::fabs(t);
  const double t2 = t * t;
  const double t4 = t2 * t2;
  double tl = e.tail[e.tail_len - 1];
  for (int i = e.tail_len - 2; i >= 0; --i) tl = tl * t + e.tail[i];
  dd::DD v = e.head[3];
  v = dd::mul_add<kFma>(v, t, e.head[2]);
  v = dd::mul_add<kFma>(v, t, e.head[1]);
  v = dd::mul_add<kFma>(v, t, e.head[0]);
  v = dd::add(v, dd::DD{t4 * tl, 0});
  const double head_abs = std::fabs(e.head[0].hi) +
                          at * (std::fabs(e.head[1].hi) + at * (std::fabs(e.head[2].hi) + at * std::fabs(e.head[3].hi)));
  *err = (head_abs + t4 * e.tail_abs) * 0x1p-98 + t4 * (e.tail_abs * 0x1p-48 + e.remainder);
  return v;
}

// sin and cos in double-double: the table of sin(j/64) and cos(j/64), j < 52, and π/2 as a
// double-double and split for reductions (p1 and p2 of 32 bits, p3 the rest rounded), each
// table value within 2^-106 of its own.
constexpr int kSinCosPoints = 52;

struct SinCosTable {
  dd::DD sin_c[kSinCosPoints];
  dd::DD cos_c[kSinCosPoints];
  dd::DD half_pi;
  dd::DD two_over_pi;
  double p1, p2, p3;
  SinCosTable();
};
const SinCosTable& sincos_table();

// sin(r + n·π/2) and cos(r + n·π/2) for a double-double r with |r| ≤ π/4 + 2^-40 and an integer
// n ≥ 0, with *err bounding the error of each (absent when |r| lies beyond the table). The
// table point c = j/64 nearest to |r| leaves d = |r| - c exact with |d| ≤ 1/128; then
// sin d = d + d³·S(d²), cos d = 1 - d²/2 + d⁴·C(d²), the double parts erring by below |d|³·2^-53
// and 2^-85, and sin|r| = sin c·cos d + cos c·sin d, cos|r| = cos c·cos d - sin c·sin d.
template <bool kFma>
[[gnu::always_inline]] inline bool dd_sincos_quadrant(dd::DD r, double n, dd::DD* sin_out, dd::DD* cos_out,
                                                      double* err) {
  const SinCosTable& tab = sincos_table();
  const double sign = r.hi < 0 ? -1.0 : 1.0;
  const dd::DD ar{sign * r.hi, sign * r.lo};
  const int j = static_cast<int>(ar.hi * 64 + 0.5);
  if (!(j >= 0 && j < kSinCosPoints)) return false;
  // exact (Sterbenz for j > 0)
  const dd::DD d = dd::two_sum(ar.hi - j / 64.0, ar.lo);
  const double u = d.hi * d.hi;
  const double sin_tail = d.hi * u * (-1.0 / 6 + u * (1.0 / 120 + u * (-1.0 / 5040 + u * (1.0 / 362880))));
  const double cos_tail = u * u * (1.0 / 24 + u * (-1.0 / 720 + u * (1.0 / 40320 + u * (-1.0 / 3628800))));
  const dd::DD sin_d = dd::add(d, dd::DD{sin_tail, 0});
  const dd::DD d2 = dd::mul<kFma>(d, d);
  const dd::DD cos_d = dd::add(dd::two_sum(1.0, -0.5 * d2.hi), dd::DD{cos_tail - 0.5 * d2.lo, 0});
  const dd::DD sin_r = dd::add(dd::mul<kFma>(tab.sin_c[j], cos_d), dd::mul<kFma>(tab.cos_c[j], sin_d));
  const dd::DD cos_r = dd::add(dd::mul<kFma>(tab.cos_c[j], cos_d), dd::neg(dd::mul<kFma>(tab.sin_c[j], sin_d)));
  // the tails' errors (with d.lo dropped in them) times |sin c| + |cos c| ≤ √2, the products
  // and sums, the table
  *err = std::fabs(d.hi) * u * 0x1p-51 + 0x1p-93;
  const dd::DD sr{sign * sin_r.hi, sign * sin_r.lo};
  switch (static_cast<int>(n - 4 * std::floor(n / 4))) {
    case 0: *cos_out = cos_r; *sin_out = sr; break;
    case 1: *cos_out = dd::neg(sr); *sin_out = cos_r; break;
    case 2: *cos_out = dd::neg(cos_r); *sin_out = dd::neg(sr); break;
    default: *cos_out = sr; *sin_out = dd::neg(cos_r); break;
  }
  return true;
}

}  // namespace talvoro
