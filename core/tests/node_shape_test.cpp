// Node shape queries: the pattern shape of a node and the unary-symbol application test.
#include <gtest/gtest.h>

#include <string>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/node_shape.hpp"
#include "kernel/pool.hpp"

namespace talvoro::node_shape_test {
namespace {

// googletest builds a new fixture object for each test, so every test has its own pool and ids
// must not be carried from one to another.
struct Shapes : ::testing::Test {
  ExprPool p;
  ExprId sym(const std::string& name) { return p.intern(node::Symbol{name, Domain::Real, true}); }
  // Interns the node directly with the arguments as given, which lets the tests build f() and f(x,
  // x) as well as ordinary calls.
  ExprId fn(const std::string& name, IdList args) { return p.intern(node::Func{name, std::move(args)}); }
};

TEST_F(Shapes, SymbolsByTheirFirstCharacter) {
  // Only the first character counts: "xs_1" is a wildcard despite its underscore and digit, while
  // "_x" is not despite its x. The empty name has no first character and is a literal.
  const struct {
    const char* name;
    bool wildcard;
  } cases[] = {
      {"x", true},       {"xs_1", true},   {"α", true},  {"é", true},   {"ß", true},
      {"ª", true},       // Other_Lowercase: lower case without an upper-case mapping
      {"𝑎", true},       // mathematical italic small a, outside the basic plane
      {"X", false},      {"Ω", false},     {"_x", false}, {"", false},   {"1x", false},
      {"ǅ", false},      // title case is not lower case
      {"中", false},     {"∞", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const PatternShape s = pattern_shape(p, sym(k.name));
    if (k.wildcard) {
      // The wildcard carries the whole name, not just the character that decided the case.
      EXPECT_EQ(s, PatternShape(shape::Wildcard{k.name}));
    } else {
      EXPECT_EQ(s, PatternShape(shape::Literal{}));
    }
  }
}

TEST_F(Shapes, OperatorsCarryTheirOperandsAndOtherKindsAreLiterals) {
  const ExprId x = sym("x"), y = sym("y");
  const ExprId two = expr_from_i64(p, 2);
  const ExprId prod = mul(p, {two, x});
  // The expected operands are read back from the pool, so the test doesn't depend on the order in
  // which mul keeps them. The sum below is treated the same way.
  const auto stored = p.args(prod);
  EXPECT_EQ(pattern_shape(p, prod), PatternShape(shape::Mul{IdList(stored.begin(), stored.end())}));
  const ExprId sum = add(p, {y, x});
  const auto summands = p.args(sum);
  EXPECT_EQ(pattern_shape(p, sum), PatternShape(shape::Add{IdList(summands.begin(), summands.end())}));
  EXPECT_EQ(pattern_shape(p, pow(p, x, two)), PatternShape(shape::Pow{x, two}));
  // Function arguments are compared in the order written, y before x.
  EXPECT_EQ(pattern_shape(p, fn("f", {y, x})), PatternShape(shape::Func{"f", {y, x}}));

  // Several of these nodes have operands of their own, such as the comparison, the quantifiers and
  // the piecewise expression, but their shape exposes none of them.
  const ExprId literals[] = {
      two,
      float_from_f64(p, 53, 2.0),
      rational_to_expr(p, BigRat::from_i64(1, 2)),
      pred_lt(p, x, y),
      forall(p, x, pred_true(p)),
      exists(p, x, pred_true(p)),
      big_o(p, x),
      piecewise(p, {{pred_lt(p, x, y), x}}, y),
      p.intern(node::RootSum{x, y, y}),
  };
  for (ExprId id : literals) EXPECT_EQ(pattern_shape(p, id), PatternShape(shape::Literal{})) << id;
}

TEST_F(Shapes, UnarySymbolApplication) {
  const ExprId x = sym("x");
  const ExprId two = expr_from_i64(p, 2);
  const auto found = unary_symbol_application(p, fn("sin", {x}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, "sin");
  EXPECT_EQ(found->second, "x");
  // The single argument must itself be a symbol: sin(2x) and sin(2) both fail. The cases after
  // them fail on two arguments, on none, and on a bare symbol that is no application.
  EXPECT_FALSE(unary_symbol_application(p, fn("sin", {mul(p, {two, x})})));
  EXPECT_FALSE(unary_symbol_application(p, fn("sin", {two})));
  EXPECT_FALSE(unary_symbol_application(p, fn("f", {x, x})));
  EXPECT_FALSE(unary_symbol_application(p, fn("f", {})));
  EXPECT_FALSE(unary_symbol_application(p, x));
}

// Nothing has been interned by this test, so 12345 is not an id it got from the pool. Both queries
// must throw instead of answering Literal or an empty result, which would look like an ordinary
// non-match.
TEST_F(Shapes, ForeignIdIsAFatalAssertion) {
  EXPECT_THROW(pattern_shape(p, 12345), FatalAssertion);
  EXPECT_THROW(unary_symbol_application(p, 12345), FatalAssertion);
}

}  // namespace
}  // namespace talvoro::node_shape_test
