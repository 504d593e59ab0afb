// The Bernoulli numbers B_0 .. B_96 (B_1 = −1/2), built once per process on first use from
// FLINT's exact Bernoulli numbers and read-only afterwards; threads arriving during the build
// wait for it. The validated Taylor models read the even entries.
#pragma once

#include <cstddef>
#include <span>

#include "kernel/number.hpp"

namespace talvoro {

inline constexpr std::size_t kBernoulliTableSize = 97;

// The 97 entries; the view stays valid for the life of the process.
std::span<const BigRat> bernoulli_table();
// A copy of B_k; k of 97 or more is the fatal "internal error: entered unreachable code:
// Bernoulli index k".
BigRat bernoulli_entry(std::size_t k);

}  // namespace talvoro
