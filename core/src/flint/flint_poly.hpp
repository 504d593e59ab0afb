// FlintPoly: an owned FLINT integer polynomial (fmpz_poly).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// Coefficient i belongs to x^i. The zero polynomial has length 0 and degree -1; otherwise
// FLINT keeps the length normalised (degree = length - 1, non-zero leading coefficient).
// A regular value: copying copies the coefficients, moving leaves the source the zero
// polynomial.
#pragma once

#include <cstdint>

#include <flint/fmpz_poly.h>

#include "flint/flint_int.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class FlintPoly {
 public:
  FlintPoly() noexcept { flint_thread_guard(); fmpz_poly_init(p_); }
  FlintPoly(const FlintPoly& o) { flint_thread_guard(); fmpz_poly_init(p_); fmpz_poly_set(p_, o.p_); }
  FlintPoly(FlintPoly&& o) noexcept { fmpz_poly_init(p_); fmpz_poly_swap(p_, o.p_); }
  FlintPoly& operator=(const FlintPoly& o) { fmpz_poly_set(p_, o.p_); return *this; }
  FlintPoly& operator=(FlintPoly&& o) noexcept { fmpz_poly_swap(p_, o.p_); return *this; }
  ~FlintPoly() { fmpz_poly_clear(p_); }

  fmpz_poly_struct* get() noexcept { return p_; }
  const fmpz_poly_struct* get() const noexcept { return p_; }

  std::int64_t degree() const noexcept { return fmpz_poly_degree(p_); }
  std::uint64_t length() const noexcept { return static_cast<std::uint64_t>(fmpz_poly_length(p_)); }
  // The coefficient of x^i; zero at or beyond the length.
  BigInt coefficient(std::uint64_t i) const;

 private:
  fmpz_poly_t p_;
};

}  // namespace talvoro
