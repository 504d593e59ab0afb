#include <gtest/gtest.h>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {
namespace {

ExprId sym(const ExprPool& p, const char* name, Domain d = Domain::Real, bool comm = true) {
  return p.intern(node::Symbol{name, d, comm});
}

TEST(Pool, SmokeTest) {
  ExprPool p;
  ExprId x = sym(p, "x");
  ExprId y = sym(p, "y");
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(add(p, {y, x}), add(p, {x, y}));
  EXPECT_EQ(p.len(), 3u);
}

}  // namespace
}  // namespace talvoro
