// The union-find, the term DAG, expression lowering and the action machine.
#include <gtest/gtest.h>

#include "actions.hpp"
#include "ast/text.hpp"
#include "lib.hpp"
#include "lowering.hpp"
#include "sort/builtin.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph::engine_parts_test {

// Checks the shape a find leaves behind as well as its answer. One find(0) on the chain rewrites
// some links and leaves others, so the expected parents are exact: 0 moves up to 3, 2 moves to 4,
// while 1 and 3 keep theirs. A change to the compression order breaks these lines even when every
// root stays right.
TEST(EgraphUnionFind, FindCompressesByPathSkipping) {
  UnionFind uf;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(uf.make_set(), static_cast<uint64_t>(i));
  // The chain 0 -> 1 -> 2 -> 3 -> 4 (x, a, b, c, d): each union links a root under a root, the
  // first argument's root staying.
  uf.union_classes(1, 0);
  uf.union_classes(2, 1);
  uf.union_classes(3, 2);
  uf.union_classes(4, 3);
  // The direct link has to be read before the first find, because find rewrites it.
  EXPECT_EQ(uf.parent(0), 1u);
  EXPECT_EQ(uf.find(0), 4u);
  // A second search from 0 would now take two links, 0 -> 3 -> 4, instead of four.
  EXPECT_EQ(uf.parent(0), 3u);  // x now skips to c
  EXPECT_EQ(uf.parent(2), 4u);  // b now skips to d
  EXPECT_EQ(uf.parent(1), 2u);  // a keeps its parent
  EXPECT_EQ(uf.parent(3), 4u);
  EXPECT_EQ(uf.find(4), 4u);
  EXPECT_EQ(uf.union_count(), 4u);
  // Only ids 0 to 4 were made, so looking up 99 stops the engine instead of returning an id.
  EXPECT_THROW(uf.find(99), EngineStop);
}

TEST(EgraphUnionFind, UnionsAndCollectedLists) {
  UnionFind uf;
  for (int i = 0; i < 3; ++i) uf.make_set();
  // Joining an id with itself reports merged as false and is not counted: the count further down
  // is 2 after this call and two real merges.
  auto same = uf.union_classes(1, 1);
  EXPECT_FALSE(same.merged);
  auto a = uf.union_classes(0, 1);
  EXPECT_TRUE(a.merged);
  EXPECT_EQ(a.root, 0u);
  EXPECT_EQ(a.loser, 1u);
  // 0 is the root of {0, 1} and goes under 2, giving 1 -> 0 -> 2. Id 1 still points to 0 until a
  // search passes through it.
  uf.union_classes(2, 0);
  EXPECT_EQ(uf.parent(1), 0u);
  EXPECT_EQ(uf.parent(0), 2u);
  EXPECT_EQ(uf.union_count(), 2u);
  // Both ids already have root 2, so nothing merges.
  EXPECT_FALSE(uf.union_classes(1, 2).merged);
  EXPECT_EQ(uf.find(1), 2u);
  EXPECT_EQ(uf.parent(1), 2u);
  Value root{2};
  // canonicalize returns whether it changed the value: 2 is a root and stays, while 1 is rewritten
  // in place to 2.
  EXPECT_FALSE(uf.canonicalize(root));
  Value one{1};
  EXPECT_TRUE(uf.canonicalize(one));
  EXPECT_EQ(one.bits, 2u);
  // Ids are gathered in one list per sort name. take_collected hands the gathered lists over to
  // taken().
  uf.collect(InternedSymbol("S"), 1);
  uf.collect(InternedSymbol("T"), 0);
  uf.take_collected();
  EXPECT_EQ(uf.taken().at(InternedSymbol("S")), std::vector<uint64_t>{1});
  // With nothing collected in between, two more takes leave no id on either side. The lists are
  // checked rather than the maps, since a sort's key may remain with an empty list.
  uf.take_collected();
  uf.take_collected();
  for (const auto& [k, v] : uf.taken()) EXPECT_TRUE(v.empty());
  for (const auto& [k, v] : uf.collecting()) EXPECT_TRUE(v.empty());
}

