/*
 * Builds small expressions through ExprBuilder, lowers them with to_stablehlo and compares the
 * resulting module text. Most cases pass that text through stablehlo_body and compare whole
 * operation lines, so value numbering and emission order are part of the contract. Input i of the
 * IdList appears as %arg&lt;i&gt;, and x is at position 0 wherever it is an input. A refused
 * expression yields the empty string; when a budget stops the lowering, a pending error is left as
 * well.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "budget/budget.hpp"
#include "emit/stablehlo.hpp"
#include "expr_builder.hpp"

namespace talvoro::stablehlo_test {
using talvoro::test_support::ExprBuilder;

namespace {

// The lines of the function body, without the indentation.
std::vector<std::string> stablehlo_body(const std::string& module) {
  std::vector<std::string> out;
  // Starts on the line after the function header. Without a header the find gives npos, and npos +
  // 1 wraps to 0, so an empty module yields an empty list.
  std::size_t p = module.find('\n', module.find("func.func")) + 1;
  while (p < module.size()) {
    const std::size_t nl = module.find('\n', p);
    std::string line = module.substr(p, nl - p);
    if (line.starts_with("    return")) break;
    out.push_back(line.substr(4));
    p = nl + 1;
  }
  return out;
}

}  // namespace

TEST(StableHlo, ConstantTexts) {
  EXPECT_EQ(stablehlo_f64_text(2.0), "2.0");
  EXPECT_EQ(stablehlo_f64_text(0.5), "0.5");
  EXPECT_EQ(stablehlo_f64_text(1e20), "1.0e20");
  EXPECT_EQ(stablehlo_f64_text(1.5e-7), "1.5e-7");
  // The notation changes between 1e15, written out in full, and 1e16, and on the small side
  // between 1e-4 and 2.5e-5.
  EXPECT_EQ(stablehlo_f64_text(1e16), "1.0e16");
  EXPECT_EQ(stablehlo_f64_text(1e15), "1000000000000000.0");
  EXPECT_EQ(stablehlo_f64_text(0.0), "0.0");
  EXPECT_EQ(stablehlo_f64_text(-0.0), "-0.0");
  EXPECT_EQ(stablehlo_f64_text(1e-4), "0.0001");
  EXPECT_EQ(stablehlo_f64_text(-2.5e-5), "-2.5e-5");
  EXPECT_EQ(stablehlo_f64_text(0.1), "0.1");
  // Exact equality after parsing back: enough digits must be printed to recover the same double.
  EXPECT_EQ(std::stod(stablehlo_f64_text(1.0 / 3.0)), 1.0 / 3.0);
}

TEST(StableHlo, PowersAndFunctions) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const IdList in{x};
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.pw(x, b.num(2)), in, "f", b.pool)),
            (std::vector<std::string>{"%v0 = stablehlo.multiply %arg0, %arg0 : tensor<f64>"}));
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.pw(x, b.num(-1)), in, "f", b.pool)),
            (std::vector<std::string>{"%v0 = stablehlo.constant dense<1.0> : tensor<f64>",
                                      "%v1 = stablehlo.divide %v0, %arg0 : tensor<f64>"}));
  // Exponent 0 keeps the base's lines, then the constant 1.
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.pw(b.fn("sin", {x}), b.num(0)), in, "f", b.pool)),
            (std::vector<std::string>{"%v0 = stablehlo.sine %arg0 : tensor<f64>",
                                      "%v1 = stablehlo.constant dense<1.0> : tensor<f64>"}));
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.pw(x, b.rat(1, 2)), in, "f", b.pool)),
            (std::vector<std::string>{"%v0 = stablehlo.constant dense<0.5> : tensor<f64>",
                                      "%v1 = stablehlo.power %arg0, %v0 : tensor<f64>"}));
  // The same subexpression twice: emitted twice.
  const ExprId s = b.fn("sin", {x});
  // Two sine lines and one add make 3; sharing the common node would give 2.
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.sum({s, s}), in, "f", b.pool)).size(), 3u);
  // The result name %v0 is taken before the helper values, so it is defined last: (e^x − e^−x)/2
  // uses %v1 to %v5 first.
  const std::vector<std::string> sinh = stablehlo_body(to_stablehlo(b.fn("sinh", {x}), in, "f", b.pool));
  EXPECT_EQ(sinh, (std::vector<std::string>{"%v1 = stablehlo.exponential %arg0 : tensor<f64>",
                                            "%v2 = stablehlo.negate %arg0 : tensor<f64>",
                                            "%v3 = stablehlo.exponential %v2 : tensor<f64>",
                                            "%v4 = stablehlo.subtract %v1, %v3 : tensor<f64>",
                                            "%v5 = stablehlo.constant dense<2.0> : tensor<f64>",
                                            "%v0 = stablehlo.divide %v4, %v5 : tensor<f64>"}));
}

TEST(StableHlo, FailuresGiveTheEmptyText) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const IdList in{x};
  // A recognised function without an argument has nothing to lower.
  EXPECT_EQ(to_stablehlo(b.fn("sin", {}), in, "f", b.pool), "");
  EXPECT_EQ(to_stablehlo(b.fn("sin", {x, x}), in, "f", b.pool).find("stablehlo.sine %arg0") != std::string::npos, true);
  EXPECT_EQ(to_stablehlo(b.fn("gamma", {x}), in, "f", b.pool), "");
  EXPECT_EQ(to_stablehlo(b.sym("y"), in, "f", b.pool), "");
  EXPECT_EQ(to_stablehlo(b.flt(HUGE_VAL), in, "f", b.pool), "");
  EXPECT_EQ(to_stablehlo(b.pred(PredicateKind::True, {}), in, "f", b.pool), "");
  // An expression given as an input is replaced by its argument.
  const ExprId sx = b.fn("sin", {x});
  // The whole node sin(x) is matched against the inputs before its argument is visited; x itself
  // is not an input here and would fail.
  EXPECT_EQ(stablehlo_body(to_stablehlo(b.sum({sx, b.num(1)}), IdList{sx}, "f", b.pool)),
            (std::vector<std::string>{"%v0 = stablehlo.constant dense<1.0> : tensor<f64>",
                                      "%v1 = stablehlo.add %arg0, %v0 : tensor<f64>"}));
}

TEST(StableHlo, TreeBlowUpStopsUnderTheBudget) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  ExprId e = x;
  // Each pass uses the previous node twice, so 40 passes make 41 distinct nodes but 2^40 leaves
  // when written out as a tree.
  for (int i = 0; i < 40; ++i) e = b.sum({e, e});
  // Cleared first so that the error found at the end can only come from this call.
  pending_budget_error_slot().reset();
  budget_push(Budget{.max_steps = 3});
  EXPECT_EQ(to_stablehlo(e, IdList{x}, "f", b.pool), "");
  budget_pop();
  // The empty text alone could also mean an unsupported expression; the pending error, which
  // outlives the pop, tells the two apart.
  EXPECT_TRUE(take_pending_budget_error().has_value());
}

}  // namespace talvoro::stablehlo_test
