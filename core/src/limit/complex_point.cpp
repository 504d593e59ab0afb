// Limits at points off the real axis: the essential singularities a two-sided approach from
// every direction of the plane meets, the radial bounds of log|f| in the distance to the point,
// atanh at its poles, the branch points of algebraic parts, and the expressions that are real
// and radial for complex x.
#include "limit/limit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/structural.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "ball/cball.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/evaluator.hpp"
#include "limit/gruntz.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

namespace {

// The entire transcendental functions, and those with poles only, whose values near ∞ depend
// on the direction in which their argument grows.
bool limit_essential_head(std::string_view name) {
  static constexpr std::string_view kHeads[] = {"exp", "sin", "cos", "tan", "cot", "sec", "csc",
                                                "sinh", "cosh", "tanh", "coth", "sech", "csch"};
  return std::find(std::begin(kHeads), std::end(kHeads), name) != std::end(kHeads);
}

}  // namespace

// Two-sided, at a point off the real axis, the variable comes from every direction of the plane.
// A part F(u) with F as above (or c^u for a constant c ≠ 0, 1) whose argument u has a pole at
// the point has an essential singularity there: h·sin(1/h) tends to 0 along the real direction
// and grows like e^(1/|h|) along the imaginary one. The rules follow the real direction, so such a
// part refuses the limit, naming it. Its argument's pole is read as the limit 0 of 1/u.
std::optional<LimitError> essential_part_at_complex_point(ExprId e, ExprId x, ExprId a, const ExprPool& pool,
                                                          std::uint32_t depth) {
  IdList nodes = postorder_list(pool, e);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::nullopt;
    std::optional<ExprId> u;
    if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && limit_essential_head(pool.func_name(n)))
      u = pool.args(n)[0];
    else if (pool.kind(n) == NodeKind::Pow && !occurs_in(pool, pool.args(n)[0], x)) {
      const std::optional<BigRat> base = expr_as_rational(pool, pool.args(n)[0]);
      if (!base || (base->sign() != 0 && *base != BigRat::from_i64(1))) u = pool.args(n)[1];
    }
    if (!u) continue;
    // Terms q·log(w) give a power w^q, no essential singularity; an argument real for complex x
    // and a function of the distance to the point alone (1/|x − i|) takes no direction into
    // its values.
    if (pool.kind(n) == NodeKind::Pow || pool.func_name(n) == "exp") u = limit_exponent_without_logarithms(*u, x, pool);
    if (!occurs_in(pool, *u, x) || limit_real_for_complex_variable(*u, x, pool)) continue;
    const ExprId reciprocal = pow(pool, *u, pool.intern_integer(std::int64_t{-1}));
    const Result inverse = limit_rec(reciprocal, x, a, LimitDirection::TwoSided, pool, depth + 1);
    if (!inverse || !is_zero_value(*inverse, pool)) continue;
    return LimitError::not_computable(fmt::format(
        "the part {} has an essential singularity at {}, a point off the real axis, since its argument {} has a "
        "pole there: its values depend on the direction from which {} approaches, which the rules (along the real "
        "direction) do not decide",
        limit_text(pool, n), limit_text(pool, a), limit_text(pool, *u), limit_text(pool, x)));
  }
  return std::nullopt;
}

namespace {

// Bounds of log|f| near a point a off the real axis by expressions in the distance r = |x − a|
// alone (real for complex x, so that their limits along the real direction hold from every
// direction): log|exp u| = Re u, which lies within ±|u| and is u itself for u real and radial;
// log|cos u| and log|sin u| are at most |Im u| ≤ |u|, log|cosh u| and log|sinh u| at most
// |Re u| ≤ |u|; a factor with a finite non-zero limit L has log|f| within log|L| ± 1, and one
// analytic at a with the expansion β·(x − a)^m + … has log|f| = log|β| + m·log r + o(1). When the
// upper bound of a product tends to −∞ the product tends to 0, whatever the direction; when
// the lower bound of a positive radial quantity (exponentials of radial exponents, moduli and
// positive constants) tends to +∞, it tends to +∞. The essential singularities that a modulus
// factor damps (e^(−2/|h|²)·e^(1/h²), e^(−2/|h|)·cos(1/h), e^(i/|h|)·h) are decided so.
class RadialBounds {
 public:
  RadialBounds(ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth)
      : x_(x), a_(a), pool_(pool), depth_(depth) {
    r_ = fn1(pool, "abs", add(pool, {x, mul(pool, {integer(pool, -1), a})}));
    log_r_ = fn1(pool, "log", r_);
  }

  struct Bounds {
    std::optional<ExprId> lo, hi;
  };

