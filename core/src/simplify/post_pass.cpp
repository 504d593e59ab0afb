/*
 * Rewrites an expression with identities that hold only under side conditions, such as sqrt(x^2) =
 * x for positive x, when the caller's facts prove those conditions. Each rule function inspects a
 * single node and returns a candidate result together with the facts it needs, deciding nothing
 * about them itself. The pass tests those needs with fact_holds and records an accepted rewrite as
 * a merge in a coloured union-find, not as an edit of the tree. Congruence is then rebuilt, and
 * the current form is extracted so that newly formed nodes join the next round. It ends when a
 * round merges nothing, or after the round limit.
 */
#include "simplify/post_pass.hpp"

#include <vector>

#include "assume/structural.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "simplify/rule_support.hpp"
#include "simplify/union_find.hpp"

namespace talvoro {

namespace {

using simp::func1;
using simp::func_of;
using simp::is_int;

// The domain in these two facts is only a filler: fact_holds ignores it for the Positive and
// NonZero kinds.
Fact positive(ExprId e) { return Fact{FactKind::Positive, Domain::Real, e}; }
Fact nonzero(ExprId e) { return Fact{FactKind::NonZero, Domain::Real, e}; }

// The condition falls on the base, not the square: for x = -3, sqrt(x^2) is 3 and not x.
std::optional<ConditionalRewrite> sqrt_of_square_positive(ExprId n, const ExprPool& pool) {
  const auto p = func1(pool, n, "sqrt");
  if (!p || pool.kind(*p) != NodeKind::Pow || !is_int(pool, pool.pow_exp(*p), 2)) return std::nullopt;
  const ExprId b = pool.pow_base(*p);
  return ConditionalRewrite{b, {positive(b)}};
}

std::optional<ConditionalRewrite> abs_of_positive(ExprId n, const ExprPool& pool) {
  const auto x = func1(pool, n, "abs");
  if (!x) return std::nullopt;
  return ConditionalRewrite{*x, {positive(*x)}};
}

// Each factor must be positive by itself, a positive product is not enough: log((-1)·(-1)) = 0,
// while log(-1) + log(-1) = 2πi.
std::optional<ConditionalRewrite> log_of_product_positive(ExprId n, const ExprPool& pool) {
  const auto m = func1(pool, n, "log");
  if (!m || pool.kind(*m) != NodeKind::Mul || pool.arity(*m) < 2) return std::nullopt;
  IdList logs;
  std::vector<Fact> conds;
  for (ExprId f : pool.args(*m)) {
    logs.push_back(func_of(pool, "log", f));
    conds.push_back(positive(f));
  }
  return ConditionalRewrite{add(pool, std::move(logs)), std::move(conds)};
}

std::optional<ConditionalRewrite> exp_of_log(ExprId n, const ExprPool& pool) {
  const auto u = func1(pool, n, "exp");
  if (!u) return std::nullopt;
  const auto x = func1(pool, *u, "log");
  if (!x) return std::nullopt;
  return ConditionalRewrite{*x, {positive(*x)}};
}

// One term that is not a log rejects the whole sum, so log(x) + log(y) + 1 stays as it is.
std::optional<ConditionalRewrite> sum_of_logs(ExprId n, const ExprPool& pool) {
  if (pool.kind(n) != NodeKind::Add || pool.arity(n) < 2) return std::nullopt;
  IdList xs;
  std::vector<Fact> conds;
  for (ExprId t : pool.args(n)) {
    const auto x = func1(pool, t, "log");
    if (!x) return std::nullopt;
    xs.push_back(*x);
    conds.push_back(positive(*x));
  }
  return ConditionalRewrite{func_of(pool, "log", mul(pool, std::move(xs))), std::move(conds)};
}

// The two requirements are met in different places: e must be real by its structure here, so a
// fact about e does not help, while b > 0 is handed back for the facts to prove.
std::optional<ConditionalRewrite> log_of_pow(ExprId n, const ExprPool& pool) {
  const auto p = func1(pool, n, "log");
  if (!p || pool.kind(*p) != NodeKind::Pow) return std::nullopt;
  const ExprId b = pool.pow_base(*p);
  const ExprId e = pool.pow_exp(*p);
  // log(b^e) = e·log(b) holds for b > 0 and real e only: log(e^(2πi)) = 0, not 2πi.
  if (!structurally_real(pool, e, 24)) return std::nullopt;
  return ConditionalRewrite{mul(pool, {e, func_of(pool, "log", b)}), {positive(b)}};
}

// Needs at least one factor with a negative integer exponent. For powers it asks about the base
// instead of the factor: log(x·y^-1) becomes log(x) + (-1)·log(y) given x > 0 and y > 0, where
// log_of_product_positive would want a fact about y^-1 itself.
std::optional<ConditionalRewrite> log_of_quotient(ExprId n, const ExprPool& pool) {
  const auto m = func1(pool, n, "log");
  if (!m || pool.kind(*m) != NodeKind::Mul || pool.arity(*m) < 2) return std::nullopt;
  bool has_reciprocal = false;
  for (ExprId f : pool.args(*m)) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(f)).sign() < 0)
      has_reciprocal = true;
  }
  if (!has_reciprocal) return std::nullopt;
  IdList terms;
  std::vector<Fact> conds;
  for (ExprId f : pool.args(*m)) {
    if (pool.kind(f) == NodeKind::Pow) {
      const ExprId b = pool.pow_base(f);
      terms.push_back(mul(pool, {pool.pow_exp(f), func_of(pool, "log", b)}));
      conds.push_back(positive(b));
    } else {
      terms.push_back(func_of(pool, "log", f));
      conds.push_back(positive(f));
    }
  }
  return ConditionalRewrite{add(pool, std::move(terms)), std::move(conds)};
}

