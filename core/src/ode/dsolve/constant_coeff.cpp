// Constant-coefficient linear ODEs: the characteristic roots (numeric or symbolic), the basis,
// and particular solutions by undetermined coefficients.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_cost.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/f64_rules.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "series/constant_zero.hpp"
#include "series/zero_identity.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/linear.hpp"
#include "ode/dsolve/shared.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/stop.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

std::unexpected<DsolveError> cc_stop() { return std::unexpected(DsolveError::stopped(ode_detail::noted_stop())); }

// u rounded to the nearest integer, ties away from zero, clamped to the signed 64-bit range.
std::int64_t cc_saturating_round(double u) {
  const double r = std::round(u);
  if (!(r > -9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

double cc_horner(std::span<const double> p, double x) {
  double v = 0.0;
  for (std::size_t i = p.size(); i-- > 0;) v = v * x + p[i];
  return v;
}

// The sum of the moduli of the terms of p at x: the size that rounding in evaluating p there is
// relative to.
double cc_horner_size(std::span<const double> p, double x) {
  double v = 0.0;
  for (std::size_t i = p.size(); i-- > 0;) v = v * std::fabs(x) + std::fabs(p[i]);
  return v;
}

}  // namespace

// ---------------------------------------------------------------- exact reconstruction

ExprId exact_from_f64(const ExprPool& pool, double v) {
  if (v == std::round(v)) return int_node(pool, cc_saturating_round(v));
  // A small fraction within rounding of v, never 0 for a v that is not (a root 10⁻¹⁰ is no 0).
  for (int d = 2; d <= 12; ++d) {
    const double dv = static_cast<double>(d) * v, r = std::round(dv);
    if (r != 0 && std::fabs(dv - r) <= 1e-9 * std::fabs(r)) return rat_node(pool, cc_saturating_round(dv), d);
  }
  return float_from_f64(pool, 53, v);
}

ExprId scaled_x(const ExprPool& pool, ExprId x, double r) {
  return expand_simplify(pool, mul(pool, {exact_from_f64(pool, r), x}));
}

ExprId exp_of_f64_rate(const ExprPool& pool, ExprId x, double r) {
  if (r == 0.0) return int_node(pool, 1);
  return expand_simplify(pool, func1(pool, "exp", scaled_x(pool, x, r)));
}

ExprId power_of_x(const ExprPool& pool, ExprId x, double r) {
  return expand_simplify(pool, pow(pool, x, exact_from_f64(pool, r)));
}

// ---------------------------------------------------------------- numeric roots

void push_real_root(std::vector<CharRoot>& roots, double v) {
  for (CharRoot& r : roots)
    if (r.kind == CharRoot::Kind::Real && std::fabs(r.re - v) < 1e-7) {
      ++r.multiplicity;
      return;
    }
  roots.push_back(CharRoot{CharRoot::Kind::Real, v, 0.0, 1});
}

// The roots of a·λ² + b·λ + c. The coefficients are exact binary numbers however small (the
// float 10⁻¹² in y'' + 10⁻¹²·y is no 0); the discriminant counts as 0 only within the rounding
// of its own terms, b² and 4ac.
void push_quadratic_roots(std::vector<CharRoot>& roots, double a, double b, double c) {
  const double disc = (-4.0 * a) * c + b * b;
  if (std::fabs(disc) <= 8 * std::numeric_limits<double>::epsilon() * std::max(b * b, std::fabs(4.0 * a * c))) {
    push_real_root(roots, -b / (2.0 * a));
    push_real_root(roots, -b / (2.0 * a));
  } else if (disc > 0.0) {
    // The root of larger size from q = −(b + sign(b)·√disc)/2, the other as c/q: the textbook
    // formula subtracts nearly equal numbers for the small root when |4ac| ≪ b² (a small
    // leading coefficient), and keeps few of its digits.
    const double s = std::sqrt(disc);
    const double q = -0.5 * (b + std::copysign(s, b));
    push_real_root(roots, q / a);
    push_real_root(roots, c / q);
  } else {
    const double re = -b / (2.0 * a);
    const double im = std::fabs(std::sqrt(-disc) / (2.0 * a));
    for (CharRoot& r : roots)
      if (r.kind == CharRoot::Kind::Complex && std::fabs(r.re - re) < 1e-7 && std::fabs(r.im - im) < 1e-7) {
        ++r.multiplicity;
        return;
      }
    roots.push_back(CharRoot{CharRoot::Kind::Complex, re, im, 1});
  }
}

std::pair<std::vector<double>, std::pair<double, double>> divide_by_quadratic(std::span<const double> p, double s,
                                                                              double t) {
  const std::size_t n = p.size();
  if (n <= 2) {
    const double hi = n >= 2 ? p[1] : 0.0;
    const double lo = n >= 1 ? p[0] : 0.0;
    return {std::vector<double>{0.0}, {n >= 2 ? hi : lo, n >= 2 ? lo : 0.0}};
  }
  std::vector<double> r(p.rbegin(), p.rend());  // highest degree first
  std::vector<double> quotient;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h = r[i - 1];
    quotient.push_back(h);
    r[i] -= h * s;
    r[i + 1] -= h * t;
  }
  std::reverse(quotient.begin(), quotient.end());
  return {quotient, {r[n - 2], r[n - 1]}};
}

std::optional<std::vector<CharRoot>> numeric_char_roots(std::span<const double> coefficients) {
  std::vector<double> p(coefficients.begin(), coefficients.end());
  // Only a coefficient that is 0 is dropped: a float coefficient is the exact binary number it
  // holds, and 10⁻¹² as the leading one keeps the order of the equation.
  while (p.size() > 1 && p.back() == 0.0) p.pop_back();
  std::vector<CharRoot> roots;
  if (p.size() < 2) return roots;
  for (;;) {
    if (!ode_detail::checkpoint()) return roots;
    const std::size_t len = p.size();
    if (len < 2) return roots;
    if (len == 2) {
      push_real_root(roots, -p[0] / p[1]);
      return roots;
    }
    if (len == 3) {
      push_quadratic_roots(roots, p[2], p[1], p[0]);
      return roots;
    }
    bool deflated = false;
    for (int n = -12; n <= 12 && !deflated; ++n) {
      const double nd = static_cast<double>(n);
      for (double cand : {nd, nd * 0.5, nd / 3.0, nd * 0.25, nd / 5.0, nd / 6.0}) {
        // A root within rounding of the terms of p there (the verification of the answer
        // judges the rest).
        if (std::fabs(cc_horner(p, cand)) > 1e-9 * cc_horner_size(p, cand)) continue;
        push_real_root(roots, cand);
        // Synthetic division by λ − cand; the remainder is dropped.
        std::vector<double> q(len - 1);
        q[len - 2] = p[len - 1];
        for (std::size_t i = len - 2; i >= 1; --i) q[i - 1] = p[i] + cand * q[i];
        p = std::move(q);
        deflated = true;
        break;
      }
    }
    if (!deflated) {
      for (int s = -12; s <= 12 && !deflated; ++s)
        for (int t = -12; t <= 12; ++t) {
          auto [quotient, remainder] = divide_by_quadratic(p, s, t);
          double size = 0.0;
          for (double c : p) size = std::max(size, std::fabs(c));
          if (std::fabs(remainder.first) <= 1e-9 * size && std::fabs(remainder.second) <= 1e-9 * size) {
            push_quadratic_roots(roots, 1.0, s, t);
            p = std::move(quotient);
            deflated = true;
            break;
          }
        }
    }
    if (!deflated) return std::nullopt;
    if (p.size() < 2) return roots;
  }
}

IdList numeric_basis(const ExprPool& pool, std::span<const CharRoot> roots, ExprId x) {
  IdList basis;
  for (const CharRoot& r : roots) {
    if (r.kind == CharRoot::Kind::Real) {
      const ExprId b = exp_of_f64_rate(pool, x, r.re);
      for (std::uint64_t k = 0; k < r.multiplicity; ++k) {
        if (!ode_detail::checkpoint()) return basis;
        if (k == 0) basis.push_back(b);
        else basis.push_back(expand_simplify(pool, mul(pool, {pow(pool, x, int_node(pool, static_cast<std::int64_t>(k))), b})));
      }
      continue;
    }
    const ExprId e = r.re != 0.0 ? expand_simplify(pool, func1(pool, "exp", scaled_x(pool, x, r.re))) : int_node(pool, 1);
    const ExprId bx = expand_simplify(pool, mul(pool, {exact_from_f64(pool, r.im), x}));
    const ExprId c = func1(pool, "cos", bx);
    const ExprId s = func1(pool, "sin", bx);
    const ExprId ec = expand_simplify(pool, mul(pool, {e, c}));
    const ExprId es = expand_simplify(pool, mul(pool, {e, s}));
    for (std::uint64_t k = 0; k < r.multiplicity; ++k) {
      if (!ode_detail::checkpoint()) return basis;
      if (k == 0) {
        basis.push_back(ec);
        basis.push_back(es);
      } else {
        const ExprId xk = pow(pool, x, int_node(pool, static_cast<std::int64_t>(k)));
        basis.push_back(expand_simplify(pool, mul(pool, {xk, ec})));
        basis.push_back(expand_simplify(pool, mul(pool, {xk, es})));
      }
    }
  }
  return basis;
}

// ---------------------------------------------------------------- the solver

namespace {

// The value of a coefficient made of numeric literals by sums, products and integer powers
// (−1·2.0, which the simplifier leaves alone since a Float is opaque to it); none otherwise.
std::optional<double> numeric_literal_value(const ExprPool& pool, ExprId e, int depth) {
  if (std::optional<double> v = literal_to_f64(pool, e)) return v;
  if (depth > 64) return std::nullopt;
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Add || k == NodeKind::Mul) {
    double acc = k == NodeKind::Add ? 0.0 : 1.0;
    for (ExprId a : pool.args(e)) {
      std::optional<double> v = numeric_literal_value(pool, a, depth + 1);
      if (!v) return std::nullopt;
      acc = k == NodeKind::Add ? acc + *v : acc * *v;
    }
    return acc;
  }
  if (k == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer && pool.integer(pool.pow_exp(e)).fits_i64()) {
    std::optional<double> b = numeric_literal_value(pool, pool.pow_base(e), depth + 1);
    if (!b) return std::nullopt;
    return std::pow(*b, static_cast<double>(pool.integer(pool.pow_exp(e)).to_i64()));
  }
  return std::nullopt;
}

// e^(r·x): 1 when r is proved zero.
ExprId exp_of_rate(const ExprPool& pool, ExprId r, ExprId x) {
  if (zero_test(pool, r) == ZeroTest::Zero) return int_node(pool, 1);
  return expand_simplify(pool, func1(pool, "exp", expand_simplify(pool, mul(pool, {r, x}))));
}

// Records NonZero(e) unless e is a non-zero literal, a symbol-free expression proved non-zero,
// or settled by the caller's facts.
void record_nonzero_condition(const ExprPool& pool, ExprId e, DsolveContext& context) {
  if (const std::optional<double> v = literal_to_f64(pool, e); v && !(*v == 0.0)) return;
  if (!contains_symbol(pool, e) && zero_test(pool, e) == ZeroTest::NonZero) return;
  if (sign_from_facts(context.facts(), pool, e) != FactSign::Unknown) return;
  push_nonzero_condition(context, expand_simplify(pool, e));
}

struct SymbolicBasis {
  IdList basis;
  std::string_view method = "constant_coefficient_symbolic";
};

std::expected<SymbolicBasis, DsolveError> symbolic_basis(const ExprPool& pool, const DsolveProblem& problem,
                                                         std::span<const ExprId> coefficients,
                                                         DsolveContext& context) {
  const ExprId x = problem.x;
  IdList c;
  for (ExprId ck : coefficients) c.push_back(expand_simplify(pool, ck));
  while (c.size() > 1 && zero_test(pool, c.back()) == ZeroTest::Zero) c.pop_back();
  const std::size_t big_l = c.size() - 1;
  if (big_l == 0)
    return std::unexpected(
        DsolveError::unsupported("every derivative coefficient vanishes; this is an algebraic equation, not an ODE"));
  record_nonzero_condition(pool, c[big_l], context);
  std::size_t k0 = 0;
  while (k0 < big_l && zero_test(pool, c[k0]) == ZeroTest::Zero) ++k0;
  SymbolicBasis out;
  out.basis = power_list(pool, x, 0, k0);
  const std::size_t d = big_l - k0;
  if (!ode_detail::checkpoint()) return cc_stop();
  if (d == 0) return out;
  if (d == 1) {
    const ExprId a0 = c[k0];
    const ExprId a1 = c[k0 + 1];
    record_nonzero_condition(pool, a1, context);
    const ExprId r = divide_expanded(pool, neg_node(pool, a0), a1);
    out.basis.push_back(exp_of_rate(pool, r, x));
    return out;
  }
  if (d >= 3)
    return std::unexpected(DsolveError::unsupported(fmt::format(
        "characteristic polynomial has symbolic coefficients and degree {} after factoring out λ^{}; no closed-form "
        "roots exist beyond degree 2 for arbitrary symbolic coefficients, and this solver will not return an "
        "unverifiable root form",
        d, k0)));
  const ExprId a = c[k0 + 2];
  const ExprId b = c[k0 + 1];
  const ExprId cc = c[k0];
  const ExprId two_a = expand_simplify(pool, mul(pool, {int_node(pool, 2), a}));
  const ExprId disc = distribute_powers_then_simplify(
      add(pool, {pow(pool, b, int_node(pool, 2)), mul(pool, {int_node(pool, -4), a, cc})}), pool);
  const ExprId r = divide_expanded(pool, neg_node(pool, b), two_a);
  if (zero_test(pool, disc) == ZeroTest::Zero) {
    const ExprId y1 = exp_of_rate(pool, r, x);
    out.basis.push_back(y1);
    out.basis.push_back(expand_simplify(pool, mul(pool, {x, y1})));
    out.method = "constant_coefficient_symbolic_repeated_root";
    return out;
  }
  bool oscillatory = false;
  bool settled = false;
  const std::optional<double> lit = literal_to_f64(pool, disc);
  if (lit && *lit > 0.0) {
    settled = true;
  } else if (lit && *lit < 0.0) {
    oscillatory = true;
  } else {
    switch (sign_from_facts(context.facts(), pool, disc)) {
      case FactSign::Negative: oscillatory = true; break;
      case FactSign::Unknown: settled = is_provably_nonzero_constant(pool, disc); break;
      default: settled = true; break;
    }
  }
  if (oscillatory) {
    const ExprId w = expand_simplify(pool, neg_node(pool, disc));
    const ExprId beta = divide_expanded(pool, func1(pool, "sqrt", w), two_a);
    const ExprId e = exp_of_rate(pool, r, x);
    const ExprId bx = expand_simplify(pool, mul(pool, {beta, x}));
    out.basis.push_back(expand_simplify(pool, mul(pool, {e, func1(pool, "cos", bx)})));
    out.basis.push_back(expand_simplify(pool, mul(pool, {e, func1(pool, "sin", bx)})));
    out.method = "constant_coefficient_symbolic_oscillatory";
    return out;
  }
  const ExprId s = expand_simplify(pool, pow(pool, disc, rat_node(pool, 1, 2)));
  const ExprId r1 = divide_expanded(pool, add(pool, {neg_node(pool, b), s}), two_a);
  const ExprId r2 = divide_expanded(pool, add(pool, {neg_node(pool, b), neg_node(pool, s)}), two_a);
  out.basis.push_back(exp_of_rate(pool, r1, x));
  out.basis.push_back(exp_of_rate(pool, r2, x));
  if (settled) {
    out.method = "constant_coefficient_symbolic_distinct_roots";
  } else {
    push_nonzero_condition(context, disc);
    push_note(context, "the two exponentials coincide where the characteristic discriminant " +
                           expr_text(pool, disc) + " vanishes; there the general solution is C1·e^(" +
                           expr_text(pool, r) + "·" + expr_text(pool, x) + ") + C2·" + expr_text(pool, x) + "·e^(" +
                           expr_text(pool, r) + "·" + expr_text(pool, x) +
                           "), which this two-parameter family does not span");
  }
  return out;
}

// ---------------------------------------------------------------- closed constants

// A number written with closed forms (π, e, √2, log 2, sin 1): no symbol in it but π, no
// imaginary unit and no float.
bool cc_closed_constant(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (!symbols.empty() || occurs_in(pool, e, imaginary_unit(pool))) return false;
  return all_nodes(pool, e, [&](ExprId n) {
    switch (pool.kind(n)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Symbol:
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: return true;
      default: return false;
    }
  });
}

// A closed constant simplified with its integer powers of roots reduced (√2² is 2).
ExprId cc_closed_form(const ExprPool& pool, ExprId e) {
  const ExprId r = reduce_root_powers(pool, expand_simplify(pool, e));
  return expand_simplify(pool, r);
}

// Whether a closed constant is 0: proved 0 (true), shown not 0 by an enclosure (false), or
// neither (nothing).
std::optional<bool> cc_closed_is_zero(const ExprPool& pool, ExprId e) {
  if (std::optional<BigRat> q = expr_as_rational(pool, e)) return q->sign() == 0;
  const ConstantZeroVerdict z = decide_constant_zero(pool, e);
  if (z.kind == ConstantZero::Zero) return true;
  if (z.kind == ConstantZero::NonZero) return false;
  return std::nullopt;
}

DsolveError cc_undecided(const ExprPool& pool, std::string_view what, ExprId e) {
  return DsolveError::unsupported(fmt::format("{} {} of the characteristic polynomial is a closed constant that neither "
                                              "an exact identity nor its enclosures decide",
                                              what, expr_text(pool, e)));
}

// √w for a closed constant w > 0 with the square factors of w over its constants taken out:
// √(4π²) is 2π and √(8e) is 2·√(2e). The part taken out is given the sign that makes it positive
// (its enclosures decide it); √w as written where they do not, or where w does not factor.
// The largest square s² dividing n by the squares of the primes below 100 and a last
// perfect-square test: n becomes n/s², s is returned.
BigInt cc_square_part(BigInt& n) {
  BigInt root(1L);
  for (unsigned long q = 2; q < 100 && mpz_cmpabs_ui(n.get(), 1) > 0; ++q) {
    if (!mpz_probab_prime_p(BigInt(static_cast<long>(q)).get(), 10)) continue;
    while (mpz_divisible_ui_p(n.get(), q * q)) {
      mpz_divexact_ui(n.get(), n.get(), q * q);
      mpz_mul_ui(root.get(), root.get(), q);
    }
  }
  if (n.sign() > 0 && mpz_perfect_square_p(n.get())) {
    BigInt r;
    mpz_sqrt(r.get(), n.get());
    mpz_mul(root.get(), root.get(), r.get());
    n = BigInt(1L);
  }
  return root;
}

ExprId cc_closed_sqrt(const ExprPool& pool, ExprId w) {
  const ExprId plain = expand_simplify(pool, func1(pool, "sqrt", w));
  if (std::optional<BigRat> q = expr_as_rational(pool, w); q && q->sign() > 0) {
    // √(p/q) = (a/b)·√(p′/q′) for p = a²p′, q = b²q′.
    BigInt num = q->numerator(), den = q->denominator();
    const BigInt a = cc_square_part(num), b = cc_square_part(den);
    const ExprId outside = rational_to_expr(pool, BigRat(a, b));
    const BigRat rest(num, den);
    if (rest.is_one()) return outside;
    return expand_simplify(pool, mul(pool, {outside, func1(pool, "sqrt", rational_to_expr(pool, rest))}));
  }
  IdList gens;
  collect_generators(pool, w, gens);
  if (gens.empty()) return plain;
  auto rf = expr_to_rational_function(pool, w, gens);
  if (!rf) return plain;
  // (outside, inside) of one polynomial p = outside²·inside.
  const auto split = [&](const MultiPoly& p) -> std::optional<std::pair<ExprId, ExprId>> {
    auto fac = MultiPoly::factor_z(p);
    if (!fac) return std::nullopt;
    BigInt content = fac->first;
    const BigInt root = cc_square_part(content);
    IdList outside{integer_to_expr(pool, root)}, inside{integer_to_expr(pool, content)};
    for (const auto& [f, m] : fac->second) {
      const ExprId fe = MultiPoly::to_expr(f, pool);
      if (m >= 2) outside.push_back(pow(pool, fe, int_node(pool, static_cast<std::int64_t>(m / 2))));
      if (m % 2 == 1) inside.push_back(fe);
    }
    return std::pair{expand_simplify(pool, mul(pool, outside)), expand_simplify(pool, mul(pool, inside))};
  };
  const auto num = split(rf->numer);
  const auto den = split(rf->denom);
  if (!num || !den) return plain;
  ExprId out_part = cc_closed_form(pool, divide_expanded(pool, num->first, den->first));
  const std::optional<int> sign = real_constant_sign(pool, out_part);
  if (!sign || *sign == 0) return plain;
  if (*sign < 0) out_part = expand_simplify(pool, neg_node(pool, out_part));
  const ExprId in_part = cc_closed_form(pool, divide_expanded(pool, num->second, den->second));
  const ExprId root = expr_as_rational(pool, in_part) && expr_as_rational(pool, in_part)->is_one()
                          ? out_part
                          : mul(pool, {out_part, func1(pool, "sqrt", in_part)});
  return expand_simplify(pool, root);
}

// A characteristic root as a complex number (its real and imaginary parts), for telling the
// roots of different factors apart.
struct ClosedRoot {
  Cplx value;
};

// The basis of the factor c₀ + c₁·λ (+ c₂·λ²) of multiplicity m with closed-constant
// coefficients, its top coefficient not 0: e^(r·x) for the root r = −c₀/c₁; for a quadratic the
// discriminant Δ = c₁² − 4c₀c₂ is decided exactly when 0 (a double root −c₁/(2c₂)) and by its
// enclosures otherwise: Δ < 0 gives e^(αx)·cos(βx), e^(αx)·sin(βx) with α = −c₁/(2c₂),
// β = √(−Δ)/(2c₂), and Δ > 0 the two real exponentials. Each function times 1, x, …, x^(m−1).
std::expected<IdList, DsolveError> closed_factor_basis(const ExprPool& pool, ExprId x, std::span<const ExprId> c,
                                                       std::uint32_t m, std::vector<ClosedRoot>& roots) {
  IdList base;
  const auto root_value = [&](ExprId re, std::optional<ExprId> im) {
    const auto a = eval_complex(re, pool, ComplexBindings{});
    Cplx v{a ? a->re : std::nan(""), a ? a->im : 0.0};
    if (im) {
      const auto b = eval_complex(*im, pool, ComplexBindings{});
      v.im += b ? b->re : std::nan("");
    }
    roots.push_back(ClosedRoot{v});
  };
  if (c.size() == 2) {
    const ExprId r = cc_closed_form(pool, divide_expanded(pool, neg_node(pool, c[0]), c[1]));
    base.push_back(exp_of_rate(pool, r, x));
    root_value(r, std::nullopt);
  } else {
    const ExprId a = c[2], b = c[1], cc = c[0];
    const ExprId two_a = expand_simplify(pool, mul(pool, {int_node(pool, 2), a}));
    const ExprId disc = cc_closed_form(
        pool, distribute_powers_then_simplify(
                  add(pool, {pow(pool, b, int_node(pool, 2)), mul(pool, {int_node(pool, -4), a, cc})}), pool));
    const ExprId r = cc_closed_form(pool, divide_expanded(pool, neg_node(pool, b), two_a));
    const std::optional<bool> zero = cc_closed_is_zero(pool, disc);
    if (!zero) return std::unexpected(cc_undecided(pool, "the discriminant", disc));
    if (*zero) {
      // A double root: e^(r·x) times 1, x, …, x^(2m − 1).
      base.push_back(exp_of_rate(pool, r, x));
      root_value(r, std::nullopt);
      root_value(r, std::nullopt);
      m *= 2;
    } else {
      const std::optional<int> sign = real_constant_sign(pool, disc);
      if (!sign || *sign == 0) return std::unexpected(cc_undecided(pool, "the sign of the discriminant", disc));
      if (*sign < 0) {
        const ExprId w = cc_closed_form(pool, neg_node(pool, disc));
        const ExprId beta = cc_closed_form(pool, divide_expanded(pool, cc_closed_sqrt(pool, w), two_a));
        const ExprId e = exp_of_rate(pool, r, x);
        const ExprId bx = expand_simplify(pool, mul(pool, {beta, x}));
        base.push_back(expand_simplify(pool, mul(pool, {e, func1(pool, "cos", bx)})));
        base.push_back(expand_simplify(pool, mul(pool, {e, func1(pool, "sin", bx)})));
        root_value(r, beta);
        root_value(r, neg_node(pool, beta));
      } else {
        const ExprId s = cc_closed_sqrt(pool, disc);
        const ExprId r1 = cc_closed_form(pool, divide_expanded(pool, add(pool, {neg_node(pool, b), s}), two_a));
        const ExprId r2 =
            cc_closed_form(pool, divide_expanded(pool, add(pool, {neg_node(pool, b), neg_node(pool, s)}), two_a));
        base.push_back(exp_of_rate(pool, r1, x));
        base.push_back(exp_of_rate(pool, r2, x));
        root_value(r1, std::nullopt);
        root_value(r2, std::nullopt);
      }
    }
  }
  IdList basis;
  for (std::uint32_t k = 0; k < m; ++k) {
    if (!ode_detail::checkpoint()) return std::unexpected(DsolveError::stopped(ode_detail::noted_stop()));
    for (ExprId f : base)
      basis.push_back(k == 0 ? f
                             : expand_simplify(pool, mul(pool, {pow(pool, x, int_node(pool, static_cast<std::int64_t>(k))), f})));
  }
  return basis;
}

// The basis of Σ c_k·y^(k) = 0 for coefficients that are closed constants, read as the numbers
// they are: the constants of the characteristic polynomial are generators of a polynomial ring
// over Q (their values a point of it), the polynomial is factored there, and each factor of
// degree one or two in λ gives its roots by closed_factor_basis, every decision on a constant
// (is a coefficient 0, what sign has a discriminant) made exactly or by enclosures. A factor of
// degree three or more, a decision neither makes, and roots of different factors that the
// doubles do not tell apart are refused.
std::expected<IdList, DsolveError> closed_constant_basis(const ExprPool& pool, std::span<const ExprId> coefficients,
                                                         ExprId x) {
  IdList c;
  for (ExprId ck : coefficients) c.push_back(cc_closed_form(pool, ck));
  while (c.size() > 1) {
    const std::optional<bool> zero = cc_closed_is_zero(pool, c.back());
    if (!zero) return std::unexpected(cc_undecided(pool, "the leading coefficient", c.back()));
    if (!*zero) break;
    c.pop_back();
  }
  const std::size_t big_l = c.size() - 1;
  if (big_l == 0)
    return std::unexpected(
        DsolveError::unsupported("every derivative coefficient vanishes; this is an algebraic equation, not an ODE"));
  std::size_t k0 = 0;
  for (; k0 < big_l; ++k0) {
    const std::optional<bool> zero = cc_closed_is_zero(pool, c[k0]);
    if (!zero) return std::unexpected(cc_undecided(pool, "the coefficient", c[k0]));
    if (!*zero) break;
  }
  IdList basis = power_list(pool, x, 0, k0);
  const std::span<const ExprId> reduced(c.data() + k0, big_l - k0 + 1);
  std::vector<ClosedRoot> roots;
  std::vector<std::size_t> factor_of;  // the factor each root comes from
  const auto add_factor = [&](std::span<const ExprId> fc, std::uint32_t m, std::size_t index) -> std::optional<DsolveError> {
    auto b = closed_factor_basis(pool, x, fc, m, roots);
    if (!b) return b.error();
    basis.insert(basis.end(), b->begin(), b->end());
    factor_of.resize(roots.size(), index);
    return std::nullopt;
  };
  const std::size_t d = reduced.size() - 1;
  if (d == 0) return basis;
  if (d <= 2) {
    if (auto err = add_factor(reduced, 1, 0)) return std::unexpected(*err);
    return basis;
  }
  // λ first, then the constants' generators.
  const ExprId lambda = pool.intern_symbol("__characteristic_root", Domain::Complex, true);
  IdList terms;
  for (std::size_t j = 0; j <= d; ++j)
    terms.push_back(mul(pool, {reduced[j], pow(pool, lambda, int_node(pool, static_cast<std::int64_t>(j)))}));
  const ExprId poly = add(pool, terms);
  IdList gens{lambda};
  collect_generators(pool, poly, gens);
  auto rf = expr_to_rational_function(pool, poly, gens);
  const auto high_degree = [&] {
    return DsolveError::unsupported(fmt::format(
        "characteristic polynomial with closed-constant coefficients has a factor of degree ≥ 3 after factoring out "
        "λ^{}",
        k0));
  };
  if (!rf) return std::unexpected(high_degree());
  auto fac = MultiPoly::factor_z(rf->numer);
  if (!fac) return std::unexpected(high_degree());
  std::size_t index = 0;
  for (const auto& [f, m] : fac->second) {
    if (!ode_detail::checkpoint()) return std::unexpected(DsolveError::stopped(ode_detail::noted_stop()));
    // The coefficients of f in λ, polynomials in the constants.
    std::vector<MultiPoly> by_power;
    for (const auto& [e, coeff] : f.terms) {
      const std::size_t j = e.empty() ? 0 : e[0];
      if (by_power.size() <= j) by_power.resize(j + 1, MultiPoly{f.vars, {}});
      ExpVec rest = e;
      if (!rest.empty()) rest[0] = 0;
      while (!rest.empty() && rest.back() == 0) rest.pop_back();
      MultiPoly::add_term(by_power[j].terms, std::move(rest), coeff);
    }
    const std::size_t degree = by_power.empty() ? 0 : by_power.size() - 1;
    if (degree == 0) continue;
    if (degree > 2) return std::unexpected(high_degree());
    IdList fc;
    for (const MultiPoly& q : by_power) fc.push_back(cc_closed_form(pool, MultiPoly::to_expr(q, pool)));
    if (auto err = add_factor(fc, m, index++)) return std::unexpected(*err);
  }
  // Roots of different factors must differ: constants whose relations the ring does not see
  // (e² and exp(2)) could make two factors share a root, which would leave the basis short.
  for (std::size_t i = 0; i < roots.size(); ++i)
    for (std::size_t j = i + 1; j < roots.size(); ++j) {
      if (factor_of[i] == factor_of[j]) continue;
      const double dr = roots[i].value.re - roots[j].value.re, di = roots[i].value.im - roots[j].value.im;
      const double size = 1.0 + std::hypot(roots[i].value.re, roots[i].value.im);
      if (!(std::hypot(dr, di) > 1e-9 * size))
        return std::unexpected(DsolveError::unsupported(
            "two factors of the characteristic polynomial with closed-constant coefficients have roots that are not "
            "told apart"));
    }
  return basis;
}

}  // namespace

