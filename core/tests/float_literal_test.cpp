// Float nodes of decimal literals: the precision rule and the values read at that precision.
#include <gtest/gtest.h>

#include <mpfr.h>

#include <string>

#include "kernel/float_literal.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"

namespace talvoro::float_literal_test {
namespace {

TEST(FloatLiteralNode, PrecisionFollowsTheSignificantDigits) {
  struct Row {
    const char* text;
    std::uint32_t prec;
  };
  const Row rows[] = {
      {"0.1", 53},
      {"12345678901234567", 53},                // 17 digits
      {"123456789012345678", 56},               // 18
      {"3.14159265358979323846", 66},           // 21
      {"1.000000000000000000", 59},             // 19: trailing zeros count
      {"0.00000000000000000001234", 53},        // leading zeros do not
      {"-12345678901234567890", 63},            // 20, the sign skipped
      {"123456789012345678901234567890", 96},   // 30
      {"1.2345678901234567890123456789012345678901234567890e-7", 162},  // 50, the exponent not read
      {"", 53},
      {"0.000", 53},
      {"e123456789012345678901", 53},
  };
  for (const Row& r : rows) EXPECT_EQ(float_literal_precision(r.text), r.prec) << r.text;
  // Digits after other characters still count: everything but ASCII digits is skipped.
  EXPECT_EQ(float_literal_precision("1_2_3_4_5_6_7_8_9_0_1_2_3_4_5_6_7_8"), 56u);
}

TEST(FloatLiteralNode, ValuesAreReadAtTheirPrecision) {
  ExprPool pool;
  auto value = [&](const char* text) -> const BigFloat& { return pool.float_value(*float_literal_node(pool, text)); };
  // Up to 17 digits: the nearest double.
  EXPECT_EQ(value("0.1").prec(), 53u);
  EXPECT_EQ(mpfr_get_d(value("0.1").get(), MPFR_RNDN), 0.1);
  EXPECT_EQ(mpfr_get_d(value("+2.5e-3").get(), MPFR_RNDN), 2.5e-3);
  // More digits: MPFR's correctly rounded reading of the text, not of a double.
  const BigFloat& pi = value("3.14159265358979323846");
  ASSERT_EQ(pi.prec(), 66u);
  BigFloat expected(66);
  mpfr_set_str(expected.get(), "3.14159265358979323846", 10, MPFR_RNDN);
  EXPECT_EQ(mpfr_cmp(pi.get(), expected.get()), 0);
  BigFloat as_double(66);
  mpfr_set_d(as_double.get(), 3.14159265358979323846, MPFR_RNDN);
  EXPECT_NE(mpfr_cmp(pi.get(), as_double.get()), 0);
  // Overflow and underflow of the double: the 53-bit MPFR path keeps the value.
  const BigFloat& big = value("1e400");
  EXPECT_EQ(big.prec(), 53u);
  EXPECT_TRUE(mpfr_number_p(big.get()));
  EXPECT_EQ(mpfr_get_exp(big.get()), 1329);  // 2^1328 < 10^400 < 2^1329
  const BigFloat& tiny = value("-1e-400");
  EXPECT_FALSE(tiny.is_zero());
  EXPECT_LT(mpfr_sgn(tiny.get()), 0);
  // Zeros without a non-zero digit are zero Floats.
  for (const char* z : {"0.0", "0e10", "-0.000"}) {
    const BigFloat& v = value(z);
    EXPECT_TRUE(v.is_zero()) << z;
    EXPECT_EQ(v.prec(), 53u) << z;
  }
  // The same literal twice is the same node.
  EXPECT_EQ(float_literal_node(pool, "0.1"), float_literal_node(pool, "0.1"));
}

TEST(FloatLiteralNode, TextsThatAreNotLiterals) {
  ExprPool pool;
  for (const char* text : {"inf", "-Infinity", "nan", "NaN", "", "e5", "abc", "1.5x", " 1.5", "1.5 ", "+-1", "1e",
                           "1..5", ".", "1e+", "0x1p3", "1e99999999999999999999",
                           "1.0000000000000000000e99999999999999999999", " 123456789012345678901", "1e-99999999999"})
    EXPECT_FALSE(float_literal_node(pool, text).has_value()) << text;
  for (const char* text : {"1.", ".5", "-7", "+7E+2", "00012"})
    EXPECT_TRUE(float_literal_node(pool, text).has_value()) << text;
}

}  // namespace
}  // namespace talvoro::float_literal_test
