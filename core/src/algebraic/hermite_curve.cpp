// Hermite reduction on y^n = f in the integral basis w_i = y^i/d_i, where (S·w_i)′ =
// (S′ + m_i·S)·w_i. One step removes the highest multiple pole along V = P_k from the
// component b = A/(U·V^k): S = B/V^(k−1) with A ≡ B·U·(m_i·V − (k − 1)·V′) (mod V). The result is
// checked exactly: dG/dx + R = I in the field.
#include <algorithm>

#include "algebraic/integral_basis.hpp"
#include "integrate/integration_error.hpp"
#include "risch/field_poly.hpp"

namespace talvoro {

namespace {

RatFn hcurve_scale(const RatFn& r, const BigRat& c) { return ratfn_new(qpoly_scale(r.num, c), r.den); }

}  // namespace

RatUniPoly curve_qpoly_rem(const RatUniPoly& p, const RatUniPoly& m) {
  const RatUniPoly mt = qpoly_trim(m);
  if (qpoly_is_zero(mt)) return qpoly_trim(p);
  return qpoly_trim(qpoly_divrem(p, mt).rem);
}

// Each component keeps H′ + m·H + b = a·d: H collects the algebraic part while b shrinks to the
// remainder. Nothing comes back when the basis, an inverse mod V, the budget or one of the two
// closing checks fails.
std::optional<CurveHermite> hermite_reduce_curve(std::uint64_t n, const RatUniPoly& f, const RatFnPoly& integrand) {
  if (n < 2) return std::nullopt;
  auto basis = integral_basis(n, f);
  if (!basis) return std::nullopt;
  const AlgFnField field = algfn_field_new(n, f);
  const RatUniPoly fp = qpoly_derivative(f);
  // integral_basis has already refused a zero f, so this quotient is defined.
  const RatFn flog = ratfn_new(fp, f);  // f′/f
  CurveHermite out{RatFnPoly(n, ratfn_from_i64(0)), RatFnPoly(n, ratfn_from_i64(0))};
  for (std::uint64_t i = 0; i < n; ++i) {
    const RatFn a = i < integrand.size() ? ratfn_new(integrand[i].num, integrand[i].den) : ratfn_from_i64(0);
    if (ratfn_is_zero(a)) continue;
    const RatUniPoly d = (*basis)[i].size() > i ? (*basis)[i][i].den : qpoly_one();
    RatFn b = ratfn_mul(a, ratfn_from_qpoly(d));
    RatFn m = hcurve_scale(flog, BigRat::from_i64(static_cast<std::int64_t>(i), static_cast<std::int64_t>(n)));
    // For n = 2, f = x³ and i = 1, d is x and m = 3/(2x) − 1/x = 1/(2x).
    if (qpoly_degree(d) >= 1) m = ratfn_sub(m, ratfn_new(qpoly_derivative(d), d));
    RatFn H = ratfn_from_i64(0);
    // Bounds the passes; a multiple pole left when the loop ends is caught by the squarefree test
    // below.
    const std::int64_t cap = 4 * std::max<std::int64_t>(qpoly_degree(b.den), 0) + 7;
    for (std::int64_t step = 0; step <= cap; ++step) {
      if (!integration_budget_check()) return std::nullopt;
      const std::vector<RatUniPoly> parts = squarefree_parts(b.den);
      std::size_t k = 0;
      // The scan runs down from the highest multiplicity and stops at 2, so simple poles stay in
      // b, and k = 0 means no pole is multiple.
      for (std::size_t j = parts.size(); j >= 2; --j)
        if (qpoly_degree(parts[j - 1]) >= 1) {
          k = j;
          break;
        }
      if (k == 0) break;
      const RatUniPoly& V = parts[k - 1];
      const RatUniPoly Vk = qpoly_pow(V, static_cast<std::uint32_t>(k));
      const RatUniPoly U = qpoly_quo(b.den, Vk);
      auto u = qpoly_invmod(U, V);
      if (!u) return std::nullopt;
      const RatUniPoly t = curve_qpoly_rem(qpoly_mul(b.num, *u), V);
      // m has at most simple poles, so the factor V cancels those at its roots and w.den can be
      // inverted mod V. With n = 2, f = x, i = 1 and b = 1/x²: V = x, k = 2, w = 1/2 − 1 = −1/2, B
      // = −2, S = −2/x, and S′ + m·S = 1/x² clears b.
      const RatFn w = ratfn_sub(ratfn_mul(m, ratfn_from_qpoly(V)),
                                ratfn_from_qpoly(qpoly_scale(qpoly_derivative(V), BigRat::from_i64(static_cast<std::int64_t>(k) - 1))));
      auto wd = qpoly_invmod(w.den, V);
      if (!wd) return std::nullopt;
      const RatUniPoly wbar = curve_qpoly_rem(qpoly_mul(w.num, *wd), V);
      auto wi = qpoly_invmod(wbar, V);
      if (!wi) return std::nullopt;
      const RatUniPoly B = curve_qpoly_rem(qpoly_mul(t, *wi), V);
      if (qpoly_is_zero(B)) break;
      const RatFn S = ratfn_new(B, qpoly_pow(V, static_cast<std::uint32_t>(k - 1)));
      H = ratfn_add(H, S);
      const RatFn bnew = ratfn_sub(b, ratfn_add(ratfn_derivative(S), ratfn_mul(m, S)));
      // Without a drop in degree the loop ends; b and H still agree, since both have taken S into
      // account.
      const bool lower = ratfn_is_zero(bnew) || qpoly_degree(bnew.den) < qpoly_degree(b.den);
      b = bnew;
      if (!lower) break;
    }
    const RatFn dinv = ratfn_new(qpoly_one(), d);
    out.g[i] = ratfn_mul(H, dinv);
    out.r[i] = ratfn_mul(b, dinv);
  }
  // The test applies to the coefficients of y^i, so it follows the division by d. A denominator x²
  // shares the factor x with its derivative 2x and is refused.
  for (const RatFn& r : out.r)
    if (qpoly_degree(r.den) >= 1 && qpoly_degree(qpoly_gcd(r.den, qpoly_derivative(r.den))) >= 1) return std::nullopt;
  const RatFnPoly lhs = algfn_add(field, algfn_derivative(field, out.g), out.r);
  RatFnPoly rhs;
  for (const RatFn& c : integrand) rhs.push_back(ratfn_new(c.num, c.den));
  rhs = algfn_add(field, rhs, RatFnPoly{});
  if (!algfn_eq(field, lhs, rhs)) return std::nullopt;
  return out;
}

}  // namespace talvoro
