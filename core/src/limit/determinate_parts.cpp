// Limits of sums, products and powers whose parts' limits decide the whole.
//
// The limit of a sum or a product of parts with finite limits is the sum or the product of
// those limits, complex or not. Infinite limits combine as in the extended reals wherever no
// ∞ − ∞ or 0·∞ arises: ±∞ is a limit only of values that are real near the point, so a finite
// factor beside ±∞ must be real with a known sign, and an infinite result needs the whole to be
// real near the point. For a power f^g:
//   - g an integer n: f^n is continuous wherever f is finite (and not 0 when n < 0); f → ±∞
//     gives ±∞ by the parity of n, or 0 when n < 0;
//   - g free of the variable and f → L finite, L not on the cut (−∞, 0] of the principal power:
//     z^g = exp(g·log z) is continuous at L, so the limit is L^g;
//   - g real and free of the variable with f → 0 or |f| → ∞: |f^g| = |f|^g decides 0 or, for a
//     positive real f, +∞;
//   - f → L real and positive with L ≠ 1 and g → ±∞: f^g = exp(g·log f) with log L real and
//     not 0 gives 0 or +∞.
// A product of a factor tending to 0 and factors that stay bounded without a limit (sin(1/x),
// exp(i/x)) tends to 0; one of factors tending to ±∞ and real factors without a limit but
// bounded away from 0 with a known sign (2 + cos x, exp(i·x³)^(−i) = exp(arg exp(i·x³))) tends to
// ±∞; one of factors tending to L ≠ 0 and a bounded factor without a limit has none.
// Everything else (indeterminate forms, a base that reaches the cut, complex factors beside ∞)
// is left to the other methods.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assume/structural.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId dp_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

bool dp_infinite(ExprId v, const ExprPool& pool) { return is_pos_infinity(v, pool) || is_neg_infinity(v, pool); }

// Whether the variable runs through real values near the point a: ±∞ or a real point. Bounds by
// the range of real values (|sin u| ≤ 1, 2 + cos x ≥ 1, |exp(u)| = exp(Re u)) hold only there;
// near a point off the real axis the variable takes complex values.
bool dp_real_point(ExprId a, const ExprPool& pool) { return dp_infinite(a, pool) || constant_is_real(a, pool) == true; }

// +1 or −1 for a finite limit value proved real and of that sign; nullopt otherwise (0, complex
// or undecided).
std::optional<int> dp_real_sign(ExprId v, const ExprPool& pool) {
  if (constant_is_real(v, pool) != true) return std::nullopt;
  const SignVerdict s = real_constant_sign(v, pool);
  if (s == SignVerdict(Sign::Positive)) return 1;
  if (s == SignVerdict(Sign::Negative)) return -1;
  return std::nullopt;
}

// The limit of a part: the part itself when it is free of the variable, else its limit when that
// is a value (finite or ±∞) free of the variable and of the methods' working symbols.
std::optional<ExprId> dp_part_limit(ExprId c, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                    std::uint32_t depth) {
  if (!occurs_in(pool, c, x)) {
    if (has_zero_division(c, pool)) return std::nullopt;
    const ExprId v = normalize_limit_value(c, pool);
    // A constant that is not real ((−1)^(1/3), 2^i·2^(−i)) has no real enclosure; it is a value
    // when it is defined and splits into its real and imaginary parts.
    if (!is_acceptable_limit_value(v, pool) &&
        !(!has_zero_power_pole(v, pool) && complex_constant_defined(v, pool) && constant_real_imaginary(pool, v)))
      return std::nullopt;
    return v;
  }
  const auto l = limit_rec(c, x, a, d, pool, depth + 1);
  if (l && dp_infinite(*l, pool)) return *l;
  if (!l || !is_marker_free(*l, pool) || occurs_in(pool, *l, x) || !is_acceptable_limit_value(*l, pool))
    return std::nullopt;
  return *l;
}

// ±∞ for the whole needs its values real near the point, its parts free of the variable
// included: 1/x + log(−a) grows in modulus with the imaginary part π.
LimitOutcome dp_infinite_result(bool positive, ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                std::uint32_t depth) {
  if (!values_real_near(e, x, a, d, pool, depth)) return Declined{};
  return positive ? pos_infinity(pool) : neg_infinity(pool);
}

// What is proved of a factor near the point that may have no limit there: |f| ≤ M (`bounded`),
// |f| ≥ m > 0 (`away`), and f real of the sign `sign` (±1; 0 where that is not proved).
struct DpBounds {
  bool bounded = false;
  bool away = false;
  int sign = 0;
};