// Equal terms must share one id, which is what keeps the table small and lets ids be compared
// instead of trees.
TEST(EgraphTermDag, HashConsingAndPrinting) {
  TermDag dag;
  TermId one = dag.make_lit(Literal::integer(1));
  TermId num = dag.make_app(InternedSymbol("Num"), {one});
  EXPECT_EQ(dag.make_app(InternedSymbol("Num"), {one}), num);
  std::size_t size = dag.size();
  TermId add = dag.make_app(InternedSymbol("Add"), {num, num});
  // Add uses num twice, yet the table grows by one entry only, since its child already exists.
  EXPECT_EQ(dag.size(), size + 1);
  EXPECT_EQ(dag.to_text(add), "(Add (Num 1) (Num 1))");
  EXPECT_EQ(dag.to_text(dag.make_app(InternedSymbol("Nil"), {})), "(Nil)");
  // A child id must already be in the table; 12345 is not, so the term is refused.
  EXPECT_THROW(dag.make_app(InternedSymbol("F"), {12345}), EngineStop);
  EXPECT_THROW(dag.term_at(99999), EngineStop);
  EXPECT_EQ(dag.to_text(dag.make_lit(Literal::floating(2.5))), "2.5");
  EXPECT_EQ(dag.to_text(dag.make_lit(Literal::floating(3.0))), "3.0");
  // Large floats are written out digit by digit without an exponent: the shortest digits padded
  // with zeros, here 1 and 300 zeros, and with no ".0" as 3.0 has.
  EXPECT_EQ(dag.to_text(dag.make_lit(Literal::floating(1e300))), "1" + std::string(300, '0'));
  EXPECT_EQ(dag.to_text(dag.make_lit(Literal::string(InternedSymbol("a\"b")))), "\"a\"b\"");
  // NaN never compares equal to itself, so sharing one id here needs more than a plain == on
  // doubles. The sign of the NaN does not count either.
  EXPECT_EQ(dag.make_lit(Literal::floating(std::nan(""))), dag.make_lit(Literal::floating(-std::nan(""))));
  EXPECT_EQ(dag.index_of(dag.term_at(add)), add);
  // A chain 100000 deep prints without recursion.
  TermId t = dag.make_lit(Literal::integer(0));
  for (int i = 0; i < 100000; ++i) t = dag.make_app(InternedSymbol("S"), {t});
  std::string text = dag.to_text(t);
  // Each level adds "(S " and ")", 4 characters, and the innermost 0 adds one: 400001.
  EXPECT_EQ(text.size(), 100000u * 4 + 1);
}

namespace {

// Checks an expression as a top-level expression, lowers it and runs it; the value on top.
std::expected<Value, EngineError> machine_eval(EGraph& g, std::string_view text) {
  return catch_stops([&]() -> std::expected<Value, EngineError> {
    // The text is wrapped as a check so that the reader yields an expression: "(/ 1 0)" is read
    // from "(check (/ 1 0))". It must therefore be a call; a bare name is refused as a fact, and a
    // text starting with "(=" would be read as an equality.
    auto parsed = parse_program(g.parser, std::nullopt, std::string("(") + "check " + std::string(text) + ")");
    if (!parsed) return std::unexpected(EngineError::parse(parsed.error()));
    // e refers into *parsed, which has to live until type checking is done.
    const Expr& e = (*parsed)[0].as<CheckCommand>().facts[0].lhs;
    auto r = typecheck_expression(g.type_info, g.parser.fresh, e, {});
    if (!r) return std::unexpected(EngineError::type(r.error()));
    BoundVars bound;
    auto lowered = resolve_expr(*r, g.type_info, bound, g.parser.fresh);
    if (!lowered) return std::unexpected(EngineError::type(lowered.error()));
    // The lowered actions compute the nested calls first, then the term puts the final value on
    // the stack, where back() finds it.
    ActionProgram p = compile_expr_with_actions({}, lowered->actions, lowered->term);
    std::vector<Value> stack;
    auto ran = run_action_program(g, p, {}, stack);
    if (!ran) return std::unexpected(ran.error());
    return stack.back();
  });
}

}  // namespace

