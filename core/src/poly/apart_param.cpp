/*
 * Decomposes a rational function of one variable whose coefficients may hold other symbols,
 * treated as parameters, so all coefficient arithmetic is in rational functions of those
 * parameters. The expression becomes N/D, both are divided by D's leading coefficient, and
 * division splits off the polynomial part. The remainder is split over the prime powers of D, and
 * each share is expanded in powers of its factor. Along the way one list gathers the parameter
 * polynomials that the steps divided by, and a running sum rebuilds the numerator. The result is
 * returned only if that sum equals the numerator.
 */
#include "poly/apart_param.hpp"

#include <algorithm>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/param_poly.hpp"

namespace talvoro {

namespace {

using K = ApartError::Kind;

// Bounds the degree in the main variable of both numerator and denominator, checked after
// conversion and before the coefficient vectors are built.
constexpr std::uint32_t kMaxParametricDegree = 16;

// The largest expansion the decomposition takes on: beyond it the input is refused unexpanded
// (its expansion alone could run for minutes or exhaust memory, and a decomposition needs
// degree ≤ 16 in the variable after cancellation anyway).


std::uint32_t degree_in_var(const MultiPoly& p) {
  // Position 0 of an exponent vector belongs to the main variable, and an empty vector is the
  // constant term. The zero polynomial also gives 0, so callers test for zero separately.
  std::uint32_t d = 0;
  for (const auto& [e, c] : p.terms) d = std::max(d, e.empty() ? 0u : e[0]);
  return d;
}

// True for the zero polynomial too, since it has no terms to object.
bool is_constant_poly(const MultiPoly& g) {
  for (const auto& [e, c] : g.terms)
    for (std::uint32_t v : e)
      if (v != 0) return false;
  return true;
}

// Recognises 1 only in its trimmed form, where the constant term has an empty exponent vector.
bool is_one_constant(const MultiPoly& d) {
  return d.terms.size() == 1 && d.terms.begin()->first.empty() && d.terms.begin()->second == BigInt(1);
}

// The side conditions the denominators of the coefficients call for: their irreducible factors
// over Z, lifted to [var, params...], without constants and without the factors of the input's own
// denominator, each with its greatest term positive, each once. A denominator FLINT cannot factor
// is kept whole; a budget stop of the factorisation is the error.
std::expected<void, ApartError> record_denominator_conditions(const ParamUniPoly& coeffs, const IdList& gens,
                                                              const MultiPoly& input_den, std::vector<MultiPoly>& acc) {
  for (const RationalFunction& c : coeffs) {
    const MultiPoly& d = c.denom;
    if (d.terms.empty() || is_one_constant(d)) continue;
    MultiPoly lifted{gens, {}};
    for (const auto& [e, v] : d.terms) {
      ExpVec le;
      // A coefficient's denominator knows only the parameters, so a 0 is put in front for the main
      // variable: [2, 1] becomes [0, 2, 1]. Trailing zeros then go, so that constants end up as
      // the empty vector and equal polynomials have equal keys.
      if (!e.empty()) {
        le.push_back(0);
        for (std::uint32_t x : e) le.push_back(x);
      }
      while (!le.empty() && le.back() == 0) le.pop_back();
      lifted.terms.emplace(std::move(le), v);
    }
    std::vector<MultiPoly> factors;
    if (auto f = MultiPoly::factor_z(lifted)) {
      // The multiplicity is dropped, because g^m is nonzero exactly when g is.
      for (auto& [g, m] : f->second) factors.push_back(std::move(g));
    } else if (std::optional<BudgetError> parked = take_pending_budget_error()) {
      return std::unexpected(ApartError(*parked));
    } else {
      factors.push_back(std::move(lifted));
    }
    for (MultiPoly& g : factors) {
      if (is_constant_poly(g)) continue;
      // Such a factor is already nonzero wherever the input itself is defined, so it adds no
      // condition.
      if (MultiPoly::divides(input_den, g)) continue;
      // The sign must be fixed before the duplicate test below, or a - b and b - a would be
      // recorded as two conditions.
      if (!g.terms.empty() && g.terms.rbegin()->second.sign() < 0) g = MultiPoly::neg(std::move(g));
      const bool seen = std::any_of(acc.begin(), acc.end(), [&](const MultiPoly& h) {
        return h.vars == g.vars && h.terms == g.terms;
      });
      if (!seen) acc.push_back(std::move(g));
    }
  }
  return {};
}

// The numerators A_i of R over the coprime prime powers P_i, with R/ΠP = Σ A_i/P_i.
std::expected<std::vector<ParamUniPoly>, ApartError> split_over_factors(const ParamUniPoly& r,
                                                                        const std::vector<ParamUniPoly>& powers,
                                                                        const IdList& params) {
  // Needs pairwise coprime powers and deg R below the degree of their product; the last numerator
  // is never reduced and relies on this.
  const std::size_t n = powers.size();
  std::vector<ParamUniPoly> out;
  if (n == 0) return out;
  if (n == 1) {
    auto a = param_poly_rem(r, powers[0], params);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
    return out;
  }
  // Before step i, running is the numerator still to be split over P_i·…·P_(n-1). With R = 1, P_0
  // = x and P_1 = x + 1, the first step gives A_0 = 1 and leaves (1 - (x + 1))/x = -1, so 1/(x(x +
  // 1)) = 1/x - 1/(x + 1).
  ParamUniPoly running = r;
  const ParamUniPoly one{rf_one(params)};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    ParamUniPoly qi = one;
    for (std::size_t j = i + 1; j < n; ++j) {
      auto m = param_poly_mul(qi, powers[j], params);
      if (!m) return std::unexpected(m.error());
      qi = std::move(*m);
    }
    // Extended Euclid on P_i and Q_i; only the cofactor t of Q_i is needed.
    ParamUniPoly a = powers[i], b = qi;
    // The loop keeps a ≡ t_prev·Q_i and b ≡ t_cur·Q_i modulo P_i, starting from P_i ≡ 0 and Q_i ≡
    // 1·Q_i. When b reaches zero, a is the gcd, a nonzero constant for coprime inputs.
    ParamUniPoly t_prev, t_cur = one;
    while (!param_poly_trim(b).empty()) {
      if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
      auto d = param_poly_divmod(a, b, params);
      if (!d) return std::unexpected(d.error());
      auto qt = param_poly_mul(d->quo, t_cur, params);
      if (!qt) return std::unexpected(qt.error());
      auto t_new = param_poly_sub(t_prev, *qt, params);
      if (!t_new) return std::unexpected(t_new.error());
      a = std::move(b);
      b = std::move(d->rem);
      t_prev = std::move(t_cur);
      t_cur = std::move(*t_new);
    }
    a = param_poly_trim(std::move(a));
    if (!a.empty()) {
      // Dividing by that constant turns t_prev into the inverse of Q_i modulo P_i. The trim above
      // makes back() the leading coefficient.
      auto inv = rf_div_nonzero(rf_one(params), a.back());
      if (!inv) return std::unexpected(inv.error());
      auto scaled = param_poly_scale(t_prev, *inv);
      if (!scaled) return std::unexpected(scaled.error());
      t_prev = std::move(*scaled);
    }
    auto rt = param_poly_mul(running, t_prev, params);
    if (!rt) return std::unexpected(rt.error());
    auto ai = param_poly_rem(*rt, powers[i], params);
    if (!ai) return std::unexpected(ai.error());
    auto aq = param_poly_mul(*ai, qi, params);
    if (!aq) return std::unexpected(aq.error());
    auto diff = param_poly_sub(running, *aq, params);
    if (!diff) return std::unexpected(diff.error());
    // The division is exact because A_i·Q_i ≡ running modulo P_i. It also brings the degree of
    // running below that of Q_i, which keeps the precondition for the next step.
    auto next = param_poly_exact_div(*diff, powers[i], params);
    if (!next) return std::unexpected(next.error());
    running = std::move(*next);
    out.push_back(std::move(*ai));
  }
  out.push_back(std::move(running));
  return out;
}

}  // namespace

