#include "logic/satisfiable.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "logic/formula.hpp"
#include "logic/logic_checkpoint.hpp"

namespace talvoro {

namespace {

// ================================================================ propositional method

// A propositional formula as a flat arena: every node after its children, the children of a
// node contiguous in `kids`.
struct PropNode {
  enum class Kind : std::uint8_t { Var, Const, And, Or, Not };
  Kind kind = Kind::Const;
  bool value = false;        // Const
  std::uint32_t var = 0;     // Var: 1-based
  std::uint32_t first = 0;   // And, Or, Not: the first child's position in kids
  std::uint32_t count = 0;   // the number of children
};

struct PropArena {
  std::vector<PropNode> nodes;
  std::vector<std::uint32_t> kids;

  std::uint32_t push(PropNode n) {
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  std::uint32_t push_const(bool v) { return push(PropNode{PropNode::Kind::Const, v, 0, 0, 0}); }
  std::uint32_t push_parent(PropNode::Kind kind, std::span<const std::uint32_t> children) {
    const auto first = static_cast<std::uint32_t>(kids.size());
    kids.insert(kids.end(), children.begin(), children.end());
    return push(PropNode{kind, false, 0, first, static_cast<std::uint32_t>(children.size())});
  }
  std::span<const std::uint32_t> children(const PropNode& n) const { return {kids.data() + n.first, n.count}; }
};

struct SatAtomTable {
  std::vector<std::string> names;  // variable i + 1 is names[i]
  absl::flat_hash_map<ExprId, std::uint32_t> index;
  std::uint32_t visits = 0;
};

// The propositional reading of an expression into the arena, or nothing. The visits are
// counted per tree position, so the recursion is at most kSatMaxVisits deep.
std::optional<std::uint32_t> sat_prop_from_expr(ExprId id, const ExprPool& pool, SatAtomTable& table, PropArena& a) {
  if (++table.visits > kSatMaxVisits) return std::nullopt;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      if (auto it = table.index.find(id); it != table.index.end())
        return a.push(PropNode{PropNode::Kind::Var, false, it->second, 0, 0});
      const std::string_view name = pool.symbol_name(id);
      for (const std::string& n : table.names)
        if (n == name) return std::nullopt;  // one name, two symbols (another domain)
      if (table.names.size() >= kSatMaxSymbols) return std::nullopt;
      table.names.emplace_back(name);
      const auto var = static_cast<std::uint32_t>(table.names.size());
      table.index.emplace(id, var);
      return a.push(PropNode{PropNode::Kind::Var, false, var, 0, 0});
    }
    case NodeKind::Predicate: {
      const PredicateKind k = pool.predicate_kind(id);
      if (k == PredicateKind::And || k == PredicateKind::Or || k == PredicateKind::Not) {
        if (k == PredicateKind::Not && pool.arity(id) != 1) return std::nullopt;
        absl::InlinedVector<std::uint32_t, 8> children;
        for (ExprId c : pool.args(id)) {
          std::optional<std::uint32_t> sub = sat_prop_from_expr(c, pool, table, a);
          if (!sub) return std::nullopt;
          children.push_back(*sub);
        }
        const PropNode::Kind kind = k == PredicateKind::And  ? PropNode::Kind::And
                                    : k == PredicateKind::Or ? PropNode::Kind::Or
                                                             : PropNode::Kind::Not;
        return a.push_parent(kind, children);
      }
      if (k == PredicateKind::True || k == PredicateKind::False) return a.push_const(k == PredicateKind::True);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

bool sat_is_const(const PropArena& a, std::uint32_t i, bool v) {
  return a.nodes[i].kind == PropNode::Kind::Const && a.nodes[i].value == v;
}

// Constant folding into `out`: False decides an And (True an Or), the neutral constant drops
// out, a list left with one child is that child, an empty one the neutral constant; Not of a
// constant folds. Lists are not flattened.
std::uint32_t sat_prop_simplify(const PropArena& in, std::uint32_t i, PropArena& out) {
  const PropNode& n = in.nodes[i];
  switch (n.kind) {
    case PropNode::Kind::And:
    case PropNode::Kind::Or: {
      const bool is_and = n.kind == PropNode::Kind::And;
      absl::InlinedVector<std::uint32_t, 8> kept;
      for (std::uint32_t c : in.children(n)) {
        const std::uint32_t s = sat_prop_simplify(in, c, out);
        if (sat_is_const(out, s, !is_and)) return out.push_const(!is_and);
        if (sat_is_const(out, s, is_and)) continue;
        kept.push_back(s);
      }
      if (kept.empty()) return out.push_const(is_and);
      if (kept.size() == 1) return kept[0];
      return out.push_parent(n.kind, kept);
    }
    case PropNode::Kind::Not: {
      const std::uint32_t s = sat_prop_simplify(in, in.children(n)[0], out);
      if (out.nodes[s].kind == PropNode::Kind::Const) return out.push_const(!out.nodes[s].value);
      const std::uint32_t one[] = {s};
      return out.push_parent(PropNode::Kind::Not, one);
    }
    default: return out.push(n);
  }
}

bool sat_prop_eval(const PropArena& a, std::uint32_t i, const std::vector<bool>& values) {
  const PropNode& n = a.nodes[i];
  switch (n.kind) {
    case PropNode::Kind::Var: return values[n.var - 1];
    case PropNode::Kind::Const: return n.value;
    case PropNode::Kind::And:
      for (std::uint32_t c : a.children(n))
        if (!sat_prop_eval(a, c, values)) return false;
      return true;
    case PropNode::Kind::Or:
      for (std::uint32_t c : a.children(n))
        if (sat_prop_eval(a, c, values)) return true;
      return false;
    case PropNode::Kind::Not: return !sat_prop_eval(a, a.children(n)[0], values);
  }
  return false;
}

// Clauses stored flat: clause i is lits[start[i], start[i + 1]).
struct SatClauses {
  std::vector<std::int32_t> lits;
  std::vector<std::uint32_t> start{0};
  std::uint32_t variables = 0;

  void add(std::initializer_list<std::int32_t> c) { add(std::span<const std::int32_t>(c.begin(), c.size())); }
  void add(std::span<const std::int32_t> c) {
    lits.insert(lits.end(), c.begin(), c.end());
    start.push_back(static_cast<std::uint32_t>(lits.size()));
  }
  std::size_t size() const { return start.size() - 1; }
  std::span<const std::int32_t> clause(std::size_t i) const { return {lits.data() + start[i], start[i + 1] - start[i]}; }
};

inline constexpr std::uint32_t kSatMaxVariables = kSatMaxSymbols + kSatMaxVisits;

// The literal of a subformula: a fresh variable v for each And/Or with the clauses v -> every
// child and (all children) -> v (and the dual for Or); children's clauses come first.
std::optional<std::int32_t> sat_tseitin(const PropArena& a, std::uint32_t i, SatClauses& enc) {
  const PropNode& n = a.nodes[i];
  switch (n.kind) {
    case PropNode::Kind::Var: return static_cast<std::int32_t>(n.var);
    case PropNode::Kind::Not: {
      auto l = sat_tseitin(a, a.children(n)[0], enc);
      if (!l) return std::nullopt;
      return -*l;
    }
    case PropNode::Kind::And:
    case PropNode::Kind::Or: {
      absl::InlinedVector<std::int32_t, 8> lits;
      for (std::uint32_t c : a.children(n)) {
        auto l = sat_tseitin(a, c, enc);
        if (!l) return std::nullopt;
        lits.push_back(*l);
      }
      if (enc.variables + 1 > kSatMaxVariables) return std::nullopt;
      const auto v = static_cast<std::int32_t>(++enc.variables);
      const bool is_and = n.kind == PropNode::Kind::And;
      for (std::int32_t l : lits) enc.add(is_and ? std::initializer_list<std::int32_t>{-v, l} : std::initializer_list<std::int32_t>{v, -l});
      absl::InlinedVector<std::int32_t, 9> closing{is_and ? v : -v};
      for (std::int32_t l : lits) closing.push_back(is_and ? -l : l);
      enc.add(closing);
      return v;
    }
    case PropNode::Kind::Const: return std::nullopt;
  }
  return std::nullopt;
}

enum class SatSearch : std::uint8_t { Sat, Unsat, Unknown };

// DPLL over the clause set: unit propagation to a fixpoint (two watched literals), then a
// branch on the lowest-numbered unassigned variable, false first. Each branch point spends one
// decision of the budget. Iterative, with a trail of assignments undone on backtracking.
//
// The clauses live in one array. Clause c watches its literals at positions 0 and 1 through the
// watch slots 2c and 2c + 1, which are threaded into one singly linked list per literal, so
// moving a watch allocates nothing.
class SatDpll {
 public:
  SatDpll(const SatClauses& clauses, LogicCheckpoint& checkpoint)
      : val_(2 * (clauses.variables + 1), kUnassigned), checkpoint_(checkpoint) {
    lits_.reserve(clauses.lits.size());
    std::vector<std::int32_t> d;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      const auto c = clauses.clause(i);
      d.assign(c.begin(), c.end());
      // Repeated literals go; a clause with both signs of a variable is always true and goes.
      bool tautology = false;
      if (d.size() <= 8) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < d.size(); ++k) {
          bool repeated = false;
          for (std::size_t j = 0; j < kept; ++j) {
            repeated = repeated || d[j] == d[k];
            tautology = tautology || d[j] == -d[k];
          }
          if (!repeated) d[kept++] = d[k];
        }
        d.resize(kept);
      } else {
        std::sort(d.begin(), d.end(), [](std::int32_t x, std::int32_t y) {
          return std::abs(x) != std::abs(y) ? std::abs(x) < std::abs(y) : x < y;
        });
        d.erase(std::unique(d.begin(), d.end()), d.end());
        for (std::size_t k = 1; k < d.size(); ++k) tautology = tautology || d[k] == -d[k - 1];
      }
      if (tautology) continue;
      if (d.size() == 1) {
        units_.push_back(code(d[0]));
        continue;
      }
      start_.push_back(static_cast<std::uint32_t>(lits_.size()));
      size_.push_back(static_cast<std::uint32_t>(d.size()));
      for (std::int32_t l : d) lits_.push_back(code(l));
    }
    watch_all();
  }

