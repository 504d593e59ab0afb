// The gcd of two binomials in one variable, in closed form.
//
// x^a − r and x^b − s (r, s non-zero rationals) share a root x exactly when u = x^g, g = gcd(a, b),
// satisfies u^(a/g) = r and u^(b/g) = s; as a/g and b/g are coprime, p·a/g + q·b/g = 1 for some
// integers p, q, so u = r^p·s^q is one rational number. Every root of x^g − u is then a common
// root, and binomials with a non-zero constant are squarefree, so
//   gcd(x^a − r, x^b − s) = x^g − u  when a rational u has u^(a/g) = r and u^(b/g) = s,
//                         = 1         otherwise.
// gcd(x^a − 1, x^b − 1) = x^g − 1 and the ± variants are the cases r, s = ±1. u is found as an
// exact (a/g)-th root of r, and the other power is compared by sizes before it is formed, so the
// work is that of the coefficients, whatever the degrees.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/number.hpp"

namespace talvoro {

// x^degree − root, the monic gcd over Q.
struct BinomialGcd {
  std::uint64_t degree = 0;
  BigRat root;
};

// gcd(x^a − r, x^b − s) for a, b ≥ 1 and non-zero r, s: x^g − u, or nothing when the two are
// coprime.
std::optional<BinomialGcd> binomial_pair_gcd(std::uint64_t a, const BigRat& r, std::uint64_t b, const BigRat& s);

}  // namespace talvoro
