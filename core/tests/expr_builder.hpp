// A pool with short builders for tests that need nodes in an exact stored order: sums and
// products are interned as given (no flattening or sorting), unlike the constructors.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro::test_support {

struct ExprBuilder {
  ExprPool pool;

  ExprId sym(std::string name, Domain d = Domain::Real) { return pool.intern(node::Symbol{std::move(name), d, true}); }
  ExprId num(long v) { return pool.intern(node::Integer{BigInt(v)}); }
  ExprId rat(long n, long d) { return pool.intern(node::Rational{BigRat::from_i64(n, d)}); }
  ExprId flt(double v, std::uint32_t prec = 53) { return float_from_f64(pool, prec, v); }
  ExprId sum(IdList args) { return pool.intern(node::Add{std::move(args)}); }
  ExprId prod(IdList args) { return pool.intern(node::Mul{std::move(args)}); }
  ExprId pw(ExprId b, ExprId e) { return pool.intern(node::Pow{b, e}); }
  ExprId fn(std::string name, IdList args) { return pool.intern(node::Func{std::move(name), std::move(args)}); }
  ExprId pred(PredicateKind k, IdList args) { return pool.intern(node::Predicate{k, std::move(args)}); }
  ExprId piecewise(std::vector<std::pair<ExprId, ExprId>> branches, ExprId dflt) {
    return pool.intern(node::Piecewise{std::move(branches), dflt});
  }
};

}  // namespace talvoro::test_support
