// ConjugacyClasses: the class partition of a finite permutation group, found by listing every
// element and closing each unassigned one under conjugation by the generators. It keeps the
// sorted element list, the class of every element, the inverse classes and the exponent, and
// answers the class multiplication coefficients a_ijk and matrices M_k.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "group/character_error.hpp"
#include "group/perm_group.hpp"
#include "group/permutation.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// The cap on |G| when the caller names none, and the hard ceiling of any cap.
inline constexpr std::uint64_t kCharacterDefaultClassCap = 20000;
inline constexpr std::uint64_t kCharacterMaxClassCap = 200000;

struct ConjugacyClass {
  Permutation representative;  // the least member in the permutation order
  std::uint64_t size = 0;
  std::uint64_t element_order = 0;
  BigInt centraliser_order;  // |G| / size
};

class ConjugacyClasses {
 public:
  // The classes of `group` when |G| is at most `cap` (itself at most kCharacterMaxClassCap).
  static std::expected<ConjugacyClasses, CharacterError> of_with_cap(const PermutationGroup& group,
                                                                     std::uint64_t cap);

  const BigInt& group_order() const noexcept { return group_order_; }
  std::uint64_t degree() const noexcept { return degree_; }
  std::uint64_t exponent() const noexcept { return exponent_; }
  std::uint64_t count() const noexcept { return classes_.size(); }
  // Every element once, ascending; an element's index is its position here.
  const std::vector<Permutation>& elements() const noexcept { return elements_; }
  // Classes in class order: ascending by (element order, size, representative).
  const std::vector<ConjugacyClass>& classes() const noexcept { return classes_; }
  const std::vector<std::uint32_t>& class_of_table() const noexcept { return class_of_; }
  const std::vector<std::vector<std::uint32_t>>& members() const noexcept { return members_; }
  const std::vector<std::uint32_t>& inverse_classes() const noexcept { return inverse_; }
  std::vector<std::uint64_t> sizes() const;
  std::vector<std::uint64_t> element_orders() const;

  std::expected<const ConjugacyClass*, CharacterError> class_at(std::uint64_t i) const;
  // The class of an element: E-GRP-002 for another degree, E-CHAR-005 outside the group.
  std::expected<std::uint64_t, CharacterError> class_of(const Permutation& e) const;
  std::expected<std::uint64_t, CharacterError> inverse_class(std::uint64_t i) const;
  // The members of class i, sorted ascending.
  std::expected<std::vector<Permutation>, CharacterError> class_elements(std::uint64_t i) const;
  // a_ijk: the pairs (x, y) in K_i × K_j with x·y the representative of K_k.
  std::expected<std::uint64_t, CharacterError> multiplication_coefficient(std::uint64_t i, std::uint64_t j,
                                                                          std::uint64_t k) const;
  // M_k with M_k[i][j] = a_kij, as r rows of r counts.
  std::expected<std::vector<std::vector<std::uint64_t>>, CharacterError> multiplication_matrix(
      std::uint64_t k) const;

 private:
  ConjugacyClasses() = default;
  // The index of p (given as its image list) in the element list, or the list size when absent.
  std::size_t find_element(std::span<const PermPoint> images) const;
  std::size_t find_element(const Permutation& p) const { return find_element(p.images()); }
  std::expected<void, CharacterError> check_index(std::uint64_t i) const;

  BigInt group_order_;
  std::uint64_t degree_ = 0;
  std::uint64_t exponent_ = 1;
  std::vector<Permutation> elements_;
  // Per element, its first eight images packed into one word (first image in the top byte), so
  // the sorted keys ascend with the elements: searches and the sort compare words first and
  // touch a permutation's images only among elements sharing the key. Empty when a point does
  // not fit a byte.
  std::vector<std::uint64_t> keys_;
  std::vector<ConjugacyClass> classes_;
  std::vector<std::uint32_t> class_of_;
  std::vector<std::vector<std::uint32_t>> members_;
  std::vector<std::uint32_t> inverse_;
};

}  // namespace talvoro