std::expected<std::vector<DsolveSolution>, DsolveError> solve_constant_coefficient(
    const ExprPool& pool, const DsolveProblem& problem, std::span<const ExprId> coefficients, ExprId g,
    ConstantNamer& namer, DsolveContext& context) {
  const ExprId x = problem.x;
  std::vector<double> numeric;
  for (ExprId ck : coefficients) {
    const std::optional<double> v = numeric_literal_value(pool, ck, 0);
    if (!v) break;
    numeric.push_back(*v);
  }
  IdList basis;
  std::string_view method = "constant_coefficient";
  // Rational coefficients: the roots and the particular solution in exact arithmetic, so that
  // neither a root beyond the small candidates nor a coefficient of a high-degree particular
  // solution depends on a floating-point search.
  const bool rational = all_rational_literals(pool, coefficients);
  // Closed constants (π², e, √2): numbers of known value, not parameters.
  const bool closed = !rational && numeric.size() != coefficients.size() &&
                      std::all_of(coefficients.begin(), coefficients.end(),
                                  [&](ExprId ck) { return cc_closed_constant(pool, ck); });
  if (rational) {
    auto exact = rational_characteristic_basis(pool, coefficients, x);
    if (!exact) {
      if (exact.error() == ExactBasisFailure::Stopped || ode_detail::stop_noted()) return cc_stop();
      return std::unexpected(DsolveError::unsupported("characteristic polynomial has an irreducible factor of degree ≥ 3"));
    }
    basis = std::move(*exact);
  } else if (numeric.size() == coefficients.size()) {
    std::optional<std::vector<CharRoot>> roots = numeric_char_roots(numeric);
    if (ode_detail::stop_noted()) return cc_stop();
    if (roots) {
      basis = numeric_basis(pool, *roots, x);
    } else {
      // The floating-point search tries small candidates only. Float coefficients that are
      // small fractions (50.0, 0.1) are read as those fractions and factored exactly; others
      // are refused for what the search could not do, not for a factor it could not know of.
      IdList rationalised;
      for (double v : numeric) rationalised.push_back(exact_from_f64(pool, v));
      if (!all_rational_literals(pool, rationalised))
        return std::unexpected(DsolveError::unsupported(
            "characteristic polynomial with Float coefficients has a factor of degree ≥ 3 with neither a small "
            "rational root nor a small integer quadratic factor"));
      auto exact = rational_characteristic_basis(pool, rationalised, x);
      if (!exact) {
        if (exact.error() == ExactBasisFailure::Stopped || ode_detail::stop_noted()) return cc_stop();
        return std::unexpected(DsolveError::unsupported("characteristic polynomial has an irreducible factor of degree ≥ 3"));
      }
      basis = std::move(*exact);
    }
  } else if (closed) {
    auto cb = closed_constant_basis(pool, coefficients, x);
    if (!cb) return std::unexpected(std::move(cb.error()));
    basis = std::move(*cb);
  } else {
    auto sb = symbolic_basis(pool, problem, coefficients, context);
    if (!sb) return std::unexpected(std::move(sb.error()));
    basis = std::move(sb->basis);
    method = sb->method;
  }
  if (!ode_detail::checkpoint()) return cc_stop();
  IdList constants;
  IdList terms;
  for (ExprId b : basis) {
    const ExprId c = fresh_constant(namer, pool);
    constants.push_back(c);
    terms.push_back(mul(pool, {c, b}));
  }
  const ExprId yh = terms.empty() ? int_node(pool, 0) : expand_simplify(pool, add(pool, terms));
  ExprId y = yh;
  if (!is_zero_expanded(pool, g)) {
    // Float coefficients: the operator inverted exactly on their binary values (a sampled
    // system for the undetermined coefficients of a high-degree ansatz loses all precision).
    std::optional<ExprId> exact = rational ? rational_particular_solution(pool, coefficients, g, x)
                                  : numeric.size() == coefficients.size()
                                      ? float_particular_solution(pool, numeric, g, x)
                                      : std::nullopt;
    if (ode_detail::stop_noted()) return cc_stop();
    if (exact) {
      y = expand_simplify(pool, add(pool, {yh, *exact}));
    } else if (closed) {
      // The sampled system of undetermined coefficients would give the constants as floats:
      // variation of parameters keeps them exact.
      const std::size_t order = problem.derivs.size();
      if (basis.size() != order || coefficients.size() <= order)
        return std::unexpected(DsolveError::unsupported(
            "could not find a particular solution (RHS not handled / integral did not close)"));
      auto vp = variation_of_parameters(pool, basis, divide_expanded(pool, g, coefficients[order]), x);
      if (!vp) return std::unexpected(std::move(vp.error()));
      if (!*vp)
        return std::unexpected(DsolveError::unsupported(
            "could not find a particular solution (RHS not handled / integral did not close)"));
      // Its integrals leave products of exponentials and sums of squares of a sine and a
      // cosine of one angle, which these rules write out.
      const ExprId written = simplify_trig(simplify_log_exp(**vp, pool, {}).value, pool).value;
      y = expand_simplify(pool, add(pool, {yh, written}));
    } else {
      auto yp = particular_solution(pool, basis, coefficients, g, problem);
      if (!yp) return std::unexpected(std::move(yp.error()));
      y = expand_simplify(pool, add(pool, {yh, *yp}));
    }
  }
  if (auto v = verify_explicit_solution(pool, problem, y, constants); !v) return std::unexpected(std::move(v.error()));
  return std::vector<DsolveSolution>{DsolveSolution{std::move(constants), SolutionForm::Explicit, y, method}};
}

