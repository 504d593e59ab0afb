#pragma once

// Stabilizer groups, stabilizer codes with their logical operators and exact distances, and
// CSS codes built from two classical check matrices over GF(2).

#include <cstdint>
#include <vector>

#include "code/stabilizer.hpp"

namespace talvoro {

inline constexpr std::uint64_t STABILIZER_MAX_DISTANCE_SEARCH_DIM = 22;

// An abelian group of Hermitian Pauli operators on n qubits that does not contain -I.
class StabilizerGroup {
 public:
  static StabResult<StabilizerGroup> with_qubits(std::uint64_t n, std::vector<PauliOperator> generators);
  static StabResult<StabilizerGroup> create(std::vector<PauliOperator> generators);

  const std::vector<PauliOperator>& generators() const noexcept { return generators_; }
  std::uint64_t qubits() const noexcept { return n_; }
  std::uint64_t rank() const noexcept { return rank_; }
  bool is_independent() const noexcept { return rank_ == generators_.size(); }
  StabResult<GfMatrix> check_matrix() const;
  StabResult<Bits> syndrome(const PauliOperator& e) const;
  StabResult<bool> centralizes(const PauliOperator& p) const;
  StabResult<bool> contains(const PauliOperator& p) const;

 private:
  StabilizerGroup(std::vector<PauliOperator> g, std::uint64_t n, std::uint64_t r)
      : generators_(std::move(g)), n_(n), rank_(r) {}
  std::vector<PauliOperator> generators_;
  std::uint64_t n_, rank_;
};

struct Distance {
  std::uint64_t value = 0;
  bool exact = false;
};

// The least weight of a non-empty combination of logical and stabilizer vectors that contains
// at least one logical vector, by a Gray-code walk over all 2^(a+c) combinations.
StabResult<std::uint64_t> exhaustive_distance(const std::vector<Bits>& logical, const std::vector<Bits>& stabilizer,
                                              std::uint64_t n, std::uint64_t cap);

class StabilizerCode {
 public:
  static StabResult<StabilizerCode> create(std::vector<PauliOperator> generators);
  static StabResult<StabilizerCode> with_qubits(std::uint64_t n, std::vector<PauliOperator> generators);
  static StabResult<StabilizerCode> from_group(StabilizerGroup group);

  const StabilizerGroup& stabilizer() const noexcept { return group_; }
  const std::vector<PauliOperator>& logical_x() const noexcept { return logical_x_; }
  const std::vector<PauliOperator>& logical_z() const noexcept { return logical_z_; }
  std::uint64_t n() const noexcept { return group_.qubits(); }
  std::uint64_t k() const noexcept { return logical_x_.size(); }
  StabResult<Bits> syndrome(const PauliOperator& e) const { return group_.syndrome(e); }
  StabResult<bool> is_logical_error(const PauliOperator& e) const;
  StabResult<Distance> minimum_distance_with_cap(std::uint64_t cap) const;
  StabResult<Distance> minimum_distance() const { return minimum_distance_with_cap(STABILIZER_MAX_DISTANCE_SEARCH_DIM); }
  StabResult<Distance> distance_upper_bound() const;

 private:
  StabilizerCode(StabilizerGroup g) : group_(std::move(g)) {}
  StabilizerGroup group_;
  std::vector<PauliOperator> logical_x_, logical_z_;
  std::vector<Bits> stabilizer_basis_;
};

class CssCode {
 public:
  static StabResult<CssCode> create(const GfMatrix& hx, const GfMatrix& hz);

  const GfMatrix& hx() const noexcept { return hx_; }
  const GfMatrix& hz() const noexcept { return hz_; }
  std::uint64_t n() const noexcept { return n_; }
  std::uint64_t k() const noexcept { return logical_x_bits_.size(); }
  std::uint64_t x_rank() const noexcept { return x_rank_; }
  std::uint64_t z_rank() const noexcept { return z_rank_; }
  const std::vector<Bits>& logical_x_bits() const noexcept { return logical_x_bits_; }
  const std::vector<Bits>& logical_z_bits() const noexcept { return logical_z_bits_; }
  std::vector<PauliOperator> stabilizer_generators() const;
  std::vector<PauliOperator> logical_x() const;
  std::vector<PauliOperator> logical_z() const;
  StabResult<StabilizerCode> to_stabilizer_code() const;
  StabResult<Distance> minimum_distance_with_cap(std::uint64_t cap) const;
  StabResult<Distance> minimum_distance() const { return minimum_distance_with_cap(STABILIZER_MAX_DISTANCE_SEARCH_DIM); }
  StabResult<Distance> distance_upper_bound() const;

 private:
  CssCode(GfMatrix hx, GfMatrix hz) : hx_(std::move(hx)), hz_(std::move(hz)) {}
  GfMatrix hx_, hz_;
  std::uint64_t n_ = 0, x_rank_ = 0, z_rank_ = 0;
  std::vector<Bits> logical_x_bits_, logical_z_bits_;
};

// The internal-defect error of a CSS pair whose ranks add up to more than n.
StabilizerError css_rank_excess_error(std::uint64_t rank_x, std::uint64_t rank_z, std::uint64_t n);

}  // namespace talvoro
