/*
 * Collects the hypotheses a transform result rests on, leaving out those that can be proved. A
 * push first reduces the condition, by factoring or by dropping an even power, then asks
 * fact_holds whether number values, structure or the domain facts of the expression settle it, and
 * appends what is left to the caller's SideConditions without duplicates. The finished list is
 * published through a per-thread register, which the next record replaces and a take empties. The
 * tests are one-sided: a false answer need not mean that the opposite holds.
 */
#include "transform/side_conditions.hpp"

#include <algorithm>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <mpfr.h>

#include "assume/assumptions.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/multipoly.hpp"
#include "simplify/engine.hpp"
#include "transform/building_blocks.hpp"

namespace talvoro {

namespace {

// The register of the calling thread, with a mark that catches a re-entrant access.
struct TransformRegisterCell {
  std::vector<Fact> facts;
  bool busy = false;
};
thread_local TransformRegisterCell t_transform_register;

// Holds the register for one scope: the constructor sets the mark and the destructor clears it.
// Copying is deleted because a copy would clear the mark while the first guard is still alive.
// Guards on different threads do not collide, as each thread has its own cell.
class TransformRegisterAccess {
 public:
  TransformRegisterAccess() {
    if (t_transform_register.busy) fatal("transform side-condition register accessed while in use");
    t_transform_register.busy = true;
  }
  ~TransformRegisterAccess() { t_transform_register.busy = false; }
  TransformRegisterAccess(const TransformRegisterAccess&) = delete;
  TransformRegisterAccess& operator=(const TransformRegisterAccess&) = delete;
  std::vector<Fact>& facts() { return t_transform_register.facts; }
};

// Compares kind and expression only; the domain field of a fact is ignored here, unlike in
// SideConditions::contains.
bool transform_list_has(const std::vector<Fact>& facts, FactKind kind, ExprId e) {
  return std::any_of(facts.begin(), facts.end(), [&](const Fact& f) { return f.kind == kind && f.expr == e; });
}

std::vector<Fact> transform_domain_facts(const ExprPool& pool, ExprId e) {
  std::vector<Fact> facts;
  collect_domain_facts(pool, e, facts);
  return facts;
}

// facts_entail for NonZero with a memo: a DAG whose powers and products share operands is
// walked once per node.
class TransformNonZeroEntailment {
 public:
  TransformNonZeroEntailment(const ExprPool& pool, const std::vector<Fact>& facts) : pool_(pool), facts_(facts) {}

  bool entails(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    const bool r = decide(e);
    memo_.emplace(e, r);
    return r;
  }

 private:
  bool listed(ExprId e) const {
    // A positive expression is also nonzero, so either fact is enough.
    return transform_list_has(facts_, FactKind::NonZero, e) || transform_list_has(facts_, FactKind::Positive, e);
  }
  bool nonzero_literal(ExprId e) const {
    const auto v = rational_literal(pool_, e);
    return v && v->sign() != 0;
  }

  bool decide(ExprId e) {
    if (listed(e)) return true;
    // e and −e vanish together, so a fact about a − b also settles b − a. The simplification runs
    // only after the direct lookup has failed.
    if (listed(simplified(pool_, neg_expr(pool_, e)))) return true;
    switch (pool_.kind(e)) {
      case NodeKind::Pow: {
        // An integer power of a nonzero base is nonzero. Other exponents are not decided.
        if (pool_.kind(pool_.pow_exp(e)) != NodeKind::Integer) return false;
        const ExprId b = pool_.pow_base(e);
        return nonzero_literal(b) || entails(b);
      }
      case NodeKind::Mul:
        // A product is nonzero when each factor is. Sums fall to the default, since two nonzero
        // terms can cancel.
        for (ExprId f : pool_.args(e))
          if (!nonzero_literal(f) && !entails(f)) return false;
        return true;
      default: return false;
    }
  }

