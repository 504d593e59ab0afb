// core_integrate: the gate, the exact routes and the chain of heuristic strategies.
//
// The chain runs from complete decision procedures and cheap syntactic recognisers to
// expensive searches: the Risch tower and the algebraic-function integrator (chosen by the
// gate), the logarithmic-derivative rule and two non-elementarity detectors, the table rules
// with rational integration and u-substitution, the Risch–Norman ansatz, special-function
// antiderivatives, and integration by parts. Each expensive strategy is preceded by a budget
// check; a budget stop anywhere ends the call with the budget decline.
#include <optional>
#include <string>

#include <fmt/format.h>
#include <mpfr.h>

#include "assume/real_range.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/by_parts.hpp"
#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/norman.hpp"
#include "integrate/special.hpp"
#include "integrate/strategies.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/apart_param.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/param_poly.hpp"
#include "poly/rational_function.hpp"
#include "series/asymptotic.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::integ {

namespace {

// Which exact routes run, in this order: the Risch tower first whenever it applies; the
// algebraic integrator for radicals without inverse trigonometric functions (after a Risch
// decline, or alone). An empty strategy slot reads "not applicable".
struct DispatchGate {
  bool risch = false;
  bool algebraic = false;
};

DispatchGate dispatch_gate(const ExprPool& pool, ExprId f, ExprId x) {
  DispatchGate g;
  const bool alg = contains_radical(pool, f) || contains_cbrt_of_var(pool, f, x);
  g.risch = run_risch_tower_applicable(f, x, pool);
  g.algebraic = alg && has_algebraic_integrate_strategy() && !contains_inverse_trig(pool, f);
  return g;
}

Antiderivative dispatch_simplified(const ExprPool& pool, DerivationLog head, std::string_view rule, ExprId f,
                                   ExprId value) {
  SimplifyResult s = simplify(value, pool);
  if (!rule.empty()) head.push_back(RewriteStep{{}, rule, f, s.value});
  head.insert(head.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
  return Antiderivative{s.value, std::move(head)};
}

std::unexpected<IntegrationError> dispatch_budget(const BudgetTimeError& e) {
  return std::unexpected(integration_budget_decline(e));
}

// The stop before the next strategy: cancellation or the budget, or a product or power that a
// memory check of the polynomial types refused during this call (budget/budget.hpp). Every
// later strategy would expand the same integrand again and meet the same refusal, or spell the
// expansion out in expression nodes without any check.
std::optional<std::unexpected<IntegrationError>> dispatch_stop() {
  if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
  if (const std::optional<BudgetError>& refused = refused_allocation())
    return std::unexpected(integration_budget_decline(*refused));
  return std::nullopt;
}

// Steps 4 to 13 of the chain; the caller applies the branch check to a success.
// ∫ c·g = c·∫ g for the factors c of a product that are free of x. The table rules pull such
// factors out too, but hand the rest back to the table alone, and the exact routes see the
// whole product: a parameter or an irrational constant (a, sqrt(3), pi) keeps a rational
// function over Q such as 1/(x² + 1) from the rational integrator. The rest goes through the
// whole chain; nothing when it declines (a budget stop is passed on).
std::optional<IntegrationOutcome> dispatch_constant_multiple(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  IdList consts, vars;
  for (ExprId g : pool.args(f)) (occurs_in(pool, g, x) ? vars : consts).push_back(g);
  if (consts.empty() || vars.empty()) return std::nullopt;
  IntegrationOutcome r = core_integrate(pool, product_or_single(pool, vars), x);
  if (!r) {
    if (r.error().is_budget_exhaustion()) return r;
    return std::nullopt;
  }
  consts.push_back(r->value);
  return dispatch_simplified(pool, std::move(r->log), "int_constant_multiple_rule", f, mul(pool, consts));
}

// ∫ (g₁ + … + gₙ) = Σ ∫ gᵢ through the whole chain. The table rules split a sum too, but give
// each term to the table alone, and the exact routes see the whole sum: 1/x − cot(x) is beyond
// the table (cot needs the logarithmic-derivative rule) and the Risch tower declines the mixed
// sum, although every term has its antiderivative. Tried last: a strategy that sees the whole
// sum may find an antiderivative whose terms' jumps cancel, which definite integrals need.
// Nothing when some term declines (a budget stop is passed on).
// ∫ of the sum `terms` term by term through the whole chain, recorded under `rule` as the
// antiderivative of f; nothing when some term declines (a budget stop is passed on).
std::optional<IntegrationOutcome> dispatch_terms(const ExprPool& pool, ExprId terms, ExprId f, ExprId x,
                                                 std::string_view rule) {
  IdList values;
  DerivationLog log;
  for (ExprId term : pool.args(terms)) {
    if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
    IntegrationOutcome r = core_integrate(pool, term, x);
    if (!r) {
      if (r.error().is_budget_exhaustion()) return r;
      return std::nullopt;
    }
    values.push_back(r->value);
    log.insert(log.end(), std::make_move_iterator(r->log.begin()), std::make_move_iterator(r->log.end()));
  }
  return dispatch_simplified(pool, std::move(log), rule, f, add(pool, values));
}

std::optional<IntegrationOutcome> dispatch_sum_by_terms(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(f) != NodeKind::Add) return std::nullopt;
  return dispatch_terms(pool, f, f, x, "int_sum_rule");
}

// Whether e is a number written with no symbol but π and i.
bool integral_closed_number(const ExprPool& pool, ExprId e) {
  for (ExprId s : free_symbols(pool, e))
    if (pool.symbol_name(s) != "pi" && !is_imaginary_unit(pool, s)) return false;
  return true;
}

// A generator of a rational function that is a real closed constant: no symbol but π and i in
// it, and a real value with a finite enclosure (π, e, log 2, √2, atan2(0, −1), but not i,
// log(−1) or tan(atan2(1, 0))). Such a constant is a parameter whose value is known, so the
// decomposition over the rational functions of the parameters holds for it where its divisors
// do not vanish.
bool integral_closed_real_constant(const ExprPool& pool, ExprId g) {
  if (pool.kind(g) == NodeKind::Symbol) return pool.symbol_name(g) == "pi";
  if (!integral_closed_number(pool, g)) return false;
  return constant_is_real_by_enclosure(pool, g) == std::optional<bool>(true) &&
         constant_has_finite_enclosure(pool, g, true);
}

// The sign of the discriminant Δ of a quadratic: for closed constants by their enclosures (0 only
// when proved 0), for parameters as the assumptions on them decide Δ > 0 or Δ < 0 (Δ = 4c for
// x² + c is positive for a positive c). Nothing when it is not decided.
std::optional<int> integral_discriminant_sign(const ExprPool& pool, ExprId delta, const IdList& params) {
  bool symbolic = false;
  for (ExprId s : free_symbols(pool, delta))
    if (pool.symbol_name(s) != "pi" && !is_imaginary_unit(pool, s)) symbolic = true;
  if (!symbolic || params.empty()) {
    std::optional<int> sign = real_constant_sign(pool, delta);
    if (!sign && decide_constant_zero(pool, delta).kind == ConstantZero::Zero) sign = 0;
    return sign;
  }
  if (range_truth(pool, Fact{FactKind::Positive, Domain::Real, delta}) == RangeTruth::True) return 1;
  if (range_truth(pool, Fact{FactKind::Positive, Domain::Real, simplify(neg(pool, delta), pool).value}) ==
      RangeTruth::True)
    return -1;
  return std::nullopt;
}

// ∫ (n₁x + n₀)/(d₂x² + d₁x + d₀) dx for coefficients that are closed constants, the quadratic
// irreducible over the field they generate. With u = 2d₂x + d₁ and Δ = 4d₂d₀ − d₁², so that
// u² + Δ = 4d₂·(d₂x² + d₁x + d₀), it is
//   (n₁/(2d₂))·log(d₂x² + d₁x + d₀) + (n₀ − n₁d₁/(2d₂))·I,
// where I = (2/√Δ)·atan(u/√Δ) for Δ > 0 and I = (1/R)·log((u − R)/(u + R)), R = √(−Δ), for Δ < 0
// (the quadratic has real roots although it has no factor over that field: x² − π). Δ proved 0
// is a square in disguise (x² − 2√2·x + 2 is (x − √2)², though it does not factor with √2 taken
// as a parameter); a Δ that no enclosure separates from 0, or any other shape of the term, gives
// nothing.
std::optional<ExprId> integral_closed_quadratic_term(const ExprPool& pool, ExprId term, ExprId x,
                                                    ExprId* undecided = nullptr) {
  auto rf = rational_function_from_expr(pool, term, IdList{x});
  if (!rf || rf->second.empty() || rf->second[0] != x) return std::nullopt;
  const IdList params(rf->second.begin() + 1, rf->second.end());
  auto num = param_poly_from_multipoly(rf->first.numer, params);
  auto den = param_poly_from_multipoly(rf->first.denom, params);
  if (!num || !den) return std::nullopt;
  const ParamUniPoly n = param_poly_trim(std::move(*num)), d = param_poly_trim(std::move(*den));
  if (param_poly_degree(d) != 2 || param_poly_degree(n) > 1 || n.empty()) return std::nullopt;
  auto coeff = [&](const ParamUniPoly& p, std::size_t k) {
    return k < p.size() ? param_poly_to_expr(ParamUniPoly{p[k]}, x, pool) : int_node(pool, 0);
  };
  const ExprId d1 = coeff(d, 1), d2 = coeff(d, 2), n0 = coeff(n, 0), n1 = coeff(n, 1);
  // Δ in the field of the constants, so that it is written reduced: 4(π² + 1) − (2π)² is 4.
  const ParamUniPoly c0{d[0]}, c1{d[1]}, c2{d[2]};
  auto four_c0 = param_poly_add(c0, c0, params);
  if (!four_c0) return std::nullopt;
  four_c0 = param_poly_add(*four_c0, *four_c0, params);
  if (!four_c0) return std::nullopt;
  auto prod = param_poly_mul(c2, *four_c0, params);
  auto square = param_poly_mul(c1, c1, params);
  if (!prod || !square) return std::nullopt;
  auto delta_poly = param_poly_sub(*prod, *square, params);
  if (!delta_poly) return std::nullopt;
  const ExprId delta = simplify(param_poly_to_expr(*delta_poly, x, pool), pool).value;
  std::optional<int> sign = integral_discriminant_sign(pool, delta, params);
  if (!sign) {
    if (undecided && !params.empty()) *undecided = delta;
    return std::nullopt;
  }
  // Δ > 0 forces d₂d₀ > 0; for Δ < 0 the leading coefficient could still vanish for some values
  // of the parameters, where the formula divides by it.
  if (*sign < 0 && !params.empty() && !is_integer_node(pool, simplify(d2, pool).value, 0) &&
      range_truth(pool, Fact{FactKind::NonZero, Domain::Real, d2}) != RangeTruth::True &&
      !integral_closed_number(pool, d2))
    return std::nullopt;
  const ExprId u = add_of(pool, {mul_of(pool, {int_node(pool, 2), d2, x}), d1});
  if (*sign == 0) {
    // A square that the field of the parameters does not see: d₂x² + d₁x + d₀ = u²/(4d₂), and
    // ∫ (n₁x + n₀)·4d₂/u² = (n₁/d₂)·log(u) − (2n₀ − n₁d₁/d₂)/u.
    if (decide_constant_zero(pool, delta).kind != ConstantZero::Zero) return std::nullopt;
    const ExprId over_d2 = recip(pool, d2);
    const ExprId log_part = mul_of(pool, {n1, over_d2, fn1(pool, "log", u)});
    const ExprId top =
        add_of(pool, {mul_of(pool, {int_node(pool, 2), n0}), neg(pool, mul_of(pool, {n1, d1, over_d2}))});
    return add_of(pool, {log_part, neg(pool, mul_of(pool, {top, recip(pool, u)}))});
  }
  const ExprId quad = param_poly_to_expr(d, x, pool);
  ExprId inv;  // I = ∫ dx/(d₂x² + d₁x + d₀)
  if (*sign > 0) {
    const ExprId root = fn1(pool, "sqrt", delta);
    inv = mul_of(pool, {int_node(pool, 2), recip(pool, root), fn1(pool, "atan", mul_of(pool, {u, recip(pool, root)}))});
  } else {
    const ExprId root = fn1(pool, "sqrt", neg(pool, delta));
    const ExprId ratio = mul_of(pool, {add_of(pool, {u, neg(pool, root)}), recip(pool, add_of(pool, {u, root}))});
    inv = mul_of(pool, {recip(pool, root), fn1(pool, "log", ratio)});
  }
  const ExprId half_over = recip(pool, mul_of(pool, {int_node(pool, 2), d2}));
  const ExprId log_part = mul_of(pool, {n1, half_over, fn1(pool, "log", quad)});
  const ExprId rest = add_of(pool, {n0, neg(pool, mul_of(pool, {n1, d1, half_over}))});
  return add_of(pool, {log_part, mul_of(pool, {rest, inv})});
}

// ∫ c·(n₁x + n₀)/q^k dx for a quadratic q = d₂x² + d₁x + d₀ whose coefficients are closed
// constants or parameters, k ≥ 2, and c free of x. With u = q' = 2d₂x + d₁ and Δ = 4d₂d₀ − d₁²
// (u² + Δ = 4d₂q), the reduction of powers of a quadratic
//   ∫ u/q^k = −1/((k − 1)·q^(k−1)),
//   ∫ 1/q^k = u/((k − 1)·Δ·q^(k−1)) + 2(2k − 3)·d₂/((k − 1)·Δ) · ∫ 1/q^(k−1)
// comes down to ∫ 1/q, which the quadratic formula above gives. Δ must be shown non-zero (the
// reduction divides by it) and its sign known (for the last step). Nothing for any other shape.
std::optional<ExprId> integral_quadratic_power_term(const ExprPool& pool, ExprId term, ExprId x,
                                                   ExprId* undecided = nullptr) {
  if (pool.kind(term) != NodeKind::Mul && pool.kind(term) != NodeKind::Pow) return std::nullopt;
  const IdList factors =
      pool.kind(term) == NodeKind::Mul ? IdList(pool.args(term).begin(), pool.args(term).end()) : IdList{term};
  std::optional<ExprId> q;
  std::int64_t k = 0;
  IdList rest;
  for (ExprId g : factors) {
    if (!q && pool.kind(g) == NodeKind::Pow && occurs_in(pool, pool.pow_base(g), x)) {
      const auto n = small_integer_value(pool, pool.pow_exp(g));
      if (n && *n <= -2 && *n >= -4096) {
        q = pool.pow_base(g);
        k = -*n;
        continue;
      }
    }
    rest.push_back(g);
  }
  if (!q) return std::nullopt;
  const ExprId numer = product_or_single(pool, rest.empty() ? IdList{int_node(pool, 1)} : rest);
  IdList params;
  collect_free_parameters(pool, term, x, params);
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  auto qf = rational_function_from_expr(pool, *q, vars);
  auto nf = rational_function_from_expr(pool, numer, vars);
  if (!qf || !nf) return std::nullopt;
  for (auto* rf : {&*qf, &*nf}) {
    if (rf->second.empty() || rf->second[0] != x) return std::nullopt;
    for (std::size_t i = vars.size(); i < rf->second.size(); ++i)
      if (!integral_closed_real_constant(pool, rf->second[i])) return std::nullopt;
  }
  // The coefficients in x as expressions: q and the numerator as polynomials in x over the field
  // of the constants and parameters (denominators free of x).
  auto coeffs = [&](const auto& rf) -> std::optional<IdList> {
    const IdList ps(rf.second.begin() + 1, rf.second.end());
    auto num = param_poly_from_multipoly(rf.first.numer, ps);
    auto den = param_poly_from_multipoly(rf.first.denom, ps);
    if (!num || !den) return std::nullopt;
    const ParamUniPoly n = param_poly_trim(std::move(*num)), d = param_poly_trim(std::move(*den));
    if (param_poly_degree(d) != 0) return std::nullopt;
    const ExprId dd = param_poly_to_expr(d, x, pool);
    IdList out;
    for (std::size_t i = 0; i < n.size(); ++i)
      out.push_back(simplify(mul_of(pool, {param_poly_to_expr(ParamUniPoly{n[i]}, x, pool), recip(pool, dd)}), pool).value);
    return out;
  };
  auto qc = coeffs(*qf);
  auto nc = coeffs(*nf);
  if (!qc || !nc || qc->size() != 3 || nc->empty() || nc->size() > 2) return std::nullopt;
  const ExprId d0 = (*qc)[0], d1 = (*qc)[1], d2 = (*qc)[2];
  const ExprId n0 = (*nc)[0], n1 = nc->size() > 1 ? (*nc)[1] : int_node(pool, 0);
  const ExprId delta = simplify_expanded(
      add_of(pool, {mul_of(pool, {int_node(pool, 4), d2, d0}), neg(pool, mul_of(pool, {d1, d1}))}), pool).value;
  const std::optional<int> sign = integral_discriminant_sign(pool, delta, params);
  if (!sign && undecided && !params.empty()) *undecided = delta;
  if (!sign || *sign == 0) return std::nullopt;
  const ExprId quad = add_of(pool, {mul_of(pool, {d2, pow_int(pool, x, 2)}), mul_of(pool, {d1, x}), d0});
  auto base = integral_closed_quadratic_term(pool, recip(pool, quad), x);
  if (!base) return std::nullopt;
  const ExprId u = add_of(pool, {mul_of(pool, {int_node(pool, 2), d2, x}), d1});
  ExprId j = *base;  // ∫ 1/q^m, from m = 1 up to k
  for (std::int64_t m = 2; m <= k; ++m) {
    if (!integration_budget_check()) return std::nullopt;
    const ExprId m1 = int_node(pool, m - 1);
    const ExprId over = recip(pool, mul_of(pool, {m1, delta}));
    j = add_of(pool, {mul_of(pool, {u, over, pow_int(pool, quad, -(m - 1))}),
                      mul_of(pool, {int_node(pool, 2 * (2 * m - 3)), d2, over, j})});
  }
  // (n₁x + n₀) = (n₁/(2d₂))·u + (n₀ − n₁d₁/(2d₂)).
  const ExprId half_over = recip(pool, mul_of(pool, {int_node(pool, 2), d2}));
  const ExprId log_like = mul_of(pool, {n1, half_over, int_node(pool, -1), recip(pool, int_node(pool, k - 1)),
                                        pow_int(pool, quad, -(k - 1))});
  const ExprId rest_coeff = add_of(pool, {n0, neg(pool, mul_of(pool, {n1, d1, half_over}))});
  return add_of(pool, {log_like, mul_of(pool, {rest_coeff, j})});
}

// The antiderivative of one block of partial fractions, (n₁x + n₀)/q or (n₁x + n₀)/q^k, by the
// quadratic formula or the reduction of powers.
std::optional<ExprId> integral_quadratic_block(const ExprPool& pool, ExprId term, ExprId x,
                                               ExprId* undecided = nullptr) {
  if (auto q = integral_closed_quadratic_term(pool, term, x, undecided)) return q;
  return integral_quadratic_power_term(pool, term, x, undecided);
}

// The reason to decline a quadratic block whose discriminant Δ has a sign the assumptions do not
// decide: the antiderivative is an arctangent for Δ > 0 and a logarithm for Δ < 0, and neither
// holds for every value of the parameters.
std::string integral_undecided_sign_reason(const ExprPool& pool, ExprId f, ExprId delta) {
  return fmt::format(
      "∫ {}: the antiderivative depends on the sign of {} (an arctangent where it is positive, a logarithm where "
      "it is negative), which the assumptions on the parameters do not decide; declare the sign of the parameters "
      "(for example a positive symbol)",
      fmt_expr(pool, f), fmt_expr(pool, delta));
}

// A rational function of x whose coefficients hold parameters (1/((x − 2a − 3)(x + 10))) is
// beyond the rational integrator, which works over Q. Its partial fractions over the rational
// functions of the parameters are terms that the chain integrates one by one (c/(x − r) to
// c·log(x − r)). The decomposition divides by quantities in the parameters (2a + 13 for the
// example), which must not vanish: those that the assumptions do not show non-zero are the
// conditions of the step, and one that vanishes for every admissible value ends the attempt.
// Only the outermost integration of the thread takes this step: the strategies that integrate
// sub-problems (substitutions, integration by parts) keep the values of their sub-integrals and
// not the conditions of their steps. Nothing when f is no such function, its decomposition is f
// itself, or a term declines (a budget stop is passed on).
std::optional<IntegrationOutcome> dispatch_parametric_partial_fractions(const ExprPool& pool, ExprId f, ExprId x,
                                                                        std::optional<std::string>* reason) {
  if (integrate_depth() > 1) return std::nullopt;
  IdList params;
  collect_free_parameters(pool, f, x, params);
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  // A rational function of x and the parameters alone: no other generator (sin x, eˣ) but
  // real closed constants (π, e, log 2, √2, atan2(0, −1)), which are parameters with a value.
  auto rf = rational_function_from_expr(pool, f, vars);
  if (!rf) {
    if (auto stop = dispatch_stop()) return *stop;
    return std::nullopt;
  }
  // Without parameters the conversion was only the test: its polynomials (a power of degree
  // 10 000 and its large coefficients) are freed by the release thread, not on the caller's way
  // to its next checkpoint.
  ReleaseWhenLarge release_rf(rf->first, std::uint64_t{64} * 4096, rational_function_bytes);
  const IdList& gens = rf->second;
  bool closed_constants = false;
  for (std::size_t i = vars.size(); i < gens.size(); ++i) {
    if (!integral_closed_real_constant(pool, gens[i])) {
      if (auto stop = dispatch_stop()) return *stop;
      return std::nullopt;
    }
    closed_constants = true;
  }
  if (params.empty() && !closed_constants) return std::nullopt;
  auto parts = apart_parametric(pool, f, x);
  if (!parts) {
    if (const auto& stop = parts.error().budget_error()) return std::unexpected(integration_budget_decline(*stop));
    return std::nullopt;
  }
  // A single term is taken when the decomposition wrote it in another form (x/(x² + (−1)(−1)a²)
  // as x/(x² + a²), which the table knows).
  const ExprId split = parts->value;
  if (split == f) {
    // One quadratic block written as it came: the chain has declined it already, and only the
    // quadratic formula and the reduction of its powers are left to try.
    ExprId undecided = 0;
    auto q = integral_quadratic_block(pool, f, x, &undecided);
    if (!q) {
      if (undecided != 0 && reason) *reason = integral_undecided_sign_reason(pool, f, undecided);
      return std::nullopt;
    }
    SimplifyResult s = simplify(*q, pool);
    if (!verdict_accepts(check_by_differentiation(pool, s.value, f, x).verdict)) {
      if (auto stop = dispatch_stop()) return *stop;
      return std::nullopt;
    }
    DerivationLog head{RewriteStep{{}, "int_quadratic_denominator", f, s.value}};
    head.insert(head.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
    return Antiderivative{s.value, std::move(head)};
  }
  std::vector<SideCondition> conditions;
  for (const ApartSideCondition& c : parts->side_conditions) {
    const SideCondition cond{FactKind::NonZero, Domain::Real, simplify(c.expr, pool).value};
    if (integral_closed_number(pool, cond.expr)) {
      // A divisor made of closed constants alone is a number: the step holds when it is shown
      // not 0, and is not taken otherwise (0, or a number no enclosure separates from 0).
      const ConstantZeroVerdict z = decide_constant_zero(pool, cond.expr);
      if (z.kind == ConstantZero::NonZero) continue;
      if (auto stop = dispatch_stop()) return *stop;
      return std::nullopt;
    }
    switch (range_truth(pool, cond)) {
      case RangeTruth::True: continue;
      case RangeTruth::False: return std::nullopt;
      case RangeTruth::Unknown: break;
    }
    if (std::find(conditions.begin(), conditions.end(), cond) == conditions.end()) conditions.push_back(cond);
  }
  // Each term through the whole chain (which does not take this step again below the outermost
  // call), its steps kept with their conditions.
  IdList values;
  DerivationLog log;
  bool used_block = false;
  const IdList terms = pool.kind(split) == NodeKind::Add ? IdList(pool.args(split).begin(), pool.args(split).end())
                                                           : IdList{split};
  for (ExprId term : terms) {
    if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
    ExprId undecided = 0;
    if (auto q = integral_quadratic_block(pool, term, x, &undecided)) {
      values.push_back(*q);
      log.push_back(RewriteStep{{}, "int_quadratic_denominator", term, *q});
      used_block = true;
      continue;
    }
    if (auto stop = dispatch_stop()) return *stop;
    IntegrationOutcome r = core_integrate(pool, term, x);
    if (!r) {
      if (r.error().is_budget_exhaustion()) return r;
      if (undecided != 0 && reason) *reason = integral_undecided_sign_reason(pool, term, undecided);
      return std::nullopt;
    }
    values.push_back(r->value);
    log.insert(log.end(), std::make_move_iterator(r->log.begin()), std::make_move_iterator(r->log.end()));
  }
  SimplifyResult s = simplify(add(pool, values), pool);
  // With closed constants alone the antiderivative has nothing left to sample: it is checked as
  // the rational integrator's results are.
  if ((params.empty() || used_block) && !verdict_accepts(check_by_differentiation(pool, s.value, f, x).verdict)) {
    if (auto stop = dispatch_stop()) return *stop;
    return std::nullopt;
  }
  DerivationLog head{RewriteStep{std::move(conditions), "parametric_partial_fractions", f, split}};
  head.insert(head.end(), std::make_move_iterator(log.begin()), std::make_move_iterator(log.end()));
  head.insert(head.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
  return Antiderivative{s.value, std::move(head)};
}

// f with every finite Float replaced by the rational it is (a binary float m·2^e is the exact
// rational m·2^e), when f holds one and is then a rational function of x over the rational
// functions of its other symbols and real closed constants. The exact form is the same
// function, and over it the rational integrator and the partial fractions over the constants
// decide and prove what a float coefficient hides from them (the discriminant of x² + 0.5 is
// the exact 2, the arctangent follows). Nothing otherwise.
std::optional<ExprId> dispatch_floats_as_rationals(const ExprPool& pool, ExprId f, ExprId x) {
  SubsMap mapping;
  std::size_t walked = 0;
  const bool whole = preorder_walk(pool, f, [&](ExprId n) {
    if (++walked % 1024 == 0 && !integration_budget_check()) return WalkStep::Stop;
    if (pool.kind(n) != NodeKind::Float) return WalkStep::Enter;
    mpfr_srcptr v = pool.float_value(n).get();
    if (!mpfr_number_p(v)) return WalkStep::Stop;
    BigRat q;
    mpfr_get_q(q.get(), v);
    mapping.emplace(n, rational_to_expr(pool, std::move(q)));
    return WalkStep::Skip;
  });
  if (!whole) return std::nullopt;
  if (mapping.empty()) return std::nullopt;
  auto g = subs(pool, f, mapping);
  if (!g) return std::nullopt;
  IdList params;
  collect_free_parameters(pool, *g, x, params);
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  auto rf = rational_function_from_expr(pool, *g, vars);
  if (!rf) return std::nullopt;
  for (std::size_t i = vars.size(); i < rf->second.size(); ++i)
    if (!integral_closed_real_constant(pool, rf->second[i])) return std::nullopt;
  return *g;
}

// f with every sinh, cosh and tanh of an argument u in x written through e^u:
//   sinh u = (e^u − e^(−u))/2,  cosh u = (e^u + e^(−u))/2,  tanh u = (e^(2u) − 1)/(e^(2u) + 1).
// The rewrite is the same function, and a tower over exponentials is what the Risch route and
// the exponential rules read (x·cosh x, eˣ·sinh 2x, cosh²x·sinh x). Nothing when f holds none.
std::optional<ExprId> dispatch_hyperbolic_as_exponentials(const ExprPool& pool, ExprId f, ExprId x) {
  SubsMap mapping;
  std::size_t walked = 0;
  const bool whole = preorder_walk(pool, f, [&](ExprId n) {
    if (++walked % 1024 == 0 && !integration_budget_check()) return WalkStep::Stop;
    if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && occurs_in(pool, n, x)) {
      const std::string_view name = pool.func_name(n);
      const ExprId u = pool.args(n)[0];
      if (name == "sinh" || name == "cosh") {
        const ExprId minus = fn1(pool, "exp", neg(pool, u));
        const ExprId rest = name == "sinh" ? neg(pool, minus) : minus;
        mapping.emplace(n, mul_of(pool, {half(pool), add_of(pool, {fn1(pool, "exp", u), rest})}));
      } else if (name == "tanh") {
        const ExprId e2 = fn1(pool, "exp", mul_of(pool, {int_node(pool, 2), u}));
        mapping.emplace(n, mul_of(pool, {add_of(pool, {e2, int_node(pool, -1)}), recip(pool, add_of(pool, {e2, int_node(pool, 1)}))}));
      }
    }
    return WalkStep::Enter;
  });
  if (!whole) return std::nullopt;
  if (mapping.empty()) return std::nullopt;
  auto g = subs(pool, f, mapping);
  if (!g) return std::nullopt;
  return *g;
}

IntegrationOutcome dispatch_chain(const ExprPool& pool, ExprId f, ExprId x) {
  std::optional<std::string> first_decline;
  const DispatchGate gate = dispatch_gate(pool, f, x);
  if (gate.risch) {
    IntegrationOutcome r = run_risch_tower_dispatch(f, x, pool);
    if (r || r.error().is_budget_exhaustion()) return r;
    if (auto stop = dispatch_stop()) return *stop;
    if (!r.error().is<IntegrationError::NotImplemented>()) return nonelementary_or_special(r.error(), pool, f, x);
    first_decline = std::string(r.error().text());
  }
  if (gate.algebraic) {
    IntegrationOutcome r = run_integrate_algebraic(pool, f, x);
    if (r || r.error().is_budget_exhaustion()) return r;
    if (auto stop = dispatch_stop()) return *stop;
    if (!gate.risch) {
      if (!r.error().is<IntegrationError::NotImplemented>()) return nonelementary_or_special(r.error(), pool, f, x);
      first_decline = std::string(r.error().text());
    }
  }

  if (auto g = log_derivative_rule(pool, f, x))
    return dispatch_simplified(pool, {}, "log_derivative_rule", f, *g);
  if (auto t = log_integral_detector(pool, f, x))
    return nonelementary_or_special(IntegrationError::non_elementary(t->text), pool, f, x);
  if (auto t = special_product_detector(pool, f, x))
    return nonelementary_or_special(IntegrationError::non_elementary(*t), pool, f, x);

  std::string rules_decline;
  RulesStepNote rules_note;
  IntegrationOutcome rules = rules_then_rational_then_usubst(pool, f, x, 0, &rules_note);
  if (rules || rules.error().is_budget_exhaustion()) return rules;
  if (!rules.error().is<IntegrationError::NotImplemented>()) return nonelementary_or_special(rules.error(), pool, f, x);
  rules_decline = std::string(rules.error().text());
  if (rules_note.rational_unchecked) {
    if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
    return std::unexpected(IntegrationError::not_implemented(first_decline ? std::move(*first_decline) : std::move(rules_decline)));
  }

  if (auto stop = dispatch_stop()) return *stop;
  if (auto r = dispatch_constant_multiple(pool, f, x)) return std::move(*r);

  if (auto stop = dispatch_stop()) return *stop;
  if (auto g = dispatch_hyperbolic_as_exponentials(pool, f, x)) {
    IntegrationOutcome r = core_integrate(pool, *g, x);
    if (r) return dispatch_simplified(pool, std::move(r->log), "hyperbolic_as_exponentials", f, r->value);
    if (r.error().is_budget_exhaustion()) return r;
  }

  if (auto stop = dispatch_stop()) return *stop;
  std::optional<std::string> parameter_reason;
  if (auto r = dispatch_parametric_partial_fractions(pool, f, x, &parameter_reason)) return std::move(*r);

  if (auto stop = dispatch_stop()) return *stop;
  if (auto g = dispatch_floats_as_rationals(pool, f, x)) {
    // The exact form through the whole chain; at the outermost call its partial fractions over
    // the constants are tried as well, as for f itself.
    IntegrationOutcome r = core_integrate(pool, *g, x);
    if (!r && !r.error().is_budget_exhaustion() && integrate_depth() <= 1) {
      std::optional<std::string> exact_reason;
      if (auto p = dispatch_parametric_partial_fractions(pool, *g, x, &exact_reason)) r = std::move(*p);
      if (exact_reason && !parameter_reason) parameter_reason = std::move(exact_reason);
    }
    if (r) {
      DerivationLog head{RewriteStep{{}, "float_as_exact_rational", f, *g}};
      head.insert(head.end(), std::make_move_iterator(r->log.begin()), std::make_move_iterator(r->log.end()));
      return Antiderivative{r->value, std::move(head)};
    }
    if (r.error().is_budget_exhaustion()) return r;
  }

  if (auto stop = dispatch_stop()) return *stop;
  NormanOutcome norman = integrate_parallel_risch_core(pool, f, x);
  if (auto* solved = std::get_if<NormanSolved>(&norman))
    return dispatch_simplified(pool, {}, "risch_norman", f, solved->antiderivative);
  if (const auto* stopped = std::get_if<NormanError::Stopped>(&std::get<NormanError>(norman).value()))
    return std::unexpected(integration_budget_decline(stopped->error));

  if (auto stop = dispatch_stop()) return *stop;
  if (auto sp = special_function_fallback(pool, f, x)) return std::move(*sp);

  if (auto stop = dispatch_stop()) return *stop;
  DerivationLog parts_log;
  if (auto v = int_by_parts(pool, f, x, parts_log)) return dispatch_simplified(pool, std::move(parts_log), {}, f, *v);

  if (auto stop = dispatch_stop()) return *stop;
  if (auto r = dispatch_sum_by_terms(pool, f, x)) return std::move(*r);

  if (auto stop = dispatch_stop()) return *stop;
  if (parameter_reason) return std::unexpected(IntegrationError::not_implemented(std::move(*parameter_reason)));
  return std::unexpected(IntegrationError::not_implemented(first_decline ? std::move(*first_decline) : std::move(rules_decline)));
}

std::expected<ExprId, IntegrationRefusal> dispatch_euler_maclaurin_hook(const ExprPool& pool, ExprId integrand, ExprId var) {
  auto r = core_integrate(pool, integrand, var);
  if (!r) return std::unexpected(IntegrationRefusal{});
  return r->value;
}

// A proof that f has no elementary antiderivative says nothing about the special functions: a
// polynomial times a Gaussian, (1 + 2x)^2·exp(−x²/2), is a sum of forms that each integrate to
// erf and powers, though no single form matches the product. The expansion is integrated term
// by term through the whole chain; any term that does not close (or a budget stop, which is
// passed on) ends the attempt.
std::optional<IntegrationOutcome> dispatch_special_by_terms(const ExprPool& pool, ExprId f, ExprId x) {
  const ExprId expanded = simplify_expanded(f, pool).value;
  if (expanded == f || pool.kind(expanded) != NodeKind::Add) return std::nullopt;
  return dispatch_terms(pool, expanded, f, x, "integrate_expanded_terms");
}

}  // namespace

std::expected<ExprId, BudgetTimeError> without_zero_powers(const ExprPool& pool, ExprId f) {
  // The kernel keeps b^0 as it was built; the strategies would see x^0·g as a product of two
  // factors that depend on x and take routes (and skip shape tests) meant for real products.
  SubsMap ones;
  std::size_t walked = 0;
  std::optional<BudgetTimeError> stop;
  preorder_walk(pool, f, [&](ExprId n) {
    if (++walked % 1024 == 0)
      if (auto b = integration_budget_check(); !b) {
        stop = b.error();
        return WalkStep::Stop;
      }
    if (pool.kind(n) != NodeKind::Pow || !is_integer_node(pool, pool.pow_exp(n), 0)) return WalkStep::Enter;
    ones.emplace(n, int_node(pool, 1));
    return WalkStep::Skip;
  });
  if (stop) return std::unexpected(std::move(*stop));
  if (ones.empty()) return f;
  return subs(pool, f, ones);
}

IntegrationOutcome nonelementary_or_special(IntegrationError error, const ExprPool& pool, ExprId f, ExprId x) {
  if (!error.is<IntegrationError::NonElementary>()) return std::unexpected(std::move(error));
  if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
  if (auto r = special_function_integral(pool, f, x))
    return Antiderivative{r->value, DerivationLog{RewriteStep{{}, "special_function_integral", f, r->value}}};
  if (auto b = integration_budget_check(); !b) return dispatch_budget(b.error());
  if (auto r = dispatch_special_by_terms(pool, f, x)) return std::move(*r);
  return std::unexpected(std::move(error));
}

std::optional<IntegrationError> integration_argument_refusal(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(x) != NodeKind::Symbol)
    return IntegrationError::not_implemented(fmt::format(
        "the variable of integration must be a symbol, but {} is not one; integrating with respect to an expression "
        "has no meaning here",
        fmt_expr(pool, x)));
  if (auto p = truth_value_operand(pool, f)) {
    if (*p == f)
      return IntegrationError::not_implemented(fmt::format(
          "the integrand {} is a truth value (a predicate), not a function that can be integrated", fmt_expr(pool, f)));
    return IntegrationError::not_implemented(fmt::format(
        "the integrand {} uses the truth value {} as a number; a predicate is not a function that can be integrated",
        fmt_expr(pool, f), fmt_expr(pool, *p)));
  }
  return std::nullopt;
}

