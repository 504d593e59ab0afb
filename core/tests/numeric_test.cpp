// The numeric evaluators: the evaluation program, f64 evaluation over the pool and over node
// snapshots, complex, real, exact and interval evaluation, and root sums.
//
// Values are checked against independent computations: the C library on the same doubles where
// the evaluator is specified as a sequence of IEEE operations, exact rationals, MPFR at high
// precision, and closed forms (the roots of x^2 - 2 sum to 0 and their squares to 4).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "expr_builder.hpp"
#include "integrate/branch_check.hpp"
#include "kernel/construct.hpp"
#include "kernel/worker_pool.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/f64_rules.hpp"
#include "numeric/program.hpp"
#include "numeric/real_exact_eval.hpp"
#include "numeric/root_sum.hpp"
#include "numeric/root_sum_balls.hpp"
#include "primitive/primitive.hpp"

namespace talvoro::numeric_test {
namespace {

using test_support::ExprBuilder;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

ExprId big_integer(ExprBuilder& b, const char* decimal) {
  return integer_to_expr(b.pool, *BigInt::parse_decimal(decimal));
}

std::optional<double> run(const EvalProgram& p, std::vector<double> inputs) {
  std::vector<double> slots = p.initial_slots;
  std::copy(inputs.begin(), inputs.end(), slots.begin());
  return program_run(p, slots);
}

std::optional<double> f64(const ExprPool& pool, ExprId id, const F64Bindings& b = {}) {
  auto v = eval_f64_opt(id, b, pool);
  EXPECT_TRUE(v.has_value());
  return *v;
}

class NumericTest : public ::testing::Test {
 protected:
  void SetUp() override { install_primitive_hooks(); }
  ExprBuilder b;
  ExprId x = b.sym("x");
  ExprId y = b.sym("y");
};

// ---------------------------------------------------------------- evaluation program

TEST_F(NumericTest, ProgramShapesFollowTheDag) {
  // A root that is an input needs no instruction; a constant one slot.
  auto p = *build_program(x, IdList{x}, b.pool);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->instrs.empty());
  EXPECT_EQ(run(*p, {2.5}), 2.5);
  auto c = *build_program(b.num(7), IdList{}, b.pool);
  EXPECT_EQ(c->slot_count(), 1u);
  EXPECT_TRUE(c->instrs.empty());
  EXPECT_EQ(run(*c, {}), 7.0);

  // Sums of two, one and three terms; the sum starts from +0.0.
  const ExprId two = b.sum({x, y});
  const ExprId one = b.sum({x});  // interned as x itself
  const ExprId three = b.sum({x, y, b.num(1)});
  EXPECT_EQ((*build_program(two, IdList{x, y}, b.pool))->instrs.back().op, EvalOp::Add2);
  EXPECT_EQ(one, x);
  EXPECT_EQ((*build_program(three, IdList{x, y}, b.pool))->instrs.back().op, EvalOp::AddN);
  EXPECT_TRUE(same_bits(*run(**build_program(two, IdList{x, y}, b.pool), {-0.0, -0.0}), 0.0));
  EXPECT_TRUE(same_bits(*run(**build_program(three, IdList{x, y}, b.pool), {-0.0, -1.0}), 0.0));

  // A shared subexpression is one instruction.
  const ExprId s = b.fn("sin", {x});
  const ExprId e = b.prod({s, b.sum({s, y})});
  auto pe = *build_program(e, IdList{x, y}, b.pool);
  int calls = 0;
  for (const EvalInstr& in : pe->instrs) calls += in.op == EvalOp::Call1;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run(*pe, {0.5, 2.0}), std::sin(0.5) * (std::sin(0.5) + 2.0));
}

TEST_F(NumericTest, ProgramInputsAndConstants) {
  // Of two equal inputs the later slot is read; "pi" is a constant unless it is an input.
  auto p = *build_program(b.sum({x, b.num(0)}), IdList{x, x}, b.pool);
  EXPECT_EQ(run(*p, {1.0, 5.0}), 5.0);
  const ExprId pi = b.sym("pi");
  EXPECT_EQ(run(**build_program(pi, IdList{}, b.pool), {}), 3.141592653589793);
  EXPECT_EQ(run(**build_program(pi, IdList{pi}, b.pool), {2.0}), 2.0);
  // An input that is not a symbol keeps its slot and is never read.
  const ExprId xp1 = b.sum({x, b.num(1)});
  EXPECT_EQ(run(**build_program(b.prod({xp1, b.num(2)}), IdList{xp1, x}, b.pool), {100.0, 3.0}), 8.0);
}

TEST_F(NumericTest, ProgramUnsupportedAndAbsent) {
  // A free symbol or an unregistered function flags the program; a piecewise has none.
  auto free_sym = *build_program(b.sum({x, y}), IdList{x}, b.pool);
  ASSERT_TRUE(free_sym);
  EXPECT_TRUE(free_sym->unsupported);
  EXPECT_FALSE(run(*free_sym, {1.0}));
  auto unknown = *build_program(b.fn("no_such_function", {x}), IdList{x}, b.pool);
  EXPECT_TRUE(unknown->unsupported);
  std::vector<double> col{1.0, 2.0};
  const double* cols[] = {col.data()};
  std::vector<double> out(2, 0.0);
  program_run_batch(*unknown, cols, 2, out, 0);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), x}}, b.num(1));
  EXPECT_FALSE(*build_program(b.sum({pw, x}), IdList{x}, b.pool));

  // A row where a primitive has no value is NaN, the others are computed: Ci is absent for x < 0.
  auto ci = *build_program(b.fn("Ci", {x}), IdList{x}, b.pool);
  std::vector<double> xs{-1.0, 1.0};
  const double* c2[] = {xs.data()};
  program_run_batch(*ci, c2, 2, out, 0);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_NEAR(out[1], 0.33740392290096813, 1e-15);  // Ci(1)

  // Nine operands reach the primitive together (max takes exactly two f64 values: absent); no
  // arguments at all make a CallN with an empty run.
  IdList nine(9, x);
  auto many = *build_program(b.fn("max", nine), IdList{x}, b.pool);
  EXPECT_EQ(many->instrs.back().op, EvalOp::CallN);
  EXPECT_EQ(many->instrs.back().b, 9u);
  EXPECT_FALSE(run(*many, {1.0}));
  auto none = *build_program(b.fn("sin", {}), IdList{}, b.pool);
  EXPECT_EQ(none->instrs.back().op, EvalOp::CallN);
  EXPECT_EQ(none->instrs.back().b, 0u);
  EXPECT_FALSE(run(*none, {}));
}