DpBounds dp_factor_bounds(ExprId f, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth,
                          int room);
bool dp_bounded(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth, int room);

LimitOutcome dp_sum(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  IdList finite;
  IdList unsettled;  // terms without a limit found
  std::vector<std::pair<ExprId, ExprId>> parts;
  int infinite_sign = 0;
  for (ExprId c : pool.args(e)) {
    const auto l = dp_part_limit(c, x, a, d, pool, depth);
    if (!l) {
      unsettled.push_back(c);
      continue;
    }
    parts.emplace_back(c, *l);
    if (dp_infinite(*l, pool)) {
      const int s = is_pos_infinity(*l, pool) ? 1 : -1;
      if (infinite_sign != 0 && infinite_sign != s) return Declined{};  // ∞ − ∞
      infinite_sign = s;
    } else {
      finite.push_back(*l);
    }
  }
  if (!unsettled.empty()) {
    // Real terms that stay bounded without a limit beside real terms tending to ±∞ of one sign:
    // the sum tends to that infinity (x + sin x, x + exp(i·x³)^(−i) = x + exp(θ)).
    if (infinite_sign == 0 || !dp_real_point(a, pool)) return Declined{};
    for (ExprId c : unsettled) {
      const DpBounds b = dp_factor_bounds(c, x, a, d, pool, depth, 16);
      if (!(b.bounded || dp_bounded(c, x, a, d, pool, depth, 16))) return Declined{};
      if (b.sign == 0 && !values_real_near(c, x, a, d, pool, depth)) return Declined{};
    }
    for (const auto& [c, l] : parts)
      if (occurs_in(pool, c, x) ? !values_real_near(c, x, a, d, pool, depth) : constant_is_real(l, pool) != true)
        return Declined{};
    return infinite_sign > 0 ? pos_infinity(pool) : neg_infinity(pool);
  }
  if (infinite_sign != 0) return dp_infinite_result(infinite_sign > 0, e, x, a, d, pool, depth);
  const ExprId v = normalize_limit_value(dp_simplified(pool, add(pool, std::move(finite))), pool);
  if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
  return v;
}

// Whether f = exp(u) has a bounded principal logarithm near the point: Log exp(u) = Re u +
// i·arg exp(u) with |arg| ≤ π, so a bounded Re u (u real or not) bounds it, and with it every
// power exp(u)^w = exp(w·Log exp(u)) of a constant w.
bool dp_log_of_exp_bounded(ExprId f, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth,
                           int room) {
  if (pool.kind(f) != NodeKind::Func || pool.arity(f) != 1 || pool.func_name(f) != "exp") return false;
  const ExprId u = pool.args(f)[0];
  if (!occurs_in(pool, u, imaginary_unit(pool))) return false;
  const auto parts = split_at_imaginary_unit(u, pool);
  if (!parts) return false;
  const ExprId re = dp_simplified(pool, parts->first), im = dp_simplified(pool, parts->second);
  if (occurs_in(pool, re, imaginary_unit(pool)) || occurs_in(pool, im, imaginary_unit(pool))) return false;
  if (!values_real_near(im, x, a, d, pool, depth) || !values_real_near(re, x, a, d, pool, depth)) return false;
  if (dp_bounded(re, x, a, d, pool, depth, room - 1)) return true;
  const auto l = dp_part_limit(re, x, a, d, pool, depth);
  return l && !dp_infinite(*l, pool);
}

// Whether e stays bounded near the point though it may have no limit there: sin u and cos u of a
// real u, atan, tanh and erf of a real argument, exp(i·v) of a real v (of modulus 1), Log exp(u)
// and constant powers of exp(u) with Re u bounded, parts free of the variable, and sums, products
// and positive integer powers of bounded parts.
bool dp_bounded(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth, int room) {
  if (room <= 0 || limit_checkpoint(pool)) return false;
  if (!occurs_in(pool, e, x)) {
    if (has_zero_division(e, pool)) return false;
    return is_acceptable_limit_value(normalize_limit_value(e, pool), pool);
  }
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!dp_bounded(c, x, a, d, pool, depth, room - 1)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId g = pool.pow_exp(e);
      if (!occurs_in(pool, g, x) && dp_log_of_exp_bounded(pool.pow_base(e), x, a, d, pool, depth, room)) return true;
      return pool.kind(g) == NodeKind::Integer && pool.integer(g).sign() > 0 &&
             dp_bounded(pool.pow_base(e), x, a, d, pool, depth, room - 1);
    }
    case NodeKind::Func: {
      if (pool.arity(e) != 1) return false;
      const std::string_view name = pool.func_name(e);
      const ExprId u = pool.args(e)[0];
      if ((name == "log" || name == "sqrt") && dp_log_of_exp_bounded(u, x, a, d, pool, depth, room)) return true;
      if (name == "sin" || name == "cos" || name == "atan" || name == "tanh" || name == "erf")
        return values_real_near(u, x, a, d, pool, depth);
      if (name == "exp") {
        const ExprId v = dp_simplified(pool, mul(pool, {u, pool.intern_integer(std::int64_t{-1}), imaginary_unit(pool)}));
        return values_real_near(v, x, a, d, pool, depth);
      }
      return false;
    }
    default: return false;
  }
}

