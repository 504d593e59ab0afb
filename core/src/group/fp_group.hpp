// FpGroup: a finitely presented group ⟨X | R⟩, named generators and relator words, with the
// operations that combine coset enumeration, Reidemeister–Schreier rewriting, abelian invariants
// and cohomology.
//
// Invariant: every letter of every relator names a generator. Subgroups are given by lists of
// generator words (none: the trivial subgroup) and are not stored. The group is immutable and
// keeps no cache; every enumerating call enumerates again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "group/abelian_invariants.hpp"
#include "group/fp_error.hpp"
#include "group/perm_group.hpp"
#include "group/todd_coxeter.hpp"
#include "group/word.hpp"

namespace talvoro {

inline constexpr std::uint64_t kMaxMultiplicationTableOrder = 1024;
// The limits of the cohomology: module rank, group order, rank of the cochain group one degree
// up (k·|G|^(d+1)) and degree.
inline constexpr std::uint64_t kMaxModuleRank = 8;
inline constexpr std::uint64_t kMaxCohomologyGroupOrder = 32;
inline constexpr std::uint64_t kMaxCochainDimension = 2000;
inline constexpr std::uint64_t kMaxCohomologyDegree = 2;

struct SubgroupPresentation;

// A G-module M = Z/d_1 ⊕ … ⊕ Z/d_k (d = 0 a copy of Z) with one k × k integer matrix per group
// generator, acting on column vectors from the left.
struct GModule {
  std::vector<BigInt> invariants;
  std::vector<IntRows> actions;

  // MalformedModule or NotAnAction (the matrices must map the relation lattice into itself).
  static std::expected<GModule, FpGroupError> create(std::vector<BigInt> invariants, std::vector<IntRows> actions);
  // The identity matrix for each of the generators.
  static std::expected<GModule, FpGroupError> trivial(std::vector<BigInt> invariants, std::uint64_t generator_count);
};

class FpGroup {
 public:
  // InvalidLetter {largest |letter|, rank} for the first relator beyond the rank.
  static std::expected<FpGroup, FpGroupError> create(FreeGroup generators, std::vector<Word> relators);
  // Names validated, each relator text parsed in them, then create.
  static std::expected<FpGroup, FpGroupError> from_text(std::vector<std::string> names,
                                                        const std::vector<std::string>& relator_texts);
  // Generators "x1" … "xn", no relators; MalformedPresentation above kMaxFreeRank.
  static std::expected<FpGroup, FpGroupError> free(std::uint64_t rank);

  std::uint64_t rank() const noexcept { return free_.rank(); }
  const std::vector<std::string>& generators() const noexcept { return free_.names(); }
  const FreeGroup& free_group() const noexcept { return free_; }
  const std::vector<Word>& relators() const noexcept { return relators_; }

  std::expected<Word, FpGroupError> generator(std::uint64_t index) const { return free_.generator_word(index); }
  std::expected<Word, FpGroupError> parse(std::string_view text) const { return free_.parse(text); }

  // One row of exponent sums per relator.
  std::vector<std::vector<std::int64_t>> relation_matrix() const;
  std::expected<AbelianInvariants, FpGroupError> abelian_invariants() const;

  // Infinite when the abelianisation has a Z factor (no enumeration), else the index of the
  // trivial subgroup.
  std::expected<BigInt, FpGroupError> order(std::uint64_t max_cosets) const;
  std::expected<CosetTable, FpGroupError> coset_table(const std::vector<Word>& subgroup, std::uint64_t max_cosets) const;
  std::expected<std::uint64_t, FpGroupError> index(const std::vector<Word>& subgroup, std::uint64_t max_cosets) const;
  std::expected<PermutationGroup, FpGroupError> permutation_group(const std::vector<Word>& subgroup,
                                                                  std::uint64_t max_cosets) const;
  // Row i, column j: the element t_i·t_j, elements numbered by the cosets of the trivial
  // subgroup (0 the identity); enumerated under the default cap; at most 1024 elements.
  std::expected<std::vector<std::vector<std::uint64_t>>, FpGroupError> multiplication_table() const;
  std::expected<SubgroupPresentation, FpGroupError> subgroup_presentation(const std::vector<Word>& subgroup,
                                                                          std::uint64_t max_cosets) const;
  // H^degree(G, M) for degree 0, 1, 2.
  std::expected<AbelianInvariants, FpGroupError> cohomology(std::uint64_t degree, const GModule& module) const;

  // "⟨a, b | a^2, b^3⟩".
  std::string display() const;

  friend bool operator==(const FpGroup&, const FpGroup&) = default;

 private:
  FpGroup(FreeGroup f, std::vector<Word> r) : free_(std::move(f)), relators_(std::move(r)) {}
  FreeGroup free_;
  std::vector<Word> relators_;
};

struct SubgroupPresentation {
  FpGroup presentation;             // generators y1, y2, …
  std::vector<Word> generator_words;  // in the parent's generators
  std::uint64_t index = 0;
};

// The presentation text (the display of a group).
std::string fmt_fp_group(const FpGroup& g);

}  // namespace talvoro
