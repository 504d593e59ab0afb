// Multi-sum creative telescoping: the sparse polynomials, the term analysis, the search with its
// probe, and the boundary analysis.
#include <gtest/gtest.h>

#include "holonomic/telescoping2d/boundary.hpp"
#include "holonomic/telescoping2d/search.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {
namespace {

struct TelFixture {
  ExprPool pool;
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId j = pool.intern_symbol("j", Domain::Real, true);
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  ExprId num(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId binom(ExprId a, ExprId b) { return pool.intern_func("binomial", std::vector<ExprId>{a, b}); }
};

TEST(Telescoping2d, SmokeDoubleBinomial) {
  TelFixture f;
  const ExprId term = mul(f.pool, {f.binom(f.n, f.j), f.binom(f.j, f.k)});
  auto c = telescope2d_search_pair(term, f.n, f.j, f.k, f.pool, Telescoping2dOpts{});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  std::cerr << c->order << "\n";
  for (ExprId a : c->coeffs) std::cerr << fmt_expr(f.pool, a) << "\n";
  std::cerr << fmt_expr(f.pool, c->cert1) << "\n" << fmt_expr(f.pool, c->cert2) << "\n";
}

}  // namespace
}  // namespace talvoro