// Whether the real quantity r stays bounded near the point: inside the range of its values, or
// near its finite limit.
bool dp_real_bounded(ExprId r, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  if (const auto range = value_range(r, pool); range && std::isfinite(range->first) && std::isfinite(range->second))
    return true;
  const auto l = dp_part_limit(r, x, a, d, pool, depth);
  return l && !dp_infinite(*l, pool);
}

// exp(u)^w for a constant w = p + iq: exp(w·Log exp(u)) with Log exp(u) = Re u + i·θ and
// θ = arg exp(u) in (−π, π], so |exp(u)^w| = exp(p·Re u − q·θ), between exp(p·Re u − |q|·π) and
// exp(p·Re u + |q|·π): bounded and away from 0 where p·Re u is bounded, whether or not θ has a
// limit. Its argument q·Re u + p·θ vanishes for p = 0 and Re u = 0, where the power is the
// positive exp(−q·θ), and for a real u and a real w, where it is exp(w·u) > 0.
std::optional<DpBounds> dp_exp_power_bounds(ExprId u, ExprId w, ExprId x, ExprId a, LimitDirection d,
                                            const ExprPool& pool, std::uint32_t depth) {
  const ExprId I = imaginary_unit(pool);
  if (occurs_in(pool, w, x)) return std::nullopt;
  ExprId p = w, q = pool.intern_integer(std::int64_t{0});
  if (occurs_in(pool, w, I)) {
    const auto parts = split_at_imaginary_unit(w, pool);
    if (!parts) return std::nullopt;
    p = dp_simplified(pool, parts->first);
    q = dp_simplified(pool, parts->second);
  }
  if (constant_is_real(p, pool) != true || constant_is_real(q, pool) != true) return std::nullopt;
  ExprId re = u, im = pool.intern_integer(std::int64_t{0});
  if (occurs_in(pool, u, I)) {
    const auto parts = split_at_imaginary_unit(u, pool);
    if (!parts) return std::nullopt;
    re = dp_simplified(pool, parts->first);
    im = dp_simplified(pool, parts->second);
  }
  if (occurs_in(pool, re, I) || occurs_in(pool, im, I)) return std::nullopt;
  if (!values_real_near(re, x, a, d, pool, depth) || !values_real_near(im, x, a, d, pool, depth)) return std::nullopt;
  const bool p_zero = zero_evidence(p, pool) == ZeroEvidence::Zero;
  const bool re_zero = zero_evidence(re, pool) == ZeroEvidence::Zero;
  if (!p_zero && !re_zero && !dp_real_bounded(re, x, a, d, pool, depth)) return std::nullopt;
  DpBounds b{true, true, 0};
  const bool real_power = zero_evidence(q, pool) == ZeroEvidence::Zero && zero_evidence(im, pool) == ZeroEvidence::Zero;
  if ((p_zero && re_zero) || real_power) b.sign = 1;
  return b;
}

