// Parts that are numbers on one side of a point only through the principal branch of their
// powers.
//
// √x·√(1/x) − 1 is 0 for every x > 0 and −2 for every x < 0: √(1/x) is 1/√x where x is positive
// and −1/√x where it is negative. No identity holds for every x, so the shared zero decision
// cannot see it, and √x is not analytic at 0, so neither can the reading of numbers on a
// neighbourhood of the point; x·Γ(−2 + √x·√(1/x) − 1) is still defined at no point just above 0.
//
// On the side of a finite real point a from which x = a + σ·t comes (t > 0 small), every
// quantity whose limit as t → 0+ is a non-zero number, or ±∞, or 0 with 1/u → ±∞, has one sign
// on some interval (0, δ); where the bases of the powers have known signs there, the principal
// powers combine over them (principal_powers_combined), each step an identity on that interval.
// A part of what results that is a function at one of its singular points, or the logarithm of
// 0, makes the expression defined at no point of the interval.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "assume/structural.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// A number: no symbol but π and the imaginary unit occurs in it.
bool number_without_symbols(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return symbols.empty();
}

// Whether e holds a power of rational exponent that is no integer, a √, a ∛ or an absolute
// value, whose base depends on x: |u| too is u or −u where the sign of u is known (|z| − z is 0
// for every real z > 0, also where z ranges over the complex numbers).
bool holds_root_of(ExprId e, ExprId x, const ExprPool& pool) {
  return any_node(pool, e, [&](ExprId n) {
    if (pool.kind(n) == NodeKind::Pow)
      return pool.kind(pool.pow_exp(n)) == NodeKind::Rational && occurs_in(pool, pool.pow_base(n), x);
    return pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 &&
           (pool.func_name(n) == "sqrt" || pool.func_name(n) == "cbrt" || pool.func_name(n) == "abs") &&
           occurs_in(pool, pool.args(n)[0], x);
  });
}

class SideSigns {
 public:
  SideSigns(const ExprPool& pool, ExprId t, std::uint32_t depth) : pool_(pool), t_(t), depth_(depth) {}

  // The sign of w on some interval (0, δ) of t: +1, −1, or 0 when it is not known.
  int operator()(ExprId w) {
    if (!occurs_in(pool_, w, t_)) {
      if (!number_without_symbols(pool_, w)) return 0;
      return real_constant_sign(pool_, w).value_or(0);
    }
    if (!real_for_positive(w)) return 0;
    const std::size_t noted = noted_divisor_count();
    const int out = sign_near_zero(w);
    drop_noted_divisors_after(noted);
    return out;
  }

 private:
  // Whether w takes real values for every small t > 0 where it is defined: sums, products and
  // integer powers of t, of real numbers, and of parts that are structurally real there.
  bool real_for_positive(ExprId w) const {
    if (structurally_real(pool_, w, 24)) return true;
    if (!occurs_in(pool_, w, t_))
      return number_without_symbols(pool_, w) && constant_is_real_by_enclosure(pool_, w) == true;
    switch (pool_.kind(w)) {
      case NodeKind::Add: case NodeKind::Mul:
        for (ExprId c : pool_.args(w))
          if (!real_for_positive(c)) return false;
        return true;
      case NodeKind::Pow:
        return pool_.kind(pool_.pow_exp(w)) == NodeKind::Integer && real_for_positive(pool_.pow_base(w));
      default: return false;
    }
  }

  int sign_near_zero(ExprId w) const {
    const ExprId zero = expr_from_i64(pool_, 0);
    const auto l = limit_rec(w, t_, zero, LimitDirection::Plus, pool_, depth_ + 1);
    if (!l) return 0;
    if (is_pos_infinity(*l, pool_)) return 1;
    if (is_neg_infinity(*l, pool_)) return -1;
    if (!number_without_symbols(pool_, *l)) return 0;
    const std::optional<int> s = real_constant_sign(pool_, *l);
    if (!s) return 0;
    if (*s != 0) return *s;
    // (a limit 0 from one side: the side of 1/w → ±∞)
    const auto inverse = limit_rec(pow(pool_, w, expr_from_i64(pool_, -1)), t_, zero, LimitDirection::Plus, pool_,
                                   depth_ + 1);
    if (inverse && is_pos_infinity(*inverse, pool_)) return 1;
    if (inverse && is_neg_infinity(*inverse, pool_)) return -1;
    return 0;
  }

  const ExprPool& pool_;
  ExprId t_;
  std::uint32_t depth_;
};

}  // namespace

std::optional<std::string> undefined_on_side_by_powers(ExprId e, ExprId x, ExprId a, int side, const ExprPool& pool,
                                                       std::uint32_t depth) {
  if (!number_without_symbols(pool, a) || constant_is_real_by_enclosure(pool, a) != true) return std::nullopt;
  if (!holds_root_of(e, x, pool)) return std::nullopt;
  const ExprId t = pool.intern_symbol(side > 0 ? "__lt_side_above" : "__lt_side_below", Domain::Positive, true);
  const ExprId at = simplify(add(pool, {a, side > 0 ? t : mul(pool, {expr_from_i64(pool, -1), t})}), pool).value;
  // (not simplified as a whole: U − U, 0·U and U⁰ would lose the part that is not defined, which
  // is looked for in the expression as written)
  const auto moved = subs(pool, e, SubsMap{{x, at}});
  if (!moved) return std::nullopt;
  SideSigns signs(pool, t, depth);
  const ExprId combined = principal_powers_combined(pool, *moved, [&](ExprId w) { return signs(w); });
  if (combined == *moved || limit_checkpoint(pool)) return std::nullopt;
  const std::optional<UndefinedConstant> bad = undefined_constant_as_written(pool, combined, t);
  if (!bad || limit_checkpoint(pool)) return std::nullopt;
  const char* where = side > 0 ? "above" : "below";
  return fmt::format(
      "just {0} {1}, where the powers of {2} combine over bases of known sign on the principal branch, it holds {3}: "
      "it is defined at no point just {0} {1}",
      where, limit_text(pool, a), limit_text(pool, e), undefined_constant_text(pool, *bad));
}

}  // namespace talvoro
