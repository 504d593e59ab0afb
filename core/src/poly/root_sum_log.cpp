/*
 * Recognises a root sum of logarithms in an expression tree and sums a polynomial over the roots
 * of another in exact rational arithmetic. A bivariate polynomial is held as a vector indexed by
 * the power of x, each entry a polynomial in t. The recursive conversion builds these from the
 * tree with the add and multiply helpers, which return trimmed results, and gives up with none on
 * an unsupported node or a stop. The shape reader applies it to the logarithm's argument and to
 * each other factor, then reduces both results modulo r. The summation at the end is independent
 * of the tree code.
 */
#include "poly/root_sum_log.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

bool rsl_checkpoint() { return !is_cancelled() && budget_tick().has_value(); }

using RslBivariate = std::vector<RatUniPoly>;

// Keeps zero as the empty vector and the last entry nonzero, so size() − 1 is the degree in x.
RslBivariate rsl_trim(RslBivariate p) {
  for (RatUniPoly& c : p) c = qpoly_trim(std::move(c));
  while (!p.empty() && qpoly_is_zero(p.back())) p.pop_back();
  return p;
}

RslBivariate rsl_add(const RslBivariate& a, const RslBivariate& b) {
  RslBivariate out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = qpoly_add(i < a.size() ? a[i] : RatUniPoly(), i < b.size() ? b[i] : RatUniPoly());
  return rsl_trim(std::move(out));
}

RslBivariate rsl_mul(const RslBivariate& a, const RslBivariate& b) {
  // Besides being the zero product, this keeps the size below from wrapping when both operands are
  // empty.
  if (a.empty() || b.empty()) return {};
  RslBivariate out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = qpoly_add(out[i + j], qpoly_mul(a[i], b[j]));
  return rsl_trim(std::move(out));
}

RslBivariate rsl_one() { return RslBivariate{RatUniPoly::constant(BigRat::from_i64(1))}; }

