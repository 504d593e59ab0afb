// The expression side of UniPoly (the univariate integer polynomial of flint/flint_poly.hpp):
// conversion of expressions into UniPoly and back, the size-checked arithmetic, and the Horner
// form of a polynomial expression.
//
// UniPoly itself lives with FlintPoly in the FLINT bridge, which sits below this module, so the
// operations that need the expression kernel or ConversionError are gathered here in the
// namespace `unipoly` (unipoly::from_symbolic, unipoly::mul, ...).
//
// A conversion tries a dense form first (FLINT arithmetic on whole polynomials, with a memo of
// shared sub-expressions) and falls back to a sparse one (exponent → coefficient maps) when a
// single product or power would pass degree 4194304. Every refusal is a ConversionError;
// memory refusals are DegreeTooLarge (E-POLY-004), never a budget error. The conversions count
// no budget steps; their passes over terms and their powers poll the budget (budget/poll.hpp),
// and a large product or power is estimated before it is formed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;
struct UniPoly;
struct ClearedUniPoly;

namespace unipoly {

// The polynomial of `expr` in `var` (a symbol is the variable when its id equals var).
std::expected<UniPoly, ConversionError> from_symbolic(const ExprPool& pool, ExprId expr, ExprId var);
// The same for rational coefficients: the polynomial multiplied through by the lcm of their
// denominators (x/2 + 1/3 gives 3x + 2); floats are still refused.
std::expected<UniPoly, ConversionError> from_symbolic_cleared(const ExprPool& pool, ExprId expr, ExprId var);
// from_symbolic_cleared together with that lcm L (1 when every coefficient is an integer), so
// that poly / L is the polynomial with its exact rational coefficients.
std::expected<ClearedUniPoly, ConversionError> from_symbolic_cleared_scaled(const ExprPool& pool, ExprId expr,
                                                                            ExprId var);
// The terms of the same polynomial without a dense form: exponent → non-zero integer
// coefficient of L·p, and L (the sparse path of the conversions; every power and long product is
// estimated first). A polynomial of huge degree and few terms stays as small as its terms.
struct ClearedSparsePoly {
  std::map<std::uint32_t, BigInt> terms;
  BigInt scale;
};
std::expected<ClearedSparsePoly, ConversionError> sparse_cleared(const ExprPool& pool, ExprId expr, ExprId var);
// The expression: terms in ascending degree, c, x, Pow(x, i), Mul(c, ...), summed by add.
ExprId to_expr(const UniPoly& p, const ExprPool& pool);
// The coefficients, constant term first; empty for the zero polynomial.
std::vector<BigInt> coefficients(const UniPoly& p);

// Two operands must share their variable: otherwise the fatal assertion "UniPoly arithmetic
// requires both operands to share the same variable". Results take a's variable.
UniPoly add(const UniPoly& a, const UniPoly& b);
UniPoly sub(const UniPoly& a, const UniPoly& b);
// DegreeTooLarge when the degree of the result fails the allocation pre-check.
std::expected<UniPoly, ConversionError> mul(const UniPoly& a, const UniPoly& b);
std::expected<UniPoly, ConversionError> pow(const UniPoly& p, std::uint32_t n);
// a·b / gcd(a, b); two zero operands are the fatal division by the zero polynomial.
UniPoly lcm(const UniPoly& a, const UniPoly& b);

}  // namespace unipoly

// The Horner form c0 + x·(c1 + x·(… + x·cn)) of a polynomial expression in `var`, zero
// coefficients kept, built with the pool's add and mul; the Integer 0 for zero.
std::expected<ExprId, ConversionError> horner_expr(const ExprPool& pool, ExprId expr, ExprId var);

}  // namespace talvoro
