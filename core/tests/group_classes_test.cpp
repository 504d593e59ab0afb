// Conjugacy classes of permutation groups, checked against the known class structure of small
// groups and against brute-force counts of products.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "budget/budget.hpp"
#include "group/conjugacy_classes.hpp"

namespace talvoro::group_classes_test {

using Shape = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (element order, size) per class

// Pairs come out in the order the class table holds them, so comparing two shapes checks the
// ordering of classes as well as their orders and sizes.
Shape shape_of(const ConjugacyClasses& cc) {
  Shape s;
  for (const ConjugacyClass& k : cc.classes()) s.emplace_back(k.element_order, k.size);
  return s;
}

// Points 0 to 7 stand for 1, −1, i, −i, j, −j, k, −k, and a generator acts by left multiplication:
// i sends 1 to i (0 to 2) and j to k (4 to 6).
PermutationGroup quaternion_group() {
  // Q8 acting regularly on 8 points: i and j as permutations of {±1, ±i, ±j, ±k}.
  auto i = Permutation::from_cycles(8, {{0, 2, 1, 3}, {4, 6, 5, 7}}).value();
  // Both generators square to (0 1)(2 3)(4 5)(6 7), which is −1. That is the single element of
  // order 2 and gives the class {2, 1} expected below.
  auto j = Permutation::from_cycles(8, {{0, 4, 1, 5}, {2, 7, 3, 6}}).value();
  return PermutationGroup::create(8, {i, j}).value();
}

TEST(GroupClasses, KnownClassShapes) {
  struct Row {
    std::string name;
    PermutationGroup group;
    Shape shape;
    std::uint64_t exponent;
  };
  // Expected classes run by element order, then by size, so S4 lists {2, 3} before {2, 6}. Sizes
  // add up to the group order, and the exponent is the least common multiple of the element
  // orders: for S5, lcm(1, 2, 3, 4, 5, 6) = 60.
  std::vector<Row> rows = {
      {"S3", PermutationGroup::symmetric(3), {{1, 1}, {2, 3}, {3, 2}}, 6},
      {"S4", PermutationGroup::symmetric(4), {{1, 1}, {2, 3}, {2, 6}, {3, 8}, {4, 6}}, 12},
      {"S5", PermutationGroup::symmetric(5), {{1, 1}, {2, 10}, {2, 15}, {3, 20}, {4, 30}, {5, 24}, {6, 20}}, 60},
      {"A5", PermutationGroup::alternating(5), {{1, 1}, {2, 15}, {3, 20}, {5, 12}, {5, 12}}, 30},
      {"Q8", quaternion_group(), {{1, 1}, {2, 1}, {4, 2}, {4, 2}, {4, 2}}, 4},
      {"D4", PermutationGroup::dihedral(4).value(), {{1, 1}, {2, 1}, {2, 2}, {2, 2}, {4, 2}}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto cc = ConjugacyClasses::of_with_cap(row.group, kCharacterDefaultClassCap);
    ASSERT_TRUE(cc.has_value()) << cc.error().message();
    EXPECT_EQ(shape_of(*cc), row.shape);
    EXPECT_EQ(cc->exponent(), row.exponent);
    std::uint64_t n = cc->elements().size();
    EXPECT_EQ(cc->group_order().to_decimal(), std::to_string(n));
    // Every element lies in the class the table says, and that class holds it among its members.
    for (std::size_t c = 0; c < cc->count(); ++c) {
      const ConjugacyClass& k = cc->classes()[c];
      // Orbit–stabiliser: class size times centraliser order is |G|, so the S4 class of size 3 has
      // a centraliser of order 24 / 3 = 8. The division is exact because a class size divides |G|.
      EXPECT_EQ(k.centraliser_order.to_decimal(), std::to_string(n / k.size));
      EXPECT_EQ(k.representative.order().to_decimal(), std::to_string(k.element_order));
      auto members = cc->class_elements(c).value();
      EXPECT_EQ(members.front(), k.representative);  // the least member
      for (const Permutation& m : members) {
        EXPECT_EQ(cc->class_of(m).value(), c);
        // m is a conjugate of the representative: some element g has g⁻¹·rep·g = m.
        bool conjugate = false;
        // A plain search over the whole group keeps this check independent of how the classes were
        // built. It is affordable because the largest group here has 120 elements.
        for (const Permutation& g : cc->elements())
          if (g.inverse().then(k.representative).then(g) == m) { conjugate = true; break; }
        EXPECT_TRUE(conjugate);
      }
      // The inverse class holds the inverse of every member, with the same size and order.
      std::uint64_t inv = cc->inverse_class(c).value();
      // One member settles the whole class, since the inverse of g⁻¹xg is g⁻¹x⁻¹g: inverting
      // conjugates gives conjugates.
      EXPECT_EQ(cc->class_of(k.representative.inverse()).value(), inv);
      EXPECT_EQ(cc->classes()[inv].size, k.size);
    }
  }
}

// Class 1 holds the three transpositions and class 2 the two 3-cycles. In S3 an element is
// conjugate to its inverse, so the inverse map is the identity.
TEST(GroupClasses, SymmetricThreeDetails) {
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(3), kCharacterDefaultClassCap).value();
  EXPECT_EQ(cc.classes()[1].representative.display(), "(1 2)");
  EXPECT_EQ(cc.classes()[2].representative.display(), "(0 1 2)");
  EXPECT_EQ(cc.inverse_classes(), (std::vector<std::uint32_t>{0, 1, 2}));
  // Three pairs of transpositions multiply to the identity, namely each one with itself. The other
  // 6 of the 9 pairs give 3-cycles, 3 for each of the two, and none gives a transposition because
  // the product is even.
  EXPECT_EQ(cc.multiplication_coefficient(1, 1, 0).value(), 3u);
  EXPECT_EQ(cc.multiplication_coefficient(1, 1, 2).value(), 3u);
  EXPECT_EQ(cc.multiplication_coefficient(1, 1, 1).value(), 0u);
}

TEST(GroupClasses, CyclicInverseClassesPair) {
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::cyclic(5).value(), 100).value();
  ASSERT_EQ(cc.count(), 5u);
  // In an abelian group a class has one element, so representatives of inverse classes must
  // multiply to the identity. That fails for larger classes: in S3 the 3-cycle class is its own
  // inverse, yet (0 1 2) squared is not the identity.
  for (std::uint64_t c = 0; c < 5; ++c) {
    std::uint64_t inv = cc.inverse_class(c).value();
    EXPECT_EQ(cc.classes()[c].representative.then(cc.classes()[inv].representative).is_identity(), true);
  }
}

