// FlintQPoly: an owned FLINT rational polynomial (fmpq_poly), and its conversions from and to
// RatUniPoly.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT. An fmpq_poly keeps its
// coefficients as integer numerators over one common positive denominator, in canonical form
// (the content of the numerators coprime to the denominator, no zero at the top); the
// conversions give and take exactly the same rationals as the RatUniPoly.
// A regular value: copying copies the polynomial, moving leaves the source the zero polynomial.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <flint/fmpq_poly.h>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class FlintQPoly {
 public:
  FlintQPoly();
  FlintQPoly(const FlintQPoly& o);
  FlintQPoly(FlintQPoly&& o) noexcept;
  FlintQPoly& operator=(const FlintQPoly& o);
  FlintQPoly& operator=(FlintQPoly&& o) noexcept;
  ~FlintQPoly() { fmpq_poly_clear(p_); }

  // The polynomial of `p` (zeros at the top ignored).
  static FlintQPoly from(const RatUniPoly& p);
  // The polynomial of the first n coefficients of `c`.
  static FlintQPoly from_coeffs(std::span<const BigRat> c, std::size_t n);

  fmpq_poly_struct* get() noexcept { return p_; }
  const fmpq_poly_struct* get() const noexcept { return p_; }
  slong length() const noexcept { return fmpq_poly_length(p_); }
  slong degree() const noexcept { return fmpq_poly_degree(p_); }
  bool is_zero() const noexcept { return fmpq_poly_is_zero(p_) != 0; }

  // The same rationals as a canonical RatUniPoly.
  RatUniPoly to_rat_uni_poly() const;
  // from_coeffs and to_rat_uni_poly as passes polled by qpoly_pass_stopped: none when
  // cancellation or the wall clock stops them.
  static std::optional<FlintQPoly> from_coeffs_polled(std::span<const BigRat> c, std::size_t n);
  std::optional<RatUniPoly> to_rat_uni_poly_polled() const;

 private:
  // from_coeffs, polled by qpoly_pass_stopped when `polled`.
  static std::optional<FlintQPoly> convert(std::span<const BigRat> c, std::size_t n, bool polled);

  fmpq_poly_t p_;
};

}  // namespace talvoro
