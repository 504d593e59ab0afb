#include "logic/satisfiable.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "logic/formula.hpp"
#include "logic/logic_checkpoint.hpp"

namespace talvoro {

namespace {

// ================================================================ propositional method

struct PropFormula {
  enum class Kind : std::uint8_t { Var, Const, And, Or, Not };
  Kind kind = Kind::Const;
  std::uint32_t var = 0;  // Var: 1-based
  bool value = false;     // Const
  std::vector<PropFormula> children;
};

struct SatAtomTable {
  std::vector<std::string> names;  // variable i + 1 is names[i]
  absl::flat_hash_map<ExprId, std::uint32_t> index;
  std::uint32_t visits = 0;
};

// The propositional reading of an expression, or nothing. The visits are counted per tree
// position, so the recursion is at most kSatMaxVisits deep.
std::optional<PropFormula> sat_prop_from_expr(ExprId id, const ExprPool& pool, SatAtomTable& table) {
  if (++table.visits > kSatMaxVisits) return std::nullopt;
  PropFormula f;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      f.kind = PropFormula::Kind::Var;
      if (auto it = table.index.find(id); it != table.index.end()) {
        f.var = it->second;
        return f;
      }
      const std::string_view name = pool.symbol_name(id);
      for (const std::string& n : table.names)
        if (n == name) return std::nullopt;  // one name, two symbols (another domain)
      if (table.names.size() >= kSatMaxSymbols) return std::nullopt;
      table.names.emplace_back(name);
      f.var = static_cast<std::uint32_t>(table.names.size());
      table.index.emplace(id, f.var);
      return f;
    }
    case NodeKind::Predicate: {
      const PredicateKind k = pool.predicate_kind(id);
      if (k == PredicateKind::And || k == PredicateKind::Or) {
        f.kind = k == PredicateKind::And ? PropFormula::Kind::And : PropFormula::Kind::Or;
        for (ExprId c : pool.args(id)) {
          auto sub = sat_prop_from_expr(c, pool, table);
          if (!sub) return std::nullopt;
          f.children.push_back(std::move(*sub));
        }
        return f;
      }
      if (k == PredicateKind::Not) {
        if (pool.arity(id) != 1) return std::nullopt;
        auto sub = sat_prop_from_expr(pool.args(id)[0], pool, table);
        if (!sub) return std::nullopt;
        f.kind = PropFormula::Kind::Not;
        f.children.push_back(std::move(*sub));
        return f;
      }
      if (k == PredicateKind::True || k == PredicateKind::False) {
        f.value = k == PredicateKind::True;
        return f;
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

PropFormula sat_prop_const(bool v) {
  PropFormula f;
  f.value = v;
  return f;
}

bool sat_is_const(const PropFormula& f, bool v) { return f.kind == PropFormula::Kind::Const && f.value == v; }

PropFormula sat_prop_simplify(PropFormula f) {
  switch (f.kind) {
    case PropFormula::Kind::And:
    case PropFormula::Kind::Or: {
      const bool is_and = f.kind == PropFormula::Kind::And;
      std::vector<PropFormula> kept;
      for (PropFormula& c : f.children) {
        PropFormula s = sat_prop_simplify(std::move(c));
        if (sat_is_const(s, !is_and)) return sat_prop_const(!is_and);  // False decides And, True decides Or
        if (sat_is_const(s, is_and)) continue;
        kept.push_back(std::move(s));
      }
      if (kept.empty()) return sat_prop_const(is_and);
      if (kept.size() == 1) return std::move(kept[0]);
      f.children = std::move(kept);
      return f;
    }
    case PropFormula::Kind::Not: {
      PropFormula s = sat_prop_simplify(std::move(f.children[0]));
      if (s.kind == PropFormula::Kind::Const) return sat_prop_const(!s.value);
      f.children[0] = std::move(s);
      return f;
    }
    default: return f;
  }
}

bool sat_prop_eval(const PropFormula& f, const std::vector<bool>& values) {
  switch (f.kind) {
    case PropFormula::Kind::Var: return values[f.var - 1];
    case PropFormula::Kind::Const: return f.value;
    case PropFormula::Kind::And:
      for (const PropFormula& c : f.children)
        if (!sat_prop_eval(c, values)) return false;
      return true;
    case PropFormula::Kind::Or:
      for (const PropFormula& c : f.children)
        if (sat_prop_eval(c, values)) return true;
      return false;
    case PropFormula::Kind::Not: return !sat_prop_eval(f.children[0], values);
  }
  return false;
}

using SatClause = std::vector<std::int32_t>;

struct SatEncoding {
  std::vector<SatClause> clauses;
  std::uint32_t variables = 0;
};

inline constexpr std::uint32_t kSatMaxVariables = kSatMaxSymbols + kSatMaxVisits;

// The literal of a subformula: a fresh variable v for each And/Or with the clauses v -> every
// child and (all children) -> v (and the dual for Or).
std::optional<std::int32_t> sat_tseitin(const PropFormula& f, SatEncoding& enc) {
  switch (f.kind) {
    case PropFormula::Kind::Var: return static_cast<std::int32_t>(f.var);
    case PropFormula::Kind::Not: {
      auto l = sat_tseitin(f.children[0], enc);
      if (!l) return std::nullopt;
      return -*l;
    }
    case PropFormula::Kind::And:
    case PropFormula::Kind::Or: {
      std::vector<std::int32_t> lits;
      for (const PropFormula& c : f.children) {
        auto l = sat_tseitin(c, enc);
        if (!l) return std::nullopt;
        lits.push_back(*l);
      }
      if (enc.variables + 1 > kSatMaxVariables) return std::nullopt;
      const auto v = static_cast<std::int32_t>(++enc.variables);
      const bool is_and = f.kind == PropFormula::Kind::And;
      SatClause closing{is_and ? v : -v};
      for (std::int32_t l : lits) {
        enc.clauses.push_back(is_and ? SatClause{-v, l} : SatClause{v, -l});
        closing.push_back(is_and ? -l : l);
      }
      enc.clauses.push_back(std::move(closing));
      return v;
    }
    case PropFormula::Kind::Const: return std::nullopt;
  }
  return std::nullopt;
}

enum class SatSearch : std::uint8_t { Sat, Unsat, Unknown };

// DPLL over the clause set: unit propagation to a fixpoint (two watched literals), then a
// branch on the lowest-numbered unassigned variable, false first. Each branch point spends one
// decision of the budget. Iterative, with a trail of assignments undone on backtracking.
class SatDpll {
 public:
  SatDpll(const std::vector<SatClause>& clauses, std::uint32_t variables, LogicCheckpoint& checkpoint)
      : value_(variables + 1, kUnassigned), watches_(2 * (variables + 1)), checkpoint_(checkpoint) {
    for (const SatClause& c : clauses) {
      SatClause d;
      bool tautology = false;
      for (std::int32_t l : c) {
        bool seen = false;
        for (std::int32_t m : d) {
          if (m == l) seen = true;
          if (m == -l) tautology = true;
        }
        if (!seen) d.push_back(l);
      }
      if (tautology) continue;  // never unit, never in conflict
      if (d.size() == 1) {
        units_.push_back(d[0]);
        continue;
      }
      const auto ci = static_cast<std::uint32_t>(clauses_.size());
      watches_[lit_index(d[0])].push_back(ci);
      watches_[lit_index(d[1])].push_back(ci);
      clauses_.push_back(std::move(d));
    }
  }

  SatSearch solve(std::uint64_t decisions) {
    for (std::int32_t l : units_) {
      if (is_false(l)) return SatSearch::Unsat;
      if (!is_true(l)) assign(l);
    }
    if (!propagate()) return checkpoint_.stopped() ? SatSearch::Unknown : SatSearch::Unsat;
    struct Decision {
      std::size_t trail_size;
      std::uint32_t var;
      bool tried_true;
    };
    std::vector<Decision> stack;
    std::uint32_t next = 1;  // no variable below it is unassigned
    while (true) {
      while (next < value_.size() && value_[next] != kUnassigned) ++next;
      if (next >= value_.size()) return SatSearch::Sat;
      if (decisions == 0) return SatSearch::Unknown;
      --decisions;
      if (!checkpoint_.tick()) return SatSearch::Unknown;
      stack.push_back(Decision{trail_.size(), next, false});
      assign(-static_cast<std::int32_t>(next));
      while (!propagate()) {
        if (checkpoint_.stopped()) return SatSearch::Unknown;
        next = 1;  // backtracking unassigns variables below the scan position
        // Conflict: the last decision still at false goes to true; exhausted ones are dropped.
        while (!stack.empty() && stack.back().tried_true) {
          undo(stack.back().trail_size);
          stack.pop_back();
        }
        if (stack.empty()) return SatSearch::Unsat;
        Decision& d = stack.back();
        undo(d.trail_size);
        d.tried_true = true;
        assign(static_cast<std::int32_t>(d.var));
      }
    }
  }

  // The value of variable v (1-based) in the model found.
  bool model(std::uint32_t v) const { return value_[v] == 1; }

 private:
  static constexpr std::uint8_t kUnassigned = 2;

  static std::size_t lit_index(std::int32_t l) { return 2 * static_cast<std::size_t>(std::abs(l)) + (l < 0 ? 1 : 0); }
  bool is_true(std::int32_t l) const { return value_[std::abs(l)] == (l > 0 ? 1 : 0); }
  bool is_false(std::int32_t l) const { return value_[std::abs(l)] == (l > 0 ? 0 : 1); }
  void assign(std::int32_t l) {
    value_[std::abs(l)] = l > 0 ? 1 : 0;
    trail_.push_back(l);
  }
  void undo(std::size_t size) {
    while (trail_.size() > size) {
      value_[std::abs(trail_.back())] = kUnassigned;
      trail_.pop_back();
    }
    head_ = size;
  }

  // False on a conflict (or a stop, which the checkpoint records).
  bool propagate() {
    while (head_ < trail_.size()) {
      const std::int32_t falsified = -trail_[head_++];
      std::vector<std::uint32_t>& ws = watches_[lit_index(falsified)];
      if (!checkpoint_.tick(static_cast<std::uint32_t>(ws.size()) + 1)) return false;
      std::size_t keep = 0;
      for (std::size_t wi = 0; wi < ws.size(); ++wi) {
        const std::uint32_t ci = ws[wi];
        SatClause& c = clauses_[ci];
        if (c[0] == falsified) std::swap(c[0], c[1]);
        if (is_true(c[0])) {
          ws[keep++] = ci;
          continue;
        }
        bool moved = false;
        for (std::size_t k = 2; k < c.size(); ++k) {
          if (!is_false(c[k])) {
            std::swap(c[1], c[k]);
            watches_[lit_index(c[1])].push_back(ci);
            moved = true;
            break;
          }
        }
        if (moved) continue;
        ws[keep++] = ci;
        if (is_false(c[0])) {
          for (std::size_t rest = wi + 1; rest < ws.size(); ++rest) ws[keep++] = ws[rest];
          ws.resize(keep);
          return false;
        }
        assign(c[0]);
      }
      ws.resize(keep);
    }
    return true;
  }

  std::vector<std::uint8_t> value_;
  std::vector<SatClause> clauses_;
  std::vector<std::vector<std::uint32_t>> watches_;
  std::vector<std::int32_t> units_;
  std::vector<std::int32_t> trail_;
  std::size_t head_ = 0;
  LogicCheckpoint& checkpoint_;
};

// The propositional method; nothing when the input is outside its fragment or its limits.
std::optional<SatResult> sat_propositional(ExprId id, const ExprPool& pool, LogicCheckpoint& checkpoint) {
  SatAtomTable table;
  std::optional<PropFormula> f = sat_prop_from_expr(id, pool, table);
  if (!f) return std::nullopt;
  PropFormula s = sat_prop_simplify(std::move(*f));
  if (sat_is_const(s, true)) return SatResult{SatAnswer::Sat, {}};
  if (sat_is_const(s, false)) return SatResult{SatAnswer::Unsat, {}};
  SatEncoding enc;
  enc.variables = static_cast<std::uint32_t>(table.names.size());
  const std::optional<std::int32_t> root = sat_tseitin(s, enc);
  if (!root) return std::nullopt;
  enc.clauses.push_back(SatClause{*root});
  SatDpll dpll(enc.clauses, enc.variables, checkpoint);
  switch (dpll.solve(kSatMaxDecisions)) {
    case SatSearch::Unsat: return SatResult{SatAnswer::Unsat, {}};
    case SatSearch::Unknown: return SatResult{SatAnswer::Unknown, {}};
    case SatSearch::Sat: break;
  }
  std::vector<bool> values(table.names.size());
  for (std::uint32_t v = 1; v <= values.size(); ++v) values[v - 1] = dpll.model(v);
  if (!sat_prop_eval(s, values)) return SatResult{SatAnswer::Unknown, {}};
  SatResult r{SatAnswer::Sat, {}};
  for (std::size_t i = 0; i < values.size(); ++i) r.witness.emplace_back(table.names[i], values[i] ? "true" : "false");
  return r;
}

// ================================================================ interval method

struct SatBound {
  BigRat value;
  bool strict = false;
};

struct SatInterval {
  std::optional<SatBound> lo;
  std::optional<SatBound> hi;
  std::vector<BigRat> excluded;  // points removed by x ≠ c

  bool empty() const {
    if (!lo || !hi) return false;
    const int c = compare(lo->value, hi->value);
    if (c > 0) return true;
    if (c < 0) return false;
    if (lo->strict || hi->strict) return true;
    for (const BigRat& e : excluded)
      if (e == lo->value) return true;
    return false;
  }

  void meet(const SatInterval& o) {
    if (o.lo) {
      const int c = lo ? compare(o.lo->value, lo->value) : 1;
      if (c > 0) lo = o.lo;
      else if (c == 0 && o.lo->strict) lo->strict = true;
    }
    if (o.hi) {
      const int c = hi ? compare(o.hi->value, hi->value) : -1;
      if (c < 0) hi = o.hi;
      else if (c == 0 && o.hi->strict) hi->strict = true;
    }
    excluded.insert(excluded.end(), o.excluded.begin(), o.excluded.end());
  }
};

// One alternative: a map from symbols to intervals (in first-constraint order) whose every
// point satisfies the subformula. `extended` marks one that rests on c = x or x ≠ c, which
// counts for proofs of emptiness but never gives a witness.
struct SatAlternative {
  std::vector<std::pair<ExprId, SatInterval>> map;
  bool extended = false;
};

// The alternatives of a subformula; `complete` when together they cover all its models, so
// that no alternative at all proves it unsatisfiable.
struct SatAnalysis {
  std::vector<SatAlternative> alternatives;
  bool complete = true;

  static SatAnalysis unsat() { return SatAnalysis{}; }
  static SatAnalysis unknown() { return SatAnalysis{{}, false}; }
  static SatAnalysis anything() {
    SatAnalysis a;
    a.alternatives.emplace_back();
    return a;
  }
  bool is_unsat() const { return alternatives.empty() && complete; }
  bool is_unknown() const { return alternatives.empty() && !complete; }
};

std::optional<BigRat> sat_rational_constant(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return BigRat(pool.integer(id).to_bigint());
  if (pool.kind(id) == NodeKind::Rational) return pool.rational(id);
  return std::nullopt;
}

SatAnalysis sat_analyse_atom(const ExprPool& pool, PredicateKind kind, std::span<const ExprId> args) {
  if (kind == PredicateKind::True) return SatAnalysis::anything();
  if (kind == PredicateKind::False) return SatAnalysis::unsat();
  if (!is_relation(kind) || args.size() != 2) return SatAnalysis::unknown();
  ExprId sym = 0;
  std::optional<BigRat> c;
  bool mirrored = false;
  if (pool.kind(args[0]) == NodeKind::Symbol && (c = sat_rational_constant(pool, args[1]))) {
    sym = args[0];
  } else if (pool.kind(args[1]) == NodeKind::Symbol && (c = sat_rational_constant(pool, args[0]))) {
    sym = args[1];
    mirrored = true;
  } else {
    return SatAnalysis::unknown();
  }
  // c op x is x op' c with the comparison turned around.
  if (mirrored) {
    switch (kind) {
      case PredicateKind::Lt: kind = PredicateKind::Gt; break;
      case PredicateKind::Le: kind = PredicateKind::Ge; break;
      case PredicateKind::Gt: kind = PredicateKind::Lt; break;
      case PredicateKind::Ge: kind = PredicateKind::Le; break;
      default: break;
    }
  }
  SatAlternative alt;
  SatInterval iv;
  switch (kind) {
    case PredicateKind::Lt: iv.hi = SatBound{*c, true}; break;
    case PredicateKind::Le: iv.hi = SatBound{*c, false}; break;
    case PredicateKind::Gt: iv.lo = SatBound{*c, true}; break;
    case PredicateKind::Ge: iv.lo = SatBound{*c, false}; break;
    case PredicateKind::Eq:
      iv.lo = SatBound{*c, false};
      iv.hi = SatBound{*c, false};
      alt.extended = mirrored;
      break;
    default:  // Ne
      iv.excluded.push_back(*c);
      alt.extended = true;
      break;
  }
  alt.map.emplace_back(sym, std::move(iv));
  SatAnalysis a;
  a.alternatives.push_back(std::move(alt));
  return a;
}

// The intersection of two alternatives, or nothing when it is empty.
std::optional<SatAlternative> sat_meet(const SatAlternative& a, const SatAlternative& b) {
  SatAlternative out = a;
  out.extended = a.extended || b.extended;
  for (const auto& [sym, iv] : b.map) {
    auto it = std::find_if(out.map.begin(), out.map.end(), [&](const auto& e) { return e.first == sym; });
    if (it == out.map.end()) {
      out.map.emplace_back(sym, iv);
      continue;
    }
    it->second.meet(iv);
    if (it->second.empty()) return std::nullopt;
  }
  return out;
}

SatAnalysis sat_analyse_and(SatAnalysis a, SatAnalysis b) {
  if (a.alternatives.empty()) return a;  // Unsat or Unknown decides, b unseen
  if (b.alternatives.empty()) return b;
  SatAnalysis out;
  out.complete = a.complete && b.complete;
  for (const SatAlternative& x : a.alternatives) {
    for (const SatAlternative& y : b.alternatives) {
      std::optional<SatAlternative> m = sat_meet(x, y);
      if (!m) continue;
      if (out.alternatives.size() == kSatMaxAlternatives) return SatAnalysis::unknown();
      out.alternatives.push_back(std::move(*m));
    }
  }
  return out;
}

SatAnalysis sat_analyse_or(SatAnalysis a, SatAnalysis b) {
  if (a.alternatives.size() + b.alternatives.size() > kSatMaxAlternatives) return SatAnalysis::unknown();
  a.complete = a.complete && b.complete;
  for (SatAlternative& y : b.alternatives) a.alternatives.push_back(std::move(y));
  return a;
}

// The analysis of a formula in negation normal form, bottom-up over its nodes.
SatAnalysis sat_interval_analyse(const Formula& f, const ExprPool& pool, LogicCheckpoint& checkpoint) {
  std::vector<SatAnalysis> results;
  results.reserve(f.size());
  for (const FormulaNode& n : f.nodes()) {
    if (!checkpoint.tick()) return SatAnalysis::unknown();
    SatAnalysis r;
    switch (n.kind) {
      case FormulaKind::True: r = SatAnalysis::anything(); break;
      case FormulaKind::False: r = SatAnalysis::unsat(); break;
      case FormulaKind::Forall: r = SatAnalysis::unknown(); break;
      case FormulaKind::Exists: r = std::move(results[n.left]); break;  // the bound symbol counts as free
      case FormulaKind::And: r = sat_analyse_and(std::move(results[n.left]), std::move(results[n.right])); break;
      case FormulaKind::Or: r = sat_analyse_or(std::move(results[n.left]), std::move(results[n.right])); break;
      case FormulaKind::Not: {
        const FormulaNode& o = f.node(n.left);
        r = o.kind == FormulaKind::Atom && is_relation(o.atom_kind)
                ? sat_analyse_atom(pool, negated_relation(o.atom_kind), o.args)
                : SatAnalysis::unknown();
        break;
      }
      case FormulaKind::Atom: r = sat_analyse_atom(pool, n.atom_kind, n.args); break;
    }
    results.push_back(std::move(r));
  }
  return std::move(results.back());
}

const BigRat& sat_epsilon() {
  static const BigRat eps = BigRat::from_i64(1, 10000);
  return eps;
}

// The value the witness gives an interval: the table of the satisfiability procedure.
std::optional<BigRat> sat_choose_value(const SatInterval& iv) {
  if (!iv.lo && !iv.hi) return BigRat();
  if (!iv.lo) return iv.hi->strict ? iv.hi->value - sat_epsilon() : iv.hi->value;
  if (!iv.hi) return iv.lo->strict ? iv.lo->value + sat_epsilon() : iv.lo->value;
  const int c = compare(iv.lo->value, iv.hi->value);
  if (c < 0) {
    BigRat mid = iv.lo->value + iv.hi->value;
    mpq_div_2exp(mid.get(), mid.get(), 1);
    return mid;
  }
  if (c == 0 && !iv.lo->strict && !iv.hi->strict) return iv.lo->value;
  return std::nullopt;
}

// The value of one symbol in its domain, or nothing when the domain rules out the choice.
std::optional<BigRat> sat_value_in_domain(Domain domain, SatInterval iv) {
  switch (domain) {
    case Domain::Complex: return std::nullopt;
    case Domain::Positive: iv.meet(SatInterval{SatBound{BigRat(), true}, std::nullopt, {}}); break;
    case Domain::NonNegative: iv.meet(SatInterval{SatBound{BigRat(), false}, std::nullopt, {}}); break;
    default: break;
  }
  if (iv.empty()) return std::nullopt;
  std::optional<BigRat> v = sat_choose_value(iv);
  if (!v) return std::nullopt;
  if (domain == Domain::Integer && !v->is_integer()) return std::nullopt;
  if (domain == Domain::NonZero && v->sign() == 0) return std::nullopt;
  return v;
}

std::string sat_rational_text(const BigRat& q) {
  if (q.is_integer()) return q.numerator().to_decimal();
  return q.numerator().to_decimal() + "/" + q.denominator().to_decimal();
}

SatResult sat_by_intervals(ExprId id, const ExprPool& pool, LogicCheckpoint& checkpoint) {
  std::expected<Formula, LogicError> f = formula_from_expr(id, pool);
  if (!f) return SatResult{};
  const Formula nnf = formula_nnf(formula_simplify(*f));
  SatAnalysis a = sat_interval_analyse(nnf, pool, checkpoint);
  if (checkpoint.stopped()) return SatResult{};
  if (a.alternatives.empty()) return SatResult{a.complete ? SatAnswer::Unsat : SatAnswer::Unknown, {}};
  for (const SatAlternative& alt : a.alternatives) {
    if (alt.extended) continue;
    SatResult r{SatAnswer::Sat, {}};
    bool ok = true;
    for (const auto& [sym, iv] : alt.map) {
      if (pool.kind(sym) != NodeKind::Symbol) return SatResult{};
      std::optional<BigRat> v = sat_value_in_domain(pool.symbol_domain(sym), iv);
      if (!v) {
        ok = false;
        break;
      }
      r.witness.emplace_back(std::string(pool.symbol_name(sym)), sat_rational_text(*v));
    }
    if (ok) return r;
  }
  return SatResult{};
}

SatAnswer sat_hook(ExprId formula, const ExprPool& pool) {
  // The assumption contexts read only the answer: a stop inside leaves no parked error behind.
  std::optional<BudgetError> saved = pending_budget_error_slot();
  const SatAnswer answer = satisfiable(formula, pool).answer;
  pending_budget_error_slot() = std::move(saved);
  return answer;
}

}  // namespace

SatResult satisfiable(ExprId formula, const ExprPool& pool) {
  LogicCheckpoint checkpoint;
  if (std::optional<SatResult> r = sat_propositional(formula, pool, checkpoint)) return std::move(*r);
  if (checkpoint.stopped()) return SatResult{};
  return sat_by_intervals(formula, pool, checkpoint);
}

void install_satisfiable_hook() noexcept { set_satisfiable_hook(&sat_hook); }

}  // namespace talvoro