std::optional<IntegrationError> truth_valued_bound_refusal(const ExprPool& pool, ExprId bound, std::string_view which) {
  if (auto p = truth_value_operand(pool, bound))
    return IntegrationError::not_implemented(fmt::format(
        "the {} bound {} uses the truth value {} as a number; a bound of integration must be a number or an "
        "expression with a numeric value",
        which, fmt_expr(pool, bound), fmt_expr(pool, *p)));
  return std::nullopt;
}

}  // namespace talvoro::integ

namespace talvoro {

namespace {

IntegrationOutcome integrate_at_depth(const ExprPool& pool, ExprId f, ExprId x, const IntegrateDepthScope& depth) {
  RefusedAllocationScope refusals;
  // The nested calls of the strategies integrate parts of an integrand that passed this check.
  if (depth.outermost()) {
    if (auto refused = integ::integration_argument_refusal(pool, f, x)) return std::unexpected(std::move(*refused));
    // An integrand holding an undefined constant (x + Γ(0)) is defined at no point: it has no
    // antiderivative, whatever the methods would find for the rest of it.
    if (auto refused = integ::undefined_constant_refusal(pool, f, x, std::nullopt, std::nullopt))
      return std::unexpected(std::move(*refused));
    // A function whose arguments are constants written with x (F(π/3 + 0·x | 1)) is a constant,
    // and the closed constants of the integrand are the numbers they are, as the definite routes
    // read them: 1/((x − e^(iπ) − 2)(x + 1)) is the rational function 1/((x − 1)(x + 1)), whose
    // partial fractions the rational integrator takes.
    f = constants_as_numbers(pool, constant_arguments_folded(pool, f));
  }
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  TowerSolveScope solve_scope;
  if (depth.outermost()) {
    auto g = integ::without_zero_powers(pool, f);
    if (!g) return std::unexpected(integration_budget_decline(g.error()));
    f = *g;
  }
  IntegrationOutcome r = integ::dispatch_chain(pool, f, x);
  if (!r || !depth.outermost()) return r;
  if (auto t = branch_mismatch_at_samples(pool, r->value, f, x))
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "the antiderivative found, {}, differentiates back to the integrand where the integrand is real but not on "
        "its complex (principal) branch — it disagrees at {} = {} — so it is wrong by a branch on part of the line; "
        "declining rather than returning it",
        fmt_expr(pool, r->value), fmt_expr(pool, x), integ_shortest_f64(*t))));
  return r;
}

}  // namespace

IntegrationOutcome core_integrate(const ExprPool& pool, ExprId f, ExprId x) {
  IntegrateDepthScope depth;
  if (!depth.outermost()) return integrate_at_depth(pool, f, x, depth);
  // A stop found by a poll inside the walks (a cancellation, the wall clock) unwinds to here and
  // is reported as integration's own budget decline, as one found at its checkpoints is: the
  // same stop reads the same wherever the work happened to meet it.
  try {
    return integrate_at_depth(pool, f, x, depth);
  } catch (const BudgetStop& stop) {
    return std::unexpected(integration_budget_decline(stop.stop()));
  }
}

void install_integration_hooks() noexcept { set_core_integrate_hook(&integ::dispatch_euler_maclaurin_hook); }

}  // namespace talvoro
