#include <gtest/gtest.h>

#include <thread>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "expr_builder.hpp"
#include "kernel/display.hpp"

#include <mpfr.h>

namespace talvoro::assume_test {
namespace {

using test_support::ExprBuilder;

void clear_ambient() {
  while (!ambient_frames().empty()) pop_ambient_assumptions();
}

TEST(AmbientAssumptions, FramesCopyTheContextAtPushAndPopInnermostFirst) {
  clear_ambient();
  ExprBuilder a;
  ExprBuilder b;
  const ExprId x = a.sym("x");
  const ExprId gt = a.pred(PredicateKind::Gt, {x, a.num(0)});
  AssumptionContext ctx{{gt}, {Fact{FactKind::Positive, Domain::Real, x}}};

  push_ambient_assumptions(ctx, a.pool);
  // Growth of the context after the push does not reach the pushed frame.
  ctx.predicates.push_back(a.pred(PredicateKind::Ne, {x, a.num(0)}));
  ctx.facts.push_back(Fact{FactKind::NonZero, Domain::Real, x});
  push_ambient_assumptions(AssumptionContext{}, b.pool);

  auto frames = ambient_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].pool, &a.pool);
  EXPECT_EQ(frames[0].predicates, IdList{gt});
  ASSERT_EQ(frames[0].facts.size(), 1u);
  EXPECT_EQ(frames[0].facts[0], (Fact{FactKind::Positive, Domain::Real, x}));
  EXPECT_EQ(frames[1].pool, &b.pool);
  EXPECT_TRUE(frames[1].predicates.empty());

  pop_ambient_assumptions();
  ASSERT_EQ(ambient_frames().size(), 1u);
  EXPECT_EQ(ambient_frames()[0].pool, &a.pool);
  pop_ambient_assumptions();
  EXPECT_TRUE(ambient_frames().empty());
  pop_ambient_assumptions();  // an empty stack stays empty
  EXPECT_TRUE(ambient_frames().empty());
}

TEST(AmbientAssumptions, EachThreadHasItsOwnStack) {
  clear_ambient();
  ExprBuilder a;
  push_ambient_assumptions(AssumptionContext{}, a.pool);
  std::size_t seen_on_other_thread = 99;
  std::thread([&] {
    seen_on_other_thread = ambient_frames().size();
    push_ambient_assumptions(AssumptionContext{}, a.pool);  // dropped with the thread
  }).join();
  EXPECT_EQ(seen_on_other_thread, 0u);
  EXPECT_EQ(ambient_frames().size(), 1u);
  clear_ambient();
}

TEST(AmbientAssumptions, FactEqualityIgnoresTheDomainOutsideMembership) {
  EXPECT_EQ((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::NonZero, Domain::Integer, 3}));
  EXPECT_NE((Fact{FactKind::InDomain, Domain::Real, 3}), (Fact{FactKind::InDomain, Domain::Integer, 3}));
  EXPECT_NE((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::Positive, Domain::Real, 3}));
  EXPECT_NE((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::NonZero, Domain::Real, 4}));
}

