// The q-Zeilberger field, term parser, support analysis, search, exact sums and the
// specialisation at roots of unity.
#include <gtest/gtest.h>

#include "holonomic/qzeil/cyclotomic.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {
namespace {

struct QzFixture {
  ExprPool pool;
  ExprId q = pool.intern_symbol("q", Domain::Real, true);
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  ExprId num(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId qbin(ExprId a, ExprId b) { return pool.intern_func("qbinomial", std::vector<ExprId>{a, b}); }
};

TEST(QZeilberger, SmokeFirstOrder) {
  QzFixture f;
  // q^(k(k-1)/2)·[n;k]: S(n) = (−1; q)_n, S(n+1) = (1 + q^n)·S(n).
  const ExprId half = pow(f.pool, f.num(2), f.num(-1));
  const ExprId ex = mul(f.pool, {f.k, add(f.pool, {f.k, f.num(-1)}), half});
  const ExprId term = mul(f.pool, {pow(f.pool, f.q, ex), f.qbin(f.n, f.k)});
  auto c = q_zeilberger(term, f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->order, 1u);
  for (ExprId a : c->coeffs) std::cerr << fmt_expr(f.pool, a) << "\n";
  std::cerr << fmt_expr(f.pool, c->certificate) << "\n";
  auto s = q_sum_at(c->term, 3, 0);
  ASSERT_TRUE(s.has_value());
}

}  // namespace
}  // namespace talvoro
namespace talvoro {
namespace {
TEST(QZeilberger, SmokeSecondOrder) {
  QzFixture f;
  const ExprId term = f.qbin(f.n, f.k);
  auto c = q_zeilberger(term, f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->order, 2u);
  for (ExprId a : c->coeffs) std::cerr << fmt_expr(f.pool, a) << "\n";
  std::cerr << c->probes << "\n";
  const ExprId t2 = mul(f.pool, {pow(f.pool, f.q, pow(f.pool, f.k, f.num(2))), pow(f.pool, f.qbin(f.n, f.k), f.num(2))});
  auto c2 = q_zeilberger(t2, f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c2.has_value()) << c2.error().message();
  for (ExprId a : c2->coeffs) std::cerr << fmt_expr(f.pool, a) << "\n";
  auto sp = specialize_at_root_of_unity(*c, 2, 3);
  ASSERT_TRUE(sp.has_value()) << sp.error().message();
  for (auto& s : specialization_side_conditions(*sp)) std::cerr << s << "\n";
}
}  // namespace
}  // namespace talvoro
