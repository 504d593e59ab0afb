#include "group/perm_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvoro::detail {

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) void permgather_avx2(std::uint32_t* g, const std::uint32_t* table,
                                                     std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i));
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), idx, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g + i), v);
  }
  for (; i < n; ++i) g[i] = table[g[i]];
}
#endif

void permgather_plain(std::uint32_t* g, const std::uint32_t* table, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) g[i] = table[g[i]];
}

// Points are below 2^32, but a gather reads its indices as signed 32-bit offsets: the AVX2 path
// serves tables of fewer than 2^31 points (chains have at most 256).
#if defined(__x86_64__)
const bool kPermGatherAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void permgather_apply(std::uint32_t* g, const std::uint32_t* table, std::size_t n) noexcept {
#if defined(__x86_64__)
  if (kPermGatherAvx2 && n < (std::size_t{1} << 31)) {
    permgather_avx2(g, table, n);
    return;
  }
#endif
  permgather_plain(g, table, n);
}

}  // namespace talvoro::detail
