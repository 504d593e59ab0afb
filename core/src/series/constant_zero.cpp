#include "series/constant_zero.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include <flint/fmpq.h>
#include <mpfr.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/closed_reading.hpp"
#include "primitive/primitive.hpp"
#include "series/gamma_relations.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr std::uint32_t kFirstConstantPrecision = 64;
constexpr std::uint64_t kConstantPrecisionFloor = 1024;
constexpr std::uint64_t kConstantPrecisionCeiling = std::uint64_t{1} << 17;

// The bits of the numbers written in c: integers and rationals by the sizes of their numerators
// and denominators, an integer power of a rational (10^−50, which the pool may keep as a power)
// by the size of its value, |n| times its base's. Saturates at the ceiling.
std::uint64_t literal_bits(const ExprPool& pool, ExprId c) {
  IdList order = postorder_list(pool, c);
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
    if (pool.kind(n) == NodeKind::Func && pool.func_name(n) == "exp" && pool.arity(n) == 1) {
      // e^q with q rational is of size 2^(q/log 2): e^(−800), about 2^(−1154), is seen beside 1
      // only past 1154 bits.
      const ExprId q = pool.args(n)[0];
      double size = 0;
      if (pool.kind(q) == NodeKind::Integer) {
        const IntRef k = pool.integer(q);
        size = k.is_small() ? std::fabs(static_cast<double>(k.small_value())) : std::fabs(mpz_get_d(k.mpz()));
      } else if (pool.kind(q) == NodeKind::Rational) {
        size = std::fabs(mpq_get_d(pool.rational(q).get()));
      }
      if (!(size < static_cast<double>(kConstantPrecisionCeiling))) return kConstantPrecisionCeiling;
      bits += static_cast<std::uint64_t>(size * 1.4426950408889634) + 1;
    }
    bits += rational_bits(n);
  }
  return std::min(bits, kConstantPrecisionCeiling);
}

// Which nodes of e are closed (no symbol but π and i), decided bottom-up.
absl::flat_hash_map<ExprId, bool> closed_nodes(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  return closed_constant_nodes(pool, order);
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

namespace {

ConstantZeroVerdict decide_constant_zero_at(const ExprPool& pool, ExprId c, int depth);

// Whether a constant with no real enclosure is proved 0 by its real and imaginary parts, each a
// real constant decided on its own: log(−1) − iπ has the parts log 1 and π − π, cos i − cosh 1
// the parts cosh 1 − cosh 1 and 0. A split that gives the constant back proves nothing.
bool zero_by_parts(const ExprPool& pool, ExprId c, int depth) {
  if (depth > 2) return false;
  const auto parts = constant_real_imaginary(pool, c);
  if (!parts || parts->first == c) return false;
  for (const ExprId part : {parts->second, parts->first}) {
    const ExprId p = simplify(part, pool).value;
    if (p == c || decide_constant_zero_at(pool, p, depth + 1).kind != ConstantZero::Zero) return false;
  }
  return true;
}

// Whether c is proved 0 once its closed applications of atan2, arg and the inverse functions at
// their table points are written as the angles they are, and Γ at half-integers as multiples of
// √π (constants_angle_forms): atan2(0, −1) − π is π − π, Γ(1/2)² − π is (√π)² − π. A rewriting that changes nothing proves nothing.
bool zero_by_angles(const ExprPool& pool, ExprId c, int depth) {
  if (depth > 2) return false;
  const ExprId a = constants_angle_forms(pool, c);
  if (a == c) return false;
  const ExprId s = simplify(a, pool).value;
  return s != c && decide_constant_zero_at(pool, s, depth + 1).kind == ConstantZero::Zero;
}

// Whether c is proved 0 by the identities of Γ at rational points (gamma_relation_coefficients):
// with its Γ products reduced by the recurrence, the reflection, Γ(1/2) = √π and the
// multiplication formula, and its powers of π and of primes written in one form (√2 − 2^(1/2)),
// every coefficient of a reduced Γ monomial is proved 0 on its own.
// Γ(1/4)·Γ(3/4) − π√2 has the one coefficient π/sin(π/4) − π√2; Γ(1/4)² − π√2 keeps Γ(1/4)²,
// whose coefficient 1 is not 0, and is not proved 0 here. The atan2, arg and inverse-function
// angles and Γ at half-integers are written out first (constants_angle_forms).
bool zero_by_gamma_relations(const ExprPool& pool, ExprId c, int depth) {
  if (depth > 2) return false;
  const std::optional<IdList> coefficients = gamma_relation_coefficients(pool, constants_angle_forms(pool, c));
  if (!coefficients) return false;
  for (const ExprId k : *coefficients) {
    const ExprId s = simplify(k, pool).value;
    if (s == c || decide_constant_zero_at(pool, s, depth + 1).kind != ConstantZero::Zero) return false;
  }
  return true;
}

// Whether the imaginary part of the closed constant u lies strictly between −π and π by its
// enclosures at rising precision: the principal logarithm then inverts exp at u.
bool imaginary_part_within_pi(const ExprPool& pool, ExprId u) {
  for (const std::uint32_t prec : constant_precisions(pool, u)) {
    const ConstantEnclosure e = enclose_constant(pool, u, prec);
    if (e.stopped) return false;
    if (!e.value) continue;
    if (e.real) return true;
    BigFloat pi(prec + 16);
    mpfr_const_pi(pi.get(), MPFR_RNDD);
    BigFloat hi(prec + 16), lo(prec + 16);
    mpfr_abs(hi.get(), ball_upper(e.value->im).get(), MPFR_RNDU);
    mpfr_abs(lo.get(), ball_lower(e.value->im).get(), MPFR_RNDU);
    if (mpfr_less_p(hi.get(), pi.get()) && mpfr_less_p(lo.get(), pi.get())) return true;
  }
  return false;
}

// c with exp(log u) written as u (every u ≠ 0, and log 0 has no value to begin with) and
// log(exp(u)) as u where the imaginary part of u lies strictly between −π and π (log(e²) is 2,
// log(e^(3πi)) is πi and stays), bottom-up; c itself when nothing is rewritten.
ExprId inverse_pairs_written_out(const ExprPool& pool, ExprId c) {
  IdList order = postorder_list(pool, c);
  const auto unary = [&](ExprId n, std::string_view name) {
    return pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == name;
  };
  if (std::none_of(order.begin(), order.end(), [&](ExprId n) {
        return (unary(n, "exp") && unary(pool.args(n)[0], "log")) || (unary(n, "log") && unary(pool.args(n)[0], "exp"));
      }))
    return c;
  absl::flat_hash_map<ExprId, ExprId> done;
  for (const ExprId n : order) {
    if (!checkpoint_or_park()) return c;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      done.emplace(n, n);
      continue;
    }
    const auto operands = pool.args(n);
    IdList args;
    for (ExprId a : operands) args.push_back(done.at(a));
    ExprId rebuilt = closed_node_over(pool, n, args);
    if (unary(rebuilt, "exp") && unary(pool.args(rebuilt)[0], "log")) {
      rebuilt = pool.args(pool.args(rebuilt)[0])[0];
    } else if (unary(rebuilt, "log") && unary(pool.args(rebuilt)[0], "exp")) {
      const ExprId u = pool.args(pool.args(rebuilt)[0])[0];
      if (imaginary_part_within_pi(pool, u)) rebuilt = u;
    }
    done.emplace(n, rebuilt);
  }
  return done.at(c);
}

// Whether c is proved 0 once exp and log that invert each other are taken out
// (inverse_pairs_written_out): e^(log 3)/3 − 1 and log(e²) − 2. A rewriting that changes
// nothing proves nothing.
bool zero_by_inverse_pairs(const ExprPool& pool, ExprId c, int depth) {
  if (depth > 2) return false;
  const ExprId w = inverse_pairs_written_out(pool, c);
  if (w == c) return false;
  const ExprId s = simplify(w, pool).value;
  return s != c && decide_constant_zero_at(pool, s, depth + 1).kind == ConstantZero::Zero;
}

}  // namespace

