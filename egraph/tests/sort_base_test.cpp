// The base sorts and their primitives: Unit, bool, String, i64, f64 and "value-eq".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"

namespace talvoro::egraph::sort_base_test {

namespace {

// Applies the primitive that resolution picks for the name and the sorts (arguments, then
// result) to the values.
std::optional<Value> base_apply(EGraph& g, const char* name, std::vector<const char*> sort_names,
                                std::vector<Value> args) {
  // The sort list has one entry more than the values, the last being the result's. It tells
  // overloads apart: "^" is exclusive or on i64 but power on f64.
  std::vector<SortRef> sorts;
  for (const char* s : sort_names) sorts.push_back(g.type_info.sorts.at(InternedSymbol(s)));
  CallHead h = resolve_call_head(InternedSymbol(name), sorts, g.type_info);
  // The name must resolve to a primitive, since h.primitive() is read next whether or not this
  // check holds.
  EXPECT_FALSE(h.is_func());
  const SpecializedPrimitive& p = h.primitive();
  // No value back is an ordinary outcome here: it stands for overflow, division by zero or a
  // comparison that does not hold. The tests therefore check has_value before they rely on a
  // result.
  return p.primitive->apply(args, p.input, p.output, &g);
}

// Values made from equal texts are equal words, because the symbols are interned, so tests can
// compare strings as Values without loading the text.
Value base_i(int64_t v) { return i64_value(v); }
Value base_f(double v) { return f64_value(v); }
Value base_s(const char* t) { return string_value(InternedSymbol(t)); }
std::string base_text(Value v) { return std::string(string_of(v).text()); }

}  // namespace

TEST(EgraphBaseSorts, I64Arithmetic) {
  EGraph g = new_egraph();
  const int64_t mx = INT64_MAX, mn = INT64_MIN;
  auto bin = [&](const char* op, int64_t a, int64_t b) { return base_apply(g, op, {"i64", "i64", "i64"}, {base_i(a), base_i(b)}); };
  // An empty `r` means that the primitive must give no result.
  struct I64Case {
    const char* op;
    int64_t a, b;
    std::optional<int64_t> r;
  };
  // Overflow gives nothing instead of wrapping: 2^62 * 2 would be 2^63. Division truncates, so 7 /
  // -2 is -3 and the remainder 1 keeps the sign of the dividend. INT64_MIN with -1 is refused for
  // "%" as well as "/". Shift counts run from 0 to 63; 1 << 63 lands on the sign bit, and -7 >> 1
  // is -4 because the right shift rounds down.
  const I64Case cases[] = {
      {"+", mx, 1, std::nullopt},   {"-", mn, 1, std::nullopt},     {"*", int64_t{1} << 62, 2, std::nullopt},
      {"*", -1, mn, std::nullopt},  {"*", -1, mx, -mx},             {"+", 2, 3, 5},
      {"/", 7, -2, -3},             {"%", 7, -2, 1},                {"/", -7, 2, -3},
      {"%", -7, 2, -1},             {"/", 5, 0, std::nullopt},      {"%", 5, 0, std::nullopt},
      {"/", mn, -1, std::nullopt},  {"%", mn, -1, std::nullopt},    {"<<", 1, 63, mn},
      {"<<", 1, 64, std::nullopt},  {"<<", 1, -1, std::nullopt},    {">>", -1, 63, -1},
      {">>", -7, 1, -4},            {">>", 5, 64, std::nullopt},    {"^", 2, 3, 1},
      {"&", -4, 7, 4},              {"|", 8, 1, 9},                 {"min", -3, 2, -3},
      {"max", -3, 2, 2},
  };
  for (const auto& c : cases) {
    auto r = bin(c.op, c.a, c.b);
    // This has to be fatal: the next line dereferences `c.r` on the strength of `r` alone.
    ASSERT_EQ(r.has_value(), c.r.has_value()) << c.op << " " << c.a << " " << c.b;
    if (r) EXPECT_EQ(i64_of(*r), *c.r) << c.op << " " << c.a << " " << c.b;
  }
  auto un = [&](const char* op, int64_t a) { return base_apply(g, op, {"i64", "i64"}, {base_i(a)}); };
  // The operation flips every bit, and a word of all ones is -1.
  EXPECT_EQ(i64_of(*un("not-i64", 0)), -1);
  EXPECT_EQ(i64_of(*un("log2", 1)), 0);
  EXPECT_EQ(i64_of(*un("log2", 2)), 1);
  // log2 gives the position of the highest set bit, rounding down: 3 is binary 11, so 1. INT64_MAX
  // has bits 0 to 62 set, so 62. Zero and negative numbers have no result.
  EXPECT_EQ(i64_of(*un("log2", 3)), 1);
  EXPECT_EQ(i64_of(*un("log2", mx)), 62);
  EXPECT_FALSE(un("log2", 0).has_value());
  EXPECT_FALSE(un("log2", -8).has_value());
}

TEST(EgraphBaseSorts, I64ComparisonsTextsAndOrdering) {
  EGraph g = new_egraph();
  auto cmp = [&](const char* op, int64_t a, int64_t b) {
    return base_apply(g, op, {"i64", "i64", "Unit"}, {base_i(a), base_i(b)});
  };
  // With a Unit result the answer is whether there is a value: true gives the word 0 and false
  // gives nothing. Reading the bits would take true for false.
  EXPECT_EQ(*cmp("<", 1, 2), Value{0});
  EXPECT_FALSE(cmp("<", 2, 1).has_value());
  EXPECT_TRUE(cmp("<=", 2, 2).has_value());
  EXPECT_FALSE(cmp(">", 2, 2).has_value());
  EXPECT_TRUE(cmp(">=", -1, -2).has_value());
  // The bool forms return a word for false too, so the bits can be read without a check.
  auto test = [&](const char* op, int64_t a, int64_t b) {
    return base_apply(g, op, {"i64", "i64", "bool"}, {base_i(a), base_i(b)})->bits;
  };
  EXPECT_EQ(test("bool-<", 2, 1), 0u);
  EXPECT_EQ(test("bool-=", 3, 3), 1u);
  EXPECT_EQ(test("bool->=", 3, 3), 1u);
  EXPECT_EQ(base_text(*base_apply(g, "to-string", {"i64", "String"}, {base_i(-42)})), "-42");
  EXPECT_EQ(base_text(*base_apply(g, "to-string", {"i64", "String"}, {base_i(0)})), "0");
  // The magnitude 2^63 does not fit an int64_t, so digits cannot be made by negating the number
  // first.
  EXPECT_EQ(base_text(*base_apply(g, "to-string", {"i64", "String"}, {base_i(INT64_MIN)})), "-9223372036854775808");
  // ordering-min compares bits as unsigned: -1 is the largest word.
  EXPECT_EQ(i64_of(*base_apply(g, "ordering-min", {"i64", "i64", "i64"}, {base_i(-1), base_i(0)})), 0);
  EXPECT_EQ(i64_of(*base_apply(g, "ordering-max", {"i64", "i64", "i64"}, {base_i(2), base_i(9)})), 9);
  auto count = [&](const char* h, const char* n) {
    return i64_of(*base_apply(g, "count-matches", {"String", "String", "i64"}, {base_s(h), base_s(n)}));
  };
  // Matches do not overlap: `aa` is found at 0 and 2, but not at 1.
  EXPECT_EQ(count("aaaa", "aa"), 2);
  // An empty needle matches at each character boundary, both ends included: four in `abc` and one
  // in the empty text. Counting bytes would give 5 instead of 3 for the last case below.
  EXPECT_EQ(count("abc", ""), 4);
  EXPECT_EQ(count("", ""), 1);
  EXPECT_EQ(count("", "a"), 0);
  EXPECT_EQ(count("\xC3\xA9\xC3\xA9", ""), 3);  // two two-byte characters
}

TEST(EgraphBaseSorts, F64AgainstLibmBitExact) {
  EGraph g = new_egraph();
  auto bin = [&](const char* op, double a, double b) {
    return base_apply(g, op, {"f64", "f64", "f64"}, {base_f(a), base_f(b)});
  };
  auto same_bits = [](std::optional<Value> r, double want) {
    // A fatal check in a lambda leaves the lambda, not the test. It keeps `r` from being
    // dereferenced while empty, and the loops go on.
    ASSERT_TRUE(r.has_value());
    uint64_t w;
    std::memcpy(&w, &want, sizeof w);
    // NaN results: compare the quiet-NaN property, since libm may choose a payload.
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(f64_of(*r)));
    else
      EXPECT_EQ(r->bits, w);
  };
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  // Besides both zeros, the infinities and NaN, 1e-310 is a subnormal and 3e300 overflows when
  // squared. With the 40 random values this makes 50 operands and 2500 ordered pairs, so each
  // operation also sees its operands swapped.
  const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.5, HUGE_VAL, -HUGE_VAL, std::nan(""), 1e-310, 3e300};
  std::vector<double> values(std::begin(specials), std::end(specials));
  for (int i = 0; i < 40; ++i) values.push_back(u(rng));
  for (double a : values)
    for (double b : values) {
      same_bits(bin("+", a, b), a + b);
      same_bits(bin("-", a, b), a - b);
      same_bits(bin("*", a, b), a * b);
      same_bits(bin("^", a, b), std::pow(a, b));
      // -0.0 equals 0.0, so both zeros are refused as divisors where C++ would give an infinity or
      // NaN. A NaN divisor takes the other branch.
      if (b == 0.0) {
        EXPECT_FALSE(bin("/", a, b).has_value());
        EXPECT_FALSE(bin("%", a, b).has_value());
      } else {
        same_bits(bin("/", a, b), a / b);
        same_bits(bin("%", a, b), std::fmod(a, b));
      }
      // With a NaN operand neither "<" nor ">=" gives a result, so one cannot be replaced by the
      // negation of the other.
      bool lt = base_apply(g, "<", {"f64", "f64", "Unit"}, {base_f(a), base_f(b)}).has_value();
      EXPECT_EQ(lt, a < b);
      bool ge = base_apply(g, ">=", {"f64", "f64", "Unit"}, {base_f(a), base_f(b)}).has_value();
      EXPECT_EQ(ge, a >= b);
    }
}

