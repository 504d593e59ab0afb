/*
 * Provides the C-linkage maths routines that generated code reaches by address, and the table that
 * ties a symbol and function name to that address. Most routines forward to the standard library;
 * absolute value, rounding, sign, square root and atanh are worked out here. floor, ceil and round
 * share one truncation helper and then correct its result by at most 1. A lookup by function name
 * gives an index into the table, whose entry holds the address and arity.
 */
#include "jit/shims.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace {

// 2^52: from here up, neighbouring doubles are at least 1 apart, so no fraction is left to remove.
constexpr double kTwo52 = 4503599627370496.0;

// Masks off bit 63 instead of comparing, so -0.0 becomes 0.0 and a NaN stays NaN; memcpy reads the
// bits without breaking aliasing rules.
double clear_sign(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= 0x7FFFFFFFFFFFFFFFull;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// Truncation toward zero keeping the sign of zero; |x| >= 2^52, infinities and NaN are already
// integral (or NaN) and pass unchanged.
double trunc_keep_sign(double x) {
  // The negated test also catches NaN, for which < is false. Casting NaN or a value beyond the
  // int64 range would be undefined behaviour.
  if (!(clear_sign(x) < kTwo52)) return x;
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  // An integer has no negative zero: -0.3 casts to 0, and copysign turns that back into -0.0.
  return std::copysign(t, x);
}

}  // namespace

extern "C" {

double talvoro_sin(double x) { return std::sin(x); }
double talvoro_cos(double x) { return std::cos(x); }
double talvoro_exp(double x) { return std::exp(x); }
double talvoro_log(double x) { return std::log(x); }
// One hardware square root, correctly rounded, without the library's errno path.
double talvoro_sqrt(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))); }
double talvoro_tan(double x) { return std::tan(x); }
double talvoro_abs(double x) { return clear_sign(x); }
double talvoro_pow(double b, double e) { return std::pow(b, e); }
double talvoro_sinh(double x) { return std::sinh(x); }
double talvoro_cosh(double x) { return std::cosh(x); }
double talvoro_tanh(double x) { return std::tanh(x); }
double talvoro_asin(double x) { return std::asin(x); }
double talvoro_acos(double x) { return std::acos(x); }
double talvoro_atan(double x) { return std::atan(x); }
double talvoro_asinh(double x) { return std::asinh(x); }
double talvoro_acosh(double x) { return std::acosh(x); }
// atanh x = log1p(2x / (1 - x)) / 2, in this order.
double talvoro_atanh(double x) {
  double t = x + x;
  t = t / (1.0 - x);
  t = std::log1p(t);
  return 0.5 * t;
}
// Truncation moves negative fractions up, so they need one step down: -2.5 gives -2, then -3. NaN
// fails the comparison and is returned as is.
double talvoro_floor(double x) {
  double t = trunc_keep_sign(x);
  if (t > x) t -= 1.0;
  return t;
}
double talvoro_ceil(double x) {
  double t = trunc_keep_sign(x);
  if (t < x) t += 1.0;
  return t;
}
// Halves away from zero; x - t is exact below 2^52.
double talvoro_round(double x) {
  double t = trunc_keep_sign(x);
  // For 2.5 the remainder 0.5 gives 3, and -2.5 gives -3. For an infinity x - t is NaN, the test
  // fails and the infinity is kept.
  if (clear_sign(x - t) >= 0.5) t += std::copysign(1.0, x);
  return t;
}
// Both zeros give 0.0; the last branch is reached by NaN alone and passes it on.
double talvoro_sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : (x == 0.0 ? 0.0 : x)); }

}  // extern "C"

namespace talvoro {

// Built on the first call and then shared, so the reference stays valid. Positions matter:
// kPowShim must remain the index of the talvoro_pow row.
const std::array<MathShim, 21>& math_shims() {
  static const std::array<MathShim, 21> kShims = {{
      {"talvoro_sin", "sin", 1, reinterpret_cast<const void*>(&talvoro_sin)},
      {"talvoro_cos", "cos", 1, reinterpret_cast<const void*>(&talvoro_cos)},
      {"talvoro_exp", "exp", 1, reinterpret_cast<const void*>(&talvoro_exp)},
      {"talvoro_log", "log", 1, reinterpret_cast<const void*>(&talvoro_log)},
      {"talvoro_sqrt", "sqrt", 1, reinterpret_cast<const void*>(&talvoro_sqrt)},
      {"talvoro_tan", "tan", 1, reinterpret_cast<const void*>(&talvoro_tan)},
      {"talvoro_abs", "abs", 1, reinterpret_cast<const void*>(&talvoro_abs)},
      {"talvoro_pow", "", 2, reinterpret_cast<const void*>(&talvoro_pow)},
      {"talvoro_sinh", "sinh", 1, reinterpret_cast<const void*>(&talvoro_sinh)},
      {"talvoro_cosh", "cosh", 1, reinterpret_cast<const void*>(&talvoro_cosh)},
      {"talvoro_tanh", "tanh", 1, reinterpret_cast<const void*>(&talvoro_tanh)},
      {"talvoro_asin", "asin", 1, reinterpret_cast<const void*>(&talvoro_asin)},
      {"talvoro_acos", "acos", 1, reinterpret_cast<const void*>(&talvoro_acos)},
      {"talvoro_atan", "atan", 1, reinterpret_cast<const void*>(&talvoro_atan)},
      {"talvoro_asinh", "asinh", 1, reinterpret_cast<const void*>(&talvoro_asinh)},
      {"talvoro_acosh", "acosh", 1, reinterpret_cast<const void*>(&talvoro_acosh)},
      {"talvoro_atanh", "atanh", 1, reinterpret_cast<const void*>(&talvoro_atanh)},
      {"talvoro_floor", "floor", 1, reinterpret_cast<const void*>(&talvoro_floor)},
      {"talvoro_ceil", "ceil", 1, reinterpret_cast<const void*>(&talvoro_ceil)},
      {"talvoro_round", "round", 1, reinterpret_cast<const void*>(&talvoro_round)},
      {"talvoro_sign", "sign", 1, reinterpret_cast<const void*>(&talvoro_sign)},
  }};
  return kShims;
}

// Exact, case-sensitive match: "sin" gives 0 and "sign" gives 20, while "pow" gives -1 because its
// row is not listed under that name.
int shim_index_of(std::string_view function) noexcept {
  if (function.empty()) return -1;
  const auto& shims = math_shims();
  for (std::size_t i = 0; i < shims.size(); ++i)
    if (shims[i].function == function) return static_cast<int>(i);
  return -1;
}

}  // namespace talvoro
