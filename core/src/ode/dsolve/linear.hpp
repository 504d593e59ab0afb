// The closed-form solvers of linear scalar ODEs c_0·y + c_1·y' + … + c_m·y^(m) = g(x):
//   - constant coefficients of any order: rational coefficients through the exact roots of the
//     characteristic polynomial (its factors of degree one and two over the rationals) and an
//     exact particular solution of exponential-polynomial forcings by inverting the operator;
//     Float coefficients through roots found in f64 and turned back into exact numbers; symbolic
//     ones up to degree two after the zero root is factored out (with the side conditions and
//     notes the answer rests on); otherwise a particular solution by undetermined coefficients,
//     else by variation of parameters;
//   - second order with variable coefficients: Euler–Cauchy through its indicial equation, else
//     reduction of order from the first of fourteen simple functions that solves the
//     homogeneous equation;
//   - variation of parameters from a known basis, with the Wronskian determinants by cofactors.
// Every answer is confirmed by substitution before it is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

// ---------------------------------------------------------------- coefficient extraction

struct LinearOde {
  IdList coefficients;  // entry k multiplies the k-th derivative (entry 0 multiplies y)
  ExprId rhs = 0;
};

// The equation read as Σ c_k·y^(k) = rhs, every derivative symbol formally independent.
std::expected<LinearOde, DsolveError> linear_coefficients(const ExprPool& pool, const DsolveProblem& problem);

// ---------------------------------------------------------------- characteristic roots

struct CharRoot {
  enum class Kind : std::uint8_t { Real = 0, Complex = 1 } kind = Kind::Real;
  double re = 0.0;  // the value of a real root
  double im = 0.0;  // positive; the pair re ± i·im
  std::uint64_t multiplicity = 1;
};

// The roots of Σ coefficients[k]·λ^k by small rational candidates and integer quadratic
// factors, deflating after each; nothing when a factor of degree three or more is left without
// either.
std::optional<std::vector<CharRoot>> numeric_char_roots(std::span<const double> coefficients);
void push_real_root(std::vector<CharRoot>& roots, double v);
void push_quadratic_roots(std::vector<CharRoot>& roots, double a, double b, double c);
// Division by λ² + s·λ + t: (quotient lowest degree first, remainder (λ coefficient, constant)).
std::pair<std::vector<double>, std::pair<double, double>> divide_by_quadratic(std::span<const double> p, double s,
                                                                              double t);
// The basis functions of the roots, in root order.
IdList numeric_basis(const ExprPool& pool, std::span<const CharRoot> roots, ExprId x);

// An integer when v is integral, else the first n/d with d = 2 … 12 within 1e-9, else the
// 53-bit Float v.
ExprId exact_from_f64(const ExprPool& pool, double v);
ExprId scaled_x(const ExprPool& pool, ExprId x, double r);
ExprId exp_of_f64_rate(const ExprPool& pool, ExprId x, double r);
ExprId power_of_x(const ExprPool& pool, ExprId x, double r);

// ---------------------------------------------------------------- exact rational coefficients

// Every coefficient is an Integer or a Rational literal (and there is at least one).
bool all_rational_literals(const ExprPool& pool, std::span<const ExprId> coefficients);

enum class ExactBasisFailure : std::uint8_t { HighDegreeFactor, Stopped };

// The basis of Σ c_k·y^(k) = 0 for rational c_k from the exact roots of the characteristic
// polynomial: e^(r·x) for a rational root, e^(r·x) for each real root (−b ± √Δ)/2 of an
// irreducible quadratic factor, e^(α·x)·cos(β·x) and e^(α·x)·sin(β·x) for a pair α ± iβ, each
// times 1, x, x², … up to its multiplicity. HighDegreeFactor when an irreducible factor over
// the rationals has degree three or more; Stopped on a budget stop (noted, ode/stop.hpp).
std::expected<IdList, ExactBasisFailure> rational_characteristic_basis(const ExprPool& pool,
                                                                        std::span<const ExprId> coefficients,
                                                                        ExprId x);

// A particular solution of Σ c_k·y^(k) = g for rational c_k when g is a sum of terms
// q·K·x^j·e^(a·x)·(cos|sin)(b·x) with rational q, a and b in ℚ(√m) and K free of x: exact, by
// inverting the operator on each group of terms of the same a, b, function and K. None for any
// other forcing, and on a budget stop (noted).
std::optional<ExprId> rational_particular_solution(const ExprPool& pool, std::span<const ExprId> coefficients,
                                                   ExprId g, ExprId x);
// The same for f64 coefficients, each read as the binary fraction it is: the operator is
// inverted exactly and the solution's coefficients are rounded to 53-bit Floats once, at the
// end (integers and fractions of denominator at most 12 are kept as they are); when every
// coefficient is an integer or a fraction of denominator at most 8 the solution stays exact.
std::optional<ExprId> float_particular_solution(const ExprPool& pool, std::span<const double> coefficients, ExprId g,
                                                ExprId x);

// ---------------------------------------------------------------- solvers

std::expected<std::vector<DsolveSolution>, DsolveError> solve_constant_coefficient(
    const ExprPool& pool, const DsolveProblem& problem, std::span<const ExprId> coefficients, ExprId g,
    ConstantNamer& namer, DsolveContext& context);

// A particular solution of Σ c_k·y^(k) = g given the homogeneous basis.
std::expected<ExprId, DsolveError> particular_solution(const ExprPool& pool, std::span<const ExprId> basis,
                                                       std::span<const ExprId> coefficients, ExprId g,
                                                       const DsolveProblem& problem);
std::optional<double> linear_rate(const ExprPool& pool, ExprId u, ExprId x);
std::optional<std::uint64_t> forcing_degree_in(const ExprPool& pool, ExprId e, ExprId x);
// Gaussian elimination with partial pivoting in f64; none when a pivot is below 1e-12.
std::optional<std::vector<double>> solve_dense_f64(const std::vector<std::vector<double>>& rows,
                                                   std::span<const double> values);

std::expected<std::vector<DsolveSolution>, DsolveError> solve_second_order(const ExprPool& pool,
                                                                           const DsolveProblem& problem,
                                                                           ConstantNamer& namer,
                                                                           DsolveContext& context);

// y_p = Σ y_i·∫ W_i·g/W dx for the normalised equation; none for an empty or dependent basis.
std::expected<std::optional<ExprId>, DsolveError> variation_of_parameters(const ExprPool& pool,
                                                                          std::span<const ExprId> basis, ExprId g,
                                                                          ExprId x);
// The determinant of the n×n matrix made of the first n entries of n rows, by cofactors along
// the first row.
ExprId cofactor_det(const ExprPool& pool, const std::vector<IdList>& rows, std::size_t n);

}  // namespace talvoro
