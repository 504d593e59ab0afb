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

#include "ball/acb.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "limit/sign.hpp"
#include "numeric/complex_eval.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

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
  IdList order = postorder_list(pool, e);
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
  if (any_node(pool, *raw, [&](ExprId n) {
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

// As value_when_defined, where on some side a function tends to a value other than its value
// at the point (li at 0 off the positive reals tends to ±iπ, li(0) = 0): the value of e with
// those functions replaced by their limits, on each side, when the rest of e is continuous
// there; two sides must agree. Where the rest is not continuous, the limit is refused with that
// reason rather than left to methods that would read the function's value at the point.
LimitOutcome value_with_limits_of_functions(ExprId e, ExprId x, ExprId a, const std::vector<CutSideRewrite>& seen,
                                            const ExprPool& pool) {
  std::vector<ExprId> values;
  for (const CutSideRewrite& r : seen) {
    SubsMap limits;
    for (const auto& [node, v] : r.tends_to) limits.emplace(node, v);
    ExprId side = e;
    if (!limits.empty()) {
      auto replaced = subs(pool, e, limits);
      if (!replaced) {
        limit_pending_budget_error() = BudgetError(replaced.error());
        return LimitError(LimitError::RefinementDepth{});
      }
      side = *replaced;
    }
    const LimitOutcome v = value_when_defined(side, x, a, pool);
    if (const ExprId* value = std::get_if<ExprId>(&v)) {
      values.push_back(*value);
      continue;
    }
    if (std::holds_alternative<LimitError>(v) || r.tends_to.empty()) return v;
    const auto& [node, limit] = r.tends_to.front();
    return LimitError::not_computable(fmt::format(
        "the argument {} of li tends to 0, the branch point of li, where li tends to {} rather than to its value "
        "li(0) = 0, and the rest of the expression is not continuous there to take that value",
        limit_text(pool, pool.args(node)[0]), limit_text(pool, limit)));
  }
  for (std::size_t k = 1; k < values.size(); ++k) {
    const std::optional<bool> equal = limit_values_equal(values[0], values[k], pool);
    if (equal == false)
      return no_limit_error(pool, e, x, a, LimitDirection::TwoSided,
                            fmt::format("the limit from above is {} and the limit from below is {}",
                                        limit_text(pool, values[0]), limit_text(pool, values[k])));
    if (!equal)
      return LimitError::not_computable(fmt::format(
          "the limit from above is {} and the limit from below is {}, and they could not be shown equal",
          limit_text(pool, values[0]), limit_text(pool, values[k])));
  }
  return values.front();
}

}  // namespace

namespace {

// Whether the constant u is shown to lie off both ends of a cut that its float value places at
// one of them: u minus each end (a whole number on its axis) is decided non-zero by enclosures at
// rising precision (1 + e^(iπ) + 10⁻¹¹⁶·i is no branch point of log, though its float is 0).
bool off_cut_ends(const ExprPool& pool, ExprId u, const BranchCut& cut) {
  for (const double end : {cut.lo, cut.hi}) {
    if (!std::isfinite(end) || end != std::floor(end) || std::fabs(end) > 1e6) return false;
    ExprId at = expr_from_i64(pool, static_cast<std::int64_t>(end));
    if (cut.axis == BranchCut::Axis::Imaginary) at = mul(pool, {at, imaginary_unit(pool)});
    if (decide_constant_zero(pool, add(pool, {u, mul(pool, {expr_from_i64(pool, -1), at})})).kind !=
        ConstantZero::NonZero)
      return false;
  }
  return true;
}

}  // namespace

bool complex_constant_defined(ExprId v, const ExprPool& pool) {
  return all_nodes(pool, v, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Func) return true;
    if (const auto r = f64_value(n, pool); r && std::isfinite(*r)) return true;
    const std::string_view name = pool.func_name(n);
    if (is_continuous_wrapper(name) && pool.arity(n) == 1) return true;
    const std::optional<BranchCut> cut = branch_cut_of(name);
    if (pool.arity(n) != 1 || (!cut && !is_entire(name))) return false;
    const auto c = eval_complex(pool.args(n)[0], pool, ComplexBindings{});
    if (!c) return false;
    return !(cut && place_value(*cut, *c) == CutPlace::End && !off_cut_ends(pool, pool.args(n)[0], *cut));
  });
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

namespace {

// What the analyses of the sides asked make of the limit, once none refused: the value at the
// point where every function tends to its principal value and the expression is defined there,
// the limits of the branches seen from the sides where some function was rewritten, or declined.
LimitOutcome across_settled_sides(ExprId e, ExprId x, ExprId a, LimitDirection d, bool imaginary,
                                  const std::vector<CutSideRewrite>& seen, const ExprPool& pool, std::uint32_t depth) {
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
    bool tends_elsewhere = false;
    for (const CutSideRewrite& r : seen) tends_elsewhere = tends_elsewhere || !r.tends_to.empty();
    if (!tends_elsewhere) return value_when_defined(e, x, a, pool);
    return value_with_limits_of_functions(e, x, a, seen, pool);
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
  const std::optional<bool> equal = limit_values_equal(above, below, pool);
  if (equal && *equal) return above;
  const std::string& note = seen[0].changed ? seen[0].note : seen[1].note;
  return LimitError(LimitError::NotComputable{fmt::format(
      "the limit from above is {} and the limit from below is {}, {} ({})", fmt_expr(pool, above),
      fmt_expr(pool, below), equal ? "so there is no two-sided limit" : "and they could not be shown equal", note)});
}

}  // namespace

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
    CutSideOutcome o = cut_side_rewrite(pool, e, x, a, sigma, stop, false, true);
    if (std::holds_alternative<CutSideStopped>(o)) return stopped ? *stopped : LimitError(LimitError::RefinementDepth{});
    if (auto* refused = std::get_if<CutSideRefusal>(&o)) {
      // An expression proved real near the point keeps every argument inside its function's
      // real domain there, off every cut: nothing is left to decide here, though the parts of
      // an argument could not be split (1 + 1/log(log(1/x)) under √ at 0+).
      if (!imaginary && values_real_near(e, x, a, d, pool, depth)) return Declined{};
      // A parameter whose sign would decide is the blocker the caller can resolve.
      if (refused->decider) note_limit_blocker(pool, *refused->decider, x);
      return LimitError(LimitError::NotComputable{std::move(refused->reason)});
    }
    seen.push_back(std::move(std::get<CutSideRewrite>(o)));
  }
  IdList conditions;
  std::string condition_note;
  for (const CutSideRewrite& r : seen) {
    for (ExprId c : r.conditions)
      if (std::find(conditions.begin(), conditions.end(), c) == conditions.end()) conditions.push_back(c);
    if (condition_note.empty()) condition_note = r.condition_note;
  }
  if (conditions.empty()) return across_settled_sides(e, x, a, d, imaginary, seen, pool, depth);
  // Some argument lies off the line of its cut only where a quantity in the parameters is not
  // 0 (and may lie on the cut where it is): the value found holds under that condition. Where
  // the sides leave the value to the other methods, it is the value at the point, read by
  // substitution (every function continuous there under the condition).
  LimitOutcome out = across_settled_sides(e, x, a, d, imaginary, seen, pool, depth);
  if (std::holds_alternative<LimitError>(out)) return out;
  if (std::holds_alternative<Declined>(out)) {
    if (const std::optional<ExprId> v = limit_direct_substitution(e, x, a, pool)) out = *v;
    else if (auto halt = limit_checkpoint(pool)) return *halt;
  }
  if (std::holds_alternative<ExprId>(out) && note_parameter_conditions(conditions, pool)) return out;
  return LimitError::not_computable(
      fmt::format("{}, and no limit was found for the values of the parameters off it", condition_note));
}

