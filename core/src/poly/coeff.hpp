// Coeff: the integer coefficient of a MultiPoly term.
//
// An arbitrary-precision signed integer in one tagged word: a value of the signed 63-bit range
// is kept in place (shifted left by one, low bit 0), a larger one in an owned GMP integer whose
// address carries the low bit 1. So the usual small coefficients of a polynomial cost no
// allocation (large products and powers are converted term by term from FLINT, and an
// allocation per term would dominate them), and a term of a sparse polynomial stays compact.
// The representation is normalised: a value of the 63-bit range is never held in GMP form, so
// equal values have equal forms.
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
  // The in-place range.
  static constexpr std::int64_t kSmallMin = -(std::int64_t{1} << 62);
  static constexpr std::int64_t kSmallMax = (std::int64_t{1} << 62) - 1;

  constexpr Coeff() noexcept = default;
  Coeff(std::int64_t v) {  // NOLINT: a machine integer is a coefficient
    if (v >= kSmallMin && v <= kSmallMax) [[likely]] w_ = encode(v);
    else set_big_si(v);
  }
  Coeff(const BigInt& v) { set_mpz(v.get()); }  // NOLINT: so is a BigInt
  Coeff(const Coeff& o) {
    if (o.is_small()) w_ = o.w_;
    else set_mpz(o.big_value());
  }
  Coeff(Coeff&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
  Coeff& operator=(const Coeff& o) {
    if (this != &o) *this = Coeff(o);
    return *this;
  }
  Coeff& operator=(Coeff&& o) noexcept {
    std::swap(w_, o.w_);
    return *this;
  }
  ~Coeff() {
    if (!is_small()) release();
  }

  static Coeff from_mpz(mpz_srcptr z) {
    Coeff c;
    c.set_mpz(z);
    return c;
  }
  // The value of z, taken from it: a large value's limbs change owner without a copy (and
  // without the free of z's that a copy would leave to do). z is left 0.
  static Coeff take_mpz(mpz_ptr z);

  bool is_small() const noexcept { return (w_ & 1) == 0; }
  // The value when is_small().
  std::int64_t small_value() const noexcept { return static_cast<std::int64_t>(w_) >> 1; }
  // The GMP integer when !is_small().
  mpz_srcptr big_value() const noexcept { return big(); }

  int sign() const noexcept {
    if (!is_small()) return mpz_sgn(big());
    const std::int64_t v = small_value();
    return (v > 0) - (v < 0);
  }
  bool is_zero() const noexcept { return w_ == 0; }
  bool is_one() const noexcept { return w_ == encode(1); }
  bool is_minus_one() const noexcept { return w_ == encode(-1); }

  BigInt to_bigint() const;
  std::string to_decimal() const;
  // Sets `out` to the value.
  void to_mpz(mpz_ptr out) const;
  void set_mpz(mpz_srcptr z);

  // this += o, this −= o, this = −this, this += a·b, this ·= k.
  void add(const Coeff& o) { add_or_sub<false>(o); }
  void sub(const Coeff& o) { add_or_sub<true>(o); }
  void neg();
  void addmul(const Coeff& a, const Coeff& b);
  void mul_ui(std::uint64_t k);
  static Coeff product(const Coeff& a, const Coeff& b);
  // The exact quotient by d (d ≠ 0 must divide the value).
  static Coeff divexact(const Coeff& a, const BigInt& d);

  friend bool operator==(const Coeff& a, const Coeff& b) noexcept {
    // Normalised forms: a small and a large value are never equal, and two small ones are
    // equal exactly when their words are.
    if (a.is_small() || b.is_small()) return a.w_ == b.w_;
    return mpz_cmp(a.big(), b.big()) == 0;
  }
  friend int compare(const Coeff& a, const Coeff& b) noexcept;

 private:
  static constexpr std::uint64_t encode(std::int64_t v) noexcept { return static_cast<std::uint64_t>(v) << 1; }
  static bool fits_small(std::int64_t v) noexcept { return v >= kSmallMin && v <= kSmallMax; }
  __mpz_struct* big() const noexcept { return reinterpret_cast<__mpz_struct*>(w_ & ~std::uint64_t{1}); }
  // Sets the value v (outside the in-place range) in GMP form.
  void set_big_si(std::int64_t v);
  // Sets the value v of any 64-bit size, in place when it fits.
  void set_si(std::int64_t v);
  // Two in-place values inline: the sum of the shifted words is the shifted sum, and it
  // overflows 64 bits exactly when the sum leaves the in-place range. Other cases out of line.
  template <bool Subtract>
  void add_or_sub(const Coeff& o) {
    const auto x = static_cast<std::int64_t>(w_), y = static_cast<std::int64_t>(o.w_);
    std::int64_t r;
    if (is_small() && o.is_small() &&
        !(Subtract ? __builtin_sub_overflow(x, y, &r) : __builtin_add_overflow(x, y, &r))) [[likely]] {
      w_ = static_cast<std::uint64_t>(r);
      return;
    }
    if constexpr (Subtract) sub_general(o);
    else add_general(o);
  }
  void add_general(const Coeff& o);
  void sub_general(const Coeff& o);
  void release() noexcept;
  // Keeps a GMP value of the in-place range in place instead.
  void normalise() noexcept;

  std::uint64_t w_ = 0;  // the value shifted left by one, or the address of an owned mpz plus 1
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
