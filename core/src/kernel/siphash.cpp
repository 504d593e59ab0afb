/*
 * Folds the input, eight bytes at a time, into four 64-bit words seeded from the two keys, then
 * mixes them further and xors them into one result.
 */
#include "kernel/siphash.hpp"

#include <bit>

namespace talvoro {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t n = bytes.size();
  // Rounded down to whole blocks: 13 bytes give 8, leaving 5 for the last block.
  const std::size_t full = n / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Shifts build the same value on any host byte order and need no alignment.
    for (std::size_t j = 0; j < 8; ++j) m |= static_cast<std::uint64_t>(bytes[i + j]) << (8 * j);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last block: the remaining bytes, little-endian, with the length in the top byte.
  std::uint64_t b = static_cast<std::uint64_t>(n & 0xff) << 56;
  // At most 7 bytes remain, so the shift stops at 48, below the length byte.
  for (std::size_t j = 0; j < n - full; ++j) b |= static_cast<std::uint64_t>(bytes[full + j]) << (8 * j);
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace talvoro
