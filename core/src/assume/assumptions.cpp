/*
 * Keeps assumptions as predicates over pooled expressions and works out signs from them. An
 * AssumptionContext is owned by the caller and grows through refine_assumptions, which also adds
 * the facts derived from each accepted predicate. Separately, a per-thread stack of ambient frames
 * makes a context visible to code that is not handed one; pushes and pops have to pair up on the
 * same thread. structural_sign recurses through an expression and consults the predicates of those
 * frames at its nodes before looking at their structure. An empty verdict means that the sign is
 * unknown, not that it is zero.
 */
#include "assume/assumptions.hpp"

#include <atomic>

#include <absl/container/flat_hash_set.h>

#include "assume/structural.hpp"
#include "budget/poll.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {
// The stack is thread_local, so assumptions pushed on one thread are not seen by work handed to
// another.
std::vector<AmbientFrame>& ambient_stack() noexcept {
  thread_local std::vector<AmbientFrame> frames;
  return frames;
}
}  // namespace

void push_ambient_assumptions(const AssumptionContext& context, const ExprPool& pool) {
  // The pool's address goes into the frame because an ExprId has meaning only within its own pool;
  // the readers below skip frames whose address differs. The pool has to be the same object at the
  // query, not an equal one.
  ambient_stack().push_back(AmbientFrame{context.predicates, context.facts, &pool});
}

void pop_ambient_assumptions() noexcept {
  auto& frames = ambient_stack();
  // A pop without a matching push does nothing on an empty stack, but on a non-empty one it
  // removes a frame that belongs to an outer scope.
  if (!frames.empty()) frames.pop_back();
}

// The span looks into the thread's vector, so a push may reallocate under it; take it anew after
// any push or pop.
std::span<const AmbientFrame> ambient_frames() noexcept { return ambient_stack(); }

}  // namespace talvoro

namespace talvoro {

namespace {

// Null until a hook is installed, and refine_assumptions then accepts every predicate without a
// check. The release store and acquire load let a thread that sees the pointer also see what was
// written before it was set.
std::atomic<SatisfiableFn> g_satisfiable{nullptr};

bool same_fact_present(const std::vector<Fact>& facts, const Fact& f) {
  for (const Fact& g : facts)
    if (g == f) return true;
  return false;
}

// Facts come only from strict comparisons and ≠ against an exact zero, with conjunctions taken
// apart: And(0 < x, y ≠ 0) gives Positive for x and NonZero for y. A bound such as x > 3, or x <
// 0, gives no fact.
void derive_into(ExprId p, const ExprPool& pool, std::vector<Fact>& out) {
  if (pool.kind(p) != NodeKind::Predicate) return;
  const PredicateKind k = pool.predicate_kind(p);
  const auto a = pool.args(p);
  if (k == PredicateKind::And) {
    for (ExprId c : a) derive_into(c, pool, out);
    return;
  }
  if (a.size() != 2) return;
  const bool a0 = is_exact_zero(a[0], pool);
  const bool a1 = is_exact_zero(a[1], pool);
  switch (k) {
    case PredicateKind::Lt:
      if (a0) out.push_back(Fact{FactKind::Positive, Domain::Real, a[1]});
      return;
    case PredicateKind::Gt:
      if (a1) out.push_back(Fact{FactKind::Positive, Domain::Real, a[0]});
      return;
    case PredicateKind::Ne:
      if (a1) out.push_back(Fact{FactKind::NonZero, Domain::Real, a[0]});
      else if (a0) out.push_back(Fact{FactKind::NonZero, Domain::Real, a[1]});
      return;
    default: return;
  }
}

SignVerdict sign_of_int(int s) {
  if (s < 0) return Sign::Negative;
  if (s > 0) return Sign::Positive;
  return Sign::Zero;
}

}  // namespace

void set_satisfiable_hook(SatisfiableFn fn) noexcept { g_satisfiable.store(fn, std::memory_order_release); }

// A floating-point zero does not count, as it may be a rounded value; x > 0.0 therefore yields
// neither a fact nor a sign.
bool is_exact_zero(ExprId expr, const ExprPool& pool) {
  switch (pool.kind(expr)) {
    case NodeKind::Integer: return pool.integer(expr).is_zero();
    case NodeKind::Rational: return pool.rational(expr).sign() == 0;
    default: return false;
  }
}

std::vector<Fact> derive_facts(ExprId predicate, const ExprPool& pool) {
  std::vector<Fact> out;
  derive_into(predicate, pool, out);
  return out;
}

bool refine_assumptions(AssumptionContext& context, ExprId predicate, const ExprPool& pool) {
  // The work is done on a copy so that a rejected predicate leaves the context as it was.
  IdList candidate = context.predicates;
  candidate.push_back(predicate);
  const ExprId formula = context.predicates.empty()
                             ? predicate
                             : pool.intern(NodeKind::Predicate, candidate, static_cast<std::uint32_t>(PredicateKind::And));
  if (SatisfiableFn fn = g_satisfiable.load(std::memory_order_acquire); fn != nullptr) {
    // True reports a contradiction. Only a definite Unsat rejects, so an undecided answer lets the
    // predicate in.
    if (fn(formula, pool) == SatAnswer::Unsat) return true;
  }
  context.predicates = std::move(candidate);
  // Only the new predicate is examined, because the facts of the earlier ones were added when they
  // were accepted.
  for (const Fact& f : derive_facts(predicate, pool))
    if (!same_fact_present(context.facts, f)) context.facts.push_back(f);
  return false;
}

bool context_is_positive(const AssumptionContext& context, ExprId expr, const ExprPool& pool) {
  // The match is by ExprId and exact fact kind, with no reasoning about parts: positive x and y do
  // not make x·y positive here.
  for (const Fact& f : context.facts)
    if (f.kind == FactKind::Positive && f.expr == expr) return true;
  return pool.kind(expr) == NodeKind::Symbol && pool.symbol_domain(expr) == Domain::Positive;
}

void collect_domain_facts(const ExprPool& pool, ExprId expr, std::vector<Fact>& facts) {
  if (!pool.nonzero_hint(expr)) return;
  // Every kind of child, right to left, where the pool's hint allows a nonzero value.
  preorder_walk(
      pool, expr,
      [&](ExprId id) {
        // Skip drops the whole subtree, so a symbol that occurs only below a node without the hint
        // adds no facts.
        if (!pool.nonzero_hint(id)) return WalkStep::Skip;
        const NodeKind k = pool.kind(id);
        if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float) return WalkStep::Enter;
        if (k == NodeKind::Symbol) {
          const Domain d = pool.symbol_domain(id);
          // A positive symbol gets both facts, since lookups such as context_is_positive compare
          // the kind exactly and would not infer one from the other. The duplicate test matters
          // because a symbol can be met many times in one walk.
          if (d == Domain::Positive) {
            const Fact p{FactKind::Positive, Domain::Real, id};
            if (!same_fact_present(facts, p)) facts.push_back(p);
          }
          if (d == Domain::Positive || d == Domain::NonZero) {
            const Fact n{FactKind::NonZero, Domain::Real, id};
            if (!same_fact_present(facts, n)) facts.push_back(n);
          }
          return WalkStep::Enter;
        }
        return WalkStep::Enter;
      },
      [&](ExprId id) { return std::views::reverse(pool.args(id)); });
}