TEST(EgraphBaseSorts, F64EdgeCases) {
  EGraph g = new_egraph();
  auto bin = [&](const char* op, double a, double b) {
    return f64_of(*base_apply(g, op, {"f64", "f64", "f64"}, {base_f(a), base_f(b)}));
  };
  auto un = [&](const char* op, double a) { return *base_apply(g, op, {"f64", "f64"}, {base_f(a)}); };
  EXPECT_EQ(bin("%", 5.5, 2.0), 1.5);
  // The remainder takes the sign of the dividend, as fmod does: -5.5 is -2 * 2.0 - 1.5.
  EXPECT_EQ(bin("%", -5.5, 2.0), -1.5);
  EXPECT_EQ(bin("%", 5.5, -2.0), 1.5);
  EXPECT_EQ(bin("^", 2.0, 10.0), 1024.0);
  // A power with no real result is NaN, not a missing value.
  EXPECT_TRUE(std::isnan(bin("^", -1.0, 0.5)));
  // The words are compared, since == on doubles would take 0.0 for -0.0.
  EXPECT_EQ(un("neg", 0.0), base_f(-0.0));
  EXPECT_EQ(un("abs", -0.0), base_f(0.0));
  EXPECT_EQ(un("neg", std::nan("")).bits >> 63, 1u);  // the sign bit of a NaN flips too
  EXPECT_FALSE(base_apply(g, "<", {"f64", "f64", "Unit"}, {base_f(-0.0), base_f(0.0)}).has_value());
  EXPECT_TRUE(base_apply(g, "<=", {"f64", "f64", "Unit"}, {base_f(-0.0), base_f(0.0)}).has_value());
  // For two zeros "min" returns its second argument, so swapping the operands changes the stored
  // bits.
  EXPECT_EQ(base_f(bin("min", 0.0, -0.0)), base_f(-0.0));
  EXPECT_EQ(base_f(bin("min", -0.0, 0.0)), base_f(0.0));
  // If one operand is NaN, the other one is returned, whichever side it is on.
  EXPECT_EQ(bin("min", std::nan(""), 1.0), 1.0);
  EXPECT_EQ(bin("min", 1.0, std::nan("")), 1.0);
  EXPECT_EQ(bin("max", std::nan(""), 1.0), 1.0);
  auto to_i = [&](double a) { return i64_of(*base_apply(g, "to-i64", {"f64", "i64"}, {base_f(a)})); };
  // Conversion truncates toward zero, clamps to the i64 range and turns NaN into 0. A bare C++
  // cast of 1e19 or NaN would be undefined, so these cases need their own handling.
  EXPECT_EQ(to_i(2.9), 2);
  EXPECT_EQ(to_i(-2.9), -2);
  EXPECT_EQ(to_i(1e19), INT64_MAX);
  EXPECT_EQ(to_i(-1e19), INT64_MIN);
  EXPECT_EQ(to_i(HUGE_VAL), INT64_MAX);
  EXPECT_EQ(to_i(std::nan("")), 0);
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
  EXPECT_EQ(f64_of(*base_apply(g, "to-f64", {"i64", "f64"}, {base_i((int64_t{1} << 53) + 1)})), 9007199254740992.0);
  struct F64TextCase {
    double v;
    const char* text;
  };
  // Plain notation reaches from 1e-4 to just below 1e16, with `.0` added to whole numbers; beyond
  // that the exponent form is used. Literal::to_string differs: it writes 1e18 out in full.
  const F64TextCase texts[] = {{1.0, "1.0"},       {1e16, "1e16"},   {1e-4, "0.0001"}, {1e-5, "1e-5"},
                               {0.1, "0.1"},       {-0.0, "-0.0"},   {0.0, "0.0"},     {100.0, "100.0"},
                               {1e15, "1000000000000000.0"},        {1.5e-7, "1.5e-7"}, {-HUGE_VAL, "-inf"},
                               {std::nan(""), "NaN"}, {2.5e20, "2.5e20"}, {123.456, "123.456"}};
  for (const auto& c : texts)
    EXPECT_EQ(base_text(*base_apply(g, "to-string", {"f64", "String"}, {base_f(c.v)})), c.text) << c.v;
  // Doubles are 2 apart just below 1e16, so this one is 9999999999999998. It must not be rounded
  // up into the exponent form.
  double below = std::nextafter(1e16, 0.0);
  std::string t = base_text(*base_apply(g, "to-string", {"f64", "String"}, {base_f(below)}));
  EXPECT_EQ(t, "9999999999999998.0");
}

