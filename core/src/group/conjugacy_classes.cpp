/*
 * Splits a finite permutation group into conjugacy classes and answers class lookups and product
 * counts from the result. The group is enumerated into one sorted, duplicate-free list, and from
 * then on an element is known by its index there. Classes are grown as orbits over those indices,
 * then sorted and renumbered, and the per-element class numbers are filled in last. Later queries
 * form a permutation, binary search for its index and read off its class, so they depend on the
 * list staying sorted and on the class numbers matching it.
 */
#include "group/conjugacy_classes.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "group/group_budget.hpp"

namespace talvoro {

namespace {

// Yields a bare std::unexpected, so functions with different result types can return it directly
// when the budget checkpoint stops a loop.
std::unexpected<CharacterError> conj_stop(BudgetError b) { return std::unexpected(CharacterError(std::move(b))); }

std::unexpected<CharacterError> conj_internal(std::string detail) {
  return std::unexpected(CharacterError(CharacterError::Internal{std::move(detail)}));
}

// The first eight images as bytes, most significant first (zeros past the degree); points below
// 256 only. For degree at most 8 the key is the whole permutation.
std::uint64_t conj_prefix_key(std::span<const PermPoint> im) noexcept {
  std::uint64_t key = 0;
  // Numeric order of keys is the lexicographic order of the first eight images: (1,0,2) packs to
  // 0x0100020000000000, below (1,2,0) at 0x0102000000000000. Zero padding causes no clash because
  // compared permutations share one degree.
  for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | (i < im.size() ? im[i] : 0);
  return key;
}

// At degree 256 the largest point is 255, the last that fits the byte each image gets in a key.
constexpr std::uint64_t kConjKeyedDegree = 256;
constexpr std::uint64_t kConjWholeKeyDegree = 8;

bool conj_images_less(std::span<const PermPoint> a, std::span<const PermPoint> b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// out := the images of a then b: out[i] = b(a(i)).
void conj_then_into(std::span<const PermPoint> a, std::span<const PermPoint> b, std::vector<PermPoint>& out) {
  // out must not be the storage behind b, since writing out[i] would destroy entries still to be
  // read. With a = (1,2,0) and b = (1,0,2) the result is (0,2,1).
  out.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = b[a[i]];
}

}  // namespace

// Returns the index of the permutation with these images, or elements_.size() when it is absent;
// callers test for that value. It needs degree_, the sorted elements_ and, if used, keys_ to be in
// place already.
std::size_t ConjugacyClasses::find_element(std::span<const PermPoint> images) const {
  // Binary search over the sorted list, on the packed prefixes first.
  const std::size_t none = elements_.size();
  if (images.size() != degree_) return none;
  std::size_t first = 0, last = none;
  // Empty keys mean the degree is above the keyed limit, and the search then covers the full list.
  // Otherwise the run of equal keys bounds it.
  if (!keys_.empty()) {
    const std::uint64_t key = conj_prefix_key(images);
    auto lo = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (lo == keys_.end() || *lo != key) return none;
    first = static_cast<std::size_t>(lo - keys_.begin());
    // Here equal keys mean equal permutations, and repeats were dropped, so the first hit is the
    // only one.
    if (degree_ <= kConjWholeKeyDegree) return first;
    last = static_cast<std::size_t>(std::upper_bound(lo, keys_.end(), key) - keys_.begin());
  }
  auto begin = elements_.begin() + static_cast<std::ptrdiff_t>(first);
  auto end = elements_.begin() + static_cast<std::ptrdiff_t>(last);
  auto it = std::lower_bound(begin, end, images,
                             [](const Permutation& e, std::span<const PermPoint> im) {
                               return conj_images_less(e.images(), im);
                             });
  // lower_bound gives only the first element not less than the target, so equality still has to be
  // confirmed.
  if (it == end || !std::equal(images.begin(), images.end(), it->images().begin(), it->images().end()))
    return none;
  return static_cast<std::size_t>(it - elements_.begin());
}

// Enumerates, sorts, forms orbits, then numbers the classes. The order is fixed: orbit closure
// looks elements up in the finished list, and inverse classes need the final numbering.
std::expected<ConjugacyClasses, CharacterError> ConjugacyClasses::of_with_cap(const PermutationGroup& group,
                                                                             std::uint64_t cap) {
  // Element indices are kept in 32 bits with the all-ones value reserved as a marker, so the
  // ceiling has to stay below that.
  if (cap > kCharacterMaxClassCap)
    return std::unexpected(CharacterError(CharacterError::CapAboveCeiling{cap, kCharacterMaxClassCap}));
  auto order = group.order();
  if (!order) return std::unexpected(CharacterError::from_group(std::move(order.error())));
  // Comparing as big integers first means the narrowing to n below cannot truncate, and an
  // oversized group is refused before enumeration.
  if (mpz_cmp_ui(order->get(), cap) > 0)
    return std::unexpected(CharacterError(CharacterError::ClassCapExceeded{cap, order->to_decimal()}));
  const std::uint64_t n = mpz_get_ui(order->get());

  ConjugacyClasses out;
  out.degree_ = group.degree();
  out.group_order_ = *order;
  auto elements = group.elements_with_cap(cap);
  if (!elements) return std::unexpected(CharacterError::from_group(std::move(elements.error())));
  if (out.degree_ <= kConjKeyedDegree) {
    // Sort by (prefix key, images) through an index, then lay the elements out in that order.
    std::vector<std::uint64_t> keys(elements->size());
    std::vector<std::uint32_t> order_idx(elements->size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (auto stop = group_checkpoint()) return conj_stop(std::move(*stop));
      keys[i] = conj_prefix_key((*elements)[i].images());
      order_idx[i] = static_cast<std::uint32_t>(i);
    }
    // Sorting indices avoids moving whole permutations about. Full images are compared only on
    // equal keys, which gives the same order as a plain sort by images.
    std::sort(order_idx.begin(), order_idx.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return (*elements)[a] < (*elements)[b];
    });
    out.elements_.reserve(order_idx.size());
    out.keys_.reserve(order_idx.size());
    for (std::uint32_t i : order_idx) {
      out.elements_.push_back(std::move((*elements)[i]));
      out.keys_.push_back(keys[i]);
    }
  } else {
    out.elements_ = std::move(*elements);
    std::sort(out.elements_.begin(), out.elements_.end());
  }
  // Repeats (none from a correct enumeration) are dropped with their keys.
  std::size_t kept = 0;
  // Compacts in place: sorted a, a, b keeps a in slot 0, skips the second a and moves b to slot 1,
  // leaving kept = 2. Keys move with their elements so both arrays stay parallel.
  for (std::size_t i = 0; i < out.elements_.size(); ++i) {
    if (kept > 0 && out.elements_[i] == out.elements_[kept - 1]) continue;
    if (kept != i) {
      out.elements_[kept] = std::move(out.elements_[i]);
      if (!out.keys_.empty()) out.keys_[kept] = out.keys_[i];
    }
    ++kept;
  }
  out.elements_.resize(kept);
  if (!out.keys_.empty()) out.keys_.resize(kept);
  // From here n serves as both the list length and the "not found" index, so the two must agree.
  if (out.elements_.size() != n)
    return conj_internal(fmt::format("element enumeration produced {} distinct elements for a group of order {}",
                                     out.elements_.size(), n));

