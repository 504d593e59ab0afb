/*
 * Rewrites sin, cos, tan, sinh, cosh, tanh and exp at rational multiples of π or iπ as exact
 * expressions in rationals, square roots and i. The argument is first read as q·π or q·i·π, then
 * one small table folded to the first quadrant gives cos qπ and sin qπ, from which each function's
 * value is assembled. An argument or angle outside that range yields no value, and the fold over a
 * whole expression then leaves the node as it was. The pole test reads arguments the same way but
 * decides from q alone, without the table.
 */
#include "series/exact_values.hpp"

#include <cstdint>
#include <string_view>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

bool ev_is_pi(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Symbol && pool.symbol_name(e) == "pi";
}

// u = q·π or q·i·π with q rational, read off the factors of a product (rationals, integer powers
// of integers, one π and at most one i).
struct EvPiMultiple {
  BigRat q;
  bool imaginary = false;
};

// Each factor must be accounted for, or nothing is returned: a second π, a second i or any other
// symbol ends the reading. The product 2^-1·π gives q = 1/2 and 3·i·π gives q = 3 with imaginary
// set.
std::optional<EvPiMultiple> ev_pi_multiple(const ExprPool& pool, ExprId u) {
  EvPiMultiple out{BigRat::from_i64(1), false};
  bool seen_pi = false;
  const auto one = [&](ExprId f) {
    if (ev_is_pi(pool, f)) {
      if (seen_pi) return false;
      seen_pi = true;
      return true;
    }
    if (is_imaginary_unit(pool, f)) {
      if (out.imaginary) return false;
      out.imaginary = true;
      return true;
    }
    if (auto r = expr_as_rational(pool, f)) {
      out.q = out.q * *r;
      return true;
    }
    // 2^-1 and the like, as an unsimplified product writes 1/2.
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_base(f)) == NodeKind::Integer &&
        pool.kind(pool.pow_exp(f)) == NodeKind::Integer && pool.integer(pool.pow_exp(f)).is_small() &&
        pool.integer(pool.pow_exp(f)).small_value() == -1 && !pool.integer(pool.pow_base(f)).is_zero()) {
      out.q = out.q * BigRat(BigInt(1), pool.integer(pool.pow_base(f)).to_bigint());
      return true;
    }
    return false;
  };
  if (pool.kind(u) == NodeKind::Mul) {
    for (ExprId f : pool.args(u))
      if (!one(f)) return std::nullopt;
  } else if (!one(u)) {
    return std::nullopt;
  }
  // A number without π is no multiple here, so even a literal argument 0 gives nothing.
  if (!seen_pi) return std::nullopt;
  return out;
}

bool ev_zero_literal(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

// cos(qπ) and sin(qπ) for 12q an integer that is even or a multiple of 3 (q of denominator
// 1, 2, 3, 4 or 6); nothing otherwise.
std::optional<std::pair<ExprId, ExprId>> ev_cos_sin(const ExprPool& pool, const BigRat& q) {
  const BigRat twelve_q = q * BigRat::from_i64(12);
  if (!twelve_q.is_integer()) return std::nullopt;
  const BigInt n12 = twelve_q.numerator();
  // The floor remainder is never negative, so negative angles need no case of their own. For q =
  // −1/3, 12q = −4 gives n = 20; the half turn leaves 8 with both signs negative, and the
  // reflection leaves 4 with the cosine positive again: cos = 1/2, sin = −√3/2.
  int n = static_cast<int>(mpz_fdiv_ui(n12.get(), 24));  // the angle nπ/12 in [0, 2π)
  // Drops the odd multiples of π/12 such as π/12 and 5π/12, which the table does not hold. Both
  // folds below keep n even or a multiple of 3, so just 0, 2, 3, 4 and 6 reach the switch.
  if (n % 2 != 0 && n % 3 != 0) return std::nullopt;
  int sign_c = 1, sign_s = 1;
  if (n >= 12) {
    n -= 12;
    sign_c = sign_s = -1;
  }
  // cos(π − θ) = −cos θ while the sine is unchanged, so one sign flips.
  if (n > 6) {
    n = 12 - n;
    sign_c = -sign_c;
  }
  const ExprId half = rational_to_expr(pool, BigRat::from_i64(1, 2));
  const auto root_half = [&](std::int64_t k) {
    const ExprId arg = pool.intern_integer(k);
    return mul(pool, {half, pool.intern_func("sqrt", std::span<const ExprId>(&arg, 1))});
  };
  ExprId c = 0, s = 0;
  switch (n) {
    case 0: c = pool.intern_integer(std::int64_t{1}); s = pool.intern_integer(std::int64_t{0}); break;
    case 2: c = root_half(3); s = half; break;
    case 3: c = root_half(2); s = root_half(2); break;
    case 4: c = half; s = root_half(3); break;
    default: c = pool.intern_integer(std::int64_t{0}); s = pool.intern_integer(std::int64_t{1}); break;  // n = 6
  }
  // A zero is returned without its sign, so it stays the literal 0 that the pole test for tan and
  // tanh looks for: cos(3π/2) comes out as 0 and not as −1·0.
  const auto signed_value = [&](int sign, ExprId v) {
    return sign > 0 || ev_zero_literal(pool, v) ? v : mul(pool, {pool.intern_integer(std::int64_t{-1}), v});
  };
  return std::pair{signed_value(sign_c, c), signed_value(sign_s, s)};
}

}  // namespace

