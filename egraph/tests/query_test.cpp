// Rule lowering, query compilation, lazy tries and generic join; the join against a nested-loop
// evaluation on random relations, extraction against exhaustive enumeration, and the rebuild
// against a naive congruence closure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ast/text.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "trie.hpp"

namespace talvoro::egraph::query_test {

namespace {

std::vector<std::string> query_run(EGraph& g, std::string_view text) {
  auto r = run_program_text(g, std::nullopt, text);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r.value_or(std::vector<std::string>{});
}

// The facts of "(check facts...)" lowered and compiled as a rule body.
CompiledQuery query_compile(EGraph& g, std::string_view facts) {
  auto cmds = front_end_commands(g, std::nullopt, "(check " + std::string(facts) + ")");
  if (!cmds) ADD_FAILURE() << cmds.error().to_string();
  ResolvedRule rule;
  rule.body = cmds->at(0).facts;
  auto core = lower_rule_to_core(rule, g.type_info, g.parser.fresh);
  if (!core) ADD_FAILURE() << core.error().to_string();
  BoundVars vars = collect_query_vars(core->body);
  return compile_query(std::move(core->body), vars);
}

using Tuples = std::vector<std::vector<uint64_t>>;

// Every assignment of the query over rows in the given ranges, by nested loops over the rows of
// each function atom (stale rows skipped, subsumed ones by request), then the primitive atoms in
// query order.
Tuples query_nested_loop(const EGraph& g, const CompiledQuery& q, std::span<const TsRange> ranges, bool subsumed) {
  Tuples out;
  const std::size_t nf = q.function_atoms.size();
  std::vector<std::size_t> pick(nf, 0);
  std::vector<const FunctionTable*> tables;
  for (uint32_t i : q.function_atoms) tables.push_back(g.function(q.atoms[i].head.func().name));
  auto visible = [&](std::size_t atom, std::size_t pos) {
    const Row& r = tables[atom]->rows.row(pos);
    return r.live() && (subsumed || !r.out.subsumed) && r.out.ts >= ranges[atom].lo && r.out.ts < ranges[atom].hi;
  };
  for (;;) {
    bool ok = true;
    for (std::size_t a = 0; a < nf && ok; ++a) ok = pick[a] < tables[a]->rows.row_count() && visible(a, pick[a]);
    if (ok) {
      std::map<InternedSymbol, uint64_t, bool (*)(InternedSymbol, InternedSymbol)> bound(
          [](InternedSymbol x, InternedSymbol y) { return x.id() < y.id(); });
      auto bind = [&](const AtomArg& x, Value v) {
        if (x.kind == AtomArg::Kind::Literal) return literal_value(x.lit) == v;
        auto [it, fresh] = bound.insert({x.var, v.bits});
        return fresh || it->second == v.bits;
      };
      for (std::size_t a = 0; a < nf && ok; ++a) {
        const QueryAtom& atom = q.atoms[q.function_atoms[a]];
        const Row& row = tables[a]->rows.row(pick[a]);
        for (std::size_t c = 0; c < atom.args.size() && ok; ++c)
          ok = bind(atom.args[c], FunctionTable::column_value(row, c, tables[a]->arity()));
      }
      for (uint32_t p : q.primitive_atoms) {
        if (!ok) break;
        const QueryAtom& atom = q.atoms[p];
        std::vector<Value> args;
        for (std::size_t c = 0; c + 1 < atom.args.size(); ++c) {
          const AtomArg& x = atom.args[c];
          args.push_back(x.kind == AtomArg::Kind::Literal ? literal_value(x.lit) : Value{bound.at(x.var)});
        }
        const SpecializedPrimitive& sp = atom.head.primitive();
        auto r = sp.primitive->apply(args, sp.input, sp.output, nullptr);
        ok = r.has_value() && bind(atom.args.back(), *r);
      }
      if (ok) {
        std::vector<uint64_t> t;
        for (const auto& [v, info] : q.vars) t.push_back(bound.at(v));
        out.push_back(std::move(t));
      }
    }
    std::size_t a = 0;
    while (a < nf) {
      if (++pick[a] < tables[a]->rows.row_count()) break;
      pick[a] = 0;
      ++a;
    }
    if (a == nf) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

Tuples query_join(const EGraph& g, const CompiledQuery& q, std::span<const TsRange> ranges, bool subsumed) {
  Tuples out;
  join_pass(g, std::nullopt, ranges, q, subsumed, [&](std::span<const Value> t) {
    std::vector<uint64_t> v;
    for (Value x : t) v.push_back(x.bits);
    out.push_back(std::move(v));
    return false;
  });
  std::sort(out.begin(), out.end());
  return out;
}

// The extractor's passes as written: every live, unsubsumed row of every extractable function
// with an e-class output, in order, until a pass changes nothing; terms as text.
std::map<uint64_t, std::pair<Cost, std::string>> query_reference_extraction(EGraph& g) {
  std::map<uint64_t, std::pair<Cost, std::string>> best;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [name, f] : g.functions) {
      if (f.decl->unextractable || !f.output_sort->is_eq_sort()) continue;
      for (std::size_t p = 0; p < f.rows.row_count(); ++p) {
        const Row& r = f.rows.row(p);
        if (!r.live() || r.out.subsumed) continue;
        Cost cost = f.decl->cost.value_or(1);
        std::string text = "(" + std::string(name.text());
        bool ok = true;
        for (std::size_t i = 0; i < r.inputs.size() && ok; ++i) {
          if (f.input_sorts[i]->is_eq_sort()) {
            auto it = best.find(g.union_find.find(r.inputs[i].bits));
            if (it == best.end()) {
              ok = false;
              break;
            }
            cost = saturating_add(cost, it->second.first);
            text += " " + it->second.second;
          } else {
            cost = saturating_add(cost, 1);
            text += " " + std::to_string(static_cast<int64_t>(r.inputs[i].bits));
          }
        }
        if (!ok) continue;
        text += ")";
        const uint64_t out = g.union_find.find(r.out.value.bits);
        auto it = best.find(out);
        if (it == best.end() || cost < it->second.first) {
          best[out] = {cost, text};
          changed = true;
        }
      }
    }
  }
  return best;
}

}  // namespace

TEST(EgraphLowerRule, FlatteningAndEqualities) {
  EGraph g = new_egraph();
  query_run(g, "(function f (i64 i64) i64 :no-merge) (function h (i64) i64 :no-merge) (relation R (i64))");
  auto lower = [&](std::string_view facts, std::string_view actions) {
    std::string text = "(rule (" + std::string(facts) + ") (" + std::string(actions) + "))";
    auto cmds = front_end_commands(g, std::nullopt, text);
    EXPECT_TRUE(cmds.has_value()) << cmds.error().to_string();
    auto core = lower_rule_to_core(*cmds->at(0).rule, g.type_info, g.parser.fresh);
    EXPECT_TRUE(core.has_value());
    return *core;
  };
  // (f x y) is one atom f(x, y, v); the body's variables are x, y, v.
  CoreRule one = lower("(f x y)", "");
  ASSERT_EQ(one.body.size(), 1u);
  EXPECT_EQ(one.body[0].args.size(), 3u);
  BoundVars vars = collect_query_vars(one.body);
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars.begin()->name.text(), "x");
  // (= x 3): x becomes the literal 3 everywhere and the head binds x := 3 first.
  CoreRule eq = lower("(R x) (= x 3)", "(R x)");
  ASSERT_EQ(eq.body.size(), 1u);
  EXPECT_EQ(eq.body[0].args[0].kind, ResolvedAtomArg::Kind::Literal);
  ASSERT_FALSE(eq.head.empty());
  EXPECT_EQ(eq.head[0].kind, ResolvedCoreAction::Kind::LetTerm);
  EXPECT_EQ(eq.head[0].var.name.text(), "x");
  // (= a b) (= b c): a is replaced by b, then b by c; the head binds b := c, then a := b.
  CoreRule chain = lower("(R a) (R b) (R c) (= a b) (= b c)", "");
  ASSERT_GE(chain.head.size(), 2u);
  EXPECT_EQ(chain.head[0].var.name.text(), "b");
  EXPECT_EQ(chain.head[0].a.var.name.text(), "c");
  EXPECT_EQ(chain.head[1].var.name.text(), "a");
  EXPECT_EQ(chain.head[1].a.var.name.text(), "b");
  // (= 1 1) disappears; (= 1 2) becomes value-eq(1, 2, ()).
  EXPECT_TRUE(lower("(= 1 1)", "").body.empty());
  CoreRule ne = lower("(= 1 2)", "");
  ASSERT_EQ(ne.body.size(), 1u);
  EXPECT_EQ(ne.body[0].head.name().text(), "value-eq");
  EXPECT_EQ(ne.body[0].args[2].lit.kind(), Literal::Kind::Unit);
  // A nested call's atom comes first; the outer call's variable was drawn first.
  CoreRule nested = lower("(h (h x))", "");
  ASSERT_EQ(nested.body.size(), 2u);
  const std::string inner(nested.body[0].args[1].var.name.text()), outer(nested.body[1].args[1].var.name.text());
  EXPECT_LT(std::stoi(outer.substr(2)), std::stoi(inner.substr(2)));
  EXPECT_TRUE(lower("", "").body.empty());
}

