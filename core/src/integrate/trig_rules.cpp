// Rules 2 to 7 of the table integrator: integration by parts against inverse trigonometric
// powers, polynomials and exponentials times sines and cosines, reciprocal squares, product-to-
// sum linearisation, reduction formulas for csc^k and sec^k, and the tangent half-angle
// substitution. Every candidate is verified by differentiation before its step is recorded.
#include <string>

#include "budget/budget.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/strategies.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "integrate/integration_error.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/node_id_set.hpp"
#include "poly/ratfn.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::integ {

namespace {

thread_local std::uint32_t t_inverse_trig_ibp_depth = 0;

std::optional<ExprId> trig_accept(const ExprPool& pool, ExprId f, ExprId x, ExprId candidate, std::string_view rule,
                                  DerivationLog& log) {
  if (!verdict_accepts(verify_by_differentiation(pool, candidate, f, x))) return std::nullopt;
  log.push_back(RewriteStep{{}, rule, f, candidate});
  return candidate;
}

ExprId trig_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

enum class TrigKind : std::uint8_t { Sine, Cosine };

// sin(u) or cos(u) with u linear in x: the kind, u and its coefficient.
struct LinearTrig {
  TrigKind kind;
  ExprId u;
  ExprId a;
};
std::optional<LinearTrig> trig_linear_factor(const ExprPool& pool, ExprId g, ExprId x) {
  const bool s = is_fn1(pool, g, "sin"), c = is_fn1(pool, g, "cos");
  if (!s && !c) return std::nullopt;
  const ExprId u = pool.args(g)[0];
  auto lc = linear_coefficients(pool, u, x);
  if (!lc) return std::nullopt;
  return LinearTrig{s ? TrigKind::Sine : TrigKind::Cosine, u, lc->a};
}

// --- rule 2 --------------------------------------------------------------------------------

struct InverseTrigPower {
  std::string name;
  std::int64_t n;
};
std::optional<InverseTrigPower> inverse_trig_power_of_var(const ExprPool& pool, ExprId g, ExprId x) {
  auto bare = [&](ExprId h) -> std::optional<std::string> {
    if (pool.kind(h) != NodeKind::Func || pool.arity(h) != 1 || pool.args(h)[0] != x) return std::nullopt;
    if (!is_inverse_trig_name(pool.func_name(h))) return std::nullopt;
    return std::string(pool.func_name(h));
  };
  if (auto nm = bare(g)) return InverseTrigPower{*nm, 1};
  if (pool.kind(g) == NodeKind::Pow) {
    auto nm = bare(pool.pow_base(g));
    auto n = small_integer_value(pool, pool.pow_exp(g));
    if (nm && n && *n >= 1) return InverseTrigPower{*nm, *n};
  }
  return std::nullopt;
}

std::optional<ExprId> inverse_trig_derivative(const ExprPool& pool, std::string_view name, ExprId x) {
  const ExprId x2 = pow_int(pool, x, 2);
  const ExprId one = int_node(pool, 1), m1 = int_node(pool, -1);
  const ExprId one_minus_x2 = add_of(pool, {one, mul_of(pool, {m1, x2})});
  if (name == "atan") return recip(pool, add_of(pool, {one, x2}));
  if (name == "asin") return recip(pool, fn1(pool, "sqrt", one_minus_x2));
  if (name == "acos") return mul_of(pool, {m1, recip(pool, fn1(pool, "sqrt", one_minus_x2))});
  if (name == "asinh") return recip(pool, fn1(pool, "sqrt", add_of(pool, {x2, one})));
  if (name == "acosh") return recip(pool, fn1(pool, "sqrt", add_of(pool, {x2, m1})));
  if (name == "atanh") return recip(pool, one_minus_x2);
  return std::nullopt;
}

std::optional<ExprId> integrate_termwise(const ExprPool& pool, ExprId e, ExprId x) {
  if (pool.kind(e) == NodeKind::Add) {
    IdList parts;
    for (ExprId t : pool.args(e)) {
      auto r = integrate_termwise(pool, t, x);
      if (!r) return std::nullopt;
      parts.push_back(*r);
    }
    return add(pool, parts);
  }
  auto r = core_integrate(pool, e, x);
  if (!r) return std::nullopt;
  return r->value;
}

// The x-dependent radicals of e: square and cube roots and powers with a Rational exponent
// whose radicand depends on x, each once. Nothing when the walk is stopped by the budget.
std::optional<IdList> radicals_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  IdList out;
  const bool whole = preorder_walk(
      pool, e,
      [&](ExprId n) {
        if (!integration_budget_check()) return WalkStep::Stop;
        if (!occurs_in(pool, n, x)) return WalkStep::Skip;
        const NodeKind k = pool.kind(n);
        const bool root = (k == NodeKind::Func && (pool.func_name(n) == "sqrt" || pool.func_name(n) == "cbrt")) ||
                          (k == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational);
        if (!root) return WalkStep::Enter;
        out.push_back(n);
        return WalkStep::Skip;
      },
      WalkInto::All);
  if (!whole) return std::nullopt;
  return out;
}

