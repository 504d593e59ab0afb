/*
 * Matches an integrand against fixed shapes whose antiderivatives need functions such as Ei, erf
 * or li, and builds the closed form from the coefficients it reads off. The simplified integrand
 * is split into a part free of x and the factors that contain x; a family judges the number and
 * kind of those factors and returns nothing on a mismatch. All candidates are built first, then
 * simplified and checked in family order by sampled differentiation, and the first accepted one is
 * returned. Two recurrences near the end carry out the repeated integration by parts and stop when
 * the budget runs out.
 */
#include "integrate/special.hpp"

#include <cmath>
#include <string>

#include "budget/budget.hpp"
#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/strategies.hpp"
#include "kernel/helpers.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/f64_rules.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::integ {

namespace {

ExprId sp_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// Zero means that simplification reaches the Integer 0. A symbolic expression that vanishes but
// does not simplify that far counts as non-zero.
bool sp_is_zero(const ExprPool& pool, ExprId e) { return is_integer_node(pool, sp_simplify(pool, e), 0); }

// Maps F to the name G with ∫ F(u)/u du = G(u). It also serves as the list of names the families
// accept as integrable.
std::optional<std::string_view> sp_integral_function_name(std::string_view name) {
  if (name == "sin") return "Si";
  if (name == "cos") return "Ci";
  if (name == "exp") return "Ei";
  if (name == "sinh") return "Shi";
  if (name == "cosh") return "Chi";
  return std::nullopt;
}

// F′ of the reduction and its sign.
std::optional<std::pair<std::string_view, int>> sp_derivative_pair(std::string_view F) {
  if (F == "exp") return std::pair<std::string_view, int>{"exp", 1};
  if (F == "sin") return std::pair<std::string_view, int>{"cos", 1};
  if (F == "cos") return std::pair<std::string_view, int>{"sin", -1};
  if (F == "sinh") return std::pair<std::string_view, int>{"cosh", 1};
  if (F == "cosh") return std::pair<std::string_view, int>{"sinh", 1};
  return std::nullopt;
}

// The integrand as m times the product of deps, where m is free of x and each entry of deps
// contains it.
struct SpSplit {
  ExprId m;
  IdList deps;
};
// An integrand free of x leaves deps empty, which every family rejects through its size test. For
// 3·y·exp(x)·x^(−1), m is 3·y and deps holds the other two factors.
SpSplit sp_split_constant_factor(const ExprPool& pool, ExprId e, ExprId x) {
  if (pool.kind(e) != NodeKind::Mul) {
    if (occurs_in(pool, e, x)) return {int_node(pool, 1), {e}};
    return {e, {}};
  }
  IdList consts, deps;
  for (ExprId g : pool.args(e)) (occurs_in(pool, g, x) ? deps : consts).push_back(g);
  return {product_or_single(pool, consts), deps};
}

// Reads e as 1/(a·x + b) and returns a and b. A zero slope is refused because the callers divide
// by a.
std::optional<LinearCoefficients> sp_reciprocal_linear(const ExprPool& pool, ExprId e, ExprId x) {
  if (pool.kind(e) != NodeKind::Pow || !is_integer_node(pool, pool.pow_exp(e), -1)) return std::nullopt;
  auto lc = linear_coefficients(pool, pool.pow_base(e), x);
  if (!lc || sp_is_zero(pool, lc->a)) return std::nullopt;
  return lc;
}

struct SpMonomial {
  ExprId coeff;
  std::uint32_t degree;
};
// Reads t as coeff·x^degree with degree 0, 1 or 2, recursing through products. The coefficient may
// be symbolic: 3·y·x² gives 3·y (times a factor 1 that later simplification removes) and degree 2.
std::optional<SpMonomial> sp_quadratic_monomial(const ExprPool& pool, ExprId t, ExprId x) {
  if (!occurs_in(pool, t, x)) return SpMonomial{t, 0};
  if (t == x) return SpMonomial{int_node(pool, 1), 1};
  if (pool.kind(t) == NodeKind::Pow) {
    if (pool.pow_base(t) != x) return std::nullopt;
    auto k = small_integer_value(pool, pool.pow_exp(t));
    if (!k || *k < 0 || *k > 2) return std::nullopt;
    return SpMonomial{int_node(pool, 1), static_cast<std::uint32_t>(*k)};
  }
  if (pool.kind(t) == NodeKind::Mul) {
    IdList cs;
    std::uint32_t deg = 0;
    for (ExprId g : pool.args(t)) {
      auto m = sp_quadratic_monomial(pool, g, x);
      if (!m) return std::nullopt;
      deg += m->degree;
      // Stopping above 2 at once keeps the degree a valid index into the three buckets of
      // sp_quadratic_coefficients.
      if (deg > 2) return std::nullopt;
      cs.push_back(m->coeff);
    }
    return SpMonomial{cs.size() == 1 ? cs[0] : mul(pool, cs), deg};
  }
  return std::nullopt;
}

struct SpQuadratic {
  ExprId A, B, C;
};
// Writes q as A·x² + B·x + C with A non-zero. Expansion comes first so that a form such as −(x+1)²
// splits into monomials, giving A = −1, B = −2, C = −1.
std::optional<SpQuadratic> sp_quadratic_coefficients(const ExprPool& pool, ExprId q, ExprId x) {
  const ExprId e = simplify_expanded(q, pool).value;
  IdList terms;
  if (pool.kind(e) == NodeKind::Add) terms.assign(pool.args(e).begin(), pool.args(e).end());
  else terms.push_back(e);
  IdList buckets[3];
  for (ExprId t : terms) {
    auto m = sp_quadratic_monomial(pool, t, x);
    if (!m) return std::nullopt;
    buckets[m->degree].push_back(m->coeff);
  }
  auto form = [&](const IdList& b) { return sp_simplify(pool, b.empty() ? int_node(pool, 0) : b.size() == 1 ? b[0] : add(pool, b)); };
  const ExprId A = form(buckets[2]);
  // Callers divide by A, so a linear or constant q has to be refused here.
  if (sp_is_zero(pool, A)) return std::nullopt;
  return SpQuadratic{A, form(buckets[1]), form(buckets[0])};
}

// Numeric value of an expression free of x, evaluated with no symbol bound. A literal returns
// before the finiteness test below, so family 5 and family 7 test the values they derive from it.
std::optional<double> sp_constant_value_f64(const ExprPool& pool, ExprId e, ExprId x) {
  if (occurs_in(pool, e, x)) return std::nullopt;
  if (auto v = literal_to_f64(pool, e)) return v;
  F64Memo memo;
  auto r = eval_f64_memo(e, {}, pool, memo);
  if (!r || !*r || !std::isfinite(**r)) return std::nullopt;
  return **r;
}

struct SpNumMonomial {
  double coeff;
  std::uint32_t degree;
};
// Double-precision counterpart of sp_quadratic_monomial, for terms that do contain x; the caller
// handles constant terms itself. Exponents are compared as doubles, so any literal equal to 1 or 2
// is accepted. For 0.5·4·x² the product gives coefficient 2 and degree 2.
std::optional<SpNumMonomial> sp_numeric_monomial(const ExprPool& pool, ExprId t, ExprId x) {
  if (t == x) return SpNumMonomial{1.0, 1};
  if (pool.kind(t) == NodeKind::Pow) {
    if (pool.pow_base(t) != x) return std::nullopt;
    auto v = literal_to_f64(pool, pool.pow_exp(t));
    if (!v || (*v != 1.0 && *v != 2.0)) return std::nullopt;
    return SpNumMonomial{1.0, static_cast<std::uint32_t>(*v)};
  }
  if (pool.kind(t) == NodeKind::Mul) {
    double c = 1.0;
    std::optional<std::uint32_t> deg;
    for (ExprId g : pool.args(t)) {
      if (occurs_in(pool, g, x)) {
        auto m = sp_numeric_monomial(pool, g, x);
        if (!m) return std::nullopt;
        c *= m->coeff;
        deg = deg ? *deg + m->degree : m->degree;
      } else {
        auto v = sp_constant_value_f64(pool, g, x);
        if (!v) return std::nullopt;
        c *= *v;
      }
    }
    if (!deg || (*deg != 1 && *deg != 2)) return std::nullopt;
    return SpNumMonomial{c, *deg};
  }
  return std::nullopt;
}

// A sufficient test only: false means that the structure does not show positivity, not that e is
// negative. With a declared Positive, 2·a passes, while a − 1 fails on its literal −1 even if a is
// larger than 1.
bool sp_is_positive_syntactic(const ExprPool& pool, ExprId e) {
  if (auto v = literal_to_f64(pool, e)) return *v > 0;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: return pool.symbol_domain(e) == Domain::Positive;
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!sp_is_positive_syntactic(pool, c)) return false;
      return true;
    case NodeKind::Pow: return sp_is_positive_syntactic(pool, pool.pow_base(e));
    case NodeKind::Func:
      if (pool.func_name(e) == "exp") return true;
      if (pool.func_name(e) == "sqrt" && pool.arity(e) == 1) return sp_is_positive_syntactic(pool, pool.args(e)[0]);
      return false;
    default: return false;
  }
}

