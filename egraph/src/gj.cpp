// Query compilation (the compiled query and the join program) and generic join.
#include "gj.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include <fmt/format.h>

#include "actions.hpp"
#include "ast/text.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "report.hpp"
#include "trie.hpp"

namespace talvoro::egraph {

namespace {
// Initial bits of each tuple slot in a run; a call that should compare against a bound output
// stops the engine if it still finds them there.
constexpr uint64_t kJoinPlaceholder = 1234567890;
constexpr const char* kGjTarget = "brisel::gj";

[[noreturn]] void gj_global_stop() { engine_stop("Globals should have been desugared"); }

AtomArg gj_name_arg(const ResolvedAtomArg& a) {
  switch (a.kind) {
    case ResolvedAtomArg::Kind::Var: return AtomArg::variable(a.span, a.var.name);
    case ResolvedAtomArg::Kind::Literal: return AtomArg::literal(a.span, a.lit);
    case ResolvedAtomArg::Kind::Global: break;
  }
  // A global is converted here without complaint; gj_plan_query is what stops on it.
  return AtomArg::global(a.span, a.var.name);
}

}  // namespace

// A slot is the variable's position in vars, so entries must not be removed or reordered once
// plans, calls and match tuples use these numbers.
std::size_t CompiledQuery::slot_of(InternedSymbol var) const {
  auto it = vars.find(var);
  if (it == vars.end()) engine_stop(fmt::format("variable {} not found in query", var.text()));
  return static_cast<std::size_t>(it - vars.begin());
}

namespace {

// "(head arg ...)" followed by `end`.
void gj_write_atom(std::string& out, const QueryAtom& a, std::string_view end) {
  out += "(";
  out += a.head.name().text();
  for (const AtomArg& x : a.args) {
    out += ' ';
    write_atom_arg(out, x);
  }
  out += ')';
  out += end;
}

std::string gj_atom_text(const QueryAtom& a) {
  std::string out;
  // The trailing space separates atoms when several texts are joined, as in the cycle message.
  gj_write_atom(out, a, " ");
  return out;
}

std::string gj_prim_debug(const SpecializedPrimitive& p) {
  std::string out = fmt::format("SpecializedPrimitive {{ primitive: Prim({}), input: [", p.primitive->name().text());
  for (std::size_t i = 0; i < p.input.size(); ++i) out += (i ? ", " : "") + std::string(p.input[i]->name().text());
  out += fmt::format("], output: {} }}", p.output->name().text());
  return out;
}

}  // namespace

namespace {

// The range-independent parts of the join program: per function atom its constants and column
// constraints, per variable its atoms, columns and neighbours, and the scheduled primitive calls.
void gj_plan_query(CompiledQuery& q) {
  const std::size_t natoms = q.function_atoms.size();
  q.atom_plans.resize(natoms);
  // Numbers variables by first appearance in the function atoms; the number is the variable's
  // position in var_plans, which differs from its tuple slot.
  tsl::ordered_map<InternedSymbol, uint32_t> var_index;
  for (std::size_t i = 0; i < natoms; ++i) {
    const QueryAtom& a = q.atoms[q.function_atoms[i]];
    QueryAtomPlan& plan = q.atom_plans[i];
    plan.function = a.head.func().name;
    for (std::size_t p = 0; p < a.args.size(); ++p) {
      const AtomArg& x = a.args[p];
      switch (x.kind) {
        case AtomArg::Kind::Var: {
          // A repeated variable is tied to its first column only: (f x x x) gives the pairs (0, 1)
          // and (0, 2), which is enough to make all three columns equal.
          for (std::size_t j = 0; j < p; ++j)
            if (a.args[j].is_var() && a.args[j].var == x.var) {
              plan.constraints.push_back(ColumnConstraint{false, static_cast<uint32_t>(j), static_cast<uint32_t>(p), {}});
              break;
            }
          auto [it, fresh] = var_index.insert({x.var, static_cast<uint32_t>(var_index.size())});
          if (fresh) q.var_plans.push_back(QueryVarPlan{x.var, 0, {}, {}, {}});
          QueryVarPlan& v = q.var_plans[it->second];
          // Atoms are visited in order, so comparing with the last entry is enough to list each
          // atom once. The column kept is the variable's first in that atom, and atoms and columns
          // stay parallel.
          if (v.atoms.empty() || v.atoms.back() != i) {
            v.atoms.push_back(static_cast<uint32_t>(i));
            v.columns.push_back(static_cast<uint32_t>(p));
          }
          break;
        }
        case AtomArg::Kind::Literal: {
          const Value v = literal_value(x.lit);
          // A literal is recorded twice: constants become lookup steps at the start of the join
          // program, while constraints accompany each trie access made for the atom.
          plan.constants.emplace_back(static_cast<uint32_t>(p), v);
          plan.constraints.push_back(ColumnConstraint{true, static_cast<uint32_t>(p), 0, v});
          break;
        }
        case AtomArg::Kind::Global:
          gj_global_stop();
      }
    }
  }
  // Runs after all function atoms are seen, because neighbours need the complete var_index. The
  // list includes the variable itself and keeps duplicates: two variables sharing two atoms are
  // neighbours twice, and build_join_program counts both.
  for (QueryVarPlan& v : q.var_plans) {
    v.slot = static_cast<uint32_t>(q.slot_of(v.var));
    for (uint32_t atom : v.atoms)
      for (const AtomArg& x : q.atoms[q.function_atoms[atom]].args)
        if (x.is_var()) v.neighbours.push_back(var_index.at(x.var));
  }

  // Primitive calls, each once its inputs are bound.
  auto calls = std::make_shared<std::vector<JoinInstr>>();
  // Calls run after all the intersections, so every variable of a function atom counts as bound
  // from the start.
  absl::flat_hash_set<InternedSymbol> bound;
  for (const QueryVarPlan& v : q.var_plans) bound.insert(v.var);
  std::vector<uint32_t> pending(q.primitive_atoms.begin(), q.primitive_atoms.end());
  while (!pending.empty()) {
    // A value equal to pending.size() means nothing is ready yet. The first ready atom in query
    // order is taken and the scan restarts, since its output may unlock an atom that was passed
    // over earlier.
    std::size_t ready = pending.size();
    for (std::size_t k = 0; k < pending.size() && ready == pending.size(); ++k) {
      const QueryAtom& a = q.atoms[pending[k]];
      // The last argument is the call's output, so an atom needs at least that one; the ones
      // before it are inputs.
      if (a.args.empty()) engine_stop("assertion failed: !p.args.is_empty()");
      bool ok = true;
      for (std::size_t j = 0; j + 1 < a.args.size(); ++j) {
        const AtomArg& x = a.args[j];
        if (x.kind == AtomArg::Kind::Global) gj_global_stop();
        if (x.is_var() && !bound.contains(x.var)) ok = false;
      }
      if (ok) ready = k;
    }
    // Every remaining call waits for an input that no function atom or scheduled call binds, so no
    // order exists.
    if (ready == pending.size()) {
      std::string text;
      for (uint32_t i : pending) text += gj_atom_text(q.atoms[i]);
      engine_stop("cycle " + text);
    }
    const QueryAtom& a = q.atoms[pending[ready]];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(ready));
    JoinInstr c;
    c.kind = JoinInstr::Kind::Call;
    c.prim = &a.head.primitive();
    c.args = a.args;
    const AtomArg& last = a.args.back();
    if (last.kind == AtomArg::Kind::Global) gj_global_stop();
    // Decides whether the output is compared or written. If x and y come from function atoms, the
    // first call on them with output z writes z, and a later call with output z checks it; a
    // literal output is always checked. This must be computed before the output joins the bound
    // set.
    c.check = !(last.is_var() && !bound.contains(last.var));
    if (last.is_var()) bound.insert(last.var);
    // Slots and values stay parallel to the arguments: a variable has a slot and a dummy value, a
    // literal has no slot and its own value.
    for (const AtomArg& x : a.args) {
      if (x.is_var()) {
        c.arg_slots.emplace_back(static_cast<uint32_t>(q.slot_of(x.var)));
        c.arg_values.push_back(Value{});
      } else {
        c.arg_slots.emplace_back(std::nullopt);
        c.arg_values.push_back(literal_value(x.lit));
      }
    }
    calls->push_back(std::move(c));
  }
  // Join programs built from this query share this one list instead of copying it.
  q.calls = std::move(calls);

