// Character tables by Dixon–Schneider: the working prime and root of unity, the splitting of the
// class algebra, the lift of modular values into Q(ζ_e), whole tables against the known tables of
// small groups, and the certificate on corrupted tables.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "group/character_table.hpp"
#include "nfield/character_lift.hpp"
#include "poly/fp_arith.hpp"

namespace talvoro::group_chartable_test {

using IntTable = std::vector<std::vector<std::int64_t>>;

PermutationGroup quaternion_group() {
  auto i = Permutation::from_cycles(8, {{0, 2, 1, 3}, {4, 6, 5, 7}}).value();
  auto j = Permutation::from_cycles(8, {{0, 4, 1, 5}, {2, 7, 3, 6}}).value();
  return PermutationGroup::create(8, {i, j}).value();
}

CharacterTable table_of(const PermutationGroup& g) {
  auto t = CharacterTable::create(g, kCharacterDefaultTableCap);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
  return std::move(t.value());
}

// The table's values when all are rational integers.
IntTable integer_table(const CharacterTable& t) {
  IntTable out;
  for (const auto& row : t.rows()) {
    std::vector<std::int64_t> r;
    for (const NumberFieldElement& v : row) {
      std::vector<BigRat> c = v.coordinates();
      for (std::size_t k = 1; k < c.size(); ++k) EXPECT_EQ(c[k].sign(), 0) << v.display();
      r.push_back(c.empty() ? 0 : c[0].numerator().to_i64());
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST(GroupCharTable, WorkingPrimeAndRootOfUnity) {
  struct Row {
    std::uint64_t e, order, prime;
  };
  // S3, S4, A5 (which skips 91 = 7·13 and 121 = 11²), the trivial group, S5.
  for (const Row& r : std::vector<Row>{{6, 6, 13}, {12, 24, 37}, {30, 60, 151}, {1, 1, 3}, {60, 120, 181}}) {
    auto p = choose_dixon_prime(r.e, r.order);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, r.prime) << r.e;
    auto z = root_of_unity_mod_p(*p, r.e);
    ASSERT_TRUE(z.has_value());
    // z has order exactly e: z^e = 1 and no z^(e/q) = 1 for a prime q | e.
    EXPECT_EQ(fp_pow(*z, r.e, *p), 1u);
    for (std::uint64_t q = 2; q <= r.e; ++q) {
      bool prime = true;
      for (std::uint64_t f = 2; f * f <= q; ++f) prime = prime && q % f != 0;
      if (prime && r.e % q == 0) {
        EXPECT_NE(fp_pow(*z, r.e / q, *p), 1u) << r.e << " " << q;
      }
    }
  }
  EXPECT_EQ(root_of_unity_mod_p(13, 6).value(), 4u);
  // No candidate k·e + 1 fits a word: the search fails naming bound 0.
  const std::uint64_t half = std::uint64_t{1} << 63;
  auto none = choose_dixon_prime(half, half);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "E-CHAR-004");
  EXPECT_EQ(none.error().message(), fmt::format("no prime p = 1 (mod {}) with p > {} was found at or below 0", half, half));
  EXPECT_EQ(choose_dixon_prime(0, 6).error().message(), "internal character-table invariant violated: exp G came out as 0");
  EXPECT_EQ(root_of_unity_mod_p(13, 5).error().message(),
            "internal character-table invariant violated: 5 does not divide p - 1 = 12");
  EXPECT_EQ(inverse_mod_p(26, 13).error().message(),
            "internal character-table invariant violated: tried to invert 0 modulo 13");
  EXPECT_EQ(inverse_mod_p(4, 13).value() * 4 % 13, 1u);
}

TEST(GroupCharTable, IntegerSquareRootAndPaddedCoordinates) {
  struct Row {
    std::uint64_t x, root;
  };
  for (const Row& r : std::vector<Row>{{0, 0}, {1, 1}, {15, 3}, {16, 4}, {~std::uint64_t{0}, 4294967295u},
                                       {4294967296u * 4294967295u, 4294967295u}, {99999999999999999u, 316227766u}}) {
    const std::uint64_t s = isqrt_u64(r.x);
    EXPECT_EQ(s, r.root) << r.x;
    EXPECT_LE(static_cast<unsigned __int128>(s) * s, r.x);
    EXPECT_GT(static_cast<unsigned __int128>(s + 1) * (s + 1), r.x);
  }
  auto f = NumberField::cyclotomic(5).value();  // degree 4
  NumberFieldElement z = f.generator();
  EXPECT_EQ(padded_coordinates(z, 2).size(), 4u);
  auto six = padded_coordinates(z, 6);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_TRUE(six[1].is_one());
  EXPECT_EQ(six[4].sign(), 0);
  EXPECT_EQ(six[5].sign(), 0);
}

TEST(GroupCharTable, LiftOfModularValues) {
  // Over GF(13) with z = 4 of order 6 standing for ζ_6.
  auto f = NumberField::cyclotomic(6).value();
  NumberFieldElement zeta = f.generator();
  const std::vector<std::uint32_t> order3{0, 2, 2};  // g of order 3: g^0 in class 0, g, g² in class 2
  // The trivial character: the value is 1.
  const std::vector<std::uint64_t> trivial{1, 1, 1};
  auto one = lift_character_value(f, zeta, 13, 4, 6, {1, trivial, order3});
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->is_one());
  // The 2-dimensional character of S3 at a 3-cycle: ζ_3 + ζ_3² = −1.
  const std::vector<std::uint64_t> two{2, 0, 12};
  auto v = lift_character_value(f, zeta, 13, 4, 6, {2, two, order3});
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->eq(NumberFieldElement::from_rational(f, BigRat::from_i64(-1))));
  // g = 1 gives the degree.
  const std::vector<std::uint32_t> identity{0};
  EXPECT_TRUE(lift_character_value(f, zeta, 13, 4, 6, {2, two, identity})
                  ->eq(NumberFieldElement::from_rational(f, BigRat::from_i64(2))));
  // Order 4 does not divide 6; multiplicities above the degree; multiplicities short of it.
  const std::vector<std::uint32_t> order4{0, 1, 1, 1};
  auto bad = lift_character_value(f, zeta, 13, 4, 6, {1, trivial, order4});
  ASSERT_TRUE(std::holds_alternative<CharacterLiftInternal>(bad.error()));
  EXPECT_EQ(std::get<CharacterLiftInternal>(bad.error()).detail, "an element order of 4 does not divide exp G = 6");
  const std::vector<std::uint64_t> twice_trivial{2, 2, 2};
  auto above = lift_character_value(f, zeta, 13, 4, 6, {1, twice_trivial, order3});
  ASSERT_TRUE(std::holds_alternative<CharacterLiftCheckFailed>(above.error()));
  EXPECT_EQ(std::get<CharacterLiftCheckFailed>(above.error()).detail,
            "the multiplicity of zeta_3^0 lifted to 2, above the character degree 1");
  auto short_sum = lift_character_value(f, zeta, 13, 4, 6, {3, two, order3});
  ASSERT_TRUE(std::holds_alternative<CharacterLiftCheckFailed>(short_sum.error()));
  EXPECT_EQ(std::get<CharacterLiftCheckFailed>(short_sum.error()).detail,
            "the eigenvalue multiplicities of an element of order 3 sum to 2, not to the character degree 3");
}

