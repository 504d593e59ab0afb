// Integrands with one square-root generator: A + B·sqrt(P) on the curve y² = P.
//
//   genus1_dispatch        link 4 of the algebraic chain: finds the generator, splits the
//                          integrand into A + B·sqrt(P), integrates A by the table rules and
//                          B·sqrt(P) by the closed forms below (deg P ≤ 2) or, for deg P ≥ 3, by
//                          the Risch equation b' + (P'/2P)·b = B over Q(x). Every answer passes the
//                          numeric gate on the real domain of P; what stays open is a NotImplemented
//                          decline whose text says which question was not decided.
//   collect_radicals       the square roots and rational powers of an expression, pre-order,
//                          duplicates kept, radicands not searched.
//
// The closed forms for ∫ B·sqrt(P), P of degree 0, 1, 2, each append one step named by the form
// and answer the antiderivative of B·y, or NotImplemented (a form that does not apply falls
// through to the next; only the last refusal of an entry is reported).
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;
class BigRat;

void collect_radicals(const ExprPool& pool, ExprId e, std::vector<ExprId>& out);

IntegrationOutcome genus1_dispatch(const ExprPool& pool, ExprId f, ExprId x);

using SqrtFormResult = std::expected<ExprId, IntegrationError>;

SqrtFormResult integrate_sqrt_const_radicand(ExprId B, ExprId y, ExprId x, const ExprPool& pool,
                                             DerivationLog& steps);
SqrtFormResult integrate_sqrt_linear_radicand(ExprId B, ExprId P, ExprId y, ExprId x, const ExprPool& pool,
                                              DerivationLog& steps);
SqrtFormResult integrate_sqrt_quadratic_radicand(ExprId B, ExprId P, ExprId y, ExprId x, const ExprPool& pool,
                                                 DerivationLog& steps);
// ∫ P^k·y for a quadratic P = c2·x² + c1·x + c0, k in −1 … 1.
SqrtFormResult integrate_sqrt_quad_power(std::int64_t k, ExprId P, ExprId y, ExprId x, const BigRat& c2,
                                         const BigRat& c1, const BigRat& c0, const ExprPool& pool,
                                         DerivationLog& steps);
// S = ∫ sqrt(P) dx and L = ∫ dx/sqrt(P) for the quadratic P with integer coefficients.
ExprId sqrt_quad_integral(ExprId y, ExprId x, const BigRat& c2, const BigRat& c1, const BigRat& c0,
                          const ExprPool& pool);
ExprId build_sqrt_term(ExprId y, ExprId x, const BigRat& c2, const BigRat& c1, const BigRat& c0,
                       const ExprPool& pool);
// u^n: the Integer 1 for n = 0, u for n = 1, else Pow(u, n).
ExprId pow_int_expr(ExprId u, std::int64_t n, const ExprPool& pool);

}  // namespace talvoro