TEST(EgraphQueryCompile, ConstraintsOrderAndCalls) {
  EGraph g = new_egraph();
  query_run(g, "(relation P (i64 i64)) (relation T (i64 i64 i64)) (relation Big (i64)) (relation Small (i64))"
               "(P 1 1) (P 2 3) (T 4 4 4) (Big 1) (Big 2) (Big 3) (Small 1)");
  const TsRange full[] = {kFullRange, kFullRange, kFullRange};
  // P(x, x): constraint (0, 1); T(x, x, x): (0, 1) and (0, 2).
  CompiledQuery pxx = query_compile(g, "(P x x)");
  ASSERT_EQ(pxx.atom_plans[0].constraints.size(), 1u);
  EXPECT_EQ(pxx.atom_plans[0].constraints[0].first, 0u);
  EXPECT_EQ(pxx.atom_plans[0].constraints[0].second, 1u);
  EXPECT_EQ(query_join(g, pxx, std::span(full, 1), false).size(), 1u);
  CompiledQuery txxx = query_compile(g, "(T x x x)");
  ASSERT_EQ(txxx.atom_plans[0].constraints.size(), 2u);
  EXPECT_EQ(txxx.atom_plans[0].constraints[1].first, 0u);
  EXPECT_EQ(txxx.atom_plans[0].constraints[1].second, 2u);
  // P(2, y): a constant first, on column 0, which is the atom's first accessed column.
  CompiledQuery p2y = query_compile(g, "(P 2 y)");
  auto prog = build_join_program(g, p2y, std::span(full, 1), false);
  ASSERT_TRUE(prog.has_value());
  EXPECT_EQ(prog->instrs[0].kind, JoinInstr::Kind::ConstrainConstant);
  EXPECT_EQ(prog->instrs[0].access.column, 0u);
  EXPECT_EQ(prog->first_accessed_column[0], 0u);
  EXPECT_EQ(prog->instrs[0].text(), " ConstrainConstant 0 P.0 = Value { bits: 2 }\n");
  // Equal atoms and intersections: the smaller size estimate goes first.
  CompiledQuery sizes = query_compile(g, "(Big a) (Small b)");
  auto order = build_join_program(g, sizes, std::span(full, 2), false);
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->instrs[0].accesses[0].first, 1u);  // a variable of Small
  // A primitive whose result is already bound checks it; one that binds a new variable used by
  // a later primitive is scheduled first.
  CompiledQuery prims = query_compile(g, "(P x y) (= z (+ w 1)) (= w (+ x 1)) (= y (+ x 1))");
  ASSERT_EQ(prims.calls->size(), 3u);
  for (const JoinInstr& c : *prims.calls) {
    const bool binds_w = c.args.back().is_var() && c.args.back().var.text() == "w";
    if (binds_w) {
      EXPECT_FALSE(c.check);
    }
  }
  EXPECT_EQ(query_join(g, prims, std::span(full, 1), false).size(), 1u);
  // A range (lo, lo) leaves no rows: no program.
  const TsRange empty[] = {TsRange{0, 0}};
  EXPECT_FALSE(build_join_program(g, pxx, empty, false).has_value());
  // A query of primitives only runs once, without tries.
  CompiledQuery arith = query_compile(g, "(= 3 (+ 1 2))");
  EXPECT_TRUE(arith.function_atoms.empty());
  int calls = 0;
  evaluate_query(g, arith, 0, false, [&](std::span<const Value>) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
}