// A by-parts result for acosh x computed with the generator y = √(x² − 1), with y replaced by
// √(x − 1)·√(x + 1).
//
// The computation runs in the differential field C(x, y, L) with y² = x² − 1, y′ = x/y and
// L′ = 1/y, and the candidate F(x, y, L) satisfies F′ = f there. Both √(x² − 1) and
// √(x − 1)·√(x + 1) are solutions y of y² = x² − 1, y′ = x/y, but only with the second is
// L = acosh x (principal, log(x + √(x − 1)·√(x + 1))) a solution of L′ = 1/y on both rays of the
// real domain: for x < −1 the first is √(x² − 1) and the second −√(x² − 1), and
// acosh x = acosh(−x) + iπ has the derivative −1/√(x² − 1). So the identity carries over to the
// principal functions once every y in F is the product. Only the generator may be renamed: a
// radical of another radicand, or one the walk cannot place, leaves no candidate.
std::optional<ExprId> acosh_generator_renamed(const ExprPool& pool, ExprId F, ExprId x) {
  auto roots = radicals_of_var(pool, F, x);
  if (!roots) return std::nullopt;
  const ExprId one = int_node(pool, 1), m1 = int_node(pool, -1);
  const ExprId prod = mul_of(pool, {fn1(pool, "sqrt", add_of(pool, {x, m1})), fn1(pool, "sqrt", add_of(pool, {x, one}))});
  const RatUniPoly x2m1 = RatUniPoly::from_i64s({-1, 0, 1});
  SubsMap rename;
  for (ExprId r : *roots) {
    // √w or w^(m/2) with w = c·(x² − 1), c > 0 rational: √w = √c·√(x² − 1) for the principal root.
    ExprId w = 0;
    std::int64_t m = 1;
    if (is_fn1(pool, r, "sqrt")) {
      w = pool.args(r)[0];
    } else if (pool.kind(r) == NodeKind::Pow) {
      const BigRat e = pool.rational(pool.pow_exp(r));
      const BigInt num = e.numerator();
      if (!(e.denominator() == BigInt::from_i64(2)) || !num.fits_i64()) return std::nullopt;
      w = pool.pow_base(r);
      m = num.to_i64();
    } else {
      return std::nullopt;
    }
    auto q = expr_to_qpoly(pool, w, x);
    if (!q) return std::nullopt;
    auto c = ratfn_constant_ratio(*q, x2m1);
    if (!c || c->sign() <= 0) return std::nullopt;
    ExprId y = prod;
    if (!c->is_one()) y = mul_of(pool, {fn1(pool, "sqrt", rational_to_expr(pool, *c)), prod});
    rename[r] = m == 1 ? y : pow_int(pool, y, m);
  }
  auto out = subs(pool, F, rename);
  if (!out) return std::nullopt;
  return *out;
}

// ∫ r·f(x)ⁿ = A·fⁿ − n ∫ A·f′·fⁿ⁻¹ with A = ∫ r, unrolled down to n = 0 (n ≤ 12).
std::optional<ExprId> inverse_trig_ibp(const ExprPool& pool, ExprId r, const std::string& fname, std::int64_t n, ExprId x) {
  if (n <= 0) return integrate_termwise(pool, r, x);
  auto d = inverse_trig_derivative(pool, fname, x);
  if (!d) return std::nullopt;
  auto a = integrate_termwise(pool, r, x);
  if (!a) return std::nullopt;
  const ExprId as = trig_simplify(pool, *a);
  const ExprId fx = fn1(pool, fname, x);
  const ExprId p = mul_of(pool, {as, n == 1 ? fx : pow_int(pool, fx, n)});
  const ExprId q = simplify_expanded(mul_of(pool, {as, *d}), pool).value;
  auto v = inverse_trig_ibp(pool, q, fname, n - 1, x);
  if (!v) return std::nullopt;
  return add_of(pool, {p, mul_of(pool, {int_node(pool, -n), *v})});
}