TEST(GroupCharTable, SplittingNeedsSeveralMatricesWhenEigenvaluesRepeat) {
  // The class algebra of S4 over GF(37): M_0 is the identity (one eigenvalue, five times), and
  // later matrices have repeated eigenvalues too, so the lines appear only after several cuts.
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(4), 100).value();
  std::vector<ClassMatrix> ms;
  for (std::uint64_t k = 0; k < cc.count(); ++k) ms.push_back(cc.multiplication_matrix(k).value());
  std::uint64_t asked = 0;
  auto vectors = split_class_algebra(37, 5, [&](std::uint64_t k) -> std::expected<ClassMatrix, CharacterError> {
    asked = k + 1;
    return ms[k];
  });
  ASSERT_TRUE(vectors.has_value()) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 5u);
  EXPECT_GE(asked, 3u);
  // Each vector is a common eigenvector of every M_k over GF(37), and they are independent.
  for (const auto& v : *vectors) {
    ASSERT_EQ(v.size(), 5u);
    for (const ClassMatrix& m : ms) {
      std::vector<std::uint64_t> mv(5, 0);
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) mv[i] = (mv[i] + m[i][j] % 37 * v[j]) % 37;
      int piv = v[0] != 0 ? 0 : 1;
      ASSERT_NE(v[piv], 0u);
      const std::uint64_t lambda = mv[piv] * inverse_mod_p(v[piv], 37).value() % 37;
      for (int i = 0; i < 5; ++i) EXPECT_EQ(mv[i], lambda * v[i] % 37);
    }
  }
  // A matrix of the wrong shape and a splitting that cannot finish.
  auto wrong = split_class_algebra(37, 5, [&](std::uint64_t) -> std::expected<ClassMatrix, CharacterError> {
    return ClassMatrix(4, std::vector<std::uint64_t>(5, 0));
  });
  EXPECT_EQ(wrong.error().message(),
            "internal character-table invariant violated: a class multiplication matrix has 4 rows, not 5");
  auto stuck = split_class_algebra(37, 3, [&](std::uint64_t) -> std::expected<ClassMatrix, CharacterError> {
    return ClassMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  });
  EXPECT_EQ(stuck.error().code(), "E-CHAR-008");
  EXPECT_EQ(stuck.error().message(),
            "the class multiplication matrices split the space into 1 common eigenspaces, not the 3 required");
}

