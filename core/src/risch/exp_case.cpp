// The exponential case of the tower integrator: the split of an integrand over t = exp(η) into
// a remainder and Laurent terms c·t^k, the three routes chosen by the form of η', and the
// lower-tower cascade for a nested exponential.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <mpfr.h>

#include "ball/eval.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/field_poly.hpp"
#include "risch/rational_rde.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_elements.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Drops the simplifier's steps: this form serves comparisons and intermediate values, while
// expc_close logs the steps of the final simplification.
ExprId expc_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// An empty list gives the literal 0 and a single term is returned as it is, so add is not called
// with fewer than two terms.
ExprId expc_sum(const ExprPool& pool, const IdList& xs) {
  if (xs.empty()) return expr_from_i64(pool, 0);
  if (xs.size() == 1) return xs[0];
  return add(pool, xs);
}

// θ is exp(u) with simplify(θ') = θ.
bool expc_is_self_derivative_exp(const ExprPool& pool, ExprId theta, ExprId x) {
  // Accepts exp(x) and exp(x + 1), whose derivatives simplify back to the same node; exp(2·x) is
  // refused because its derivative carries the factor 2. The comparison is by ExprId, so θ has to
  // come in already simplified. The cascade and the pole criterion both rest on D(θ) = θ.
  if (!integ::is_fn1(pool, theta, "exp")) return false;
  auto d = diff(theta, x, pool);
  if (!d) return false;
  return expc_simp(pool, d->value) == theta;
}

// The cascade asks this of its coefficients, since an exponential there may be tied to θ by a
// constant factor.
bool expc_has_exp_monomial(const ExprPool& pool, ExprId e, ExprId x) {
  for (const TowerMonomial& m : tower_monomials_of(pool, e, x))
    if (m.kind == TowerMonomial::Kind::Exp) return true;
  return false;
}

// How η' depends on x when the transcendental route receives it: free of x, or built from x
// and expressions free of x by sums, products and integer powers (a rational function over the
// field of its constants), or with rational powers and square roots as well (algebraic). The
// route receives the first two only when those constants are not rational numbers (symbolic
// parameters, the imaginary unit).
enum class ExpcEtaShape : std::uint8_t { Constant, Rational, Algebraic, Transcendental };

ExpcEtaShape expc_eta_shape(const ExprPool& pool, ExprId e, ExprId x) {
  // An expression free of x is Constant whatever nodes it holds, so sin(a) is not examined
  // further. Below this line e is known to contain x.
  if (e == x || !occurs_in(pool, e, x)) return e == x ? ExpcEtaShape::Rational : ExpcEtaShape::Constant;
  ExpcEtaShape out = ExpcEtaShape::Rational;
  // std::max depends on the enumerators being declared from narrowest to widest: one algebraic
  // argument makes a whole sum algebraic, and a transcendental one outranks the rest. Reordering
  // ExpcEtaShape would change the classification.
  auto widen = [&out](ExpcEtaShape s) { out = std::max(out, s); };
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) widen(expc_eta_shape(pool, c, x));
      return out;
    case NodeKind::Pow: {
      const NodeKind k = pool.kind(pool.pow_exp(e));
      // x^a with a symbolic a and a^x both end here, because the exponent is not an integer or
      // rational literal.
      if (k != NodeKind::Integer && k != NodeKind::Rational) return ExpcEtaShape::Transcendental;
      widen(expc_eta_shape(pool, pool.pow_base(e), x));
      // For (x + 1)^(1/2) the base gives Rational and this raises it to Algebraic; a
      // transcendental base keeps its class, because widen cannot lower it.
      if (k == NodeKind::Rational) widen(ExpcEtaShape::Algebraic);
      return out;
    }
    case NodeKind::Func:
      if (pool.func_name(e) != "sqrt" || pool.arity(e) != 1) return ExpcEtaShape::Transcendental;
      widen(expc_eta_shape(pool, pool.args(e)[0], x));
      widen(ExpcEtaShape::Algebraic);
      return out;
    default: return ExpcEtaShape::Transcendental;
  }
}

// The end of a route: the sum of the values simplified once, the simplifier's steps and the
// route's own step.
ExprId expc_close(const ExprPool& pool, const IdList& values, DerivationLog& steps, std::string_view rule, ExprId before) {
  SimplifyResult s = simplify(expc_sum(pool, values), pool);
  steps.insert(steps.end(), s.log.begin(), s.log.end());
  steps.push_back(RewriteStep{{}, rule, before, s.value});
  return s.value;
}

}  // namespace