TEST_F(NumericTest, ProgramWithFixedInputsRunsOnlyWhatVaries) {
  // x²·ψ(y − 1) + sin(x·y) + ψ(y)·Γ(y)^-1 with y fixed: ψ(y − 1), ψ(y)·Γ(y)^-1 and their pieces
  // are computed once; the values equal the full program's, bit for bit.
  const ExprId ym1 = b.sum({y, b.num(-1)});
  const ExprId e = b.sum({b.prod({b.pw(x, b.num(2)), b.fn("digamma", {ym1})}), b.fn("sin", {b.prod({x, y})}),
                          b.prod({b.fn("digamma", {y}), b.pw(b.fn("gamma", {y}), b.num(-1))})});
  for (const double yv : {-2.37, 0.61, 4.5}) {
    auto full = *build_program(e, IdList{x, y}, b.pool);
    auto fixed = *build_program(e, IdList{x, y}, b.pool);
    const std::vector<double> inputs{0.0, yv};
    program_fix_inputs(*fixed, inputs, 1);
    EXPECT_FALSE(fixed->unsupported);
    int calls = 0;
    for (const EvalInstr& in : fixed->instrs) calls += in.op == EvalOp::Call1;
    EXPECT_EQ(calls, 1);  // sin(x·y) alone
    for (const double xv : {-1.5, 0.0, 0.3, 7.25}) {
      auto want = run(*full, {xv, yv});
      auto got = run(*fixed, {xv, yv});
      ASSERT_TRUE(want && got);
      EXPECT_TRUE(same_bits(*want, *got)) << xv << " " << yv;
    }
  }
  // A fixed part without a value (ψ at the pole 0) leaves every run absent, as before.
  auto at_pole = *build_program(e, IdList{x, y}, b.pool);
  program_fix_inputs(*at_pole, std::vector<double>{0.0, 1.0}, 1);
  EXPECT_TRUE(at_pole->unsupported);
  EXPECT_FALSE(run(*at_pole, {0.5, 1.0}));
}

// The powers with Integer exponents -1 to 3 are the C emitter's products and quotient, which
// are correctly rounded; the C library's pow is not always.
TEST_F(NumericTest, PowerRuleSmallIntegerExponents) {
  const ExprId sq = b.pw(x, b.num(2));
  const ExprId cube = b.pw(x, b.num(3));
  const ExprId inv = b.pw(x, b.num(-1));
  const ExprId zero = b.pw(x, b.num(0));
  const ExprId one = b.pw(x, b.num(1));
  const IdList in{x};
  auto psq = **build_program(sq, in, b.pool);
  auto pcube = **build_program(cube, in, b.pool);
  auto pinv = **build_program(inv, in, b.pool);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int i = 0; i < 20000; ++i) {
    const double v = u(rng);
    const F64Bindings bx{{x, v}};
    ASSERT_TRUE(same_bits(*run(psq, {v}), v * v));
    ASSERT_TRUE(same_bits(*f64(b.pool, sq, bx), v * v));
    ASSERT_TRUE(same_bits(*run(pcube, {v}), (v * v) * v));
    ASSERT_TRUE(same_bits(*run(pinv, {v}), 1.0 / v));
    ASSERT_TRUE(same_bits(*eval_real_f64(cube, RealBindings{{x, v}}, b.pool), (v * v) * v));
  }
  EXPECT_EQ(*f64(b.pool, zero, {{x, kNaN}}), 1.0);
  EXPECT_TRUE(std::isnan(*f64(b.pool, one, {{x, kNaN}})));
  // A Float exponent 2.0 is no Integer: the C library's pow.
  const ExprId fsq = b.pw(x, b.flt(2.0));
  EXPECT_TRUE(same_bits(*f64(b.pool, fsq, {{x, 1.1}}), std::pow(1.1, 2.0)));
}

TEST_F(NumericTest, PowerRuleHugeExactExponents) {
  const ExprId odd = big_integer(b, "9007199254740993");  // 2^53 + 1
  const ExprId even = big_integer(b, "9007199254740994");
  const ExprId m1 = b.num(-1);
  auto p_odd = **build_program(b.pw(m1, odd), IdList{}, b.pool);
  EXPECT_EQ(run(p_odd, {}), -1.0);
  EXPECT_EQ(run(**build_program(b.pw(m1, even), IdList{}, b.pool), {}), 1.0);
  EXPECT_EQ(*f64(b.pool, b.pw(m1, odd)), -1.0);
  EXPECT_EQ(*f64(b.pool, b.pw(b.num(-2), odd)), -kInf);
  EXPECT_EQ(*eval_real_f64(b.pw(x, odd), RealBindings{{x, -1.0}}, b.pool), -1.0);
  // A Float exponent of the same size: the C library decides (2^53 is even).
  const ExprId fexp = b.flt(9007199254740992.0);
  EXPECT_EQ(*f64(b.pool, b.pw(m1, fexp)), std::pow(-1.0, 9007199254740992.0));
  // (-8)^(1/3) is the C library's NaN.
  EXPECT_TRUE(std::isnan(*f64(b.pool, b.pw(b.num(-8), b.rat(1, 3)))));
}

TEST_F(NumericTest, RationalToF64RoundsOnce) {
  // Against MPFR rounding of the exact quotient, including subnormal results.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    BigRat q;
    mpz_set_ui(mpq_numref(q.get()), rng());
    mpz_mul_ui(mpq_numref(q.get()), mpq_numref(q.get()), rng() | 1);
    mpz_set_ui(mpq_denref(q.get()), rng() | 1);
    mpz_mul_2exp(mpq_denref(q.get()), mpq_denref(q.get()), static_cast<mp_bitcnt_t>(rng() % 1200));
    mpq_canonicalize(q.get());
    mpfr_t ref;
    mpfr_init2(ref, 2000);
    mpfr_set_q(ref, q.get(), MPFR_RNDN);  // exact at 2000 bits for these sizes
    const double expect = mpfr_get_d(ref, MPFR_RNDN);
    mpfr_clear(ref);
    ASSERT_TRUE(same_bits(rational_to_f64_nearest(q.get()), expect)) << i;
  }
  // A quotient that rounds to the smallest subnormal and one below half of it.
  BigRat tiny(BigInt(1), *BigInt::parse_decimal("1"));
  mpz_mul_2exp(mpq_denref(tiny.get()), mpq_denref(tiny.get()), 1074);
  EXPECT_EQ(rational_to_f64_nearest(tiny.get()), std::ldexp(1.0, -1074));
  mpz_mul_2exp(mpq_denref(tiny.get()), mpq_denref(tiny.get()), 2);
  EXPECT_EQ(rational_to_f64_nearest(tiny.get()), 0.0);
}

// ---------------------------------------------------------------- f64 evaluation

