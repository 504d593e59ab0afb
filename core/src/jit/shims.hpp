// The maths routines that generated code calls, at their absolute addresses: one IEEE double
// result each and no other effect, in the C calling convention of the host. Their symbol names
// (talvoro_sin ... talvoro_sign) are C names of this library; the extension module does not
// export them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace talvoro {

struct MathShim {
  std::string_view symbol;    // "talvoro_sin"
  std::string_view function;  // the function name that calls it ("sin"; "" for the power)
  int arity;
  const void* address;
};

// The 21 shims in their fixed order: sin, cos, exp, log, sqrt, tan, abs, pow, sinh, cosh,
// tanh, asin, acos, atan, asinh, acosh, atanh, floor, ceil, round, sign.
const std::array<MathShim, 21>& math_shims();
inline constexpr std::size_t kPowShim = 7;

// The index of the one-argument shim of a function name, or -1.
int shim_index_of(std::string_view function) noexcept;

}  // namespace talvoro

extern "C" {
double talvoro_sin(double x);
double talvoro_cos(double x);
double talvoro_exp(double x);
double talvoro_log(double x);
double talvoro_sqrt(double x);
double talvoro_tan(double x);
double talvoro_abs(double x);
double talvoro_pow(double b, double e);
double talvoro_sinh(double x);
double talvoro_cosh(double x);
double talvoro_tanh(double x);
double talvoro_asin(double x);
double talvoro_acos(double x);
double talvoro_atan(double x);
double talvoro_asinh(double x);
double talvoro_acosh(double x);
double talvoro_atanh(double x);
double talvoro_floor(double x);
double talvoro_ceil(double x);
double talvoro_round(double x);
double talvoro_sign(double x);
}
