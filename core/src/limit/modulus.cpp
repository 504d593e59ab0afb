// Limits of expressions with complex values by their modulus and argument: at ±∞, powers c^x of
// a complex (or negative) base, exponentials of complex rates exp((α + iβ)·x), powers
// x^(a + ib), times real factors; at a finite point from either side, powers (±x)^(a + ib) and
// roots of quantities of either sign, with x = a ± s, s → 0+; and at ±∞ real expressions holding
// sin or cos, whose modulus is bounded through |sin u| ≤ 1.
//
// Near the point such an expression is f = c·M·exp(iθ) with a constant c ≠ 0, a real modulus M
// and a real phase θ: |c^g| = |c|^g and arg c^g = g·arg c for a real exponent g,
// |exp(r + iq)| = exp(r) and its phase is q, and a power b^(p + iq) of a base b = c·m with m > 0
// is c^(p + iq)·m^p·exp(iq·log m) (the principal logarithm is additive when one factor is
// positive). The real limit of M decides what the ordinary methods cannot:
//   - M → 0: f → 0;
//   - |M| → ∞: |f| → ∞, and a complex f has no limit (an unbounded complex quantity is not ±∞);
//   - M → L ≠ 0 while θ → ±∞ continuously: f winds round the circle of radius |c·L| and has no
//     limit either.
// Anything else is left to the other methods. The modulus may also be an upper bound (a sum
// bounded term by term, |sin u| ≤ 1); it then only decides M → 0, and so does the modulus of a
// real expression, which may tend to ±∞. A real factor between two bounds of one sign without a
// limit (2 + sin(1/x)) scales the modulus: M → 0, |M| → ∞ and M → L ≠ 0 with a turning phase
// decide as before, the last as a modulus that stays between two positive bounds.
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "assume/structural.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

constexpr int kModRealDepth = 24;

ExprId mod_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }
ExprId mod_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
bool mod_is_zero_literal(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_small() && pool.integer(e).small_value() == 0;
}
ExprId mod_fn1(const ExprPool& pool, std::string_view name, ExprId a) {
  const ExprId args[1] = {a};
  return pool.intern_func(name, args);
}

// Real for real values of the (positive) variable: the structural test, and log of a
// non-negative quantity.
bool mod_real(const ExprPool& pool, ExprId e) {
  if (structurally_real(pool, e, kModRealDepth)) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!mod_real(pool, c)) return false;
      return true;
    case NodeKind::Pow:
      return pool.kind(pool.pow_exp(e)) == NodeKind::Integer && mod_real(pool, pool.pow_base(e));
    case NodeKind::Func:
      if (pool.arity(e) != 1) return false;
      if (pool.func_name(e) == "log") return structurally_nonnegative(pool, pool.args(e)[0], kModRealDepth);
      if (pool.func_name(e) == "exp") return mod_real(pool, pool.args(e)[0]);
      return false;
    default: return false;
  }
}

// Whether every symbol of e is real by its domain: a factor without the imaginary unit then
// has a real value for real values of the variable wherever it is defined, and its modulus is
// the absolute value of its limit. A symbol of unknown domain may be complex.
bool mod_real_symbols(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  for (ExprId sym : symbols)
    if (!structurally_real(pool, sym, 1)) return false;
  return true;
}

// e = re + i·im with re and im free of the imaginary unit and real: the expanded e read as a
// polynomial of degree one in i, or, for e built of sums, products and powers, the parts of
// the roots of quantities of known sign it holds (√(−s) = i·√s). Nothing otherwise (i inside
// another function) or where a part is not real.
std::optional<std::pair<ExprId, ExprId>> mod_split_i(const ExprPool& pool, ExprId e) {
  const auto checked = [&](ExprId re, ExprId im) -> std::optional<std::pair<ExprId, ExprId>> {
    const ExprId r = mod_simplified(pool, re), q = mod_simplified(pool, im);
    if (!mod_real(pool, r) || !mod_real(pool, q)) return std::nullopt;
    return std::pair{r, q};
  };
  if (!occurs_in(pool, e, imaginary_unit(pool))) {
    if (mod_real(pool, e)) return std::pair{e, mod_int(pool, 0)};
  } else if (const auto parts = split_at_imaginary_unit(e, pool)) {
    if (auto out = checked(parts->first, parts->second)) return out;
  }
  // The imaginary unit inside a root of a quantity of known sign: a/√(−s) is −i·a/√s, which the
  // substitution x = −s makes of a/√x below 0. Only for sums, products and powers (√ and ∛
  // among them), whose parts stay small.
  const bool algebraic = !any_node(pool, e, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Func) return false;
    const std::string_view name = pool.func_name(n);
    return name != "sqrt" && name != "cbrt";
  });
  if (!algebraic) return std::nullopt;
  const auto parts = constant_real_imaginary(pool, e);
  if (!parts || occurs_in(pool, parts->first, imaginary_unit(pool)) ||
      occurs_in(pool, parts->second, imaginary_unit(pool)))
    return std::nullopt;
  return checked(parts->first, parts->second);
}

