/*
 * Turns a letter sequence into text by walking it run by run, without reducing it first.
 */
#include "group/word_display.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace talvoro {

// The letters 1, 1, -2, 5 with the names a, b give "a^2*b^-1*x5": the run of two gets an exponent,
// the single inverse keeps its -1, and 5 lies beyond the names, so its number is used.
std::string monomial_display(std::span<const std::int32_t> letters, std::span<const std::string> names) {
  if (letters.empty()) return "1";
  std::string out;
  std::size_t i = 0;
  while (i < letters.size()) {
    const std::int32_t letter = letters[i];
    std::size_t j = i;
    while (j < letters.size() && letters[j] == letter) ++j;
    // |letter| as 64 bits: the magnitude of the most negative letter does not fit 32.
    const std::int64_t k = letter < 0 ? -static_cast<std::int64_t>(letter) : letter;
    const std::int64_t run = static_cast<std::int64_t>(j - i);
    const std::int64_t exponent = letter < 0 ? -run : run;
    const std::string base = k >= 1 && static_cast<std::uint64_t>(k) <= names.size()
                                 ? names[static_cast<std::size_t>(k - 1)]
                                 : fmt::format("x{}", k);
    if (!out.empty()) out += '*';
    out += exponent == 1 ? base : fmt::format("{}^{}", base, exponent);
    i = j;
  }
  return out;
}

}  // namespace talvoro