// ---------------------------------------------------------------- cuts met off the real axis

namespace {

// Functions whose values are not analytic in their argument: an argument holding one of them
// (of x) need not take values on both sides of a cut it meets.
bool non_analytic_head(std::string_view name) {
  static constexpr std::string_view kNames[] = {"abs",   "re",    "im",  "conjugate", "arg",  "sign",      "heaviside",
                                                "floor", "ceil",  "round", "min",     "max",  "atan2",     "diracdelta"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A function with a cut whose argument holds x, or a power of such a base whose exponent is no
// integer (cut like log): the node, its argument and its cut.
struct CutNode {
  ExprId node;
  ExprId u;
  std::string_view name;  // "pow" for a power
  BranchCut cut;
};

std::optional<CutNode> cut_node(const ExprPool& pool, ExprId n, ExprId x) {
  if (pool.kind(n) == NodeKind::Pow) {
    const ExprId q = pool.pow_exp(n);
    if (pool.kind(q) == NodeKind::Integer || (pool.kind(q) == NodeKind::Symbol && pool.symbol_domain(q) == Domain::Integer) ||
        !occurs_in(pool, pool.pow_base(n), x))
      return std::nullopt;
    return CutNode{n, pool.pow_base(n), "pow", *branch_cut_of("log")};
  }
  if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || !occurs_in(pool, pool.args(n)[0], x)) return std::nullopt;
  const std::string_view name = pool.func_name(n);
  const std::optional<BranchCut> cut = branch_cut_of(name);
  if (!cut) return std::nullopt;
  return CutNode{n, pool.args(n)[0], name, *cut};
}

// A cut met at a point of one of its rays by an argument that takes values on both sides of it:
// u = u₀ + lead·h^order + … with h = x − a, u₀ on the ray (its position `along` the cut's axis)
// and lead ≠ 0, so that h^order, taking every direction as h does, carries u to both sides.
struct CutCrossing {
  CutNode site;
  ExprId u0;
  ExprId along;
  ExprId lead;
  std::int32_t order;
};

// None: off the cut; End: at a branch point, where the function is continuous in the plane
// (√ at 0, asin at ±1, acosh at 1, asinh at ±i, Lambert W at −1/e, the dilogarithm and
// EllipticE at 1, a power of positive real exponent at 0), or inside a ray along which the
// argument runs; Crossing: inside a ray of the cut, reached from both sides; Unknown: anything
// else.
enum class CrossingKind : std::uint8_t { None, End, Crossing, Unknown };

bool continuous_at_branch_point(const CutNode& site, const ExprPool& pool) {
  static constexpr std::string_view kNames[] = {"sqrt", "cbrt", "asin", "acos", "acosh", "asinh", "lambert_w",
                                                "dilog", "EllipticE"};
  if (site.name == "pow") {
    const ExprId q = pool.pow_exp(site.node);
    return pool.kind(q) == NodeKind::Rational && pool.rational(q).sign() > 0;
  }
  return std::find(std::begin(kNames), std::end(kNames), site.name) != std::end(kNames);
}

// The exact bound of a cut (−1/e for Lambert W).
ExprId cut_bound(const ExprPool& pool, double b) {
  if (b == std::floor(b)) return expr_from_i64(pool, static_cast<std::int64_t>(b));
  return mul(pool, {expr_from_i64(pool, -1), pow(pool, simplify(pool.intern_func("exp", std::array{expr_from_i64(pool, 1)}), pool).value,
                                                    expr_from_i64(pool, -1))});
}

// An argument real for every complex x (built from moduli) on a cut along the real axis: it
// runs along the line of the cut, where the principal branch is continuous, so a point inside
// a ray is as good as one off the cut.
CrossingKind along_cut(const CutNode& site, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth) {
  if (site.cut.axis != BranchCut::Axis::Real || !real_and_radial_for_complex_variable(site.u, x, pool))
    return CrossingKind::Unknown;
  const auto l = limit_rec(site.u, x, a, LimitDirection::TwoSided, pool, depth + 1);
  if (!l || is_pos_infinity(*l, pool) || is_neg_infinity(*l, pool) || constant_is_real(*l, pool) != true)
    return CrossingKind::Unknown;
  for (const bool above : {false, true}) {
    if ((above ? site.cut.above : site.cut.below) == BranchCut::kNoRay) continue;
    const ExprId bound = cut_bound(pool, above ? site.cut.hi : site.cut.lo);
    const ExprId beyond = above ? add(pool, {*l, mul(pool, {expr_from_i64(pool, -1), bound})})
                                : add(pool, {bound, mul(pool, {expr_from_i64(pool, -1), *l})});
    const std::optional<int> sg = proved_constant_sign(pool, simplify(beyond, pool).value);
    if (!sg || *sg == 0) return CrossingKind::Unknown;
  }
  return CrossingKind::End;
}

CrossingKind crossing_of(const CutNode& site, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth,
                         CutCrossing& out) {
  if (any_node(pool, site.u, [&](ExprId n) {
        return (pool.kind(n) == NodeKind::Func && non_analytic_head(pool.func_name(n)) && occurs_in(pool, n, x)) ||
               pool.kind(n) == NodeKind::Piecewise;
      }))
    return along_cut(site, x, a, pool, depth);
  const auto s = series_expand(pool, site.u, x, a, 6);
  if (!s || s->stopped || s->valuation < 0) return CrossingKind::Unknown;
  const ExprId u0 = s->valuation == 0 && !s->coeffs.empty()
                        ? fold_complex_parts(pool, simplify(s->coeffs[0], pool).value)
                        : expr_from_i64(pool, 0);
  if (occurs_in(pool, u0, x) || has_zero_division(u0, pool) || has_singular_form(pool, u0)) return CrossingKind::Unknown;
  const auto parts = constant_real_imaginary(pool, u0);
  if (!parts) return CrossingKind::Unknown;
  const bool real_axis = site.cut.axis == BranchCut::Axis::Real;
  const ExprId across = real_axis ? parts->second : parts->first, along = real_axis ? parts->first : parts->second;
  const std::optional<int> off = proved_constant_sign(pool, across);
  if (!off) return CrossingKind::Unknown;
  if (*off != 0) return CrossingKind::None;
  // On the line of the cut: inside a ray, at an end (a branch point, left to the other
  // methods), or in the gap between the rays.
  bool on = false;
  for (const bool above : {false, true}) {
    if ((above ? site.cut.above : site.cut.below) == BranchCut::kNoRay) continue;
    const ExprId bound = cut_bound(pool, above ? site.cut.hi : site.cut.lo);
    const ExprId beyond = above ? add(pool, {along, mul(pool, {expr_from_i64(pool, -1), bound})})
                                : add(pool, {bound, mul(pool, {expr_from_i64(pool, -1), along})});
    const std::optional<int> sg = proved_constant_sign(pool, simplify(beyond, pool).value);
    if (!sg) return CrossingKind::Unknown;
    if (*sg == 0) return continuous_at_branch_point(site, pool) ? CrossingKind::End : CrossingKind::Unknown;
    on = on || *sg > 0;
  }
  if (!on) return CrossingKind::None;
  for (std::size_t i = 0; i < s->coeffs.size(); ++i) {
    if (s->valuation + static_cast<std::int64_t>(i) < 1) continue;
    const ExprId c = simplify(s->coeffs[i], pool).value;
    const std::optional<bool> zero = complex_constants_equal(pool, c, expr_from_i64(pool, 0));
    if (!zero) return CrossingKind::Unknown;
    if (*zero) continue;
    out = CutCrossing{site, u0, simplify(along, pool).value, c, static_cast<std::int32_t>(s->valuation + i)};
    return CrossingKind::Crossing;
  }
  return CrossingKind::Unknown;
}

std::string crossing_subject(const ExprPool& pool, const CutCrossing& c) {
  if (c.site.name == "pow")
    return fmt::format("the base {} of the power with exponent {}", limit_text(pool, c.site.u),
                       limit_text(pool, pool.pow_exp(c.site.node)));
  return fmt::format("the argument {} of {}", limit_text(pool, c.site.u), c.site.name);
}

// "the argument u of f tends to u₀, a point of the branch cut C of f, and comes to it from both
// sides: …"
std::string crossing_text(const ExprPool& pool, const CutCrossing& c, ExprId x, ExprId a) {
  const std::string_view f = c.site.name == "pow" ? std::string_view("the power") : c.site.name;
  const std::string h = fmt::format("({} - {})", limit_text(pool, x), limit_text(pool, a));
  const std::string term = c.order == 1 ? fmt::format("{}*{}", limit_text(pool, c.lead), h)
                                        : fmt::format("{}*{}^{}", limit_text(pool, c.lead), h, c.order);
  return fmt::format(
      "{} tends to {}, a point of the branch cut {} of {}, and as {} -> {} from every direction its first varying "
      "term {} takes every direction too, so that it comes to the cut from both sides",
      crossing_subject(pool, c), limit_text(pool, c.u0), c.site.cut.text, f, limit_text(pool, x), limit_text(pool, a),
      term);
}

// Whether the function named jumps across its cut at the position b along it: for the functions
// real on the real axis off their cuts, f(b − i0) is the conjugate of f(b + i0), so the jump is
// 2i·Im f(b ± i0), which is ±π for Ei, Ci and Chi (and for li on (0, 1)) and read off FLINT's
// value at b (the principal value, one side's) for the others.
bool jumps_across_cut(const ExprPool& pool, std::string_view name, ExprId b) {
  if (name == "Ei" || name == "Ci" || name == "Chi") return true;
  if (name == "li") {
    const std::optional<int> s = proved_constant_sign(pool, b);
    if (s && *s > 0) return true;
  }
  install_primitive_hooks();
  const std::optional<Ball> v = eval_ball(ball_env_new(128), b, pool);
  if (!v || v->is_nonfinite()) return false;
  const CBall z{*v, Ball::exact_zero(128)};
  const std::optional<CBall> f = acb_named_function(name, std::span<const CBall>(&z, 1), 128);
  return f && !ball_contains_f64(f->im, 0.0);
}

// v with the sign of an argument taken out of the even and odd functions (cos(−z) = cos z,
// sinh(−z) = −sinh z), so that values met from the two sides of a cut compare: cos(i) and
// cos(−i) are one number.
// sin, cos, sinh and cosh of z + k·π/2 (k·iπ/2 for the hyperbolic ones) written as ±sin z,
// ±cos z, ±i·cosh z, ..., so that the values of two sides of a cut compare:
// sin(π/2 + i·y) and sin(π/2 − i·y) are cos(i·y) and cos(−i·y), one number.
ExprId quarter_periods_reduced(ExprId v, const ExprPool& pool) {
  IdList order = postorder_list(pool, v);
  SubsMap reduced;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true), I = imaginary_unit(pool);
  for (const ExprId n : order) {
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) continue;
    const std::string_view name = pool.func_name(n);
    const bool trig = name == "sin" || name == "cos", hyp = name == "sinh" || name == "cosh";
    if (!trig && !hyp) continue;
    const ExprId w = pool.args(n)[0];
    if (pool.kind(w) != NodeKind::Add) continue;
    // the term q·π (q·i·π), q a multiple of 1/2
    std::optional<std::int64_t> k;
    IdList rest;
    for (const ExprId t : pool.args(w)) {
      if (!k) {
        IdList others;
        std::optional<BigRat> q = BigRat::from_i64(1);
        bool has_pi = false, has_i = false;
        const std::span<const ExprId> fs = pool.kind(t) == NodeKind::Mul ? pool.args(t) : std::span<const ExprId>(&t, 1);
        for (const ExprId f : fs) {
          if (f == pi && !has_pi) has_pi = true;
          else if (f == I && !has_i) has_i = true;
          else if (pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational) q = *q * *expr_as_rational(pool, f);
          else others.push_back(f);
        }
        if (has_pi && has_i == hyp && others.empty()) {
          const BigRat twice = *q * BigRat::from_i64(2);
          if (twice.denominator() == BigInt::from_i64(1) && mpz_fits_slong_p(twice.numerator().get())) {
            k = mpz_get_si(twice.numerator().get());
            continue;
          }
        }
      }
      rest.push_back(t);
    }
    if (!k || rest.empty()) continue;
    const ExprId z = rest.size() == 1 ? rest[0] : add(pool, rest);
    const std::int64_t m = ((*k % 4) + 4) % 4;
    // sin(z + mπ/2): sin, cos, −sin, −cos; cos(z + mπ/2): cos, −sin, −cos, sin; sinh(z + m·iπ/2):
    // sinh, i·cosh, −sinh, −i·cosh; cosh(z + m·iπ/2): cosh, i·sinh, −cosh, −i·sinh.
    const bool swap = m % 2 == 1;
    const std::string_view other = trig ? (name == "sin" ? "cos" : "sin") : (name == "sinh" ? "cosh" : "sinh");
    const ExprId base = pool.intern_func(swap ? other : name, std::array{z});
    int sign = 1;
    if (trig) sign = name == "sin" ? (m >= 2 ? -1 : 1) : (m == 1 || m == 2 ? -1 : 1);
    else sign = m >= 2 ? -1 : 1;
    IdList factors{expr_from_i64(pool, sign), base};
    if (hyp && swap) factors.push_back(I);
    reduced.emplace(n, mul(pool, std::move(factors)));
  }
  if (reduced.empty()) return v;
  auto r = subs(pool, v, reduced);
  return r ? simplify(*r, pool).value : v;
}