TEST(EgraphTrie, ForcingAndProbing) {
  EGraph g = new_egraph();
  query_run(g, "(function f (i64 i64) i64 :no-merge)");
  FunctionTable& f = *g.function(InternedSymbol("f"));
  // Rows at timestamps 0, 1, 2, 3: (k, k % 2) -> 10 k; row 1 stale, row 2 subsumed.
  for (uint32_t k = 0; k < 4; ++k)
    f.rows.insert_row(std::vector<Value>{Value{k}, Value{k % 2}}, Value{10 * k}, k);
  f.rows.remove_row(std::vector<Value>{Value{1}, Value{1}}, 3);
  f.rows.lookup_row(std::vector<Value>{Value{2}, Value{0}})->subsumed = true;
  f.update_value_indexes(f.rows.row_count());
  TrieArena arena;
  TrieAccess a{&f, 1, 4, 1, false, nullptr};
  TrieNode* all = arena.delayed();
  trie_force(*all, a, arena);
  // Rows in [1, 4), live and not subsumed: only (3, 1).
  ASSERT_EQ(trie_size(*all), 1u);
  EXPECT_EQ(all->children.entries()[0].first.bits, 1u);
  TrieAccess with_sub{&f, 0, 4, 2, true, nullptr};
  TrieNode* out = arena.delayed();
  trie_force(*out, with_sub, arena);  // keyed by the output column
  EXPECT_EQ(trie_size(*out), 3u);
  // A column-index view answers a probe without forcing; a key whose rows all fail is absent
  // and leaves the view unchanged.
  TrieNode* view = arena.view(f.indexes[0]);
  EXPECT_EQ(trie_size(*view), 3u);  // the removed row's key is not indexed
  EXPECT_NE(trie_get(*view, a, Value{3}, arena), nullptr);
  EXPECT_EQ(trie_get(*view, a, Value{0}, arena), nullptr);  // its only row is older than the range
  EXPECT_EQ(view->state, TrieNode::State::View);
  EXPECT_EQ(view->children.size(), 1u);
  const std::vector<ColumnConstraint> three{{true, 0, 0, Value{3}}};
  TrieAccess constrained{&f, 0, 4, 1, false, &three};
  TrieNode* c = arena.delayed();
  trie_force(*c, constrained, arena);
  EXPECT_EQ(trie_size(*c), 1u);
}