// The bounds proved of f near the point (see DpBounds): constants and factors with a limit, real
// parts by the range of their values (2 + sin(1/x) lies in [1, 3]), powers of exponentials of
// a constant exponent (above), and products and integer powers of these. Nothing proved is the
// record with every field unset.
DpBounds dp_factor_bounds(ExprId f, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth,
                          int room) {
  if (room <= 0 || limit_checkpoint(pool)) return {};
  const ExprId I = imaginary_unit(pool);
  // A real factor whose values all lie in [lo, hi], one sign throughout.
  if (!occurs_in(pool, f, I) && occurs_in(pool, f, x))
    if (const auto r = value_range(f, pool); r && std::isfinite(r->first) && std::isfinite(r->second) &&
                                             (r->first > 0 || r->second < 0) &&
                                             values_real_near(f, x, a, d, pool, depth))
      return DpBounds{true, true, r->first > 0 ? 1 : -1};
  switch (pool.kind(f)) {
    case NodeKind::Add: {
      // Bounded with bounded terms; away from 0 with one sign when every term is away from 0
      // with that sign (exp(i·x)^i + 1 = exp(−θ) + 1 ≥ 1).
      DpBounds out{true, true, 0};
      bool first = true;
      for (ExprId c : pool.args(f)) {
        const DpBounds b = dp_factor_bounds(c, x, a, d, pool, depth, room - 1);
        out.bounded = out.bounded && b.bounded;
        if (first) out.sign = b.away ? b.sign : 0;
        else if (!b.away || b.sign != out.sign) out.sign = 0;
        first = false;
      }
      out.away = out.sign != 0;
      return out;
    }
    case NodeKind::Mul: {
      DpBounds out{true, true, 1};
      for (ExprId c : pool.args(f)) {
        const DpBounds b = dp_factor_bounds(c, x, a, d, pool, depth, room - 1);
        out.bounded = out.bounded && b.bounded;
        out.away = out.away && b.away;
        out.sign *= b.sign;
      }
      return out;
    }
    case NodeKind::Pow: {
      const ExprId g = pool.pow_exp(f), base = pool.pow_base(f);
      if (pool.kind(g) == NodeKind::Integer && pool.integer(g).is_small()) {
        const std::int64_t n = pool.integer(g).small_value();
        const DpBounds b = dp_factor_bounds(base, x, a, d, pool, depth, room - 1);
        const int sign = n % 2 == 0 && b.sign != 0 ? 1 : b.sign;
        if (n > 0) return DpBounds{b.bounded, b.away, sign};
        if (n < 0) return DpBounds{b.away, b.bounded, sign};
        return DpBounds{true, true, 1};
      }
      if (pool.kind(base) == NodeKind::Func && pool.arity(base) == 1 && pool.func_name(base) == "exp")
        if (auto b = dp_exp_power_bounds(pool.args(base)[0], g, x, a, d, pool, depth)) return *b;
      break;
    }
    case NodeKind::Func: {
      if (pool.arity(f) != 1) break;
      const ExprId u = pool.args(f)[0];
      if (pool.func_name(f) == "exp")
        if (auto b = dp_exp_power_bounds(u, pool.intern_integer(std::int64_t{1}), x, a, d, pool, depth)) return *b;
      if (pool.func_name(f) == "sqrt" && pool.kind(u) == NodeKind::Func && pool.arity(u) == 1 &&
          pool.func_name(u) == "exp")
        if (auto b = dp_exp_power_bounds(pool.args(u)[0], rational_to_expr(pool, BigRat::from_i64(1, 2)), x, a, d,
                                         pool, depth))
          return *b;
      break;
    }
    default: break;
  }
  // A factor with a finite limit L: bounded, and away from 0 when L is not 0.
  const auto l = dp_part_limit(f, x, a, d, pool, depth);
  if (!l || dp_infinite(*l, pool)) return {};
  if (zero_evidence(*l, pool) != ZeroEvidence::NonZero) return DpBounds{true, false, 0};
  const auto s = values_real_near(f, x, a, d, pool, depth) ? dp_real_sign(*l, pool) : std::nullopt;
  return DpBounds{true, true, s.value_or(0)};
}

// A product of the form 0·∞ with other factors of finite limits that are not 0: those limits
// come out, lim(A·B) = lim A·lim B for lim B finite and not 0, and the factors tending to 0 and
// ±∞ are taken together: sin(x)·x⁻¹·w(x) with w → √2 is √2·lim sin(x)/x.
LimitOutcome dp_without_finite_factors(ExprId e, const std::vector<std::pair<ExprId, ExprId>>& parts, ExprId x,
                                       ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  IdList held, pulled;
  bool pulls_variable = false;
  for (const auto& [c, l] : parts) {
    if (dp_infinite(l, pool) || is_zero_value(l, pool)) {
      held.push_back(c);
      continue;
    }
    if (zero_evidence(l, pool) != ZeroEvidence::NonZero) return Declined{};
    pulled.push_back(l);
    pulls_variable = pulls_variable || occurs_in(pool, c, x);
  }
  if (!pulls_variable || held.empty()) return Declined{};
  const auto r = limit_rec(dp_simplified(pool, mul(pool, std::move(held))), x, a, d, pool, depth + 1);
  if (!r || (!is_marker_free(*r, pool) && !dp_infinite(*r, pool)) || occurs_in(pool, *r, x)) return Declined{};
  const ExprId q = normalize_limit_value(dp_simplified(pool, mul(pool, std::move(pulled))), pool);
  if (dp_infinite(*r, pool)) {
    const auto s = dp_real_sign(q, pool);
    if (!s) return Declined{};
    return dp_infinite_result((*s > 0) == is_pos_infinity(*r, pool), e, x, a, d, pool, depth);
  }
  const ExprId v = normalize_limit_value(dp_simplified(pool, mul(pool, {q, *r})), pool);
  if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
  return v;
}