ExprId sp_sqrt_simplified(const ExprPool& pool, ExprId e) { return sp_simplify(pool, fn1(pool, "sqrt", e)); }
ExprId sp_quotient(const ExprPool& pool, ExprId a, ExprId b) { return sp_simplify(pool, mul_of(pool, {a, recip(pool, b)})); }

// F(u) with F one of the five names and one argument.
std::optional<std::string_view> sp_integrable_func(const ExprPool& pool, ExprId g) {
  if (pool.kind(g) != NodeKind::Func || pool.arity(g) != 1) return std::nullopt;
  const std::string_view nm = pool.func_name(g);
  if (!sp_integral_function_name(nm)) return std::nullopt;
  return nm;
}

// a·d − b·c = 0 for u = a·x + b and c·x + d.
bool sp_proportional(const ExprPool& pool, const LinearCoefficients& u, const LinearCoefficients& r) {
  // Vanishing means r = (c/a)·u, so the denominator can be rewritten in u alone. For u = 2x + 1
  // and r = 4x + 2 this is 2·2 − 1·4 = 0.
  return sp_is_zero(pool, add_of(pool, {mul_of(pool, {u.a, r.b}), mul_of(pool, {int_node(pool, -1), u.b, r.a})}));
}

// F(u) over a linear denominator, with u linear in x. The factors may come in either order, so the
// first one that is an integrable function is taken as F.
std::optional<ExprId> sp_family1(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 2) return std::nullopt;
  ExprId fu = 0, rc = 0;
  if (sp_integrable_func(pool, s.deps[0])) {
    fu = s.deps[0];
    rc = s.deps[1];
  } else {
    rc = s.deps[0];
    fu = s.deps[1];
  }
  auto nm = sp_integrable_func(pool, fu);
  if (!nm) return std::nullopt;
  const ExprId u = pool.args(fu)[0];
  auto lu = linear_coefficients(pool, u, x);
  if (!lu || sp_is_zero(pool, lu->a)) return std::nullopt;
  auto lr = sp_reciprocal_linear(pool, rc, x);
  if (!lr) return std::nullopt;
  const std::string_view G = *sp_integral_function_name(*nm);
  // With c·x + d = (c/a)·u and dx = du/a, the slope of u cancels and only 1/c remains:
  // exp(2x)/(4x) gives Ei(2x)/4.
  if (sp_proportional(pool, *lu, *lr)) return mul_of(pool, {s.m, recip(pool, lr->a), fn1(pool, G, u)});
  // For exp the shift need not match when the denominator is c·x: exp(a·x + b) = exp(b)·exp(a·x),
  // and the constant exp(b) moves outside Ei.
  if (*nm == "exp" && sp_is_zero(pool, lr->b))
    return mul_of(pool, {s.m, fn1(pool, "exp", lu->b), recip(pool, lr->a),
                         fn1(pool, "Ei", sp_simplify(pool, mul_of(pool, {lu->a, x})))});
  return std::nullopt;
}

