// Dense polynomials in one variable over the field of rational functions of the parameters,
// Q(params)[var]: the arithmetic of the partial-fraction decomposition with parameters.
//
// Entry i of a ParamUniPoly is the coefficient of var^i, a RationalFunction over the parameter
// list (in normal form: every coefficient operation cancels). A coefficient is zero when its
// numerator has no terms. Results are trimmed (no zero coefficient at the top; the zero
// polynomial is empty), except param_poly_from_multipoly's. Failures are ApartError values;
// the loops tick the thread's budget and poll cancellation (ApartError::Kind::Budget).
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/partial_fractions.hpp"
#include "poly/rational_function.hpp"

namespace talvoro {

class ExprPool;

using ParamUniPoly = std::vector<RationalFunction>;

struct ParamDivMod {
  ParamUniPoly quo;
  ParamUniPoly rem;
};

RationalFunction rf_zero(const IdList& params);
RationalFunction rf_one(const IdList& params);
// a/b: ZeroDenominator for a zero b, NotRationalFunction when the division fails.
std::expected<RationalFunction, ApartError> rf_div_nonzero(const RationalFunction& a, const RationalFunction& b);

std::int64_t param_poly_degree(const ParamUniPoly& p);
ParamUniPoly param_poly_trim(ParamUniPoly p);
std::expected<ParamUniPoly, ApartError> param_poly_scale(const ParamUniPoly& p, const RationalFunction& c);
std::expected<ParamUniPoly, ApartError> param_poly_monic(const ParamUniPoly& p, const IdList& params);
std::expected<ParamUniPoly, ApartError> param_poly_add(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params);
std::expected<ParamUniPoly, ApartError> param_poly_sub(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params);
std::expected<ParamUniPoly, ApartError> param_poly_mul(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params);
std::expected<ParamDivMod, ApartError> param_poly_divmod(const ParamUniPoly& a, const ParamUniPoly& b,
                                                         const IdList& params);
std::expected<ParamUniPoly, ApartError> param_poly_rem(const ParamUniPoly& a, const ParamUniPoly& b,
                                                       const IdList& params);
// The quotient; FactorizationFailed when the remainder is not zero.
std::expected<ParamUniPoly, ApartError> param_poly_exact_div(const ParamUniPoly& a, const ParamUniPoly& b,
                                                             const IdList& params);
std::expected<bool, ApartError> param_poly_equal(const ParamUniPoly& a, const ParamUniPoly& b, const IdList& params);
std::expected<ParamUniPoly, ApartError> param_poly_pow(const ParamUniPoly& p, std::uint32_t e, const IdList& params);
// [r0, ..., r(m-1)] with a = r(m-1) + r(m-2)·f + ... + r0·f^(m-1) when deg a < m·deg f.
std::expected<std::vector<ParamUniPoly>, ApartError> factor_adic_expansion(const ParamUniPoly& a,
                                                                           const ParamUniPoly& f, std::uint32_t m,
                                                                           const IdList& params);
// The dense form of a MultiPoly over [var, params...] (not trimmed; one coefficient for zero).
std::expected<ParamUniPoly, ApartError> param_poly_from_multipoly(const MultiPoly& poly, const IdList& params);
// The polynomial as an expression in var: terms c_j·var^j in increasing j.
ExprId param_poly_to_expr(const ParamUniPoly& p, ExprId var, const ExprPool& pool);

}  // namespace talvoro
