// Query compilation (the compiled query and the join program) and generic join.
#include "gj.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "actions.hpp"
#include "ast/text.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "report.hpp"
#include "trie.hpp"

namespace talvoro::egraph {

namespace {
constexpr uint64_t kJoinPlaceholder = 1234567890;
constexpr const char* kGjTarget = "brisel::gj";

[[noreturn]] void gj_global_stop() { engine_stop("Globals should have been desugared"); }

AtomArg gj_name_arg(const ResolvedAtomArg& a) {
  switch (a.kind) {
    case ResolvedAtomArg::Kind::Var: return AtomArg::variable(a.span, a.var.name);
    case ResolvedAtomArg::Kind::Literal: return AtomArg::literal(a.span, a.lit);
    case ResolvedAtomArg::Kind::Global: break;
  }
  return AtomArg::global(a.span, a.var.name);
}

}  // namespace

std::size_t CompiledQuery::slot_of(InternedSymbol var) const {
  auto it = vars.find(var);
  if (it == vars.end()) engine_stop(fmt::format("variable {} not found in query", var.text()));
  return static_cast<std::size_t>(it - vars.begin());
}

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
  for (ResolvedAtom& a : atoms) {
    QueryAtom c;
    c.span = std::move(a.span);
    c.head = std::move(a.head);
    c.args.reserve(a.args.size());
    for (const ResolvedAtomArg& x : a.args) c.args.push_back(gj_name_arg(x));
    q.atoms.push_back(std::move(c));
  }
  return q;
}

namespace {

std::string gj_atom_text(const QueryAtom& a) {
  std::string out = "(";
  out += a.head.name().text();
  for (const AtomArg& x : a.args) {
    out += ' ';
    write_atom_arg(out, x);
  }
  out += ") ";
  return out;
}

std::string gj_prim_debug(const SpecializedPrimitive& p) {
  std::string out = fmt::format("SpecializedPrimitive {{ primitive: Prim({}), input: [", p.primitive->name().text());
  for (std::size_t i = 0; i < p.input.size(); ++i) out += (i ? ", " : "") + std::string(p.input[i]->name().text());
  out += fmt::format("], output: {} }}", p.output->name().text());
  return out;
}

}  // namespace

