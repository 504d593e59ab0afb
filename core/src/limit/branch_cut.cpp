// Limits at a finite point of expressions that hold the imaginary unit, where an argument of a
// function may lie on the function's branch cut.
//
// The principal branch of log, of the roots and of the inverse trigonometric and hyperbolic
// functions is continuous onto each cut from one side only (counter-clockwise continuity: log
// onto the negative reals from above, atan onto i·(1, ∞) from the right and onto −i·(1, ∞) from
// the left, ...). Approached from that side, or along the cut, such a function tends to its
// principal value at the point, and the expansions of the other methods (substitution,
// l'Hôpital, series) are those of the analytic continuation from that side. Approached across
// the cut from the other side it tends to another branch, and every method that reads values or
// derivatives at the point would answer for the wrong side: the limit is then refused at once.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "numeric/complex_eval.hpp"
#include "series/series.hpp"

namespace talvoro {

namespace {

// Where a function's cuts lie: on the real (or imaginary) axis, outside [lo, hi] along it
// (hi = +∞ for a single ray below lo); the ends lo and hi are branch points. The principal branch
// is continuous onto the part below lo from the side `side_below`, onto the part above hi from
// `side_above`: +1 is Im > 0 for a cut on the real axis and Re > 0 for one on the imaginary axis.
struct CutShape {
  enum class Axis { Real, Imaginary } axis;
  double lo, hi;
  int side_below, side_above;
};

constexpr double kInf = HUGE_VAL;

std::optional<CutShape> cut_of(std::string_view name) {
  using A = CutShape::Axis;
  if (name == "log" || name == "sqrt") return CutShape{A::Real, 0.0, kInf, +1, 0};
  if (name == "asin" || name == "acos" || name == "atanh") return CutShape{A::Real, -1.0, 1.0, +1, -1};
  if (name == "acosh") return CutShape{A::Real, 1.0, kInf, +1, 0};
  if (name == "atan" || name == "asinh") return CutShape{A::Imaginary, -1.0, 1.0, -1, +1};
  return std::nullopt;
}

// Functions analytic in the whole plane: no cut, no pole.
bool is_entire(std::string_view name) {
  return name == "exp" || name == "sin" || name == "cos" || name == "sinh" || name == "cosh" || name == "erf" ||
         name == "erfc";
}

// Where c lies for a cut: off it, on it (with the side from which the principal branch is
// continuous onto that point), or at an end of the cut (a branch point, where the other methods
// decide).
struct Placement {
  enum class Kind { Off, On, End } kind;
  int continuity_side = 0;
};

Placement place(const CutShape& cut, Cplx c) {
  const double scale = 1.0 + std::hypot(c.re, c.im);
  const double tol = 1e-12 * scale;
  const double along = cut.axis == CutShape::Axis::Real ? c.re : c.im;
  const double across = cut.axis == CutShape::Axis::Real ? c.im : c.re;
  if (std::fabs(across) > tol) return {Placement::Kind::Off};
  if (std::fabs(along - cut.lo) <= tol || std::fabs(along - cut.hi) <= tol) return {Placement::Kind::End};
  if (along < cut.lo) return {Placement::Kind::On, cut.side_below};
  if (along > cut.hi) return {Placement::Kind::On, cut.side_above};
  return {Placement::Kind::Off};
}

// The side of the cut from which u(x) approaches c as x → p from the side σ: +1 or −1 across
// the cut, 0 along it; nothing when the samples do not agree or cannot be evaluated.
std::optional<int> approach_side(ExprId u, ExprId x, double p, double sigma, Cplx c, CutShape::Axis axis,
                                 const ExprPool& pool) {
  std::optional<int> seen;
  for (const double h : {1e-5, 1e-7}) {
    ComplexBindings b;
    b.emplace(x, Cplx{p + sigma * h * (1.0 + std::fabs(p)), 0.0});
    const auto w = eval_complex(u, pool, b);
    if (!w) return std::nullopt;
    const double dre = w->re - c.re, dim = w->im - c.im;
    const double across = axis == CutShape::Axis::Real ? dim : dre;
    const double dist = std::hypot(dre, dim);
    if (!(dist > 0)) return std::nullopt;
    const int side = std::fabs(across) <= 1e-6 * dist ? 0 : (across > 0 ? 1 : -1);
    if (seen && *seen != side) return std::nullopt;
    seen = side;
  }
  return seen;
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
    const std::optional<CutShape> cut = cut_of(name);
    if (pool.arity(n) != 1 || (!cut && !is_entire(name))) return false;
    const auto c = eval_complex(pool.args(n)[0], pool, ComplexBindings{});
    if (!c) return false;
    if (cut && place(*cut, *c).kind == Placement::Kind::End) return false;
  }
  return true;
}

LimitOutcome limit_across_branch_cuts(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool) {
  if (!occurs_in(pool, e, imaginary_unit(pool))) return Declined{};
  const auto p = f64_value(a, pool);
  if (!p || !std::isfinite(*p)) return Declined{};
  std::vector<double> sides;
  if (d != LimitDirection::Minus) sides.push_back(1.0);
  if (d != LimitDirection::Plus) sides.push_back(-1.0);

  bool unplaced = false;  // a function whose cuts are not known here, or an argument not placed
  IdSet visited;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    if (auto stop = limit_checkpoint(pool)) return *stop;
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) continue;
    for (ExprId c : pool.args(n)) stack.push_back(c);
    std::optional<CutShape> cut;
    ExprId u = 0;
    if (k == NodeKind::Pow) {
      // b^q with an integer q has no cut; any other power is exp(q·log b), cut along log's.
      if (pool.kind(pool.pow_exp(n)) == NodeKind::Integer) continue;
      cut = cut_of("log");
      u = pool.pow_base(n);
    } else if (k == NodeKind::Func) {
      const std::string_view name = pool.func_name(n);
      if (is_entire(name)) continue;
      cut = cut_of(name);
      if (!cut || pool.arity(n) != 1) {
        unplaced = unplaced || occurs_in(pool, n, x);
        continue;
      }
      u = pool.args(n)[0];
    } else {
      continue;
    }
    if (!occurs_in(pool, u, x)) continue;
    // The argument at the point must be a number, to be placed against the cut.
    const ExprId at = value_at(u, x, a, pool);
    IdList symbols;
    collect_free_symbols(pool, at, symbols);
    std::optional<Cplx> c;
    if (symbols.empty())
      if (auto v = eval_complex(at, pool, ComplexBindings{})) c = *v;
    const Placement where = c ? place(*cut, *c) : Placement{Placement::Kind::End};
    if (where.kind == Placement::Kind::End) {
      unplaced = true;
      continue;
    }
    if (where.kind == Placement::Kind::Off) continue;
    for (const double sigma : sides) {
      const auto side = approach_side(u, x, *p, sigma, *c, cut->axis, pool);
      if (!side) {
        unplaced = true;
        continue;
      }
      // Across the cut from the side the principal branch is not continuous from: the function
      // tends to another branch than its value at the point.
      if (*side != 0 && *side != where.continuity_side) return LimitError(LimitError::NotComputable{});
    }
  }
  if (unplaced) return Declined{};
  // Every function of x tends to its principal value at the point: when the expression is
  // defined there, that value is the limit. A division by zero in the expression at the point
  // (t²·c^(1/t) or i·exp(1/t) at t = 0) is an indeterminate form or an essential singularity,
  // which the simplified value would hide (0·c^(1/0) simplifies to 0).
  SubsMap at_point;
  at_point.emplace(x, a);
  const auto raw = subs(pool, e, at_point);
  if (!raw || has_zero_division(*raw, pool) || has_singular_form(pool, *raw)) return Declined{};
  const ExprId v = value_at(e, x, a, pool);
  if (occurs_in(pool, v, x) || !is_marker_free(v, pool) || has_zero_division(v, pool) || has_zero_power_pole(v, pool) ||
      !complex_constant_defined(v, pool))
    return Declined{};
  return v;
}

}  // namespace talvoro
