/*
 * Two mutually recursive walks decide from the shape of an expression tree whether its value is
 * real, or real and non-negative, using symbol domains and signs of exact constants without
 * evaluating anything. The answer true is a claim, while false means only that nothing was shown.
 * Realness asks for non-negativity under roots and rational powers, and non-negativity asks for
 * realness under even powers, exp and cosh. Both spend one unit of depth per level, which bounds
 * the recursion: x + 1 needs depth 2.
 */
#include "assume/structural.hpp"

#include <algorithm>
#include <string_view>

#include "kernel/pool.hpp"

namespace talvoro {

namespace {
bool real_func_name(std::string_view n) {
  static constexpr std::string_view kNames[] = {"abs", "sin", "cos", "tan", "exp", "erf", "sinh", "cosh", "tanh", "atan"};
  return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}
}  // namespace

bool structurally_real(const ExprPool& pool, ExprId id, int depth) {
  if (depth <= 0) return false;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const Domain d = pool.symbol_domain(id);
      return d == Domain::Real || d == Domain::Integer || d == Domain::Positive || d == Domain::NonNegative;
    }
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(id))
        if (!structurally_real(pool, c, depth - 1)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(id);
      const ExprId e = pool.pow_exp(id);
      if (!structurally_real(pool, b, depth - 1)) return false;
      if (pool.kind(e) == NodeKind::Integer) return true;
      // A negative base can leave the reals here, so x^(1/2) is refused for a real x, while (x² +
      // 1)^(1/2) passes.
      if (pool.kind(e) == NodeKind::Rational) return structurally_nonnegative(pool, b, depth - 1);
      return false;
    }
    case NodeKind::Func: {
      const auto a = pool.args(id);
      if (a.size() != 1) return false;
      // Like a power with a rational exponent: the square root of a non-negative value is real.
      if (pool.func_name(id) == "sqrt") return structurally_nonnegative(pool, a[0], depth - 1);
      if (!real_func_name(pool.func_name(id))) return false;
      return structurally_real(pool, a[0], depth - 1);
    }
    default: return false;
  }
}

bool structurally_nonnegative(const ExprPool& pool, ExprId id, int depth) {
  if (depth <= 0) return false;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const Domain d = pool.symbol_domain(id);
      // Integer and Real symbols may be negative, so they fail here though they count as real.
      return d == Domain::Positive || d == Domain::NonNegative;
    }
    case NodeKind::Integer: return pool.integer(id).sign() >= 0;
    case NodeKind::Rational: return pool.rational(id).sign() >= 0;
    case NodeKind::Float: return false;
    case NodeKind::Add: case NodeKind::Mul:
      // Signs are not paired or weighed: (−a)·(−b) fails with a, b ≥ 0, as does a sum with one
      // possibly negative term.
      for (ExprId c : pool.args(id))
        if (!structurally_nonnegative(pool, c, depth - 1)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(id);
      const ExprId e = pool.pow_exp(id);
      if (structurally_nonnegative(pool, b, depth - 1) && structurally_real(pool, e, depth - 1)) return true;
      if (pool.kind(e) == NodeKind::Integer) {
        const IntRef n = pool.integer(e);
        // The remainder test holds for negative exponents too: −3 % 2 is −1, hence odd.
        const bool even = n.is_small() ? (n.small_value() % 2 == 0) : mpz_even_p(n.mpz());
        if (even) return structurally_real(pool, b, depth - 1);
      }
      return false;
    }
    case NodeKind::Func: {
      const auto a = pool.args(id);
      if (a.size() != 1) return false;
      const std::string_view n = pool.func_name(id);
      // An absolute value is non-negative even for a complex argument, so the argument goes
      // unchecked.
      if (n == "abs") return true;
      if (n == "exp" || n == "cosh") return structurally_real(pool, a[0], depth - 1);
      if (n == "sqrt") return structurally_nonnegative(pool, a[0], depth - 1);
      return false;
    }
    default: return false;
  }
}

}  // namespace talvoro