TEST_F(NumericTest, F64BasicRules) {
  const ExprId pi = b.sym("pi");
  EXPECT_EQ(*f64(b.pool, pi), 3.141592653589793);
  EXPECT_EQ(*f64(b.pool, pi, {{pi, 3.0}}), 3.0);
  EXPECT_FALSE(f64(b.pool, b.sum({x, y}), {{x, 1.0}}));
  auto missing = eval_expr_f64(b.sum({x, y}), {{x, 1.0}}, b.pool);
  EXPECT_EQ(missing.error().kind, F64EvalFailure::Kind::NotEvaluable);
  const ExprId recip = b.pw(x, b.num(-1));
  EXPECT_EQ(*f64(b.pool, recip, {{x, 0.0}}), kInf);
  EXPECT_EQ(eval_expr_f64(recip, {{x, 0.0}}, b.pool).error().kind, F64EvalFailure::Kind::NonFinite);
  EXPECT_TRUE(same_bits(*f64(b.pool, b.sum({x, y}), {{x, -0.0}, {y, -0.0}}), 0.0));
  EXPECT_FALSE(f64(b.pool, b.fn("sin", {x, y}), {{x, 1.0}, {y, 1.0}}));
  for (ExprId q : {b.pool.intern(node::Forall{x, b.pred(PredicateKind::Gt, {x, b.num(0)})}),
                   b.pool.intern(node::BigO{x})})
    EXPECT_FALSE(f64(b.pool, b.sum({q, b.num(1)}), {{x, 1.0}}));
}

TEST_F(NumericTest, F64PiecewiseAndPredicates) {
  const ExprId lt = b.pred(PredicateKind::Lt, {x, y});
  const ExprId ne = b.pred(PredicateKind::Ne, {x, y});
  // The first condition compares with an unbound symbol: absent although a later one holds.
  const ExprId z = b.sym("z");
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {z, b.num(0)}), b.num(1)},
                                 {b.pred(PredicateKind::Gt, {x, b.num(0)}), b.num(2)}},
                                b.num(3));
  EXPECT_FALSE(f64(b.pool, pw, {{x, 1.0}}));
  const ExprId pw2 = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), b.num(1)}}, b.num(3));
  EXPECT_EQ(*f64(b.pool, pw2, {{x, 1.0}}), 3.0);
  EXPECT_EQ(*f64(b.pool, pw2, {{x, -1.0}}), 1.0);

  F64Memo memo;
  const F64Bindings nan_x{{x, kNaN}, {y, 1.0}};
  EXPECT_EQ(*eval_predicate_f64(lt, nan_x, b.pool, memo), Truth::False);
  EXPECT_EQ(*eval_predicate_f64(ne, nan_x, b.pool, memo), Truth::True);
  const ExprId undecided = b.pred(PredicateKind::Lt, {z, b.num(0)});
  const ExprId f = b.pred(PredicateKind::Gt, {x, b.num(5)});
  const ExprId t = b.pred(PredicateKind::Gt, {x, b.num(-5)});
  const F64Bindings at0{{x, 0.0}};
  EXPECT_EQ(*eval_predicate_f64(b.pred(PredicateKind::And, {f, undecided}), at0, b.pool, memo), Truth::False);
  EXPECT_EQ(*eval_predicate_f64(b.pred(PredicateKind::Or, {undecided, t}), at0, b.pool, memo), Truth::Undecided);
  // A predicate inside a sum counts 1 or 0.
  EXPECT_EQ(*f64(b.pool, b.sum({t, t, f}), at0), 2.0);
  // A constant predicate is decided without bindings.
  EXPECT_EQ(*eval_predicate_f64(b.pred(PredicateKind::Lt, {b.num(1), b.num(2)}), {}, b.pool, memo), Truth::True);
}

// Predicates with fewer operands than their kind reads (a DAG file or a pickle can hold one)
// are undecided, never read past their end.
TEST_F(NumericTest, ShortPredicatesAreUndecided) {
  const ExprId lt1 = b.pred(PredicateKind::Lt, {x});
  const ExprId lt0 = b.pred(PredicateKind::Lt, {});
  const ExprId not0 = b.pred(PredicateKind::Not, {});
  const F64Bindings bx{{x, 1.0}};
  F64Memo memo;
  for (ExprId p : {lt1, lt0, not0}) {
    EXPECT_EQ(*eval_predicate_f64(p, bx, b.pool, memo), Truth::Undecided);
    EXPECT_FALSE(f64(b.pool, b.piecewise({{p, b.num(1)}}, b.num(2)), bx));
    NodeSnapshot snap;
    snap.insert(b.pool, p);
    for (ExprId c : b.pool.args(p)) snap.insert(b.pool, c);
    EXPECT_EQ(*eval_relation_snapshot(p, snap, bx, memo), Truth::Undecided);
  }
  // The real evaluator reports the arity.
  auto r = eval_real_f64(b.piecewise({{lt1, b.num(1)}}, b.num(2)), RealBindings{{x, 1.0}}, b.pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EvalError(EvalError::PredicateArity{PredicateKind::Lt, 2, 1}));
  auto n = eval_exact_rational(b.piecewise({{not0, b.num(1)}}, b.num(2)), {}, b.pool);
  EXPECT_EQ(n.error(), EvalError(EvalError::PredicateArity{PredicateKind::Not, 1, 0}));
}

TEST_F(NumericTest, SnapshotEvaluatorDiffersWherePredicatesAreValues) {
  const ExprId lt = b.pred(PredicateKind::Lt, {x, b.num(0)});
  const ExprId pw = b.piecewise({{lt, b.num(1)}}, b.num(2));
  const ExprId cmp_pw = b.pred(PredicateKind::Gt, {pw, b.num(0)});
  const ExprId e = b.sum({pw, b.piecewise({{cmp_pw, b.num(10)}}, b.num(20)), lt});
  NodeSnapshot snap;
  for (ExprId id : IdList{x, lt, pw, cmp_pw, e, b.num(0), b.num(1), b.num(2), b.num(10), b.num(20),
                          b.piecewise({{cmp_pw, b.num(10)}}, b.num(20))})
    snap.insert(b.pool, id);
  F64Memo memo;
  const F64Bindings at{{x, -1.0}};
  // A predicate in value position has no value in a snapshot.
  EXPECT_FALSE(*eval_f64_into_memo(e, at, snap, memo));
  EXPECT_EQ(**eval_f64_into_memo(pw, at, snap, memo), 1.0);
  // A piecewise compared as an operand makes the comparison undecided.
  F64Memo fresh;
  EXPECT_EQ(*eval_relation_snapshot(cmp_pw, snap, at, fresh), Truth::Undecided);
  // The pool evaluator decides both.
  EXPECT_EQ(*f64(b.pool, e, at), 1.0 + 10.0 + 1.0);
}

