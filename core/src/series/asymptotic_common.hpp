// What the asymptotics family shares: the result record with its hypotheses and evidence, the
// numeric gate over sampled values, complex roots of f64 polynomials, exact dense polynomials
// and rational functions read off an expression, and the split of a rational polynomial into
// rational linear factors. Pure functions: no state, nothing recorded.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;
class RatUniPoly;

// Coefficient of x^i at index i; normal form without trailing zeros but never empty (the zero
// polynomial is [0], unlike RatUniPoly's empty vector).
using DenseRationalPoly = std::vector<BigRat>;

// num/den, never cancelled, the denominator not made monic.
struct DenseRationalFn {
  DenseRationalPoly num;
  DenseRationalPoly den;
};

struct VerificationRow {
  double at = 0;
  double reference = 0;
  double approximation = 0;
  double relative_error = 0;
};

struct Hypothesis {
  std::string statement;
  bool assumed = false;  // false: checked mechanically
};

enum class AsymptoticRigor : std::uint8_t { ProvedUnderHypotheses = 0, NumericallyConsistent = 1 };

struct AsymptoticReport {
  std::vector<ExprId> terms;  // most significant first
  std::vector<Hypothesis> hypotheses;
  std::vector<VerificationRow> verification;
  std::vector<std::string> derivation;
  std::string_view method;
  ExprId variable = 0;
  AsymptoticRigor rigor = AsymptoticRigor::NumericallyConsistent;
};

Hypothesis hypothesis_checked(std::string text);
Hypothesis hypothesis_assumed(std::string text);

// How many leading rows the gate accepts: each term no larger than the one before at every
// point (its ratio not growing along the points), the remainder after it within 4·|term| and,
// over two or more points, shrinking relative to the term by 1 % from the first to the last.
std::size_t fit_scale_terms(std::span<const double> exact, std::span<const std::vector<double>> rows);
// One row per point: the reference, the sum of the first k rows and the relative error.
std::vector<VerificationRow> eval_scale_model(std::span<const double> points, std::span<const double> exact,
                                              std::span<const std::vector<double>> rows, std::size_t k);
// The roots of the polynomial (constant term first) by the Weierstrass–Durand–Kerner iteration;
// nothing for an empty input, a vanished Weierstrass product or no convergence.
std::optional<std::vector<std::complex<double>>> complex_poly_roots(std::span<const double> coeffs);

std::optional<DenseRationalFn> expr_to_dense_rational_poly(const ExprPool& pool, ExprId e, ExprId x);
DenseRationalPoly dense_trim_nonempty(DenseRationalPoly p);
DenseRationalPoly dense_add(const DenseRationalPoly& a, const DenseRationalPoly& b);
DenseRationalPoly dense_sub(const DenseRationalPoly& a, const DenseRationalPoly& b);
DenseRationalPoly dense_mul(const DenseRationalPoly& a, const DenseRationalPoly& b);
DenseRationalPoly dense_pow(const DenseRationalPoly& p, std::uint32_t e);
DenseRationalFn ratfn_constant(const BigRat& c);
std::optional<DenseRationalFn> ratfn_pow(const DenseRationalFn& f, std::int32_t e);

// p = lc·Π(x − r) over the returned roots (with repetition) when p is non-zero and splits into
// rational linear factors whose integer end coefficients stay within 2^34; nothing otherwise.
std::optional<std::pair<BigRat, std::vector<BigRat>>> split_over_rationals(const DenseRationalPoly& p);
// The same for a RatUniPoly (whose zero polynomial is empty).
std::optional<std::pair<BigRat, std::vector<BigRat>>> split_over_rationals(const RatUniPoly& p);

std::vector<std::int64_t> positive_divisors(std::int64_t a);
// The degree after trailing zeros are dropped; 0 for the zero polynomial and for a constant.
std::size_t poly_degree(const std::vector<BigRat>& p);
// c/d for each c; a zero d is the fatal assertion "division by zero".
std::vector<BigRat> div_coeffs_by(std::span<const BigRat> coeffs, const BigRat& d);
// Stable sort of the indices by |rows[i][j]|, largest first.
void sort_terms_by_magnitude(std::span<std::size_t> indices, std::span<const std::vector<double>> rows, std::size_t j);

// The shortest decimal text of x that reads back as x.
std::string shortest_f64(double x);
// The same in positional notation, never with an exponent (0.000001, 2, 1.618033988749895).
std::string plain_f64(double x);

// C of the exact fit c_k = C + a/n_k + b/n_k² through three points (n_k, c_k), by Gaussian
// elimination with partial pivoting; none for a pivot below 1e-300 or a C that is not finite.
std::optional<double> extrapolate_three_points(std::span<const std::pair<double, double>> points);
// The Integer or Rational node of v rounded to the nearest multiple of 10^-12 (halves away from
// zero); the Integer 0 for a value that is not finite.
ExprId f64_to_exact_node(const ExprPool& pool, double v);

}  // namespace talvoro
