// The forward Z transform by table and recursion, and the recognisers shared with its inverse.
#include "transform/ztransform.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "transform/building_blocks.hpp"

namespace talvoro {

namespace {

using ZResult = std::expected<ExprId, ZTransformError>;

// Compared with >, so depth 32 is still worked on and depth 33 is refused.
constexpr unsigned kZMaxDepth = 32;

ZResult z_no_rule(std::string m) { return std::unexpected(ZTransformError::no_rule(std::move(m))); }
ZResult z_stopped() { return z_no_rule(std::string(kTransformStoppedMessage)); }

// b^n with the exponent the index itself.
bool z_is_power_of_n(const ExprPool& pool, ExprId e, ExprId n) {
  return pool.kind(e) == NodeKind::Pow && pool.pow_exp(e) == n;
}

// The fixed context of one forward call. The methods recurse into each other: z_transform_rec
// dispatches on the node and z_product strips one factor and sends the rest back. The table
// entries they return are raw, and z_transform simplifies the final value.
struct ZCall {
  const ExprPool& pool;
  ExprId n;
  ExprId z;

  ZResult z_transform_rec(ExprId a, unsigned depth);
  ZResult z_product(ExprId v, unsigned depth);
  ZResult z_trig(std::string_view name, ExprId u);

  ExprId z_minus_one() const { return add(pool, {z, neg_expr(pool, int_expr(pool, 1))}); }
};

ZResult ZCall::z_transform_rec(ExprId a, unsigned depth) {
  if (!transform_checkpoint()) return z_stopped();
  if (depth > kZMaxDepth) return z_no_rule("recursion depth exceeded");
  // A term free of n is a constant times 1ⁿ, so 5 becomes 5·z/(z − 1). This comes first because
  // the cases below take dependence on n for granted; it also ends the recursion once z_product
  // has stripped the last factor.
  if (!occurs_in(pool, a, n)) return mul(pool, {a, geometric_z(pool, int_expr(pool, 1), z)});
  if (a == n) return mul(pool, {z, recip_expr(pool, pow(pool, add(pool, {z, int_expr(pool, -1)}), int_expr(pool, 2)))});
  switch (pool.kind(a)) {
    case NodeKind::Add: {
      IdList parts;
      for (ExprId t : pool.args(a)) {
        auto r = z_transform_rec(t, depth + 1);
        // One term without a rule fails the whole sum; no partial transform is returned.
        if (!r) return r;
        parts.push_back(*r);
      }
      return add(pool, std::move(parts));
    }
    case NodeKind::Mul: {
      IdList k, d;
      // Factors free of n move outside by linearity: 3·n·2ⁿ gives k = {3} and d = {n, 2ⁿ}. The
      // list d is never empty, since a product free of n was handled above.
      for (ExprId f : pool.args(a)) (occurs_in(pool, f, n) ? d : k).push_back(f);
      auto r = z_product(product_of(pool, std::move(d)), depth);
      if (!r) return r;
      if (k.empty()) return *r;
      return mul(pool, {product_of(pool, std::move(k)), *r});
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(a);
      if (base == n) {
        if (pool.pow_exp(a) == int_expr(pool, 2))
          return mul(pool, {z, add(pool, {z, int_expr(pool, 1)}),
                            recip_expr(pool, pow(pool, add(pool, {z, int_expr(pool, -1)}), int_expr(pool, 3)))});
        return z_no_rule("n^e (only n and n^2 are tabulated): " + transform_text(pool, a));
      }
      if (pool.pow_exp(a) == n) {
        if (occurs_in(pool, base, n)) return z_no_rule("base^n with base depending on n: " + transform_text(pool, a));
        return geometric_z(pool, base, z);
      }
      break;
    }
    case NodeKind::Func:
      if (pool.arity(a) == 1) return z_trig(pool.func_name(a), pool.args(a)[0]);
      break;
    default: break;
  }
  return z_no_rule(transform_text(pool, a));
}

// Strips one factor, transforms the remaining product and applies the matching theorem to the
// result. Scaling is tried before n^k, so n·2ⁿ needs no derivative: n gives z/(z − 1)², and z →
// z/2 turns that into 2z/(z − 2)².
ZResult ZCall::z_product(ExprId v, unsigned depth) {
  const IdList ops = factor_list(pool, v);

  // Scaling: Z{bⁿ·x[n]}(z) = X(z/b).
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // The scaling theorem needs a constant b, so a power such as nⁿ is passed over here.
    if (!z_is_power_of_n(pool, ops[i], n) || occurs_in(pool, pool.pow_base(ops[i]), n)) continue;
    auto r = z_transform_rec(product_without(pool, ops, i), depth + 1);
    if (!r) return r;
    const ExprId scaled = simplified(pool, mul(pool, {z, recip_expr(pool, pool.pow_base(ops[i]))}));
    const auto out = subs_one(pool, *r, z, scaled);
    if (!out) return z_stopped();
    return *out;
  }

