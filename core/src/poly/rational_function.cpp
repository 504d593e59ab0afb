#include "poly/rational_function.hpp"

#include <fmt/format.h>

#include "budget/release.hpp"
#include "poly/cancel.hpp"

namespace talvoro {

namespace {

// The operations consume their operands, which the caller frees when the operation returns. A
// large operand (a power of tens of thousands of terms with coefficients of thousands of bits)
// is tens of milliseconds of frees with no checkpoint among them, whether the operation answered
// or a budget refused its product: what is left of one of 4 096 terms or more goes to the release
// thread instead.
constexpr std::uint64_t kRatfnReleasedBytes = std::uint64_t{64} * 4096;

std::expected<RationalFunction, ConversionError> cancelled_fraction(MultiPoly n, MultiPoly d) {
  auto r = cancel_common_factor(std::move(n), std::move(d));
  if (!r) return std::unexpected(r.error());
  return RationalFunction{std::move(r->first), std::move(r->second)};
}

}  // namespace

std::uint64_t rational_function_bytes(const RationalFunction& r) noexcept {
  return std::uint64_t{64} * (r.numer.terms.size() + r.denom.terms.size());
}

std::expected<RationalFunction, ConversionError> RationalFunction::add(RationalFunction a, RationalFunction b) {
  ReleaseWhenLarge release_a(a, kRatfnReleasedBytes, rational_function_bytes);
  ReleaseWhenLarge release_b(b, kRatfnReleasedBytes, rational_function_bytes);
  if (a.denom.terms == b.denom.terms) {
    // (p + q)/d: a common factor of p + q and d is possible only when d is not 1.
    const bool polynomial = a.is_polynomial();
    MultiPoly n = MultiPoly::add(std::move(a.numer), std::move(b.numer));
    if (polynomial) return RationalFunction{std::move(n), std::move(a.denom)};
    return cancelled_fraction(std::move(n), std::move(a.denom));
  }
  auto t1 = MultiPoly::mul(a.numer, b.denom);
  if (!t1) return std::unexpected(t1.error());
  auto t2 = MultiPoly::mul(b.numer, a.denom);
  if (!t2) return std::unexpected(t2.error());
  MultiPoly n = MultiPoly::add(std::move(*t1), std::move(*t2));
  auto d = MultiPoly::mul(a.denom, b.denom);
  if (!d) return std::unexpected(d.error());
  return cancelled_fraction(std::move(n), std::move(*d));
}

std::expected<RationalFunction, ConversionError> RationalFunction::sub(RationalFunction a, RationalFunction b) {
  return add(std::move(a), neg(std::move(b)));
}

std::expected<RationalFunction, ConversionError> RationalFunction::mul(RationalFunction a, RationalFunction b) {
  ReleaseWhenLarge release_a(a, kRatfnReleasedBytes, rational_function_bytes);
  ReleaseWhenLarge release_b(b, kRatfnReleasedBytes, rational_function_bytes);
  auto n = MultiPoly::mul(a.numer, b.numer);
  if (!n) return std::unexpected(n.error());
  if (a.is_polynomial() && b.is_polynomial()) return RationalFunction{std::move(*n), std::move(a.denom)};
  auto d = MultiPoly::mul(a.denom, b.denom);
  if (!d) return std::unexpected(d.error());
  return cancelled_fraction(std::move(*n), std::move(*d));
}

std::expected<RationalFunction, ConversionError> RationalFunction::div(RationalFunction a, RationalFunction b) {
  ReleaseWhenLarge release_a(a, kRatfnReleasedBytes, rational_function_bytes);
  ReleaseWhenLarge release_b(b, kRatfnReleasedBytes, rational_function_bytes);
  if (b.numer.terms.empty()) return std::unexpected(ConversionError::denominator_is_zero());
  auto n = MultiPoly::mul(a.numer, b.denom);
  if (!n) return std::unexpected(n.error());
  auto d = MultiPoly::mul(a.denom, b.numer);
  if (!d) return std::unexpected(d.error());
  return cancelled_fraction(std::move(*n), std::move(*d));
}

RationalFunction RationalFunction::neg(RationalFunction a) {
  a.numer = MultiPoly::neg(std::move(a.numer));
  return a;
}

std::string rational_function_display(const RationalFunction& r) {
  if (r.is_polynomial()) return multipoly_display_positional(r.numer);
  return fmt::format("({}) / ({})", multipoly_display_positional(r.numer), multipoly_display_positional(r.denom));
}

std::string rational_function_display_named(const RationalFunction& r, const ExprPool& pool) {
  if (r.is_polynomial()) return multipoly_display(r.numer, pool);
  return fmt::format("({}) / ({})", multipoly_display(r.numer, pool), multipoly_display(r.denom, pool));
}

}  // namespace talvoro