// --- rule 5b ------------------------------------------------------------------------------

struct TrigTerm {
  ExprId k;
  ExprId angle;
  TrigKind kind;
};

ExprId linearized_term_integral(const ExprPool& pool, const TrigTerm& t, ExprId x) {
  if (auto lc = linear_coefficients(pool, t.angle, x)) {
    if (t.kind == TrigKind::Sine)
      return mul_of(pool, {int_node(pool, -1), t.k, recip(pool, lc->a), fn1(pool, "cos", t.angle)});
    return mul_of(pool, {t.k, recip(pool, lc->a), fn1(pool, "sin", t.angle)});
  }
  return mul_of(pool, {t.k, fn1(pool, t.kind == TrigKind::Sine ? "sin" : "cos", t.angle), x});
}

std::optional<ExprId> trig_linearize(const ExprPool& pool, ExprId f, ExprId x) {
  IdList factors;
  if (pool.kind(f) == NodeKind::Mul) factors.assign(pool.args(f).begin(), pool.args(f).end());
  else if (pool.kind(f) == NodeKind::Pow) factors.push_back(f);
  else return std::nullopt;
  IdList consts;
  std::vector<std::pair<TrigKind, ExprId>> trig;
  for (ExprId g : factors) {
    if (!occurs_in(pool, g, x)) {
      consts.push_back(g);
      continue;
    }
    if (auto lt = trig_linear_factor(pool, g, x)) {
      trig.emplace_back(lt->kind, lt->u);
    } else if (pool.kind(g) == NodeKind::Pow) {
      auto lt2 = trig_linear_factor(pool, pool.pow_base(g), x);
      auto n = small_integer_value(pool, pool.pow_exp(g));
      if (!lt2 || !n || *n < 1 || *n > 8) return std::nullopt;
      for (std::int64_t i = 0; i < *n; ++i) trig.emplace_back(lt2->kind, lt2->u);
    } else {
      return std::nullopt;
    }
    if (trig.size() >= 9) return std::nullopt;
  }
  if (trig.size() < 2 || trig.size() > 8) return std::nullopt;
  std::vector<TrigTerm> terms{{product_or_single(pool, consts), int_node(pool, 0), TrigKind::Cosine}};
  const ExprId m1 = int_node(pool, -1);
  for (const auto& [kind, theta] : trig) {
    std::vector<TrigTerm> next;
    next.reserve(terms.size() * 2);
    for (const TrigTerm& t : terms) {
      const ExprId k2 = mul_of(pool, {half(pool), t.k});
      const ExprId mk2 = mul_of(pool, {m1, k2});
      const ExprId sum = trig_simplify(pool, add_of(pool, {theta, t.angle}));
      const ExprId th_minus_phi = trig_simplify(pool, add_of(pool, {theta, mul_of(pool, {m1, t.angle})}));
      if (kind == TrigKind::Cosine && t.kind == TrigKind::Cosine) {
        next.push_back({k2, th_minus_phi, TrigKind::Cosine});
        next.push_back({k2, sum, TrigKind::Cosine});
      } else if (kind == TrigKind::Cosine) {
        const ExprId phi_minus_th = trig_simplify(pool, add_of(pool, {t.angle, mul_of(pool, {m1, theta})}));
        next.push_back({k2, sum, TrigKind::Sine});
        next.push_back({k2, phi_minus_th, TrigKind::Sine});
      } else if (t.kind == TrigKind::Sine) {
        next.push_back({k2, th_minus_phi, TrigKind::Cosine});
        next.push_back({mk2, sum, TrigKind::Cosine});
      } else {
        next.push_back({k2, sum, TrigKind::Sine});
        next.push_back({k2, th_minus_phi, TrigKind::Sine});
      }
    }
    terms = std::move(next);
  }
  IdList parts;
  for (const TrigTerm& t : terms) parts.push_back(linearized_term_integral(pool, t, x));
  return add(pool, parts);
}

// --- rule 7 -------------------------------------------------------------------------------

