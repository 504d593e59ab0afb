// The BigInt and BigRat sorts: primitives against tables made with Python's int and Fraction,
// the stores, the bounded results, and the written terms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "core.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "sort/bignum.hpp"
#include "sort/builtin.hpp"

namespace talvoro::egraph::sort_bignum_test {

namespace {

// The text must be a valid decimal number, because the result of from_decimal is dereferenced at
// once.
Value bignum_int(std::string_view text) { return bigint_store(*BigInt::from_decimal(text)); }

// Takes `n/d` or a plain integer. mpq_set_str does not reduce, and GMP arithmetic and comparison
// expect reduced fractions with a positive denominator. Without mpq_canonicalize, 4/6 and 2/3
// could also be stored as two different values.
Value bignum_rat(std::string_view text) {
  BigRat r;
  std::string s(text);
  EXPECT_EQ(mpq_set_str(r.get(), s.c_str(), 10), 0) << text;
  mpq_canonicalize(r.get());
  return bigrat_store(std::move(r));
}

std::string bignum_int_text(Value v) { return bigint_load(v).to_string(); }

// The denominator is written even when it is 1, so 7 becomes `7/1`. The expected texts use this
// form, whereas mpq_get_str would drop the `/1`.
std::string bignum_rat_text(Value v) {
  const BigRat& r = bigrat_load(v);
  BigInt n, d;
  mpz_set(n.get(), mpq_numref(r.get()));
  mpz_set(d.get(), mpq_denref(r.get()));
  return n.to_string() + "/" + d.to_string();
}

// The last sort name is the result's. The name must belong to a primitive, since h.primitive() is
// read without a check, and an empty result is passed on to the caller.
std::optional<Value> bignum_apply(EGraph& g, const char* name, std::vector<const char*> sort_names,
                                  std::vector<Value> args) {
  std::vector<SortRef> sorts;
  for (const char* s : sort_names) sorts.push_back(g.type_info.sorts.at(InternedSymbol(s)));
  CallHead h = resolve_call_head(InternedSymbol(name), sorts, g.type_info);
  const SpecializedPrimitive& p = h.primitive();
  return p.primitive->apply(args, p.input, p.output, &g);
}

// A row is an operation, two operands and the expected result. Lines without exactly four fields
// are skipped silently, so a unary operation still needs a filler as its second operand. A file
// that cannot be opened records a failure and gives no rows.
std::vector<std::vector<std::string>> bignum_read_table(const char* file) {
  std::ifstream in(std::string(TALVORO_EGRAPH_TEST_DATA) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> f;
    std::string w;
    while (ss >> w) f.push_back(w);
    if (f.size() == 4) rows.push_back(f);
  }
  return rows;
}

}  // namespace

TEST(EgraphBigInt, AgainstPythonIntegers) {
  EGraph g = new_egraph();
  auto rows = bignum_read_table("bigint_table.txt");
  // This stops the test if the table is missing or if too many of its lines were skipped; the loop
  // would otherwise pass without testing anything.
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    const std::string& op = r[0];
    std::optional<Value> got;
    // The operation decides the sorts. Shift counts are i64 and go through std::stoll, so the
    // table's counts must fit that type, while other second operands may have any length.
    if (op == "<<" || op == ">>") {
      got = bignum_apply(g, op.c_str(), {"BigInt", "i64", "BigInt"}, {bignum_int(r[1]), i64_value(std::stoll(r[2]))});
    } else if (op == "not-Z" || op == "bits") {
      got = bignum_apply(g, op.c_str(), {"BigInt", "BigInt"}, {bignum_int(r[1])});
    } else if (op == "<" || op == "<=") {
      got = bignum_apply(g, op.c_str(), {"BigInt", "BigInt", "Unit"}, {bignum_int(r[1]), bignum_int(r[2])});
    } else if (op == "bool-=") {
      got = bignum_apply(g, op.c_str(), {"BigInt", "BigInt", "bool"}, {bignum_int(r[1]), bignum_int(r[2])});
    } else {
      got = bignum_apply(g, op.c_str(), {"BigInt", "BigInt", "BigInt"}, {bignum_int(r[1]), bignum_int(r[2])});
    }
    std::string line = r[0] + " " + r[1] + " " + r[2];
    // The last field names the outcome: `none` for no result, `unit` for a comparison that holds,
    // `true` or `false` for a bool word, and otherwise the number itself. A comparison that does
    // not hold is thus listed as `none`.
    if (r[3] == "none") {
      EXPECT_FALSE(got.has_value()) << line;
    } else if (r[3] == "unit") {
      EXPECT_TRUE(got.has_value()) << line;
    } else if (r[3] == "true" || r[3] == "false") {
      ASSERT_TRUE(got.has_value()) << line;
      EXPECT_EQ(got->bits, r[3] == "true" ? 1u : 0u) << line;
    } else {
      ASSERT_TRUE(got.has_value()) << line;
      EXPECT_EQ(bignum_int_text(*got), r[3]) << line;
    }
  }
}