  // Close every unassigned element under conjugation by the generators: the orbit of x under
  // x -> g⁻¹·x·g is its class, since the generators generate G.
  const std::vector<Permutation>& gens = group.generators();
  std::vector<Permutation> inverses;
  inverses.reserve(gens.size());
  for (const Permutation& g : gens) inverses.push_back(g.inverse());
  constexpr std::uint32_t kUnassigned = ~std::uint32_t{0};
  std::vector<std::uint32_t> found_class(n, kUnassigned);
  std::vector<PermPoint> step, conj;
  std::vector<std::vector<std::uint32_t>> found;
  for (std::size_t k = 0; k < n; ++k) {
    if (found_class[k] != kUnassigned) continue;
    const auto c = static_cast<std::uint32_t>(found.size());
    found_class[k] = c;
    std::vector<std::uint32_t> list{static_cast<std::uint32_t>(k)};
    // list is both the work queue and the finished class. It is walked by index because push_back
    // may reallocate it. Generators alone suffice, without their inverses, because in a finite
    // group each inverse is a positive power.
    for (std::size_t at = 0; at < list.size(); ++at) {
      if (auto stop = group_checkpoint()) return conj_stop(std::move(*stop));
      for (std::size_t gi = 0; gi < gens.size(); ++gi) {
        // y = g⁻¹·x·g, formed in reused buffers.
        conj_then_into(inverses[gi].images(), out.elements_[list[at]].images(), step);
        conj_then_into(step, gens[gi].images(), conj);
        std::size_t yi = out.find_element(conj);
        if (yi == n)
          return conj_internal(fmt::format("the conjugate {} of a group element is not in the element list",
                                           Permutation::from_images(conj).display()));
        // Marking on entry to the queue, not on processing, keeps an element from being listed
        // twice.
        if (found_class[yi] == kUnassigned) {
          found_class[yi] = c;
          list.push_back(static_cast<std::uint32_t>(yi));
        }
      }
    }
    found.push_back(std::move(list));
  }

