// Real forms of the root sums of rational integration.
//
// A root sum Σ_{r(α)=0} c(α)·log(g(x, α)), with r, c and g polynomials over Q (g in x and α),
// is real for real x, since the terms of two complex conjugate roots α = a ± ib are conjugate.
// With g(x, α) = A + iB (A, B real polynomials in x) their sum has the derivative of
//   Re c(α)·log(A² + B²) + Im c(α)·LogToAtan(A, B),
// where LogToAtan(A, B) is Rioboo's sum of arctangents of real polynomials whose derivative is
// that of i·log((A + iB)/(A − iB)) (Bronstein, Symbolic Integration I, §2.8), found by the
// extended Euclidean algorithm. Unlike atan(B/A), which jumps by π wherever A vanishes, every
// term of that form is continuous on the whole real line, and so is the whole real form wherever
// no g(x, α) vanishes, that is away from the real poles of the integrand. Each principal
// log(g(x, α)) of the root sum itself, in contrast, jumps by 2πi wherever g(x, α) crosses the
// negative real axis, so that a root sum taken between two ends is off by multiples of 2π·Im α.
//
// Written out here: r of degree 2 (roots a ± √δ or a ± i√δ with a, δ rational, g of any degree
// in x, all arithmetic exact over Q), and r = t⁴ + p·t² + q of degree 4 when only the constant
// coefficient of g in x depends on α (as for every g linear in x), its roots written with square
// roots. Real roots give their logarithms. Any other root sum is left as it is.
#pragma once

#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The real form of the RootSum node rs in the variable x, not simplified; none when rs is not
// of the shape above or its roots are not written here. Polls cancellation and the budget.
std::optional<ExprId> root_sum_real_form(const ExprPool& pool, ExprId rs, ExprId x);

// e with every RootSum that root_sum_real_form writes out replaced by its real form (the
// others kept), not simplified; e itself when nothing changes.
ExprId root_sums_in_real_form(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