// ---------------------------------------------------------------- undetermined coefficients

std::optional<double> linear_rate(const ExprPool& pool, ExprId u, ExprId x) {
  auto c = diff_for_dsolve(pool, u, x);
  if (!c || involves(pool, *c, x)) return std::nullopt;
  if (!is_zero_expanded(pool, subtract_expanded(pool, u, expand_simplify(pool, mul(pool, {*c, x}))))) return std::nullopt;
  return literal_to_f64(pool, *c);
}

namespace {

std::optional<std::uint64_t> forcing_degree_rec(const ExprPool& pool, ExprId e, ExprId x, int depth) {
  if (e == x) return 1;
  if (!occurs_below(pool, e, x)) return 0;
  if (depth > 4096) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      std::uint64_t best = 0;
      for (ExprId t : pool.args(e)) {
        std::optional<std::uint64_t> d = forcing_degree_rec(pool, t, x, depth + 1);
        if (!d) return std::nullopt;
        best = std::max(best, *d);
      }
      return best;
    }
    case NodeKind::Mul: {
      std::uint64_t sum = 0;
      for (ExprId f : pool.args(e)) {
        std::optional<std::uint64_t> d = forcing_degree_rec(pool, f, x, depth + 1);
        if (!d || __builtin_add_overflow(sum, *d, &sum)) return std::nullopt;
      }
      return sum;
    }
    case NodeKind::Pow: {
      if (pool.pow_base(e) != x) return std::nullopt;
      const ExprId n = pool.pow_exp(e);
      if (pool.kind(n) != NodeKind::Integer || !pool.integer(n).fits_i64() || pool.integer(n).to_i64() < 0)
        return std::nullopt;
      return static_cast<std::uint64_t>(pool.integer(n).to_i64());
    }
    default: return std::nullopt;
  }
}