  // The construction guarantees these; a violation is an internal error.
  std::vector<bool> valid(q.vars.size(), false);
  // Replays the binding order: intersections fill each slot once, calls read only filled slots,
  // and each check flag agrees with whether its output slot was already filled.
  for (const QueryVarPlan& v : q.var_plans) {
    if (valid[v.slot]) engine_stop("assertion failed: !tuple_valid[*value_idx]");
    valid[v.slot] = true;
  }
  for (const JoinInstr& in : *q.calls) {
    for (std::size_t j = 0; j + 1 < in.arg_slots.size(); ++j)
      if (in.arg_slots[j] && !valid[*in.arg_slots[j]]) engine_stop("assertion failed: tuple_valid[i]");
    if (!in.arg_slots.back()) {
      if (!in.check) engine_stop("assertion failed: *check");
    } else {
      if (in.check != valid[*in.arg_slots.back()]) engine_stop("assertion failed: check == tuple_valid[i]");
      valid[*in.arg_slots.back()] = true;
    }
  }
}

}  // namespace

// Slots follow insertion into vars: the given variables come first, in their own order, then those
// met only in atoms. Callbacks receive match tuples laid out this way.
CompiledQuery compile_query(std::vector<ResolvedAtom> atoms, const BoundVars& variables) {
  CompiledQuery q;
  for (const ResolvedVar& v : variables) q.vars.insert({v.name, VarInfo{}});
  uint32_t fn = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const ResolvedAtom& a = atoms[i];
    if (a.head.is_func()) {
      for (const ResolvedAtomArg& x : a.args)
        if (x.is_var()) q.vars[x.var.name].occurrences.push_back(fn);
      q.function_atoms.push_back(static_cast<uint32_t>(i));
      ++fn;
    } else {
      for (const ResolvedAtomArg& x : a.args)
        if (x.is_var() && !q.vars.contains(x.var.name)) q.vars.insert({x.var.name, VarInfo{}});
      q.primitive_atoms.push_back(static_cast<uint32_t>(i));
    }
  }
  q.atoms.reserve(atoms.size());
  // Moves the span and head out of each resolved atom, so the loop above, which reads the heads,
  // has to finish first.
  for (ResolvedAtom& a : atoms) {
    QueryAtom c;
    c.span = std::move(a.span);
    c.head = std::move(a.head);
    c.args.reserve(a.args.size());
    for (const ResolvedAtomArg& x : a.args) c.args.push_back(gj_name_arg(x));
    q.atoms.push_back(std::move(c));
  }
  gj_plan_query(q);
  return q;
}


