/*
 * Matches pattern expressions against pool expressions and builds replacements from the names they
 * bind. Two matchers live here. The rule path (PatternRule::apply through unify_pattern) pairs
 * operands by position and fills one shared Bindings, then instantiate_rhs builds the result. The
 * search path (match_pattern_core through Matcher) walks the expression and, at each node, tries
 * operands of sums and products in different orders, backtracking through continuations.
 * Cancellation and the budget are polled on the search path, whose first stop ends the whole walk.
 */
#include "simplify/pattern.hpp"

#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/node_shape.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/engine.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro {

namespace {

// A name seen before keeps its first value, and a second occurrence must be the same id: a + a
// against x + y binds a to x, then fails on y.
bool bind_wildcard(Bindings& b, const std::string& name, ExprId e) {
  auto [it, fresh] = b.try_emplace(name, e);
  return fresh || it->second == e;
}

bool same_symbol_name(const ExprPool& pool, ExprId pattern, ExprId expr) {
  return pool.kind(expr) == NodeKind::Symbol && pool.symbol_name_id(expr) == pool.symbol_name_id(pattern);
}

// ------------------------------------------------------------------ the rule unifier

bool unify(ExprId p, ExprId e, Bindings& b, const ExprPool& pool);

// A failure can leave earlier operands' bindings in b: a·2 against x·3, paired in that order,
// fails with a = x still stored. The caller must then discard b.
bool unify_operands(std::span<const ExprId> ps, std::span<const ExprId> es, Bindings& b, const ExprPool& pool) {
  if (ps.size() != es.size()) return false;
  for (std::size_t i = 0; i < ps.size(); ++i)
    if (!unify(ps[i], es[i], b, pool)) return false;
  return true;
}

bool unify(ExprId p, ExprId e, Bindings& b, const ExprPool& pool) {
  switch (pool.kind(p)) {
    case NodeKind::Symbol: {
      PatternShape s = pattern_shape(pool, p);
      if (auto* w = std::get_if<shape::Wildcard>(&s)) return bind_wildcard(b, w->name, e);
      return same_symbol_name(pool, p, e);
    }
    case NodeKind::Add: case NodeKind::Mul:
      return pool.kind(e) == pool.kind(p) && unify_operands(pool.args(p), pool.args(e), b, pool);
    case NodeKind::Pow:
      return pool.kind(e) == NodeKind::Pow && unify(pool.pow_base(p), pool.pow_base(e), b, pool) &&
             unify(pool.pow_exp(p), pool.pow_exp(e), b, pool);
    case NodeKind::Func:
      return pool.kind(e) == NodeKind::Func && pool.head(e) == pool.head(p) &&
             unify_operands(pool.args(p), pool.args(e), b, pool);
    // Other kinds agree by id alone, so a wildcard nested inside one is not bound.
    default: return p == e;
  }
}

// ------------------------------------------------------------------ the matcher

struct Matcher {
  const ExprPool& pool;
  // When false, every pattern symbol stands for itself and is compared by name.
  bool wildcards;
  // The first stop met. Once set it makes every later unify call fail, so a false result means "no
  // match" only while this is empty.
  std::optional<BudgetTimeError> stop;

  // Asked before each candidate placement, because their number can grow factorially: 5 pattern
  // operands on 5 operands have up to 120 orders.
  bool placement_allowed() {
    if (stop) return false;
    if (is_cancelled()) {
      stop = BudgetTimeError(BudgetTimeError::Cancelled{});
      return false;
    }
    if (auto t = budget_tick(); !t) {
      stop = t.error();
      return false;
    }
    return true;
  }

  std::optional<std::string> wildcard_name(ExprId p) const {
    if (!wildcards || pool.kind(p) != NodeKind::Symbol) return std::nullopt;
    PatternShape s = pattern_shape(pool, p);
    if (auto* w = std::get_if<shape::Wildcard>(&s)) return std::move(w->name);
    return std::nullopt;
  }

  // The search is by continuations: each step hands every way it matches to `then`, so that a
  // choice made inside one operand (a = x in a·b against x·z) is undone when a later operand
  // (a·c against y·z) cannot agree with it. The first complete match ends the search.
  using Then = absl::FunctionRef<bool(const Bindings&)>;

