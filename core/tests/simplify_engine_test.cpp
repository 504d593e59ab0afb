/*
 * Checks the rewriting engine from the outside in: the order of the rule lists, how a run stops,
 * single rules, signs and assumptions, the fact-driven post-pass with its union-find, the clean-up
 * passes, and the principal-branch arithmetic on doubles and balls. The symbolic tests build
 * expressions in a pool and compare ids, so equality means the same interned structure, not just
 * the same value. Raw builder calls keep operands in the order given, while add, mul and pow give
 * the ordered form that results are compared with. Budget, cancellation and ambient assumptions
 * outlive a single call, so a test that sets one also takes it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "assume/assumptions.hpp"
#include "assume/structural.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "logic/satisfiable.hpp"
#include "simplify/cleanup.hpp"
#include "simplify/engine.hpp"
#include "simplify/parallel.hpp"
#include "simplify/post_pass.hpp"
#include "simplify/principal_branch.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rules.hpp"
#include "simplify/stack.hpp"
#include "simplify/union_find.hpp"

namespace talvoro::simplify_engine_test {
namespace {

using test_support::ExprBuilder;

// Keeps log order and repeats, so comparing the result checks which rules fired, how often and in
// what sequence.
std::vector<std::string_view> rule_names(const DerivationLog& log) {
  std::vector<std::string_view> out;
  for (const RewriteStep& s : log) out.push_back(s.rule);
  return out;
}

// ---------------------------------------------------------------- rule lists and the engine

TEST(RuleLists, DefaultListsInOrder) {
  const RuleList plain = default_rules(SimplifyConfig{});
  ASSERT_EQ(plain.size(), 15u);
  EXPECT_EQ(plain.front()->name(), "flatten_mul");
  EXPECT_EQ(plain.back()->name(), "sqrt_of_even_power");
  // The second field is the iteration limit and the third turns expansion on. The two expansion
  // rules are appended after the 15 plain ones, hence the indices 15 and 16 below.
  const RuleList expanding = default_rules(SimplifyConfig{{}, 100, true});
  ASSERT_EQ(expanding.size(), 17u);
  EXPECT_EQ(expanding[15]->name(), "expand_pow");
  EXPECT_EQ(expanding[16]->name(), "expand_mul");
  // No plain rule may ask for bare integers, floats or symbols. A new rule whose mask includes one
  // of these leaf kinds fails here.
  for (const Rule* r : plain) EXPECT_EQ(r->kind_mask() & (kinds::kInteger | kinds::kFloat | kinds::kSymbol), 0);
  // Piecewise has no mask bit of its own and falls under the catch-all bit, whereas Rational has
  // its own.
  EXPECT_EQ(node_kind_bit(NodeKind::Piecewise), kinds::kOther);
  EXPECT_EQ(node_kind_bit(NodeKind::Rational), kinds::kRational);
}

// A rule that always answers the other of two nodes: with the engine's cycle stop the node
// step ends at the first repeated result.
class Swap final : public Rule {
 public:
  Swap(ExprId a, ExprId b) : a_(a), b_(b) {}
  std::string_view name() const noexcept override { return "swap"; }
  std::optional<Rewrite> apply(ExprId e, const ExprPool&) const override {
    if (e != a_ && e != b_) return std::nullopt;
    Rewrite r;
    r.result = e == a_ ? b_ : a_;
    // Each swap is logged, so the length of the log counts how often the engine went round before
    // it stopped.
    r.log.push_back(RewriteStep{{}, "swap", e, r.result});
    return r;
  }
  // The mask has to cover symbols, because the test feeds this rule a bare symbol.
  NodeKindMask kind_mask() const noexcept override { return kinds::kAll; }

 private:
  ExprId a_, b_;
};

// A rule that wraps every node in f(·): it never reaches a fixed point on its own.
class Grow final : public Rule {
 public:
  std::string_view name() const noexcept override { return "grow"; }
  std::optional<Rewrite> apply(ExprId e, const ExprPool& pool) const override {
    // The node becomes the single argument of f, so x turns into f(x), then f(f(x)), and each
    // result can be wrapped again.
    const ExprId args[1] = {e};
    Rewrite r;
    r.result = pool.intern_func("f", args);
    r.log.push_back(RewriteStep{{}, "grow", e, r.result});
    return r;
  }
  NodeKindMask kind_mask() const noexcept override { return kinds::kAll; }
};

// Either symbol is a valid end, since the two rewrites only exchange them and which one is left
// depends on where the repetition is noticed. The bound on the log shows that the run ended early
// rather than ticking on.
TEST(Engine, RulesUndoingEachOtherTerminate) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  Swap swap(x, y);
  const RuleList list{&swap};
  SimplifyResult r = run_rules(x, b.pool, list, SimplifyConfig{});
  EXPECT_TRUE(r.value == x || r.value == y);
  EXPECT_LE(r.log.size(), 200u);
}

TEST(Engine, AGrowingRuleStopsAtTheBudgetWithTheValueReached) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  Grow grow;
  const RuleList list{&grow};
  // Only the step limit of 50 is set, so it is the step count that ends a rule without a fixed
  // point.
  budget_push(Budget{std::nullopt, 50, std::nullopt, std::nullopt});
  SimplifyResult r = run_rules(x, b.pool, list, SimplifyConfig{});
  budget_pop();
  EXPECT_NE(r.value, x);
  EXPECT_FALSE(r.log.empty());
  // A run cut short must still return a value and a log that agree: the last logged step ends
  // exactly at the value handed back.
  EXPECT_EQ(r.log.back().after, r.value);
  // and at cancellation
  request_cancel();
  // The cancel request was made on the main thread and the run happens on another, so the flag has
  // to be visible across threads. The rule would fire on x, yet x must come back untouched.
  std::thread t([&] {
    SimplifyResult s = run_rules(x, b.pool, list, SimplifyConfig{});
    EXPECT_EQ(s.value, x);
  });
  // The join comes before the flag is cleared, so the whole run on the other thread sees the
  // request. Left set, the flag would also cancel the tests that follow.
  t.join();
  clear_cancel();
}

// With an iteration limit of 0 no rule from the list runs, so √(q²) → q must come from the
// post-pass, which draws on q being Positive. The rule name in the log is the one the post-pass
// uses, not the list's sqrt_of_even_power.
TEST(Engine, ZeroIterationsRunsOnlyTheFactStage) {
  ExprBuilder b;
  const ExprId q = b.sym("q", Domain::Positive);
  const ExprId e = b.fn("sqrt", {b.pw(q, b.num(2))});
  SimplifyResult r = run_rules(e, b.pool, default_rules(SimplifyConfig{}), SimplifyConfig{{}, 0, false});
  EXPECT_EQ(r.value, q);
  EXPECT_EQ(rule_names(r.log), std::vector<std::string_view>{"sqrt_of_square_positive"});
}

// The rule list is empty, so any change comes from the engine rebuilding the node. The operands y,
// x end up in the order add gives, and no step is logged, because reordering is not a rewrite.
TEST(Engine, OperandsOutOfOrderAreRebuiltWithoutRules) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  const ExprId unordered = b.sum({y, x});
  SimplifyResult r = run_rules(unordered, b.pool, {}, SimplifyConfig{});
  EXPECT_EQ(r.value, add(b.pool, {x, y}));
  EXPECT_TRUE(r.log.empty());
}

TEST(Engine, PiecewiseConditionsAreNotTouched) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  // The condition 1 + 1 < x could be folded to 2 < x and must not be. The branch x + 0 and the
  // default 2 + 3 are simplified as usual, to x and 5.
  const ExprId cond = b.pred(PredicateKind::Lt, {b.sum({b.num(1), b.num(1)}), x});
  const ExprId pw = b.piecewise({{cond, b.sum({x, b.num(0)})}}, b.sum({b.num(2), b.num(3)}));
  SimplifyResult r = simplify(pw, b.pool);
  EXPECT_EQ(b.pool.piecewise_condition(r.value, 0), cond);
  EXPECT_EQ(b.pool.piecewise_value(r.value, 0), x);
  EXPECT_EQ(b.pool.piecewise_default(r.value), b.num(5));
}

TEST(Engine, BatchSharesItsMemo) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId e = b.sum({b.prod({b.num(2), x}), b.prod({b.num(3), x})});
  // Both inputs are the same id, so the second is answered from what the first left in the memo.
  // It gets the same value but an empty log, and a caller must not read an empty log as proof that
  // nothing changed.
  const ExprId inputs[2] = {e, e};
  auto rs = simplify_batch(inputs, b.pool);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].value, rs[1].value);
  EXPECT_FALSE(rs[0].log.empty());
  EXPECT_TRUE(rs[1].log.empty());
}

TEST(Engine, DistributeIntegerPowers) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  absl::flat_hash_map<ExprId, ExprId> memo;
  EXPECT_EQ(distribute_integer_powers(pow(b.pool, mul(b.pool, {x, y}), b.num(3)), b.pool, memo),
            mul(b.pool, {pow(b.pool, x, b.num(3)), pow(b.pool, y, b.num(3))}));
  // (A·B)^2 ≠ A^2·B^2 for non-commuting factors
  const ExprId a = b.pool.intern_symbol("A", Domain::Real, false);
  // The last argument false makes the symbol non-commuting, so (A·B)² means A·B·A·B and the power
  // cannot be shared out over the factors.
  const ExprId c = b.pool.intern_symbol("B", Domain::Real, false);
  const ExprId ab2 = pow(b.pool, mul(b.pool, {a, c}), b.num(2));
  memo.clear();
  EXPECT_EQ(distribute_integer_powers(ab2, b.pool, memo), ab2);
}

// Each of the 2000 levels f(e + 0) needs exactly one add_zero step, which gives 2000 log entries.
// The depth is there to move the work off the plain call path, and the log must read as if that
// had not happened.
TEST(Engine, DeepChainsGiveTheInlineLog) {
  ExprBuilder b;
  ExprId e = b.sym("x");
  ExprId expected = e;
  for (int i = 0; i < 2000; ++i) {
    e = b.fn("f", {b.sum({e, b.num(0)})});
    expected = b.fn("f", {expected});
  }
  SimplifyResult r = simplify(e, b.pool);
  EXPECT_EQ(r.value, expected);
  EXPECT_EQ(r.log.size(), 2000u);
  for (const RewriteStep& s : r.log) EXPECT_EQ(s.rule, "add_zero");
  // the first step is the innermost node: post-order whatever thread ran it
  EXPECT_EQ(r.log.front().after, b.sym("x"));
}

TEST(Engine, ExpansionNotesFromAWorkerStayInTheLog) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  // Two terms to the power 13 are enough for expand_pow to decline and log a note instead of
  // expanding. The wrappers added next bury that node a hundred levels down.
  ExprId e = pow(b.pool, b.sum({x, y}), b.num(13));
  for (int i = 0; i < 100; ++i) e = b.fn("g", {e});
  SimplifyResult r = run_rules(e, b.pool, default_rules(SimplifyConfig{{}, 100, true}), SimplifyConfig{{}, 100, true});
  std::size_t notes = 0;
  // The comparison counts as 0 or 1. The total must be exactly one: the note is neither lost on
  // the way out of the deep node nor repeated when the engine passes over the tree again.
  for (const RewriteStep& s : r.log) notes += s.rule == "expand_pow_limit_reached";
  EXPECT_EQ(notes, 1u);
}

TEST(Engine, ParallelStrategiesAgreeAndLevelLogIsStable) {
  ExprBuilder b;
  IdList terms;
  for (int i = 0; i < 64; ++i) {
    // Each symbol v appears in 2·v·v and in v·3·v, which together make 5·v². The factors are in a
    // different order in the two products, so they have to be normalised before they can be
    // collected.
    const ExprId s = b.sym("v" + std::to_string(i));
    terms.push_back(b.prod({b.num(2), s, s}));
    terms.push_back(b.prod({s, b.num(3), s}));
  }
  const ExprId e = add(b.pool, terms);
  const SimplifyResult plain = simplify(e, b.pool);
  EXPECT_EQ(simplify_par_default(e, b.pool).value, plain.value);
  const SimplifyResult r1 = simplify_redex_default(e, b.pool);
  const SimplifyResult r2 = simplify_redex_default(e, b.pool);
  EXPECT_EQ(r1.value, plain.value);
  // The logs of two runs are compared as text, so the order of steps must not depend on how
  // threads happened to interleave. Against the serial engine only the value is compared, not the
  // log.
  EXPECT_EQ(derivation_log_fmt(b.pool, r1.log), derivation_log_fmt(b.pool, r2.log));
  EXPECT_EQ(simplify_auto(e, b.pool).value, plain.value);
}

TEST(Engine, ParallelStrategiesStopAtCancellation) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId e = b.sum({b.prod({b.num(2), x}), b.prod({b.num(3), x})});
  // The flag is set before either run starts, so both strategies must hand back 2·x + 3·x as it
  // came rather than 5·x.
  request_cancel();
  const SimplifyResult par = simplify_par_default(e, b.pool);
  const SimplifyResult redex = simplify_redex_default(e, b.pool);
  clear_cancel();
  EXPECT_EQ(par.value, e);
  EXPECT_EQ(redex.value, e);
}

TEST(Engine, LevelSchedulingChoice) {
  ExprBuilder b;
  ExprId chain = b.sym("x");
  for (int i = 0; i < 50; ++i) chain = b.fn("f", {chain});
  // A chain offers one node per level, and here the choice is the same whatever the number of
  // threads.
  EXPECT_TRUE(prefers_level_scheduling(chain, b.pool));
  IdList syms;
  for (int i = 0; i < 100; ++i) syms.push_back(b.sym("s" + std::to_string(i)));
  const ExprId wide = add(b.pool, syms);
  // For a wide, flat sum the answer depends on the machine: level scheduling is expected only
  // below 8 pool threads. The expected value is therefore computed at run time instead of being
  // written as a constant.
  EXPECT_EQ(prefers_level_scheduling(wide, b.pool), parallel_pool_threads() < 8);
}

// Both chains have the same depth of 2101, counting the symbol, and differ only in the domain of
// that symbol. The one over a plain symbol passes although it is deeper than 2048; the one over a
// Positive symbol is refused, with the limit and the actual depth reported.
TEST(Engine, DepthGuard) {
  ExprBuilder b;
  ExprId real = b.sym("x");
  ExprId positive = b.sym("q", Domain::Positive);
  for (int i = 0; i < 2100; ++i) {
    real = b.fn("f", {real});
    positive = b.fn("f", {positive});
  }
  EXPECT_FALSE(simplify_depth_guard(b.pool, real));
  auto refused = simplify_depth_guard(b.pool, positive);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->limit, 2048u);
  EXPECT_EQ(refused->depth, b.pool.depth(positive));
}

// ---------------------------------------------------------------- individual rules

TEST(Rules, ConstantFoldingEdges) {
  ExprBuilder b;
  // An empty result means the rule declined, so EXPECT_FALSE below reads as "left alone", not as
  // "folded to zero".
  auto fold = [&](ExprId e) -> std::optional<ExprId> {
    auto r = simp::const_fold(e, b.pool);
    if (!r) return std::nullopt;
    return r->result;
  };
  const ExprId I = imaginary_unit(b.pool);
  // The largest exponent that is still folded is 32768; the next one, 32769, is left as a power so
  // that constants cannot grow without bound.
  EXPECT_EQ(fold(b.pw(b.num(2), b.num(32768))), integer_to_expr(b.pool, [] {
              BigInt v;
              mpz_ui_pow_ui(v.get(), 2, 32768);
              return v;
            }()));
  EXPECT_FALSE(fold(b.pw(b.num(2), b.num(32769))));
  // 0⁻¹ is a division by zero and stays unevaluated, while 0⁰ is folded to 1 by convention.
  EXPECT_FALSE(fold(b.pw(b.num(0), b.num(-1))));
  EXPECT_EQ(fold(b.pw(b.num(0), b.num(0))), b.num(1));
  EXPECT_EQ(fold(b.prod({I, I, I})), mul(b.pool, {b.num(-1), I}));
  EXPECT_FALSE(fold(b.prod({b.num(2), I})));
  // The factor 0 must not swallow the product, since 0·∞ is indeterminate.
  EXPECT_FALSE(fold(b.prod({b.num(0), I, I, pos_infinity(b.pool)})));
  // A float and an integer are not merged, so exact folding never turns an exact operand into a
  // rounded one.
  EXPECT_FALSE(fold(b.sum({b.flt(1.5), b.num(2)})));
  EXPECT_EQ(fold(b.fn("arg", {I})), mul(b.pool, {b.rat(1, 2), b.sym("pi")}));
  EXPECT_EQ(fold(b.fn("arg", {b.sym("p", Domain::Positive)})), b.num(0));
  EXPECT_FALSE(fold(b.fn("arg", {b.num(-2)})));
  EXPECT_FALSE(fold(b.fn("tanh", {b.num(0)})));
}

TEST(Rules, SqrtInteger) {
  ExprBuilder b;
  auto root = [&](ExprId n) -> std::optional<ExprId> {
    auto r = simp::sqrt_integer(b.fn("sqrt", {n}), b.pool);
    if (!r) return std::nullopt;
    return r->result;
  };
  EXPECT_EQ(root(b.num(16)), b.num(4));
  EXPECT_FALSE(root(b.num(15)));
  // Zero is declined here even though its root is an integer.
  EXPECT_FALSE(root(b.num(0)));
  BigInt big;
  // (2³² − 1)² = 18446744065119617025 is the largest perfect square that fits 64 unsigned bits,
  // and its root is found. 2⁶⁴ is a perfect square as well, but it needs a 65th bit, so the rule
  // declines it.
  mpz_set_ui(big.get(), 0xFFFFFFFFul);
  mpz_mul(big.get(), big.get(), big.get());
  EXPECT_EQ(root(integer_to_expr(b.pool, big)), b.pool.intern_integer(std::int64_t{0xFFFFFFFFll}));
  mpz_ui_pow_ui(big.get(), 2, 64);
  EXPECT_FALSE(root(integer_to_expr(b.pool, big)));
}

TEST(Rules, StructuralTestsStopAtTheirDepth) {
  ExprBuilder b;
  ExprId e = b.sym("x");
  for (int i = 0; i < 6; ++i) e = b.fn("sin", {e});
  // False here means "not proved within 4 levels", not "not real": the same expression is proved
  // real once the limit reaches past the six nested sines.
  EXPECT_FALSE(structurally_real(b.pool, e, 4));
  EXPECT_TRUE(structurally_real(b.pool, e, 10));
}

// ---------------------------------------------------------------- assumptions and signs

TEST(Signs, StructuralSign) {
  ExprBuilder b;
  const ExprId p = b.sym("p", Domain::Positive);
  const ExprId x = b.sym("x");
  const ExprId z = b.sym("z", Domain::Complex);
  auto sign = [&](ExprId e) { return structural_sign(e, b.pool, 0); };
  EXPECT_EQ(sign(b.num(-3)), Sign::Negative);
  EXPECT_EQ(sign(b.num(0)), Sign::Zero);
  // x may be 0, so x² is only non-negative and gets no strict sign; with a positive base the sign
  // is definite.
  EXPECT_EQ(sign(b.pw(x, b.num(2))), std::nullopt);
  EXPECT_EQ(sign(b.pw(p, b.num(2))), Sign::Positive);
  EXPECT_EQ(sign(b.sum({p, b.num(2)})), Sign::Positive);
  EXPECT_EQ(sign(b.prod({b.num(-1), p})), Sign::Negative);
  EXPECT_EQ(sign(b.sum({p, b.num(-1)})), std::nullopt);
  EXPECT_EQ(sign(b.prod({b.num(0), x})), Sign::Zero);
  // The operands are read from left to right and the scan gives up at the first one without a
  // sign. The 0 in x·0 is therefore never reached, while 0·x ends at once with Zero.
  EXPECT_EQ(sign(b.prod({x, b.num(0)})), std::nullopt);
  // Starting at depth 25 is already past the recursion limit, so even a literal gets no answer.
  EXPECT_EQ(structural_sign(b.num(5), b.pool, 25), std::nullopt);
  // exp and cosh are positive for real arguments only: exp(iπ) = cosh(iπ) = -1
  EXPECT_EQ(sign(b.fn("exp", {x})), Sign::Positive);
  EXPECT_EQ(sign(b.fn("cosh", {x})), Sign::Positive);
  EXPECT_EQ(sign(b.fn("exp", {z})), std::nullopt);
  EXPECT_EQ(sign(b.fn("cosh", {b.prod({z, b.sym("w", Domain::Complex)})})), std::nullopt);
  // the principal square root of a negative number is imaginary, never negative
  EXPECT_EQ(sign(b.fn("sqrt", {b.num(-4)})), std::nullopt);
  EXPECT_EQ(sign(b.fn("sqrt", {p})), Sign::Positive);
  // Unlike the square root, cbrt is taken as the real cube root, so it keeps the sign of a
  // negative argument.
  EXPECT_EQ(sign(b.fn("cbrt", {b.num(-4)})), Sign::Negative);
  // 0 to a negative power divides by zero: no sign (exp(0^-1) is not exp(0))
  EXPECT_EQ(sign(b.pw(b.num(0), b.num(3))), Sign::Zero);
  EXPECT_EQ(sign(b.pw(b.num(0), b.num(-1))), std::nullopt);
  EXPECT_EQ(sign(b.pw(b.num(0), b.num(-2))), std::nullopt);
}

TEST(Signs, AmbientPredicatesOfTheSamePoolOnly) {
  ExprBuilder a;
  ExprBuilder other;
  const ExprId x = a.sym("x");
  AssumptionContext ctx;
  ctx.predicates.push_back(a.pred(PredicateKind::Lt, {x, a.num(0)}));
  push_ambient_assumptions(ctx, a.pool);
  EXPECT_EQ(structural_sign(x, a.pool, 0), Sign::Negative);
  // Ids only have meaning within their own pool. The second pool's x may well carry the same id,
  // so an assumption must be matched by pool before it is matched by id.
  EXPECT_EQ(structural_sign(other.sym("x"), other.pool, 0), std::nullopt);
  pop_ambient_assumptions();
  EXPECT_EQ(structural_sign(x, a.pool, 0), std::nullopt);
  // By this test's count the stack is already empty, so this exercises a pop without a matching
  // push.
  pop_ambient_assumptions();
}

TEST(Assumptions, RefineAndFacts) {
  install_satisfiable_hook();
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  AssumptionContext ctx;
  // The result reports a conflict: false means the predicate was taken in, true that it
  // contradicts what is already assumed. The rejected x < 0 must leave no trace, hence still one
  // predicate and one fact.
  EXPECT_FALSE(refine_assumptions(ctx, b.pred(PredicateKind::Gt, {x, b.num(0)}), b.pool));
  EXPECT_TRUE(refine_assumptions(ctx, b.pred(PredicateKind::Lt, {x, b.num(0)}), b.pool));
  EXPECT_EQ(ctx.predicates.size(), 1u);
  ASSERT_EQ(ctx.facts.size(), 1u);
  EXPECT_EQ(ctx.facts[0], (Fact{FactKind::Positive, Domain::Real, x}));
  // The conjunction is split into its parts. x > 0 is known already and adds no fact, y ≠ 0 adds
  // one, so the count goes from 1 to 2.
  const ExprId both = b.pred(PredicateKind::And, {b.pred(PredicateKind::Gt, {x, b.num(0)}),
                                                  b.pred(PredicateKind::Ne, {y, b.num(0)})});
  EXPECT_FALSE(refine_assumptions(ctx, both, b.pool));
  EXPECT_EQ(ctx.facts.size(), 2u);
  // y ≥ 0 does not conflict with y ≠ 0, and the list of facts stays at two.
  EXPECT_FALSE(refine_assumptions(ctx, b.pred(PredicateKind::Ge, {y, b.num(0)}), b.pool));
  EXPECT_EQ(ctx.facts.size(), 2u);
}

TEST(Assumptions, DomainFacts) {
  ExprBuilder b;
  const ExprId p = b.sym("p", Domain::Positive);
  const ExprId q = b.sym("q", Domain::NonZero);
  std::vector<Fact> facts;
  collect_domain_facts(b.pool, b.sum({p, b.prod({p, q})}), facts);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_NE(std::find(facts.begin(), facts.end(), Fact{FactKind::NonZero, Domain::Real, q}), facts.end());
  facts.clear();
  collect_domain_facts(b.pool, b.sum({b.sym("x"), b.num(1)}), facts);
  EXPECT_TRUE(facts.empty());
}

TEST(Satisfiable, IntervalsOfSymbolComparisons) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  auto conj = [&](IdList ps) { return b.pred(PredicateKind::And, std::move(ps)); };
  EXPECT_EQ(satisfiable(conj({b.pred(PredicateKind::Gt, {x, b.num(0)}), b.pred(PredicateKind::Lt, {x, b.num(0)})}), b.pool).answer,
            SatAnswer::Unsat);
  // The two bounds meet at the single point 1/2. Both are closed, so the interval is not empty;
  // with open bounds, as in x > 0 and x < 0 above, nothing is left.
  EXPECT_EQ(satisfiable(conj({b.pred(PredicateKind::Ge, {x, b.rat(1, 2)}), b.pred(PredicateKind::Le, {x, b.rat(1, 2)})}), b.pool).answer,
            SatAnswer::Sat);
  // The number stands on the left here, so a comparison has to be read from either side.
  EXPECT_EQ(satisfiable(conj({b.pred(PredicateKind::Eq, {b.num(3), x}), b.pred(PredicateKind::Ne, {x, b.num(3)})}), b.pool).answer,
            SatAnswer::Unsat);
  // Comparing two symbols gives no numeric interval, so the answer is Unknown rather than a guess.
  EXPECT_EQ(satisfiable(b.pred(PredicateKind::Gt, {x, b.sym("y")}), b.pool).answer, SatAnswer::Unknown);
  // A bare symbol is a Boolean variable: true satisfies it.
  EXPECT_EQ(satisfiable(x, b.pool).answer, SatAnswer::Sat);
}

// ---------------------------------------------------------------- the post-pass and its union-find

TEST(PostPass, FactDrivenRewrites) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  // Facts are passed in by hand while x and y stay plain symbols, so each rewrite below can only
  // rest on the fact given to it.
  const std::vector<Fact> pos{Fact{FactKind::Positive, Domain::Real, x}};
  const std::vector<Fact> nz{Fact{FactKind::NonZero, Domain::Real, x}};
  auto run = [&](ExprId e, const std::vector<Fact>& f) { return conditional_post_pass(e, b.pool, f); };
  auto [steps, r] = run(b.fn("sqrt", {b.pw(x, b.num(2))}), pos);
  EXPECT_EQ(r, x);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].rule, "sqrt_of_square_positive");
  EXPECT_EQ(run(b.pw(x, b.num(0)), pos).second, b.num(1));
  EXPECT_EQ(run(b.prod({x, b.pw(x, b.num(-1))}), nz).second, b.num(1));
  // Knowing that x ≠ 0 does not give its sign, so |x| must stay and no step may be logged.
  EXPECT_EQ(run(b.fn("abs", {x}), nz).second, b.fn("abs", {x}));
  EXPECT_TRUE(run(b.fn("abs", {x}), nz).first.empty());
  const ExprId inf = pos_infinity(b.pool);
  // Even with a fact claiming ∞ is non-zero, ∞·∞⁻¹ must not cancel to 1, as the form is
  // indeterminate.
  EXPECT_EQ(run(b.prod({inf, b.pw(inf, b.num(-1))}), {Fact{FactKind::NonZero, Domain::Real, inf}}).second,
            b.prod({inf, b.pw(inf, b.num(-1))}));
  const std::vector<Fact> xy{Fact{FactKind::Positive, Domain::Real, x}, Fact{FactKind::Positive, Domain::Real, y}};
  const ExprId logs = add(b.pool, {b.fn("log", {x}), b.fn("log", {y})});
  EXPECT_EQ(run(b.fn("log", {mul(b.pool, {x, y})}), xy).second, logs);
  EXPECT_EQ(run(b.fn("log", {mul(b.pool, {x, b.pw(y, b.num(-1))})}), xy).second,
            add(b.pool, {b.fn("log", {x}), mul(b.pool, {b.num(-1), b.fn("log", {y})})}));
  // log(b^e) = e·log(b) needs a real exponent
  const ExprId z = b.sym("z", Domain::Complex);
  EXPECT_EQ(run(b.fn("log", {b.pw(x, z)}), pos).second, b.fn("log", {b.pw(x, z)}));
}

TEST(PostPass, FactImplication) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const std::vector<Fact> in_pos{Fact{FactKind::InDomain, Domain::Positive, x}};
  // Membership widens along Positive ⊂ NonNegative ⊂ Real but not the other way, so Complex does
  // not give Real.
  EXPECT_TRUE(fact_holds(Fact{FactKind::InDomain, Domain::NonNegative, x}, in_pos));
  EXPECT_TRUE(fact_holds(Fact{FactKind::InDomain, Domain::Real, x}, in_pos));
  // Membership in the Positive domain is not turned into a NonZero fact, whereas a fact of kind
  // Positive does give one, as the last line shows.
  EXPECT_FALSE(fact_holds(Fact{FactKind::NonZero, Domain::Real, x}, in_pos));
  EXPECT_FALSE(fact_holds(Fact{FactKind::InDomain, Domain::Real, x}, {Fact{FactKind::InDomain, Domain::Complex, x}}));
  EXPECT_TRUE(fact_holds(Fact{FactKind::NonZero, Domain::Real, x}, {Fact{FactKind::Positive, Domain::Real, x}}));
}

TEST(UnionFind, CongruenceByColorAndPosition) {
  ExprBuilder b;
  const ExprId a = b.sym("a");
  const ExprId c = b.sym("b");
  const ExprId x = b.sym("x");
  const ExprId fa = b.fn("f", {a});
  const ExprId fb = b.fn("f", {c});
  const ExprId s1 = b.sum({x, b.fn("g", {a})});
  const ExprId s2 = b.sum({b.fn("g", {c}), x});
  const ExprId root = b.fn("h", {fa, fb, s1, s2});
  ColoredUnionFind st = new_colored_union_find(root, b.pool);
  // Merges a and b in the coloured layer only. The base layer must go on telling them apart,
  // because the merge holds under the colour's assumptions alone.
  st.colored[find_root(st.colored, a)] = find_root(st.colored, c);
  rebuild_congruence(st, b.pool, 0);
  EXPECT_NE(find_root(st.base, fa), find_root(st.base, fb));
  // With a and b in one class, f(a) and f(b) become congruent and are merged too. The earlier
  // rebuild with colour 0 must not have done this.
  rebuild_congruence(st, b.pool, 1);
  EXPECT_EQ(find_root(st.colored, fa), find_root(st.colored, fb));
  // g(a) and g(b) stand at different positions of the two sums: not congruent
  EXPECT_NE(find_root(st.colored, s1), find_root(st.colored, s2));
  // the merged class takes the root of the class with the smaller id
  EXPECT_EQ(find_root(st.colored, fb), std::min(fa, fb));
}

TEST(UnionFind, ExtractionKeepsNoncommutativeOrderAndGuardsCycles) {
  ExprBuilder b;
  const ExprId a = b.pool.intern_symbol("A", Domain::Real, false);
  const ExprId c = b.pool.intern_symbol("B", Domain::Real, false);
  // The factors are given as B·A on purpose: if extraction sorted them, it would return A·B, a
  // different product.
  const ExprId ba = b.prod({c, a});
  ColoredUnionFind st = new_colored_union_find(ba, b.pool);
  EXPECT_EQ(extract_from_roots(st, ba, b.pool, 1), ba);
  // a class whose representative contains a node of the same class
  const ExprId x = b.sym("x");
  const ExprId fx = b.fn("f", {x});
  ColoredUnionFind cyc = new_colored_union_find(fx, b.pool);
  // Makes f(x) the representative of x, so that replacing x leads back to a node containing x.
  // Extraction has to follow the link once, giving f(f(x)), and then stop.
  cyc.colored[x] = fx;
  EXPECT_EQ(extract_from_roots(cyc, fx, b.pool, 1), b.fn("f", {fx}));
}

// ---------------------------------------------------------------- clean-up passes

TEST(Cleanup, FoldPowersCollectAndIdentities) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  auto fold = [&](ExprId e) {
    // A new memo per call keeps an earlier expression from supplying the answer. The other two
    // lambdas do the same.
    PassMemo m;
    return fold_numeric_powers_memo(e, b.pool, m);
  };
  EXPECT_EQ(fold(b.pw(b.num(2), b.num(10))), b.num(1024));
  EXPECT_EQ(fold(b.pw(b.num(-1), b.num(-4))), b.num(1));
  EXPECT_EQ(fold(b.pw(b.num(0), b.num(0))), b.num(1));
  // A negative power is folded only where the result is an integer: (−1)⁻⁴ is 1, but 2⁻¹ stays a
  // power.
  EXPECT_EQ(fold(b.pw(b.num(2), b.num(-1))), b.pw(b.num(2), b.num(-1)));
  EXPECT_EQ(fold(b.fn("sqrt", {b.pw(b.num(2), b.num(4))})), b.num(4));
  const ExprId huge = b.pw(b.num(3), b.pool.intern_integer(std::int64_t{4294967295}));
  EXPECT_EQ(fold(huge), huge);  // beyond the size guard of constant folding
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), b.pw(b.num(2), b.num(3))}}, x);
  // This pass does not go into Piecewise branches, so the 2³ in the first branch stays unfolded.
  EXPECT_EQ(fold(pw), pw);

  auto collect = [&](ExprId e) {
    PassMemo m;
    return collect_like_terms_memo(e, b.pool, m);
  };
  EXPECT_EQ(collect(b.sum({x, x})), mul(b.pool, {b.num(2), x}));
  EXPECT_EQ(collect(b.sum({x, b.prod({b.num(-1), x})})), b.num(0));
  // The coefficient is found on either side of the symbol: 2·x and x·3 add up to 5·x, and y is
  // carried along.
  EXPECT_EQ(collect(b.sum({b.prod({b.num(2), x}), y, b.prod({x, b.num(3)})})), add(b.pool, {y, mul(b.pool, {b.num(5), x})}));
  const ExprId halves = b.sum({b.prod({b.rat(1, 2), x}), b.prod({b.rat(1, 2), x})});
  const ExprId half_x = mul(b.pool, {b.rat(1, 2), x});
  // Only integer coefficients are added up. The two halves stay as two terms instead of becoming
  // x.
  EXPECT_EQ(collect(halves), add(b.pool, {half_x, half_x}));
  BigInt big;
  mpz_ui_pow_ui(big.get(), 2, 62);
  const ExprId n = integer_to_expr(b.pool, big);
  // 2^62·x + 2^62·x: the exact sum 2^63 does not fit 64 bits and is still right
  BigInt twice;
  mpz_ui_pow_ui(twice.get(), 2, 63);
  EXPECT_EQ(collect(b.sum({b.prod({n, x}), b.prod({x, n})})), mul(b.pool, {integer_to_expr(b.pool, twice), x}));

  auto ident = [&](ExprId e) {
    PassMemo m;
    return fold_identities_memo(e, b.pool, m);
  };
  EXPECT_EQ(ident(b.pw(x, b.num(0))), b.num(1));
  // The nested sum is spliced in, its 0 dropped, and 1·2 becomes 2, which leaves 2 + x + y.
  EXPECT_EQ(ident(b.sum({x, b.sum({y, b.num(0)}), b.prod({b.num(1), b.num(2)})})), add(b.pool, {b.num(2), x, y}));

  absl::flat_hash_set<ExprId> seen;
  const ExprId s = b.sum({x, b.num(1)});
  collect_subterms(b.prod({s, s}), b.pool, seen);
  // Shared nodes count once: the product, the sum s, x and 1 make four, although s occurs twice as
  // a factor.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Cleanup, DeepExpressionsNeedNoStack) {
  ExprBuilder b;
  ExprId e = b.sym("x");
  // A walk that used one native call per level would exhaust the stack on this tree. With the + 0
  // layers removed, 200000 calls of f over x leave a depth of 200001.
  for (int i = 0; i < 200000; ++i) e = b.fn("f", {b.sum({e, b.num(0)})});
  PassMemo m;
  const ExprId r = fold_identities_memo(e, b.pool, m);
  EXPECT_EQ(b.pool.depth(r), 200001u);
}

// ---------------------------------------------------------------- principal branches

TEST(PrincipalBranch, DoubleRoutines) {
  auto near = [](std::optional<ComplexF64> v, double re, double im) {
    return v && std::fabs(v->first - re) < 1e-10 && std::fabs(v->second - im) < 1e-10;
  };
  EXPECT_TRUE(near(complex_log_f64(-1, 0), 0, M_PI));
  // Exactly on the negative real axis the value is defined as +iπ, but 1e-13 away from it the side
  // of the cut is too uncertain and the routine refuses. From 1e-11 it answers again.
  EXPECT_FALSE(complex_log_f64(-1, 1e-13));
  EXPECT_TRUE(near(complex_log_f64(-1, 1e-11), 0, M_PI));
  EXPECT_FALSE(complex_log_f64(0, 0));
  EXPECT_TRUE(near(complex_sqrt_f64(-4, 0), 0, 2));
  EXPECT_TRUE(near(complex_sqrt_f64(4, 0), 2, 0));
  EXPECT_TRUE(near(complex_pow_f64(0, 0, 2, 0), 0, 0));
  // 0⁻¹ returns an infinite real part instead of refusing, so callers must check for infinity as
  // well as for an empty result. 0 to an exponent with an imaginary part is refused.
  auto inf = complex_pow_f64(0, 0, -1, 0);
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(inf->first));
  EXPECT_FALSE(complex_pow_f64(0, 0, 2, 1));
  EXPECT_FALSE(complex_pow_f64(0, 0, 0.5, 1));
  EXPECT_TRUE(near(complex_pow_f64(0, 1, 2, 0), -1, 0));
  EXPECT_TRUE(near(complex_pow_f64(0, 1, -1, 0), 0, -1));
}

// Against MPFR at 256 bits: the square root of (re, im) by the half-angle formulas.
TEST(PrincipalBranch, DoubleRoutinesAgreeWithMpfr) {
  const double pts[][2] = {{3, 4}, {-2, 0.5}, {0.25, -7}, {-1e-3, -2}, {5, 1e-9}};
  for (const auto& pt : pts) {
    mpfr_t re, im, r, t;
    // The variadic MPFR calls read their arguments up to a null pointer of type mpfr_ptr. The cast
    // makes sure the terminator is passed with that type.
    mpfr_inits2(256, re, im, r, t, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(re, pt[0], MPFR_RNDN);
    mpfr_set_d(im, pt[1], MPFR_RNDN);
    mpfr_hypot(r, re, im, MPFR_RNDN);
    // sqrt: re' = sqrt((r + re)/2), im' = sign(im)·sqrt((r − re)/2)
    mpfr_add(t, r, re, MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    mpfr_sqrt(t, t, MPFR_RNDN);
    const double want_re = mpfr_get_d(t, MPFR_RNDN);
    // The extra precision matters for 5 + 1e-9·i: there r − re is about 1e-19, which would vanish
    // in doubles and give 0. At 256 bits it yields the imaginary part, about 2.2e-10.
    mpfr_sub(t, r, re, MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    mpfr_sqrt(t, t, MPFR_RNDN);
    // The half-angle formula gives only the magnitude; on the principal branch the imaginary part
    // takes the sign of im.
    const double want_im = std::copysign(mpfr_get_d(t, MPFR_RNDN), pt[1]);
    auto got = complex_sqrt_f64(pt[0], pt[1]);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->first, want_re, 1e-13 * (1 + std::fabs(want_re)));
    EXPECT_NEAR(got->second, want_im, 1e-13 * (1 + std::fabs(want_im)));
    // log: (log r, atan2(im, re))
    mpfr_log(t, r, MPFR_RNDN);
    auto lg = complex_log_f64(pt[0], pt[1]);
    ASSERT_TRUE(lg);
    EXPECT_NEAR(lg->first, mpfr_get_d(t, MPFR_RNDN), 1e-13);
    mpfr_atan2(t, im, re, MPFR_RNDN);
    EXPECT_NEAR(lg->second, mpfr_get_d(t, MPFR_RNDN), 1e-13);
    // pow z^(1/3 + i/5) = exp((1/3 + i/5)·log z)
    auto pw = complex_pow_f64(pt[0], pt[1], 1.0 / 3, 0.2);
    ASSERT_TRUE(pw);
    const double L = lg->first, th = lg->second;
    // Multiplying out (1/3 + 0.2i)·(L + i·th) gives the real part L/3 − 0.2·th and the imaginary
    // part 0.2·L + th/3. L and th come from the double routine, which the lines above have just
    // compared with MPFR.
    const double rho = L / 3 - 0.2 * th, phi = 0.2 * L + th / 3;
    EXPECT_NEAR(pw->first, std::exp(rho) * std::cos(phi), 1e-12);
    EXPECT_NEAR(pw->second, std::exp(rho) * std::sin(phi), 1e-12);
    mpfr_clears(re, im, r, t, static_cast<mpfr_ptr>(nullptr));
  }
}

bool ball_holds(const Ball& b, double v) { return ball_contains_f64(b, v); }

TEST(PrincipalBranch, BallSquareRoot) {
  CBall minus_four{ball_from_f64(192, -4), ball_from_f64(192, 0)};
  auto r = cball_sqrt(minus_four);
  ASSERT_TRUE(r);
  // For an exact negative real the root is purely imaginary, and the real part must be exactly 0
  // with no radius, not merely a small ball around 0.
  EXPECT_TRUE(ball_is_exact(r->re) && mpfr_zero_p(r->re.mid.get()));
  EXPECT_TRUE(ball_holds(r->im, 2.0));
  // 3 + 4i has the root 2 + i
  auto s = cball_sqrt(CBall{ball_from_f64(192, 3), ball_from_f64(192, 4)});
  ASSERT_TRUE(s);
  EXPECT_TRUE(ball_holds(s->re, 2.0));
  EXPECT_TRUE(ball_holds(s->im, 1.0));
  auto t = cball_sqrt(CBall{ball_from_f64(192, 3), ball_from_f64(192, -4)});
  ASSERT_TRUE(t);
  EXPECT_TRUE(ball_holds(t->im, -1.0));
  // an imaginary part around 0: both signs covered
  CBall straddle{ball_from_f64_pair(0, 1, 192), ball_from_f64_pair(0, 1, 192)};
  auto u = cball_sqrt(straddle);
  ASSERT_TRUE(u);
  // The input is symmetric about the real axis, so the ball for the imaginary part has to be
  // centred on 0 to cover both signs.
  EXPECT_TRUE(mpfr_zero_p(u->im.mid.get()));
  // The pair is midpoint and radius, so this ball is [−4, 2], and clipping leaves [0, 2]. Both
  // ends must still be held, while −0.5 must not.
  const Ball clipped = ball_clip_nonneg(ball_from_f64_pair(-1, 3, 192));
  EXPECT_TRUE(ball_holds(clipped, 0.0) && ball_holds(clipped, 2.0));
  EXPECT_FALSE(ball_holds(clipped, -0.5));
}

// ---------------------------------------------------------------- helpers built here

TEST(SimplifyHelpers, OperandSplicingAndTermEstimates) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  const ExprId z = b.sym("z");
  EXPECT_EQ(sum_operands(b.pool, b.sum({x, b.sum({y, z})})), (IdList{x, y, z}));
  EXPECT_EQ(product_operands(b.pool, x), (IdList{x}));
  EXPECT_EQ(term_count_estimate(b.pool, b.sum({x, y, z})), 3u);
  // The estimate is the term count of the base raised to the exponent, 2¹² = 4096, without merging
  // like terms.
  EXPECT_EQ(term_count_estimate(b.pool, b.pw(b.sum({x, y}), b.num(12))), 4096u);
  EXPECT_EQ(term_count_estimate(b.pool, b.pw(b.sum({x, y}), b.num(0))), 2u);
  // 2¹⁰⁰ does not fit 64 bits, so the estimate saturates at the largest value instead of wrapping
  // to a small one that would pass a size limit.
  EXPECT_EQ(term_count_estimate(b.pool, b.pw(b.sum({x, y}), b.num(100))), ~std::uint64_t{0});
  // A negative power is not multiplied out and counts as a single term.
  EXPECT_EQ(term_count_estimate(b.pool, b.pw(b.sum({x, y}), b.num(-2))), 1u);
}

}  // namespace
}  // namespace talvoro::simplify_engine_test

namespace talvoro::simplify_engine_test {
namespace {

// exp(A)·exp(B) = exp(A + B) needs A and B to commute. Both rules that join exponentials must
// decline, and the commuting pair at the end shows that collect_exp does act otherwise.
TEST(Rules, ExponentialProductsNeedCommutingFactors) {
  ExprBuilder b;
  const ExprId a = b.pool.intern_symbol("A", Domain::Real, false);
  const ExprId c = b.pool.intern_symbol("B", Domain::Real, false);
  const ExprId e = b.prod({b.fn("exp", {a}), b.fn("exp", {c})});
  EXPECT_FALSE(simp::collect_exp(e, b.pool));
  EXPECT_FALSE(simp::product_of_exps(e, b.pool));
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  EXPECT_TRUE(simp::collect_exp(b.prod({b.fn("exp", {x}), b.fn("exp", {y})}), b.pool));
}

}  // namespace
}  // namespace talvoro::simplify_engine_test
