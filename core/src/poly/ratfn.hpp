// RatFn: an element of Q(x) as a numerator and a denominator RatUniPoly, in normal form.
//
// Normal form (every RatFn made by ratfn_new, and so by every operation here): neither part has
// a zero at its top end; the denominator is non-zero and monic; numerator and denominator are
// coprime; zero is [] over [1]. The form is unique, so two RatFn values are equal exactly when
// their parts are equal coefficient by coefficient, and zero exactly when the numerator is empty.
// A RatFn carries no variable: its holder knows which one x stands for.
//
// expr_to_ratfn is the exception: it builds the plain quotient of an expression without
// cancelling, for callers that cancel (or not) themselves.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/expr.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

struct RatFn {
  RatUniPoly num;
  RatUniPoly den;
  friend bool operator==(const RatFn&, const RatFn&) = default;
};

// The normal form of num/den (neither needs to be trimmed, cancelled or monic). A zero
// denominator is the fatal assertion "RatFn: zero denominator".
RatFn ratfn_new(RatUniPoly num, RatUniPoly den);
RatFn ratfn_from_i64(std::int64_t n);
RatFn ratfn_add(const RatFn& a, const RatFn& b);
RatFn ratfn_neg(const RatFn& a);
RatFn ratfn_sub(const RatFn& a, const RatFn& b);
RatFn ratfn_mul(const RatFn& a, const RatFn& b);
// a/b for a non-zero b (a zero b is the fatal assertion "RatFn: zero denominator").
RatFn ratfn_div(const RatFn& a, const RatFn& b);
RatFn ratfn_derivative(const RatFn& a);
RatFn ratfn_clone(const RatFn& a);
bool ratfn_is_zero(const RatFn& a) noexcept;

// The quotient of an expression in x over Q, not cancelled and with a denominator that need not
// be monic: x, 64-bit integers, rationals, sums, products and integer powers (exponents that
// eval_small_int evaluates with nesting 8, magnitude below 2^32; the powers through
// qpoly_pow_capped, so under the 8192-coefficient cap, the budget and cancellation). None for
// anything else, among it every symbol other than x.
std::optional<RatFn> expr_to_ratfn(const ExprPool& pool, ExprId e, ExprId x);

// The degree of e as a polynomial in x: x is 1, an expression free of x is 0, x^n (an Integer n
// in 0..2^32-1) is n, products add and sums take the largest; none for anything else (powers of
// sums included) and on overflow.
std::optional<std::uint32_t> poly_degree_in(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