ConstantZeroVerdict decide_constant_zero(const ExprPool& pool, ExprId c) { return decide_constant_zero_at(pool, c, 0); }

namespace {

ConstantZeroVerdict decide_constant_zero_at(const ExprPool& pool, ExprId c, int depth) {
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
  bool enclosed = false, complex = false;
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
    complex = !e.real;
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
  // Every enclosure holds 0: an exact identity may still prove it 0 (2 − √2², sin π, e^(iπ) + 1,
  // (1 + i)² − 2i: the reduction writes functions at rational multiples of π and iπ as their
  // exact values first), or, for a constant with complex enclosures only, its parts
  // (log(−1) − iπ), or the angles its atan2, arg and inverse functions are (atan2(0, −1) − π,
  // 4·arg(1 + i) − π), or exp and log where they invert each other (log(e²) − 2).
  if (zero_by_root_reduction(pool, c) || (complex && zero_by_parts(pool, c, depth)) || zero_by_angles(pool, c, depth) ||
      zero_by_gamma_relations(pool, c, depth) || zero_by_inverse_pairs(pool, c, depth))
    out.kind = ConstantZero::Zero;
  else
    out.kind = ConstantZero::Undecided;
  // Exact cancellation costs precision the balls cannot pay: e^(−100000) + 1 − 1 as written
  // needs 144 000 bits to be told from 0, its simplified form e^(−100000) none. The constant has
  // finite enclosures, so it holds no undefined part the simplification could drop, and its
  // simplified form is the same number: where that form is shown not 0, so is the constant.
  if (out.kind == ConstantZero::Undecided && depth == 0) {
    const ExprId s = simplify(c, pool).value;
    if (s != c) {
      const ConstantZeroVerdict v = decide_constant_zero_at(pool, s, depth + 1);
      if (v.stopped) {
        out.kind = ConstantZero::Unknown;
        out.stopped = true;
      } else if (v.kind == ConstantZero::NonZero) {
        out.kind = ConstantZero::NonZero;
      }
    }
  }
  return out;
}

}  // namespace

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

std::optional<double> real_constant_f64(const ExprPool& pool, ExprId c) {
  if (!closed_nodes(pool, c).at(c)) return std::nullopt;
  std::optional<double> near_zero;
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) return std::nullopt;
    if (!e.value) continue;
    const Ball &re = e.value->re, &im = e.value->im;
    if (!e.real && !(ball_is_exact(im) && mpfr_zero_p(im.mid.get()))) {
      // Off the real line, or not yet shown on it.
      if (!ball_contains_f64(im, 0.0)) return std::nullopt;
      continue;
    }
    if (ball_is_exact(re)) return mpfr_get_d(re.mid.get(), MPFR_RNDN);
    // To the accuracy of a double: a radius below 2⁻⁶⁰ of the midpoint's size.
    BigFloat bound(64);
    mpfr_abs(bound.get(), re.mid.get(), MPFR_RNDD);
    mpfr_mul_2si(bound.get(), bound.get(), -60, MPFR_RNDD);
    if (mpfr_lessequal_p(re.rad.get(), bound.get())) return mpfr_get_d(re.mid.get(), MPFR_RNDN);
    // A ball about 0 narrower than 2⁻⁶⁰ gives the value to that much in absolute terms.
    if (mpfr_cmp_d(re.rad.get(), 0x1p-60) <= 0) near_zero = 0.0;
  }
  // A number that no precision separates from 0 (Γ(1/2)² − π): its value is 0 to within the
  // balls, which is what a bound needs to be placed; the exact checks then ask about the number
  // itself.
  return near_zero;
}