TEST(GroupClasses, TrivialGroup) {
  // With no generators the group is just the identity on 3 points, so the degree stays 3 while the
  // order is 1.
  auto g = PermutationGroup::create(3, {}).value();
  auto cc = ConjugacyClasses::of_with_cap(g, kCharacterDefaultClassCap).value();
  ASSERT_EQ(cc.count(), 1u);
  EXPECT_EQ(cc.classes()[0].size, 1u);
  EXPECT_EQ(cc.classes()[0].element_order, 1u);
  EXPECT_EQ(cc.exponent(), 1u);
  EXPECT_EQ(cc.inverse_classes(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(cc.multiplication_matrix(0).value(), (std::vector<std::vector<std::uint64_t>>{{1}}));
}

// a_ijk against a count over all pairs of elements, and M_k against a_kij; the M_k commute.
TEST(GroupClasses, MultiplicationCoefficientsMatchBruteForce) {
  for (const PermutationGroup& g : {PermutationGroup::symmetric(4), quaternion_group()}) {
    auto cc = ConjugacyClasses::of_with_cap(g, kCharacterDefaultClassCap).value();
    const std::size_t r = cc.count();
    std::vector<std::vector<std::vector<std::uint64_t>>> brute(
        r, std::vector<std::vector<std::uint64_t>>(r, std::vector<std::uint64_t>(r, 0)));
    for (const Permutation& x : cc.elements())
      for (const Permutation& y : cc.elements()) {
        Permutation z = x.then(y);
        std::uint64_t k = cc.class_of(z).value();
        // Only products equal to the representative count, not all that land in class k. Counting
        // the whole class would multiply the coefficient by its size: in S3, 6 pairs of
        // transpositions reach the two 3-cycles, but the coefficient is 3.
        if (z == cc.classes()[k].representative) ++brute[cc.class_of(x).value()][cc.class_of(y).value()][k];
      }
    std::vector<std::vector<std::vector<std::uint64_t>>> ms;
    for (std::size_t k = 0; k < r; ++k) ms.push_back(cc.multiplication_matrix(k).value());
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = 0; j < r; ++j)
        for (std::size_t k = 0; k < r; ++k) {
          EXPECT_EQ(cc.multiplication_coefficient(i, j, k).value(), brute[i][j][k]);
          // The first index picks the matrix, so M_i holds a_ijk at row j, column k.
          EXPECT_EQ(ms[i][j][k], brute[i][j][k]);
        }
    for (std::size_t a = 0; a < r; ++a)
      for (std::size_t b = 0; b < r; ++b)
        for (std::size_t i = 0; i < r; ++i)
          for (std::size_t j = 0; j < r; ++j) {
            // Class sums are central in the group algebra, hence AB = BA. Entries are at most 8
            // and r is 5 for both groups, so these unreduced sums cannot overflow.
            std::uint64_t ab = 0, ba = 0;
            for (std::size_t t = 0; t < r; ++t) {
              ab += ms[a][i][t] * ms[b][t][j];
              ba += ms[b][i][t] * ms[a][t][j];
            }
            EXPECT_EQ(ab, ba);
          }
  }
}

TEST(GroupClasses, Errors) {
  auto trivial = PermutationGroup::create(2, {}).value();
  // The group has order 1, so the requested cap alone causes this refusal.
  auto ceiling = ConjugacyClasses::of_with_cap(trivial, 200001);
  ASSERT_FALSE(ceiling.has_value());
  EXPECT_EQ(ceiling.error().code(), "E-CHAR-002");
  EXPECT_EQ(ceiling.error().message(), "a conjugacy-class cap of 200001 is above the hard ceiling of 200000");

  // S4 has order 24, so 23 is the largest cap that must still refuse it.
  auto capped = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(4), 23);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().code(), "E-CHAR-001");
  EXPECT_NE(capped.error().message().find("order 24, above the conjugacy-class enumeration cap of 23"),
            std::string::npos);
  EXPECT_TRUE(capped.error().remediation().has_value());

  // Here the failure comes from the group layer, and its own code is kept instead of being
  // replaced by a class-cap code.
  auto big = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(300), 100);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code(), "E-GRP-005");

  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::alternating(3), 100).value();
  auto wrong_degree = cc.class_of(Permutation::identity(4));
  ASSERT_FALSE(wrong_degree.has_value());
  EXPECT_EQ(wrong_degree.error().code(), "E-GRP-002");
  // The degree is right this time, but a transposition is odd and so lies outside A3.
  auto outside = cc.class_of(Permutation::from_cycles(3, {{0, 1}}).value());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code(), "E-CHAR-005");
  EXPECT_EQ(outside.error().message(), "(0 1) is not an element of this group");

  // Both j = 7 and k = 9 are out of range; the message must name j, the earlier argument.
  auto bad_j = cc.multiplication_coefficient(0, 7, 9);
  ASSERT_FALSE(bad_j.has_value());
  EXPECT_EQ(bad_j.error().message(), "class index 7 is out of range: this group has 3 conjugacy classes");
  EXPECT_EQ(cc.class_elements(3).error().code(), "E-CHAR-006");
  EXPECT_EQ(cc.multiplication_matrix(3).error().code(), "E-CHAR-006");
  EXPECT_EQ(cc.inverse_class(3).error().code(), "E-CHAR-006");
}

TEST(GroupClasses, BudgetStopIsReturned) {
  budget_push(Budget{.max_steps = 0});
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(5), kCharacterDefaultClassCap);
  // Pop before asserting: a failed ASSERT returns from the test at once and would leave the
  // zero-step budget in force for later tests.
  budget_pop();
  ASSERT_FALSE(cc.has_value());
  EXPECT_NE(cc.error().budget(), nullptr);
}

}  // namespace talvoro::group_classes_test
