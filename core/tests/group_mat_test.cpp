// Matrix groups where Python does not reach: the work count of the stabilizer chain against its
// budget, the chain's levels, and budget stops that must not stay in the chain cell.
#include <gtest/gtest.h>

#include "group/mat_group.hpp"

namespace talvoro::group_mat_test {

GfMatrix mat(const FiniteField& f, std::uint64_t n, std::vector<std::uint64_t> values) {
  return GfMatrix::from_flat_integers(f, n, n, values).value();
}

TEST(MatrixChain, WorkCountMeetsTheBudgetExactly) {
  const FiniteField f = FiniteField::prime(3).value();
  const MatGroup gl = MatGroup::general_linear(f, 2).value();
  auto chain = gl.stabilizer_chain();
  ASSERT_TRUE(chain);
  const MatStabilizerChain& c = **chain;
  EXPECT_EQ(c.base(), (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(c.levels.size(), 2u);
  EXPECT_EQ(c.levels[0].orbit.size(), 8u);
  EXPECT_EQ(c.levels[1].orbit.size(), 6u);
  EXPECT_EQ(c.order().to_decimal(), "48");
  const std::uint64_t work = c.work;
  ASSERT_GT(work, 0u);
  // The same build under exactly the work it used completes; one operation less does not.
  auto exact = build_mat_chain(f, 2, gl.generators(), work);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->work, work);
  auto short_by_one = build_mat_chain(f, 2, gl.generators(), work - 1);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().code(), "E-MATGRP-007");
  // The group's cell keeps the exhausted budget: every later call reports it again.
  const MatGroup tight = gl.with_budget(work - 1);
  EXPECT_EQ(tight.order().error().code(), "E-MATGRP-007");
  EXPECT_EQ(tight.order().error().code(), "E-MATGRP-007");
  EXPECT_EQ(gl.with_budget(work).order().value().to_decimal(), "48");
}

TEST(MatrixChain, ThreadBudgetStopIsNotKept) {
  const FiniteField f = FiniteField::prime(5).value();
  const MatGroup sl = MatGroup::special_linear(f, 3).value();
  budget_push(Budget{.max_steps = 3});
  auto stopped = sl.order();
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  EXPECT_EQ(sl.order().value().to_decimal(), "372000");
}

TEST(MatrixChain, SiftChecksShapeAndField) {
  const FiniteField f = FiniteField::prime(7).value();
  const MatGroup sl = MatGroup::special_linear(f, 2).value();
  const GfMatrix wide = GfMatrix::from_flat_integers(f, 2, 3, std::vector<std::uint64_t>{1, 0, 0, 0, 1, 0}).value();
  EXPECT_EQ(sl.sift(wide).error().code(), "E-MATGRP-001");
  EXPECT_EQ(sl.sift(mat(f, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})).error().message(),
            "this group acts in dimension 2; got something of dimension 3. Degrees are not padded automatically");
  const FiniteField g = FiniteField::prime(5).value();
  EXPECT_EQ(sl.sift(mat(g, 2, {1, 0, 0, 1})).error().code(), "E-MATGRP-003");
  // diag(2, 4) has determinant 1 over GF(7); diag(3, 1) is outside SL.
  auto in = sl.sift(mat(f, 2, {2, 0, 0, 4}));
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->is_member);
  EXPECT_EQ(in->level, 2u);
  auto out = sl.sift(mat(f, 2, {3, 0, 0, 1}));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->is_member);
}

TEST(MatrixChain, OrbitAboveTheCap) {
  // The Singer cycle of GF(2^13)... is refused by its constructor; a companion matrix of the
  // primitive x^13 + x^4 + x^3 + x + 1 over GF(2) has an orbit of 8191 vectors on e_0.
  const FiniteField f = FiniteField::prime(2).value();
  std::vector<std::uint64_t> v(13 * 13, 0);
  for (std::uint64_t i = 0; i + 1 < 13; ++i) v[i * 13 + i + 1] = 1;
  for (std::uint64_t j : {0u, 1u, 3u, 4u}) v[12 * 13 + j] = 1;
  std::vector<GfMatrix> gens;
  gens.push_back(mat(f, 13, v));
  const MatGroup g = MatGroup::create(f, 13, std::move(gens)).value();
  auto order = g.order();
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().message(),
            "an orbit on vectors passed 4097 points, above the cap of 4096; the stabilizer chain stores a transversal "
            "matrix per orbit point");
}

TEST(MatrixGroupRoutines, ClosedFormsAndPrimes) {
  EXPECT_EQ(gl_order(BigInt(2), 3).to_decimal(), "168");
  EXPECT_EQ(sl_order(BigInt(3), 2).to_decimal(), "24");
  EXPECT_EQ(sp_order(BigInt(2), 2).to_decimal(), "720");
  EXPECT_EQ(gl_order(BigInt(7), 0).to_decimal(), "1");
  EXPECT_EQ(sl_order(BigInt(7), 0).to_decimal(), "1");
  EXPECT_EQ(distinct_prime_factors(360), (std::vector<std::uint64_t>{2, 3, 5}));
  EXPECT_TRUE(distinct_prime_factors(1).empty());
  EXPECT_EQ(distinct_prime_factors(4093), (std::vector<std::uint64_t>{4093}));
  EXPECT_EQ(distinct_prime_factors(~std::uint64_t{0}),
            (std::vector<std::uint64_t>{3, 5, 17, 257, 641, 65537, 6700417}));
}

}  // namespace talvoro::group_mat_test
