// Exact moves of balls between this system (Ball, CBall: MPFR numbers) and FLINT (arb, acb
// and their vectors and matrices), and owning holders of the FLINT values.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// The exchange range: a number moves when its base-2 exponent e (value m 2^e with an integer
// mantissa m) lies in [-2^28, 2^28] and m has at most 2^24 bits; anything else is refused
// rather than rounded. Non-finite values do not move as numbers: a NaN or infinite midpoint or
// radius enters FLINT as an indeterminate ball, and a non-finite FLINT ball comes back as the
// whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <gmp.h>
#include <mpfr.h>
#include <flint/acb.h>
#include <flint/acb_mat.h>
#include <flint/arb.h>
#include <flint/arb_mat.h>
#include <flint/fmpz_mat.h>

#include "ball/cball.hpp"
#include "ball/theta_error.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

class AcbValue {
 public:
  AcbValue() noexcept { flint_thread_guard(); acb_init(v_); }
  AcbValue(const AcbValue&) = delete;
  AcbValue& operator=(const AcbValue&) = delete;
  ~AcbValue() { acb_clear(v_); }
  acb_ptr get() noexcept { return v_; }
  acb_srcptr get() const noexcept { return v_; }

 private:
  acb_t v_;
};

// An owned _acb_vec with its length.
class AcbVec {
 public:
  explicit AcbVec(std::size_t n) : n_(n) { flint_thread_guard(); v_ = _acb_vec_init(static_cast<slong>(n)); }
  AcbVec(const AcbVec&) = delete;
  AcbVec& operator=(const AcbVec&) = delete;
  ~AcbVec() { _acb_vec_clear(v_, static_cast<slong>(n_)); }
  acb_ptr get() noexcept { return v_; }
  acb_srcptr get() const noexcept { return v_; }
  std::size_t size() const noexcept { return n_; }

 private:
  acb_ptr v_;
  std::size_t n_;
};

class AcbMat {
 public:
  AcbMat(std::size_t rows, std::size_t cols) {
    flint_thread_guard();
    acb_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
  }
  AcbMat(const AcbMat&) = delete;
  AcbMat& operator=(const AcbMat&) = delete;
  ~AcbMat() { acb_mat_clear(m_); }
  acb_mat_struct* get() noexcept { return m_; }
  const acb_mat_struct* get() const noexcept { return m_; }

 private:
  acb_mat_t m_;
};

class ArbMat {
 public:
  ArbMat(std::size_t rows, std::size_t cols) {
    flint_thread_guard();
    arb_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
  }
  ArbMat(const ArbMat&) = delete;
  ArbMat& operator=(const ArbMat&) = delete;
  ~ArbMat() { arb_mat_clear(m_); }
  arb_mat_struct* get() noexcept { return m_; }

 private:
  arb_mat_t m_;
};

class FmpzMat {
 public:
  FmpzMat(std::size_t rows, std::size_t cols) {
    flint_thread_guard();
    fmpz_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
  }
  FmpzMat(const FmpzMat&) = delete;
  FmpzMat& operator=(const FmpzMat&) = delete;
  ~FmpzMat() { fmpz_mat_clear(m_); }
  fmpz_mat_struct* get() noexcept { return m_; }

 private:
  fmpz_mat_t m_;
};

// x into `out` exactly; false for NaN, infinities and values outside the exchange range.
bool mpfr_to_arf(arf_t out, mpfr_srcptr x);
// The arf number as a new MPFR number of max(bits of its mantissa, 2) bits; absent outside the
// exchange range or for a non-finite number.
std::optional<BigFloat> arf_to_mpfr(const arf_t x);
// The radius of a FLINT ball as an MPFR number; absent outside the exchange range.
std::optional<BigFloat> arb_rad_to_mpfr(const arb_t x);

// The Ball into a FLINT ball: the midpoint exactly, the radius rounded up into FLINT's radius
// (an infinite radius makes the ball indeterminate); false when a number cannot move.
bool ball_to_arb(arb_t out, const Ball& b);
// A FLINT ball as a Ball of precision p; a non-finite one is the whole line (at max(p, 53) bits).
std::expected<Ball, ThetaError> arb_to_ball(const arb_t x, std::uint32_t p);
std::expected<void, ThetaError> cball_to_acb(acb_t out, const CBall& z);
std::expected<CBall, ThetaError> acb_to_cball(const acb_t z, std::uint32_t p);
std::expected<void, ThetaError> cballs_to_acb_vec(AcbVec& out, std::span<const CBall> zs);
// A row-major g x g matrix from the first g^2 entries of `entries` (the caller provides them).
std::expected<void, ThetaError> cballs_to_acb_mat(AcbMat& out, std::span<const CBall> entries, std::size_t g);
std::expected<std::vector<CBall>, ThetaError> acb_vec_to_cballs(acb_srcptr v, std::size_t n, std::uint32_t p);

// The gate of every FLINT ball entry point: the probe's failure as BallAbiMismatch, else the
// thread's FLINT cleanup is registered.
std::expected<void, ThetaError> flint_ball_gate();

}  // namespace talvoro
