/*
 * Arithmetic in K = Q(x)(t) on fractions of polynomials in t. Each operation forms a plain
 * numerator and denominator from the operands and hands them to texpr_new, which alone restores
 * the normal form that the zero and equality tests depend on. The derivations work in two steps: a
 * kernel for the kind of monomial differentiates numerator and denominator separately, then
 * texpr_quotient_rule joins them. Polynomials over K reuse the generic field algorithms through
 * the FieldElemOps specialization.
 */
#include "risch/texpr.hpp"

#include <utility>

#include "kernel/fatal.hpp"
#include "risch/field_poly_impl.hpp"

namespace talvoro {

namespace detail {

// Supplies the field operations for coefficients of type TExpr. It has to stand before the
// wrappers at the end, because a specialization must be declared before a use that would
// instantiate the template.
template <>
struct FieldElemOps<TExpr> {
  static TExpr zero() { return texpr_from_ratfn(ratfn_from_i64(0)); }
  static TExpr one() { return texpr_from_ratfn(ratfn_from_i64(1)); }
  static bool is_zero(const TExpr& a) noexcept { return a.num.empty(); }
  static TExpr add(const TExpr& a, const TExpr& b) { return texpr_add(a, b); }
  static TExpr sub(const TExpr& a, const TExpr& b) { return texpr_add(a, texpr_neg(b)); }
  static TExpr mul(const TExpr& a, const TExpr& b) { return texpr_mul(a, b); }
  static std::optional<TExpr> inverse(const TExpr& a) { return texpr_inv(a); }
};

}  // namespace detail

namespace {

RatFn texpr_ratfn_times_int(std::int64_t i, const RatFn& w) { return ratfn_mul(ratfn_from_i64(i), w); }

}  // namespace

// Example: 2t over 2x·t has a gcd of degree 1, which leaves 2 over 2x; scaling both by 1/(2x)
// gives 1/x over 1. Trimming comes first because the zero tests and back() below rely on a nonzero
// top coefficient.
TExpr texpr_new(RatFnPoly num, RatFnPoly den) {
  num = ratfnpoly_trim(std::move(num));
  den = ratfnpoly_trim(std::move(den));
  if (den.empty()) fatal("TExpr: zero denominator");
  if (num.empty()) return {RatFnPoly(), RatFnPoly{ratfn_from_i64(1)}};
  if (den.size() > 1) {
    // gcd(num, den) over Q(x) is 1 whenever den is a constant in t, so the cancellation only
    // runs for a denominator of positive degree.
    const RatFnPoly g = fpoly_gcd_ratfn(num, den);
    if (g.size() > 1) {
      num = fpoly_divrem_ratfn(num, g).quo;
      den = fpoly_divrem_ratfn(den, g).quo;
    }
  }
  // c refers into den, so it is taken only after the cancellation has replaced den.
  const RatFn& c = den.back();
  if (c.num.size() == 1 && c.den.size() == 1 && c.num[0].is_one()) return {std::move(num), std::move(den)};
  // The top coefficient of a trimmed nonzero polynomial is a nonzero element of the field Q(x), so
  // a missing inverse means a broken invariant, not bad input.
  std::optional<RatFn> inv = ratfn_inv(c);
  if (!inv) fatal("nonzero ℚ(x) leading coeff is invertible");
  return {ratfnpoly_scale(num, *inv), ratfnpoly_scale(den, *inv)};
}

TExpr texpr_from_ratfn(RatFn r) { return texpr_new(RatFnPoly{std::move(r)}, RatFnPoly{ratfn_from_i64(1)}); }

TExpr texpr_lift() {
  return texpr_new(RatFnPoly{ratfn_from_i64(0), ratfn_from_i64(1)}, RatFnPoly{ratfn_from_i64(1)});
}

TExpr texpr_add(const TExpr& a, const TExpr& b) {
  RatFnPoly n = fpoly_add_ratfn(fpoly_mul_ratfn(a.num, b.den), fpoly_mul_ratfn(b.num, a.den));
  return texpr_new(std::move(n), fpoly_mul_ratfn(a.den, b.den));
}

TExpr texpr_mul(const TExpr& a, const TExpr& b) {
  return texpr_new(fpoly_mul_ratfn(a.num, b.num), fpoly_mul_ratfn(a.den, b.den));
}

TExpr texpr_neg(const TExpr& a) {
  return texpr_new(ratfnpoly_scale(a.num, ratfn_neg(ratfn_from_i64(1))), a.den);
}

TExpr texpr_sub(const TExpr& a, const TExpr& b) { return texpr_add(a, texpr_neg(b)); }

// Swapping the two parts is enough, as texpr_new makes the new denominator monic. Zero is turned
// away first because its empty numerator would become a fatal zero denominator.
std::optional<TExpr> texpr_inv(const TExpr& a) {
  if (a.num.empty()) return std::nullopt;
  return texpr_new(a.den, a.num);
}

bool texpr_eq(const TExpr& a, const TExpr& b) { return a == b; }

bool texpr_is_zero(const TExpr& a) noexcept { return a.num.empty(); }

// --- Derivations -----------------------------------------------------------------------------

RatFnPoly ratfnpoly_derivative_exp(const RatFnPoly& p, const RatFn& w) {
  RatFnPoly r;
  r.reserve(p.size());
  // Each power of t keeps its place, as (t^i)' = i·w·t^i. With w = 1, t^2 goes to 2·t^2. A
  // constant such as 5 gives a zero entry, which the final trim removes.
  for (std::size_t i = 0; i < p.size(); ++i) {
    RatFn d = ratfn_derivative(p[i]);
    if (i > 0) d = ratfn_add(d, ratfn_mul(texpr_ratfn_times_int(static_cast<std::int64_t>(i), w), p[i]));
    r.push_back(std::move(d));
  }
  return ratfnpoly_trim(std::move(r));
}

RatFnPoly ratfnpoly_derivative_log(const RatFnPoly& p, const RatFn& w) {
  // The list is filled with zeros up front because the term of degree j writes to two entries, j
  // and j − 1. With w = 1/x, x·t puts 1 in entry 1 and (1/x)·x = 1 in entry 0, giving t + 1.
  RatFnPoly r(p.size(), ratfn_from_i64(0));
  if (!p.empty()) r[0] = ratfn_derivative(p[0]);
  for (std::size_t j = 1; j < p.size(); ++j) {
    r[j] = ratfn_add(r[j], ratfn_derivative(p[j]));
    r[j - 1] = ratfn_add(r[j - 1], ratfn_mul(texpr_ratfn_times_int(static_cast<std::int64_t>(j), w), p[j]));
  }
  // The degree drops when the top coefficient is constant: t^2 goes to 2·w·t and leaves a zero on
  // top.
  return ratfnpoly_trim(std::move(r));
}

// dn and dd must come from the same derivation and the same w. For 1/t with t' = t the quotient is
// −t over t^2, which texpr_new cancels to −1/t.
TExpr texpr_quotient_rule(const RatFnPoly& n, const RatFnPoly& d, const RatFnPoly& dn, const RatFnPoly& dd) {
  RatFnPoly num = fpoly_add_ratfn(fpoly_mul_ratfn(dn, d),
                                  ratfnpoly_scale(fpoly_mul_ratfn(n, dd), ratfn_neg(ratfn_from_i64(1))));
  return texpr_new(std::move(num), fpoly_mul_ratfn(d, d));
}

TExpr texpr_derivative_exp(const RatFn& w, const TExpr& a) {
  return texpr_quotient_rule(a.num, a.den, ratfnpoly_derivative_exp(a.num, w), ratfnpoly_derivative_exp(a.den, w));
}

TExpr texpr_derivative_log(const RatFn& w, const TExpr& a) {
  return texpr_quotient_rule(a.num, a.den, ratfnpoly_derivative_log(a.num, w), ratfnpoly_derivative_log(a.den, w));
}

// --- Polynomials over K ----------------------------------------------------------------------

TExprPoly fpoly_add_texpr(const TExprPoly& a, const TExprPoly& b) { return detail::fpoly_add_generic(a, b); }
TExprPoly fpoly_sub_texpr(const TExprPoly& a, const TExprPoly& b) { return detail::fpoly_sub_generic(a, b); }
TExprPoly fpoly_mul_texpr(const TExprPoly& a, const TExprPoly& b) { return detail::fpoly_mul_generic(a, b); }
TExprPoly fpoly_scale_texpr(const TExprPoly& p, const TExpr& c) { return detail::fpoly_scale_generic(p, c); }

TExprPolyDivRem fpoly_divrem_texpr(const TExprPoly& a, const TExprPoly& b) {
  auto [q, r] = detail::fpoly_divrem_generic(a, b);
  return {std::move(q), std::move(r)};
}

TExprPolyXgcd fpoly_xgcd_texpr(const TExprPoly& a, const TExprPoly& b) {
  auto x = detail::fpoly_xgcd_generic(a, b);
  return {std::move(x.g), std::move(x.s), std::move(x.t)};
}

std::optional<TExprPoly> fpoly_invmod_texpr(const TExprPoly& a, const TExprPoly& m) {
  return detail::fpoly_invmod_generic(a, m);
}

TExprPoly texprpoly_trim(TExprPoly p) {
  detail::fpoly_trim_in_place(p);
  return p;
}

}  // namespace talvoro
