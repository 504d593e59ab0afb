// Root sums written out with rationals and square roots.
//
// Σ_{r: p(r)=0} body(r) becomes the sum of body at each root that explicit_poly_roots writes. A
// real pair (−b ± √disc)/2 gives its two terms; a complex-conjugate pair α ± iβ gives 2·Re body(α
// + iβ), the real part taken symbolically (sums, products, integer powers, log), which keeps
// the answer real. Which case a pair is in is decided by the exact sign of its discriminant: a
// rational is read off, a surd is enclosed in a ball whose sign must be certain. Anything that
// cannot be written out leaves the whole expression unexpanded (nothing is returned).
#include "algebraic/rootsum_expand.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "algebraic/elliptic_curve.hpp"
#include "algebraic/explicit_roots.hpp"
#include "algebraic/generator_subst.hpp"
#include "ball/eval.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using RsParts = std::pair<ExprId, ExprId>;

ExprId rs_int(const ExprPool& pool, std::int64_t v) { return expr_from_i64(pool, v); }
ExprId rs_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// Decides whether there is anything to expand. It also guards against a root sum nested in the
// body of another.
bool rs_contains(const ExprPool& pool, ExprId e) {
  IdSet visited;
  return search_marked_root_sum(pool, e, visited);
}

// The sign of a constant: exact for a rational, from a 128-bit ball otherwise; nothing when the
// ball straddles zero or cannot be formed.
std::optional<int> rs_constant_sign(const ExprPool& pool, ExprId e) {
  // Simplifying first lets a constant that collapses to a rational be decided exactly, without the
  // ball.
  const ExprId s = rs_simp(pool, e);
  if (pool.kind(s) == NodeKind::Integer || pool.kind(s) == NodeKind::Rational) {
    if (auto v = expr_as_rational(pool, s)) return v->sign();
    return std::nullopt;
  }
  auto b = eval_ball(ball_env_new(128), s, pool);
  if (!b || b->is_nonfinite()) return std::nullopt;
  if (b->lo_f64() > 0) return 1;
  if (b->hi_f64() < 0) return -1;
  return std::nullopt;
}

// False when e is visibly not real: the imaginary unit, or an even root or logarithm of a negative
// constant. Other symbols count as real, as the real-part rewrite takes them.
bool rs_real_part(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Symbol: return pool.symbol_name(e) != "I";
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
      // Each operand must be real by itself. A product of two non-real factors is refused even if
      // its value is real, so the test errs towards not expanding.
      return std::all_of(pool.args(e).begin(), pool.args(e).end(), [&](ExprId c) { return rs_real_part(pool, c); });
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(e), k = pool.pow_exp(e);
      if (!rs_real_part(pool, b) || !rs_real_part(pool, k)) return false;
      if (pool.kind(k) == NodeKind::Integer) return true;
      // A non-integer power of a negative rational is refused, as in (−2)^(1/2), while a base that
      // is not a rational constant passes, as symbols count as real.
      auto bs = expr_as_rational(pool, rs_simp(pool, b));
      return !bs || bs->sign() >= 0;
    }
    case NodeKind::Func: {
      for (ExprId c : pool.args(e))
        if (!rs_real_part(pool, c)) return false;
      const std::string_view n = pool.func_name(e);
      if ((n == "sqrt" || n == "log") && pool.args(e).size() == 1) {
        auto v = expr_as_rational(pool, rs_simp(pool, pool.args(e)[0]));
        // Zero is accepted under sqrt but refused under log, which has no value there.
        return !v || v->sign() > 0 || (n == "sqrt" && v->sign() == 0);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

ExprId substitute_root(ExprId body, ExprId var, ExprId value, const ExprPool& pool) {
  SubsMap m;
  m[var] = value;
  auto r = subs(pool, body, m);
  return rs_simp(pool, r ? *r : body);
}

// Pairs hold the real and imaginary part: (a + ib)(c + id) = (ac − bd) + i(ad + bc). Nothing is
// simplified here, so the result grows with every factor.
RsParts complex_mul_parts(RsParts u, RsParts v, const ExprPool& pool) {
  const auto [a, b] = u;
  const auto [c, d] = v;
  return {add(pool, {mul(pool, {a, c}), mul(pool, {rs_int(pool, -1), b, d})}), add(pool, {mul(pool, {a, d}), mul(pool, {b, c})})};
}

std::optional<RsParts> complex_pow_parts(RsParts u, std::int64_t n, const ExprPool& pool) {
  // The power is formed by repeated multiplication, so the size of the expression depends on n.
  // The limit also makes the negation of n below free of overflow.
  if (n > 64 || n < -64) return std::nullopt;
  if (n < 0) {
    // Uses 1/(a + ib) = (a − ib)/(a² + b²) and then raises the inverse to −n. For 1 + 2i and n =
    // −1, w = 1/5 and the parts are 1/5 and −2/5.
    const ExprId w = pow(pool, add(pool, {mul(pool, {u.first, u.first}), mul(pool, {u.second, u.second})}), rs_int(pool, -1));
    u = {mul(pool, {u.first, w}), mul(pool, {rs_int(pool, -1), u.second, w})};
    n = -n;
  }
  RsParts acc{rs_int(pool, 1), rs_int(pool, 0)};
  for (std::int64_t i = 0; i < n; ++i) acc = complex_mul_parts(acc, u, pool);
  return acc;
}

RsParts complex_log_parts(ExprId a, ExprId b, const ExprPool& pool) {
  const ExprId bs = rs_simp(pool, b);
  // The imaginary part is simplified before the test, so one that cancels to zero is recognised
  // and gives a plain log with no atan term.
  if (is_zero_constant(bs, pool)) return {pool.intern_func("log", std::array{a}), rs_int(pool, 0)};
  // Uses log(a + ib) = ½·log(a² + b²) + i·atan(b/a), the angle being fixed up to a multiple of π.
  // For 3 + 4i the parts are ½·log 25 and atan(4/3).
  const ExprId mod2 = add(pool, {mul(pool, {a, a}), mul(pool, {bs, bs})});
  return {mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), pool.intern_func("log", std::array{mod2})}),
          pool.intern_func("atan", std::array{mul(pool, {bs, pow(pool, a, rs_int(pool, -1))})})};
}