std::string CompiledQuery::text() const {
  std::string out;
  for (uint32_t i : function_atoms) out += gj_atom_text(atoms[i]) + "\n";
  if (!primitive_atoms.empty()) {
    out += "where \n";
    for (uint32_t i : primitive_atoms) gj_write_atom(out, atoms[i], "\n");
  }
  return out;
}

std::string TrieAccess::text() const { return fmt::format("{}.{}", function->name().text(), column); }

std::string JoinInstr::text() const {
  switch (kind) {
    case Kind::Intersect: {
      std::string out = fmt::format(" Intersect @ {} sg={:6} {:15}", value_idx, size_estimate, var.text());
      for (const auto& [atom, access] : accesses) out += fmt::format("  {}: {}", atom, access.text());
      return out + "\n";
    }
    case Kind::ConstrainConstant:
      return fmt::format(" ConstrainConstant {} {} = Value {{ bits: {} }}\n", index, access.text(), val.bits);
    case Kind::Call: {
      std::string args = "[";
      for (std::size_t i = 0; i < this->args.size(); ++i) {
        if (i) args += ", ";
        write_atom_arg(args, this->args[i]);
      }
      args += "]";
      return fmt::format(" Call {} {} {}\n", gj_prim_debug(*prim), args, check);
    }
  }
  return {};
}