// F(u) over a linear expression to a power n ≥ 2, handed to power_reduction_integral after a
// change of variable. The simple reciprocal belongs to sp_family1.
std::optional<ExprId> sp_family2(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 2) return std::nullopt;
  std::optional<ExprId> fu;
  std::optional<LinearCoefficients> lu, lr;
  std::uint64_t n = 0;
  for (ExprId g : s.deps) {
    if (sp_integrable_func(pool, g)) {
      if (fu) return std::nullopt;
      auto l = linear_coefficients(pool, pool.args(g)[0], x);
      if (!l || sp_is_zero(pool, l->a)) return std::nullopt;
      fu = g;
      lu = l;
    } else if (pool.kind(g) == NodeKind::Pow) {
      if (lr) return std::nullopt;
      auto k = small_integer_value(pool, pool.pow_exp(g));
      // The lower bound makes the negation below free of overflow; the tighter limit on n is
      // applied by power_reduction_integral.
      if (!k || *k > -2 || *k < -4294967295LL) return std::nullopt;
      auto l = linear_coefficients(pool, pool.pow_base(g), x);
      if (!l || sp_is_zero(pool, l->a)) return std::nullopt;
      lr = l;
      n = static_cast<std::uint64_t>(-*k);
    } else {
      return std::nullopt;
    }
  }
  if (!fu || !lr) return std::nullopt;
  const std::string_view nm = pool.func_name(*fu);
  // Substituting u turns (c·x + d)^(−n) dx into a^(n−1)·c^(−n)·u^(−n) du. With a = 2, c = 4 and n
  // = 3 the factor is 4/64 = 1/16. The same factor holds in the exp case below, where the new
  // variable is a·x.
  const ExprId scale = mul_of(pool, {pow_int(pool, lu->a, static_cast<std::int64_t>(n) - 1),
                                     pow_int(pool, lr->a, -static_cast<std::int64_t>(n))});
  if (sp_proportional(pool, *lu, *lr)) {
    auto p = power_reduction_integral(pool, nm, pool.args(*fu)[0], n);
    if (!p) return std::nullopt;
    return mul_of(pool, {s.m, int_node(pool, 1), scale, *p});
  }
  if (nm == "exp" && sp_is_zero(pool, lr->b)) {
    auto p = power_reduction_integral(pool, "exp", sp_simplify(pool, mul_of(pool, {lu->a, x})), n);
    if (!p) return std::nullopt;
    return mul_of(pool, {s.m, fn1(pool, "exp", lu->b), scale, *p});
  }
  return std::nullopt;
}

