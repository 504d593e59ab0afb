// CharacterTable: the ordinary character table of a finite permutation group, with exact values
// in the cyclotomic field Q(ζ_e), e = exp G, computed by Dixon–Schneider: the class
// multiplication matrices are split into common eigenspaces over GF(p), p ≡ 1 (mod e), p > |G|;
// each common eigenvector is one irreducible character mod p, whose values are lifted back to
// Q(ζ_e) from the eigenvalue multiplicities of each element (nfield/character_lift.hpp).
//
// Every table is checked before it is returned (`verify`: one row per class, degrees dividing
// |G| with squares summing to it, row and column orthogonality, all exact in Q(ζ_e)); a table
// that fails is withheld.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "group/character_error.hpp"
#include "group/conjugacy_classes.hpp"
#include "nfield/number_field.hpp"

namespace talvoro {

inline constexpr std::uint64_t kCharacterDefaultTableCap = 5000;
// The largest degree φ(e) of the value field Q(ζ_e).
inline constexpr std::uint64_t kCharacterMaxExponentFieldDegree = 256;

// a⁻¹ mod p for a prime p; Internal "tried to invert 0 modulo {p}" when a ≡ 0.
std::expected<std::uint64_t, CharacterError> inverse_mod_p(std::uint64_t a, std::uint64_t p);
// The first prime p = k·e + 1 with k > |G|/e (so p > |G| and e | p − 1).
std::expected<std::uint64_t, CharacterError> choose_dixon_prime(std::uint64_t e, std::uint64_t order);
// A residue of multiplicative order exactly e modulo the prime p.
std::expected<std::uint64_t, CharacterError> root_of_unity_mod_p(std::uint64_t p, std::uint64_t e);

// A class multiplication matrix: n rows of n counts.
using ClassMatrix = std::vector<std::vector<std::uint64_t>>;
// The n common eigenvectors over GF(p) of the matrices matrix_at(0), matrix_at(1), … (asked for
// only until the space has split into n lines), each as n residues.
std::expected<std::vector<std::vector<std::uint64_t>>, CharacterError> split_class_algebra(
    std::uint64_t p, std::uint64_t n, const std::function<std::expected<ClassMatrix, CharacterError>(std::uint64_t)>&
                                          matrix_at);

class CharacterTable {
 public:
  CharacterTable(CharacterTable&&) noexcept = default;
  CharacterTable& operator=(CharacterTable&&) noexcept = default;

  // The classes of `group` under `cap`, then their table.
  static std::expected<CharacterTable, CharacterError> create(const PermutationGroup& group, std::uint64_t cap);
  static std::expected<CharacterTable, CharacterError> from_classes(ConjugacyClasses classes);
  // A table from its parts, not yet checked (from_classes checks it with `verify`).
  static CharacterTable assemble(ConjugacyClasses classes, std::vector<std::vector<NumberFieldElement>> rows,
                                 std::vector<std::uint64_t> degrees, NumberField field, std::uint64_t exponent,
                                 std::uint64_t working_prime);

  const ConjugacyClasses& classes() const noexcept { return classes_; }
  const std::vector<std::uint64_t>& degrees() const noexcept { return degrees_; }
  const std::vector<std::vector<NumberFieldElement>>& rows() const noexcept { return rows_; }
  const NumberField& field() const noexcept { return field_; }
  std::uint64_t exponent() const noexcept { return exponent_; }
  std::uint64_t working_prime() const noexcept { return working_prime_; }
  std::uint64_t count() const noexcept { return rows_.size(); }

  std::expected<const std::vector<NumberFieldElement>*, CharacterError> character(std::uint64_t i) const;
  std::expected<const NumberFieldElement*, CharacterError> value(std::uint64_t i, std::uint64_t c) const;
  // ⟨χ_i, χ_j⟩ = (1/|G|) Σ_c |C_c| χ_i(g_c) χ_j(g_c⁻¹), which must be rational.
  std::expected<BigRat, CharacterError> inner_product(std::uint64_t i, std::uint64_t j) const;
  // The certificate; the first failed check as CheckFailed.
  std::expected<void, CharacterError> verify() const;
  // The text table: a header "Q(zeta_e)  o^size …", then one line "chi_i  values…" per row.
  std::string render() const;

 private:
  CharacterTable(ConjugacyClasses classes, NumberField field) : classes_(std::move(classes)), field_(std::move(field)) {}

  ConjugacyClasses classes_;
  std::vector<std::uint64_t> degrees_;
  std::vector<std::vector<NumberFieldElement>> rows_;
  NumberField field_;
  std::uint64_t exponent_ = 0;
  std::uint64_t working_prime_ = 0;
};

}  // namespace talvoro
