#include "kernel/helpers.hpp"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// ---------------------------------------------------------------- operands without allocating
// The operands of Add, Mul, Pow and Func (and of BigO when `with_big_o`), read in place.

std::size_t operand_count(const ExprNode& n, bool with_big_o) {
  switch (kind_of(n)) {
    case NodeKind::Add: return std::get<node::Add>(n).args.size();
    case NodeKind::Mul: return std::get<node::Mul>(n).args.size();
    case NodeKind::Pow: return 2;
    case NodeKind::Func: return std::get<node::Func>(n).args.size();
    case NodeKind::BigO: return with_big_o ? 1 : 0;
    default: return 0;
  }
}

ExprId operand_at(const ExprNode& n, std::size_t i) {
  switch (kind_of(n)) {
    case NodeKind::Add: return std::get<node::Add>(n).args[i];
    case NodeKind::Mul: return std::get<node::Mul>(n).args[i];
    case NodeKind::Pow: {
      const auto& p = std::get<node::Pow>(n);
      return i == 0 ? p.base : p.exp;
    }
    case NodeKind::Func: return std::get<node::Func>(n).args[i];
    case NodeKind::BigO: return std::get<node::BigO>(n).arg;
    default: return 0;  // unreachable: operand_count is 0 for every other kind
  }
}

IdList operands(const ExprPool& pool, ExprId id, bool with_big_o) {
  const ExprNode& n = pool.get(id);
  const std::size_t count = operand_count(n, with_big_o);
  IdList out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(operand_at(n, i));
  return out;
}

bool is_polynomial_operator(NodeKind k) {
  return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
}

bool is_number(NodeKind k) { return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float; }

// Calls f(id) once for every distinct node reachable from `root` through every kind of child.
template <class F>
void for_each_reachable(const ExprPool& pool, ExprId root, IdSet& visited, F&& f) {
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    const ExprNode& n = pool.get(id);
    f(id, n);
    for_each_child(n, [&](ExprId c) {
      if (!visited.contains(c)) stack.push_back(c);
    });
  }
}

const BigRat* rational_value(const ExprNode& n) {
  if (const auto* q = std::get_if<node::Rational>(&n)) return &q->value;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- occurrence test

bool occurs_in(const ExprPool& pool, ExprId expr, ExprId target) {
  if (expr == target) return true;
  // A child always has a smaller id than its parent, so nothing below a node whose id is
  // smaller than the target's can be the target: those nodes are never entered.
  if (expr < target) {
    pool.slot(expr);
    return false;
  }
  IdSet visited;
  std::vector<ExprId> stack{expr};
  auto push = [&](ExprId c) {
    if (c >= target) stack.push_back(c);
  };
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (id == target) return true;
    const ExprNode& n = pool.get(id);
    switch (kind_of(n)) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        continue;
      default: break;
    }
    if (!visited.insert(id).second) continue;
    switch (kind_of(n)) {
      case NodeKind::Forall: {
        const auto& q = std::get<node::Forall>(n);
        if (q.var != target) push(q.body);
        break;
      }
      case NodeKind::Exists: {
        const auto& q = std::get<node::Exists>(n);
        if (q.var != target) push(q.body);
        break;
      }
      case NodeKind::RootSum: {
        // The polynomial is searched whatever the bound variable; the body only when the
        // target is not bound there.
        const auto& r = std::get<node::RootSum>(n);
        push(r.poly);
        if (r.var != target) push(r.body);
        break;
      }
      default: for_each_child(n, push); break;
    }
  }
  return false;
}

// ---------------------------------------------------------------- symbol collectors

void collect_symbols_into(const ExprPool& pool, ExprId expr, OrderedIdSet& out) {
  IdSet visited;
  for_each_reachable(pool, expr, visited, [&](ExprId id, const ExprNode& n) {
    if (kind_of(n) == NodeKind::Symbol) out.insert(id);
  });
}

IdList free_symbols(const ExprPool& pool, ExprId expr) {
  IdSet visited;
  IdList out;
  for_each_reachable(pool, expr, visited, [&](ExprId id, const ExprNode& n) {
    if (kind_of(n) == NodeKind::Symbol) out.push_back(id);
  });
  std::sort(out.begin(), out.end());
  return out;
}

