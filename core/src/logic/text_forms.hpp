// One-line text forms of a code's weight enumerator and of a group presentation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

// W(x, y) = Σ A_i x^(n−i) y^i over the non-zero A_i, in order of i: "x^3 + 3*x*y^2"; "0" when
// every A_i is zero. A coefficient 1 is left out except in front of the constant term.
std::string weight_enumerator_text(std::uint64_t n, std::span<const BigInt> distribution);

// "⟨a, b | a^2, b^3⟩", and "⟨a, b | ⟩" without relators; relators are words of signed 1-based
// letters.
std::string fp_group_text(std::span<const std::string> generators, std::span<const std::vector<std::int32_t>> relators);

}  // namespace talvoro
