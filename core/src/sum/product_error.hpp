// The errors of symbolic products ∏ q(k) of rational functions in the product index. Every
// variant shares one remediation; the Python layer builds its exception text from the code,
// the display below and that remediation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kernel/display.hpp"

namespace talvoro {

class ProductError {
 public:
  struct UnsupportedTermShape {  // E-PROD-001
    std::string detail;
  };
  struct FactorisationFailed {};       // E-PROD-002
  struct NonLinearIrreducibleFactor {};  // E-PROD-003
  struct BoundSubstitution {           // E-PROD-004
    std::string detail;
  };
  using Variant = std::variant<UnsupportedTermShape, FactorisationFailed, NonLinearIrreducibleFactor, BoundSubstitution>;

  ProductError(UnsupportedTermShape v) : v_(std::move(v)) {}
  ProductError(FactorisationFailed v) : v_(v) {}
  ProductError(NonLinearIrreducibleFactor v) : v_(v) {}
  ProductError(BoundSubstitution v) : v_(std::move(v)) {}

  const Variant& value() const noexcept { return v_; }

  // Writes the display text to the sink; the sink's failure, if any, unchanged.
  FmtResult fmt(TextSink& sink) const;
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

}  // namespace talvoro
