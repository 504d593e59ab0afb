// Finitely presented groups where Python does not reach: parser positions, coincidence
// processing and lookahead in the coset enumerator, and the integer lattices (the preimage basis
// and its blocked form against the unblocked route).
#include <gtest/gtest.h>

#include <random>

#include "group/abelian_invariants.hpp"
#include "group/fp_group.hpp"
#include "test_support.hpp"

namespace talvoro::group_fp_test {

using test_support::Z;

TEST(WordParser, ErrorPositionsAndMessages) {
  const FreeGroup f = FreeGroup::create({"a", "b", "ab"}).value();
  struct ParseCase {
    const char* text;
    std::uint64_t position;
    const char* message;
  };
  const ParseCase cases[] = {
      {"a*", 2, "`*` must be followed by a generator or a sub-word"},
      {"a**b", 2, "`*` must be followed by a generator or a sub-word"},
      {"(a*)", 3, "`*` must be followed by a generator or a sub-word"},
      {"a^", 2, "`^` must be followed by an integer exponent"},
      {"a^- 2", 2, "`^` must be followed by an integer exponent"},
      {"a ^  x", 5, "`^` must be followed by an integer exponent"},
      {"(a", 2, "unclosed `(`"},
      {"((a) b", 6, "unclosed `(`"},
      {"a)", 1, "unexpected ')'"},
      {"2a", 0, "expected a generator name, `1`, or `(`"},
      {"a+b", 1, "expected a generator name, `1`, or `(`"},
      {"a\vb", 1, "expected a generator name, `1`, or `(`"},
      {"a^100001", 2, "exponent 100001 is above the literal cap 100000"},
      {"b^ -99999999999999999999", 3, "exponent 99999999999999999999 does not fit"},
  };
  for (const ParseCase& c : cases) {
    auto w = f.parse(c.text);
    ASSERT_FALSE(w) << c.text;
    const auto* p = std::get_if<FpGroupError::Parse>(&w.error().value());
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(p->position, c.position) << c.text;
    EXPECT_EQ(p->message, c.message) << c.text;
    EXPECT_EQ(w.error().code(), "E-FPGRP-003");
  }
  // The longest name wins, juxtaposition multiplies, blanks go anywhere between tokens.
  EXPECT_EQ(f.parse("ab").value(), Word::create(std::vector<std::int32_t>{3}).value());
  EXPECT_EQ(f.parse(" a  b^-1\t*\n(b a)^2 ").value(),
            Word::create(std::vector<std::int32_t>{1, 1, 2, 1}).value());
  EXPECT_EQ(f.parse("*a").value(), Word::create(std::vector<std::int32_t>{1}).value());
  EXPECT_TRUE(f.parse("1^7 (a a^-1)").value().is_identity());
  std::string deep = std::string(64, '(') + "a" + std::string(64, ')');
  EXPECT_TRUE(f.parse(deep));
  deep = std::string(65, '(') + "a" + std::string(65, ')');
  auto too_deep = f.parse(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(std::get<FpGroupError::Parse>(too_deep.error().value()).position, 65u);
}

TEST(CosetEnumeration, CoincidencesCollapseATrivialGroup) {
  // ⟨a, b | a·b·a⁻¹·b⁻², b·a·b⁻¹·a⁻²⟩ is trivial; the enumeration must merge everything.
  const FpGroup g = FpGroup::from_text({"a", "b"}, {"a*b*a^-1*b^-2", "b*a*b^-1*a^-2"}).value();
  auto t = g.coset_table({}, 1000);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->index(), 1u);
  EXPECT_GT(t->coincidences(), 0u);
  EXPECT_GE(t->cosets_defined(), t->index() + t->coincidences());
  EXPECT_TRUE(t->verify(g.relators()));
}

TEST(CosetEnumeration, LookaheadRecoversOrGivesUpHonestly) {
  // ⟨a, b | a^8, b^7, (ab)^2, (a^-1 b)^3⟩ has order 10752: a tight cap forces lookahead passes.
  const FpGroup g = FpGroup::from_text({"a", "b"}, {"a^8", "b^7", "(a*b)^2", "(a^-1*b)^3"}).value();
  auto full = g.coset_table({}, 200000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->index(), 10752u);
  for (std::uint64_t cap : {10752u, 11000u, 12000u, 16000u}) {
    auto t = g.coset_table({}, cap);
    if (t) {
      EXPECT_EQ(t->index(), 10752u);
      EXPECT_LE(t->cosets_defined(), cap);
    } else {
      const auto* limit = std::get_if<FpGroupError::CosetLimit>(&t.error().value());
      ASSERT_NE(limit, nullptr) << t.error().message();
      EXPECT_EQ(limit->cap, cap);
    }
  }
  // The free group of rank 1: the lookahead frees nothing.
  const FpGroup z = FpGroup::free(1).value();
  auto t = z.coset_table({}, 1000);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "coset enumeration did not complete within 1000 cosets (1000 live of 1000 defined); this is NOT a claim "
            "that the group is infinite, nor that it is finite");
}