SignVerdict sign_from_predicate(ExprId predicate, ExprId target, const ExprPool& pool) {
  if (pool.kind(predicate) != NodeKind::Predicate) return std::nullopt;
  const PredicateKind k = pool.predicate_kind(predicate);
  const auto a = pool.args(predicate);
  if (k == PredicateKind::And) {
    // The first conjunct that settles the sign wins, and later ones are not compared with it.
    for (ExprId c : a)
      if (auto v = sign_from_predicate(c, target, pool)) return v;
    return std::nullopt;
  }
  if (a.size() != 2) return std::nullopt;
  if (a[0] == target && is_exact_zero(a[1], pool)) {
    if (k == PredicateKind::Lt) return Sign::Negative;
    if (k == PredicateKind::Gt) return Sign::Positive;
    if (k == PredicateKind::Eq) return Sign::Zero;
    return std::nullopt;
  }
  // With the zero on the left the comparison reads the other way round: 0 < x is Lt and makes x
  // positive, while 0 > x makes it negative.
  if (a[1] == target && is_exact_zero(a[0], pool)) {
    if (k == PredicateKind::Lt) return Sign::Positive;
    if (k == PredicateKind::Gt) return Sign::Negative;
    if (k == PredicateKind::Eq) return Sign::Zero;
  }
  return std::nullopt;
}

SignVerdict with_ambient_facts(const ExprPool& pool, ExprId expr) {
  const auto frames = ambient_frames();
  // Frames are read from the innermost outwards, so the most recent assumption decides when two of
  // them disagree.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->pool != &pool) continue;
    for (ExprId p : it->predicates)
      if (auto v = sign_from_predicate(p, expr, pool)) return v;
  }
  return std::nullopt;
}

namespace {
// Only equations between a symbol and a number literal give a binding, in either order: x = 2 and
// 2 = x both give (x, 2), while x = y gives none.
void equation_bindings(ExprId p, const ExprPool& pool, std::vector<std::pair<ExprId, ExprId>>& out) {
  if (pool.kind(p) != NodeKind::Predicate) return;
  const PredicateKind k = pool.predicate_kind(p);
  const auto a = pool.args(p);
  if (k == PredicateKind::And) {
    for (ExprId c : a) equation_bindings(c, pool, out);
    return;
  }
  if (k != PredicateKind::Eq || a.size() != 2) return;
  auto is_number = [&](ExprId e) {
    const NodeKind nk = pool.kind(e);
    return nk == NodeKind::Integer || nk == NodeKind::Rational || nk == NodeKind::Float;
  };
  if (pool.kind(a[0]) == NodeKind::Symbol && is_number(a[1])) out.emplace_back(a[0], a[1]);
  else if (pool.kind(a[1]) == NodeKind::Symbol && is_number(a[0])) out.emplace_back(a[1], a[0]);
}
}  // namespace

