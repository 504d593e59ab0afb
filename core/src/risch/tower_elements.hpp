// Expressions as elements of the one-monomial tower Q(x)(t) and of radical extensions y^n = R
// over it, and back; the arithmetic, derivation and Risch differential equation of those
// radical extensions.
//
// Conversions answer none for anything outside the field. Powers are taken by squaring with a
// cancellation poll and a budget tick per product and refuse exponents of 2^32 and more in
// magnitude (none, like a stop). The exponential and logarithmic twins differ only in the
// derivation of t they apply.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/ratfn.hpp"
#include "risch/radical_ext.hpp"
#include "risch/texpr.hpp"

namespace talvoro {

class ExprPool;

enum class MonomialKind : std::uint8_t { Exp, Log };

RatFn ratfn_from_rational(const BigRat& q);
// T^k; none for a zero T with k < 0, for |k| >= 2^32 and when stopped.
std::optional<TExpr> texpr_pow(const TExpr& t, std::int64_t k);
// The constant k.
TExpr texpr_from_int(std::int64_t k);
// b/a for a >= 1 (a = 0 is the fatal "n ≥ 1 ⇒ nonzero base integer is invertible").
TExpr texpr_int_ratio(std::uint64_t a, std::uint64_t b);

// e in Q(x)(t): x, t itself, numbers, sums, products and integer powers.
std::optional<TExpr> expr_to_texpr(const ExprPool& pool, ExprId e, ExprId x, ExprId t);
// e in the radical extension y^n = R: also R^(p/q) with q | n, sqrt(R) for even n and cbrt(R)
// for n divisible by 3 as powers of y.
std::optional<TExprPoly> expr_to_radical_ext(const ExprPool& pool, ExprId e, std::int64_t n, ExprId r,
                                             const RadicalExt& ext, ExprId x, ExprId t);
std::optional<TExprPoly> radical_ext_pow(const RadicalExt& ext, const TExprPoly& b, std::int64_t k);
TExprPoly radical_ext_generator();
ExprId texpr_to_expr(const ExprPool& pool, const TExpr& v, ExprId x, ExprId t);
ExprId tower_poly_to_expr(const ExprPool& pool, const RatFnPoly& c, ExprId x, ExprId t);

// --- Radical extension operations ---------------------------------------------------------------

// The derivation of t: t' = w·t (exponential) or t' = w (logarithmic).
TExpr texpr_derivative(MonomialKind kind, const RatFn& w, const TExpr& a);
std::optional<TExpr> radicand_log_derivative(MonomialKind kind, const RadicalExt& ext);
std::vector<TExpr> radext_coeffs_padded(std::uint64_t n, const std::vector<TExpr>& c);
bool radext_eq(const TExprPoly& a, const TExprPoly& b);
TExprPoly radext_add(const TExprPoly& a, const TExprPoly& b);
TExprPoly radext_mul(const RadicalExt& ext, const TExprPoly& a, const TExprPoly& b);
TExprPoly radext_derivative(MonomialKind kind, const RadicalExt& ext, const TExprPoly& a);
// A z with D(z) + a·z = b in K(y), checked exactly; none when nothing is found.
std::optional<TExprPoly> radext_rde(MonomialKind kind, const RadicalExt& ext, const TExprPoly& a, const TExprPoly& b);

}  // namespace talvoro