  Bounds log_abs(ExprId f, int d = 0) {
    if (d > 24 || !checkpoint_or_park()) return {};
    if (!occurs_in(pool_, f, x_)) {
      if (limit_values_equal(f, integer(pool_, 0), pool_) != false) return {};
      const ExprId v = fn1(pool_, "log", modulus(f));
      return {v, v};
    }
    switch (pool_.kind(f)) {
      case NodeKind::Mul: {
        IdList lo, hi;
        bool has_lo = true, has_hi = true;
        for (ExprId c : pool_.args(f)) {
          const Bounds b = log_abs(c, d + 1);
          if (b.lo) lo.push_back(*b.lo);
          else has_lo = false;
          if (b.hi) hi.push_back(*b.hi);
          else has_hi = false;
          if (!has_lo && !has_hi) return {};
        }
        Bounds out;
        if (has_lo) out.lo = add(pool_, std::move(lo));
        if (has_hi) out.hi = add(pool_, std::move(hi));
        return out;
      }
      case NodeKind::Pow: {
        const ExprId q = pool_.pow_exp(f);
        if (occurs_in(pool_, q, x_)) break;
        const auto parts = constant_real_imaginary(pool_, q);
        if (!parts) break;
        const std::optional<int> re_sign = proved_constant_sign(pool_, parts->first);
        const std::optional<int> im_sign = proved_constant_sign(pool_, parts->second);
        if (!re_sign || !im_sign) break;
        const Bounds b = log_abs(pool_.pow_base(f), d + 1);
        // Re q·log|b| − Im q·arg b, with |arg b| ≤ π
        Bounds out;
        const std::optional<ExprId> low = *re_sign >= 0 ? b.lo : b.hi, high = *re_sign >= 0 ? b.hi : b.lo;
        const ExprId turn = mul(pool_, {modulus(parts->second), pool_.intern_symbol("pi", Domain::Real, true)});
        if (*re_sign == 0) {
          out.lo = mul(pool_, {integer(pool_, -1), turn});
          out.hi = turn;
          return out;
        }
        if (low) out.lo = add(pool_, {mul(pool_, {parts->first, *low}), mul(pool_, {integer(pool_, -1), turn})});
        if (high) out.hi = add(pool_, {mul(pool_, {parts->first, *high}), turn});
        return out;
      }
      case NodeKind::Add:
        if (const std::optional<ExprId> hi = branch_point_difference(f)) {
          Bounds out;
          out.hi = *hi;
          return out;
        }
        break;
      case NodeKind::Func: {
        if (pool_.arity(f) != 1) break;
        const std::string_view name = pool_.func_name(f);
        const ExprId u = pool_.args(f)[0];
        if (name == "abs") return log_abs(u, d + 1);
        if (name == "sqrt") {
          const Bounds b = log_abs(u, d + 1);
          const ExprId half = rational_to_expr(pool_, BigRat::from_i64(1, 2));
          Bounds out;
          if (b.lo) out.lo = mul(pool_, {half, *b.lo});
          if (b.hi) out.hi = mul(pool_, {half, *b.hi});
          return out;
        }
        if (name == "exp") {
          const Bounds re = re_part(u, d + 1);
          if (re.lo || re.hi) return re;
          break;
        }
        if (const std::optional<ExprId> p = logarithmic_point(name, u)) {
          // |f(u)| ≤ A·|log|u − p|| + B near a logarithmic singular point p (A ≤ 1 for these):
          // with u − p = β·(x − a)^m + …, log|f| ≤ log(2m·(−log r)) for r small enough.
          if (const auto lead = leading_term(add(pool_, {u, mul(pool_, {integer(pool_, -1), *p})})); lead && lead->second > 0) {
            Bounds out;
            out.hi = add(pool_, {fn1(pool_, "log", integer(pool_, 2 * lead->second)),
                                 fn1(pool_, "log", mul(pool_, {integer(pool_, -1), log_r_}))});
            return out;
          }
        }
        if (name == "cos" || name == "sin" || name == "cosh" || name == "sinh") {
          Bounds out = generic(f);
          if (!out.hi) out.hi = abs_upper(u, d + 1);
          return out;
        }
        break;
      }
      default: break;
    }
    return generic(f);
  }

  // F(u) − F(b) (as c·F(u) + κ with c·F(b) + κ = 0) for a function continuous at a branch point
  // b that u tends to, an end of its cut, with a square-root singularity there (√ at 0, asin and
  // acos at ±1, acosh at 1, asinh at ±i, Lambert W at −1/e): |F(u) − F(b)| ≤ C·|u − b|^ρ with
  // ρ = 1/2 (1/3 for ∛); or a logarithmic one, the dilogarithm and EllipticE at 1, where
  // Li₂(1 + s) − π²/6 = −s·log(−s) + s + O(s²·log s) and E(1 + s) − 1 = (s/4)·(log(−s/16) + 1) + …
  // give |F(u) − F(b)| ≤ C·|u − b|·(|log|u − b|| + π + 1): ρ = 1 with a factor in log r that the
  // slack below covers. With u − b = β·(x − a)^m + …, log|f| ≤ ρ·m·log r + √(−log r) for r small
  // enough.
  std::optional<ExprId> branch_point_difference(ExprId f) {
    const std::optional<BranchDifference> bd = branch_difference(f);
    if (!bd) return std::nullopt;
    const ExprId minus_one = integer(pool_, -1);
    const bool logarithmic = bd->name == "dilog" || bd->name == "EllipticE";
    const ExprId rho = rational_to_expr(pool_, BigRat::from_i64(1, bd->name == "cbrt" ? 3 : logarithmic ? 1 : 2));
    return add(pool_, {mul(pool_, {rho, integer(pool_, bd->order), log_r_}),
                       pow(pool_, mul(pool_, {minus_one, log_r_}), rational_to_expr(pool_, BigRat::from_i64(1, 2)))});
  }

  // f = c·F(u) + κ vanishing at the point as F(u) − F(b) at a branch point b of F, with
  // u − b = β·(x − a)^m + …, β proved not 0.
  struct BranchDifference {
    std::string_view name;
    ExprId c, b, beta;
    std::int64_t order;
  };