// Reads a term as coeff·g^exponent with a non-zero integer exponent, or gives nothing. The
// coefficient may still contain g: g·(1 + g)^(-1) yields exponent 1 and coefficient (1 + g)^(-1),
// so callers have to test it with occurs_in.
std::optional<GeneratorPower> match_generator_power(const ExprPool& pool, ExprId term, ExprId g) {
  std::optional<GeneratorPower> r;
  if (term == g) {
    r = GeneratorPower{expr_from_i64(pool, 1), 1};
  } else if (pool.kind(term) == NodeKind::Pow) {
    const ExprId b = pool.pow_base(term);
    auto n = eval_small_int(pool, pool.pow_exp(term), 8);
    if (n && b == g) {
      r = GeneratorPower{expr_from_i64(pool, 1), *n};
    } else if (n && (pool.kind(b) == NodeKind::Mul || pool.kind(b) == NodeKind::Pow)) {
      // A power of a product or of a power is read through its base: (3·g)^2 has the inner match
      // {3, 1} and becomes {3^2, 2}. If the product of the exponents overflows, r stays empty and
      // the term counts as no match.
      if (auto inner = match_generator_power(pool, b, g)) {
        std::int64_t e;
        if (!__builtin_mul_overflow(inner->exponent, *n, &e)) r = GeneratorPower{pow_by_int(pool, inner->coeff, *n), e};
      }
    }
  } else if (pool.kind(term) == NodeKind::Mul) {
    std::int64_t s = 0;
    IdList others;
    bool overflow = false;
    // The exponents of the direct factors g and g^n add up, so x·g·g^2 gives s = 3 and coefficient
    // x. A power of g whose exponent is not read as a small integer joins the other factors and so
    // stays in the coefficient.
    for (ExprId f : pool.args(term)) {
      if (f == g) {
        overflow |= __builtin_add_overflow(s, 1, &s);
      } else if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == g) {
        if (auto n = eval_small_int(pool, pool.pow_exp(f), 8)) overflow |= __builtin_add_overflow(s, *n, &s);
        else others.push_back(f);
      } else {
        others.push_back(f);
      }
    }
    // s = 0 covers a product without a direct power of g as well as one whose powers cancel; after
    // an overflow s has no meaning, so that case is dropped too.
    if (s != 0 && !overflow) {
      const ExprId c = others.empty() ? expr_from_i64(pool, 1) : others.size() == 1 ? others[0] : mul(pool, others);
      r = GeneratorPower{c, s};
    }
  }
  // An exponent of 0, as from g^0, counts as no match, so the exponents handed out are non-zero.
  // The exponential routes need this: at k = 0 the equation v′ + k·η′·v = c is a plain integral,
  // and the cascade divides by k.
  if (r && r->exponent == 0) return std::nullopt;
  return r;
}

// For g = t the sum 3·t^2 + x·t^2 + t^(-1) + 5 gives the terms (1, −1) and (3 + x, 2) with
// remainder 5. A summand that does not match goes to the remainder even when g occurs in it, which
// is why the cascade tests the remainder as well as the coefficients.
GeneratorSplit split_by_generator_powers(const ExprPool& pool, ExprId f, ExprId g) {
  const ExprId zero = expr_from_i64(pool, 0);
  GeneratorSplit out{zero, {}};
  if (pool.kind(f) != NodeKind::Add) {
    if (auto m = match_generator_power(pool, f, g)) out.terms.push_back({m->coeff, m->exponent});
    else out.remainder = f;
    return out;
  }
  // Keyed by exponent, so a power appears once in the result and the terms come out in ascending
  // order, whatever the order of the summands.
  std::map<std::int64_t, IdList> filed;
  IdList rest;
  for (ExprId t : pool.args(f)) {
    if (auto m = match_generator_power(pool, t, g)) filed[m->exponent].push_back(m->coeff);
    else rest.push_back(t);
  }
  out.remainder = expc_sum(pool, rest);
  for (auto& [k, cs] : filed) out.terms.push_back({cs.size() == 1 ? cs[0] : add(pool, cs), k});
  return out;
}