std::string CompiledQuery::text() const {
  std::string out;
  for (uint32_t i : function_atoms) out += gj_atom_text(atoms[i]) + "\n";
  if (!primitive_atoms.empty()) {
    out += "where \n";
    for (uint32_t i : primitive_atoms) {
      const QueryAtom& a = atoms[i];
      out += "(";
      out += a.head.name().text();
      for (const AtomArg& x : a.args) {
        out += ' ';
        write_atom_arg(out, x);
      }
      out += ")\n";
    }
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
  return out;
}

std::optional<JoinProgram> build_join_program(const EGraph& egraph, const CompiledQuery& q,
                                              std::span<const TsRange> ranges, bool include_subsumed) {
  const std::size_t natoms = q.function_atoms.size();
  if (ranges.size() != natoms) engine_stop("one timestamp range per function atom");
  // Sizes first: a function atom without rows in its range means no program.
  std::vector<const FunctionTable*> tables(natoms);
  std::vector<uint64_t> sizes(natoms);
  for (std::size_t i = 0; i < natoms; ++i) {
    const QueryAtom& a = q.atoms[q.function_atoms[i]];
    const FunctionTable* t = egraph.function(a.head.func().name);
    if (t == nullptr) engine_stop(fmt::format("no function table named {}", a.head.func().name.text()));
    tables[i] = t;
    auto [b, e] = t->rows.range_between(ranges[i].lo, ranges[i].hi);
    sizes[i] = e - b;
    if (sizes[i] == 0) return std::nullopt;
  }

  // Occurrences (distinct atoms, ascending) and constants per atom; column constraints per atom.
  struct VarStats {
    InternedSymbol var;
    std::vector<uint32_t> occurrences;
    uint64_t intersected = 0;
    uint64_t size_estimate = 0;
  };
  tsl::ordered_map<InternedSymbol, VarStats> stats;
  std::vector<std::vector<std::pair<uint32_t, Value>>> constants(natoms);
  std::vector<std::shared_ptr<const std::vector<ColumnConstraint>>> constraints(natoms);
  for (std::size_t i = 0; i < natoms; ++i) {
    const QueryAtom& a = q.atoms[q.function_atoms[i]];
    auto cs = std::make_shared<std::vector<ColumnConstraint>>();
    for (std::size_t p = 0; p < a.args.size(); ++p) {
      const AtomArg& x = a.args[p];
      switch (x.kind) {
        case AtomArg::Kind::Var: {
          auto& s = stats[x.var];
          s.var = x.var;
          s.occurrences.push_back(static_cast<uint32_t>(i));
          for (std::size_t j = 0; j < p; ++j)
            if (a.args[j].is_var() && a.args[j].var == x.var) {
              cs->push_back(ColumnConstraint{false, static_cast<uint32_t>(j), static_cast<uint32_t>(p), {}});
              break;
            }
          break;
        }
        case AtomArg::Kind::Literal: {
          const Value v = literal_value(x.lit);
          constants[i].emplace_back(static_cast<uint32_t>(p), v);
          cs->push_back(ColumnConstraint{true, static_cast<uint32_t>(p), 0, v});
          break;
        }
        case AtomArg::Kind::Global:
          gj_global_stop();
      }
    }
    constraints[i] = std::move(cs);
  }
  for (auto it = stats.begin(); it != stats.end(); ++it) {
    VarStats& s = it.value();
    std::sort(s.occurrences.begin(), s.occurrences.end());
    s.occurrences.erase(std::unique(s.occurrences.begin(), s.occurrences.end()), s.occurrences.end());
    if (s.occurrences.empty()) engine_stop("assertion failed: !info.occurences.is_empty()");
    uint64_t m = UINT64_MAX;
    for (uint32_t o : s.occurrences) m = std::min(m, sizes[o]);
    s.size_estimate = m;
  }

  // The join order: most atoms, then most intersections with ordered variables, then the
  // smallest size estimate, then the greatest symbol id.
  std::vector<VarStats> order;
  std::vector<VarStats> remaining;
  remaining.reserve(stats.size());
  for (auto& [k, s] : stats) remaining.push_back(s);
  auto key_of = [](const VarStats& s) {
    return std::make_tuple(static_cast<uint64_t>(s.occurrences.size()), s.intersected,
                           -static_cast<int64_t>(s.size_estimate), s.var.id());
  };
  while (!remaining.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < remaining.size(); ++i)
      if (key_of(remaining[i]) > key_of(remaining[best])) best = i;
    if (log_enabled(LogLevel::Debug)) {
      std::string text = "Variable costs: ";
      for (const VarStats& s : remaining)
        text += fmt::format("\n({}, {}, {}, {}) {}", s.occurrences.size(), s.intersected,
                            -static_cast<int64_t>(s.size_estimate), s.var.id(), s.var.text());
      log_write(LogLevel::Debug, kGjTarget, text);
    }
    VarStats chosen = std::move(remaining[best]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    for (uint32_t atom : chosen.occurrences)
      for (const AtomArg& x : q.atoms[q.function_atoms[atom]].args)
        if (x.is_var())
          for (VarStats& r : remaining)
            if (r.var == x.var) ++r.intersected;
    order.push_back(std::move(chosen));
  }

  JoinProgram prog;
  prog.first_accessed_column.assign(natoms, std::nullopt);
  auto access = [&](uint32_t atom, uint32_t column) {
    if (!prog.first_accessed_column[atom]) prog.first_accessed_column[atom] = column;
    TrieAccess a;
    a.function = tables[atom];
    a.lo = ranges[atom].lo;
    a.hi = ranges[atom].hi;
    a.column = column;
    a.include_subsumed = include_subsumed;
    a.constraints = constraints[atom];
    return a;
  };
  for (uint32_t i = 0; i < natoms; ++i)
    for (const auto& [p, v] : constants[i]) {
      JoinInstr c;
      c.kind = JoinInstr::Kind::ConstrainConstant;
      c.index = i;
      c.val = v;
      c.access = access(i, p);
      prog.instrs.push_back(std::move(c));
    }
  for (VarStats& s : order) {
    JoinInstr in;
    in.kind = JoinInstr::Kind::Intersect;
    in.value_idx = static_cast<uint32_t>(q.slot_of(s.var));
    in.var = s.var;
    in.intersected = s.intersected;
    in.size_estimate = s.size_estimate;
    for (uint32_t atom : s.occurrences) {
      const auto& args = q.atoms[q.function_atoms[atom]].args;
      uint32_t col = 0;
      while (!(args[col].is_var() && args[col].var == s.var)) ++col;
      in.accesses.emplace_back(atom, access(atom, col));
    }
    in.occurrences = std::move(s.occurrences);
    prog.var_order.push_back(s.var);
    prog.instrs.push_back(std::move(in));
  }

  // Primitive calls, each once its inputs are bound.
  absl::flat_hash_set<InternedSymbol> bound;
  for (InternedSymbol v : prog.var_order) bound.insert(v);
  std::vector<uint32_t> pending(q.primitive_atoms.begin(), q.primitive_atoms.end());
  while (!pending.empty()) {
    std::size_t ready = pending.size();
    for (std::size_t k = 0; k < pending.size() && ready == pending.size(); ++k) {
      const QueryAtom& a = q.atoms[pending[k]];
      if (a.args.empty()) engine_stop("assertion failed: !p.args.is_empty()");
      bool ok = true;
      for (std::size_t j = 0; j + 1 < a.args.size(); ++j) {
        const AtomArg& x = a.args[j];
        if (x.kind == AtomArg::Kind::Global) gj_global_stop();
        if (x.is_var() && !bound.contains(x.var)) ok = false;
      }
      if (ok) ready = k;
    }
    if (ready == pending.size()) {
      std::string text;
      for (uint32_t i : pending) text += gj_atom_text(q.atoms[i]);
      engine_stop("cycle " + text);
    }
    const QueryAtom& a = q.atoms[pending[ready]];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(ready));
    JoinInstr c;
    c.kind = JoinInstr::Kind::Call;
    c.prim = std::shared_ptr<const SpecializedPrimitive>(std::shared_ptr<void>{}, &a.head.primitive());
    c.args = a.args;
    const AtomArg& last = a.args.back();
    if (last.kind == AtomArg::Kind::Global) gj_global_stop();
    c.check = !(last.is_var() && !bound.contains(last.var));
    if (last.is_var()) bound.insert(last.var);
    for (const AtomArg& x : a.args) {
      if (x.is_var()) {
        c.arg_slots.emplace_back(static_cast<uint32_t>(q.slot_of(x.var)));
        c.arg_values.push_back(Value{});
      } else {
        c.arg_slots.emplace_back(std::nullopt);
        c.arg_values.push_back(literal_value(x.lit));
      }
    }
    prog.instrs.push_back(std::move(c));
  }

  // The construction guarantees these; a violation is an internal error.
  std::vector<bool> valid(q.vars.size(), false);
  for (const JoinInstr& in : prog.instrs) {
    if (in.kind == JoinInstr::Kind::Intersect) {
      if (valid[in.value_idx]) engine_stop("assertion failed: !tuple_valid[*value_idx]");
      valid[in.value_idx] = true;
    } else if (in.kind == JoinInstr::Kind::Call) {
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

  bool step(std::vector<TrieNode*>& slots, std::size_t pc) {
    if (pc == prog_.instrs.size()) {
      ++matches;
      return cb_(tuple_);
    }
    const JoinInstr& in = prog_.instrs[pc];
    switch (in.kind) {
      case JoinInstr::Kind::ConstrainConstant: {
        TrieNode* sub = trie_get(*slots[in.index], in.access, in.val, arena);
        if (sub == nullptr) return false;
        TrieNode* saved = slots[in.index];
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
  bool intersect(const JoinInstr& in, std::vector<TrieNode*>& slots, std::size_t pc) {
    const auto& acc = in.accesses;
    if (acc.empty()) engine_stop("intersect without accesses");
    if (record_stats_) {
      std::size_t largest = 0;
      for (const auto& [atom, a] : acc) largest = std::max(largest, trie_size(*slots[atom]));
      stage_stats[pc].push_back(largest);
    }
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
    std::vector<TrieNode*> copy = slots;
    TrieNode* iter = slots[ia];
    trie_force(*iter, iacc, arena);
    for (std::size_t k = 0; k < iter->children.size(); ++k) {
      checkpoint();
      const auto& [key, child] = iter->children.entries()[k];
      copy[ia] = child;
      bool all = true;
      for (const auto& [atom, a] : acc) {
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
    for (std::size_t j = 0; j + 1 < n; ++j) args_.push_back(in.arg_slots[j] ? tuple_[*in.arg_slots[j]] : in.arg_values[j]);
    const SpecializedPrimitive& p = *in.prim;
    std::optional<Value> r = p.primitive->apply(args_, p.input, p.output, nullptr);
    if (!r) return false;
    if (in.arg_slots.back()) {
      Value& out = tuple_[*in.arg_slots.back()];
      if (in.check) {
        if (out.bits == kJoinPlaceholder) engine_stop("assertion failed: output variable is bound");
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
    if (!col) {
      slots[i] = run.arena.delayed();
      continue;
    }
    const FunctionTable* t = egraph.function(q.atoms[q.function_atoms[i]].head.func().name);
    if (t == nullptr) engine_stop("no function table for an atom");
    std::size_t lo = 0, hi = 0;
    if (auto f = t->rows.first_row_at(ranges[i].lo)) {
      lo = *f;
      hi = t->rows.first_row_at(ranges[i].hi).value_or(t->rows.row_count());
    }
    if (hi > t->indexed_through) {
      slots[i] = run.arena.delayed();
      continue;
    }
    const std::size_t inside = hi > lo ? hi - lo : 0;
    const std::size_t outside = t->rows.row_count() - inside;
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
  if (took.whole_millis() > 1000 && log_enabled(LogLevel::Warn))
    log_write(LogLevel::Warn, kGjTarget, fmt::format("Query took a long time: {}", duration_text(took)));
}

void evaluate_query(EGraph& egraph, const CompiledQuery& q, uint32_t timestamp, bool include_subsumed,
                    MatchCallback callback) {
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
    for (uint32_t i = 0; i < ranges.size(); ++i) {
      ranges[i] = TsRange{timestamp, kFullRange.hi};
      join_pass(egraph, i, ranges, q, include_subsumed, callback);
      ranges[i] = TsRange{0, timestamp};
    }
  } else {
    join_pass(egraph, std::nullopt, ranges, q, include_subsumed, callback);
  }
}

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