  std::optional<BranchDifference> branch_difference(ExprId f) {
    // (F(b) = 0 leaves c·F(u) alone: acos(1 − h²), acosh(1 + h), √g)
    const std::span<const ExprId> terms = pool_.kind(f) == NodeKind::Add ? pool_.args(f) : std::span<const ExprId>(&f, 1);
    ExprId term = 0;
    IdList rest;
    for (ExprId t : terms) {
      if (!occurs_in(pool_, t, x_)) {
        rest.push_back(t);
        continue;
      }
      if (term != 0) return std::nullopt;
      term = t;
    }
    if (term == 0) return std::nullopt;
    ExprId fn = term;
    IdList coefficient;
    if (pool_.kind(term) == NodeKind::Mul) {
      fn = 0;
      for (ExprId c : pool_.args(term)) {
        if (!occurs_in(pool_, c, x_)) {
          coefficient.push_back(c);
          continue;
        }
        if (fn != 0) return std::nullopt;
        fn = c;
      }
    }
    if (pool_.kind(fn) != NodeKind::Func || pool_.arity(fn) != 1) return std::nullopt;
    const std::string_view name = pool_.func_name(fn);
    const ExprId u = pool_.args(fn)[0];
    const ExprId I = imaginary_unit(pool_), one = integer(pool_, 1), minus_one = integer(pool_, -1);
    const ExprId pi = pool_.intern_symbol("pi", Domain::Real, true), half = rational_to_expr(pool_, BigRat::from_i64(1, 2));
    // (branch point, the function's value there)
    std::vector<std::pair<ExprId, ExprId>> points;
    if (name == "sqrt" || name == "cbrt") points = {{integer(pool_, 0), integer(pool_, 0)}};
    else if (name == "asin") points = {{one, mul(pool_, {half, pi})}, {minus_one, mul(pool_, {minus_one, half, pi})}};
    else if (name == "acos") points = {{one, integer(pool_, 0)}, {minus_one, pi}};
    else if (name == "acosh") points = {{one, integer(pool_, 0)}};  // (−1 lies inside its cut)
    else if (name == "asinh")
      points = {{I, mul(pool_, {half, I, pi})}, {mul(pool_, {minus_one, I}), mul(pool_, {minus_one, half, I, pi})}};
    else if (name == "lambert_w")
      points = {{mul(pool_, {minus_one, pow(pool_, fn1(pool_, "exp", one), minus_one)}), minus_one}};
    else if (name == "dilog") points = {{one, mul(pool_, {rational_to_expr(pool_, BigRat::from_i64(1, 6)), pow(pool_, pi, integer(pool_, 2))})}};
    else if (name == "EllipticE") points = {{one, one}};
    else return std::nullopt;
    const Result l = limit_rec(u, x_, a_, LimitDirection::TwoSided, pool_, depth_ + 1);
    if (!l || !is_marker_free(*l, pool_) || occurs_in(pool_, *l, x_)) return std::nullopt;
    std::optional<ExprId> b;
    for (const auto& [p, value] : points) {
      if (complex_constants_equal(pool_, *l, p) != true) continue;
      // the whole vanishes at the point: c·F(b) + κ = 0
      SubsMap at;
      at.emplace(fn, value);
      const auto v = subs(pool_, f, at);
      if (v && (is_zero_value(lim_simplified(*v, pool_), pool_) ||
                complex_constants_equal(pool_, lim_simplified(*v, pool_), integer(pool_, 0)) == true))
        b = p;
    }
    if (!b) return std::nullopt;
    const auto lead = leading_term(add(pool_, {u, mul(pool_, {minus_one, *b})}));
    if (!lead || lead->second <= 0) return std::nullopt;
    const ExprId c = coefficient.empty() ? one : coefficient.size() == 1 ? coefficient[0] : mul(pool_, coefficient);
    return BranchDifference{name, c, *b, lead->first, lead->second};
  }

  // D² = c²·K·β·(x − a)^m·(1 + o(1)) for D = c·(F(u) − F(b)) at a branch point of square-root
  // type where F(b + s) − F(b) = √(K·s)·(1 + O(s)) (a series in odd powers of √s, or any series
  // in √s for Lambert W): √ at 0 (K = 1), acos at −1 and asin at −1 (acos(−1 + s) = π − √(2s)·(1
  // + s/12 + …): K = 2), acos and asin at 1 (K = −2), acosh at 1 (K = 2), asinh at ±i (K = ∓2i),
  // Lambert W at −1/e (W = −1 + √(2e·s) − …: K = 2e). The square is free of the choice of the
  // root's branch, so that its leading term holds from every direction. Nothing for the others
  // (the logarithmic singularities of EllipticE and the dilogarithm at 1, and ∛).
  std::optional<std::pair<ExprId, std::int64_t>> branch_difference_square(const BranchDifference& bd) {
    const ExprId I = imaginary_unit(pool_), one = integer(pool_, 1);
    ExprId k = 0;
    const auto b_is = [&](std::int64_t v) { return is_int(pool_, bd.b, v); };
    if (bd.name == "sqrt") k = one;
    else if (bd.name == "acos" || bd.name == "asin") k = integer(pool_, b_is(-1) ? 2 : -2);
    else if (bd.name == "acosh") k = integer(pool_, 2);
    else if (bd.name == "asinh") k = mul(pool_, {integer(pool_, complex_constants_equal(pool_, bd.b, I) == true ? -2 : 2), I});
    else if (bd.name == "lambert_w") k = mul(pool_, {integer(pool_, 2), fn1(pool_, "exp", one)});
    else return std::nullopt;
    return std::pair{lim_simplified(mul(pool_, {pow(pool_, bd.c, integer(pool_, 2)), k, bd.beta}), pool_), bd.order};
  }

  // The point where a function has a logarithmic singularity, when the limit of its argument
  // is that point: the finitely many singular points of the table of them, log, Ei, Ci, Chi at 0,
  // li and EllipticK at 1, atanh at ±1, atan at ±i, are all logarithmic.
  std::optional<ExprId> logarithmic_point(std::string_view name, ExprId u) {
    const SingularPoints set = function_singular_points(name);
    if (set.set != SingularSet::Points) return std::nullopt;
    IdList candidates;
    const ExprId I = imaginary_unit(pool_);
    for (const SingularPoint p : set.points)
      candidates.push_back(p.im == 0 ? integer(pool_, p.re) : p.re == 0 ? mul(pool_, {integer(pool_, p.im), I})
                                                                         : add(pool_, {integer(pool_, p.re),
                                                                                       mul(pool_, {integer(pool_, p.im), I})}));
    const Result l = limit_rec(u, x_, a_, LimitDirection::TwoSided, pool_, depth_ + 1);
    if (!l || !is_marker_free(*l, pool_) || occurs_in(pool_, *l, x_)) return std::nullopt;
    for (ExprId c : candidates)
      if (complex_constants_equal(pool_, *l, c) == true) return c;
    return std::nullopt;
  }

  // Re A of the coefficient A of log(v − p) in f(v) near its logarithmic singular point p:
  // log, Ei, Ci, Chi at 0 and li at 1: 1; EllipticK at 1 (½·log(16/(1 − v))): −1/2; atanh at 1
  // (−½·log(1 − v)): −1/2, at −1: 1/2; atan at ±i (∓(i/2)·log): 0.
  std::optional<BigRat> log_coefficient_real(std::string_view name, ExprId p) const {
    if (name == "log" || name == "Ei" || name == "Ci" || name == "Chi" || name == "li") return BigRat::from_i64(1);
    if (name == "EllipticK") return BigRat::from_i64(-1, 2);
    if (name == "atan") return BigRat::from_i64(0);
    if (name == "atanh") {
      const auto q = expr_as_rational(pool_, p);
      if (!q) return std::nullopt;
      return q->sign() > 0 ? BigRat::from_i64(-1, 2) : BigRat::from_i64(1, 2);
    }
    return std::nullopt;
  }

