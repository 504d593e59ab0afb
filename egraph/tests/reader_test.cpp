// The reader, literals and spans of the rule language.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ast/parse.hpp"

namespace talvoro::egraph::reader_test {

namespace {

// Hands back the result of read_sexps unopened, so a test can look at either the forms or the
// ParseError. Without a name, span texts leave out the " of prog.egg" part.
std::expected<std::vector<SExpression>, ParseError> reader_read(std::string_view text,
                                                                std::optional<std::string> name = std::nullopt) {
  return read_sexps(make_source_file(std::move(name), text));
}

// The text must parse to exactly one form. A failed EXPECT is recorded but does not return, and
// the last line still dereferences the result and takes element 0.
SExpression reader_one(std::expected<std::vector<SExpression>, ParseError> r) {
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);
  return std::move((*r)[0]);
}

}  // namespace

TEST(EgraphReader, EmptyTextsAndComments) {
  for (std::string_view text : {"", "   \n\t", "; only a comment", "; a\n; b\n"}) {
    auto r = reader_read(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST(EgraphReader, UnbalancedParentheses) {
  auto open = reader_read("(a b");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message, "unexpected end of file");
  // The text has four characters, so column 5 is the position just past the end. The span covers
  // nothing, hence no text after the colon.
  EXPECT_EQ(open.error().span.to_string(), "In 1:5-5: ");
  auto close = reader_read(")");
  ASSERT_FALSE(close.has_value());
  EXPECT_EQ(close.error().message, "unexpected `)`");
  EXPECT_EQ(close.error().span.string(), ")");
}

TEST(EgraphReader, CommentsRunToTheLineFeed) {
  // The comment swallows the first closing parenthesis; the second one closes the list.
  SExpression e = reader_one(reader_read("(a ; comment)\n)"));
  ASSERT_EQ(e.kind, SExpression::Kind::List);
  ASSERT_EQ(e.items.size(), 1u);
  EXPECT_EQ(e.items[0].atom.text(), "a");
  // A semicolon also ends the atom before it, with no blank needed, so `a` is complete and `;b` is
  // dropped.
  auto r = reader_read("a;b");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].atom.text(), "a");
  // A carriage return does not end a comment.
  auto cr = reader_read("; x\r y\nz");
  // ` y` is still part of the comment, which leaves `z` as the single form.
  ASSERT_EQ(cr->size(), 1u);
  EXPECT_EQ((*cr)[0].atom.text(), "z");
}

TEST(EgraphReader, AtomsAndStrings) {
  // A quote opens a string only at the start of a token; within an atom it is an ordinary
  // character.
  SExpression quote_in_atom = reader_one(reader_read("x\"y"));
  EXPECT_EQ(quote_in_atom.kind, SExpression::Kind::Atom);
  EXPECT_EQ(quote_in_atom.atom.text(), "x\"y");
  // The closing quote ends the token by itself, so `c` becomes a second form although no blank
  // stands between them.
  auto r = reader_read("\"ab\"c");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].literal.kind(), Literal::Kind::String);
  EXPECT_EQ((*r)[0].literal.as_string().text(), "ab");
  EXPECT_EQ((*r)[1].atom.text(), "c");
  // The raw line feed inside the string is kept as it is, while each backslash pair is decoded to
  // one character.
  SExpression multiline = reader_one(reader_read("\"a\nb \\\" \\\\ \\n \\t\""));
  EXPECT_EQ(multiline.literal.as_string().text(), "a\nb \" \\ \n \t");
  auto bad = reader_read("\"a\\qb\"");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unrecognized escape character q");
  // The span runs from the opening quote through the backslash and stops before the refused `q`.
  EXPECT_EQ(bad.error().span.string(), "\"a\\");
  auto open = reader_read("(f \"abc");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message, "string is missing end quote");
  // The open string is reported rather than the open list, and its span starts at the quote, not
  // at the parenthesis.
  EXPECT_EQ(open.error().span.string(), "\"abc");
  // Non-breaking space separates atoms like a blank.
  auto nbsp = reader_read("a\xC2\xA0" "b");
  ASSERT_EQ(nbsp->size(), 2u);
  // The reader leaves `()` as an empty list and makes no unit literal of it, although
  // Literal::unit() prints as the same text.
  SExpression unit = reader_one(reader_read("()"));
  EXPECT_EQ(unit.kind, SExpression::Kind::List);
  EXPECT_TRUE(unit.items.empty());
}

