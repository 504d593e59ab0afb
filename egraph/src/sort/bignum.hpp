// Plain big integers and rationals for the BigInt and BigRat sorts, on top of GMP, and the two
// process-wide stores that turn a number into a one-word Value (its index; equal numbers get the
// same index in every engine and on every thread of the process, and indexes stay valid until
// the process ends).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sort/sort.hpp"

namespace talvoro::egraph {

class BigInt {
 public:
  BigInt() { mpz_init(v_); }
  explicit BigInt(int64_t x) {
    mpz_init(v_);
    mpz_set_si(v_, x);
  }
  BigInt(const BigInt& o) { mpz_init_set(v_, o.v_); }
  BigInt(BigInt&& o) noexcept {
    mpz_init(v_);
    mpz_swap(v_, o.v_);
  }
  BigInt& operator=(const BigInt& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  BigInt& operator=(BigInt&& o) noexcept {
    mpz_swap(v_, o.v_);
    return *this;
  }
  ~BigInt() { mpz_clear(v_); }

  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  int sign() const { return mpz_sgn(v_); }
  std::string to_string() const;
  // Decimal text with an optional leading "-" only.
  static std::optional<BigInt> from_decimal(std::string_view text);
  std::optional<int64_t> to_i64() const;
  friend bool operator==(const BigInt& a, const BigInt& b) { return mpz_cmp(a.v_, b.v_) == 0; }
  std::size_t hash() const;

 private:
  mpz_t v_;
};

// A rational in canonical form (lowest terms, positive denominator) whenever it is stored.
class BigRat {
 public:
  BigRat() { mpq_init(v_); }
  BigRat(const BigRat& o) {
    mpq_init(v_);
    mpq_set(v_, o.v_);
  }
  BigRat(BigRat&& o) noexcept {
    mpq_init(v_);
    mpq_swap(v_, o.v_);
  }
  BigRat& operator=(const BigRat& o) {
    mpq_set(v_, o.v_);
    return *this;
  }
  BigRat& operator=(BigRat&& o) noexcept {
    mpq_swap(v_, o.v_);
    return *this;
  }
  ~BigRat() { mpq_clear(v_); }

  mpq_ptr get() { return v_; }
  mpq_srcptr get() const { return v_; }
  int sign() const { return mpq_sgn(v_); }
  friend bool operator==(const BigRat& a, const BigRat& b) { return mpq_equal(a.v_, b.v_) != 0; }
  std::size_t hash() const;

 private:
  mpq_t v_;
};

// The process-wide stores. Loading gives a reference to the stored number, which never changes.
const BigInt& bigint_load(Value v);
Value bigint_store(BigInt&& x);
// Stores a copy of x when it is new (x can be a reused scratch number).
Value bigint_store_copy(const BigInt& x);
const BigRat& bigrat_load(Value v);
// Stores a canonical rational.
Value bigrat_store(BigRat&& x);
Value bigrat_store_copy(const BigRat& x);
// The integer part of r (truncated toward zero) when it fits a signed 64-bit integer.
std::optional<int64_t> rational_to_i64(const BigRat& r);

// Results of the shift and power primitives are bounded: beyond this many bits they give no
// result rather than exhaust memory (GMP aborts the process when an allocation fails).
inline constexpr uint64_t kBigResultBitLimit = uint64_t{1} << 24;

}  // namespace talvoro::egraph