bool contains_trig_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  // Calls of more than one argument are not entered.
  return any_node(
      pool, e,
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.args(n)[0] != x) return false;
        const std::string_view nm = pool.func_name(n);
        return nm == "sin" || nm == "cos" || nm == "tan";
      },
      [&](ExprId n) -> std::span<const ExprId> {
        switch (pool.kind(n)) {
          case NodeKind::Add:
          case NodeKind::Mul:
          case NodeKind::Pow: return pool.args(n);
          case NodeKind::Func: return pool.arity(n) == 1 ? pool.args(n) : std::span<const ExprId>{};
          default: return {};
        }
      });
}

bool weierstrass_applicable(const ExprPool& pool, ExprId f, ExprId x) {
  return any_node(pool, f, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Pow) return false;
    auto k = pool.kind(pool.pow_exp(n)) == NodeKind::Integer ? pool.integer(pool.pow_exp(n)).sign() : 0;
    return k < 0 && pool.kind(pool.pow_base(n)) == NodeKind::Add && contains_trig_of_var(pool, pool.pow_base(n), x);
  });
}

std::optional<ExprId> weierstrass_substitute(const ExprPool& pool, ExprId e, ExprId x, ExprId t) {
  if (!occurs_in(pool, e, x)) return e;
  if (e == x) return std::nullopt;
  const ExprId one = int_node(pool, 1);
  const ExprId t2 = pow_int(pool, t, 2);
  const ExprId inv_1pt2 = recip(pool, add_of(pool, {one, t2}));
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList out;
      for (ExprId c : pool.args(e)) {
        auto r = weierstrass_substitute(pool, c, x, t);
        if (!r) return std::nullopt;
        out.push_back(*r);
      }
      return pool.kind(e) == NodeKind::Add ? add(pool, out) : mul(pool, out);
    }
    case NodeKind::Pow: {
      if (occurs_in(pool, pool.pow_exp(e), x)) return std::nullopt;
      auto b = weierstrass_substitute(pool, pool.pow_base(e), x, t);
      if (!b) return std::nullopt;
      return pow_of(pool, *b, pool.pow_exp(e));
    }
    case NodeKind::Func:
      if (pool.arity(e) == 1 && pool.args(e)[0] == x) {
        const std::string_view nm = pool.func_name(e);
        if (nm == "sin") return mul_of(pool, {int_node(pool, 2), t, inv_1pt2});
        if (nm == "cos") return mul_of(pool, {add_of(pool, {one, mul_of(pool, {int_node(pool, -1), t2})}), inv_1pt2});
        if (nm == "tan")
          return mul_of(pool, {int_node(pool, 2), t, recip(pool, add_of(pool, {one, mul_of(pool, {int_node(pool, -1), t2})}))});
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

bool is_inverse_trig_name(std::string_view name) {
  return name == "atan" || name == "asin" || name == "acos" || name == "asinh" || name == "acosh" || name == "atanh";
}

bool contains_inverse_trig(const ExprPool& pool, ExprId e) {
  return any_node(
      pool, e, [&](ExprId n) { return pool.kind(n) == NodeKind::Func && is_inverse_trig_name(pool.func_name(n)); });
}

bool is_polynomial_in(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x || !occurs_in(pool, e, x)) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!is_polynomial_in(pool, c, x)) return false;
      return true;
    case NodeKind::Pow: {
      auto n = small_integer_value(pool, pool.pow_exp(e));
      return n && *n >= 0 && is_polynomial_in(pool, pool.pow_base(e), x);
    }
    default: return false;
  }
}

std::optional<ExprId> rule_inverse_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  std::optional<InverseTrigPower> found;
  ExprId r = int_node(pool, 1);
  if (pool.kind(f) == NodeKind::Mul) {
    IdList rest;
    for (ExprId g : pool.args(f)) {
      if (auto p = inverse_trig_power_of_var(pool, g, x)) {
        if (found) return std::nullopt;
        found = p;
      } else {
        rest.push_back(g);
      }
    }
    if (!found) return std::nullopt;
    r = product_or_single(pool, rest);
  } else if (pool.kind(f) == NodeKind::Pow || pool.kind(f) == NodeKind::Func) {
    found = inverse_trig_power_of_var(pool, f, x);
    if (!found) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (contains_inverse_trig(pool, r) || found->n > 12 || t_inverse_trig_ibp_depth != 0) return std::nullopt;
  struct DepthHold {
    DepthHold() { t_inverse_trig_ibp_depth = 1; }
    ~DepthHold() {
      if (t_inverse_trig_ibp_depth > 0) --t_inverse_trig_ibp_depth;
    }
  } hold;
  // For acosh the unrolling runs with the generator √(x² − 1), which r must not contain itself
  // (acosh_generator_renamed).
  if (found->name == "acosh") {
    auto own = radicals_of_var(pool, r, x);
    if (!own || !own->empty()) return std::nullopt;
  }
  auto cand = inverse_trig_ibp(pool, r, found->name, found->n, x);
  if (cand && found->name == "acosh") cand = acosh_generator_renamed(pool, *cand, x);
  if (!cand) return std::nullopt;
  return trig_accept(pool, f, x, *cand, "int_inverse_trig_ibp", log);
}

