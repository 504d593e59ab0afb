// Truncated power series: the exact first route of the series engine.
//
// An expression in one variable becomes a truncated Laurent series with exact rational
// coefficients by arithmetic on series (FLINT's fmpq_poly series functions), never by
// differentiation. Accepted: the variable, Integers and Rationals, sums, products, powers with
// Integer or Rational exponents, and the one-argument functions exp, log, sin, cos, tan, sinh,
// cosh, tanh, atan, asin, atanh, asinh and sqrt where the argument's series allows them (exp,
// the trigonometric, hyperbolic and inverse functions need an argument vanishing at 0, log one
// whose series starts with the constant 1, a fractional power a series of valuation 0 whose
// leading coefficient is a positive rational with rational roots). Anything else declines:
// other symbols, floats, other functions, every other node kind.
//
// Orders up to 4096 are taken, and for a rational function of x up to 16000 (polynomial
// arithmetic, whose sizes the checks below read off its operands). One product or power
// computes at most 32768 coefficients; the conversion polls cancellation
// and ticks the thread's budget once per converted node and before every FLINT call, and a stop
// is a decline (the symbolic routes then meet the same stop and report it). A FLINT call is one
// step no checkpoint reaches: before a large one its memory and its estimated time are checked
// against the budget, and a refusal is a decline that parks its budget error on the thread
// (pending_budget_error_slot), since nothing after it would meet that stop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

struct TpsExpansion {
  std::int32_t valuation = 0;   // the series' start when negative and non-zero, else 0
  std::vector<BigRat> coeffs;   // coefficients of x^valuation .. x^(valuation + order - 1)
};

// The orders the route takes: up to kTpsMaxOrder, and for a rational function of x (sums,
// products and integer powers of x and rationals) up to kTpsMaxRationalOrder.
inline constexpr std::uint32_t kTpsMaxOrder = 4096;
inline constexpr std::uint32_t kTpsMaxRationalOrder = 16000;

// The coefficients of g at x = 0, or nothing (orders outside those above, an unsupported
// expression, a stop). The working truncation grows from `order` up to 2·order + 128 while an
// operand needs more terms or the result comes up short; `memo` (may be null) keeps the work.
// The precision of Z^r for a series Z known only to vanish below x^prec: prec·r (saturated) for
// a positive integer r and prec > 0; nothing otherwise (the power needs more terms of Z).
std::optional<std::int64_t> tps_zero_power_prec(std::int64_t prec, const BigRat& r);
// The start of A^r for a series A starting at x^s: r·s; nothing when r is fractional and s is
// not 0, or when r·s overflows.
std::optional<std::int64_t> tps_power_start(std::int64_t s, const BigRat& r);

// c^r as an exact rational for a non-zero rational c and a rational r = p/q (|p| < 2^31,
// q < 2^32): nothing when q > 1 and c is negative or not a q-th power of a rational.
std::optional<BigRat> tps_exact_rational_power(const BigRat& c, const BigRat& r);

// The series the route formed during one series call, by expression: the retries at higher
// orders and the probe past the last coefficient reuse them, and an expression the route does
// not take is declined at once. Keep one only while the pool and the variable stay the same.
class TpsMemo {
 public:
  TpsMemo();
  ~TpsMemo();
  TpsMemo(const TpsMemo&) = delete;
  TpsMemo& operator=(const TpsMemo&) = delete;
  struct Impl;

 private:
  friend std::optional<TpsExpansion> tps_series(const ExprPool&, ExprId, ExprId, std::uint32_t, TpsMemo*);
  std::unique_ptr<Impl> impl_;
};

std::optional<TpsExpansion> tps_series(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order,
                                       TpsMemo* memo = nullptr);

}  // namespace talvoro
