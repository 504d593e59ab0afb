// Permutation groups where Python does not reach: the Schreier–Sims skip of generators known to
// lie below against the plain loop, and the work it saves.
#include <gtest/gtest.h>

#include <random>

#include "group/perm_group.hpp"
#include "group/perm_kernels.hpp"

namespace talvoro::group_perm_test {

Permutation random_perm(std::mt19937_64& rng, std::uint64_t n) {
  std::vector<std::uint64_t> images(n);
  for (std::uint64_t i = 0; i < n; ++i) images[i] = i;
  std::shuffle(images.begin(), images.end(), rng);
  return Permutation::create(images).value();
}

// A permutation moving only the points of `block`, shuffled among themselves.
Permutation random_on_block(std::mt19937_64& rng, std::uint64_t n, std::vector<std::uint64_t> block) {
  std::vector<std::uint64_t> images(n);
  for (std::uint64_t i = 0; i < n; ++i) images[i] = i;
  std::vector<std::uint64_t> shuffled = block;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (std::size_t i = 0; i < block.size(); ++i) images[block[i]] = shuffled[i];
  return Permutation::create(images).value();
}

void expect_same_chain(const StabilizerChain& a, const StabilizerChain& b) {
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (std::size_t i = 0; i < a.levels.size(); ++i) {
    const ChainLevel& x = a.levels[i];
    const ChainLevel& y = b.levels[i];
    EXPECT_EQ(x.base_point, y.base_point) << "level " << i;
    EXPECT_EQ(x.orbit, y.orbit) << "level " << i;
    EXPECT_EQ(x.strong_generators, y.strong_generators) << "level " << i;
    EXPECT_EQ(x.transversal, y.transversal) << "level " << i;
  }
}

// The sifting kernel works on blocks of eight points and finishes with a plain tail: every length
// around the block size must give the product computed one point at a time.
TEST(PermutationKernel, GatherProductAgreesWithComposition) {
  std::mt19937_64 rng(7);
  for (std::uint64_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 65u, 256u}) {
    const Permutation p = random_perm(rng, n);
    const Permutation t = random_perm(rng, n);
    std::vector<PermPoint> g(p.images().begin(), p.images().end());
    detail::permgather_apply(g.data(), t.images().data(), g.size());
    const Permutation pt = p.compose(t).value();
    EXPECT_TRUE(std::equal(g.begin(), g.end(), pt.images().begin(), pt.images().end())) << "n = " << n;
  }
}

TEST(SchreierSimsSkip, SameChainAsThePlainLoopOnRandomGroups) {
  std::mt19937_64 rng(20240611);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t n = 4 + rng() % 20;
    std::vector<Permutation> gens;
    const int kind = trial % 3;
    if (kind == 0) {  // a random group, usually S_n or A_n
      for (int g = 0; g < 2; ++g) gens.push_back(random_perm(rng, n));
    } else if (kind == 1) {  // intransitive: products of groups on two blocks
      std::vector<std::uint64_t> left, right;
      for (std::uint64_t i = 0; i < n; ++i) (i < n / 2 ? left : right).push_back(i);
      gens.push_back(random_on_block(rng, n, left));
      gens.push_back(random_on_block(rng, n, right));
      gens.push_back(random_on_block(rng, n, left).then(random_on_block(rng, n, right)));
    } else {  // small cyclic pieces and an identity and a repeat among the generators
      const Permutation p = random_perm(rng, n);
      gens = {p.pow(3), Permutation::identity(n), p.pow(2), p.pow(3)};
    }
    std::uint64_t plain_steps = 0, skip_steps = 0;
    auto plain = build_stabilizer_chain(n, gens, {.skip_sifted = false, .sift_steps = &plain_steps});
    auto skip = build_stabilizer_chain(n, gens, {.skip_sifted = true, .sift_steps = &skip_steps});
    ASSERT_TRUE(plain && skip);
    expect_same_chain(*plain, *skip);
    EXPECT_LE(skip_steps, plain_steps);
    // Every generator sifts to the identity; the product of the orbit lengths is the order.
    for (const Permutation& g : gens) EXPECT_TRUE(skip->sift(g).is_member);
  }
}

TEST(SchreierSimsSkip, SymmetricGroupOn24PointsNeedsFarFewerSifts) {
  const PermutationGroup s = PermutationGroup::symmetric(24);
  std::uint64_t plain_steps = 0, skip_steps = 0;
  auto plain = build_stabilizer_chain(24, s.generators(), {.skip_sifted = false, .sift_steps = &plain_steps});
  auto skip = build_stabilizer_chain(24, s.generators(), {.skip_sifted = true, .sift_steps = &skip_steps});
  ASSERT_TRUE(plain && skip);
  expect_same_chain(*plain, *skip);
  EXPECT_EQ(skip->order().to_decimal(), "620448401733239439360000");
  EXPECT_LT(10 * skip_steps, plain_steps);
}

TEST(PermutationGroupChain, BudgetStopLeavesTheCellEmpty) {
  const PermutationGroup s = PermutationGroup::symmetric(30);
  budget_push(Budget{.max_steps = 5});
  auto stopped = s.order();
  budget_pop();
  ASSERT_FALSE(stopped);
  ASSERT_NE(stopped.error().budget(), nullptr);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  // The next call builds the chain.
  auto order = s.order();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->to_decimal(), "265252859812191058636308480000000");
}

}  // namespace talvoro::group_perm_test