// Log exp(u) = Re u + i·θ with θ = arg exp(u) in (−π, π]: the real part of u, for f = log(exp(u))
// with u holding the imaginary unit and both parts of u real near the point.
std::optional<ExprId> dp_real_part_of_log_exp(ExprId f, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                              std::uint32_t depth) {
  if (pool.kind(f) != NodeKind::Func || pool.arity(f) != 1 || pool.func_name(f) != "log") return std::nullopt;
  const ExprId b = pool.args(f)[0];
  if (pool.kind(b) != NodeKind::Func || pool.arity(b) != 1 || pool.func_name(b) != "exp") return std::nullopt;
  const ExprId u = pool.args(b)[0], I = imaginary_unit(pool);
  if (!occurs_in(pool, u, I)) return std::nullopt;
  const auto parts = split_at_imaginary_unit(u, pool);
  if (!parts) return std::nullopt;
  const ExprId re = dp_simplified(pool, parts->first), im = dp_simplified(pool, parts->second);
  if (occurs_in(pool, re, I) || occurs_in(pool, im, I)) return std::nullopt;
  if (!values_real_near(re, x, a, d, pool, depth) || !values_real_near(im, x, a, d, pool, depth)) return std::nullopt;
  return re;
}

// For f = exp(u)^w (or √exp(u)) with a constant w whose real part p is not 0, and Im u turning
// without bound while Re u tends to a finite limit: the argument q·Re u + p·θ of f sweeps a
// range of width 2π·|p| again and again as θ = arg exp(u) does, so f is not real at points as
// near the point as one likes. The reason f has no limit, or nothing.
std::optional<std::string> dp_argument_sweeps(ExprId f, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                              std::uint32_t depth) {
  ExprId w = 0;
  if (pool.kind(f) == NodeKind::Pow && !occurs_in(pool, pool.pow_exp(f), x)) w = pool.pow_exp(f);
  else if (pool.kind(f) == NodeKind::Func && pool.arity(f) == 1 && pool.func_name(f) == "sqrt")
    w = rational_to_expr(pool, BigRat::from_i64(1, 2));
  else return std::nullopt;
  ExprId p = w;
  if (occurs_in(pool, w, imaginary_unit(pool))) {
    const auto parts = split_at_imaginary_unit(w, pool);
    if (!parts || constant_is_real(dp_simplified(pool, parts->second), pool) != true) return std::nullopt;
    p = dp_simplified(pool, parts->first);
  }
  if (constant_is_real(p, pool) != true || zero_evidence(p, pool) != ZeroEvidence::NonZero) return std::nullopt;
  const LimitOutcome turning = limit_of_turning_exp_power(f, x, a, d, pool, depth);
  const LimitError* err = std::get_if<LimitError>(&turning);
  if (!err || !err->is<LimitError::NotComputable>()) return std::nullopt;
  return err->reason();
}

