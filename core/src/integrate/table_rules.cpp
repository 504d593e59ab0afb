// The table of named integration rules: a recursive recogniser that builds antiderivatives
// directly from the shape of the integrand, one derivation step per rule that fired.
#include <string>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/strategies.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// The rule names passed in this file are string literals, so the view stays valid however long the
// log lives.
void table_step(DerivationLog& log, std::string_view rule, ExprId before, ExprId after) {
  log.push_back(RewriteStep{{}, rule, before, after});
}

std::unexpected<IntegrationError> table_decline(std::string text) {
  return std::unexpected(IntegrationError::not_implemented(std::move(text)));
}

// Rule 1: x·exp(x)·c₁⋯cₖ ↦ exp(x)·(x − 1)·c₁⋯cₖ.
std::optional<ExprId> table_x_exp(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  const auto factors = pool.args(f);
  // Takes the first bare exp(x) and the first bare x. Any other factor must be free of x, so
  // x·exp(x)·sin(x) is left to later rules, while 3·x·exp(x) gives exp(x)·(x − 1)·3.
  std::optional<std::size_t> exp_at, x_at;
  for (std::size_t i = 0; i < factors.size(); ++i)
    if (!exp_at && is_fn1(pool, factors[i], "exp") && pool.args(factors[i])[0] == x) exp_at = i;
  for (std::size_t i = 0; i < factors.size(); ++i)
    if (!x_at && factors[i] == x) x_at = i;
  if (!exp_at || !x_at) return std::nullopt;
  IdList out{factors[*exp_at], add_of(pool, {x, int_node(pool, -1)})};
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if (i == *exp_at || i == *x_at) continue;
    if (occurs_in(pool, factors[i], x)) return std::nullopt;
    out.push_back(factors[i]);
  }
  return mul(pool, out);
}

// An upper bound of the degree in x of a polynomial as written (sums, products and
// non-negative integer powers); nothing past 2^20.
std::optional<std::uint64_t> written_degree(const ExprPool& pool, ExprId e, ExprId x) {
  // Works on the written form without expanding: x·(x + 1)^2 gives 1 + 2 = 3. Terms that would
  // cancel still count, hence a bound and not the exact degree.
  if (e == x) return 1;
  if (!occurs_in(pool, e, x)) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 20;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      std::uint64_t d = 0;
      for (ExprId c : pool.args(e)) {
        const auto dc = written_degree(pool, c, x);
        if (!dc) return std::nullopt;
        d = pool.kind(e) == NodeKind::Add ? std::max(d, *dc) : d + *dc;
        // Checked after every operand: d and the operand's degree are each at most kCap, so their
        // sum cannot overflow before this test.
        if (d > kCap) return std::nullopt;
      }
      return d;
    }
    case NodeKind::Pow: {
      const auto n = small_integer_value(pool, pool.pow_exp(e));
      const auto db = written_degree(pool, pool.pow_base(e), x);
      // Dividing kCap bounds n·db without forming a product that could overflow: for db = 2,
      // exponents up to 524288 pass. A base of degree 0, such as x^0, skips the division by zero.
      if (!n || *n < 0 || !db || (*db != 0 && static_cast<std::uint64_t>(*n) > kCap / *db)) return std::nullopt;
      return static_cast<std::uint64_t>(*n) * *db;
    }
    default: return std::nullopt;
  }
}

