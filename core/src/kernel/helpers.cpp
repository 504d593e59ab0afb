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
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

// ---------------------------------------------------------------- operands without allocating
// The operands of Add, Mul, Pow and Func (and of BigO when `with_big_o`), read in place.

bool is_polynomial_operator(NodeKind k) {
  return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
}

std::span<const ExprId> operand_span(const ExprPool& pool, ExprId id, bool with_big_o) {
  const NodeKind k = pool.kind(id);
  if (is_polynomial_operator(k) || (with_big_o && k == NodeKind::BigO)) return pool.args(id);
  return {};
}

IdList operands(const ExprPool& pool, ExprId id, bool with_big_o) {
  const auto a = operand_span(pool, id, with_big_o);
  return IdList(a.begin(), a.end());
}

bool is_named(const ExprPool& pool, ExprId symbol, NameId name) { return pool.symbol_name_id(symbol) == name; }

bool is_number(NodeKind k) { return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float; }

}  // namespace

// ---------------------------------------------------------------- occurrence test

bool occurs_in(const ExprPool& pool, ExprId expr, ExprId target) {
  if (expr == target) return true;
  // A child always has a smaller id than its parent, so nothing below a node whose id is
  // smaller than the target's can be the target: those nodes are never entered.
  if (expr < target) {
    pool.kind(expr);  // the id must exist
    return false;
  }
  IdSet visited;
  std::vector<ExprId> stack{expr};
  auto push = [&](ExprId c) {
    if (c >= target) stack.push_back(c);
  };
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId id = stack.back();
    stack.pop_back();
    if (id == target) return true;
    const NodeKind k = pool.kind(id);
    switch (k) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        continue;
      default: break;
    }
    if (!visited.insert(id).second) continue;
    const auto a = pool.args(id);
    switch (k) {
      case NodeKind::Forall: case NodeKind::Exists:
        if (a[0] != target) push(a[1]);
        break;
      case NodeKind::RootSum:
        // The polynomial is searched whatever the bound variable; the body only when the
        // target is not bound there.
        push(a[0]);
        if (a[1] != target) push(a[2]);
        break;
      default:
        for (ExprId c : a) push(c);
        break;
    }
  }
  return false;
}

// ---------------------------------------------------------------- symbol collectors

void collect_symbols_into(const ExprPool& pool, ExprId expr, OrderedIdSet& out) {
  preorder_walk(
      pool, expr, [&](ExprId id) {
        if (pool.kind(id) == NodeKind::Symbol) out.insert(id);
      },
      WalkInto::All);
}

IdList free_symbols(const ExprPool& pool, ExprId expr) {
  IdList out;
  preorder_walk(
      pool, expr, [&](ExprId id) {
        if (pool.kind(id) == NodeKind::Symbol) out.push_back(id);
      },
      WalkInto::All);
  std::sort(out.begin(), out.end());
  return out;
}

void collect_free_symbols(const ExprPool& pool, ExprId expr, IdList& out) {
  // A pre-order walk, left to right. Skipping a node met before loses nothing: every symbol
  // below it was met (and appended or skipped) the first time.
  static const NameId kPi = intern_name("pi");
  IdSet listed(out.begin(), out.end());
  preorder_walk(pool, expr, [&](ExprId id) {
    if (pool.kind(id) == NodeKind::Symbol && !is_named(pool, id, kPi) && !is_imaginary_unit(pool, id) &&
        listed.insert(id).second)
      out.push_back(id);
  });
}

bool is_non_finite_symbol(const ExprPool& pool, ExprId id) {
  static constexpr std::string_view kNonFinite[] = {"infinity", "inf", "zoo", "nan", "NaN", "oo"};
  if (pool.kind(id) != NodeKind::Symbol) return false;
  const std::string_view name = pool.symbol_name(id);
  return std::find(std::begin(kNonFinite), std::end(kNonFinite), name) != std::end(kNonFinite);
}

std::optional<PolynomialSymbols> free_symbols_sorted(const ExprPool& pool, ExprId expr) {
  IdList symbols;
  ExprWalk walk(pool);
  const bool polynomial = walk.preorder(expr, [&](ExprId id) {
    const NodeKind k = pool.kind(id);
    if (is_number(k)) return WalkStep::Enter;
    if (k == NodeKind::Symbol) {
      if (is_imaginary_unit(pool, id) || is_non_finite_symbol(pool, id)) return WalkStep::Stop;
      symbols.push_back(id);
      return WalkStep::Enter;
    }
    return is_polynomial_operator(k) ? WalkStep::Enter : WalkStep::Stop;
  });
  if (!polynomial) return std::nullopt;
  std::sort(symbols.begin(), symbols.end());
  return PolynomialSymbols{std::move(symbols), walk.visited_count()};
}