// Replaces var by re + i·im and splits the result into two real expressions, working up from the
// leaves. One operand that cannot be split makes the whole call return nothing.
std::optional<RsParts> real_imag_parts_at(ExprId e, ExprId var, ExprId re, ExprId im, const ExprPool& pool) {
  if (e == var) return RsParts{re, im};
  if (expr_free_of(pool, e, var)) {
    // A part free of the variable is taken as real; one that is not (I, sqrt of a negative
    // number) would make the real part wrong, so the expansion fails instead.
    if (!rs_real_part(pool, e)) return std::nullopt;
    return RsParts{e, rs_int(pool, 0)};
  }
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      IdList rs, is;
      for (ExprId c : pool.args(e)) {
        auto p = real_imag_parts_at(c, var, re, im, pool);
        if (!p) return std::nullopt;
        rs.push_back(p->first);
        is.push_back(p->second);
      }
      return RsParts{add(pool, rs), add(pool, is)};
    }
    case NodeKind::Mul: {
      RsParts acc{rs_int(pool, 1), rs_int(pool, 0)};
      for (ExprId c : pool.args(e)) {
        auto p = real_imag_parts_at(c, var, re, im, pool);
        if (!p) return std::nullopt;
        acc = complex_mul_parts(acc, *p, pool);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      // Rational or symbolic exponents would need a choice of branch for a complex base, so only
      // integer powers are split.
      if (pool.kind(k) != NodeKind::Integer || !pool.integer(k).fits_i64()) return std::nullopt;
      auto p = real_imag_parts_at(pool.pow_base(e), var, re, im, pool);
      if (!p) return std::nullopt;
      return complex_pow_parts(*p, pool.integer(k).to_i64(), pool);
    }
    case NodeKind::Func: {
      // log is the one function split here; any other function of the root ends the attempt.
      if (pool.func_name(e) != "log" || pool.args(e).size() != 1) return std::nullopt;
      auto p = real_imag_parts_at(pool.args(e)[0], var, re, im, pool);
      if (!p) return std::nullopt;
      return complex_log_parts(p->first, p->second, pool);
    }
    default: return std::nullopt;
  }
}