namespace {

ExprId constants_as_floats_to_depth(const ExprPool& pool, ExprId e, std::uint32_t depth);

// The terms of a sum that is no closed constant, with the closed factors of the terms that share
// the rest taken together: the floats of x·e and x·(−2.718281828459045) cancel to 0 or 4.4·10⁻¹⁶,
// while x·(e − 2.718281828459045) has the float 2.35·10⁻¹⁶·x. Each group's closed coefficient
// is written as one float (`accurate`), the rest as its own floats; nothing where no two terms
// share a rest, or the coefficients of none have an accurate float.
template <typename Accurate>
std::optional<ExprId> grouped_sum_as_floats(const ExprPool& pool, ExprId n,
                                            const absl::flat_hash_map<ExprId, bool>& closed, const Accurate& accurate,
                                            std::uint32_t depth) {
  struct Group {
    ExprId rest;
    IdList coefficients;
  };
  std::vector<Group> groups;
  absl::flat_hash_map<ExprId, std::size_t> index;
  WorkMeter meter;
  for (const ExprId term : pool.args(n)) {
    meter.step();
    IdList coefficient, rest;
    if (closed.at(term)) {
      coefficient.push_back(term);
    } else if (pool.kind(term) == NodeKind::Mul) {
      for (const ExprId f : pool.args(term)) (closed.at(f) ? coefficient : rest).push_back(f);
    } else {
      rest.push_back(term);
    }
    const ExprId r = rest.empty() ? expr_from_i64(pool, 1) : (rest.size() == 1 ? rest.front() : mul(pool, rest));
    const ExprId c = coefficient.empty() ? expr_from_i64(pool, 1) : (coefficient.size() == 1 ? coefficient.front() : mul(pool, coefficient));
    auto [it, fresh] = index.emplace(r, groups.size());
    if (fresh) groups.push_back(Group{r, {}});
    groups[it->second].coefficients.push_back(c);
  }
  if (groups.size() == pool.args(n).size()) return std::nullopt;
  IdList terms;
  bool merged = false;
  for (const Group& g : groups) {
    const ExprId rest = constants_as_floats_to_depth(pool, g.rest, depth + 1);
    if (g.coefficients.size() > 1) {
      if (const std::optional<ExprId> c = accurate(add(pool, g.coefficients))) {
        terms.push_back(mul(pool, {*c, rest}));
        merged = true;
        continue;
      }
    }
    for (const ExprId c : g.coefficients) {
      const ExprId cf = pool.kind(c) == NodeKind::Integer || pool.kind(c) == NodeKind::Rational ? c : accurate(c).value_or(c);
      terms.push_back(mul(pool, {cf, rest}));
    }
  }
  if (!merged) return std::nullopt;
  return add(pool, terms);
}

ExprId constants_as_floats_to_depth(const ExprPool& pool, ExprId e, std::uint32_t depth) {
  const absl::flat_hash_map<ExprId, bool> closed = closed_nodes(pool, e);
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
  preorder_walk(pool, e, [&](ExprId n) {
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return WalkStep::Skip;
    if (closed.at(n)) {
      if (auto v = accurate(n)) parts.emplace(n, *v);
      return WalkStep::Skip;
    }
    // Sums nested deeper than this keep the floats of their terms one by one.
    constexpr std::uint32_t kGroupedDepth = 16;
    if (k == NodeKind::Add && depth < kGroupedDepth) {
      if (const std::optional<ExprId> g = grouped_sum_as_floats(pool, n, closed, accurate, depth)) {
        parts.emplace(n, *g);
        return WalkStep::Skip;
      }
    }
    return WalkStep::Enter;
  });
  if (parts.empty()) return e;
  auto r = subs(pool, e, parts);
  return r ? *r : e;
}

}  // namespace

ExprId constants_as_floats(const ExprPool& pool, ExprId e) { return constants_as_floats_to_depth(pool, e, 0); }