std::string JoinProgram::text() const {
  std::string out;
  for (const JoinInstr& i : instrs) out += i.text();
  if (calls)
    for (const JoinInstr& i : *calls) out += i.text();
  return out;
}

// The program keeps pointers to the function tables and into the query's plans, so both must
// outlive it and the plans must stay unchanged while it runs.
std::optional<JoinProgram> build_join_program(const EGraph& egraph, const CompiledQuery& q,
                                              std::span<const TsRange> ranges, bool include_subsumed) {
  const std::size_t natoms = q.function_atoms.size();
  if (ranges.size() != natoms) engine_stop("one timestamp range per function atom");
  // Sizes first: a function atom without rows in its range means no program.
  absl::InlinedVector<const FunctionTable*, 8> tables(natoms);
  absl::InlinedVector<uint64_t, 8> sizes(natoms);
  for (std::size_t i = 0; i < natoms; ++i) {
    const FunctionTable* t = egraph.function(q.atom_plans[i].function);
    if (t == nullptr) engine_stop(fmt::format("no function table named {}", q.atom_plans[i].function.text()));
    tables[i] = t;
    // Stale and subsumed rows are counted too, so a size is an upper bound on the usable rows.
    auto [b, e] = t->rows.range_between(ranges[i].lo, ranges[i].hi);
    sizes[i] = e - b;
    if (sizes[i] == 0) return std::nullopt;
  }

  // The join order: most atoms, then most intersections with ordered variables, then the
  // smallest size estimate, then the greatest symbol id.
  const std::size_t nvars = q.var_plans.size();
  absl::InlinedVector<uint64_t, 16> estimate(nvars), intersected(nvars, 0);
  absl::InlinedVector<bool, 16> ordered(nvars, false);
  for (std::size_t v = 0; v < nvars; ++v) {
    uint64_t m = UINT64_MAX;
    // A variable's value must occur in every one of its atoms, so the smallest atom bounds its
    // candidates: atoms of 100 and 7 rows give an estimate of 7.
    for (uint32_t o : q.var_plans[v].atoms) m = std::min(m, sizes[o]);
    estimate[v] = m;
  }
  // The estimate is negated so that the greatest key prefers the smaller one. For (f x y) with 100
  // rows and (g y z) with 7, y goes first with two atoms; x and z then tie at one atom and one
  // intersection, and z wins with -7 over -100. The symbol id breaks remaining ties.
  auto key_of = [&](std::size_t v) {
    return std::make_tuple(static_cast<uint64_t>(q.var_plans[v].atoms.size()), intersected[v],
                           -static_cast<int64_t>(estimate[v]), q.var_plans[v].var.id());
  };
  absl::InlinedVector<uint32_t, 16> order;
  for (std::size_t round = 0; round < nvars; ++round) {
    std::size_t best = nvars;
    for (std::size_t v = 0; v < nvars; ++v)
      if (!ordered[v] && (best == nvars || key_of(v) > key_of(best))) best = v;
    if (log_enabled(LogLevel::Debug)) {
      std::string text = "Variable costs: ";
      for (std::size_t v = 0; v < nvars; ++v)
        if (!ordered[v])
          text += fmt::format("\n({}, {}, {}, {}) {}", q.var_plans[v].atoms.size(), intersected[v],
                              -static_cast<int64_t>(estimate[v]), q.var_plans[v].var.id(), q.var_plans[v].var.text());
      log_write(LogLevel::Debug, kGjTarget, text);
    }
    ordered[best] = true;
    order.push_back(static_cast<uint32_t>(best));
    // Only unordered variables are credited, so a variable's count is final once it is chosen and
    // can be reported in its instruction.
    for (uint32_t n : q.var_plans[best].neighbours)
      if (!ordered[n]) ++intersected[n];
  }

  JoinProgram prog;
  prog.calls = q.calls;
  prog.first_accessed_column.assign(natoms, std::nullopt);
  prog.instrs.reserve(nvars + 4);
  // The first access made for an atom fixes the column its root trie node must be keyed on, which
  // join_pass uses to pick an index. Accesses must therefore be created in the order the program
  // executes them.
  auto access = [&](uint32_t atom, uint32_t column) {
    if (!prog.first_accessed_column[atom]) prog.first_accessed_column[atom] = column;
    TrieAccess a;
    a.function = tables[atom];
    a.lo = ranges[atom].lo;
    a.hi = ranges[atom].hi;
    a.column = column;
    a.include_subsumed = include_subsumed;
    a.constraints = &q.atom_plans[atom].constraints;
    return a;
  };
  // Constants come before all variables, so every later loop works on atoms already narrowed to
  // matching rows.
  for (uint32_t i = 0; i < natoms; ++i)
    for (const auto& [p, v] : q.atom_plans[i].constants) {
      JoinInstr& c = prog.instrs.emplace_back();
      c.kind = JoinInstr::Kind::ConstrainConstant;
      c.index = i;
      c.val = v;
      c.access = access(i, p);
    }
  for (uint32_t v : order) {
    const QueryVarPlan& plan = q.var_plans[v];
    JoinInstr& in = prog.instrs.emplace_back();
    in.kind = JoinInstr::Kind::Intersect;
    in.value_idx = plan.slot;
    in.var = plan.var;
    in.intersected = intersected[v];
    in.size_estimate = estimate[v];
    in.occurrences = &plan.atoms;
    for (std::size_t k = 0; k < plan.atoms.size(); ++k)
      in.accesses.emplace_back(plan.atoms[k], access(plan.atoms[k], plan.columns[k]));
    prog.var_order.push_back(plan.var);
  }
  return prog;
}

