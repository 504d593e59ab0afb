// Truncated power series with coefficients polynomial in the other symbols: the exact route of
// the series engine for expressions with parameters.
//
// The expression's symbols other than the variable are the parameters; every coefficient is
// computed exactly as a polynomial over Q in them (FLINT's fmpq_mpoly), by recurrences on the
// series, never by differentiation. Accepted: what the rational route accepts (series/tps.hpp),
// with parameters wherever a rational may stand, as long as the arithmetic stays in Q[params]:
// an inverse or a fractional power needs a series whose leading coefficient is a rational (with
// a rational root for a fractional power), exp and the trigonometric, hyperbolic and inverse
// functions an argument vanishing at 0, log one whose series starts with the constant 1; a
// positive integer power takes any series. Anything else declines (non-commutative symbols,
// floats, other functions and node kinds).
//
// The coefficients become expressions only when each one is a single term q·a^i·b^j·…: then its
// expression is the one the symbolic routes simplify that coefficient to, built without any
// simplification (the monomial's powers in ascending symbol order, then the rational factor).
// A series with a coefficient of several terms declines before a node is created, and the
// symbolic routes expand it as before.
//
// The work is bounded: the route declines past a fixed count of term products, polls
// cancellation and ticks the thread's budget before every coefficient it forms; a stop is a
// decline, and the symbolic routes then meet the same stop and report it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct ParamTpsExpansion {
  std::int32_t valuation = 0;  // the series' start when negative and non-zero, else 0
  std::vector<ExprId> coeffs;  // coefficients of x^valuation .. x^(valuation + order - 1)
};

// The exact series the route formed during one series call, by expression: the retries at
// higher orders and the probe past the last coefficient continue them instead of starting
// over, and an expression the route cannot take is declined at once. Keep one only while the
// pool and the variable stay the same.
class ParamTpsMemo {
 public:
  ParamTpsMemo();
  ~ParamTpsMemo();
  ParamTpsMemo(const ParamTpsMemo&) = delete;
  ParamTpsMemo& operator=(const ParamTpsMemo&) = delete;
  struct Impl;

 private:
  friend std::optional<ParamTpsExpansion> param_tps_series(const ExprPool&, ExprId, ExprId, std::uint32_t,
                                                           ParamTpsMemo*);
  std::unique_ptr<Impl> impl_;
};

// The coefficients of g at x = 0 as expressions, or nothing (no parameter, orders outside
// 1..4096, an unsupported expression, a coefficient of several terms, the work bound, a stop).
// The working truncation grows as in tps_series; `memo` (may be null) keeps the work.
std::optional<ParamTpsExpansion> param_tps_series(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order,
                                                  ParamTpsMemo* memo = nullptr);

}  // namespace talvoro