TEST(EgraphGenericJoin, MatchesNestedLoopsInEveryPass) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 6; ++round) {
    EGraph g = new_egraph();
    query_run(g, "(relation E (i64 i64)) (relation L (i64))");
    FunctionTable* e = g.function(InternedSymbol("E"));
    FunctionTable* l = g.function(InternedSymbol("L"));
    // Rows written at timestamps 0..4, a few of them later deleted or subsumed; skewed rounds
    // draw most edges from one vertex.
    const bool skewed = round % 2 == 1;
    for (uint32_t ts = 0; ts < 5; ++ts) {
      for (int k = 0; k < 7; ++k) {
        const uint64_t a = skewed && rng() % 2 ? 0 : rng() % 6, b = rng() % 6;
        e->rows.insert_row(std::vector<Value>{Value{a}, Value{b}}, kUnitValue, ts);
        if (k % 3 == 0) l->rows.insert_row(std::vector<Value>{Value{a}}, kUnitValue, ts);
      }
      if (ts == 3) {
        e->rows.remove_row(std::vector<Value>{e->rows.row(0).inputs[0], e->rows.row(0).inputs[1]}, ts);
        if (RowOutput* r = e->rows.lookup_row(std::vector<Value>{e->rows.row(2).inputs[0], e->rows.row(2).inputs[1]}))
          r->subsumed = true;
      }
    }
    g.timestamp = 5;
    for (const char* facts : {"(E a b) (E b c) (E a c)", "(E a a) (L a)", "(E a b) (E b 2) (L b) (< a b)",
                              "(E a b) (E b c) (E c a) (L a) (!= a c)"}) {
      CompiledQuery q = query_compile(g, facts);
      const std::size_t n = q.function_atoms.size();
      for (bool subsumed : {false, true}) {
        for (uint32_t cut = 0; cut <= 5; ++cut) {
          std::vector<TsRange> ranges(n, kFullRange);
          for (std::size_t i = 0; i < n; ++i) {
            ranges[i] = TsRange{cut, kFullRange.hi};
            EXPECT_EQ(query_join(g, q, ranges, subsumed), query_nested_loop(g, q, ranges, subsumed))
                << facts << " pass " << i << " cut " << cut;
            ranges[i] = TsRange{0, cut};
          }
        }
      }
    }
  }
}

