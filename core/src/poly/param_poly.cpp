/*
 * Arithmetic on univariate polynomials whose coefficients are rational functions in a list of
 * parameters. A polynomial is a dense vector in which index i holds the coefficient of the i-th
 * power. The arithmetic trims its results, so zero is the empty vector and the last entry is the
 * leading coefficient. Coefficient errors travel up through std::expected, and the multiplication
 * and division loops also stop on cancellation or a spent budget. Division with remainder carries
 * the exact quotient and the expansion in powers of a factor, while the last two functions convert
 * from MultiPoly and to expressions.
 */
#include "poly/param_poly.hpp"

#include <algorithm>

#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel.hpp"

namespace talvoro {

namespace {

using K = ApartError::Kind;

// Cancellation is looked at before a budget tick is spent. Multiplication runs this once per
// nonzero row and division once per elimination step, not per coefficient operation.
std::expected<void, ApartError> checkpoint() {
  if (is_cancelled()) return std::unexpected(ApartError(BudgetError(BudgetError::Cancelled{})));
  if (auto t = budget_tick(); !t) return std::unexpected(ApartError(t.error()));
  return {};
}

// This and the two wrappers below turn a failed operation into one ApartError, so combine can take
// them interchangeably.
std::expected<RationalFunction, ApartError> rf_add(const RationalFunction& a, const RationalFunction& b) {
  auto r = RationalFunction::add(a, b);
  if (!r) return std::unexpected(apart_not_rational());
  return std::move(*r);
}
std::expected<RationalFunction, ApartError> rf_sub(const RationalFunction& a, const RationalFunction& b) {
  auto r = RationalFunction::sub(a, b);
  if (!r) return std::unexpected(apart_not_rational());
  return std::move(*r);
}
std::expected<RationalFunction, ApartError> rf_mul(const RationalFunction& a, const RationalFunction& b) {
  auto r = RationalFunction::mul(a, b);
  if (!r) return std::unexpected(apart_not_rational());
  return std::move(*r);
}

// A constant has the empty exponent vector as its only key, so one term with that key and the
// value 1 is exactly the polynomial 1.
bool is_one_constant_poly(const MultiPoly& d) {
  return d.terms.size() == 1 && d.terms.begin()->first.empty() && d.terms.begin()->second == BigInt(1);
}

}  // namespace

// Zero is stored as 0/1, with a proper denominator over the same parameters, so it can enter the
// coefficient arithmetic like any other value.
RationalFunction rf_zero(const IdList& params) {
  return RationalFunction{MultiPoly{params, {}}, MultiPoly::constant(params, 1)};
}

RationalFunction rf_one(const IdList& params) {
  return RationalFunction{MultiPoly::constant(params, 1), MultiPoly::constant(params, 1)};
}

// A zero divisor is caught first so that it gets its own error kind instead of the general one for
// a failed division.
std::expected<RationalFunction, ApartError> rf_div_nonzero(const RationalFunction& a, const RationalFunction& b) {
  if (b.is_zero()) return std::unexpected(K::ZeroDenominator);
  auto r = RationalFunction::div(a, b);
  if (!r) return std::unexpected(apart_not_rational());
  return std::move(*r);
}

// Scans down from the top, so trailing zeros do not count: [1, 0, 0] has degree 0. The zero
// polynomial has degree -1, whether empty or filled with zeros.
std::int64_t param_poly_degree(const ParamUniPoly& p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (!p[i].is_zero()) return static_cast<std::int64_t>(i);
  return -1;
}

// The size becomes degree + 1, which is 0 for the zero polynomial. It can only shrink, so the fill
// value is never inserted.
ParamUniPoly param_poly_trim(ParamUniPoly p) {
  p.resize(static_cast<std::size_t>(param_poly_degree(p) + 1), RationalFunction{});
  return p;
}

// The trim matters when c is zero: all products vanish and the result is the empty vector.
std::expected<ParamUniPoly, ApartError> param_poly_scale(const ParamUniPoly& p, const RationalFunction& c) {
  ParamUniPoly out;
  out.reserve(p.size());
  for (const RationalFunction& a : p) {
    auto r = rf_mul(a, c);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return param_poly_trim(std::move(out));
}

// Multiplies by the inverse of the leading coefficient: 2x + 4 is scaled by 1/2 to x + 2. Zero has
// no leading coefficient and stays empty.
std::expected<ParamUniPoly, ApartError> param_poly_monic(const ParamUniPoly& p, const IdList& params) {
  const std::int64_t d = param_poly_degree(p);
  if (d < 0) return ParamUniPoly{};
  auto inv = rf_div_nonzero(rf_one(params), p[static_cast<std::size_t>(d)]);
  if (!inv) return std::unexpected(inv.error());
  return param_poly_scale(p, *inv);
}

namespace {

// Applies op power by power, padding the shorter operand with zeros. Leading terms may cancel,
// hence the trim: (x^2 + 1) - x^2 gives [1, 0, 0] and then [1].
template <class Op>
std::expected<ParamUniPoly, ApartError> combine(const ParamUniPoly& a, const ParamUniPoly& b, const IdList& params,
                                                Op op) {
  const std::size_t n = std::max(a.size(), b.size());
  ParamUniPoly out;
  out.reserve(n);
  const RationalFunction zero = rf_zero(params);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = op(i < a.size() ? a[i] : zero, i < b.size() ? b[i] : zero);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return param_poly_trim(std::move(out));
}

}  // namespace

std::expected<ParamUniPoly, ApartError> param_poly_add(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params) {
  return combine(a, b, params, rf_add);
}

std::expected<ParamUniPoly, ApartError> param_poly_sub(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params) {
  return combine(a, b, params, rf_sub);
}

std::expected<ParamUniPoly, ApartError> param_poly_mul(const ParamUniPoly& a_in, const ParamUniPoly& b_in,
                                                       const IdList& params) {
  const ParamUniPoly a = param_poly_trim(a_in), b = param_poly_trim(b_in);
  // Must precede the size computation below, which would wrap around for two empty operands.
  if (a.empty() || b.empty()) return ParamUniPoly{};
  // Degrees add, so sizes 3 and 2 (degrees 2 and 1) need 4 entries.
  ParamUniPoly out(a.size() + b.size() - 1, rf_zero(params));
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_zero()) continue;
    if (auto c = checkpoint(); !c) return std::unexpected(c.error());
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (b[j].is_zero()) continue;
      auto t = rf_mul(a[i], b[j]);
      if (!t) return std::unexpected(t.error());
      auto s = rf_add(out[i + j], *t);
      if (!s) return std::unexpected(s.error());
      out[i + j] = std::move(*s);
    }
  }
  return param_poly_trim(std::move(out));
}