// re² + im² simplified: the square of the modulus of re + i·im.
ExprId mod_squared(const ExprPool& pool, const std::pair<ExprId, ExprId>& parts) {
  const ExprId two = mod_int(pool, 2);
  return mod_simplified(pool, add(pool, {pow(pool, parts.first, two), pow(pool, parts.second, two)}));
}

// The principal argument of the non-zero constant p + i·q (p, q real), exactly: atan(q/p),
// shifted by ±π when p < 0, and ±π/2 when p = 0. Nothing when a sign is unknown.
std::optional<ExprId> mod_arg(const ExprPool& pool, ExprId p, ExprId q) {
  const SignVerdict sp = sign_under_assumptions(p, pool), sq = sign_under_assumptions(q, pool);
  if (!sp || !sq) return std::nullopt;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  if (*sp == Sign::Zero) {
    if (*sq == Sign::Zero) return std::nullopt;
    return *sq == Sign::Positive ? half_pi(pool) : mod_simplified(pool, mul(pool, {mod_int(pool, -1), half_pi(pool)}));
  }
  const ExprId base = *sq == Sign::Zero ? mod_int(pool, 0) : mod_fn1(pool, "atan", divide(q, p, pool));
  if (*sp == Sign::Positive) return mod_simplified(pool, base);
  const ExprId shift = *sq == Sign::Negative ? mul(pool, {mod_int(pool, -1), pi}) : pi;
  return mod_simplified(pool, add(pool, {base, shift}));
}

// |c| for a constant c that is not 0: ±c for a real one of known sign, else the root of the
// squares of its parts.
ExprId constant_size(const ExprPool& pool, ExprId c) {
  // A real constant as its split form shows it: (−1)^(1 + i) is −e^(−π).
  ExprId r = c;
  if (occurs_in(pool, c, imaginary_unit(pool))) {
    const auto parts = constant_real_imaginary(pool, c);
    if (!parts) return mod_simplified(pool, mod_fn1(pool, "abs", c));
    if (zero_evidence(parts->second, pool) != ZeroEvidence::Zero) {
      // cos²θ + sin²θ = 1 under the root, as 2^i has modulus 1.
      const ExprId squares =
          simplify_trig(distribute_powers_then_simplify(mod_squared(pool, *parts), pool), pool).value;
      return mod_simplified(pool, mod_fn1(pool, "sqrt", squares));
    }
    r = distribute_powers_then_simplify(parts->first, pool);
  }
  const SignVerdict s = real_constant_sign(r, pool);
  if (s == Sign::Positive) return r;
  if (s == Sign::Negative) return mod_simplified(pool, mul(pool, {mod_int(pool, -1), r}));
  return mod_simplified(pool, mod_fn1(pool, "abs", r));
}

// |f| (or a bound of it) and the parts of its phase, for f a function of the positive
// variable s on the real axis.
struct ModPart {
  ExprId modulus;       // real; |f| = |constant·modulus|, or |f| ≤ |constant·modulus| when not exact
  bool exact = true;
  IdList phases;        // real and continuous in s: arg f is their sum plus a constant
  bool phase_known = true;
  // A constant factor, not 0: with exact parts and no phases, f = constant·modulus.
  ExprId constant = 0;
  // |constant| in closed form (|(−1)^(1 + i)| = e^(−π)), or 0 where it was not found.
  ExprId size = 0;
  // |f| is |constant·modulus| times a real factor S, continuous and between two positive bounds,
  // that may have no limit (2 + sin(1/x) in [1, 3]): it changes nothing of whether the modulus
  // tends to 0, grows without bound or stays away from 0 and bounded, and S > 0 adds nothing to
  // the phase.
  bool scaled = false;
};

class ModulusWalk {
 public:
  // `positive` tells whether a real function of s is positive near the point (structurally, by
  // default): a power of a base c·m with m > 0 is c^g·m^g.
  ModulusWalk(const ExprPool& pool, ExprId s, std::function<bool(ExprId)> positive = {})
      : pool_(pool), s_(s), i_(imaginary_unit(pool)), positive_(std::move(positive)) {}

  std::optional<LimitError> stop;

  std::optional<ModPart> of(ExprId f) {
    if (stop) return std::nullopt;
    if ((stop = limit_checkpoint(pool_))) return std::nullopt;
    if (!occurs_in(pool_, f, s_)) return constant(f);
    if (is_bounded_trig(f)) {
      // A real factor of one sign near the point (cos x at 0) is its own modulus; else
      // |sin u| ≤ 1 bounds it.
      ModPart p = part(f, true, true);
      if (mod_real_symbols(pool_, f) && orient_positive(p)) return p;
      return part(mod_int(pool_, 1), false, false);
    }
    if (auto p = bounded_real_scale(f)) return p;
    // Real as it stands: no imaginary unit, no constant base that is not positive, and no root
    // or logarithm of a quantity that may be negative (√(−s³) = i·s^(3/2)).
    // A product goes factor by factor, so that its constant factor (the sign of −s) stands apart.
    if (pool_.kind(f) != NodeKind::Mul && shape(f) == Shape::Plain &&
        (!has_branch_cut_function(pool_, f, s_) || mod_real(pool_, f))) {
      if (!mod_real_symbols(pool_, f)) return std::nullopt;
      return part(f, true, true);
    }
    switch (pool_.kind(f)) {
      case NodeKind::Mul: return product(f);
      case NodeKind::Pow: return power(f);
      case NodeKind::Add: return sum(f);
      case NodeKind::Func: return application(f);
      default: return std::nullopt;
    }
  }