// The remainder goes to the general rules and the Laurent terms go to one route, picked by the
// form of η′. A term needs a v with v′ + k·η′·v = c and then contributes v·t^k; the first term
// that fails ends the whole integration with its error.
TowerResult integrate_exp_tower(const ExprPool& pool, ExprId f, const TowerMonomial& level, ExprId x,
                                DerivationLog& steps) {
  if (level.kind != TowerMonomial::Kind::Exp)
    return std::unexpected(IntegrationError::not_implemented("integrate_exp_tower called with non-Exp level"));
  const ExprId t = level.node, eta = level.arg;
  GeneratorSplit split = split_by_generator_powers(pool, f, t);
  const ExprId z = expr_from_i64(pool, 0);
  ExprId f0 = z;
  if (!is_integer_zero(pool, split.remainder)) {
    // The remainder is integrated into a log of its own, so a failure there leaves none of its
    // steps in the caller's log.
    DerivationLog fresh;
    auto r = integrate_by_rules(pool, split.remainder, x, fresh);
    if (!r) return std::unexpected(std::move(r.error()));
    steps.insert(steps.end(), fresh.begin(), fresh.end());
    f0 = *r;
  }
  if (split.terms.empty()) return f0;
  for (const LaurentTerm& term : split.terms) {
    // A coefficient that still holds t, such as 1/(1 + t) from t/(1 + t), shows that f is not a
    // Laurent polynomial in t. The routes below compare powers of t and need c free of it, so the
    // terms are checked before the first one is solved.
    if (occurs_in(pool, term.coeff, t))
      return std::unexpected(IntegrationError::not_implemented(fmt::format(
          "∫ {} dx is a rational function of the generator {} (not a Laurent polynomial in it); Hermite reduction + "
          "Rothstein–Trager residue reduction over K[t] (Bronstein §5.6) is not implemented, so this integral is "
          "undecided — not certified non-elementary",
          fmt_expr(pool, f), fmt_expr(pool, t))));
  }
  auto d = diff(eta, x, pool);
  if (!d)
    return std::unexpected(
        IntegrationError::not_implemented("could not differentiate exponent: " + diff_error_display(d.error())));
  const ExprId eta_prime = d->value;
  // The narrowest form is tried first: η = x^2 has η′ = 2·x and takes the polynomial route, η =
  // 1/x has −1/x^2 and takes the rational one, and η = exp(x) falls through to the last.
  if (auto p = expr_to_qpoly(pool, eta_prime, x)) {
    IdList values;
    if (f0 != z) values.push_back(f0);
    ExpRdeContext ctx{eta, t, x, pool, steps};
    for (const LaurentTerm& term : split.terms) {
      auto y = solve_exp_rde_term(term.coeff, term.exponent, *p, eta_prime, ctx);
      if (!y) return y;
      values.push_back(*y);
    }
    return expc_close(pool, values, steps, "risch_exp", f);
  }
  if (auto r = expr_to_ratfn(pool, eta_prime, x))
    return integrate_exp_rational_eta(pool, f0, split.terms, eta, t, std::move(r->num), std::move(r->den), x, steps);
  return integrate_exp_transcendental_eta(pool, f0, split.terms, eta, t, eta_prime, x, steps);
}