bool cc_is_unary(const ExprPool& pool, ExprId f, std::string_view name) {
  return pool.kind(f) == NodeKind::Func && pool.func_name(f) == name && pool.arity(f) == 1;
}

struct Forcing {
  double a = 0.0;
  bool trig = false;
  double b = 0.0;
  ExprId poly = 0;
  std::uint64_t degree = 0;
};

std::optional<Forcing> analyse_forcing(const ExprPool& pool, ExprId g, ExprId x) {
  Forcing f;
  if (pool.kind(g) == NodeKind::Add) {
    if (std::optional<std::uint64_t> d = forcing_degree_in(pool, g, x)) {
      f.poly = g;
      f.degree = *d;
      return f;
    }
  }
  const IdList factors = pool.kind(g) == NodeKind::Mul ? IdList(pool.args(g).begin(), pool.args(g).end()) : IdList{g};
  IdList poly;
  for (ExprId factor : factors) {
    if (cc_is_unary(pool, factor, "exp")) {
      std::optional<double> r = linear_rate(pool, pool.args(factor)[0], x);
      if (!r) return std::nullopt;
      f.a += *r;
    } else if (cc_is_unary(pool, factor, "cos") || cc_is_unary(pool, factor, "sin")) {
      // A second sine or cosine factor would need an ansatz of several frequencies: the
      // forcing goes to variation of parameters instead.
      if (f.trig) return std::nullopt;
      std::optional<double> r = linear_rate(pool, pool.args(factor)[0], x);
      if (!r) return std::nullopt;
      f.b = std::fabs(*r);
      f.trig = true;
    } else {
      if (involves(pool, factor, x) && !forcing_degree_in(pool, factor, x)) return std::nullopt;
      poly.push_back(factor);
    }
  }
  f.poly = poly.empty() ? int_node(pool, 1) : expand_simplify(pool, mul(pool, poly));
  std::optional<std::uint64_t> d = forcing_degree_in(pool, f.poly, x);
  if (!d) return std::nullopt;
  f.degree = *d;
  return f;
}