// The bytes of the numbers in e (its integers and rationals, each once), with a word of
// overhead each: what a derivative of a polynomial leaves in the pool.
std::uint64_t trig_number_bytes(const ExprPool& pool, ExprId e) {
  std::uint64_t bytes = 0;
  NodeIdSet seen;
  IdList stack{e};
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!seen.insert(n)) continue;
    switch (pool.kind(n)) {
      case NodeKind::Integer: bytes += pool.integer(n).bit_length() / 8 + 8; break;
      case NodeKind::Rational: {
        const BigRat& q = pool.rational(n);
        bytes += (mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2)) / 8 + 16;
        break;
      }
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(n)) stack.push_back(c);
        break;
      case NodeKind::Pow:
        stack.push_back(pool.pow_base(n));
        stack.push_back(pool.pow_exp(n));
        break;
      default: break;
    }
  }
  return bytes;
}

std::optional<ExprId> rule_poly_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  std::optional<LinearTrig> trig;
  IdList rest;
  for (ExprId g : pool.args(f)) {
    if (auto lt = trig_linear_factor(pool, g, x)) {
      if (trig) return std::nullopt;
      trig = lt;
    } else {
      rest.push_back(g);
    }
  }
  if (!trig) return std::nullopt;
  ExprId p = product_or_single(pool, rest);
  if (!is_polynomial_in(pool, p, x)) return std::nullopt;
  // ∫ p sin u = −p cos u / a + (1/a) ∫ p′ cos u and ∫ p cos u = p sin u / a − (1/a) ∫ p′ sin u,
  // unrolled iteratively: the result is Σ m_k·p^(k)·V_k with m₀ = 1, m_{k+1} = −s_k·m_k.
  const ExprId inv_a = recip(pool, trig->a);
  const ExprId m1 = int_node(pool, -1);
  TrigKind kind = trig->kind;
  ExprId multiplier = int_node(pool, 1);
  IdList parts;
  // Each step leaves a derivative of p behind, whose coefficients grow like factorials (those of
  // x^100000 pass 10^5·16 bits): the memory of the steps still to come, one per degree left, is
  // watched (GrowthWatch), a refusal kept for the dispatcher, which reports it as the budget's.
  GrowthWatch growth;
  for (;;) {
    if (!integration_budget_check()) return std::nullopt;
    const std::uint64_t left = poly_degree_in(pool, p, x).value_or(0);
    if (auto room = growth.step(left, trig_number_bytes(pool, p)); !room) {
      note_refused_allocation(room.error());
      return std::nullopt;
    }
    const ExprId v = kind == TrigKind::Sine ? mul_of(pool, {m1, inv_a, fn1(pool, "cos", trig->u)})
                                            : mul_of(pool, {inv_a, fn1(pool, "sin", trig->u)});
    parts.push_back(mul_of(pool, {multiplier, p, v}));
    if (!occurs_in(pool, p, x)) break;
    auto dp = simplified_derivative(pool, p, x);
    if (!dp) return std::nullopt;
    const ExprId s = kind == TrigKind::Sine ? mul_of(pool, {m1, inv_a}) : inv_a;
    multiplier = mul_of(pool, {m1, s, multiplier});
    p = *dp;
    kind = kind == TrigKind::Sine ? TrigKind::Cosine : TrigKind::Sine;
  }
  return trig_accept(pool, f, x, sum_or_single(pool, parts), "int_poly_trig_ibp", log);
}