// 1/log(u) with u = a·x + b integrates to li(u)/a, the 1/a coming from dx = du/a.
std::optional<ExprId> sp_family3(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 1) return std::nullopt;
  const ExprId g = s.deps[0];
  if (pool.kind(g) != NodeKind::Pow || !is_integer_node(pool, pool.pow_exp(g), -1)) return std::nullopt;
  const ExprId b = pool.pow_base(g);
  if (!is_fn1(pool, b, "log")) return std::nullopt;
  const ExprId u = pool.args(b)[0];
  auto lu = linear_coefficients(pool, u, x);
  if (!lu || sp_is_zero(pool, lu->a)) return std::nullopt;
  return mul_of(pool, {s.m, recip(pool, lu->a), fn1(pool, "li", u)});
}

// Exponential of a quadratic with negative leading coefficient, kept exact by completing the
// square: A·x² + B·x + C = A·(x + h)² + E with h = B/(2A) and E = C − A·h². For −x² + 2x, h = −1
// and E = 1, giving exp(1)·(√π/2)·erf(x − 1).
std::optional<ExprId> sp_family4(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 1 || !is_fn1(pool, s.deps[0], "exp")) return std::nullopt;
  auto q = sp_quadratic_coefficients(pool, pool.args(s.deps[0])[0], x);
  if (!q) return std::nullopt;
  const ExprId k = sp_simplify(pool, neg(pool, q->A));
  // Both the square root and erf's real argument rest on k = −A being positive, so an undecided
  // sign is refused.
  if (!sp_is_positive_syntactic(pool, k)) return std::nullopt;
  const ExprId r = sp_sqrt_simplified(pool, k);
  const ExprId h = sp_quotient(pool, q->B, sp_simplify(pool, mul_of(pool, {int_node(pool, 2), q->A})));
  const ExprId u0 = sp_simplify(pool, add_of(pool, {x, h}));
  const ExprId E = sp_simplify(pool, add_of(pool, {q->C, mul_of(pool, {int_node(pool, -1), q->A, pow_int(pool, h, 2)})}));
  return mul_of(pool, {s.m, fn1(pool, "exp", E), half_sqrt_pi_over(pool, k),
                       fn1(pool, "erf", sp_simplify(pool, mul_of(pool, {r, u0})))});
}

