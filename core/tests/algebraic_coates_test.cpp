// The reduction loop of the Coates construction.
#include <gtest/gtest.h>

#include "algebraic/coates.hpp"
#include "budget/cancel.hpp"

namespace talvoro::algebraic_coates_test {

namespace {

RatUniPoly coates_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }

// A pair on y² = D of genus 3: u monic of degree 6, v = x³ + 2, D = v² + u·(x + 5), so u | D − v².
CoatesState coates_pair(std::int64_t bound) {
  const RatUniPoly u = coates_q({1, -1, 0, 2, 0, 0, 1}), v = coates_q({2, 0, 0, 1});
  const RatUniPoly d = qpoly_add(qpoly_mul(v, v), qpoly_mul(u, coates_q({5, 1})));
  return CoatesState{u, v, coates_q({1}), {}, d, bound, coates_q({3})};
}

}  // namespace

TEST(AlgebraicCoates, ReductionLoop) {
  CoatesState s = coates_pair(3);
  ASSERT_EQ(qpoly_degree(s.d), 7);
  ASSERT_TRUE(coates_cantor_reduce(s));
  // One step: u = x + 5, v = −v mod u, the old v recorded, w multiplied by the new u.
  EXPECT_TRUE(qpoly_eq(s.u, coates_q({5, 1})));
  EXPECT_TRUE(qpoly_eq(s.v, coates_q({123})));  // −(x³ + 2) at x = −5
  ASSERT_EQ(s.vs.size(), 1u);
  EXPECT_TRUE(qpoly_eq(s.vs[0], coates_q({2, 0, 0, 1})));
  EXPECT_TRUE(qpoly_eq(s.w, coates_q({5, 1})));
  EXPECT_TRUE(qpoly_eq(s.denominator, coates_q({3})));
  EXPECT_TRUE(qpoly_rem(qpoly_sub(s.d, qpoly_mul(s.v, s.v)), s.u).empty());
  // Already reduced: nothing changes.
  CoatesState again = s;
  ASSERT_TRUE(coates_cantor_reduce(again));
  EXPECT_EQ(again.vs.size(), 1u);
  EXPECT_TRUE(qpoly_eq(again.w, s.w));
  // u ∤ D − v²: false at once, the state as it was.
  CoatesState bad = coates_pair(3);
  bad.v = coates_q({0, 1});
  EXPECT_FALSE(coates_cantor_reduce(bad));
  EXPECT_TRUE(bad.vs.empty() && qpoly_degree(bad.u) == 6);
  // Below the genus the reduction cannot end: false after deg u + 2 = 8 steps.
  CoatesState low = coates_pair(0);
  EXPECT_FALSE(coates_cantor_reduce(low));
  EXPECT_LE(low.vs.size(), 8u);
  // Cancellation stops a loop that has work to do, before its first step.
  CoatesState c = coates_pair(3);
  request_cancel();
  EXPECT_FALSE(coates_cantor_reduce(c));
  clear_cancel();
  EXPECT_TRUE(c.vs.empty());
}

}  // namespace talvoro::algebraic_coates_test
