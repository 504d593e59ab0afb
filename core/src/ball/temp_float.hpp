// Scratch MPFR numbers of the ball code: limbs on the stack up to 1536 bits, on the heap
// beyond. They live for one operation, cannot be copied or moved, and are never resized.
#pragma once

#include <cstdint>
#include <memory>

#include <gmp.h>
#include <mpfr.h>

#include "kernel/fatal.hpp"

namespace talvoro::detail {

// The working precision p + extra as an MPFR precision; "precision out of range" when the sum
// wraps to 0 in 32 bits or p itself is 0.
inline mpfr_prec_t working_prec(std::uint32_t p, std::uint32_t extra = 0) {
  const std::uint32_t w = p + extra;
  TALVORO_ASSERT(p != 0 && w >= p, "precision out of range");
  return static_cast<mpfr_prec_t>(w);
}

class TempFloat {
 public:
  explicit TempFloat(mpfr_prec_t prec) {
    const std::size_t limbs = (static_cast<std::size_t>(prec) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
    mp_limb_t* storage = inline_;
    if (limbs > kInlineLimbs) {
      heap_ = std::make_unique_for_overwrite<mp_limb_t[]>(limbs);
      storage = heap_.get();
    }
    mpfr_custom_init(storage, prec);
    mpfr_custom_init_set(x_, MPFR_NAN_KIND, 0, prec, storage);
  }
  TempFloat(const TempFloat&) = delete;
  TempFloat& operator=(const TempFloat&) = delete;

  mpfr_ptr get() noexcept { return x_; }
  mpfr_srcptr get() const noexcept { return x_; }
  operator mpfr_ptr() noexcept { return x_; }
  operator mpfr_srcptr() const noexcept { return x_; }

 private:
  static constexpr std::size_t kInlineLimbs = 24;
  mpfr_t x_;
  mp_limb_t inline_[kInlineLimbs];
  std::unique_ptr<mp_limb_t[]> heap_;
};

}  // namespace talvoro::detail