namespace {

// e with its largest closed parts replaced by form(part) where that gives one: the closed
// operands of a sum or a product are offered together first (their imaginary parts, or their
// irrational parts, may cancel only together: x + log(−1) − iπ − 10⁻⁴), and one by one where
// the whole gives nothing. The nodes that are not closed are rebuilt bottom-up; a stop leaves e
// as it is.
template <class Form>
ExprId rewrite_closed_parts(const ExprPool& pool, ExprId e, Form&& form) {
  const absl::flat_hash_map<ExprId, bool> closed = closed_nodes(pool, e);
  absl::flat_hash_map<ExprId, ExprId> closed_done;
  // A closed part that gives nothing as a whole is read through its operands: π −
  // (3/2)·(1 + √2)(√2 − 1) is irrational, but its second term is −3/2.
  const auto closed_form_of = [&](auto&& self, ExprId c) -> ExprId {
    if (auto it = closed_done.find(c); it != closed_done.end()) return it->second;
    const NodeKind k = pool.kind(c);
    const bool compound = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
    ExprId out = c;
    if (compound) {
      if (const std::optional<ExprId> whole = form(c)) {
        out = *whole;
      } else if (checkpoint_or_park()) {
        const auto operands = pool.args(c);
        IdList args;
        for (ExprId a : operands) args.push_back(self(self, a));
        if (!std::equal(args.begin(), args.end(), operands.begin(), operands.end())) {
          switch (k) {
            case NodeKind::Add: out = add(pool, args); break;
            case NodeKind::Mul: out = mul(pool, args); break;
            case NodeKind::Pow: out = pow(pool, args[0], args[1]); break;
            default: out = pool.intern_func(pool.func_name(c), args); break;
          }
        }
      }
    }
    closed_done.emplace(c, out);
    return out;
  };
  const auto closed_form = [&](ExprId c) { return closed_form_of(closed_form_of, c); };
  if (closed.at(e)) return closed_form(e);
  absl::flat_hash_map<ExprId, ExprId> done;
  IdList order = postorder_list(pool, e);
  for (const ExprId n : order) {
    if (closed.at(n)) continue;
    if (!checkpoint_or_park()) return e;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      done.emplace(n, n);
      continue;
    }
    const auto operands = pool.args(n);
    IdList args;
    if (k == NodeKind::Add || k == NodeKind::Mul) {
      IdList constants;
      for (ExprId a : operands)
        if (closed.at(a)) constants.push_back(a);
      std::optional<ExprId> together;
      if (constants.size() > 1) together = form(k == NodeKind::Add ? add(pool, constants) : mul(pool, constants));
      for (ExprId a : operands)
        if (!closed.at(a)) args.push_back(done.at(a));
        else if (!together) args.push_back(closed_form(a));
      if (together) args.push_back(*together);
    } else {
      for (ExprId a : operands) args.push_back(closed.at(a) ? closed_form(a) : done.at(a));
    }
    ExprId rebuilt = n;
    if (!std::equal(args.begin(), args.end(), operands.begin(), operands.end())) {
      switch (k) {
        case NodeKind::Add: rebuilt = add(pool, args); break;
        case NodeKind::Mul: rebuilt = mul(pool, args); break;
        case NodeKind::Pow: rebuilt = pow(pool, args[0], args[1]); break;
        default: rebuilt = pool.intern_func(pool.func_name(n), args); break;
      }
    }
    done.emplace(n, rebuilt);
  }
  return done.at(e);
}

// The bits of the largest rational that a closed constant is recognised as: the numbers written
// in it and a margin. Two rationals of at most h bits each (numerator and denominator together)
// differ by at least 2^−h, so an enclosure narrower than that holds at most one of them.
constexpr std::uint64_t kRationalMarginBits = 32;
constexpr std::uint64_t kRationalBitsCeiling = 4096;

}  // namespace

ExprId constants_real_forms(const ExprPool& pool, ExprId e) {
  const ExprId I = imaginary_unit(pool);
  if (!occurs_in(pool, e, I)) return e;
  // The real part of a closed constant c written with i, where its imaginary part is proved 0.
  return rewrite_closed_parts(pool, e, [&](ExprId c) -> std::optional<ExprId> {
    if (!occurs_in(pool, c, I)) return std::nullopt;
    const auto parts = constant_real_imaginary(pool, c);
    if (!parts || occurs_in(pool, parts->first, I)) return std::nullopt;
    if (decide_constant_zero(pool, parts->second).kind != ConstantZero::Zero) return std::nullopt;
    return simplify(parts->first, pool).value;
  });
}

namespace {

// [lo, hi] as rationals, narrowed to the part where a rational p/q with |p|, q < 2^bits other
// than 0 may lie: 2^-bits < |p/q| < 2^bits. The narrowing keeps the exact rationals of the ends
// small: the ends of e^(10^12) or e^(-10^12) would take 10^12 bits. Nothing when that part of
// the interval is empty; the caller has looked at 0 first.
std::optional<std::pair<BigRat, BigRat>> rational_search_bounds(const BigFloat& lo, const BigFloat& hi,
                                                                std::uint64_t bits) {
  if (!mpfr_number_p(lo.get()) || !mpfr_number_p(hi.get())) return std::nullopt;
  const int sign = mpfr_sgn(lo.get()) > 0 ? 1 : -1;
  // |ends|, nearer to 0 first.
  BigFloat near = BigFloat::copy_of(sign > 0 ? lo.get() : hi.get(), lo.prec());
  BigFloat far = BigFloat::copy_of(sign > 0 ? hi.get() : lo.get(), hi.prec());
  mpfr_abs(near.get(), near.get(), MPFR_RNDN);
  mpfr_abs(far.get(), far.get(), MPFR_RNDN);
  const auto b = static_cast<long>(bits);
  if (mpfr_cmp_ui_2exp(near.get(), 1, b) >= 0 || mpfr_cmp_ui_2exp(far.get(), 1, -b) <= 0) return std::nullopt;
  BigFloat edge(8);
  if (mpfr_cmp_ui_2exp(near.get(), 1, -b) < 0) {
    mpfr_set_ui_2exp(edge.get(), 1, -b, MPFR_RNDN);
    near = edge;
  }
  if (mpfr_cmp_ui_2exp(far.get(), 1, b) > 0) {
    mpfr_set_ui_2exp(edge.get(), 1, b, MPFR_RNDN);
    far = edge;
  }
  BigRat n, f;
  mpfr_get_q(n.get(), near.get());
  mpfr_get_q(f.get(), far.get());
  if (sign > 0) return std::pair{std::move(n), std::move(f)};
  return std::pair{f * BigRat::from_i64(-1), n * BigRat::from_i64(-1)};
}

}  // namespace