// Rebuilds the expression around its root sums. A failure in any operand is passed up, so a partly
// expanded expression is not returned.
std::optional<ExprId> expand_root_sums(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList out;
      for (ExprId c : pool.args(e)) {
        auto r = expand_root_sums(c, pool);
        if (!r) return std::nullopt;
        out.push_back(*r);
      }
      return pool.kind(e) == NodeKind::Add ? add(pool, out) : mul(pool, out);
    }
    case NodeKind::Pow: {
      auto b = expand_root_sums(pool.pow_base(e), pool);
      if (!b) return std::nullopt;
      auto k = expand_root_sums(pool.pow_exp(e), pool);
      if (!k) return std::nullopt;
      return pow(pool, *b, *k);
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId c : pool.args(e)) {
        auto r = expand_root_sums(c, pool);
        if (!r) return std::nullopt;
        args.push_back(*r);
      }
      return pool.intern_func(pool.func_name(e), args);
    }
    case NodeKind::RootSum: {
      const ExprId poly = pool.root_sum_poly(e), var = pool.root_sum_var(e), body = pool.root_sum_body(e);
      // A root sum inside the body would have to be expanded at every outer root, so nesting is
      // refused.
      if (rs_contains(pool, body)) return std::nullopt;
      auto p = expr_to_qpoly(pool, poly, var);
      if (!p) return std::nullopt;
      auto roots = explicit_poly_roots(qpoly_trim(*p), pool);
      if (!roots) return std::nullopt;
      const ExprId h = rational_to_expr(pool, BigRat::from_i64(1, 2));
      IdList terms;
      for (const RootTerm& t : *roots) {
        if (integration_budget_check().has_value() == false) return std::nullopt;
        if (t.kind == RootTerm::Kind::Single) {
          terms.push_back(substitute_root(body, var, t.root, pool));
          continue;
        }
        // The sign selects which of the three forms below is valid. If it is uncertain, a guess
        // could yield a complex or wrong term, so the expansion stops.
        const auto sign = rs_constant_sign(pool, t.disc);
        if (!sign) return std::nullopt;
        const ExprId nb = negate_expr(t.b, pool);
        if (*sign > 0) {
          const ExprId s = sqrt_expr(t.disc, pool);
          // The two roots are (−b ± √disc)/2: b = −3 and disc = 5 give (3 ± √5)/2.
          const ExprId r1 = mul(pool, {h, add(pool, {nb, s})}), r2 = mul(pool, {h, add(pool, {nb, negate_expr(s, pool)})});
          terms.push_back(add(pool, {substitute_root(body, var, r1, pool), substitute_root(body, var, r2, pool)}));
        } else if (*sign < 0) {
          const ExprId alpha = rs_simp(pool, mul(pool, {h, nb}));
          // The discriminant is negated before the root is taken, which keeps β real. With b = 2
          // and disc = −4, α = −1 and β = ½·√4 = 1.
          const ExprId beta = rs_simp(pool, mul(pool, {h, sqrt_expr(rs_simp(pool, negate_expr(t.disc, pool)), pool)}));
          auto parts = real_imag_parts_at(body, var, alpha, beta, pool);
          if (!parts) return std::nullopt;
          // The conjugate root contributes the conjugate value, so the imaginary parts cancel and
          // the second root need not be evaluated.
          terms.push_back(mul(pool, {rs_int(pool, 2), parts->first}));
        } else {
          // A zero discriminant makes both roots −b/2. The term is doubled so that the pair still
          // counts as two.
          terms.push_back(mul(pool, {rs_int(pool, 2), substitute_root(body, var, mul(pool, {h, nb}), pool)}));
        }
      }
      return add(pool, terms);
    }
    default: return e;
  }
}

ExprId fold_sqrt_powers(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList out;
      for (ExprId c : pool.args(e)) out.push_back(fold_sqrt_powers(c, pool));
      return pool.kind(e) == NodeKind::Add ? add(pool, out) : mul(pool, out);
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId c : pool.args(e)) args.push_back(fold_sqrt_powers(c, pool));
      return pool.intern_func(pool.func_name(e), args);
    }
    case NodeKind::Pow: {
      // Base and exponent are folded first, so a power of a root nested inside is already reduced
      // when the outer one is examined.
      const ExprId b = fold_sqrt_powers(pool.pow_base(e), pool), k = fold_sqrt_powers(pool.pow_exp(e), pool);
      if (pool.kind(b) == NodeKind::Func && pool.func_name(b) == "sqrt" && pool.args(b).size() == 1 &&
          pool.kind(k) == NodeKind::Integer && pool.integer(k).fits_i64()) {
        const std::int64_t n = pool.integer(k).to_i64();
        if (n >= 2 || n <= -2) {
          // Rounds down for negative n too: n = 5 gives q = 2 and a²·√a, while n = −3 gives q = −2
          // and a^(−2)·√a. Plain division would give −1 for −3, and the result would be a^(−1/2).
          const std::int64_t q = n >= 0 ? n / 2 : -((-n + 1) / 2);  // ⌊n/2⌋
          const ExprId base = pow(pool, pool.args(b)[0], rs_int(pool, q));
          return n % 2 != 0 ? mul(pool, {base, b}) : base;
        }
      }
      return pow(pool, b, k);
    }
    default: return e;
  }
}

