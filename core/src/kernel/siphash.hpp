// SipHash-1-3: one compression round per 8-byte block, three finalisation rounds, 64-bit output.
// The module's deterministic hashes of value classes (places, permutations, words, Pauli
// operators) run it with the zero key over a fixed byte stream, so a hash is the same in every
// process.
#pragma once

#include <cstdint>
#include <span>

namespace talvoro {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace talvoro