  // What decides the kind of f's values: Complex when it holds the imaginary unit or a power
  // c^g of a constant c that is not a positive real with g depending on s (a power whose value
  // is complex); else Oscillating when it holds sin or cos of an argument depending on s (the
  // modulus bound |sin u| ≤ 1 may still decide a limit 0); else Plain.
  enum class Shape { Plain, Oscillating, Complex };
  Shape shape(ExprId e) const {
    if (occurs_in(pool_, e, i_)) return Shape::Complex;
    Shape out = Shape::Plain;
    preorder_walk(pool_, e, [&](ExprId n) {
      // On a stop the walk answers Complex: the strategy then meets the stop at its first step.
      if (limit_checkpoint(pool_)) {
        out = Shape::Complex;
        return WalkStep::Stop;
      }
      if (!occurs_in(pool_, n, s_)) return WalkStep::Skip;
      const NodeKind k = pool_.kind(n);
      if (k == NodeKind::Pow && !occurs_in(pool_, pool_.pow_base(n), s_) &&
          sign_under_assumptions(pool_.pow_base(n), pool_) != Sign::Positive) {
        out = Shape::Complex;
        return WalkStep::Stop;
      }
      if (k == NodeKind::Func && pool_.arity(n) == 1 && (pool_.func_name(n) == "sin" || pool_.func_name(n) == "cos"))
        out = Shape::Oscillating;
      return WalkStep::Enter;
    });
    return out;
  }

 private:
  const ExprPool& pool_;
  ExprId s_, i_;
  std::function<bool(ExprId)> positive_;

  bool positive_near(ExprId m) const {
    return structurally_nonnegative(pool_, m, kModRealDepth) || (positive_ && positive_(m));
  }
  // Whether the modulus of p is positive near the point, after moving the sign of a real
  // modulus that is negative there into the constant: (−s)³ taken as it stands is −s³ = (−1)·s³.
  bool orient_positive(ModPart& p) const {
    if (positive_near(p.modulus)) return true;
    if (!p.exact || !p.phases.empty() || !mod_real(pool_, p.modulus)) return false;
    const ExprId minus_one = mod_int(pool_, -1);
    const ExprId flipped = merge_positive_powers(times(minus_one, p.modulus), s_, pool_);
    if (!positive_near(flipped)) return false;
    p.modulus = flipped;
    p.constant = times(minus_one, p.constant);
    return true;
  }

  ExprId times(ExprId a, ExprId b) const { return mod_simplified(pool_, mul(pool_, {a, b})); }
  // A part without a constant factor.
  ModPart part(ExprId modulus, bool exact, bool phase_known) const {
    return ModPart{modulus, exact, {}, phase_known, mod_int(pool_, 1), mod_int(pool_, 1)};
  }
  // |c^(p + iq)| = |c|^p·e^(−q·arg c) for the constant c of `base`, with arg c in (−π, π].
  ExprId complex_power_size(const ModPart& base, const std::pair<ExprId, ExprId>& pq) const {
    if (simplifies_to_one(base.constant, pool_)) return mod_int(pool_, 1);
    if (!base.size) return 0;
    const auto parts = constant_real_imaginary(pool_, base.constant);
    if (!parts) return 0;
    const auto arg = mod_arg(pool_, parts->first, parts->second);
    if (!arg) return 0;
    const ExprId turn = mod_fn1(pool_, "exp", mul(pool_, {mod_int(pool_, -1), pq.second, *arg}));
    return mod_simplified(pool_, mul(pool_, {pow(pool_, base.size, pq.first), turn}));
  }
  // c^g, with 1^g = 1 (which the simplifier leaves standing for an exponent that is not real).
  ExprId constant_power(ExprId c, ExprId g) const {
    return simplifies_to_one(c, pool_) ? mod_int(pool_, 1) : mod_simplified(pool_, pow(pool_, c, g));
  }

  // A real factor that oscillates (it holds sin or cos) between two bounds of one sign, by the
  // range of its values: 2 + cos x, 2 + sin(1/x). Its sign becomes the constant ±1.
  std::optional<ModPart> bounded_real_scale(ExprId f) const {
    if (pool_.kind(f) == NodeKind::Mul || occurs_in(pool_, f, i_) || shape(f) != Shape::Oscillating) return std::nullopt;
    if (!mod_real(pool_, f) || !mod_real_symbols(pool_, f)) return std::nullopt;
    const auto r = value_range(f, pool_);
    if (!r || !std::isfinite(r->first) || !std::isfinite(r->second) || !(r->first > 0 || r->second < 0))
      return std::nullopt;
    const ExprId sign = mod_int(pool_, r->first > 0 ? 1 : -1);
    ModPart out{mod_int(pool_, 1), true, {}, true, sign, mod_int(pool_, 1)};
    out.scaled = true;
    return out;
  }

