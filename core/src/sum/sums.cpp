// Indefinite and definite sums: Gosper's antidifference, its telescoped difference behind the
// pole checks, the even zeta values to infinity and geometric sums with a symbolic ratio.
//
// A pole decision rests on simplified expressions; when the simplifier was stopped by the
// budget or by cancellation its result may be unfinished, so every simplification a decision
// reads is followed by a checkpoint, and a stop ends the sum with the parked error instead of a
// verdict drawn from a half-simplified expression.
#include <algorithm>
#include <climits>
#include <vector>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "sum/gosper.hpp"
#include "sum/special.hpp"

namespace talvoro {

namespace {

ExprId sums_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// e with k replaced by v; none after a stop (parked).
std::optional<ExprId> sums_subs(const ExprPool& pool, ExprId e, ExprId k, ExprId v) {
  SubsMap m;
  m.emplace(k, v);
  auto r = subs(pool, e, m);
  if (!r) {
    pending_budget_error_slot() = BudgetError(r.error());
    return std::nullopt;
  }
  return *r;
}

// The simplification of e with k replaced by v, none after a stop (parked).
std::optional<ExprId> sums_simplified_at(const ExprPool& pool, ExprId e, ExprId k, ExprId v) {
  auto s = sums_subs(pool, e, k, v);
  if (!s) return std::nullopt;
  const ExprId r = sums_simplify(pool, *s);
  if (!checkpoint_or_park()) return std::nullopt;
  return r;
}

SumError sums_stopped_error() { return SumError::not_gosper_summable(); }

std::optional<std::int64_t> sums_i64_literal(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

SumResult sums_one_step(std::string_view rule, ExprId before, ExprId after) {
  SumResult r;
  r.steps.push_back(RewriteStep{{}, rule, before, after});
  r.value = after;
  return r;
}

// The candidate poles of the summand s inside [lo, hi] (step 6 of the definite sum); none after
// a stop.
std::optional<std::vector<std::int64_t>> sums_pole_candidates(const ExprPool& pool, ExprId s, ExprId k,
                                                              std::int64_t lo, std::int64_t hi) {
  IdList bases;
  if (!collect_denominator_bases(pool, s, bases)) return std::nullopt;
  std::vector<std::int64_t> out;
  bool unreadable = false;
  for (ExprId base : bases) {
    if (!checkpoint_or_park()) return std::nullopt;
    auto u = unipoly::from_symbolic_cleared(pool, base, k);
    if (!u) {
      unreadable = true;
      continue;
    }
    if (u->degree() < 1) continue;
    auto f = FlintPoly::factor_with_content(*u);
    if (!f) continue;
    for (const auto& [factor, multiplicity] : f->factors) {
      if (factor.degree() != 1) continue;
      const BigInt c0 = factor.poly.coefficient(0), c1 = factor.poly.coefficient(1);
      if (c1.is_zero()) continue;
      BigInt q, rem, neg;
      mpz_neg(neg.get(), c0.get());
      mpz_tdiv_qr(q.get(), rem.get(), neg.get(), c1.get());
      if (!rem.is_zero() || !q.fits_i64()) continue;
      const std::int64_t m = mpz_get_si(q.get());
      if (lo <= m && m <= hi) out.push_back(m);
    }
  }
  std::int64_t width;
  if (__builtin_sub_overflow(hi, lo, &width)) width = INT64_MAX;
  if (unreadable && width < 2048)
    for (std::int64_t m = lo;; ++m) {
      out.push_back(m);
      if (m == hi) break;
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A BoundSubstitution error for the first candidate at which the summand divides by zero;
// none when no candidate does. A stop gives the stop error.
std::optional<SumError> sums_summand_pole_check(const ExprPool& pool, ExprId t, ExprId k, std::int64_t lo,
                                                std::int64_t hi) {
  const ExprId s = sums_simplify(pool, t);
  if (!checkpoint_or_park()) return sums_stopped_error();
  auto candidates = sums_pole_candidates(pool, s, k, lo, hi);
  if (!candidates) return sums_stopped_error();
  for (std::int64_t m : *candidates) {
    auto w = sums_simplified_at(pool, s, k, pool.intern_integer(m));
    if (!w) return sums_stopped_error();
    if (has_zero_to_negative_power(pool, *w))
      return SumError::bound_substitution(
          "the summand is undefined at k = " + std::to_string(m) +
          ", which lies inside the summation range: that term of the sum is a division by zero, so the sum has no "
          "value and the telescoped difference G(hi+1) - G(lo) is not it");
  }
  return std::nullopt;
}

// The geometric sum with a symbolic ratio (step 5); none when it does not apply.
std::optional<std::expected<SumResult, SumError>> sums_geometric(const ExprPool& pool, ExprId t, ExprId k, ExprId lo,
                                                                 ExprId hi) {
  const IdList factors = pool.kind(t) == NodeKind::Mul ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t};
  IdList constants;
  std::optional<ExprId> power;
  for (ExprId f : factors) {
    if (!occurs_in(pool, f, k)) {
      constants.push_back(f);
      continue;
    }
    if (power) return std::nullopt;
    if (pool.kind(f) != NodeKind::Pow) return std::nullopt;
    if (occurs_in(pool, pool.pow_base(f), k) || !occurs_in(pool, pool.pow_exp(f), k)) return std::nullopt;
    power = f;
  }
  if (!power) return std::nullopt;
  const ExprId base = pool.pow_base(*power), eps = pool.pow_exp(*power);
  if (pool.kind(base) == NodeKind::Integer || pool.kind(base) == NodeKind::Rational) return std::nullopt;
  auto a = affine_split(pool, eps, k);
  if (!a || *a == 0) return std::nullopt;
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId slope = pool.intern_integer(*a);
  BigInt neg_a = BigInt::from_i64(*a);
  mpz_neg(neg_a.get(), neg_a.get());
  // c = ε − a·k must be free of k.
  const ExprId rest = sums_simplify(pool, add(pool, {eps, mul(pool, {integer_to_expr(pool, neg_a), k})}));
  if (occurs_in(pool, rest, k)) return std::nullopt;
  const ExprId q = sums_simplify(pool, pow(pool, base, slope));
  IdList kf = constants;
  kf.push_back(pow(pool, base, rest));
  const ExprId kk = sums_simplify(pool, mul(pool, kf));
  const ExprId h = sums_simplify(pool, add(pool, {hi, pool.intern_integer(std::int64_t{1})}));
  const ExprId numer = add(pool, {pow(pool, q, h), mul(pool, {minus_one, pow(pool, q, lo)})});
  const ExprId qm1 = add(pool, {q, minus_one});
  const ExprId value = sums_simplify(pool, mul(pool, {kk, numer, pow(pool, qm1, minus_one)}));
  SumResult r = sums_one_step("geometric_symbolic_ratio", t, value);
  r.steps[0].side_conditions.push_back(SideCondition{FactKind::NonZero, Domain::Real, sums_simplify(pool, qm1)});
  return std::expected<SumResult, SumError>(std::move(r));
}

std::expected<SumResult, SumError> sums_indefinite_core(const ExprPool& pool, ExprId t, ExprId k) {
  auto ratio = hypergeometric_ratio(pool, t, k);
  if (!ratio) return std::unexpected(ratio.error());
  auto r = gosper_certificate(ratio->num, ratio->den);
  if (!r) return std::unexpected(SumError::not_gosper_summable());
  const ExprId n = rat_poly_to_expr(pool, k, r->num.span());
  ExprId rexpr = n;
  if (!r->den.empty())
    rexpr = mul(pool, {n, pow(pool, rat_poly_to_expr(pool, k, r->den.span()), pool.intern_integer(std::int64_t{-1}))});
  const ExprId value = sums_simplify(pool, mul(pool, {t, rexpr}));
  return sums_one_step("gosper_indefinite", t, value);
}

}  // namespace

std::expected<SumResult, SumError> sum_indefinite(const ExprPool& pool, ExprId t, ExprId k) {
  pending_budget_error_slot().reset();
  return sums_indefinite_core(pool, t, k);
}

std::expected<SumResult, SumError> sum_definite(const ExprPool& pool, ExprId t, ExprId k, ExprId lo, ExprId hi) {
  pending_budget_error_slot().reset();
  const ExprId inf = pos_infinity(pool);
  if (hi == inf) {
    if (auto v = special_sum(pool, t, k, lo, hi)) return sums_one_step("basel_zeta_even", t, *v);
    return std::unexpected(SumError::not_gosper_summable());
  }
  auto g = sums_indefinite_core(pool, t, k);
  if (!g) {
    if (summation_stopped() || lo == inf) return std::unexpected(g.error());
    if (auto geo = sums_geometric(pool, t, k, lo, hi)) return std::move(*geo);
    return std::unexpected(g.error());
  }
  const ExprId gval = g->value;
  const ExprId h = sums_simplify(pool, add(pool, {hi, pool.intern_integer(std::int64_t{1})}));
  auto upper = sums_simplified_at(pool, gval, k, h);
  if (!upper) return std::unexpected(sums_stopped_error());
  auto lower = sums_simplified_at(pool, gval, k, lo);
  if (!lower) return std::unexpected(sums_stopped_error());
  const auto lo_v = sums_i64_literal(pool, lo), hi_v = sums_i64_literal(pool, hi);
  if (lo_v && hi_v && *lo_v <= *hi_v)
    if (auto err = sums_summand_pole_check(pool, t, k, *lo_v, *hi_v)) return std::unexpected(std::move(*err));
  const ExprId v = sums_simplify(pool, add(pool, {*upper, mul(pool, {*lower, pool.intern_integer(std::int64_t{-1})})}));
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  if (has_zero_to_negative_power(pool, v))
    return std::unexpected(SumError::bound_substitution(
        "the antidifference has a pole inside the summation range (telescoping gave " + fmt_expr(pool, v) +
        ", which contains a division by zero) \u2014 a term of the sum is undefined for some integer between the "
        "bounds, so the telescoped difference G(hi+1) - G(lo) is not the sum"));
  return sums_one_step("gosper_definite_telescope", t, v);
}

}  // namespace talvoro