// e as a polynomial in x whose coefficients are polynomials in t; none for anything else.
std::optional<RslBivariate> rsl_bivariate(const ExprPool& pool, ExprId e, ExprId x, ExprId t, int depth) {
  if (depth > 256 || !rsl_checkpoint()) return std::nullopt;
  if (e == x) return RslBivariate{RatUniPoly(), RatUniPoly::constant(BigRat::from_i64(1))};
  if (e == t) return RslBivariate{RatUniPoly::x()};
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: {
      std::optional<BigRat> q = expr_as_rational(pool, e);
      if (!q) return std::nullopt;
      return rsl_trim(RslBivariate{RatUniPoly::constant(*q)});
    }
    case NodeKind::Add: {
      RslBivariate acc;
      for (ExprId c : pool.args(e)) {
        auto p = rsl_bivariate(pool, c, x, t, depth + 1);
        if (!p) return std::nullopt;
        acc = rsl_add(acc, *p);
      }
      return acc;
    }
    case NodeKind::Mul: {
      RslBivariate acc = rsl_one();
      for (ExprId c : pool.args(e)) {
        auto p = rsl_bivariate(pool, c, x, t, depth + 1);
        if (!p) return std::nullopt;
        acc = rsl_mul(acc, *p);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      std::optional<BigRat> n = expr_as_rational(pool, ex);
      // The sign and the cap of 64 are checked before mpz_get_ui, so the conversion is exact and
      // the loop multiplies at most 64 times.
      if (!n || n->sign() < 0 || mpz_cmp_ui(mpq_numref(n->get()), 64) > 0) return std::nullopt;
      auto base = rsl_bivariate(pool, pool.pow_base(e), x, t, depth + 1);
      if (!base) return std::nullopt;
      RslBivariate acc = rsl_one();
      for (unsigned long k = mpz_get_ui(mpq_numref(n->get())); k > 0; --k) {
        if (!rsl_checkpoint()) return std::nullopt;
        acc = rsl_mul(acc, *base);
      }
      return acc;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<RootSumLog> root_sum_log_shape(const ExprPool& pool, ExprId rs, ExprId x) {
  if (pool.kind(rs) != NodeKind::RootSum) return std::nullopt;
  const ExprId t = pool.root_sum_var(rs), body = pool.root_sum_body(rs);
  // The sum binds t, so x must be a different symbol, and r may not depend on x.
  if (pool.kind(t) != NodeKind::Symbol || t == x || occurs_in(pool, pool.root_sum_poly(rs), x)) return std::nullopt;
  std::optional<RatUniPoly> r = expr_to_qpoly(pool, pool.root_sum_poly(rs), t);
  if (!r || qpoly_degree(*r) < 1) return std::nullopt;
  RootSumLog out{qpoly_monic(*r), {}, {}, t};
  // A common factor of r and its derivative means a repeated root.
  if (qpoly_degree(qpoly_gcd(out.r, qpoly_derivative(out.r))) > 0) return std::nullopt;
  // The body: one factor log(g) with x in g, the others polynomials in t.
  std::optional<ExprId> arg;
  RslBivariate c = rsl_one();
  const std::span<const ExprId> factors =
      pool.kind(body) == NodeKind::Mul ? pool.args(body) : std::span<const ExprId>(&body, 1);
  for (ExprId f : factors) {
    // A logarithm free of x is not taken here; it falls through to rsl_bivariate, which rejects
    // function nodes.
    if (pool.kind(f) == NodeKind::Func && pool.func_name(f) == "log" && pool.arity(f) == 1 &&
        occurs_in(pool, pool.args(f)[0], x)) {
      if (arg) return std::nullopt;
      arg = pool.args(f)[0];
      continue;
    }
    if (occurs_in(pool, f, x)) return std::nullopt;
    auto p = rsl_bivariate(pool, f, x, t, 0);
    if (!p) return std::nullopt;
    c = rsl_mul(c, *p);
  }
  if (!arg || c.size() > 1) return std::nullopt;
  auto g = rsl_bivariate(pool, *arg, x, t, 0);
  if (!g) return std::nullopt;
  // Reduction leaves the values at the roots of r unchanged: with r = t² − 2, c = t² becomes 2.
  out.c = c.empty() ? RatUniPoly() : qpoly_rem(c[0], out.r);
  for (RatUniPoly& k : *g) k = qpoly_rem(k, out.r);
  // Trimmed again because a leading coefficient divisible by r has just become zero, which can
  // lower the degree in x.
  out.g = rsl_trim(std::move(*g));
  if (out.g.size() < 2) return std::nullopt;
  return out;
}

// Sums c_k·p_k, so no root is ever computed. For r = t² − 3t + 2 and c = t²: p_0 = 2, p_1 = 3, p_2
// = −(2·2 − 3·3) = 5, which is 1² + 2².
BigRat root_sum_of_polynomial(const RatUniPoly& r, const RatUniPoly& c) {
  const std::int64_t m = qpoly_degree(r);
  const std::int64_t n = qpoly_degree(c);
  if (m < 1 || n < 0) return BigRat();
  // p_k = Σ ρ^k: p_0 = m, and with r = t^m + Σ_{i<m} r_i t^i (made monic),
  // p_k = −(k·r_{m−k} + Σ_{i=1}^{k−1} r_{m−i}·p_{k−i}) for k ≤ m, p_k = −Σ_{i=1}^{m} r_{m−i}·p_{k−i} past m.
  const RatUniPoly rm = qpoly_monic(r);
  std::vector<BigRat> ps(static_cast<std::size_t>(n + 1));
  ps[0] = BigRat::from_i64(m);
  for (std::int64_t k = 1; k <= n; ++k) {
    BigRat acc;
    if (k <= m) acc = BigRat::from_i64(k) * qpoly_coeff(rm, m - k);
    // Stopping at k − 1 leaves out p_0, whose place the k·r_{m−k} term takes while k ≤ m.
    for (std::int64_t i = 1; i <= std::min(k - 1, m); ++i)
      acc = acc + qpoly_coeff(rm, m - i) * ps[static_cast<std::size_t>(k - i)];
    mpq_neg(acc.get(), acc.get());
    ps[static_cast<std::size_t>(k)] = std::move(acc);
  }
  BigRat total;
  for (std::int64_t k = 0; k <= n; ++k) total = total + qpoly_coeff(c, k) * ps[static_cast<std::size_t>(k)];
  return total;
}

}  // namespace talvoro