ExprId parity_folded(ExprId v, const ExprPool& pool) {
  v = quarter_periods_reduced(v, pool);
  static constexpr std::string_view kEven[] = {"cos", "cosh", "bessel_j0"};
  static constexpr std::string_view kOdd[] = {"sin",  "sinh", "tan", "tanh", "asin",     "atan",     "asinh",    "atanh",
                                              "erf",  "Si",   "Shi", "fresnels", "fresnelc", "bessel_j1"};
  IdList order = postorder_list(pool, v);
  SubsMap folded;
  for (const ExprId n : order) {
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) continue;
    const std::string_view name = pool.func_name(n);
    const bool even = std::find(std::begin(kEven), std::end(kEven), name) != std::end(kEven);
    const bool odd = std::find(std::begin(kOdd), std::end(kOdd), name) != std::end(kOdd);
    if (!even && !odd) continue;
    const ExprId w = pool.args(n)[0];
    std::optional<BigRat> lead;
    if (pool.kind(w) == NodeKind::Integer || pool.kind(w) == NodeKind::Rational) lead = expr_as_rational(pool, w);
    else if (pool.kind(w) == NodeKind::Mul)
      for (const ExprId f : pool.args(w))
        if (pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational) lead = expr_as_rational(pool, f);
    if (!lead || lead->sign() >= 0) continue;
    const ExprId flipped =
        pool.intern(NodeKind::Func, IdList{simplify(mul(pool, {expr_from_i64(pool, -1), w}), pool).value}, pool.head(n));
    folded.emplace(n, even ? flipped : mul(pool, {expr_from_i64(pool, -1), flipped}));
  }
  if (folded.empty()) return v;
  auto r = subs(pool, v, folded);
  return r ? simplify(*r, pool).value : v;
}


