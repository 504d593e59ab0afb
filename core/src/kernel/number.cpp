/*
 * Converts machine integers and decimal text to GMP and MPFR values and back, and does the
 * rational arithmetic and float copying. Most functions build a fresh result and let the library
 * fill it, so operands stay unchanged. Wide integers are assembled from 64-bit halves, and
 * machine-integer fractions pass through the canonicalizing constructor. A null mantissa pointer
 * marks a float that owns no memory, and both float assignments test it before reusing or freeing
 * the target.
 */
#include "kernel/number.hpp"

#include "kernel/fatal.hpp"

#include <cstring>

namespace talvoro {

BigInt BigInt::from_i64(std::int64_t v) {
  BigInt r;
  mpz_set_si(r.v_, static_cast<long>(v));
  return r;
}

BigInt BigInt::from_u64(std::uint64_t v) {
  BigInt r;
  mpz_import(r.v_, 1, -1, sizeof v, 0, 0, &v);
  return r;
}

std::optional<BigInt> BigInt::parse_decimal(std::string_view text) {
  // GMP's own parser skips blanks between digits; the decimal syntax here has none.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  // Rejects both an empty text and a lone "-".
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  // A string_view need not end in a zero byte, which mpz_set_str requires.
  std::string buf(text);
  BigInt r;
  if (mpz_set_str(r.v_, buf.c_str(), 10) != 0) return std::nullopt;
  return r;
}

// The casts between 64-bit integers and long in this file lose nothing only because of this.
static_assert(sizeof(long) == 8, "talvoro targets LP64 (Linux x86-64)");

bool BigInt::fits_i64() const noexcept { return mpz_fits_slong_p(v_) != 0; }

std::int64_t BigInt::to_i64() const noexcept { return mpz_get_si(v_); }

BigInt BigInt::from_u128(unsigned __int128 v) {
  // High half first, then shifted up: for 2^64 + 5 it is 1, becomes 2^64, and the low half adds 5.
  BigInt r = from_u64(static_cast<std::uint64_t>(v >> 64));
  mpz_mul_2exp(r.v_, r.v_, 64);
  mpz_add_ui(r.v_, r.v_, static_cast<unsigned long>(static_cast<std::uint64_t>(v)));
  return r;
}

std::string BigInt::to_decimal() const {
  // The size estimate leaves out the sign and the terminator and may be one digit too large, so
  // the string is cut at the terminator afterwards. For -7 it reserves 1 + 2 bytes and keeps 2.
  std::string s(mpz_sizeinbase(v_, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v_);
  s.resize(std::strlen(s.c_str()));
  return s;
}

BigRat::BigRat(const BigInt& n, const BigInt& d) {
  init();
  mpz_set(mpq_numref(v_), n.get());
  mpz_set(mpq_denref(v_), d.get());
  // Turns 6/-4 into -3/2; GMP's rational functions expect canonical operands.
  mpq_canonicalize(v_);
}

BigRat BigRat::from_i64(std::int64_t n, std::int64_t d) {
  return BigRat(BigInt::from_i64(n), BigInt::from_i64(d));
}

BigInt BigRat::numerator() const {
  BigInt r;
  mpz_set(r.get(), mpq_numref(v_));
  return r;
}

BigInt BigRat::denominator() const {
  BigInt r;
  mpz_set(r.get(), mpq_denref(v_));
  return r;
}

BigRat BigRat::operator+(const BigRat& o) const {
  BigRat r;
  mpq_add(r.v_, v_, o.v_);
  return r;
}

BigRat BigRat::operator-(const BigRat& o) const {
  BigRat r;
  mpq_sub(r.v_, v_, o.v_);
  return r;
}

BigRat BigRat::operator*(const BigRat& o) const {
  BigRat r;
  mpq_mul(r.v_, v_, o.v_);
  return r;
}

BigFloat::BigFloat(std::uint32_t prec) : prec_(prec) {
  // MPFR aborts on a precision outside its range; here that is a broken invariant instead.
  TALVORO_ASSERT(prec >= 1 && static_cast<mpfr_prec_t>(prec) <= MPFR_PREC_MAX, "precision out of range");
  inner_->_mpfr_d = nullptr;  // MPFR sets the mantissa once it is allocated
  mpfr_init2(inner_, static_cast<mpfr_prec_t>(prec));
}

BigFloat BigFloat::from_f64(std::uint32_t prec, double v) {
  BigFloat r(prec);
  mpfr_set_d(r.inner_, v, MPFR_RNDN);
  return r;
}

BigFloat BigFloat::zero(std::uint32_t prec) {
  BigFloat r(prec);
  mpfr_set_zero(r.inner_, 1);
  return r;
}

BigFloat BigFloat::copy_of(mpfr_srcptr v, std::uint32_t prec, mpfr_rnd_t rnd) {
  BigFloat r(prec);
  mpfr_set(r.inner_, v, rnd);
  return r;
}

BigFloat::BigFloat(const BigFloat& o) : prec_(o.prec_) {
  inner_->_mpfr_d = nullptr;  // MPFR sets the mantissa once it is allocated
  mpfr_init2(inner_, mpfr_get_prec(o.inner_));
  mpfr_set(inner_, o.inner_, MPFR_RNDN);  // exact: same precision
}

BigFloat& BigFloat::operator=(const BigFloat& o) {
  // Changing the precision below discards the value, so self-assignment would destroy it.
  if (this == &o) return *this;
  if (inner_->_mpfr_d)
    mpfr_set_prec(inner_, mpfr_get_prec(o.inner_));
  else
    mpfr_init2(inner_, mpfr_get_prec(o.inner_));
  mpfr_set(inner_, o.inner_, MPFR_RNDN);
  prec_ = o.prec_;
  return *this;
}

BigFloat& BigFloat::operator=(BigFloat&& o) noexcept {
  if (this == &o) return *this;
  if (inner_->_mpfr_d) mpfr_clear(inner_);
  *inner_ = *o.inner_;
  // Ownership of the mantissa has moved; without this both destructors would free it.
  o.inner_->_mpfr_d = nullptr;
  prec_ = o.prec_;
  return *this;
}

bool operator==(const BigFloat& a, const BigFloat& b) noexcept {
  if (a.prec_ != b.prec_) return false;
  // mpfr_equal_p is false whenever a NaN takes part, so NaNs are settled first.
  if (a.is_nan() || b.is_nan()) return a.is_nan() && b.is_nan();
  return mpfr_equal_p(a.inner_, b.inner_) != 0;
}

}  // namespace talvoro