TEST_F(NumericTest, TopoOrderListsOperandsFirst) {
  const ExprId s = b.fn("sin", {x});
  const ExprId e = b.sum({s, b.prod({s, y}), b.pool.intern(node::BigO{x})});
  const IdList order = *topo_order(e, b.pool);
  EXPECT_EQ(order.back(), e);
  IdMap<std::size_t> pos;
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_TRUE(pos.emplace(order[i], i).second);
  for (ExprId id : order)
    for (ExprId c : b.pool.args(id)) EXPECT_LT(pos.at(c), pos.at(id));
  // Nodes below a piecewise are not listed; the piecewise itself is, as a leaf.
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, y}), x}}, y);
  EXPECT_EQ(*topo_order(pw, b.pool), IdList{pw});
}

// Every evaluator here walks with its own stack: an expression far deeper than the 2048 levels
// the bindings admit evaluates on a worker thread of the pool as on the calling thread. (The
// constant decision of relations is the ball evaluator's, which recurses: relations stay within
// the admitted depth.)
TEST_F(NumericTest, DeepExpressionsOnWorkerThreads) {
  ExprId e = x;
  ExprId pred = b.pred(PredicateKind::Lt, {x, b.num(10)});
  ExprId shallow = x;
  for (int i = 0; i < 20000; ++i) {
    e = b.sum({b.fn("sin", {e}), b.num(1)});
    if (i < 1030) {
      shallow = e;
      pred = b.pred(PredicateKind::And, {pred, b.pred(PredicateKind::Gt, {e, b.num(-5)})});
    }
  }
  ASSERT_GT(b.pool.depth(pred), 2048u);
  const ExprId deep_pw = b.piecewise({{b.pred(PredicateKind::Gt, {x, b.num(0)}), e}}, b.num(0));
  const ExprId pw = b.piecewise({{pred, shallow}}, b.num(0));
  double expect = 0.25;
  double expect_shallow = 0.0;
  for (int i = 0; i < 20000; ++i) {
    expect = std::sin(expect) + 1.0;
    if (i == 1029) expect_shallow = expect;
  }
  std::atomic<int> ok{0};
  auto body = [&](std::size_t, std::size_t) {
    const F64Bindings bx{{x, 0.25}};
    if (*f64(b.pool, deep_pw, bx) == expect) ++ok;
    if (*f64(b.pool, pw, bx) == expect_shallow) ++ok;
    if (*eval_real_f64(deep_pw, RealBindings{{x, 0.25}}, b.pool) == expect) ++ok;
    if (*eval_real_f64(pw, RealBindings{{x, 0.25}}, b.pool) == expect_shallow) ++ok;
    ComplexBindings cb{{x, Cplx{0.25, 0.0}}};
    if (eval_complex(e, b.pool, cb)->re == expect) ++ok;
    auto p = *build_program(e, IdList{x}, b.pool);
    if (run(*p, {0.25}) == expect) ++ok;
    if (topo_order(e, b.pool)->size() > 40000) ++ok;
  };
  parallel_chunks(2, 1, body);
  EXPECT_EQ(ok.load(), 14);
}

TEST_F(NumericTest, WalksStopOnBudgetAndCancellation) {
  ExprId e = x;
  for (int i = 0; i < 5000; ++i) e = b.sum({b.prod({e, b.num(2)}), b.num(i)});
  Budget budget;
  budget.max_steps = 2;
  budget_push(budget);
  auto v = eval_f64_opt(e, {{x, 1.0}}, b.pool);
  auto r = eval_real_f64(e, {{x, 1.0}}, b.pool);
  auto p = build_program(e, IdList{x}, b.pool);
  budget_pop();
  ASSERT_FALSE(v);
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::Steps>(v.error().value()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stop() != nullptr);
  EXPECT_EQ(r.error().code(), "E-BUDGET-002");
  ASSERT_FALSE(p);

  request_cancel();
  auto c = eval_complex(e, b.pool, {{x, Cplx{1.0, 0.0}}});
  auto t = topo_order(e, b.pool);
  clear_cancel();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "E-BUDGET-003");
  ASSERT_FALSE(t);
}

TEST_F(NumericTest, InsideAStopScopeWallAndCancellationStopsUnwind) {
  ExprId e = x;
  for (int i = 0; i < 5000; ++i) e = b.sum({b.prod({e, b.num(2)}), b.num(i)});
  const auto stop_code = [](auto&& walk) -> std::string {
    BudgetStopScope scope;
    try {
      walk();
    } catch (const BudgetStop& s) {
      return std::string(s.stop().code());
    }
    return "none";
  };
  request_cancel();
  const std::string c = stop_code([&] { (void)eval_complex(e, b.pool, {{x, Cplx{1.0, 0.0}}}); });
  const std::string t = stop_code([&] { (void)topo_order(e, b.pool); });
  clear_cancel();
  EXPECT_EQ(c, "E-BUDGET-003");
  EXPECT_EQ(t, "E-BUDGET-003");
  // The step limit's stop is still the walk's result.
  Budget budget;
  budget.max_steps = 2;
  budget_push(budget);
  std::optional<std::expected<std::optional<double>, BudgetTimeError>> v;
  EXPECT_EQ(stop_code([&] { v = eval_f64_opt(e, {{x, 1.0}}, b.pool); }), "none");
  budget_pop();
  ASSERT_TRUE(v && !*v);
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::Steps>(v->error().value()));
}

TEST_F(NumericTest, LoopsOfShortEvaluationsStopAtTheWallClock) {
  // Each evaluation is a few nodes, far below the 1024 of a walk's own tick: only the thread's
  // count of the nodes of all of them sees the budget end. A loop of a million of them under a
  // spent wall budget stops within one poll interval of its start.
  const ExprId e = b.sum({b.prod({x, x}), b.num(1)});
  auto program = build_program(e, IdList{x}, b.pool);
  ASSERT_TRUE(program && *program);
  const auto loop_until_stop = [&](auto&& one) -> std::pair<int, std::string> {
    Budget spent;
    spent.wall_limit = std::chrono::nanoseconds(0);
    budget_push(spent);
    BudgetStopScope scope;
    int done = 0;
    std::string code = "none";
    try {
      for (; done < 1000000; ++done) one(done);
    } catch (const BudgetStop& s) {
      code = s.stop().code();
    }
    budget_pop();
    return {done, code};
  };
  std::vector<double> slots = (*program)->initial_slots;
  const std::pair<int, std::string> runs[] = {
      loop_until_stop([&](int i) {
        slots[0] = i;
        (void)program_run(**program, slots);
      }),
      loop_until_stop([&](int i) { (void)eval_f64_opt(e, {{x, double(i)}}, b.pool); }),
      loop_until_stop([&](int i) { (void)eval_complex(e, b.pool, {{x, Cplx{double(i), 0.0}}}); }),
      loop_until_stop([&](int i) { (void)eval_real_f64(e, {{x, double(i)}}, b.pool); }),
      loop_until_stop([&](int i) { (void)eval_complex_at(b.pool, e, x, double(i)); }),
  };
  for (const auto& [done, code] : runs) {
    EXPECT_EQ(code, "E-BUDGET-001");
    EXPECT_LE(done, kPollUnits);
  }
}