namespace {

// One evaluation of a join program.
class JoinRun {
 public:
  JoinRun(const JoinProgram& prog, const CompiledQuery& q, MatchCallback cb, bool stats)
      : prog_(prog), q_(q), cb_(cb), tuple_(q.vars.size(), Value{kJoinPlaceholder}), record_stats_(stats) {}

  TrieArena arena;
  uint64_t matches = 0;
  tsl::ordered_map<std::size_t, std::vector<std::size_t>> stage_stats;

  // Runs the instruction at pc and, for each way to satisfy it, everything after it. True means
  // the callback asked to stop and unwinds the whole search; false means this branch is exhausted.
  // With 3 instructions and 2 calls, pc 4 is the second call and pc 5 reports a match. Tuple slots
  // are not reset on backtracking, because each is rewritten before deeper steps read it.
  bool step(std::vector<TrieNode*>& slots, std::size_t pc) {
    const std::size_t n = prog_.instrs.size();
    const std::size_t ncalls = prog_.calls ? prog_.calls->size() : 0;
    if (pc == n + ncalls) {
      ++matches;
      return cb_(tuple_);
    }
    const JoinInstr& in = pc < n ? prog_.instrs[pc] : (*prog_.calls)[pc - n];
    switch (in.kind) {
      case JoinInstr::Kind::ConstrainConstant: {
        TrieNode* sub = trie_get(*slots[in.index], in.access, in.val, arena);
        if (sub == nullptr) return false;
        TrieNode* saved = slots[in.index];
        // Later steps on this atom descend from the narrowed node; the old one is put back because
        // the caller goes on using the same slots.
        slots[in.index] = sub;
        const bool stop = step(slots, pc + 1);
        slots[in.index] = saved;
        return stop;
      }
      case JoinInstr::Kind::Intersect:
        return intersect(in, slots, pc);
      case JoinInstr::Kind::Call:
        return call(in, slots, pc);
    }
    return false;
  }