void collect_free_symbols(const ExprPool& pool, ExprId expr, IdList& out) {
  // A pre-order walk, left to right. Skipping a node met before loses nothing: every symbol
  // below it was met (and appended or skipped) the first time.
  IdSet listed(out.begin(), out.end());
  IdSet visited;
  std::vector<ExprId> stack{expr};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    const ExprNode& n = pool.get(id);
    const NodeKind k = kind_of(n);
    if (k == NodeKind::Symbol) {
      const auto& s = std::get<node::Symbol>(n);
      if (s.name == "pi" || (s.name == "I" && s.domain == Domain::Complex)) continue;
      if (listed.insert(id).second) out.push_back(id);
      continue;
    }
    if (!is_polynomial_operator(k) || !visited.insert(id).second) continue;
    for (std::size_t i = operand_count(n, false); i-- > 0;) stack.push_back(operand_at(n, i));
  }
}

std::optional<PolynomialSymbols> free_symbols_sorted(const ExprPool& pool, ExprId expr) {
  static constexpr std::string_view kNonFinite[] = {"infinity", "inf", "zoo", "nan", "NaN", "oo"};
  IdSet visited;
  IdList symbols;
  std::vector<ExprId> stack{expr};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    const ExprNode& n = pool.get(id);
    const NodeKind k = kind_of(n);
    if (is_number(k)) continue;
    if (k == NodeKind::Symbol) {
      const auto& s = std::get<node::Symbol>(n);
      if (s.name == "I" && s.domain == Domain::Complex) return std::nullopt;
      for (std::string_view bad : kNonFinite)
        if (s.name == bad) return std::nullopt;
      symbols.push_back(id);
      continue;
    }
    if (!is_polynomial_operator(k)) return std::nullopt;
    for (std::size_t i = 0, e = operand_count(n, false); i < e; ++i) {
      const ExprId c = operand_at(n, i);
      if (!visited.contains(c)) stack.push_back(c);
    }
  }
  std::sort(symbols.begin(), symbols.end());
  return PolynomialSymbols{std::move(symbols), visited.size()};
}

// ---------------------------------------------------------------- operand lists

IdList operand_ids(const ExprPool& pool, ExprId id) { return operands(pool, id, true); }

IdList node_children(const ExprPool& pool, ExprId id) { return operands(pool, id, false); }

IdList mul_factors(const ExprPool& pool, ExprId id) {
  if (const auto* m = std::get_if<node::Mul>(&pool.get(id))) return m->args;
  return {id};
}

