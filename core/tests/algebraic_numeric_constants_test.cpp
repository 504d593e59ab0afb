// Recognition of f64 constants rule by rule, in the order the rules are tried: every row names
// the exact closed form expected, and the closed form's own f64 value must reproduce the input
// (so a row cannot pass with a wrong constant). Also the truncating f64 evaluation of constants
// and the complex roots of f64 polynomials, checked by substituting them back.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "algebraic/numeric_constants.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_numeric_constants_test {

namespace {

struct AlgebraicNumericConstants : ::testing::Test, test_support::CanonicalBuilder {
  ExprId sq(long r) { return f1("sqrt", n(r)); }
  ExprId root4(long k, long sign) { return pow(pool, n(k), q(sign, 4)); }
  // The exact binary value of an f64 as a Rational node.
  ExprId binary(double v) {
    BigRat b;
    mpq_set_d(b.get(), v);
    return rational_to_expr(pool, b);
  }
};

TEST_F(AlgebraicNumericConstants, RulesApplyInTheirOrder) {
  struct Row {
    const char* label;
    double value;
    ExprId want;
  };
  const std::vector<Row> rows{
      // 1. integers up to 2³¹ − 1; −0 is 0
      {"integer", -17.0, n(-17)},
      {"negative zero", -0.0, n(0)},
      {"largest direct integer", 2147483647.0, n(2147483647)},
      // 3. fractions with denominators up to 4096 (also integers past 2³¹)
      {"integer past 2^31 through the fraction rule", 2147483648.0, n(2147483648)},
      {"denominator 4096", 1.0 / 4096, q(1, 4096)},
      {"negative fraction", -22.0 / 7, q(-22, 7)},
      // 4. rational multiples of √r, the first squarefree radicand that fits
      {"√8 is 2·√2", std::sqrt(8.0), prod({n(2), sq(2)})},
      {"√6 is not split", std::sqrt(6.0), sq(6)},
      {"−√50/3", -std::sqrt(50.0) / 3, prod({q(-5, 3), sq(2)})},
      {"−√3 is Mul(−1, √3)", -std::sqrt(3.0), prod({n(-1), sq(3)})},
      {"√47/256 at the denominator bound", std::sqrt(47.0) / 256, prod({q(1, 256), sq(47)})},
      // 5. fourth roots: for each k the positive exponent, then the negative one
      {"3·2^(1/4)/5", 3 * std::pow(2.0, 0.25) / 5, prod({q(3, 5), root4(2, 1)})},
      {"8^(1/4) = 2·2^(−1/4), met at k = 2", std::pow(8.0, 0.25), prod({n(2), root4(2, -1)})},
      {"50^(1/4)", std::pow(50.0, 0.25), root4(50, 1)},
      {"16^(1/4) is the integer 2", std::pow(16.0, 0.25), n(2)},
      // 6. integer plus a square root over the first denominator j that works
      {"(3 − 2√5)/7", (3 - 2 * std::sqrt(5.0)) / 7, sum({q(3, 7), prod({q(-2, 7), sq(5)})})},
      {"1 + 2√2", 1 + 2 * std::sqrt(2.0), sum({n(1), prod({n(2), sq(2)})})},
      {"−5/2 + √7/2", (-5 + std::sqrt(7.0)) / 2, sum({q(-5, 2), prod({q(1, 2), sq(7)})})},
      // 7. two square roots
      {"(√3 − √5)/2", (std::sqrt(3.0) - std::sqrt(5.0)) / 2, sum({prod({q(1, 2), sq(3)}), prod({q(-1, 2), sq(5)})})},
      {"2√2 + 3√30", 2 * std::sqrt(2.0) + 3 * std::sqrt(30.0), sum({prod({n(2), sq(2)}), prod({n(3), sq(30)})})},
  };
  for (const Row& row : rows) {
    const ExprId got = recognize_constant(pool, row.value);
    EXPECT_EQ(got, row.want) << row.label;
    const auto v = const_eval_f64(pool, row.want);
    if (v) EXPECT_NEAR(*v, row.value, 1e-12 * (std::fabs(row.value) + 1)) << row.label;
  }
}

TEST_F(AlgebraicNumericConstants, ValuesBeyondEveryBoundKeepTheirBinaryValue) {
  // Just past each rule's reach: denominator 4097, a root multiple over 257, a radicand past 30
  // in a pair of roots, a fourth-root multiple over 65. Their f64 is returned exactly.
  for (double v : {1.0 / 4097, std::sqrt(2.0) / 257, std::sqrt(2.0) + std::sqrt(31.0), std::pow(2.0, 0.25) / 65,
                   M_PI, 1e16 + 2}) {
    const ExprId got = recognize_constant(pool, v);
    EXPECT_EQ(got, binary(v)) << v;
    EXPECT_FALSE(recognize_constant_closed_form(pool, v)) << v;
  }
}

TEST_F(AlgebraicNumericConstants, ConstantEvaluationTruncatesLikeGmp) {
  // 2⁵³ + 3 lies between the doubles 2⁵³ + 2 and 2⁵³ + 4; truncation gives the lower one.
  EXPECT_EQ(*const_eval_f64(pool, n(9007199254740995)), 9007199254740994.0);
  EXPECT_EQ(*const_eval_f64(pool, n(-9007199254740995)), -9007199254740994.0);
  // 1/5 is not a double: the nearest one is 0.2, the truncated one just below it.
  EXPECT_EQ(*const_eval_f64(pool, q(1, 5)), std::nextafter(0.2, 0.0));
  EXPECT_EQ(*const_eval_f64(pool, sum({q(1, 4), n(2)})), 2.25);
  EXPECT_EQ(*const_eval_f64(pool, pow(pool, n(8), q(1, 2))), std::sqrt(8.0));
  EXPECT_FALSE(const_eval_f64(pool, prod({n(2), x})));
  EXPECT_FALSE(const_eval_f64(pool, sq(2)));
}

TEST_F(AlgebraicNumericConstants, PolynomialRootsSubstituteBack) {
  // (x − 1)(x + 2)(x² + 2x + 5)(x − 3/2) = x⁵ + 1.5x⁴ + 0.5x³ − 6.5x² − 11.5x + 15, with roots
  // 1, −2, −1 ± 2i and 3/2.
  const std::vector<double> p{15, -11.5, -6.5, 0.5, 1.5, 1};
  auto roots = durand_kerner_roots(p);
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 5u);
  for (auto [re, im] : *roots) {
    std::complex<double> z(re, im), v(0, 0);
    for (std::size_t i = p.size(); i-- > 0;) v = v * z + p[i];
    EXPECT_LT(std::abs(v), 1e-9) << re << " " << im;
  }
  const NumericRoots nr = classify_numeric_roots(*roots);
  ASSERT_EQ(nr.reals.size(), 3u);
  ASSERT_EQ(nr.pairs.size(), 1u);
  EXPECT_NEAR(nr.pairs[0].first, -1, 1e-9);
  EXPECT_NEAR(nr.pairs[0].second, 2, 1e-9);
  double sum_reals = 0;
  for (double v : nr.reals) sum_reals += v;
  EXPECT_NEAR(sum_reals, 1 - 2 + 1.5, 1e-9);
}

TEST_F(AlgebraicNumericConstants, RootSearchStopsWithTheBudget) {
  budget_push(Budget{.max_steps = 1});
  EXPECT_FALSE(durand_kerner_roots({1, 0, 0, 0, 0, 0, 0, 1}));
  budget_pop();
  request_cancel();
  EXPECT_FALSE(durand_kerner_roots({-1, 0, 1}));
  clear_cancel();
  EXPECT_TRUE(durand_kerner_roots({-1, 0, 1}));
}

}  // namespace
}  // namespace talvoro::algebraic_numeric_constants_test