TEST(EgraphBigInt, EdgeCasesStoreAndTerms) {
  EGraph g = new_egraph();
  auto z = [&](const char* op, std::vector<Value> args) {
    std::vector<const char*> sorts(args.size() + 1, "BigInt");
    return bignum_apply(g, op, sorts, args);
  };
  EXPECT_EQ(bignum_int_text(*bignum_apply(g, "bigint", {"i64", "BigInt"}, {i64_value(INT64_MIN)})),
            "-9223372036854775808");
  EXPECT_FALSE(z("/", {bignum_int("5"), bignum_int("0")}).has_value());
  EXPECT_FALSE(z("%", {bignum_int("5"), bignum_int("0")}).has_value());
  EXPECT_EQ(bignum_int_text(*z("/", {bignum_int("0"), bignum_int("5")})), "0");
  auto shift = [&](const char* op, const char* a, int64_t k) {
    return bignum_apply(g, op, {"BigInt", "i64", "BigInt"}, {bignum_int(a), i64_value(k)});
  };
  // Right shifts round toward minus infinity, as if the sign bit were repeated without end.
  // However far -1 is shifted it stays -1, and -3 >> 1 is -2, not -1.
  EXPECT_EQ(bignum_int_text(*shift(">>", "-1", 100)), "-1");
  EXPECT_EQ(bignum_int_text(*shift("<<", "1", 64)), "18446744073709551616");
  EXPECT_EQ(bignum_int_text(*shift(">>", "-3", 1)), "-2");
  // The limit is on the size of the result, not on the count, so zero may be shifted by any amount
  // tried here.
  EXPECT_EQ(bignum_int_text(*shift("<<", "0", INT64_MAX)), "0");
  // Results beyond 2^24 bits give no result instead of exhausting memory.
  EXPECT_FALSE(shift("<<", "1", int64_t{1} << 24).has_value());
  // 1 << k has k + 1 bits, so this count gives exactly 2^24 bits, the most that is allowed. One
  // more is refused above.
  EXPECT_TRUE(shift("<<", "1", (int64_t{1} << 24) - 1).has_value());
  // Two bits plus INT64_MAX is past the i64 range, so the size check must not wrap around to a
  // small number.
  EXPECT_FALSE(shift("<<", "3", INT64_MAX).has_value());
  // A negative count stops the engine with a text that names the direction. The i64 shifts differ:
  // there it merely gives no result.
  for (const char* op : {"<<", ">>"}) {
    try {
      shift(op, "1", -1);
      FAIL() << op;
    } catch (const EngineStop& stop) {
      EXPECT_EQ(std::string(stop.what()),
                std::string("attempt to shift ") + (op[0] == '<' ? "left" : "right") + " with negative");
    }
  }
  // "bits" counts the binary digits of the magnitude without the sign: none for 0, eight for 255
  // and nine for 256, so also for -256.
  EXPECT_EQ(bignum_int_text(*z("bits", {bignum_int("0")})), "0");
  EXPECT_EQ(bignum_int_text(*z("bits", {bignum_int("255")})), "8");
  EXPECT_EQ(bignum_int_text(*z("bits", {bignum_int("-256")})), "9");
  // The complement of x is -x - 1, as in two's complement without a fixed width.
  EXPECT_EQ(bignum_int_text(*z("not-Z", {bignum_int("0")})), "-1");
  EXPECT_EQ(bignum_int_text(*z("not-Z", {bignum_int("-1")})), "0");
  EXPECT_EQ(bignum_apply(g, "bool-<", {"BigInt", "BigInt", "bool"}, {bignum_int("2"), bignum_int("1")})->bits, 0u);
  auto from = [&](const char* t) {
    return bignum_apply(g, "from-string", {"String", "BigInt"}, {string_value(InternedSymbol(t))});
  };
  // Underscores may stand between digits and one sign may lead. Minus zero becomes plain zero,
  // which has a single stored form.
  EXPECT_EQ(bignum_int_text(*from("12_34")), "1234");
  EXPECT_EQ(bignum_int_text(*from("+5")), "5");
  EXPECT_EQ(bignum_int_text(*from("-0")), "0");
  // Refused texts give no result and do not stop the engine. A sign without digits, a second sign,
  // a blank at either end, a leading underscore, an exponent and a hexadecimal prefix are all
  // turned down.
  for (const char* bad : {"-", "+", " 1", "1e3", "", "-+1", "++1", "_1", "1 ", "0x10"})
    EXPECT_FALSE(from(bad).has_value()) << bad;
  // Storing the same number twice gives the same value; to-string reads back through from-string.
  Value big = bignum_int("-123456789012345678901234567890");
  EXPECT_EQ(bignum_int("-123456789012345678901234567890"), big);
  Value text = *bignum_apply(g, "to-string", {"BigInt", "String"}, {big});
  // Words are compared, so the round trip must end at the stored number it began with, not merely
  // at an equal text.
  EXPECT_EQ(*bignum_apply(g, "from-string", {"String", "BigInt"}, {text}), big);
  TermDag dag;
  Extractor ex(g, dag);
  auto t = g.type_info.sorts.at(InternedSymbol("BigInt"))->extract_term(g, bignum_int("-12"), ex, dag);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->first, 1u);
  // A BigInt is written as a call that rebuilds it from a string. Bare digits would not do: the
  // reader turns them into an i64, or into a Float when they are too large.
  EXPECT_EQ(dag.to_text(t->second), "(from-string \"-12\")");
}

