// The simple-radical Risch procedure: Q(x)[y], y^n = P, n ≥ 3.
//
// With y^k = P^(k/n), d/dx (b·y^k) = (b' + (k·P'/(n·P))·b)·y^k, so ∫ Ak·y^k dx is b·y^k exactly
// when b solves b' + (k·P'/(n·P))·b = Ak over Q(x) (the y^k are linearly independent over Q(x),
// so no other rational-times-y^k antiderivative exists). For P not squarefree write
// P = Q^n·R and R = Π rj^j; the polynomial Dk = Π rj^⌊k·j/n⌋ divides R^(k/n), and with
// w = R^(k/n)/Dk, whose logarithmic derivative (k·R'·Dk − n·R·Dk')/(n·R·Dk) has only simple
// poles, ∫ Ak·y^k = (b/(Q^k·Dk))·y^k when (b·w)' = Ak·Q^k·Dk·w.
#include "algebraic/simple_radical.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "algebraic/parametrize.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/alg_field.hpp"
#include "risch/rational_integrate.hpp"
#include "risch/rational_rde.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// True when e holds a power with a rational exponent: the radical was written P^(m/n) rather
// than cbrt(P), and the answer uses the same (principal) branch.
bool simple_radical_has_rational_power(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Pow:
      return pool.kind(pool.pow_exp(e)) == NodeKind::Rational || simple_radical_has_rational_power(pool, pool.pow_base(e));
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func:
      for (ExprId c : pool.args(e))
        if (simple_radical_has_rational_power(pool, c)) return true;
      return false;
    default: return false;
  }
}

// The polynomial Π fi^ei of a squarefree decomposition with exponents e(i).
template <class Exponent>
RatUniPoly simple_radical_product(const std::vector<SquarefreeFactor>& fs, Exponent e) {
  RatUniPoly acc = qpoly_one();
  for (const SquarefreeFactor& s : fs) {
    const std::uint64_t k = e(s.multiplicity);
    if (k != 0) acc = qpoly_mul(acc, qpoly_pow(s.factor, static_cast<std::uint32_t>(k)));
  }
  return acc;
}

// The integrand's decomposition P = Q^n·R, R = Π rj^j with j < n.
struct SimpleRadicalSplit {
  RatUniPoly q, r;
  std::vector<SquarefreeFactor> r_factors;
};

std::optional<SimpleRadicalSplit> simple_radical_split(const RatUniPoly& p, std::uint64_t n) {
  auto sf = qpoly_squarefree(p);
  if (!sf) return std::nullopt;
  SimpleRadicalSplit s;
  s.q = simple_radical_product(*sf, [n](std::uint64_t i) { return i / n; });
  s.r = simple_radical_product(*sf, [n](std::uint64_t i) { return i % n; });
  if (qpoly_degree(s.r) >= 1) {
    auto rf = qpoly_squarefree(s.r);
    if (!rf) return std::nullopt;
    s.r_factors = std::move(*rf);
  }
  return s;
}

}  // namespace

std::expected<ExprId, IntegrationError> integrate_rational_component(const ExprPool& pool, ExprId a, ExprId x,
                                                                     DerivationLog& steps) {
  auto r = integrate_by_rules(pool, a, x, steps);
  if (r || !r.error().is_plain_decline()) return r;
  IntegrationOutcome full = core_integrate(pool, a, x);
  if (!full) return std::unexpected(std::move(full.error()));
  steps.insert(steps.end(), full->log.begin(), full->log.end());
  return full->value;
}

IntegrationError simple_radical_undecided_error(RdeError reason, ExprId f, const ExprPool& pool) {
  return IntegrationError::not_implemented(fmt::format(
      "∫ {} dx: {}", fmt_expr(pool, f), rde_undecided_error(reason, "a simple-radical component").text()));
}