  // Records in discovery order, then sorted by (element order, size, representative).
  struct Found {
    std::uint32_t discovered;
    std::uint64_t order, size;
    std::uint32_t rep;  // the least member index, so the least member
  };
  std::vector<Found> recs;
  recs.reserve(found.size());
  for (std::uint32_t c = 0; c < found.size(); ++c) {
    std::uint32_t rep = *std::min_element(found[c].begin(), found[c].end());
    BigInt ord = out.elements_[rep].order();
    if (mpz_sizeinbase(ord.get(), 2) > 64)
      return conj_internal(fmt::format("{} = {} does not fit a 64-bit word", "an element order", ord.to_decimal()));
    recs.push_back({c, mpz_get_ui(ord.get()), found[c].size(), rep});
  }
  // The identity is the sole element of order 1, so it always becomes class 0. Representatives
  // differ between classes, so there are no ties and the numbering is deterministic.
  std::sort(recs.begin(), recs.end(), [](const Found& a, const Found& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.size != b.size) return a.size < b.size;
    return a.rep < b.rep;  // element indices follow the permutation order
  });

  std::vector<std::uint32_t> renumber(found.size());
  std::uint64_t total = 0;
  BigInt exponent = BigInt::from_u64(1);
  for (std::uint32_t c = 0; c < recs.size(); ++c) {
    const Found& r = recs[c];
    renumber[r.discovered] = c;
    // An orbit's size divides the group order, and the quotient n / size stored below is the order
    // of the representative's centralizer. For S3 the sizes 1, 3, 2 give 6, 2, 3, and the element
    // orders 1, 2, 3 give exponent 6.
    if (n % r.size != 0)
      return std::unexpected(CharacterError(CharacterError::CheckFailed{
          "class sizes", fmt::format("class {} has size {}, which does not divide |G| = {}", c, r.size, n)}));
    out.classes_.push_back(
        ConjugacyClass{out.elements_[r.rep], r.size, r.order, BigInt::from_u64(n / r.size)});
    mpz_lcm_ui(exponent.get(), exponent.get(), r.order);
    total += r.size;
    // Moving the list out is fine here: r.size was copied earlier, and each discovery number
    // occurs in one record.
    out.members_.push_back(std::move(found[r.discovered]));
  }
  out.class_of_.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.class_of_[k] = renumber[found_class[k]];
  if (total != n)
    return std::unexpected(CharacterError(CharacterError::CheckFailed{
        "class sizes", fmt::format("the class sizes sum to {}, not to |G| = {}", total, n)}));
  if (mpz_sizeinbase(exponent.get(), 2) > 64)
    return conj_internal(fmt::format("{} = {} does not fit a 64-bit word", "exp G", exponent.to_decimal()));
  out.exponent_ = mpz_get_ui(exponent.get());
  // One representative settles the whole class, since inverting g⁻¹·x·g gives g⁻¹·x⁻¹·g. class_of_
  // must be filled before this loop.
  for (const ConjugacyClass& k : out.classes_) {
    Permutation inv = k.representative.inverse();
    std::size_t at = out.find_element(inv);
    if (at == n)
      return conj_internal(fmt::format("the inverse {} of a group element is not in the list", inv.display()));
    out.inverse_.push_back(out.class_of_[at]);
  }
  return out;
}

std::vector<std::uint64_t> ConjugacyClasses::sizes() const {
  std::vector<std::uint64_t> v;
  for (const ConjugacyClass& k : classes_) v.push_back(k.size);
  return v;
}

std::vector<std::uint64_t> ConjugacyClasses::element_orders() const {
  std::vector<std::uint64_t> v;
  for (const ConjugacyClass& k : classes_) v.push_back(k.element_order);
  return v;
}

