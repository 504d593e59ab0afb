/*
 * Represents a permutation of 0 to n − 1 by its list of images and derives everything else from
 * that list. Input from callers is checked for being a bijection when the object is made, and
 * later methods rely on this without testing again. Products apply the left operand first. Cycle
 * lists, lengths, order, sign and text all come from one walk over the cycles, which each method
 * steers with its own callbacks.
 */
#include "group/permutation.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "kernel/fatal.hpp"
#include "kernel/siphash.hpp"

namespace talvoro {

namespace {

GroupError perm_invalid(std::uint64_t degree, std::string detail) {
  return GroupError::NotAPermutation{degree, std::move(detail)};
}

}  // namespace

// Checks only range and repetition: n images below n without a repeat must hit every point, so no
// separate test for missing points is needed.
std::expected<Permutation, GroupError> Permutation::create(std::span<const std::uint64_t> images) {
  const std::uint64_t n = images.size();
  TALVORO_ASSERT(n <= kMaxPermutationDegree, "a permutation's degree fits its point type");
  std::vector<bool> seen(n, false);
  std::vector<PermPoint> out(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t p = images[i];
    if (p >= n) return std::unexpected(perm_invalid(n, fmt::format("image of {} is {}, which is not below {}", i, p, n)));
    if (seen[p]) return std::unexpected(perm_invalid(n, fmt::format("{} is the image of two different points", p)));
    seen[p] = true;
    out[i] = static_cast<PermPoint>(p);
  }
  return Permutation(std::move(out));
}

// Takes the images without checking them unless TALVORO_DEBUG_CHECKS is defined, so the caller
// must already know that they form a bijection.
Permutation Permutation::from_images(std::vector<PermPoint> images) {
#ifdef TALVORO_DEBUG_CHECKS
  std::vector<bool> seen(images.size(), false);
  for (PermPoint p : images) {
    TALVORO_ASSERT(p < images.size() && !seen[p], "trusted permutation images form a bijection");
    seen[p] = true;
  }
#endif
  return Permutation(std::move(images));
}

Permutation Permutation::identity(std::uint64_t degree) {
  TALVORO_ASSERT(degree <= kMaxPermutationDegree, "a permutation's degree fits its point type");
  std::vector<PermPoint> out(degree);
  for (std::uint64_t i = 0; i < degree; ++i) out[i] = static_cast<PermPoint>(i);
  return Permutation(std::move(out));
}

// Starts from the identity, so unnamed points stay fixed, and empty or one-point cycles change
// nothing. The cycle {0, 2, 1} sets 0 → 2, 2 → 1 and 1 → 0.
std::expected<Permutation, GroupError> Permutation::from_cycles(std::uint64_t degree,
                                                                const std::vector<std::vector<std::uint64_t>>& cycles) {
  Permutation p = identity(degree);
  // Shared by all cycles, so a repeat within one cycle is refused just like a point in two cycles.
  // Either would give two images to a point or the same image twice.
  std::vector<bool> named(degree, false);
  for (const auto& cycle : cycles) {
    for (std::uint64_t x : cycle) {
      if (x >= degree)
        return std::unexpected(
            perm_invalid(degree, fmt::format("cycle names point {}, which is not below {}", x, degree)));
      if (named[x])
        return std::unexpected(perm_invalid(degree, fmt::format("point {} appears in more than one cycle position", x)));
      named[x] = true;
    }
    // Runs after the whole cycle was checked, so the indices are in range. The bound is j + 1 <
    // size because size − 1 would wrap for an empty cycle.
    for (std::size_t j = 0; j + 1 < cycle.size(); ++j) p.images_[cycle[j]] = static_cast<PermPoint>(cycle[j + 1]);
    if (cycle.size() >= 2) p.images_[cycle.back()] = static_cast<PermPoint>(cycle.front());
  }
  return p;
}

std::expected<Permutation, GroupError> Permutation::from_cycles_one_based(
    std::uint64_t degree, const std::vector<std::vector<std::uint64_t>>& cycles) {
  std::vector<std::vector<std::uint64_t>> shifted = cycles;
  for (auto& cycle : shifted)
    for (std::uint64_t& x : cycle) {
      // Zero has to be refused before the decrement, which would wrap it to the largest value.
      // Checking here also lets the message name the point as the caller wrote it.
      if (x == 0 || x > degree)
        return std::unexpected(
            perm_invalid(degree, fmt::format("1-based cycle names point {}, which is outside 1..={}", x, degree)));
      --x;
    }
  return from_cycles(degree, shifted);
}

std::expected<std::uint64_t, GroupError> Permutation::apply(std::uint64_t point) const {
  if (point >= degree()) return std::unexpected(GroupError::PointOutOfRange{point, degree()});
  return images_[point];
}

// The checked form of then: unequal degrees come back as an error here, while then asserts.
std::expected<Permutation, GroupError> Permutation::compose(const Permutation& other) const {
  if (degree() != other.degree()) return std::unexpected(GroupError::DegreeMismatch{degree(), other.degree()});
  return then(other);
}

// Applies this permutation first and other second. For [1, 0, 2] and then [0, 2, 1], point 0 goes
// to 1 and on to 2, and the product is [2, 0, 1].
Permutation Permutation::then(const Permutation& other) const {
  TALVORO_ASSERT(degree() == other.degree(), "composed permutations have one degree");
  std::vector<PermPoint> out(images_.size());
  for (std::size_t i = 0; i < images_.size(); ++i) out[i] = other.images_[images_[i]];
  return Permutation(std::move(out));
}

// Writes each point at the place of its image, so [2, 0, 1] becomes [1, 2, 0].
Permutation Permutation::inverse() const {
  std::vector<PermPoint> out(images_.size());
  for (std::size_t i = 0; i < images_.size(); ++i) out[images_[i]] = static_cast<PermPoint>(i);
  return Permutation(std::move(out));
}

// The added points are fixed. A smaller n is an error, even if the points to be dropped are all
// fixed.
std::expected<Permutation, GroupError> Permutation::extend_degree(std::uint64_t n) const {
  if (n < degree()) return std::unexpected(GroupError::DegreeMismatch{degree(), n});
  TALVORO_ASSERT(n <= kMaxPermutationDegree, "a permutation's degree fits its point type");
  std::vector<PermPoint> out = images_;
  out.reserve(n);
  for (std::uint64_t i = degree(); i < n; ++i) out.push_back(static_cast<PermPoint>(i));
  return Permutation(std::move(out));
}

// Square and multiply on the inverse for negative e. For e = 5 the product takes base, skips base²
// and takes base⁴; e = 0 gives the identity.
Permutation Permutation::pow(std::int64_t e) const {
  Permutation base = e < 0 ? inverse() : *this;
  // |e| as an unsigned number, so that the most negative exponent needs no special case.
  std::uint64_t m = e < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e);
  Permutation acc = identity(degree());
  while (m != 0) {
    if (m & 1) acc = acc.then(base);
    m >>= 1;
    // Skipped after the last bit, when the square would not be used.
    if (m != 0) base = base.then(base);
  }
  return acc;
}