// Rule 1b: ∫ c·P(x)·e^(a·x + b) dx for a polynomial P as written ((x + 3)^511 unexpanded) and a
// free of x: integration by parts down to the last derivative of P,
//   c·e^(a·x + b)·Σ_{k=0}^{deg P} (−1)^k·P^(k)(x)/a^(k+1),
// one simplified derivative of P a term ((x + 3)^511, 511·(x + 3)^510, …), so the work and the
// answer grow linearly with the degree.
std::optional<ExprId> table_poly_exp(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  std::optional<ExprId> exp_factor;
  IdList poly, consts;
  for (ExprId g : pool.args(f)) {
    if (!occurs_in(pool, g, x)) {
      // Factors free of x are set aside first, so exp(3) counts as a constant. A second
      // exponential in x is no polynomial and ends in the last branch, which gives up the rule.
      consts.push_back(g);
    } else if (is_fn1(pool, g, "exp") && !exp_factor) {
      exp_factor = g;
    } else if (is_polynomial_in(pool, g, x)) {
      poly.push_back(g);
    } else {
      return std::nullopt;
    }
  }
  // Without a polynomial factor, as in 3·exp(2·x), the rule does not apply; the constant multiple
  // rule and int_exp_linear cover that case.
  if (!exp_factor || poly.empty()) return std::nullopt;
  auto lc = linear_coefficients(pool, pool.args(*exp_factor)[0], x);
  // linear_coefficients can hand back a coefficient that only simplifies to 0, and the reciprocal
  // of a is taken below.
  if (!lc || is_integer_node(pool, simplify(lc->a, pool).value, 0)) return std::nullopt;
  ExprId d = poly.size() == 1 ? poly[0] : mul(pool, poly);
  const auto degree = written_degree(pool, d, x);
  if (!degree) return std::nullopt;
  const ExprId inv_a = simplify(recip(pool, lc->a), pool).value;
  IdList terms;
  // For x²·exp(2·x) the scales run 1/2, −1/4, 1/8 against the derivatives x², 2·x, 2, so the terms
  // are x²/2, −x/2 and 1/4.
  ExprId scale = inv_a;  // (−1)^k / a^(k+1)
  for (std::uint64_t k = 0; k <= *degree; ++k) {
    if (!integration_budget_check()) return std::nullopt;
    terms.push_back(mul_of(pool, {scale, d}));
    auto dd = diff_raw(d, x, pool);
    if (!dd) return std::nullopt;
    d = simplify(dd->value, pool).value;
    if (is_integer_node(pool, d, 0)) break;
    scale = simplify(mul_of(pool, {int_node(pool, -1), scale, inv_a}), pool).value;
  }
  // The loop can also end by reaching the degree bound. If the derivative has not simplified to a
  // plain 0 by then, the sum may lack terms, so no answer is given.
  if (!is_integer_node(pool, d, 0)) return std::nullopt;
  // Each term carries the exponential, so that the derivative of the sum telescopes term by term
  // as its like terms are collected: Σ (−1)^k·(a·P^(k) + P^(k+1))·e^(ax+b)/a^(k+1) = P·e^(ax+b),
  // the last derivative being 0.
  const ExprId c = consts.empty() ? int_node(pool, 1) : consts.size() == 1 ? consts[0] : mul(pool, consts);
  for (ExprId& term : terms) term = mul_of(pool, {c, *exp_factor, term});
  return simplify(add(pool, terms), pool).value;
}

const char* const kPowerDecline = "∫ (expr)^(exp) where base or exp is non-trivial";

std::expected<ExprId, IntegrationError> table_shape_rules(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);

// Moves the factors free of x out of the integral and sends the rest through integrate_by_rules,
// so that the whole rule chain gets a try at the smaller integrand. The inner steps enter the log
// before the constant multiple step.
std::expected<ExprId, IntegrationError> table_product(const ExprPool& pool, ExprId f, ExprId x, const IdList& factors,
                                                      DerivationLog& log) {
  IdList consts, vars;
  for (ExprId g : factors) (occurs_in(pool, g, x) ? vars : consts).push_back(g);
  if (vars.empty()) {
    const ExprId r = mul_of(pool, {f, x});
    table_step(log, "int_constant_rule", f, r);
    return r;
  }
  // With no constant to take out, d would be the same product again and the recursion through
  // integrate_by_rules would not end.
  if (consts.empty()) return table_decline("∫ " + fmt_expr(pool, f) + " — irreducible product of var-dependent factors");
  const ExprId c = product_or_single(pool, consts);
  const ExprId d = product_or_single(pool, vars);
  auto g = integrate_by_rules(pool, d, x, log);
  if (!g) return g;
  const ExprId r = mul_of(pool, {c, *g});
  table_step(log, "int_constant_multiple_rule", f, r);
  return r;
}

