// Factorisation of dense univariate polynomials over a prime field F_p, p one machine word.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "flint/factor_error.hpp"

namespace talvoro {

// The unit (the leading residue of the input), the monic factors (residues in [0, p),
// constant term first) with their multiplicities, and p. unit · Π f^e is the input reduced
// modulo p. Factors come by number of coefficients, then residue by residue from the leading
// one down, then by multiplicity.
struct ModularFactorization {
  std::uint64_t unit = 0;
  std::vector<std::pair<std::vector<std::uint64_t>, std::uint32_t>> factors;
  std::uint64_t modulus = 0;
};

// Factors the polynomial with the given coefficients (constant term first) modulo p.
// InvalidModulus when p is not a prime; ZeroPolynomial when every coefficient vanishes modulo
// p; FlintFailure when the budget refuses the size (128 bytes per coefficient), with the
// budget's error parked in the thread's pending slot, which is emptied on entry. Under a budget
// the factorisation of a polynomial of degree above 256 checkpoints every Frobenius step, and a
// stop or cancellation is reported the same way.
std::expected<ModularFactorization, FactorError> factor_univariate_mod_p(std::span<const std::int64_t> coefficients,
                                                                         std::uint64_t p);

}  // namespace talvoro