TEST(EgraphExtract, CheapestTermsAgainstEnumeration) {
  std::mt19937_64 rng(777);
  for (int round = 0; round < 40; ++round) {
    EGraph g = new_egraph();
    query_run(g, "(datatype T (Leaf i64 :cost 3) (U T :cost 2) (B T T :cost 1) (Z T :cost 0)) (constructor Hidden (T) T :unextractable)");
    // Random terms, kept as text, then random unions; some unions close cycles.
    std::vector<std::string> terms;
    for (int k = 0; k < 12; ++k) {
      std::string t;
      const int kind = terms.empty() ? 0 : static_cast<int>(rng() % 5);
      auto any = [&] { return terms[rng() % terms.size()]; };
      switch (kind) {
        case 0: t = "(Leaf " + std::to_string(rng() % 4) + ")"; break;
        case 1: t = "(U " + any() + ")"; break;
        case 2: t = "(B " + any() + " " + any() + ")"; break;
        case 3: t = "(Z " + any() + ")"; break;
        default: t = "(Hidden " + any() + ")"; break;
      }
      terms.push_back(t);
    }
    std::string program;
    for (const std::string& t : terms) program += t + "\n";
    for (int k = 0; k < 6; ++k) program += "(union " + terms[rng() % terms.size()] + " " + terms[rng() % terms.size()] + ")\n";
    query_run(g, program);
    ASSERT_TRUE(rebuild(g).has_value());
    // Exhaustive minimum by term depth: after d rounds every class has the least cost of its
    // terms of depth at most d; d up to the number of classes reaches every acyclic term.
    std::map<uint64_t, Cost> best;
    const Cost cost_of[] = {3, 2, 1, 0};
    const char* heads[] = {"Leaf", "U", "B", "Z"};
    for (std::size_t depth = 0; depth < 40; ++depth) {
      std::map<uint64_t, Cost> next = best;
      for (int h = 0; h < 4; ++h) {
        const FunctionTable& f = *g.function(InternedSymbol(heads[h]));
        for (std::size_t p = 0; p < f.rows.row_count(); ++p) {
          const Row& r = f.rows.row(p);
          if (!r.live()) continue;
          Cost c = cost_of[h] + (h == 0 ? 1 : 0);
          bool ok = true;
          for (std::size_t i = 0; h > 0 && i < r.inputs.size(); ++i) {
            auto it = best.find(g.union_find.find(r.inputs[i].bits));
            if (it == best.end()) ok = false;
            else c += it->second;
          }
          if (!ok) continue;
          const uint64_t cls = g.union_find.find(r.out.value.bits);
          if (!next.contains(cls) || c < next[cls]) next[cls] = c;
        }
      }
      best = std::move(next);
    }
    // Every class's cost and term, ties included, are those of the passes as written.
    {
      TermDag dag;
      Extractor ex(g, dag);
      const auto reference = query_reference_extraction(g);
      ASSERT_EQ(ex.costs.size(), reference.size());
      for (const auto& [cls, entry] : ex.costs) {
        ASSERT_TRUE(reference.contains(cls));
        EXPECT_EQ(entry.first, reference.at(cls).first);
        EXPECT_EQ(dag.to_text(entry.second), reference.at(cls).second);
      }
    }
    for (const std::string& t : terms) {
      // The class of the term: evaluate it as an expression.
      auto cmds = front_end_commands(g, std::nullopt, "(extract " + t + ")");
      ASSERT_TRUE(cmds.has_value());
      auto r = execute_command(g, cmds->at(0));
      const uint64_t cls = [&] {
        BoundVars bound;
        ResolvedExpr e = cmds->at(0).action->e1;
        auto lowered = resolve_expr(e, g.type_info, bound, g.parser.fresh);
        ActionProgram p = compile_expr_with_actions({}, lowered->actions, lowered->term);
        std::vector<Value> stack;
        EXPECT_TRUE(run_action_program(g, p, {}, stack).has_value());
        return g.union_find.find(stack.back().bits);
      }();
      if (!best.contains(cls)) {
        EXPECT_FALSE(r.has_value()) << t;
        continue;
      }
      ASSERT_TRUE(r.has_value()) << t << ": " << r.error().to_string();
      const auto& report = std::get<ExtractReport::BestTerm>(g.last_extract_report->report);
      EXPECT_EQ(report.cost, best.at(cls)) << t;
      const std::string text = report.dag.to_text(report.term);
      EXPECT_EQ(text.find("Hidden"), std::string::npos);
      ASSERT_TRUE(run_program_text(g, std::nullopt, "(check (= " + text + " " + t + "))").has_value()) << text << " " << t;
    }
  }
  // Equal costs: the node met first (earlier function, then earlier row) stays.
  EGraph g = new_egraph();
  EXPECT_EQ(query_run(g, "(datatype T (A) (C) (D)) (C) (A) (union (C) (A)) (extract (A))"),
            std::vector<std::string>{"(A)"});
  // Cost saturates; a variants list stops at the limit.
  query_run(g, "(datatype V (K i64 :cost 9223372036854775807) (W V V :cost 2)) (let k (W (K 1) (K 2))) (extract k)");
  EXPECT_EQ(std::get<ExtractReport::BestTerm>(g.last_extract_report->report).cost, UINT64_MAX);
  query_run(g, "(union (K 1) (K 2)) (union (K 3) (K 1)) (extract (K 1) 2)");
  EXPECT_EQ(std::get<ExtractReport::Variants>(g.last_extract_report->report).terms.size(), 2u);
  query_run(g, "(extract (K 1) 10)");
  EXPECT_EQ(std::get<ExtractReport::Variants>(g.last_extract_report->report).terms.size(), 3u);
}

