// Remainders modulo a cyclotomic polynomial Φ_d in linear passes that a checkpoint can stop.
//
// A remainder modulo a dense modulus of degree δ is a Newton division: FLINT's inverse of the
// reversed modulus alone is one call of 60 to 95 ms at δ = 489 336 (Φ_734007), and its
// quotient and product are more. Φ_d is a quotient of binomials, Φ_d = ∏_{e | d}(y^e − 1)^μ(d/e),
// and so is its cofactor C = (y^d − 1)/Φ_d = ∏_{e | d, e < d}(y^e − 1)^(−μ(d/e)). For any A,
// A = q·Φ_d + R gives A·C = q·(y^d − 1) + R·C with deg R·C < d, so R·C is A·C folded modulo
// y^d − 1, and R is R·C divided exactly by C. A product by y^e − 1 and an exact quotient by it
// are one pass over the coefficients each, a fold is one pass: 2·2^ω(d) − 1 passes of additions
// in all (ω(d) the number of prime factors of d), with a checkpoint every few thousand
// coefficients.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <vector>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_poly.h>

namespace talvoro {

class CyclotomicModulus {
 public:
  // Φ_d for d ≥ 1.
  explicit CyclotomicModulus(std::uint64_t d);
  std::uint64_t order() const { return d_; }
  // φ(d).
  std::uint64_t degree() const { return degree_; }

  // r = a mod Φ_d (r may be a). False after a stop, which is parked (r then unspecified).
  bool rem(fmpz_poly_t r, const fmpz_poly_t a) const;

  // out = Φ_d, built from its binomials. False after a stop, which is parked.
  bool build(fmpz_poly_t out) const;

 private:
  std::uint64_t d_;
  std::uint64_t degree_ = 1;
  // The e < d dividing d with μ(d/e) = −1 (C's factors y^e − 1) and with μ(d/e) = 1 (C's
  // divisors); the e with μ(d/e) = 1 including d itself, for Φ_d's numerator.
  std::vector<std::uint64_t> times_, over_, phi_numer_;
};

// The order d of the cyclotomic polynomial equal to `phi` among the divisors d of `multiple`
// (phi monic with integer coefficients), else 0. False after a stop, which is parked.
bool cyclotomic_order(std::uint64_t& d, const fmpz_poly_t phi, std::uint64_t multiple);

// a ← a·(y^e − 1), and a ← a/(y^e − 1) for an a that y^e − 1 divides (e ≥ 1): single passes
// with a checkpoint every few thousand coefficients. False after a stop, which is parked (a then
// unspecified).
bool fmpz_poly_mul_binomial_polled(fmpz_poly_t a, std::uint64_t e);
bool fmpz_poly_div_binomial_polled(fmpz_poly_t a, std::uint64_t e);

}  // namespace talvoro
