// The gcd of polynomials with rational coefficients.
#pragma once

#include <span>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

// The monic gcd of the polynomials with coefficient lists `a` and `b` (constant term first;
// trailing zeros allowed and meaningless), constant term first without trailing zeros; the
// empty list for gcd(0, 0).
std::vector<BigRat> qpoly_gcd(std::span<const BigRat> a, std::span<const BigRat> b);

}  // namespace talvoro