// Long division, giving a = quo * b + rem with rem of lower degree than b. For x^2 + 1 by x - 1,
// the first step takes x and leaves x + 1, the second takes 1 and leaves 2, so quo is x + 1 and
// rem is 2.
std::expected<ParamDivMod, ApartError> param_poly_divmod(const ParamUniPoly& a, const ParamUniPoly& b_in,
                                                         const IdList& params) {
  const ParamUniPoly b = param_poly_trim(b_in);
  const std::int64_t db = param_poly_degree(b);
  if (db < 0) return std::unexpected(K::ZeroDenominator);
  ParamUniPoly r = param_poly_trim(a);
  // Also covers a zero dividend, whose degree is -1. Past this point the quotient has at least one
  // entry.
  if (param_poly_degree(r) < db) return ParamDivMod{{}, std::move(r)};
  // The leading coefficient is inverted once; each step then needs only a multiplication to find
  // its quotient term.
  auto inv = rf_div_nonzero(rf_one(params), b.back());
  if (!inv) return std::unexpected(inv.error());
  ParamUniPoly q(static_cast<std::size_t>(param_poly_degree(r) - db + 1), rf_zero(params));
  for (std::int64_t x = param_poly_degree(r); x >= db; x = param_poly_degree(r)) {
    if (auto c = checkpoint(); !c) return std::unexpected(c.error());
    const auto X = static_cast<std::size_t>(x), D = static_cast<std::size_t>(db);
    auto c = rf_mul(r[X], *inv);
    if (!c) return std::unexpected(c.error());
    auto qs = rf_add(q[X - D], *c);
    if (!qs) return std::unexpected(qs.error());
    q[X - D] = std::move(*qs);
    for (std::size_t i = 0; i < D; ++i) {
      auto t = rf_mul(*c, b[i]);
      if (!t) return std::unexpected(t.error());
      auto s = rf_sub(r[X - D + i], *t);
      if (!s) return std::unexpected(s.error());
      r[X - D + i] = std::move(*s);
    }
    // The leading entry is set to zero rather than computed, so the degree falls in every pass and
    // the loop ends.
    r[X] = rf_zero(params);
    r = param_poly_trim(std::move(r));
  }
  return ParamDivMod{param_poly_trim(std::move(q)), std::move(r)};
}

std::expected<ParamUniPoly, ApartError> param_poly_rem(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params) {
  auto d = param_poly_divmod(a, b, params);
  if (!d) return std::unexpected(d.error());
  return std::move(d->rem);
}

// A nonzero remainder is an error here, not a result to be dropped.
std::expected<ParamUniPoly, ApartError> param_poly_exact_div(const ParamUniPoly& a, const ParamUniPoly& b,
                                                             const IdList& params) {
  auto d = param_poly_divmod(a, b, params);
  if (!d) return std::unexpected(d.error());
  if (!d->rem.empty()) return std::unexpected(K::FactorizationFailed);
  return std::move(d->quo);
}