  bool is_bounded_trig(ExprId f) const {
    if (pool_.kind(f) != NodeKind::Func || pool_.arity(f) != 1) return false;
    const std::string_view n = pool_.func_name(f);
    return (n == "sin" || n == "cos") && mod_real(pool_, pool_.args(f)[0]);
  }

  // A constant factor: modulus 1 when it is provably not 0, since it changes nothing of whether
  // the modulus tends to 0, to ∞ or to a non-zero number. The sign of a real one is no matter
  // (a blocker on it would name the wrong reason), and one that may be 0 decides nothing.
  std::optional<ModPart> constant(ExprId c) const {
    ExprId m2 = c;
    if (occurs_in(pool_, c, i_)) {
      // Split at a literal i, else through its powers and functions ((−1)^(3/2 + i) is
      // −i·e^(−π)).
      auto pq = mod_split_i(pool_, c);
      if (!pq)
        if (auto parts = constant_real_imaginary(pool_, c);
            parts && !occurs_in(pool_, parts->first, i_) && !occurs_in(pool_, parts->second, i_))
          pq = std::move(parts);
      if (!pq) return std::nullopt;
      m2 = mod_squared(pool_, *pq);
    } else if (!mod_real_symbols(pool_, c)) {
      return std::nullopt;
    }
    const SignVerdict sign = sign_under_assumptions(m2, pool_);
    if (!sign || *sign == Sign::Zero) return std::nullopt;
    return ModPart{mod_int(pool_, 1), true, {}, true, c, constant_size(pool_, c)};
  }

  std::optional<ModPart> product(ExprId f) {
    ModPart acc = part(mod_int(pool_, 1), true, true);
    for (ExprId c : pool_.args(f)) {
      auto p = of(c);
      if (!p) return std::nullopt;
      acc.modulus = times(acc.modulus, p->modulus);
      acc.constant = times(acc.constant, p->constant);
      acc.size = acc.size && p->size ? times(acc.size, p->size) : 0;
      acc.exact = acc.exact && p->exact;
      acc.scaled = acc.scaled || p->scaled;
      acc.phase_known = acc.phase_known && p->phase_known;
      acc.phases.insert(acc.phases.end(), p->phases.begin(), p->phases.end());
    }
    return acc;
  }

  std::optional<ModPart> power(ExprId f) { return power(pool_.pow_base(f), pool_.pow_exp(f)); }

  std::optional<ModPart> power(ExprId b, ExprId g) {
    const bool base_moves = occurs_in(pool_, b, s_), exponent_moves = occurs_in(pool_, g, s_);
    if (base_moves && exponent_moves) return std::nullopt;
    if (base_moves && occurs_in(pool_, g, i_)) {
      // b = c·m with m > 0 and no turning phase: b^(p + iq) = c^(p + iq)·m^p·exp(iq·log m), the
      // principal logarithm of b being log c + log m.
      auto pq = mod_split_i(pool_, g);
      if (!pq) return std::nullopt;
      auto p = of(b);
      if (!p || !p->exact || p->scaled || !p->phase_known || !p->phases.empty() || !orient_positive(*p))
        return std::nullopt;
      ModPart out{mod_simplified(pool_, pow(pool_, p->modulus, pq->first)), true, {}, true,
                  constant_power(p->constant, g), complex_power_size(*p, *pq)};
      out.phases.push_back(times(pq->second, mod_fn1(pool_, "log", p->modulus)));
      return out;
    }
    if (base_moves) {
      // |b^g| = |b|^g for a real constant g; the phase g·arg b is continuous only for an
      // integer g (a fractional power of a turning base jumps where b crosses the cut). Without
      // a phase, b = c·m with m ≥ 0 (or an integer g) gives b^g = c^g·m^g.
      if (!mod_real(pool_, g)) return std::nullopt;
      auto p = of(b);
      if (!p) return std::nullopt;
      const bool integral = pool_.kind(g) == NodeKind::Integer;
      if (!integral && !orient_positive(*p)) return std::nullopt;
      ModPart out{mod_simplified(pool_, pow(pool_, p->modulus, g)), p->exact, {}, p->phase_known,
                  constant_power(p->constant, g), p->size ? constant_power(p->size, g) : 0};
      // S^g lies between two positive bounds as S does, for a real g.
      out.scaled = p->scaled;
      if (!integral && !p->phases.empty()) out.phase_known = false;
      for (ExprId ph : p->phases) out.phases.push_back(times(g, ph));
      // A bound raised to a negative power is no bound.
      if (!p->exact && sign_under_assumptions(g, pool_) != Sign::Positive) return std::nullopt;
      return out;
    }
    // c^g for a constant c that is complex or negative and a real g: |c|^g·exp(i·g·arg c).
    auto gq = mod_split_i(pool_, g);
    if (!gq || !is_zero_value(gq->second, pool_)) return std::nullopt;
    // A positive c is its own modulus: c^g is positive, with no phase. (Written as (c²)^(g/2) it
    // would come back here as a power of the same shape, each time with a larger base.)
    if (sign_under_assumptions(b, pool_) == Sign::Positive) return part(mod_simplified(pool_, pow(pool_, b, g)), true, true);
    auto pq = mod_split_i(pool_, b);
    if (!pq) return std::nullopt;
    const ExprId m2 = mod_squared(pool_, *pq);
    if (sign_under_assumptions(m2, pool_) != Sign::Positive) return std::nullopt;
    const auto arg = mod_arg(pool_, pq->first, pq->second);
    if (!arg) return std::nullopt;
    const ExprId half_g = mul(pool_, {g, pow(pool_, mod_int(pool_, 2), mod_int(pool_, -1))});
    const ExprId modulus =
        simplifies_to_one(m2, pool_) ? mod_int(pool_, 1) : mod_simplified(pool_, pow(pool_, m2, half_g));
    ModPart out = part(modulus, true, true);
    if (!is_zero_value(*arg, pool_)) out.phases.push_back(times(g, *arg));
    return out;
  }

