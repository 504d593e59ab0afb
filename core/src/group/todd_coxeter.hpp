// Todd–Coxeter coset enumeration (Haselgrove–Leech–Trotter with row filling, and up to seven
// lookahead passes when the coset cap is reached) and the complete coset tables it returns.
//
// Columns: letter +k is column 2(k−1), letter −k column 2(k−1)+1; the inverse of column x is
// column x XOR 1. Cosets of a finished table are 0-based, coset 0 being H itself.
//
// The enumeration ticks the thread's budget and polls cancellation at every coset visited,
// every definition and every coincidence; the table grows only after the allocation check.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "group/fp_error.hpp"
#include "group/perm_group.hpp"
#include "group/word.hpp"

namespace talvoro {

inline constexpr std::uint64_t kFpDefaultMaxCosets = 200000;
inline constexpr std::string_view kCosetStrategy = "HLT with lookahead";

// min(max(64000000 / (2·max(rank, 1)), 1), 200000).
std::uint64_t default_max_cosets(std::uint64_t rank) noexcept;
// 64000000 / (2·rank) for rank ≥ 1 (not clamped); the largest cap a caller may give.
std::uint64_t coset_cap_ceiling(std::uint64_t rank) noexcept;

class CosetTable {
 public:
  std::uint64_t index() const noexcept { return index_; }
  std::uint64_t rank() const noexcept { return rank_; }
  // The largest number of coset slots in use at one time (all cosets ever defined when no
  // lookahead compacted the table).
  std::uint64_t cosets_defined() const noexcept { return cosets_defined_; }
  std::uint64_t coincidences() const noexcept { return coincidences_; }
  std::uint64_t max_cosets() const noexcept { return max_cosets_; }
  const std::vector<Word>& subgroup_generators() const noexcept { return subgroup_; }

  // Entry (coset, column), both in range.
  std::uint64_t entry(std::uint64_t coset, std::uint64_t column) const noexcept {
    return table_[coset * 2 * rank_ + column];
  }
  std::vector<std::vector<std::uint64_t>> rows() const;
  // CosetOutOfRange first, then InvalidLetter (0 or beyond the rank).
  std::expected<std::uint64_t, FpGroupError> image(std::uint64_t coset, std::int64_t letter) const;
  // coset · word, letters read left to right; the identity word returns the coset.
  std::expected<std::uint64_t, FpGroupError> trace(std::uint64_t coset, const Word& word) const;

  // The breadth-first spanning tree from coset 0 (columns in order): the parent coset and the
  // column through which each coset was first reached (coset 0: itself, column 0), and the
  // cosets in the order reached.
  struct SpanningTree {
    std::vector<std::uint64_t> parent;
    std::vector<std::uint32_t> column;
    std::vector<std::uint64_t> order;
  };
  SpanningTree spanning_tree() const;
  // A Schreier transversal: the tree words, as short as possible, prefix-closed.
  std::vector<Word> transversal() const;
  // Entry (i, j): coset i traced through the transversal word of coset j. For the trivial
  // subgroup this is the multiplication table of the group, t_i·t_j.
  std::expected<std::vector<std::vector<std::uint64_t>>, FpGroupError> transversal_products() const;
  // The action of each generator on the cosets (column 2k), and the group they generate.
  std::expected<std::vector<Permutation>, FpGroupError> permutations() const;
  std::expected<PermutationGroup, FpGroupError> permutation_group() const;

  // The consistency check of a finished table: entries in range and mutually inverse, every
  // relator closing at every coset, every subgroup word fixing coset 0.
  std::expected<void, FpGroupError> verify(std::span<const Word> relators) const;

 private:
  friend class CosetEnumerator;
  friend std::expected<CosetTable, FpGroupError> enumerate_cosets(std::uint64_t, std::span<const Word>,
                                                                  std::span<const Word>, std::uint64_t);
  std::uint64_t index_ = 1, rank_ = 0, cosets_defined_ = 1, coincidences_ = 0, max_cosets_ = 0;
  std::vector<std::uint32_t> table_;  // index × 2·rank, row-major
  std::vector<Word> subgroup_;
};

// The complete coset table of ⟨subgroup⟩ in ⟨rank generators | relators⟩: CosetCapTooLarge,
// InvalidLetter, CosetLimit, Internal or a budget stop otherwise.
std::expected<CosetTable, FpGroupError> enumerate_cosets(std::uint64_t rank, std::span<const Word> relators,
                                                         std::span<const Word> subgroup, std::uint64_t max_cosets);

}  // namespace talvoro