 private:
  // Binds one variable to each key present in all its atoms, moving those atoms to the matching
  // child nodes before going deeper. The cases for one and two atoms avoid the general case's copy
  // of the slots.
  bool intersect(const JoinInstr& in, std::vector<TrieNode*>& slots, std::size_t pc) {
    const auto& acc = in.accesses;
    if (acc.empty()) engine_stop("intersect without accesses");
    if (record_stats_) {
      std::size_t largest = 0;
      for (const auto& [atom, a] : acc) largest = std::max(largest, trie_size(*slots[atom]));
      stage_stats[pc].push_back(largest);
    }
    // No other atom restricts the variable, so every key is a candidate and nothing is probed. The
    // slot is restored once after the loop, as each iteration overwrites it; a stop skips this
    // because nothing reads the slots again.
    if (acc.size() == 1) {
      const auto& [atom, a] = acc[0];
      TrieNode* node = slots[atom];
      trie_force(*node, a, arena);
      for (std::size_t k = 0; k < node->children.size(); ++k) {
        checkpoint();
        const auto& [key, child] = node->children.entries()[k];
        slots[atom] = child;
        tuple_[in.value_idx] = key;
        if (step(slots, pc + 1)) return true;
      }
      slots[atom] = node;
      return false;
    }
    if (acc.size() == 2) {
      // Walks the smaller node and probes the larger: with sizes 1000 and 5 that is about 5
      // lookups instead of 1000. A tie walks the first access.
      const bool swap = trie_size(*slots[acc[0].first]) > trie_size(*slots[acc[1].first]);
      const auto& [ia, iacc] = acc[swap ? 1 : 0];
      const auto& [pa, pacc] = acc[swap ? 0 : 1];
      TrieNode* iter = slots[ia];
      TrieNode* probe = slots[pa];
      trie_force(*iter, iacc, arena);
      for (std::size_t k = 0; k < iter->children.size(); ++k) {
        checkpoint();
        const auto& [key, child] = iter->children.entries()[k];
        TrieNode* p = trie_get(*probe, pacc, key, arena);
        if (p == nullptr) continue;
        slots[ia] = child;
        slots[pa] = p;
        tuple_[in.value_idx] = key;
        const bool stop = step(slots, pc + 1);
        // Both nodes go back before the next key, so the caller finds its own nodes again when the
        // loop ends.
        slots[ia] = iter;
        slots[pa] = probe;
        if (stop) return true;
      }
      return false;
    }
    std::size_t smallest = 0;
    for (std::size_t j = 1; j < acc.size(); ++j)
      if (trie_size(*slots[acc[j].first]) < trie_size(*slots[acc[smallest].first])) smallest = j;
    const auto& [ia, iacc] = acc[smallest];
    // Deeper steps work on the copy while slots keeps this level's nodes for probing the next key.
    // A miss may leave the copy half updated, which does no harm: every atom of this variable is
    // set again before the next step.
    std::vector<TrieNode*> copy = slots;
    TrieNode* iter = slots[ia];
    trie_force(*iter, iacc, arena);
    for (std::size_t k = 0; k < iter->children.size(); ++k) {
      checkpoint();
      const auto& [key, child] = iter->children.entries()[k];
      copy[ia] = child;
      bool all = true;
      for (const auto& [atom, a] : acc) {
        // The walked atom already moved to its child; only the others need a probe.
        if (atom == ia) continue;
        TrieNode* p = trie_get(*slots[atom], a, key, arena);
        if (p == nullptr) {
          all = false;
          break;
        }
        copy[atom] = p;
      }
      if (!all) continue;
      tuple_[in.value_idx] = key;
      if (step(copy, pc + 1)) return true;
    }
    return false;
  }

