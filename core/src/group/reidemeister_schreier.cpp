// Reidemeister–Schreier: a presentation of a finite-index subgroup H from its coset table.
//
// With the Schreier transversal t_c of the breadth-first spanning tree, every table edge
// c —x_k→ d outside the tree gives a Schreier generator y = t_c·x_k·t_d⁻¹ of H, and H is
// presented on these generators by the relators of G rewritten from every coset: walking R from
// coset c, a letter x_k read at coset e contributes the generator of the edge (e, k), a letter
// x_k⁻¹ read at e contributes the inverse of the generator of the edge (e·x_k⁻¹, k); tree edges
// contribute nothing. No Tietze simplification follows.
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "group/fp_group.hpp"
#include "group/group_budget.hpp"

namespace talvoro {

std::expected<SubgroupPresentation, FpGroupError> FpGroup::subgroup_presentation(const std::vector<Word>& subgroup,
                                                                                 std::uint64_t max_cosets) const {
  auto table = coset_table(subgroup, max_cosets);
  if (!table) return std::unexpected(table.error());
  const CosetTable& t = *table;
  const std::uint64_t n = t.index(), r = rank();
  const CosetTable::SpanningTree tree = t.spanning_tree();
  const std::vector<Word> words = t.transversal();

  constexpr std::uint64_t kNoGenerator = ~std::uint64_t{0};
  std::vector<std::uint64_t> slot(n * std::max<std::uint64_t>(r, 1), kNoGenerator);
  std::vector<Word> generator_words;
  for (std::uint64_t c = 0; c < n; ++c) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    for (std::uint64_t k = 0; k < r; ++k) {
      const std::uint64_t d = t.entry(c, 2 * k);
      const bool tree_edge = (d != 0 && tree.parent[d] == c && tree.column[d] == 2 * k) ||
                             (c != 0 && tree.parent[c] == d && tree.column[c] == 2 * k + 1);
      if (tree_edge) continue;
      slot[c * r + k] = generator_words.size();
      const std::int32_t letter = static_cast<std::int32_t>(k + 1);
      generator_words.push_back(words[c].mul(Word::from_letters(std::span(&letter, 1))).mul(words[d].inverse()));
    }
  }
  const std::uint64_t expected = n * r - (n - 1);
  if (generator_words.size() != expected)
    return std::unexpected(
        FpGroupError::internal(fmt::format("expected {} Schreier generators, built {}", expected, generator_words.size())));
  if (generator_words.size() > kMaxFreeRank)
    return std::unexpected(FpGroupError::MalformedPresentation{fmt::format(
        "this subgroup needs {} Schreier generators, above MAX_FREE_RANK ({}); Reidemeister-Schreier produces index "
        "* rank - (index - 1) of them, so the index is what has to come down",
        generator_words.size(), kMaxFreeRank)});

  std::vector<Word> rewritten;
  absl::flat_hash_set<Word> seen;
  std::vector<std::int32_t> letters;
  for (std::uint64_t c = 0; c < n; ++c) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    for (const Word& rel : relators_) {
      letters.clear();
      std::uint64_t e = c;
      for (const std::int32_t x : rel.letters()) {
        auto next = t.image(e, x);
        if (!next) return std::unexpected(next.error());
        const std::uint64_t k = letter_magnitude(x) - 1;
        const std::uint64_t g = x > 0 ? slot[e * r + k] : slot[*next * r + k];
        if (g != kNoGenerator) letters.push_back(x > 0 ? static_cast<std::int32_t>(g + 1) : -static_cast<std::int32_t>(g + 1));
        e = *next;
      }
      if (e != c)
        return std::unexpected(FpGroupError::internal(
            fmt::format("relator {} did not close at coset {} while rewriting", rel.display(), c)));
      Word w = Word::from_letters(letters);
      if (w.is_identity() || seen.contains(w)) continue;
      seen.insert(w);
      rewritten.push_back(std::move(w));
    }
  }
  auto presentation = FpGroup::create(FreeGroup::numbered("y", generator_words.size()), std::move(rewritten));
  if (!presentation) return std::unexpected(presentation.error());
  return SubgroupPresentation{std::move(*presentation), std::move(generator_words), n};
}

}  // namespace talvoro