  // The pool and the fact list are held by reference and must outlive this object. The list must
  // not change meanwhile, or remembered answers would go stale.
  const ExprPool& pool_;
  const std::vector<Fact>& facts_;
  absl::flat_hash_map<ExprId, bool> memo_;
};

// A bottom-up pass over the nodes below e (children first, each once) computing a structural
// property; `leaf` decides every node from its kind and the answers of its children.
template <class Decide>
bool transform_structural(const ExprPool& pool, ExprId e, Decide decide) {
  // Children come before their parents in this order, so decide can look up the answer for each
  // operand with at(). Shared operands are decided once.
  IdList order = postorder_list(pool, e);
  absl::flat_hash_map<ExprId, bool> known;
  known.reserve(order.size());
  for (ExprId id : order) known.emplace(id, decide(id, known));
  return known.at(e);
}

}  // namespace

// ---------------------------------------------------------------- SideConditions and register

void SideConditions::append_unique(const Fact& f) {
  // A linear search keeps the facts in the order they were first pushed.
  if (!contains(f)) facts_.push_back(f);
}

bool SideConditions::contains(const Fact& f) const { return std::find(facts_.begin(), facts_.end(), f) != facts_.end(); }

void record_transform_side_conditions(std::vector<Fact> facts) {
  // Replaces the stored list, so recording an empty one clears the register.
  TransformRegisterAccess r;
  r.facts() = std::move(facts);
}

std::vector<Fact> take_transform_side_conditions() {
  TransformRegisterAccess r;
  return std::exchange(r.facts(), {});
}

// ---------------------------------------------------------------- expression tests

bool is_structurally_positive(const ExprPool& pool, ExprId e) {
  return transform_structural(pool, e, [&](ExprId id, const absl::flat_hash_map<ExprId, bool>& known) {
    switch (pool.kind(id)) {
      // The real symbol pi is the only symbol accepted; other symbols are left to the domain facts
      // that fact_holds consults.
      case NodeKind::Symbol: return pool.symbol_name(id) == "pi" && pool.symbol_domain(id) == Domain::Real;
      case NodeKind::Integer: return pool.integer(id).sign() > 0;
      case NodeKind::Rational: return pool.rational(id).sign() > 0;
      // The value is rounded to a double first, so a positive number too small for one becomes 0
      // and is not counted as positive.
      case NodeKind::Float: return mpfr_get_d(pool.float_value(id).get(), MPFR_RNDN) > 0.0;
      // Every factor must be positive by itself. (−2)·(−3), left as an unevaluated product, is
      // therefore not recognised, which costs a proof but never gives a wrong one.
      case NodeKind::Mul:
        for (ExprId f : pool.args(id))
          if (!known.at(f)) return false;
        return true;
      case NodeKind::Pow: {
        const NodeKind ek = pool.kind(pool.pow_exp(id));
        return known.at(pool.pow_base(id)) && (ek == NodeKind::Integer || ek == NodeKind::Rational);
      }
      default: return false;
    }
  });
}

bool is_real_expr(const ExprPool& pool, ExprId e) {
  return transform_structural(pool, e, [&](ExprId id, const absl::flat_hash_map<ExprId, bool>& known) {
    switch (pool.kind(id)) {
      case NodeKind::Symbol: return pool.symbol_domain(id) != Domain::Complex;
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return true;
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId f : pool.args(id))
          if (!known.at(f)) return false;
        return true;
      case NodeKind::Pow:
        // A real base stays real under an integer exponent. A fractional one is not accepted,
        // because the square root of a negative number is not real.
        return known.at(pool.pow_base(id)) && pool.kind(pool.pow_exp(id)) == NodeKind::Integer;
      default: return false;
    }
  });
}

bool facts_entail(const ExprPool& pool, const std::vector<Fact>& facts, ExprId e, FactKind kind) {
  // Positivity is taken only from a listed fact; products and powers are taken apart for NonZero
  // alone.
  if (kind == FactKind::Positive) return transform_list_has(facts, FactKind::Positive, e);
  if (kind != FactKind::NonZero) return false;
  TransformNonZeroEntailment entail(pool, facts);
  return entail.entails(e);
}