  SatSearch solve(std::uint64_t decisions) {
    for (std::uint32_t l : units_) {
      if (val_[l] == 0) return SatSearch::Unsat;
      if (val_[l] == kUnassigned) assign(l);
    }
    if (!propagate()) return checkpoint_.stopped() ? SatSearch::Unknown : SatSearch::Unsat;
    simplify_at_level_zero();
    struct Decision {
      std::size_t trail_size;
      std::uint32_t var;
      bool tried_true;
    };
    std::vector<Decision> stack;
    const auto variables = static_cast<std::uint32_t>(val_.size() / 2);
    std::uint32_t next = 1;  // no variable below it is unassigned
    while (true) {
      while (next < variables && val_[2 * next] != kUnassigned) ++next;
      if (next >= variables) return SatSearch::Sat;
      if (decisions == 0) return SatSearch::Unknown;
      --decisions;
      if (!checkpoint_.tick()) return SatSearch::Unknown;
      stack.push_back(Decision{trail_.size(), next, false});
      assign(2 * next + 1);  // the variable false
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
        assign(2 * d.var);
      }
    }
  }

  // The value of variable v (1-based) in the model found.
  bool model(std::uint32_t v) const { return val_[2 * v] == 1; }

 private:
  // Literals are coded 2v (v true) and 2v + 1 (v false); a code's negation flips its low bit.
  // val_ holds every literal's value: 1 true, 0 false, kUnassigned.
  static constexpr std::uint8_t kUnassigned = 2;
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
  static std::uint32_t code(std::int32_t l) { return 2 * static_cast<std::uint32_t>(std::abs(l)) + (l < 0 ? 1 : 0); }

