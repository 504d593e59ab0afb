/*
 * Turns an expression into a quotient of polynomials by recursion over its tree, joining the
 * fractions of the children at each sum, product and integer power. Along with numerator and
 * denominator it carries a guard, which gains a factor at each negative power and is otherwise
 * only multiplied together. The first error met in a child or in a checked operation ends the
 * whole conversion. The public functions choose the length of the exponent vectors and which parts
 * are handed back.
 */
#include "solve/rational_form.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/pool.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

namespace {

std::unexpected<GbConversionError> rational_form_fail(std::string message) {
  return std::unexpected(GbConversionError{std::move(message), std::nullopt});
}

GbPoly rational_form_constant(const BigRat& c, std::size_t n_vars) { return GbPoly::constant(c, n_vars); }

// a·b, where a factor equal to 1 is skipped and the other kept as it is.
std::expected<GbPoly, GbConversionError> rational_form_mul(const GbPoly& a, const GbPoly& b) {
  // Without division every denominator and guard stays 1, so sums of plain polynomials cost no
  // real multiplication.
  if (gbpoly_is_one(b)) return a;
  if (gbpoly_is_one(a)) return b;
  return gbpoly_mul_checked(a, b);
}

std::expected<RationalParts, GbConversionError> rational_form_parts(const ExprPool& pool, ExprId expr,
                                                                    std::span<const ExprId> vars, std::size_t n_vars) {
  // Run at every node, so a large tree can be stopped between steps as well as inside a polynomial
  // product.
  if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
  const GbPoly one = rational_form_constant(BigRat::from_i64(1), n_vars);
  // This comes before the switch, so any node listed in vars, even a function, counts as a
  // variable. A Symbol that reaches the switch is therefore a free one.
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (vars[i] == expr) {
      ExpVec e(n_vars, 0);
      e[i] = 1;
      return RationalParts{GbPoly::monomial(std::move(e), BigRat::from_i64(1)), one, one};
    }
  switch (pool.kind(expr)) {
    case NodeKind::Integer:
      return RationalParts{rational_form_constant(BigRat(pool.integer(expr).to_bigint()), n_vars), one, one};
    case NodeKind::Rational: return RationalParts{rational_form_constant(pool.rational(expr), n_vars), one, one};
    case NodeKind::Float: {
      const double d = mpfr_get_d(pool.float_value(expr).get(), MPFR_RNDN);
      BigRat q;
      // mpq_set_d needs a finite argument and converts it exactly: 0.5 becomes 1/2, while 0.1
      // becomes the binary fraction nearest to it.
      if (std::isfinite(d)) mpq_set_d(q.get(), d);
      return RationalParts{rational_form_constant(q, n_vars), one, one};
    }
    case NodeKind::Symbol:
      return rational_form_fail("free symbol '" + std::string(pool.symbol_name(expr)) + "' not in variable list");
    case NodeKind::Func:
      return rational_form_fail("function '" + std::string(pool.func_name(expr)) + "' is not a polynomial");
    case NodeKind::Add: {
      // For 1/x + 1/x the accumulator goes from 0/1 to 1/x and then to (x + x)/(x·x), that is
      // 2x/x^2 with guard x^2.
      RationalParts acc{GbPoly::constant(BigRat(), n_vars), one, one};
      for (ExprId c : pool.args(expr)) {
        auto t = rational_form_parts(pool, c, vars, n_vars);
        if (!t) return t;
        // N/D + n/d = (N·d + n·D) / (D·d)
        auto left = rational_form_mul(acc.numerator, t->denominator);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = rational_form_mul(t->numerator, acc.denominator);
        if (!right) return std::unexpected(std::move(right.error()));
        auto den = rational_form_mul(acc.denominator, t->denominator);
        if (!den) return std::unexpected(std::move(den.error()));
        auto guard = rational_form_mul(acc.guard, t->guard);
        if (!guard) return std::unexpected(std::move(guard.error()));
        acc = RationalParts{GbPoly::add(*left, *right), std::move(*den), std::move(*guard)};
      }
      return acc;
    }
    case NodeKind::Mul: {
      // A zero factor does not end the loop: 0·(1/x) gives N = 0 but keeps D = x and G = x, so x =
      // 0 stays marked as undefined.
      RationalParts acc{one, one, one};
      for (ExprId c : pool.args(expr)) {
        auto t = rational_form_parts(pool, c, vars, n_vars);
        if (!t) return t;
        auto num = gbpoly_mul_checked(acc.numerator, t->numerator);
        if (!num) return std::unexpected(std::move(num.error()));
        auto den = rational_form_mul(acc.denominator, t->denominator);
        if (!den) return std::unexpected(std::move(den.error()));
        auto guard = rational_form_mul(acc.guard, t->guard);
        if (!guard) return std::unexpected(std::move(guard.error()));
        acc = RationalParts{std::move(*num), std::move(*den), std::move(*guard)};
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(expr);
      if (pool.kind(ex) != NodeKind::Integer) return rational_form_fail("symbolic or non-integer exponent");
      const BigInt k = pool.integer(ex).to_bigint();
      // This bound on |k| makes the cast to 32 bits below lossless.
      if (mpz_cmpabs_ui(k.get(), 4294967295UL) > 0) return rational_form_fail("integer exponent too large to expand");
      const auto m = static_cast<std::uint32_t>(mpz_get_ui(k.get()));  // |k|: GMP reads the magnitude
      auto base = rational_form_parts(pool, pool.pow_base(expr), vars, n_vars);
      if (!base) return base;
      if (k.sign() >= 0) {
        auto num = gbpoly_pow_checked(std::move(base->numerator), m);
        if (!num) return std::unexpected(std::move(num.error()));
        GbPoly den = std::move(base->denominator);
        if (!gbpoly_is_one(den)) {
          auto d = gbpoly_pow_checked(std::move(den), m);
          if (!d) return std::unexpected(std::move(d.error()));
          den = std::move(*d);
        }
        // The guard is kept as it is, for k = 0 too: raising to a power does not change where the
        // base is undefined, so (1/x)^0 still has guard x.
        return RationalParts{std::move(*num), std::move(den), std::move(base->guard)};
      }
      // Tested before the parts are swapped, since the zero polynomial would otherwise become the
      // denominator.
      if (base->numerator.is_zero()) return rational_form_fail(undefined_equation_error("a denominator is identically zero"));
      // Taken before the numerator is moved from below. One factor is enough, whatever m is,
      // because only the zeros matter. For (1/x)^−2 the base has N = 1, D = x, G = x, and the
      // result is N = x^2, D = 1, G = x.
      auto guard = rational_form_mul(base->guard, base->numerator);
      if (!guard) return std::unexpected(std::move(guard.error()));
      GbPoly num = std::move(base->denominator);
      if (!gbpoly_is_one(num)) {
        auto n = gbpoly_pow_checked(std::move(num), m);
        if (!n) return std::unexpected(std::move(n.error()));
        num = std::move(*n);
      }
      auto den = gbpoly_pow_checked(std::move(base->numerator), m);
      if (!den) return std::unexpected(std::move(den.error()));
      return RationalParts{std::move(num), std::move(*den), std::move(*guard)};
    }
    default: return rational_form_fail("unsupported expression node");
  }
}

}  // namespace

// An exponent vector of any length passes if its entries are all 0, so constants over different
// numbers of variables are treated alike.
bool gbpoly_is_one(const GbPoly& p) {
  if (p.terms.size() != 1) return false;
  const auto& [e, c] = *p.terms.begin();
  for (std::uint32_t x : e)
    if (x != 0) return false;
  return c.is_one();
}

std::expected<RationalParts, GbConversionError> expr_to_rational_parts(const ExprPool& pool, ExprId expr,
                                                                       std::span<const ExprId> vars, std::size_t n_vars) {
  // The maximum keeps the index of every variable inside its exponent vector. Positions beyond
  // vars stay at exponent 0.
  return rational_form_parts(pool, expr, vars, std::max(n_vars, vars.size()));
}

std::expected<std::pair<GbPoly, GbPoly>, GbConversionError> equation_numerator_and_guard(const ExprPool& pool,
                                                                                          ExprId expr,
                                                                                          std::span<const ExprId> vars) {
  auto parts = rational_form_parts(pool, expr, vars, vars.size());
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The denominator can be dropped because its factors are numerators of inverted bases, which the
  // guard holds too: wherever D vanishes, G does. A root of the numerator solves the equation only
  // where the guard is not zero.
  return std::pair<GbPoly, GbPoly>(std::move(parts->numerator), std::move(parts->guard));
}

}  // namespace talvoro