std::expected<ExprId, IntegrationError> table_power(const ExprPool& pool, ExprId f, ExprId x, ExprId b, ExprId e,
                                                    DerivationLog& log) {
  // Empty for any exponent that is not an Integer node fitting 64 bits, so x^(1/2) and 2^x both
  // reach the decline below.
  auto n = small_integer_value(pool, e);
  // A power free of x is a constant whatever its exponent (y^z, 2^√3): c·x.
  if (!n && !occurs_in(pool, f, x)) {
    const ExprId r = mul_of(pool, {f, x});
    table_step(log, "int_constant_rule", f, r);
    return r;
  }
  if (!n) return table_decline(kPowerDecline);
  if (b == x) {
    // Must come before the power rule, where n + 1 = 0 would become a divisor. For n = 3 that rule
    // gives x^4·(1/4).
    if (*n == -1) {
      const ExprId r = fn1(pool, "log", x);
      table_step(log, "log_rule", f, r);
      return r;
    }
    // n + 1 exactly: 2^63 − 1 + 1 does not fit 64 bits.
    const ExprId n1 = rational_to_expr(pool, BigRat::from_i64(*n) + BigRat::from_i64(1));
    const ExprId r = mul_of(pool, {pow_of(pool, x, n1), recip(pool, n1)});
    table_step(log, "int_power_rule", f, r);
    return r;
  }
  if (!occurs_in(pool, b, x)) {
    const ExprId r = mul_of(pool, {f, x});
    table_step(log, "int_constant_rule", f, r);
    return r;
  }
  if (*n == -1) {
    // Only the exponent −1 is handled for a linear base: (2·x + 3)^(−1) gives (1/2)·log(2·x + 3),
    // while (2·x + 3)^2 goes on to the decline.
    if (auto lc = linear_coefficients(pool, b, x)) {
      const ExprId r = mul_of(pool, {recip(pool, lc->a), fn1(pool, "log", b)});
      table_step(log, "int_linear_inv", f, r);
      return r;
    }
  }
  return table_decline(kPowerDecline);
}

// Splits on the argument u: x itself uses the small table, an argument containing x is handled
// only for exp of a linear form, and an argument free of x makes f a constant.
std::expected<ExprId, IntegrationError> table_func1(const ExprPool& pool, ExprId f, ExprId x, const std::string& name,
                                                    ExprId u, DerivationLog& log) {
  if (u == x) {
    // Each branch below either sets both r and rule or returns, so these starting values never
    // reach table_step.
    ExprId r = 0;
    std::string_view rule;
    if (name == "sin") {
      r = neg(pool, fn1(pool, "cos", x));
      rule = "int_sin";
    } else if (name == "cos") {
      r = fn1(pool, "sin", x);
      rule = "int_cos";
    } else if (name == "exp") {
      r = fn1(pool, "exp", x);
      rule = "int_exp";
    } else if (name == "log") {
      r = add_of(pool, {mul_of(pool, {x, fn1(pool, "log", x)}), mul_of(pool, {int_node(pool, -1), x})});
      rule = "int_log";
    } else if (name == "sqrt") {
      return table_decline("∫ sqrt(x) — not in the supported Risch subset");
    } else {
      return table_decline("∫ " + name + "(x)");
    }
    table_step(log, rule, f, r);
    return r;
  }
  if (occurs_in(pool, u, x)) {
    if (name == "exp") {
      // exp(2·x + 1) gives (1/2)·exp(2·x + 1), the reciprocal undoing the chain rule factor. Other
      // functions of a linear argument, such as sin(2·x), are declined here.
      if (auto lc = linear_coefficients(pool, u, x)) {
        const ExprId r = mul_of(pool, {recip(pool, lc->a), fn1(pool, "exp", u)});
        table_step(log, "int_exp_linear", f, r);
        return r;
      }
    }
    return table_decline("∫ " + name + "(non-trivial arg) — no rule-engine chain rule; later tiers declined too");
  }
  const ExprId r = mul_of(pool, {f, x});
  table_step(log, "int_constant_rule", f, r);
  return r;
}

