// Incomplete elliptic integrals in antiderivatives on y² = P, P a cubic or quartic.
//
//   legendre_reduce      ∫ dx/√P = s·F(φ(x), m) on an interval of x, from the f64 roots of P:
//                        the amplitude φ (asin, acos or atan of an algebraic function of x), the
//                        factor s, the parameter m, the interval and the poles of φ's argument.
//   two_pair_transform   the real Möbius map t = (αx + β)/(γx + δ) that takes P without real
//                        roots to a constant times (1 + t²)(1 + λ²t²).
//   build_validation_plan the gate's sample points on the interval where P > 0.
//   elliptic_first_kind_output   κ/√P (κ constant) → κ·s·EllipticF(φ, m), gate-verified.
//   elliptic_higher_kind_output  B·√P (B rational) → a fitted combination of S(x)·y, EllipticF,
//                        EllipticE, EllipticPi and logarithms, gate-verified.
// The numbers come from f64 root finding and become exact constants through recognize_constant;
// nothing leaves without the numeric gate's acceptance on the reduction's interval, and an answer
// that would need a constant without a closed form (an f64 written as a binary fraction, true
// only to rounding) is declined.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "integrate/gate.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct LegendreReduction {
  double scale = 0;
  double parameter = 0;
  ExprId amplitude = 0;
  std::vector<double> extra_points;  // poles of the amplitude's argument, avoided by samples
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  // Every constant of the amplitude was recognised in closed form (none is an f64's binary value).
  bool exact = true;
};

struct TwoPairTransform {
  double alpha = 0, beta = 0, gamma = 0, delta = 0, parameter = 0, scale = 0;
};

struct SampleDomain {
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  std::vector<double> excluded;
};

// An elliptic antiderivative, the open interval of x on which it holds, and the points inside it
// where the amplitude jumps (the answer holds on either side of each).
struct EllipticOutput {
  ExprId value = 0;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  std::vector<double> excluded;
};

// p: f64 coefficients, constant term first, of degree 3 or 4; lc its leading coefficient.
std::optional<LegendreReduction> legendre_reduce(const ExprPool& pool, const std::vector<double>& p, int degree,
                                                 ExprId x, double lc);
// P = lc·((x − b1)² + a1²)·((x − b2)² + a2²).
std::optional<TwoPairTransform> two_pair_transform(double b1, double a1, double b2, double a2, double lc);
GateSamples build_validation_plan(const std::vector<double>& p, const SampleDomain& domain);

// The integrand is A + B·sqrt(P_expr); opts are the verification options of the caller.
std::optional<EllipticOutput> elliptic_first_kind_output(const ExprPool& pool, ExprId A, ExprId B, ExprId P_expr,
                                                         ExprId x, const GateOptions& opts);

std::optional<EllipticOutput> elliptic_higher_kind_output(const ExprPool& pool, ExprId A, ExprId B, ExprId P_expr,
                                                          ExprId x, const GateOptions& opts);

// The pole of the argument inside legendre_reduce's amplitude, when its shape has one.
std::optional<double> amplitude_pole(const std::vector<double>& p, int degree);
// The real roots of den where num does not vanish (1e-7), repeats within 1e-6 dropped.
std::vector<double> real_poles(const std::vector<double>& num, const std::vector<double>& den);
// The third-kind pairs (x0, n = 1/sin²φ(x0)) of the poles away from the real roots of P.
std::vector<std::pair<double, double>> pi_characteristics(const std::vector<double>& poles,
                                                          const std::vector<double>& real_roots, ExprId phi, ExprId x,
                                                          const ExprPool& pool);
// For each pair, a point x1 ≠ x0 of [−40, 40] with sin²φ(x1) = sin²φ(x0), where one exists.
std::vector<double> partner_points(const std::vector<std::pair<double, double>>& pairs, ExprId phi, ExprId x,
                                   const ExprPool& pool);
// The fitting grid −4, −4 + 0.137, … ≤ 6 inside the domain, where P > 1e-6 and |den| > 0.001.
std::vector<double> grid_sample_points(const std::vector<double>& p, const std::vector<double>& den,
                                       const SampleDomain& domain);

}  // namespace talvoro
