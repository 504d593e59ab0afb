// Integrands A + B·sqrt(P) with exactly one square-root generator (see genus1.hpp).
//
// For deg P ≥ 3 an algebraic part b·sqrt(P), b in Q(x), has derivative (b' + b·P'/(2P))·sqrt(P),
// so it exists exactly when the Risch equation b' + (P'/2P)·b = B has a rational solution. What
// is left when it has none is a logarithmic part on the curve y² = P (or no elementary integral
// at all), decided on the residue divisor of B·sqrt(P): Trager's criterion for algebraic
// residues, the torsion order of the divisor for rational ones. Non-elementarity is claimed only
// on those proofs; every open question is a decline whose text names it.
#include <algorithm>
#include <cmath>
#include <array>
#include <string>

#include "algebraic/coates_log.hpp"
#include "algebraic/elliptic_curve.hpp"
#include "algebraic/elliptic_output.hpp"
#include "algebraic/numeric_constants.hpp"
#include "algebraic/generator_subst.hpp"
#include "algebraic/genus1.hpp"
#include "algebraic/genus1_log.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/residue_divisor.hpp"
#include "algebraic/simple_radical.hpp"
#include "algebraic/torsion_order.hpp"
#include "algebraic/genus_zero.hpp"
#include "algebraic/integral_basis.hpp"
#include "algebraic/trager_pairs.hpp"
#include "ffield/function_field.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/rational_rde.hpp"
#include "risch/tower_convert.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

IntegrationOutcome genus1_decline(std::string text) {
  return std::unexpected(IntegrationError::not_implemented(std::move(text)));
}

// The radicand when the radical r is sqrt(P) or P^(1/2).
std::optional<ExprId> genus1_square_root_radicand(const ExprPool& pool, ExprId r) {
  if (integ::is_fn1(pool, r, "sqrt")) return pool.args(r)[0];
  if (pool.kind(r) == NodeKind::Pow && pool.kind(pool.pow_exp(r)) == NodeKind::Rational &&
      pool.rational(pool.pow_exp(r)) == BigRat::from_i64(1, 2))
    return pool.pow_base(r);
  return std::nullopt;
}

