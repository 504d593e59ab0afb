// Truncated power series with coefficients polynomial in the other symbols and in the
// constants of the expression: the exact route of the series engine for expressions with
// parameters, or with numbers that are no rationals (π, e, √2, sin 3, log(11/2)).
//
// The expression's symbols other than the variable are the parameters. Its constants that are
// no rationals (a function or a root free of the variable, π, and the numbers the recurrences
// need: e^c₀, sin c₀ and cos c₀ for an argument c₀ + v of exp, sin or cos, log c₀ and 1/c₀ for
// log, c^ρ and 1/c for a power of a series led by c) are further generators, taken as
// indeterminates. Every coefficient is computed exactly as a polynomial over Q in the
// generators (FLINT's fmpq_mpoly), by recurrences on the series, never by differentiation; the
// map sending each generator to its value is a ring homomorphism, so a coefficient is right
// whatever relations the constants satisfy. Only decisions look at values: a constant divided by
// is proved not 0, and a constant under a fractional power, or the argument of log, atanh or
// asin at 0, proved positive, by its enclosures; a constant that cannot be so proved declines.
// Accepted: what the rational route accepts (series/tps.hpp), with parameters and constants
// wherever a rational may stand; an inverse or a fractional power of a series led by a
// parameter declines (1/a is no polynomial), and so does log of one. Anything else declines
// (non-commutative symbols, the imaginary unit, floats, other functions and node kinds).
//
// Without constants the coefficients become expressions only when each one is a single term
// q·a^i·b^j·…: then its expression is the one the symbolic routes simplify that coefficient to,
// built without any simplification (the monomial's powers in ascending symbol order, then the
// rational factor); a series with a coefficient of several terms declines before a node is
// created, and the symbolic routes expand it as before. With constants every coefficient is its
// value, simplified by the caller's simplifier.
//
// The work is bounded: the route declines past a fixed count of term products or of
// constants, polls cancellation and ticks the thread's budget before every coefficient it
// forms; a stop is a decline, and the symbolic routes then meet the same stop and report it.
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
  bool constants = false;      // the coefficients hold constants (they may be any number then)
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
                                                           ExprId (*)(const ExprPool&, ExprId), ParamTpsMemo*);
  std::unique_ptr<Impl> impl_;
};

// The coefficients of g at x = 0 as expressions, or nothing (orders outside 1..4096, an
// unsupported expression, without constants a coefficient of several terms, the work bound, a
// stop). `simplify_constant` simplifies the constants and the coefficients that hold them. The
// working truncation grows as in tps_series; `memo` (may be null) keeps the work.
std::optional<ParamTpsExpansion> param_tps_series(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order,
                                                  ExprId (*simplify_constant)(const ExprPool&, ExprId),
                                                  ParamTpsMemo* memo = nullptr);

}  // namespace talvoro