// Lowers f(g(x)) and checks that nested calls become a flat list, inner call first: $g0 holds
// g(x), then $f1 holds f($g0), and the term left over is just $f1.
TEST(EgraphLowering, ExpressionsAndActions) {
  EGraph g = new_egraph();
  ASSERT_TRUE(front_end_commands(g, std::nullopt, "(sort S) (constructor f (S) S) (constructor g (S) S) (function h (S) i64 :no-merge)").has_value());
  SortRef s = g.type_info.sorts.at(InternedSymbol("S"));
  CallHead f = CallHead::func(*g.type_info.function_type(InternedSymbol("f")));
  CallHead gg = CallHead::func(*g.type_info.function_type(InternedSymbol("g")));
  ResolvedVar x{InternedSymbol("x"), s, false};
  Span sp;
  std::vector<ResolvedExpr> inner;
  inner.push_back(ResolvedExpr::var(sp, x));
  std::vector<ResolvedExpr> outer;
  outer.push_back(ResolvedExpr::call(sp, gg, std::move(inner)));
  ResolvedExpr fgx = ResolvedExpr::call(sp, f, std::move(outer));
  BoundVars bound;
  // Without this, x would fail as Unbound, as y does below.
  bound.insert(x);
  // This generator starts counting at 0 whatever g.parser.fresh has handed out, and the names $g0
  // and $f1 rely on that.
  FreshNameGenerator fresh;
  auto low = resolve_expr(fgx, g.type_info, bound, fresh);
  ASSERT_TRUE(low.has_value());
  ASSERT_EQ(low->actions.size(), 2u);
  EXPECT_EQ(low->actions[0].head.name().text(), "g");
  EXPECT_EQ(low->actions[0].var.name.text(), "$g0");
  EXPECT_EQ(low->actions[1].var.name.text(), "$f1");
  EXPECT_EQ(low->actions[1].args[0].var.name.text(), "$g0");
  EXPECT_EQ(low->term.var.name.text(), "$f1");
  // A literal needs no action; an unbound variable is an error; a let of a bound name too.
  auto lit = resolve_expr(ResolvedExpr::literal(sp, Literal::integer(3)), g.type_info, bound, fresh);
  EXPECT_TRUE(lit->actions.empty());
  ResolvedVar y{InternedSymbol("y"), s, false};
  auto unbound = resolve_expr(ResolvedExpr::var(sp, y), g.type_info, bound, fresh);
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().kind, TypeError::Kind::Unbound);
  ResolvedAction let;
  let.kind = ResolvedAction::Kind::Let;
  // x is already in bound, so binding it again must fail.
  let.leaf = x;
  let.e1 = ResolvedExpr::var(sp, x);
  auto again = resolve_actions(std::span<const ResolvedAction>(&let, 1), g.type_info, bound, fresh);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, TypeError::Kind::AlreadyDefined);
  // A union of two literals lowers to the union alone.
  ResolvedAction u;
  u.kind = ResolvedAction::Kind::Union;
  u.e1 = ResolvedExpr::literal(sp, Literal::integer(1));
  u.e2 = ResolvedExpr::literal(sp, Literal::integer(2));
  auto lu = resolve_actions(std::span<const ResolvedAction>(&u, 1), g.type_info, bound, fresh);
  ASSERT_EQ(lu->size(), 1u);
  EXPECT_EQ((*lu)[0].kind, ResolvedCoreAction::Kind::Union);
}