// ---------------------------------------------------------------- complex evaluation

TEST_F(NumericTest, ComplexEdgeCases) {
  const ExprId i = imaginary_unit(b.pool);
  EXPECT_EQ(*eval_complex(b.prod({i, i}), b.pool, {}), (Cplx{-1.0, 0.0}));
  EXPECT_EQ(*eval_complex(b.pw(i, b.num(2)), b.pool, {}), (Cplx{-1.0, 0.0}));
  EXPECT_EQ(*eval_complex(b.prod({i, i}), b.pool, {{i, Cplx{2.0, 0.0}}}), (Cplx{4.0, 0.0}));
  EXPECT_EQ(*eval_complex(b.sym("pi"), b.pool, {}), (Cplx{3.141592653589793, 0.0}));
  EXPECT_EQ(eval_complex(x, b.pool, {}).error(), EvalError(EvalError::UnboundSymbol{x}));
  // Principal logarithm and the cut.
  EXPECT_EQ(*eval_complex(b.fn("log", {b.num(-1)}), b.pool, {}), (Cplx{0.0, 3.141592653589793}));
  const EvalError cut = EvalError::Unsupported{"branch_cut"};
  EXPECT_EQ(eval_complex(b.fn("log", {b.num(0)}), b.pool, {}).error(), cut);
  EXPECT_EQ(eval_complex(b.fn("arg", {b.num(0)}), b.pool, {}).error(), cut);
  EXPECT_EQ(eval_complex(b.fn("arg", {b.num(-2)}), b.pool, {}).error(), cut);
  EXPECT_EQ(eval_complex(b.fn("arg", {x}), b.pool, {{x, Cplx{-2.0, -0.0}}}).error(), cut);
  const Cplx r = *eval_complex(b.fn("sqrt", {b.num(-4)}), b.pool, {});
  EXPECT_NEAR(r.re, 0.0, 1e-15);
  EXPECT_EQ(r.im, 2.0);
  EXPECT_EQ(*eval_complex(b.fn("sqrt", {b.num(0)}), b.pool, {}), (Cplx{0.0, 0.0}));
  // Exact integer powers by squaring.
  const ExprId one_plus_i = b.sum({b.num(1), i});
  EXPECT_EQ(*eval_complex(b.pw(one_plus_i, b.num(2)), b.pool, {}), (Cplx{0.0, 2.0}));
  EXPECT_EQ(*eval_complex(b.pw(x, b.num(0)), b.pool, {{x, Cplx{0.0, 0.0}}}), (Cplx{1.0, 0.0}));
  EXPECT_EQ(eval_complex(b.pw(b.num(0), b.num(-1)), b.pool, {}).error(), EvalError(EvalError::ZeroToNegativePower{}));
  EXPECT_EQ(*eval_complex(b.pw(b.num(0), b.rat(1, 2)), b.pool, {}), (Cplx{0.0, 0.0}));
  const ExprId min64 = big_integer(b, "-9223372036854775808");
  const Cplx m = *eval_complex(b.pw(b.num(1), min64), b.pool, {});
  EXPECT_EQ(m.re, 1.0);
  EXPECT_TRUE(same_bits(m.im, -0.0));
  EXPECT_EQ(eval_complex(b.pw(b.num(2), min64), b.pool, {}).error(), EvalError(EvalError::NonFinite{}));
  EXPECT_EQ(eval_complex(b.pw(b.num(0), min64), b.pool, {}).error(), EvalError(EvalError::ZeroToNegativePower{}));
  const ExprId big = big_integer(b, "1000000000000000000000000000000");
  const ExprId big_odd = big_integer(b, "1000000000000000000000000000001");
  EXPECT_EQ(eval_complex(b.pw(one_plus_i, big), b.pool, {}).error(),
            EvalError(EvalError::Unsupported{"unrepresentable_exponent"}));
  EXPECT_EQ(*eval_complex(b.pw(b.num(-1), big_odd), b.pool, {}), (Cplx{-1.0, 0.0}));
  EXPECT_EQ(eval_complex(b.pw(b.num(2), big), b.pool, {}).error(), EvalError(EvalError::NonFinite{}));
  for (const char* f : {"abs", "asin", "gamma"})
    EXPECT_EQ(eval_complex(b.fn(f, {x}), b.pool, {{x, Cplx{0.5, 0.0}}}).error(),
              EvalError(EvalError::UnknownFunction{f}));
  EXPECT_EQ(eval_complex(b.fn("atan2", {x, y}), b.pool, {}).error(), EvalError(EvalError::UnknownFunction{"atan2"}));
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), x}}, y);
  EXPECT_EQ(eval_complex(pw, b.pool, {}).error(), EvalError(EvalError::Unsupported{"unknown"}));
  const ExprId rs = b.pool.intern(NodeKind::RootSum, IdList{b.sum({b.pw(x, b.num(2)), b.num(-2)}), x, x});
  EXPECT_EQ(eval_complex(rs, b.pool, {}).error(), EvalError(EvalError::Unsupported{"RootSum"}));
}

// sin, cos, exp, log, sqrt and acos on principal branches against MPFR-free identities:
// exp(log z) = z, cos(acos z) = z, sqrt(z)^2 = z, sin^2 + cos^2 = 1.
TEST_F(NumericTest, ComplexFunctionsSatisfyTheirIdentities) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  const ExprId z = b.sym("z", Domain::Complex);
  const ExprId elog = b.fn("exp", {b.fn("log", {z})});
  const ExprId cacos = b.fn("cos", {b.fn("acos", {z})});
  const ExprId sq = b.pw(b.fn("sqrt", {z}), b.num(2));
  const ExprId pyth = b.sum({b.pw(b.fn("sin", {z}), b.num(2)), b.pw(b.fn("cos", {z}), b.num(2))});
  for (int k = 0; k < 500; ++k) {
    const Cplx v{u(rng), u(rng)};
    const ComplexBindings cb{{z, v}};
    for (ExprId e : {elog, cacos, sq}) {
      const Cplx r = *eval_complex(e, b.pool, cb);
      EXPECT_NEAR(r.re, v.re, 1e-12);
      EXPECT_NEAR(r.im, v.im, 1e-12);
    }
    const Cplx p = *eval_complex(pyth, b.pool, cb);
    EXPECT_NEAR(p.re, 1.0, 1e-9);
    EXPECT_NEAR(p.im, 0.0, 1e-9);
    // acos lands in the principal strip 0 <= Re <= pi.
    const Cplx a = *eval_complex(b.fn("acos", {z}), b.pool, cb);
    EXPECT_GE(a.re, 0.0);
    EXPECT_LE(a.re, 3.141592653589794);
  }
}

