// Double-double arithmetic and the rounding test behind the fast f64 special functions.
//
// A value is carried as an unevaluated sum hi + lo of two doubles. The error-free transforms
// (two_sum, two_prod) are exact in round-to-nearest as long as nothing overflows. The
// operations that multiply take a flag kFma: with it, two_prod uses the fused multiply-add
// (only for code compiled for a processor that has one, see has_fma()); without it, it splits
// its operands (Veltkamp), which the portable build can always do. Both give the same exact
// product, and every error bound below holds for either. Every other operation documents its
// error.
//
// The fast paths evaluate a function as a double-double with a rigorous bound E on the
// absolute error and return the double nearest to the value only when every real number
// within E of the approximation rounds to that same double; otherwise they fall back to the
// multiple-precision evaluation (Ziv's strategy). The returned bits are therefore those of
// the correctly rounded value.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace talvoro::dd {

struct DD {
  double hi = 0;
  double lo = 0;
};

// a + b = s + e exactly.
inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// a + b = s + e exactly, provided |a| ≥ |b| (or a = 0).
inline DD fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// The Veltkamp split a = h + l with h and l of at most 26 significant bits.
inline DD split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * a;
  const double h = c - (c - a);
  return {h, a - h};
}

// Whether the kFma code may run: the processor has a fused multiply-add and the portable code
// has not been requested (set_fma_allowed(false), which tests use to exercise it).
bool has_fma();
void set_fma_allowed(bool allowed);

// a·b = p + e exactly, for |a|, |b| below 2^995 and a product that does not underflow.
template <bool kFma>
[[gnu::always_inline]] inline DD two_prod(double a, double b) {
  const double p = a * b;
  if constexpr (kFma) {
    return {p, __builtin_fma(a, b, -p)};
  } else {
    // Dekker
    const DD sa = split(a), sb = split(b);
    const double e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
  }
}

// x + y for double-doubles, renormalised: relative error below 2^-104 of |x| + |y|.
inline DD add(DD x, DD y) {
  const DD s = two_sum(x.hi, y.hi);
  return fast_two_sum(s.hi, s.lo + (x.lo + y.lo));
}

inline DD neg(DD x) { return {-x.hi, -x.lo}; }

// x·y: relative error below 2^-102.
template <bool kFma>
[[gnu::always_inline]] inline DD mul(DD x, DD y) {
  const DD p = two_prod<kFma>(x.hi, y.hi);
  return fast_two_sum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

// x·d for a double d: relative error below 2^-103.
template <bool kFma>
[[gnu::always_inline]] inline DD mul_d(DD x, double d) {
  const DD p = two_prod<kFma>(x.hi, d);
  return fast_two_sum(p.hi, p.lo + x.lo * d);
}

// v·t + h for a double t, left unnormalised (the low part may reach 2^-50 of the magnitudes):
// the error is below 2^-102 of |v·t| + |h|. One step of a double-double Horner scheme whose
// high parts form a chain of one product and one sum.
template <bool kFma>
[[gnu::always_inline]] inline DD mul_add(DD v, double t, DD h) {
  const DD p = two_prod<kFma>(v.hi, t);
  const DD s = two_sum(p.hi, h.hi);
  return {s.hi, s.lo + (p.lo + (v.lo * t + h.lo))};
}

// x/y: relative error below 2^-100 (one correction of the double quotient by its exact
// remainder).
template <bool kFma>
[[gnu::always_inline]] inline DD div(DD x, DD y) {
  const double q = x.hi / y.hi;
  const DD p = two_prod<kFma>(q, y.hi);
  // x.hi - p.hi is exact (Sterbenz): p.hi is within a few ulps of x.hi
  const double r = ((x.hi - p.hi) - p.lo) + (x.lo - q * y.lo);
  return fast_two_sum(q, r / y.hi);
}

// A running sum of double-doubles whose high parts form one dependency chain of plain
// additions; the exact errors of those additions and the low parts collect in lo, off the
// chain. After n additions the error is below n²·2^-106 of the sum of the magnitudes.
struct Accumulator {
  double hi = 0;
  double lo = 0;
  void add(DD t) {
    const DD s = two_sum(hi, t.hi);
    hi = s.hi;
    lo += s.lo + t.lo;
  }
  DD value() const { return fast_two_sum(hi, lo); }
};

// 2^e·m with m in [1, 2) for a positive normal double: {m, e}.
inline std::pair<double, int> binade(double a) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const int e = static_cast<int>(bits >> 52) - 1023;
  const double m = std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52));
  return {m, e};
}

// 2^e for e in [-1022, 1023].
inline double pow2(int e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

// 1/x: relative error below 2^-100. The correction multiplies by the double quotient rather
// than dividing again: that changes a correction of relative size 2^-52 by 2^-53 of itself.
template <bool kFma>
[[gnu::always_inline]] inline DD recip(DD x) {
  const double q = 1.0 / x.hi;
  const DD p = two_prod<kFma>(q, x.hi);
  const double r = ((1.0 - p.hi) - p.lo) - q * x.lo;
  return fast_two_sum(q, r * q);
}

// The correctly rounded double of a real number v known to satisfy |v - (x.hi + x.lo)| ≤ err,
// when the bound decides it: absent when the interval [x - err, x + err] holds a rounding
// boundary, when err is not a finite non-negative number, and when x lies outside
// [2^-1000, 2^1000] in magnitude (subnormal results and overflow are left to the caller's
// exact path).
inline std::optional<double> round_if_decided(DD x, double err) {
  const DD s = two_sum(x.hi, x.lo);
  const double h = s.hi, l = s.lo;
  const double a = std::fabs(h);
  if (!(a >= 0x1p-1000 && a <= 0x1p1000) || !(err >= 0 && err < 0x1p1000)) return std::nullopt;
  // half the spacing of the doubles around h: toward zero it halves when |h| is a power of two
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const std::uint64_t biased = bits >> 52;
  const bool power_of_two = (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
  const double half_away = std::bit_cast<double>((biased - 53) << 52);
  const double half_toward = power_of_two ? std::bit_cast<double>((biased - 54) << 52) : half_away;
  // Rounding is monotone and the half-spacings are doubles, so fl(|l| ± err) below one of
  // them implies the exact sum is below it too.
  const double away = (h > 0 ? l : -l) + err;   // excess away from zero
  const double toward = err - (h > 0 ? l : -l);  // excess toward zero
  if (away < half_away && toward < half_toward) return h;
  return std::nullopt;
}

}  // namespace talvoro::dd
