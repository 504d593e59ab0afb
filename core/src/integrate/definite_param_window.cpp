// Poles in an interval both of whose ends move with the parameters ([p, p + 1], [2p, 2p + 1]).
//
// A pole c lies outside the closed interval between A and B exactly when (A − c)(B − c) > 0, and
// for an indicator h that is linear in x (its coefficients polynomials in the parameters) that
// is h(A)·h(B) > 0: h has one zero in x, and it lies outside [A, B] exactly when h takes the same
// sign at both ends (when h's coefficient of x vanishes, h(A)·h(B) = h₀² > 0 says that h is no
// zero constant). A zero of sin u or cos u with u = u₁x + u₀ is one of a family spaced π/|u₁|
// apart, each a sign change; an interval narrower than that spacing for every value of the
// parameters holds at most one of them, and none exactly when sin u (or cos u) has the same sign
// at both ends. An interval of varying width meets such a family in a union of intervals of the
// parameter, which no side condition states; a polynomial zero that is no rational function of
// the parameters is not located here either. Both are refused, at a value of the parameters
// that puts a pole in the interval where the probes find one.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_mpoly_factor.h>
#include <fmt/format.h>

#include "assume/real_range.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_param_types.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// An element of the context of `vars` as an expression.
ExprId window_poly_expr(const ExprPool& pool, const fmpq_mpoly_struct* P, const fmpq_mpoly_ctx_struct* ctx,
                        const IdList& vars) {
  const slong n = fmpq_mpoly_length(P, ctx);
  IdList terms;
  ParpoleFmpq c;
  std::vector<ulong> e(vars.size(), 0);
  for (slong i = 0; i < n; ++i) {
    fmpq_mpoly_get_term_coeff_fmpq(c.v, P, i, ctx);
    fmpq_mpoly_get_term_exp_ui(e.data(), P, i, ctx);
    BigRat q;
    fmpq_get_mpq(q.get(), c.v);
    IdList f{rational_to_expr(pool, q)};
    for (std::size_t j = 0; j < vars.size(); ++j)
      if (e[j]) f.push_back(pow_int(pool, vars[j], static_cast<std::int64_t>(e[j])));
    terms.push_back(product_or_single(pool, f));
  }
  if (terms.empty()) return int_node(pool, 0);
  return simplify(sum_or_single(pool, terms), pool).value;
}

// h(A)·h(B), simplified; nothing when a substitution is stopped by the budget.
std::optional<ExprId> window_end_product(const ExprPool& pool, ExprId h, ExprId x, ExprId A, ExprId B) {
  auto hA = subs(pool, h, SubsMap{{x, A}});
  auto hB = subs(pool, h, SubsMap{{x, B}});
  if (!hA || !hB) return std::nullopt;
  return simplify(mul_of(pool, {*hA, *hB}), pool).value;
}

// The pieces of an indicator whose zeros are its zeros: the factors of a product in which x
// occurs, a positive integer power by its base.
IdList window_pieces(const ExprPool& pool, ExprId g, ExprId x) {
  IdList factors, out;
  if (pool.kind(g) == NodeKind::Mul) factors.assign(pool.args(g).begin(), pool.args(g).end());
  else factors.push_back(g);
  for (ExprId f : factors) {
    if (!occurs_in(pool, f, x)) continue;
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(f)).sign() > 0)
      f = pool.pow_base(f);
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

struct WindowAnalysis {
  std::vector<SideCondition> conditions;
  IdList covered;
  std::string unsettled;  // why a piece was not located; empty when every piece was
  ExprId unsettled_piece = 0;
  std::vector<double> zeros;  // zeros of pieces free of the parameters, for the probes
};

void window_unsettled(WindowAnalysis& w, ExprId piece, std::string why) {
  if (!w.unsettled.empty()) return;
  w.unsettled = std::move(why);
  w.unsettled_piece = piece;
}

void window_add(WindowAnalysis& w, const ExprPool& pool, ExprId cond, ExprId piece) {
  const SideCondition c{FactKind::Positive, Domain::Real, cond};
  if (std::find(w.conditions.begin(), w.conditions.end(), c) == w.conditions.end()) w.conditions.push_back(c);
  const ExprId s = simplify(piece, pool).value;
  for (ExprId e : {piece, s})
    if (std::find(w.covered.begin(), w.covered.end(), e) == w.covered.end()) w.covered.push_back(e);
}

