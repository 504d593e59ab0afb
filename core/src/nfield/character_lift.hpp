// Lifting modular character values into the cyclotomic field Q(ζ_e).
//
// A character table computed over GF(p), p ≡ 1 (mod e), knows each value χ(g) only as a residue.
// Because χ(g) is the trace of a matrix of order o = ord(g), it is Σ_k m_k ζ_o^k with m_k the
// multiplicity of the eigenvalue ζ_o^k; the m_k are recovered modulo p by a discrete Fourier
// transform over the powers of g, and since 0 ≤ m_k ≤ χ(1) < p they are the true integers.
// With a primitive e-th root z mod p standing for ζ, the lift is exact.
//
// Also here: the exact floor square root of a 64-bit word and the power-basis coordinates of a
// field element padded to a common length.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "nfield/number_field.hpp"

namespace talvoro {

// ⌊√x⌋ exactly.
std::uint64_t isqrt_u64(std::uint64_t x) noexcept;

// The coordinates of x in the power basis, then zeros up to `length` entries (never shortened).
std::vector<BigRat> padded_coordinates(const NumberFieldElement& x, std::uint64_t length);

// Why a lift failed: a broken invariant of the caller's data, a multiplicity check that the
// modular data failed (the value is withheld), or a budget stop (a power of ζ that the memory
// budget refuses, time, steps, cancellation).
struct CharacterLiftInternal {
  std::string detail;
};
struct CharacterLiftCheckFailed {
  std::string detail;  // the check is "eigenvalue multiplicity"
};
using CharacterLiftError = std::variant<CharacterLiftInternal, CharacterLiftCheckFailed, BudgetError>;

// The modular data of one character χ at one element g.
struct ModularCharacterData {
  std::uint64_t degree = 0;                 // χ(1)
  std::span<const std::uint64_t> values;    // χ mod p, one residue per class
  std::span<const std::uint32_t> power_classes;  // the class of g^t for t = 0 … ord(g) − 1
};

// χ(g) ∈ Q(ζ_e) from its residues, with ζ (the field's generator) ↦ z, z of order e mod p.
std::expected<NumberFieldElement, CharacterLiftError> lift_character_value(const NumberField& field,
                                                                           const NumberFieldElement& zeta,
                                                                           std::uint64_t p, std::uint64_t z,
                                                                           std::uint64_t e,
                                                                           const ModularCharacterData& data);

}  // namespace talvoro
