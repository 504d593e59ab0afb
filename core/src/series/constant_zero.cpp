#include "series/constant_zero.hpp"

#include <algorithm>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include <mpfr.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "series/exact_values.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"

namespace talvoro {

namespace {

constexpr std::uint32_t kFirstConstantPrecision = 64;
constexpr std::uint64_t kConstantPrecisionFloor = 1024;
constexpr std::uint64_t kConstantPrecisionCeiling = std::uint64_t{1} << 17;

// The bits of the numbers written in c: integers and rationals by the sizes of their numerators
// and denominators, an integer power of a rational (10^−50, which the pool may keep as a power)
// by the size of its value, |n| times its base's. Saturates at the ceiling.
std::uint64_t literal_bits(const ExprPool& pool, ExprId c) {
  IdSet visited;
  IdList order;
  postorder_nodes(pool, c, visited, order);
  std::uint64_t bits = 0;
  const auto rational_bits = [&](ExprId n) -> std::uint64_t {
    if (pool.kind(n) == NodeKind::Integer) return pool.integer(n).bit_length();
    if (pool.kind(n) == NodeKind::Rational) {
      const BigRat& q = pool.rational(n);
      return q.numerator().bit_length() + q.denominator().bit_length();
    }
    return 0;
  };
  for (const ExprId n : order) {
    if (bits >= kConstantPrecisionCeiling) break;
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Integer) {
      const IntRef k = pool.integer(pool.pow_exp(n));
      const std::uint64_t base = rational_bits(pool.pow_base(n));
      if (base > 0) {
        if (!k.fits_i64() || k.bit_length() > 32) return kConstantPrecisionCeiling;
        const std::int64_t m = k.to_i64();
        bits += base * static_cast<std::uint64_t>(m < 0 ? -m : m);
        continue;
      }
    }
    bits += rational_bits(n);
  }
  return std::min(bits, kConstantPrecisionCeiling);
}

}  // namespace

std::vector<std::uint32_t> constant_precisions(const ExprPool& pool, ExprId c) {
  const std::uint64_t bound =
      std::min(kConstantPrecisionCeiling, kConstantPrecisionFloor + 4 * literal_bits(pool, c));
  std::vector<std::uint32_t> out;
  for (std::uint64_t p = kFirstConstantPrecision; p < bound; p *= 4) out.push_back(static_cast<std::uint32_t>(p));
  out.push_back(static_cast<std::uint32_t>(bound));
  return out;
}

ConstantEnclosure enclose_constant(const ExprPool& pool, ExprId c, std::uint32_t prec) {
  install_primitive_hooks();
  ConstantEnclosure out;
  // The evaluation is a question, not work of its own: a stop met here is met again at the
  // caller's next checkpoint, which reports it; the parked error is given back as it was.
  std::optional<BudgetError> earlier = take_pending_budget_error();
  std::optional<Ball> b = eval_ball(ball_env_new(prec), c, pool);
  out.stopped = pending_budget_error_slot().has_value() || is_cancelled();
  pending_budget_error_slot() = std::move(earlier);
  if (out.stopped) return out;
  if (b && !b->is_nonfinite()) {
    out.value = CBall{std::move(*b), Ball::exact_zero(prec)};
    out.real = true;
    return out;
  }
  if (std::optional<CBall> z = constant_complex_value(pool, c, prec); z && !z->is_indeterminate())
    out.value = std::move(*z);
  out.stopped = is_cancelled();
  return out;
}

ConstantZeroVerdict decide_constant_zero(const ExprPool& pool, ExprId c) {
  ConstantZeroVerdict out;
  switch (pool.kind(c)) {
    case NodeKind::Integer:
      out.kind = pool.integer(c).is_zero() ? ConstantZero::Zero : ConstantZero::NonZero;
      return out;
    case NodeKind::Rational: out.kind = ConstantZero::NonZero; return out;
    case NodeKind::Float:
      if (!pool.float_value(c).is_nan())
        out.kind = mpfr_zero_p(pool.float_value(c).get()) ? ConstantZero::Zero : ConstantZero::NonZero;
      return out;
    default: break;
  }
  bool enclosed = false;
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) {
      out.stopped = true;
      return out;
    }
    out.bits = prec;
    // No finite enclosure at one precision may be the rounding of an argument next to a pole
    // (Γ(−9 + 10⁻³⁰) at 64 bits): the next precision is tried.
    if (!e.value) continue;
    enclosed = true;
    if (!e.value->contains_zero()) {
      out.kind = ConstantZero::NonZero;
      return out;
    }
    if (e.value->is_exact()) {
      out.kind = ConstantZero::Zero;
      return out;
    }
  }
  if (!enclosed) return out;
  // Every enclosure holds 0: an exact identity may still prove it 0 (2 − √2², e^(iπ) + 1,
  // (1 + i)² − 2i).
  if (zero_by_root_reduction(pool, fold_exact_values(pool, c)))
    out.kind = ConstantZero::Zero;
  else
    out.kind = ConstantZero::Undecided;
  return out;
}