  // exp(u); sin, cos, sinh and cosh of a complex argument through their exponentials (a sum,
  // bounded term by term).
  std::optional<ModPart> application(ExprId f) {
    if (pool_.arity(f) != 1) return std::nullopt;
    const std::string_view name = pool_.func_name(f);
    const ExprId u = pool_.args(f)[0];
    if (name == "exp") return exponential(u);
    if (name == "sqrt") return power(u, pow(pool_, mod_int(pool_, 2), mod_int(pool_, -1)));
    if (name == "log") {
      // log(c·m) = log m + log|c| + i·arg c for m > 0, so |log(c·m)| ≤ |log m| + |log|c|| + π:
      // a bound, which decides a limit 0 (x²·log x from below, log x = log|x| + iπ).
      auto p = of(u);
      if (!p || !p->exact || p->scaled || !p->phase_known || !p->phases.empty() || !p->size ||
          !orient_positive(*p))
        return std::nullopt;
      IdList bound{mod_fn1(pool_, "abs", mod_fn1(pool_, "log", p->modulus)),
                   pool_.intern_symbol("pi", Domain::Real, true)};
      if (!simplifies_to_one(p->size, pool_))
        bound.push_back(mod_fn1(pool_, "abs", mod_fn1(pool_, "log", p->size)));
      return part(mod_simplified(pool_, add(pool_, std::move(bound))), false, false);
    }
    const bool trig = name == "sin" || name == "cos";
    if (!trig && name != "sinh" && name != "cosh") return std::nullopt;
    // sin u = (exp(iu) − exp(−iu))/(2i), cos u = (exp(iu) + exp(−iu))/2, and alike without i.
    const ExprId v = trig ? mul(pool_, {i_, u}) : u;
    const ExprId minus_one = mod_int(pool_, -1);
    const ExprId up = mod_fn1(pool_, "exp", v), down = mod_fn1(pool_, "exp", mul(pool_, {minus_one, v}));
    const bool odd = name == "sin" || name == "sinh";
    return of(add(pool_, {up, odd ? mul(pool_, {minus_one, down}) : down}));
  }

  std::optional<ModPart> exponential(ExprId u) {
    auto rq = mod_split_i(pool_, u);
    if (!rq) return std::nullopt;
    ModPart out = part(mod_simplified(pool_, mod_fn1(pool_, "exp", rq->first)), true, true);
    if (!is_zero_value(rq->second, pool_)) out.phases.push_back(rq->second);
    return out;
  }

  // A sum: √(re² + im²) when it splits into real and imaginary parts (its phase then unknown
  // here), else the sum of the moduli of its terms, a bound.
  std::optional<ModPart> sum(ExprId f) {
    if (shape(f) == Shape::Complex)
      if (auto rq = mod_split_i(pool_, f)) {
        const ExprId root = mod_simplified(pool_, mod_fn1(pool_, "sqrt", mod_squared(pool_, *rq)));
        return part(root, true, false);
      }
    IdList bounds;
    for (ExprId c : pool_.args(f)) {
      auto p = of(c);
      if (!p) return std::nullopt;
      // Only non-negative moduli add up to a bound of the sum.
      if (!structurally_nonnegative(pool_, p->modulus, kModRealDepth)) return std::nullopt;
      bounds.push_back(p->modulus);
    }
    return part(mod_simplified(pool_, add(pool_, std::move(bounds))), false, false);
  }
};

enum class ModVerdict { Zero, Unbounded, Winding, Undecided };

// Whether f (a function of s) is real, proved: its part at the imaginary unit vanishes and its
// real part is real; or not real, proved: that part is real and not 0 (at generic points).
enum class ModReality { Real, NotReal, Undecided };
ModReality mod_reality(const ExprPool& pool, ExprId f) {
  if (!occurs_in(pool, f, imaginary_unit(pool))) return mod_real(pool, f) ? ModReality::Real : ModReality::Undecided;
  const auto parts = split_at_imaginary_unit(f, pool);
  if (!parts) return ModReality::Undecided;
  const ExprId r = mod_simplified(pool, parts->first), q = mod_simplified(pool, parts->second);
  if (!mod_real(pool, r) || !mod_real(pool, q)) return ModReality::Undecided;
  const ZeroEvidence z = zero_evidence(q, pool);
  if (z == ZeroEvidence::Zero) return ModReality::Real;
  if (z != ZeroEvidence::NonZero) return ModReality::Undecided;
  // Not 0 at generic points is not 0 for every value of a parameter ((a − 1)·s at a = 1): with
  // parameters, the sign must be proved.
  IdList symbols;
  collect_free_symbols(pool, q, symbols);
  if (symbols.size() <= 1) return ModReality::NotReal;
  const SignVerdict sign = sign_under_assumptions(q, pool);
  return sign && *sign != Sign::Zero ? ModReality::NotReal : ModReality::Undecided;
}