// With η′ = num/den a term becomes y′ + (k·num/den)·y = c over ℚ(x), and y·t^k is its
// antiderivative because D(t^k) = k·η′·t^k. For η = 1/x and k = 2 this gives a = −2 and b = x^2.
// Terms can be solved one by one since differentiation does not mix different powers of t.
TowerResult integrate_exp_rational_eta(const ExprPool& pool, ExprId f0, std::span<const LaurentTerm> terms, ExprId eta,
                                       ExprId t, RatUniPoly num, RatUniPoly den, ExprId x, DerivationLog& steps) {
  const ExprId z = expr_from_i64(pool, 0);
  IdList values;
  if (f0 != z) values.push_back(f0);
  for (const LaurentTerm& term : terms) {
    const ExprId c = term.coeff;
    const std::int64_t k = term.exponent;
    const ExprId tk = exp_power_expr(pool, k, eta, t);
    // The solver works with rational coefficients, so a factor free of x, such as π, is taken out
    // here and multiplied back into res. The equation is linear, so scaling c scales y alike.
    const ConstantSplit cs = split_constant_factor(pool, c, x);
    const RatUniPoly a = qpoly_scale(num, BigRat::from_i64(k));
    const RatUniPoly b = den;
    RdeOutcome out;
    std::string_view step;
    if (auto cp = expr_to_qpoly(pool, cs.variable, x)) {
      out = solve_rational_rde(a, b, *cp, qpoly_one());
      step = "risch_exp_rde_rational_eta";
    } else if (auto cr = expr_to_ratfn(pool, cs.variable, x)) {
      out = solve_rational_rde(a, b, cr->num, cr->den);
      step = "risch_exp_rde_rational_eta_rational_coeff";
    } else {
      return std::unexpected(IntegrationError::not_implemented(fmt::format(
          "coefficient {} of exp(η)^{} is not a rational function in {}; algebraic/mixed coefficients with rational "
          "exponents are not yet supported",
          fmt_expr(pool, c), k, fmt_expr(pool, x))));
    }
    switch (out.kind) {
      case RdeOutcome::Kind::Solved: {
        const ExprId ye = ratfn_to_expr(pool, out.y.num, out.y.den, x);
        const ExprId res = mul_unless_one(pool, cs.constant, mul_unless_one(pool, ye, tk));
        steps.push_back(RewriteStep{{}, step, c, res});
        values.push_back(res);
        break;
      }
      // One term without a solution settles the whole integral, because terms with other powers of
      // t cannot make up for it. Failed is kept apart: it means that the solver reached no
      // verdict.
      case RdeOutcome::Kind::NoSolution:
        return std::unexpected(IntegrationError::non_elementary(fmt::format(
            "the Risch DE v'(x) + {}·η'(x)·v(x) = {}(x) has no rational solution; the integrand ∫ {} · exp(η)^{} dx is "
            "not an elementary function (η = {})",
            k, fmt_expr(pool, c), fmt_expr(pool, c), k, fmt_expr(pool, eta))));
      case RdeOutcome::Kind::Failed:
        return std::unexpected(rde_undecided_error(
            out.error, fmt::format("∫ {} · exp(η)^{} dx (η = {})", fmt_expr(pool, c), k, fmt_expr(pool, eta))));
    }
  }
  // The before side is the literal 0 because this route receives the separated terms and not the
  // original integrand.
  return expc_close(pool, values, steps, "risch_exp_rational_eta", expr_from_i64(pool, 0));
}

namespace {

// The polynomial solution of the Risch differential equation y′ + λ·y = p, for λ free of x and p
// a polynomial in x whose coefficients may hold parameters (x⁴·exp(−a·x): λ = −a, p = x⁴):
// y = Σⱼ (−1)ʲ·p⁽ʲ⁾/λʲ⁺¹ over j = 0 … deg p. The sum telescopes, y′ + λ·y = p because p⁽ᵈᵉᵍ ᵖ⁺¹⁾ = 0,
// so it holds for every value of the parameters with λ ≠ 0, whatever the degree. Nothing when p
// is not a polynomial in x as written (its degree bound below), or when no derivative up to the
// (bound + 1)-th vanishes; a budget stop is the decline.
//
// The bound is read off p's shape, so the derivatives taken are never more than p's own degree
// allows: a coefficient such as x^(7/2) (which no number of derivatives makes vanish) is refused
// at once, not differentiated 65 times at every level of an outer search.
std::optional<std::uint64_t> expc_polynomial_degree_bound(const ExprPool& pool, ExprId e, ExprId x) {
  // A part free of x has degree 0 whatever it is, so sin(a)·x^2 passes with bound 2.
  if (!occurs_in(pool, e, x)) return 0;
  if (e == x) return 1;
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      // Cancellation is not looked for, so the bound may exceed the true degree. That does no
      // harm: the solver below stops at the first derivative that vanishes.
      std::uint64_t m = 0;
      for (ExprId c : pool.args(e)) {
        auto d = expc_polynomial_degree_bound(pool, c, x);
        if (!d) return std::nullopt;
        m = std::max(m, *d);
      }
      return m;
    }
    case NodeKind::Mul: {
      std::uint64_t m = 0;
      for (ExprId c : pool.args(e)) {
        auto d = expc_polynomial_degree_bound(pool, c, x);
        if (!d) return std::nullopt;
        m += *d;
        if (m > 64) return std::nullopt;
      }
      return m;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer || pool.integer(ex).sign() < 0 || !pool.integer(ex).fits_i64())
        return std::nullopt;
      auto d = expc_polynomial_degree_bound(pool, pool.pow_base(e), x);
      const auto n = static_cast<std::uint64_t>(pool.integer(ex).to_i64());
      // The division tests *d·n ≤ 64 without multiplying, so a huge n cannot overflow. For n = 3
      // the limit is 64/3 = 21: a base of bound 21 gives 63, one of bound 22 is refused. n = 0
      // skips the division and gives 0.
      if (!d || (n > 0 && *d > 64 / n)) return std::nullopt;
      return *d * n;
    }
    default: return std::nullopt;
  }
}