StrategyOutcome simple_radical_risch(const ExprPool& pool, ExprId f, ExprId x) {
  auto rad = unique_poly_radical(pool, f, x);
  if (!rad || rad->index < 3 || rad->index > kSimpleRadicalMaxIndex) return StrategyOutcome::declined();
  const RatUniPoly p = qpoly_trim(rad->radicand);
  if (qpoly_degree(p) < 1) return StrategyOutcome::declined();
  const std::int64_t n = rad->index;
  const bool squarefree = qpoly_degree(qpoly_gcd(p, qpoly_derivative(p))) < 1;
  std::optional<SimpleRadicalSplit> split;
  if (!squarefree) {
    if (!qpoly_eq(p, qpoly_monic(p))) return StrategyOutcome::declined();
    split = simple_radical_split(p, static_cast<std::uint64_t>(n));
    if (!split) return StrategyOutcome::declined();
  }
  const AlgFnField field = algfn_field_new(static_cast<std::uint64_t>(n), p);
  auto comps = expr_to_algfn(pool, f, n, p, field, x);
  if (!comps) return StrategyOutcome::declined();

  // The answer keeps the integrand's branch: cbrt(P)^k when the radical was written cbrt (real
  // for P < 0), the principal P^(k/n) otherwise.
  const ExprId pe = qpoly_to_expr(pool, p, x);
  const bool real_cbrt = n == 3 && !simple_radical_has_rational_power(pool, f);
  auto radical_power = [&](std::int64_t k) {
    if (real_cbrt) return integ::pow_int(pool, pool.intern_func("cbrt", std::array{pe}), k);
    return pow(pool, pe, rational_to_expr(pool, BigRat::from_i64(k, n)));
  };

  DerivationLog steps;
  IdList terms;
  for (std::size_t k = 0; k < comps->size(); ++k) {
    if (auto b = integration_budget_check(); !b) return StrategyOutcome::fail(integration_budget_decline(b.error()));
    const RatFn& ak = (*comps)[k];
    if (ratfn_is_zero(ak)) continue;
    if (k == 0) {
      auto r = integrate_rational_component(pool, ratfn_to_expr(pool, ak.num, ak.den, x), x, steps);
      if (!r) return StrategyOutcome::fail(std::move(r.error()));
      terms.push_back(*r);
      continue;
    }
    const auto ki = static_cast<std::int64_t>(k);
    RatUniPoly fnum, fden, gnum = ak.num, gden = ak.den, scale = qpoly_one();
    if (squarefree) {
      fnum = qpoly_scale(qpoly_derivative(p), BigRat::from_i64(ki));
      fden = qpoly_scale(p, BigRat::from_i64(n));
    } else {
      // k·j < n·deg P: no overflow for k < n ≤ 1024.
      const RatUniPoly dk = simple_radical_product(
          split->r_factors, [ki, n](std::uint64_t j) { return static_cast<std::uint64_t>(ki) * j / static_cast<std::uint64_t>(n); });
      const RatUniPoly& r = split->r;
      fnum = qpoly_sub(qpoly_scale(qpoly_mul(qpoly_derivative(r), dk), BigRat::from_i64(ki)),
                       qpoly_scale(qpoly_mul(r, qpoly_derivative(dk)), BigRat::from_i64(n)));
      fden = qpoly_scale(qpoly_mul(r, dk), BigRat::from_i64(n));
      scale = qpoly_mul(qpoly_pow(split->q, static_cast<std::uint32_t>(k)), dk);
      gnum = qpoly_mul(gnum, scale);
    }
    const RdeOutcome sol = solve_rational_rde(fnum, fden, gnum, gden);
    if (sol.kind == RdeOutcome::Kind::NoSolution)
      return StrategyOutcome::fail(IntegrationError::non_elementary(
          fmt::format("∫ {} dx: the Risch differential equation over ℚ(x) for a simple-radical component has no rational "
                      "solution",
                      fmt_expr(pool, f))));
    if (sol.kind == RdeOutcome::Kind::Failed) return StrategyOutcome::fail(simple_radical_undecided_error(sol.error, f, pool));
    const ExprId b = ratfn_to_expr(pool, sol.y.num, qpoly_mul(sol.y.den, scale), x);
    terms.push_back(mul(pool, {b, radical_power(ki)}));
  }
  const ExprId sum = integ::sum_or_single(pool, terms);
  SimplifyResult s = simplify(sum, pool);
  // Each term is exact, but the answer leaves the route only after the numeric gate agrees with
  // it where P > 0.
  if (!verify_on_real_domain(pool, s.value, f, pe, x)) return StrategyOutcome::declined();
  steps.insert(steps.end(), s.log.begin(), s.log.end());
  steps.push_back(RewriteStep{{}, squarefree ? "simple_radical_risch" : "simple_radical_risch_general", f, s.value});
  return StrategyOutcome::solve(Antiderivative{s.value, std::move(steps)});
}

}  // namespace talvoro