  // Whether f is real and positive for complex x near the point, made of exponentials of
  // radial real exponents, moduli and positive constants.
  bool radial_positive(ExprId f, int d = 0) {
    if (d > 16) return false;
    if (!occurs_in(pool_, f, x_)) return real_constant_sign(f, pool_) == SignVerdict(Sign::Positive);
    switch (pool_.kind(f)) {
      case NodeKind::Mul:
        for (ExprId c : pool_.args(f))
          if (!radial_positive(c, d + 1)) return false;
        return true;
      case NodeKind::Pow:
        return !occurs_in(pool_, pool_.pow_exp(f), x_) && constant_is_real(pool_.pow_exp(f), pool_) == true &&
               radial_positive(pool_.pow_base(f), d + 1);
      case NodeKind::Func:
        if (pool_.arity(f) != 1) return false;
        if (pool_.func_name(f) == "abs") return true;
        return pool_.func_name(f) == "exp" && limit_real_for_complex_variable(pool_.args(f)[0], x_, pool_);
      default: return false;
    }
  }

  // u = β·(x − a)^m + … for u analytic (or with a pole) at the point, β proved not 0.
  std::optional<std::pair<ExprId, std::int64_t>> analytic_lead(ExprId u) { return leading_term(u); }

  // The limit of a radial bound, asked along the real direction.
  std::optional<ExprId> limit_of(ExprId b) {
    // A bound in r alone is a function of t = r > 0 as t → 0+.
    const ExprId t = pool_.intern_symbol("__lt_radial", Domain::Positive, true);
    const ExprId bs = lim_simplified(b, pool_);
    SubsMap radial;
    const ExprId h = add(pool_, {x_, mul(pool_, {integer(pool_, -1), a_})});
    const IdList nodes = postorder_list(pool_, bs);
    for (ExprId n : nodes) {
      if (!checkpoint_or_park()) return std::nullopt;
      if (pool_.kind(n) != NodeKind::Func || pool_.arity(n) != 1 || pool_.func_name(n) != "abs" || !occurs_in(pool_, n, x_))
        continue;
      const ExprId g = pool_.args(n)[0];
      if (is_zero_value(lim_simplified(add(pool_, {g, mul(pool_, {integer(pool_, -1), h})}), pool_), pool_) ||
          is_zero_value(lim_simplified(add(pool_, {g, h}), pool_), pool_))
        radial.emplace(n, t);
    }
    if (const auto in_t = subs(pool_, bs, radial); in_t && !occurs_in(pool_, *in_t, x_)) {
      const Result l = limit_rec(lim_simplified(*in_t, pool_), t, integer(pool_, 0), LimitDirection::Plus, pool_,
                                 depth_ + 1);
      if (!l) return std::nullopt;
      return *l;
    }
    const Result l = limit_rec(lim_simplified(b, pool_), x_, a_, LimitDirection::TwoSided, pool_, depth_ + 1);
    if (!l) return std::nullopt;
    return *l;
  }

 private:
  // Bounds of Re u.
  Bounds re_part(ExprId u, int d) {
    if (d > 24) return {};
    if (!occurs_in(pool_, u, x_)) {
      const auto parts = constant_real_imaginary(pool_, u);
      if (!parts) return {};
      return {parts->first, parts->first};
    }
    if (limit_real_for_complex_variable(u, x_, pool_)) return {u, u};
    if (pool_.kind(u) == NodeKind::Add) {
      IdList lo, hi;
      for (ExprId t : pool_.args(u)) {
        const Bounds b = re_part(t, d + 1);
        if (!b.lo || !b.hi) return {};
        lo.push_back(*b.lo);
        hi.push_back(*b.hi);
      }
      return {add(pool_, std::move(lo)), add(pool_, std::move(hi))};
    }
    if (pool_.kind(u) == NodeKind::Mul) {
      // κ·R with κ free of x and R real and radial: Re u = Re κ·R; κ·g with κ real: κ·Re g.
      IdList constants, rest;
      for (ExprId c : pool_.args(u)) (occurs_in(pool_, c, x_) ? rest : constants).push_back(c);
      const ExprId radial = rest.size() == 1 ? rest[0] : mul(pool_, rest);
      if (!constants.empty()) {
        const ExprId k = constants.size() == 1 ? constants[0] : mul(pool_, constants);
        const auto parts = constant_real_imaginary(pool_, k);
        if (parts && limit_real_for_complex_variable(radial, x_, pool_)) {
          const ExprId v = mul(pool_, {parts->first, radial});
          return {v, v};
        }
        const std::optional<int> im = parts ? proved_constant_sign(pool_, parts->second) : std::nullopt;
        const std::optional<int> re = parts ? proved_constant_sign(pool_, parts->first) : std::nullopt;
        if (im && *im == 0 && re && *re != 0) {
          const Bounds g = re_part(radial, d + 1);
          Bounds out;
          const std::optional<ExprId> low = *re > 0 ? g.lo : g.hi, high = *re > 0 ? g.hi : g.lo;
          if (low) out.lo = mul(pool_, {parts->first, *low});
          if (high) out.hi = mul(pool_, {parts->first, *high});
          if (out.lo || out.hi) return out;
        }
      }
    }
    if (pool_.kind(u) == NodeKind::Func && pool_.arity(u) == 1) {
      // f(v) = A·log(v − p) + O(1) at a logarithmic singular point p: Re f = Re A·m·log r + O(1),
      // within ±√(−log r) of Re A·m·log r for r small enough.
      const std::string_view name = pool_.func_name(u);
      const ExprId v = pool_.args(u)[0];
      if (const std::optional<ExprId> p = logarithmic_point(name, v)) {
        const std::optional<BigRat> re_a = log_coefficient_real(name, *p);
        const auto lead = re_a ? leading_term(add(pool_, {v, mul(pool_, {integer(pool_, -1), *p})})) : std::nullopt;
        if (lead && lead->second > 0) {
          const ExprId centre = mul(pool_, {rational_to_expr(pool_, *re_a), integer(pool_, lead->second), log_r_});
          const ExprId slack = pow(pool_, mul(pool_, {integer(pool_, -1), log_r_}), rational_to_expr(pool_, BigRat::from_i64(1, 2)));
          return {add(pool_, {centre, mul(pool_, {integer(pool_, -1), slack})}), add(pool_, {centre, slack})};
        }
      }
    }
    const std::optional<ExprId> m = abs_upper(u, d + 1);
    if (!m) return {};
    return {mul(pool_, {integer(pool_, -1), *m}), *m};
  }

