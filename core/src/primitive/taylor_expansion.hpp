// A truncated Taylor expansion Σ_{n ≤ 3 + tail} e_n t^n around a table centre, evaluated as a
// double-double with a rigorous bound on its distance from the function expanded. The first
// four coefficients are kept as double-doubles, the rest as doubles; the caller supplies the
// bound on the expansion's remainder. Used by the fast f64 special functions.
#pragma once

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

}  // namespace talvoro