  bool call(const JoinInstr& in, std::vector<TrieNode*>& slots, std::size_t pc) {
    const std::size_t n = in.args.size();
    if (n == 0) engine_stop("call without terms");
    args_.clear();
    // The argument buffer is shared by all calls of the run. That works because it is refilled
    // here and no longer needed once the recursion starts.
    for (std::size_t j = 0; j + 1 < n; ++j) args_.push_back(in.arg_slots[j] ? tuple_[*in.arg_slots[j]] : in.arg_values[j]);
    const SpecializedPrimitive& p = *in.prim;
    std::optional<Value> r = p.primitive->apply(args_, p.input, p.output, nullptr);
    // A primitive without a result rejects the current bindings, so the search backtracks without
    // reaching later calls.
    if (!r) return false;
    if (in.arg_slots.back()) {
      Value& out = tuple_[*in.arg_slots.back()];
      if (in.check) {
        if (out.bits == kJoinPlaceholder) engine_stop("assertion failed: output variable is bound");
        // The output was bound earlier, by an intersection or a previous call, so the result acts
        // as a filter.
        if (out != *r) return false;
      } else {
        out = *r;
      }
    } else {
      if (!in.check) engine_stop("assertion failed: check");
      if (in.arg_values.back() != *r) return false;
    }
    return step(slots, pc + 1);
  }

  const JoinProgram& prog_;
  const CompiledQuery& q_;
  MatchCallback cb_;
  std::vector<Value> tuple_;
  std::vector<Value> args_;
  bool record_stats_;
};

}  // namespace

// Runs one join over the given ranges, one per function atom. The focus atom affects only the
// debug text; the ranges alone decide which rows take part. An atom with an empty range ends the
// pass before anything is logged.
void join_pass(const EGraph& egraph, std::optional<uint32_t> focus_atom, std::span<const TsRange> ranges,
               const CompiledQuery& q, bool include_subsumed, MatchCallback callback) {
  std::optional<JoinProgram> prog = build_join_program(egraph, q, ranges, include_subsumed);
  if (!prog) return;
  const auto start = std::chrono::steady_clock::now();
  const bool debug = log_enabled(LogLevel::Debug);
  if (debug) {
    std::string note = focus_atom ? "New atom: " + gj_atom_text(q.atoms[q.function_atoms[*focus_atom]])
                                  : std::string("Seminaive disabled");
    std::string vars, order;
    for (const auto& [v, info] : q.vars) vars += (vars.empty() ? "" : " ") + std::string(v.text());
    for (InternedSymbol v : prog->var_order) order += (order.empty() ? "" : " ") + std::string(v.text());
    log_write(LogLevel::Debug, kGjTarget,
              fmt::format("Query:\n{}\n{}\nTuple: {}\nJoin order: {}\nProgram\n{}", q.text(), note, vars, order,
                          prog->text()));
  }
  JoinRun run(*prog, q, callback, debug);
  std::vector<TrieNode*> slots(q.function_atoms.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::optional<uint32_t> col = prog->first_accessed_column[i];
    // No instruction touches an atom without an accessed column, such as one with no arguments, so
    // there is no column whose index could serve as its root.
    if (!col) {
      slots[i] = run.arena.delayed();
      continue;
    }
    const FunctionTable* t = egraph.function(q.atoms[q.function_atoms[i]].head.func().name);
    if (t == nullptr) engine_stop("no function table for an atom");
    std::size_t lo = 0, hi = 0;
    if (auto f = t->rows.first_row_at(ranges[i].lo)) {
      lo = *f;
      // No position for the upper bound means it lies beyond the newest timestamp, so the range
      // runs to the last row.
      hi = t->rows.first_row_at(ranges[i].hi).value_or(t->rows.row_count());
    }
    // The column indexes cover only rows below indexed_through; using them for a longer range
    // would miss the newest rows.
    if (hi > t->indexed_through) {
      slots[i] = run.arena.delayed();
      continue;
    }
    const std::size_t inside = hi > lo ? hi - lo : 0;
    const std::size_t outside = t->rows.row_count() - inside;
    // A column index spans the whole table, so it is used only when few rows lie outside the
    // range. With 900 rows inside, up to 112 may be outside; with fewer than 8 inside, none may.
    slots[i] = outside <= inside / 8 ? run.arena.view(t->indexes[*col]) : run.arena.delayed();
  }
  run.step(slots, 0);
  if (debug) {
    for (const auto& [stage, sizes] : run.stage_stats) {
      std::size_t total = 0;
      for (std::size_t s : sizes) total += s;
      log_write(LogLevel::Debug, kGjTarget, fmt::format("stage {} total cost {}", stage, total));
    }
  }
  const Duration took = Duration::since(start);
  if (debug)
    log_write(LogLevel::Debug, kGjTarget, fmt::format("Matched {} times (took {})", run.matches, duration_text(took)));
  // The time covers root selection and the callbacks as well as the search, but not building the
  // program. Exactly 1000 ms does not warn.
  if (took.whole_millis() > 1000 && log_enabled(LogLevel::Warn))
    log_write(LogLevel::Warn, kGjTarget, fmt::format("Query took a long time: {}", duration_text(took)));
}

