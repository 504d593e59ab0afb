/*
 * Pins the exact text that the display functions write for expressions, float literals, predicate
 * symbols and SMT-LIB integers. The fixture tests intern expressions into one pool and compare the
 * returned string with what the sink form appends, while the free tests feed MPFR values and plain
 * numbers to the literal writers. The remaining cases cover what can cut a display short: a spent
 * budget inside a stop scope, a sink that refuses a write, and an id that the pool does not hold.
 */
#include "kernel/display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "expr_builder.hpp"

namespace talvoro::display_test {
namespace {

using test_support::ExprBuilder;
using PK = PredicateKind;

struct DisplayCase {
  ExprId id;
  std::string text;
};

// The builder must stay declared ahead of the ids, because members are initialized in declaration
// order and each id is made by calling it. GoogleTest constructs a new fixture for each test, so
// no nodes carry over from one test to the next.
class PlainDisplay : public ::testing::Test {
 protected:
  ExprBuilder b;
  ExprId x = b.sym("x"), y = b.sym("y"), z = b.sym("z"), a = b.sym("a"), c = b.sym("c");
  // The symbol named "b" gets a different member name because b is already the builder.
  ExprId bb = b.sym("b");
  ExprId zero = b.num(0), one = b.num(1), two = b.num(2), three = b.num(3);
  ExprId m1 = b.num(-1), m2 = b.num(-2);