  // The sizes are compared at i = 0 alone, since both spans stay the same through the recursion.
  // `then` runs inside these calls, so the non-owning references to lambdas on the stack remain
  // valid.
  bool ordered(std::span<const ExprId> ps, std::span<const ExprId> es, std::size_t i, const Bindings& b,
               unsigned depth, Then then) {
    if (i == 0 && ps.size() != es.size()) return false;
    if (i == ps.size()) return then(b);
    return unify(ps[i], es[i], b, depth,
                 [&](const Bindings& next) { return ordered(ps, es, i + 1, next, depth, then); });
  }

  // Placements of ps[i..] on the unused operands, in lexicographic order of positions; with a
  // trailing wildcard (`last`), the last pattern operand takes every operand left over.
  bool place(std::span<const ExprId> ps, std::span<const ExprId> es, std::size_t i, std::vector<char>& used,
             const Bindings& b, unsigned depth, bool sum, const std::optional<std::string>& last, Then then) {
    if (i == ps.size()) return then(b);
    if (last && i + 1 == ps.size()) {
      IdList left;
      for (std::size_t j = 0; j < es.size(); ++j)
        if (!used[j]) left.push_back(es[j]);
      if (left.empty()) return false;
      // The leftovers become one node so that the wildcard can be compared by id. For a + b
      // against x + y + z, a = x gives b = y + z; if `then` refuses that, a = y gives b = x + z.
      const ExprId value = left.size() == 1 ? left[0] : sum ? add(pool, std::move(left)) : mul(pool, std::move(left));
      Bindings trial = b;
      if (!bind_wildcard(trial, *last, value)) return false;
      return then(trial);
    }
    for (std::size_t j = 0; j < es.size(); ++j) {
      if (used[j]) continue;
      if (!placement_allowed()) return false;
      used[j] = 1;
      // The rest of the match runs inside this call, while used[j] is still set, so later pattern
      // operands skip j. The flag must be cleared afterwards because all branches share the one
      // vector.
      const bool done = unify(ps[i], es[j], b, depth + 1, [&](const Bindings& next) {
        return place(ps, es, i + 1, used, next, depth, sum, last, then);
      });
      used[j] = 0;
      if (done) return true;
      if (stop) return false;
    }
    return false;
  }

  // Equal counts pair one to one. With fewer pattern operands, the last one in stored order must
  // be a wildcard to absorb the surplus; more pattern operands than operands cannot match, as none
  // may stay empty.
  bool ac(std::span<const ExprId> ps, std::span<const ExprId> es, const Bindings& b, unsigned depth, bool sum,
          Then then) {
    const std::size_t k = ps.size();
    const std::size_t n = es.size();
    if (k == 0) return n == 0 && then(b);
    if (k > n) return false;
    std::vector<char> used(n, 0);
    if (k == n) return place(ps, es, 0, used, b, depth, sum, std::nullopt, then);
    auto last = wildcard_name(ps[k - 1]);
    if (!last) return false;
    return place(ps, es, 0, used, b, depth, sum, last, then);
  }

  bool unify(ExprId p, ExprId e, const Bindings& b, unsigned depth, Then then) {
    if (stop) return false;
    switch (pool.kind(p)) {
      case NodeKind::Symbol: {
        if (auto w = wildcard_name(p)) {
          // The copy leaves b untouched for the caller's next alternative.
          Bindings trial = b;
          return bind_wildcard(trial, *w, e) && then(trial);
        }
        return same_symbol_name(pool, p, e) && then(b);
      }
      case NodeKind::Pow:
        // The exponent is matched in the base's continuation so that it can reject a base match:
        // (a + b)^a against (x + y)^y first tries a = x, then succeeds with a = y, b = x.
        return pool.kind(e) == NodeKind::Pow &&
               unify(pool.pow_base(p), pool.pow_base(e), b, depth + 1, [&](const Bindings& next) {
                 return unify(pool.pow_exp(p), pool.pow_exp(e), next, depth + 1, then);
               });
      case NodeKind::Func:
        return pool.kind(e) == NodeKind::Func && pool.head(e) == pool.head(p) &&
               ordered(pool.args(p), pool.args(e), 0, b, depth + 1, then);
      case NodeKind::Add: case NodeKind::Mul:
        if (pool.kind(e) != pool.kind(p)) return false;
        // Orders are searched down to depth 5; deeper sums and products pair by position and need
        // equal counts, which bounds the nesting of searches.
        if (depth <= 5) return ac(pool.args(p), pool.args(e), b, depth, pool.kind(p) == NodeKind::Add, then);
        return ordered(pool.args(p), pool.args(e), 0, b, depth + 1, then);
      default: return p == e && then(b);
    }
  }

