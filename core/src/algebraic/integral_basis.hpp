// Integral bases and Hermite reduction on superelliptic curves y^n = f(x).
//
// With f = P_1·P_2²·…·P_m^m (squarefree, pairwise coprime parts), the elements
// w_i = y^i/d_i, d_i = Π_k P_k^⌊k·i/n⌋, i = 0..n−1, form an integral basis of Q(x)[y]/(y^n − f)
// over Q[x]. The derivation is diagonal in it: w_i′ = m_i·w_i with
// m_i = (i/n)·f′/f − d_i′/d_i, so Hermite reduction splits into n reductions in Q(x) under the
// twisted derivatives S ↦ S′ + m_i·S.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/alg_field.hpp"

namespace talvoro {

// [P_1, …, P_m] with f = P_1·P_2²·…·P_m^m (P_1 carries the leading coefficient, a part without
// factors is 1); empty for a constant f.
std::vector<RatUniPoly> squarefree_parts(const RatUniPoly& f);
// The n elements y^i/d_i, each checked integral; nothing for n < 2 or a failed check.
std::optional<std::vector<RatFnPoly>> integral_basis(std::uint64_t n, const RatUniPoly& f);
// Whether the element (coefficients of y^0, y^1, …) of the field of the curve (coefficients of
// y^0 … y^N as polynomials in x) is integral over Q[x]: every coefficient of its characteristic
// polynomial, found from the power sums by Newton's identities, is a polynomial.
bool is_integral_element(std::span<const RatUniPoly> curve, const RatFnPoly& w);
// The trace of the element from the field to Q(x).
RatFn algfn_trace(const AlgFnField& field, const RatFnPoly& w);

// G and R with dG/dx + R = I on y^n = f, every coefficient of R with a squarefree denominator.
struct CurveHermite {
  RatFnPoly g;  // the algebraic part, coefficients of y^0 … y^(n−1)
  RatFnPoly r;  // the remainder
};
std::optional<CurveHermite> hermite_reduce_curve(std::uint64_t n, const RatUniPoly& f, const RatFnPoly& integrand);
// The remainder of p on division by m; p itself for a zero m.
RatUniPoly curve_qpoly_rem(const RatUniPoly& p, const RatUniPoly& m);

}  // namespace talvoro