// How often the forcing's exponential-trigonometric factor occurs among the basis functions.
std::uint64_t resonance_count(const ExprPool& pool, std::span<const ExprId> basis, const Forcing& f, ExprId x) {
  std::uint64_t s = 0;
  for (ExprId u : basis) {
    const IdList factors = pool.kind(u) == NodeKind::Mul ? IdList(pool.args(u).begin(), pool.args(u).end()) : IdList{u};
    double rate = 0.0;
    bool trig = false;
    double freq = 0.0;
    for (ExprId factor : factors) {
      if (cc_is_unary(pool, factor, "exp")) {
        if (std::optional<double> r = linear_rate(pool, pool.args(factor)[0], x)) rate += *r;
      } else if (cc_is_unary(pool, factor, "cos") || cc_is_unary(pool, factor, "sin")) {
        if (std::optional<double> r = linear_rate(pool, pool.args(factor)[0], x)) {
          trig = true;
          freq = std::fabs(*r);
        }
      }
    }
    if (std::fabs(rate - f.a) >= 1e-7) continue;
    if (!trig && !f.trig) ++s;
    else if (trig && f.trig && std::fabs(freq - f.b) < 1e-7) ++s;
  }
  return f.trig ? s >> 1 : s;
}

}  // namespace

std::optional<std::uint64_t> forcing_degree_in(const ExprPool& pool, ExprId e, ExprId x) {
  return forcing_degree_rec(pool, e, x, 0);
}

