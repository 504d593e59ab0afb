#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "kernel/display.hpp"
#include "simplify/engine.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro {
namespace {

using test_support::ExprBuilder;

TEST(Smoke, Basics) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  const ExprId e = add(b.pool, {mul(b.pool, {b.num(2), x}), mul(b.pool, {b.num(3), x}), y, mul(b.pool, {x, x}), b.num(0)});
  auto r = simplify(e, b.pool);
  std::printf("%s\n%s\n", fmt_expr(b.pool, r.value).c_str(), derivation_log_fmt(b.pool, r.log).c_str());
  const ExprId p = b.sym("p", Domain::Positive);
  const ExprId s = b.fn("sqrt", {pow(b.pool, p, b.num(2))});
  r = simplify(add(b.pool, {s, b.fn("log", {mul(b.pool, {p, y})})}), b.pool);
  std::printf("%s\n%s\n", fmt_expr(b.pool, r.value).c_str(), derivation_log_fmt(b.pool, r.log).c_str());
  ExprId d = x;
  for (int i = 0; i < 5000; ++i) d = b.fn("f", {d});
  r = simplify(d, b.pool);
  EXPECT_EQ(r.value, d);
}

}  // namespace
}  // namespace talvoro
