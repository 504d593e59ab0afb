// Interval arithmetic with outward rounding over one variable: the derivative-free enclosure
// that closes the panels of the verified integral where no Taylor model exists (asin, acos and
// sqrt at the end of their domains, x^x at 0).
//
// Every end is computed with MPFR's directed rounding at the interval's precision: lower ends
// toward -inf, upper ends toward +inf, so no end ever falls on the wrong side of the true value.
// A result is either a proper interval (no NaN end, lo <= hi; ends may be infinite) that
// contains every value of the operation on its operands, or nothing (a refusal).
#pragma once

#include <cstdint>
#include <optional>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

struct Interval {
  BigFloat lo;  // rounded down
  BigFloat hi;  // rounded up
  std::uint32_t prec;
};

using OptInterval = std::optional<Interval>;

// The validity check: nothing when an end is NaN or lo > hi.
OptInterval interval_from_ends(BigFloat lo, BigFloat hi, std::uint32_t prec);
// [v, v] exactly at prec.
Interval interval_const(std::uint32_t prec, double v);

OptInterval interval_exp(const Interval& x);
OptInterval interval_erf(const Interval& x);
OptInterval interval_erfc(const Interval& x);
OptInterval interval_atan(const Interval& x);
OptInterval interval_sinh(const Interval& x);
OptInterval interval_tanh(const Interval& x);
OptInterval interval_asinh(const Interval& x);
OptInterval interval_sqrt(const Interval& x);
OptInterval interval_acosh(const Interval& x);
OptInterval interval_asin(const Interval& x);
OptInterval interval_acos(const Interval& x);
OptInterval interval_atanh(const Interval& x);
OptInterval interval_log(const Interval& x);
OptInterval interval_cosh(const Interval& x);
OptInterval interval_abs(const Interval& x);
OptInterval interval_sin_cos(const Interval& x, bool is_sin);
OptInterval interval_recip(const Interval& x);
OptInterval interval_powi(const Interval& x, std::int64_t n);
OptInterval interval_mul(const Interval& a, const Interval& b);

// The values of expr for var in x; nothing for another symbol, an unsupported node or
// function, a domain refusal, or nesting deeper than 256 levels below the top.
OptInterval interval_eval_rec(ExprId expr, const ExprPool& pool, ExprId var, const Interval& x, std::uint32_t prec,
                              unsigned depth);
// (hi - lo) times the range of expr over [lo, hi]: a ball containing the integral over the
// panel, or nothing when the range is not bounded.
std::optional<Ball> interval_integral(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr lo, mpfr_srcptr hi,
                                      std::uint32_t prec);

}  // namespace talvoro