std::expected<void, CharacterError> ConjugacyClasses::check_index(std::uint64_t i) const {
  if (i >= classes_.size())
    return std::unexpected(CharacterError(CharacterError::IndexOutOfRange{i, classes_.size()}));
  return {};
}

// The pointer refers to this object's own storage and must not outlive it.
std::expected<const ConjugacyClass*, CharacterError> ConjugacyClasses::class_at(std::uint64_t i) const {
  if (auto ok = check_index(i); !ok) return std::unexpected(ok.error());
  return &classes_[i];
}

std::expected<std::uint64_t, CharacterError> ConjugacyClasses::class_of(const Permutation& e) const {
  // Checked apart from the search, which would report a wrong degree merely as an absent element.
  if (e.degree() != degree_)
    return std::unexpected(CharacterError(GroupError(GroupError::DegreeMismatch{degree_, e.degree()})));
  std::size_t at = find_element(e);
  if (at == elements_.size()) return std::unexpected(CharacterError(CharacterError::NotAnElement{e.display()}));
  return class_of_[at];
}

std::expected<std::uint64_t, CharacterError> ConjugacyClasses::inverse_class(std::uint64_t i) const {
  if (auto ok = check_index(i); !ok) return std::unexpected(ok.error());
  return inverse_[i];
}

std::expected<std::vector<Permutation>, CharacterError> ConjugacyClasses::class_elements(std::uint64_t i) const {
  if (auto ok = check_index(i); !ok) return std::unexpected(ok.error());
  std::vector<Permutation> out;
  out.reserve(members_[i].size());
  for (std::uint32_t m : members_[i]) out.push_back(elements_[m]);
  // Members are stored in the order the orbit reached them, so the copies are sorted before being
  // returned.
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the pairs x in class i, y in class j with x·y = z for the fixed representative z of class
// k, by solving y = x⁻¹·z for each x. Another z in the class would give the same count. In S3, two
// transpositions multiply to the identity in 3 ways and to a given 3-cycle in 3 ways.
std::expected<std::uint64_t, CharacterError> ConjugacyClasses::multiplication_coefficient(std::uint64_t i,
                                                                                         std::uint64_t j,
                                                                                         std::uint64_t k) const {
  for (std::uint64_t idx : {i, j, k})
    if (auto ok = check_index(idx); !ok) return std::unexpected(ok.error());
  const Permutation& z = classes_[k].representative;
  std::uint64_t count = 0;
  for (std::uint32_t x : members_[i]) {
    if (auto stop = group_checkpoint()) return conj_stop(std::move(*stop));
    Permutation y = elements_[x].inverse().then(z);
    std::size_t at = find_element(y);
    if (at == elements_.size())
      return conj_internal(fmt::format("the product {} of two group elements left the group", y.display()));
    if (class_of_[at] == j) ++count;
  }
  return count;
}

// Entry [j][h] equals multiplication_coefficient(k, j, h), but one pass over class k fills a whole
// column, so each column sums to the size of class k. For the transpositions of S3 the rows are
// (0,1,0), (3,0,3), (0,2,0).
std::expected<std::vector<std::vector<std::uint64_t>>, CharacterError> ConjugacyClasses::multiplication_matrix(
    std::uint64_t k) const {
  if (auto ok = check_index(k); !ok) return std::unexpected(ok.error());
  const std::size_t r = classes_.size();
  std::vector<std::vector<std::uint64_t>> m(r, std::vector<std::uint64_t>(r, 0));
  std::vector<Permutation> inverses;
  inverses.reserve(members_[k].size());
  // The inverses do not depend on h, so they are computed once and reused for each column.
  for (std::uint32_t x : members_[k]) inverses.push_back(elements_[x].inverse());
  std::vector<PermPoint> y;
  for (std::size_t h = 0; h < r; ++h) {
    const Permutation& z = classes_[h].representative;
    for (const Permutation& xinv : inverses) {
      if (auto stop = group_checkpoint()) return conj_stop(std::move(*stop));
      conj_then_into(xinv.images(), z.images(), y);
      std::size_t at = find_element(y);
      if (at == elements_.size())
        return conj_internal(fmt::format("the product {} of two group elements left the group",
                                         Permutation::from_images(y).display()));
      ++m[class_of_[at]][h];
    }
  }
  return m;
}

}  // namespace talvoro