TEST(RealRange, FactsOverEveryAdmissibleValueOfTheSymbols) {
  ExprBuilder b;
  const ExprId a = b.sym("a"), p = b.sym("p", Domain::Positive), z = b.sym("z", Domain::Complex);
  const ExprId n = b.sym("n", Domain::NonNegative), pi = b.sym("pi");
  const ExprId a2 = b.pw(a, b.num(2));
  const auto neg = [&](ExprId e) { return b.prod({b.num(-1), e}); };
  const auto inv = [&](ExprId e) { return b.pw(e, b.num(-1)); };
  using T = RangeTruth;
  struct Row {
    Fact fact;
    T want;
  };
  const auto pos = [](ExprId e) { return Fact{FactKind::Positive, Domain::Real, e}; };
  const auto nonneg = [](ExprId e) { return Fact{FactKind::InDomain, Domain::NonNegative, e}; };
  const auto nonzero = [](ExprId e) { return Fact{FactKind::NonZero, Domain::Real, e}; };
  const Row rows[] = {
      {nonneg(b.sum({b.num(1), neg(b.sum({a2, b.num(2)}))})), T::False},  // 1 − (a² + 2) ≤ −1
      {nonneg(b.sum({b.num(1), neg(inv(b.sum({a2, b.num(1)})))})), T::True},  // 1/(a² + 1) ≤ 1, exactly
      {pos(b.sum({b.num(1), neg(inv(b.sum({a2, b.num(1)})))})), T::Unknown},  // = 0 at a = 0
      {pos(inv(b.sum({a2, b.rat(1, 3)}))), T::True},
      {nonzero(b.sum({b.pw(b.sum({a2, b.num(2)}), b.num(2)), b.num(-1)})), T::True},  // (a² + 2)² − 1 ≥ 3
      {pos(b.sum({b.prod({b.rat(1, 2), pi}), neg(b.sum({a2, b.num(2)}))})), T::False},  // π/2 − a² − 2 < 0
      {pos(b.sum({b.prod({b.rat(1, 2), pi}), b.sum({a2, b.num(2)})})), T::True},
      {pos(b.prod({b.num(2), b.fn("log", {inv(b.sum({a2, b.num(1)}))})})), T::False},  // 2·log(1/(a² + 1)) ≤ 0
      {pos(b.fn("exp", {a})), T::True},
      {nonneg(b.sum({b.fn("exp", {a}), b.num(-1)})), T::Unknown},
      {pos(b.sum({b.fn("exp", {p}), b.num(-1)})), T::True},  // e^p > 1 for p > 0
      {pos(b.sum({b.fn("atan", {a}), b.num(-2)})), T::False},  // atan < π/2 < 2
      {pos(b.sum({b.num(1), neg(b.fn("tanh", {a}))})), T::True},
      {nonneg(b.sum({b.num(1), neg(b.fn("sin", {a}))})), T::True},
      {pos(b.sum({b.fn("cosh", {a}), b.num(-1)})), T::Unknown},  // cosh 0 = 1
      {nonneg(b.sum({b.fn("cosh", {a}), b.num(-1)})), T::True},
      {pos(b.fn("sqrt", {b.sum({n, b.num(1)})})), T::True},
      {pos(b.fn("log", {a})), T::Unknown},  // not real for a < 0
      {pos(z), T::Unknown},
      {nonzero(b.sum({a, neg(a)})), T::Unknown},  // two independent values: no proof either way
      {nonzero(b.prod({b.num(0), a})), T::False},
      {pos(b.sum({b.pw(b.num(2), p), b.num(-1)})), T::True},  // 2^p > 1
      {pos(b.sum({b.fn("acos", {inv(b.sum({a2, b.num(2)}))}), b.num(-1)})), T::True},  // acos of (0, 1/2] ≥ π/3 > 1
  };
  for (const Row& r : rows) EXPECT_EQ(range_truth(b.pool, r.fact), r.want) << fmt_expr(b.pool, r.fact.expr);

  // a given range for a part: with a² ∈ [0, 1], 1 − a² ≥ 0
  RealRange unit;
  unit.lo.infinite = false;
  unit.lo.open = false;
  unit.lo.exact = BigRat();
  mpfr_set_zero(unit.lo.bound.get(), 1);
  unit.hi = unit.lo;
  unit.hi.exact = BigRat::from_i64(1);
  mpfr_set_ui(unit.hi.bound.get(), 1, MPFR_RNDN);
  const GivenRange given[] = {{a2, unit}};
  EXPECT_EQ(range_truth_given(b.pool, nonneg(b.sum({b.num(1), neg(a2)})), given), T::True);
  EXPECT_EQ(range_truth(b.pool, nonneg(b.sum({b.num(1), neg(a2)}))), T::Unknown);
}

TEST(RealRange, PruningKeepsOnlyWhatTheOthersDoNotImply) {
  ExprBuilder b;
  const ExprId a = b.sym("a"), pi = b.sym("pi");
  const ExprId a2 = b.pw(a, b.num(2));
  const Fact a_pos{FactKind::Positive, Domain::Real, a};
  const Fact a_nonzero{FactKind::NonZero, Domain::Real, a};
  const Fact a_above_one{FactKind::Positive, Domain::Real, b.sum({a, b.num(-1)})};
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, a_nonzero, a_above_one}), std::vector<Fact>{a_above_one});
  // π − a² ≥ 0 beside π/2 − a² > 0
  const Fact wide{FactKind::InDomain, Domain::NonNegative, b.sum({pi, b.prod({b.num(-1), a2})})};
  const Fact narrow{FactKind::Positive, Domain::Real, b.sum({b.prod({b.rat(1, 2), pi}), b.prod({b.num(-1), a2})})};
  EXPECT_EQ(range_prune_implied(b.pool, {wide, narrow}), std::vector<Fact>{narrow});
  // two facts that imply each other: the first stays
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, a_pos}), std::vector<Fact>{a_pos});
  // unrelated facts stay
  const Fact other{FactKind::NonZero, Domain::Real, b.sym("c")};
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, other}), (std::vector<Fact>{a_pos, other}));
}

}  // namespace
}  // namespace talvoro::assume_test