// ---------------------------------------------------------------- operand lists

IdList operand_ids(const ExprPool& pool, ExprId id) { return operands(pool, id, true); }

IdList node_children(const ExprPool& pool, ExprId id) { return operands(pool, id, false); }

IdList mul_factors(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Mul) {
    const auto a = pool.args(id);
    return IdList(a.begin(), a.end());
  }
  return {id};
}

void postorder_nodes(const ExprPool& pool, ExprId expr, IdSet& visited, IdList& out) {
  ExprWalk walk(pool, visited);
  walk.postorder(expr, [&](ExprId id) { out.push_back(id); });
}

std::optional<BigRat> expr_as_rational(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: {
      BigRat q;
      mpq_set_z(q.get(), pool.integer(id).mpz());
      return q;
    }
    case NodeKind::Rational: return pool.rational(id);
    default: return std::nullopt;
  }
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
    WorkMeter meter;
    while (!stack_.empty()) {
      meter.step();
      if (++steps % kFramesPerCheckpoint == 0) {
        // As the meter's polls, the tick's wall-clock and cancellation stops unwind inside a
        // BudgetStopScope; the step limit's stop, and outside a scope every stop, is the result.
        std::optional<BudgetTimeError> stop;
        if (is_cancelled()) stop.emplace(BudgetTimeError::Cancelled{});
        else if (auto tick = budget_tick(); !tick) stop.emplace(tick.error());
        if (stop) {
          if (budget_stops_unwind() && !std::holds_alternative<BudgetTimeError::Steps>(stop->value()))
            throw BudgetStop(*stop);
          return std::unexpected(*stop);
        }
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
    const auto a = pool_.args(id);
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        stack_.pop_back();
        return;
      case NodeKind::Forall: case NodeKind::Exists:
        enter_binder(at, a[0], {a[1]});
        return;
      case NodeKind::RootSum:
        enter_binder(at, a[1], {a[0], a[2]});
        return;
      default:
        stack_[at].expanded = true;
        for (ExprId c : a) push(c, scope);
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
    std::string base = "v";
    Domain domain = Domain::Complex;
    bool commutative = true;
    if (pool_.kind(v) == NodeKind::Symbol) {
      base = pool_.symbol_name(v);
      domain = pool_.symbol_domain(v);
      commutative = pool_.symbol_commutative(v);
    }
    ExprWalk reachable(pool_);
    auto none = [](ExprId) {};
    for (ExprId b : bodies) reachable.preorder(b, none, WalkInto::All);
    for (const auto& [k, r] : reduced) {
      reachable.preorder(k, none, WalkInto::All);
      reachable.preorder(r, none, WalkInto::All);
    }
    for (std::uint64_t i = 1;; ++i) {
      const ExprId cand = pool_.intern_symbol(base + "_" + std::to_string(i), domain, commutative);
      if (!reachable.visited(cand)) return cand;
    }
  }

  ExprId rebuild(const Frame& f) {
    const NodeKind k = pool_.kind(f.id);
    const auto a = pool_.args(f.id);
    switch (k) {
      case NodeKind::Forall: case NodeKind::Exists: {
        const ExprId body2 = result(*f.inner, a[1]);
        if (body2 == a[1] && f.new_var == a[0]) return f.id;
        const ExprId out[2] = {f.new_var, body2};
        return pool_.intern(k, out);
      }
      case NodeKind::RootSum: {
        const ExprId poly2 = result(*f.inner, a[0]);
        const ExprId body2 = result(*f.inner, a[2]);
        if (poly2 == a[0] && body2 == a[2] && f.new_var == a[1]) return f.id;
        const ExprId out[3] = {poly2, f.new_var, body2};
        return pool_.intern(k, out);
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        return f.id;  // leaves are never expanded
      default: break;
    }
    const SubsScope& s = *f.scope;
    bool changed = false;
    IdList out;
    out.reserve(a.size());
    for (ExprId c : a) {
      const ExprId r = result(s, c);
      changed = changed || r != c;
      out.push_back(r);
    }
    if (!changed) return f.id;
    switch (k) {
      case NodeKind::Add: return add(pool_, std::move(out));
      case NodeKind::Mul: return mul(pool_, std::move(out));
      case NodeKind::Func: return pool_.intern(k, out, pool_.head(f.id));
      case NodeKind::Predicate: return pool_.intern(k, out, static_cast<std::uint32_t>(pool_.predicate_kind(f.id)));
      default: return pool_.intern(k, out);
    }
  }

  const ExprPool& pool_;
  std::deque<SubsScope> scopes_;  // a deque: scopes are referred to by address while it grows
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<ExprId, BudgetTimeError> subs(const ExprPool& pool, ExprId expr, const SubsMap& mapping) {
  pool.kind(expr);  // the id must exist
  return Substituter(pool, mapping).run(expr);
}

std::expected<ExprId, BudgetTimeError> canonical_infinities(const ExprPool& pool, ExprId expr) {
  if (!pool.has_non_finite(expr)) return expr;
  const ExprId inf = pos_infinity(pool);
  SubsMap mapping;
  for (ExprId s : free_symbols(pool, expr))
    if (s != inf && is_infinity_named(pool, s)) mapping.emplace(s, inf);
  if (mapping.empty()) return expr;
  return subs(pool, expr, mapping);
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
    const NodeKind k = pool.kind(f.id);
    const auto ops = pool.args(f.id);
    if (!f.expanded) {
      // Only sums, products, powers and function calls are entered; everything else,
      // a Piecewise or Predicate included, stays as it is.
      if (memo.contains(f.id) || !is_polynomial_operator(k)) {
        stack.pop_back();
        continue;
      }
      stack.back().expanded = true;
      for (ExprId c : ops)
        if (!memo.contains(c)) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    IdList args;
    args.reserve(ops.size());
    for (ExprId c : ops) args.push_back(result(c));
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = add(pool, std::move(args)); break;
      case NodeKind::Mul: out = mul(pool, std::move(args)); break;
      case NodeKind::Pow: out = pow(pool, args[0], args[1]); break;
      default: {
        static const NameId kMax = intern_name("max"), kMin = intern_name("min");
        const NameId name = pool.head(f.id);
        const bool is_max = name == kMax, is_min = name == kMin;
        if ((is_max || is_min) && args.size() == 2) {
          const ExprId a = args[0], b = args[1];
          const ExprId cond = is_max ? pred_ge(pool, a, b) : pred_ge(pool, b, a);
          out = piecewise(pool, {{cond, a}}, b);
        } else {
          out = pool.intern(NodeKind::Func, args, name);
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
  const NodeKind kind = pool.kind(term);
  if (kind == NodeKind::Integer) return {pool.integer(term).to_bigint(), expr_one(pool)};
  if (kind == NodeKind::Rational) {
    if (rationals_count) return {pool.rational(term), expr_one(pool)};
    return {std::nullopt, term};
  }
  if (kind != NodeKind::Mul) return {std::nullopt, term};

  // The product is accumulated as a rational; `rational` records whether a Rational factor
  // took part, which decides the coefficient's type (integer times integer stays an integer).
  BigRat acc = BigRat::from_i64(1);
  bool any = false, rational = false;
  IdList kept;
  for (ExprId c : pool.args(term)) {
    const NodeKind ck = pool.kind(c);
    if (ck == NodeKind::Integer) {
      mpz_mul(mpq_numref(acc.get()), mpq_numref(acc.get()), pool.integer(c).mpz());
      mpq_canonicalize(acc.get());
      any = true;
    } else if (ck == NodeKind::Rational && rationals_count) {
      acc = acc * pool.rational(c);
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

namespace {
IdList spliced_operands(const ExprPool& pool, ExprId id, NodeKind kind) {
  if (pool.kind(id) != kind) return {id};
  IdList out;
  std::vector<ExprId> stack(pool.args(id).rbegin(), pool.args(id).rend());
  while (!stack.empty()) {
    const ExprId c = stack.back();
    stack.pop_back();
    if (pool.kind(c) == kind) {
      const auto a = pool.args(c);
      stack.insert(stack.end(), a.rbegin(), a.rend());
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

IdList sum_operands(const ExprPool& pool, ExprId id) { return spliced_operands(pool, id, NodeKind::Add); }
IdList product_operands(const ExprPool& pool, ExprId id) { return spliced_operands(pool, id, NodeKind::Mul); }

std::uint64_t term_count_estimate(const ExprPool& pool, ExprId id) {
  const NodeKind k = pool.kind(id);
  if (k == NodeKind::Add) return pool.arity(id);
  if (k != NodeKind::Pow) return 1;
  const ExprId b = pool.pow_base(id);
  const ExprId e = pool.pow_exp(id);
  if (pool.kind(b) != NodeKind::Add || pool.kind(e) != NodeKind::Integer) return 1;
  const IntRef n = pool.integer(e);
  if (!n.is_small() || n.small_value() < 0 || n.small_value() >= (std::int64_t{1} << 32)) return 1;
  std::uint64_t exp = static_cast<std::uint64_t>(std::max<std::int64_t>(n.small_value(), 1));
  std::uint64_t base = pool.arity(b);
  std::uint64_t result = 1;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Repeated squaring, saturating.
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return kMax;
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) {
      // base^2 overflows; the result overflows too unless the remaining power is 0 (it is not).
      return result == 0 ? 0 : kMax;
    }
  }
  return result;
}

}  // namespace talvoro