TEST(EgraphBigRat, AgainstPythonFractions) {
  EGraph g = new_egraph();
  auto rows = bignum_read_table("bigrat_table.txt");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    const std::string& op = r[0];
    std::string line = r[0] + " " + r[1] + " " + r[2];
    std::optional<Value> got;
    if (op == "to-f64") {
      got = bignum_apply(g, "to-f64", {"BigRat", "f64"}, {bignum_rat(r[1])});
      ASSERT_TRUE(got.has_value());
      double want = r[3] == "inf" ? HUGE_VAL : r[3] == "-inf" ? -HUGE_VAL : std::strtod(r[3].c_str(), nullptr);
      // The bits must agree, so a result that is off by one in the last place fails. GMP's
      // mpq_get_d truncates toward zero, which differs from rounding to nearest.
      EXPECT_EQ(got->bits, f64_value(want).bits) << line << " -> " << r[3];
      continue;
    }
    // Unary operations leave the second operand field unread. The results of "floor", "ceil" and
    // "round" are still BigRat, so whole numbers appear with `/1`.
    if (op == "neg" || op == "abs" || op == "floor" || op == "ceil" || op == "round" || op == "sqrt")
      got = bignum_apply(g, op.c_str(), {"BigRat", "BigRat"}, {bignum_rat(r[1])});
    else if (op == "<" || op == ">=")
      got = bignum_apply(g, op.c_str(), {"BigRat", "BigRat", "Unit"}, {bignum_rat(r[1]), bignum_rat(r[2])});
    else
      got = bignum_apply(g, op.c_str(), {"BigRat", "BigRat", "BigRat"}, {bignum_rat(r[1]), bignum_rat(r[2])});
    if (r[3] == "none") {
      EXPECT_FALSE(got.has_value()) << line;
    } else if (r[3] == "unit") {
      EXPECT_TRUE(got.has_value()) << line;
    } else {
      ASSERT_TRUE(got.has_value()) << line;
      EXPECT_EQ(bignum_rat_text(*got), r[3]) << line;
    }
  }
}