// The zeros of a polynomial piece P (over x and the parameters) kept outside [A, B]: a
// condition per irreducible factor linear in x, per real root of a quadratic factor free of the
// parameters; any other factor with real zeros is not located.
void window_polynomial(const ExprPool& pool, WindowAnalysis& w, ExprId piece, ParpolePoly& P, const IdList& vars,
                       ExprId A, ExprId B) {
  const ExprId x = vars[0];
  const fmpq_mpoly_ctx_struct* ctx = P.ctx();
  std::vector<std::pair<ExprId, slong>> factors;  // (expression, degree in x)
  if (P.degree(0) == 1) {
    factors.emplace_back(window_poly_expr(pool, P.get(), ctx, vars), 1);
  } else {
    for (std::size_t j = 0; j < vars.size(); ++j)
      if (P.degree(static_cast<slong>(j)) > 8) return window_unsettled(w, piece, "its degree is beyond the factorisation here");
    if (fmpq_mpoly_length(P.get(), ctx) > 64) return window_unsettled(w, piece, "it has too many terms to factor here");
    fmpq_mpoly_factor_t fac;
    fmpq_mpoly_factor_init(fac, ctx);
    const bool ok = fmpq_mpoly_factor(fac, P.get(), ctx) != 0;
    if (ok)
      for (slong i = 0; i < fac->num; ++i) {
        const slong d = fmpq_mpoly_degree_si(fac->poly + i, 0, ctx);
        if (d >= 1) factors.emplace_back(window_poly_expr(pool, fac->poly + i, ctx, vars), d);
      }
    fmpq_mpoly_factor_clear(fac, ctx);
    if (!ok) return window_unsettled(w, piece, "its factorisation failed");
  }
  for (const auto& [h, d] : factors) {
    if (d == 1) {
      auto cond = window_end_product(pool, h, x, A, B);
      if (!cond) return window_unsettled(w, piece, "the budget stopped the substitution of the ends");
      window_add(w, pool, *cond, h);
      continue;
    }
    IdList own;
    collect_free_parameters(pool, h, x, own);
    std::optional<UniPoly> up;
    if (own.empty())
      if (auto conv = unipoly::from_symbolic_cleared(pool, h, x)) up = std::move(*conv);
    if (!up) {
      window_unsettled(w, piece,
                       fmt::format("the zeros in {} of its factor {} move with the parameters and are no rational "
                                   "functions of them",
                                   fmt_expr(pool, x), fmt_expr(pool, h)));
      continue;
    }
    auto roots = isolate_real_roots(up->poly);
    if (!roots) {
      window_unsettled(w, piece, "its real roots were not isolated");
      continue;
    }
    if (roots->empty()) continue;
    if (up->degree() != 2) {
      window_unsettled(w, piece,
                       fmt::format("its factor {} has real zeros that are not written in radicals here", fmt_expr(pool, h)));
      continue;
    }
    for (const RationalInterval& iv : *roots) w.zeros.push_back((mpq_get_d(iv.lo.get()) + mpq_get_d(iv.hi.get())) / 2);
    // c = (−b ± √(b² − 4ac))/(2a) for h = ax² + bx + c.
    const ExprId a2 = rational_to_expr(pool, BigRat(up->poly.coefficient(2)));
    const ExprId b1 = rational_to_expr(pool, BigRat(up->poly.coefficient(1)));
    const ExprId z0 = rational_to_expr(pool, BigRat(up->poly.coefficient(0)));
    const ExprId root_of_disc = fn1(pool, "sqrt", add_of(pool, {pow_int(pool, b1, 2), mul_of(pool, {int_node(pool, -4), a2, z0})}));
    for (const int sign : {1, -1}) {
      const ExprId c = simplify(mul_of(pool, {add_of(pool, {neg(pool, b1), mul_of(pool, {int_node(pool, sign), root_of_disc})}),
                                              pow_int(pool, mul_of(pool, {int_node(pool, 2), a2}), -1)}),
                                pool)
                           .value;
      const ExprId lin = add_of(pool, {x, neg(pool, c)});
      auto cond = window_end_product(pool, lin, x, A, B);
      if (!cond) return window_unsettled(w, piece, "the budget stopped the substitution of the ends");
      window_add(w, pool, *cond, h);
    }
  }
}

