// Random dense integer polynomials for the benchmarks of the stepped univariate kernels (Taylor
// shifts, products): n coefficients, each a random number of `bits` bits plus one (so never 0)
// with a random sign, from the given generator (the same generator and arguments give the same
// polynomial).
#pragma once

#include <algorithm>
#include <random>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro::bench {

inline FlintPoly random_fmpz_poly(std::mt19937_64& rng, slong n, slong bits) {
  FlintPoly p;
  FlintInt c;
  for (slong i = 0; i < n; ++i) {
    fmpz_zero(c.get());
    for (slong k = 0; k < bits; k += 32) {
      const slong w = std::min<slong>(32, bits - k);
      fmpz_mul_2exp(c.get(), c.get(), static_cast<ulong>(w));
      fmpz_add_ui(c.get(), c.get(), rng() & ((w == 32) ? 0xffffffffULL : ((1ULL << w) - 1)));
    }
    fmpz_add_ui(c.get(), c.get(), 1);
    if (rng() & 1) fmpz_neg(c.get(), c.get());
    fmpz_poly_set_coeff_fmpz(p.get(), i, c.get());
  }
  return p;
}

}  // namespace talvoro::bench