// The same square completion as sp_family4 in doubles, for coefficients that only evaluate
// numerically. For −4x² + 8x, h = −1, E = 4 and sigma = 2, so the argument of erf is 2·(x − 1).
std::optional<ExprId> sp_family5(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 1 || !is_fn1(pool, s.deps[0], "exp")) return std::nullopt;
  const ExprId q = sp_simplify(pool, pool.args(s.deps[0])[0]);
  IdList terms;
  if (pool.kind(q) == NodeKind::Add) terms.assign(pool.args(q).begin(), pool.args(q).end());
  else terms.push_back(q);
  double A = 0, B = 0, C = 0;
  for (ExprId t : terms) {
    if (occurs_in(pool, t, x)) {
      auto m = sp_numeric_monomial(pool, t, x);
      if (!m) return std::nullopt;
      (m->degree == 1 ? B : A) += m->coeff;
    } else {
      auto v = sp_constant_value_f64(pool, t, x);
      if (!v) return std::nullopt;
      C += *v;
    }
  }
  // A zero A would divide by zero in h, and a positive one would put a negative number under the
  // square root in sigma.
  if (!std::isfinite(A) || A == 0 || A > 0) return std::nullopt;
  const double h = B / (2 * A), E = C - A * h * h;
  if (!std::isfinite(h) || !std::isfinite(E)) return std::nullopt;
  const double sigma = std::sqrt(-A);
  const double K = std::exp(E) * 1.7724538509055159 / (2 * sigma);
  // exp(E) can overflow even when E itself is finite, so the finished factor needs its own test.
  if (!std::isfinite(K)) return std::nullopt;
  ExprId w = x;
  if (h != 0.0) w = add_of(pool, {x, float_from_f64(pool, 53, h)});
  if (sigma != 1.0) w = mul_of(pool, {float_from_f64(pool, 53, sigma), w});
  return mul_of(pool, {s.m, float_from_f64(pool, 53, K), fn1(pool, "erf", w)});
}

// x^n times exp(A·x² + C) for even n ≥ 2. A linear term in the exponent is refused because the
// recurrence in gaussian_moment_integral relies on the derivative of the exponent being 2·A·x.
std::optional<ExprId> sp_family6(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 2) return std::nullopt;
  std::optional<std::uint64_t> n;
  std::optional<ExprId> E;
  std::optional<SpQuadratic> q;
  for (ExprId g : s.deps) {
    if (g == x || (pool.kind(g) == NodeKind::Pow && pool.pow_base(g) == x)) {
      if (n) return std::nullopt;
      if (g == x) {
        n = 1;
      } else {
        auto k = small_integer_value(pool, pool.pow_exp(g));
        if (!k || *k < 0 || *k > 4294967295LL) return std::nullopt;
        n = static_cast<std::uint64_t>(*k);
      }
    } else if (is_fn1(pool, g, "exp")) {
      if (E) return std::nullopt;
      auto qq = sp_quadratic_coefficients(pool, pool.args(g)[0], x);
      if (!qq || !sp_is_zero(pool, qq->B)) return std::nullopt;
      E = g;
      q = qq;
    } else {
      return std::nullopt;
    }
  }
  // Odd n is left out here: its recurrence ends in E/(2A) and needs no erf.
  if (!n || !E || *n % 2 != 0 || *n < 2) return std::nullopt;
  const ExprId k = sp_simplify(pool, neg(pool, q->A));
  if (!sp_is_positive_syntactic(pool, k)) return std::nullopt;
  auto J = gaussian_moment_integral(pool, *n, *E, q->A, k, x);
  if (!J) return std::nullopt;
  return mul_of(pool, {s.m, *J});
}