std::optional<ExprId> rule_exp_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  std::optional<ExprId> expf, ga;
  std::optional<LinearTrig> trig;
  IdList consts;
  for (ExprId g : pool.args(f)) {
    if (is_fn1(pool, g, "exp")) {
      if (auto lc = linear_coefficients(pool, pool.args(g)[0], x)) {
        if (expf) return std::nullopt;
        expf = g;
        ga = lc->a;
        continue;
      }
    }
    if (auto lt = trig_linear_factor(pool, g, x)) {
      if (trig) return std::nullopt;
      trig = lt;
      continue;
    }
    if (occurs_in(pool, g, x)) return std::nullopt;
    consts.push_back(g);
  }
  if (!expf || !trig) return std::nullopt;
  const ExprId a = *ga, p = trig->a, h = trig->u;
  const ExprId sh = fn1(pool, "sin", h), ch = fn1(pool, "cos", h);
  const ExprId inner = trig->kind == TrigKind::Sine
                           ? add_of(pool, {mul_of(pool, {a, sh}), mul_of(pool, {int_node(pool, -1), p, ch})})
                           : add_of(pool, {mul_of(pool, {p, sh}), mul_of(pool, {a, ch})});
  IdList out{*expf, inner, recip(pool, add_of(pool, {pow_int(pool, a, 2), pow_int(pool, p, 2)}))};
  out.insert(out.end(), consts.begin(), consts.end());
  return trig_accept(pool, f, x, mul(pool, out), "int_exp_trig_ibp", log);
}

std::optional<ExprId> trig_table_rules(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  if (pool.kind(f) == NodeKind::Pow) {
    const ExprId b = pool.pow_base(f);
    auto q = small_integer_value(pool, pool.pow_exp(f));
    if (q && pool.kind(b) == NodeKind::Func && pool.arity(b) == 1) {
      const ExprId g = pool.args(b)[0];
      auto lc = linear_coefficients(pool, g, x);
      const std::string_view nm = pool.func_name(b);
      if (lc) {
        std::optional<ExprId> cand;
        const ExprId inv_a = recip(pool, lc->a);
        if (nm == "cos" && *q == -2) cand = mul_of(pool, {fn1(pool, "tan", g), inv_a});
        else if (nm == "sin" && *q == -2)
          cand = mul_of(pool, {int_node(pool, -1), inv_a, fn1(pool, "cos", g), recip(pool, fn1(pool, "sin", g))});
        else if (nm == "tan" && *q == 2)
          cand = add_of(pool, {mul_of(pool, {fn1(pool, "tan", g), inv_a}), mul_of(pool, {int_node(pool, -1), x})});
        if (cand)
          if (auto r = trig_accept(pool, f, x, *cand, "int_trig_reciprocal_sq", log)) return r;
      }
    }
  }
  if (auto cand = trig_linearize(pool, f, x)) return trig_accept(pool, f, x, *cand, "int_trig_linearize", log);
  return std::nullopt;
}

// ∫ csc u du and ∫ sec u du are written ½·log((1 − cos u)/(1 + cos u)) and
// ½·log((1 + sin u)/(1 − sin u)): log|csc u − cot u| and log|sec u + tan u| without the modulus,
// real wherever the integrand is, where log((1 − cos u)/sin u) and log((1 + sin u)/cos u) are
// complex for half the real line (sin u < 0, cos u < 0), and a solution built from them (a
// particular solution of y″ + 4y = sec² 2x by variation of parameters) is not real there.
ExprId csc_power_integral(const ExprPool& pool, ExprId u, std::int64_t j) {
  const ExprId s = fn1(pool, "sin", u), c = fn1(pool, "cos", u);
  const ExprId one = int_node(pool, 1), minus_one = int_node(pool, -1);
  if (j == 1)
    return mul_of(pool, {half(pool), fn1(pool, "log", mul_of(pool, {add_of(pool, {one, mul_of(pool, {minus_one, c})}),
                                                                   recip(pool, add_of(pool, {one, c}))}))});
  if (j == 2) return mul_of(pool, {int_node(pool, -1), c, recip(pool, s)});
  const ExprId lead = mul_of(pool, {rational_to_expr(pool, BigRat::from_i64(-1, j - 1)), pow_int(pool, s, -(j - 2)),
                                    mul_of(pool, {c, recip(pool, s)})});
  return add_of(pool, {lead, mul_of(pool, {rational_to_expr(pool, BigRat::from_i64(j - 2, j - 1)), csc_power_integral(pool, u, j - 2)})});
}

