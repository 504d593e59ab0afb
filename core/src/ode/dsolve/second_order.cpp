// Linear coefficient extraction, the second-order solver (constant coefficients, Euler–Cauchy,
// reduction of order) and variation of parameters.
#include <array>
#include <cmath>
#include <utility>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/linear.hpp"
#include "ode/dsolve/quadrature.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/stop.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

// Reports the stop already noted, so a spent budget reaches the caller as Stopped and not as a
// mathematical failure.
std::unexpected<DsolveError> so_stop() { return std::unexpected(DsolveError::stopped(ode_detail::noted_stop())); }

bool so_free_of(const ExprPool& pool, ExprId e, ExprId x) { return !involves(pool, e, x); }


// e as the product of the irreducible factors of its numerator and denominator over its
// generators (its exponentials, functions and constants), simplified without expansion and by
// the trigonometric rules; e itself when it is no rational function of them or does not factor.
ExprId factored_over_generators(const ExprPool& pool, ExprId e) {
  IdList gens;
  collect_generators(pool, e, gens);
  if (gens.empty()) return e;
  auto rf = expr_to_rational_function(pool, e, gens);
  if (!rf) return e;
  // The integer content goes in first, so the product equals the polynomial and not just a
  // constant multiple of it. A failed factorisation of either part makes the caller return e
  // unchanged.
  const auto product = [&](const MultiPoly& p) -> std::optional<ExprId> {
    auto fac = MultiPoly::factor_z(p);
    if (!fac) return std::nullopt;
    IdList factors{integer_to_expr(pool, fac->first)};
    for (const auto& [f, m] : fac->second)
      factors.push_back(pow(pool, MultiPoly::to_expr(f, pool), int_node(pool, static_cast<std::int64_t>(m))));
    return mul(pool, std::move(factors));
  };
  const auto num = product(rf->numer);
  const auto den = product(rf->denom);
  if (!num || !den) return e;
  // cos²(βx) + sin²(βx), a factor of the Wronskian of a damped oscillation, is 1.
  const ExprId quotient = simplify_value(pool, mul(pool, {*num, pow(pool, *den, int_node(pool, -1))}));
  return simplify_trig(quotient, pool).value;
}

}  // namespace

// ---------------------------------------------------------------- coefficient extraction

std::expected<LinearOde, DsolveError> linear_coefficients(const ExprPool& pool, const DsolveProblem& problem) {
  // Index 0 is y and index k its k-th derivative; out.coefficients takes over this order, and the
  // solvers rely on it.
  IdList vars{problem.y};
  vars.insert(vars.end(), problem.derivs.begin(), problem.derivs.end());
  auto mentions_unknown = [&](ExprId e) {
    for (ExprId v : vars)
      if (involves(pool, e, v)) return true;
    return false;
  };
  LinearOde out;
  for (ExprId v : vars) {
    auto d = diff_for_dsolve(pool, problem.equation, v);
    if (!d) return std::unexpected(std::move(d.error()));
    // The partial derivative by an unknown is its coefficient, so it must be free of all unknowns.
    // For y'' + y·y' the derivative by y is y', which is refused.
    if (mentions_unknown(*d))
      return std::unexpected(DsolveError::unsupported("equation is not linear in y and its derivatives"));
    out.coefficients.push_back(expand_simplify(pool, *d));
  }
  // Removing coefficient times unknown leaves the forcing part with the wrong sign. For x·y' + y −
  // x² = 0 the coefficients are 1 and x, the residual is −x², and the right side becomes x².
  ExprId residual = problem.equation;
  for (std::size_t k = 0; k < vars.size(); ++k)
    residual = subtract_expanded(pool, residual, expand_simplify(pool, mul(pool, {out.coefficients[k], vars[k]})));
  // The partial derivatives alone do not settle the split: an unknown that did not cancel in the
  // residual would otherwise end up in the right side.
  if (mentions_unknown(residual)) return std::unexpected(DsolveError::unsupported("equation is not affine in derivatives"));
  out.rhs = expand_simplify(pool, neg_node(pool, residual));
  return out;
}

// ---------------------------------------------------------------- variation of parameters