void evaluate_query(EGraph& egraph, const CompiledQuery& q, uint32_t timestamp, bool include_subsumed,
                    MatchCallback callback) {
  // Without function atoms there are no rows to join: the primitive calls run once on an empty set
  // of slots, and the timestamp plays no part.
  if (q.function_atoms.empty()) {
    std::optional<JoinProgram> prog = build_join_program(egraph, q, {}, include_subsumed);
    if (!prog) return;
    JoinRun run(*prog, q, callback, false);
    std::vector<TrieNode*> slots;
    run.step(slots, 0);
    return;
  }
  for (uint32_t i : q.function_atoms) {
    const QueryAtom& a = q.atoms[i];
    for (const AtomArg& x : a.args)
      if (x.kind == AtomArg::Kind::Global) gj_global_stop();
    // The column indexes are a cache of the rows: bringing them up to date changes no answer
    // and lets the passes below read the table's own indexes instead of scanning its rows.
    if (FunctionTable* t = egraph.function(a.head.func().name)) t->update_value_indexes(t->rows.row_count());
  }
  std::vector<TsRange> ranges(q.function_atoms.size(), kFullRange);
  if (egraph.semi_naive) {
    // Atoms before i see only old rows, atom i only rows from timestamp on, and later atoms all
    // rows. With three atoms the passes are new-all-all, old-new-all and old-old-new, so a
    // combination of rows is met only in the pass of its first new row, and one made of old rows
    // alone in none. At timestamp 0 the old range is empty, so only the first pass can match.
    for (uint32_t i = 0; i < ranges.size(); ++i) {
      ranges[i] = TsRange{timestamp, kFullRange.hi};
      join_pass(egraph, i, ranges, q, include_subsumed, callback);
      ranges[i] = TsRange{0, timestamp};
    }
  } else {
    // Without semi-naive evaluation a single pass covers all rows, and combinations already found
    // in earlier evaluations are reported again.
    join_pass(egraph, std::nullopt, ranges, q, include_subsumed, callback);
  }
}

// Maps resolved call heads and variables back to their names throughout each expression tree.
// Equalities keep both sides and their span; other facts carry just their expression, held in lhs.
std::vector<Fact> unresolve_facts(std::span<const ResolvedFact> facts) {
  auto expr = [](const ResolvedExpr& e) {
    return ResolvedExpr::map_tree(e, [](const CallHead& h) { return h.name(); },
                                  [](const ResolvedVar& v) { return v.name; });
  };
  std::vector<Fact> out;
  out.reserve(facts.size());
  for (const ResolvedFact& f : facts) {
    if (f.kind == ResolvedFact::Kind::Eq)
      out.push_back(Fact::eq(f.span, expr(f.lhs), expr(f.rhs)));
    else
      out.push_back(Fact::fact(expr(f.lhs)));
  }
  return out;
}

}  // namespace talvoro::egraph
