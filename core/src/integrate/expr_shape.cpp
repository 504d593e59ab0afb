/*
 * Answers structural questions about expressions by walking their nodes, and builds integer powers
 * of them. Each query picks which children it enters, and that choice is part of its answer: a
 * match in a position that is not entered goes unreported. The collectors append to the caller's
 * list and compare node ids with what it already holds, so one list can gather the finds of
 * several expressions without repeats. Nothing is kept between calls.
 */
#include "integrate/expr_shape.hpp"

#include <algorithm>
#include <limits>

#include <absl/container/flat_hash_map.h>

#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace {

bool shape_is_unary_func(const ExprPool& pool, ExprId e, std::string_view name) {
  return pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.func_name(e) == name;
}

// Caps at the maximum instead of wrapping. The test subtracts because a + b could itself overflow:
// for a = max − 1 and b = 2, m − b is max − 2, less than a, so the result is max.
std::uint64_t shape_sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  return a > m - b ? m : a + b;
}

}  // namespace

// The walk is preorder, so exp(log(x)) lists the exp before the log(x) inside it; the list is not
// ordered from inner to outer. Calls free of x, such as exp(2), are left out.
void collect_tower_monomials(const ExprPool& pool, ExprId e, ExprId x, std::vector<TowerMonomial>& out) {
  // Sums, products, powers and calls of one argument are entered.
  const auto children = [&](ExprId n) -> std::span<const ExprId> {
    const NodeKind k = pool.kind(n);
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || (k == NodeKind::Func && pool.arity(n) == 1))
      return pool.args(n);
    return {};
  };
  ExprWalk walk(pool);
  walk.preorder(
      e,
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) return;
        const ExprId arg = pool.args(n)[0];
        const std::string_view name = pool.func_name(n);
        if ((name == "exp" || name == "log") && occurs_in(pool, arg, x)) {
          const bool listed = std::any_of(out.begin(), out.end(), [n](const TowerMonomial& m) { return m.node == n; });
          if (!listed)
            out.push_back(TowerMonomial{name == "exp" ? TowerMonomial::Kind::Exp : TowerMonomial::Kind::Log, arg, n});
        }
      },
      children);
}

std::vector<TowerMonomial> tower_monomials_of(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<TowerMonomial> out;
  collect_tower_monomials(pool, e, x, out);
  return out;
}

// Leaves weigh 0 and each operand adds its own weight plus 1. For x^2 + sin(x), the power weighs
// 2, the sine 1, and the sum (2 + 1) + (1 + 1) = 5. A shared subterm is sized once but counted at
// every use, so totals can far exceed the number of distinct nodes; hence the saturating sums.
std::uint64_t expr_size_key(const ExprPool& pool, ExprId e) {
  absl::flat_hash_map<ExprId, std::uint64_t> size;
  // Post-order: a node is sized once all of its children are.
  std::vector<std::pair<ExprId, bool>> stack{{e, false}};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    auto [n, expanded] = stack.back();
    stack.pop_back();
    // Two parents can both push a shared child before it is sized; the later entry is dropped
    // here.
    if (size.contains(n)) continue;
    const NodeKind k = pool.kind(n);
    const bool structured = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Func || k == NodeKind::Pow;
    if (!structured) {
      size.emplace(n, 0);
      continue;
    }
    const std::span<const ExprId> kids = pool.args(n);
    if (!expanded) {
      // Pushed beneath its children, so this entry comes up again only when size.at can find them
      // all.
      stack.push_back({n, true});
      for (ExprId c : kids)
        if (!size.contains(c)) stack.push_back({c, false});
      continue;
    }
    std::uint64_t s = 0;
    if (k == NodeKind::Pow) {
      s = shape_sat_add(shape_sat_add(size.at(pool.pow_base(n)), size.at(pool.pow_exp(n))), 2);
    } else {
      for (ExprId c : kids) s = shape_sat_add(s, shape_sat_add(size.at(c), 1));
    }
    size.emplace(n, s);
  }
  return size.at(e);
}

