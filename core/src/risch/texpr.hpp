// TExpr: an element of the differential field K = Q(x)(t), t one transcendental monomial over
// Q(x), t = exp(η) or t = log(η) with η in Q(x).
//
// An element is num/den, two polynomials in t with RatFn coefficients (constant term first).
// Normal form, made by texpr_new and kept by every operation: neither polynomial has a zero
// at its top; den is non-empty and monic in t (its top coefficient is the RatFn 1); num and
// den have no common factor of positive degree in t; zero is num empty over den = [1]. The
// form is unique, so equality is field-by-field equality and zero is an empty numerator.
//
// The monomial is not stored: the derivations take its datum w, a RatFn with t' = w·t for an
// exponential monomial (w = η') and t' = w for a logarithmic one (w = η'/η). Code written for
// either kind exists once per kind (an _exp and a _log instance).
#pragma once

#include <optional>
#include <vector>

#include "poly/ratfn.hpp"
#include "risch/field_poly.hpp"

namespace talvoro {

struct TExpr {
  RatFnPoly num;
  RatFnPoly den;
  friend bool operator==(const TExpr&, const TExpr&) = default;
};

// The normal form of num/den (neither needs to be trimmed, cancelled or monic). A zero
// denominator is the fatal assertion "TExpr: zero denominator".
TExpr texpr_new(RatFnPoly num, RatFnPoly den);
TExpr texpr_from_ratfn(RatFn r);
// The monomial t itself: [0, 1] over [1].
TExpr texpr_lift();
TExpr texpr_add(const TExpr& a, const TExpr& b);
TExpr texpr_mul(const TExpr& a, const TExpr& b);
TExpr texpr_neg(const TExpr& a);
TExpr texpr_sub(const TExpr& a, const TExpr& b);
// 1/a; none for zero.
std::optional<TExpr> texpr_inv(const TExpr& a);
bool texpr_eq(const TExpr& a, const TExpr& b);
bool texpr_is_zero(const TExpr& a) noexcept;

// D(a) for t = exp(η) with w = η', and for t = log(η) with w = η'/η.
TExpr texpr_derivative_exp(const RatFn& w, const TExpr& a);
TExpr texpr_derivative_log(const RatFn& w, const TExpr& a);

// The kernels of the two derivations: a polynomial Σ a_i t^i over Q(x) maps to
// Σ (a_i' + i·w·a_i) t^i (exponential) or Σ a_i' t^i + Σ i·w·a_i t^(i-1) (logarithmic),
// trimmed; and the quotient rule (N'·D − N·D')/D² in normal form.
RatFnPoly ratfnpoly_derivative_exp(const RatFnPoly& p, const RatFn& w);
RatFnPoly ratfnpoly_derivative_log(const RatFnPoly& p, const RatFn& w);
TExpr texpr_quotient_rule(const RatFnPoly& n, const RatFnPoly& d, const RatFnPoly& dn, const RatFnPoly& dd);

// --- Polynomials over K (the elements and moduli of radical extensions) ----------------------

using TExprPoly = std::vector<TExpr>;

TExprPoly fpoly_add_texpr(const TExprPoly& a, const TExprPoly& b);
TExprPoly fpoly_sub_texpr(const TExprPoly& a, const TExprPoly& b);
TExprPoly fpoly_mul_texpr(const TExprPoly& a, const TExprPoly& b);
TExprPoly fpoly_scale_texpr(const TExprPoly& p, const TExpr& c);
struct TExprPolyDivRem {
  TExprPoly quo, rem;
};
TExprPolyDivRem fpoly_divrem_texpr(const TExprPoly& a, const TExprPoly& b);
struct TExprPolyXgcd {
  TExprPoly g, s, t;
};
TExprPolyXgcd fpoly_xgcd_texpr(const TExprPoly& a, const TExprPoly& b);
std::optional<TExprPoly> fpoly_invmod_texpr(const TExprPoly& a, const TExprPoly& m);
TExprPoly texprpoly_trim(TExprPoly p);

}  // namespace talvoro