// B·sqrt(P) for deg P ≥ 3: the algebraic part from the Risch equation over Q(x), or the decline.
std::expected<ExprId, IntegrationError> genus1_high_degree(const ExprPool& pool, ExprId B, ExprId P, ExprId y,
                                                          ExprId x, DerivationLog& steps) {
  auto Pq = expr_to_qpoly(pool, P, x);
  if (!Pq) return std::unexpected(IntegrationError::not_implemented("radicand P is not a polynomial in the variable"));
  auto Bq = expr_to_ratfn(pool, B, x);
  if (!Bq) return std::unexpected(IntegrationError::not_implemented("weight B is not a rational function"));
  // The plain quotient of the expression, brought to lowest terms: the residue divisor reads the
  // multiplicities of its denominator.
  Bq = ratfn_new(Bq->num, Bq->den);
  if (qpoly_degree(*Pq) < 3) return std::unexpected(IntegrationError::not_implemented("expected deg P ≥ 3 here"));
  if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
  const RatUniPoly dP = qpoly_derivative(*Pq);
  const RdeOutcome rde = solve_rational_rde(dP, qpoly_scale(*Pq, BigRat::from_i64(2)), Bq->num, Bq->den);
  if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
  if (rde.kind == RdeOutcome::Kind::Solved) {
    const ExprId IB = integ::mul_of(pool, {ratfn_to_expr(pool, rde.y.num, rde.y.den, x), y});
    steps.push_back(RewriteStep{{}, "alg_integral_part_sqrt", B, IB});
    return IB;
  }
  const SqrtRdeOutcome srde = sqrt_rde(*Pq, Bq->num, Bq->den);
  if (srde.kind == SqrtRdeOutcome::Kind::Solved) {
    // Taken once its derivative agrees with B·sqrt(P) numerically; otherwise the analysis goes on
    // to the logarithmic part (and an empty divisor is then no proof).
    const ExprId IB = integ::mul_of(pool, {ratfn_to_expr(pool, srde.v, srde.q, x), y});
    if (check_sqrt_antiderivative(IB, {ratfn_from_i64(0), *Bq}, *Pq, x, pool)) {
      steps.push_back(RewriteStep{{}, "alg_integral_part_sqrt", B, IB});
      return IB;
    }
  }
  auto g = qpoly_gcd_guarded(*Pq, dP);
  if (!g) return std::unexpected(integration_budget_decline(integration_budget_check().error()));
  if (qpoly_degree(*g) > 0)
    return std::unexpected(IntegrationError::not_implemented("non-squarefree radicand at deg ≥ 3"));
  auto div = residue_divisor(*Pq, {ratfn_from_i64(0), *Bq});
  // Poles of higher order can keep the divisor from being certified; Hermite reduction on the
  // curve removes them and leaves the residues unchanged (an exact differential has none).
  if (!div)
    if (auto herm = hermite_reduce_curve(2, *Pq, {ratfn_from_i64(0), *Bq})) {
      herm->r.resize(2, ratfn_from_i64(0));
      div = residue_divisor(*Pq, herm->r);
    }
  if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
  if (!div)
    return std::unexpected(IntegrationError::not_implemented(
        "residue divisor completeness could not be certified (a place over ∞ or an algebraic branch place is "
        "outside the enumerated scope) — no verdict is safe on a partial divisor"));
  const std::string desc = curve_description(*Pq);
  const auto genus = curve_genus_superelliptic(2, *Pq);
  const std::string note = genus && *genus < 2
                               ? ".  This is not the genus-≥2 Coates gap: a genus-1 curve reaches this deg P ≥ 3 fallback "
                                 "only when the genus-0/1 routes upstream (rational parametrisation, the genus-1 "
                                 "elliptic capstone) have already declined"
                               : "";
  if (!div->algebraic_families.empty()) {
    // Trager's criterion on the residues' Q-basis: one non-torsion component is a proof.
    const bool linear = std::all_of(div->algebraic_families.begin(), div->algebraic_families.end(),
                                    [](const AlgebraicPlaceFamily& f) { return f.degree == 1; });
    const TragerVerdict tv = linear ? trager_residues_degree_one(*Pq, div->rational_places, div->algebraic_families)
                                    : trager_residues_degree_two(*Pq, div->rational_places, div->algebraic_families);
    if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
    if (tv.verdict == 1)
      return std::unexpected(IntegrationError::non_elementary(
          "Trager ℚ-basis criterion: a residue component is non-torsion ⇒ no elementary logarithmic part"));
    auto lp = trager_pairs_log_part(*Pq, *Bq, *div, y, x, pool);
    if (!lp) return std::unexpected(integration_budget_decline(lp.error()));
    if (*lp) return **lp;
    return std::unexpected(IntegrationError::not_implemented(
        "logarithmic part with algebraic residues " + desc +
        ": not decided (a torsion log part is not yet emittable on this route, or the residue tower is out of the "
        "handled scope — non-Galois tower / base degree ≥ 3)" +
        note));
  }
  if (div->rational_places.empty()) {
    // No logarithmic part: an elementary antiderivative would be b·sqrt(P) with b rational.
    if (srde.kind == SqrtRdeOutcome::Kind::NoSolution)
      return std::unexpected(IntegrationError::non_elementary(
          "∫ B·√P over a genus ≥ 1 curve with no logarithmic part (certified-complete empty residue divisor) and no "
          "algebraic primitive (the Risch DE b' + (P'/2P)b = B provably has no rational solution): non-elementary"));
    return std::unexpected(IntegrationError::not_implemented(
        "no logarithmic part, but the Risch DE b' + (P'/2P)b = B was not decided — an unsolved DE is not a proof that "
        "no algebraic primitive exists"));
  }
  // All residues are rational, the divisor is one component, and an elementary logarithmic part
  // exists only when some multiple of it is principal: infinite order is a proof.
  auto order = find_order(*Pq, div->rational_places);
  if (!order) return std::unexpected(integration_budget_decline(order.error()));
  if (order->kind == TorsionVerdict::Kind::NotTorsion)
    return std::unexpected(IntegrationError::non_elementary(
        "residue divisor is non-torsion (FIND-ORDER): no elementary log part"));
  // On a genus-one curve the logarithm of Miller's function on the Weierstrass model, once it
  // passes the numeric check; it also decides residues over ∞ of a quartic, which the order search
  // leaves open.
  const Genus1LogOutcome lp = genus1_log_part(*Pq, {ratfn_from_i64(0), *Bq}, x, pool);
  if (lp.kind == Genus1LogOutcome::Kind::Verified) return lp.antiderivative;
  if (lp.kind == Genus1LogOutcome::Kind::NotTorsion)
    return std::unexpected(IntegrationError::non_elementary(
        "residue divisor is non-torsion (FIND-ORDER): no elementary log part"));
  const auto torsion_decline = [&](std::uint32_t n) {
    return std::unexpected(IntegrationError::not_implemented(
        "NotDecided: torsion logarithmic part " + desc + ": the residue divisor is torsion (FIND-ORDER order " +
        std::to_string(n) +
        "), but the Coates construction did not yield a gate-verified antiderivative in the handled scope "
        "(odd-degree/imaginary model only, or the constructed argument failed the d/dx F = B·√P check)" + note));
  };
  if (order->kind == TorsionVerdict::Kind::Torsion) {
    // Coates' construction of the function whose divisor is the order times the divisor.
    auto F = coates_torsion_log(*Pq, div->rational_places, order->order, {ratfn_from_i64(0), *Bq}, x, pool, steps);
    if (F) return *F;
    if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
    return torsion_decline(order->order);
  }
  if (lp.order > 0) return torsion_decline(lp.order);
  return std::unexpected(IntegrationError::not_implemented(
      "NotDecided: residue divisor " + desc +
      ": FIND-ORDER could not decide whether the divisor is torsion, so elementarity is unknown" + note));
}

}  // namespace

