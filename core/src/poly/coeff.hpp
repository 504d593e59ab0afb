// Coeff: the integer coefficient of a MultiPoly term.
//
// An arbitrary-precision signed integer that keeps every value of the signed 64-bit range in
// place and only larger ones in an owned GMP integer, so that the usual small coefficients of
// a polynomial cost no allocation (large products and powers are converted term by term from
// FLINT, and an allocation per term would dominate them). The representation is normalised: a
// value that fits 64 bits is never held in GMP form, so equal values have equal forms.
//
// A regular value type; moving leaves the source 0. It converts implicitly from a BigInt and
// from a 64-bit integer, and back with to_bigint(); read-only GMP access goes through CoeffView.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <gmp.h>

#include "kernel/number.hpp"

namespace talvoro {

class Coeff {
 public:
  constexpr Coeff() noexcept = default;
  Coeff(std::int64_t v) noexcept : small_(v) {}  // NOLINT: a machine integer is a coefficient
  Coeff(const BigInt& v) { set_mpz(v.get()); }   // NOLINT: so is a BigInt
  Coeff(const Coeff& o) {
    if (o.big_ == nullptr) small_ = o.small_;
    else set_mpz(o.big_);
  }
  Coeff(Coeff&& o) noexcept : small_(std::exchange(o.small_, 0)), big_(std::exchange(o.big_, nullptr)) {}
  Coeff& operator=(const Coeff& o) {
    if (this != &o) *this = Coeff(o);
    return *this;
  }
  Coeff& operator=(Coeff&& o) noexcept {
    std::swap(small_, o.small_);
    std::swap(big_, o.big_);
    return *this;
  }
  ~Coeff() {
    if (big_ != nullptr) release();
  }

  static Coeff from_mpz(mpz_srcptr z) {
    Coeff c;
    c.set_mpz(z);
    return c;
  }

  bool is_small() const noexcept { return big_ == nullptr; }
  // The value when is_small().
  std::int64_t small_value() const noexcept { return small_; }
  // The GMP integer when !is_small().
  mpz_srcptr big_value() const noexcept { return big_; }

  int sign() const noexcept { return big_ == nullptr ? (small_ > 0) - (small_ < 0) : mpz_sgn(big_); }
  bool is_zero() const noexcept { return big_ == nullptr && small_ == 0; }
  bool is_one() const noexcept { return big_ == nullptr && small_ == 1; }
  bool is_minus_one() const noexcept { return big_ == nullptr && small_ == -1; }

  BigInt to_bigint() const;
  std::string to_decimal() const;
  // Sets `out` to the value.
  void to_mpz(mpz_ptr out) const;
  void set_mpz(mpz_srcptr z);

  // this += o, this −= o, this = −this, this += a·b, this ·= k.
  void add(const Coeff& o);
  void sub(const Coeff& o);
  void neg();
  void addmul(const Coeff& a, const Coeff& b);
  void mul_ui(std::uint64_t k);
  static Coeff product(const Coeff& a, const Coeff& b);
  // The exact quotient by d (d ≠ 0 must divide the value).
  static Coeff divexact(const Coeff& a, const BigInt& d);

  friend bool operator==(const Coeff& a, const Coeff& b) noexcept {
    if (a.big_ == nullptr || b.big_ == nullptr) return a.big_ == b.big_ && a.small_ == b.small_;
    return mpz_cmp(a.big_, b.big_) == 0;
  }
  friend int compare(const Coeff& a, const Coeff& b) noexcept;

 private:
  void release() noexcept;
  // Keeps a GMP value that fits 64 bits in place instead.
  void normalise() noexcept;

  std::int64_t small_ = 0;
  __mpz_struct* big_ = nullptr;  // owned, holds only values outside the 64-bit range
};

// A read-only GMP view of a coefficient, valid while the view and the coefficient live: the
// coefficient's own GMP integer, or the small value in the view's own one-limb integer.
class CoeffView {
 public:
  explicit CoeffView(const Coeff& c) noexcept {
    if (!c.is_small()) {
      p_ = c.big_value();
      return;
    }
    const std::int64_t v = c.small_value();
    limb_ = v < 0 ? static_cast<mp_limb_t>(0) - static_cast<mp_limb_t>(v) : static_cast<mp_limb_t>(v);
    z_._mp_alloc = 1;
    z_._mp_size = v == 0 ? 0 : (v < 0 ? -1 : 1);
    z_._mp_d = &limb_;
    p_ = &z_;
  }
  CoeffView(const CoeffView&) = delete;
  CoeffView& operator=(const CoeffView&) = delete;

  mpz_srcptr get() const noexcept { return p_; }

 private:
  mp_limb_t limb_ = 0;
  __mpz_struct z_{};
  mpz_srcptr p_ = nullptr;
};

}  // namespace talvoro