ExprId sec_power_integral(const ExprPool& pool, ExprId u, std::int64_t j) {
  const ExprId s = fn1(pool, "sin", u), c = fn1(pool, "cos", u);
  const ExprId one = int_node(pool, 1), minus_one = int_node(pool, -1);
  if (j == 1)
    return mul_of(pool, {half(pool), fn1(pool, "log", mul_of(pool, {add_of(pool, {one, s}),
                                                                   recip(pool, add_of(pool, {one, mul_of(pool, {minus_one, s})}))}))});
  if (j == 2) return fn1(pool, "tan", u);
  const ExprId lead = mul_of(pool, {rational_to_expr(pool, BigRat::from_i64(1, j - 1)), pow_int(pool, c, -(j - 2)),
                                    fn1(pool, "tan", u)});
  return add_of(pool, {lead, mul_of(pool, {rational_to_expr(pool, BigRat::from_i64(j - 2, j - 1)), sec_power_integral(pool, u, j - 2)})});
}

std::optional<ExprId> rule_reciprocal_trig_power(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  if (pool.kind(f) != NodeKind::Pow) return std::nullopt;
  auto n = small_integer_value(pool, pool.pow_exp(f));
  if (!n) return std::nullopt;
  ExprId b = pool.pow_base(f);
  std::int64_t k = *n;
  if (pool.kind(b) == NodeKind::Pow) {
    auto m = small_integer_value(pool, pool.pow_exp(b));
    if (!m || __builtin_mul_overflow(*n, *m, &k)) return std::nullopt;
    b = pool.pow_base(b);
  }
  const bool sine = is_fn1(pool, b, "sin"), cosine = is_fn1(pool, b, "cos");
  if ((!sine && !cosine) || k < -8 || k > -1) return std::nullopt;
  const ExprId u = pool.args(b)[0];
  auto lc = linear_coefficients(pool, u, x);
  if (!lc) return std::nullopt;
  const ExprId F = sine ? csc_power_integral(pool, u, -k) : sec_power_integral(pool, u, -k);
  return trig_accept(pool, f, x, mul_of(pool, {recip(pool, lc->a), F}), "int_reciprocal_trig_power", log);
}

namespace {

// log(L) with L negative for t in (−1, 1) written log(−L): the two differ by the constant iπ
// there, and the second is real where t is a sine or a cosine. The sign is read at points of the
// interval; the antiderivative is verified by its derivative, which either form has.
ExprId logs_real_on_unit_interval(const ExprPool& pool, ExprId g, ExprId t) {
  static constexpr double kPoints[] = {-0.93, -0.61, -0.27, 0.0, 0.31, 0.64, 0.91};
  return map_nodes_bottom_up(
      g, pool, [](ExprId) { return true; },
      [&](ExprId n) {
        if (!is_fn1(pool, n, "log")) return n;
        const ExprId arg = pool.args(n)[0];
        if (!occurs_in(pool, arg, t)) return n;
        for (double v : kPoints) {
          F64Bindings at{{t, v}};
          auto r = eval_f64_opt(arg, at, pool);
          if (!r || !r->has_value() || !(**r < 0.0)) return n;
        }
        return fn1(pool, "log", trig_simplify(pool, mul_of(pool, {int_node(pool, -1), arg})));
      });
}

}  // namespace