// The ways the crossings meet their cuts near the point, in units whose sides go together.
// An option picks for every member one of its branches: 0 below (or left of) the cut, 1 above
// (or right of) it, 2 its value on the cut.
struct SideOption {
  std::vector<int> choice;
  std::string label;
};
struct SideUnit {
  std::vector<std::size_t> members;  // indices into the crossings
  std::vector<SideOption> options;
};

// The sign (+1 or −1) of the real constant v, when its imaginary part is proved 0 and its real
// part's sign is proved; nothing otherwise.
std::optional<int> real_nonzero_constant_sign(const ExprPool& pool, ExprId v) {
  const auto parts = constant_real_imaginary(pool, simplify(v, pool).value);
  if (!parts) return std::nullopt;
  const std::optional<int> im = proved_constant_sign(pool, parts->second);
  const std::optional<int> re = proved_constant_sign(pool, parts->first);
  if (!im || *im != 0 || !re || *re == 0) return std::nullopt;
  return *re;
}

// Crossings whose arguments are real-analytic functions of one real quantity near the point go
// together: with x = a + λ·w (λ making the first one's leading term real), each argument turned
// onto the real axis (multiplied by −i for a cut on the imaginary axis) is G(w), real for real
// w near 0, with G'(0) = ρ·lead·λ real and not 0. Then Im G(w) = Im w·(G'(0) + O(w)): every
// argument lies on one side of its cut as Im w > 0, on the other as Im w < 0, and on the cut
// exactly where w is real: three options. Other crossings (of order 2 or more, or not of that
// kind) form a unit per argument with its two sides and its value on the cut, taken in every
// combination with the rest.
std::optional<std::vector<SideUnit>> side_units(const std::vector<CutCrossing>& crossings, ExprId x, ExprId a,
                                                const ExprPool& pool, std::uint32_t depth,
                                                std::optional<LimitError>& stopped) {
  const ExprId w = pool.intern_symbol("__lt_cut_w", Domain::Real, true);
  const ExprId I = imaginary_unit(pool), minus_one = expr_from_i64(pool, -1);
  auto turned = [&](const CutCrossing& c, ExprId v) {
    return c.site.cut.axis == BranchCut::Axis::Real ? v : mul(pool, {minus_one, I, v});
  };
  // Im u has the sign of Im G for a cut on the real axis; Re u = −Im G for one on the
  // imaginary axis.
  auto side_of_turned = [&](const CutCrossing& c, int s) { return c.site.cut.axis == BranchCut::Axis::Real ? s : -s; };
  // The sign of Im G of the crossing when Im w > 0, for the λ of a unit; nothing when it is not
  // tied by it.
  auto tie_by_lambda = [&](const CutCrossing& c, ExprId lambda) -> std::optional<int> {
    if (c.order != 1) return std::nullopt;
    const std::optional<int> slope = real_nonzero_constant_sign(pool, mul(pool, {turned(c, c.lead), lambda}));
    if (!slope) return std::nullopt;
    SubsMap m;
    m.emplace(x, add(pool, {a, mul(pool, {lambda, w})}));
    const auto g = subs(pool, turned(c, c.site.u), m);
    if (!g) return std::nullopt;
    const ExprId gs = simplify_expanded(*g, pool).value;
    if (occurs_in(pool, gs, x) || !values_real_near(gs, w, expr_from_i64(pool, 0), LimitDirection::TwoSided, pool, depth))
      return std::nullopt;
    return *slope;
  };
  // The same for a crossing whose turned argument less its value at the point is a real
  // constant r times the reference's: sign(r) times the reference's sign.
  auto tie_by_ratio = [&](const CutCrossing& c, const CutCrossing& ref) -> std::optional<int> {
    if (c.order != ref.order) return std::nullopt;
    // r from the leading terms, then u − u₀ − r·(u_ref − u_ref,0) shown to be 0 exactly.
    const ExprId r = simplify(mul(pool, {turned(c, c.lead), pow(pool, turned(ref, ref.lead), minus_one)}), pool).value;
    const std::optional<int> sign = real_nonzero_constant_sign(pool, r);
    if (!sign) return std::nullopt;
    const ExprId dc = add(pool, {turned(c, c.site.u), mul(pool, {minus_one, turned(c, c.u0)})});
    const ExprId dr = add(pool, {turned(ref, ref.site.u), mul(pool, {minus_one, turned(ref, ref.u0)})});
    const ExprId rest = simplify_expanded(add(pool, {dc, mul(pool, {minus_one, r, dr})}), pool).value;
    if (!is_zero_value(rest, pool)) return std::nullopt;
    return sign;
  };
  struct Tied {
    ExprId lambda;      // 0 for a unit tied by ratios to its first member
    std::vector<std::size_t> members;
    std::vector<int> signs;  // of Im G (of the turned argument) on the unit's first side
  };
  std::vector<Tied> tied;
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    if ((stopped = limit_checkpoint(pool))) return std::nullopt;
    const CutCrossing& c = crossings[k];
    bool placed = false;
    for (Tied& t : tied) {
      std::optional<int> sign = t.lambda != 0 ? tie_by_lambda(c, t.lambda) : std::nullopt;
      if (!sign) {
        const std::optional<int> r = tie_by_ratio(c, crossings[t.members[0]]);
        if (r) sign = *r * t.signs[0];
      }
      if (sign) {
        t.members.push_back(k);
        t.signs.push_back(*sign);
        placed = true;
        break;
      }
    }
    if (placed) continue;
    ExprId lambda = 0;
    if (c.order == 1) {
      const ExprId l = simplify(pow(pool, turned(c, c.lead), minus_one), pool).value;
      if (tie_by_lambda(c, l)) lambda = l;
    }
    tied.push_back(Tied{lambda, {k}, {1}});
  }
  const bool real_axis = crossings.front().site.cut.axis == BranchCut::Axis::Real;
  auto side_word = [&](int s) { return std::string(s > 0 ? (real_axis ? "above the cut" : "right of the cut")
                                                         : (real_axis ? "below the cut" : "left of the cut")); };
  std::vector<SideUnit> units;
  auto add_unit = [&](const std::vector<std::size_t>& members, const std::vector<int>& plus_sides) {
    SideUnit u;
    u.members = members;
    SideOption plus, minus, on;
    for (std::size_t j = 0; j < members.size(); ++j) {
      plus.choice.push_back(plus_sides[j] > 0 ? 1 : 0);
      minus.choice.push_back(plus_sides[j] > 0 ? 0 : 1);
      on.choice.push_back(2);
    }
    auto label = [&](int s) {
      return members.size() == 1 ? side_word(s)
                                 : fmt::format("{} for the first argument, the others on the sides they take with it",
                                               side_word(s));
    };
    plus.label = label(plus_sides[0]);
    minus.label = label(-plus_sides[0]);
    on.label = members.size() == 1 ? "where the argument lies on the cut" : "where the arguments lie on their cuts";
    u.options = {minus, plus, on};
    units.push_back(std::move(u));
  };
  for (const Tied& t : tied) {
    std::vector<int> sides;
    for (std::size_t j = 0; j < t.members.size(); ++j) sides.push_back(side_of_turned(crossings[t.members[j]], t.signs[j]));
    add_unit(t.members, sides);
  }
  return units;
}

}  // namespace