std::optional<ConditionalRewrite> pow_zero_nonzero(ExprId n, const ExprPool& pool) {
  if (pool.kind(n) != NodeKind::Pow || !is_int(pool, pool.pow_exp(n), 0)) return std::nullopt;
  return ConditionalRewrite{pool.intern_integer(std::int64_t{1}), {nonzero(pool.pow_base(n))}};
}

// Matches exactly two factors, in either order; x·y·x^-1 is not taken.
std::optional<ConditionalRewrite> mul_inverse_nonzero(ExprId n, const ExprPool& pool) {
  if (pool.kind(n) != NodeKind::Mul || pool.arity(n) != 2) return std::nullopt;
  const auto f = pool.args(n);
  auto inverse_of = [&](ExprId p, ExprId x) {
    return pool.kind(p) == NodeKind::Pow && pool.pow_base(p) == x && is_int(pool, pool.pow_exp(p), -1);
  };
  ExprId x;
  if (inverse_of(f[1], f[0])) x = f[0];
  else if (inverse_of(f[0], f[1])) x = f[1];
  else return std::nullopt;
  // An infinite x times its inverse is not 1, so such operands are refused whatever the facts say.
  if (pool.has_non_finite(x)) return std::nullopt;
  return ConditionalRewrite{pool.intern_integer(std::int64_t{1}), {nonzero(x)}};
}

using CondFn = std::optional<ConditionalRewrite> (*)(ExprId, const ExprPool&);
struct CondRule {
  std::string_view name;
  CondFn fn;
};
// The position is the index taken by conditional_rule_name and apply_conditional_rule, and also
// the order in which the pass tries the rules on a node.
constexpr CondRule kCondRules[kConditionalRuleCount] = {
    {"sqrt_of_square_positive", sqrt_of_square_positive},
    {"abs_of_positive", abs_of_positive},
    {"log_of_product_positive", log_of_product_positive},
    {"exp_of_log", exp_of_log},
    {"sum_of_logs", sum_of_logs},
    {"log_of_pow", log_of_pow},
    {"log_of_quotient", log_of_quotient},
    {"pow_zero_nonzero", pow_zero_nonzero},
    {"mul_inverse_nonzero", mul_inverse_nonzero},
};

// Facts match by expression id alone: a fact about x proves nothing here about 2·x.
bool has_fact(const std::vector<Fact>& facts, FactKind k, ExprId e) {
  for (const Fact& f : facts)
    if (f.kind == k && f.expr == e) return true;
  return false;
}

bool has_domain_fact(const std::vector<Fact>& facts, ExprId e, Domain d) {
  for (const Fact& f : facts)
    if (f.kind == FactKind::InDomain && f.expr == e && f.domain == d) return true;
  return false;
}

}  // namespace

