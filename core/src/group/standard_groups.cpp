// The natural actions of the standard groups on 0..n−1, with small fixed generating sets.
#include "group/perm_group.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// The cycle (first first+1 … n−1) on n points, written straight into its images: the storage
// that the bindings check before building a standard group is all it takes.
Permutation std_cycle_from(std::uint64_t n, std::uint64_t first) {
  std::vector<PermPoint> images(n);
  for (std::uint64_t i = 0; i < n; ++i) images[i] = static_cast<PermPoint>(i < first || i + 1 == n ? i : i + 1);
  if (first + 1 < n) images[n - 1] = static_cast<PermPoint>(first);
  return Permutation::from_images(std::move(images));
}

Permutation std_transposition(std::uint64_t n, std::uint64_t a, std::uint64_t b) {
  auto p = Permutation::from_cycles(n, {{a, b}});
  TALVORO_ASSERT(p.has_value(), "a standard generator is a permutation");
  return std::move(*p);
}

PermutationGroup std_group(std::uint64_t n, std::vector<Permutation> gens) {
  auto g = PermutationGroup::create(n, std::move(gens));
  TALVORO_ASSERT(g.has_value(), "the standard generators have the group's degree");
  return std::move(*g);
}

}  // namespace

PermutationGroup PermutationGroup::trivial(std::uint64_t degree) { return std_group(degree, {}); }

PermutationGroup PermutationGroup::symmetric(std::uint64_t n) {
  std::vector<Permutation> gens;
  if (n >= 2) gens.push_back(std_transposition(n, 0, 1));
  if (n >= 3) gens.push_back(std_cycle_from(n, 0));
  return std_group(n, std::move(gens));
}

PermutationGroup PermutationGroup::alternating(std::uint64_t n) {
  std::vector<Permutation> gens;
  if (n >= 3) gens.push_back(std_cycle_from(3, 0).extend_degree(n).value());
  // The second generator is a cycle of odd length, hence even: all n points when n is odd,
  // the n − 1 points 1..n−1 when n is even.
  if (n >= 4) gens.push_back(std_cycle_from(n, n % 2 == 1 ? 0 : 1));
  return std_group(n, std::move(gens));
}

std::expected<PermutationGroup, GroupError> PermutationGroup::cyclic(std::uint64_t n) {
  if (n == 0)
    return std::unexpected(
        GroupError::NotAvailable{"cyclic", 0, "n must be at least 1; there is no group of order 0"});
  std::vector<Permutation> gens;
  if (n >= 2) gens.push_back(std_cycle_from(n, 0));
  return std_group(n, std::move(gens));
}

std::expected<PermutationGroup, GroupError> PermutationGroup::dihedral(std::uint64_t n) {
  if (n < 3)
    return std::unexpected(GroupError::NotAvailable{
        "dihedral", n,
        "the action of D_n on n vertices is faithful only for n >= 3; for n = 1 or 2 it would return a group of "
        "order less than 2n"});
  // The reflection i ↦ (n − i) mod n fixes 0.
  std::vector<std::uint64_t> images(n);
  for (std::uint64_t i = 0; i < n; ++i) images[i] = (n - i) % n;
  auto reflection = Permutation::create(images);
  TALVORO_ASSERT(reflection.has_value(), "a standard generator is a permutation");
  return std_group(n, {std_cycle_from(n, 0), std::move(*reflection)});
}

}  // namespace talvoro