TEST(EgraphReader, AtomClassification) {
  struct ReaderAtomCase {
    const char* text;
    Literal::Kind kind;  // Unit here stands for "a symbol"
    double value;
  };
  // 2^63 is one more than INT64_MAX. Its digits do not fit an i64, so the reader falls back to a
  // Float, which holds this power of two exactly.
  const double two63 = 9223372036854775808.0;
  // Only the spellings `inf`, `-inf` and `NaN` give special floats here; `infinity`, `+inf` and
  // `nan`, which strtod would accept, stay symbols. `1e999` overflows a double and becomes a
  // symbol too, not an infinity.
  const ReaderAtomCase cases[] = {
      {"true", Literal::Kind::Bool, 1},       {"false", Literal::Kind::Bool, 0},
      {"-5", Literal::Kind::Int, -5},         {"+5", Literal::Kind::Int, 5},
      {"007", Literal::Kind::Int, 7},         {"9223372036854775807", Literal::Kind::Int, 9223372036854775807.0},
      {"9223372036854775808", Literal::Kind::Float, two63},
      {"-", Literal::Kind::Unit, 0},          {"+", Literal::Kind::Unit, 0},
      {"1.5", Literal::Kind::Float, 1.5},     {"1.", Literal::Kind::Float, 1.0},
      {".5", Literal::Kind::Float, 0.5},      {"1e3", Literal::Kind::Float, 1000},
      {"-0.0", Literal::Kind::Float, -0.0},   {"+2.5", Literal::Kind::Float, 2.5},
      {"1e999", Literal::Kind::Unit, 0},      {"infinity", Literal::Kind::Unit, 0},
      {"+inf", Literal::Kind::Unit, 0},       {"nan", Literal::Kind::Unit, 0},
      {"1e", Literal::Kind::Unit, 0},         {".", Literal::Kind::Unit, 0},
      {"inf", Literal::Kind::Float, HUGE_VAL}, {"-inf", Literal::Kind::Float, -HUGE_VAL},
  };
  for (const auto& c : cases) {
    SExpression e = reader_one(reader_read(c.text));
    if (c.kind == Literal::Kind::Unit) {
      EXPECT_EQ(e.kind, SExpression::Kind::Atom) << c.text;
      EXPECT_EQ(e.atom.text(), c.text);
      continue;
    }
    ASSERT_EQ(e.kind, SExpression::Kind::Literal) << c.text;
    ASSERT_EQ(e.literal.kind(), c.kind) << c.text;
    // Both sides go through double, so the INT64_MAX row is compared as 2^63. The small integers
    // compare exactly.
    if (c.kind == Literal::Kind::Int) EXPECT_EQ(static_cast<double>(e.literal.as_int()), c.value) << c.text;
    if (c.kind == Literal::Kind::Bool) EXPECT_EQ(e.literal.as_bool(), c.value != 0) << c.text;
    if (c.kind == Literal::Kind::Float) {
      EXPECT_EQ(e.literal.as_float(), c.value) << c.text;
      // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign; the sign bit has to
      // be checked by itself.
      EXPECT_EQ(std::signbit(e.literal.as_float()), std::signbit(c.value)) << c.text;
    }
  }
  // NaN stays out of the table because it is not equal to itself and would fail the value check
  // there.
  SExpression nan = reader_one(reader_read("NaN"));
  EXPECT_TRUE(std::isnan(nan.literal.as_float()));
}

