/*
 * Pins the Graphviz text that to_dot writes for an expression DAG. Each test starts with an empty
 * pool, so ids follow the order of creation and the expected strings can name nodes as n0, n1 and
 * so on. The walk goes depth first: a node's label comes at its first visit, each child is written
 * out completely before the arrow that leads to it, and a child met again adds only an arrow.
 * Changing the order in which a test creates its nodes therefore changes its expected text.
 */
#include "kernel/dot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expr_builder.hpp"

namespace talvoro::dot_test {
namespace {

using test_support::ExprBuilder;

const std::string kHeader =
    "digraph expr {\n"
    "  node [shape=box fontname=\"Courier\" fontsize=10];\n";

std::string dot(const std::string& body) { return kHeader + body + "}\n"; }

TEST(Dot, SumOfSymbolAndInteger) {
  ExprBuilder b;
  ExprId x = b.sym("x");    // 0
  ExprId one = b.num(1);    // 1
  ExprId s = b.sum({x, one});  // 2
  // Guards the numbering that the expected text relies on, so a shift in ids shows up here and not
  // as a puzzling text mismatch.
  ASSERT_EQ(s, 2u);
  // The doubled backslash puts a backslash and an "n" into the output, which Graphviz reads as a
  // line break inside the label.
  EXPECT_EQ(to_dot(b.pool, s), dot("  n2 [label=\"Add\"];\n"
                                   "  n0 [label=\"sym\\nx\"];\n"
                                   "  n2 -> n0;\n"
                                   "  n1 [label=\"int\\n1\"];\n"
                                   "  n2 -> n1;\n"));
}

TEST(Dot, SingleNodeHasNoArrows) {
  ExprBuilder b;
  ExprId x = b.sym("x");
  EXPECT_EQ(to_dot(b.pool, x), dot("  n0 [label=\"sym\\nx\"];\n"));
}

TEST(Dot, RepeatedAndSharedChildren) {
  ExprBuilder b;
  ExprId x = b.sym("x");               // 0
  ExprId xx = b.prod({x, x});          // 1: the node of x once, two arrows
  ExprId two = b.num(2);               // 2
  ExprId p = b.pw(xx, two);            // 3
  ExprId f = b.fn("f", {p, xx});       // 4: xx shared by p and f
  EXPECT_EQ(to_dot(b.pool, xx), dot("  n1 [label=\"Mul\"];\n"
                                    "  n0 [label=\"sym\\nx\"];\n"
                                    "  n1 -> n0;\n"
                                    "  n1 -> n0;\n"));
  // The product is written out under the power, the first operand of f. When f reaches it again as
  // its second operand, only "n4 -> n1" follows.
  EXPECT_EQ(to_dot(b.pool, f), dot("  n4 [label=\"fn\\nf\"];\n"
                                   "  n3 [label=\"Pow\"];\n"
                                   "  n1 [label=\"Mul\"];\n"
                                   "  n0 [label=\"sym\\nx\"];\n"
                                   "  n1 -> n0;\n"
                                   "  n1 -> n0;\n"
                                   "  n3 -> n1;\n"
                                   "  n2 [label=\"int\\n2\"];\n"
                                   "  n3 -> n2;\n"
                                   "  n4 -> n3;\n"
                                   "  n4 -> n1;\n"));
}

TEST(Dot, LabelsOfEveryKind) {
  ExprBuilder b;
  ExprId x = b.sym("a\"b\\c");                                          // 0
  ExprId r = b.rat(-3, 4);                                              // 1
  ExprId fl = b.flt(0.5);                                               // 2
  ExprId le = b.pred(PredicateKind::Le, {x, r});                        // 3
  // The name is g, a backslash and a quote. In the label each of the last two gets a backslash in
  // front, so four characters follow the g.
  ExprId g = b.fn("g\\\"", {fl});                                       // 4
  // The order of creation matters: True is interned as an argument before the piecewise that holds
  // it. In the output each branch lists its condition and then its value, and the default comes
  // last.
  ExprId pw = b.piecewise({{le, g}, {b.pred(PredicateKind::True, {}), x}}, r);  // 5 is True, 6 the piecewise
  ExprId q = b.pool.intern(node::Exists{x, pw});                        // 7
  ExprId o = b.pool.intern(node::BigO{q});                              // 8
  ExprId fa = b.pool.intern(node::Forall{x, o});                        // 9
  ExprId rs = b.pool.intern(node::RootSum{fa, x, r});                   // 10
  ASSERT_EQ(rs, 10u);
  EXPECT_EQ(to_dot(b.pool, rs), dot("  n10 [label=\"RootSum\"];\n"
                                    "  n9 [label=\"Forall\"];\n"
                                    "  n0 [label=\"sym\\na\\\"b\\\\c\"];\n"
                                    "  n9 -> n0;\n"
                                    "  n8 [label=\"BigO\"];\n"
                                    "  n7 [label=\"Exists\"];\n"
                                    "  n7 -> n0;\n"
                                    "  n6 [label=\"Piecewise\"];\n"
                                    "  n3 [label=\"pred\\n≤\"];\n"
                                    "  n3 -> n0;\n"
                                    "  n1 [label=\"rat\\n-3/4\"];\n"
                                    "  n3 -> n1;\n"
                                    "  n6 -> n3;\n"
                                    "  n4 [label=\"fn\\ng\\\\\\\"\"];\n"
                                    "  n2 [label=\"float\\n5.0000000000000000e-1\"];\n"
                                    "  n4 -> n2;\n"
                                    "  n6 -> n4;\n"
                                    "  n5 [label=\"pred\\nTrue\"];\n"
                                    "  n6 -> n5;\n"
                                    "  n6 -> n0;\n"
                                    "  n6 -> n1;\n"
                                    "  n7 -> n6;\n"
                                    "  n8 -> n7;\n"
                                    "  n9 -> n8;\n"
                                    "  n10 -> n9;\n"
                                    "  n10 -> n0;\n"
                                    "  n10 -> n1;\n"));
}

TEST(Dot, SharingKeepsOutputLinearInTheDag) {
  // A chain where each level uses the previous one twice has 2^40 tree paths but 41 nodes.
  ExprBuilder b;
  ExprId e = b.sym("x");
  // Each level adds one node and two arrows, so 40 levels over the symbol give 41 nodes and 80
  // arrows. A walk that did not remember visited nodes would not finish in practical time.
  for (int i = 0; i < 40; ++i) e = b.sum({e, e});
  const std::string text = to_dot(b.pool, e);
  std::size_t node_lines = 0, arrows = 0;
  // The header's attribute list opens with "[shape=", so only node lines are counted. Stepping one
  // past each match keeps the search moving, and npos ends the loop before the increment.
  for (std::size_t at = 0; (at = text.find("[label=", at)) != std::string::npos; ++at) ++node_lines;
  for (std::size_t at = 0; (at = text.find(" -> ", at)) != std::string::npos; ++at) ++arrows;
  EXPECT_EQ(node_lines, 41u);
  EXPECT_EQ(arrows, 80u);
}

}  // namespace
}  // namespace talvoro::dot_test