std::expected<std::optional<ExprId>, IntegrationError> constant_eta_polynomial_rde(const ExprPool& pool, ExprId p,
                                                                                 ExprId lambda, ExprId x) {
  // The formula divides by λ and treats 1/λ as a constant under differentiation, so a literal 0
  // and a λ containing x are both refused.
  if (occurs_in(pool, lambda, x) || integ::is_integer_node(pool, lambda, 0)) return std::optional<ExprId>{};
  const std::optional<std::uint64_t> degree = expc_polynomial_degree_bound(pool, p, x);
  if (!degree) return std::optional<ExprId>{};
  IdList terms;
  ExprId d = p;
  const ExprId inv = pow(pool, lambda, expr_from_i64(pool, -1));
  ExprId scale = inv;  // (−1)ʲ/λʲ⁺¹
  // For p = x and λ = a the passes add x/a and −1/a^2, and the zero derivative is met at j = 2.
  // The check is y′ + a·y = 1/a + x − 1/a = x. The bound is 1 here, so the range must include
  // degree + 1: that pass adds nothing and is there to see the zero.
  for (std::uint64_t j = 0; j <= *degree + 1; ++j) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (integ::is_integer_node(pool, d, 0)) return std::optional<ExprId>{expc_simp(pool, add(pool, terms))};
    terms.push_back(mul(pool, {scale, d}));
    auto dd = diff_raw(d, x, pool);
    if (!dd) return std::optional<ExprId>{};
    // The end test compares with the integer 0, so an unsimplified zero would go unnoticed and the
    // loop would run out without an answer.
    d = expc_simp(pool, dd->value);
    scale = mul(pool, {expr_from_i64(pool, -1), scale, inv});
  }
  return std::optional<ExprId>{};
}

}  // namespace