TEST(EgraphBaseSorts, StringsBoolsAndEquality) {
  EGraph g = new_egraph();
  // "+" on strings takes a varying number of arguments, so the sort list is sized to fit: one
  // String for each argument and one for the result.
  auto cat = [&](std::vector<Value> args) {
    std::vector<const char*> sorts(args.size() + 1, "String");
    return base_text(*base_apply(g, "+", sorts, args));
  };
  EXPECT_EQ(cat({}), "");
  EXPECT_EQ(cat({base_s("ab")}), "ab");
  EXPECT_EQ(cat({base_s("ab"), base_s(""), base_s("c")}), "abc");
  auto rep = [&](const char* s, const char* p, const char* r) {
    return *base_apply(g, "replace", {"String", "String", "String", "String"}, {base_s(s), base_s(p), base_s(r)});
  };
  // The search goes from left to right and resumes after each match, so the first two letters
  // become `b` and the last `a` stays.
  EXPECT_EQ(base_text(rep("aaa", "aa", "b")), "ba");
  EXPECT_EQ(base_text(rep("abc", "", "-")), "-a-b-c-");
  EXPECT_EQ(base_text(rep("", "", "x")), "x");
  // Compared as Values: with no match, the result is the same interned string.
  EXPECT_EQ(rep("abc", "x", "y"), base_s("abc"));
  EXPECT_EQ(base_text(rep("abab", "ab", "")), "");
  auto b = [&](const char* op, std::vector<Value> args) {
    std::vector<const char*> sorts(args.size() + 1, "bool");
    return base_apply(g, op, sorts, args)->bits;
  };
  for (uint64_t x : {0u, 1u}) EXPECT_EQ(b("=>", {Value{0}, Value{x}}), 1u);
  EXPECT_EQ(b("=>", {Value{1}, Value{0}}), 0u);
  EXPECT_EQ(b("xor", {Value{1}, Value{1}}), 0u);
  EXPECT_EQ(b("xor", {Value{1}, Value{0}}), 1u);
  EXPECT_EQ(b("not", {Value{2}}), 0u);  // any non-zero word reads as true
  auto ne = [&](Value x, Value y) { return base_apply(g, "!=", {"i64", "i64", "Unit"}, {x, y}).has_value(); };
  EXPECT_TRUE(ne(base_i(1), base_i(2)));
  EXPECT_FALSE(ne(base_i(5), base_i(5)));
  auto veq = [&](Value x, Value y) { return base_apply(g, "value-eq", {"f64", "f64", "Unit"}, {x, y}).has_value(); };
  // "value-eq" compares words, not numbers. The two zeros differ although Literal equality joins
  // them, and a NaN equals itself when the bits are the same.
  EXPECT_FALSE(veq(base_f(0.0), base_f(-0.0)));
  EXPECT_TRUE(veq(base_f(std::nan("")), base_f(std::nan(""))));
  EXPECT_TRUE(base_apply(g, "value-eq", {"String", "String", "Unit"}, {base_s("a"), base_s("a")}).has_value());
}