// ---------------------------------------------------------------- real and exact evaluation

TEST_F(NumericTest, RealEvaluation) {
  const ExprId pi = b.sym("pi");
  EXPECT_EQ(*eval_real_f64(pi, {}, b.pool), 3.141592653589793);
  EXPECT_EQ(eval_exact_rational(pi, {}, b.pool).error(), EvalError(EvalError::UnboundSymbol{pi}));
  EXPECT_EQ(*eval_real_f64(pi, {{pi, 2.0}}, b.pool), 2.0);
  EXPECT_EQ(eval_real_f64(b.fn("tan", {x}), {{x, 1.0}}, b.pool).error(), EvalError(EvalError::UnknownFunction{"tan"}));
  EXPECT_EQ(eval_real_f64(b.fn("sqrt", {x, x}), {{x, 1.0}}, b.pool).error(),
            EvalError(EvalError::UnknownFunction{"sqrt"}));
  EXPECT_EQ(eval_real_f64(b.fn("sqrt", {b.num(-1)}), {}, b.pool).error(), EvalError(EvalError::NonFinite{}));
  EXPECT_EQ(eval_real_f64(b.pw(x, b.num(-1)), {{x, 0.0}}, b.pool).error(), EvalError(EvalError::NonFinite{}));
  EXPECT_EQ(*eval_real_f64(b.fn("exp", {b.prod({b.num(-1), b.pw(x, b.num(-1))})}), {{x, 0.0}}, b.pool), 0.0);
  // A false first condition and a true second: the second value, even when the default fails.
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Gt, {x, b.num(5)}), b.num(1)},
                                 {b.pred(PredicateKind::Gt, {x, b.num(0)}), b.num(2)}},
                                b.fn("tan", {x}));
  EXPECT_EQ(*eval_real_f64(pw, {{x, 1.0}}, b.pool), 2.0);
  // An error in the first condition is the result, even when a later one holds.
  const ExprId bad = b.piecewise({{b.pred(PredicateKind::Gt, {y, b.num(5)}), b.num(1)},
                                  {b.pred(PredicateKind::Gt, {x, b.num(0)}), b.num(2)}},
                                 b.num(3));
  EXPECT_EQ(eval_real_f64(bad, {{x, 1.0}}, b.pool).error(), EvalError(EvalError::UnboundSymbol{y}));
  EXPECT_EQ(*eval_real_f64(b.piecewise({{b.pred(PredicateKind::And, {}), b.num(1)}}, b.num(2)), {}, b.pool), 1.0);
  EXPECT_EQ(*eval_real_f64(b.piecewise({{b.pred(PredicateKind::Or, {}), b.num(1)}}, b.num(2)), {}, b.pool), 2.0);
  EXPECT_EQ(eval_real_f64(b.piecewise({{b.pred(PredicateKind::Not, {x, x}), b.num(1)}}, b.num(2)), {{x, 1.0}}, b.pool)
                .error(),
            EvalError(EvalError::PredicateArity{PredicateKind::Not, 1, 2}));
  EXPECT_EQ(eval_real_f64(b.piecewise({{x, b.num(1)}}, b.num(2)), {{x, 1.0}}, b.pool).error(),
            EvalError(EvalError::NotAPredicate{}));
  EXPECT_EQ(*eval_real_f64(b.pred(PredicateKind::Ne, {x, x}), {{x, kNaN}}, b.pool), 1.0);
  EXPECT_EQ(*eval_real_f64(b.pred(PredicateKind::Eq, {x, x}), {{x, kNaN}}, b.pool), 0.0);
  const ExprId rs = b.pool.intern(NodeKind::RootSum, IdList{b.sum({b.pw(x, b.num(2)), b.num(-2)}), x, x});
  EXPECT_EQ(eval_real_f64(rs, {}, b.pool).error().code(), "E-EVAL-006");
}

TEST_F(NumericTest, ExactEvaluation) {
  auto q = [](long n, long d) { return BigRat::from_i64(n, d); };
  EXPECT_EQ(*eval_exact_rational(b.pw(b.num(2), b.num(-3)), {}, b.pool), q(1, 8));
  EXPECT_EQ(*eval_exact_rational(b.pw(b.num(0), b.num(0)), {}, b.pool), q(1, 1));
  EXPECT_EQ(eval_exact_rational(b.pw(b.num(0), b.num(-1)), {}, b.pool).error(),
            EvalError(EvalError::ZeroToNegativePower{}));
  const ExprId e30 = big_integer(b, "1000000000000000000000000000000");
  EXPECT_EQ(*eval_exact_rational(b.pw(b.num(-1), e30), {}, b.pool), q(1, 1));
  auto over = eval_exact_rational(b.pw(b.rat(1, 2), e30), {}, b.pool);
  EXPECT_EQ(over.error(), EvalError(EvalError::Unsupported{"exact_pow_overflow"}));
  EXPECT_EQ(over.error().code(), "E-EVAL-012");
  // The size bound is on the result: 2 bits times 8388608 is accepted, one more is refused.
  auto ok = exact_rational_pow(q(3, 1), BigInt(8388608));
  ASSERT_TRUE(ok);
  EXPECT_EQ(mpz_sizeinbase(mpq_numref(ok->get()), 3), 8388609u);  // 3^8388608 has that many ternary digits
  EXPECT_FALSE(exact_rational_pow(q(3, 1), BigInt(8388609)));
  EXPECT_FALSE(exact_rational_pow(q(2, 1), BigInt(-8388609)));
  EXPECT_TRUE(exact_rational_pow(q(1, 2), BigInt(-8388608)));
  EXPECT_EQ(eval_exact_rational(b.pw(x, b.rat(1, 2)), {{x, q(4, 1)}}, b.pool).error(),
            EvalError(EvalError::NonIntegerExponent{}));
  const ExprId n = b.sym("n");
  EXPECT_EQ(eval_exact_rational(b.pw(x, n), {{x, q(4, 1)}, {n, q(2, 1)}}, b.pool).error(),
            EvalError(EvalError::NonIntegerExponent{}));
  EXPECT_EQ(eval_exact_rational(b.sum({b.flt(1.5), b.num(1)}), {}, b.pool).error(),
            EvalError(EvalError::FloatNotExact{}));
  EXPECT_EQ(eval_exact_rational(b.fn("sin", {b.num(0)}), {}, b.pool).error(),
            EvalError(EvalError::UnknownFunction{"sin"}));
  // x/3 + y^2 at x = 1, y = 1/2 is exactly 1/3 + 1/4.
  const ExprId e = b.sum({b.prod({x, b.rat(1, 3)}), b.pw(y, b.num(2))});
  EXPECT_EQ(*eval_exact_rational(e, {{x, q(1, 1)}, {y, q(1, 2)}}, b.pool), q(7, 12));
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.rat(1, 3)}), b.num(1)}}, b.num(2));
  EXPECT_EQ(*eval_exact_rational(pw, {{x, q(333333, 1000000)}}, b.pool), q(1, 1));
}