// A product with factors `unsettled` whose limits were not found beside factors of known limits
// (`parts`). A factor that is bounded, or bounded away from 0, decides with the others even
// without a limit of its own:
//   - the others tend to 0 and every unsettled factor is bounded: the product tends to 0
//     (x·sin(1/x)); one unsettled log(exp(u)) = Re u + i·θ, |θ| ≤ π, beside others G → 0 gives
//     lim (Re u·G), since θ·G → 0, and 0 beside further bounded factors when that limit is 0;
//     when Re u·G grows without bound while Im u turns, the values are not real and there is
//     no limit;
//   - the others tend to ±∞ in modulus (none to 0) and every unsettled factor is bounded away
//     from 0: the modulus grows without bound, and the product tends to ±∞ when each unsettled
//     factor is real of a proved sign and the others are real near the point (x·(2 + cos x),
//     x·exp(i·x³)^(−i) = x·exp(θ) with θ in (−π, π]); it has no limit when, besides these, one
//     factor has an argument that sweeps a range (x·exp(i·x)^(1/2));
//   - the others tend to L ≠ 0 and the one unsettled factor U is bounded and away from 0 and has
//     no limit (a power of an exponential whose argument turns): U·G has none either, for it
//     would give U = (U·G)/G a limit, and it stays bounded.
LimitOutcome dp_unsettled_product(ExprId e, const std::vector<std::pair<ExprId, ExprId>>& parts,
                                  const IdList& unsettled, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                  std::uint32_t depth) {
  if (!dp_real_point(a, pool)) return Declined{};
  // Factors tending to 0 beside factors tending to ±∞ are taken together first: their product G
  // has a limit of its own (x·exp((i − 1)·x) → 0), which the bounded factors then meet.
  std::vector<std::pair<ExprId, ExprId>> joined;
  {
    bool has_zero = false, has_infinite = false;
    for (const auto& [c, l] : parts) {
      has_infinite = has_infinite || dp_infinite(l, pool);
      has_zero = has_zero || (!dp_infinite(l, pool) && is_zero_value(l, pool));
    }
    if (has_zero && has_infinite) {
      IdList held;
      for (const auto& [c, l] : parts)
        if (dp_infinite(l, pool) || is_zero_value(l, pool)) held.push_back(c);
        else joined.emplace_back(c, l);
      const ExprId g = dp_simplified(pool, mul(pool, std::move(held)));
      const auto l = dp_part_limit(g, x, a, d, pool, depth);
      if (!l) return Declined{};
      joined.emplace_back(g, *l);
    }
  }
  const std::vector<std::pair<ExprId, ExprId>>& settled = joined.empty() ? parts : joined;
  bool infinite = false, zero = false;
  int sign = 1;
  IdList finite;
  for (const auto& [c, l] : settled) {
    if (dp_infinite(l, pool)) {
      infinite = true;
      if (is_neg_infinity(l, pool)) sign = -sign;
    } else {
      zero = zero || is_zero_value(l, pool);
      finite.push_back(l);
    }
  }
  if (zero && infinite) return Declined{};
  if (zero) {
    // Each unsettled factor bounded, but for at most one log(exp(u)).
    std::optional<ExprId> log_exp, re;
    bool others_real = true;  // the bounded ones real, of a proved sign and away from 0
    for (ExprId c : unsettled) {
      const DpBounds b = dp_factor_bounds(c, x, a, d, pool, depth, 16);
      if (b.bounded || dp_bounded(c, x, a, d, pool, depth, 16)) {
        others_real = others_real && b.away && b.sign != 0;
        continue;
      }
      if (log_exp || !(re = dp_real_part_of_log_exp(c, x, a, d, pool, depth))) return Declined{};
      log_exp = c;
    }
    if (!log_exp) return pool.intern_integer(std::int64_t{0});
    // Log exp(u)·B·G = Re u·B·G + i·θ·B·G with θ·B·G → 0: lim Re u·G decides, alone when no bounded B
    // stands beside it, and as 0 times B otherwise.
    IdList rest{*re};
    for (const auto& part : settled) rest.push_back(part.first);
    const ExprId real_part = dp_simplified(pool, mul(pool, std::move(rest)));
    const auto l = limit_rec(real_part, x, a, d, pool, depth + 1);
    if (l && dp_infinite(*l, pool) && others_real) {
      // Re u·G grows without bound (so G ≠ 0 near the point) while θ = Im u − 2πk sweeps
      // (−π, π] as Im u turns: beside real factors B away from 0, the values grow in modulus and
      // are not real near the point.
      const auto parts_u = split_at_imaginary_unit(pool.args(pool.args(*log_exp)[0])[0], pool);
      const auto li = parts_u ? dp_part_limit(dp_simplified(pool, parts_u->second), x, a, d, pool, depth)
                              : std::nullopt;
      if (li && dp_infinite(*li, pool))
        return no_limit_error(
            pool, e, x, a, d,
            fmt::format("{} = {} + I*arg({}), whose first part times the other factors, {}, grows without bound "
                        "while the argument turns without bound, so the values are not real near the point",
                        limit_text(pool, *log_exp), limit_text(pool, *re), limit_text(pool, pool.args(*log_exp)[0]),
                        limit_text(pool, real_part)));
    }
    if (!l || dp_infinite(*l, pool) || !is_marker_free(*l, pool) || occurs_in(pool, *l, x) ||
        !is_acceptable_limit_value(*l, pool))
      return Declined{};
    if (unsettled.size() == 1) return *l;
    return is_zero_value(*l, pool) ? LimitOutcome(pool.intern_integer(std::int64_t{0})) : LimitOutcome(Declined{});
  }
  std::vector<DpBounds> bounds;
  for (ExprId c : unsettled) bounds.push_back(dp_factor_bounds(c, x, a, d, pool, depth, 16));
  if (infinite) {
    // At most one unsettled factor of no proved sign: a power of a turning exponential whose
    // argument sweeps a range again and again.
    std::optional<std::pair<ExprId, std::string>> sweeping;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      if (!bounds[i].away) return Declined{};
      if (bounds[i].sign != 0) {
        sign *= bounds[i].sign;
        continue;
      }
      if (sweeping) return Declined{};
      auto why = dp_argument_sweeps(unsettled[i], x, a, d, pool, depth);
      if (!why) return Declined{};
      sweeping.emplace(unsettled[i], std::move(*why));
    }
    for (ExprId l : finite) {
      const auto s = dp_real_sign(l, pool);
      if (!s) return Declined{};
      sign *= *s;
    }
    for (const auto& part : settled)
      if (occurs_in(pool, part.first, x) && !values_real_near(part.first, x, a, d, pool, depth)) return Declined{};
    if (sweeping)
      return no_limit_error(pool, e, x, a, d,
                            fmt::format("its modulus grows without bound while {} stays away from 0 with an argument "
                                        "that sweeps a range again and again ({}), so its values are not real near "
                                        "the point",
                                        limit_text(pool, sweeping->first), sweeping->second));
    return sign > 0 ? pos_infinity(pool) : neg_infinity(pool);
  }
  if (unsettled.size() != 1 || !bounds[0].bounded || !bounds[0].away) return Declined{};
  const ExprId rest = normalize_limit_value(
      finite.empty() ? pool.intern_integer(std::int64_t{1}) : dp_simplified(pool, mul(pool, IdList(finite))), pool);
  if (zero_evidence(rest, pool) != ZeroEvidence::NonZero) return Declined{};
  const LimitOutcome turning = limit_of_turning_exp_power(unsettled[0], x, a, d, pool, depth);
  const LimitError* err = std::get_if<LimitError>(&turning);
  if (!err) return Declined{};
  if (!err->is<LimitError::NotComputable>()) return *err;
  return no_limit_error(pool, e, x, a, d,
                        fmt::format("{} stays bounded and away from 0 without a limit ({}), and the other factors "
                                    "tend to {}, which is not 0",
                                    limit_text(pool, unsettled[0]), err->reason(), limit_text(pool, rest)));
}