void collect_radicals(const ExprPool& pool, ExprId e, std::vector<ExprId>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) collect_radicals(pool, c, out);
      return;
    case NodeKind::Func:
      if (pool.func_name(e) == "sqrt" && pool.arity(e) == 1) {
        out.push_back(e);
        return;
      }
      for (ExprId c : pool.args(e)) collect_radicals(pool, c, out);
      return;
    case NodeKind::Pow:
      if (pool.kind(pool.pow_exp(e)) == NodeKind::Rational) {
        out.push_back(e);
        return;
      }
      collect_radicals(pool, pool.pow_base(e), out);
      return;
    default:
      return;
  }
}

namespace {

// The gate options of the elliptic outputs: relative tolerance 1e-7, three agreeing points, the
// symbolic check first, no e-graph and no boxes.
GateOptions genus1_elliptic_gate_options() {
  GateOptions o;
  o.rtol = 1e-7;
  o.min_samples = 3;
  o.simplify = true;
  o.egraph = false;
  o.box_check = BoxCheckMode::Off;
  return o;
}

// An elliptic antiderivative holds on an interval of x only (elsewhere it is complex or belongs
// to another branch): its finite ends become the step's conditions x − lower > 0, upper − x > 0.
IntegrationOutcome genus1_elliptic_answer(const ExprPool& pool, const EllipticOutput& e, ExprId f, ExprId x,
                                          std::string_view rule) {
  SimplifyResult s = simplify(e.value, pool);
  DerivationLog steps = std::move(s.log);
  std::vector<SideCondition> conds;
  if (std::isfinite(e.lower))
    conds.push_back(SideCondition{SideConditionKind::Positive, Domain::Real,
                                  simplify(add(pool, {x, recognize_constant(pool, -e.lower)}), pool).value});
  if (std::isfinite(e.upper))
    conds.push_back(SideCondition{SideConditionKind::Positive, Domain::Real,
                                  simplify(add(pool, {recognize_constant(pool, e.upper), mul(pool, {expr_from_i64(pool, -1), x})}), pool).value});
  // A pole of the amplitude's argument (the two-pair reduction's Möbius map) splits the line: the
  // answer differentiates to the integrand on both sides but jumps there.
  for (double p : e.excluded)
    conds.push_back(SideCondition{SideConditionKind::NonZero, Domain::Real,
                                  simplify(add(pool, {x, recognize_constant(pool, -p)}), pool).value});
  steps.push_back(RewriteStep{std::move(conds), rule, f, s.value});
  return Antiderivative{s.value, std::move(steps)};
}

}  // namespace