ExprId constants_rational_forms(const ExprPool& pool, ExprId e) {
  return rewrite_closed_parts(pool, e, [&](ExprId c) -> std::optional<ExprId> {
    const std::uint64_t h = literal_bits(pool, c) + kRationalMarginBits;
    if (h > kRationalBitsCeiling) return std::nullopt;
    const ConstantEnclosure enc = enclose_constant(pool, c, static_cast<std::uint32_t>(2 * h + 64));
    if (enc.stopped || !enc.value || !ball_contains_f64(enc.value->im, 0.0)) return std::nullopt;
    // The simplest rational in the real part's enclosure, and whether c is exactly it.
    // An interval about 0 has 0 for its simplest rational.
    const BigFloat lo_f = ball_lower(enc.value->re), hi_f = ball_upper(enc.value->re);
    BigRat lo, hi;
    if (mpfr_sgn(lo_f.get()) > 0 || mpfr_sgn(hi_f.get()) < 0) {
      auto bounds = rational_search_bounds(lo_f, hi_f, h);
      if (!bounds) return std::nullopt;
      lo = std::move(bounds->first);
      hi = std::move(bounds->second);
    }
    fmpq_t a, b, q;
    fmpq_init(a);
    fmpq_init(b);
    fmpq_init(q);
    fmpq_set_mpq(a, lo.get());
    fmpq_set_mpq(b, hi.get());
    fmpq_simplest_between(q, a, b);
    BigRat value;
    fmpq_get_mpq(value.get(), q);
    fmpq_clear(a);
    fmpq_clear(b);
    fmpq_clear(q);
    if (value.numerator().bit_length() + value.denominator().bit_length() > h) return std::nullopt;
    const ExprId r = rational_to_expr(pool, value);
    if (r == c) return std::nullopt;
    const ExprId difference = simplify(add(pool, {c, mul(pool, {expr_from_i64(pool, -1), r})}), pool).value;
    if (decide_constant_zero(pool, difference).kind != ConstantZero::Zero) return std::nullopt;
    return r;
  });
}

namespace {

// The angles of the inverse functions at the rational points where they are rational multiples
// of π: atan(0) = 0, atan(±1) = ±π/4, asin at 0, ±1/2, ±1 (0, ±π/6, ±π/2) and acos(q) = π/2 −
// asin(q) there. Nothing elsewhere.
std::optional<ExprId> inverse_angle_at(const ExprPool& pool, std::string_view name, ExprId a) {
  const std::optional<BigRat> q = expr_as_rational(pool, a);
  if (!q) return std::nullopt;
  const auto is = [&](std::int64_t n, std::int64_t d) { return *q == BigRat::from_i64(n, d); };
  const auto pi_times = [&](std::int64_t n, std::int64_t d) {
    if (n == 0) return expr_from_i64(pool, 0);
    return mul(pool, {rational_to_expr(pool, BigRat::from_i64(n, d)), pool.intern_symbol("pi", Domain::Real, true)});
  };
  if (name == "atan") {
    if (is(0, 1)) return pi_times(0, 1);
    if (is(1, 1)) return pi_times(1, 4);
    if (is(-1, 1)) return pi_times(-1, 4);
    return std::nullopt;
  }
  std::optional<std::int64_t> sixths;  // asin(q) in sixths of π
  if (is(0, 1)) sixths = 0;
  else if (is(1, 2)) sixths = 1;
  else if (is(-1, 2)) sixths = -1;
  else if (is(1, 1)) sixths = 3;
  else if (is(-1, 1)) sixths = -3;
  if (!sixths) return std::nullopt;
  if (name == "asin") return pi_times(*sixths, 6);
  if (name == "acos") return pi_times(3 - *sixths, 6);
  return std::nullopt;
}

// The sign of a real closed constant: by its enclosures, or 0 where the shared decision proves
// it 0 (sin π, whose balls only hold 0). Nothing when neither settles it.
std::optional<int> angle_part_sign(const ExprPool& pool, ExprId c) {
  if (const std::optional<int> s = real_constant_sign(pool, c)) return s;
  if (decide_constant_zero(pool, c).kind == ConstantZero::Zero) return 0;
  return std::nullopt;
}

// atan2(y, x) of real closed constants as the angle it is: ±π/2 on the imaginary axis, and
// atan(y/x) moved by π into the left half-plane (+π from y ≥ 0, the principal value π on the
// negative reals; −π from y < 0), with atan at the table's points written as its angle. Nothing
// where a sign is not settled, at the origin, and for a y that is a signed float zero, whose
// sign the C library reads.
std::optional<ExprId> angle_of_point(const ExprPool& pool, ExprId y, ExprId x) {
  const std::optional<int> sx = angle_part_sign(pool, x), sy = angle_part_sign(pool, y);
  if (!sx || !sy || (*sx == 0 && *sy == 0)) return std::nullopt;
  if (*sy == 0 && pool.kind(simplify(y, pool).value) == NodeKind::Float) return std::nullopt;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  if (*sx == 0) return mul(pool, {rational_to_expr(pool, BigRat::from_i64(*sy, 2)), pi});
  const ExprId q = simplify(mul(pool, {y, pow(pool, x, expr_from_i64(pool, -1))}), pool).value;
  const ExprId args[1] = {q};
  ExprId angle = inverse_angle_at(pool, "atan", q).value_or(pool.intern_func("atan", args));
  if (*sx < 0) angle = add(pool, {angle, *sy < 0 ? mul(pool, {expr_from_i64(pool, -1), pi}) : pi});
  return simplify(angle, pool).value;
}

// Γ at a half-integer as the rational multiple of √π it is: Γ(1/2 + n) = (2n)!/(4ⁿ·n!)·√π and
// Γ(1/2 − n) = (−4)ⁿ·n!/(2n)!·√π, so that Γ(1/2)² reads as π. Nothing at other points and for
// |n| past a few hundred, whose exact coefficients would only make the constant larger.
std::optional<ExprId> gamma_at_half_integer(const ExprPool& pool, ExprId a) {
  const std::optional<BigRat> q = expr_as_rational(pool, a);
  if (!q || mpz_cmp_ui(q->denominator().get(), 2) != 0) return std::nullopt;
  const BigRat shifted = *q - BigRat::from_i64(1, 2);  // the integer ±n
  const BigInt whole = shifted.numerator();
  if (mpz_cmpabs_ui(whole.get(), 512) > 0) return std::nullopt;
  const long signed_n = mpz_get_si(whole.get());
  const unsigned long n = static_cast<unsigned long>(signed_n < 0 ? -signed_n : signed_n);
  BigInt fac_n, fac_2n, four_n;
  mpz_fac_ui(fac_n.get(), n);
  mpz_fac_ui(fac_2n.get(), 2 * n);
  mpz_ui_pow_ui(four_n.get(), 4, n);
  mpz_mul(four_n.get(), four_n.get(), fac_n.get());  // 4ⁿ·n!
  BigRat coefficient;
  if (signed_n >= 0) {
    coefficient = BigRat(fac_2n, four_n);
  } else {
    if (n % 2 == 1) mpz_neg(four_n.get(), four_n.get());
    coefficient = BigRat(four_n, fac_2n);
  }
  const ExprId root_pi = pow(pool, pool.intern_symbol("pi", Domain::Real, true), rational_to_expr(pool, BigRat::from_i64(1, 2)));
  return mul(pool, {rational_to_expr(pool, std::move(coefficient)), root_pi});
}

// The dilogarithm at the rational points where it is a closed form: Li₂(1) = ζ(2) = π²/6,
// Li₂(−1) = −π²/12 (the alternating series is −ζ(2)/2) and Li₂(1/2) = π²/12 − (log 2)²/2 (the
// reflection Li₂(x) + Li₂(1 − x) = π²/6 − log x·log(1 − x) at x = 1/2). Nothing elsewhere.
std::optional<ExprId> dilog_at_table_point(const ExprPool& pool, ExprId a) {
  const std::optional<BigRat> q = expr_as_rational(pool, a);
  if (!q) return std::nullopt;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId pi2 = pow(pool, pi, expr_from_i64(pool, 2));
  if (*q == BigRat::from_i64(1)) return mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 6)), pi2});
  if (*q == BigRat::from_i64(-1)) return mul(pool, {rational_to_expr(pool, BigRat::from_i64(-1, 12)), pi2});
  if (*q == BigRat::from_i64(1, 2)) {
    const ExprId two[1] = {expr_from_i64(pool, 2)};
    const ExprId log2 = pool.intern_func("log", two);
    return add(pool, {mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 12)), pi2}),
                      mul(pool, {rational_to_expr(pool, BigRat::from_i64(-1, 2)), pow(pool, log2, expr_from_i64(pool, 2))})});
  }
  return std::nullopt;
}

