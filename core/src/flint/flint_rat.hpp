// FlintRat: an owned FLINT rational (fmpq), the exact scalar of the positivity certificates'
// tableaux and Gram matrices.
//
// Exposes FLINT types: include it only from .cpp files (and module-internal headers) that use
// FLINT.
//
// An fmpq keeps numerator and denominator as fmpz, so small values live inline without a GMP
// allocation; every value is kept canonical (positive denominator, coprime parts), so equality
// is equality of the parts. A regular value: copying copies, moving leaves the source zero.
// Copying and arithmetic allocate, and may throw the refusal of the address-space limit
// (BudgetRefusal) when the process has no room left; moving never does.
#pragma once

#include <cstdint>
#include <string>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpq.h>

#include "flint/flint_int.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class FlintRat {
 public:
  FlintRat() noexcept { flint_thread_guard(); fmpq_init(v_); }
  explicit FlintRat(std::int64_t n) : FlintRat() { fmpq_set_si(v_, n, 1); }
  // n/d brought to canonical form; d must not be zero.
  FlintRat(std::int64_t n, std::uint64_t d) : FlintRat() { fmpq_set_si(v_, n, d); }
  FlintRat(const FlintRat& o) : FlintRat() { fmpq_set(v_, o.v_); }
  FlintRat(FlintRat&& o) noexcept { *v_ = *o.v_; fmpq_init(o.v_); }
  FlintRat& operator=(const FlintRat& o) { fmpq_set(v_, o.v_); return *this; }
  FlintRat& operator=(FlintRat&& o) noexcept { fmpq_swap(v_, o.v_); return *this; }
  ~FlintRat() { fmpq_clear(v_); }

  fmpq* get() noexcept { return v_; }
  const fmpq* get() const noexcept { return v_; }

  bool is_zero() const noexcept { return fmpq_is_zero(v_) != 0; }
  bool is_one() const noexcept { return fmpq_is_one(v_) != 0; }
  bool is_integer() const noexcept { return fmpz_is_one(fmpq_denref(v_)) != 0; }
  int sign() const noexcept { return fmpq_sgn(v_); }

  FlintRat& operator+=(const FlintRat& o) { fmpq_add(v_, v_, o.v_); return *this; }
  FlintRat& operator-=(const FlintRat& o) { fmpq_sub(v_, v_, o.v_); return *this; }
  FlintRat& operator*=(const FlintRat& o) { fmpq_mul(v_, v_, o.v_); return *this; }
  // Division by zero is FLINT's abort; callers never divide by a zero value.
  FlintRat& operator/=(const FlintRat& o) { fmpq_div(v_, v_, o.v_); return *this; }
  void negate() { fmpq_neg(v_, v_); }
  // this -= a·b, the update of every elimination step.
  void submul(const FlintRat& a, const FlintRat& b);
  // this += a·b.
  void addmul(const FlintRat& a, const FlintRat& b);

  friend FlintRat operator+(FlintRat a, const FlintRat& b) { return a += b; }
  friend FlintRat operator-(FlintRat a, const FlintRat& b) { return a -= b; }
  friend FlintRat operator*(FlintRat a, const FlintRat& b) { return a *= b; }
  friend FlintRat operator/(FlintRat a, const FlintRat& b) { return a /= b; }
  friend FlintRat operator-(FlintRat a) { a.negate(); return a; }

  friend bool operator==(const FlintRat& a, const FlintRat& b) noexcept { return fmpq_equal(a.v_, b.v_) != 0; }
  friend int compare(const FlintRat& a, const FlintRat& b) noexcept { return fmpq_cmp(a.v_, b.v_); }
  friend bool operator<(const FlintRat& a, const FlintRat& b) noexcept { return fmpq_cmp(a.v_, b.v_) < 0; }

 private:
  fmpq_t v_;
};

// Exact conversions between the kernel's GMP rational and FLINT's.
FlintRat rational_to_fmpq(const BigRat& q);
BigRat fmpq_to_rational(const fmpq* q);
// The value truncated to a double (GMP's mpq_get_d on the exact value).
double fmpq_to_f64(const fmpq* q);
// "n" for an integer, "n/d" otherwise, with a leading "-" for a negative value.
std::string fmpq_to_text(const fmpq* q);

}  // namespace talvoro