// sin or cos of A·x² with neither linear nor constant term. The numeric value of A is used only
// for its sign; the result keeps A symbolic.
std::optional<ExprId> sp_family7(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 1) return std::nullopt;
  const ExprId g = s.deps[0];
  const bool is_sin = is_fn1(pool, g, "sin");
  if (!is_sin && !is_fn1(pool, g, "cos")) return std::nullopt;
  auto q = sp_quadratic_coefficients(pool, pool.args(g)[0], x);
  if (!q || !sp_is_zero(pool, q->B) || !sp_is_zero(pool, q->C)) return std::nullopt;
  auto alpha = sp_constant_value_f64(pool, q->A, x);
  if (!alpha || !std::isfinite(*alpha) || *alpha == 0) return std::nullopt;
  const ExprId absA = *alpha > 0 ? q->A : sp_simplify(pool, neg(pool, q->A));
  // The normalised Fresnel integrals integrate sin(π·t²/2) or cos(π·t²/2), so w = √(2|A|/π) makes
  // π·(w·x)²/2 equal |A|·x², and dx contributes 1/w.
  const ExprId w = sp_simplify(pool, fn1(pool, "sqrt", mul_of(pool, {int_node(pool, 2), absA, recip(pool, pi_sym(pool))})));
  // sin is odd, so sin(−3x²) = −sin(3x²) needs the factor −1; cos is even and needs none.
  const ExprId sigma = int_node(pool, is_sin && *alpha < 0 ? -1 : 1);
  return mul_of(pool, {s.m, sigma, recip(pool, w), fn1(pool, is_sin ? "fresnels" : "fresnelc", mul_of(pool, {w, x}))});
}

// log(x)/(c·x + d) with t = c·x/d integrates to (log(x)·log(1 + t) + dilog(−t))/c. Differentiating
// dilog(−t) yields −log(1 + t)/x, which cancels the unwanted term of the product rule. A zero d is
// refused because t divides by it.
std::optional<ExprId> sp_family8(const ExprPool& pool, const SpSplit& s, ExprId x) {
  if (s.deps.size() != 2) return std::nullopt;
  ExprId lg = s.deps[0], rc = s.deps[1];
  if (!is_fn1(pool, lg, "log")) std::swap(lg, rc);
  if (!is_fn1(pool, lg, "log") || pool.args(lg)[0] != x) return std::nullopt;
  auto lr = sp_reciprocal_linear(pool, rc, x);
  if (!lr || sp_is_zero(pool, lr->b)) return std::nullopt;
  const ExprId t = sp_simplify(pool, mul_of(pool, {sp_quotient(pool, lr->a, lr->b), x}));
  const ExprId body = add_of(pool, {mul_of(pool, {lg, fn1(pool, "log", add_of(pool, {int_node(pool, 1), t}))}),
                                    fn1(pool, "dilog", neg(pool, t))});
  return mul_of(pool, {s.m, recip(pool, lr->a), body});
}

}  // namespace

}  // namespace talvoro::integ