// (c·√π)ⁿ for a rational c and an integer n as cⁿ·π^(n/2), the form Γ at half-integers takes
// (for every z and integer n, (z^(1/2))ⁿ is z^(n/2) on the principal branch): Γ(1/2)² is π itself,
// not (√π)². Nothing for other bases and exponents.
std::optional<ExprId> power_of_root_pi(const ExprPool& pool, ExprId base, ExprId exponent) {
  const std::optional<BigRat> n = expr_as_rational(pool, exponent);
  if (!n || !n->is_integer() || mpz_cmpabs_ui(n->numerator().get(), 64) > 0) return std::nullopt;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId half = rational_to_expr(pool, BigRat::from_i64(1, 2));
  const auto is_root_pi = [&](ExprId e) {
    return pool.kind(e) == NodeKind::Pow && pool.args(e)[0] == pi && pool.args(e)[1] == half;
  };
  BigRat c = BigRat::from_i64(1);
  if (!is_root_pi(base)) {
    if (pool.kind(base) != NodeKind::Mul || pool.arity(base) != 2) return std::nullopt;
    const auto factors = pool.args(base);
    const int root = is_root_pi(factors[0]) ? 0 : is_root_pi(factors[1]) ? 1 : -1;
    if (root < 0) return std::nullopt;
    const std::optional<BigRat> r = expr_as_rational(pool, factors[1 - root]);
    if (!r) return std::nullopt;
    c = *r;
  }
  const long k = mpz_get_si(n->numerator().get());
  const ExprId power = pow(pool, pi, rational_to_expr(pool, BigRat::from_i64(k, 2)));
  return simplify(mul(pool, {pow(pool, rational_to_expr(pool, std::move(c)), exponent), power}), pool).value;
}

// The closed applications that constants_angle_forms writes out: the angles of atan2, arg and the
// inverse functions, Γ at half-integers and the dilogarithm at 1, −1 and 1/2.
bool is_angle_function(const ExprPool& pool, ExprId n) {
  if (pool.kind(n) != NodeKind::Func) return false;
  const std::string_view name = pool.func_name(n);
  const std::size_t k = pool.arity(n);
  return (k == 2 && name == "atan2") ||
         (k == 1 && (name == "arg" || name == "atan" || name == "asin" || name == "acos" || name == "gamma" ||
                     name == "dilog"));
}

// The angle a closed application of atan2, arg or an inverse function at a table point is.
std::optional<ExprId> angle_form(const ExprPool& pool, ExprId n) {
  const std::string_view name = pool.func_name(n);
  const auto args = pool.args(n);
  if (name == "atan2") return angle_of_point(pool, args[0], args[1]);
  if (name == "arg") {
    // arg z is the angle of the point (re z, im z).
    const auto parts = constant_real_imaginary(pool, args[0]);
    if (!parts || occurs_in(pool, parts->first, imaginary_unit(pool)) ||
        occurs_in(pool, parts->second, imaginary_unit(pool)))
      return std::nullopt;
    return angle_of_point(pool, parts->second, parts->first);
  }
  if (name == "gamma") return gamma_at_half_integer(pool, simplify(args[0], pool).value);
  if (name == "dilog") return dilog_at_table_point(pool, simplify(args[0], pool).value);
  return inverse_angle_at(pool, name, simplify(args[0], pool).value);
}

}  // namespace