TEST(EgraphBaseSorts, TermsAndBrokenInvariants) {
  EGraph g = new_egraph();
  TermDag dag;
  SortRef i64 = g.type_info.sorts.at(InternedSymbol("i64"));
  Extractor extractor(g, dag);
  auto t1 = i64->extract_term(g, base_i(-5), extractor, dag);
  auto t2 = i64->extract_term(g, base_i(-5), extractor, dag);
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->first, 1u);
  // The same value must lead to the same term in the dag, not to a second copy.
  EXPECT_EQ(t1->second, t2->second);
  EXPECT_EQ(dag.to_text(t1->second), "-5");
  SortRef str = g.type_info.sorts.at(InternedSymbol("String"));
  EXPECT_EQ(dag.to_text(str->extract_term(g, base_s("a\"b"), extractor, dag)->second), "\"a\"b\"");
  // The word 0 stands for no string here, so extraction has to stop instead of writing some text.
  EXPECT_THROW(str->extract_term(g, Value{0}, extractor, dag), EngineStop);
  for (const auto& [name, s] : g.type_info.sorts) {
    EXPECT_FALSE(s->is_eq_sort() || s->is_container() || s->holds_eq_values());
    // The same word is given to each sort, whatever it would mean there. None of them may report a
    // change or a contained value, as none holds references into the union-find.
    Value v = base_i(3);
    EXPECT_FALSE(s->canonicalize_value(v, g.union_find));
    EXPECT_TRUE(s->contained_values(v).empty());
  }
  // A primitive given the wrong number of values stops with the fixed text.
  const PrimitiveRef& plus = g.type_info.primitives_of(InternedSymbol("+"))[1];
  // The overload above is chosen by position, so it depends on the order in which primitives_of
  // lists "+". It must be one that refuses a single argument, which the String form accepts.
  std::vector<Value> one{base_i(1)};
  try {
    // Sorts and engine are passed empty, so the count has to be checked before either is used.
    plus->apply(one, {}, nullptr, nullptr);
    FAIL();
  } catch (const EngineStop& stop) {
    EXPECT_STREQ(stop.what(), "wrong number of arguments");
  }
  // Registering i64 where no Unit sort exists stops with the missing sort's type path.
  TypeEnvironment bare;
  // Sorts have to be added in order of need: i64 comparisons such as "<" return Unit, so Unit must
  // be there first.
  try {
    (void)bare.add_sort(std::make_shared<I64Sort>(), Span());
    FAIL();
  } catch (const EngineStop& stop) {
    EXPECT_STREQ(stop.what(), "Failed to lookup sort: brisel::sort::unit::UnitSort");
  }
}

}  // namespace talvoro::egraph::sort_base_test