IntegrationOutcome genus1_dispatch(const ExprPool& pool, ExprId f, ExprId x) {
  std::vector<ExprId> rads;
  collect_radicals(pool, f, rads);
  std::sort(rads.begin(), rads.end());
  rads.erase(std::unique(rads.begin(), rads.end()), rads.end());
  std::optional<ExprId> P0 = rads.size() == 1 ? genus1_square_root_radicand(pool, rads[0]) : std::nullopt;
  if (!P0)
    return genus1_decline(
        "algebraic integrator requires exactly one sqrt(P(x)) generator; multiple or nested generators are not "
        "supported in v1.1");
  const ExprId y = rads[0];
  const ExprId P = *P0;
  auto pair = algebraic_integrand_rewrite(pool, f, y, P);
  // The split declines also when the budget stopped it: that stop is the answer.
  if (!pair) {
    if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
  }
  if (!pair)
    return genus1_decline(
        "could not decompose integrand into A(x) + B(x)·sqrt(P(x)); expression structure is not supported");
  const ExprId A = simplify(pair->a, pool).value;
  const ExprId B = simplify(pair->b, pool).value;

  DerivationLog steps;
  if (!is_zero_constant(B, pool) && is_zero_constant(A, pool)) {
    // An elementary answer through the logarithmic part comes before the elliptic outputs.
    auto Pq = expr_to_qpoly(pool, P, x);
    auto Bq = expr_to_ratfn(pool, B, x);
    if (Pq && Bq) {
      const Genus1LogOutcome lp = genus1_log_part(*Pq, {ratfn_from_i64(0), ratfn_new(Bq->num, Bq->den)}, x, pool);
      if (lp.kind == Genus1LogOutcome::Kind::Verified) {
        SimplifyResult s = simplify(lp.antiderivative, pool);
        steps.insert(steps.end(), s.log.begin(), s.log.end());
        steps.push_back(RewriteStep{{}, "genus1_elliptic_log", f, s.value});
        return Antiderivative{s.value, std::move(steps)};
      }
    }
  }
  if (!is_zero_constant(B, pool)) {
    if (auto e = elliptic_first_kind_output(pool, A, B, P, x, genus1_elliptic_gate_options()))
      return genus1_elliptic_answer(pool, *e, f, x, "genus1_elliptic_firstkind_output");
    if (auto e = elliptic_higher_kind_output(pool, A, B, P, x, genus1_elliptic_gate_options()))
      return genus1_elliptic_answer(pool, *e, f, x, "genus1_elliptic_higherkind_output");
  }
  ExprId IA = integ::int_node(pool, 0);
  if (!is_zero_constant(A, pool)) {
    auto r = integrate_rational_component(pool, A, x, steps);
    if (!r) return std::unexpected(std::move(r.error()));
    IA = *r;
  }
  ExprId IB = integ::int_node(pool, 0);
  if (!is_zero_constant(B, pool)) {
    std::int64_t d = -1;
    if (auto deg = poly_degree_in(pool, P, x); deg && *deg < 3) {
      d = *deg;
    } else if (auto c = expr_to_int_coeffs(pool, P, x)) {
      d = c->empty() ? 0 : static_cast<std::int64_t>(c->size()) - 1;
    }
    std::expected<ExprId, IntegrationError> r = std::unexpected(IntegrationError::not_implemented(""));
    if (d == 0) {
      r = integrate_sqrt_const_radicand(B, y, x, pool, steps);
    } else if (d == 1) {
      r = integrate_sqrt_linear_radicand(B, P, y, x, pool, steps);
    } else if (d == 2) {
      r = integrate_sqrt_quadratic_radicand(B, P, y, x, pool, steps);
    } else {
      r = genus1_high_degree(pool, B, P, y, x, steps);
    }
    if (!r) return std::unexpected(std::move(r.error()));
    IB = *r;
  }
  IdList parts;
  if (!is_zero_constant(IA, pool)) parts.push_back(IA);
  if (!is_zero_constant(IB, pool)) parts.push_back(IB);
  const ExprId F0 = integ::sum_or_single(pool, parts);
  SimplifyResult s = simplify(F0, pool);
  // The closed forms and the Risch solution are exact, but the answer leaves this route only once
  // its derivative agrees with the integrand on the real domain of P.
  if (!verify_on_real_domain(pool, s.value, f, P, x))
    return genus1_decline("algebraic Risch route: the antiderivative " + std::string("failed the numeric check on the real domain of the radicand"));
  steps.insert(steps.end(), s.log.begin(), s.log.end());
  steps.push_back(RewriteStep{{}, "algebraic_risch", f, s.value});
  return Antiderivative{s.value, std::move(steps)};
}

}  // namespace talvoro