ExprId constants_angle_forms(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  if (std::none_of(order.begin(), order.end(), [&](ExprId n) { return is_angle_function(pool, n); })) return e;
  const absl::flat_hash_map<ExprId, bool> closed = closed_nodes(pool, e);
  absl::flat_hash_map<ExprId, ExprId> done;
  for (const ExprId n : order) {
    if (!checkpoint_or_park()) return e;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      done.emplace(n, n);
      continue;
    }
    const auto operands = pool.args(n);
    IdList args;
    for (ExprId a : operands) args.push_back(done.at(a));
    ExprId rebuilt = n;
    if (!std::equal(args.begin(), args.end(), operands.begin(), operands.end())) {
      switch (k) {
        case NodeKind::Add: rebuilt = add(pool, args); break;
        case NodeKind::Mul: rebuilt = mul(pool, args); break;
        case NodeKind::Pow: rebuilt = power_of_root_pi(pool, args[0], args[1]).value_or(pow(pool, args[0], args[1])); break;
        default: rebuilt = pool.intern(NodeKind::Func, args, pool.head(n)); break;
      }
    }
    if (closed.at(n) && is_angle_function(pool, rebuilt)) {
      if (const std::optional<ExprId> angle = angle_form(pool, rebuilt)) rebuilt = *angle;
    } else if (closed.at(n) && rebuilt != n) {
      // A closed constant around an angle is simplified with it: 4·atan 1 is π, not 4·(π/4).
      rebuilt = simplify(rebuilt, pool).value;
    }
    done.emplace(n, rebuilt);
  }
  return done.at(e);
}

namespace {

// A closed constant read as r·π^q with a rational r and a rational q: π, π^q, a rational, and
// their products; nothing for any other form.
std::optional<std::pair<BigRat, BigRat>> pi_monomial(const ExprPool& pool, ExprId c, ExprId pi) {
  if (c == pi) return std::pair{BigRat::from_i64(1), BigRat::from_i64(1)};
  if (auto r = expr_as_rational(pool, c)) return std::pair{std::move(*r), BigRat()};
  if (pool.kind(c) == NodeKind::Pow) {
    // (r·π^a)^w: r^w·π^(a·w) for an integer w (4⁻¹, π⁻²), π^(a·w) for r = 1.
    const auto w = expr_as_rational(pool, pool.pow_exp(c));
    if (!w) return std::nullopt;
    auto b = pi_monomial(pool, pool.pow_base(c), pi);
    if (!b) return std::nullopt;
    if (b->first == BigRat::from_i64(1)) return std::pair{BigRat::from_i64(1), b->second * *w};
    if (!w->is_integer() || mpz_cmpabs_ui(w->numerator().get(), 64) > 0 || b->first.sign() == 0) return std::nullopt;
    const long n = mpz_get_si(w->numerator().get());
    BigRat r = BigRat::from_i64(1);
    for (long i = 0; i < (n < 0 ? -n : n); ++i) r = r * b->first;
    if (n < 0) mpq_inv(r.get(), r.get());
    return std::pair{std::move(r), b->second * *w};
  }
  if (pool.kind(c) != NodeKind::Mul) return std::nullopt;
  BigRat r = BigRat::from_i64(1), q;
  for (ExprId f : pool.args(c)) {
    auto m = pi_monomial(pool, f, pi);
    if (!m) return std::nullopt;
    r = r * m->first;
    q = q + m->second;
  }
  return std::pair{std::move(r), std::move(q)};
}

// r·π^q as an expression: the rational factor and one power of π.
ExprId pi_monomial_expr(const ExprPool& pool, const BigRat& r, const BigRat& q, ExprId pi) {
  const ExprId power = q.sign() == 0                   ? expr_from_i64(pool, 1)
                       : q == BigRat::from_i64(1) ? pi
                                                       : pow(pool, pi, rational_to_expr(pool, q));
  if (r == BigRat::from_i64(1)) return power;
  if (q.sign() == 0) return rational_to_expr(pool, r);
  return mul(pool, {rational_to_expr(pool, r), power});
}

// The one form of a closed part in which π enters by powers: π^a·π^b is π^(a + b), (π^a)^w is
// π^(a·w) for rational a and w, √(r·π^a) is √r·π^(a/2) for a rational r > 0 (√r a rational where
// it is one), and e^(w·log π) is π^w. π > 0, so each is an identity on the principal branches.
std::optional<ExprId> pi_power_form(const ExprPool& pool, ExprId n, ExprId pi) {
  const NodeKind k = pool.kind(n);
  if (k == NodeKind::Mul) {
    // The factors that are powers of π, gathered into one; a product among the factors (what a
    // distributed power below leaves) is read factor by factor.
    BigRat q;
    std::size_t powers = 0;
    IdList rest;
    IdList factors;
    for (ExprId f : pool.args(n)) {
      if (pool.kind(f) == NodeKind::Mul && pool.is_commutative(f)) {
        const auto inner = pool.args(f);
        factors.insert(factors.end(), inner.begin(), inner.end());
      } else {
        factors.push_back(f);
      }
    }
    for (ExprId f : factors) {
      if (f == pi) {
        q = q + BigRat::from_i64(1);
        ++powers;
        continue;
      }
      if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == pi)
        if (auto a = expr_as_rational(pool, pool.pow_exp(f))) {
          q = q + *a;
          ++powers;
          continue;
        }
      rest.push_back(f);
    }
    if (powers < 2) return std::nullopt;
    if (q.sign() != 0) rest.push_back(pi_monomial_expr(pool, BigRat::from_i64(1), q, pi));
    if (rest.empty()) return expr_from_i64(pool, 1);
    return rest.size() == 1 ? rest[0] : mul(pool, rest);
  }
  if (k == NodeKind::Pow) {
    const auto w = expr_as_rational(pool, pool.pow_exp(n));
    if (!w) return std::nullopt;
    const ExprId base = pool.pow_base(n);
    if (w->is_integer() && mpz_cmpabs_ui(w->numerator().get(), 64) <= 0 && pool.kind(base) == NodeKind::Mul &&
        pool.is_commutative(base) && !pi_monomial(pool, base, pi)) {
      // (c·π^a)^w with an integer w and a closed factor c that is no rational (√2 of √(2π)): the
      // power of a product is the product of the powers, c^w·π^(a·w), so that the π of the base
      // meets the other powers of π of a product it stands in.
      bool has_pi = false;
      IdList parts;
      for (ExprId f : pool.args(base)) {
        if (f == pi || (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == pi && expr_as_rational(pool, pool.pow_exp(f)))) {
          const BigRat a = f == pi ? BigRat::from_i64(1) : *expr_as_rational(pool, pool.pow_exp(f));
          parts.push_back(pi_monomial_expr(pool, BigRat::from_i64(1), a * *w, pi));
          has_pi = true;
        } else {
          parts.push_back(pow(pool, f, pool.pow_exp(n)));
        }
      }
      if (has_pi) return mul(pool, parts);
      return std::nullopt;
    }
    const auto m = pi_monomial(pool, base, pi);
    if (!m || m->second.sign() == 0) return std::nullopt;
    // (r·π^a)^w = r^w·π^(a·w) for r > 0; r^w is kept as a power unless w is an integer or r is 1.
    if (m->first == BigRat::from_i64(1)) return pi_monomial_expr(pool, m->first, m->second * *w, pi);
    if (!w->is_integer() || m->first.sign() <= 0 || mpz_cmpabs_ui(w->numerator().get(), 64) > 0) return std::nullopt;
    const ExprId r = simplify(pow(pool, rational_to_expr(pool, m->first), pool.pow_exp(n)), pool).value;
    return mul(pool, {r, pi_monomial_expr(pool, BigRat::from_i64(1), m->second * *w, pi)});
  }
  if (k != NodeKind::Func || pool.arity(n) != 1) return std::nullopt;
  const std::string_view name = pool.func_name(n);
  const ExprId u = pool.args(n)[0];
  if (name == "sqrt") {
    const auto m = pi_monomial(pool, u, pi);
    if (!m || m->second.sign() == 0 || m->first.sign() <= 0) return std::nullopt;
    const BigRat half = BigRat::from_i64(1, 2);
    const ExprId power = pi_monomial_expr(pool, BigRat::from_i64(1), m->second * half, pi);
    if (m->first == BigRat::from_i64(1)) return power;
    // √r as the rational it is, or as √r.
    BigInt nr, dr, rem;
    mpz_sqrtrem(nr.get(), rem.get(), m->first.numerator().get());
    const bool num_square = rem.is_zero();
    mpz_sqrtrem(dr.get(), rem.get(), m->first.denominator().get());
    const ExprId radicand[1] = {rational_to_expr(pool, m->first)};
    const ExprId root = num_square && rem.is_zero() ? rational_to_expr(pool, BigRat(nr, dr))
                                                    : pool.intern_func("sqrt", radicand);
    return mul(pool, {root, power});
  }
  if (name == "exp") {
    // e^(w·log π) with a rational w
    BigRat w = BigRat::from_i64(1);
    ExprId l = u;
    if (pool.kind(u) == NodeKind::Mul && pool.arity(u) == 2) {
      const auto a = pool.args(u);
      for (int i = 0; i < 2; ++i)
        if (auto q = pi_monomial(pool, a[i], pi); q && q->second.sign() == 0) {
          w = q->first;
          l = a[1 - i];
        }
    }
    if (pool.kind(l) == NodeKind::Func && pool.func_name(l) == "log" && pool.arity(l) == 1 && pool.args(l)[0] == pi)
      return pi_monomial_expr(pool, BigRat::from_i64(1), w, pi);
  }
  return std::nullopt;
}

}  // namespace