TEST(EgraphRebuild, AgreesWithNaiveCongruenceClosure) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 20; ++round) {
    EGraph g = new_egraph();
    query_run(g, "(datatype T (X i64) (F T T) (G T))");
    // Terms as (head, children) with head 0 = X, 1 = F, 2 = G; the program builds them.
    struct TermNode {
      int head;
      int64_t leaf;
      std::vector<std::size_t> kids;
      std::string text;
    };
    std::vector<TermNode> terms;
    for (int k = 0; k < 30; ++k) {
      TermNode n;
      n.head = terms.size() < 4 ? 0 : static_cast<int>(rng() % 3);
      if (n.head == 0) {
        n.leaf = static_cast<int64_t>(rng() % 5);
        n.text = "(X " + std::to_string(n.leaf) + ")";
      } else {
        for (int c = 0; c < (n.head == 1 ? 2 : 1); ++c) n.kids.push_back(rng() % terms.size());
        n.text = n.head == 1 ? "(F " + terms[n.kids[0]].text + " " + terms[n.kids[1]].text + ")"
                             : "(G " + terms[n.kids[0]].text + ")";
      }
      terms.push_back(std::move(n));
    }
    std::string program;
    for (const TermNode& t : terms) program += t.text + "\n";
    std::vector<std::pair<std::size_t, std::size_t>> unions;
    for (int k = 0; k < 5; ++k) {
      unions.emplace_back(rng() % terms.size(), rng() % terms.size());
      program += "(union " + terms[unions.back().first].text + " " + terms[unions.back().second].text + ")\n";
    }
    query_run(g, program);
    ASSERT_TRUE(rebuild(g).has_value());
    // Naive closure: equal leaves and the unions, then congruence until nothing changes.
    std::vector<std::size_t> parent(terms.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](std::size_t x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    auto join = [&](std::size_t a, std::size_t b) {
      a = find(a), b = find(b);
      if (a == b) return false;
      parent[a] = b;
      return true;
    };
    for (std::size_t i = 0; i < terms.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (terms[i].head == 0 && terms[j].head == 0 && terms[i].leaf == terms[j].leaf) join(i, j);
    for (auto [a, b] : unions) join(a, b);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < terms.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
          if (terms[i].head == 0 || terms[i].head != terms[j].head) continue;
          bool same = true;
          for (std::size_t c = 0; c < terms[i].kids.size(); ++c) same = same && find(terms[i].kids[c]) == find(terms[j].kids[c]);
          if (same) changed |= join(i, j);
        }
    }
    // The engine's class of each term, read from the canonical rows bottom up.
    std::vector<uint64_t> cls(terms.size());
    const char* names[] = {"X", "F", "G"};
    for (std::size_t i = 0; i < terms.size(); ++i) {
      std::vector<Value> key;
      if (terms[i].head == 0) key.push_back(Value{static_cast<uint64_t>(terms[i].leaf)});
      for (std::size_t c : terms[i].kids) key.push_back(Value{cls[c]});
      const RowOutput* r = g.function(InternedSymbol(names[terms[i].head]))->rows.lookup_row(key);
      ASSERT_NE(r, nullptr) << "no canonical row for " << terms[i].text;
      cls[i] = g.union_find.find(r->value.bits);
      EXPECT_EQ(cls[i], r->value.bits) << "row not canonical";
    }
    for (std::size_t i = 0; i < terms.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_EQ(cls[i] == cls[j], find(i) == find(j)) << terms[i].text << " vs " << terms[j].text;
  }
}

}  // namespace talvoro::egraph::query_test