ExprId cofactor_det(const ExprPool& pool, const std::vector<IdList>& rows, std::size_t n) {
  // Expansion along the first row, with the empty determinant 1. The cases up to n = 2 are closed
  // forms that end the recursion, whose cost grows like n!.
  if (n == 0) return int_node(pool, 1);
  if (n == 1) return rows[0][0];
  if (n == 2) {
    const ExprId p = expand_simplify(pool, mul(pool, {rows[0][0], rows[1][1]}));
    const ExprId q = expand_simplify(pool, mul(pool, {rows[0][1], rows[1][0]}));
    return expand_simplify(pool, add(pool, {p, neg_node(pool, q)}));
  }
  IdList terms;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ode_detail::checkpoint()) return int_node(pool, 0);
    // Testing the entry before building its minor saves the whole recursive determinant below it.
    if (is_zero_expanded(pool, rows[0][i])) continue;
    std::vector<IdList> minor;
    for (std::size_t r = 1; r < n; ++r) {
      IdList row;
      for (std::size_t c = 0; c < n; ++c)
        if (c != i) row.push_back(rows[r][c]);
      minor.push_back(std::move(row));
    }
    const ExprId sign = int_node(pool, i % 2 == 0 ? 1 : -1);
    terms.push_back(mul(pool, {sign, rows[0][i], cofactor_det(pool, minor, n - 1)}));
  }
  return terms.empty() ? int_node(pool, 0) : expand_simplify(pool, add(pool, terms));
}

std::expected<std::optional<ExprId>, DsolveError> variation_of_parameters(const ExprPool& pool,
                                                                          std::span<const ExprId> basis, ExprId g,
                                                                          ExprId x) {
  const std::size_t n = basis.size();
  if (n == 0) return std::optional<ExprId>{};
  // rows[h] holds the h-th derivatives of the basis, built from the row before it, so the
  // determinant of the n rows is the Wronskian.
  std::vector<IdList> rows{IdList(basis.begin(), basis.end())};
  for (std::size_t h = 1; h < n; ++h) {
    IdList row;
    for (ExprId e : rows.back()) {
      auto d = diff_for_dsolve(pool, e, x);
      if (!d) return std::unexpected(std::move(d.error()));
      row.push_back(*d);
    }
    rows.push_back(std::move(row));
  }
  const ExprId w = cofactor_det(pool, rows, n);
  // cofactor_det returns 0 on a stop, so the stop has to be ruled out before a zero is read as a
  // dependent basis.
  if (ode_detail::stop_noted()) return so_stop();
  // A vanishing Wronskian is a decline (empty optional), not an error: the basis gives no
  // particular solution, and the caller may try another method.
  if (is_zero_expanded(pool, w)) return std::optional<ExprId>{};
  const ExprId w_tilde = integrand_forms(pool, w).back();
  // The Wronskian of exponentials with constant rates written as the sum of its terms
  // (−e^(r₁x)·e^(r₂x)/π − log 2·e^(r₁x)·e^(r₂x)) is no monomial of the exponentials to the
  // integrator, which then refuses ∫ b/w: as a product of its factors it is one.
  const ExprId w_factored = factored_over_generators(pool, w);
  IdList terms;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ode_detail::checkpoint()) return so_stop();
    std::vector<IdList> wi_rows = rows;
    // Cramer's rule: column i is replaced by (0, …, 0, 1), and the particular solution is the sum
    // of y_i·∫ W_i·g/W. For cos x and sin x, W is 1, W_0 is −sin x and W_1 is cos x. This holds
    // for a leading coefficient of 1, so g must already be divided by it.
    for (std::size_t r = 0; r < n; ++r) wi_rows[r][i] = int_node(pool, r + 1 == n ? 1 : 0);
    const ExprId wi = cofactor_det(pool, wi_rows, n);
    if (is_zero_expanded(pool, wi)) continue;
    const ExprId b = expand_simplify(pool, mul(pool, {wi, g}));
    // Three spellings of the same integrand over w, its last rewritten form and its factored form;
    // quadrature takes the first that closes.
    const std::array<ExprId, 3> integrands{divide_expanded(pool, b, w), divide_expanded(pool, b, w_tilde),
                                           simplify_value(pool, mul(pool, {b, pow(pool, w_factored, int_node(pool, -1))}))};
    auto integral = quadrature(pool, integrands, x);
    if (!integral) return std::unexpected(std::move(integral.error()));
    terms.push_back(mul(pool, {basis[i], *integral}));
  }
  if (terms.empty()) return std::optional<ExprId>{int_node(pool, 0)};
  return std::optional<ExprId>{expand_simplify(pool, add(pool, terms))};
}