// Weaker requirements accept stronger facts: Positive proves NonZero, the Positive domain proves
// NonNegative and NonZero, and a fact for any domain but Complex proves Real.
bool fact_holds(const Fact& required, const std::vector<Fact>& facts) {
  const ExprId e = required.expr;
  switch (required.kind) {
    case FactKind::NonZero: return has_fact(facts, FactKind::NonZero, e) || has_fact(facts, FactKind::Positive, e);
    case FactKind::Positive: return has_fact(facts, FactKind::Positive, e);
    case FactKind::InDomain: break;
  }
  switch (required.domain) {
    case Domain::Complex: case Domain::Integer: case Domain::Positive: return has_domain_fact(facts, e, required.domain);
    case Domain::NonNegative: case Domain::NonZero:
      return has_domain_fact(facts, e, required.domain) || has_domain_fact(facts, e, Domain::Positive);
    case Domain::Real:
      for (const Fact& f : facts)
        if (f.kind == FactKind::InDomain && f.expr == e && f.domain != Domain::Complex) return true;
      return false;
  }
  return false;
}

std::string_view conditional_rule_name(std::size_t i) { return kCondRules[i].name; }

// Returns the candidate with its side conditions untested; the caller must check them. The index
// must be below kConditionalRuleCount.
std::optional<ConditionalRewrite> apply_conditional_rule(std::size_t i, ExprId node, const ExprPool& pool) {
  return kCondRules[i].fn(node, pool);
}

std::pair<DerivationLog, ExprId> conditional_post_pass(ExprId expr, const ExprPool& pool,
                                                       const std::vector<Fact>& facts) {
  ColoredUnionFind state = new_colored_union_find(expr, pool);
  // With no facts, no rule can fire, since each one returns at least one condition; only
  // congruence can then change the result.
  const int color = facts.empty() ? 0 : 1;
  DerivationLog steps;
  // Every rule is tried at every node of the expression, up to 32 rounds: a checkpoint every
  // 256 nodes. A stop leaves the expression as it came (every merge so far is dropped) and marks
  // the run's node loop, whose caller reports the stop.
  std::size_t since_check = 0;
  // Each node is tried with every rule: a unit of the work meter (budget/poll.hpp), whose stop
  // unwinds to the run's fact stage, which drops the merges as above.
  WorkMeter meter;
  for (int iteration = 0; iteration < 32; ++iteration) {
    bool merged = false;
    // A copy, so nodes collected at the end of this round are first tried in the next.
    const std::vector<ExprId> snapshot = state.order;
    for (ExprId n : snapshot) {
      meter.step(kConditionalRuleCount);
      if (++since_check == 256) {
        since_check = 0;
        if (engine_stop_requested()) {
          mark_node_loop_stop();
          return {DerivationLog{}, expr};
        }
      }
      for (std::size_t r = 0; r < kConditionalRuleCount; ++r) {
        auto rw = kCondRules[r].fn(n, pool);
        if (!rw) continue;
        bool ok = true;
        for (const Fact& f : rw->side_conditions) ok = ok && fact_holds(f, facts);
        if (!ok) continue;
        const ExprId a = find_root(state.colored, n);
        const ExprId b = find_root(state.colored, rw->result);
        // Already equal, often because the same rule fired in an earlier round. Skipping keeps the
        // log free of repeats and lets the loop reach a round without merges.
        if (a == b) continue;
        // The result's root becomes the representative, so the class leans towards the rewritten
        // form.
        state.colored[a] = b;
        steps.push_back(RewriteStep{std::move(rw->side_conditions), kCondRules[r].name, n, rw->result});
        merged = true;
      }
    }
    rebuild_congruence(state, pool, 0);
    if (!facts.empty()) rebuild_congruence(state, pool, 1);
    if (!merged) break;
    // Merges can expose new matches: given x > 0, abs(exp(log(x))) first has only its inner part
    // merged with x; the extracted abs(x) is then a new node that abs_of_positive accepts.
    const ExprId current = extract_from_roots(state, expr, pool, color);
    collect_node_ids(pool, current, state.nodes, &state.order);
  }
  const ExprId result = extract_from_roots(state, expr, pool, color);
  // A change that came from congruence alone still gets a log entry, so a changed result never has
  // an empty log.
  if (result != expr && steps.empty()) steps.push_back(RewriteStep{{}, "colored_rebuild", expr, result});
  return {std::move(steps), result};
}

}  // namespace talvoro
