// Radical extensions L = K(y), y^n = f, of the tower field K = Q(x)(t), and the sum, product,
// reduction, integer constructor and inverse of their elements.
//
// An element is a list of TExpr coefficients v_0, ..., v_(n-1) standing for Σ v_i·y^i, reduced
// modulo the extension's defining polynomial y^n − f.
#pragma once

#include <cstdint>
#include <optional>

#include "poly/ratfn.hpp"
#include "risch/texpr.hpp"

namespace talvoro {

struct RadicalExt {
  RatFn monomial_deriv;  // the datum of t: η' for t = exp(η), t' = η'/η for t = log(η)
  TExpr radicand;        // f
  std::uint64_t degree;  // n >= 1
  TExprPoly modulus;     // y^n − f as [−f, 0, ..., 0, 1], trimmed
};

// The extension y^n = f over the tower with datum w; n = 0 is the fatal assertion
// "RadicalExt: degree n must be ≥ 1".
RadicalExt radical_ext_new(RatFn monomial_deriv, TExpr radicand, std::uint64_t degree);

TExprPoly radical_ext_add(const RadicalExt& e, const TExprPoly& a, const TExprPoly& b);
TExprPoly radical_ext_mul(const RadicalExt& e, const TExprPoly& a, const TExprPoly& b);
TExprPoly radical_ext_reduce(const RadicalExt& e, const TExprPoly& a);
TExprPoly radical_ext_from_int(const RadicalExt& e, std::int64_t n);
// The inverse of a modulo the defining polynomial (extended Euclid over K); none unless their
// gcd is a non-zero constant.
std::optional<TExprPoly> radical_ext_inv(const RadicalExt& e, const TExprPoly& a);

}  // namespace talvoro
