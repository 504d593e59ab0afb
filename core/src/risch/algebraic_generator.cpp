#include "risch/algebraic_generator.hpp"

#include <gmp.h>

namespace talvoro {

std::optional<BigRat> rational_sqrt_exact(const BigRat& q) {
  if (q.sign() < 0) return std::nullopt;
  if (!mpz_perfect_square_p(mpq_numref(q.get())) || !mpz_perfect_square_p(mpq_denref(q.get()))) return std::nullopt;
  BigRat r;
  mpz_sqrt(mpq_numref(r.get()), mpq_numref(q.get()));
  mpz_sqrt(mpq_denref(r.get()), mpq_denref(q.get()));
  mpq_canonicalize(r.get());
  return r;
}

}  // namespace talvoro