// No variable is involved, so a constant root counts too. A cbrt call does not count by itself.
bool contains_radical(const ExprPool& pool, ExprId e) {
  return any_node(
      pool, e,
      [&](ExprId n) {
        return (pool.kind(n) == NodeKind::Func && pool.func_name(n) == "sqrt") ||
               (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational);
      },
      WalkInto::Bases);
}

std::optional<ExprId> truth_value_operand(const ExprPool& pool, ExprId e) {
  // The values of a piecewise and the body of a root sum are entered, not their conditions,
  // polynomial or variable.
  std::optional<ExprId> found;
  // Lives outside the lambda because the returned span points into it; the next piecewise
  // overwrites its contents.
  IdList values;
  ExprWalk walk(pool);
  walk.preorder(
      e,
      [&](ExprId n) {
        const NodeKind k = pool.kind(n);
        if (k != NodeKind::Predicate && k != NodeKind::Forall && k != NodeKind::Exists) return WalkStep::Enter;
        found = n;
        return WalkStep::Stop;
      },
      [&](ExprId n) -> std::span<const ExprId> {
        switch (pool.kind(n)) {
          case NodeKind::Add:
          case NodeKind::Mul:
          case NodeKind::Pow:
          case NodeKind::Func: return pool.args(n);
          case NodeKind::Piecewise:
            values.clear();
            for (std::size_t i = 0; i < pool.piecewise_branch_count(n); ++i) values.push_back(pool.piecewise_value(n, i));
            values.push_back(pool.piecewise_default(n));
            return values;
          case NodeKind::RootSum: return pool.args(n).last(1);
          default: return {};
        }
      });
  return found;
}

// The cube root's argument need only contain x, so cbrt(x + 1) counts, while 2^cbrt(x) does not.
bool contains_cbrt_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  // Below a power only its base, below a call only a sole argument is looked into.
  return any_node(
      pool, e, [&](ExprId n) { return shape_is_unary_func(pool, n, "cbrt") && occurs_in(pool, pool.args(n)[0], x); },
      [&](ExprId n) -> std::span<const ExprId> {
        switch (pool.kind(n)) {
          case NodeKind::Add:
          case NodeKind::Mul: return pool.args(n);
          case NodeKind::Pow: return pool.args(n).first(1);
          case NodeKind::Func: return pool.arity(n) == 1 ? pool.args(n) : std::span<const ExprId>{};
          default: return {};
        }
      });
}

// In sqrt(1 + sqrt(x)) only the outer root is listed, unless the inner one also occurs elsewhere.
void collect_sqrt_subterms(const ExprPool& pool, ExprId e, std::vector<ExprId>& out) {
  // A square root is listed and not gone into; sums, products, powers and other calls are.
  preorder_walk(pool, e, [&](ExprId n) {
    if (!shape_is_unary_func(pool, n, "sqrt")) return WalkStep::Enter;
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return WalkStep::Skip;
  });
}

// Folds a small integer exponent already on e into the new one: x^2 raised to 3 becomes x^6, not a
// nested power.
ExprId pow_by_int(const ExprPool& pool, ExprId e, std::int64_t n) {
  if (n == 1) return e;
  if (pool.kind(e) == NodeKind::Pow) {
    if (auto k = eval_small_int(pool, pool.pow_exp(e), 8)) {
      std::int64_t kn = 0;
      // If the product overflows, the nested power is built below instead.
      if (!__builtin_mul_overflow(*k, n, &kn)) {
        // Reached with k = n = −1, where the reciprocal of a reciprocal gives back the base.
        if (kn == 1) return pool.pow_base(e);
        return pow(pool, pool.pow_base(e), expr_from_i64(pool, kn));
      }
    }
  }
  if (n == 0) return expr_from_i64(pool, 1);
  return pow(pool, e, expr_from_i64(pool, n));
}

// Yields one power per pair, in input order with duplicates kept, so results match the pairs by
// index.
IdList intern_int_powers(const ExprPool& pool, std::span<const std::pair<ExprId, std::int64_t>> pairs) {
  IdList out;
  out.reserve(pairs.size());
  for (const auto& [base, k] : pairs) {
    const ExprId e = expr_from_i64(pool, k);
    out.push_back(pow(pool, base, e));
  }
  return out;
}

}  // namespace talvoro
