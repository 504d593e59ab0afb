// The positive-semidefinite stages of the Gram search: the seeded numeric search of an affine
// Gram family with exact rounding, facial reduction by guessed kernel vectors, and the
// reduction by the target's signed-permutation symmetries.
//
// Exposes Eigen and FLINT types: include it only from the cad module's Gram-search .cpp files.
//
// Floating point only proposes: every member a stage returns has passed check_gram_candidate.
// Budget stops are parked on the thread (the stage then ends with no squares).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cad/sos_gram.hpp"
#include "cad/sos_sdp.hpp"

namespace talvoro {

// The largest number of free Gram parameters that is searched numerically.
inline constexpr std::size_t kGramParameterCeiling = 200;

struct PsdSearchOutcome {
  std::optional<WeightedSquares> found_squares;
  // The candidate members G₀ + Σ y_j·Q_j of the starts, best first; empty when no numeric
  // search ran.
  std::vector<SdpMatrix> numeric_candidates;
};

// The NOT SEARCHED line of a family over an n-monomial basis with `count` free parameters
// (`qualifier` is "" or "at least ").
std::string psd_not_searched_line(std::size_t n, std::string_view qualifier, std::uint64_t count);

// Nine seeded starts, a continuation of alternating projections each, a Douglas–Rachford polish
// of the best two, and the exact check of the best six rounded with denominators up to 4^8.
PsdSearchOutcome numeric_psd_search(const GramFamily& family, SosLog& log);
// The family cut down to the members that annihilate rounded eigenvectors of the numeric
// candidates, searched again (at most three reduced searches).
std::optional<WeightedSquares> facial_reduction_search(const GramFamily& family,
                                                       const std::vector<SdpMatrix>& candidates, SosLog& log);
// The family averaged over the signed permutations of the variables that fix the target (at most
// six variables, at least 100 directions), searched again.
std::optional<WeightedSquares> symmetry_reduced_search(const GramFamily& family, SosLog& log);

}  // namespace talvoro
