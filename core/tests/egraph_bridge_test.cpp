// The e-graph simplifier bridge: its program texts, the encoding of expressions, the decoding of
// extracted terms, the fallbacks and the engine cache.
#include <gtest/gtest.h>

#include <absl/container/flat_hash_set.h>

#include "kernel/construct.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "lib.hpp"
#include "simplify/cleanup.hpp"
#include "simplify/egraph/bridge.hpp"
#include "simplify/egraph/internal.hpp"
#include "simplify/engine.hpp"

namespace talvoro::egraph_bridge_test {

namespace {

// The pool is declared first because both symbols are interned into it during initialization. A
// test function creates its own instance, so no expressions are shared between tests.
struct BridgeFixture {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId n(std::int64_t v) { return pool.intern_integer(v); }
  // The span points at the parameter itself, which lives until the call returns.
  ExprId f(std::string_view name, ExprId a) { return pool.intern_func(name, std::span<const ExprId>(&a, 1)); }
  // Returns the root text only. Binding lines are dropped, so it suits expressions whose encoding
  // is not shared.
  std::string text(ExprId e) { return egraph_encode(pool, e).expr; }
};

// The root is bound to a name first and extracted last. The shrink and const-fold phases run both
// before and after the explore phases.
const char* const kDefaultSchedule =
    "(let __expr X)\n(run shrink-add 5)\n(run shrink-mul 5)\n(run shrink-pow 5)\n(run const-fold 3)\n"
    "(run explore-trig 3)\n(run explore-log 3)\n(run explore-mul 3)\n"
    "(run shrink-add 5)\n(run shrink-mul 5)\n(run shrink-pow 5)\n(run const-fold 3)\n(extract __expr)\n";

}  // namespace

TEST(EgraphBridgeTexts, SchedulesAndPreambles) {
  EgraphConfig c;
  EXPECT_EQ(egraph_schedule_text(c, "", "X"), kDefaultSchedule);
  // The limit only caps the built-in counts. A limit of 2 lowers both the fives and the threes to
  // 2, while 10 leaves them at 5 and 3.
  c.iter_limit = 2;
  // The first text argument holds the bindings, which must come before the let because the root
  // expression may refer to them.
  EXPECT_EQ(egraph_schedule_text(c, "B\n", "X"),
            "B\n(let __expr X)\n(run shrink-add 2)\n(run shrink-mul 2)\n(run shrink-pow 2)\n(run const-fold 2)\n"
            "(run explore-trig 2)\n(run explore-log 2)\n(run explore-mul 2)\n"
            "(run shrink-add 2)\n(run shrink-mul 2)\n(run shrink-pow 2)\n(run const-fold 2)\n(extract __expr)\n");
  c.iter_limit = 10;
  EXPECT_EQ(egraph_schedule_text(c, "", "X"), kDefaultSchedule);
  c.include_log_exp_rules = false;
  c.include_trig_rules = false;
  EXPECT_EQ(egraph_schedule_text(c, "", "X").find("explore-log"), std::string::npos);
  EXPECT_EQ(egraph_schedule_text(c, "", "X").find("explore-trig"), std::string::npos);
  EXPECT_NE(egraph_schedule_text(c, "", "X").find("(run explore-mul 3)\n"), std::string::npos);
  // Without the disjoint schedule the text names a single shrink and a single explore ruleset. The
  // log option then has no phase to add, as the check below shows after turning it back on.
  c.disjoint_schedule = false;
  EXPECT_EQ(egraph_schedule_text(c, "", "X"),
            "(let __expr X)\n(run shrink 5)\n(run const-fold 3)\n(run explore 3)\n(run shrink 5)\n(run const-fold 3)\n"
            "(extract __expr)\n");
  c.include_log_exp_rules = true;
  EXPECT_EQ(egraph_schedule_text(c, "", "X").find("explore-log"), std::string::npos);
  // Every preamble starts with the datatype and runs on a new engine; the phased one without
  // trig rules has only the double negation in explore, the disjoint one an empty explore-trig.
  EXPECT_EQ(egraph_preamble_text(c).rfind("\n(datatype Expr\n  (Num i64)\n  (Var String)\n", 0), 0u);
  for (bool disjoint : {false, true})
    for (bool trig : {false, true}) {
      EgraphConfig k;
      k.disjoint_schedule = disjoint;
      k.include_trig_rules = trig;
      const std::string p = egraph_preamble_text(k);
      EXPECT_TRUE(egraph_prepare_engine(p)) << p;
      EXPECT_EQ(p.find("(Sin ?x) (Sin ?x)") != std::string::npos, trig);
      // The same preamble also runs on an engine owned by the test, so that its rulesets can be
      // inspected directly.
      egraph::EGraph g = egraph::new_egraph();
      ASSERT_TRUE(egraph::run_program_text(g, std::nullopt, p).has_value());
      const char* explore = disjoint ? "explore-trig" : "explore";
      // Trig rules add four rules to explore. In the phased form the double negation sits there as
      // well, which gives 5 with trig and 1 without; in the disjoint form it is elsewhere, giving
      // 4 and 0.
      EXPECT_EQ(g.rulesets.at(egraph::InternedSymbol(explore)).rules.size(), trig ? (disjoint ? 4u : 5u) : (disjoint ? 0u : 1u));
      if (disjoint) {
        // The ruleset is present but holds no rules, even though the log option is on by default.
        EXPECT_TRUE(g.rulesets.at(egraph::InternedSymbol("explore-log")).rules.empty());
      }
    }
}

TEST(EgraphBridgeEncoding, TreeAndSharedForms) {
  BridgeFixture t;
  ExprPool& pool = t.pool;
  // The engine's numbers are signed 64-bit, so both ends of that range stay numeric. One more than
  // the maximum, 2^63, becomes an opaque variable, and so does the fraction 1/2.
  EXPECT_EQ(t.text(t.n(INT64_MAX)), "(Num 9223372036854775807)");
  EXPECT_EQ(t.text(t.n(INT64_MIN)), "(Num -9223372036854775808)");
  EXPECT_EQ(t.text(integer_to_expr(pool, BigInt::from_u64(9223372036854775808ull))), "(Var \"a0\")");
  mpq_t half;
  mpq_init(half);
  mpq_set_si(half, 1, 2);
  EXPECT_EQ(t.text(pool.intern_rational(half)), "(Var \"a0\")");
  mpq_clear(half);
  EXPECT_EQ(t.text(t.f("sqrt", t.x)), "(Sqrt (Var \"a0\"))");
  // Known function names match by exact case: "sqrt" has its own head, while "Sqrt" is carried as
  // a named Fn.
  EXPECT_EQ(t.text(t.f("Sqrt", t.x)), "(Fn \"Sqrt\" (Var \"a0\"))");
  EXPECT_EQ(t.text(pow(pool, t.f("tan", t.x), t.n(2))), "(Pow (Fn \"tan\" (Var \"a0\")) (Num 2))");
  // Names outside ASCII letters, digits and "_" make the whole application opaque.
  for (const char* name : {"f-g", "f g", "\xc3\xa9", ""}) {
    // A new context for each name keeps the symbol count free of entries from the previous round.
    EgraphEncoderContext ctx(pool);
    std::string out;
    egraph_encode_tree(ctx, add(pool, {t.f(name, t.x), t.y}), out);
    EXPECT_EQ(ctx.symbol_names.size(), 2u) << name;  // the application and y; x is never reached
    EXPECT_FALSE(ctx.symbol_names.contains(t.x)) << name;
  }
  const ExprId two_args[2] = {t.x, t.y};
  EXPECT_EQ(t.text(pool.intern_func("atan2", two_args)), "(Var \"a0\")");
  // n operands: n - 1 nested Add heads, opaque names in walk order, one name per node.
  const ExprId sum = add(pool, {t.x, t.y, t.n(2)});
  const std::string s = t.text(sum);
  EXPECT_EQ(s.rfind("(Add (Add ", 0), 0u);
  EXPECT_NE(s.find("(Num 2)"), std::string::npos);
  // The order of operands is up to the pool, so these checks look for pieces of the text. Two
  // distinct symbols must produce a second name, a1.
  EXPECT_NE(s.find("\"a1\""), std::string::npos);
  // The symbol x occurs twice here but is one node, so it keeps the name a0 and no a1 appears.
  EXPECT_EQ(t.text(mul(pool, {t.x, t.f("sin", t.x)})).find("a1"), std::string::npos);
  EXPECT_FALSE(egraph_encode(pool, sum).shared);

  // (x + 1) * (x + 1)^(-1) shares the sum: five binding lines and the root by name.
  const ExprId s1 = add(pool, {t.x, t.n(1)});
  const ExprId inv = pow(pool, s1, t.n(-1));
  const ExprId root = mul(pool, {s1, inv});
  EgraphEncoding e = egraph_encode(pool, root);
  ASSERT_TRUE(e.shared);
  // The expected text takes its operand order from the pool, so the check holds whichever operand
  // comes first.
  auto leaf = [&](ExprId id) { return id == t.x ? std::string("(Var \"a0\")") : std::string("(Num 1)"); };
  const auto ops = pool.args(s1);
  // Once sharing is on, even leaves get a binding. The operands of the sum are __t0 and __t1, the
  // sum is __t2, the exponent -1 is __t3 and the power is __t4, so each line uses only names bound
  // above it.
  EXPECT_EQ(e.bindings, "(let __t0 " + leaf(ops[0]) + ")\n(let __t1 " + leaf(ops[1]) +
                            ")\n(let __t2 (Add __t0 __t1))\n(let __t3 (Num -1))\n(let __t4 (Pow __t2 __t3))\n");
  EXPECT_EQ(e.expr, pool.args(root)[0] == s1 ? "(Mul __t2 __t4)" : "(Mul __t4 __t2)");
}

TEST(EgraphBridgeDecoding, TermsBackToExpressions) {
  BridgeFixture t;
  ExprPool& pool = t.pool;
  using egraph::InternedSymbol;
  using egraph::Literal;
  egraph::TermDag dag;
  // Decoding needs the way back from opaque names to expressions. A name that is not in this map,
  // such as a9 below, makes the decoding fail.
  absl::flat_hash_map<std::string, ExprId> names{{"a3", t.x}, {"a4", t.y}};
  auto app = [&](const char* head, std::vector<egraph::TermId> kids) { return dag.make_app(InternedSymbol(head), std::move(kids)); };
  auto num = [&](int64_t v) { return app("Num", {dag.make_lit(Literal::integer(v))}); };
  auto var = [&](const char* name) { return app("Var", {dag.make_lit(Literal::string(InternedSymbol(name)))}); };
  auto decode = [&](egraph::TermId id) {
    // A new memo for each call keeps one check from answering out of the results of another.
    EgraphDecodeMemo memo;
    return egraph_term_to_expr(dag, id, pool, names, memo);
  };
  EXPECT_EQ(decode(num(5)), t.n(5));
  EXPECT_EQ(decode(num(-1)), t.n(-1));
  EXPECT_EQ(decode(var("a3")), t.x);
  EXPECT_EQ(decode(var("a9")), std::nullopt);
  EXPECT_EQ(decode(app("Var", {dag.make_lit(Literal::integer(3))})), std::nullopt);
  // A chain of Add becomes one sum, nested sums spliced in.
  const egraph::TermId chain = app("Add", {app("Add", {var("a3"), num(2)}), var("a4")});
  EXPECT_EQ(decode(chain), add(pool, {t.x, t.n(2), t.y}));
  EXPECT_EQ(decode(app("Mul", {chain, var("a3")})), mul(pool, {add(pool, {t.x, t.n(2), t.y}), t.x}));
  EXPECT_EQ(decode(app("Sqrt", {var("a3")})), t.f("sqrt", t.x));
  EXPECT_EQ(decode(app("Fn", {dag.make_lit(Literal::string(InternedSymbol("tan"))), var("a3")})), t.f("tan", t.x));
  // A known head with the wrong number of operands is refused and not trimmed to fit.
  EXPECT_EQ(decode(app("Sin", {var("a3"), var("a4")})), std::nullopt);
  // The expected node is interned directly, so the comparison does not depend on what the pow
  // helper does with its arguments.
  EXPECT_EQ(decode(app("Pow", {var("a3"), num(2)})), pool.intern(NodeKind::Pow, std::vector<ExprId>{t.x, t.n(2)}));
  // One operand that cannot be decoded fails the whole term, so no partial sum comes back.
  EXPECT_EQ(decode(app("Add", {var("a3"), app("Sin", {var("a9")})})), std::nullopt);
  EXPECT_EQ(decode(dag.make_lit(Literal::integer(1))), std::nullopt);
  EXPECT_EQ(sum_operands(pool, add(pool, {t.x, t.y})), (IdList{t.x, t.y}));
  EXPECT_EQ(sum_operands(pool, t.x), IdList{t.x});
  // A chain of 10^5 applications decodes without recursion.
  egraph::TermId deep = var("a3");
  for (int i = 0; i < 100000; ++i) deep = app("Add", {deep, num(i)});
  const auto big = decode(deep);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(pool.kind(*big), NodeKind::Add);
}

TEST(EgraphBridgeDriver, FallbacksLimitsAndCache) {
  BridgeFixture t;
  ExprPool& pool = t.pool;
  // x * x^(-1) is 1 by the shrink rules; 0^(-1) anywhere sends the input to simplify.
  const SimplifyResult one = egraph_simplify_default(mul(pool, {t.x, pow(pool, t.x, t.n(-1))}), pool);
  EXPECT_EQ(one.value, t.n(1));
  ASSERT_EQ(one.log.size(), 1u);
  EXPECT_EQ(one.log[0].rule, "egraph_simplify");
  const ExprId by_zero = add(pool, {t.y, pow(pool, t.n(0), t.n(-1))});
  // The expected value is computed by simplify itself, so the test checks that the fallback was
  // taken without fixing what simplify returns.
  EXPECT_EQ(egraph_simplify_default(by_zero, pool).value, simplify(by_zero, pool).value);
  EXPECT_EQ(quick_zero_class(pool, t.n(0)), 0);
  EXPECT_EQ(quick_zero_class(pool, t.x), 1);
  EXPECT_EQ(quick_zero_class(pool, by_zero), 2);
  // A compound base that the zero test proves zero: (sin^2 + cos^2 - 1)^(-1).
  const ExprId pyth = add(pool, {pow(pool, t.f("sin", t.x), t.n(2)), pow(pool, t.f("cos", t.x), t.n(2)), t.n(-1)});
  const ExprId hidden = add(pool, {t.y, pow(pool, pyth, t.n(-1))});
  EXPECT_EQ(egraph_simplify_default(hidden, pool).value, simplify(hidden, pool).value);
  // Non-commutative symbols and "∞" go to simplify.
  const ExprId nc = pool.intern_symbol("A", Domain::Real, false);
  const ExprId with_nc = add(pool, {mul(pool, {nc, t.n(1)}), t.x});
  const SimplifyResult r_nc = egraph_simplify_default(with_nc, pool);
  EXPECT_EQ(r_nc.value, simplify(with_nc, pool).value);
  const ExprId inf = add(pool, {pool.intern_symbol("∞", Domain::Positive, true), t.x});
  EXPECT_EQ(egraph_simplify_default(inf, pool).value, simplify(inf, pool).value);

  // node_limit at the count is accepted, one below refuses with its step.
  const ExprId e = add(pool, {mul(pool, {t.x, t.n(1)}), t.y});
  absl::flat_hash_set<ExprId> subterms;
  collect_subterms(e, pool, subterms);
  EgraphConfig c;
  // The set holds each distinct node once, so a shared subterm counts a single time towards the
  // limit.
  c.node_limit = subterms.size();
  EXPECT_EQ(egraph_simplify(e, pool, c).value, add(pool, {t.x, t.y}));
  c.node_limit = subterms.size() - 1;
  const SimplifyResult refused = egraph_simplify(e, pool, c);
  // A refusal returns the input untouched but still logs a step, whose before and after are both
  // the input.
  EXPECT_EQ(refused.value, e);
  ASSERT_EQ(refused.log.size(), 1u);
  EXPECT_EQ(refused.log[0].rule, "egraph_node_limit_exceeded");
  EXPECT_EQ(refused.log[0].before, e);
  EXPECT_EQ(refused.log[0].after, e);

  // sin^2 + cos^2: 1 with the trig rules, unchanged without them.
  const ExprId trig = add(pool, {pow(pool, t.f("sin", t.x), t.n(2)), pow(pool, t.f("cos", t.x), t.n(2))});
  EXPECT_EQ(egraph_simplify_default(trig, pool).value, t.n(1));
  EgraphConfig no_trig;
  no_trig.include_trig_rules = false;
  const SimplifyResult kept = egraph_simplify(trig, pool, no_trig);
  EXPECT_EQ(kept.value, trig);
  // When the result equals the input nothing is logged, unlike the refusal above.
  EXPECT_TRUE(kept.log.empty());
  // A change made only by the clean-up passes still logs the step.
  const ExprId cube = pow(pool, t.n(2), t.n(3));
  const SimplifyResult folded = egraph_simplify_default(cube, pool);
  EXPECT_EQ(folded.value, t.n(8));
  EXPECT_EQ(folded.log.size(), 1u);

  // An overflowing constant fold ends like any engine failure: the cleaned-up input.
  const ExprId big = mul(pool, {t.x, t.n(int64_t{1} << 40), t.n(int64_t{1} << 41)});
  // Each clean-up pass has its own memo because the same node can have a different result in each.
  // The expected value applies numeric powers first, then like terms, then identities.
  PassMemo m1, m2, m3;
  const ExprId cleaned =
      fold_identities_memo(collect_like_terms_memo(fold_numeric_powers_memo(big, pool, m1), pool, m2), pool, m3);
  EXPECT_EQ(egraph_simplify_default(big, pool).value, cleaned);

  // The cache: the same options run the preamble once; a seventeenth preamble empties it.
  const std::uint64_t runs = egraph_preamble_run_count();
  egraph_simplify_default(add(pool, {t.x, t.n(0)}), pool);
  egraph_simplify_default(add(pool, {t.y, t.n(0)}), pool);
  EXPECT_LE(egraph_preamble_run_count(), runs + 1);
  // The trailing comment makes each text different without changing the program, which is enough
  // for a separate cache entry. The loop starts from whatever is cached already and stops at 16.
  for (int i = 0; egraph_cached_engine_count() < 16; ++i)
    ASSERT_TRUE(egraph_prepare_engine(egraph_preamble_text(EgraphConfig{}) + "; " + std::to_string(i) + "\n"));
  ASSERT_TRUE(egraph_prepare_engine(egraph_preamble_text(EgraphConfig{}) + "; seventeenth\n"));
  // Adding an entry to a full cache clears the old ones first, so only the new engine remains.
  EXPECT_EQ(egraph_cached_engine_count(), 1u);
  EXPECT_FALSE(egraph_prepare_engine("(this is not a program"));
  // A preamble that fails to run is not stored and does not push out the engine that is there.
  EXPECT_EQ(egraph_cached_engine_count(), 1u);
}

}  // namespace talvoro::egraph_bridge_test