TEST(EgraphReader, SpanTexts) {
  auto r = reader_read("(a\n b)");
  const SExpression& list = (*r)[0];
  EXPECT_EQ(list.span.to_string(), "In 1:1-2:3: (a\n b)");
  EXPECT_EQ(list.items[1].span.to_string(), "In 2:2-2: b");
  auto named = reader_read("(f x)", "prog.egg");
  EXPECT_EQ((*named)[0].span.to_string(), "In 1:1-5 of prog.egg: (f x)");
  auto named2 = reader_read("(f\nx)", "prog.egg");
  EXPECT_EQ((*named2)[0].span.to_string(), "In 1:1-2:2 of prog.egg: (f\nx)");
  // Columns count characters; the last character of this atom is a two-byte one.
  auto wide = reader_read("\xC3\xA9t\xC3\xA9 x");
  ASSERT_TRUE(wide.has_value());
  // The atom has five bytes but three characters, so it ends at column 3. The blank is column 4,
  // which puts `x` at 5.
  EXPECT_EQ((*wide)[0].span.to_string(), "In 1:1-3: \xC3\xA9t\xC3\xA9");
  EXPECT_EQ((*wide)[1].span.to_string(), "In 1:5-5: x");
  Span internal = Span::internal();
  // rfind from position 0 is a test for a prefix; what follows `At ` is left open.
  EXPECT_EQ(internal.to_string().rfind("At ", 0), 0u);
  EXPECT_EQ(Span().to_string(), "");
}

TEST(EgraphReader, DeepNestingNeedsNoStack) {
  // A million nested lists read, and are dropped, without recursion.
  std::string text(1000000, '(');
  text += std::string(1000000, ')');
  auto r = reader_read(text);
  ASSERT_TRUE(r.has_value());
  // All levels sit inside one top-level form. Its destructor runs when `r` leaves scope, so a
  // recursive one would overflow the stack after this line.
  ASSERT_EQ(r->size(), 1u);
}

TEST(EgraphLiteral, ProgramTexts) {
  struct LiteralTextCase {
    Literal lit;
    const char* text;
  };
  // 1e20 is written without `.0`, yet its digits exceed the i64 range, so the reader still makes
  // it a Float. The String row is put in quotes with nothing inside it escaped, unlike
  // write_quoted_escaped below.
  const LiteralTextCase cases[] = {
      {Literal::floating(3.0), "3.0"},
      {Literal::floating(-0.0), "-0.0"},
      {Literal::floating(0.5), "0.5"},
      {Literal::floating(0.1), "0.1"},
      {Literal::floating(1e18), "1000000000000000000.0"},
      {Literal::floating(1e20), "100000000000000000000"},
      {Literal::floating(std::nan("")), "NaN"},
      {Literal::floating(HUGE_VAL), "inf"},
      {Literal::floating(-HUGE_VAL), "-inf"},
      {Literal::integer(-42), "-42"},
      {Literal::boolean(true), "true"},
      {Literal::unit(), "()"},
      {Literal::string(InternedSymbol("a\"b\\")), "\"a\"b\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lit.to_string(), c.text);
  std::string e;
  write_quoted_escaped(e, std::string_view("a\"b\\\t\r\n\0\x01\xE2\x80\xA8z", 13));
  EXPECT_EQ(e, "\"a\\\"b\\\\\\t\\r\\n\\0\\u{1}\\u{2028}z\"");
}

TEST(EgraphLiteral, FloatTextsReadBack) {
  // Every text form reads back as the same float.
  const double values[] = {0.1, 1e300, 5e-324, -2.5e-10, 123456789.125, 9007199254740993.0, 1e22};
  // 9007199254740993.0 is 2^53 + 1, which the C++ literal already rounds to 2^53, so that is the
  // value compared. 5e-324 is the smallest positive double.
  for (double v : values) {
    std::string t = Literal::floating(v).to_string();
    SExpression e = reader_one(reader_read(t));
    // A whole float written without a point would come back as an Int if its digits fitted an i64,
    // so the kind is checked before as_float is read.
    ASSERT_EQ(e.literal.kind(), Literal::Kind::Float) << t;
    EXPECT_EQ(e.literal.as_float(), v) << t;
  }
}

TEST(EgraphLiteral, EqualityIsOrderedFloat) {
  EXPECT_EQ(Literal::floating(0.0), Literal::floating(-0.0));
  // Equal literals must hash alike, or a hash table could hold both zeros as separate keys.
  EXPECT_EQ(Literal::floating(0.0).hash(), Literal::floating(-0.0).hash());
  EXPECT_EQ(Literal::floating(std::nan("")), Literal::floating(-std::nan("")));
  // The kind takes part in equality, so 1 and 1.0 stay apart.
  EXPECT_FALSE(Literal::integer(1) == Literal::floating(1.0));
  EXPECT_EQ(Literal::unit(), Literal::unit());
}

}  // namespace talvoro::egraph::reader_test