TEST(GroupCharTable, RefusedMatrixAllocationIsTheBudgetStopAndLeavesNothingParked) {
  // The GF(p) allocation check parks the budget's refusal on the thread and reports a dimension
  // error; the table turns it back into the budget stop and empties the slot, so no later call
  // finds it there.
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(4), 100).value();
  budget_push(Budget{.max_bytes = 16});
  auto r = split_class_algebra(37, 5, [&](std::uint64_t k) { return cc.multiplication_matrix(k); });
  budget_pop();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().budget(), nullptr);
  EXPECT_EQ(r.error().code(), "E-BUDGET-004");
  EXPECT_FALSE(take_pending_budget_error().has_value());
}

TEST(GroupCharTable, KnownIntegerTables) {
  struct Row {
    std::string name;
    PermutationGroup group;
    IntTable table;
    std::uint64_t prime;
  };
  // Row order: trivial, then by degree, then by values class by class.
  const IntTable d4q8 = {{1, 1, 1, 1, 1}, {1, 1, -1, -1, 1}, {1, 1, -1, 1, -1}, {1, 1, 1, -1, -1}, {2, -2, 0, 0, 0}};
  std::vector<Row> rows = {
      {"trivial", PermutationGroup::symmetric(1), {{1}}, 3},
      {"S3", PermutationGroup::symmetric(3), {{1, 1, 1}, {1, -1, 1}, {2, 0, -1}}, 13},
      {"S4", PermutationGroup::symmetric(4),
       {{1, 1, 1, 1, 1}, {1, 1, -1, 1, -1}, {2, 2, 0, -1, 0}, {3, -1, -1, 0, 1}, {3, -1, 1, 0, -1}}, 37},
      {"D4", PermutationGroup::dihedral(4).value(), d4q8, 13},
      {"Q8", quaternion_group(), d4q8, 13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CharacterTable t = table_of(r.group);
    EXPECT_EQ(integer_table(t), r.table);
    EXPECT_EQ(t.working_prime(), r.prime);
    EXPECT_TRUE(t.verify().has_value());
  }
}

TEST(GroupCharTable, CyclotomicValuesOfA4AndA5) {
  // A4: classes (1,1), (2,3), (3,4), (3,4); the two non-trivial linear characters take ζ_3 and
  // ζ_3² = −1 − ζ_3 on the 3-cycles. A5: the two degree-3 characters take (1 ± √5)/2 on the 5-cycles.
  CharacterTable a4 = table_of(PermutationGroup::alternating(4));
  ASSERT_EQ(a4.degrees(), (std::vector<std::uint64_t>{1, 1, 1, 3}));
  EXPECT_EQ(a4.exponent(), 6u);
  for (std::uint64_t i : {1u, 2u}) {
    const NumberFieldElement& w = *a4.value(i, 2).value();
    // w is a primitive cube root of unity: w ≠ 1 and w² + w + 1 = 0.
    EXPECT_FALSE(w.is_one());
    auto w2 = NumberFieldElement::mul(w, w).value();
    auto s = NumberFieldElement::add(NumberFieldElement::add(w2, w).value(), a4.field().one()).value();
    EXPECT_TRUE(s.is_zero());
    // and the other 3-cycle class carries its conjugate w².
    EXPECT_TRUE(a4.value(i, 3).value()->eq(w2));
  }
  CharacterTable a5 = table_of(PermutationGroup::alternating(5));
  ASSERT_EQ(a5.degrees(), (std::vector<std::uint64_t>{1, 3, 3, 4, 5}));
  EXPECT_EQ(a5.working_prime(), 151u);
  for (std::uint64_t i : {1u, 2u}) {
    const NumberFieldElement& x = *a5.value(i, 3).value();
    // x² = x + 1 (the golden-ratio pair), and the two 5-cycle classes carry the two roots.
    auto x2 = NumberFieldElement::mul(x, x).value();
    EXPECT_TRUE(x2.eq(NumberFieldElement::add(x, a5.field().one()).value()));
    auto sum = NumberFieldElement::add(x, *a5.value(i, 4).value()).value();
    EXPECT_TRUE(sum.is_one());
  }
}

TEST(GroupCharTable, QueriesAndRendering) {
  CharacterTable t = table_of(PermutationGroup::symmetric(3));
  EXPECT_EQ(t.inner_product(0, 0).value(), BigRat::from_i64(1));
  EXPECT_EQ(t.inner_product(0, 1).value(), BigRat::from_i64(0));
  EXPECT_EQ(t.character(3).error().message(), "class index 3 is out of range: this group has 3 conjugacy classes");
  EXPECT_EQ(t.value(0, 3).error().message(), "class index 3 is out of range: this group has 3 conjugacy classes");
  EXPECT_EQ(t.inner_product(0, 7).error().code(), "E-CHAR-006");
  EXPECT_EQ(t.render(),
            "Q(zeta_6)  1^1  2^3  3^2\n"
            "chi_0      1    1    1\n"
            "chi_1      1    -1   1\n"
            "chi_2      2    0    -1\n");
  CharacterTable one = table_of(PermutationGroup::symmetric(1));
  EXPECT_EQ(one.render(), "Q(zeta_1)  1^1\nchi_0      1\n");
}

TEST(GroupCharTable, ExponentFieldCeilingAndBudgetStop) {
  // A cyclic group of order 1000 on 133 points: an 8-cycle times a disjoint 125-cycle.
  std::vector<std::uint64_t> images(133);
  for (std::uint64_t i = 0; i < 8; ++i) images[i] = (i + 1) % 8;
  for (std::uint64_t i = 0; i < 125; ++i) images[8 + i] = 8 + (i + 1) % 125;
  auto g = PermutationGroup::create(133, {Permutation::create(images).value()});
  ASSERT_TRUE(g.has_value());
  auto t = CharacterTable::create(*g, 1000);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().code(), "E-CHAR-003");
  EXPECT_EQ(t.error().message(),
            "exp G = 1000, so character values live in Q(zeta_1000) of degree phi(1000) = 400, above this module's "
            "ceiling of 256");
  auto cc = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(5), 200).value();
  budget_push(Budget{.max_steps = 50});
  auto stopped = CharacterTable::from_classes(std::move(cc));
  budget_pop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().budget(), nullptr);
}