bool Permutation::is_identity() const noexcept {
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (images_[i] != i) return false;
  return true;
}

// The identity has no moved point and returns the degree, which is not a valid point, so callers
// must test for it before indexing.
std::uint64_t Permutation::least_moved_point() const noexcept {
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (images_[i] != i) return i;
  return images_.size();
}

std::vector<std::uint64_t> Permutation::support() const {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (images_[i] != i) out.push_back(i);
  return out;
}

namespace {

// Walks the cycles from each unvisited point in ascending order, calling f(start, length) and
// visit(point) for each point of the cycle in order.
template <class Start, class Visit>
void perm_walk_cycles(std::span<const PermPoint> images, Start&& start, Visit&& visit) {
  // Marks whole cycles, so each is met once, at its least point.
  std::vector<bool> seen(images.size(), false);
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (seen[i]) continue;
    std::uint64_t len = 0;
    std::size_t x = i;
    // The first pass measures the cycle, so that start knows the length before any point is
    // visited. It returns to i because the images are a bijection; otherwise it might not end.
    do {
      seen[x] = true;
      ++len;
      x = images[x];
    } while (x != i);
    // A false result from start skips the second pass, which is how callers that need only lengths
    // avoid it.
    if (!start(i, len)) continue;
    x = i;
    do {
      visit(x);
      x = images[x];
    } while (x != i);
  }
}

}  // namespace

