// Small constructors that the integration strategies use to write their formulas. Each interns
// exactly the node named (no simplification): int_node(−1), fn1("sin", u), recip(e) =
// Pow(e, −1), neg(e) = Mul(−1, e), half() = the Rational 1/2.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kernel/construct.hpp"
#include "kernel/expr.hpp"
#include "kernel/pool.hpp"

namespace talvoro::integ {

inline ExprId int_node(const ExprPool& pool, std::int64_t v) { return expr_from_i64(pool, v); }
inline ExprId fn1(const ExprPool& pool, std::string_view name, ExprId arg) {
  const ExprId a[1] = {arg};
  return pool.intern_func(name, a);
}
inline ExprId mul_of(const ExprPool& pool, std::initializer_list<ExprId> xs) { return mul(pool, IdList(xs)); }
inline ExprId add_of(const ExprPool& pool, std::initializer_list<ExprId> xs) { return add(pool, IdList(xs)); }
inline ExprId pow_of(const ExprPool& pool, ExprId b, ExprId e) { return pow(pool, b, e); }
inline ExprId pow_int(const ExprPool& pool, ExprId b, std::int64_t e) { return pow(pool, b, int_node(pool, e)); }
inline ExprId recip(const ExprPool& pool, ExprId e) { return pow_int(pool, e, -1); }
inline ExprId neg(const ExprPool& pool, ExprId e) { return mul_of(pool, {int_node(pool, -1), e}); }
inline ExprId pi_sym(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }
inline ExprId half(const ExprPool& pool) { return rational_to_expr(pool, BigRat::from_i64(1, 2)); }
inline bool is_fn1(const ExprPool& pool, ExprId e, std::string_view name) {
  return pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.func_name(e) == name;
}
inline bool is_integer_node(const ExprPool& pool, ExprId e, std::int64_t v) {
  if (pool.kind(e) != NodeKind::Integer) return false;
  auto i = pool.integer(e);
  return i.fits_i64() && i.to_i64() == v;
}
// The single factor itself, the Integer 1 for none, else their product.
inline ExprId product_or_single(const ExprPool& pool, const IdList& xs) {
  if (xs.empty()) return int_node(pool, 1);
  if (xs.size() == 1) return xs[0];
  return mul(pool, xs);
}
inline ExprId sum_or_single(const ExprPool& pool, const IdList& xs) {
  if (xs.empty()) return int_node(pool, 0);
  if (xs.size() == 1) return xs[0];
  return add(pool, xs);
}

}  // namespace talvoro::integ