TEST_F(NumericTest, IntervalEvaluationEnclosesTheValue) {
  BallEnv env = ball_env_new(128);
  const ExprId e = b.sum({b.fn("sin", {b.num(1)}), b.sym("pi")});
  auto ball = eval_interval_ball(e, env, b.pool);
  ASSERT_TRUE(ball);
  mpfr_t ref;
  mpfr_init2(ref, 400);
  mpfr_const_pi(ref, MPFR_RNDN);
  mpfr_t s;
  mpfr_init2(s, 400);
  mpfr_set_ui(s, 1, MPFR_RNDN);
  mpfr_sin(s, s, MPFR_RNDN);
  mpfr_add(ref, ref, s, MPFR_RNDN);
  EXPECT_LE(mpfr_cmp(ball_lower(*ball).get(), ref), 0);
  EXPECT_GE(mpfr_cmp(ball_upper(*ball).get(), ref), 0);
  mpfr_clear(ref);
  mpfr_clear(s);
  EXPECT_EQ(eval_interval_ball(x, env, b.pool).error(), EvalError(EvalError::IntervalFailed{}));
}

// ---------------------------------------------------------------- root sums

TEST_F(NumericTest, RootSums) {
  const ExprId t = b.sym("t");
  auto rootsum = [&](ExprId poly, ExprId body) { return b.pool.intern(NodeKind::RootSum, IdList{poly, t, body}); };
  const ExprId t2m2 = b.sum({b.pw(t, b.num(2)), b.num(-2)});
  EXPECT_NEAR(*f64(b.pool, rootsum(t2m2, t)), 0.0, 1e-12);
  EXPECT_NEAR(*f64(b.pool, rootsum(t2m2, b.pw(t, b.num(2)))), 4.0, 1e-12);
  // t^3: three roots at zero, body evaluated there.
  EXPECT_EQ(*f64(b.pool, rootsum(b.pw(t, b.num(3)), b.sum({t, b.num(1)}))), 3.0);
  // Rational coefficients are cleared: t^2 - 1/4 has the roots +-1/2; their cubes' squares sum to 2/64.
  EXPECT_NEAR(*f64(b.pool, rootsum(b.sum({b.pw(t, b.num(2)), b.rat(-1, 4)}), b.pw(t, b.num(6)))), 2.0 / 64, 1e-14);
  // Degree 0 and degree 25 give no value; so does a pole of the body at a root.
  EXPECT_FALSE(f64(b.pool, rootsum(b.num(5), t)));
  EXPECT_FALSE(f64(b.pool, rootsum(b.sum({b.pw(t, b.num(25)), b.num(-1)}), t)));
  EXPECT_FALSE(f64(b.pool, rootsum(b.sum({b.pw(t, b.num(2)), b.prod({b.num(-1), t})}), b.pw(t, b.num(-1)))));
  // Complex conjugate roots add up to a real total; a non-real total is refused.
  EXPECT_NEAR(*f64(b.pool, rootsum(b.sum({b.pw(t, b.num(2)), b.num(1)}), t)), 0.0, 1e-12);
  const ExprId i = imaginary_unit(b.pool);
  EXPECT_FALSE(f64(b.pool, rootsum(b.sum({t, b.num(-2)}), b.prod({i, t}))));
  // A free symbol of the body: bound by the caller it is seen as real, else no value.
  const ExprId a = b.sym("a");
  EXPECT_NEAR(*f64(b.pool, rootsum(t2m2, b.prod({a, b.pw(t, b.num(2))})), {{a, 3.0}}), 12.0, 1e-11);
  EXPECT_FALSE(f64(b.pool, rootsum(t2m2, b.prod({a, t}))));
  // The sum of 1/(1 + r^2) over the roots of a degree-12 polynomial against the exact value:
  // for p = t^12 - 1 the roots are the 12th roots of unity.
  const ExprId p12 = b.sum({b.pw(t, b.num(12)), b.num(-1)});
  EXPECT_NEAR(*f64(b.pool, rootsum(p12, b.pw(t, b.num(12)))), 12.0, 1e-9);
}

// Σ 1/(x0 − α) over the roots α of P, with multiplicity, is P'(x0)/P(x0) exactly.
double log_derivative_at(const std::vector<BigInt>& c, double x0) {
  BigRat x, p, dp;
  mpq_set_d(x.get(), x0);
  for (std::size_t k = c.size(); k-- > 0;) {
    dp = dp * x + p;
    p = p * x + BigRat(c[k]);
  }
  BigRat q;
  mpq_div(q.get(), dp.get(), p.get());
  return mpq_get_d(q.get());
}

TEST_F(NumericTest, RootSumBallsAgreeWithExactValues) {
  const ExprId t = b.sym("t", Domain::Complex);
  auto poly = [&](const std::vector<BigInt>& c) {
    IdList terms;
    for (std::size_t k = 0; k < c.size(); ++k)
      if (!c[k].is_zero()) terms.push_back(b.prod({integer_to_expr(b.pool, c[k]), b.pw(t, b.num(static_cast<long>(k)))}));
    return b.sum(terms);
  };
  auto ints = [](std::initializer_list<long> v) {
    std::vector<BigInt> out;
    for (long c : v) out.emplace_back(c);
    return out;
  };
  // t^41 + t^7 + 3; a dense degree-30 polynomial with 40-digit coefficients; (t^3 − 2)^2·(t − 5),
  // whose double roots count twice.
  std::vector<BigInt> p41(42), p30(31);
  p41[0] = BigInt(3L), p41[7] = BigInt(1L), p41[41] = BigInt(1L);
  for (std::size_t k = 0; k <= 30; ++k) {
    p30[k] = *BigInt::parse_decimal("1234567890123456789012345678901234567890");
    mpz_mul_si(p30[k].get(), p30[k].get(), (k % 2 ? -1L : 1L) * static_cast<long>(k * k + 1));
    mpz_add_ui(p30[k].get(), p30[k].get(), 7 * k + 1);
  }
  const std::vector<std::vector<BigInt>> polys{p41, p30, ints({-20, 4, 0, 20, -4, 0, -5, 1})};
  const ExprId body = b.pw(b.sum({x, b.prod({b.num(-1), t})}), b.num(-1));
  for (const auto& c : polys) {
    RootSumBalls balls(b.pool);
    const ExprId rs = b.pool.intern(NodeKind::RootSum, IdList{poly(c), t, body});
    for (double x0 : {0.3719, -1.4231, 2.8123}) {
      auto v = balls.value(rs, {{x, x0}});
      ASSERT_TRUE(v && *v) << c.size() << " " << x0;
      const double want = log_derivative_at(c, x0);
      EXPECT_NEAR(**v, want, 1e-13 * std::max(1.0, std::fabs(want))) << c.size() << " " << x0;
    }
  }
}