// Takes a term through a fixed series of attempts: a constant multiple of k·η′, the cascade in θ,
// the pole criterion, the formula for constant η′, and last a decline. The first attempt that
// decides ends the series; a solved term adds a value, a refusal returns at once.
TowerResult integrate_exp_transcendental_eta(const ExprPool& pool, ExprId f0, std::span<const LaurentTerm> terms,
                                             ExprId eta, ExprId t, ExprId eta_prime, ExprId x, DerivationLog& steps) {
  const ExprId z = expr_from_i64(pool, 0);
  const ExprId theta = expc_simp(pool, eta_prime);
  IdList values;
  if (f0 != z) values.push_back(f0);
  for (const LaurentTerm& term : terms) {
    const ExprId c = term.coeff;
    const std::int64_t k = term.exponent;
    const ExprId tk = exp_power_expr(pool, k, eta, t);
    const ConstantSplit cs = split_constant_factor(pool, c, x);
    const ExprId xs = expc_simp(pool, cs.variable);
    const ExprId target = k == 1 ? theta : expc_simp(pool, mul(pool, {expr_from_i64(pool, k), eta_prime}));
    // Here c is a constant times k·η′, so v is that constant. For exp(x)·exp(exp(x)), θ = exp(x)
    // and k = 1, and the answer is t itself. Both sides have been simplified because the test
    // compares nodes.
    if (xs == target) {
      const ExprId res = mul_unless_one(pool, cs.constant, tk);
      steps.push_back(RewriteStep{{}, "risch_exp_nested_v1", c, res});
      values.push_back(res);
      continue;
    }
    // c serves the messages; the equation is solved for cs.variable and the constant factor comes
    // back in res. An outcome other than Solved or NoLaurentSolution decides nothing and falls
    // through.
    CascadeOutcome cas = lower_tower_laurent_cascade(pool, c, cs.variable, k, theta, x);
    if (cas.kind == CascadeOutcome::Kind::Solved) {
      const ExprId res = mul_unless_one(pool, cs.constant, mul_unless_one(pool, cas.y, tk));
      steps.push_back(RewriteStep{{}, "risch_exp_lower_tower", c, res});
      values.push_back(res);
      continue;
    }
    if (cas.kind == CascadeOutcome::Kind::NoLaurentSolution) return std::unexpected(std::move(*cas.error));
    // Covers denominators such as 1 + θ, which the Laurent cascade does not take. An empty result
    // is no verdict and does not mean that an antiderivative exists.
    if (auto e = simple_pole_criterion(pool, c, cs.variable, theta, x)) return std::unexpected(std::move(*e));
    if (expc_eta_shape(pool, theta, x) == ExpcEtaShape::Constant) {
      // λ has to include k, since v multiplies t^k: x·exp(a·x) gives λ = a and (x/a −
      // 1/a^2)·exp(a·x).
      auto y = constant_eta_polynomial_rde(pool, cs.variable, expc_simp(pool, mul(pool, {expr_from_i64(pool, k), theta})), x);
      if (!y) return std::unexpected(std::move(y.error()));
      if (*y) {
        const ExprId res = mul_unless_one(pool, cs.constant, mul_unless_one(pool, **y, tk));
        steps.push_back(RewriteStep{{}, "risch_exp_rde_constant_eta", c, res});
        values.push_back(res);
        continue;
      }
    }
    // From here on nothing is solved: the shape picks the wording of the decline. The error is
    // not_implemented in every case, since no attempt has shown the term to be non-elementary.
    switch (expc_eta_shape(pool, theta, x)) {
      case ExpcEtaShape::Constant:
        return std::unexpected(IntegrationError::not_implemented(fmt::format(
            "exponent derivative η'(x) = {} is a constant, but not a rational number; the exponential Risch "
            "differential equation is solved here over ℚ(x) only, so the term with coefficient {} is left undecided",
            fmt_expr(pool, theta), fmt_expr(pool, c))));
      case ExpcEtaShape::Rational:
        return std::unexpected(IntegrationError::not_implemented(fmt::format(
            "exponent derivative η'(x) = {} is a rational function of x whose coefficients are not rational "
            "numbers; the exponential Risch differential equation is solved here over ℚ(x) only, so the term with "
            "coefficient {} is left undecided",
            fmt_expr(pool, theta), fmt_expr(pool, c))));
      case ExpcEtaShape::Algebraic:
        return std::unexpected(IntegrationError::not_implemented(fmt::format(
            "exponent derivative η'(x) = {} is an algebraic function of x, not a rational one; the exponential "
            "Risch differential equation is solved here over ℚ(x) only, so the term with coefficient {} is left "
            "undecided",
            fmt_expr(pool, theta), fmt_expr(pool, c))));
      case ExpcEtaShape::Transcendental: break;
    }
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "exponent derivative η'(x) = {} is transcendental and neither the lower-tower Laurent cascade nor the "
        "simple-pole criterion applies to {}; the integral is undecided — Hermite reduction and Rothstein–Trager over "
        "the tower (Bronstein §5.6) would be needed to settle it",
        fmt_expr(pool, eta_prime), fmt_expr(pool, c))));
  }
  return expc_close(pool, values, steps, "risch_exp_transcendental_eta", expr_from_i64(pool, 0));
}

