/*
 * Computes exact counting numbers with FLINT in a scratch integer and converts them to BigInt; one
 * of the binomial functions first bounds the size of its result and declines when that is too
 * large.
 */
#include "prob/combinatorics.hpp"

#include <algorithm>

#include <gmp.h>
#include <flint/arith.h>
#include <flint/fmpz.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"

namespace talvoro::prob {

BigInt factorial_exact(std::uint64_t n) {
  FlintInt f;
  fmpz_fac_ui(f.get(), static_cast<ulong>(n));
  return fmpz_to_integer(f.get());
}

BigInt binomial_exact(std::uint64_t n, std::uint64_t k) {
  if (k > n) return BigInt(0L);
  FlintInt f;
  fmpz_bin_uiui(f.get(), static_cast<ulong>(n), static_cast<ulong>(k));
  return fmpz_to_integer(f.get());
}

std::optional<BigInt> binomial_coefficient_checked(std::uint64_t n, std::uint64_t k) {
  if (k > n) return BigInt(0L);
  // C(n, k) < n^min(k, n − k) and C(n, k) ≤ 2^n.
  const std::uint64_t j = std::min(k, n - k);
  std::uint64_t bits_n = 1;
  while (bits_n < 64 && (n >> bits_n) != 0) ++bits_n;
  // Upper bound on the result's bits. C(100, 3) has j = 3 and bits_n = 7, giving min(101, 22) =
  // 22, while 161700 needs 18. The cap for huge j keeps j * bits_n from overflowing.
  const std::uint64_t estimate = std::min<std::uint64_t>(n + 1, j > (1ULL << 40) ? (1ULL << 62) : j * bits_n + 1);
  if (estimate > (1ULL << 20)) return std::nullopt;
  if (!check_bits_allocation(estimate, 1)) return std::nullopt;
  return binomial_exact(n, k);
}

BigInt falling_factorial(std::uint64_t a, std::uint64_t m) {
  if (a < m) return BigInt(0L);
  if (m == 0) return BigInt(1L);
  FlintInt f;
  // The product is taken upwards from its smallest factor: a = 5, m = 2 starts at 4 and gives 4·5
  // = 20.
  fmpz_rfac_uiui(f.get(), static_cast<ulong>(a - m + 1), static_cast<ulong>(m));
  return fmpz_to_integer(f.get());
}

BigInt stirling2(std::uint64_t n, std::uint64_t k) {
  if (k == 0 || k > n) return BigInt(0L);
  FlintInt f;
  arith_stirling_number_2(f.get(), static_cast<ulong>(n), static_cast<ulong>(k));
  return fmpz_to_integer(f.get());
}

}  // namespace talvoro::prob