// The last resort of integrate_by_rules, chosen by the top node alone. Sums and products call back
// into integrate_by_rules for their parts, so the two functions recurse through each other.
std::expected<ExprId, IntegrationError> table_shape_rules(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  IntegrandShape s = integrand_shape(pool, f, x);
  switch (s.kind) {
    case IntegrandShape::Kind::Var: {
      const ExprId r = mul_of(pool, {pow_int(pool, x, 2), recip(pool, int_node(pool, 2))});
      table_step(log, "int_power_rule", f, r);
      return r;
    }
    case IntegrandShape::Kind::Const: {
      const ExprId r = mul_of(pool, {f, x});
      table_step(log, "int_constant_rule", f, r);
      return r;
    }
    case IntegrandShape::Kind::Sum: {
      IdList parts;
      for (ExprId t : s.operands) {
        auto g = integrate_by_rules(pool, t, x, log);
        // One declined term declines the whole sum. Steps already recorded for earlier terms stay
        // in the log, so an error does not mean that the log is unchanged.
        if (!g) return g;
        parts.push_back(*g);
      }
      const ExprId r = add(pool, parts);
      table_step(log, "int_sum_rule", f, r);
      return r;
    }
    case IntegrandShape::Kind::Product: return table_product(pool, f, x, s.operands, log);
    case IntegrandShape::Kind::Power: return table_power(pool, f, x, s.base, s.exp, log);
    case IntegrandShape::Kind::Func1: return table_func1(pool, f, x, s.name, s.arg, log);
    case IntegrandShape::Kind::Other: break;
  }
  // A function of several arguments free of x (Π(1/2; π/4 | 1/2), polylog(3, 1/2)) is a constant
  // as a function of one is: c·x.
  if (!occurs_in(pool, f, x)) {
    const ExprId r = mul_of(pool, {f, x});
    table_step(log, "int_constant_rule", f, r);
    return r;
  }
  return table_decline("unsupported expression node");
}

// Records the step without checking the derivative, unlike trig_accept, so the rules that use it
// have to be exact by construction.
void table_accept(const ExprPool&, DerivationLog& log, std::string_view rule, ExprId f, ExprId r) {
  table_step(log, rule, f, r);
}

}  // namespace

