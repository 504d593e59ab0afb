// Permutation: a bijection of the points 0, 1, …, degree − 1, stored as its image vector.
//
// Conventions shared by every group algorithm of this module:
//   - points are 0-based; from_cycles_one_based only shifts cycles written on 1..=degree;
//   - products are left to right: p.then(q) applies p first, so (p·q)(i) = q(p(i)).
//
// Invariant: the images hold each of 0..degree−1 exactly once. Only the validating constructors
// (create, from_cycles, from_cycles_one_based) take outside data; every other operation keeps
// the invariant, so indexing with an image never leaves the vector. Points are stored in 32 bits
// (a degree is below 2^32; the bindings refuse larger degrees before anything is allocated).
//
// Value semantics: copying copies the vector; equality compares the image vectors, and the
// order is the lexicographic order of the image vectors (of two vectors with a common prefix the
// shorter is smaller), the order wherever permutations are sorted.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "group/group_error.hpp"
#include "kernel/number.hpp"

namespace talvoro {

using PermPoint = std::uint32_t;

// The largest degree a permutation may have: its points must fit PermPoint.
inline constexpr std::uint64_t kMaxPermutationDegree = std::uint64_t{1} << 32;

class Permutation {
 public:
  Permutation() = default;  // the empty permutation (degree 0)

  // The permutation with these images (Permutation::new): E-GRP-001 at the first position, in
  // ascending order, whose image is not below the length or repeats an earlier image.
  static std::expected<Permutation, GroupError> create(std::span<const std::uint64_t> images);
  // Trusted images (a bijection; checked only in debug builds).
  static Permutation from_images(std::vector<PermPoint> images);
  static Permutation identity(std::uint64_t degree);
  // Cycles of 0-based points; points no cycle names are fixed, cycles of length 0 and 1 move
  // nothing. E-GRP-001 for a point not below the degree or named twice (in cycle order).
  static std::expected<Permutation, GroupError> from_cycles(std::uint64_t degree,
                                                           const std::vector<std::vector<std::uint64_t>>& cycles);
  // The same for cycles on 1..=degree: every point is checked for that range first.
  static std::expected<Permutation, GroupError> from_cycles_one_based(
      std::uint64_t degree, const std::vector<std::vector<std::uint64_t>>& cycles);

  std::span<const PermPoint> images() const noexcept { return images_; }
  std::uint64_t degree() const noexcept { return images_.size(); }
  PermPoint operator[](std::size_t i) const noexcept { return images_[i]; }

  // E-GRP-003 for a point not below the degree.
  std::expected<std::uint64_t, GroupError> apply(std::uint64_t point) const;
  // This permutation first, then `other`; E-GRP-002 (this degree, other's) when they differ.
  std::expected<Permutation, GroupError> compose(const Permutation& other) const;
  // compose for operands known to have one degree.
  Permutation then(const Permutation& other) const;
  Permutation inverse() const;
  // The images followed by the fixed points degree..n−1; E-GRP-002 (degree, n) when n < degree.
  std::expected<Permutation, GroupError> extend_degree(std::uint64_t n) const;
  // Square and multiply from the lowest bit; a negative exponent powers the inverse (the most
  // negative one included).
  Permutation pow(std::int64_t e) const;

  bool is_identity() const noexcept;
  std::vector<std::uint64_t> support() const;
  // The non-trivial cycles, each from its least point, ordered by least points.
  std::vector<std::vector<std::uint64_t>> cycles() const;
  // All cycle lengths, fixed points included, descending.
  std::vector<std::uint64_t> cycle_lengths() const;
  // The least common multiple of the cycle lengths, exact.
  BigInt order() const;
  int sign() const;
  bool is_even() const { return sign() == 1; }
  // The least point that is not fixed; degree() for the identity.
  std::uint64_t least_moved_point() const noexcept;

  // Cycle notation: "(0 1 2)(3 4)", "()" without a non-trivial cycle.
  std::string display() const;
  // SipHash-1-3 with the zero key over the degree and every image, each as 8 little-endian
  // bytes: the same value in every process.
  std::uint64_t stable_hash() const;

  friend bool operator==(const Permutation& a, const Permutation& b) noexcept { return a.images_ == b.images_; }
  friend std::strong_ordering operator<=>(const Permutation& a, const Permutation& b) noexcept {
    return a.images_ <=> b.images_;
  }

 private:
  explicit Permutation(std::vector<PermPoint> images) noexcept : images_(std::move(images)) {}
  std::vector<PermPoint> images_;
};

// The cycle notation of a permutation (its display).
std::string fmt_permutation(const Permutation& p);

}  // namespace talvoro