  // `blocker` is the clause's other watched literal when the slot is linked: while it is true
  // the clause is satisfied and need not be read.
  void link(std::uint32_t slot, std::uint32_t lit, std::uint32_t blocker) {
    next_[slot] = head_[lit];
    blocker_[slot] = blocker;
    head_[lit] = slot;
  }

  // Clause c watches its literals at positions 0 and 1 through the slots 2c and 2c + 1.
  void watch_all() {
    head_.assign(val_.size(), kNoSlot);
    next_.assign(2 * start_.size(), kNoSlot);
    blocker_.assign(2 * start_.size(), 0);
    for (std::size_t ci = 0; ci < start_.size(); ++ci) {
      const std::uint32_t a = lits_[start_[ci]], b = lits_[start_[ci] + 1];
      link(static_cast<std::uint32_t>(2 * ci), a, b);
      link(static_cast<std::uint32_t>(2 * ci + 1), b, a);
    }
  }

  // The assignments of level 0 are never undone: clauses they satisfy can go, and literals they
  // falsify can leave their clauses. Propagation finds the same implications afterwards with
  // less to look at (the Tseitin clauses of a formula in CNF are mostly satisfied at level 0).
  void simplify_at_level_zero() {
    std::vector<std::uint32_t> lits, start, size;
    lits.reserve(lits_.size());
    for (std::size_t ci = 0; ci < start_.size(); ++ci) {
      const std::uint32_t* c = lits_.data() + start_[ci];
      bool satisfied = false;
      const auto first = static_cast<std::uint32_t>(lits.size());
      for (std::uint32_t k = 0; k < size_[ci] && !satisfied; ++k) {
        if (val_[c[k]] == 1) satisfied = true;
        else if (val_[c[k]] == kUnassigned) lits.push_back(c[k]);
      }
      // Propagation ran to a fixpoint without conflict: an unsatisfied clause keeps at least
      // two unassigned literals.
      if (satisfied) {
        lits.resize(first);
        continue;
      }
      start.push_back(first);
      size.push_back(static_cast<std::uint32_t>(lits.size() - first));
    }
    lits_ = std::move(lits);
    start_ = std::move(start);
    size_ = std::move(size);
    watch_all();
  }