  // An upper bound of |u| in r.
  std::optional<ExprId> abs_upper(ExprId u, int d) {
    if (d > 24) return std::nullopt;
    if (limit_real_for_complex_variable(u, x_, pool_)) return fn1(pool_, "abs", u);
    if (const auto lead = leading_term(u)) {
      // |u| = |β|·r^m·(1 + o(1)) ≤ (33/32)·|β|·r^m near the point
      return mul(pool_, {rational_to_expr(pool_, BigRat::from_i64(33, 32)), modulus(lead->first),
                         pow(pool_, r_, integer(pool_, lead->second))});
    }
    const Result l = limit_rec(u, x_, a_, LimitDirection::TwoSided, pool_, depth_ + 1);
    if (l && is_marker_free(*l, pool_) && !occurs_in(pool_, *l, x_) && is_acceptable_limit_value(*l, pool_))
      return add(pool_, {modulus(*l), integer(pool_, 1)});
    return std::nullopt;
  }

  // |c| of a constant, its parts folded (|6i| is 6).
  ExprId modulus(ExprId c) { return lim_simplified(fold_complex_parts(pool_, fn1(pool_, "abs", c)), pool_); }

  // u = β·(x − a)^m + …, β proved not 0, for u analytic (or with a pole) at the point and free
  // of functions with cuts and of parts that are not analytic.
  std::optional<std::pair<ExprId, std::int64_t>> leading_term(ExprId u) {
    if ((has_branch_cut_function(pool_, u, x_) && !cuts_clear(u)) ||
        any_node(pool_, u, [&](ExprId n) {
          if (pool_.kind(n) != NodeKind::Func) return false;
          const std::string_view h = pool_.func_name(n);
          return h == "abs" || h == "re" || h == "im" || h == "conjugate" || h == "arg" || h == "sign" ||
                 h == "floor" || h == "ceil" || h == "round" || h == "heaviside" || h == "min" || h == "max" ||
                 h == "atan2" || h == "diracdelta";
        }))
      return std::nullopt;
    // The expansion to the exponents below 6 first; where every coefficient of it is proved 0
    // (h^6, (x² + 1)^8 at i), further, up to the orders the callers take (64).
    std::size_t checked = 0;
    for (const std::uint32_t order : {6u, 16u, 65u}) {
      const auto s = series_expand(pool_, u, x_, a_, order);
      if (!s || s->stopped) return std::nullopt;
      for (std::size_t i = checked; i < s->coeffs.size(); ++i) {
        const ExprId c = lim_simplified(s->coeffs[i], pool_);
        // A coefficient that is no number (exp(1/0) for exp(1/x) at 0) shows an essential
        // singularity or a branch point that the expansion passed over: u has no leading term
        // β·(x − a)^m there, and its size near the point is not read off it.
        if (first_indeterminate(pool_, std::span<const ExprId>(&c, 1))) return std::nullopt;
        const std::optional<bool> zero = complex_constants_equal(pool_, c, integer(pool_, 0));
        if (!zero) return std::nullopt;
        if (!*zero) return std::pair{c, static_cast<std::int64_t>(s->valuation) + static_cast<std::int64_t>(i)};
      }
      checked = s->coeffs.size();
      if (!checkpoint_or_park()) return std::nullopt;
    }
    return std::nullopt;
  }

  // Whether every function with a cut in u (and every power with an exponent that is no
  // integer) has at the point an argument proved off the line of its cut or inside the gap
  // between its rays: analytic there, so that its expansion holds from every direction.
  bool cuts_clear(ExprId u) {
    const IdList nodes = postorder_list(pool_, u);
    for (ExprId n : nodes) {
      if (!checkpoint_or_park()) return false;
      if (!occurs_in(pool_, n, x_)) continue;
      std::optional<BranchCut> cut;
      ExprId arg = 0;
      if (pool_.kind(n) == NodeKind::Pow) {
        const ExprId q = pool_.pow_exp(n);
        if (pool_.kind(q) == NodeKind::Integer) continue;
        cut = branch_cut_of("log");
        arg = pool_.pow_base(n);
      } else if (pool_.kind(n) == NodeKind::Func) {
        cut = branch_cut_of(pool_.func_name(n));
        if (!cut) continue;
        if (pool_.arity(n) != 1) return false;
        arg = pool_.args(n)[0];
      } else {
        continue;
      }
      if (!cut) return false;
      const auto parts = constant_real_imaginary(pool_, value_at(arg, x_, a_, pool_));
      if (!parts) return false;
      const bool real_axis = cut->axis == BranchCut::Axis::Real;
      const std::optional<int> across = proved_constant_sign(pool_, real_axis ? parts->second : parts->first);
      if (!across) return false;
      if (*across != 0) continue;
      const ExprId along = real_axis ? parts->first : parts->second;
      auto beyond = [&](double bound, bool above) -> std::optional<int> {
        if (!std::isfinite(bound) || bound != std::floor(bound)) return std::nullopt;
        const ExprId b = integer(pool_, static_cast<std::int64_t>(bound));
        return proved_constant_sign(pool_, lim_simplified(above ? add(pool_, {along, mul(pool_, {integer(pool_, -1), b})})
                                                               : add(pool_, {b, mul(pool_, {integer(pool_, -1), along})}),
                                                         pool_));
      };
      if (cut->below != BranchCut::kNoRay) {
        const std::optional<int> s = beyond(cut->lo, false);
        if (!s || *s >= 0) return false;
      }
      if (cut->above != BranchCut::kNoRay) {
        const std::optional<int> s = beyond(cut->hi, true);
        if (!s || *s >= 0) return false;
      }
    }
    return true;
  }

