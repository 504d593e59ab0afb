#include <gtest/gtest.h>

#include <thread>

#include "assume/assumptions.hpp"
#include "expr_builder.hpp"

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

}  // namespace
}  // namespace talvoro::assume_test