  // Multiplication by n^k: Z{n·x[n]}(z) = −z·X′(z), k times.
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::uint64_t k = 0;
    if (ops[i] == n) {
      k = 1;
    } else if (pool.kind(ops[i]) == NodeKind::Pow && pool.pow_base(ops[i]) == n) {
      const auto e = small_nonneg_int(pool, pool.pow_exp(ops[i]));
      // A symbolic, negative or fractional exponent gives no repeat count, so the factor is left
      // alone.
      if (!e || *e == 0) continue;
      k = *e;
    } else {
      continue;
    }
    auto r = z_transform_rec(product_without(pool, ops, i), depth + 1);
    if (!r) return r;
    ExprId acc = *r;
    // Each pass applies −z·d/dz once. For 5·n this method receives v = n, starts from z/(z − 1)
    // and gets −z·(−1/(z − 1)²) = z/(z − 1)², the same as the table entry for n.
    for (std::uint64_t j = 0; j < k; ++j) {
      if (!transform_checkpoint()) return z_stopped();
      auto d = diff(acc, z, pool);
      if (!d) {
        if (const auto* stop = std::get_if<DiffError::Stopped>(&d.error().value())) {
          // The stop that diff reports is parked only if none is parked yet, so an earlier one is
          // not overwritten.
          if (!transform_stop_parked()) pending_budget_error_slot() = stop->error;
          return z_stopped();
        }
        return z_no_rule("differentiation theorem failed");
      }
      acc = simplified(pool, mul(pool, {int_expr(pool, -1), z, d->value}));
    }
    return acc;
  }

  // No factor could be stripped. A product must be refused here, because z_transform_rec would
  // split it the same way and hand it back until the depth limit; a single factor, such as the
  // sin(3n) of 2·sin(3n), still has its own rule there.
  if (pool.kind(v) == NodeKind::Mul) return z_no_rule(transform_text(pool, v));
  return z_transform_rec(v, depth + 1);
}

ZResult ZCall::z_trig(std::string_view name, ExprId u) {
  const std::string nm(name);
  if (name != "sin" && name != "cos") return z_no_rule(nm + "(...)");
  const auto kc = affine_in(pool, u, n);
  if (!kc) return z_no_rule(nm + " of non-affine argument: " + transform_text(pool, u));
  // The table has no entry for a phase, so sin(2n + 1) is refused with c = 1.
  if (!is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0))
    return z_no_rule(nm + "(ω n): argument must be a nonzero multiple of n");
  const ExprId omega = kc->k;
  const ExprId cos_w = func1(pool, "cos", omega);
  // z² − 2z·cos ω + 1
  const ExprId d = add(pool, {pow(pool, z, int_expr(pool, 2)), neg_expr(pool, mul(pool, {int_expr(pool, 2), z, cos_w})),
                              int_expr(pool, 1)});
  // The numerators are z·sin ω and z·(z − cos ω). At ω = π the cosine gives z·(z + 1)/(z + 1)² =
  // z/(z + 1), which is the transform of (−1)ⁿ.
  if (name == "sin") return mul(pool, {mul(pool, {z, func1(pool, "sin", omega)}), recip_expr(pool, d)});
  return mul(pool, {mul(pool, {z, add(pool, {z, neg_expr(pool, cos_w)})}), recip_expr(pool, d)});
}

}  // namespace

ExprId geometric_z(const ExprPool& pool, ExprId b, ExprId z) {
  return mul(pool, {z, recip_expr(pool, add(pool, {z, neg_expr(pool, b)}))});
}