LimitOutcome dp_product(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  IdList finite;
  IdList unsettled;  // parts without a limit found
  std::vector<std::pair<ExprId, ExprId>> parts;  // each factor and its limit
  bool infinite = false;
  bool zero = false;
  int sign = 1;
  for (ExprId c : pool.args(e)) {
    const auto l = dp_part_limit(c, x, a, d, pool, depth);
    if (!l) {
      unsettled.push_back(c);
      continue;
    }
    parts.emplace_back(c, *l);
    if (dp_infinite(*l, pool)) {
      infinite = true;
      if (is_neg_infinity(*l, pool)) sign = -sign;
    } else {
      zero = zero || is_zero_value(*l, pool);
      finite.push_back(*l);
    }
  }
  if (!unsettled.empty()) return dp_unsettled_product(e, parts, unsettled, x, a, d, pool, depth);
  if (infinite) {
    if (zero) return dp_without_finite_factors(e, parts, x, a, d, pool, depth);  // 0·∞
    // A finite factor that is not real beside real factors tending to ±∞: the modulus grows
    // without bound along a direction off the real axis (x·2^i at +∞ has the argument log 2).
    if (!finite.empty()) {
      const ExprId q = normalize_limit_value(dp_simplified(pool, mul(pool, IdList(finite))), pool);
      if (constant_is_real(q, pool) == false && zero_evidence(q, pool) != ZeroEvidence::Vanishing) {
        bool rest_real = true;
        for (ExprId c : pool.args(e))
          if (occurs_in(pool, c, x) && !values_real_near(c, x, a, d, pool, depth)) rest_real = false;
        if (rest_real)
          return LimitError::not_computable(fmt::format(
              "{} grows without bound in modulus while its values are not real: its factors with finite limits "
              "tend to {}, which is not real",
              limit_text(pool, e), limit_text(pool, q)));
      }
    }
    for (ExprId l : finite) {
      const auto s = dp_real_sign(l, pool);
      if (!s) return Declined{};
      sign *= *s;
    }
    return dp_infinite_result(sign > 0, e, x, a, d, pool, depth);
  }
  const ExprId v = normalize_limit_value(dp_simplified(pool, mul(pool, std::move(finite))), pool);
  if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
  return v;
}