ExprId constants_pi_power_forms(const ExprPool& pool, ExprId e) {
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  if (!occurs_in(pool, e, pi)) return e;
  IdList order = postorder_list(pool, e);
  const absl::flat_hash_map<ExprId, bool> closed = closed_nodes(pool, e);
  absl::flat_hash_map<ExprId, ExprId> done;
  for (const ExprId n : order) {
    if (!checkpoint_or_park()) return e;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      done.emplace(n, n);
      continue;
    }
    const auto operands = pool.args(n);
    IdList args;
    for (ExprId a : operands) args.push_back(done.at(a));
    ExprId rebuilt = n;
    if (!std::equal(args.begin(), args.end(), operands.begin(), operands.end())) {
      switch (k) {
        case NodeKind::Add: rebuilt = add(pool, args); break;
        case NodeKind::Mul: rebuilt = mul(pool, args); break;
        case NodeKind::Pow: rebuilt = pow(pool, args[0], args[1]); break;
        default: rebuilt = pool.intern(NodeKind::Func, args, pool.head(n)); break;
      }
    }
    // (π beside x in a product is gathered too: π^(1/2)·√π·x is π·x)
    if (closed.at(n) || k == NodeKind::Mul)
      if (const std::optional<ExprId> form = pi_power_form(pool, rebuilt, pi)) rebuilt = *form;
    done.emplace(n, rebuilt);
  }
  return done.at(e);
}

ExprId constants_as_numbers(const ExprPool& pool, ExprId e) {
  return constants_rational_forms(
      pool, constants_real_forms(pool, constants_pi_power_forms(pool, constants_angle_forms(pool, e))));
}

void install_constant_reading_hooks() noexcept { set_closed_constant_reading(&constants_as_numbers); }

}  // namespace talvoro
