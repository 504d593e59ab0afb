// Owning FLINT real balls and exact moves of points between MPFR and FLINT, for the ball code's
// own use of FLINT's function evaluations.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>

// gmp.h and mpfr.h first: FLINT declares its MPFR conversions only when MPFR's header came before.
#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arf.h>

#include "flint/flint_int.hpp"

namespace talvoro::detail {

class ArbValue {
 public:
  ArbValue() noexcept { flint_thread_guard(); arb_init(v_); }
  ArbValue(const ArbValue&) = delete;
  ArbValue& operator=(const ArbValue&) = delete;
  ~ArbValue() { arb_clear(v_); }
  arb_ptr get() noexcept { return v_; }
  arb_srcptr get() const noexcept { return v_; }
  operator arb_ptr() noexcept { return v_; }
  operator arb_srcptr() const noexcept { return v_; }

 private:
  arb_t v_;
};

class ArfValue {
 public:
  ArfValue() noexcept { flint_thread_guard(); arf_init(v_); }
  ArfValue(const ArfValue&) = delete;
  ArfValue& operator=(const ArfValue&) = delete;
  ~ArfValue() { arf_clear(v_); }
  arf_ptr get() noexcept { return v_; }
  operator arf_ptr() noexcept { return v_; }
  operator arf_srcptr() const noexcept { return v_; }

 private:
  arf_t v_;
};

// The exact point ball [x +/- 0] (x may be infinite or NaN; FLINT keeps it as it is).
void arb_set_point(arb_ptr out, mpfr_srcptr x);

// y rounded in `rnd` into `out` (at out's precision). FLINT's exponents are unbounded while
// MPFR's are not: a magnitude above MPFR's range becomes the infinity or the largest finite
// number, one below it zero or the smallest positive number, each on the side that `rnd`
// asks for, so that a directed bound stays a bound.
void arf_to_mpfr_rounded(mpfr_ptr out, arf_srcptr y, mpfr_rnd_t rnd);

// Lower and upper bounds of the FLINT ball x as MPFR numbers (at their own precisions),
// rounded outward. A non-finite ball gives -inf and +inf.
void arb_bounds_to_mpfr(mpfr_ptr lo, mpfr_ptr hi, arb_srcptr x);

}  // namespace talvoro::detail