// sin u or cos u with u = u₁x + u₀, u₁ a rational free of the parameters: the condition that no
// zero lies in [A, B] when every admissible interval is narrower than their spacing π/|u₁|.
void window_trig(const ExprPool& pool, WindowAnalysis& w, ExprId piece, const InverseForm& form, ExprId x, ExprId A,
                 ExprId B) {
  const auto u1 = expr_as_rational(pool, form.u1);
  if (!u1 || u1->sign() == 0)
    return window_unsettled(w, piece, "the spacing of its zeros moves with the parameters");
  BigRat inv = BigRat::from_i64(1);
  mpq_div(inv.get(), inv.get(), u1->get());
  mpq_abs(inv.get(), inv.get());
  const ExprId spacing = simplify(mul_of(pool, {rational_to_expr(pool, inv), pi_sym(pool)}), pool).value;
  const ExprId width = simplify(add_of(pool, {B, neg(pool, A)}), pool).value;
  const auto always = [&](ExprId e) {
    return range_truth(pool, SideCondition{FactKind::Positive, Domain::Real, simplify(e, pool).value}) ==
           RangeTruth::True;
  };
  IdList own;
  collect_free_parameters(pool, form.u0, x, own);
  if (own.empty())
    if (auto u0 = eval_real_f64(form.u0, {}, pool); u0 && std::isfinite(*u0)) {
      const double step = M_PI * mpq_get_d(inv.get()), slope = mpq_get_d(u1->get());
      const double shift = form.g == "sin" ? 0.0 : 0.5;
      for (int k = -64; k <= 64; ++k) {
        const double z = ((k + shift) * M_PI - *u0) / slope;
        if (std::fabs(z) <= 64 + step) w.zeros.push_back(z);
      }
    }
  if (always(add_of(pool, {spacing, neg(pool, width)})) && always(add_of(pool, {spacing, width}))) {
    auto cond = window_end_product(pool, piece, x, A, B);
    if (!cond) return window_unsettled(w, piece, "the budget stopped the substitution of the ends");
    window_add(w, pool, *cond, piece);
    return;
  }
  if (always(add_of(pool, {width, neg(pool, spacing)})) || always(add_of(pool, {neg(pool, width), neg(pool, spacing)})))
    return window_unsettled(w, piece,
                            fmt::format("its zeros are {} apart, and the interval of integration, of width {}, is wider: "
                                        "it holds one of them for every value of the parameters",
                                        fmt_expr(pool, spacing), fmt_expr(pool, width)));
  window_unsettled(w, piece,
                   fmt::format("its zeros are {} apart, and the interval of integration, of width {}, is not narrower "
                               "than that for every value of the parameters: the values that keep all of them outside "
                               "form a union of intervals, which no side condition here states",
                               fmt_expr(pool, spacing), fmt_expr(pool, width)));
}

}  // namespace

