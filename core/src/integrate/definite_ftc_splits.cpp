// The cutting of the interval of integration for the fundamental-theorem route
// (definite_ftc.cpp): at the real zeros and poles of the arguments of abs, where |u| is ±u
// between them, each piece integrated with the sign of u there; and the exact points where an
// antiderivative built from a singular construct may jump although the integrand is bounded
// there, at which the route takes the integral piecewise.
#include <fmt/format.h>

#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_ftc_internal.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/param_poly.hpp"
#include "poly/ratfn.hpp"
#include "poly/real_roots.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::integ {

namespace {

// Adds c to the split points when it is a closed number strictly inside (lo, hi) and not there
// already.
void ftc_keep_split_point(const ExprPool& pool, ExprId c, ExprId lo, ExprId hi,
                          std::vector<std::pair<double, ExprId>>& out) {
  if (!ftc_closed_number(pool, c)) return;
  const std::optional<int> above = real_constant_sign(pool, simplify(add_of(pool, {c, neg(pool, lo)}), pool).value);
  const std::optional<int> below = real_constant_sign(pool, simplify(add_of(pool, {hi, neg(pool, c)}), pool).value);
  if (above != std::optional<int>(1) || below != std::optional<int>(1)) return;
  const std::optional<double> v = real_constant_f64(pool, c);
  if (!v) return;
  const bool seen = std::any_of(out.begin(), out.end(), [&](const std::pair<double, ExprId>& q) {
    return decide_constant_zero(pool, simplify(add_of(pool, {q.second, neg(pool, c)}), pool).value).kind ==
           ConstantZero::Zero;
  });
  if (!seen) out.emplace_back(*v, c);
}

}  // namespace

// Whether e is a number written with no symbol but π and i.
bool ftc_closed_number(const ExprPool& pool, ExprId e) {
  for (ExprId s : free_symbols(pool, e))
    if (pool.symbol_name(s) != "pi" && !is_imaginary_unit(pool, s)) return false;
  return true;
}