void postorder_nodes(const ExprPool& pool, ExprId expr, IdSet& visited, IdList& out) {
  pool.slot(expr);
  if (!visited.insert(expr).second) return;
  struct Frame {
    ExprId id;
    std::size_t next;
  };
  std::vector<Frame> stack{{expr, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprNode& n = pool.get(f.id);
    if (f.next < operand_count(n, false)) {
      const ExprId c = operand_at(n, f.next++);
      if (visited.insert(c).second) stack.push_back({c, 0});  // `f` is not used after this
    } else {
      out.push_back(f.id);
      stack.pop_back();
    }
  }
}

std::optional<BigRat> expr_as_rational(const ExprPool& pool, ExprId id) {
  const ExprNode& n = pool.get(id);
  if (const auto* i = std::get_if<node::Integer>(&n)) return BigRat(i->value);
  if (const BigRat* q = rational_value(n)) return *q;
  return std::nullopt;
}

// ---------------------------------------------------------------- substitution

namespace {

// One mapping in force and the memo of results under it. A binder that changes the mapping
// opens a new scope for its bodies: results under another mapping cannot be shared.
struct SubsScope {
  const SubsMap* map;
  SubsMap owned;
  absl::flat_hash_map<ExprId, ExprId> memo;
};

// Frames taken off the walk's stack between two checkpoints (cancellation and budget).
constexpr std::size_t kFramesPerCheckpoint = 1024;

class Substituter {
 public:
  Substituter(const ExprPool& pool, const SubsMap& mapping) : pool_(pool) {
    scopes_.emplace_back().map = &mapping;
  }

  // Post-order over (node, scope) pairs with an explicit stack: a frame is first expanded
  // (its children pushed), then, when it comes back to the top, its node is rebuilt from the
  // children's results.
  std::expected<ExprId, BudgetTimeError> run(ExprId root) {
    SubsScope* top = &scopes_.front();
    stack_.push_back({root, top, nullptr, 0, false});
    std::size_t steps = 0;
    while (!stack_.empty()) {
      if (++steps % kFramesPerCheckpoint == 0) {
        if (is_cancelled()) return std::unexpected(BudgetTimeError::Cancelled{});
        if (auto tick = budget_tick(); !tick) return std::unexpected(tick.error());
      }
      Frame& f = stack_.back();
      if (f.expanded) {
        const Frame done = f;
        stack_.pop_back();
        done.scope->memo.emplace(done.id, rebuild(done));
        continue;
      }
      if (f.scope->map->contains(f.id) || f.scope->memo.contains(f.id)) {
        stack_.pop_back();
        continue;
      }
      expand(stack_.size() - 1);
    }
    return result(*top, root);
  }

 private:
  struct Frame {
    ExprId id;
    SubsScope* scope;
    SubsScope* inner;  // binders: the scope of their bodies
    ExprId new_var;    // binders: the (possibly renamed) bound variable
    bool expanded;
  };

  static ExprId result(const SubsScope& s, ExprId id) {
    if (auto it = s.map->find(id); it != s.map->end()) return it->second;
    if (auto it = s.memo.find(id); it != s.memo.end()) return it->second;
    return id;  // a leaf outside the mapping
  }

  void expand(std::size_t at) {
    const ExprId id = stack_[at].id;
    SubsScope* scope = stack_[at].scope;
    const ExprNode& n = pool_.get(id);
    switch (kind_of(n)) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        stack_.pop_back();
        return;
      case NodeKind::Forall: {
        const auto& q = std::get<node::Forall>(n);
        enter_binder(at, q.var, {q.body});
        return;
      }
      case NodeKind::Exists: {
        const auto& q = std::get<node::Exists>(n);
        enter_binder(at, q.var, {q.body});
        return;
      }
      case NodeKind::RootSum: {
        const auto& r = std::get<node::RootSum>(n);
        enter_binder(at, r.var, {r.poly, r.body});
        return;
      }
      default:
        stack_[at].expanded = true;
        for_each_child(n, [&](ExprId c) { push(c, scope); });
        return;
    }
  }

  void push(ExprId id, SubsScope* scope) {
    if (scope->memo.contains(id)) return;
    stack_.push_back({id, scope, nullptr, 0, false});
  }

  // The binder rule. Keys that mention the bound variable v are shadowed (they cannot occur
  // free in the bodies); a replacement that mentions v, for a key that does occur in a body,
  // would be captured, so v is renamed to a fresh symbol first.
  void enter_binder(std::size_t at, ExprId v, std::initializer_list<ExprId> bodies_init) {
    const IdList bodies(bodies_init);
    SubsScope* scope = stack_[at].scope;
    const SubsMap& m = *scope->map;

    IdSet shadowed;
    for (const auto& [k, r] : m)
      if (k == v || occurs_in(pool_, k, v)) shadowed.insert(k);
    bool capture = false;
    for (const auto& [k, r] : m) {
      if (shadowed.contains(k) || !occurs_in(pool_, r, v)) continue;
      for (ExprId b : bodies)
        if (occurs_in(pool_, b, k)) {
          capture = true;
          break;
        }
      if (capture) break;
    }

    SubsScope* inner = scope;
    ExprId new_var = v;
    if (capture || !shadowed.empty()) {
      inner = &scopes_.emplace_back();
      for (const auto& [k, r] : m)
        if (!shadowed.contains(k)) inner->owned.emplace(k, r);
      if (capture) {
        new_var = fresh_variable(v, bodies, inner->owned);
        inner->owned.insert_or_assign(v, new_var);
      }
      inner->map = &inner->owned;
    }
    Frame& f = stack_[at];
    f.expanded = true;
    f.inner = inner;
    f.new_var = new_var;
    for (ExprId b : bodies) push(b, inner);
  }

  // The first of base_1, base_2, ... that is not reachable from the bodies nor from any key or
  // value of the reduced mapping. Rejected candidates stay in the pool.
  ExprId fresh_variable(ExprId v, const IdList& bodies, const SubsMap& reduced) {
    node::Symbol proto{"v", Domain::Complex, true};
    if (const auto* s = std::get_if<node::Symbol>(&pool_.get(v))) proto = *s;
    IdSet reachable;
    auto none = [](ExprId, const ExprNode&) {};
    for (ExprId b : bodies) for_each_reachable(pool_, b, reachable, none);
    for (const auto& [k, r] : reduced) {
      for_each_reachable(pool_, k, reachable, none);
      for_each_reachable(pool_, r, reachable, none);
    }
    for (std::uint64_t i = 1;; ++i) {
      const ExprId cand =
          pool_.intern(node::Symbol{proto.name + "_" + std::to_string(i), proto.domain, proto.commutative});
      if (!reachable.contains(cand)) return cand;
    }
  }

  ExprId rebuild(const Frame& f) {
    const ExprNode& n = pool_.get(f.id);
    const SubsScope& s = *f.scope;
    bool changed = false;
    auto r = [&](ExprId c) {
      const ExprId out = result(s, c);
      changed = changed || out != c;
      return out;
    };
    switch (kind_of(n)) {
      case NodeKind::Add: case NodeKind::Mul: {
        const IdList& args = kind_of(n) == NodeKind::Add ? std::get<node::Add>(n).args : std::get<node::Mul>(n).args;
        IdList out;
        out.reserve(args.size());
        for (ExprId c : args) out.push_back(r(c));
        if (!changed) return f.id;
        return kind_of(n) == NodeKind::Add ? add(pool_, std::move(out)) : mul(pool_, std::move(out));
      }
      case NodeKind::Pow: {
        const auto& p = std::get<node::Pow>(n);
        node::Pow out{r(p.base), r(p.exp)};
        return changed ? pool_.intern(out) : f.id;
      }
      case NodeKind::Func: {
        const auto& fn = std::get<node::Func>(n);
        IdList args;
        args.reserve(fn.args.size());
        for (ExprId c : fn.args) args.push_back(r(c));
        return changed ? pool_.intern(node::Func{fn.name, std::move(args)}) : f.id;
      }
      case NodeKind::Piecewise: {
        const auto& p = std::get<node::Piecewise>(n);
        std::vector<std::pair<ExprId, ExprId>> branches;
        branches.reserve(p.branches.size());
        for (const auto& [c, v] : p.branches) {
          const ExprId c2 = r(c);
          branches.emplace_back(c2, r(v));
        }
        const ExprId d = r(p.default_value);
        return changed ? pool_.intern(node::Piecewise{std::move(branches), d}) : f.id;
      }
      case NodeKind::Predicate: {
        const auto& p = std::get<node::Predicate>(n);
        IdList args;
        args.reserve(p.args.size());
        for (ExprId c : p.args) args.push_back(r(c));
        return changed ? pool_.intern(node::Predicate{p.kind, std::move(args)}) : f.id;
      }
      case NodeKind::BigO: {
        const ExprId a = r(std::get<node::BigO>(n).arg);
        return changed ? pool_.intern(node::BigO{a}) : f.id;
      }
      case NodeKind::Forall: case NodeKind::Exists: {
        const bool is_forall = kind_of(n) == NodeKind::Forall;
        const ExprId var = is_forall ? std::get<node::Forall>(n).var : std::get<node::Exists>(n).var;
        const ExprId body = is_forall ? std::get<node::Forall>(n).body : std::get<node::Exists>(n).body;
        const ExprId body2 = result(*f.inner, body);
        if (body2 == body && f.new_var == var) return f.id;
        return is_forall ? pool_.intern(node::Forall{f.new_var, body2}) : pool_.intern(node::Exists{f.new_var, body2});
      }
      case NodeKind::RootSum: {
        const auto& rs = std::get<node::RootSum>(n);
        const ExprId poly2 = result(*f.inner, rs.poly);
        const ExprId body2 = result(*f.inner, rs.body);
        if (poly2 == rs.poly && body2 == rs.body && f.new_var == rs.var) return f.id;
        return pool_.intern(node::RootSum{poly2, f.new_var, body2});
      }
      default: return f.id;  // leaves are never expanded
    }
  }

  const ExprPool& pool_;
  std::deque<SubsScope> scopes_;  // a deque: scopes are referred to by address while it grows
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<ExprId, BudgetTimeError> subs(const ExprPool& pool, ExprId expr, const SubsMap& mapping) {
  pool.slot(expr);
  return Substituter(pool, mapping).run(expr);
}

// ---------------------------------------------------------------- min / max expansion

ExprId expand_min_max(const ExprPool& pool, ExprId expr) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  auto result = [&](ExprId id) {
    auto it = memo.find(id);
    return it == memo.end() ? id : it->second;
  };
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{expr, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    const ExprNode& n = pool.get(f.id);
    const NodeKind k = kind_of(n);
    if (!f.expanded) {
      // Only sums, products, powers and function calls are entered; everything else,
      // a Piecewise or Predicate included, stays as it is.
      if (memo.contains(f.id) || !is_polynomial_operator(k)) {
        stack.pop_back();
        continue;
      }
      stack.back().expanded = true;
      for (std::size_t i = 0, e = operand_count(n, false); i < e; ++i) {
        const ExprId c = operand_at(n, i);
        if (!memo.contains(c)) stack.push_back({c, false});
      }
      continue;
    }
    stack.pop_back();
    IdList args;
    args.reserve(operand_count(n, false));
    for (std::size_t i = 0, e = operand_count(n, false); i < e; ++i) args.push_back(result(operand_at(n, i)));
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = add(pool, std::move(args)); break;
      case NodeKind::Mul: out = mul(pool, std::move(args)); break;
      case NodeKind::Pow: out = pool.intern(node::Pow{args[0], args[1]}); break;
      default: {
        const auto& fn = std::get<node::Func>(n);
        const bool is_max = fn.name == "max", is_min = fn.name == "min";
        if ((is_max || is_min) && args.size() == 2) {
          const ExprId a = args[0], b = args[1];
          const ExprId cond = is_max ? pred_ge(pool, a, b) : pred_ge(pool, b, a);
          out = piecewise(pool, {{cond, a}}, b);
        } else {
          out = pool.intern(node::Func{fn.name, std::move(args)});
        }
        break;
      }
    }
    memo.emplace(f.id, out);
  }
  return result(expr);
}