std::optional<int> real_constant_sign(const ExprPool& pool, ExprId c) {
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) return std::nullopt;
    // A real ball that holds no finite value at one precision may at the next (an argument
    // next to a pole). A complex ball has a sign only where its imaginary part is exactly 0: the
    // number is real though its form holds i ((1 + i)² − 2i − 10⁻¹¹², whose parts FLINT
    // computes exactly). Where the imaginary part only holds 0 (log(−1) − iπ − 10⁻⁶⁴, whose
    // imaginary part π − π has a radius), the constant is split into its parts: the sign is that
    // of the real part when the imaginary one is proved 0.
    if (!e.value) continue;
    if (!e.real && !(ball_is_exact(e.value->im) && mpfr_zero_p(e.value->im.mid.get()))) {
      if (!ball_contains_f64(e.value->im, 0.0)) return std::nullopt;
      const auto parts = constant_real_imaginary(pool, c);
      if (!parts || parts->first == c || occurs_in(pool, parts->first, imaginary_unit(pool)) ||
          decide_constant_zero(pool, parts->second).kind != ConstantZero::Zero)
        return std::nullopt;
      return real_constant_sign(pool, parts->first);
    }
    const Ball& b = e.value->re;
    if (mpfr_sgn(ball_lower(b).get()) > 0) return 1;
    if (mpfr_sgn(ball_upper(b).get()) < 0) return -1;
    if (ball_is_exact(b) && mpfr_zero_p(b.mid.get())) return 0;
  }
  return std::nullopt;
}

std::optional<bool> constant_is_real_by_enclosure(const ExprPool& pool, ExprId c) {
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) return std::nullopt;
    if (!e.value) continue;
    if (e.real) return true;
    const Ball& im = e.value->im;
    if (!ball_contains_f64(im, 0.0)) return false;
    if (ball_is_exact(im)) return true;
  }
  return std::nullopt;
}

bool passes_zero_screen(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (symbols.empty()) {
    const ConstantZeroVerdict z = decide_constant_zero(pool, e);
    if (z.kind == ConstantZero::NonZero) return false;
    if (z.kind != ConstantZero::Unknown || z.stopped) return true;
  }
  const auto v = generic_point_values(pool, e);
  return v && vanishes_at_generic_points(*v);
}

bool constant_has_finite_enclosure(const ExprPool& pool, ExprId c, bool real) {
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) return false;
    if (e.value && (e.real || !real)) return true;
  }
  return false;
}

ExprId constants_as_floats(const ExprPool& pool, ExprId e) {
  IdSet visited;
  IdList order;
  postorder_nodes(pool, e, visited, order);
  // Which nodes are closed (no symbol but π and i), bottom-up.
  absl::flat_hash_map<ExprId, bool> closed;
  for (const ExprId n : order) {
    bool c = true;
    switch (pool.kind(n)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: break;
      case NodeKind::Symbol: c = pool.symbol_name(n) == "pi" || is_imaginary_unit(pool, n); break;
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
        for (ExprId a : pool.args(n)) c = c && closed.at(a);
        break;
      default: c = false; break;
    }
    closed.emplace(n, c);
  }
  // The value of a closed part to 60 bits or better, as a 64-bit float (re + im·i for a complex
  // one, each radius within 2⁻⁶⁰ of the larger part: 1 + e^(iπ) − 10⁻⁷³ is −10⁻⁷³ + 0·i then).
  const auto as_float = [&](const Ball& b) { return pool.intern_float(BigFloat::copy_of(b.mid.get(), 64)); };
  const auto accurate = [&](ExprId n) -> std::optional<ExprId> {
    for (const std::uint32_t prec : constant_precisions(pool, n)) {
      const ConstantEnclosure c = enclose_constant(pool, n, prec);
      if (c.stopped) return std::nullopt;
      if (!c.value) continue;
      const Ball &re = c.value->re, &im = c.value->im;
      if (c.real && ball_is_exact(re)) return as_float(re);
      if (c.value->contains_zero()) continue;
      BigFloat bound(64);
      mpfr_abs(bound.get(), re.mid.get(), MPFR_RNDD);
      if (!c.real && mpfr_cmpabs(im.mid.get(), bound.get()) > 0) mpfr_abs(bound.get(), im.mid.get(), MPFR_RNDD);
      mpfr_mul_2si(bound.get(), bound.get(), -60, MPFR_RNDD);
      if (!mpfr_lessequal_p(re.rad.get(), bound.get()) || !mpfr_lessequal_p(im.rad.get(), bound.get())) continue;
      if (c.real) return as_float(re);
      return add(pool, {as_float(re), mul(pool, {as_float(im), imaginary_unit(pool)})});
    }
    return std::nullopt;
  };
  SubsMap parts;
  std::vector<ExprId> stack{e};
  IdSet seen;
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) continue;
    if (closed.at(n)) {
      if (auto v = accurate(n)) parts.emplace(n, *v);
      continue;
    }
    for (ExprId a : pool.args(n)) stack.push_back(a);
  }
  if (parts.empty()) return e;
  auto r = subs(pool, e, parts);
  return r ? *r : e;
}

}  // namespace talvoro