TEST(EgraphBigRat, EdgeCasesStoreAndTerms) {
  EGraph g = new_egraph();
  auto q = [&](const char* op, std::vector<Value> args) {
    std::vector<const char*> sorts(args.size() + 1, "BigRat");
    return bignum_apply(g, op, sorts, args);
  };
  // Turns a missing result into `none`, so the tables below can list it like any other text.
  auto text = [&](std::optional<Value> v) { return v ? bignum_rat_text(*v) : std::string("none"); };
  auto make = [&](const char* n, const char* d) {
    return bignum_apply(g, "bigrat", {"BigInt", "BigInt", "BigRat"}, {bignum_int(n), bignum_int(d)});
  };
  // Fractions are reduced before they are stored, so equal numbers share one Value. The sign moves
  // to the numerator: 6/-4 becomes -3/2, which is also what "numer" and "denom" report.
  EXPECT_EQ(*make("2", "4"), *make("1", "2"));
  EXPECT_EQ(text(make("6", "-4")), "-3/2");
  EXPECT_EQ(text(make("1", "0")), "none");
  EXPECT_EQ(bignum_int_text(*bignum_apply(g, "numer", {"BigRat", "BigInt"}, {*make("6", "-4")})), "-3");
  EXPECT_EQ(bignum_int_text(*bignum_apply(g, "denom", {"BigRat", "BigInt"}, {*make("6", "-4")})), "2");
  EXPECT_EQ(text(q("+", {bignum_rat("1/3"), bignum_rat("1/6")})), "1/2");
  EXPECT_EQ(q("-", {bignum_rat("1/2"), bignum_rat("1/2")}), bignum_rat("0"));
  struct BigRatUnaryCase {
    const char* op;
    const char* a;
    const char* r;
  };
  // "round" takes halves away from zero: 1/2 gives 1 and -1/2 gives -1. "sqrt" needs a positive
  // argument with an exact root, so 9/4 gives 3/2, while 2 and even 0 give nothing. "log" and
  // "cbrt" answer for 1, but "cbrt" of 8 has no result although its root is whole.
  const BigRatUnaryCase unary[] = {
      {"round", "1/2", "1/1"},  {"round", "-1/2", "-1/1"}, {"round", "3/2", "2/1"},   {"round", "2/3", "1/1"},
      {"round", "-4/3", "-1/1"}, {"floor", "-1/2", "-1/1"}, {"ceil", "-1/2", "0/1"},  {"floor", "7", "7/1"},
      {"sqrt", "9/4", "3/2"},   {"sqrt", "2", "none"},      {"sqrt", "0", "none"},    {"sqrt", "-4", "none"},
      {"log", "1", "0/1"},      {"log", "2", "none"},       {"cbrt", "1", "1/1"},     {"cbrt", "8", "none"},
  };
  for (const auto& c : unary) EXPECT_EQ(text(q(c.op, {bignum_rat(c.a)})), c.r) << c.op << " " << c.a;
  struct BigRatPowCase {
    const char* a;
    const char* b;
    const char* r;
  };
  // The exponent must be whole and fit an i64: base 1 works with 2^63 - 1 but not with 2^63. Base
  // 0 is settled earlier, so even 2^64 gives 0. A negative exponent inverts the base, (2/3)^-2 =
  // 9/4, and therefore fails for 0. 2^16777216 would need 2^24 + 1 bits, one over the limit, and
  // so would 1/2 to the power of -16777216.
  const BigRatPowCase pows[] = {
      {"2/3", "3", "8/27"},   {"2/3", "-2", "9/4"},  {"-2", "-3", "-1/8"}, {"0", "0", "1/1"},
      {"0", "-1", "none"},    {"4", "1/2", "none"},  {"0", "18446744073709551616", "0/1"},
      {"1", "9223372036854775808", "none"},          {"1", "9223372036854775807", "1/1"},
      {"-1", "9223372036854775807", "-1/1"},         {"2", "16777216", "none"},
      {"1/2", "-16777216", "none"},                  {"2", "100", "1267650600228229401496703205376/1"},
  };
  for (const auto& c : pows) EXPECT_EQ(text(q("pow", {bignum_rat(c.a), bignum_rat(c.b)})), c.r) << c.a << "^" << c.b;
  EXPECT_TRUE(bignum_apply(g, "<", {"BigRat", "BigRat", "Unit"}, {bignum_rat("1/2"), bignum_rat("2/3")}).has_value());
  EXPECT_FALSE(bignum_apply(g, "<", {"BigRat", "BigRat", "Unit"}, {bignum_rat("2/3"), bignum_rat("2/3")}).has_value());
  EXPECT_TRUE(bignum_apply(g, "<=", {"BigRat", "BigRat", "Unit"}, {bignum_rat("2/3"), bignum_rat("2/3")}).has_value());
  // 4/6 is already reduced when stored, so both operands are the same Value.
  EXPECT_EQ(*q("min", {bignum_rat("2/3"), bignum_rat("4/6")}), bignum_rat("2/3"));
  // rational_to_i64.
  auto r64 = [](const char* t) {
    BigRat r;
    mpq_set_str(r.get(), t, 10);
    mpq_canonicalize(r.get());
    return rational_to_i64(r);
  };
  EXPECT_EQ(*r64("7/2"), 3);
  // Fractions are cut toward zero, where "floor" would give -4.
  EXPECT_EQ(*r64("-7/2"), -3);
  EXPECT_EQ(*r64("0/5"), 0);
  // The range is not symmetric: -2^63 fits an i64, but 2^63 does not and gives no result.
  EXPECT_EQ(*r64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(r64("9223372036854775808").has_value());
  EXPECT_FALSE(r64("1000000000000000000000000000000").has_value());
  // Terms: -7/3 and an integer.
  TermDag dag;
  Extractor ex(g, dag);
  SortRef rat = g.type_info.sorts.at(InternedSymbol("BigRat"));
  // The term is built from two nested BigInt terms. The numerator carries the sign, and zero has
  // the denominator 1.
  EXPECT_EQ(dag.to_text(rat->extract_term(g, bignum_rat("-7/3"), ex, dag)->second),
            "(bigrat (from-string \"-7\") (from-string \"3\"))");
  EXPECT_EQ(dag.to_text(rat->extract_term(g, bignum_rat("0"), ex, dag)->second),
            "(bigrat (from-string \"0\") (from-string \"1\"))");
}

TEST(EgraphBigRat, StoresAreSharedAcrossThreadsAndEngines) {
  // Eight threads intern the same numbers in different orders and get the same values.
  std::vector<std::vector<uint64_t>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 500; ++i) {
        // Even threads count up from 0 and odd ones down from 499, so either kind may be the first
        // to store a given number.
        int k = (t % 2 == 0) ? i : 499 - i;
        BigRat r;
        // `k` stays within 0 to 499, so the product is at most 499001497 and fits an int, and the
        // denominator is at least 7. The two may share a factor, hence the canonicalize call.
        mpq_set_si(r.get(), k * 1000003 - 17, static_cast<unsigned long>(k + 7));
        mpq_canonicalize(r.get());
        // `seen` has its eight lists before the threads start and is not resized, and each thread
        // appends to its own list. No lock is needed for it, and what is shared is the store
        // itself.
        seen[t].push_back(bigrat_store(std::move(r)).bits);
      }
      // Puts the lists of the counting-down threads into rising order, so that equal positions
      // mean equal numbers in the final comparison.
      if (t % 2 == 1) std::reverse(seen[t].begin(), seen[t].end());
    });
  // All threads must be joined before `seen` is read, and before `threads` is destroyed, since
  // destroying a joinable std::thread ends the program.
  for (auto& th : threads) th.join();
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  EGraph a = new_egraph(), b = new_egraph();
  auto third = [](EGraph& g) {
    return bignum_apply(g, "/", {"BigRat", "BigRat", "BigRat"}, {bignum_rat("1"), bignum_rat("3")});
  };
  // The two engines share nothing but the store, so equal words show that it is common to the
  // process and that values may be compared across engines.
  EXPECT_EQ(*third(a), *third(b));
}

}  // namespace talvoro::egraph::sort_bignum_test