  // A factor with a finite limit, or an expansion at the point.
  Bounds generic(ExprId f) {
    if (const auto lead = leading_term(f)) {
      const ExprId base = add(pool_, {fn1(pool_, "log", modulus(lead->first)),
                                      mul(pool_, {integer(pool_, lead->second), log_r_})});
      return {add(pool_, {base, integer(pool_, -1)}), add(pool_, {base, integer(pool_, 1)})};
    }
    // (a limit proved not 0: a zero in disguise, asin(1) − π/2, bounds nothing)
    const Result l = limit_rec(f, x_, a_, LimitDirection::TwoSided, pool_, depth_ + 1);
    if (!l || !is_marker_free(*l, pool_) || occurs_in(pool_, *l, x_) || !is_acceptable_limit_value(*l, pool_) ||
        limit_values_equal(*l, integer(pool_, 0), pool_) != false)
      return {};
    const ExprId v = fn1(pool_, "log", modulus(*l));
    return {add(pool_, {v, integer(pool_, -1)}), add(pool_, {v, integer(pool_, 1)})};
  }

  ExprId x_, a_;
  const ExprPool& pool_;
  std::uint32_t depth_;
  ExprId r_ = 0, log_r_ = 0;
};

}  // namespace

// atanh(u) = (log(1 + u) − log(1 − u))/2 on the whole plane, its cut conventions included: the
// cuts of the two logarithms are atanh's, (−∞, −1] and [1, ∞), and the principal logarithm,
// continuous from above onto the negative reals, gives atanh's values from below on (1, ∞) and
// from above on (−∞, −1). Where u tends to ±1, atanh grows like ∓log(1 ∓ u)/2, which the
// comparison of growth classes and the other methods read in the logarithmic form (x·atanh(1 − x)
// at 0+, atanh(1 + x) + log(x)/2, h·atanh(1 + h) at a point off the real axis); the expression
// with every such atanh so written is asked instead.
LimitOutcome limit_of_atanh_at_its_poles(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                         std::uint32_t depth) {
  IdList nodes = postorder_list(pool, e);
  SubsMap logs;
  for (ExprId n : nodes) {
    if (auto stop = guards(pool)) return *stop;
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.func_name(n) != "atanh" || !occurs_in(pool, n, x))
      continue;
    const ExprId u = pool.args(n)[0];
    const Result l = limit_rec(u, x, a, d, pool, depth + 1);
    if (!l || !(is_int(pool, *l, 1) || is_int(pool, *l, -1))) continue;
    const ExprId one = integer(pool, 1), minus_one = integer(pool, -1);
    const ExprId log_plus = fn1(pool, "log", add(pool, {one, u}));
    const ExprId log_minus = fn1(pool, "log", add(pool, {one, mul(pool, {minus_one, u})}));
    logs.emplace(n, mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)),
                               add(pool, {log_plus, mul(pool, {minus_one, log_minus})})}));
  }
  if (logs.empty()) return Declined{};
  auto r = subs(pool, e, logs);
  if (!r) {
    limit_pending_budget_error() = BudgetError(r.error());
    return LimitError(LimitError::RefinementDepth{});
  }
  const ExprId rewritten = lim_simplified(*r, pool);
  // A product that holds the difference of logarithms as one factor beside another factor
  // holding x, (log h − log(2 − h))·(log h)⁻¹/2 off the real axis, is first read with that
  // factor distributed: 1/2 − log(2 − h)/(2·log h), whose terms have limits of their own where
  // the product as a whole is an indeterminate form ∞·0 (a lone atanh is the sum already, and a
  // quotient of two stays a quotient of sums). Where that reading finds no value, the product is
  // asked as it stands.
  if (pool.kind(rewritten) == NodeKind::Mul) {
    // (a sum, or a power or product holding one, through Pow bases and Mul factors)
    const auto holds_sum = [&](auto&& self, ExprId f) -> bool {
      switch (pool.kind(f)) {
        case NodeKind::Add: return true;
        case NodeKind::Pow: return self(self, pool.args(f)[0]);
        case NodeKind::Mul:
          for (ExprId g : pool.args(f))
            if (occurs_in(pool, g, x) && self(self, g)) return true;
          return false;
        default: return false;
      }
    };
    std::optional<ExprId> sum;
    IdList rest;
    bool has_other = false;
    for (ExprId f : pool.args(rewritten)) {
      if (!sum && pool.kind(f) == NodeKind::Add && occurs_in(pool, f, x)) {
        sum = f;
        continue;
      }
      rest.push_back(f);
      if (occurs_in(pool, f, x) && !holds_sum(holds_sum, f)) has_other = true;
    }
    // Only the one sum is distributed; the other factors keep their form (a factor h³ stays a
    // power of h rather than a cubic in x).
    if (sum && has_other) {
      IdList terms;
      for (ExprId s_i : pool.args(*sum)) {
        if (auto stop = guards(pool)) return *stop;
        IdList factors = rest;
        factors.push_back(s_i);
        terms.push_back(lim_simplified(mul(pool, std::move(factors)), pool));
      }
      Result distributed = limit_rec(add(pool, std::move(terms)), x, a, d, pool, depth + 1);
      if (distributed || guards(pool)) return from_result(std::move(distributed));
    }
  }
  return from_result(limit_rec(rewritten, x, a, d, pool, depth + 1));
}

// A product with two or more factors exp(u_i) holding x, written with one exp(Σ u_i), when the
// sum simplifies to something other than what was there; nothing otherwise.
std::optional<ExprId> exponentials_merged(ExprId e, ExprId x, const ExprPool& pool) {
  if (pool.kind(e) != NodeKind::Mul) return std::nullopt;
  IdList exponents, rest;
  for (ExprId f : pool.args(e)) {
    if (pool.kind(f) == NodeKind::Func && pool.arity(f) == 1 && pool.func_name(f) == "exp" && occurs_in(pool, f, x))
      exponents.push_back(pool.args(f)[0]);
    else
      rest.push_back(f);
  }
  if (exponents.size() < 2) return std::nullopt;
  const ExprId sum = lim_simplified(add(pool, exponents), pool);
  rest.push_back(fn1(pool, "exp", sum));
  const ExprId merged = lim_simplified(mul(pool, std::move(rest)), pool);
  if (merged == e) return std::nullopt;
  return merged;
}