using ModResult = std::expected<ModVerdict, LimitError>;

bool mod_infinite(const ExprPool& pool, ExprId v) { return is_pos_infinity(v, pool) || is_neg_infinity(v, pool); }

// Where s goes: +∞ (the limit at ±∞ with x = ±s) or 0 from above (a finite point a with
// x = a ± s).
struct ModTarget {
  ExprId point;
  LimitDirection direction;
};

// What the modulus and the phase of f say about its limit as s tends to the target; for
// Winding, the limit of the modulus is stored in `modulus_limit`.
ModResult modulus_verdict(ExprId f, ExprId s, const ModTarget& to, const ExprPool& pool, std::uint32_t depth,
                          ExprId* modulus_limit = nullptr) {
  // Positive near the point: structurally, or by a limit that is +∞ or a positive number, or 0
  // approached from above, read off 1/m → +∞ (sin s at 0+).
  const auto positive = [&](ExprId m) {
    const ExprId merged = merge_positive_powers(m, s, pool);
    const auto l = limit_rec(merged, s, to.point, to.direction, pool, depth + 1);
    if (!l) return false;
    if (is_pos_infinity(*l, pool) || (is_marker_free(*l, pool) && !occurs_in(pool, *l, s) &&
                                      real_constant_sign(*l, pool) == Sign::Positive))
      return true;
    if (!is_zero_value(*l, pool) || !mod_real(pool, merged)) return false;
    const auto inverse = limit_rec(pow(pool, merged, mod_int(pool, -1)), s, to.point, to.direction, pool, depth + 1);
    return inverse && is_pos_infinity(*inverse, pool);
  };
  ModulusWalk walk(pool, s, positive);
  const auto part = walk.of(f);
  if (walk.stop) return std::unexpected(*walk.stop);
  if (!part) return ModVerdict::Undecided;
  auto sub_limit = [&](ExprId e) {
    return limit_rec(merge_positive_powers(mod_simplified(pool, e), s, pool), s, to.point, to.direction, pool,
                     depth + 1);
  };
  const auto m = sub_limit(part->modulus);
  if (!m) {
    if (m.error().is<LimitError::RefinementDepth>()) return std::unexpected(m.error());
    return ModVerdict::Undecided;
  }
  if (is_zero_value(*m, pool)) return ModVerdict::Zero;
  if (!part->exact) return ModVerdict::Undecided;
  bool turning = false;
  for (ExprId ph : part->phases) turning = turning || occurs_in(pool, ph, s);
  // Whether the phase turns without end, proved by its limit ±∞. A phase that holds s may still
  // stand still for some value of a parameter (b·log s at b = 0): the limit then depends on that
  // parameter, and the note of its sign that the question of the phase left names it.
  auto phase_unbounded = [&]() -> std::expected<bool, LimitError> {
    const ExprId phase = mod_simplified(pool, add(pool, IdList(part->phases)));
    const bool noted = limit_blocker_snapshot().has_value();
    const auto theta = sub_limit(phase);
    if (theta) {
      // A sign met on the way to a value decided nothing.
      if (!noted) clear_limit_blocker();
      return mod_infinite(pool, *theta);
    }
    if (theta.error().is<LimitError::RefinementDepth>()) return std::unexpected(theta.error());
    // c·φ with φ → ±∞ and a constant c that is 0 for no value of its parameters turns without
    // end whatever the sign of c (b·log s for b ≠ 0): the sign that blocked the phase's limit
    // decides nothing here.
    if (pool.kind(phase) != NodeKind::Mul) return false;
    IdList constant, moving;
    for (ExprId f : pool.args(phase)) (occurs_in(pool, f, s) ? moving : constant).push_back(f);
    if (constant.empty() || moving.empty()) return false;
    const ExprId c = constant.size() == 1 ? constant[0] : mul(pool, std::move(constant));
    if (!nonzero_for_every_parameter_value(c, pool)) return false;
    const auto rest = sub_limit(moving.size() == 1 ? moving[0] : mul(pool, std::move(moving)));
    if (!rest) {
      if (rest.error().is<LimitError::RefinementDepth>()) return std::unexpected(rest.error());
      return false;
    }
    if (!mod_infinite(pool, *rest)) return false;
    if (!noted) clear_limit_blocker();
    return true;
  };
  if (mod_infinite(pool, *m)) {
    // A growing modulus says "no limit" only for values that are not real: where the phase does
    // not move, f keeps one direction, and (a·i·√s)² = −a²·s is real and tends to −∞. Without
    // a phase, f is its constant factor times a real quantity, as real as that constant.
    ModReality reality = mod_reality(pool, f);
    if (reality == ModReality::Undecided && part->phase_known && part->phases.empty()) {
      const std::optional<bool> real = constant_is_real(part->constant, pool);
      if (real) reality = *real ? ModReality::Real : ModReality::NotReal;
    }
    if (reality == ModReality::Real || (reality == ModReality::Undecided && !turning)) return ModVerdict::Undecided;
    if (reality == ModReality::Undecided) {
      // Values that turn round the origin without end are no ±∞; values whose phase settles
      // may be real after all.
      const auto unbounded = phase_unbounded();
      if (!unbounded) return std::unexpected(unbounded.error());
      if (!*unbounded) return ModVerdict::Undecided;
    }
    return ModVerdict::Unbounded;
  }
  if (occurs_in(pool, *m, s) || !is_marker_free(*m, pool) || !part->phase_known || part->phases.empty())
    return ModVerdict::Undecided;
  if (modulus_limit) {
    const ExprId size = part->size ? part->size : constant_size(pool, part->constant);
    // A scaled modulus has no limit; 0 tells the reason to say that it stays between bounds.
    *modulus_limit = part->scaled                  ? 0
                     : simplifies_to_one(size, pool) ? *m
                                                     : mod_simplified(pool, mul(pool, {size, *m}));
  }
  const auto unbounded = phase_unbounded();
  if (!unbounded) return std::unexpected(unbounded.error());
  return *unbounded ? ModVerdict::Winding : ModVerdict::Undecided;
}

