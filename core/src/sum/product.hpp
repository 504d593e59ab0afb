// Definite and indefinite products of rational functions of the index in gamma form.
//
// The term is read into Q(k); numerator and denominator, cleared of their rational
// coefficients, must split over Z into factors of degree one. A linear factor a·k + b gives
// a^k·Γ(k + b/a) (indefinite) or a^(hi−lo+1)·Γ(hi + b/a + 1)/Γ(lo + b/a) (definite), the content
// c gives c^k or c^(hi−lo+1). The definite product never writes Γ at a non-positive integer:
// with integer bounds a factor vanishing in the range makes the product 0 (numerator) or
// undefined (denominator), and a range wholly below a factor's root is written with the
// reflected factorials (−1)^count·Γ(1 − lo − r)/Γ(−hi − r); with a symbolic upper bound such a
// factor is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "holonomic/qx_frac.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/display.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// E-PROD-001 .. 004.
class ProductError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedTerm = 0,
    FactorisationFailed = 1,
    NonLinearIrreducible = 2,
    BoundSubstitution = 3,
  };
  static ProductError unsupported_term(std::string reason) { return {Kind::UnsupportedTerm, std::move(reason)}; }
  static ProductError factorisation_failed() { return {Kind::FactorisationFailed, {}}; }
  static ProductError non_linear_irreducible() { return {Kind::NonLinearIrreducible, {}}; }
  static ProductError bound_substitution(std::string reason) { return {Kind::BoundSubstitution, std::move(reason)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // Writes the display text to the sink; the sink's failure, if any, is returned unchanged.
  FmtResult fmt(TextSink& sink) const;
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const ProductError&, const ProductError&) = default;

 private:
  ProductError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

struct ProductResult {
  DerivationLog steps;  // one step
  ExprId value = 0;
};

// F with F(k+1)/F(k) = t(k); the step "product_indefinite".
std::expected<ProductResult, ProductError> product_indefinite(const ExprPool& pool, ExprId term, ExprId k);
// Π_{k=lo}^{hi} t(k); the steps "product_definite", "product_definite_empty" (integer bounds
// with lo > hi) and "product_definite_zero" (the term is 0, or a numerator factor vanishes in
// an integer range).
std::expected<ProductResult, ProductError> product_definite(const ExprPool& pool, ExprId term, ExprId k, ExprId lo,
                                                            ExprId hi);
// The term as an element of Q(k) (UnsupportedTerm otherwise).
std::expected<QxFrac, ProductError> product_term_to_qxfrac(const ExprPool& pool, ExprId term, ExprId k);
// A Pow with base 1 becomes 1; products lose their factors 1 (recursively).
ExprId strip_unit_factors(const ExprPool& pool, ExprId id);

}  // namespace talvoro
