// A pool with short builders over the canonical constructors (sums and products flattened and
// sorted as the library builds them) and the real variable x, for tests of the integrators.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro::test_support {

struct CanonicalBuilder {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);

  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId f1(std::string_view name, ExprId a) { return pool.intern_func(name, std::span<const ExprId>(&a, 1)); }
  ExprId sum(std::initializer_list<ExprId> xs) { return add(pool, IdList(xs)); }
  ExprId prod(std::initializer_list<ExprId> xs) { return mul(pool, IdList(xs)); }
  ExprId pw(ExprId a, long e) { return pow(pool, a, n(e)); }
};

}  // namespace talvoro::test_support