namespace talvoro {

// Works in two passes instead of recursing: down through the derivatives to learn which integral
// function ends the chain, then up to assemble the result. For sin and n = 2 the chain ends at
// cos, giving −sin(u)/u + Ci(u).
std::optional<ExprId> power_reduction_integral(const ExprPool& pool, std::string_view F, ExprId u, std::uint64_t n) {
  using namespace integ;
  if (n == 0 || n > kPowerReductionMaxSteps) return std::nullopt;
  // The names from level n down to level 1: F, F′, F″, …
  std::vector<std::pair<std::string_view, int>> chain;  // (name at level m, sign of its pair)
  chain.reserve(n);
  std::string_view name = F;
  for (std::uint64_t m = n; m >= 2; --m) {
    auto p = sp_derivative_pair(name);
    if (!p) return std::nullopt;
    chain.emplace_back(name, p->second);
    name = p->first;
  }
  auto G = sp_integral_function_name(name);
  if (!G) return std::nullopt;
  ExprId acc = fn1(pool, *G, u);
  // Level m = 2 … n, built from the bottom: P_m = −h·F_m(u)·u^(1−m) + s·h·P_{m−1}, h = (m−1)^(−1).
  for (std::uint64_t m = 2; m <= n; ++m) {
    // One budget tick per level, with the memory check only at every 1024th level.
    if (!integration_budget_check() || ((m & 1023) == 0 && !check_memory())) return std::nullopt;
    // The chain was filled from level n downward, so level m sits at index n − m.
    const auto& [fm, sign] = chain[n - m];
    const std::int64_t mi = static_cast<std::int64_t>(m);
    const ExprId h = recip(pool, int_node(pool, mi - 1));
    const ExprId T = mul_of(pool, {int_node(pool, -1), h, fn1(pool, fm, u), pow_int(pool, u, 1 - mi)});
    acc = add_of(pool, {T, mul_of(pool, {int_node(pool, sign), h, acc})});
  }
  return acc;
}

// Simplifies from the inside out, so k = 4 reaches the root as π/4. The callers in this module
// establish that k is positive before calling.
ExprId half_sqrt_pi_over(const ExprPool& pool, ExprId k) {
  using namespace integ;
  const ExprId t = sp_simplify(pool, recip(pool, k));
  const ExprId v = sp_simplify(pool, mul_of(pool, {pi_sym(pool), t}));
  return sp_simplify(pool, mul_of(pool, {half(pool), fn1(pool, "sqrt", v)}));
}

// Precondition: k is −A and E has no linear term in its exponent, since A drives the recurrence
// and k the erf base case. With A = −1 and n = 2, H = −1/2 and the result is −x·E/2 + J(0)/2.
std::optional<ExprId> gaussian_moment_integral(const ExprPool& pool, std::uint64_t n, ExprId E, ExprId A, ExprId k,
                                               ExprId x) {
  using namespace integ;
  if (n > kPowerReductionMaxSteps) return std::nullopt;
  const ExprId H = recip(pool, mul_of(pool, {int_node(pool, 2), A}));
  // J(n) = x^(n−1)·E·H + (1−n)·H·J(n−2), from J(0) or J(1) upward.
  ExprId acc = 0;
  std::uint64_t m = n % 2;
  if (m == 0) {
    // Dividing E by exp(A·x²) leaves the constant exp(C), so C need not be passed separately.
    const ExprId L = sp_simplify(pool, mul_of(pool, {E, recip(pool, fn1(pool, "exp", mul_of(pool, {A, pow_int(pool, x, 2)})))}));
    acc = mul_of(pool, {L, half_sqrt_pi_over(pool, k),
                        fn1(pool, "erf", sp_simplify(pool, mul_of(pool, {sp_sqrt_simplified(pool, k), x})))});
  } else {
    acc = mul_of(pool, {E, H});
  }
  for (m += 2; m <= n; m += 2) {
    if (!integration_budget_check() || ((m & 1023) == 0 && !check_memory())) return std::nullopt;
    const std::int64_t mi = static_cast<std::int64_t>(m);
    acc = add_of(pool, {mul_of(pool, {pow_int(pool, x, mi - 1), E, H}), mul_of(pool, {int_node(pool, 1 - mi), H, acc})});
  }
  return acc;
}

// The shapes are matched on the simplified integrand, but each candidate is verified against the
// original f, so a fault introduced by simplification would be tested too.
std::optional<SpecialIntegral> special_function_integral(const ExprPool& pool, ExprId f, ExprId x) {
  using namespace integ;
  if (!integration_budget_check()) return std::nullopt;
  const ExprId s = sp_simplify(pool, f);
  using Family = std::optional<ExprId> (*)(const ExprPool&, const SpSplit&, ExprId);
  // The order sets the preference: sp_family4 comes before sp_family5, so an exact erf form is
  // tried ahead of the floating-point one.
  static constexpr Family kFamilies[] = {sp_family1, sp_family2, sp_family3, sp_family4,
                                         sp_family5, sp_family6, sp_family7, sp_family8};
  std::optional<ExprId> slots[8];
  for (int i = 0; i < 8; ++i) slots[i] = kFamilies[i](pool, sp_split_constant_factor(pool, s, x), x);
  for (const auto& c : slots) {
    if (!c) continue;
    const ExprId cs = sp_simplify(pool, *c);
    const AntiderivativeVerdict v = verify_antiderivative_sampled(pool, cs, f, x);
    if (verdict_accepts(v)) return SpecialIntegral{cs, v};
  }
  return std::nullopt;
}

// Drops the verdict and keeps only the value; a caller that needs the verdict has to use
// special_function_integral.
std::optional<Antiderivative> special_function_fallback(const ExprPool& pool, ExprId f, ExprId x) {
  auto r = special_function_integral(pool, f, x);
  if (!r) return std::nullopt;
  return Antiderivative{r->value, DerivationLog{RewriteStep{{}, "special_function_integral", f, r->value}}};
}

}  // namespace talvoro
