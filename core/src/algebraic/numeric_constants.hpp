// Small numeric services of the algebraic integrator: exact recognition of f64 constants, f64
// values of constant expressions, and the complex roots of f64 polynomials.
//
// recognize_constant tries, in this order, an integer, a fraction (denominator up to 4096), a
// rational multiple of sqrt(r) or of r^(±1/4) for small r, an integer-plus-square-root over a
// small denominator, a sum of two square roots, and finally the exact binary value of the f64.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct NumericRoots {
  std::vector<double> reals;                    // in the order met
  std::vector<std::pair<double, double>> pairs;  // (real part, |imaginary part|) of each conjugate pair
};

ExprId recognize_constant(const ExprPool& pool, double x);
// The same without the last resort: nothing when no closed form matches (a non-finite x gives 0).
std::optional<ExprId> recognize_constant_closed_form(const ExprPool& pool, double x);
// The f64 value of a constant built from integers, rationals, sums, products and powers.
std::optional<double> const_eval_f64(const ExprPool& pool, ExprId e);
// All complex roots of c_0 + c_1·z + … + c_n·z^n (c_n ≠ 0) by Durand–Kerner (at most 500
// Gauss–Seidel rounds); nothing for an empty list, none for a constant. A stop of the thread's
// budget or a cancellation, polled once per round, also gives nothing.
std::optional<std::vector<std::pair<double, double>>> durand_kerner_roots(const std::vector<double>& coeffs);
NumericRoots classify_numeric_roots(const std::vector<std::pair<double, double>>& roots);
// p/q in lowest terms (sign on the numerator) as a Rational, or an Integer when q divides p.
ExprId rational_node(const ExprPool& pool, std::int64_t p, std::int64_t q);
// e for p/q = 1/1, Mul(−1, e) for −1/1, else Mul(p/q, e).
ExprId scaled_by_rational(const ExprPool& pool, std::int64_t p, std::int64_t q, ExprId e);

}  // namespace talvoro
