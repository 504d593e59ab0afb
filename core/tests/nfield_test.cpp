/*
 * Checks number fields Q[x]/(f), their elements and a few integer sequences through exact values,
 * error codes and message texts. Norms and traces are compared with a second computation that
 * multiplies and adds an element's values at the complex roots in FLINT's algebraic numbers.
 * Budget frames and the cancel flag outlive a single call, so the fixture clears both before and
 * after each test. Polynomials and element coordinates are listed from the constant term upward.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/qqbar.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "nfield/number_field.hpp"
#include "ntheory/sequences.hpp"

namespace talvoro::nfield_test {
namespace {

class NfldTest : public ::testing::Test {
 protected:
  void SetUp() override { nfld_reset(); }
  void TearDown() override { nfld_reset(); }
  // Pops until budget_pop returns no positive count. A failed ASSERT leaves a test at once, so a
  // frame pushed before it would otherwise limit the next test.
  static void nfld_reset() {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }
};

BigRat nfld_q(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }

// The entry at index i is the coefficient of x^i, so {-2, 0, 1} is x^2 - 2. The result is
// dereferenced unchecked: pass only polynomials that create accepts.
NumberField nfld_field(std::initializer_list<std::int64_t> c) {
  std::vector<BigRat> q;
  for (auto v : c) q.push_back(nfld_q(v));
  return *NumberField::create(q, std::nullopt, true);
}

// The norm and trace of Σ c_i a^i as the product and sum of its values at every complex root of
// the defining polynomial, in exact algebraic-number arithmetic (FLINT's qqbar).
std::pair<BigRat, BigRat> nfld_conjugate_norm_trace(const NumberField& k, const std::vector<BigRat>& coords) {
  flint_thread_guard();
  fmpz_poly_t f;
  fmpz_poly_init(f);
  for (std::size_t i = 0; i < k.defining_polynomial().size(); ++i) {
    FlintInt c = integer_to_fmpz(k.defining_polynomial()[i]);
    fmpz_poly_set_coeff_fmpz(f, static_cast<slong>(i), c.get());
  }
  const slong d = static_cast<slong>(k.degree());
  // One slot for each root: the polynomial has degree d, and the root finder fills exactly d
  // entries.
  qqbar_ptr roots = _qqbar_vec_init(d);
  qqbar_roots_fmpz_poly(roots, f, 0);
  fmpq_poly_t g;
  fmpq_poly_init(g);
  fmpq_t c;
  fmpq_init(c);
  for (std::size_t i = 0; i < coords.size(); ++i) {
    fmpq_set_mpq(c, coords[i].get());
    fmpq_poly_set_coeff_fmpq(g, static_cast<slong>(i), c);
  }
  qqbar_t norm, trace, v;
  qqbar_init(norm);
  qqbar_init(trace);
  qqbar_init(v);
  // 1 and 0 are the neutral starts for the product and the sum over the roots.
  qqbar_set_ui(norm, 1);
  qqbar_set_ui(trace, 0);
  for (slong i = 0; i < d; ++i) {
    qqbar_evaluate_fmpq_poly(v, g, roots + i);
    qqbar_mul(norm, norm, v);
    qqbar_add(trace, trace, v);
  }
  BigRat n, t;
  // Both values are symmetric in the roots and so must be rational. The check comes before
  // qqbar_get_fmpq, which requires a rational input.
  EXPECT_TRUE(qqbar_is_rational(norm) && qqbar_is_rational(trace));
  qqbar_get_fmpq(c, norm);
  fmpq_get_mpq(n.get(), c);
  qqbar_get_fmpq(c, trace);
  fmpq_get_mpq(t.get(), c);
  qqbar_clear(norm);
  qqbar_clear(trace);
  qqbar_clear(v);
  fmpq_clear(c);
  fmpq_poly_clear(g);
  _qqbar_vec_clear(roots, d);
  fmpz_poly_clear(f);
  return {n, t};
}

TEST_F(NfldTest, ConstructionRefusalsAndCanonicalForm) {
  // 1/2 - x^2/2 times -2 is x^2 - 1, and the message shows that cleared form rather than the
  // input.
  std::vector<BigRat> half{nfld_q(1, 2), nfld_q(0), nfld_q(-1, 2)};
  auto r = NumberField::create(half, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "x^2 - 1 is reducible over Q (x - 1 divides it), so Q[x]/(f) is a ring with zero divisors rather than a "
            "field");
  // 2 - 4x^2 loses its common factor 2 and changes sign to get a positive leading coefficient,
  // giving 2x^2 - 1. It isn't made monic.
  std::vector<BigRat> scaled{nfld_q(2), nfld_q(0), nfld_q(-4)};
  auto k = *NumberField::create(scaled, std::nullopt, true);
  EXPECT_EQ(k.defining_polynomial(), (std::vector<BigInt>{BigInt(-1), BigInt(0), BigInt(2)}));
  EXPECT_TRUE(k.eq(nfld_field({-1, 0, 2})));
  EXPECT_EQ(NumberField::create(std::vector<BigRat>{nfld_q(0), nfld_q(0)}, std::nullopt, true).error().code(), "E-NUMF-001");
  EXPECT_EQ(NumberField::create(std::vector<BigRat>{nfld_q(5)}, std::nullopt, true).error().message(),
            "defining polynomial of degree 0 is outside 1..=1024; degree 0 would make Q[x]/(f) the zero ring, not a "
            "field");
  EXPECT_EQ(NumberField::from_strings(std::vector<std::string>{" 1/0"}).error().message(), "\" 1/0\" is not a rational number");
  // 2187 is 3^7, so the degree would be 2·3^6 = 1458, above the limit of 1024. The next case, 2048
  // = 2^11, has degree 2^10 = 1024 and sits exactly on it.
  EXPECT_EQ(NumberField::cyclotomic(2187).error().code(), "E-NUMF-008");
  EXPECT_EQ(NumberField::cyclotomic(2048)->degree(), 1024u);
  EXPECT_EQ(cyclotomic_polynomial_coeffs(0)->size(), 1u);
  // The sixth cyclotomic polynomial is x^2 - x + 1, hence -1 at index 1.
  EXPECT_EQ(cyclotomic_polynomial_coeffs(6)->at(1), BigInt(-1));
  EXPECT_EQ(cyclotomic_polynomial_coeffs(std::uint64_t{1} << 40).error().code(), "E-NT-006");
  // Terms run from the highest power down; the zero x^2 term is dropped and a coefficient of -1
  // prints as a bare sign.
  EXPECT_EQ(rational_polynomial_text(std::vector<BigRat>{nfld_q(-3), nfld_q(1, 2), nfld_q(0), nfld_q(-1)}, "a"),
            "-a^3 + 1/2*a - 3");
}

TEST_F(NfldTest, NormsAndTracesAgreeWithConjugates) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<std::int64_t> small(-9, 9);
  // Leading coefficients 5 and 2 bring in non-monic fields, where the norm can't be read off as if
  // f were monic.
  const std::vector<NumberField> fields = {nfld_field({-2, 0, 1}), nfld_field({3, 2, 0, 5}),
                                           *NumberField::cyclotomic(12), nfld_field({5, -3, 0, 0, 2})};
  for (const NumberField& k : fields) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<BigRat> coords;
      // The mask leaves 0 to 3 even for negative draws (-9 & 3 is 3), so denominators are 1 to 4
      // and never zero.
      for (std::uint64_t i = 0; i < k.degree(); ++i) coords.push_back(nfld_q(small(rng), 1 + (small(rng) & 3)));
      auto x = *NumberFieldElement::from_rationals(k, coords);
      const auto [n, t] = nfld_conjugate_norm_trace(k, coords);
      EXPECT_EQ(x.norm(), n) << k.display();
      EXPECT_EQ(x.trace(), t) << k.display();
      // The minimal polynomial vanishes at x and its degree divides the field degree.
      auto mp = *x.minimal_polynomial();
      const std::uint64_t deg = mp.size() - 1;
      EXPECT_EQ(k.degree() % deg, 0u);
      NumberFieldElement acc = k.zero();
      // Horner's scheme from the leading coefficient down; testing before the decrement lets the
      // unsigned index reach 0 without wrapping.
      for (std::size_t i = mp.size(); i-- > 0;)
        acc = *NumberFieldElement::add(*NumberFieldElement::mul(acc, x), NumberFieldElement::from_rational(k, mp[i]));
      EXPECT_TRUE(acc.is_zero());
    }
  }
}

TEST_F(NfldTest, PowersAreAdmittedByTheBudget) {
  const NumberField k = nfld_field({-2, 0, 1});
  auto x = *NumberFieldElement::from_rationals(k, std::vector<BigRat>{nfld_q(1), nfld_q(1)});
  // (1 + a)^e (1 − a)^e = (−1)^e.
  auto p = *x.pow(1000);
  // With a^2 = 2, (1 + a)(1 - a) = -1, and the even exponent 1000 turns the product into 1.
  auto conj = *NumberFieldElement::from_rationals(k, std::vector<BigRat>{nfld_q(1), nfld_q(-1)});
  EXPECT_TRUE(NumberFieldElement::mul(p, *conj.pow(1000))->is_one());
  // No frame is pushed here, so this refusal holds without any budget.
  auto too_large = x.pow(std::uint64_t{1} << 40);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code(), "E-BUDGET-006");
  // 64 KiB is far too little: (1 + √2)^e grows by about 1.27 bits per unit of e, so e = 2^24 needs
  // over 2 MB for one coordinate. The smaller exponent gets a different code from the case above.
  budget_push(Budget{.max_bytes = 1 << 16});
  auto limited = x.pow(std::uint64_t{1} << 24);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code(), "E-BUDGET-004");
  budget_pop();
  // The empty product wins over the zero base: 0^0 is 1.
  EXPECT_TRUE(k.zero().pow(0)->is_one());
  EXPECT_EQ(k.zero().inverse().error().code(), "E-NUMF-005");
}

TEST_F(NfldTest, SequenceRefusals) {
  // The only divisor of 1 is 1, and 1 to any power is 1, so even the largest exponent must
  // succeed. With 3 in its place the sum contains 3^(2^63), which is refused.
  EXPECT_EQ(*seq_divisor_sigma(std::numeric_limits<std::uint64_t>::max(), "1"), "1");
  EXPECT_EQ(seq_divisor_sigma(std::uint64_t{1} << 63, "3").error().code(), "E-BUDGET-006");
  EXPECT_EQ(seq_stirling_second(10001, 0).error().code(), "E-NT-006");
  // The count is checked before the text is parsed: "x" is no number, yet the message is about k.
  EXPECT_EQ(seq_sum_of_squares(0, "x").error().message(), "the number of squares k must be at least 1");
  EXPECT_EQ(seq_sum_of_squares(3, "1000000000001").error().code(), "E-NT-006");
  EXPECT_EQ(seq_moebius_mu("12a").error().code(), "E-NT-001");
  // 10^30 is accepted for four squares although 10^12 + 1 is refused for three, so the limit on n
  // depends on k.
  EXPECT_FALSE(seq_sum_of_squares(4, "1000000000000000000000000000000")->empty());
}

}  // namespace
}  // namespace talvoro::nfield_test
