/*
 * Finds the gcd over Q by way of integers: trimmed inputs are scaled by their common denominators,
 * which changes the gcd only by a constant, and the integer gcd is then divided by its leading
 * coefficient.
 */
#include "flint/qgcd.hpp"

#include "flint/flint_poly.hpp"

namespace talvoro {

namespace {

std::size_t effective_length(std::span<const BigRat> v) {
  std::size_t n = v.size();
  while (n > 0 && v[n - 1].sign() == 0) --n;
  return n;
}

// The last entry of a non-empty v must be non-zero, because it is inverted.
std::vector<BigRat> monic(std::span<const BigRat> v) {
  std::vector<BigRat> out(v.begin(), v.end());
  if (out.empty() || out.back().is_one()) return out;
  BigRat inv;
  mpq_inv(inv.get(), out.back().get());
  for (BigRat& c : out) mpq_mul(c.get(), c.get(), inv.get());
  return out;
}

// The integer polynomial L·v, L the lcm of the denominators of v's non-zero entries.
FlintPoly cleared(std::span<const BigRat> v) {
  BigInt l(1);
  for (const BigRat& c : v)
    if (c.sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> ints(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Entries 1/2 and 2/3 give l = 6 and the integers 3 and 4.
    mpz_divexact(ints[i].get(), l.get(), mpq_denref(v[i].get()));
    mpz_mul(ints[i].get(), ints[i].get(), mpq_numref(v[i].get()));
  }
  return FlintPoly::from_integers(ints);
}

}  // namespace

std::vector<BigRat> qpoly_gcd(std::span<const BigRat> a, std::span<const BigRat> b) {
  const std::size_t na = effective_length(a);
  const std::size_t nb = effective_length(b);
  if (nb == 0) return monic(a.first(na));
  if (na == 0) return monic(b.first(nb));
  // Neither operand is zero here, so length 1 means a non-zero constant, a unit over Q.
  if (na == 1 || nb == 1) return {BigRat::from_i64(1)};
  const FlintPoly g = FlintPoly::gcd(cleared(a.first(na)), cleared(b.first(nb)));
  std::vector<BigRat> out;
  out.reserve(g.length());
  for (std::uint64_t i = 0; i < g.length(); ++i) out.emplace_back(g.coefficient(i));
  // For 2x² − 1/2 and 2x + 1 the integer gcd is 2x + 1, returned as x + 1/2.
  return monic(out);
}

}  // namespace talvoro