// If v has a pole of order m ≥ 1 at a denominator factor other than θ, D(v) has one of order m +
// 1, so the left side cannot have a simple pole there. The function looks for this in xp, read as
// a fraction in θ, and returns either a non-elementary error or no verdict.
std::optional<IntegrationError> simple_pole_criterion(const ExprPool& pool, ExprId c, ExprId xp, ExprId theta, ExprId x) {
  if (!expc_is_self_derivative_exp(pool, theta, x)) return std::nullopt;
  auto tv = expr_to_texpr(pool, xp, x, theta);
  if (!tv) return std::nullopt;
  RatFnPoly d = tv->den;
  if (d.empty()) return std::nullopt;
  while (!d.empty() && ratfn_is_zero(d.front())) d.erase(d.begin());
  // The loop above has divided out the power of θ, because D(θ) = θ makes a pole at θ = 0 an
  // ordinary Laurent term. For the denominator θ^2 only a constant is left and the criterion has
  // nothing to say.
  const std::int64_t deg = ratfnpoly_degree(d);
  if (deg <= 0) return std::nullopt;
  RatFnPoly dd;
  // This is the derivative with respect to θ, not x: the coefficient of θ^i moves to θ^(i−1) with
  // the factor i.
  for (std::size_t i = 1; i < d.size(); ++i) dd.push_back(ratfn_mul(ratfn_from_i64(static_cast<std::int64_t>(i)), d[i]));
  const RatFnPoly g = fpoly_gcd_ratfn(d, dd);
  // A gcd of degree 0 means that d is squarefree, so its poles are simple. d = 1 + θ has dd = 1
  // and gets a verdict; (1 + θ)^2 has dd = 2 + 2·θ and a gcd of degree 1, and gets none, since a
  // double pole may be the derivative of a simple one.
  if (ratfnpoly_degree(g) != 0) return std::nullopt;
  return IntegrationError::non_elementary(fmt::format(
      "∫ {} · exp(kη) dx: the coefficient has a simple pole in the inner exp generator {}, so the Risch DE "
      "D(v)+k·θ·v = c has no solution in ℚ(x)(θ) (a solution would have to be regular there, but then the left-hand "
      "side is regular and c is not); with k ≠ 0 no new logarithm can arise either, so the integral is not "
      "elementary (Bronstein §5.3, §6.1)",
      fmt_expr(pool, c), fmt_expr(pool, theta)));
}

// A merged sum may simplify to 0 and still stays in the map, so the caller has to erase zero
// entries before it reads the highest and lowest exponents.
void accumulate_power_coefficient(const ExprPool& pool, std::int64_t j, ExprId v, std::map<std::int64_t, ExprId>& m) {
  if (auto it = m.find(j); it != m.end()) it->second = expc_simp(pool, add(pool, {it->second, v}));
  else m.emplace(j, expc_simp(pool, v));
}

// Zero comes from the symbolic tests alone; the sampling can give NonZero but cannot show that r
// vanishes. Undecided is a third answer of its own, and the cascade treats it as not applicable.
ResidualVerdict residual_zero_test(const ExprPool& pool, ExprId r, ExprId x) {
  const ExprId rs = expc_simp(pool, r);
  if (is_integer_zero(pool, rs)) return ResidualVerdict::Zero;
  if (auto q = expr_to_ratfn(pool, rs, x)) return qpoly_trim(q->num).empty() ? ResidualVerdict::Zero : ResidualVerdict::NonZero;
  for (double pt : {1.3, 2.1, 0.7, 3.7}) {
    BallEnv env = ball_env_new(128);
    ball_env_bind(env, x, ball_from_f64(128, pt));
    auto b = eval_ball(env, rs, pool);
    if (!b) continue;
    const double m = mpfr_get_d(b->mid.get(), MPFR_RNDN), rho = mpfr_get_d(b->rad.get(), MPFR_RNDN);
    // A midpoint larger in absolute value than the radius means that the ball excludes 0, and one
    // such point is enough to show that r is not identically zero.
    if (std::isfinite(m) && std::isfinite(rho) && std::fabs(m) > rho) return ResidualVerdict::NonZero;
  }
  return ResidualVerdict::Undecided;
}