std::vector<std::pair<ExprId, ExprId>> ambient_symbol_values(const ExprPool& pool) {
  std::vector<std::pair<ExprId, ExprId>> out;
  // Unlike with_ambient_facts this goes from the outermost frame inwards and does not remove
  // repeats, so a symbol bound in two frames appears twice, the inner value last.
  for (const AmbientFrame& f : ambient_frames()) {
    if (f.pool != &pool) continue;
    for (ExprId p : f.predicates) equation_bindings(p, pool, out);
  }
  return out;
}

SignVerdict structural_sign(ExprId expr, const ExprPool& pool, std::uint32_t depth) {
  // The limit bounds the recursion; giving up yields an unknown sign, never a wrong one.
  if (depth > 24) return std::nullopt;
  const NodeKind k = pool.kind(expr);
  if (k == NodeKind::Symbol && pool.symbol_domain(expr) == Domain::Positive) return Sign::Positive;
  // The assumptions are asked before the structure because they may speak of the whole node: x + y
  // > 0 settles the sum even when neither x nor y has a known sign.
  if (auto v = with_ambient_facts(pool, expr)) return v;
  switch (k) {
    case NodeKind::Symbol: return std::nullopt;
    case NodeKind::Integer: return sign_of_int(pool.integer(expr).sign());
    case NodeKind::Rational: return sign_of_int(pool.rational(expr).sign());
    case NodeKind::Float: {
      const BigFloat& f = pool.float_value(expr);
      if (f.is_nan() || f.is_inf()) return std::nullopt;
      if (f.is_zero()) return Sign::Zero;
      return sign_of_int(mpfr_sgn(f.get()));
    }
    case NodeKind::Add: {
      std::optional<Sign> common;
      for (ExprId c : pool.args(expr)) {
        const SignVerdict v = structural_sign(c, pool, depth + 1);
        if (!v) return std::nullopt;
        // Zero terms are passed over, and the rest must agree. With x positive, x + 3 is positive,
        // but x + (−3) mixes signs and stays unknown.
        if (*v == Sign::Zero) continue;
        if (common && *common != *v) return std::nullopt;
        common = *v;
      }
      return common ? common : SignVerdict(Sign::Zero);
    }
    case NodeKind::Mul: {
      bool negative = false;
      for (ExprId c : pool.args(expr)) {
        const SignVerdict v = structural_sign(c, pool, depth + 1);
        if (!v) return std::nullopt;
        if (*v == Sign::Zero) return Sign::Zero;
        // Each negative factor flips the flag, so (−2)·x·(−3) with x positive flips twice and is
        // positive.
        negative ^= *v == Sign::Negative;
      }
      return negative ? Sign::Negative : Sign::Positive;
    }
    case NodeKind::Pow: {
      const SignVerdict s = structural_sign(pool.pow_base(expr), pool, depth + 1);
      const ExprId n = pool.pow_exp(expr);
      if (pool.kind(n) == NodeKind::Integer) {
        const IntRef nv = pool.integer(n);
        // The remainder of a negative odd number is −1 in C++, so the comparison with 0 works for
        // both signs.
        const bool even = nv.is_small() ? nv.small_value() % 2 == 0 : mpz_even_p(nv.mpz());
        // 0 to a negative power is a division by zero, not 0.
        if (s == Sign::Zero && nv.sign() < 0) return std::nullopt;
        if (!even) return s;
        // An even power of an unknown base is not assumed positive: the base may be zero or not
        // real, as in i² = −1.
        if (!s) return std::nullopt;
        return *s == Sign::Zero ? Sign::Zero : Sign::Positive;
      }
      // A positive base to a real power is positive; to any other power it is a point of the
      // plane off the positive axis in general: 2^i = e^(i·log 2) lies on the unit circle.
      if (s == Sign::Positive && structurally_real(pool, n, 24)) return s;
      return std::nullopt;
    }
    case NodeKind::Func: {
      const auto a = pool.args(expr);
      const std::string_view name = pool.func_name(expr);
      // exp and cosh are positive on the reals only: exp(iπ) = -1, cosh(iπ) = -1.
      if ((name == "exp" || name == "cosh") && a.size() == 1) {
        if (structurally_real(pool, a[0], 24)) return Sign::Positive;
        return std::nullopt;
      }
      if (a.size() != 1) return std::nullopt;
      if (name == "abs") {
        const SignVerdict v = structural_sign(a[0], pool, depth + 1);
        // An unknown argument might be zero, so abs alone does not prove a positive value.
        if (!v) return std::nullopt;
        return *v == Sign::Zero ? Sign::Zero : Sign::Positive;
      }
      if (name == "sqrt") {
        // The principal square root of a negative number is imaginary, never negative.
        const SignVerdict v = structural_sign(a[0], pool, depth + 1);
        // An unknown v does not compare equal to Negative and is returned as it is, still unknown.
        return v == Sign::Negative ? std::nullopt : v;
      }
      // The sign carries over from the argument, so cbrt(−8) counts as negative, the real cube
      // root.
      if (name == "cbrt") return structural_sign(a[0], pool, depth + 1);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace talvoro
