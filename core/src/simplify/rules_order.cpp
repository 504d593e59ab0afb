// Canonical operand order, expansion of products and integer powers of sums, exponential
// products, and the hand-over of function applications to their primitive's simplification.
#include <algorithm>
#include <span>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/arity.hpp"
#include "kernel/construct.hpp"
#include "simplify/engine.hpp"
#include "simplify/primitive_hook.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro::simp {

namespace {

bool ids_sorted(std::span<const ExprId> ids) {
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (ids[i] < ids[i - 1]) return false;
  return true;
}

// Bits of the numeric coefficient of a term: the term itself when it is a number, else the
// leading number of a product (canonical products put it first).
std::uint64_t term_coefficient_bits(const ExprPool& pool, ExprId t) {
  if (pool.kind(t) == NodeKind::Mul && !pool.args(t).empty()) t = pool.args(t)[0];
  if (pool.kind(t) == NodeKind::Integer) return pool.integer(t).bit_length();
  if (pool.kind(t) == NodeKind::Rational) {
    const BigRat& q = pool.rational(t);
    return mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2);
  }
  return 0;
}

// Whether the k^n products of (t1 + … + tk)^n may be interned: they are formed before anything
// can stop (a square of a sum of 2^15 terms is 2^30 products), each a node of n factors whose
// number multiplies n coefficients. Free below 1 MiB, else what check_allocation admits; a
// refusal is kept in the thread's refused-allocation slot.
bool expansion_fits(const ExprPool& pool, std::span<const ExprId> terms, std::uint64_t n) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t count = 1;
  for (std::uint64_t i = 0; i < n && count != kMax; ++i)
    if (__builtin_mul_overflow(count, terms.size(), &count)) count = kMax;
  std::uint64_t bits = 0;
  for (ExprId t : terms) bits = std::max(bits, term_coefficient_bits(pool, t));
  std::uint64_t per = 0;
  if (__builtin_mul_overflow(bits / 8 + 16, n, &per)) per = kMax;
  std::uint64_t bytes;
  if (__builtin_add_overflow(per, 64, &per) || __builtin_mul_overflow(count, per, &bytes)) bytes = kMax;
  return bytes < (std::uint64_t{1} << 20) || allocation_fits(bytes);
}

// A checkpoint every 64 products of an expansion: (t1 + … + tk)^n forms k^n of them, a long
// time for one rule application when k is large (a square or cube of a sum of hundreds of terms
// of radicals). A stop marks the node loop, which ends the pass, and the rule declines.
bool expansion_checkpoint(std::size_t i) {
  if ((i & 63) != 63 || !engine_stop_requested()) return true;
  mark_node_loop_stop();
  return false;
}

}  // namespace

MaybeRewrite canonical_order(ExprId id, const ExprPool& pool) {
  const NodeKind k = pool.kind(id);
  if (k != NodeKind::Add && k != NodeKind::Mul) return std::nullopt;
  const auto args = pool.args(id);
  if (args.size() < 2 || ids_sorted(args)) return std::nullopt;
  std::vector<ExprId> sorted(args.begin(), args.end());
  if (k == NodeKind::Mul) {
    for (ExprId a : args)
      if (!pool.is_commutative(a)) return std::nullopt;
  }
  sort_ids(sorted);
  const ExprId r = k == NodeKind::Add ? add(pool, std::move(sorted)) : mul(pool, std::move(sorted));
  if (r == id) return std::nullopt;
  return one_step("canonical_order", id, r);
}

MaybeRewrite expand_mul(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto f = pool.args(id);
  std::size_t i = 0;
  while (i < f.size() && pool.kind(f[i]) != NodeKind::Add) ++i;
  if (i == f.size()) return std::nullopt;
  const auto terms = pool.args(f[i]);
  IdList products;
  products.reserve(terms.size());
  IdList factors(f.begin(), f.end());
  for (ExprId t : terms) {
    if (!expansion_checkpoint(products.size())) return std::nullopt;
    factors[i] = t;
    products.push_back(factors.size() == 1 ? factors[0] : mul(pool, factors));
  }
  ExprId r;
  if (products.empty()) r = int_node(pool, 0);
  else if (products.size() == 1) r = products[0];
  else r = add(pool, std::move(products));
  if (r == id) return std::nullopt;
  return one_step("expand_mul", id, r);
}

MaybeRewrite expand_pow(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  const ExprId b = pool.pow_base(id);
  const ExprId e = pool.pow_exp(id);
  if (pool.kind(b) != NodeKind::Add || pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef nv = pool.integer(e);
  if (!nv.is_small() || nv.small_value() <= 1 || nv.small_value() >= (std::int64_t{1} << 32)) return std::nullopt;
  const std::uint64_t n = static_cast<std::uint64_t>(nv.small_value());
  const auto terms = pool.args(b);
  const std::uint64_t k = terms.size();
  if (n >= 5) {
    std::uint64_t count = 1;
    bool over = false;
    for (std::uint64_t i = 0; i < n && !over; ++i) {
      if (__builtin_mul_overflow(count, k, &count)) over = true;
      else if (count > 4096) over = true;
    }
    if (over) {
      record_expand_limit(id);
      return std::nullopt;
    }
  }
  if (!expansion_fits(pool, terms, n)) {
    record_expand_limit(id);
    return std::nullopt;
  }
  IdList p(terms.begin(), terms.end());
  for (std::uint64_t round = 1; round < n; ++round) {
    IdList next;
    next.reserve(p.size() * terms.size());
    for (ExprId a : p)
      for (ExprId t : terms) {
        if (!expansion_checkpoint(next.size())) return std::nullopt;
        next.push_back(mul(pool, {a, t}));
      }
    p = std::move(next);
  }
  const ExprId r = add(pool, std::move(p));
  if (r == id) return std::nullopt;
  return one_step("expand_pow", id, r);
}

MaybeRewrite exp_pow(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  const ExprId n = pool.pow_exp(id);
  if (pool.kind(n) != NodeKind::Integer) return std::nullopt;
  const auto x = func1(pool, pool.pow_base(id), "exp");
  if (!x) return std::nullopt;
  const ExprId r = func_of(pool, "exp", mul(pool, {n, *x}));
  if (r == id) return std::nullopt;
  return one_step("exp_pow", id, r);
}

MaybeRewrite collect_exp(ExprId id, const ExprPool& pool) {
  // exp(A)·exp(B) = exp(A + B) needs A and B to commute.
  if (pool.kind(id) != NodeKind::Mul || !pool.is_commutative(id)) return std::nullopt;
  IdList a;
  IdList rest;
  for (ExprId f : pool.args(id)) {
    if (auto x = func1(pool, f, "exp")) a.push_back(*x);
    else rest.push_back(f);
  }
  if (a.size() < 2) return std::nullopt;
  const ExprId e = func_of(pool, "exp", add(pool, std::move(a)));
  ExprId r = e;
  if (!rest.empty()) {
    rest.push_back(e);
    r = mul(pool, std::move(rest));
  }
  if (r == id) return std::nullopt;
  return one_step("collect_exp", id, r);
}

MaybeRewrite primitive_simplify(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Func) return std::nullopt;
  const std::string_view name = pool.func_name(id);
  const auto args = pool.args(id);
  if (auto range = known_function_arity(name); range && !range->accepts(args.size())) return std::nullopt;
  const auto r = call_primitive_simplify(name, args, pool);
  if (!r || *r == id) return std::nullopt;
  return one_step("primitive_simplify", id, *r);
}

}  // namespace talvoro::simp