// Enclosures to thousands of bits: Σ 1/(x − t) over the roots of t² − 2 is 2x/(x² − 2), and the
// ball holds it with a radius of at most 2^-width of the terms' magnitudes.
TEST_F(NumericTest, RootSumBallsEncloseToTheWidthAsked) {
  const ExprId t = b.sym("t", Domain::Complex);
  const ExprId rs = b.pool.intern(
      NodeKind::RootSum,
      IdList{b.sum({b.pw(t, b.num(2)), b.num(-2)}), t, b.pw(b.sum({x, b.prod({b.num(-1), t})}), b.num(-1))});
  RootSumBalls balls(b.pool);
  for (std::uint32_t width : {64u, 1000u, 4000u}) {
    for (double x0 : {0.3719, -2.8123}) {
      auto v = balls.ball(rs, {{x, x0}}, width);
      ASSERT_TRUE(v && *v) << width << " " << x0;
      // The exact value, to 3 · width bits.
      const std::uint32_t wp = 3 * width;
      BigFloat want(wp), den(wp), err(64), bound(64);
      mpfr_set_d(den.get(), x0, MPFR_RNDN);
      mpfr_sqr(den.get(), den.get(), MPFR_RNDN);
      mpfr_sub_ui(den.get(), den.get(), 2, MPFR_RNDN);
      mpfr_set_d(want.get(), 2 * x0, MPFR_RNDN);
      mpfr_div(want.get(), want.get(), den.get(), MPFR_RNDN);
      mpfr_sub(err.get(), (*v)->mid.get(), want.get(), MPFR_RNDU);
      mpfr_abs(err.get(), err.get(), MPFR_RNDU);
      mpfr_set_ui_2exp(bound.get(), 1, -static_cast<long>(2 * width), MPFR_RNDU);
      mpfr_add(bound.get(), bound.get(), (*v)->rad.get(), MPFR_RNDU);
      EXPECT_TRUE(mpfr_lessequal_p(err.get(), bound.get())) << width << " " << x0;
      // |terms| ≤ 2/(|x0| − √2) < 200 here: the radius is below 2^(8 − width).
      mpfr_set_ui_2exp(bound.get(), 1, 8 - static_cast<long>(width), MPFR_RNDU);
      EXPECT_TRUE(mpfr_lessequal_p((*v)->rad.get(), bound.get())) << width << " " << x0;
    }
  }
  EXPECT_FALSE(*balls.ball(b.num(5), {}, 100));
}

TEST_F(NumericTest, RootSumBallsRefuseWhatIsNotARealSumOfARationalBody) {
  const ExprId t = b.sym("t", Domain::Complex);
  RootSumBalls balls(b.pool);
  auto value = [&](ExprId poly, ExprId body, const F64Bindings& bind = {}) {
    auto v = balls.value(b.pool.intern(NodeKind::RootSum, IdList{poly, t, body}), bind);
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  };
  const ExprId t2m2 = b.sum({b.pw(t, b.num(2)), b.num(-2)});
  EXPECT_NEAR(*value(t2m2, b.pw(t, b.num(2))), 4.0, 1e-15);
  // Conjugate roots give a real total; Σ t² over the 60 roots of t⁶⁰ − 3t + 1 is e1² − 2·e2 = 0.
  EXPECT_NEAR(*value(b.sum({b.pw(t, b.num(2)), b.num(1)}), t), 0.0, 1e-15);
  EXPECT_NEAR(*value(b.sum({b.pw(t, b.num(60)), b.prod({b.num(-3), t}), b.num(1)}), b.pw(t, b.num(2))), 0.0, 1e-15);
  // A product with the factor 0 is 0 whatever the other factors (log is not evaluated).
  EXPECT_NEAR(*value(t2m2, b.sum({b.prod({b.fn("log", {t}), b.num(0)}), b.pw(t, b.num(2))})), 4.0, 1e-15);
  // A non-real total, a function of the root, a pole at a root and an unbound symbol give none;
  // a bound symbol is seen with its value.
  EXPECT_FALSE(value(b.sum({t, b.num(-2)}), b.prod({imaginary_unit(b.pool), t})));
  EXPECT_FALSE(value(t2m2, b.fn("log", {t})));
  EXPECT_FALSE(value(b.sum({b.pw(t, b.num(2)), b.prod({b.num(-1), t})}), b.pw(t, b.num(-1))));
  const ExprId a = b.sym("a");
  EXPECT_FALSE(value(t2m2, b.prod({a, b.pw(t, b.num(2))})));
  EXPECT_NEAR(*value(t2m2, b.prod({a, b.pw(t, b.num(2))}), {{a, 3.0}}), 12.0, 1e-14);
  // Not a root sum at all.
  EXPECT_FALSE(value(b.num(5), t));
  request_cancel();
  RootSumBalls fresh(b.pool);
  auto stopped = fresh.value(b.pool.intern(NodeKind::RootSum, IdList{t2m2, t, t}), {});
  clear_cancel();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(std::holds_alternative<BudgetTimeError::Cancelled>(stopped.error().value()));
}

TEST(RootSumRoots, RootsSatisfyThePolynomial) {
  // (t - 1)(t - 2)...(t - 8): the roots are the integers 1 to 8.
  std::vector<double> c{1.0};
  for (int r = 1; r <= 8; ++r) {
    std::vector<double> n(c.size() + 1, 0.0);
    for (std::size_t k = 0; k < c.size(); ++k) {
      n[k + 1] += c[k];
      n[k] -= r * c[k];
    }
    c = n;
  }
  auto roots = root_sum_roots(c);
  ASSERT_TRUE(roots);
  std::vector<double> re;
  for (const auto& z : *roots) {
    EXPECT_NEAR(z.imag(), 0.0, 1e-7);
    re.push_back(z.real());
  }
  std::sort(re.begin(), re.end());
  for (int r = 1; r <= 8; ++r) EXPECT_NEAR(re[r - 1], r, 1e-7);
}

}  // namespace
}  // namespace talvoro::numeric_test
