// Random multivariate integer polynomials for the benchmarks of the stepped multivariate
// kernels (products, differences, exact quotients): each term an exponent vector with entry i at
// most degree[i] and a non-zero coefficient of `bits` bits and random sign, from the given
// generator (the same generator and arguments give the same polynomial).
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "flint/flint_mpoly.hpp"

namespace talvoro::bench {

// `terms` random terms, like ones combined; with `distinct`, more are drawn until the polynomial
// has `terms` distinct terms.
inline FlintMPoly random_mpoly(std::mt19937_64& rng, const FlintMPolyCtx& ctx, const std::vector<ulong>& degree,
                               slong terms, int bits, bool distinct) {
  FlintMPoly p(ctx);
  std::vector<ulong> e(degree.size());
  fmpz_t c;
  fmpz_init(c);
  do {
    for (slong t = static_cast<slong>(p.length()); t < terms; ++t) {
      for (std::size_t i = 0; i < degree.size(); ++i) e[i] = rng() % (degree[i] + 1);
      fmpz_zero(c);
      for (int k = 0; k < bits; k += 32) {
        fmpz_mul_2exp(c, c, static_cast<ulong>(std::min(32, bits - k)));
        fmpz_add_ui(c, c, rng() & ((bits - k >= 32) ? 0xffffffffULL : ((1ULL << (bits - k)) - 1)));
      }
      fmpz_add_ui(c, c, 1);
      if (rng() & 1) fmpz_neg(c, c);
      fmpz_mpoly_push_term_fmpz_ui(p.get(), c, e.data(), ctx.get());
    }
    p.normalize();
  } while (distinct && static_cast<slong>(p.length()) < terms);
  fmpz_clear(c);
  return p;
}

}  // namespace talvoro::bench