  // The first complete match of p against e.
  std::optional<Bindings> first_match(ExprId p, ExprId e) {
    std::optional<Bindings> found;
    unify(p, e, Bindings{}, 0, [&](const Bindings& b) {
      found = b;
      return true;
    });
    return found;
  }
};

}  // namespace

// `bindings` is a copy, so a failed match leaves the caller's untouched; names already in it
// constrain the match.
std::optional<Bindings> unify_pattern(ExprId pattern, ExprId expr, Bindings bindings, const ExprPool& pool) {
  if (!unify(pattern, expr, bindings, pool)) return std::nullopt;
  return bindings;
}

// Substitution is simultaneous: bound values are inserted without being searched for wildcards
// again. An unbound wildcard stays as its own symbol.
ExprId instantiate_rhs(ExprId rhs, const Bindings& bindings, const ExprPool& pool) {
  switch (pool.kind(rhs)) {
    case NodeKind::Symbol: {
      PatternShape s = pattern_shape(pool, rhs);
      if (auto* w = std::get_if<shape::Wildcard>(&s)) {
        auto it = bindings.find(w->name);
        return it == bindings.end() ? rhs : it->second;
      }
      return rhs;
    }
    case NodeKind::Add: case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(rhs)) args.push_back(instantiate_rhs(a, bindings, pool));
      return pool.kind(rhs) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow:
      return pow(pool, instantiate_rhs(pool.pow_base(rhs), bindings, pool), instantiate_rhs(pool.pow_exp(rhs), bindings, pool));
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(rhs)) args.push_back(instantiate_rhs(a, bindings, pool));
      return pool.intern(NodeKind::Func, args, pool.head(rhs));
    }
    default: return rhs;
  }
}

std::optional<Rewrite> PatternRule::apply(ExprId expr, const ExprPool& pool) const {
  auto b = unify_pattern(lhs_, expr, {}, pool);
  if (!b) return std::nullopt;
  const ExprId r = instantiate_rhs(rhs_, *b, pool);
  // An unchanged id counts as no rewrite, so no step is logged for it.
  if (r == expr) return std::nullopt;
  return simp::one_step("pattern_rule", expr, r);
}

std::expected<std::vector<Bindings>, BudgetTimeError> match_pattern_core(ExprId pattern, ExprId expr,
                                                                         const ExprPool& pool, bool wildcards) {
  Matcher m{pool, wildcards, std::nullopt};
  std::vector<Bindings> out;
  preorder_walk(pool, expr, [&](ExprId id) {
    if (std::optional<Bindings> b = m.first_match(pattern, id)) out.push_back(std::move(*b));
    return m.stop ? WalkStep::Stop : WalkStep::Enter;
  });
  // A stop discards the matches already collected instead of returning a partial list.
  if (m.stop) return std::unexpected(*m.stop);
  return out;
}

SimplifyResult simplify_with_rules(ExprId expr, const ExprPool& pool, const std::vector<PatternRule>& rules) {
  RuleList list;
  list.reserve(rules.size());
  // The list borrows pointers into `rules`, which must stay alive and unmoved until run_rules
  // returns. Vector order is the order of trial, so the earlier of two matching rules wins.
  for (const PatternRule& r : rules) list.push_back(&r);
  return run_rules(expr, pool, list, SimplifyConfig{{}, 100, false});
}

}  // namespace talvoro
