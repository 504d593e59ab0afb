/*
 * Rebuilds a character value from its residues by an inverse discrete Fourier transform modulo p.
 * The lift checks its input, tabulates the powers of ω and the residues along the powers of the
 * element, then turns one sum per eigenvalue into an integer multiplicity and adds that multiple
 * of a power of ζ to an accumulator in the field. The integer square root and the coordinate
 * padding are separate helpers that the lift does not call.
 */
#include "nfield/character_lift.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "nfield/number_field_flint.hpp"
#include "poly/fp_arith.hpp"

namespace talvoro {

std::uint64_t isqrt_u64(std::uint64_t x) noexcept {
  if (x == 0) return 0;
  const double root = std::sqrt(static_cast<double>(x));
  // The double gives a first guess that the loops correct: for x = 2^64 − 1 the conversion rounds
  // up to 2^64 and r starts at 2^32, whose square exceeds x, so it steps down to 2^32 − 1.
  std::uint64_t r = root >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(root);
  auto square_above = [x](std::uint64_t c) {
    unsigned __int128 sq = static_cast<unsigned __int128>(c) * c;
    return sq > x;
  };
  while (square_above(r)) --r;
  while (r < std::numeric_limits<std::uint64_t>::max() && !square_above(r + 1)) ++r;
  return r;
}

std::vector<BigRat> padded_coordinates(const NumberFieldElement& x, std::uint64_t length) {
  std::vector<BigRat> c = x.coordinates();
  while (c.size() < length) c.emplace_back();
  return c;
}

std::expected<NumberFieldElement, CharacterLiftError> lift_character_value(const NumberField& field,
                                                                           const NumberFieldElement& zeta,
                                                                           std::uint64_t p, std::uint64_t z,
                                                                           std::uint64_t e,
                                                                           const ModularCharacterData& data) {
  const std::uint64_t o = data.power_classes.size();
  // The test for an empty span comes first because e % o would otherwise divide by zero.
  if (o == 0 || e % o != 0)
    return std::unexpected(
        CharacterLiftInternal{fmt::format("an element order of {} does not divide exp G = {}", o, e)});
  const std::uint64_t f = e / o;
  if (p == 0 || o % p == 0) return std::unexpected(CharacterLiftInternal{fmt::format("tried to invert 0 modulo {}", p)});
  // Inversion by Fermat's theorem, which relies on p being prime.
  const std::uint64_t o_inv = p == 2 ? 1 : fp_pow(o % p, p - 2, p);

  // ω = z^f is a primitive o-th root of unity; its powers once, then one sum per eigenvalue.
  std::vector<std::uint64_t> omega(o);
  const std::uint64_t w = fp_pow(z, f, p);
  omega[0] = 1 % p;
  for (std::uint64_t i = 1; i < o; ++i) omega[i] = fp_mul(omega[i - 1], w, p);
  std::vector<std::uint64_t> theta(o);
  for (std::uint64_t t = 0; t < o; ++t) {
    const std::uint32_t c = data.power_classes[t];
    if (c >= data.values.size())
      return std::unexpected(CharacterLiftInternal{
          fmt::format("the class index {} of a power lies beyond the {} character values", c, data.values.size())});
    theta[t] = data.values[c] % p;
  }

  // Compares the shared records themselves, which is stricter than NumberField::eq: a field built
  // separately from the same polynomial is refused.
  if (&zeta.field().record() != &field.record())
    return std::unexpected(CharacterLiftInternal{"the root of unity does not lie in the value field"});
  NumberFieldElement acc = field.zero();
  std::uint64_t total = 0;
  for (std::uint64_t k = 0; k < o; ++k) {
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    std::uint64_t sum = 0;
    for (std::uint64_t t = 0; t < o; ++t) {
      // ω^(−t·k mod o)
      const std::uint64_t exp = static_cast<std::uint64_t>((o - static_cast<unsigned __int128>(t) * k % o) % o);
      sum = (sum + fp_mul(theta[t], omega[exp], p)) % p;
    }
    // Example: o = 2, p = 5, residues 2 and 0. Both sums are 2, o_inv is 3, and 2·3 mod 5 = 1, so
    // each eigenvalue occurs once and the value is 1 − 1 = 0.
    const std::uint64_t m = fp_mul(sum, o_inv, p);
    if (m > data.degree)
      return std::unexpected(CharacterLiftCheckFailed{fmt::format(
          "the multiplicity of zeta_{}^{} lifted to {}, above the character degree {}", o, k, m, data.degree)});
    total += m;
    if (m == 0) continue;
    auto power = zeta.pow(k * f);
    if (!power) return std::unexpected(std::move(power.error()));
    // acc += m·ζ^(k·f), in place (m ≤ χ(1) < p fits a signed word).
    nf_elem_scalar_mul_si(power->box().v, power->box().v, static_cast<slong>(m), nf_of(field));
    nf_elem_add(acc.box().v, acc.box().v, power->box().v, nf_of(field));
  }
  // A matrix of size χ(1) has χ(1) eigenvalues, so this catches bad residues whose multiplicities
  // each passed the bound above.
  if (total != data.degree)
    return std::unexpected(CharacterLiftCheckFailed{
        fmt::format("the eigenvalue multiplicities of an element of order {} sum to {}, not to the character degree {}",
                    o, total, data.degree)});
  return acc;
}

}  // namespace talvoro
