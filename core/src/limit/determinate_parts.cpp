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
// exp(i/x)) tends to 0.
// Everything else (indeterminate forms, a base that reaches the cut, complex factors beside ∞)
// is left to the other methods.
#include <cstdint>
#include <string_view>
#include <optional>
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

LimitOutcome dp_sum(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  IdList finite;
  int infinite_sign = 0;
  for (ExprId c : pool.args(e)) {
    const auto l = dp_part_limit(c, x, a, d, pool, depth);
    if (!l) return Declined{};
    if (dp_infinite(*l, pool)) {
      const int s = is_pos_infinity(*l, pool) ? 1 : -1;
      if (infinite_sign != 0 && infinite_sign != s) return Declined{};  // ∞ − ∞
      infinite_sign = s;
    } else {
      finite.push_back(*l);
    }
  }
  if (infinite_sign != 0) return dp_infinite_result(infinite_sign > 0, e, x, a, d, pool, depth);
  const ExprId v = normalize_limit_value(dp_simplified(pool, add(pool, std::move(finite))), pool);
  if (!is_acceptable_limit_value(v, pool) || dp_infinite(v, pool)) return Declined{};
  return v;
}

bool dp_bounded(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth, int room);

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
  if (!unsettled.empty()) {
    // A factor tending to 0 beside bounded factors squeezes the product to 0: x·sin(1/x) → 0.
    if (infinite || !zero) return Declined{};
    for (ExprId c : unsettled)
      if (!dp_bounded(c, x, a, d, pool, depth, 16)) return Declined{};
    return pool.intern_integer(std::int64_t{0});
  }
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