TEST(GroupCharTable, CertificateRejectsCorruptedTables) {
  CharacterTable good = table_of(PermutationGroup::symmetric(3));
  auto copy_rows = [&] {
    std::vector<std::vector<NumberFieldElement>> rows;
    for (const auto& r : good.rows()) {
      std::vector<NumberFieldElement> row;
      for (const auto& v : r) row.push_back(v.clone());
      rows.push_back(std::move(row));
    }
    return rows;
  };
  auto num = [&](std::int64_t n) { return NumberFieldElement::from_rational(good.field(), BigRat::from_i64(n)); };
  struct Case {
    std::string what;
    std::function<void(std::vector<std::vector<NumberFieldElement>>&, std::vector<std::uint64_t>&)> corrupt;
    std::string message;
  };
  const std::string pre = "the computed result failed its own ";
  std::vector<Case> cases = {
      {"row dropped", [](auto& r, auto& d) { r.pop_back(); d.pop_back(); },
       pre + "character count check and was withheld: 2 irreducible characters for 3 conjugacy classes"},
      {"degree recorded wrong", [](auto&, auto& d) { d[2] = 4; },
       pre + "degree check and was withheld: chi_2(1) = 4 does not divide |G| = 6"},
      {"degree not held", [](auto&, auto& d) { d[1] = 2; },
       pre + "degree check and was withheld: chi_1(1) is recorded as 2 but the table holds 1"},
      {"degree sum", [&](auto& r, auto& d) { d[2] = 1; r[2][0] = num(1); },
       pre + "degree sum check and was withheld: the squared degrees sum to 3, not to |G| = 6"},
      {"sign row made trivial", [&](auto& r, auto&) { r[1][1] = num(1); },
       pre + "row orthogonality check and was withheld: <chi_0, chi_1> = 1, expected 0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = copy_rows();
    auto degrees = good.degrees();
    c.corrupt(rows, degrees);
    auto classes = ConjugacyClasses::of_with_cap(PermutationGroup::symmetric(3), 10).value();
    CharacterTable bad = CharacterTable::assemble(std::move(classes), std::move(rows), std::move(degrees),
                                                  good.field(), good.exponent(), good.working_prime());
    auto v = bad.verify();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().code(), "E-CHAR-007");
    EXPECT_EQ(v.error().message(), c.message);
  }
  // The untouched table passes again and again.
  EXPECT_TRUE(good.verify().has_value());
  EXPECT_TRUE(good.verify().has_value());
}

}  // namespace talvoro::group_chartable_test
