// The Taylor-model rules of the functions: each takes the model of the argument and returns the
// model of the function value over the same box, or the ValidatedError that refuses it.
//
// The one-argument rules expand the function about the exact midpoint x0 of the argument's
// constant coefficient, enclose the Taylor coefficients f^(k)(x0)/k! as balls, bound the
// remainder over the argument's whole range (a Lagrange bound, the tail of a known series, or
// Cauchy's estimate on complex discs), and compose the truncated series with the centred
// argument by Horner's scheme. Their refusals carry the function's label word followed by
// " argument" or " result" (EnclosureNotFinite), or a sentence naming the function and the
// region that leaves its domain (DomainViolation). The exponential-integral family is instead
// written as origin-centred series plus gamma + ln x.
//
// All rules are pure; the result keeps the argument's number of variables, order and precision.
#pragma once

#include <cstdint>

#include "ball/ball.hpp"
#include "validated/taylor_model.hpp"

namespace talvoro {

// --- elementary functions ------------------------------------------------------------------------
TmResult tm_exp(const TaylorModel& g);
TmResult tm_log(const TaylorModel& g);
TmResult tm_sqrt(const TaylorModel& g);
TmResult tm_sin_cos(const TaylorModel& g, bool is_sin);
TmResult tm_sinh_cosh(const TaylorModel& g, bool is_sinh);
TmResult tm_tan(const TaylorModel& g);
TmResult tm_tanh(const TaylorModel& g);
// 1/g, refused when the range of g contains or touches zero.
TmResult tm_reciprocal(const TaylorModel& g);
// g^e: tm_powu for 0 <= e < 2^32, the reciprocal of g^-e for -2^32 < e < 0, refused otherwise.
TmResult tm_powi(const TaylorModel& g, std::int64_t e);
// a * (1/b).
TmResult tm_div(const TaylorModel& a, const TaylorModel& b);
// exp(c log x).
TmResult tm_pow_real(const TaylorModel& x, const Ball& c);

// --- inverse trigonometric and hyperbolic functions ---------------------------------------------
TmResult tm_atan(const TaylorModel& g);
TmResult tm_asin(const TaylorModel& g);
TmResult tm_acos(const TaylorModel& g);
TmResult tm_asinh(const TaylorModel& g);
TmResult tm_acosh(const TaylorModel& g);
TmResult tm_atanh(const TaylorModel& g);

// --- error function --------------------------------------------------------------------------------
TmResult tm_erf(const TaylorModel& g);
TmResult tm_erfc(const TaylorModel& g);

// --- special functions -------------------------------------------------------------------------------
TmResult tm_dilog(const TaylorModel& g);
TmResult tm_gamma(const TaylorModel& g);
TmResult tm_digamma(const TaylorModel& g);
TmResult tm_trigamma(const TaylorModel& g);
// The normalised Fresnel integrals S (select_s) and C.
TmResult tm_fresnel(const TaylorModel& g, bool select_s);
// J_0 (index 0) or J_1 (index 1).
TmResult tm_bessel_j(const TaylorModel& g, int index);
TmResult tm_lambert_w(const TaylorModel& g);

// --- exponential, sine and cosine integrals -----------------------------------------------------------
enum class ExpintKind : std::uint8_t { Ei = 0, Si = 1, Ci = 2, Shi = 3, Chi = 4 };
// sum_{k >= 1} s_k x^k with the coefficients of the kind and the tail enclosed.
TmResult tm_expint_series(const TaylorModel& x, ExpintKind kind);
TmResult tm_ei(const TaylorModel& x);
TmResult tm_li(const TaylorModel& x);
TmResult tm_ci(const TaylorModel& x);
TmResult tm_chi(const TaylorModel& x);
// tm_log(x), refused first with "{name}(x) is complex for x ≤ 0" when the range reaches 0.
TmResult taylor_log_checked(const TaylorModel& x, std::string_view name);

}  // namespace talvoro
