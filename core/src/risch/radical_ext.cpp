/*
 * Arithmetic modulo y^n − f: sums and products are formed as plain polynomials in y and then
 * replaced by their remainder by the modulus, which is built once with the extension.
 */
#include "risch/radical_ext.hpp"

#include <utility>

#include "kernel/fatal.hpp"

namespace talvoro {

RadicalExt radical_ext_new(RatFn monomial_deriv, TExpr radicand, std::uint64_t degree) {
  if (degree < 1) fatal("RadicalExt: degree n must be ≥ 1");
  TExprPoly modulus(degree + 1, texpr_from_ratfn(ratfn_from_i64(0)));
  // The radicand is read here before it is moved into the result; degree ≥ 1 keeps this entry
  // apart from the leading 1.
  modulus[0] = texpr_neg(radicand);
  modulus[degree] = texpr_from_ratfn(ratfn_from_i64(1));
  return {std::move(monomial_deriv), std::move(radicand), degree, texprpoly_trim(std::move(modulus))};
}

TExprPoly radical_ext_reduce(const RadicalExt& e, const TExprPoly& a) { return fpoly_divrem_texpr(a, e.modulus).rem; }

TExprPoly radical_ext_add(const RadicalExt& e, const TExprPoly& a, const TExprPoly& b) {
  return radical_ext_reduce(e, fpoly_add_texpr(a, b));
}

// For n = 2, y·y is [0, 0, 1], and its remainder by y² − f is [f].
TExprPoly radical_ext_mul(const RadicalExt& e, const TExprPoly& a, const TExprPoly& b) {
  return radical_ext_reduce(e, fpoly_mul_texpr(a, b));
}

TExprPoly radical_ext_from_int(const RadicalExt& e, std::int64_t n) {
  return radical_ext_reduce(e, TExprPoly{texpr_from_ratfn(ratfn_from_i64(n))});
}

std::optional<TExprPoly> radical_ext_inv(const RadicalExt& e, const TExprPoly& a) {
  return fpoly_invmod_texpr(a, e.modulus);
}

}  // namespace talvoro
