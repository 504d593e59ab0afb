/*
 * Carries exact rationals between FLINT and GMP, renders them as doubles or text, and accumulates
 * products in place.
 */
#include "flint/flint_rat.hpp"

namespace talvoro {

void FlintRat::submul(const FlintRat& a, const FlintRat& b) {
  // A zero factor leaves the value unchanged, so the FLINT call is skipped.
  if (a.is_zero() || b.is_zero()) return;
  fmpq_submul(v_, a.v_, b.v_);
}

void FlintRat::addmul(const FlintRat& a, const FlintRat& b) {
  if (a.is_zero() || b.is_zero()) return;
  fmpq_addmul(v_, a.v_, b.v_);
}

FlintRat rational_to_fmpq(const BigRat& q) {
  FlintRat out;
  fmpq_set_mpq(out.get(), q.get());
  return out;
}

BigRat fmpq_to_rational(const fmpq* q) {
  BigRat out;
  fmpq_get_mpq(out.get(), q);
  return out;
}

double fmpq_to_f64(const fmpq* q) {
  const BigRat r = fmpq_to_rational(q);
  return mpq_get_d(r.get());
}

std::string fmpq_to_text(const fmpq* q) {
  std::string out = fmpz_to_decimal(fmpq_numref(q));
  // Relies on q being canonical: 6/3 is held as 2/1 and prints "2", while -2/4 prints "-1/2", its
  // sign coming from the numerator.
  if (!fmpz_is_one(fmpq_denref(q))) {
    out += '/';
    out += fmpz_to_decimal(fmpq_denref(q));
  }
  return out;
}

}  // namespace talvoro
