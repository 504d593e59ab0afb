// The quadratic Dirichlet character modulo an odd square-free conductor q ≥ 3.
//
// For such q the map n ↦ (n | q), the Jacobi symbol, is a real primitive-or-imprimitive
// character modulo q: it is completely multiplicative in n, periodic with period q, and vanishes
// exactly on the n that share a factor with q. Square-freeness is what makes it the character
// "of conductor q" (a square factor p² would give the same values as the character modulo q/p²
// on residues prime to q), so the constructor insists on it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "kernel/number.hpp"
#include "ntheory/number_theory.hpp"

namespace talvoro {

struct DirichletChi {
  BigInt conductor;  // odd, at least 3, square-free
};

// Parses the conductor from decimal text and validates it, in this order: the text parses
// (E-NT-001); it is not negative, not zero, odd and at least 3; and no prime divides it twice
// (E-NT-002). The square-freeness test factors q with the stoppable factoriser, so a huge
// conductor stops on the budget or on cancellation with the budget error.
std::expected<DirichletChi, ArithmeticError> dirichlet_chi_new(std::string_view conductor_text);

// χ(n) = (n | q) for any integer n given as decimal text (negative and ≥ q included); 0 when n
// shares a factor with q. Fails only when n does not parse.
std::expected<std::int32_t, NumberTheoryError> dirichlet_chi_eval(const DirichletChi& chi, std::string_view n_text);

}  // namespace talvoro
