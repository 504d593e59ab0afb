/*
 * Checks a logic layer from expressions down to answers: expressions are built in one pool,
 * converted to formulas or handed to the satisfiability solver, and the result is compared with an
 * exact expected value. The solver tests pin the three-way answer as well as the witness, so they
 * also fix which solution is chosen and where the solver gives up with Unknown. One test compares
 * the solver with brute-force truth tables, and another drives it through budget and cancellation
 * state that lives outside the call and has to be restored afterwards. The closing tests cover
 * symbol quoting and collection for SMT-LIB and the text rendering of polynomials and group
 * presentations.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"
#include "logic/formula.hpp"
#include "logic/satisfiable.hpp"
#include "logic/smtlib.hpp"
#include "logic/text_forms.hpp"

namespace talvoro::logic_test {
using talvoro::test_support::ExprBuilder;

namespace {

// The builder is declared before the ids because members initialize in declaration order and each
// id comes from its pool. Expressions in a test must come from this same builder, since ids are
// compared directly and resolved through b.pool.
struct LogicFixture : ::testing::Test {
  ExprBuilder b;
  ExprId x = b.sym("x"), y = b.sym("y");
  ExprId A = b.sym("A"), B = b.sym("B");

  ExprId rel(PredicateKind k, ExprId l, ExprId r) { return b.pred(k, {l, r}); }
  ExprId all(IdList ps) { return b.pred(PredicateKind::And, std::move(ps)); }
  ExprId any(IdList ps) { return b.pred(PredicateKind::Or, std::move(ps)); }
  ExprId neg(ExprId p) { return b.pred(PredicateKind::Not, {p}); }
  // Dereferences the conversion result unchecked, so pass only expressions that convert. Tests of
  // failing input call formula_from_expr themselves.
  Formula formula(ExprId e) { return *formula_from_expr(e, b.pool); }
  Formula atom(PredicateKind k, ExprId l, ExprId r) { return Formula::atom(k, {l, r}); }

  SatResult sat(ExprId e) { return satisfiable(e, b.pool); }
  // The witness as name -> value, or "UNSAT"/"UNKNOWN".
  std::map<std::string, std::string> witness(ExprId e) {
    // Folding the answer and the assignment into one map lets a single comparison check both. A
    // satisfiable result with nothing to assign comes back as an empty map, which differs from
    // both marker maps.
    const SatResult r = sat(e);
    if (r.answer == SatAnswer::Unsat) return {{"", "UNSAT"}};
    if (r.answer == SatAnswer::Unknown) return {{"", "UNKNOWN"}};
    return {r.witness.begin(), r.witness.end()};
  }
};

using LogicWitness = std::map<std::string, std::string>;
const LogicWitness kLogicUnsat{{"", "UNSAT"}};
const LogicWitness kLogicUnknown{{"", "UNKNOWN"}};

}  // namespace

// ---------------------------------------------------------------- formulas

TEST_F(LogicFixture, FormulaFromExpressionsAndBack) {
  const ExprId a = rel(PredicateKind::Gt, x, b.num(0)), c = rel(PredicateKind::Lt, y, b.num(1)),
               d = rel(PredicateKind::Eq, x, y);
  // An empty conjunction is true and an empty disjunction is false, the neutral elements of the
  // two connectives. A single operand comes back as itself, with no connective around it.
  EXPECT_EQ(formula(all({})), Formula::truth());
  EXPECT_EQ(formula(any({})), Formula::falsity());
  EXPECT_EQ(formula(all({a})), atom(PredicateKind::Gt, x, b.num(0)));
  // Operands fold to the left: a, c, d becomes ((a and c) and d), so the last operand is the right
  // child and the rest sit in the left one.
  const Formula chain = formula(all({a, c, d}));
  EXPECT_EQ(chain, formula_and(formula_and(formula(a), formula(c)), formula(d)));
  EXPECT_EQ(chain.left(), formula_and(formula(a), formula(c)));
  EXPECT_EQ(chain.right(), formula(d));
  // Back to an expression: nested two-operand conjunctions, interned once.
  const ExprId back = formula_to_expr(chain, b.pool);
  EXPECT_EQ(back, b.pred(PredicateKind::And, {b.pred(PredicateKind::And, {a, c}), d}));
  // Converting the same constant twice must give the same id, which is what makes comparing ids a
  // valid equality test.
  EXPECT_EQ(formula_to_expr(Formula::truth(), b.pool), formula_to_expr(Formula::truth(), b.pool));
  EXPECT_EQ(formula_to_expr(Formula::truth(), b.pool), b.pred(PredicateKind::True, {}));
  // Quantifiers keep their variable; True ignores its arguments.
  EXPECT_EQ(formula(forall(b.pool, x, a)), Formula::forall(x, formula(a)));
  EXPECT_EQ(formula(b.pred(PredicateKind::True, {x})), Formula::truth());
}

TEST_F(LogicFixture, FormulaConversionErrors) {
  // Reads the error without checking for success, so each expression given to it must fail to
  // convert.
  auto error_of = [&](ExprId e) { return std::string(formula_from_expr(e, b.pool).error().text()); };
  EXPECT_EQ(error_of(b.pred(PredicateKind::Not, {A, B})), "Not predicate arity must be 1");
  EXPECT_EQ(error_of(b.pred(PredicateKind::Eq, {x, y, x})), "relation arity must be 2");
  EXPECT_EQ(error_of(x), "expression is not a predicate or quantified formula");
  // The third operand fails although the first two converted.
  EXPECT_EQ(error_of(all({rel(PredicateKind::Gt, x, y), rel(PredicateKind::Lt, x, y), b.pred(PredicateKind::Le, {x})})),
            "relation arity must be 2");
  EXPECT_EQ(formula_from_expr(x, b.pool).error().code(), "E-LOGIC-001");
}

TEST_F(LogicFixture, SimplifyAndNegationNormalForm) {
  const Formula p = atom(PredicateKind::Gt, x, b.num(0));
  EXPECT_EQ(formula_simplify(formula_and(Formula::truth(), p)), p);
  EXPECT_EQ(formula_simplify(formula_or(p, Formula::truth())), Formula::truth());
  // The inner disjunction collapses to falsity, but the negated constant is kept as it is and not
  // folded to truth.
  EXPECT_EQ(formula_simplify(formula_not(formula_or(Formula::falsity(), Formula::falsity()))),
            formula_not(Formula::falsity()));
  EXPECT_EQ(formula_simplify(formula_and(p, Formula::falsity())), Formula::falsity());

  // Pushing a negation inwards swaps the quantifier and complements the relation: not (for all x,
  // x > 0) becomes (exists x, x <= 0).
  EXPECT_EQ(formula_nnf(formula_not(Formula::forall(x, p))), Formula::exists(x, atom(PredicateKind::Le, x, b.num(0))));
  EXPECT_EQ(formula_nnf(formula_not(formula_not(p))), p);
  EXPECT_EQ(formula_nnf(formula_not(atom(PredicateKind::Eq, x, y))), atom(PredicateKind::Ne, x, y));
  const Formula q = atom(PredicateKind::Le, y, b.num(2));
  // De Morgan's rule combined with complemented relations: not (x > 0 and y <= 2) becomes x <= 0
  // or y > 2.
  EXPECT_EQ(formula_nnf(formula_not(formula_and(p, q))),
            formula_or(atom(PredicateKind::Le, x, b.num(0)), atom(PredicateKind::Gt, y, b.num(2))));
  EXPECT_EQ(formula_nnf(formula_not(Formula::atom(PredicateKind::True, {}))), Formula::falsity());
  // Here And is the predicate of an atom, not a formula connective. Normalization does not look
  // inside it, so the negation stays in front.
  const Formula and_atom = Formula::atom(PredicateKind::And, {A, B});
  EXPECT_EQ(formula_nnf(formula_not(and_atom)), formula_not(and_atom));
}

TEST_F(LogicFixture, LongChainsNeedNoRecursion) {
  // A 200000-operand conjunction is a left chain that deep; every operation walks it.
  IdList ops;
  // The bounds cycle through 0 to 6, so the tightest one is x > 6. That gives the witness 6 +
  // 1/10000 = 60001/10000 expected at the end.
  for (int i = 0; i < 200000; ++i) ops.push_back(rel(PredicateKind::Gt, x, b.num(i % 7)));
  const ExprId big = all(ops);
  const Formula f = formula(big);
  // A binary tree with n leaves has n - 1 connectives, hence 2n - 1 nodes: 399999 here.
  EXPECT_EQ(f.size(), 2 * ops.size() - 1);
  const Formula n = formula_nnf(formula_not(f));
  EXPECT_EQ(n.root().kind, FormulaKind::Or);
  EXPECT_EQ(formula_simplify(f), f);
  // Copying, comparing and later destroying the formula must cope with the same depth as the
  // conversions do.
  const Formula copy = f;
  EXPECT_EQ(copy, f);
  // The limit of 4096 visits pinned for propositional input does not stop this far larger
  // conjunction of relations.
  EXPECT_EQ(sat(big).answer, SatAnswer::Sat);
  EXPECT_EQ(witness(big), (LogicWitness{{"x", "60001/10000"}}));
}

// ---------------------------------------------------------------- satisfiability

TEST_F(LogicFixture, PropositionalAnswers) {
  EXPECT_EQ(witness(all({any({A, B}), neg(A), neg(B)})), kLogicUnsat);
  EXPECT_EQ(witness(all({any({A, B}), neg(A)})), (LogicWitness{{"A", "false"}, {"B", "true"}}));
  EXPECT_EQ(witness(A), (LogicWitness{{"A", "true"}}));
  EXPECT_EQ(witness(all({A, neg(A)})), kLogicUnsat);
  EXPECT_EQ(witness(b.pred(PredicateKind::True, {})), LogicWitness{});
  // The formula holds whatever A is, and the witness leaves A out. A symbol missing from a witness
  // may therefore take either value.
  EXPECT_EQ(witness(any({A, b.pred(PredicateKind::True, {})})), LogicWitness{});
  EXPECT_EQ(witness(b.pred(PredicateKind::False, {})), kLogicUnsat);
  EXPECT_EQ(witness(all({A, b.pred(PredicateKind::False, {})})), kLogicUnsat);
  // Outside the fragment or its limits.
  EXPECT_EQ(witness(all({A, rel(PredicateKind::Gt, x, b.num(0))})), kLogicUnknown);
  // The two symbols share a name but differ in domain, so a witness keyed by name could not tell
  // them apart.
  EXPECT_EQ(witness(all({b.sym("A", Domain::Real), b.sym("A", Domain::Positive)})), kLogicUnknown);
  IdList many;
  // 65 distinct symbols are one too many; after pop_back, 64 are accepted.
  for (int i = 0; i < 65; ++i) many.push_back(b.sym("p" + std::to_string(i)));
  EXPECT_EQ(witness(any(many)), kLogicUnknown);
  many.pop_back();
  EXPECT_EQ(sat(any(many)).answer, SatAnswer::Sat);
  // 4096 visits: And of 4095 leaves is within, one more is not.
  IdList leaves(4095, A);
  EXPECT_EQ(sat(all(leaves)).answer, SatAnswer::Sat);
  leaves.push_back(A);
  EXPECT_EQ(sat(all(leaves)).answer, SatAnswer::Unknown);
}

TEST_F(LogicFixture, PropositionalAgreesWithTruthTables) {
  // The fixed seed and plain remainders, instead of library distributions, make the formulas the
  // same on every standard library, so a failing trial number can be reproduced.
  std::mt19937 rng(12345);
  std::vector<ExprId> vars;
  for (int i = 0; i < 6; ++i) vars.push_back(b.sym("v" + std::to_string(i)));
  std::function<ExprId(int)> gen = [&](int depth) -> ExprId {
    // Up to depth 3, 0 gives a leaf, 1 and 3 a conjunction, 2 and 4 a disjunction. Deeper calls
    // always give a leaf, so recursion ends at depth 4. With at most three children per node that
    // is at most 202 nodes counting negations, well below the visit limit, so Unknown is never an
    // acceptable answer here.
    const int r = static_cast<int>(rng() % (depth > 3 ? 2u : 5u));
    if (r == 0 || depth > 3) {
      const ExprId v = vars[rng() % vars.size()];
      return rng() % 2 ? v : neg(v);
    }
    IdList kids;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) kids.push_back(gen(depth + 1));
    return r % 2 ? all(kids) : any(kids);
  };
  // An independent evaluator to judge the solver by. The default branch stands for Or, which holds
  // because the generator emits only Not, And and Or; at() throws if a variable has no value.
  std::function<bool(ExprId, const std::map<std::string, bool>&)> eval = [&](ExprId e, const auto& m) -> bool {
    if (b.pool.kind(e) == NodeKind::Symbol) return m.at(std::string(b.pool.symbol_name(e)));
    const auto args = b.pool.args(e);
    switch (b.pool.predicate_kind(e)) {
      case PredicateKind::Not: return !eval(args[0], m);
      case PredicateKind::And: return std::all_of(args.begin(), args.end(), [&](ExprId c) { return eval(c, m); });
      default: return std::any_of(args.begin(), args.end(), [&](ExprId c) { return eval(c, m); });
    }
  };
  for (int trial = 0; trial < 300; ++trial) {
    const ExprId f = gen(0);
    bool satisfiable_by_table = false;
    // Bit i of the mask is the value of variable i, so mask 5 sets v0 and v2. The 64 masks cover
    // all assignments of six variables, and the loop stops at the first that satisfies the
    // formula.
    for (unsigned mask = 0; mask < 64 && !satisfiable_by_table; ++mask) {
      std::map<std::string, bool> m;
      for (int i = 0; i < 6; ++i) m["v" + std::to_string(i)] = (mask >> i) & 1;
      satisfiable_by_table = eval(f, m);
    }
    const SatResult r = sat(f);
    ASSERT_EQ(r.answer, satisfiable_by_table ? SatAnswer::Sat : SatAnswer::Unsat) << trial;
    if (r.answer == SatAnswer::Sat) {
      std::map<std::string, bool> m;
      // Variables the witness omits default to false before it is applied. The formula must still
      // hold, which checks that omitted variables really do not matter.
      for (int i = 0; i < 6; ++i) m["v" + std::to_string(i)] = false;
      for (const auto& [name, value] : r.witness) m[name] = value == "true";
      EXPECT_TRUE(eval(f, m)) << trial;
    }
  }
}

TEST_F(LogicFixture, DecisionBudgetAndCancellationGiveUnknown) {
  // The pigeonhole formula for 7 pigeons in 6 holes has no short DPLL refutation.
  std::vector<std::vector<ExprId>> p(7, std::vector<ExprId>(6));
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 6; ++j) p[i][j] = b.sym(fmt::format("p{}_{}", i, j));
  IdList clauses;
  // Each pigeon sits in at least one hole. The clauses that follow forbid each pair of pigeons
  // from sharing a hole, which makes the whole unsatisfiable.
  for (int i = 0; i < 7; ++i) clauses.push_back(any(IdList(p[i].begin(), p[i].end())));
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 7; ++i)
      for (int k = i + 1; k < 7; ++k) clauses.push_back(any({neg(p[i][j]), neg(p[k][j])}));
  // With 42 symbols and 133 clauses the formula stays inside the symbol and visit limits, so the
  // Unknown answers below come from the budget and the cancellation.
  const ExprId php = all(clauses);
  budget_push(Budget{.max_steps = 5});
  // Clearing the slot first means an error found in it afterwards was left by this solve and not
  // by earlier work.
  pending_budget_error_slot().reset();
  EXPECT_EQ(sat(php).answer, SatAnswer::Unknown);
  budget_pop();
  EXPECT_TRUE(take_pending_budget_error().has_value());

  request_cancel();
  EXPECT_EQ(sat(php).answer, SatAnswer::Unknown);
  // The request is withdrawn before the slot is read, which shows that the recorded error outlives
  // the request itself.
  clear_cancel();
  EXPECT_EQ(take_pending_budget_error(), BudgetError(BudgetError::Cancelled{}));
  // A small formula finishes before any check.
  request_cancel();
  EXPECT_EQ(sat(all({A, neg(A)})).answer, SatAnswer::Unsat);
  clear_cancel();
}

TEST_F(LogicFixture, IntervalWitnesses) {
  // How a value is picked from an interval: a lone open bound is stepped over by 1/10000, so x < 3
  // gives 29999/10000; a closed bound is used itself; two bounds give their midpoint.
  EXPECT_EQ(witness(rel(PredicateKind::Lt, x, b.num(3))), (LogicWitness{{"x", "29999/10000"}}));
  EXPECT_EQ(witness(rel(PredicateKind::Ge, x, b.rat(1, 2))), (LogicWitness{{"x", "1/2"}}));
  EXPECT_EQ(witness(all({rel(PredicateKind::Gt, x, b.num(1)), rel(PredicateKind::Lt, x, b.num(2))})), (LogicWitness{{"x", "3/2"}}));
  EXPECT_EQ(witness(all({rel(PredicateKind::Gt, x, b.num(2)), rel(PredicateKind::Lt, x, b.num(1))})), kLogicUnsat);
  EXPECT_EQ(witness(rel(PredicateKind::Eq, x, b.num(3))), (LogicWitness{{"x", "3"}}));
  // An equality with the constant on the left gives no witness, although a mirrored <= does, as
  // the last check of this test shows.
  EXPECT_EQ(witness(rel(PredicateKind::Eq, b.num(3), x)), kLogicUnknown);
  EXPECT_EQ(witness(rel(PredicateKind::Ne, x, b.num(1))), kLogicUnknown);
  EXPECT_EQ(witness(rel(PredicateKind::Lt, x, y)), kLogicUnknown);
  // Each variable has its own interval, so the two witnesses are chosen independently.
  EXPECT_EQ(witness(all({rel(PredicateKind::Gt, x, b.num(0)), rel(PredicateKind::Lt, y, b.num(0))})),
            (LogicWitness{{"x", "1/10000"}, {"y", "-1/10000"}}));
  // An existential is solved through its body and reports the bound variable as a witness. A
  // universal stays undecided.
  EXPECT_EQ(witness(exists(b.pool, x, rel(PredicateKind::Gt, x, b.num(0)))), (LogicWitness{{"x", "1/10000"}}));
  EXPECT_EQ(witness(forall(b.pool, x, rel(PredicateKind::Gt, x, b.num(0)))), kLogicUnknown);
  // Negating x < 0 gives the closed bound x >= 0, so the witness is 0 itself.
  EXPECT_EQ(witness(neg(rel(PredicateKind::Lt, x, b.num(0)))), (LogicWitness{{"x", "0"}}));
  EXPECT_EQ(witness(rel(PredicateKind::Le, b.rat(-3, 4), x)), (LogicWitness{{"x", "-3/4"}}));
}

TEST_F(LogicFixture, DisjunctionsKeepEveryAlternative) {
  const ExprId lt0 = rel(PredicateKind::Lt, x, b.num(0)), gt5 = rel(PredicateKind::Gt, x, b.num(5)),
               gt3 = rel(PredicateKind::Gt, x, b.num(3)), lt1 = rel(PredicateKind::Lt, x, b.num(1));
  // Both alternatives are satisfiable, and the first in operand order supplies the witness.
  EXPECT_EQ(witness(any({lt0, gt5})), (LogicWitness{{"x", "-1/10000"}}));
  // x = 6 satisfies it: never Unsat; the second alternative gives the witness.
  EXPECT_EQ(witness(all({any({lt0, gt5}), gt3})), (LogicWitness{{"x", "50001/10000"}}));
  // Unsat needs every alternative to be empty: both x < 0 and x < 1 contradict x > 3.
  EXPECT_EQ(witness(all({any({lt0, lt1}), gt3})), kLogicUnsat);
  // An undecided disjunct keeps Unsat away but lets the other alternative witness.
  EXPECT_EQ(witness(any({rel(PredicateKind::Lt, x, y), gt5})), (LogicWitness{{"x", "50001/10000"}}));
  // The alternative x < 0 contradicts x > 3, but the one with x < y stays undecided, so the answer
  // cannot be Unsat.
  EXPECT_EQ(witness(all({any({rel(PredicateKind::Lt, x, y), lt0}), gt3})), kLogicUnknown);
  // More than 64 alternatives: Unknown.
  IdList conj;
  // Seven two-way disjunctions expand to 2^7 = 128 alternatives. Cutting them to six gives exactly
  // 64, which is still accepted.
  for (int i = 0; i < 7; ++i) conj.push_back(any({rel(PredicateKind::Gt, x, b.num(i)), rel(PredicateKind::Lt, y, b.num(i))}));
  EXPECT_EQ(witness(all(conj)), kLogicUnknown);
  conj.resize(6);
  EXPECT_EQ(sat(all(conj)).answer, SatAnswer::Sat);
}

TEST_F(LogicFixture, MirroredEqualityAndExclusionsOnlyProveEmptiness) {
  const ExprId three = b.num(3);
  EXPECT_EQ(witness(all({rel(PredicateKind::Eq, three, x), rel(PredicateKind::Ne, x, three)})), kLogicUnsat);
  EXPECT_EQ(witness(all({rel(PredicateKind::Eq, three, x), rel(PredicateKind::Gt, x, b.num(5))})), kLogicUnsat);
  // x = 3 would satisfy both parts, yet the answer is Unknown: a mirrored equality can rule values
  // out but does not lead to a witness.
  EXPECT_EQ(witness(all({rel(PredicateKind::Eq, three, x), rel(PredicateKind::Gt, x, b.num(1))})), kLogicUnknown);
  EXPECT_EQ(witness(all({rel(PredicateKind::Ne, x, b.num(1)), rel(PredicateKind::Gt, x, b.num(0))})), kLogicUnknown);
  // The exclusion leaves the first alternative undecided, so the witness comes from the second: 5
  // + 1/10000.
  EXPECT_EQ(witness(any({rel(PredicateKind::Ne, x, b.num(1)), rel(PredicateKind::Gt, x, b.num(5))})),
            (LogicWitness{{"x", "50001/10000"}}));
}

TEST_F(LogicFixture, WitnessesRespectDomains) {
  const ExprId n = b.sym("n", Domain::Integer), p = b.sym("p", Domain::Positive), q = b.sym("q", Domain::NonNegative),
               z = b.sym("z", Domain::NonZero), c = b.sym("c", Domain::Complex);
  // No integer lies strictly between 0 and 1, and the midpoint 1/2 is not one. The result is
  // Unknown, not Unsat: a candidate that fails its domain is no proof of emptiness.
  EXPECT_EQ(witness(all({rel(PredicateKind::Gt, n, b.num(0)), rel(PredicateKind::Lt, n, b.num(1))})), kLogicUnknown);
  EXPECT_EQ(witness(all({rel(PredicateKind::Ge, n, b.num(1)), rel(PredicateKind::Le, n, b.num(3))})), (LogicWitness{{"n", "2"}}));
  // The Positive domain acts as a lower bound of 0, so the witness is the midpoint of 0 and 3.
  // Without it the result would be 29999/10000.
  EXPECT_EQ(witness(rel(PredicateKind::Lt, p, b.num(3))), (LogicWitness{{"p", "3/2"}}));
  // The clash here is with the domain and not between written relations, and it is reported as
  // Unknown.
  EXPECT_EQ(witness(rel(PredicateKind::Lt, p, b.num(0))), kLogicUnknown);
  EXPECT_EQ(witness(rel(PredicateKind::Le, q, b.num(0))), (LogicWitness{{"q", "0"}}));
  // The closed bound proposes 0, which NonZero rejects, and no other value is tried. The strict
  // version below proposes 1/10000 and succeeds.
  EXPECT_EQ(witness(rel(PredicateKind::Ge, z, b.num(0))), kLogicUnknown);
  EXPECT_EQ(witness(rel(PredicateKind::Gt, z, b.num(0))), (LogicWitness{{"z", "1/10000"}}));
  EXPECT_EQ(witness(rel(PredicateKind::Gt, c, b.num(0))), kLogicUnknown);
  // A domain that fails in the first alternative leaves the next one.
  EXPECT_EQ(witness(any({rel(PredicateKind::Lt, p, b.num(0)), rel(PredicateKind::Gt, p, b.num(7))})), (LogicWitness{{"p", "70001/10000"}}));
}

TEST_F(LogicFixture, AssumptionHookSeesOnlyTheAnswer) {
  // Installed first so that the refine_assumptions calls below run with the hook in place. They
  // all share one context.
  install_satisfiable_hook();
  AssumptionContext ctx;
  EXPECT_FALSE(refine_assumptions(ctx, rel(PredicateKind::Gt, x, b.num(0)), b.pool));
  EXPECT_TRUE(refine_assumptions(ctx, any({rel(PredicateKind::Lt, x, b.num(-1)), rel(PredicateKind::Eq, x, b.num(0))}), b.pool));
  EXPECT_FALSE(refine_assumptions(ctx, rel(PredicateKind::Ne, x, b.num(3)), b.pool));
  // A parked error of the caller survives the hook.
  pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  EXPECT_FALSE(refine_assumptions(ctx, rel(PredicateKind::Lt, x, b.num(9)), b.pool));
  EXPECT_EQ(take_pending_budget_error(), BudgetError(BudgetError::Cancelled{}));
}

// ---------------------------------------------------------------- SMT-LIB pieces

TEST(SmtlibQuoting, SymbolsReservedWordsAndBars) {
  EXPECT_EQ(*smtlib_quote_symbol("x"), "x");
  // A leading digit forces bars. Reserved words are matched by case, so Int is quoted while int is
  // not, and operator characters such as + and <= may stay bare.
  EXPECT_EQ(*smtlib_quote_symbol("2x"), "|2x|");
  EXPECT_EQ(*smtlib_quote_symbol("int"), "int");
  EXPECT_EQ(*smtlib_quote_symbol("Int"), "|Int|");
  EXPECT_EQ(*smtlib_quote_symbol("a b"), "|a b|");
  EXPECT_EQ(*smtlib_quote_symbol("é"), "|é|");
  EXPECT_EQ(*smtlib_quote_symbol(""), "||");
  EXPECT_EQ(*smtlib_quote_symbol("x+y<=z"), "x+y<=z");
  // Bars cannot enclose a name that itself contains a bar or a backslash, so the function returns
  // an error instead of text.
  const SmtError e = smtlib_quote_symbol("a|b").error();
  EXPECT_EQ(e.kind(), SmtError::Kind::SymbolConflict);
  EXPECT_EQ(e.message(), "to_smtlib: symbol conflict: symbol name \"a|b\" contains '|' or '\\', which SMT-LIB 2 cannot quote");
  EXPECT_EQ(smtlib_quote_symbol("a\\b").error().kind(), SmtError::Kind::SymbolConflict);
  // Quotes, backslashes and newlines get short escapes, while the control character is written as
  // its code point in hexadecimal.
  EXPECT_EQ(smtlib_debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}

TEST(SmtlibQuoting, SymbolCollection) {
  ExprBuilder b;
  // The domain is part of a symbol's identity, so these are two symbols with one name. A
  // declaration has room for one domain per name, hence the conflict.
  const ExprId x = b.sym("x"), xp = b.sym("x", Domain::Positive);
  SmtDeclMap decls;
  const auto e = smtlib_collect_symbols(b.sum({x, xp}), b.pool, decls);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "to_smtlib: symbol conflict: symbol \"x\" occurs with domains Real and Positive");
  EXPECT_FALSE(smtlib_has_symbols(b.sum({b.num(2), b.num(3)}), b.pool));
  EXPECT_TRUE(smtlib_has_symbols(b.sum({x, b.num(1)}), b.pool));
  EXPECT_TRUE(smtlib_has_symbols(b.sym("c", Domain::Complex), b.pool));
}

// ---------------------------------------------------------------- text forms

TEST(TextForms, WeightEnumeratorsAndPresentations) {
  auto ints = [](std::initializer_list<long> v) {
    std::vector<BigInt> out;
    for (long a : v) out.push_back(BigInt::from_i64(a));
    return out;
  };
  // Coefficient i belongs to x^(n-i)*y^i. With n = 3, the entry 3 at index 2 gives 3*x*y^2. Zero
  // terms, unit coefficients and exponents of one are left out.
  EXPECT_EQ(weight_enumerator_text(3, ints({1, 0, 3, 0})), "x^3 + 3*x*y^2");
  EXPECT_EQ(weight_enumerator_text(3, ints({1, 0, 0, 7})), "x^3 + 7*y^3");
  EXPECT_EQ(weight_enumerator_text(3, ints({1, 1, 1, 1})), "x^3 + x^2*y + x*y^2 + y^3");
  // With n = 0 both powers vanish, so the unit coefficient has to be printed after all.
  EXPECT_EQ(weight_enumerator_text(0, ints({1})), "1");
  // When no term survives, the text is 0 and not an empty string; a missing coefficient list gives
  // the same.
  EXPECT_EQ(weight_enumerator_text(2, ints({0, 0, 0})), "0");
  EXPECT_EQ(weight_enumerator_text(0, {}), "0");
  EXPECT_EQ(weight_enumerator_text(1, ints({1, 2})), "x + 2*y");
  // Only a coefficient of +1 is dropped; -1 is written out with its multiplication sign.
  EXPECT_EQ(weight_enumerator_text(2, ints({-1, 0, 5})), "-1*x^2 + 5*y^2");

  const std::vector<std::string> names{"a", "b"};
  EXPECT_EQ(fp_group_text(names, {}), "⟨a, b | ⟩");
  // Relators are words of signed, one-based generator numbers: 2 is b and -2 its inverse. Runs of
  // one generator merge into a power, so {2, 2, 2} becomes b^3.
  const std::vector<std::vector<std::int32_t>> rels{{1, 1}, {2, 2, 2}};
  EXPECT_EQ(fp_group_text(names, rels), "⟨a, b | a^2, b^3⟩");
  // In the first word only adjacent letters merge, so the last a stays separate. Generator 3 has
  // no name and falls back to x3, and the empty word prints as the identity 1.
  const std::vector<std::vector<std::int32_t>> mixed{{1, 1, -2, 1}, {3}, {}};
  EXPECT_EQ(fp_group_text(names, mixed), "⟨a, b | a^2*b^-1*a, x3, 1⟩");
}

}  // namespace talvoro::logic_test