  void assign(std::uint32_t lit) {
    val_[lit] = 1;
    val_[lit ^ 1] = 0;
    trail_.push_back(lit);
  }
  void undo(std::size_t size) {
    while (trail_.size() > size) {
      const std::uint32_t lit = trail_.back();
      val_[lit] = val_[lit ^ 1] = kUnassigned;
      trail_.pop_back();
    }
    head_pos_ = size;
  }

  // False on a conflict (or a stop, which the checkpoint records).
  bool propagate() {
    while (head_pos_ < trail_.size()) {
      const std::uint32_t falsified = trail_[head_pos_++] ^ 1;
      if (!checkpoint_.tick()) return false;
      std::uint32_t* link_to = &head_[falsified];
      while (*link_to != kNoSlot) {
        const std::uint32_t slot = *link_to;
        if (val_[blocker_[slot]] == 1) {
          link_to = &next_[slot];
          continue;
        }
        const std::uint32_t mine = slot & 1;  // the falsified literal sits at this position
        std::uint32_t* c = lits_.data() + start_[slot >> 1];
        const std::uint32_t other = c[1 - mine];
        if (val_[other] == 1) {
          blocker_[slot] = other;
          link_to = &next_[slot];
          continue;
        }
        const std::uint32_t n = size_[slot >> 1];
        std::uint32_t k = 2;
        while (k < n && val_[c[k]] == 0) ++k;
        if (k < n) {
          // Watch c[k] instead: unlink the slot here, link it at the new literal's list.
          std::swap(c[mine], c[k]);
          *link_to = next_[slot];
          link(slot, c[mine], other);
          continue;
        }
        if (val_[other] == 0) return false;
        assign(other);
        link_to = &next_[slot];
      }
    }
    return true;
  }

  std::vector<std::uint8_t> val_;
  std::vector<std::uint32_t> lits_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> size_;
  std::vector<std::uint32_t> head_;  // per literal: the first watch slot, or kNoSlot
  std::vector<std::uint32_t> next_;  // per watch slot: the next slot of the same literal
  std::vector<std::uint32_t> blocker_;  // per watch slot: a literal of the clause, see link
  std::vector<std::uint32_t> units_;
  std::vector<std::uint32_t> trail_;
  std::size_t head_pos_ = 0;
  LogicCheckpoint& checkpoint_;
};

// The propositional method; nothing when the input is outside its fragment or its limits.
std::optional<SatResult> sat_propositional(ExprId id, const ExprPool& pool, LogicCheckpoint& checkpoint) {
  SatAtomTable table;
  PropArena read;
  const std::optional<std::uint32_t> f = sat_prop_from_expr(id, pool, table, read);
  if (!f) return std::nullopt;
  // Without constants there is nothing to fold.
  const bool has_constants = std::any_of(read.nodes.begin(), read.nodes.end(),
                                         [](const PropNode& n) { return n.kind == PropNode::Kind::Const; });
  PropArena folded;
  const std::uint32_t s = has_constants ? sat_prop_simplify(read, *f, folded) : *f;
  const PropArena& simple = has_constants ? folded : read;
  if (sat_is_const(simple, s, true)) return SatResult{SatAnswer::Sat, {}};
  if (sat_is_const(simple, s, false)) return SatResult{SatAnswer::Unsat, {}};
  SatClauses enc;
  enc.variables = static_cast<std::uint32_t>(table.names.size());
  enc.lits.reserve(4 * simple.kids.size() + 1);
  enc.start.reserve(2 * simple.kids.size() + 2);
  const std::optional<std::int32_t> root = sat_tseitin(simple, s, enc);
  if (!root) return std::nullopt;
  enc.add({*root});
  SatDpll dpll(enc, checkpoint);
  switch (dpll.solve(kSatMaxDecisions)) {
    case SatSearch::Unsat: return SatResult{SatAnswer::Unsat, {}};
    case SatSearch::Unknown: return SatResult{SatAnswer::Unknown, {}};
    case SatSearch::Sat: break;
  }
  std::vector<bool> values(table.names.size());
  for (std::uint32_t v = 1; v <= values.size(); ++v) values[v - 1] = dpll.model(v);
  if (!sat_prop_eval(simple, s, values)) return SatResult{SatAnswer::Unknown, {}};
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