// ∫ c·sin^m(u)·cos^n(u) dx, tan^k(u) read as sin^k(u)·cos^(−k)(u), with u = a·x + b, m or n odd
// (of either sign) and one of them negative or their sum above 8: with n odd, t = sin u turns
// cos^n(u) dx into (1 − t²)^((n − 1)/2) dt/a, and with m odd, t = cos u turns sin^m(u) dx into
// −(1 − t²)^((m − 1)/2) dt/a; the integrand becomes the rational function t^m·(1 − t²)^((n−1)/2)
// (or −t^n·(1 − t²)^((m−1)/2)), whose antiderivative in t is mapped back.
std::optional<ExprId> rule_trig_odd_power(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  const IdList factors = pool.kind(f) == NodeKind::Mul ? IdList(pool.args(f).begin(), pool.args(f).end()) : IdList{f};
  std::optional<ExprId> u;
  std::int64_t m = 0, n = 0;
  IdList constants;
  for (ExprId factor : factors) {
    if (!occurs_in(pool, factor, x)) {
      constants.push_back(factor);
      continue;
    }
    ExprId b = factor;
    std::int64_t k = 1;
    // Integer powers of integer powers ((cos² u)⁻¹) multiply their exponents.
    for (int depth = 0; pool.kind(b) == NodeKind::Pow && depth < 2; ++depth) {
      const std::optional<std::int64_t> e = small_integer_value(pool, pool.pow_exp(b));
      if (!e || *e < -64 || *e > 64) return std::nullopt;
      b = pool.pow_base(b);
      k *= *e;
    }
    const bool sine = is_fn1(pool, b, "sin"), cosine = is_fn1(pool, b, "cos"), tangent = is_fn1(pool, b, "tan");
    if (!sine && !cosine && !tangent) return std::nullopt;
    const ExprId arg = pool.args(b)[0];
    if (u && *u != arg) return std::nullopt;
    u = arg;
    if (sine || tangent) m += k;
    if (cosine) n += k;
    if (tangent) n -= k;
  }
  if (!u || (m >= 0 && n >= 0 && m + n <= 8) || (m % 2 == 0 && n % 2 == 0)) return std::nullopt;
  // Positive powers of a tangent alone are the logarithmic and u-substitution rules'
  // (∫ tan u = −log cos u).
  if (m == -n && m > 0 && factors.size() == constants.size() + 1) return std::nullopt;
  // A lone reciprocal power of a sine or a cosine, written as one, has the reduction formulas of
  // its own rule.
  if (factors.size() == constants.size() + 1 && ((m == 0 && n >= -8 && n < 0) || (n == 0 && m >= -8 && m < 0)))
    return std::nullopt;
  if (m < -64 || m > 64 || n < -64 || n > 64) return std::nullopt;
  auto lc = linear_coefficients(pool, *u, x);
  if (!lc) return std::nullopt;
  const bool by_sine = n % 2 != 0;
  const std::int64_t p = by_sine ? m : n, q = by_sine ? (n - 1) / 2 : (m - 1) / 2;
  const ExprId t = pool.intern_symbol("__trig_odd_t", Domain::Real, true);
  const ExprId one = int_node(pool, 1);
  IdList parts;
  if (p != 0) parts.push_back(pow_int(pool, t, p));
  if (q != 0) parts.push_back(pow_int(pool, add_of(pool, {one, mul_of(pool, {int_node(pool, -1), pow_int(pool, t, 2)})}), q));
  const ExprId rational = trig_simplify(pool, parts.empty() ? one : mul(pool, parts));
  IntegrationOutcome g = [&] {
    LogPartModeScope mode(2);
    return core_integrate(pool, rational, t);
  }();
  if (!g) return std::nullopt;
  const ExprId real_logs = logs_real_on_unit_interval(pool, g->value, t);
  auto back = subs(pool, real_logs, SubsMap{{t, fn1(pool, by_sine ? "sin" : "cos", *u)}});
  if (!back) return std::nullopt;
  IdList scale = constants;
  scale.push_back(by_sine ? recip(pool, lc->a) : mul_of(pool, {int_node(pool, -1), recip(pool, lc->a)}));
  scale.push_back(*back);
  return trig_accept(pool, f, x, trig_simplify(pool, mul(pool, scale)), "int_trig_odd_power", log);
}

std::expected<std::optional<ExprId>, IntegrationError> rule_weierstrass_trig(const ExprPool& pool, ExprId f, ExprId x,
                                                                             DerivationLog& log) {
  if (!weierstrass_applicable(pool, f, x)) return std::nullopt;
  const ExprId t = pool.intern_symbol("__weierstrass_t", Domain::Real, true);
  auto rt = weierstrass_substitute(pool, f, x, t);
  if (!rt) return std::nullopt;
  const ExprId dt = mul_of(pool, {int_node(pool, 2), recip(pool, add_of(pool, {int_node(pool, 1), pow_int(pool, t, 2)}))});
  const ExprId inner = trig_simplify(pool, mul_of(pool, {*rt, dt}));
  IntegrationOutcome g = [&] {
    LogPartModeScope mode(2);
    return core_integrate(pool, inner, t);
  }();
  if (!g) {
    if (g.error().is_budget_exhaustion()) return std::unexpected(g.error());
    return std::nullopt;
  }
  SubsMap back{{t, fn1(pool, "tan", mul_of(pool, {half(pool), x}))}};
  auto sub = subs(pool, g->value, back);
  if (!sub) return std::nullopt;
  const ExprId cand = trig_simplify(pool, *sub);
  return trig_accept(pool, f, x, cand, "int_weierstrass_trig", log);
}

}  // namespace talvoro::integ
