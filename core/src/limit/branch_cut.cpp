// Limits at a finite point of expressions whose functions may meet their branch cuts.
//
// The principal branch of log, of the roots and powers and of the inverse trigonometric and
// hyperbolic functions is continuous onto each cut from one side only (counter-clockwise
// continuity: log onto the negative reals from above, atan onto i·(1, ∞) from the right and onto
// −i·(1, ∞) from the left, ...). Approached from that side, or along the cut, such a function
// tends to its principal value at the point, and the expansions of the other methods
// (substitution, l'Hôpital, series) are those of the analytic continuation from that side.
// Approached from the other side it tends to another branch: series/side_of_cut.hpp decides the
// side of every such function exactly and writes the function as the branch seen from that
// side, on which the other methods then work. A two-sided limit whose sides see different
// branches exists only when the two one-sided limits agree.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "numeric/complex_eval.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Functions analytic in the whole plane (no cut, no pole), and the continuous functions that
// wrap a complex value into a real one or into its conjugate.
bool is_entire(std::string_view name) {
  return name == "exp" || name == "sin" || name == "cos" || name == "sinh" || name == "cosh" || name == "erf" ||
         name == "erfc";
}
bool is_continuous_wrapper(std::string_view name) {
  return name == "conjugate" || name == "re" || name == "im" || name == "abs";
}

// Where a complex double c lies for a cut: off it, on a ray of it, or at an end (a branch point,
// where the other methods decide).
enum class CutPlace { Off, On, End };

CutPlace place_value(const BranchCut& cut, Cplx c) {
  const double scale = 1.0 + std::hypot(c.re, c.im);
  const double tol = 1e-12 * scale;
  const double along = cut.axis == BranchCut::Axis::Real ? c.re : c.im;
  const double across = cut.axis == BranchCut::Axis::Real ? c.im : c.re;
  if (std::fabs(across) > tol) return CutPlace::Off;
  if (std::fabs(along - cut.lo) <= tol || std::fabs(along - cut.hi) <= tol) return CutPlace::End;
  if (cut.below != BranchCut::kNoRay && along < cut.lo) return CutPlace::On;
  if (cut.above != BranchCut::kNoRay && along > cut.hi) return CutPlace::On;
  return CutPlace::Off;
}

// Whether every function of x in e is one the cut analysis placed, or one continuous
// everywhere: then each tends to its value at the point.
bool every_function_placed(ExprId e, ExprId x, const ExprPool& pool) {
  IdSet visited;
  IdList order;
  postorder_nodes(pool, e, visited, order);
  for (const ExprId n : order) {
    if (limit_checkpoint(pool)) return false;
    if (pool.kind(n) != NodeKind::Func || !occurs_in(pool, n, x)) continue;
    const std::string_view name = pool.func_name(n);
    if (is_entire(name) || is_continuous_wrapper(name) || name == "atan2") continue;
    if (pool.arity(n) != 1 || !branch_cut_of(name)) return false;
  }
  return true;
}

// e at x = a with the arguments of every function simplified and each function of constants
// written out in its real and imaginary parts, the sums, products and powers around them left
// as they are: a division by a part that vanishes only once split (re(−i·acosh(2 + 2i·atan 0))
// is 0) stays visible, where the simplified whole would fold 0·(…)⁻¹ to 0.
ExprId substituted_by_parts(ExprId e, ExprId x, ExprId a, const ExprPool& pool, absl::flat_hash_map<ExprId, ExprId>& memo) {
  if (e == x) return a;
  if (!occurs_in(pool, e, x)) return e;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  const NodeKind k = pool.kind(e);
  ExprId out = e;
  if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
    IdList kids;
    for (ExprId c : pool.args(e)) {
      const ExprId r = substituted_by_parts(c, x, a, pool, memo);
      kids.push_back(k == NodeKind::Func ? simplify(r, pool).value : r);
    }
    out = k == NodeKind::Add   ? add(pool, std::move(kids))
          : k == NodeKind::Mul ? mul(pool, std::move(kids))
          : k == NodeKind::Pow ? pow(pool, kids[0], kids[1])
                               : fold_complex_parts(pool, pool.intern(NodeKind::Func, kids, pool.head(e)));
  } else {
    SubsMap m;
    m.emplace(x, a);
    if (auto r = subs(pool, e, m)) out = *r;
  }
  memo.emplace(e, out);
  return out;
}