std::optional<ExprId> limit_by_radial_bounds(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth) {
  RadialBounds rb(x, a, pool, depth);
  const RadialBounds::Bounds b = rb.log_abs(e);
  if (b.hi) {
    const std::optional<ExprId> l = rb.limit_of(*b.hi);
    if (l && is_neg_infinity(*l, pool)) return integer(pool, 0);
  }
  if (b.lo && rb.radial_positive(e)) {
    const std::optional<ExprId> l = rb.limit_of(*b.lo);
    if (l && is_pos_infinity(*l, pool)) return pos_infinity(pool);
  }
  return std::nullopt;
}

// A product of integer powers of factors each of which is analytic at the point with a leading
// term α·h^n (h = x − a), tends to a non-zero constant, or vanishes like D = c·(F(u) − F(b)) at a
// branch point b of square-root type of F (where D² = c²·K·β·h^m·(1 + o(1)), free of the root's
// branch and of the side of a cut F takes its values from): |e| = κ·r^N·(1 + o(1)) with
// r = |x − a|, N = Σ k·n + Σ k·m/2 and κ ≠ 0, from every direction. N > 0 gives 0; N = 0 with every
// D to an even power gives the product of the leading coefficients, (D^2)^(k/2) → (c²·K·β)^(k/2).
// A root g^(p/q) (√g, ∛g) of a vanishing g = β·h^m + … counts with |g|^(p/q) and order m·p/q, and
// to a power k with k·p/q = n an integer it is g^n itself.
// At a point off the real axis, N < 0 is a modulus that grows without bound, whose phase turns
// with the direction; and where one D has an odd power at N = 0 (or one root g^(p/q) of a
// vanishing g a power that is no integer), its leading term is a root of β·h^m, which takes
// every direction around 0 and so crosses the cut of F that ends at b, where the leading term
// changes its sign (its branch): the values on the two sides tend to L and −L ≠ L. Both are
// refused with that reason. L'Hôpital's rule does not decide these quotients: every derivative
// of F at b is singular like (u − b)^(−1/2), and each step brings a root of a vanishing quantity
// back into the quotient.
LimitOutcome limit_at_algebraic_branch_points(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                              std::uint32_t depth) {
  if (pool.kind(e) != NodeKind::Mul && pool.kind(e) != NodeKind::Pow) return Declined{};
  if (infinite(a, pool)) return Declined{};
  const bool off_axis = d == LimitDirection::TwoSided && constant_is_real(a, pool) == false;
  RadialBounds rb(x, a, pool, depth);
  const std::span<const ExprId> factors = pool.kind(e) == NodeKind::Mul ? pool.args(e) : std::span<const ExprId>(&e, 1);
  // N = num/den
  std::int64_t num = 0, den = 1;
  const auto add_order = [&](std::int64_t n, std::int64_t d) {
    num = num * d + n * den;
    den *= d;
    const std::int64_t g = std::gcd(num, den);
    if (g > 1) num /= g, den /= g;
  };
  IdList coefficients;
  std::optional<ExprId> odd;
  int odd_count = 0;
  std::vector<std::pair<ExprId, std::int64_t>> others;
  bool any_branch = false;
  for (const ExprId f : factors) {
    if (auto g = guards(pool)) return *g;
    if (!occurs_in(pool, f, x)) {
      if (limit_values_equal(f, integer(pool, 0), pool) != false && complex_constants_equal(pool, f, integer(pool, 0)) != false)
        return Declined{};
      coefficients.push_back(f);
      continue;
    }
    ExprId base = f;
    std::int64_t k = 1;
    // (sin h^10)^−1 is sin h to the power −10
    while (pool.kind(base) == NodeKind::Pow && pool.kind(pool.pow_exp(base)) == NodeKind::Integer) {
      const IntRef n = pool.integer(pool.pow_exp(base));
      if (!n.is_small() || n.small_value() > 64 || n.small_value() < -64) return Declined{};
      k *= n.small_value();
      if (k > 64 || k < -64) return Declined{};
      base = pool.pow_base(base);
    }
    // (a sum with terms that are 0 in disguise, −1·0 + g^(1/3), is its one other term)
    if (pool.kind(base) == NodeKind::Add) base = lim_simplified(base, pool);
    // (∛g is the root g^(1/3) below: its difference from ∛0 has no square free of the branch)
    if (const auto bd = rb.branch_difference(base); bd && bd->name != "cbrt") {
      const auto square = rb.branch_difference_square(*bd);
      if (!square || square->second > 64) return Declined{};
      any_branch = true;
      add_order(k * square->second, 2);
      if (k % 2 != 0) {
        odd = base;
        ++odd_count;
        continue;
      }
      coefficients.push_back(pow(pool, square->first, integer(pool, k / 2)));
      continue;
    }
    // g^(p/q) (√g, ∛g) with g = β·h^m + … vanishing: |g^(p/q)| = |g|^(p/q) on every branch; to the
    // power k, with k·p/q = n an integer, it is g^n itself (exp(n·log g)).
    std::optional<std::pair<ExprId, BigRat>> root;
    if (pool.kind(base) == NodeKind::Pow && pool.kind(pool.pow_exp(base)) == NodeKind::Rational)
      root.emplace(pool.pow_base(base), pool.rational(pool.pow_exp(base)));
    else if (pool.kind(base) == NodeKind::Func && pool.arity(base) == 1 &&
             (pool.func_name(base) == "sqrt" || pool.func_name(base) == "cbrt"))
      root.emplace(pool.args(base)[0], BigRat::from_i64(1, pool.func_name(base) == "sqrt" ? 2 : 3));
    if (root) {
      const BigRat& q = root->second;
      if (!mpz_fits_slong_p(mpq_numref(q.get())) || !mpz_fits_slong_p(mpq_denref(q.get()))) return Declined{};
      const std::int64_t qn = mpz_get_si(mpq_numref(q.get())), qd = mpz_get_si(mpq_denref(q.get()));
      const auto lead = rb.analytic_lead(root->first);
      if (lead && lead->second >= 1 && lead->second <= 64 && qn >= -64 && qn <= 64 && qd <= 64) {
        any_branch = true;
        add_order(k * qn * lead->second, qd);
        if ((k * qn) % qd != 0) {
          odd = base;
          ++odd_count;
          continue;
        }
        coefficients.push_back(pow(pool, lead->first, integer(pool, k * qn / qd)));
        continue;
      }
    }
    others.emplace_back(base, k);
  }
  // The other factors only where a branch point was met (their limits may take long).
  if (!any_branch) return Declined{};
  for (const auto& [base, k] : others) {
    if (auto g = guards(pool)) return *g;
    if (const auto lead = rb.analytic_lead(base)) {
      if (lead->second > 64 || lead->second < -64) return Declined{};
      add_order(k * lead->second, 1);
      coefficients.push_back(pow(pool, lead->first, integer(pool, k)));
      continue;
    }
    const Result l = limit_rec(base, x, a, d, pool, depth + 1);
    if (!l || !is_marker_free(*l, pool) || occurs_in(pool, *l, x) || !is_acceptable_limit_value(*l, pool) ||
        (limit_values_equal(*l, integer(pool, 0), pool) != false &&
         complex_constants_equal(pool, *l, integer(pool, 0)) != false))
      return Declined{};
    coefficients.push_back(pow(pool, *l, integer(pool, k)));
  }
  if (num > 0) return integer(pool, 0);
  // Along the real line a modulus that grows may have a sign, and an odd power of D a branch
  // that the side fixes: those are left to the other methods.
  if (!off_axis && (num < 0 || odd)) return Declined{};
  if (num < 0)
    return no_limit_error(
        pool, e, x, a, LimitDirection::TwoSided,
        fmt::format("near {0}, a point off the real axis, its modulus grows like |{1} - {0}|^({2}) (a factor vanishes "
                    "at a branch point), while the phase of its values turns with the direction "
                    "from which {1} approaches",
                    limit_text(pool, a), limit_text(pool, x),
                    den == 1 ? fmt::format("{}", num) : fmt::format("{}/{}", num, den)));
  // Two such factors may meet their cuts together (√h·√h is h); one alone jumps across its cut.
  if (odd_count > 1) return Declined{};
  if (odd)
    return no_limit_error(
        pool, e, x, a, LimitDirection::TwoSided,
        fmt::format("near {0}, a point off the real axis, {1} vanishes like a power with an exponent that is no "
                    "integer of a quantity that takes every direction around 0 as {2} approaches, so that it jumps "
                    "across the branch cut that ends there, while the rest of the expression tends to a non-zero "
                    "value: the values on the two sides of the cut tend to different numbers",
                    limit_text(pool, a), limit_text(pool, *odd), limit_text(pool, x)));
  return lim_simplified(mul(pool, std::move(coefficients)), pool);
}

