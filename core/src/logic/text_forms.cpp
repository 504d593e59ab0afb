/*
 * Builds display strings by joining non-empty pieces, with separate handling for unit coefficients
 * and for a presentation that has no relators.
 */
#include "logic/text_forms.hpp"

#include <fmt/format.h>

#include "group/word_display.hpp"

namespace talvoro {

std::string weight_enumerator_text(std::uint64_t n, std::span<const BigInt> distribution) {
  std::string out;
  for (std::size_t i = 0; i < distribution.size(); ++i) {
    const BigInt& a = distribution[i];
    if (mpz_sgn(a.get()) == 0) continue;
    // Clamped because the subtraction is unsigned and would wrap to a huge exponent if the
    // distribution had more than n + 1 entries.
    const std::uint64_t e = n >= i ? n - i : 0;
    std::string xf, yf;
    if (e == 1) xf = "x";
    else if (e >= 2) xf = fmt::format("x^{}", e);
    if (i == 1) yf = "y";
    else if (i >= 2) yf = fmt::format("y^{}", i);
    if (!out.empty()) out += " + ";
    // A coefficient 1 disappears only if a variable remains to stand for the term: n = 2, i = 2
    // gives y^2, but n = 0, i = 0 must still print 1.
    if (mpz_cmp_ui(a.get(), 1) == 0 && !(xf.empty() && yf.empty())) {
      out += xf;
      if (!xf.empty() && !yf.empty()) out += "*";
      out += yf;
    } else {
      out += a.to_decimal();
      if (!xf.empty()) out += "*" + xf;
      if (!yf.empty()) out += "*" + yf;
    }
  }
  return out.empty() ? "0" : out;
}

std::string fp_group_text(std::span<const std::string> generators, std::span<const std::vector<std::int32_t>> relators) {
  const std::string g = fmt::format("{}", fmt::join(generators, ", "));
  if (relators.empty()) return fmt::format("⟨{} | ⟩", g);
  std::vector<std::string> r;
  for (const auto& w : relators) r.push_back(monomial_display(w, generators));
  return fmt::format("⟨{} | {}⟩", g, fmt::join(r, ", "));
}

}  // namespace talvoro
