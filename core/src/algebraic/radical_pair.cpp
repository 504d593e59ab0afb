// The split of an integrand into A + B·r over one square root r with r² = P, by expression
// arithmetic: sums add part by part, products multiply by (A1 + B1·r)(A2 + B2·r) =
// (A1·A2 + B1·B2·P) + (A1·B2 + B1·A2)·r, and inverses use 1/(A + B·r) = (A − B·r)/(A² − B²·P).
// Nothing is simplified here except the denominators of inverses, which must not vanish.
#include "algebraic/generator_subst.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::int_node;

bool radpair_is_zero_constant(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

// An expression that simplifies to zero cannot be a denominator.
bool radpair_vanishes(const ExprPool& pool, ExprId e) { return radpair_is_zero_constant(pool, simplify(e, pool).value); }

std::optional<SqrtPair> radpair_pow_checked(const ExprPool& pool, const SqrtPair& u, std::int64_t n, ExprId P) {
  if (n == 0) return SqrtPair{int_node(pool, 1), int_node(pool, 0)};
  if (n == 1) return u;
  if (n > 1) {
    auto q = radpair_pow_checked(pool, u, n / 2, P);
    if (!q) return std::nullopt;
    SqrtPair r = radical_pair_mul(pool, *q, *q, P);
    if (n % 2 != 0) r = radical_pair_mul(pool, r, u, P);
    return r;
  }
  if (n == INT64_MIN) return std::nullopt;
  if (radpair_is_zero_constant(pool, u.a)) {
    const ExprId bp = mul(pool, {u.b, P});
    if (radpair_vanishes(pool, bp)) return std::nullopt;
    return radpair_pow_checked(pool, SqrtPair{int_node(pool, 0), integ::recip(pool, bp)}, -n, P);
  }
  const ExprId two = int_node(pool, 2);
  const ExprId m = add(pool, {pow(pool, u.a, two), mul(pool, {int_node(pool, -1), mul(pool, {pow(pool, u.b, two), P})})});
  if (radpair_vanishes(pool, m)) return std::nullopt;
  const ExprId mi = integ::recip(pool, m);
  const SqrtPair inv{mul(pool, {u.a, mi}), mul(pool, {int_node(pool, -1), u.b, mi})};
  return radpair_pow_checked(pool, inv, -n, P);
}

}  // namespace

SqrtPair radical_pair_mul(const ExprPool& pool, const SqrtPair& u, const SqrtPair& v, ExprId P) {
  return SqrtPair{add(pool, {mul(pool, {u.a, v.a}), mul(pool, {u.b, v.b, P})}),
                  add(pool, {mul(pool, {u.a, v.b}), mul(pool, {u.b, v.a})})};
}

std::optional<SqrtPair> radical_pair_pow(const ExprPool& pool, const SqrtPair& u, std::int64_t n, ExprId P) {
  return radpair_pow_checked(pool, u, n, P);
}

std::optional<SqrtPair> algebraic_integrand_rewrite(const ExprPool& pool, ExprId e, ExprId r, ExprId P) {
  if (e == r) return SqrtPair{int_node(pool, 0), int_node(pool, 1)};
  if (expr_free_of(pool, e, r)) return SqrtPair{e, int_node(pool, 0)};
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      // The parts of all operands summed at once: a sum grown one operand at a time is rebuilt
      // (flattened and sorted) at every step, quadratic in the number of operands. Each operand
      // is a checkpoint; a stop declines, and the caller's next checkpoint reports it.
      IdList as, bs;
      for (ExprId op : pool.args(e)) {
        if (is_cancelled() || !budget_tick()) return std::nullopt;
        auto p = algebraic_integrand_rewrite(pool, op, r, P);
        if (!p) return std::nullopt;
        as.push_back(p->a);
        bs.push_back(p->b);
      }
      return SqrtPair{add(pool, std::move(as)), add(pool, std::move(bs))};
    }
    case NodeKind::Mul: {
      SqrtPair acc{int_node(pool, 1), int_node(pool, 0)};
      for (ExprId op : pool.args(e)) {
        if (is_cancelled() || !budget_tick()) return std::nullopt;
        auto p = algebraic_integrand_rewrite(pool, op, r, P);
        if (!p) return std::nullopt;
        acc = radical_pair_mul(pool, acc, *p, P);
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto n = eval_small_int(pool, pool.pow_exp(e), 8);
      if (!n) return std::nullopt;
      const ExprId base = pool.pow_base(e);
      if (base == r) {
        if (*n == 0) return SqrtPair{int_node(pool, 1), int_node(pool, 0)};
        if (*n > 0 && *n % 2 == 0) return SqrtPair{pow(pool, P, int_node(pool, *n / 2)), int_node(pool, 0)};
        if (*n > 0) return SqrtPair{int_node(pool, 0), pow(pool, P, int_node(pool, (*n - 1) / 2))};
        return radical_pair_pow(pool, SqrtPair{int_node(pool, 0), int_node(pool, 1)}, *n, P);
      }
      auto b = algebraic_integrand_rewrite(pool, base, r, P);
      if (!b) return std::nullopt;
      return radical_pair_pow(pool, *b, *n, P);
    }
    default: return std::nullopt;
  }
}

}  // namespace talvoro