// Tests whether the difference trims to nothing, so trailing zeros in either operand make no
// difference.
std::expected<bool, ApartError> param_poly_equal(const ParamUniPoly& a, const ParamUniPoly& b, const IdList& params) {
  auto d = param_poly_sub(a, b, params);
  if (!d) return std::unexpected(d.error());
  return d->empty();
}

// Multiplies e times, starting from 1, so e = 0 gives 1 even for the zero polynomial.
std::expected<ParamUniPoly, ApartError> param_poly_pow(const ParamUniPoly& p, std::uint32_t e, const IdList& params) {
  ParamUniPoly acc{rf_one(params)};
  for (std::uint32_t i = 0; i < e; ++i) {
    auto r = param_poly_mul(acc, p, params);
    if (!r) return r;
    acc = std::move(*r);
  }
  return acc;
}

// Repeated division by f yields the digits of a in powers of f, lowest first. After the reversal,
// entry j is the numerator over f^(j+1) in a / f^m. For a = x, f = x + 1 and m = 2 the remainders
// are -1 and 1, returned as [1, -1]: x/(x+1)^2 = 1/(x+1) - 1/(x+1)^2. There are m digits even when
// some are zero, and a quotient left after m steps is dropped, so the expansion is complete only
// if a has lower degree than f^m.
std::expected<std::vector<ParamUniPoly>, ApartError> factor_adic_expansion(const ParamUniPoly& a,
                                                                           const ParamUniPoly& f, std::uint32_t m,
                                                                           const IdList& params) {
  std::vector<ParamUniPoly> digits;
  ParamUniPoly cur = param_poly_trim(a);
  for (std::uint32_t i = 0; i < m; ++i) {
    auto d = param_poly_divmod(cur, f, params);
    if (!d) return std::unexpected(d.error());
    digits.push_back(param_poly_trim(std::move(d->rem)));
    cur = param_poly_trim(std::move(d->quo));
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The first variable becomes the main one and the others must match params in order. Powers that
// do not occur still get a zero entry, keeping index and power equal; the zero polynomial gives a
// single zero entry, not an empty vector.
std::expected<ParamUniPoly, ApartError> param_poly_from_multipoly(const MultiPoly& poly, const IdList& params) {
  std::uint32_t top = 0;
  for (const auto& [e, c] : poly.terms) top = std::max(top, e.empty() ? 0u : e[0]);
  std::vector<MultiPoly> groups(std::size_t{top} + 1, MultiPoly{params, {}});
  for (const auto& [e, c] : poly.terms) {
    const std::uint32_t k = e.empty() ? 0 : e[0];
    ExpVec rest;
    for (std::size_t i = 1; i < e.size(); ++i) rest.push_back(e[i]);
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    // With parameter y, the term 3x^2y has key [2, 1] and lands in group 2 under key [1] with
    // coefficient 3.
    groups[k].terms.emplace(std::move(rest), c);
  }
  ParamUniPoly out;
  out.reserve(groups.size());
  for (MultiPoly& g : groups) {
    auto r = cancel_common_factor(std::move(g), MultiPoly::constant(params, 1));
    if (!r) return std::unexpected(apart_not_rational());
    out.push_back(RationalFunction{std::move(r->first), std::move(r->second)});
  }
  return out;
}

// Builds a sum from the constant term upward, leaving out zero coefficients, denominators of 1 and
// factors of 1.
ExprId param_poly_to_expr(const ParamUniPoly& p_in, ExprId var, const ExprPool& pool) {
  const ParamUniPoly p = param_poly_trim(p_in);
  if (p.empty()) return expr_from_i64(pool, 0);
  IdList terms;
  const ExprId one = expr_from_i64(pool, 1);
  for (std::size_t j = 0; j < p.size(); ++j) {
    if (p[j].is_zero()) continue;
    ExprId coeff = MultiPoly::to_expr(p[j].numer, pool);
    if (!is_one_constant_poly(p[j].denom)) {
      const ExprId inv = pow(pool, MultiPoly::to_expr(p[j].denom, pool), expr_from_i64(pool, -1));
      // A numerator of 1 leaves just the inverse, with no product around it.
      coeff = coeff == one ? inv : mul(pool, {coeff, inv});
    }
    if (j == 0) {
      terms.push_back(coeff);
      continue;
    }
    const ExprId power = j == 1 ? var : pow(pool, var, expr_from_i64(pool, static_cast<std::int64_t>(j)));
    terms.push_back(coeff == one ? power : mul(pool, {coeff, power}));
  }
  // The trimmed polynomial is nonzero here, so at least one term exists; a single one needs no
  // sum.
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

}  // namespace talvoro