// Why a term with the verdict Unbounded or Winding has no limit; `term` is shown as written in
// the caller's variable.
std::string mod_reason(const ExprPool& pool, ModVerdict v, ExprId term, ExprId modulus_limit) {
  if (v == ModVerdict::Unbounded)
    return fmt::format("the modulus of {} grows without bound and it is not real-valued", limit_text(pool, term));
  if (modulus_limit == 0)
    return fmt::format("the modulus of {} stays between two positive bounds while its argument turns without bound",
                       limit_text(pool, term));
  const SignVerdict sign = real_constant_sign(modulus_limit, pool);
  const ExprId size = sign == Sign::Positive   ? modulus_limit
                      : sign == Sign::Negative ? mod_simplified(pool, mul(pool, {mod_int(pool, -1), modulus_limit}))
                                               : mod_simplified(pool, mod_fn1(pool, "abs", modulus_limit));
  return fmt::format("the modulus of {} tends to {} while its argument turns without bound", limit_text(pool, term),
                     limit_text(pool, size));
}

// The verdict on g, a function of s, as s tends to the target: the limit (0, or the sum of the
// finite limits of the terms whose modulus does not vanish), a proof that there is no limit
// (`why` says why, its terms written back in x by `back`), or declined. `complex_valued`:
// whether g may take values off the real axis (an unbounded or winding term of a real
// expression says nothing).
struct ModSideOutcome {
  LimitOutcome outcome;
  std::string why;  // for a proof of no limit
};

ModSideOutcome modulus_side(ExprId g, ExprId s, const ModTarget& to, const SubsMap& back, bool complex_valued,
                            const ExprPool& pool, std::uint32_t depth) {
  // A term of g as written in x.
  auto in_x = [&](ExprId t) {
    const auto r = subs(pool, t, back);
    return r ? mod_simplified(pool, *r) : t;
  };
  if (pool.kind(g) != NodeKind::Add) {
    ExprId m = 0;
    const ModResult v = modulus_verdict(g, s, to, pool, depth, &m);
    if (!v) return {v.error(), {}};
    if (*v == ModVerdict::Zero) return {mod_int(pool, 0), {}};
    if (complex_valued && (*v == ModVerdict::Unbounded || *v == ModVerdict::Winding))
      return {LimitError(LimitError::NotComputable{}), mod_reason(pool, *v, in_x(g), m)};
    return {Declined{}, {}};
  }
  // A sum: the terms whose modulus tends to 0 drop out, the others need a finite limit each.
  // One term that is unbounded, or one that winds, beside terms with finite limits leaves the
  // sum without a limit; two of them may cancel and are left to the other methods.
  IdList values;
  int unbounded = 0, winding = 0;
  std::string why;
  // A real term that tends to ±∞ (x in x + i·a): the sum then has no limit when the other terms
  // tend to a value that is not real.
  std::optional<ExprId> real_unbounded;
  for (ExprId t : pool.args(g)) {
    if (auto stop = limit_checkpoint(pool)) return {*stop, {}};
    ExprId m = 0;
    const ModResult v = modulus_verdict(t, s, to, pool, depth, &m);
    if (!v) return {v.error(), {}};
    if (*v == ModVerdict::Zero) continue;
    if (*v == ModVerdict::Unbounded || *v == ModVerdict::Winding) {
      ++(*v == ModVerdict::Unbounded ? unbounded : winding);
      why = mod_reason(pool, *v, in_x(t), m) + ", and every other term tends to 0 or to a finite limit";
      continue;
    }
    const auto l = limit_rec(t, s, to.point, to.direction, pool, depth + 1);
    if (!l) {
      if (l.error().is<LimitError::RefinementDepth>()) return {l.error(), {}};
      return {Declined{}, {}};
    }
    if (mod_infinite(pool, *l) && !real_unbounded && mod_reality(pool, t) == ModReality::Real) {
      real_unbounded = t;
      continue;
    }
    if (mod_infinite(pool, *l) || occurs_in(pool, *l, s) || !is_marker_free(*l, pool)) return {Declined{}, {}};
    values.push_back(*l);
  }
  const ExprId rest = normalize_limit_value(values.empty() ? mod_int(pool, 0) : add(pool, std::move(values)), pool);
  if (real_unbounded) {
    if (unbounded + winding != 0 || !complex_valued || constant_is_real(rest, pool) != false) return {Declined{}, {}};
    return {LimitError(LimitError::NotComputable{}),
            fmt::format("{} grows without bound while the other terms tend to {}, which is not real",
                        limit_text(pool, in_x(*real_unbounded)), limit_text(pool, rest))};
  }
  if (unbounded + winding > 1 || (unbounded + winding == 1 && !complex_valued)) return {Declined{}, {}};
  if (unbounded + winding == 1) return {LimitError(LimitError::NotComputable{}), why};
  return {rest, {}};
}

}  // namespace