ExprId merge_like_terms(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Mul: {
      IdList out;
      for (ExprId c : pool.args(e)) out.push_back(merge_like_terms(c, pool));
      return mul(pool, out);
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId c : pool.args(e)) args.push_back(merge_like_terms(c, pool));
      return pool.intern_func(pool.func_name(e), args);
    }
    // Just the base is merged; the exponent is kept as it stands.
    case NodeKind::Pow: return pow(pool, merge_like_terms(pool.pow_base(e), pool), pool.pow_exp(e));
    case NodeKind::Add: {
      absl::flat_hash_map<ExprId, BigRat> coeff;
      // Records the keys in the order they first appear, so the operands of the new sum do not
      // depend on the hash map's iteration order.
      IdList order;
      for (ExprId c0 : pool.args(e)) {
        const ExprId c = merge_like_terms(c0, pool);
        BigRat k = BigRat::from_i64(1);
        // A pure number is filed under the key 1, so all numeric operands add up in one group.
        ExprId key = rs_int(pool, 1);
        auto number = [&pool](ExprId n) { return expr_as_rational(pool, n).value_or(BigRat()); };
        if (pool.kind(c) == NodeKind::Integer || pool.kind(c) == NodeKind::Rational) {
          k = number(c);
        } else if (pool.kind(c) == NodeKind::Mul) {
          IdList rest;
          for (ExprId f : pool.args(c)) {
            if (pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational) k = k * number(f);
            else rest.push_back(f);
          }
          std::sort(rest.begin(), rest.end());
          // Sorting the factors gives products that differ just in order the same key. A single
          // remaining factor is its own key, so 2·log(x) and a bare log(x) meet and give 3·log(x).
          key = rest.empty() ? rs_int(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, rest);
        } else {
          key = c;
        }
        auto [it, fresh] = coeff.try_emplace(key, BigRat());
        if (fresh) order.push_back(key);
        it->second = it->second + k;
      }
      IdList out;
      for (ExprId key : order) {
        const BigRat& k = coeff.at(key);
        // Groups whose coefficients cancel disappear. If that empties the sum, the result is 0,
        // and a lone survivor is returned without a sum around it.
        if (k.sign() == 0) continue;
        out.push_back(k.is_one() ? key : mul(pool, {rational_to_expr(pool, k), key}));
      }
      if (out.empty()) return rs_int(pool, 0);
      return out.size() == 1 ? out[0] : add(pool, out);
    }
    default: return e;
  }
}

std::optional<ExprId> rootsum_expand(const ExprPool& pool, ExprId e) {
  // Without a root sum the expression comes back exactly as given, not even simplified.
  if (!rs_contains(pool, e)) return e;
  auto r = expand_root_sums(e, pool);
  if (!r) return std::nullopt;
  ExprId s = rs_simp(pool, *r);
  // Folding has to come before merging, which matches terms by identity: √5³ and 5·√5 count as
  // different until the first is folded to 5·√5. The simplification in between brings the numbers
  // into coefficient form.
  s = rs_simp(pool, fold_sqrt_powers(s, pool));
  return rs_simp(pool, merge_like_terms(s, pool));
}

// Replaces the boxes of the samples by the given intervals and keeps the other settings. Infinite,
// NaN, empty or reversed intervals are dropped, so the list of boxes may end up empty.
GateSamples retain_proper_intervals(GateSamples samples, std::span<const std::pair<double, double>> intervals) {
  samples.boxes.clear();
  for (const auto& [lo, hi] : intervals)
    if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) samples.boxes.emplace_back(lo, hi);
  return samples;
}

}  // namespace talvoro