// Goes from cheap to costly: a rational value decides at once in either direction, then the
// structural test, then the facts collected from the expression's own domain.
bool fact_holds(const ExprPool& pool, const Fact& f) {
  const ExprId e = f.expr;
  switch (f.kind) {
    case FactKind::NonZero:
      if (auto v = rational_literal(pool, e)) return v->sign() != 0;
      if (is_structurally_positive(pool, e)) return true;
      return facts_entail(pool, transform_domain_facts(pool, e), e, FactKind::NonZero);
    case FactKind::Positive:
      if (auto v = rational_literal(pool, e)) return v->sign() > 0;
      if (is_structurally_positive(pool, e)) return true;
      return facts_entail(pool, transform_domain_facts(pool, e), e, FactKind::Positive);
    case FactKind::InDomain:
      // Non-negativity is the only domain with a proof here, so any other InDomain fact counts as
      // unproved and gets recorded when pushed.
      if (f.domain != Domain::NonNegative) return false;
      if (auto v = rational_literal(pool, e)) return v->sign() >= 0;
      if (pool.kind(e) == NodeKind::Symbol &&
          (pool.symbol_domain(e) == Domain::Positive || pool.symbol_domain(e) == Domain::NonNegative))
        return true;
      return transform_list_has(transform_domain_facts(pool, e), FactKind::Positive, e);
  }
  return false;
}

bool is_provably_negative(const ExprPool& pool, ExprId e) {
  // Tests −e > 0. For −3 that is 3 > 0 and true; for 0 it is false.
  return fact_holds(pool, Fact{FactKind::Positive, Domain::Real, simplified(pool, neg_expr(pool, e))});
}

// ---------------------------------------------------------------- pushes

void push_nonzero(const ExprPool& pool, SideConditions& sc, ExprId e) {
  // The factorisation is the one costly step of a push.
  if (!transform_checkpoint()) return;
  // After a failed checkpoint nothing has been recorded and no error is returned, so callers must
  // run their own checkpoint before they trust the list.
  IdList candidates;
  OrderedIdSet symbols;
  collect_symbols_into(pool, e, symbols);
  if (!symbols.empty()) {
    auto p = MultiPoly::from_expr(pool, e, IdList(symbols.begin(), symbols.end()));
    if (p) {
      if (auto fac = MultiPoly::factor_z(*p)) {
        // A product is nonzero exactly when its factors are, so each distinct factor becomes its
        // own condition and multiplicities drop out: 6·a²·b yields a ≠ 0 and b ≠ 0.
        for (const auto& [g, m] : fac->second) {
          if (MultiPoly::total_degree(g) == 0) continue;
          const ExprId ge = MultiPoly::to_expr(g, pool);
          if (std::find(candidates.begin(), candidates.end(), ge) == candidates.end()) candidates.push_back(ge);
        }
      }
    }
  }
  // Expressions without symbols, those that are not polynomials and those that could not be
  // factored are kept whole.
  if (candidates.empty()) candidates.push_back(e);
  for (ExprId g : candidates) {
    const Fact f{FactKind::NonZero, Domain::Real, g};
    if (!fact_holds(pool, f)) sc.append_unique(f);
  }
}

void push_positive(const ExprPool& pool, SideConditions& sc, ExprId e) {
  if (pool.kind(e) == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer) {
    const IntRef k = pool.integer(pool.pow_exp(e));
    if (k.fits_i64()) {
      const std::int64_t v = k.to_i64();
      // For real x, an even nonzero power is positive exactly when x ≠ 0, so ω² > 0 is recorded as
      // the simpler ω ≠ 0. The base must be provably real, since i² is negative.
      if (v % 2 == 0 && (v >= 2 || v <= -2) && is_real_expr(pool, pool.pow_base(e))) {
        push_nonzero(pool, sc, pool.pow_base(e));
        return;
      }
    }
  }
  const Fact f{FactKind::Positive, Domain::Real, e};
  if (!fact_holds(pool, f)) sc.append_unique(f);
}

void push_side_condition(const ExprPool& pool, SideConditions& sc, const Fact& f) {
  switch (f.kind) {
    case FactKind::NonZero: push_nonzero(pool, sc, f.expr); return;
    case FactKind::Positive: push_positive(pool, sc, f.expr); return;
    case FactKind::InDomain:
      // The fact is stored as given, because its domain is part of the condition and must not be
      // lost.
      if (!fact_holds(pool, f)) sc.append_unique(f);
      return;
  }
}

}  // namespace talvoro
