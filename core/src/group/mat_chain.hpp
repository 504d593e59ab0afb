// The stabilizer chain of a matrix group acting on 1 × d row vectors from the right.
//
// Base points are standard basis vectors e_b; a level's basic orbit is the orbit of e_b under
// its strong generators, in breadth-first discovery order, with a transversal matrix and its
// inverse per orbit vector (so an orbit may hold at most 4096 vectors). The deterministic
// recursive Schreier–Sims runs under a work budget counted in matrix operations (2 per
// generator applied to an orbit vector, 4 per Schreier generator formed, one per level per sift);
// passing the budget is ChainBudgetExhausted, since an incomplete chain would report a proper
// divisor of the order. The build also ticks the thread's budget and polls cancellation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ffield/gf_matrix.hpp"
#include "group/mat_error.hpp"
#include "group/mat_util.hpp"

namespace talvoro {

struct MatChainLevel {
  static constexpr std::uint32_t kAbsent = 0xffffffffu;
  struct Entry {
    std::uint32_t generator = kAbsent;  // index in the level's strong generators
    std::uint32_t from = 0;             // orbit position it was applied to
  };
  std::uint64_t base_index = 0;
  std::vector<GfMatrix> strong_generators;
  std::vector<GfMatrix> orbit;  // 1 × d rows, e_b first
  absl::flat_hash_map<MatrixKey, std::uint32_t> orbit_index;
  std::vector<Entry> schreier;  // per orbit position
  std::vector<GfMatrix> transversal;
  std::vector<GfMatrix> inverse_transversal;
};

struct MatStabilizerChain {
  FiniteField field;
  std::uint64_t degree = 0;
  std::vector<MatChainLevel> levels;
  std::uint64_t work = 0;    // the matrix operations the build used
  std::uint64_t budget = 1;  // the budget it ran under

  BigInt order() const;
  std::vector<std::uint64_t> base() const;
};

struct MatSiftResult {
  GfMatrix residue;
  std::uint64_t level = 0;
  bool is_member = false;
};

std::expected<MatStabilizerChain, MatGroupError> build_mat_chain(const FiniteField& field, std::uint64_t degree,
                                                                 std::span<const GfMatrix> generators,
                                                                 std::uint64_t budget);

// NonSquareElement, WrongDimension, WrongField (in this order), then the sift.
std::expected<MatSiftResult, MatGroupError> mat_chain_sift(const MatStabilizerChain& chain, const GfMatrix& m);

// The base points as 1 × d rows e_b, in level order.
std::expected<std::vector<GfMatrix>, MatGroupError> chain_base_vectors(const MatStabilizerChain& chain);
// The strong generators of every level in level order, copies, each matrix once.
std::vector<GfMatrix> chain_strong_generators(const MatStabilizerChain& chain);

}  // namespace talvoro