LimitOutcome limit_by_modulus_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool,
                                          std::uint32_t depth) {
  const ExprId s = pool.intern_symbol("__lt_mod", Domain::Positive, true);
  // A real expression with sin or cos in it is decided only when its modulus tends to 0: one
  // that grows may still tend to ±∞.
  // A root or a logarithm of a quantity that may be negative (√x at −∞ is i·√|x|) may take
  // values off the real axis too: the verdicts below hold a growing modulus to be no limit only
  // where the values are proved not real.
  const ModulusWalk::Shape shape = ModulusWalk(pool, x).shape(e);
  const bool cut = shape == ModulusWalk::Shape::Plain && has_branch_cut_function(pool, e, x);
  if (shape == ModulusWalk::Shape::Plain && !cut) return Declined{};
  const bool complex_valued = shape == ModulusWalk::Shape::Complex || cut;
  SubsMap m;
  m.emplace(x, plus_side ? s : mul(pool, {mod_int(pool, -1), s}));
  const auto substituted = subs(pool, e, m);
  if (!substituted) return Declined{};
  const ExprId g = mod_simplified(pool, *substituted);
  if (!occurs_in(pool, g, s)) return Declined{};
  const ExprId point = plus_side ? pos_infinity(pool) : neg_infinity(pool);
  SubsMap back;
  back.emplace(s, plus_side ? x : mul(pool, {mod_int(pool, -1), x}));
  ModSideOutcome r =
      modulus_side(g, s, ModTarget{pos_infinity(pool), LimitDirection::TwoSided}, back, complex_valued, pool, depth);
  if (!r.why.empty()) return no_limit_error(pool, e, x, point, LimitDirection::TwoSided, r.why);
  return r.outcome;
}

LimitOutcome limit_by_modulus_near_point(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                         std::uint32_t depth) {
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool) || occurs_in(pool, a, x)) return Declined{};
  if (!may_take_complex_values(e, x, pool)) return Declined{};
  const ExprId s = pool.intern_symbol("__lt_mod", Domain::Positive, true);
  const ModTarget to{mod_int(pool, 0), LimitDirection::Plus};
  std::vector<int> sides;
  if (d != LimitDirection::Minus) sides.push_back(1);
  if (d != LimitDirection::Plus) sides.push_back(-1);
  std::optional<ExprId> value;
  bool every_side = true;
  for (const int sigma : sides) {
    // x = a + σ·s with s → 0+.
    const ExprId step = sigma > 0 ? s : mul(pool, {mod_int(pool, -1), s});
    SubsMap m;
    m.emplace(x, mod_is_zero_literal(pool, a) ? step : add(pool, {a, step}));
    const auto substituted = subs(pool, e, m);
    if (!substituted) return Declined{};
    const ExprId g = mod_simplified(pool, *substituted);
    if (!occurs_in(pool, g, s)) return Declined{};
    const ExprId offset = mod_is_zero_literal(pool, a) ? x : add(pool, {x, mul(pool, {mod_int(pool, -1), a})});
    SubsMap back;
    back.emplace(s, sigma > 0 ? offset : mul(pool, {mod_int(pool, -1), offset}));
    ModSideOutcome r = modulus_side(g, s, to, back, true, pool, depth);
    if (!r.why.empty()) {
      // One side without a limit leaves no two-sided limit either.
      const std::string why = d == LimitDirection::TwoSided
                                  ? fmt::format("from {} the point, {}", sigma > 0 ? "above" : "below", r.why)
                                  : r.why;
      return no_limit_error(pool, e, x, a, d, why);
    }
    if (const LimitError* err = std::get_if<LimitError>(&r.outcome); err && err->is<LimitError::RefinementDepth>())
      return *err;
    // A side without a value still lets the other prove that there is no limit.
    const ExprId* v = std::get_if<ExprId>(&r.outcome);
    if (!v || (value && !same_limit_value(*value, *v, pool))) every_side = false;
    else value = *v;
  }
  if (value && every_side) return *value;
  return Declined{};
}

}  // namespace talvoro