std::expected<WindowPoles, IntegrationError> window_pole_conditions(const ExprPool& pool, ExprId r, ExprId x,
                                                                    ExprId a, ExprId b) {
  WindowPoles out;
  IdList params;
  collect_free_parameters(pool, r, x, params);
  collect_free_parameters(pool, a, x, params);
  collect_free_parameters(pool, b, x, params);
  if (params.empty() || params.size() > 4) return out;
  for (ExprId p : params)
    if (pool.kind(p) != NodeKind::Symbol) return out;
  const ExprId A = simplify(a, pool).value, B = simplify(b, pool).value;
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  ParpoleCtx ctx(static_cast<slong>(vars.size()));
  WindowAnalysis w;
  for (const ParpoleSource& src : parpole_sources(pool, r, x)) {
    const std::size_t before = w.covered.size();
    const IdList pieces = window_pieces(pool, src.indicator, x);
    for (ExprId piece : pieces) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      // No real zero for any value of x and of the parameters.
      if (parpole_range_excludes_zero(pool, piece, x, std::nullopt, std::nullopt)) continue;
      std::optional<ParpolePoly> poly = parpole_polynomial(pool, piece, vars, ctx);
      if (!poly || poly->degree(0) < 1) {
        poly.reset();
        if (auto lin = parpole_linearized(pool, piece, x))
          if (auto lp = parpole_polynomial(pool, *lin, vars, ctx)) poly.emplace(*lp);
      }
      if (poly && poly->degree(0) >= 1) {
        window_polynomial(pool, w, piece, *poly, vars, A, B);
        continue;
      }
      if (auto form = indicator_inverse_form(pool, piece, x)) {
        if ((form->g == "sin" || form->g == "cos") && is_integer_node(pool, form->c, 0)) {
          window_trig(pool, w, piece, *form, x, A, B);
          continue;
        }
        // P + Q·g(u₁x + u₀) with g one-to-one on the line is monotone in x (or constant where
        // Q·u₁ = 0): one zero at most, a sign change, outside [A, B] exactly where the piece
        // has the same sign at both ends.
        if (form->g == "exp" || form->g == "sinh" || form->g == "tanh") {
          auto cond = window_end_product(pool, piece, x, A, B);
          if (!cond) window_unsettled(w, piece, "the budget stopped the substitution of the ends");
          else window_add(w, pool, *cond, piece);
          continue;
        }
      }
      window_unsettled(w, piece, fmt::format("its zeros in {} are not located in closed form here", fmt_expr(pool, x)));
    }
    // The source's own indicator and its pieces are covered with their factors.
    if (w.covered.size() > before)
      for (ExprId e : pieces)
        for (ExprId g : {e, src.indicator})
          if (std::find(w.covered.begin(), w.covered.end(), g) == w.covered.end()) w.covered.push_back(g);
  }
  if (w.conditions.empty() && w.unsettled.empty()) return out;
  // A condition that always holds says nothing; one that never holds leaves no value.
  std::vector<SideCondition> kept;
  std::optional<ExprId> never;  // a condition that no admissible value meets
  for (const SideCondition& c : w.conditions) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    switch (range_truth(pool, c)) {
      case RangeTruth::True: break;
      case RangeTruth::False:
        if (!never) never = c.expr;
        break;
      case RangeTruth::Unknown: kept.push_back(c); break;
    }
  }
  std::sort(w.zeros.begin(), w.zeros.end());
  const std::vector<ProbeInterval> probes = probe_intervals(pool, params, a, b, w.zeros);
  const auto holds = [&](const F64Bindings& bind) {
    for (const SideCondition& c : kept) {
      auto v = eval_real_f64(c.expr, bind, pool);
      if (!v || !(*v > 0)) return false;
    }
    return true;
  };
  const bool some_value = !never && std::any_of(probes.begin(), probes.end(), [&](const ProbeInterval& pi) {
    return holds(pi.bindings);
  });
  if (w.unsettled.empty() && some_value) {
    out.conditions = std::move(kept);
    out.covered = std::move(w.covered);
    return out;
  }
  // Refused: at a value of the parameters with a pole inside the interval where the probes find
  // one, otherwise for the reason that the poles were not located.
  const std::string shown = fmt::format("[{}, {}]", fmt_expr(pool, a), fmt_expr(pool, b));
  const std::string names = parameter_names(pool, params);
  std::string reason;
  if (w.unsettled.empty() && never)
    reason = fmt::format(
        "the interval of integration {} holds a zero of a denominator of the integrand, where it has its poles, for "
        "every value of {} that the domains allow ({} > 0, the condition that keeps those zeros outside, holds for "
        "none), so no value is stated for any of them",
        shown, names, fmt_expr(pool, *never));
  else if (!w.unsettled.empty())
    reason = fmt::format(
        "the poles of the integrand where {} = 0 may enter the interval of integration {}, both of whose ends move "
        "with {}, and the values of {} that keep them outside were not located exactly ({}), so the value is refused "
        "rather than stated without that condition",
        fmt_expr(pool, w.unsettled_piece), shown, names, names, w.unsettled);
  else
    reason = fmt::format(
        "the interval of integration {} holds a pole of the integrand for every value of {} that was examined: the "
        "condition that keeps the poles outside{}{} holds at none of them",
        shown, names, kept.empty() ? "" : ", ", kept.empty() ? std::string() : [&] {
          std::string s;
          for (std::size_t i = 0; i < kept.size(); ++i) s += (i ? " and " : "") + fmt_expr(pool, kept[i].expr) + " > 0";
          return s;
        }());
  for (const ProbeInterval& pi : probes) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (w.unsettled.empty() && !never && holds(pi.bindings)) continue;
    if (auto found = parpole_pole_inside(pool, r, x, pi.lo, pi.hi, pi.bindings,
                                         fmt::format("[{}, {}]", plain_f64(pi.lo), plain_f64(pi.hi)))) {
      std::string at;
      for (std::size_t i = 0; i < params.size(); ++i)
        at += (i ? ", " : "") + fmt_expr(pool, params[i]) + " = " + plain_f64(pi.bindings.at(params[i]));
      out.refusal = fmt::format("{}. This holds at {}; {}", *found, at, reason);
      return out;
    }
  }
  out.refusal = reason[0] == 't' ? std::string(1, 'T') + reason.substr(1) : reason;
  return out;
}

}  // namespace talvoro::integ