// The lattice spanned by `rows` in its Hermite form.
std::vector<std::vector<BigInt>> hnf_of(const IntRows& rows, std::uint64_t dim) {
  std::vector<std::vector<BigInt>> out;
  const auto h = hermite_rows(rows, rows.size(), dim);
  for (const HermiteRow& r : h.value()) out.push_back(r.row);
  return out;
}

TEST(IntegerLattices, BlockedPreimageAgreesWithTheUnblockedRoute) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 8; ++trial) {
    const std::uint64_t dim = 3 + rng() % 6;
    const std::uint64_t columns = 65 + rng() % 100;
    IntRows rows(dim, std::vector<BigInt>(columns));
    for (auto& r : rows)
      for (auto& v : r) v = BigInt(static_cast<long>(rng() % 7) - 3);
    std::vector<BigInt> moduli(columns);
    const long choices[] = {1, 2, 3, 4, 6, 12};
    for (auto& m : moduli) m = BigInt(choices[rng() % 6]);
    auto blocked = blocked_preimage(rows, dim, dim, columns, moduli);
    auto direct = abelian_hom_kernel(rows, dim, columns, moduli);
    ASSERT_TRUE(blocked && direct);
    EXPECT_EQ(hnf_of(*blocked, dim), hnf_of(*direct, dim)) << "trial " << trial;
    // Every basis vector maps to zero in every coordinate.
    for (const auto& x : *blocked)
      for (std::uint64_t j = 0; j < columns; ++j) {
        BigInt s;
        for (std::uint64_t i = 0; i < dim; ++i) mpz_addmul(s.get(), x[i].get(), rows[i][j].get());
        EXPECT_NE(mpz_divisible_p(s.get(), moduli[j].get()), 0);
      }
  }
  // A modulus 0 (a copy of Z) takes the unblocked route.
  IntRows rows = Z({{1, 2}, {2, 4}});
  std::vector<BigInt> zero_moduli{BigInt(0), BigInt(0)};
  auto z = blocked_preimage(rows, 2, 2, 2, zero_moduli);
  ASSERT_TRUE(z);
  EXPECT_EQ(hnf_of(*z, 2), hnf_of(Z({{2, -1}}), 2));
}

TEST(IntegerLattices, HomKernel) {
  // Z² → Z/6, e ↦ (2, 3): the kernel {2a + 3b ≡ 0 mod 6} has index 6.
  auto k = abelian_hom_kernel(Z({{2}, {3}}), 2, 1, {BigInt(6)});
  ASSERT_TRUE(k);
  ASSERT_EQ(k->size(), 2u);
  auto index = [&] {
    BigInt d;
    mpz_mul(d.get(), (*k)[0][0].get(), (*k)[1][1].get());
    BigInt t;
    mpz_mul(t.get(), (*k)[0][1].get(), (*k)[1][0].get());
    mpz_sub(d.get(), d.get(), t.get());
    mpz_abs(d.get(), d.get());
    return d;
  };
  EXPECT_EQ(index(), BigInt(6));
  for (const auto& v : *k) {
    BigInt s;
    mpz_mul_si(s.get(), v[0].get(), 2);
    mpz_addmul_ui(s.get(), v[1].get(), 3);
    EXPECT_EQ(mpz_divisible_ui_p(s.get(), 6), 1);
  }
  // Z/−6 is Z/6: a negative modulus gives the same kernel, not the kernel into Z.
  auto kn = abelian_hom_kernel(Z({{2}, {3}}), 2, 1, {BigInt(-6)});
  ASSERT_TRUE(kn);
  EXPECT_EQ(*kn, *k);
  auto kz = abelian_hom_kernel(Z({{2}, {3}}), 2, 1, {BigInt(0)});
  ASSERT_TRUE(kz && kz->size() == 1);
  BigInt s;
  mpz_mul_si(s.get(), (*kz)[0][0].get(), 2);
  mpz_addmul_ui(s.get(), (*kz)[0][1].get(), 3);
  EXPECT_TRUE(s.is_zero());
  EXPECT_EQ(abelian_hom_kernel({}, 0, 0, {})->size(), 0u);
  EXPECT_EQ(abelian_hom_kernel(Z({{}, {}, {}}), 3, 0, {})->size(), 3u);
  EXPECT_EQ(abelian_hom_kernel(Z({{2}, {3}}), 3, 1, {BigInt(6)}).error().message(),
            "internal fp-group invariant violated: expected 3 rows, got 2");
  EXPECT_EQ(abelian_hom_kernel(Z({{2}, {3, 1}}), 2, 1, {BigInt(6)}).error().message(),
            "internal fp-group invariant violated: row 1 has 2 entries, expected 1");
}


TEST(IntegerLattices, QuotientInvariantsOfRelationMatrices) {
  // ⟨a | a^6, a^4⟩: the Smith diagonal is [2].
  const FpGroup g = FpGroup::from_text({"a"}, {"a^6", "a^4"}).value();
  const AbelianInvariants ab = g.abelian_invariants().value();
  EXPECT_EQ(fmt_abelian_invariants(ab), "Z/2");
  // M ⊄ L is an internal error, not a quotient.
  auto bad = quotient_invariants(2, Z({{2, 0}, {0, 2}}), Z({{1, 0}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "E-FPGRP-012");
}

}  // namespace talvoro::group_fp_test