std::optional<bool> limit_values_equal(ExprId p, ExprId q, const ExprPool& pool) {
  if (p == q) return true;
  const ExprId pf = parity_folded(p, pool), qf = parity_folded(q, pool);
  if (pf == qf) return true;
  const std::optional<bool> equal = complex_constants_equal(pool, pf, qf);
  if (equal) return equal;
  // Integer powers of products distributed ((π·(−1/2))² is π²/4), which the simplifier leaves.
  if (is_zero_value(distribute_powers_then_simplify(add(pool, {pf, mul(pool, {expr_from_i64(pool, -1), qf})}), pool), pool))
    return true;
  // Where the parts do not split (Ei(iπ)), disjoint enclosures still prove two values apart.
  const std::optional<CBall> a = constant_complex_value(pool, p), b = constant_complex_value(pool, q);
  if (a && b && !a->overlaps(*b)) return false;
  return std::nullopt;
}

LimitOutcome limit_beside_cuts_off_real_axis(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth) {
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool) || !has_branch_cut_function(pool, e, x)) return Declined{};
  // The cuts met, innermost first. A function around one that is met, or whose meeting is not
  // decided, waits: its argument changes once the inner one is written as a branch.
  IdSet waiting;
  const IdList order = postorder_list(pool, e);
  std::vector<CutCrossing> crossings;
  bool every_site_placed = true;  // each off its cut, or at a branch point where it is continuous
  for (const ExprId n : order) {
    if (auto stop = limit_checkpoint(pool)) return *stop;
    const std::optional<CutNode> site = cut_node(pool, n, x);
    if (!site) continue;
    if (any_node(pool, site->u, [&](ExprId m) { return waiting.contains(m); })) {
      waiting.insert(n);
      every_site_placed = false;
      continue;
    }
    CutCrossing c{*site, 0, 0, 0, 0};
    const CrossingKind k = crossing_of(*site, x, a, pool, depth, c);
    if (k == CrossingKind::None) continue;
    waiting.insert(n);
    if (k == CrossingKind::Crossing) crossings.push_back(c);
    else if (k == CrossingKind::Unknown) every_site_placed = false;
  }
  // Every function with a cut continuous where its argument goes: the value there, when the
  // expression is defined at the point.
  if (crossings.empty())
    return every_site_placed && !waiting.empty() ? value_when_defined(e, x, a, pool) : LimitOutcome(Declined{});
  // Near the point the expression is, on each side of each cut, the expression with that
  // function written as the branch seen from there, analytic at the point; on the curves where
  // an argument lies on its cut, the expression with the function's value on the cut (the
  // branch its principal branch is continuous from, or, for Ei on the negative reals and li on
  // (0, 1), the mean of the two). It has a limit when all those expressions that occur near
  // the point have the same one. Functions of one argument share its side.
  IdList arguments;
  for (const CutCrossing& c : crossings)
    if (std::find(arguments.begin(), arguments.end(), c.site.u) == arguments.end()) arguments.push_back(c.site.u);
  const std::string first = crossing_text(pool, crossings.front(), x, a);
  if (arguments.size() > 3)
    return LimitError::not_computable(fmt::format(
        "{}; {} arguments meet cuts of their functions there, more than the branches seen from their sides are "
        "followed for",
        first, arguments.size()));
  std::vector<std::array<ExprId, 3>> branches;  // below (or left), above (or right), on the cut
  const CutCrossing* without = nullptr;
  for (const CutCrossing& c : crossings) {
    const auto lo = branch_beside_cut(pool, c.site.node, x, c.along, -1);
    const auto hi = branch_beside_cut(pool, c.site.node, x, c.along, 1);
    const auto on = branch_on_cut(pool, c.site.node, x, c.along);
    if (!lo || !hi || !on) {
      if (!without) without = &c;
      branches.push_back({0, 0, 0});
      continue;
    }
    branches.push_back({*lo, *hi, *on});
  }
  if (without) {
    // f(u) = A·f(u) + B with A and B tending to finite limits, A's not 0: the expression jumps
    // as f does.
    const std::string_view f = without->site.name;
    if (crossings.size() == 1 && jumps_across_cut(pool, f, without->along)) {
      if (const auto ab = linear_in_factor(pool, e, without->site.node)) {
        const auto la = limit_rec(simplify(ab->first, pool).value, x, a, LimitDirection::TwoSided, pool, depth + 1);
        const auto lb = limit_rec(simplify(ab->second, pool).value, x, a, LimitDirection::TwoSided, pool, depth + 1);
        if (la && lb && !is_pos_infinity(*la, pool) && !is_neg_infinity(*la, pool) && !is_pos_infinity(*lb, pool) &&
            !is_neg_infinity(*lb, pool) && limit_values_equal(*la, expr_from_i64(pool, 0), pool) == false)
          return no_limit_error(pool, e, x, a, LimitDirection::TwoSided,
                                fmt::format("{}, and {} takes different values on the two sides of its cut there", first, f));
      }
    }
    return LimitError::not_computable(fmt::format(
        "{}; {} takes different values on the two sides of its cut there, and whether the rest of the expression makes "
        "up for the difference is not decided",
        crossing_text(pool, *without, x, a), f));
  }
  std::optional<LimitError> stopped;
  std::optional<std::vector<SideUnit>> units = side_units(crossings, x, a, pool, depth, stopped);
  if (!units) return stopped ? *stopped : LimitError(LimitError::RefinementDepth{});
  // The value on the cut is one side's branch for the functions continuous from a side: that
  // option then repeats the side's.
  for (SideUnit& u : *units) {
    auto same = [&](const SideOption& p, const SideOption& q) {
      for (std::size_t j = 0; j < u.members.size(); ++j)
        if (branches[u.members[j]][p.choice[j]] != branches[u.members[j]][q.choice[j]]) return false;
      return true;
    };
    if (same(u.options[2], u.options[0]) || same(u.options[2], u.options[1])) u.options.pop_back();
  }
  // Every way of taking each unit's options together: a superset of the combinations of sides
  // met near the point (units that are not tied to one another may meet in fewer ways).
  std::size_t combos = 1;
  for (const SideUnit& u : *units) combos *= u.options.size();
  std::vector<ExprId> values;
  std::vector<std::string> labels;
  for (std::size_t index = 0; index < combos; ++index) {
    if (auto stop = limit_checkpoint(pool)) return *stop;
    SubsMap m;
    std::string label;
    std::size_t rest = index;
    for (const SideUnit& u : *units) {
      const SideOption& o = u.options[rest % u.options.size()];
      rest /= u.options.size();
      for (std::size_t j = 0; j < u.members.size(); ++j) {
        const std::size_t k = u.members[j];
        m.emplace(crossings[k].site.node, branches[k][o.choice[j]]);
      }
      if (!label.empty()) label += ", ";
      label += o.label;
    }
    auto side = subs(pool, e, m);
    if (!side) {
      limit_pending_budget_error() = BudgetError(side.error());
      return LimitError(LimitError::RefinementDepth{});
    }
    const auto r = limit_rec(simplify(*side, pool).value, x, a, LimitDirection::TwoSided, pool, depth + 1);
    if (!r) {
      if (r.error().is<LimitError::RefinementDepth>()) return r.error();
      const std::string& why = r.error().reason();
      return LimitError::not_computable(fmt::format(
          "{}; the limit of the expression with {} written as its branch seen from {} was not found{}{}", first,
          crossings.front().site.name == "pow" ? std::string_view("the power") : crossings.front().site.name, label,
          why.empty() ? "" : ": ", why));
    }
    values.push_back(fold_complex_parts(pool, *r));
    labels.push_back(std::move(label));
  }
  bool undecided = false;
  for (std::size_t k = 1; k < values.size(); ++k) {
    const std::optional<bool> same = limit_values_equal(values[0], values[k], pool);
    if (same == false) {
      // One unit: each of its options is met near the point, so the values differ there.
      if (units->size() == 1)
        return no_limit_error(pool, e, x, a, LimitDirection::TwoSided,
                              fmt::format("{}: the values tend to {} {} and to {} {}", first,
                                          limit_text(pool, values[k]), labels[k], limit_text(pool, values[0]),
                                          labels[0]));
      return LimitError::not_computable(fmt::format(
          "{}, and the branches seen from the sides of the cuts met there give the different limits {} ({}) and {} "
          "({}); whether both combinations of sides are met near the point is not decided",
          first, limit_text(pool, values[0]), labels[0], limit_text(pool, values[k]), labels[k]));
    }
    undecided = undecided || !same;
  }
  if (undecided)
    return LimitError::not_computable(fmt::format(
        "{}, and the limits of the branches seen from its sides, {} and {}, could not be shown equal", first,
        limit_text(pool, values[0]), limit_text(pool, values[1])));
  return parity_folded(values[0], pool);
}

}  // namespace talvoro