// The value at the point, when every function of x tends to its principal value there and the
// expression is defined there.
LimitOutcome value_when_defined(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  if (!every_function_placed(e, x, pool) || reaches_a_discontinuity(e, x, a, pool)) return Declined{};
  // A division by zero in the expression at the point (t²·c^(1/t) or i·exp(1/t) at t = 0) is an
  // indeterminate form or an essential singularity, which the simplified value would hide
  // (0·c^(1/0) simplifies to 0).
  SubsMap at_point;
  at_point.emplace(x, a);
  const auto raw = subs(pool, e, at_point);
  if (!raw || has_zero_division(*raw, pool) || has_singular_form(pool, *raw)) return Declined{};
  // The same for the parts that vanish only once split at the imaginary unit: re(−i·acosh 2) is
  // 0, and x / re(acos(2 + 2i·x)) is no 0 / c at x = 0.
  absl::flat_hash_map<ExprId, ExprId> memo;
  if (const ExprId parts = substituted_by_parts(e, x, a, pool, memo);
      has_zero_division(parts, pool) || has_zero_power_pole(parts, pool) || has_singular_form(pool, parts))
    return Declined{};
  // A divisor that is 0 in disguise at the point (sinh(iπ/2) − i, 1 + exp(iπ)) makes a pole or
  // an indeterminate form of what prints as a value: every divisor must be shown not to be 0.
  if (any_part(*raw, pool, [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Pow || literal_exponent_sign(pool, pool.pow_exp(n)) >= 0) return false;
        return zero_evidence(simplify(pool.pow_base(n), pool).value, pool) != ZeroEvidence::NonZero;
      }))
    return Declined{};
  // The checks read the folded value: folding re(acos(2)) to 0 may leave a division by it.
  const ExprId v = fold_complex_parts(pool, value_at(e, x, a, pool));
  if (occurs_in(pool, v, x) || !is_marker_free(v, pool) || has_zero_division(v, pool) || has_zero_power_pole(v, pool) ||
      !complex_constant_defined(v, pool))
    return Declined{};
  note_parameter_divisors(*raw, x, pool);
  return v;
}

}  // namespace

bool complex_constant_defined(ExprId v, const ExprPool& pool) {
  IdSet visited;
  std::vector<ExprId> stack{v};
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) continue;
    for (ExprId c : pool.args(n)) stack.push_back(c);
    if (k != NodeKind::Func) continue;
    if (const auto r = f64_value(n, pool); r && std::isfinite(*r)) continue;
    const std::string_view name = pool.func_name(n);
    if (is_continuous_wrapper(name) && pool.arity(n) == 1) continue;
    const std::optional<BranchCut> cut = branch_cut_of(name);
    if (pool.arity(n) != 1 || (!cut && !is_entire(name))) return false;
    const auto c = eval_complex(pool.args(n)[0], pool, ComplexBindings{});
    if (!c) return false;
    if (cut && place_value(*cut, *c) == CutPlace::End) return false;
  }
  return true;
}

namespace {

// The structural proof of values_real_near, bounded in depth.
class RealNear {
 public:
  RealNear(const ExprPool& pool, ExprId x, ExprId a, LimitDirection d, std::uint32_t depth)
      : pool_(pool), x_(x), a_(a), d_(d), depth_(depth) {}

  bool real(ExprId e, int depth) {
    if (depth <= 0 || limit_checkpoint(pool_)) return false;
    if (!occurs_in(pool_, e, x_)) return constant_is_real(e, pool_) == true;
    switch (pool_.kind(e)) {
      case NodeKind::Symbol: return e == x_;
      case NodeKind::Add:
        for (ExprId c : pool_.args(e))
          if (!real(c, depth - 1)) return false;
        return true;
      case NodeKind::Mul: {
        // The factors free of x together: 2^i·2^(−i) is real, though neither factor is.
        IdList constants;
        for (ExprId c : pool_.args(e)) {
          if (!occurs_in(pool_, c, x_)) constants.push_back(c);
          else if (!real(c, depth - 1)) return false;
        }
        if (constants.empty()) return true;
        return constant_is_real(constants.size() == 1 ? constants[0] : mul(pool_, std::move(constants)), pool_) == true;
      }
      case NodeKind::Pow: {
        const ExprId b = pool_.pow_base(e), g = pool_.pow_exp(e);
        if (!real(b, depth - 1) || !real(g, depth - 1)) return false;
        return pool_.kind(g) == NodeKind::Integer || inside(b, 0, std::nullopt);
      }
      case NodeKind::Func: {
        if (pool_.arity(e) != 1) return false;
        const std::string_view n = pool_.func_name(e);
        const ExprId u = pool_.args(e)[0];
        if (n == "re" || n == "im" || n == "abs") return true;
        if (!real(u, depth - 1)) return false;
        if (n == "exp" || n == "sin" || n == "cos" || n == "sinh" || n == "cosh" || n == "tanh" || n == "atan" ||
            n == "asinh" || n == "erf" || n == "erfc" || n == "cbrt" || n == "conjugate" || n == "floor" ||
            n == "ceil" || n == "sign" || n == "heaviside" || n == "gamma" || n == "digamma" || n == "trigamma" ||
            n == "tan" || n == "Si" || n == "Ei" || n == "Shi" || n == "fresnels" || n == "fresnelc")
          return true;
        if (n == "log" || n == "sqrt" || n == "li" || n == "Ci" || n == "Chi") return inside(u, 0, std::nullopt);
        if (n == "asin" || n == "acos" || n == "atanh") return inside(u, -1, 1);
        if (n == "acosh") return inside(u, 1, std::nullopt);
        return false;
      }
      default: return false;
    }
  }