// Looks at the node as it stands, without simplifying. An empty result means "not usable as a
// 64-bit exponent", which includes integers that are too large.
std::optional<std::int64_t> small_integer_value(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  auto v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// Matches u = a·x + b with a and b free of x: 3·x + 5 gives a = 3, b = 5. It fails when x does not
// occur, and also on 2·(x + 1), because nothing is expanded.
std::optional<LinearCoefficients> linear_coefficients(const ExprPool& pool, ExprId u, ExprId x) {
  if (u == x) return LinearCoefficients{int_node(pool, 1), int_node(pool, 0)};
  // The coefficient of a product with x among its factors: the product of the others.
  auto coefficient_of_product = [&](ExprId m) -> std::optional<ExprId> {
    const auto fs = pool.args(m);
    auto it = std::find(fs.begin(), fs.end(), x);
    if (it == fs.end()) return std::nullopt;
    IdList rest;
    for (auto jt = fs.begin(); jt != fs.end(); ++jt)
      if (jt != it) rest.push_back(*jt);
    const ExprId r = product_or_single(pool, rest);
    // Only one factor x was removed, so x·sin(x) still has x in the rest and is not linear.
    if (occurs_in(pool, r, x)) return std::nullopt;
    return r;
  };
  if (pool.kind(u) == NodeKind::Mul) {
    auto r = coefficient_of_product(u);
    if (!r) return std::nullopt;
    return LinearCoefficients{*r, int_node(pool, 0)};
  }
  if (pool.kind(u) != NodeKind::Add) return std::nullopt;
  // Several terms in x add their coefficients: x·π/3 − x, which the simplifier leaves as it is
  // (π is no number it collects), is (π/3 − 1)·x.
  IdList coeffs;
  IdList consts;
  for (ExprId t : pool.args(u)) {
    std::optional<ExprId> c;
    if (t == x) c = int_node(pool, 1);
    else if (pool.kind(t) == NodeKind::Mul && std::find(pool.args(t).begin(), pool.args(t).end(), x) != pool.args(t).end())
      c = coefficient_of_product(t);
    if (c) {
      coeffs.push_back(*c);
      continue;
    }
    // Also catches products such as x·sin(x), for which coefficient_of_product gave nothing,
    // besides terms like x² or sin(x).
    if (occurs_in(pool, t, x)) return std::nullopt;
    consts.push_back(t);
  }
  if (coeffs.empty()) return std::nullopt;
  ExprId coeff = coeffs[0];
  if (coeffs.size() > 1) {
    coeff = simplify(add(pool, coeffs), pool).value;
    // Coefficients that cancel, as in 2·x − 2·x, leave no linear term, and callers divide by this
    // coefficient.
    if (is_integer_node(pool, coeff, 0)) return std::nullopt;
  }
  return LinearCoefficients{coeff, sum_or_single(pool, consts)};
}

// Classifies the top node only. Apart from a bare symbol, x is not consulted: y·z is still a
// Product and y^2 a Power, so the handlers test for constants themselves.
IntegrandShape integrand_shape(const ExprPool& pool, ExprId f, ExprId x) {
  IntegrandShape s;
  switch (pool.kind(f)) {
    case NodeKind::Symbol: s.kind = f == x ? IntegrandShape::Kind::Var : IntegrandShape::Kind::Const; break;
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: s.kind = IntegrandShape::Kind::Const; break;
    case NodeKind::Add:
      s.kind = IntegrandShape::Kind::Sum;
      s.operands.assign(pool.args(f).begin(), pool.args(f).end());
      break;
    case NodeKind::Mul:
      s.kind = IntegrandShape::Kind::Product;
      s.operands.assign(pool.args(f).begin(), pool.args(f).end());
      break;
    case NodeKind::Pow:
      s.kind = IntegrandShape::Kind::Power;
      s.base = pool.pow_base(f);
      s.exp = pool.pow_exp(f);
      break;
    case NodeKind::Func:
      // A function of several arguments sets nothing and keeps the shape's initial kind.
      if (pool.arity(f) == 1) {
        s.kind = IntegrandShape::Kind::Func1;
        s.name = std::string(pool.func_name(f));
        s.arg = pool.args(f)[0];
      }
      break;
    default: break;
  }
  return s;
}

}  // namespace talvoro::integ

namespace talvoro {

std::expected<ExprId, IntegrationError> integrate_by_rules(const ExprPool& pool, ExprId f, ExprId x,
                                                           DerivationLog& log) {
  using namespace integ;
  // Checked on every entry, so the recursion through sums and products also stops once the budget
  // is spent.
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  // The first rule to answer wins, so order matters: x·exp(x) would also match table_poly_exp, but
  // gets its factored form here.
  if (auto r = table_x_exp(pool, f, x)) {
    table_accept(pool, log, "int_x_exp", f, *r);
    return *r;
  }
  if (auto r = table_poly_exp(pool, f, x)) {
    table_accept(pool, log, "int_poly_exp", f, *r);
    return *r;
  }
  if (auto r = rule_inverse_trig_ibp(pool, f, x, log)) return *r;
  if (auto r = rule_poly_trig_ibp(pool, f, x, log)) return *r;
  if (auto r = rule_exp_trig_ibp(pool, f, x, log)) return *r;
  if (auto r = trig_table_rules(pool, f, x, log)) return *r;
  if (auto r = rule_reciprocal_trig_power(pool, f, x, log)) return *r;
  if (auto r = rule_trig_odd_power(pool, f, x, log)) return *r;
  // Three outcomes: an error ends the integration, an empty optional means that the rule gave no
  // answer and the chain goes on, and a value is the antiderivative.
  auto w = rule_weierstrass_trig(pool, f, x, log);
  if (!w) return std::unexpected(w.error());
  if (*w) return **w;
  return table_shape_rules(pool, f, x, log);
}

}  // namespace talvoro