namespace {

// Before the sampled n×n system of the undetermined coefficients is made: its rows and the LU
// copy of solve_dense_f64 hold 2·n² doubles, and the elimination takes about n³/3
// multiply-adds (counted at 1 ns each). A refusal is noted as the stop of the call.
bool sampled_system_fits(std::size_t n) {
  const double cells = static_cast<double>(n) * static_cast<double>(n);
  if (!allocation_fits(static_cast<std::uint64_t>(std::min(2.0 * cells * sizeof(double), 1.8e19))))
    return ode_detail::checkpoint();
  // Of the reference machine, at this machine's speed.
  const double seconds = 1e-9 * cells * static_cast<double>(n) / 3.0;
  if (auto time = admit_reference_seconds(std::min(seconds, 1e9)); !time) {
    ode_detail::note_stop(BudgetError(time.error()));
    return false;
  }
  return ode_detail::checkpoint();
}

}  // namespace

std::optional<std::vector<double>> solve_dense_f64(const std::vector<std::vector<double>>& rows,
                                                   std::span<const double> values) {
  const Eigen::Index n = static_cast<Eigen::Index>(rows.size());
  if (n == 0) return std::vector<double>{};
  Eigen::MatrixXd m(n, n);
  Eigen::VectorXd v(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    if (rows[static_cast<std::size_t>(i)].size() != static_cast<std::size_t>(n)) return std::nullopt;
    for (Eigen::Index j = 0; j < n; ++j) m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    v(i) = values[static_cast<std::size_t>(i)];
  }
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(m);
  // The decomposition never reports singularity itself: a pivot below 1e-12 makes the system
  // singular here.
  const Eigen::MatrixXd& u = lu.matrixLU();
  for (Eigen::Index i = 0; i < n; ++i)
    if (!(std::fabs(u(i, i)) >= 1e-12)) return std::nullopt;
  const Eigen::VectorXd sol = lu.solve(v);
  std::vector<double> out(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = sol(i);
  return out;
}

std::expected<ExprId, DsolveError> particular_solution(const ExprPool& pool, std::span<const ExprId> basis,
                                                       std::span<const ExprId> coefficients, ExprId g,
                                                       const DsolveProblem& problem) {
  const ExprId x = problem.x;
  auto fallback = [&]() -> std::expected<ExprId, DsolveError> {
    if (ode_detail::stop_noted()) return cc_stop();
    const std::size_t order = problem.derivs.size();
    if (basis.size() == order && coefficients.size() > order) {
      auto vp = variation_of_parameters(pool, basis, divide_expanded(pool, g, coefficients[order]), x);
      if (!vp) return std::unexpected(std::move(vp.error()));
      if (*vp) return **vp;
    }
    return std::unexpected(
        DsolveError::unsupported("could not find a particular solution (RHS not handled / integral did not close)"));
  };
  std::optional<Forcing> forcing = analyse_forcing(pool, g, x);
  if (!forcing) return fallback();
  const std::uint64_t s = resonance_count(pool, basis, *forcing, x);
  IdList trig_factors{int_node(pool, 1)};
  if (forcing->trig) {
    const ExprId bx = scaled_x(pool, x, forcing->b);
    trig_factors = {func1(pool, "cos", bx), func1(pool, "sin", bx)};
  }
  std::optional<ExprId> e;
  if (forcing->a != 0.0) e = expand_simplify(pool, func1(pool, "exp", scaled_x(pool, x, forcing->a)));
  IdList ansatz;
  for (std::uint64_t k = 0; k <= forcing->degree; ++k)
    for (ExprId t : trig_factors) {
      if (!ode_detail::checkpoint()) return cc_stop();
      const std::uint64_t power = k + s;
      const ExprId xp = power == 0 ? int_node(pool, 1) : pow(pool, x, int_node(pool, static_cast<std::int64_t>(power)));
      IdList factors{xp, t};
      if (e) factors.push_back(*e);
      ansatz.push_back(expand_simplify(pool, mul(pool, factors)));
    }
  // L[φ] = Σ c_k·φ^(k) for every ansatz function.
  IdList applied;
  for (ExprId phi : ansatz) {
    if (!ode_detail::checkpoint()) return cc_stop();
    IdList terms{mul(pool, {coefficients[0], phi})};
    ExprId d = phi;
    for (std::size_t k = 1; k < coefficients.size(); ++k) {
      auto dk = diff_for_dsolve(pool, d, x);
      if (!dk) return std::unexpected(std::move(dk.error()));
      d = *dk;
      terms.push_back(mul(pool, {coefficients[k], d}));
    }
    applied.push_back(expand_simplify(pool, add(pool, terms)));
  }
  const std::size_t n = ansatz.size();
  if (!sampled_system_fits(n)) return cc_stop();
  std::vector<std::vector<double>> rows(n, std::vector<double>(n));
  std::vector<double> rhs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ode_detail::checkpoint()) return cc_stop();
    RealBindings b;
    b[x] = static_cast<double>(i) * 0.53 + 0.37;
    for (std::size_t j = 0; j < n; ++j) {
      const std::optional<double> v = sample_eval_real(pool, applied[j], b);
      if (!v || !std::isfinite(*v)) return fallback();
      rows[i][j] = *v;
    }
    const std::optional<double> gv = sample_eval_real(pool, g, b);
    if (!gv || !std::isfinite(*gv)) return fallback();
    rhs[i] = *gv;
  }
  std::optional<std::vector<double>> gamma = solve_dense_f64(rows, rhs);
  if (!gamma) return fallback();
  IdList terms;
  for (std::size_t j = 0; j < n; ++j) terms.push_back(mul(pool, {exact_from_f64(pool, (*gamma)[j]), ansatz[j]}));
  return expand_simplify(pool, add(pool, terms));
}

}  // namespace talvoro