std::optional<ExprId> exact_value_at_rational_pi(const ExprPool& pool, ExprId f) {
  if (pool.kind(f) != NodeKind::Func || pool.arity(f) != 1) return std::nullopt;
  const std::string_view name = pool.func_name(f);
  const bool circular = name == "sin" || name == "cos" || name == "tan";
  const bool hyperbolic = name == "sinh" || name == "cosh" || name == "tanh";
  if (!circular && !hyperbolic && name != "exp") return std::nullopt;
  const ExprId u = pool.args(f)[0];
  const ExprId I = imaginary_unit(pool);
  // exp(c + iqπ) = e^c·(cos qπ + i·sin qπ): the term iqπ of a sum, the rest c.
  ExprId rest = 0;
  std::optional<EvPiMultiple> m;
  if (name == "exp" && pool.kind(u) == NodeKind::Add) {
    IdList others;
    for (ExprId t : pool.args(u)) {
      // The first imaginary multiple of π is split off; a later one stays with the other terms.
      // exp(2 + iπ) gives q = 1 and rest 2, hence e^2·(cos π + i·sin π).
      if (!m)
        if (auto tm = ev_pi_multiple(pool, t); tm && tm->imaginary) {
          m = std::move(tm);
          continue;
        }
      others.push_back(t);
    }
    if (!m) return std::nullopt;
    rest = add(pool, std::move(others));
  } else {
    m = ev_pi_multiple(pool, u);
  }
  // The circular functions need a real multiple of π, the others an imaginary one: sin(iπ) and
  // exp(π) get no value here.
  if (!m || m->imaginary != (name != "sin" && name != "cos" && name != "tan")) return std::nullopt;
  const auto cs = ev_cos_sin(pool, m->q);
  if (!cs) return std::nullopt;
  const auto [c, s] = *cs;
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const auto ratio = [&]() -> std::optional<ExprId> {
    if (ev_zero_literal(pool, c)) return std::nullopt;  // tan at a pole
    return mul(pool, {s, pow(pool, c, minus_one)});
  };
  if (name == "sin") return s;
  if (name == "cos") return c;
  if (name == "tan") return ratio();
  // With u = iθ, sinh u = i·sin θ, cosh u = cos θ and tanh u = i·tan θ, so the circular pair
  // serves these too.
  if (name == "sinh") return mul(pool, {I, s});
  if (name == "cosh") return c;
  if (name == "tanh") {
    const auto r = ratio();
    if (!r) return std::nullopt;
    return mul(pool, {I, *r});
  }
  const ExprId value = add(pool, {c, mul(pool, {I, s})});
  // rest keeps its initial 0 unless the argument was a sum, so here 0 means that there is no
  // factor e^c.
  if (rest == 0) return value;
  return mul(pool, {pool.intern_func("exp", std::span<const ExprId>(&rest, 1)), value});
}

// Covers every rational q, also angles the table lacks. False means that no pole was recognised:
// an argument written as a sum is not read, so tan(π + π/2) gives false until the sum is combined.
bool at_pole_of_rational_pi(const ExprPool& pool, ExprId f) {
  if (pool.kind(f) != NodeKind::Func || pool.arity(f) != 1) return false;
  const std::string_view name = pool.func_name(f);
  if (name != "tan" && name != "tanh") return false;
  const std::optional<EvPiMultiple> m = ev_pi_multiple(pool, pool.args(f)[0]);
  if (!m || m->imaginary != (name == "tanh")) return false;
  // cos qπ = 0 exactly when q − 1/2 is an integer.
  return (m->q - BigRat::from_i64(1, 2)).is_integer();
}

// Working from the leaves up lets an inner value open an outer one: in sin(π·cos(π/3)) the cosine
// becomes 1/2 first, and the sine of π/2 is then 1.
ExprId fold_exact_values(const ExprPool& pool, ExprId e) {
  return map_nodes_bottom_up(
      e, pool, [](ExprId) { return true; },
      [&](ExprId n) { return pool.kind(n) == NodeKind::Func ? exact_value_at_rational_pi(pool, n).value_or(n) : n; });
}

}  // namespace talvoro
