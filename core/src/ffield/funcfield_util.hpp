// Exact univariate helpers of the function-field code over Q: division by a linear factor,
// Taylor coefficients at a rational point, root multiplicities, the rational roots of a
// polynomial with their multiplicities, rational square roots, truncated power series, the two
// normalisation steps of a curve polynomial, and the nullspace of a rational matrix.
//
// Pure functions on values the caller owns. Polynomials are RatUniPoly (constant term first,
// trimmed unless an operation states an exact length); a truncated series of length n is a
// vector of exactly n rationals read modulo t^n and never trimmed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

using RatSeries = std::vector<BigRat>;

struct RationalRoot {
  BigRat root;
  std::uint64_t multiplicity;
};

// p = (x − r)·quotient + remainder; p is taken as given (not trimmed first), the quotient is
// returned untrimmed.
std::pair<std::vector<BigRat>, BigRat> synthetic_division(std::span<const BigRat> p, const BigRat& r);
// x − r.
RatUniPoly linear_factor(const BigRat& r);
// p divided m times by x − r (remainders discarded), trimmed.
RatUniPoly deflate_root(const RatUniPoly& p, const BigRat& r, std::uint64_t m);
// The multiplicity of r as a root of p; nothing for the zero polynomial.
std::optional<std::uint64_t> root_multiplicity(const RatUniPoly& p, const BigRat& r);
// c_0, c_1, ... with p(r + t) = Σ c_k t^k, trimmed.
std::vector<BigRat> taylor_coefficients(const RatUniPoly& p, const BigRat& r);
// The non-negative rational square root, or nothing.
std::optional<BigRat> rational_sqrt(const BigRat& q);
// The distinct rational roots with multiplicities, ascending, when p is a non-zero product of
// linear factors over Q (a non-zero constant gives the empty list); nothing otherwise. The
// roots come from FLINT's factorisation over Z, without a bound on the coefficients.
std::optional<std::vector<RationalRoot>> rational_roots_with_multiplicities(const RatUniPoly& p);
// Exactly n coefficients of a·b mod t^n.
RatSeries truncated_product(std::span<const BigRat> a, std::span<const BigRat> b, std::size_t n);
// truncated_product with one budget tick and cancellation poll per row of the product.
std::expected<RatSeries, BudgetError> truncated_product_guarded(std::span<const BigRat> a, std::span<const BigRat> b,
                                                               std::size_t n);
// p cut or zero-extended to exactly n entries.
RatSeries resize_coefficients(std::span<const BigRat> p, std::size_t n);
// (A, B) with p = A·B², A square-free carrying the leading coefficient, B monic (Yun).
std::pair<RatUniPoly, RatUniPoly> square_free_split(const RatUniPoly& p);
// (a, λ): a integral with square-free content (trial squares up to 10^6), and λ with
// (λ·y)² = a(x) whenever y² = p(x).
std::pair<RatUniPoly, BigRat> normalise_content(const RatUniPoly& p);
// A basis of {v : M·v = 0} from the reduced row echelon form of M (rows of exactly ncols
// entries): one vector per free column f, ascending, with v[f] = 1. Asks the memory budget for
// the matrix first.
std::expected<std::vector<std::vector<BigRat>>, BudgetError> rational_nullspace(
    std::vector<std::vector<BigRat>> rows, std::size_t ncols);

// The text of a rational: "p" or "p/q".
std::string rat_text(const BigRat& r);

}  // namespace talvoro