// ---------------------------------------------------------------- second order

namespace {

// The general solution C1·y1 + C2·y2 plus a particular solution by variation of parameters,
// verified; none (a decline) when no particular solution is found or the check fails.
std::expected<std::optional<DsolveSolution>, DsolveError> solve_from_basis_pair(
    const ExprPool& pool, const DsolveProblem& problem, ExprId y1, ExprId y2, ExprId lead, ExprId g,
    std::string_view method, ConstantNamer& namer) {
  const ExprId c1 = fresh_constant(namer, pool);
  const ExprId c2 = fresh_constant(namer, pool);
  const ExprId yh = expand_simplify(pool, add(pool, {mul(pool, {c1, y1}), mul(pool, {c2, y2})}));
  ExprId y = yh;
  // A homogeneous equation needs no integral. Otherwise g is divided by the leading coefficient
  // here, as variation_of_parameters expects the right side of the monic equation.
  if (!is_zero_expanded(pool, g)) {
    auto yp = variation_of_parameters(pool, std::array<ExprId, 2>{y1, y2}, divide_expanded(pool, g, lead), problem.x);
    if (!yp) return std::unexpected(std::move(yp.error()));
    if (!*yp) return std::optional<DsolveSolution>{};
    y = expand_simplify(pool, add(pool, {yh, **yp}));
  }
  auto v = verify_explicit_solution(pool, problem, y, std::array<ExprId, 2>{c1, c2});
  if (!v) {
    // A stop must travel on as an error, while a failed check is a decline that lets the
    // Euler–Cauchy branch give way to reduction of order.
    if (v.error().is_stop()) return std::unexpected(std::move(v.error()));
    return std::optional<DsolveSolution>{};
  }
  return std::optional<DsolveSolution>{DsolveSolution{IdList{c1, c2}, SolutionForm::Explicit, y, method}};
}

DsolveError second_order_final_error() {
  return DsolveError::unsupported(
      "second-order equation is neither constant-coefficient nor Euler–Cauchy, and no first solution was found for "
      "reduction of order");
}

// The points are positive, so log x and x^(1/2) are real there, and none is an integer, so poles
// at 0, 1 or 2 are not hit.
constexpr std::array<double, 5> kReductionProbePoints = {0.37, 0.81, 1.29, 1.73, 2.11};

}  // namespace