// The points strictly inside (lo, hi), both closed numbers, where a singular construct of g
// has an indicator with a factor linear in x whose coefficients are closed numbers: its zero,
// exactly, in increasing order, each once. Those are the places where an antiderivative built
// from the construct may jump (x·atan(1/(x − π)) jumps by π² at π) though g is bounded there,
// or where g is singular but integrable (log((x − P)²)).
std::vector<std::pair<double, ExprId>> ftc_exact_split_points(const ExprPool& pool, ExprId g, ExprId x, ExprId lo,
                                                              ExprId hi) {
  std::vector<std::pair<double, ExprId>> out;
  for (const SingularConstruct& sc : singular_constructs(pool, g, x)) {
    if (!integration_budget_check() || out.size() > 8) break;
    auto rf = rational_function_from_expr(pool, sc.indicator, IdList{x});
    if (!rf || rf->second.empty() || rf->second[0] != x) continue;
    bool closed = true;
    for (std::size_t i = 1; i < rf->second.size(); ++i)
      closed = closed && !occurs_in(pool, rf->second[i], x) && ftc_closed_number(pool, rf->second[i]);
    if (!closed) continue;
    // The zeros of the indicator's numerator that its factors linear in x place: x − P, and
    // (x − P)² for log((x − P)²).
    const IdList params(rf->second.begin() + 1, rf->second.end());
    auto factors = MultiPoly::factor_z(rf->first.numer);
    // A factorisation stopped by the budget leaves its stop parked for the next checkpoint.
    if (!factors) continue;
    for (const auto& [factor, multiplicity] : factors->second) {
      auto coeffs = param_poly_from_multipoly(factor, params);
      if (!coeffs) continue;
      const ParamUniPoly line = param_poly_trim(std::move(*coeffs));
      if (param_poly_degree(line) != 1) continue;
      const ExprId c0 = param_poly_to_expr(ParamUniPoly{line[0]}, x, pool);
      const ExprId c1 = param_poly_to_expr(ParamUniPoly{line[1]}, x, pool);
      // Written as a sum (π − 400000001/100000000, not −(400000001 − 100000000π)/100000000), the
      // form in which the end-value limits of the pieces read it.
      const ExprId c = simplify_expanded(mul_of(pool, {int_node(pool, -1), c0, recip(pool, c1)}), pool).value;
      ftc_keep_split_point(pool, c, lo, hi, out);
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  return out;
}

// ∫ₐᵇ of an integrand holding |u| for rational functions u of x over Q, on an interval with
// rational ends: |u| is ±u between consecutive real zeros and poles of u, so the interval is cut
// at those inside it and each piece is integrated with |u| replaced by u times its sign there (the
// sign of u at the midpoint, computed exactly). A zero or pole that is not rational has no exact
// point to cut at here: nothing then, and nothing when some piece declines (a budget stop is
// passed on). An abs whose argument is not such a function leaves the integrand to the route.
std::optional<IntegrationOutcome> ftc_split_at_abs_kinks(const ExprPool& pool, ExprId f, ExprId x, ExprId a,
                                                         ExprId b) {
  const std::optional<BigRat> qa = expr_as_rational(pool, a), qb = expr_as_rational(pool, b);
  if (!qa || !qb || compare(*qa, *qb) == 0) return std::nullopt;
  const BigRat lo = compare(*qa, *qb) < 0 ? *qa : *qb, hi = compare(*qa, *qb) < 0 ? *qb : *qa;
  IdList abs_nodes;
  std::size_t walked = 0;
  const bool whole = preorder_walk(pool, f, [&](ExprId n) {
    if (++walked % 1024 == 0 && !integration_budget_check()) return WalkStep::Stop;
    if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "abs" && occurs_in(pool, n, x)) {
      abs_nodes.push_back(n);
      return WalkStep::Skip;
    }
    return WalkStep::Enter;
  });
  if (!whole) return std::nullopt;
  if (abs_nodes.empty()) return std::nullopt;
  std::vector<BigRat> cuts;
  for (ExprId n : abs_nodes) {
    auto rf = expr_to_ratfn(pool, pool.args(n)[0], x);
    if (!rf || qpoly_is_zero(rf->num)) return std::nullopt;
    for (const RatUniPoly* part : {&rf->num, &rf->den}) {
      if (qpoly_degree(*part) <= 0) continue;
      auto roots = real_roots_of_expr(pool, qpoly_to_expr(pool, *part, x), x);
      if (!roots) {
        if (const auto& stop = roots.error().budget_error())
          return std::unexpected(integration_budget_decline(*stop));
        return std::nullopt;
      }
      for (const RationalInterval& r : *roots) {
        if (compare(r.hi, lo) <= 0 && compare(r.lo, lo) < 0) continue;  // left of the interval
        if (compare(r.lo, hi) >= 0 && compare(r.hi, hi) > 0) continue;  // right of it
        if (compare(r.lo, r.hi) != 0)
          return ftc_decline(fmt::format(
              "the argument {} of abs changes sign or has a pole at an irrational point near or inside the interval "
              "[{}, {}] (a real root of {} between {} and {}), and the interval is cut only at rational points",
              fmt_expr(pool, pool.args(n)[0]), fmt_expr(pool, a), fmt_expr(pool, b),
              fmt_expr(pool, qpoly_to_expr(pool, *part, x)), fmt_expr(pool, rational_to_expr(pool, r.lo)),
              fmt_expr(pool, rational_to_expr(pool, r.hi))));
        if (compare(r.lo, lo) > 0 && compare(r.lo, hi) < 0) cuts.push_back(r.lo);
      }
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](const BigRat& l, const BigRat& r) { return compare(l, r) < 0; });
  cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const BigRat& l, const BigRat& r) { return compare(l, r) == 0; }),
             cuts.end());
  std::vector<BigRat> ends{lo};
  ends.insert(ends.end(), cuts.begin(), cuts.end());
  ends.push_back(hi);
  IdList values;
  DerivationLog pieces;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    const BigRat mid = (ends[i] + ends[i + 1]) * BigRat::from_i64(1, 2);
    SubsMap at_mid{{x, rational_to_expr(pool, mid)}};
    SubsMap signed_abs;
    for (ExprId n : abs_nodes) {
      auto v = subs(pool, pool.args(n)[0], at_mid);
      if (!v) return std::unexpected(integration_budget_decline(v.error()));
      const std::optional<BigRat> q = expr_as_rational(pool, simplify(*v, pool).value);
      if (!q || q->sign() == 0) return std::nullopt;
      signed_abs.emplace(n, q->sign() > 0 ? pool.args(n)[0] : neg(pool, pool.args(n)[0]));
    }
    auto h = subs(pool, f, signed_abs);
    if (!h) return std::unexpected(integration_budget_decline(h.error()));
    IntegrationOutcome piece =
        definite_integral_ftc(pool, *h, x, rational_to_expr(pool, ends[i]), rational_to_expr(pool, ends[i + 1]));
    if (!piece) {
      if (piece.error().is_budget_exhaustion()) return piece;
      return std::nullopt;
    }
    values.push_back(piece->value);
    pieces.insert(pieces.end(), std::make_move_iterator(piece->log.begin()), std::make_move_iterator(piece->log.end()));
  }
  ExprId value = simplify(add(pool, values), pool).value;
  if (compare(*qa, *qb) > 0) value = simplify(neg(pool, value), pool).value;
  DerivationLog log{RewriteStep{{}, "interval_split_at_abs_zeros", f, value}};
  log.insert(log.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  return Antiderivative{value, std::move(log)};
}

}  // namespace talvoro::integ