 private:
  const ExprPool& pool_;
  ExprId x_, a_;
  LimitDirection d_;
  // The depth of the limit computation that asks: the limits taken here go one level deeper, so
  // a limit that asks again inside them (a quotient whose derivatives ask the same of a growing
  // expression) ends at the depth bound rather than starting afresh.
  std::uint32_t depth_;

  // Whether u stays strictly between lo and hi near the point (an absent end is ±∞, which u may
  // tend to): its limit lies inside, or at an end that u approaches from inside (1/(u − b)
  // tends to +∞ above b, to −∞ below it).
  bool inside(ExprId u, std::optional<std::int64_t> lo, std::optional<std::int64_t> hi) {
    const auto l = limit_rec(u, x_, a_, d_, pool_, depth_ + 1);
    if (!l) return false;
    if (is_pos_infinity(*l, pool_)) return !hi.has_value();
    if (is_neg_infinity(*l, pool_)) return !lo.has_value();
    auto beyond = [&](std::int64_t b, Sign side) {
      const SignVerdict s = sign_hint(simplify(add(pool_, {*l, expr_from_i64(pool_, -b)}), pool_).value, pool_);
      if (s == side) return true;
      if (s != Sign::Zero) return false;
      const ExprId gap = add(pool_, {u, expr_from_i64(pool_, -b)});
      const auto r =
          limit_rec(simplify(pow(pool_, gap, expr_from_i64(pool_, -1)), pool_).value, x_, a_, d_, pool_, depth_ + 1);
      return r && (side == Sign::Positive ? is_pos_infinity(*r, pool_) : is_neg_infinity(*r, pool_));
    };
    return (!lo || beyond(*lo, Sign::Positive)) && (!hi || beyond(*hi, Sign::Negative));
  }
};

}  // namespace

bool values_real_near(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  return RealNear(pool, x, a, d, depth).real(e, 32);
}

bool may_take_complex_values(ExprId e, ExprId x, const ExprPool& pool) {
  return occurs_in(pool, e, imaginary_unit(pool)) || has_branch_cut_function(pool, e, x);
}

LimitOutcome limit_across_branch_cuts(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                      std::uint32_t depth) {
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool) || occurs_in(pool, a, x)) return Declined{};
  const bool imaginary = occurs_in(pool, e, imaginary_unit(pool));
  if (!imaginary && !has_branch_cut_function(pool, e, x)) return Declined{};

  std::optional<LimitError> stopped;
  const std::function<bool()> stop = [&] {
    if (!stopped) stopped = limit_checkpoint(pool);
    return stopped.has_value();
  };
  std::vector<int> sides;
  if (d != LimitDirection::Minus) sides.push_back(1);
  if (d != LimitDirection::Plus) sides.push_back(-1);
  std::vector<CutSideRewrite> seen;
  for (const int sigma : sides) {
    CutSideOutcome o = cut_side_rewrite(pool, e, x, a, sigma, stop);
    if (std::holds_alternative<CutSideStopped>(o)) return stopped ? *stopped : LimitError(LimitError::RefinementDepth{});
    if (auto* refused = std::get_if<CutSideRefusal>(&o)) {
      // A parameter whose sign would decide is the blocker the caller can resolve.
      if (refused->decider) note_limit_blocker(pool, *refused->decider, x);
      return LimitError(LimitError::NotComputable{std::move(refused->reason)});
    }
    seen.push_back(std::move(std::get<CutSideRewrite>(o)));
  }
  bool changed = false, settled = true, on_cut = false;
  for (const CutSideRewrite& r : seen) {
    changed = changed || r.changed;
    settled = settled && r.settled;
    on_cut = on_cut || r.on_cut;
  }
  if (!changed) {
    // Every function of x tends to its principal value at the point: when the expression is
    // defined there, that value is the limit.
    if (!settled || !(imaginary || on_cut)) return Declined{};
    return value_when_defined(e, x, a, pool);
  }
  if (seen.size() == 1) {
    auto r = limit_rec(seen[0].expr, x, a, d, pool, depth + 1);
    if (!r) return r.error();
    return fold_complex_parts(pool, *r);
  }
  // Two-sided, the sides seeing different branches: a limit only when both one-sided limits
  // exist and are equal.
  auto plus = limit_rec(seen[0].expr, x, a, LimitDirection::Plus, pool, depth + 1);
  if (!plus) return plus.error();
  auto minus = limit_rec(seen[1].expr, x, a, LimitDirection::Minus, pool, depth + 1);
  if (!minus) return minus.error();
  const ExprId above = fold_complex_parts(pool, *plus), below = fold_complex_parts(pool, *minus);
  const std::optional<bool> equal = complex_constants_equal(pool, above, below);
  if (equal && *equal) return above;
  const std::string& note = seen[0].changed ? seen[0].note : seen[1].note;
  return LimitError(LimitError::NotComputable{fmt::format(
      "the limit from above is {} and the limit from below is {}, {} ({})", fmt_expr(pool, above),
      fmt_expr(pool, below), equal ? "so there is no two-sided limit" : "and they could not be shown equal", note)});
}

}  // namespace talvoro
