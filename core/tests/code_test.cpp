/*
 * Checks linear codes, weight enumerators, Krawtchouk values, code bounds, Pauli operators,
 * symplectic algebra, matrix groups and stabilizer codes, mostly by computing a quantity along two
 * routes and comparing them. Small helpers build fields and turn weight counts into big integers
 * or decimal strings, so that enumerated and transformed distributions compare entry by entry.
 * Refusals are pinned by error code and often by exact text, so rewording a message breaks tests
 * here. The budget stack, the cancel flag and the slot for a parked budget error outlive a single
 * call, so the tests that touch them clear or restore them in a fixed order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "code/linear_code.hpp"
#include "code/stabilizer.hpp"
#include "code/stabilizer_code.hpp"
#include "group/perm_group.hpp"
#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"

namespace talvoro::code_test {
namespace {

// Dereferences the result of create without looking at it, so p and k must describe a field that
// can be built. With k left at 1 this is the prime field; lc_field(2, 2) is GF(4).
FiniteField lc_field(std::uint64_t p, std::uint32_t k = 1) { return *FiniteField::create(p, k); }

// Enumerates with the largest cap. A refusal is recorded as a test failure and an empty vector
// comes back, so the caller carries on to a failed comparison instead of reading a missing value.
std::vector<std::uint64_t> lc_dist(const LinearCode& c) {
  auto d = c.weight_distribution_capped(MAX_CODEWORDS);
  EXPECT_TRUE(d.has_value());
  return d ? *d : std::vector<std::uint64_t>{};
}

// The enumerator takes big-integer coefficients while the codeword sweep counts in 64 bits; this
// bridges the two and keeps the order, so index i stays the count of weight i.
std::vector<BigInt> lc_big(const std::vector<std::uint64_t>& v) {
  std::vector<BigInt> out;
  for (auto x : v) out.push_back(BigInt::from_u64(x));
  return out;
}

// Comparing decimal strings lets a failed expectation print the numbers themselves.
std::vector<std::string> lc_dec(const std::vector<BigInt>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.to_decimal());
  return out;
}

std::vector<std::string> lc_dec(const std::vector<std::uint64_t>& v) { return lc_dec(lc_big(v)); }

// Weight distributions of named codes, and the MacWilliams identity: the transform of the
// code's enumerated distribution equals the enumerated distribution of its dual code, and
// transforming twice gives the distribution back.
TEST(LinearCode, WeightDistributionsAndMacWilliams) {
  // One named code with its expected counts; index i of the table holds the number of codewords of
  // weight i, so a full table has n + 1 entries.
  struct LcCase {
    std::string name;
    LinearCode code;
    std::vector<std::uint64_t> expected;  // empty: not checked against a table
  };
  std::vector<LcCase> cases;
  // A quick check on a table is that it sums to q^k: here 1 + 7 + 7 + 1 = 16 = 2^4.
  cases.push_back({"hamming(2,3)", *LinearCode::hamming(lc_field(2), 3), {1, 0, 0, 7, 7, 0, 0, 1}});
  cases.push_back({"golay23",
                   *LinearCode::golay_binary(),
                   {1, 0, 0, 0, 0, 0, 0, 253, 506, 0, 0, 1288, 1288, 0, 0, 506, 253, 0, 0, 0, 0, 0, 0, 1}});
  // The added parity symbol lifts odd weights by one: the 253 words of weight 7 join the 506 of
  // weight 8 to give 759, and 1288 + 1288 = 2576 land on weight 12. The total stays 4096.
  cases.push_back({"golay24",
                   *LinearCode::golay_binary()->extend(),
                   {1, 0, 0, 0, 0, 0, 0, 0, 759, 0, 0, 0, 2576, 0, 0, 0, 759, 0, 0, 0, 0, 0, 0, 0, 1}});
  // The ternary Hamming code with r = 2 is the [4, 2, 3] tetracode: eight words of weight 3.
  cases.push_back({"hamming(3,2)", *LinearCode::hamming(lc_field(3), 2), {1, 0, 0, 8, 0}});
  // Hamming over GF(4), r = 2: [5, 3, 3]; its dual is the [5, 2, 4] code with 15 words of weight 4.
  cases.push_back({"hamming(4,2)", *LinearCode::hamming(lc_field(2, 2), 2), {}});
  cases.push_back({"hamming(5,2)", *LinearCode::hamming(lc_field(5), 2), {}});
  // Three codewords: the zero word and the two non-zero constant words, both of weight 5.
  cases.push_back({"repetition(3,5)", *LinearCode::repetition(lc_field(3), 5), {1, 0, 0, 0, 0, 2}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = lc_dist(c.code);
    if (!c.expected.empty()) {
      EXPECT_EQ(d, c.expected);
    }
    // The dual is enumerated on its own, so the transform below is compared with counts that did
    // not come from it.
    const LinearCode dual = c.code.dual();
    const auto dd = lc_dist(dual);
    std::uint64_t q = static_cast<std::uint64_t>(*c.code.field().order());
    auto we = WeightEnumerator::create(q, lc_big(d));
    ASSERT_TRUE(we.has_value());
    // Coefficient j of the transform is the sum of A_i K_j(i) divided by |C|. For repetition(3,5),
    // K_1(x) = 10 - 3x, so B_1 = (10 + 2·(-5)) / 3 = 0: the dual has no word of weight 1.
    auto mw = we->macwilliams();
    ASSERT_TRUE(mw.has_value()) << mw.error().message();
    EXPECT_EQ(lc_dec(mw->coefficients()), lc_dec(dd));
    // The second transform starts from the first one's result and so divides by the size of the
    // dual, not of the code.
    auto back = mw->macwilliams();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(lc_dec(back->coefficients()), lc_dec(d));
    // |C| = q^k, and W(1, 1) = |C|.
    EXPECT_EQ(we->size(), c.code.size());
    EXPECT_EQ(we->evaluate(BigInt(1), BigInt(1)), c.code.size());
  }
  // Pins the case left without a table above: 1 + 15 = 16 = 4^2 words, on length (16 - 1) / 3 = 5.
  const auto h42 = lc_dist(LinearCode::hamming(lc_field(2, 2), 2)->dual());
  EXPECT_EQ(h42, (std::vector<std::uint64_t>{1, 0, 0, 0, 15, 0}));
}

// Dual of dual, rebuilding from the code's own matrices, membership and self-duality.
TEST(LinearCode, StructureChecks) {
  // One code each over a binary, a ternary and an extension field, so that signs and non-prime
  // arithmetic both take part in the matrix work.
  std::vector<LinearCode> codes;
  codes.push_back(*LinearCode::golay_binary());
  codes.push_back(*LinearCode::hamming(lc_field(3), 3));
  codes.push_back(*LinearCode::hamming(lc_field(2, 2), 2));
  for (const auto& c : codes) {
    // Entry-by-entry equality asks for more than equal codes. It holds only while each
    // construction route reduces its matrices to the same canonical form, so a change to the row
    // reduction or to how the parity check is derived shows up here.
    const LinearCode dd = c.dual().dual();
    EXPECT_EQ(dd.generator().to_entries(), c.generator().to_entries());
    EXPECT_EQ(dd.parity_check().to_entries(), c.parity_check().to_entries());
    auto again = LinearCode::from_generator(c.generator());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->generator().to_entries(), c.generator().to_entries());
    EXPECT_EQ(again->parity_check().to_entries(), c.parity_check().to_entries());
    // Goes the other way round: the generator has to be recovered from the parity check alone.
    auto viah = LinearCode::from_parity_check(c.parity_check());
    ASSERT_TRUE(viah.has_value());
    EXPECT_EQ(viah->generator().to_entries(), c.generator().to_entries());
    // G·Hᵀ = 0 and the ranks add up to n.
    EXPECT_TRUE(GfMatrix::mul(c.generator(), c.parity_check().transpose())->is_zero());
    EXPECT_EQ(c.dimension() + c.parity_check().rows(), c.length());
    // Every generator row is a codeword; a row with one symbol changed is not (d >= 2).
    const GfMatrix g = c.generator();
    for (std::uint64_t i = 0; i < g.rows(); ++i) {
      auto row = GfMatrix::zeros(c.field(), 1, c.length());
      for (std::uint64_t j = 0; j < c.length(); ++j) (void)row->set_entry(0, j, g.entry_raw(i, j));
      EXPECT_TRUE(*c.contains(*row));
      // By linearity, if a row and the row plus this vector were both codewords, their difference,
      // a word of weight 1, would be one too. These codes have distances 7, 3 and 3, so that
      // cannot happen.
      GfElem bumped = c.field().element_from_int(1);
      auto sum = GfMatrix::zeros(c.field(), 1, c.length());
      (void)sum->set_entry(0, c.length() - 1, bumped);
      auto changed = GfMatrix::add(*row, *sum);
      EXPECT_FALSE(*c.contains(*changed));
    }
  }
  // Repeated and zero rows give the same code as the echelon rows alone.
  auto f2 = lc_field(2);
  // The rows are 1100, 0000, 1100 and 0011, so the rank is 2. The two distinct rows have even
  // weight and do not overlap, which makes the code orthogonal to itself, and 2 = 4 / 2 makes it
  // self-dual.
  auto g = GfMatrix::from_flat_integers(f2, 4, 4, std::vector<std::uint64_t>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                                                            0, 0, 1, 1});
  auto c = LinearCode::from_generator(*g);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->dimension(), 2u);
  EXPECT_TRUE(*c->is_self_dual());
  // An all-zero generator: k = 0, the parity check is the identity, the dual the whole space.
  auto z = LinearCode::from_generator(*GfMatrix::zeros(f2, 2, 3));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->dimension(), 0u);
  EXPECT_EQ(z->parity_check().to_entries(), GfMatrix::identity(f2, 3)->to_entries());
  // The zero code lies inside its dual but is not equal to it, so self-orthogonal is the right
  // question here, not self-dual.
  EXPECT_TRUE(*z->is_self_orthogonal());
  EXPECT_EQ(z->dual().dimension(), 3u);
  EXPECT_EQ(lc_dist(*z), (std::vector<std::uint64_t>{1, 0, 0, 0}));
  // The extended code has k = 12 = 24 / 2. The unextended one cannot be self-dual, since 23 is odd
  // and a self-dual code needs n = 2k.
  EXPECT_TRUE(*LinearCode::golay_binary()->extend()->is_self_dual());
  EXPECT_FALSE(*LinearCode::golay_binary()->is_self_dual());
}

TEST(LinearCode, Errors) {
  auto f2 = lc_field(2);
  // Two rows but no columns: rows alone do not make a code, and the length is what is checked.
  auto e = LinearCode::from_generator(*GfMatrix::zeros(f2, 2, 0));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().code(), "E-CODE-001");
  EXPECT_EQ(e.error().message(),
            "a linear code needs a positive length; got n = 0, which leaves no coordinate for a weight to count");
  // With r = 1 the length is (2 - 1) / (2 - 1) = 1, too short for the distance 3 that the
  // construction promises, so the refusal is phrased as a distance out of range.
  auto h = LinearCode::hamming(f2, 1);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message(), "the minimum distance must lie in 1..=1; got d = 3");
  // The length would be 2^23 - 1 = 8388607; the refusal carries the same code as the enumeration
  // caps.
  auto big = LinearCode::hamming(f2, 23);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code(), "E-CODE-004");
  auto c = *LinearCode::golay_binary();
  auto wrong = c.contains(*GfMatrix::zeros(f2, 1, 5));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "E-CODE-001");
  // The length matches, so the field is the only difference. The message must keep the field
  // layer's own code inside it, which the search for E-GFQ-006 checks.
  auto other = c.contains(*GfMatrix::zeros(lc_field(3), 1, 23));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "E-CODE-003");
  EXPECT_NE(other.error().message().find("E-GFQ-006"), std::string::npos);
  // The code has 2^12 = 4096 words, so this pair of calls fixes the cap as inclusive: 4095 is
  // refused and 4096 accepted.
  auto capped = c.weight_distribution_capped(4095);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().code(), "E-CODE-004");
  EXPECT_TRUE(c.weight_distribution_capped(4096).has_value());
}

TEST(WeightEnumerator, ConstructionAndTransformEdges) {
  auto e0 = WeightEnumerator::create(2, {});
  EXPECT_EQ(e0.error().message(),
            "a linear code needs a positive length; got n = 0, which leaves no coordinate for a weight to count");
  auto e1 = WeightEnumerator::create(1, lc_big({1}));
  EXPECT_EQ(e1.error().message(), "unusable alphabet size q = 1: an alphabet needs at least two symbols");
  // A_0 counts the zero word, which a linear code contains exactly once, so a leading 2 is
  // refused.
  auto e2 = WeightEnumerator::create(2, lc_big({2, 1}));
  EXPECT_EQ(e2.error().code(), "E-CODE-006");
  auto e3 = WeightEnumerator::create(2, {BigInt(1), BigInt(-1)});
  EXPECT_EQ(e3.error().message(), "this is not the weight distribution of a linear code: A_1 = -1 is negative");
  // {1, 1} is the whole space of length 1: B_0 = (1 + 1) / 2 = 1 and B_1 = (1 - 1) / 2 = 0, which
  // leaves the zero code. {1, 0, 1} is the repetition code of length 2, its own dual, so it maps
  // to itself.
  EXPECT_EQ(lc_dec(WeightEnumerator::create(2, lc_big({1, 1}))->macwilliams()->coefficients()), lc_dec({1, 0}));
  EXPECT_EQ(lc_dec(WeightEnumerator::create(2, lc_big({1, 0, 1}))->macwilliams()->coefficients()),
            lc_dec({1, 0, 1}));
  // Passes construction, because A_0 is 1 and no entry is negative; only the transform finds it
  // out. The sums for j = 0, 1, 2 are 3, 0 and 1, and the last is not a multiple of 3.
  auto bad = *WeightEnumerator::create(2, lc_big({1, 1, 1}));
  auto m = bad.macwilliams();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(),
            "this is not the weight distribution of a linear code: the MacWilliams sum at j = 2 is 1, which is not "
            "divisible by |C| = 3; for a linear code over GF(2) it always is, so this input is not one");
  // Feasibility looks at the signs of those sums and not at divisibility: 3, 0 and 1 are all
  // non-negative, so the answer is yes although the transform fails.
  EXPECT_TRUE(bad.is_dual_feasible());
  // Not realisable by any code: A_1 = 3 words at distance 1 pairwise in length 1 is impossible.
  EXPECT_FALSE(WeightEnumerator::create(2, lc_big({1, 3}))->is_dual_feasible());
  // Without a non-zero word there is no minimum distance, so the result is empty and not 0 or n +
  // 1.
  EXPECT_FALSE(WeightEnumerator::create(2, lc_big({1, 0, 0}))->minimum_distance().has_value());
  EXPECT_EQ(*WeightEnumerator::create(2, lc_big({1, 0, 3}))->minimum_distance(), 2u);
  auto h = *WeightEnumerator::create(2, lc_big({1, 0, 0, 7, 7, 0, 0, 1}));
  // With one argument 0, just one end term of the polynomial survives, and its factor 0^0 has to
  // count as 1. A_0 and A_7 are both 1 here, so the value is 1.
  EXPECT_EQ(h.evaluate(BigInt(0), BigInt(1)), BigInt(1));
}

// Krawtchouk values against their generating function at z = 1 and z = -1:
// Σ_k K_k(x) = q^n [x = 0], and Σ_k K_k(x)(-1)^k = (2 - q)^(n-x) 2^x.
TEST(Krawtchouk, GeneratingFunction) {
  // K_k(x) is the coefficient of z^k in (1 - z)^x (1 + (q-1)z)^(n-x); summing over k with z = 1 or
  // z = -1 gives the two closed forms.
  for (std::uint64_t q : {2u, 3u, 4u, 7u}) {
    const std::uint64_t n = 9;
    for (std::uint64_t x = 0; x <= n; ++x) {
      // The sums rely on a default-constructed BigInt being zero.
      BigInt s1, s2, expect2, t;
      for (std::uint64_t k = 0; k <= n; ++k) {
        BigInt v = krawtchouk_value(k, static_cast<std::int64_t>(x), n, q);
        mpz_add(s1.get(), s1.get(), v.get());
        if (k % 2 == 1) mpz_sub(s2.get(), s2.get(), v.get());
        else mpz_add(s2.get(), s2.get(), v.get());
      }
      BigInt expect1;
      // At z = 1 the factor (1 - z)^x vanishes unless x = 0, so for other x the expected value
      // keeps its initial zero.
      if (x == 0) mpz_ui_pow_ui(expect1.get(), q, n);
      EXPECT_EQ(s1, expect1) << q << " " << x;
      // The cast comes before the subtraction so that the base can go negative: q = 7 gives -5,
      // where unsigned arithmetic would wrap.
      mpz_set_si(expect2.get(), 2 - static_cast<long>(q));
      // For q = 2 the base is 0, and at x = n the exponent is 0 as well. GMP takes 0^0 as 1, so
      // the expected sum there is 2^9 = 512, and 0 for smaller x.
      mpz_pow_ui(expect2.get(), expect2.get(), n - x);
      mpz_ui_pow_ui(t.get(), 2, x);
      mpz_mul(expect2.get(), expect2.get(), t.get());
      EXPECT_EQ(s2, expect2) << q << " " << x;
    }
  }
}

// Orthogonality of the Krawtchouk polynomials under the binomial weights:
// Σ_x C(n, x)(q-1)^x K_k(x) K_l(x) = q^n (q-1)^k C(n, k) [k = l]. Off 0..n the values are the
// polynomial's: the k-th finite difference of K_k is (-q)^k and the (k+1)-th vanishes.
TEST(Krawtchouk, OrthogonalityAndPolynomialValues) {
  for (std::uint64_t q : {2u, 3u, 5u}) {
    const std::uint64_t n = 8;
    for (std::uint64_t k = 0; k <= n; ++k)
      for (std::uint64_t l = 0; l <= n; ++l) {
        // The sum gathers in s while w carries one term: C(n, x), then (q-1)^x, then K_k(x), with
        // K_l(x) multiplied in as the term is added. For q = 2 and k = l = 1 the result is 2^8 · 1
        // · 8 = 2048.
        BigInt s, w, t;
        for (std::uint64_t x = 0; x <= n; ++x) {
          mpz_bin_uiui(w.get(), n, x);
          mpz_ui_pow_ui(t.get(), q - 1, x);
          mpz_mul(w.get(), w.get(), t.get());
          BigInt a = krawtchouk_value(k, static_cast<std::int64_t>(x), n, q);
          BigInt b = krawtchouk_value(l, static_cast<std::int64_t>(x), n, q);
          mpz_mul(w.get(), w.get(), a.get());
          mpz_addmul(s.get(), w.get(), b.get());
        }
        // Stays zero off the diagonal, which is the orthogonality claim itself.
        BigInt expect;
        if (k == l) {
          mpz_ui_pow_ui(expect.get(), q, n);
          mpz_ui_pow_ui(t.get(), q - 1, k);
          mpz_mul(expect.get(), expect.get(), t.get());
          mpz_bin_uiui(t.get(), n, k);
          mpz_mul(expect.get(), expect.get(), t.get());
        }
        EXPECT_EQ(s, expect) << q << " " << k << " " << l;
      }
    // Starting at x = -7 keeps the sample points negative even for k = 4, where they end at -2, so
    // this exercises the extension beyond 0..n.
    for (std::uint64_t k = 0; k <= 4; ++k) {
      // Finite differences over x = -7, ..., -7 + k + 1.
      std::vector<BigInt> vals;
      // k + 2 points are needed: k rounds of differencing shorten the list by k and leave two k-th
      // differences, enough to form one more.
      for (std::uint64_t i = 0; i <= k + 1; ++i)
        vals.push_back(krawtchouk_value(k, -7 + static_cast<std::int64_t>(i), n, q));
      // Differences are taken in place, left to right, so vals[i + 1] still holds the previous
      // level when vals[i] is overwritten. For k = 1, q = 2 the values 22, 20, 18 become -2, -2;
      // the last slot keeps its old value and the shrinking bound leaves it out.
      for (std::uint64_t level = 0; level < k; ++level)
        for (std::size_t i = 0; i + 1 < vals.size() - level; ++i)
          mpz_sub(vals[i].get(), vals[i + 1].get(), vals[i].get());
      BigInt lead;
      mpz_set_si(lead.get(), -static_cast<long>(q));
      mpz_pow_ui(lead.get(), lead.get(), k);
      EXPECT_EQ(vals[0], lead) << q << " " << k;
      // The two k-th differences must agree: their difference is the (k+1)-th, which vanishes for
      // a polynomial of degree k.
      BigInt second;
      mpz_sub(second.get(), vals[1].get(), vals[0].get());
      EXPECT_TRUE(second.is_zero()) << q << " " << k;
    }
  }
  // The top argument may be negative: (-3)(-4) / 2 = 6. For 2 over 3 the product 2·1·0 contains a
  // zero factor, and with k = 0 the product is empty and equals 1.
  EXPECT_EQ(generalized_binomial(BigInt(-3), 2), BigInt(6));
  EXPECT_EQ(generalized_binomial(BigInt(2), 3), BigInt(0));
  EXPECT_EQ(generalized_binomial(BigInt(-3), 0), BigInt(1));
}

// The recurrence's polynomial takes the defining sum's values at every integer tried, and its
// leading coefficient is (-q)^k / k!.
TEST(Krawtchouk, PolynomialMatchesValues) {
  for (std::uint64_t q : {2u, 3u, 4u}) {
    const std::uint64_t n = 7;
    for (std::uint64_t k = 0; k <= n; ++k) {
      const auto poly = krawtchouk_poly(k, n, q);
      // Coefficients run from the constant term upwards, k + 1 of them; both the evaluation below
      // and the use of back() for the leading one depend on that order.
      ASSERT_EQ(poly.size(), k + 1);
      // Fourteen points against a degree of at most 7, so agreement at these points settles the
      // whole polynomial, including its values outside 0..n.
      for (std::int64_t x = -3; x <= 10; ++x) {
        // px holds the current power of x. It starts at 1 and is multiplied by x after each
        // coefficient is used, so x = 0 leaves just the constant term.
        BigRat acc, px(BigInt(1)), t, bx(BigInt::from_i64(x));
        for (const auto& c : poly) {
          mpq_mul(t.get(), c.get(), px.get());
          mpq_add(acc.get(), acc.get(), t.get());
          mpq_mul(px.get(), px.get(), bx.get());
        }
        BigRat expect(krawtchouk_value(k, x, n, q));
        EXPECT_TRUE(mpq_equal(acc.get(), expect.get())) << q << " " << k << " " << x;
      }
      BigInt lead_num, fact;
      mpz_set_si(lead_num.get(), -static_cast<long>(q));
      mpz_pow_ui(lead_num.get(), lead_num.get(), k);
      mpz_fac_ui(fact.get(), k);
      // mpq_equal needs fractions in lowest terms, so the constructor has to reduce: for q = 2, k
      // = 4 it gets 16 / 24 and must hold 2 / 3.
      BigRat lead(lead_num, fact);
      EXPECT_TRUE(mpq_equal(poly.back().get(), lead.get()));
    }
  }
  // For k above n the result is the zero polynomial, given as a single zero coefficient and not as
  // k + 1 zeros.
  const auto zero = krawtchouk_poly(5, 3, 2);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(mpq_sgn(zero[0].get()), 0);
}

// Arguments are n, d, q. The Singleton bound is q^(n-d+1), so 3^(10-4+1) = 2187. The Hamming bound
// divides q^n by the size of a ball of radius (d-1)/2: 2^7 / (1 + 7) = 16 and 2^23 / 2048 = 4096.
TEST(CodeBounds, SingletonAndHamming) {
  EXPECT_EQ(*singleton_bound(7, 7, 5), BigInt(5));
  EXPECT_EQ(*singleton_bound(10, 4, 3), BigInt(2187));
  EXPECT_EQ(*hamming_bound(7, 3, 2), BigInt(16));
  EXPECT_EQ(*hamming_bound(23, 7, 2), BigInt(4096));
  // The perfect ternary Golay code meets the Hamming bound: 3^11 / (1 + 22 + 220·4) = 729.
  EXPECT_EQ(*hamming_bound(11, 5, 3), BigInt(729));
  // Perfect codes and the bound: every Hamming code's size equals the Hamming bound.
  for (auto [p, r] : {std::pair<std::uint64_t, std::uint32_t>{2, 4}, {3, 3}, {5, 2}}) {
    auto c = *LinearCode::hamming(lc_field(p), r);
    EXPECT_EQ(*hamming_bound(c.length(), 3, p), c.size());
  }
  auto e = hamming_bound(7, 8, 2);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "the minimum distance must lie in 1..=7; got d = 8");
  // Each call breaks one rule, on length, distance or alphabet size, and each has its own code.
  EXPECT_EQ(singleton_bound(0, 1, 2).error().code(), "E-CODE-001");
  EXPECT_EQ(singleton_bound(3, 0, 2).error().code(), "E-CODE-002");
  EXPECT_EQ(singleton_bound(3, 1, 1).error().code(), "E-CODE-008");
  // A result of 2^40 bits is refused before any arithmetic, with the budget error parked.
  (void)take_pending_budget_error();
  auto huge = singleton_bound(std::uint64_t{1} << 40, 1, 2);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code(), "E-CODE-005");
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
}

// The codeword sweep stops on a step budget and on cancellation, parking the stop's error on
// the thread for the caller to report; it gives no partial distribution.
TEST(LinearCode, SweepStopsOnBudgetAndCancellation) {
  const auto golay = *LinearCode::golay_binary();
  pending_budget_error_slot().reset();
  // Two steps are far too few for 4096 codewords. The pop comes before the first assertion because
  // a failed ASSERT returns from the test at once and would leave the budget in force for whatever
  // runs next.
  budget_push(Budget{.max_steps = 2});
  auto stopped = golay.weight_distribution_capped(MAX_CODEWORDS);
  budget_pop();
  ASSERT_FALSE(stopped.has_value());
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
  // The same ordering holds for the cancel flag: it is cleared before anything is asserted. The
  // code read back tells the two stops apart, E-BUDGET-002 for steps and E-BUDGET-003 for
  // cancellation.
  request_cancel();
  auto cancelled = golay.weight_distribution_capped(MAX_CODEWORDS);
  clear_cancel();
  ASSERT_FALSE(cancelled.has_value());
  parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-003");
  // With budget and flag gone the same code object enumerates normally, so a stopped sweep leaves
  // nothing behind that blocks the next one.
  EXPECT_TRUE(golay.weight_distribution_capped(MAX_CODEWORDS).has_value());
}

// The enumeration's caps: the codeword count, the coordinate updates and the texts that name
// them; a k = 0 code has the single zero word; the binary packed walk and the general sweep agree.
TEST(LinearCode, EnumerationCapsAndPaths) {
  const auto f2 = lc_field(2);
  // Builds the k×n generator [I | 0], which needs k <= n. A codeword is its message padded with
  // zeros, so both the size q^k and the weights are known in advance.
  auto identity_code = [&](std::uint64_t k, std::uint64_t n) {
    auto g = *GfMatrix::zeros(f2, k, n);
    for (std::uint64_t i = 0; i < k; ++i) (void)g.set_entry(i, i, GfElem{1});
    return *LinearCode::from_generator(g);
  };
  // Each row trips a different cap. 2^23 = 8388608 words is over the count cap of 2^22. With k =
  // 22 the count sits exactly on that cap and passes, but 4194304 · 22 = 92274688 coordinate
  // updates is over 2^26 = 67108864.
  struct CapCase {
    std::uint64_t k, n;
    std::string message_part;
  } cases[] = {
      {23, 30, "exhaustive enumeration of 8388608 codewords of length 30 is past the cap (at most 4194304 codewords)"},
      {22, 22, "of 4194304 codewords of length 22 is past the cap (at most 67108864 coordinate updates; this needs "
               "92274688)"},
  };
  for (const auto& c : cases) {
    auto r = identity_code(c.k, c.n).weight_distribution_capped(MAX_CODEWORDS);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "E-CODE-004");
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
  }
  // GF(4)^[40, 12]: 16777216 codewords.
  auto f4 = lc_field(2, 2);
  auto g4 = *GfMatrix::zeros(f4, 12, 40);
  // The count is 4^12, so twelve rows over GF(4) already pass the cap that takes 23 rows over
  // GF(2).
  for (std::uint64_t i = 0; i < 12; ++i) (void)g4.set_entry(i, i, GfElem{1});
  auto r4 = LinearCode::from_generator(g4)->weight_distribution_capped(MAX_CODEWORDS);
  ASSERT_FALSE(r4.has_value());
  EXPECT_NE(r4.error().message().find("of 16777216 codewords"), std::string::npos);
  // The zero code.
  auto zero = *LinearCode::from_generator(*GfMatrix::zeros(f2, 1, 4));
  EXPECT_EQ(lc_dist(zero), (std::vector<std::uint64_t>{1, 0, 0, 0, 0}));
  // Two layers: the call itself succeeds, and the optional inside it is empty because there is no
  // non-zero word.
  EXPECT_FALSE(zero.minimum_distance()->has_value());
  // Identity codes: A_i = C(k, i) q-1 power, on both paths (binary packed, binary past 64
  // columns, ternary).
  for (auto [q, k, n] : {std::tuple{2u, 10ul, 12ul}, std::tuple{2u, 6ul, 70ul}, std::tuple{3u, 7ul, 9ul}}) {
    auto fq = lc_field(q);
    auto g = *GfMatrix::zeros(fq, k, n);
    for (std::uint64_t i = 0; i < k; ++i) (void)g.set_entry(i, i, GfElem{1});
    auto d = lc_dist(*LinearCode::from_generator(g));
    ASSERT_EQ(d.size(), n + 1);
    BigInt expect;
    for (std::uint64_t i = 0; i <= n; ++i) {
      mpz_bin_uiui(expect.get(), k, i);
      BigInt pw;
      mpz_ui_pow_ui(pw.get(), q - 1, i);
      mpz_mul(expect.get(), expect.get(), pw.get());
      EXPECT_EQ(BigInt::from_u64(d[i]).to_decimal(), i <= k ? expect.to_decimal() : "0") << q << " " << i;
    }
  }
}

// Pauli operators: phases of products, display and parsing, and the constructors' refusals.
TEST(PauliOperator, PhasesTextsAndRefusals) {
  // The phase counts powers of i in front of X^x Z^z. Y = iXZ therefore has phase 1, the bare
  // product XZ has phase 0 and displays as -iY, and ZX = -XZ has phase 2 and displays as +iY.
  auto px = *PauliOperator::parse("X"), pz = *PauliOperator::parse("Z");
  auto xz = *px.multiply(pz), zx = *pz.multiply(px);
  EXPECT_EQ(xz.display(), "-iY");
  EXPECT_EQ(zx.display(), "+iY");
  EXPECT_EQ(*px.symplectic_product(pz), 1);
  EXPECT_FALSE(*px.commutes_with(pz));
  EXPECT_TRUE(xz.eq(zx.negate()));
  // The inverse of XZ is ZX = -XZ, hence phase 2: inverting has to account for the sign picked up
  // when Z moves past X, not just negate the exponent.
  EXPECT_EQ(xz.inverse().phase(), 2);
  EXPECT_TRUE(xz.multiply(xz.inverse())->is_identity());
  EXPECT_EQ(PauliOperator::parse("Y")->phase(), 1);
  EXPECT_EQ(PauliOperator::hermitian({1}, {1}, true)->display(), "-Y");
  struct TextCase {
    std::string_view text, shown;
  } texts[] = {{"", "+"},         {"  -iXZ ", "-iXZ"}, {"\u3000\u00a0-\u2003X\u00a0", "-X"},
               {"ixz", "+iXZ"}, {"+iYY", "+iYY"},    {"-IXYZ", "-IXYZ"}};
  for (const auto& c : texts) {
    auto p = PauliOperator::parse(c.text);
    ASSERT_TRUE(p.has_value()) << c.text;
    EXPECT_EQ(p->display(), c.shown);
    // The displayed form must parse back to the same operator, phase included.
    EXPECT_TRUE(PauliOperator::parse(p->display())->eq(*p));
  }
  // Weight looks at the letters alone, identity at the phase too, so -I has weight 0 without being
  // the identity.
  EXPECT_FALSE(PauliOperator::parse("-I")->is_identity());
  EXPECT_EQ(PauliOperator::parse("-I")->weight(), 0u);
  // Holds the result itself next to its expected code and text. Letters are upper-cased before
  // they are checked, which is why xq is reported as 'Q'.
  struct ErrCase {
    StabResult<PauliOperator> got;
    std::string_view code, message;
  } errs[] = {
      {PauliOperator::parse("XQ"), "E-STAB-010",
       "malformed Pauli operator: 'Q' is not a Pauli letter; expected one of I, X, Y, Z"},
      {PauliOperator::parse("xq"), "E-STAB-010",
       "malformed Pauli operator: 'Q' is not a Pauli letter; expected one of I, X, Y, Z"},
      {PauliOperator::parse(std::string(1025, 'X')), "E-STAB-009", "1025 qubits exceeds this module's limit of 1024"},
      {PauliOperator::from_xz({0, 2}, {0, 0}, 0), "E-STAB-010", "malformed Pauli operator: bits must be 0 or 1; got 2"},
      {PauliOperator::from_xz({0}, {0, 1}, 0), "E-STAB-002",
       "build a Pauli operator needs x and z of the same length, but got lengths 1 and 2"},
      {PauliOperator::from_symplectic({0, 1, 0}, 0), "E-STAB-002",
       "build a Pauli operator needs a symplectic vector of even length 2n, but got length 3"},
      {PauliOperator::parse("XX")->multiply(*PauliOperator::parse("XXX")), "E-STAB-003",
       "Pauli operators are on 2 and 3 qubits; counts are not padded with identities automatically"},
  };
  for (const auto& e : errs) {
    ASSERT_FALSE(e.got.has_value());
    EXPECT_EQ(e.got.error().code(), e.code);
    EXPECT_EQ(e.got.error().message(), e.message);
    EXPECT_TRUE(e.got.error().remediation().has_value());
  }
  // Together with the 1025-letter refusal above, this fixes the qubit limit as inclusive.
  EXPECT_TRUE(PauliOperator::parse(std::string(1024, 'Z')).has_value());
}

// GF(2) helpers and symplectic algebra, checked with the form itself.
TEST(Symplectic, HelpersComplementAndGramSchmidt) {
  // The column count is passed separately because an empty list of rows cannot supply it.
  EXPECT_EQ(*gf2_rank({}, 4), 0u);
  EXPECT_EQ(*gf2_rank({{}, {}}, 0), 0u);
  auto bad = gf2_matrix_from_rows({{1, 0}, {1}}, 2);
  EXPECT_EQ(bad.error().message(), "assemble a matrix from rows needs every row of length 2, but got a row of length 1");
  auto g3 = gf2_matrix_rows(*GfMatrix::zeros(lc_field(3), 1, 1));
  EXPECT_EQ(g3.error().code(), "E-STAB-001");
  EXPECT_NE(g3.error().message().find("GF(3)"), std::string::npos);
  EXPECT_EQ(*symplectic_form({1, 0}, {0, 1}), 1);
  EXPECT_EQ(*symplectic_form({}, {}), 0);
  EXPECT_EQ(symplectic_form({1, 0}, {1, 0, 0, 0}).error().message(),
            "symplectic form needs two vectors of the same even length 2n, but got lengths 2 and 4");
  // For a 2×2 matrix, preserving the form means determinant 1. The swap has determinant -1, which
  // equals 1 over GF(2) but not over GF(3), so the same entries give opposite answers.
  auto swap = *GfMatrix::from_flat_integers(lc_field(2), 2, 2, std::vector<std::uint64_t>{0, 1, 1, 0});
  auto swap3 = *GfMatrix::from_flat_integers(lc_field(3), 2, 2, std::vector<std::uint64_t>{0, 1, 1, 0});
  EXPECT_TRUE(*is_symplectic(swap));
  EXPECT_FALSE(*is_symplectic(swap3));
  EXPECT_TRUE(*is_symplectic(*GfMatrix::zeros(lc_field(5), 0, 0)));
  EXPECT_EQ(is_symplectic(*GfMatrix::zeros(lc_field(2), 3, 3)).error().message(),
            "Sp(2n, q) membership needs a square matrix of even size 2n, but got 3x3");
  // Nothing constrains the complement of an empty set, so a basis of the whole 4-dimensional space
  // is returned.
  EXPECT_EQ(symplectic_complement({}, 2)->size(), 4u);
  EXPECT_EQ(symplectic_gram_schmidt({{1, 0, 0}}, 2).error().message(),
            "symplectic Gram\u2013Schmidt needs vectors of length 2n = 4, but got a vector of length 3");
  // Random spans: the complement is orthogonal to the input with dimension 2n - rank, and
  // Gram-Schmidt gives hyperbolic pairs and a radical spanning the input.
  std::uint64_t seed = 12345;
  auto bit = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint8_t>((seed >> 33) & 1);
  };
  for (std::uint64_t n : {1u, 3u, 5u}) {
    // With n = 1 the space has dimension 2, so four or seven vectors must be dependent; the checks
    // use the rank r, never the count m.
    for (std::size_t m : {1u, 2u, 4u, 7u}) {
      std::vector<Bits> vs(m, Bits(2 * n));
      for (auto& v : vs)
        for (auto& b : v) b = bit();
      const std::uint64_t r = *gf2_rank(vs, 2 * n);
      auto comp = *symplectic_complement(vs, n);
      EXPECT_EQ(*gf2_rank(comp, 2 * n), 2 * n - r);
      for (const auto& w : comp)
        for (const auto& v : vs) EXPECT_EQ(*symplectic_form(v, w), 0);
      auto sb = *symplectic_gram_schmidt(vs, n);
      // Each hyperbolic pair accounts for two dimensions of the span and each radical vector for
      // one, so nothing is lost or counted twice.
      EXPECT_EQ(2 * sb.pairs.size() + sb.radical.size(), r);
      for (std::size_t i = 0; i < sb.pairs.size(); ++i) {
        EXPECT_EQ(*symplectic_form(sb.pairs[i].first, sb.pairs[i].second), 1);
        for (const auto& rad : sb.radical) {
          EXPECT_EQ(*symplectic_form(rad, sb.pairs[i].first), 0);
          EXPECT_EQ(*symplectic_form(rad, sb.pairs[i].second), 0);
        }
      }
      // The radical is the span intersected with its complement.
      std::vector<Bits> both = vs;
      both.insert(both.end(), comp.begin(), comp.end());
      EXPECT_EQ(sb.radical.size(), r + (2 * n - r) - *gf2_rank(both, 2 * n));
    }
  }
  // These two vectors are orthogonal to each other, so no pair can be formed and both end up in
  // the radical.
  auto one = *symplectic_gram_schmidt({{1, 0, 0, 0}, {0, 1, 0, 0}}, 2);
  EXPECT_EQ(one.pairs.size(), 0u);
  EXPECT_EQ(one.radical.size(), 2u);
}

// GL, SL and Sp: closed-form orders against listed elements, membership and the action.
TEST(MatrixGroup, OrdersElementsAndAction) {
  // The order is known in closed form; list says whether the group is also small enough to
  // enumerate and act with. For example, |GL(3, 2)| = 7·6·4 = 168. Note that symplectic takes n
  // and works on 2n×2n matrices.
  struct Case {
    StabResult<MatrixGroup> g;
    std::string order;
    bool list;
  } cases[] = {
      {MatrixGroup::general_linear(lc_field(2), 3), "168", true},
      {MatrixGroup::special_linear(lc_field(3), 2), "24", true},
      {MatrixGroup::symplectic(lc_field(2), 2), "720", true},
      {MatrixGroup::special_linear(lc_field(7), 1), "1", true},
      {MatrixGroup::general_linear(lc_field(2, 2), 2), "180", true},
      {MatrixGroup::symplectic(lc_field(3), 1), "24", true},
      {MatrixGroup::general_linear(lc_field(2, 4), 3), "64157184000", false},  // 4095·4080·3840
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.g.has_value());
    EXPECT_EQ(c.g->order().to_decimal(), c.order);
    if (!c.list) continue;
    auto els = c.g->elements(STABILIZER_MAX_MATRIX_ENUMERATION);
    ASSERT_TRUE(els.has_value());
    EXPECT_EQ(std::to_string(els->size()), c.order);
    auto act = c.g->permutation_action();
    ASSERT_TRUE(act.has_value());
    // Equal orders show that the action is faithful: no two matrices give the same permutation.
    EXPECT_EQ(act->order()->to_decimal(), c.order);
  }
  auto gl316 = *MatrixGroup::general_linear(lc_field(2, 4), 3);
  // The cost counted is the candidates filtered, q^(n²) = 16^9 = 68719476736, not the order of the
  // group.
  EXPECT_EQ(gl316.elements(STABILIZER_MAX_MATRIX_ENUMERATION).error().message(),
            "listing this group would filter 68719476736 candidate matrices, past the cap of 1048576");
  EXPECT_EQ(MatrixGroup::general_linear(lc_field(2), 0).error().message(),
            "build a linear group needs n \u2265 1, but got n = 0");
  EXPECT_EQ(MatrixGroup::symplectic(lc_field(2), 0).error().code(), "E-STAB-002");
  auto gl2 = *MatrixGroup::general_linear(lc_field(5), 2);
  auto sl2 = *MatrixGroup::special_linear(lc_field(5), 2);
  // The determinant is 2, so the matrix is invertible, yet outside the special linear group.
  auto diag = *GfMatrix::from_flat_integers(lc_field(5), 2, 2, std::vector<std::uint64_t>{2, 0, 0, 1});
  EXPECT_TRUE(*gl2.contains(diag));
  EXPECT_FALSE(*sl2.contains(diag));
  EXPECT_FALSE(*gl2.contains(*GfMatrix::zeros(lc_field(5), 2, 2)));
  EXPECT_EQ(gl2.contains(*GfMatrix::zeros(lc_field(5), 2, 3)).error().message(),
            "matrix-group membership needs a 2x2 matrix, but got 2x3");
  EXPECT_EQ(gl2.contains(*GfMatrix::zeros(lc_field(3), 2, 2)).error().message(),
            "operands live over different fields: GF(5) and GF(3)");
  // The refusal names 31^2 - 1 = 960, the number of non-zero vectors the group would move.
  auto gl31 = *MatrixGroup::general_linear(lc_field(31), 2);
  auto act = gl31.permutation_action();
  ASSERT_FALSE(act.has_value());
  EXPECT_EQ(act.error().code(), "E-STAB-013");
  EXPECT_NE(act.error().message().find("960"), std::string::npos);
}

// Dereferences each parse, so the texts must be well formed; a missing sign means plus.
std::vector<PauliOperator> sc_paulis(std::initializer_list<std::string_view> texts) {
  std::vector<PauliOperator> out;
  for (auto t : texts) out.push_back(*PauliOperator::parse(t));
  return out;
}

// Stabilizer groups: validation, signed membership and syndromes.
TEST(StabilizerGroup, ValidationMembershipAndSyndromes) {
  // With no generators the qubit count cannot be inferred, hence with_qubits. The group is then
  // just the identity, and -I is not in it.
  auto trivial = *StabilizerGroup::with_qubits(3, {});
  EXPECT_EQ(trivial.rank(), 0u);
  EXPECT_TRUE(*trivial.contains(*PauliOperator::identity(3)));
  EXPECT_FALSE(*trivial.contains(PauliOperator::identity(3)->negate()));
  // XX·ZZ = (-iY)⊗(-iY) = -YY, so multiplying by +YY gives -I, and the message lists the
  // generators whose product it is. XX and ZI anticommute because they clash on one qubit only.
  struct ErrCase {
    StabResult<StabilizerGroup> got;
    std::string_view message;
  } errs[] = {
      {StabilizerGroup::create({}),
       "build a stabilizer group needs at least one generator, so that the qubit count is determined; use "
       "`StabilizerGroup::with_qubits(n, gens)` for the trivial group, but got an empty generator list"},
      {StabilizerGroup::create(sc_paulis({"+XX", "+ZI"})),
       "generators 0 and 1 anticommute, so they generate no abelian group and stabilize no non-zero state"},
      {StabilizerGroup::create(sc_paulis({"+XX", "+ZZ", "+YY"})),
       "the product of generators [0, 1, 2] is \u2212I, so the +1 eigenspace is {0} and the code encodes nothing"},
      {StabilizerGroup::create({*PauliOperator::from_xz({1}, {1}, 0)}),
       "malformed Pauli operator: -iY is not Hermitian (phase exponent 0); a stabilizer generator is an observable, "
       "so its phase must be \u00b11 on the Hermitian letters"},
      {StabilizerGroup::with_qubits(3, sc_paulis({"XX"})),
       "Pauli operators are on 3 and 2 qubits; counts are not padded with identities automatically"},
      {StabilizerGroup::with_qubits(1025, {}), "1025 qubits exceeds this module's limit of 1024"},
      {StabilizerGroup::with_qubits(0, sc_paulis({"-"})),
       "the product of generators [0] is \u2212I, so the +1 eigenspace is {0} and the code encodes nothing"},
  };
  for (const auto& e : errs) {
    ASSERT_FALSE(e.got.has_value());
    EXPECT_EQ(e.got.error().message(), e.message);
  }
  // -YY is already XX·ZZ, so this third generator is consistent but adds nothing: the rank stays 2
  // and the set is reported as dependent.
  auto dep = *StabilizerGroup::create(sc_paulis({"+XX", "+ZZ", "-YY"}));
  EXPECT_EQ(dep.rank(), 2u);
  EXPECT_FALSE(dep.is_independent());
  auto g = *StabilizerGroup::create(sc_paulis({"+XX", "+ZZ"}));
  // Membership is signed: the letters YY lie in the span, but only with a minus sign.
  EXPECT_FALSE(*g.contains(*PauliOperator::parse("+YY")));
  EXPECT_TRUE(*g.contains(*PauliOperator::parse("-YY")));
  EXPECT_FALSE(*g.contains(*PauliOperator::parse("+XI")));
  // One bit per generator, in the order given: XI commutes with XX and anticommutes with ZZ.
  EXPECT_EQ(*g.syndrome(*PauliOperator::parse("+XI")), (Bits{0, 1}));
  // Centralizing only asks about commutation, so +YY passes here although it is not a member.
  EXPECT_TRUE(*g.centralizes(*PauliOperator::parse("+YY")));
}

// The exhaustive search against a direct minimum over all combinations, and its refusals.
TEST(StabilizerCode, ExhaustiveDistanceAndCodes) {
  std::uint64_t seed = 99;
  auto bit = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint8_t>((seed >> 35) & 1);
  };
  for (int trial = 0; trial < 20; ++trial) {
    // The sizes cycle through n = 3..7, 1 to 3 logical vectors and 0 to 3 stabilizer vectors, so
    // the case without stabilizers is covered.
    const std::uint64_t n = 3 + trial % 5, a = 1 + trial % 3, c = trial % 4;
    std::vector<Bits> all(a + c, Bits(2 * n));
    for (auto& v : all)
      for (auto& b : v) b = bit();
    std::vector<Bits> logical(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(a));
    std::vector<Bits> stab(all.begin() + static_cast<std::ptrdiff_t>(a), all.end());
    std::uint64_t best = ~std::uint64_t{0};
    for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << (a + c)); ++mask) {
      // The low a bits of the mask select logical vectors. A mask with none of them set is a plain
      // stabilizer product and does not count towards the distance: with a = 2, mask 0b100 is
      // skipped.
      if ((mask & ((std::uint64_t{1} << a) - 1)) == 0) continue;
      Bits v(2 * n, 0);
      for (std::uint64_t t = 0; t < a + c; ++t)
        if (mask >> t & 1)
          for (std::uint64_t j = 0; j < 2 * n; ++j) v[j] ^= all[t][j];
      std::uint64_t w = 0;
      // A qubit counts once whether its x bit, its z bit or both are set, so Y weighs the same as
      // X or Z.
      for (std::uint64_t j = 0; j < n; ++j) w += (v[j] | v[n + j]) ? 1 : 0;
      best = std::min(best, w);
    }
    auto d = exhaustive_distance(logical, stab, n, 22);
    // Random vectors can be dependent in such a way that a logical combination cancels to zero.
    // That is not a distance, and the search must report an error instead of returning 0.
    if (best == 0) {
      EXPECT_EQ(d.error().code(), "E-STAB-013");
    } else {
      EXPECT_EQ(*d, best);
    }
  }
  const std::vector<Bits> one{{1, 0}};
  EXPECT_EQ(exhaustive_distance({}, {}, 1, 22).error().code(), "E-STAB-007");
  EXPECT_EQ(exhaustive_distance(std::vector<Bits>(23, Bits{1, 0}), {}, 1, 22).error().message(),
            "an exhaustive distance search would enumerate 2^23 centralizer elements, past the cap of 2^22");
  // The cap passed is 1000, but the message names 2^63: the exponent is limited however large a
  // cap is asked for.
  EXPECT_EQ(exhaustive_distance(std::vector<Bits>(64, Bits{1, 0}), {}, 1, 1000).error().message(),
            "an exhaustive distance search would enumerate 2^64 centralizer elements, past the cap of 2^63");
  // [[5, 1, 3]] and [[4, 2, 2]].
  auto five = *StabilizerCode::create(sc_paulis({"XZZXI", "IXZZX", "XIXZZ", "ZXIXZ"}));
  EXPECT_EQ(five.k(), 1u);
  EXPECT_EQ(five.minimum_distance()->value, 3u);
  EXPECT_TRUE(five.minimum_distance()->exact);
  EXPECT_TRUE(*five.is_logical_error(five.logical_x()[0]));
  // A negated stabilizer differs from a group member by a sign alone, so it is not a logical error
  // although the signed group does not contain it.
  EXPECT_FALSE(*five.is_logical_error(five.stabilizer().generators()[0].negate()));
  auto four = *StabilizerCode::create(sc_paulis({"XXXX", "ZZZZ"}));
  EXPECT_EQ(four.minimum_distance()->value, 2u);
  // The quick estimate may be larger than the true distance but must not fall below it.
  EXPECT_GE(four.distance_upper_bound()->value, 2u);
  auto none = *StabilizerCode::create(sc_paulis({"XX", "ZZ"}));
  EXPECT_EQ(none.minimum_distance().error().message(),
            "this [[2, 0]] code has no logical qubits, so it has no minimum distance: N(S) \\ S is empty");
}

// CSS codes: Steane, the condition's first failing entry, and the rank-excess error's text.
TEST(CssCode, SteaneConditionAndRankExcess) {
  auto f2 = lc_field(2);
  // Column j, counted from 1, is j in binary with the low bit in row 0. The rows have weight 4 and
  // overlap pairwise in two places, so H·Hᵀ = 0 and the same matrix can serve for both types; k =
  // 7 - 3 - 3 = 1.
  auto h = *GfMatrix::from_flat_integers(f2, 3, 7, std::vector<std::uint64_t>{1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1,
                                                                              0, 0, 0, 1, 1, 1, 1});
  auto steane = *CssCode::create(h, h);
  EXPECT_EQ(steane.k(), 1u);
  EXPECT_EQ(steane.minimum_distance()->value, 3u);
  // The general stabilizer route has to reproduce the dimension and distance found by the CSS
  // route.
  EXPECT_EQ(steane.to_stabilizer_code()->k(), 1u);
  EXPECT_EQ(steane.to_stabilizer_code()->minimum_distance()->value, 3u);
  // The rows 11 and 10 overlap in one position, so their product is 1.
  auto bad = CssCode::create(*GfMatrix::from_flat_integers(f2, 1, 2, std::vector<std::uint64_t>{1, 1}),
                             *GfMatrix::from_flat_integers(f2, 1, 2, std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(bad.error().message(),
            "the CSS condition H_X \u00b7 H_Z\u1d40 = 0 fails at entry (0, 0): the X-type stabilizer from row 0 of H_X "
            "anticommutes with the Z-type stabilizer from row 0 of H_Z");
  EXPECT_EQ(CssCode::create(*GfMatrix::zeros(f2, 1, 3), *GfMatrix::zeros(f2, 1, 4)).error().message(),
            "build a CSS code needs H_Z with 3 columns, matching H_X, but got 4 columns");
  EXPECT_EQ(CssCode::create(*GfMatrix::zeros(lc_field(3), 1, 3), *GfMatrix::zeros(f2, 1, 3)).error().code(),
            "E-STAB-001");
  // The error is built directly because the condition puts the rows of H_Z in the kernel of H_X,
  // so the ranks of an accepted pair add up to at most n. Here 3 + 4 = 7 exceeds 6.
  auto e = css_rank_excess_error(3, 4, 6);
  EXPECT_EQ(e.code(), "E-STAB-013");
  EXPECT_EQ(e.message(), "a result failed its own consistency check and was withheld: rank(H_X) + rank(H_Z) = 7 "
                         "exceeds n = 6, which the CSS condition forbids. This is a bug in talvoro's stabilizer "
                         "layer, not in the input");
  // No X-type rows at all is accepted: rank 0 on that side and k = 3 - 0 - 1 = 2.
  auto empty_x = *CssCode::create(*GfMatrix::zeros(f2, 0, 3), *GfMatrix::from_flat_integers(f2, 1, 3,
                                                                                            std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(empty_x.k(), 2u);
  EXPECT_EQ(empty_x.x_rank(), 0u);
}

}  // namespace
}  // namespace talvoro::code_test
