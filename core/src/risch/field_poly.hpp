// Dense polynomials over the coefficient fields of the Risch code: Q, Q(x) and the tower field
// Q(x)(t) (the last in risch/texpr.hpp).
//
// A polynomial is a sequence of field elements, element i the coefficient of the i-th power.
// Canonical form: no zero at the top; the zero polynomial is empty. Operands may carry zeros at
// the top (they are ignored); every result is canonical. The routines are the textbook dense
// ones (schoolbook product, long division, the extended Euclidean algorithm whose gcd is made
// monic and whose cofactors are the last pair of the remainder sequence scaled by the same
// factor); none of them polls cancellation or ticks the budget: the loops that call them do.
//
// Over Q the polynomial is a RatUniPoly and the sum, difference, product, scaling and division
// are the qpoly_* routines of poly/rat_uni_poly.hpp; the extended Euclid and the inverse modulo
// a polynomial are below. Over Q(x) the coefficients are RatFn values in normal form, and every
// coefficient of a result is in normal form too.
//
// A zero divisor or modulus is a broken precondition (fatal). The fields here have inverses of
// every non-zero element, so the fatal texts for a non-invertible leading coefficient,
// "leading coefficient of a field element is invertible" (division) and "nonzero leading
// coefficient of a field element is invertible" (extended Euclid), guard invariants only.
#pragma once

#include <optional>
#include <vector>

#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

// --- Over Q ---------------------------------------------------------------------------------

// g = s·a + t·b with g the monic gcd (zero only when a and b are both zero); for a zero a and
// a non-zero b the triple is (b/lc b, 0, 1/lc b), for a zero b and a non-zero a it is
// (a/lc a, 1/lc a, 0), for both zero (0, 1, 0).
struct QPolyXgcd {
  RatUniPoly g, s, t;
};
QPolyXgcd fpoly_xgcd_q(const RatUniPoly& a, const RatUniPoly& b);

// The inverse of a modulo m (non-zero), reduced modulo m; none unless gcd(a, m) = 1. Modulo a
// non-zero constant everything is invertible with inverse 0. In a number field Q[z]/(m) this
// is the inverse of an element; Hermite reduction uses it as the modular inverse of Q[x].
std::optional<RatUniPoly> qpoly_invmod(const RatUniPoly& a, const RatUniPoly& m);

// --- Over Q(x) ------------------------------------------------------------------------------

using RatFnPoly = std::vector<RatFn>;

// The RatFn p/1 of a polynomial (Q[x] into Q(x)).
RatFn ratfn_from_qpoly(const RatUniPoly& p);
// 1/a for a non-zero a (the numerator and denominator exchanged and normalised); none for 0.
std::optional<RatFn> ratfn_inv(const RatFn& a);

RatFnPoly fpoly_add_ratfn(const RatFnPoly& a, const RatFnPoly& b);
RatFnPoly fpoly_sub_ratfn(const RatFnPoly& a, const RatFnPoly& b);
// Zero coefficients of the first operand are skipped before any product is formed.
RatFnPoly fpoly_mul_ratfn(const RatFnPoly& a, const RatFnPoly& b);
// c·p; zero for a zero c or an empty p.
RatFnPoly ratfnpoly_scale(const RatFnPoly& p, const RatFn& c);

struct RatFnPolyDivRem {
  RatFnPoly quo, rem;
};
// Euclidean division by a non-zero divisor.
RatFnPolyDivRem fpoly_divrem_ratfn(const RatFnPoly& a, const RatFnPoly& b);

struct RatFnPolyXgcd {
  RatFnPoly g, s, t;
};
// As fpoly_xgcd_q, over Q(x): g monic (leading coefficient the RatFn 1).
RatFnPolyXgcd fpoly_xgcd_ratfn(const RatFnPoly& a, const RatFnPoly& b);
// As qpoly_invmod, over Q(x).
std::optional<RatFnPoly> fpoly_invmod_ratfn(const RatFnPoly& a, const RatFnPoly& m);
// The monic gcd alone (the g of fpoly_xgcd_ratfn), computed without the remainder sequence over
// Q(x), whose coefficients swell: both operands are cleared of denominators into Z[x][t], their
// gcd there is taken by FLINT and made monic in t (by Gauss's lemma the same polynomial).
RatFnPoly fpoly_gcd_ratfn(const RatFnPoly& a, const RatFnPoly& b);

// The index of the last non-zero coefficient; -1 for the zero polynomial.
std::int64_t ratfnpoly_degree(const RatFnPoly& p) noexcept;
// p without the zero coefficients at its top.
RatFnPoly ratfnpoly_trim(RatFnPoly p);

}  // namespace talvoro
