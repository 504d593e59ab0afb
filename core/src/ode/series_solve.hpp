// Series solutions of p(x)·y'' + q(x)·y' + r(x)·y = 0 about a point x0, with exact rational
// coefficients: two power series at an ordinary point (p(x0) ≠ 0), and at a regular singular
// point the Frobenius series of the larger indicial root followed by a second solution (a plain
// Frobenius series, or one with a logarithmic term when the roots are equal or differ by an
// integer). Every candidate passes an exact residual check before it is returned; a candidate
// that fails is withheld, never returned.
//
// A solution denotes y(x) = C·y1(x)·log(x − x0) + (x − x0)^ρ·(c_0 + c_1·(x − x0) + … +
// c_(n−1)·(x − x0)^(n−1) + O((x − x0)^n)), y1 = (x − x0)^ρ1·Σ a_k (x − x0)^k the first solution
// of the same call; the logarithmic term exists only when both log_coeff and log_reference are
// present.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "ode/ode_error.hpp"

namespace talvoro {

class ExprPool;

enum class SeriesPointKind : std::uint8_t { Ordinary = 0, RegularSingular = 1 };

struct SeriesSolution {
  BigRat exponent;
  std::vector<BigRat> coeffs;
  std::optional<BigRat> log_coeff;
  // (ρ1, a): the exponent and coefficients of the first solution, on a logarithmic second one.
  std::optional<std::pair<BigRat, std::vector<BigRat>>> log_reference;
};

struct SeriesSolveResult {
  SeriesPointKind kind = SeriesPointKind::Ordinary;
  std::uint64_t order = 0;  // the effective order n = max(order, 2)
  ExprId x0 = 0;
  std::vector<SeriesSolution> solutions;
};

std::expected<SeriesSolveResult, SeriesOdeError> series_solve(const ExprPool& pool, ExprId x, ExprId p, ExprId q,
                                                              ExprId r, ExprId x0, std::uint64_t order);

// The exact residual check: the first orders of the residual series of the solution, against
// the coefficient lists P, Q, R of p, q, r at x0, must vanish (n + k0 orders, k0 the order of
// p's zero at x0, so that every coefficient of the solution is checked).
std::expected<void, SeriesOdeError> check_residual(std::span<const BigRat> p, std::span<const BigRat> q,
                                                   std::span<const BigRat> r, const SeriesSolution& s,
                                                   std::uint64_t n);

// An Integer node when the denominator is 1, else the canonical Rational.
ExprId rational_expr(const ExprPool& pool, const BigRat& r);
// 1 for r = 0, a for r = 1, else a^r.
ExprId rational_power(const ExprPool& pool, ExprId a, const BigRat& r);
// Σ c_k·a^k over k < min(n, |c|) with c_k ≠ 0 (0 when none), plus O(a^n) with the flag.
ExprId series_to_expr(const ExprPool& pool, std::span<const BigRat> c, ExprId a, std::uint64_t n,
                      bool with_order_term);
// The expression of a solution in x − x0 (x alone when x0 is the Integer 0), truncated at n.
ExprId series_solution_expr(const ExprPool& pool, const SeriesSolution& s, ExprId x, ExprId x0, std::uint64_t n);

}  // namespace talvoro
