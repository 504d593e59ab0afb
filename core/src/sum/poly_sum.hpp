// The antidifference of a polynomial by the Bernoulli numbers.
//
// For a polynomial p of degree d, T(k) = Σ_{j=0}^{k−1} p(j) is the polynomial of degree d + 1
// with T(k+1) − T(k) = p(k) and T(0) = 0. It is formed from one product of polynomials
// (Faulhaber's formula) modulo word primes and Chinese remaindering, in near-quadratic time
// instead of the linear algebra of Gosper's algorithm, after estimates of its size and running
// time have passed the thread's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

class FlintPoly;

// Whether the antidifference of a polynomial of degree d with coefficients of about coeff_bits
// bits passes the size and time estimates; a refusal is parked on the thread.
bool poly_antidifference_fits(std::int64_t d, double coeff_bits);

// The coefficients of T for p = P/L (P an integer polynomial, L > 0), the constant term first;
// empty for P = 0. None after a stop or a refused estimate, its BudgetError parked on the thread.
std::optional<std::vector<BigRat>> poly_antidifference(const FlintPoly& P, const BigInt& L);

// Σ_{k=lo}^{hi} p(k) = T(hi + 1) − T(lo) for p = P/L and lo <= hi + 1, read from the integer
// numerators of T without forming its rational coefficients. None as above.
std::optional<BigRat> poly_sum_between(const FlintPoly& P, const BigInt& L, const BigInt& lo, const BigInt& hi);

}  // namespace talvoro