// Leaves out fixed points, so the identity gives an empty list. Each cycle begins with its least
// point, and the cycles are ordered by that point.
std::vector<std::vector<std::uint64_t>> Permutation::cycles() const {
  std::vector<std::vector<std::uint64_t>> out;
  perm_walk_cycles(
      images_,
      [&](std::size_t, std::uint64_t len) {
        if (len < 2) return false;
        out.emplace_back();
        out.back().reserve(len);
        return true;
      },
      [&](std::size_t x) { out.back().push_back(x); });
  return out;
}

// Counts fixed points as length 1, so the lengths add up to the degree. They are sorted in
// descending order.
std::vector<std::uint64_t> Permutation::cycle_lengths() const {
  std::vector<std::uint64_t> out;
  perm_walk_cycles(
      images_,
      [&](std::size_t, std::uint64_t len) {
        out.push_back(len);
        return false;
      },
      [](std::size_t) {});
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

// The least common multiple of the cycle lengths: lengths 2 and 3 give 6. The result is a big
// integer because many different lengths can push it past 64 bits.
BigInt Permutation::order() const {
  BigInt r(1);
  perm_walk_cycles(
      images_,
      [&](std::size_t, std::uint64_t len) {
        if (len > 1) mpz_lcm_ui(r.get(), r.get(), static_cast<unsigned long>(len));
        return false;
      },
      [](std::size_t) {});
  return r;
}

int Permutation::sign() const {
  std::uint64_t transpositions = 0;
  perm_walk_cycles(
      images_,
      [&](std::size_t, std::uint64_t len) {
        // A cycle of length len is a product of len − 1 transpositions. For (0 1 2)(3 4) the sum
        // is 2 + 1 = 3, which is odd, so the sign is −1.
        transpositions += len - 1;
        return false;
      },
      [](std::size_t) {});
  return transpositions % 2 == 0 ? 1 : -1;
}

std::string Permutation::display() const {
  std::string out;
  bool first_in_cycle = false;
  perm_walk_cycles(
      images_,
      [&](std::size_t, std::uint64_t len) {
        if (len < 2) return false;
        // Each cycle is closed only when the next one opens, and the return statement closes the
        // last. This gives (0 2)(1 3), and () when no cycle was opened.
        if (!out.empty()) out += ')';
        out += '(';
        first_in_cycle = true;
        return true;
      },
      [&](std::size_t x) {
        if (!first_in_cycle) out += ' ';
        first_in_cycle = false;
        out += std::to_string(x);
      });
  return out.empty() ? std::string("()") : out + ")";
}

std::uint64_t Permutation::stable_hash() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 * (images_.size() + 1));
  // Shifting writes the low byte first whatever the machine's byte order, so the hashed bytes are
  // the same everywhere. The identity of degree 2 is fed as the words 2, 0, 1, which make 24
  // bytes.
  auto put = [&](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  put(images_.size());
  for (PermPoint p : images_) put(p);
  return siphash13(0, 0, bytes);
}

std::string fmt_permutation(const Permutation& p) { return p.display(); }

}  // namespace talvoro