TEST(EgraphMachine, PrimitivesExtractionAndStops) {
  EGraph g = new_egraph();
  auto v = machine_eval(g, "(+ 1 (* 2 3))");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(i64_of(*v), 7);
  auto s = machine_eval(g, "(replace (to-string (max 3 9)) \"9\" \"nine\")");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(string_of(*s).text(), "nine");
  // The sum 1/3 + 2/3 is formed as an exact fraction, so the conversion gives exactly 1.0.
  auto q = machine_eval(g, "(to-f64 (+ (bigrat (bigint 1) (bigint 3)) (bigrat (bigint 2) (bigint 3))))");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(f64_of(*q), 1.0);
  // A failing primitive is reported by name with the raw bits of its arguments, here 1 and 0. The
  // negative shift below has a message of its own instead.
  auto div = machine_eval(g, "(/ 1 0)");
  ASSERT_FALSE(div.has_value());
  EXPECT_EQ(div.error().to_string(),
            "Evaluating primitive Prim(/) failed. (Prim(/) Value { bits: 1 } Value { bits: 0 })");
  auto shift = machine_eval(g, "(<< (bigint 1) -1)");
  ASSERT_FALSE(shift.has_value());
  EXPECT_EQ(shift.error().to_string(), "attempt to shift left with negative");

  // Top-level actions: extract reports the best term; a panic stops with its text.
  auto run_action = [&](std::string_view text) -> std::expected<void, EngineError> {
    return catch_stops([&]() -> std::expected<void, EngineError> {
      auto cmds = front_end_commands(g, std::nullopt, text);
      if (!cmds) return std::unexpected(cmds.error());
      for (const ResolvedCommand& c : *cmds) {
        BoundVars bound;
        // Dereferences c.action unchecked, so the text passed in may hold top-level actions only.
        auto core = resolve_actions(std::span<const ResolvedAction>(&*c.action, 1), g.type_info, bound, g.parser.fresh);
        if (!core) return std::unexpected(EngineError::type(core.error()));
        ActionProgram p = compile_actions({}, *core);
        std::vector<Value> stack;
        auto r = run_action_program(g, p, {}, stack);
        if (!r) return r;
      }
      return {};
    });
  };
  ASSERT_TRUE(run_action("(extract (+ 2 3))").has_value());
  ASSERT_EQ(g.messages->size(), 1u);
  EXPECT_EQ(g.messages->back(), "5");
  ASSERT_TRUE(g.last_extract_report.has_value());
  const auto& best = std::get<ExtractReport::BestTerm>(g.last_extract_report->report);
  EXPECT_EQ(best.cost, 1u);
  // Muting empties the optional itself, and a later extract succeeds without filling it again.
  g.mute_messages();
  ASSERT_TRUE(run_action("(extract \"s\")").has_value());
  EXPECT_FALSE(g.messages.has_value());
  auto neg = run_action("(extract 1 -1)");
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().to_string(), "Cannot extract negative number of variants");
  auto panic = run_action("(panic \"boom\")");
  ASSERT_FALSE(panic.has_value());
  EXPECT_EQ(panic.error().to_string(), "Panic: boom");
}

// Runs a hand-built instruction, without parser or lowering, to check how a union of several stack
// values feeds the collected lists.
TEST(EgraphMachine, UnionsCollectLosers) {
  EGraph g = new_egraph();
  ASSERT_TRUE(front_end_commands(g, std::nullopt, "(sort S)").has_value());
  SortRef s = g.type_info.sorts.at(InternedSymbol("S"));
  for (int i = 0; i < 3; ++i) g.union_find.make_set();
  Instruction u;
  u.kind = Instruction::Kind::UnionValues;
  // index is the number of stack values to join, so it must match what the stack holds.
  u.index = 3;
  u.sort = s;
  ActionProgram p{u};
  // 2 lies lowest and stays root; 0 and 1 go under it and are collected for S in that order. All
  // three values are popped.
  std::vector<Value> stack{Value{2}, Value{0}, Value{1}};
  ASSERT_TRUE(run_action_program(g, p, {}, stack).has_value());
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(g.union_find.find(0), 2u);
  EXPECT_EQ(g.union_find.find(1), 2u);
  EXPECT_EQ(g.union_find.collecting().at(InternedSymbol("S")), (std::vector<uint64_t>{0, 1}));
  // A union of two ids of one class changes nothing.
  std::vector<Value> again{Value{0}, Value{1}};
  // The second stack holds two values, so the count drops to 2 before the program is reused.
  p[0].index = 2;
  ASSERT_TRUE(run_action_program(g, p, {}, again).has_value());
  EXPECT_EQ(g.union_find.union_count(), 2u);
}

}  // namespace talvoro::egraph::engine_parts_test