std::expected<ParametricApart, ApartError> apart_parametric(const ExprPool& pool, ExprId e, ExprId var) {
  RefusedAllocationScope refusals;
  // The conversion's largest expansion must fit memory and the budget (a refusal is the budget's
  // error) and the fixed cap of this decomposition (a refusal is "not a rational function").
  const double estimate = expansion_size_estimate(pool, e);
  // Only estimates from 2^20 up are put to the memory check. Doubles near or above 2^64 cannot be
  // converted to a 64-bit integer, so they saturate to its maximum.
  if (estimate >= 1048576.0 &&
      !allocation_fits(estimate < 1.8e19 ? static_cast<std::uint64_t>(estimate) : ~std::uint64_t{0}))
    return std::unexpected(ApartError(refused_allocation().value_or(BudgetError(BudgetError::Cancelled{}))));
  if (estimate > kApartMaxExpansionBytes) return std::unexpected(K::NotRationalFunction);
  auto conv = rational_function_from_expr(pool, e, IdList{var});
  if (!conv) {
    // A conversion stopped by the budget or cancellation, or refused by a memory check, is
    // reported as such.
    return std::unexpected(apart_not_rational());
  }
  const IdList& gens = conv->second;
  const IdList params(gens.begin() + 1, gens.end());
  // A generator such as sin(x) would pass as a constant coefficient while depending on x, so the
  // input is refused.
  for (ExprId p : params)
    if (occurs_in(pool, p, var)) return std::unexpected(K::NotRationalFunction);
  const MultiPoly& n_in = conv->first.numer;
  const MultiPoly& d_in = conv->first.denom;
  if (d_in.terms.empty()) return std::unexpected(K::ZeroDenominator);
  if (degree_in_var(d_in) > kMaxParametricDegree || degree_in_var(n_in) > kMaxParametricDegree)
    return std::unexpected(K::NotRationalFunction);

  auto nd = param_poly_from_multipoly(n_in, params);
  if (!nd) return std::unexpected(nd.error());
  auto dd = param_poly_from_multipoly(d_in, params);
  if (!dd) return std::unexpected(dd.error());
  if (param_poly_degree(*dd) < 0) return std::unexpected(K::ZeroDenominator);

  std::vector<MultiPoly> conditions;
  // Both parts are divided by the leading coefficient, which leaves the fraction unchanged: 1/(a·x
  // + 1) becomes (1/a)/(x + 1/a). The new form fails at a = 0 though the input does not, which is
  // why the coefficients of n1 are scanned for conditions.
  auto inv = rf_div_nonzero(rf_one(params), (*dd)[static_cast<std::size_t>(param_poly_degree(*dd))]);
  if (!inv) return std::unexpected(inv.error());
  auto n1 = param_poly_scale(*nd, *inv);
  if (!n1) return std::unexpected(n1.error());
  auto d1 = param_poly_monic(*dd, params);
  if (!d1) return std::unexpected(d1.error());
  if (auto r = record_denominator_conditions(*n1, gens, d_in, conditions); !r) return std::unexpected(r.error());

  ExprId value = 0;
  // The denominator is free of the variable, so after scaling it is 1 and n1 is already the
  // answer.
  if (param_poly_degree(*d1) == 0) {
    value = param_poly_to_expr(*n1, var, pool);
  } else {
    auto qr = param_poly_divmod(*n1, *d1, params);
    if (!qr) return std::unexpected(qr.error());
    if (auto r = record_denominator_conditions(qr->quo, gens, d_in, conditions); !r) return std::unexpected(r.error());
    IdList terms;
    if (!qr->quo.empty()) terms.push_back(param_poly_to_expr(qr->quo, var, pool));
    // Starts the sum that has to rebuild n1: the polynomial part times d1, to which each fraction
    // later adds its numerator times d1 over its own denominator.
    auto check = param_poly_mul(qr->quo, *d1, params);
    if (!check) return std::unexpected(check.error());
    ParamUniPoly sum = std::move(*check);

    if (!qr->rem.empty()) {
      // The integer polynomial d_in is factored rather than d1, whose coefficients may be
      // fractions in the parameters.
      auto fac = MultiPoly::factor_z(d_in);
      if (!fac) return std::unexpected(apart_factor_failure());
      struct Block {
        ParamUniPoly f;
        std::uint32_t m;
        ExprId expr;
      };
      std::vector<Block> blocks;
      for (const auto& [f, m] : fac->second) {
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        // A factor in the parameters alone is a unit among the coefficients and was already
        // absorbed when d1 was made monic.
        if (degree_in_var(f) == 0) continue;
        auto dense = param_poly_from_multipoly(f, params);
        if (!dense) return std::unexpected(dense.error());
        auto monic = param_poly_monic(*dense, params);
        if (!monic) return std::unexpected(monic.error());
        if (auto r = record_denominator_conditions(*monic, gens, d_in, conditions); !r)
          return std::unexpected(r.error());
        blocks.push_back({std::move(*monic), m, 0});
      }
      if (blocks.empty()) return std::unexpected(K::FactorizationFailed);
      std::vector<ParamUniPoly> powers;
      for (const Block& b : blocks) {
        // powers[i] belongs to blocks[i]. All are monic, so their product is d1 itself with no
        // constant left over.
        auto p = param_poly_pow(b.f, b.m, params);
        if (!p) return std::unexpected(p.error());
        powers.push_back(std::move(*p));
      }
      auto numerators = split_over_factors(qr->rem, powers, params);
      if (!numerators) return std::unexpected(numerators.error());
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        Block& b = blocks[i];
        auto ci = param_poly_exact_div(*d1, powers[i], params);
        if (!ci) return std::unexpected(ci.error());
        // Digit j is the numerator over f^(j+1). For x/(x + 1)^2, x = 1·(x + 1) - 1 gives digits 1
        // and -1, hence 1/(x + 1) - 1/(x + 1)^2.
        auto digits = factor_adic_expansion((*numerators)[i], b.f, b.m, params);
        if (!digits) return std::unexpected(digits.error());
        const ExprId fexpr = param_poly_to_expr(b.f, var, pool);
        for (std::uint32_t j = 0; j < b.m; ++j) {
          const ParamUniPoly& rj = (*digits)[j];
          if (rj.empty()) continue;
          if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
          if (auto r = record_denominator_conditions(rj, gens, d_in, conditions); !r) return std::unexpected(r.error());
          // Since ci is d1/f^m, multiplying by f^(m-1-j) gives d1/f^(j+1), the weight of this
          // fraction in the sum.
          auto fp = param_poly_pow(b.f, b.m - 1 - j, params);
          if (!fp) return std::unexpected(fp.error());
          auto t1 = param_poly_mul(rj, *ci, params);
          if (!t1) return std::unexpected(t1.error());
          auto t2 = param_poly_mul(*t1, *fp, params);
          if (!t2) return std::unexpected(t2.error());
          auto s = param_poly_add(sum, *t2, params);
          if (!s) return std::unexpected(s.error());
          sum = std::move(*s);
          const ExprId rexpr = param_poly_to_expr(rj, var, pool);
          const ExprId power = pow(pool, fexpr, expr_from_i64(pool, -static_cast<std::int64_t>(j) - 1));
          terms.push_back(rexpr == expr_from_i64(pool, 1) ? power : mul(pool, {rexpr, power}));
        }
      }
    }
    // Compares exact coefficients, so a wrong factorisation or split ends in an error instead of a
    // wrong answer.
    auto same = param_poly_equal(sum, *n1, params);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(K::FactorizationFailed);
    if (terms.empty())
      value = expr_from_i64(pool, 0);
    else if (terms.size() == 1)
      value = terms[0];
    else
      value = add(pool, std::move(terms));
  }
  ParametricApart out;
  out.value = value;
  // The conditions accompany the value: each listed polynomial must be nonzero for the
  // decomposition to hold as written.
  for (const MultiPoly& g : conditions) out.side_conditions.push_back({MultiPoly::to_expr(g, pool)});
  return out;
}

}  // namespace talvoro