// ---------------------------------------------------------------- coefficients and builders

CoefficientSplit split_numeric_coefficient(const ExprPool& pool, ExprId term, bool rationals_count) {
  const ExprNode& n = pool.get(term);
  if (const auto* i = std::get_if<node::Integer>(&n)) return {i->value, expr_one(pool)};
  if (const BigRat* q = rational_value(n)) {
    if (rationals_count) return {*q, expr_one(pool)};
    return {std::nullopt, term};
  }
  const auto* m = std::get_if<node::Mul>(&n);
  if (!m) return {std::nullopt, term};

  // The product is accumulated as a rational; `rational` records whether a Rational factor
  // took part, which decides the coefficient's type (integer times integer stays an integer).
  BigRat acc = BigRat::from_i64(1);
  bool any = false, rational = false;
  IdList kept;
  for (ExprId c : m->args) {
    const ExprNode& cn = pool.get(c);
    if (const auto* i = std::get_if<node::Integer>(&cn)) {
      acc = acc * BigRat(i->value);
      any = true;
    } else if (const BigRat* q = rational_value(cn); q && rationals_count) {
      acc = acc * *q;
      any = rational = true;
    } else {
      kept.push_back(c);
    }
  }
  if (!any) return {std::nullopt, term};
  ExprId rest;
  if (kept.empty())
    rest = expr_one(pool);
  else if (kept.size() == 1)
    rest = kept[0];
  else
    rest = mul(pool, std::move(kept));
  if (rational) return {std::move(acc), rest};
  return {acc.numerator(), rest};
}

RationalFactorSplit split_rational_factors(const ExprPool& pool, ExprId term) {
  RationalFactorSplit out{BigRat::from_i64(1), {}};
  for (ExprId c : mul_factors(pool, term)) {
    if (auto q = expr_as_rational(pool, c))
      out.coefficient = out.coefficient * *q;
    else
      out.others.push_back(c);
  }
  return out;
}

ExprId expr_sub(const ExprPool& pool, ExprId a, ExprId b) {
  return add(pool, {a, mul(pool, {expr_from_i64(pool, -1), b})});
}

IdList pow_each(const ExprPool& pool, std::span<const ExprId> xs, ExprId exponent) {
  IdList out;
  out.reserve(xs.size());
  for (ExprId x : xs) out.push_back(pow(pool, x, exponent));
  return out;
}

}  // namespace talvoro
