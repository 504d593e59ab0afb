#include "integrate/expr_shape.hpp"

#include <algorithm>
#include <limits>

#include <absl/container/flat_hash_map.h>

#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace {

bool shape_is_unary_func(const ExprPool& pool, ExprId e, std::string_view name) {
  return pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.func_name(e) == name;
}

// Pushes the ids in reverse so that the stack pops them in their stored order.
void shape_push_reversed(std::vector<ExprId>& stack, std::span<const ExprId> ids) {
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) stack.push_back(*it);
}

std::uint64_t shape_sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  return a > m - b ? m : a + b;
}

}  // namespace

void collect_tower_monomials(const ExprPool& pool, ExprId e, ExprId x, std::vector<TowerMonomial>& out) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    switch (pool.kind(n)) {
      case NodeKind::Add:
      case NodeKind::Mul: shape_push_reversed(stack, pool.args(n)); break;
      case NodeKind::Pow: {
        const ExprId parts[2] = {pool.pow_base(n), pool.pow_exp(n)};
        shape_push_reversed(stack, parts);
        break;
      }
      case NodeKind::Func: {
        if (pool.arity(n) != 1) break;
        const ExprId arg = pool.args(n)[0];
        const std::string_view name = pool.func_name(n);
        if ((name == "exp" || name == "log") && occurs_in(pool, arg, x)) {
          const bool listed = std::any_of(out.begin(), out.end(), [n](const TowerMonomial& m) { return m.node == n; });
          if (!listed)
            out.push_back(TowerMonomial{name == "exp" ? TowerMonomial::Kind::Exp : TowerMonomial::Kind::Log, arg, n});
        }
        stack.push_back(arg);
        break;
      }
      default: break;
    }
  }
}

std::vector<TowerMonomial> tower_monomials_of(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<TowerMonomial> out;
  collect_tower_monomials(pool, e, x, out);
  return out;
}

std::uint64_t expr_size_key(const ExprPool& pool, ExprId e) {
  absl::flat_hash_map<ExprId, std::uint64_t> size;
  // Post-order: a node is sized once all of its children are.
  std::vector<std::pair<ExprId, bool>> stack{{e, false}};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    auto [n, expanded] = stack.back();
    stack.pop_back();
    if (size.contains(n)) continue;
    const NodeKind k = pool.kind(n);
    const bool structured = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Func || k == NodeKind::Pow;
    if (!structured) {
      size.emplace(n, 0);
      continue;
    }
    const std::span<const ExprId> kids = pool.args(n);
    if (!expanded) {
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

bool contains_radical(const ExprPool& pool, ExprId e) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    switch (pool.kind(n)) {
      case NodeKind::Add:
      case NodeKind::Mul: shape_push_reversed(stack, pool.args(n)); break;
      case NodeKind::Func:
        if (pool.func_name(n) == "sqrt") return true;
        shape_push_reversed(stack, pool.args(n));
        break;
      case NodeKind::Pow:
        if (pool.kind(pool.pow_exp(n)) == NodeKind::Rational) return true;
        stack.push_back(pool.pow_base(n));
        break;
      default: break;
    }
  }
  return false;
}

std::optional<ExprId> truth_value_operand(const ExprPool& pool, ExprId e) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    switch (pool.kind(n)) {
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists: return n;
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: shape_push_reversed(stack, pool.args(n)); break;
      case NodeKind::Piecewise: {
        stack.push_back(pool.piecewise_default(n));
        for (std::size_t i = pool.piecewise_branch_count(n); i-- > 0;) stack.push_back(pool.piecewise_value(n, i));
        break;
      }
      case NodeKind::RootSum: stack.push_back(pool.root_sum_body(n)); break;
      default: break;
    }
  }
  return std::nullopt;
}

bool contains_cbrt_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    switch (pool.kind(n)) {
      case NodeKind::Add:
      case NodeKind::Mul: shape_push_reversed(stack, pool.args(n)); break;
      case NodeKind::Pow: stack.push_back(pool.pow_base(n)); break;
      case NodeKind::Func: {
        if (pool.arity(n) != 1) break;
        const ExprId arg = pool.args(n)[0];
        if (pool.func_name(n) == "cbrt" && occurs_in(pool, arg, x)) return true;
        stack.push_back(arg);
        break;
      }
      default: break;
    }
  }
  return false;
}

void collect_sqrt_subterms(const ExprPool& pool, ExprId e, std::vector<ExprId>& out) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    switch (pool.kind(n)) {
      case NodeKind::Add:
      case NodeKind::Mul: shape_push_reversed(stack, pool.args(n)); break;
      case NodeKind::Pow: {
        const ExprId parts[2] = {pool.pow_base(n), pool.pow_exp(n)};
        shape_push_reversed(stack, parts);
        break;
      }
      case NodeKind::Func:
        if (shape_is_unary_func(pool, n, "sqrt")) {
          if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
        } else {
          shape_push_reversed(stack, pool.args(n));
        }
        break;
      default: break;
    }
  }
}

ExprId pow_by_int(const ExprPool& pool, ExprId e, std::int64_t n) {
  if (n == 1) return e;
  if (pool.kind(e) == NodeKind::Pow) {
    if (auto k = eval_small_int(pool, pool.pow_exp(e), 8)) {
      std::int64_t kn = 0;
      if (!__builtin_mul_overflow(*k, n, &kn)) {
        if (kn == 1) return pool.pow_base(e);
        return pow(pool, pool.pow_base(e), expr_from_i64(pool, kn));
      }
    }
  }
  if (n == 0) return expr_from_i64(pool, 1);
  return pow(pool, e, expr_from_i64(pool, n));
}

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
