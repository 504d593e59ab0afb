#include "poly/refine_root.hpp"

#include <algorithm>
#include <map>

#include <gmp.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_poly.hpp"
#include "poly/closed_reading.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

Ball ball_from_rational_interval(const RationalInterval& iv, std::uint32_t p) {
  BigRat m;
  mpq_add(m.get(), iv.lo.get(), iv.hi.get());
  mpq_div_2exp(m.get(), m.get(), 1);
  BigFloat mid(p);
  mpfr_set_q(mid.get(), m.get(), MPFR_RNDZ);
  // The exact value of the rounded midpoint, and its distances to the two ends.
  BigRat mq;
  mpfr_get_q(mq.get(), mid.get());
  BigRat d1, d2;
  mpq_sub(d1.get(), mq.get(), iv.lo.get());
  mpq_sub(d2.get(), iv.hi.get(), mq.get());
  const BigRat& r = compare(d1, d2) >= 0 ? d1 : d2;
  BigFloat rad(p);
  if (r.sign() <= 0)
    mpfr_set_zero(rad.get(), 1);
  else
    mpfr_set_q(rad.get(), r.get(), MPFR_RNDU);
  return Ball(std::move(mid), std::move(rad), p);
}

std::expected<Ball, RealRootError> refine_root_interval(const FlintPoly& poly, const RationalInterval& iv_in,
                                                        std::uint32_t prec) {
  const std::uint32_t p = std::max<std::uint32_t>(53, prec);
  RationalInterval iv = iv_in;
  if (compare(iv.lo, iv.hi) > 0) std::swap(iv.lo, iv.hi);
  // The interval may come from another polynomial: it is enclosed only when it provably holds a
  // root of this one (a zero at a point, a sign change, or a positive Sturm count).
  int s_lo = int_poly_sign_at(poly, iv.lo);
  if (s_lo == 0) return ball_from_rational_interval({iv.lo, iv.lo}, p);
  if (iv.lo == iv.hi) return std::unexpected(RealRootError::not_isolating());
  const int s_hi = int_poly_sign_at(poly, iv.hi);
  if (s_hi == 0) return ball_from_rational_interval({iv.hi, iv.hi}, p);
  if (s_lo == s_hi) {
    // Even multiplicities leave no sign change: the interval stands when it holds a root.
    auto count = count_real_roots_in(poly, iv.lo, iv.hi);
    if (!count) return std::unexpected(RealRootError::budget(std::move(count.error())));
    if (*count == 0) return std::unexpected(RealRootError::not_isolating());
    return ball_from_rational_interval(iv, p);
  }

  BigRat eps;
  mpq_set_ui(eps.get(), 1, 1);
  mpq_div_2exp(eps.get(), eps.get(), p);
  std::uint32_t steps = p < 2046 ? 2 * p + 4 : 4096;
  BigRat width, mid;
  for (; steps > 0; --steps) {
    mpq_sub(width.get(), iv.hi.get(), iv.lo.get());
    if (compare(width, eps) <= 0 || is_cancelled()) break;
    mpq_add(mid.get(), iv.lo.get(), iv.hi.get());
    mpq_div_2exp(mid.get(), mid.get(), 1);
    const int s = int_poly_sign_at(poly, mid);
    if (s == 0) return ball_from_rational_interval({mid, mid}, p);
    if (s != s_lo) {
      iv.hi = mid;
    } else {
      iv.lo = mid;
      s_lo = s;
    }
  }
  return ball_from_rational_interval(iv, p);
}

namespace {

// refine_root_interval for a polynomial of two or three terms and large degree, from its terms.
std::expected<Ball, RealRootError> refine_sparse_root(const std::map<std::uint32_t, BigInt>& terms,
                                                      const RationalInterval& iv_in, std::uint32_t prec) {
  const std::uint32_t p = std::max<std::uint32_t>(53, prec);
  RationalInterval iv = iv_in;
  if (compare(iv.lo, iv.hi) > 0) std::swap(iv.lo, iv.hi);
  auto lo_sign = sparse_terms_sign_at(terms, iv.lo);
  if (!lo_sign) return std::unexpected(RealRootError::budget(lo_sign.error()));
  int s_lo = *lo_sign;
  if (s_lo == 0) return ball_from_rational_interval({iv.lo, iv.lo}, p);
  if (iv.lo == iv.hi) return std::unexpected(RealRootError::not_isolating());
  auto hi_sign = sparse_terms_sign_at(terms, iv.hi);
  if (!hi_sign) return std::unexpected(RealRootError::budget(hi_sign.error()));
  if (*hi_sign == 0) return ball_from_rational_interval({iv.hi, iv.hi}, p);
  if (s_lo == *hi_sign) {
    // No sign change: the interval stands when one of the isolated roots lies inside it.
    auto roots = sparse_terms_real_roots(terms);
    if (!roots) return std::unexpected(roots.error());
    for (const RationalInterval& r : *roots)
      if (compare(iv.lo, r.lo) <= 0 && compare(r.hi, iv.hi) <= 0) return ball_from_rational_interval(iv, p);
    return std::unexpected(RealRootError::not_isolating());
  }
  BigRat eps;
  mpq_set_ui(eps.get(), 1, 1);
  mpq_div_2exp(eps.get(), eps.get(), p);
  BigRat width, mid;
  for (std::uint32_t steps = p < 2046 ? 2 * p + 4 : 4096; steps > 0; --steps) {
    mpq_sub(width.get(), iv.hi.get(), iv.lo.get());
    if (compare(width, eps) <= 0) break;
    mpq_add(mid.get(), iv.lo.get(), iv.hi.get());
    mpq_div_2exp(mid.get(), mid.get(), 1);
    auto s = sparse_terms_sign_at(terms, mid);
    if (!s) return std::unexpected(RealRootError::budget(s.error()));
    if (*s == 0) return ball_from_rational_interval({mid, mid}, p);
    if (*s != s_lo) iv.hi = mid;
    else iv.lo = mid;
  }
  return ball_from_rational_interval(iv, p);
}

}  // namespace

std::expected<Ball, RealRootError> refine_root_of_expr(const ExprPool& pool, ExprId e, ExprId x,
                                                       const RationalInterval& iv, std::uint32_t prec) {
  // The polynomial is read as real_roots_of_expr reads it, so that its intervals refine here.
  pending_budget_error_slot().reset();
  e = read_closed_constants(pool, e);
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return std::unexpected(RealRootError::budget(*parked));
  if (std::optional<std::map<std::uint32_t, BigInt>> terms = sparse_root_terms(pool, e, x))
    return refine_sparse_root(*terms, iv, prec);
  auto u = unipoly::from_symbolic(pool, e, x);
  if (!u) return std::unexpected(RealRootError::not_polynomial(std::move(u.error())));
  return refine_root_interval(u->poly, iv, prec);
}

}  // namespace talvoro
