/*
 * Renders a ProductError as display text, code and remediation; the text comes from fmt() alone,
 * which message() runs into a string, and the remediation is looked up by the code.
 */
#include "sum/product_error.hpp"

#include "kernel/error.hpp"

namespace talvoro {

namespace {

FmtResult product_write(TextSink& sink, std::string_view head, std::string_view payload = {}) {
  if (!sink.write(head)) return std::unexpected(SinkError{});
  // An empty detail skips this write, so the text ends after the head's colon and space; if this
  // write fails, the head has already gone out.
  if (!payload.empty() && !sink.write(payload)) return std::unexpected(SinkError{});
  return {};
}

}  // namespace

FmtResult ProductError::fmt(TextSink& sink) const {
  return std::visit(
      [&sink](const auto& v) -> FmtResult {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnsupportedTermShape>)
          return product_write(sink, "product: unsupported term shape: ", v.detail);
        else if constexpr (std::is_same_v<T, FactorisationFailed>)
          return product_write(sink, "product: polynomial factorisation failed");
        else if constexpr (std::is_same_v<T, NonLinearIrreducibleFactor>)
          return product_write(sink, "product: term has a non-linear irreducible factor over ℤ");
        else
          return product_write(sink, "product: bound substitution: ", v.detail);
      },
      v_);
}

std::string ProductError::message() const {
  std::string out;
  StringSink sink(out);
  (void)fmt(sink);
  return out;
}

std::string_view ProductError::code() const noexcept {
  // Indexed by the alternative's position in Variant, so both orders must change together:
  // NonLinearIrreducibleFactor has index 2 and gives E-PROD-003.
  static constexpr std::string_view kCodes[] = {"E-PROD-001", "E-PROD-002", "E-PROD-003", "E-PROD-004"};
  return kCodes[v_.index()];
}

// One text for every code, the catalogue's.
std::optional<std::string_view> ProductError::remediation() const noexcept { return remediation_for_code(code()); }

}  // namespace talvoro