LimitOutcome dp_power(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  const ExprId f = pool.pow_base(e);
  const ExprId g = pool.pow_exp(e);
  if (!occurs_in(pool, f, x)) return Declined{};
  const auto lb = dp_part_limit(f, x, a, d, pool, depth);
  if (!lb) return Declined{};
  const bool base_zero = is_zero_value(*lb, pool);
  if (occurs_in(pool, g, x)) {
    // exp(g·log f) with log f → log L, real and not 0, and g → ±∞: log L has the sign of L − 1.
    if (dp_infinite(*lb, pool) || base_zero || dp_real_sign(*lb, pool) != 1) return Declined{};
    const ExprId excess = dp_simplified(pool, add(pool, {*lb, pool.intern_integer(std::int64_t{-1})}));
    const auto log_sign = dp_real_sign(excess, pool);
    if (!log_sign) return Declined{};
    const auto le = dp_part_limit(g, x, a, d, pool, depth);
    if (!le || !dp_infinite(*le, pool)) return Declined{};
    if ((*log_sign > 0) != is_pos_infinity(*le, pool)) return pool.intern_integer(std::int64_t{0});
    return dp_infinite_result(true, e, x, a, d, pool, depth);
  }
  if (pool.kind(g) == NodeKind::Integer) {
    const IntRef n = pool.integer(g);
    if (n.is_zero() || !n.is_small()) return Declined{};
    const bool negative = n.sign() < 0;
    if (dp_infinite(*lb, pool)) {
      if (negative) return pool.intern_integer(std::int64_t{0});
      const bool even = n.small_value() % 2 == 0;
      return dp_infinite_result(is_pos_infinity(*lb, pool) || even, e, x, a, d, pool, depth);
    }
    if (base_zero) {
      if (negative) return Declined{};  // a pole: its side is decided elsewhere
      return pool.intern_integer(std::int64_t{0});
    }
    // A negative power of a limit that may be 0 in disguise is no value.
    if (negative && zero_evidence(*lb, pool) != ZeroEvidence::NonZero) return Declined{};
    if (negative) note_parameter_divisors(pow(pool, *lb, g), x, pool);
    const ExprId v = normalize_limit_value(dp_simplified(pool, pow(pool, *lb, g)), pool);
    if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
    return v;
  }
  if (base_zero || dp_infinite(*lb, pool)) {
    // |f^g| = |f|^g for a real g.
    if (constant_is_real(g, pool) != true) return Declined{};
    const SignVerdict s = sign_under_assumptions(g, pool);
    if (s != SignVerdict(Sign::Positive) && s != SignVerdict(Sign::Negative)) return Declined{};
    const bool positive = s == SignVerdict(Sign::Positive);
    // 0^g with g > 0 and ∞^g with g < 0 are 0; the other two grow in modulus, which other methods
    // settle with the sign and the realness of f near the point.
    if (base_zero == positive) return pool.intern_integer(std::int64_t{0});
    return Declined{};
  }
  // L off the cut (−∞, 0]: real and positive, or not real.
  const auto real = constant_is_real(*lb, pool);
  if (!real) return Declined{};
  if (*real && dp_real_sign(*lb, pool) != 1) return Declined{};
  if (!*real && zero_evidence(*lb, pool) != ZeroEvidence::NonZero) return Declined{};
  note_parameter_divisors(pow(pool, *lb, g), x, pool);
  const ExprId v = normalize_limit_value(dp_simplified(pool, pow(pool, *lb, g)), pool);
  if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
  return v;
}

}  // namespace

LimitOutcome limit_of_determinate_parts(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                        std::uint32_t depth) {
  switch (pool.kind(e)) {
    case NodeKind::Add: return dp_sum(e, x, a, d, pool, depth);
    case NodeKind::Mul: return dp_product(e, x, a, d, pool, depth);
    case NodeKind::Pow: return dp_power(e, x, a, d, pool, depth);
    default: return Declined{};
  }
}

}  // namespace talvoro
