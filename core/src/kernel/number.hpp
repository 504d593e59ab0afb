// Owning wrappers of the exact and arbitrary-precision numbers held in expression nodes.
//
// BigInt (a GMP integer), BigRat (a GMP rational, always canonical: positive denominator,
// numerator and denominator coprime) and BigFloat (an MPFR value with its declared precision).
// All three are regular values: copying copies the number, moving leaves the source valid but
// unspecified (zero for BigInt, 0/1 for BigRat, an empty float that may only be destroyed or
// assigned for BigFloat).
//
// A constructor whose allocation is refused (the refusal of the address-space limit unwinding
// from GMP's memory functions) leaves the object destructible: the number is initialised
// without allocating first (GMP's lazy integer; a rational's one-limb denominator, met without
// unwinding; a float's empty mantissa) and its value set afterwards. Containers that destroy an
// element whose construction threw (Abseil's hash tables mark the slot full first) then free
// nothing that was never allocated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>

#include <gmp.h>
#include <mpfr.h>

#include "budget/memory.hpp"

namespace talvoro {

class BigInt {
 public:
  BigInt() noexcept { mpz_init(v_); }
  explicit BigInt(long v) {
    mpz_init(v_);
    mpz_set_si(v_, v);
  }
  static BigInt from_i64(std::int64_t v);
  static BigInt from_u64(std::uint64_t v);
  static BigInt from_u128(unsigned __int128 v);
  // Parses GMP's base-10 syntax (optional "-", digits, no blanks); nullopt when invalid.
  static std::optional<BigInt> parse_decimal(std::string_view text);

  BigInt(const BigInt& o) {
    mpz_init(v_);
    mpz_set(v_, o.v_);
  }
  BigInt(BigInt&& o) noexcept { *v_ = *o.v_; mpz_init(o.v_); }
  BigInt& operator=(const BigInt& o) { if (this != &o) mpz_set(v_, o.v_); return *this; }
  BigInt& operator=(BigInt&& o) noexcept { if (this != &o) mpz_swap(v_, o.v_); return *this; }
  ~BigInt() { mpz_clear(v_); }

  mpz_ptr get() noexcept { return v_; }
  mpz_srcptr get() const noexcept { return v_; }

  int sign() const noexcept { return mpz_sgn(v_); }
  bool is_zero() const noexcept { return sign() == 0; }
  bool fits_i64() const noexcept;
  std::int64_t to_i64() const noexcept;  // only when fits_i64()
  std::size_t bit_length() const noexcept { return is_zero() ? 0 : mpz_sizeinbase(v_, 2); }
  std::string to_decimal() const;

  friend bool operator==(const BigInt& a, const BigInt& b) noexcept { return mpz_cmp(a.v_, b.v_) == 0; }
  friend int compare(const BigInt& a, const BigInt& b) noexcept { return mpz_cmp(a.v_, b.v_); }

 private:
  mpz_t v_;
};

class BigRat {
 public:
  BigRat() noexcept { init(); }
  explicit BigRat(const BigInt& n) {
    init();
    mpq_set_z(v_, n.get());
  }
  // n/d brought to lowest terms with a positive denominator; d must not be zero.
  BigRat(const BigInt& n, const BigInt& d);
  static BigRat from_i64(std::int64_t n, std::int64_t d = 1);

  BigRat(const BigRat& o) {
    init();
    mpq_set(v_, o.v_);
  }
  BigRat(BigRat&& o) noexcept {
    *v_ = *o.v_;
    AllocationsMayNotUnwind no_unwind;  // the source's fresh denominator
    mpq_init(o.v_);
  }
  BigRat& operator=(const BigRat& o) { if (this != &o) mpq_set(v_, o.v_); return *this; }
  BigRat& operator=(BigRat&& o) noexcept { if (this != &o) mpq_swap(v_, o.v_); return *this; }
  ~BigRat() { mpq_clear(v_); }

  mpq_ptr get() noexcept { return v_; }
  mpq_srcptr get() const noexcept { return v_; }

  BigInt numerator() const;
  BigInt denominator() const;
  bool is_integer() const noexcept { return mpz_cmp_ui(mpq_denref(v_), 1) == 0; }
  int sign() const noexcept { return mpq_sgn(v_); }
  bool is_one() const noexcept { return mpq_cmp_ui(v_, 1, 1) == 0; }

  friend bool operator==(const BigRat& a, const BigRat& b) noexcept { return mpq_equal(a.v_, b.v_) != 0; }
  friend int compare(const BigRat& a, const BigRat& b) noexcept { return mpq_cmp(a.v_, b.v_); }
  BigRat operator+(const BigRat& o) const;
  BigRat operator-(const BigRat& o) const;
  BigRat operator*(const BigRat& o) const;

 private:
  // 0/1; the denominator's limb is GMP's one allocation here, met without unwinding.
  void init() noexcept {
    AllocationsMayNotUnwind no_unwind;
    mpq_init(v_);
  }

  mpq_t v_;
};

// An MPFR value created with exactly `prec` bits. `prec` is at least 1.
class BigFloat {
 public:
  explicit BigFloat(std::uint32_t prec);  // value NaN, as MPFR initialises
  static BigFloat from_f64(std::uint32_t prec, double v);  // rounded to nearest
  static BigFloat zero(std::uint32_t prec);                 // +0
  // v rounded to `prec` bits in the direction `rnd`.
  static BigFloat copy_of(mpfr_srcptr v, std::uint32_t prec, mpfr_rnd_t rnd = MPFR_RNDN);

  BigFloat(const BigFloat& o);
  BigFloat(BigFloat&& o) noexcept : prec_(o.prec_) { *inner_ = *o.inner_; o.inner_->_mpfr_d = nullptr; }
  BigFloat& operator=(const BigFloat& o);
  BigFloat& operator=(BigFloat&& o) noexcept;
  ~BigFloat() { if (inner_->_mpfr_d) mpfr_clear(inner_); }

  mpfr_ptr get() noexcept { return inner_; }
  mpfr_srcptr get() const noexcept { return inner_; }
  std::uint32_t prec() const noexcept { return prec_; }

  bool is_nan() const noexcept { return mpfr_nan_p(inner_) != 0; }
  bool is_inf() const noexcept { return mpfr_inf_p(inner_) != 0; }
  bool is_zero() const noexcept { return mpfr_zero_p(inner_) != 0; }
  bool sign_bit() const noexcept { return mpfr_signbit(inner_) != 0; }

  // Same declared precision, and both NaN or numerically equal (so +0 == -0).
  friend bool operator==(const BigFloat& a, const BigFloat& b) noexcept;

 private:
  mpfr_t inner_;
  std::uint32_t prec_;
};

// Whether the exact value of a number may be written out as an integer or a rational: 0, or a
// finite number whose binary exponent lies within ±kWritableFloatExponent. The threads run with
// MPFR's widest exponent range (|e| < 2^62), where e^(10^12) is an ordinary number whose exact
// value would take 10^12 bits; the bound is MPFR's default range, within which every such number
// was written out before.
inline constexpr mpfr_exp_t kWritableFloatExponent = (mpfr_exp_t{1} << 30) - 1;
inline bool float_is_writable_exactly(mpfr_srcptr x) noexcept {
  if (mpfr_zero_p(x)) return true;
  if (!mpfr_number_p(x)) return false;
  const mpfr_exp_t e = mpfr_get_exp(x);
  return e <= kWritableFloatExponent && e >= -kWritableFloatExponent;
}

}  // namespace talvoro
