// The inner loop of sifting: g[i] = table[g[i]] for i < n, the product of g with the permutation
// whose image list is `table` (g applied first). An AVX2 gather does eight points at a time on
// processors that have it; the plain loop elsewhere. Both give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvoro::detail {

void permgather_apply(std::uint32_t* g, const std::uint32_t* table, std::size_t n) noexcept;

}  // namespace talvoro::detail