  void check(const std::vector<DisplayCase>& cases) {
    for (const DisplayCase& k : cases) {
      SCOPED_TRACE(k.text);
      EXPECT_EQ(fmt_expr(b.pool, k.id), k.text);
      // The sink form writes the same text.
      std::string out = "prefix:";
      // The output string starts out non-empty to show that the sink appends to it and leaves
      // earlier text alone.
      StringSink sink(out);
      EXPECT_TRUE(fmt_expr(b.pool, k.id, sink).has_value());
      EXPECT_EQ(out, "prefix:" + k.text);
    }
  }
};

// A negative or fractional base is wrapped, as in (-2)^x and (-1/2)^x, but a negative integer
// exponent is not, as in x^-1. Nested powers are wrapped on either side, which keeps (x^2)^3
// distinct from x^(y^2). A comparison is infix with two operands; with three it becomes the symbol
// followed by an argument list.
TEST_F(PlainDisplay, Examples) {
  check({
      {b.sum({x, y, z}), "(x + y + z)"},
      {b.prod({two, b.sum({x, one})}), "(2 * (x + 1))"},
      {b.sum({x, b.prod({m1, y})}), "(x + (-1 * y))"},
      {b.rat(-3, 4), "-3/4"},
      {b.pw(x, two), "x^2"},
      {b.pw(b.sum({x, one}), two), "(x + 1)^2"},
      {b.pw(m2, x), "(-2)^x"},
      {b.pw(x, m1), "x^-1"},
      {b.pw(x, b.rat(1, 2)), "x^(1/2)"},
      {b.pw(b.rat(-1, 2), x), "(-1/2)^x"},
      {b.pw(b.pw(x, two), three), "(x^2)^3"},
      {b.pw(x, b.pw(y, two)), "x^(y^2)"},
      {b.pw(b.fn("f", {x}), two), "f(x)^2"},
      {b.fn("f", {}), "f()"},
      {b.pred(PK::Lt, {x, one}), "(x < 1)"},
      {b.pred(PK::Le, {a, bb, c}), "≤(a, b, c)"},
      {b.pred(PK::And, {b.pred(PK::Lt, {x, zero}), b.pred(PK::Gt, {y, one})}), "((x < 0) ∧ (y > 1))"},
      {b.pred(PK::Not, {b.pred(PK::Lt, {x, zero})}), "¬((x < 0))"},
      {b.pool.intern(node::Forall{x, b.pred(PK::Ge, {x, zero})}), "∀ x . (x ≥ 0)"},
      {b.piecewise({{b.pred(PK::Lt, {x, zero}), m1}, {b.pred(PK::Gt, {x, zero}), one}}, zero),
       "Piecewise(((x < 0), -1), ((x > 0), 1); default=0)"},
      {b.piecewise({}, zero), "Piecewise(; default=0)"},
      {b.pool.intern(node::BigO{b.pw(x, three)}), "O(x^3)"},
  });
}

// Sums and products bring their own parentheses, so the power adds none to them. The sign rule
// looks at the written text: a symbol that is literally named "-a" is wrapped as a base just like
// a negative number.
TEST_F(PlainDisplay, PowerOperands) {
  check({
      // Wrapped once, by kind or by the leading "-", never twice.
      {b.pw(b.flt(1.5), x), "1.5000000000000000^x"},
      {b.pw(b.flt(-1.5), x), "(-1.5000000000000000)^x"},
      {b.pw(b.sym("-a"), two), "(-a)^2"},
      {b.pw(b.fn("-f", {x}), two), "(-f(x))^2"},
      {b.pw(x, b.flt(1.5)), "x^1.5000000000000000"},
      {b.pw(x, b.prod({two, y})), "x^(2 * y)"},
      {b.pw(x, b.flt(-1.5)), "x^-1.5000000000000000"},
      {b.pw(b.pred(PK::True, {}), x), "(True)^x"},
      {b.pw(x, b.pool.intern(node::BigO{x})), "x^(O(x))"},
      {b.pw(b.piecewise({}, zero), x), "(Piecewise(; default=0))^x"},
  });
  // This helper wraps by kind only. The fraction and the power gain parentheses, the sum keeps its
  // single pair, and -2 comes back bare, so a caller that writes a base has to handle the leading
  // minus itself.
  EXPECT_EQ(fmt_pow_operand(b.pool, b.rat(1, 2)), "(1/2)");
  EXPECT_EQ(fmt_pow_operand(b.pool, b.sum({x, one})), "(x + 1)");
  EXPECT_EQ(fmt_pow_operand(b.pool, b.pw(x, two)), "(x^2)");
  EXPECT_EQ(fmt_pow_operand(b.pool, m2), "-2");  // the sign is the caller's business
  EXPECT_EQ(fmt_pow_operand(b.pool, b.fn("f", {x})), "f(x)");
}

// Covers operand counts that ordinary input would not have. And and Or join whatever they are
// given, so an empty And leaves just "()". The other operators are infix with exactly two
// operands, even Not, and otherwise put the symbol before a list. True and False ignore their
// operands.
TEST_F(PlainDisplay, OtherKindsAndOddShapes) {
  ExprId lt = b.pred(PK::Lt, {x, zero});
  check({
      {b.pred(PK::Or, {lt, b.pred(PK::Eq, {y, one}), b.pred(PK::Ne, {z, two})}), "((x < 0) ∨ (y = 1) ∨ (z ≠ 2))"},
      {b.pred(PK::True, {x, y}), "True"},
      {b.pred(PK::False, {}), "False"},
      {b.pred(PK::Not, {a, bb}), "(a ¬ b)"},
      {b.pred(PK::Not, {}), "¬()"},
      {b.pred(PK::Gt, {x}), ">(x)"},
      {b.pred(PK::And, {}), "()"},
      {b.pool.intern(node::Exists{y, b.pred(PK::Le, {y, x})}), "∃ y . (y ≤ x)"},
      {b.pool.intern(node::RootSum{b.sum({b.pw(x, two), one}), x, b.prod({x, y})}),
       "RootSum((x^2 + 1), x . (x * y))"},
      {b.fn("atan2", {y, x}), "atan2(y, x)"},
      {imaginary_unit(b.pool), "I"},
      {pos_infinity(b.pool), "∞"},
      {b.sym("a b\"\\"), "a b\"\\"},
      // A shared subexpression is written at every occurrence.
      {b.prod({b.sum({x, one}), b.sum({x, one})}), "((x + 1) * (x + 1))"},
      {b.num(-123456789), "-123456789"},
  });
  // Integers far beyond a machine word.
  BigInt big = *BigInt::parse_decimal("-" + std::string(200, '9'));
  EXPECT_EQ(fmt_expr(b.pool, b.pool.intern(node::Integer{big})), "-" + std::string(200, '9'));
}

TEST_F(PlainDisplay, LongTextsPollTheBudget) {
  // 20000 terms of 12 characters and more: a text of some 300 KiB, polled every 64 KiB. Under a
  // spent wall budget, inside a BudgetStopScope, it stops; a short text never polls, and outside
  // a scope the display answers whatever the budget.
  IdList terms;
  // One term such as (1000000007 * x^2) takes 18 characters and its separator 3 more, so 20000
  // terms exceed 400000 characters. The changing coefficient keeps the terms distinct.
  for (int i = 0; i < 20000; ++i) terms.push_back(b.prod({b.num(1000000007 + i), b.pw(x, b.num(i % 50 + 2))}));
  const ExprId wide = b.sum(terms);
  const std::string full = fmt_expr(b.pool, wide);
  // The text must span more than four polling intervals (262144 bytes), so that the stop expected
  // below does not hinge on where the first poll falls.
  ASSERT_GT(full.size(), 4u * 64 * 1024);
  Budget spent;
  // A limit of zero is spent from the start, so the test needs no sleeping and no timing.
  spent.wall_limit = std::chrono::nanoseconds(0);
  budget_push(spent);
  EXPECT_EQ(fmt_expr(b.pool, wide), full);
  {
    BudgetStopScope scope;
    EXPECT_EQ(fmt_expr(b.pool, b.sum({x, y})), "(x + y)");
    // The stop arrives as an exception, so the caller gets no partial string.
    EXPECT_THROW((void)fmt_expr(b.pool, wide), BudgetStop);
  }
  // The checks after the push are EXPECTs, which do not return early. An ASSERT there could skip
  // this pop and leave the spent budget in force for later tests.
  budget_pop();
}

// The digit count is 1 + ceil(prec * log10 2), which gives 17 digits for 53 bits and 5 for 10
// bits. Positional form is used from 1 upwards while the integer part fits in those digits: 1e16
// needs exactly 17 and gets ".0" appended, 1e17 needs 18 and switches to an exponent. Values below
// 1 use an exponent too.
TEST(FloatLiteral, Examples) {
  struct FloatCase {
    double value;
    // Precision in bits, not in decimal digits.
    std::uint32_t prec;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {1.5, 53, "1.5000000000000000"},
      {2.0, 53, "2.0000000000000000"},
      {100.0, 53, "100.00000000000000"},
      {1e16, 53, "10000000000000000.0"},
      {1e17, 53, "1.0000000000000000e17"},
      {0.5, 53, "5.0000000000000000e-1"},
      {0.15, 53, "1.4999999999999999e-1"},
      {-1.5, 53, "-1.5000000000000000"},
      {3.0, 10, "3.0000"},
      {0.0, 53, "0.0"},
      {-0.0, 53, "-0.0"},
      {std::nan(""), 53, "NaN"},
      {inf, 53, "inf"},
      {-inf, 53, "-inf"},
      {1.5, 64, "1.50000000000000000000"},            // 21 digits
      {1.5, 100, "1.5000000000000000000000000000000"},  // 32 digits
      {1e-300, 53, "1.0000000000000000e-300"},
      {-2.5e300, 53, "-2.5000000000000001e300"},
  };
  for (const FloatCase& k : cases) {
    SCOPED_TRACE(k.text);
    BigFloat v = BigFloat::from_f64(k.prec, k.value);
    EXPECT_EQ(fmt_float_literal(v.get()), k.text);
    std::string out;
    StringSink sink(out);
    EXPECT_TRUE(fmt_float_literal(v.get(), sink).has_value());
    EXPECT_EQ(out, k.text);
  }
  // A NaN with the sign bit set (never stored in a pool, but a value may carry one).
  BigFloat nan(53);
  mpfr_set_nan(nan.get());
  // MPFR leaves the sign of a NaN unspecified after mpfr_set_nan, so it has to be set explicitly
  // for the "-NaN" text to be predictable.
  mpfr_setsign(nan.get(), nan.get(), 1, MPFR_RNDN);
  EXPECT_EQ(fmt_float_literal(nan.get()), "-NaN");
}

TEST(FloatLiteral, HighPrecisionDigitsAndCarry) {
  // 300 bits: 1 + ceil(300 log10 2) = 92 digits.
  BigFloat two = BigFloat::from_f64(300, 2.0);
  EXPECT_EQ(fmt_float_literal(two.get()), "2." + std::string(91, '0'));
  BigFloat third(300);
  // The division is done in MPFR at 300 bits; starting from a double would bring in only 53
  // correct bits of 1/3.
  mpfr_set_ui(third.get(), 1, MPFR_RNDN);
  mpfr_div_ui(third.get(), third.get(), 3, MPFR_RNDN);
  // The 300-bit value of 1/3 is 0.333...3342 when rounded to 92 digits.
  EXPECT_EQ(fmt_float_literal(third.get()), "3." + std::string(89, '3') + "42e-1");
  // 2^53 - 1 has 16 digits; the 17th is a real zero, not an appended ".0".
  EXPECT_EQ(fmt_float_literal(BigFloat::from_f64(53, 9007199254740991.0).get()), "9007199254740991.0");
  // 2 bits give 1 + ceil(2 log10 2) = 2 digits, rounded to nearest.
  EXPECT_EQ(fmt_float_literal(BigFloat::from_f64(2, 96.0).get()), "96.0");
  // 192 is 1.5 * 2^7 and so exact in 2 bits. Its three integer digits do not fit in two, so the
  // exponent form is used and 1.92 rounds to 1.9.
  EXPECT_EQ(fmt_float_literal(BigFloat::from_f64(2, 192.0).get()), "1.9e2");
  EXPECT_EQ(fmt_float_literal(BigFloat::from_f64(2, 1536.0).get()), "1.5e3");
  EXPECT_EQ(fmt_float_literal(BigFloat::from_f64(2, -0.75).get()), "-7.5e-1");
}

TEST(FloatLiteral, DecimalTextLacksOnlyTheCompletingPointZero) {
  // The text before the literal rule: identical except where the rule appends ".0".
  const struct {
    double value;
    std::uint32_t prec;
    const char* text;
  } cases[] = {
      {2.0, 53, "2.0000000000000000"},  {1e16, 53, "10000000000000000"}, {96.0, 2, "96"},
      {0.5, 53, "5.0000000000000000e-1"}, {-1.5, 53, "-1.5000000000000000"}, {0.0, 53, "0"},
      {-0.0, 53, "-0"},  {std::nan(""), 53, "NaN"}, {-std::numeric_limits<double>::infinity(), 53, "-inf"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    BigFloat v = BigFloat::from_f64(k.prec, k.value);
    const std::string t = float_decimal_text(v.get());
    EXPECT_EQ(t, k.text);
    const std::string lit = fmt_float_literal(v.get());
    // Either the two texts agree or the literal adds exactly ".0". For 1e16 the decimal text is 17
    // bare digits and the literal completes it; 2.0000000000000000 already has a point and stays
    // as it is.
    EXPECT_TRUE(lit == t || lit == t + ".0") << lit;
  }
}

TEST(FloatLiteral, ReadsBackToTheSameValue) {
  // The digit count is chosen so that the decimal text determines the float: parsing it at
  // the same precision must give back the exact value.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-1000, 1000);
  for (std::uint32_t prec : {2u, 11u, 24u, 53u, 64u, 113u, 200u}) {
    for (int i = 0; i < 200; ++i) {
      // Scaling goes up to 2^1000, below the double limit of 2^1024, so no value becomes infinite.
      // "inf" has neither a point nor an exponent and would fail the check on the text. The fixed
      // seed makes a failure repeatable.
      BigFloat v = BigFloat::from_f64(prec, std::ldexp(mant(rng), expo(rng)));
      if (v.is_zero()) continue;
      const std::string text = fmt_float_literal(v.get());
      ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
      BigFloat back(prec);
      char* end = nullptr;
      mpfr_strtofr(back.get(), text.c_str(), &end, 10, MPFR_RNDN);
      // mpfr_strtofr stops quietly at the first character it cannot read, so only this check
      // proves that the whole text was consumed.
      ASSERT_EQ(*end, '\0') << text;
      ASSERT_TRUE(mpfr_equal_p(back.get(), v.get())) << "prec " << prec << ": " << text;
    }
  }
}

TEST(PredicateSymbols, AllKinds) {
  // The loop uses the kind's numeric value as the index, so this array needs one entry per kind,
  // in enumerator order, and must be extended together with the enum.
  const char* expected[] = {"<", "≤", ">", "≥", "=", "≠", "∧", "∨", "¬", "True", "False"};
  for (int k = 0; k < kPredicateKindCount; ++k) {
    std::string out;
    StringSink sink(out);
    ASSERT_TRUE(fmt_predicate_kind(static_cast<PredicateKind>(k), sink).has_value());
    EXPECT_EQ(out, expected[k]);
  }
}

// SMT-LIB numerals have no sign, so a negative integer is written as minus applied to its
// magnitude.
TEST(SmtlibIntLiteral, SignForm) {
  EXPECT_EQ(smtlib_int_literal(BigInt(0)), "0");
  EXPECT_EQ(smtlib_int_literal(BigInt(5)), "5");
  EXPECT_EQ(smtlib_int_literal(BigInt(-5)), "(- 5)");
  EXPECT_EQ(smtlib_int_literal(*BigInt::parse_decimal("-123456789012345678901234567890")),
            "(- 123456789012345678901234567890)");
}

// A sink that accepts a fixed number of writes, then fails, and records whether it was
// written to after failing.
class FailingSink final : public TextSink {
 public:
  explicit FailingSink(int accept) : accept_(accept) {}
  bool write(std::string_view t) override {
    // Tested before this call can set failed_, so the first refusal itself does not count as a
    // write after failure. With accept = 2, two writes are stored, the third fails, and a fourth
    // would set the flag.
    if (failed_) written_after_failure_ = true;
    if (accept_-- <= 0) {
      failed_ = true;
      return false;
    }
    text_.append(t);
    return true;
  }
  // Holds only the accepted pieces, which is why it can be compared with the start of the full
  // text.
  std::string text_;
  bool failed_ = false;
  bool written_after_failure_ = false;

 private:
  int accept_;
};

TEST_F(PlainDisplay, FailingSinkStopsAtTheFirstFailure) {
  // Mixes a piecewise, infix and prefix predicates, a wrapped base, a float, a function, a
  // quantifier and a BigO, so that the refusal lands inside many different writers.
  ExprId e = b.piecewise({{b.pred(PK::And, {b.pred(PK::Lt, {x, zero}), b.pred(PK::Not, {y})}),
                           b.pw(b.rat(-1, 2), b.fn("f", {x, b.flt(0.5)}))}},
                         b.prod({m2, b.pool.intern(node::Forall{x, b.pool.intern(node::BigO{x})})}));
  const std::string full = fmt_expr(b.pool, e);
  // Each round lets one more write through, so the failure moves across the whole output until a
  // round has enough writes to finish. That last round must give the full text.
  for (int accept = 0;; ++accept) {
    FailingSink sink(accept);
    const FmtResult r = fmt_expr(b.pool, e, sink);
    EXPECT_FALSE(sink.written_after_failure_) << accept;
    EXPECT_EQ(full.compare(0, sink.text_.size(), sink.text_), 0) << accept;  // a prefix of the text
    if (r.has_value()) {
      EXPECT_FALSE(sink.failed_);
      EXPECT_EQ(sink.text_, full);
      break;
    }
    ASSERT_TRUE(sink.failed_);
    // Ends the test if the display never reports success; the loop has no bound of its own.
    ASSERT_LT(accept, 1000);
  }
}

TEST_F(PlainDisplay, UnknownIdIsFatal) {
  // Ids count up from zero, so the pool's length is the first id that names no node.
  EXPECT_THROW(fmt_expr(b.pool, static_cast<ExprId>(b.pool.len())), FatalAssertion);
}

}  // namespace
}  // namespace talvoro::display_test