// For v = Σ s_j·θ^j and D(θ) = θ, the coefficient of θ^j in D(v) + k·θ·v = c reads s_j′ + j·s_j +
// k·s_(j−1) = d_j, so the s_j are forced from the top down. For c = θ^2 and k = 1: s_1 = 1, s_0 =
// −1, residual 0 and v = θ − 1, hence ∫ exp(2x)·exp(exp(x)) dx = (exp(x) − 1)·exp(exp(x)).
CascadeOutcome lower_tower_laurent_cascade(const ExprPool& pool, ExprId c, ExprId xp, std::int64_t k, ExprId theta,
                                           ExprId x) {
  CascadeOutcome na;
  if (!expc_is_self_derivative_exp(pool, theta, x)) return na;
  GeneratorSplit split = split_by_generator_powers(pool, xp, theta);
  if (occurs_in(pool, split.remainder, theta)) return na;
  for (const LaurentTerm& t : split.terms)
    if (occurs_in(pool, t.coeff, theta)) return na;
  std::map<std::int64_t, ExprId> m;
  const ExprId z = expr_from_i64(pool, 0);
  if (!is_integer_zero(pool, split.remainder)) accumulate_power_coefficient(pool, 0, split.remainder, m);
  for (const LaurentTerm& t : split.terms) accumulate_power_coefficient(pool, t.exponent, t.coeff, m);
  std::erase_if(m, [&](const auto& kv) { return is_integer_zero(pool, kv.second); });
  if (m.empty()) return na;
  // The residual proves something only when θ is transcendental over the coefficients: another
  // exponential of x there (exp(x + 1) = e·θ) may be a multiple of θ in disguise.
  bool genuine = true;
  // The flag blocks the non-elementary verdict further down and nothing else. A solution that was
  // found satisfies the equation whether or not θ is independent of the coefficients.
  for (const auto& [j, d] : m)
    if (expc_has_exp_monomial(pool, d, x)) genuine = false;
  const std::int64_t hi = m.rbegin()->first;
  // The recursion has to reach degree 0 even when c starts higher: for c = θ^2, stopping at 2
  // would take s_1 = 1 for the residual and deny a solution that exists.
  const std::int64_t lo = std::min<std::int64_t>(m.begin()->first, 0);
  if (hi - lo > 64) return na;
  const ExprId kk = expr_from_i64(pool, k);
  const ExprId inv = pow(pool, kk, expr_from_i64(pool, -1));
  const ExprId m1 = expr_from_i64(pool, -1);
  std::map<std::int64_t, ExprId> s;
  ExprId y = z;
  ExprId residual = z;
  for (std::int64_t j = hi; j >= lo; --j) {
    auto yd = diff(y, x, pool);
    if (!yd) return na;
    const ExprId yds = expc_simp(pool, yd->value);
    const ExprId jy = expc_simp(pool, mul(pool, {expr_from_i64(pool, j), y}));
    auto it = m.find(j);
    const ExprId d = it == m.end() ? z : it->second;
    // y holds s_j from the pass before. At j = hi it is 0, because a term s_hi·θ^hi in v would
    // produce θ^(hi+1), which c does not have.
    const ExprId n = expc_simp(pool, add(pool, {d, mul(pool, {m1, yds}), mul(pool, {m1, jy})}));
    const ExprId next = k == 1 ? expc_simp(pool, n) : expc_simp(pool, mul(pool, {n, inv}));
    if (j > lo) {
      s[j - 1] = next;
      y = next;
    } else {
      // The quotient at j = lo would be a coefficient below the range, so it must vanish for v to
      // be a solution. For c = 1 the single pass j = 0 leaves 1/k, which is how exp(exp(x)) is
      // found to be non-elementary.
      residual = next;
    }
  }
  switch (residual_zero_test(pool, residual, x)) {
    case ResidualVerdict::Zero: {
      IdList terms;
      for (const auto& [j, yj] : s) {
        const ExprId sj = expc_simp(pool, yj);
        if (is_integer_zero(pool, sj)) continue;
        const ExprId p = j == 1 ? theta : pow(pool, theta, expr_from_i64(pool, j));
        if (j == 0) terms.push_back(sj);
        else if (pool.kind(sj) == NodeKind::Integer && pool.integer(sj).is_one()) terms.push_back(p);
        else terms.push_back(mul(pool, {sj, p}));
      }
      CascadeOutcome out;
      out.kind = CascadeOutcome::Kind::Solved;
      out.y = expc_sum(pool, terms);
      return out;
    }
    case ResidualVerdict::NonZero: {
      if (!genuine) return na;
      CascadeOutcome out;
      out.kind = CascadeOutcome::Kind::NoLaurentSolution;
      out.error = IntegrationError::non_elementary(fmt::format(
          "∫ {} · exp(kη) dx: the Risch DE D(v) + {}·θ·v = c over ℚ(x)(θ), θ = {}, has no Laurent solution — the forced "
          "coefficient recursion leaves the non-zero residual {} at degree {}; with k ≠ 0 no new logarithm can arise "
          "either, so the integral is not elementary (Bronstein §5.3, §6.1)",
          fmt_expr(pool, c), k, fmt_expr(pool, theta), fmt_expr(pool, expc_simp(pool, residual)), lo - 1));
      return out;
    }
    case ResidualVerdict::Undecided: return na;
  }
  return na;
}

}  // namespace talvoro
