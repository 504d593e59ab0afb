// Elements u = (p(x) + q(x)·Y) / d(x) of a hyperelliptic function field, in the coordinates of
// its normalised model Y² = a(x), and their divisors.
//
// The representation is not reduced: no common factor of p, q and d is cancelled and d is not
// made monic, so equal functions may have different triples. Elements are immutable values
// carrying their own copy of the field.
#pragma once

#include <expected>
#include <string_view>

#include "ffield/divisor.hpp"
#include "ffield/function_field.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class FunctionFieldElement {
 public:
  // UnsupportedModel when d is zero; p, q and d are trimmed.
  static std::expected<FunctionFieldElement, FunctionFieldError> create(const FunctionField& field, RatUniPoly p,
                                                                        RatUniPoly q, RatUniPoly d);
  static FunctionFieldElement from_numerator(const FunctionField& field, RatUniPoly p, RatUniPoly q);
  static FunctionFieldElement x(const FunctionField& field);
  static FunctionFieldElement y(const FunctionField& field);

  const FunctionField& field() const noexcept { return field_; }
  const RatUniPoly& p() const noexcept { return p_; }
  const RatUniPoly& q() const noexcept { return q_; }
  const RatUniPoly& d() const noexcept { return d_; }
  bool is_zero() const noexcept { return p_.empty() && q_.empty(); }
  // p² − q²·a, the norm of the numerator down to Q(x).
  RatUniPoly numerator_norm() const;
  static std::expected<FunctionFieldElement, FunctionFieldError> mul(const FunctionFieldElement& a,
                                                                     const FunctionFieldElement& b);
  // div(u) as a combination of rational places; refused when a place of degree 2 occurs.
  std::expected<Divisor, FunctionFieldError> divisor() const;
  // Equal fields and equal stored p, q and d.
  bool eq(const FunctionFieldElement& o) const;

 private:
  FunctionFieldElement(FunctionField f, RatUniPoly p, RatUniPoly q, RatUniPoly d)
      : field_(std::move(f)), p_(std::move(p)), q_(std::move(q)), d_(std::move(d)) {}
  FunctionField field_;
  RatUniPoly p_, q_, d_;
};

// The divisor of the polynomial function p + q·Y on the imaginary model; `label` names it in
// the refusals ("the numerator", "the denominator").
std::expected<Divisor, FunctionFieldError> divisor_of_polynomial_function(const FunctionField& field,
                                                                          const RatUniPoly& p, const RatUniPoly& q,
                                                                          std::string_view label);

}  // namespace talvoro