std::optional<std::uint64_t> z_monomial_degree(const ExprPool& pool, ExprId e, ExprId z) {
  if (e == z) return 1;
  if (!occurs_in(pool, e, z)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow:
      // Only a power of z itself counts: (z + 1)² is not expanded and gives nothing.
      if (pool.pow_base(e) != z) return std::nullopt;
      return small_nonneg_int(pool, pool.pow_exp(e));
    case NodeKind::Mul: {
      std::uint64_t sum = 0;
      for (ExprId f : pool.args(e)) {
        const auto d = z_monomial_degree(pool, f, z);
        // Degrees add over the factors, so 3·z·z² gives 0 + 1 + 2 = 3. A sum that overflows 64
        // bits gives nothing instead of a wrapped degree.
        if (!d || __builtin_add_overflow(sum, *d, &sum)) return std::nullopt;
      }
      return sum;
    }
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> z_degree(const ExprPool& pool, ExprId e, ExprId z) {
  if (e == z) return 1;
  switch (pool.kind(e)) {
    case NodeKind::Mul:
    case NodeKind::Pow: return z_monomial_degree(pool, e, z);
    case NodeKind::Add: {
      std::uint64_t best = 0;
      for (ExprId t : pool.args(e)) {
        const auto d = z_monomial_degree(pool, t, z);
        if (!d) return std::nullopt;
        // Like terms are not combined, so this is the largest degree written, even if leading
        // terms would cancel.
        best = std::max(best, *d);
      }
      return best;
    }
    default:
      if (!occurs_in(pool, e, z)) return 0;
      return std::nullopt;
  }
}

std::optional<std::pair<ExprId, ExprId>> monic_quadratic_in(const ExprPool& pool, ExprId d, ExprId z) {
  const ExprId z2 = pow(pool, z, int_expr(pool, 2));
  std::optional<ExprId> lead;
  IdList ps, qs;
  for (ExprId t : term_list(pool, d)) {
    if (!occurs_in(pool, t, z)) {
      qs.push_back(t);
      continue;
    }
    if (auto c = monomial_coefficient(pool, t, z2, z)) {
      // A second z² term is refused even when the coefficients would add up to 1, as in z²/2 +
      // z²/2 left as two terms.
      if (lead) return std::nullopt;
      lead = *c;
      continue;
    }
    if (auto c = monomial_coefficient(pool, t, z, z)) {
      ps.push_back(*c);
      continue;
    }
    return std::nullopt;
  }
  // z² − 3z + 2 passes with p = −3 and q = 2, while 2z² + 2 is refused; the caller has to divide
  // by the leading coefficient first.
  if (!lead || !is_int_literal(pool, simplified(pool, *lead), 1)) return std::nullopt;
  return std::pair{sum_of(pool, std::move(ps)), sum_of(pool, std::move(qs))};
}

// Unlike monic_quadratic_in, this accepts several z² terms and sums their coefficients. For z² −
// z·cos ω it yields P = 1 and Q = −cos ω; a constant term has no place in the form and fails the
// match.
std::optional<std::pair<ExprId, ExprId>> quadratic_numerator(const ExprPool& pool, ExprId big_n, ExprId z) {
  const ExprId z2 = pow(pool, z, int_expr(pool, 2));
  IdList ps, qs;
  for (ExprId t : term_list(pool, big_n)) {
    if (auto c = monomial_coefficient(pool, t, z2, z)) {
      ps.push_back(*c);
      continue;
    }
    if (auto c = monomial_coefficient(pool, t, z, z)) {
      qs.push_back(*c);
      continue;
    }
    return std::nullopt;
  }
  return std::pair{sum_of(pool, std::move(ps)), sum_of(pool, std::move(qs))};
}

std::optional<ExprId> match_factors(const ExprPool& pool, ExprId big_n, ExprId u, ExprId v, ExprId z) {
  IdList ops = factor_list(pool, big_n);
  for (ExprId want : {simplified(pool, u), simplified(pool, v)}) {
    const auto it = std::find_if(ops.begin(), ops.end(), [&](ExprId o) { return simplified(pool, o) == want; });
    if (it == ops.end()) return std::nullopt;
    // A matched factor is removed before the next search, so u = v needs two separate factors.
    // With N = 3·z·sin ω, u = z and v = sin ω, the 3 is left as c.
    ops.erase(it);
  }
  const ExprId c = product_of(pool, std::move(ops));
  if (occurs_in(pool, c, z)) return std::nullopt;
  return c;
}

std::expected<ExprId, ZTransformError> z_transform(const ExprPool& pool, ExprId a, ExprId n, ExprId z) {
  if (n == z) return std::unexpected(ZTransformError::same_variable());
  if (auto refusal = transform_variable_refusal(pool, n, "index"))
    return std::unexpected(ZTransformError::no_rule(std::move(*refusal)));
  // Clears a stop left by an earlier call, which the parked-stop test would otherwise take for one
  // of this call.
  pending_budget_error_slot().reset();
  ZCall call{pool, n, z};
  auto r = call.z_transform_rec(a, 0);
  if (!r) return r;
  const ExprId value = simplified(pool, *r);
  // simplified returns a plain id and cannot report a stop, so the budget is checked once more
  // before its value is handed out.
  if (!transform_checkpoint()) return z_stopped();
  return value;
}

}  // namespace talvoro
