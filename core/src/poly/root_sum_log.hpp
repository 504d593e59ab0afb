// The shape of the root sums that rational integration writes:
//   Σ_{r(t)=0} c(t)·log(g(x, t)),  r, c and g polynomials with rational coefficients.
// Read off a RootSum node whose body is a product of one logarithm of a polynomial in x and t
// with factors that are polynomials in t, through sums, products and powers with natural
// exponents of rational numbers, x and t.
#pragma once

#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

struct RootSumLog {
  RatUniPoly r;               // monic and squarefree, of degree 1 or more
  RatUniPoly c;               // reduced modulo r
  std::vector<RatUniPoly> g;  // g[k] the coefficient of x^k, reduced modulo r; degree ≥ 1 in x
  ExprId t = 0;               // the bound variable
};

// None when rs is no RootSum of that shape (or r has a repeated root); polls cancellation and
// the budget, and answers none when either stops it.
std::optional<RootSumLog> root_sum_log_shape(const ExprPool& pool, ExprId rs, ExprId x);

// Σ_{r(t)=0} c(t) for a monic r: a rational, from the power sums of the roots of r (Newton's
// identities).
BigRat root_sum_of_polynomial(const RatUniPoly& r, const RatUniPoly& c);

}  // namespace talvoro
