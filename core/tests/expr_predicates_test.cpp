/*
 * Puts small yes/no and lookup questions to hand-built expression nodes and compares the answers
 * with fixed expectations. Each test builds its nodes in its own ExprBuilder, so an id has meaning
 * only within that test's pool, and comparing ids is enough to compare expressions there. The
 * budget stack and the pending error slot live outside the pool, so the last test clears the slot
 * before its walk and pops its budget afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "budget/budget.hpp"
#include "expr_builder.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/unicode_properties.hpp"

namespace talvoro::expr_predicates_test {
using talvoro::test_support::ExprBuilder;

namespace {

// 1 + 2^e at `prec` bits.
ExprId predicates_one_plus_power_of_two(ExprBuilder& b, long e, std::uint32_t prec) {
  // A power of two is exact at any precision, so only the addition can round. 1 + 2^-80 needs 81
  // significant bits and is therefore held exactly at 200.
  BigFloat f(prec);
  mpfr_set_ui_2exp(f.get(), 1, e, MPFR_RNDN);
  mpfr_add_ui(f.get(), f.get(), 1, MPFR_RNDN);
  return b.pool.intern(node::Float{std::move(f)});
}

}  // namespace

TEST(ExprPredicates, ConjugatesSignsAndSmallValues) {
  ExprBuilder b;
  const ExprId z = b.sym("z", Domain::Complex), w = b.sym("w", Domain::Complex);
  const ExprId q = b.rat(3, 4);
  EXPECT_EQ(simple_conjugate(b.pool, q), q);
  EXPECT_EQ(simple_conjugate(b.pool, b.fn("conjugate", {z})), z);
  // The conjugate wrapper is undone only with one argument. A complex symbol on its own gives
  // nullopt too, so the caller learns that no simple form exists.
  EXPECT_EQ(simple_conjugate(b.pool, b.fn("conjugate", {z, w})), std::nullopt);
  EXPECT_EQ(simple_conjugate(b.pool, z), std::nullopt);

  EXPECT_TRUE(equals_one_numerically(b.pool, b.num(1)));
  EXPECT_FALSE(equals_one_numerically(b.pool, b.num(-1)));
  EXPECT_TRUE(equals_one_numerically(b.pool, b.flt(1.0)));
  // 1 + 2^-80 at 200 bits rounds to the double 1.0.
  EXPECT_TRUE(equals_one_numerically(b.pool, predicates_one_plus_power_of_two(b, -80, 200)));
  // A double near 1 resolves steps of 2^-52, so 2^-40 survives the conversion and the value stays
  // different from 1.
  EXPECT_FALSE(equals_one_numerically(b.pool, predicates_one_plus_power_of_two(b, -40, 200)));
  EXPECT_FALSE(equals_one_numerically(b.pool, b.flt(1.5)));

  ExprPool& p = b.pool;
  const ExprId big = integer_to_expr(p, *BigInt::parse_decimal("1180591620717411303424"));  // 2^70
  // The low 64 bits of 2^70 are all zero, so a check that truncated the integer to a machine word
  // would wrongly report 0.
  EXPECT_FALSE(is_small_integer_value(p, big, 0));
  EXPECT_TRUE(is_small_integer_value(p, b.num(0), 0));
  EXPECT_TRUE(is_small_integer_value(p, b.num(-7), -7));
  EXPECT_FALSE(is_small_integer_value(p, b.rat(1, 2), 0));

  EXPECT_TRUE(is_positive_symbol(p, b.sym("p", Domain::Positive)));
  // NonNegative admits zero, which is not enough for a strictly positive symbol.
  EXPECT_FALSE(is_positive_symbol(p, b.sym("n", Domain::NonNegative)));
  EXPECT_TRUE(is_positive_exact_number(p, big));
  EXPECT_TRUE(is_positive_exact_number(p, b.rat(1, 3)));
  // A float is not an exact number, even when its value is the whole number 2.
  EXPECT_FALSE(is_positive_exact_number(p, b.flt(2.0)));
  EXPECT_FALSE(is_positive_exact_number(p, b.num(0)));

  EXPECT_TRUE(is_negative_number(p, b.flt(-0.5)));
  // NaN compares false with zero, so it does not count as negative.
  EXPECT_FALSE(is_negative_number(p, b.flt(std::nan(""))));
  EXPECT_TRUE(is_negative_number(p, b.rat(-1, 2)));
  EXPECT_FALSE(is_negative_number(p, b.sym("x")));
}

TEST(ExprPredicates, LowercaseSymbolsAndTheUnicodeTables) {
  ExprBuilder b;
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.sym("alpha"), false));
  // The last argument admits names longer than one letter: the same symbol is refused one line
  // above without it.
  EXPECT_TRUE(is_lowercase_symbol(b.pool, b.sym("alpha"), true));
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.sym("Alpha"), true));
  // The digit after the first letter does no harm here, while a leading underscore, as in "_x"
  // below, is refused.
  EXPECT_TRUE(is_lowercase_symbol(b.pool, b.sym("ß1"), true));
  EXPECT_TRUE(is_lowercase_symbol(b.pool, b.sym("ω"), true));
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.sym("Ω"), true));
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.sym("_x"), true));
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.sym(""), true));
  EXPECT_FALSE(is_lowercase_symbol(b.pool, b.num(3), true));

  EXPECT_TRUE(is_alphabetic_code_point(U'é'));
  EXPECT_TRUE(is_alphabetic_code_point(U'ℝ'));
  EXPECT_FALSE(is_alphabetic_code_point(U'₁'));
  EXPECT_TRUE(is_numeric_code_point(U'₁'));
  EXPECT_TRUE(is_numeric_code_point(U'٣'));
  EXPECT_FALSE(is_numeric_code_point(U'x'));

  // Malformed UTF-8: an overlong form, a surrogate, a cut-off sequence.
  for (std::string_view bad : {std::string_view("\xC0\xAF"), std::string_view("\xED\xA0\x80"), std::string_view("\xE2\x82")}) {
    std::size_t i = 0;
    EXPECT_FALSE(utf8_next_code_point(bad, i)) << bad.size();
    // A failed decode leaves the index where it was, so the caller still knows where the bad
    // sequence starts.
    EXPECT_EQ(i, 0u);
  }
  std::size_t i = 0;
  EXPECT_EQ(utf8_next_code_point("ℝx", i), U'ℝ');
  // ℝ takes three bytes in UTF-8, so the index stops on the x.
  EXPECT_EQ(i, 3u);
}

TEST(ExprPredicates, EgraphHeadsAndNames) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), y = b.sym("y");
  EXPECT_TRUE(is_egraph_head(b.pool, b.fn("f", {x})));
  EXPECT_TRUE(is_egraph_head(b.pool, b.fn("sqrt", {x})));
  EXPECT_TRUE(is_egraph_head(b.pool, b.fn("f_2", {x})));
  EXPECT_FALSE(is_egraph_head(b.pool, b.fn("my-f", {x})));
  // Function heads are accepted with one argument only, and a hyphen in the name, as in the check
  // above, also rules them out.
  EXPECT_FALSE(is_egraph_head(b.pool, b.fn("f", {x, y})));
  EXPECT_FALSE(is_egraph_head(b.pool, b.fn("", {x})));
  EXPECT_TRUE(is_egraph_head(b.pool, b.pw(x, y)));
  EXPECT_FALSE(is_egraph_head(b.pool, x));
  EXPECT_EQ(elem_fn_egraph_name("log"), "Log");
  EXPECT_EQ(elem_fn_egraph_name("tan"), std::nullopt);
  EXPECT_EQ(elem_fn_egraph_name("Sin"), std::nullopt);
  EXPECT_EQ(symbol_name_or_x(b.pool, b.num(3)), "x");
  EXPECT_EQ(symbol_name_or_empty(b.pool, b.num(3)), "");
  EXPECT_EQ(symbol_name_or_x(b.pool, y), "y");
  // The factors come back in stored order, y before x, not sorted.
  EXPECT_EQ(as_mul_factors(b.pool, b.prod({y, x})), (IdList{y, x}));
  EXPECT_EQ(as_mul_factors(b.pool, x), std::nullopt);
}

TEST(ExprPredicates, WalkersOverSumsProductsPowersAndArguments) {
  ExprBuilder b;
  const ExprId x = b.sym("x"), y = b.sym("y");
  EXPECT_TRUE(contains_sin_or_cos(b.pool, b.fn("exp", {b.prod({b.num(2), b.fn("sin", {x})})})));
  EXPECT_FALSE(contains_sin_or_cos(b.pool, b.fn("tan", {x})));
  // The sine sits in a piecewise branch, which this walk does not enter.
  EXPECT_FALSE(contains_sin_or_cos(b.pool, b.piecewise({{b.pred(PredicateKind::Gt, {x, b.num(0)}), b.fn("sin", {x})}}, x)));
  EXPECT_TRUE(contains_sin_or_cos(b.pool, b.pw(x, b.fn("cos", {y}))));

  // 1/x + y^(-1/2) * (x + 1)^-2: the bases in walk order.
  const ExprId xp1 = b.sum({x, b.num(1)});
  const ExprId e = b.sum({b.pw(x, b.num(-1)), b.prod({b.pw(y, b.rat(-1, 2)), b.pw(xp1, b.num(-2))})});
  IdList bases;
  EXPECT_TRUE(collect_denominator_bases(b.pool, e, bases));
  EXPECT_EQ(bases, (IdList{x, y, xp1}));
  bases.clear();
  // The exponent is negative but inexact, so x is not collected. The walk still returns true
  // because it ran to its end.
  EXPECT_TRUE(collect_denominator_bases(b.pool, b.pw(x, b.flt(-0.5)), bases));
  EXPECT_TRUE(bases.empty());
  // A base met through two parents counts twice, and one nested in a base is found after it.
  const ExprId inv = b.pw(b.sum({y, b.pw(x, b.num(-3))}), b.num(-1));
  bases.clear();
  EXPECT_TRUE(collect_denominator_bases(b.pool, b.prod({inv, inv}), bases));
  // Each visit to inv yields the sum y + x^-3 and then x, so the list is sum, x, sum, x.
  EXPECT_EQ(bases.size(), 4u);
  EXPECT_EQ(bases[1], x);

  EXPECT_TRUE(has_zero_to_negative_power(b.pool, b.sum({b.pw(b.num(0), b.num(-1)), x})));
  EXPECT_FALSE(has_zero_to_negative_power(b.pool, b.pw(b.num(0), b.num(2))));
  // Only the exact negative exponent counts, as with the collector above.
  EXPECT_FALSE(has_zero_to_negative_power(b.pool, b.pw(b.num(0), b.flt(-0.5))));
}

TEST(ExprPredicates, DenominatorWalkStopsUnderItsBudget) {
  // 2^40 tree positions in 40 distinct nodes: the walk must stop, not run for ever.
  ExprBuilder b;
  ExprId e = b.pw(b.sym("x"), b.num(-1));
  // Interning gives one new node per round, while the tree read from the root doubles: after 3
  // rounds it already has 8 leaves.
  for (int i = 0; i < 40; ++i) e = b.prod({e, e});
  budget_push(Budget{.max_steps = 50});
  // Cleared first, so the error found at the end must come from this walk.
  pending_budget_error_slot().reset();
  IdList bases;
  EXPECT_FALSE(collect_denominator_bases(b.pool, e, bases));
  budget_pop();
  ASSERT_TRUE(take_pending_budget_error().has_value());
}

}  // namespace talvoro::expr_predicates_test
