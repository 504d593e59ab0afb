/*
 * Builds finitely presented groups and answers questions about them by two routes. The abelian
 * route turns the relators into an integer matrix of exponent sums and reads off the quotient's
 * invariants, with no enumeration. The other route goes through coset_table, which enumerates anew
 * on each call; index, order, permutation_group and multiplication_table read their answers from
 * the resulting table and pass its errors on. order uses both, the abelian one first.
 */
#include "group/fp_group.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>


namespace talvoro {

std::expected<FpGroup, FpGroupError> FpGroup::create(FreeGroup generators, std::vector<Word> relators) {
  const std::uint64_t rank = generators.rank();
  // Only the largest magnitude is compared, so the reported letter loses its sign: with rank 2, a
  // relator containing -3 is reported as letter 3.
  for (const Word& r : relators)
    if (const std::uint64_t m = r.max_abs_letter(); m > rank)
      return std::unexpected(FpGroupError::InvalidLetter{static_cast<std::int64_t>(m), rank});
  return FpGroup(std::move(generators), std::move(relators));
}

std::expected<FpGroup, FpGroupError> FpGroup::from_text(std::vector<std::string> names,
                                                        const std::vector<std::string>& relator_texts) {
  auto f = FreeGroup::create(std::move(names));
  if (!f) return std::unexpected(f.error());
  std::vector<Word> relators;
  relators.reserve(relator_texts.size());
  for (const std::string& text : relator_texts) {
    auto w = f->parse(text);
    if (!w) return std::unexpected(w.error());
    relators.push_back(std::move(*w));
  }
  // The names are moved only now, because each parse above still needs them.
  return create(std::move(*f), std::move(relators));
}

std::expected<FpGroup, FpGroupError> FpGroup::free(std::uint64_t rank) {
  if (rank > kMaxFreeRank)
    return std::unexpected(
        FpGroupError::MalformedPresentation{fmt::format("rank {} exceeds MAX_FREE_RANK ({})", rank, kMaxFreeRank)});
  // With no relators there are no letters to check, so create is bypassed.
  return FpGroup(FreeGroup::numbered("x", rank), {});
}

// Letter order is lost, only totals remain: over a, b the relator a*b*a^-1*b gives the row [0, 2].
std::vector<std::vector<std::int64_t>> FpGroup::relation_matrix() const {
  std::vector<std::vector<std::int64_t>> out;
  out.reserve(relators_.size());
  for (const Word& r : relators_) out.push_back(r.exponent_sums(rank()).value());
  return out;
}

std::expected<AbelianInvariants, FpGroupError> FpGroup::abelian_invariants() const {
  const std::uint64_t r = rank();
  if (r == 0) return AbelianInvariants{};
  IntRows relations;
  relations.reserve(relators_.size());
  for (const auto& row : relation_matrix()) {
    std::vector<BigInt> big;
    big.reserve(row.size());
    for (std::int64_t v : row) big.push_back(BigInt::from_i64(v));
    relations.push_back(std::move(big));
  }
  // The quotient is Z^r, given by its unit vectors, modulo the relator rows. For ⟨a, b | a^2, b^3⟩
  // the rows [2, 0] and [0, 3] leave a group of order 6.
  IntRows lattice;
  for (std::uint64_t i = 0; i < r; ++i) lattice.push_back(unit_vector(i, r));
  return quotient_invariants(r, lattice, relations);
}

std::expected<BigInt, FpGroupError> FpGroup::order(std::uint64_t max_cosets) const {
  auto ab = abelian_invariants();
  if (!ab) return std::unexpected(ab.error());
  // This catches only some infinite groups: ⟨a, b | a^2, b^2⟩ has a finite abelianisation but is
  // infinite, so it goes on to the enumeration, where max_cosets bounds the work.
  if (ab->free_rank > 0) return std::unexpected(FpGroupError::Infinite{fmt_abelian_invariants(*ab)});
  // An empty subgroup list means the trivial subgroup, whose cosets are the single elements, so
  // the index is the order.
  auto t = coset_table({}, max_cosets);
  if (!t) return std::unexpected(t.error());
  return BigInt::from_u64(t->index());
}

std::expected<CosetTable, FpGroupError> FpGroup::coset_table(const std::vector<Word>& subgroup,
                                                             std::uint64_t max_cosets) const {
  return enumerate_cosets(rank(), relators_, subgroup, max_cosets);
}

std::expected<std::uint64_t, FpGroupError> FpGroup::index(const std::vector<Word>& subgroup,
                                                          std::uint64_t max_cosets) const {
  auto t = coset_table(subgroup, max_cosets);
  if (!t) return std::unexpected(t.error());
  return t->index();
}

std::expected<PermutationGroup, FpGroupError> FpGroup::permutation_group(const std::vector<Word>& subgroup,
                                                                         std::uint64_t max_cosets) const {
  auto t = coset_table(subgroup, max_cosets);
  if (!t) return std::unexpected(t.error());
  return t->permutation_group();
}

std::expected<std::vector<std::vector<std::uint64_t>>, FpGroupError> FpGroup::multiplication_table() const {
  auto t = coset_table({}, default_max_cosets(rank()));
  if (!t) return std::unexpected(t.error());
  const std::uint64_t n = t->index();
  // Checked before the quadratic step: order 1024 passes and gives 1,048,576 entries, 1025 is
  // refused.
  if (n > kMaxMultiplicationTableOrder)
    return std::unexpected(FpGroupError::MultiplicationTableTooLarge{n, kMaxMultiplicationTableOrder});
  return t->transversal_products();
}

std::string fmt_fp_group(const FpGroup& g) {
  std::vector<std::string> relators;
  relators.reserve(g.relators().size());
  for (const Word& r : g.relators()) relators.push_back(word_text(r, g.generators()));
  // Without relators the part after the bar is empty, as in "⟨x1 | ⟩".
  return fmt::format("⟨{} | {}⟩", fmt::join(g.generators(), ", "), fmt::join(relators, ", "));
}

std::string FpGroup::display() const { return fmt_fp_group(*this); }

}  // namespace talvoro