// Whether e has a part F(u) with u tending at the point to a branch point of F of algebraic
// type where F is continuous (roots at 0, asin and acos at ±1, acosh at 1, asinh at ±i, Lambert
// W at −1/e, EllipticE and the dilogarithm at 1): its derivatives are singular there.
bool has_algebraic_branch_point_part(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth) {
  return any_node(pool, e, [&](ExprId n) {
    if (!occurs_in(pool, n, x)) return false;
    ExprId u = 0;
    IdList points;
    const ExprId one = integer(pool, 1), minus_one = integer(pool, -1), I = imaginary_unit(pool);
    if (pool.kind(n) == NodeKind::Pow) {
      const ExprId q = pool.pow_exp(n);
      if (pool.kind(q) != NodeKind::Rational) return false;
      u = pool.pow_base(n);
      points = {integer(pool, 0)};
    } else if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1) {
      const std::string_view name = pool.func_name(n);
      u = pool.args(n)[0];
      if (name == "sqrt" || name == "cbrt") points = {integer(pool, 0)};
      else if (name == "asin" || name == "acos") points = {one, minus_one};
      else if (name == "acosh" || name == "EllipticE" || name == "dilog") points = {one};
      else if (name == "asinh") points = {I, mul(pool, {minus_one, I})};
      else if (name == "lambert_w") points = {mul(pool, {minus_one, pow(pool, fn1(pool, "exp", one), minus_one)})};
      else return false;
    } else {
      return false;
    }
    if (!occurs_in(pool, u, x)) return false;
    const Result l = limit_rec(u, x, a, LimitDirection::TwoSided, pool, depth + 1);
    if (!l || !is_marker_free(*l, pool) || occurs_in(pool, *l, x)) return false;
    for (ExprId p : points)
      if (complex_constants_equal(pool, *l, p) == true) return true;
    return false;
  });
}

namespace {

// Real for every complex value of x, and near a point off the real axis a function of the
// distance |h| to it alone, to leading order: moduli |u|, their roots and logarithms, real
// constants and exponentials of such expressions, combined by products, integer powers and sums
// with one term that holds x (a sum of two moduli may cancel to leading order and leave a term
// that depends on the direction, as |h + h²| − |h| ≈ |h|·cos(arg h)). An infinite limit of such
// an expression along the real direction is the same from every direction, and signed.
bool limit_real_for_complex_variable(ExprId e, ExprId x, const ExprPool& pool, int depth) {
  if (depth > 16) return false;
  if (!occurs_in(pool, e, x)) return constant_is_real(e, pool) == true;
  if (limit_modulus_product(e, x, pool, depth)) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add: case NodeKind::Mul: {
      int varying = 0;
      for (ExprId c : pool.args(e)) {
        if (!limit_real_for_complex_variable(c, x, pool, depth + 1)) return false;
        varying += occurs_in(pool, c, x) ? 1 : 0;
      }
      return pool.kind(e) == NodeKind::Mul || varying <= 1;
    }
    case NodeKind::Pow:
      return pool.kind(pool.pow_exp(e)) == NodeKind::Integer &&
             limit_real_for_complex_variable(pool.pow_base(e), x, pool, depth + 1);
    case NodeKind::Func: {
      if (pool.arity(e) != 1) return false;
      const std::string_view name = pool.func_name(e);
      if (name == "abs") return true;
      const ExprId u = pool.args(e)[0];
      if (name == "exp") return limit_real_for_complex_variable(u, x, pool, depth + 1);
      return name == "log" && limit_modulus_product(u, x, pool, depth + 1);
    }
    default: return false;
  }
}
}  // namespace

bool limit_real_for_complex_variable(ExprId e, ExprId x, const ExprPool& pool) {
  return limit_real_for_complex_variable(e, x, pool, 0);
}

bool real_and_radial_for_complex_variable(ExprId e, ExprId x, const ExprPool& pool) {
  return limit_real_for_complex_variable(e, x, pool);
}

}  // namespace talvoro