// Tries the methods from the most specific to the most general. An error from a method ends the
// search at once; a decline from the Euler–Cauchy pair falls through to reduction of order, and a
// decline there gives the final Unsupported error.
std::expected<std::vector<DsolveSolution>, DsolveError> solve_second_order(const ExprPool& pool,
                                                                           const DsolveProblem& problem,
                                                                           ConstantNamer& namer,
                                                                           DsolveContext& context) {
  const ExprId x = problem.x;
  auto lin = linear_coefficients(pool, problem);
  if (!lin) return std::unexpected(std::move(lin.error()));
  const ExprId c0 = lin->coefficients[0];
  const ExprId c1 = lin->coefficients[1];
  const ExprId c2 = lin->coefficients[2];
  const ExprId g = lin->rhs;
  // With constant coefficients the result is returned as it is, failure included; the methods
  // below are not tried.
  if (so_free_of(pool, c0, x) && so_free_of(pool, c1, x) && so_free_of(pool, c2, x))
    return solve_constant_coefficient(pool, problem, lin->coefficients, g, namer, context);

  auto single = [](DsolveSolution s) { return std::vector<DsolveSolution>{std::move(s)}; };

  // Euler–Cauchy: c_k = α_k·x^k with numeric α_k.
  const ExprId a0 = expand_simplify(pool, c0);
  // Dividing by x and x² leaves a number exactly when the coefficient has Euler–Cauchy form. A
  // quotient that still holds x, or has no literal f64 value, sends the equation on to reduction
  // of order.
  const ExprId a1 = expand_simplify(pool, mul(pool, {c1, pow(pool, x, int_node(pool, -1))}));
  const ExprId a2 = expand_simplify(pool, mul(pool, {c2, pow(pool, x, int_node(pool, -2))}));
  auto numeric_coefficient = [&](ExprId a, double& out) {
    if (!so_free_of(pool, a, x)) return false;
    const std::optional<double> v = literal_to_f64(pool, a);
    if (!v) return false;
    out = *v;
    return true;
  };
  double alpha0 = 0.0;
  double alpha1 = 0.0;
  double alpha2 = 0.0;
  if (numeric_coefficient(a0, alpha0) && numeric_coefficient(a1, alpha1) && numeric_coefficient(a2, alpha2) &&
      alpha2 != 0.0) {
    // The indicial equation α₂·r² + (α₁ − α₂)·r + α₀ = 0 of x^r.
    const double big_b = alpha1 - alpha2;
    // For x²·y'' − 2y = 0 the α are −2, 0, 1, so big_b is −1, disc is 9 and the roots are 2 and
    // −1: the basis is x² and 1/x.
    const double disc = big_b * big_b + (alpha2 * -4.0) * alpha0;
    const ExprId ell = func1(pool, "log", x);
    ExprId y1 = 0;
    ExprId y2 = 0;
    if (disc > 1e-10) {
      const double r1 = (std::sqrt(disc) - big_b) / (2.0 * alpha2);
      const double r2 = (-big_b - std::sqrt(disc)) / (2.0 * alpha2);
      y1 = expand_simplify(pool, pow(pool, x, exact_from_f64(pool, r1)));
      y2 = expand_simplify(pool, pow(pool, x, exact_from_f64(pool, r2)));
    } else if (std::fabs(disc) <= 1e-10) {
      // A discriminant within 1e-10 of zero counts as a double root r, where the second solution
      // is x^r·log x. For x²·y'' − x·y' + y = 0, big_b is −2, disc is 0 and the basis is x, x·log
      // x.
      y1 = power_of_x(pool, x, -big_b / (2.0 * alpha2));
      y2 = expand_simplify(pool, mul(pool, {y1, ell}));
    } else {
      // Complex roots a ± b·i give x^a·cos(b·log x) and x^a·sin(b·log x). For x²·y'' + x·y' + y =
      // 0, disc is −4, so a is 0 and b is 1.
      const double a = -big_b / (2.0 * alpha2);
      const double b = std::sqrt(-disc) / (2.0 * alpha2);
      const ExprId m = power_of_x(pool, x, a);
      const ExprId theta = expand_simplify(pool, mul(pool, {exact_from_f64(pool, b), ell}));
      y1 = expand_simplify(pool, mul(pool, {m, func1(pool, "cos", theta)}));
      y2 = expand_simplify(pool, mul(pool, {m, func1(pool, "sin", theta)}));
    }
    auto pair = solve_from_basis_pair(pool, problem, y1, y2, c2, g, "euler_cauchy", namer);
    if (!pair) return std::unexpected(std::move(pair.error()));
    if (*pair) return single(std::move(**pair));
  }
  if (!ode_detail::checkpoint()) return so_stop();

  // Reduction of order from the first of fourteen simple functions that solves y'' + p·y' + q·y = 0.
  if (is_zero_expanded(pool, c2)) return std::unexpected(second_order_final_error());
  // integrand_forms has at least one entry, so back() is defined; it picks the most rewritten
  // form, which gives the residual below a better chance to cancel.
  const ExprId p = integrand_forms(pool, divide_expanded(pool, c1, c2)).back();
  const ExprId q = integrand_forms(pool, divide_expanded(pool, c0, c2)).back();
  // The order matters: the first function that passes becomes y1, even if a later one would also
  // solve the equation.
  IdList candidates{int_node(pool, 1), x};
  for (ExprId e : {int_node(pool, 2), int_node(pool, 3), int_node(pool, -1), int_node(pool, -2), rat_node(pool, 1, 2)})
    candidates.push_back(expand_simplify(pool, pow(pool, x, e)));
  for (std::int64_t k : {1, -1, 2, -2})
    candidates.push_back(expand_simplify(pool, func1(pool, "exp", expand_simplify(pool, mul(pool, {int_node(pool, k), x})))));
  for (std::string_view f : {"sin", "cos", "log"}) candidates.push_back(func1(pool, f, x));
  std::optional<ExprId> first;
  for (ExprId u : candidates) {
    if (!ode_detail::checkpoint()) return so_stop();
    if (is_zero_expanded(pool, u)) continue;
    auto du = diff_for_dsolve(pool, u, x);
    if (!du) return std::unexpected(std::move(du.error()));
    auto ddu = diff_for_dsolve(pool, *du, x);
    if (!ddu) return std::unexpected(std::move(ddu.error()));
    // The residual u'' + p·u' + q·u. For (1 − x)·y'' + x·y' − y = 0, p is x/(1 − x) and q is −1/(1
    // − x), so u = x leaves p + q·x = 0 and is accepted.
    const ExprId rho = integrand_forms(
        pool, expand_simplify(pool, add(pool, {*ddu, expand_simplify(pool, mul(pool, {p, *du})),
                                               expand_simplify(pool, mul(pool, {q, u}))})))
                           .back();
    // A residual that expansion cannot reduce to zero gets a numeric test. A point without a value
    // rejects the candidate, a non-finite value is passed over, and a modulus above 1e-9 rejects
    // it.
    bool accepted = is_zero_expanded(pool, rho);
    if (!accepted) {
      int counted = 0;
      bool rejected = false;
      for (double x0 : kReductionProbePoints) {
        RealBindings b;
        b[x] = x0;
        const std::optional<double> v = sample_eval_real(pool, rho, b);
        if (!v) {
          rejected = true;
          break;
        }
        if (!std::isfinite(*v)) continue;
        if (std::fabs(*v) > 1e-9) {
          rejected = true;
          break;
        }
        ++counted;
      }
      // At least three of the five points must have given a finite, near-zero value, so a residual
      // that is mostly undefined at the points does not pass for lack of evidence.
      accepted = !rejected && counted >= 3;
    }
    if (accepted) {
      first = u;
      break;
    }
  }
  if (!first || is_zero_expanded(pool, *first)) {
    // A stop noted during the search takes precedence over the claim that no first solution
    // exists.
    if (ode_detail::stop_noted()) return so_stop();
    return std::unexpected(second_order_final_error());
  }
  // The second solution is y1·∫ e^(−∫p)/y1². In the example above with y1 = x, the weight is (1 −
  // x)·e^x up to sign, the integral is −e^x/x, and y2 is e^x up to sign.
  const ExprId y1 = *first;
  auto big_i = quadrature(pool, std::array<ExprId, 1>{p}, x);
  if (!big_i) return std::unexpected(std::move(big_i.error()));
  // Folding turns logarithms into powers the integrator can handle: p = 2/x gives ∫p = 2·log x and
  // the weight x^(−2).
  const ExprId w = exp_folding_logs(pool, expand_simplify(pool, neg_node(pool, *big_i)));
  const ExprId integrand = divide_expanded(pool, w, expand_simplify(pool, pow(pool, y1, int_node(pool, 2))));
  auto v = quadrature(pool, std::array<ExprId, 1>{integrand}, x);
  if (!v) return std::unexpected(std::move(v.error()));
  if (is_zero_expanded(pool, *v)) return std::unexpected(second_order_final_error());
  const ExprId y2 = expand_simplify(pool, mul(pool, {y1, *v}));
  // A quotient free of x means y2 is a multiple of y1, and the two would not span the general
  // solution.
  if (so_free_of(pool, expand_simplify(pool, divide_expanded(pool, y2, y1)), x))
    return std::unexpected(second_order_final_error());
  // The check inside also covers a y1 that was accepted on sampled values alone.
  auto pair = solve_from_basis_pair(pool, problem, y1, y2, c2, g, "reduction_of_order", namer);
  if (!pair) return std::unexpected(std::move(pair.error()));
  if (*pair) return single(std::move(**pair));
  if (ode_detail::stop_noted()) return so_stop();
  return std::unexpected(second_order_final_error());
}

}  // namespace talvoro
