// Orbits of a matrix group on the natural module GF(q)^d and on its projective points, the
// numbered point lists and the permutation actions on them. Nothing here builds the chain.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "group/group_budget.hpp"
#include "group/mat_group.hpp"

namespace talvoro {

namespace {

// The image of a point under a generator, as a normal form when projective.
std::expected<GfMatrix, MatGroupError> matorb_image(const GfMatrix& point, const GfMatrix& g, bool projective) {
  // Row vectors are multiplied from the left, so applying g and then h equals applying g*h. In the
  // projective case the product is normalised again; otherwise scalar multiples of one point would
  // have different keys.
  auto w = GfMatrix::mul(point, g);
  if (!w) return std::unexpected(MatGroupError::from_field(w.error()));
  if (!projective) return std::move(*w);
  return projective_normal_form(*w);
}

}  // namespace

// Accepts the zero vector, whose vector orbit is just itself.
std::expected<void, MatGroupError> MatGroup::check_row_vector(const GfMatrix& v) const {
  if (v.rows() != 1) return std::unexpected(MatGroupError::WrongDimension{1, v.rows()});
  if (v.cols() != degree_) return std::unexpected(MatGroupError::WrongDimension{degree_, v.cols()});
  return check_group_field(field_, v.field());
}

// Breadth-first search in which `orbit` is both result and queue: entries before j are finished
// and the rest wait. The generators alone suffice, because in a finite group each inverse is a
// positive power. When projective is true, start must already be in normal form, since its key is
// taken as it stands.
std::expected<std::vector<GfMatrix>, MatGroupError> orbit_of_point(const MatGroup& g, const GfMatrix& start,
                                                                   bool projective) {
  std::vector<GfMatrix> orbit;
  absl::flat_hash_set<MatrixKey> seen;
  seen.insert(matrix_key(start));
  orbit.push_back(start.clone());
  // An index is used because push_back may reallocate the vector during the loop.
  for (std::size_t j = 0; j < orbit.size(); ++j) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    for (const GfMatrix& gen : g.generators()) {
      auto w = matorb_image(orbit[j], gen, projective);
      if (!w) return std::unexpected(w.error());
      MatrixKey key = matrix_key(*w);
      if (seen.contains(key)) continue;
      // Tested before the point is added, so an orbit of exactly kMatGroupMaxOrbit points still
      // succeeds and the next new point fails.
      if (orbit.size() >= kMatGroupMaxOrbit)
        return std::unexpected(MatGroupError::OrbitAboveCap{orbit.size() + 1, kMatGroupMaxOrbit});
      seen.insert(std::move(key));
      orbit.push_back(std::move(*w));
    }
  }
  return orbit;
}

std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::vector_orbit(const GfMatrix& v) const {
  if (auto r = check_row_vector(v); !r) return std::unexpected(r.error());
  return orbit_of_point(*this, v, false);
}

std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::projective_orbit(const GfMatrix& v) const {
  if (auto r = check_row_vector(v); !r) return std::unexpected(r.error());
  // Normalised here so that the start has the same key as its images; otherwise the point could
  // appear twice under two scalings.
  auto start = projective_normal_form(v);
  if (!start) return std::unexpected(start.error());
  return orbit_of_point(*this, *start, true);
}

// Lists the q^d - 1 vectors in an order fixed by field_elements, with the first coordinate
// changing fastest. This order also numbers the points of permutation_action_on_vectors().
std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::nonzero_vectors() const {
  auto elements = field_elements(field_);
  if (!elements) return std::unexpected(elements.error());
  const std::uint64_t q = elements->size();
  std::uint64_t count = 1;
  // If q^d does not fit in 64 bits, the error reports the largest 64-bit value instead of a
  // wrapped count.
  for (std::uint64_t t = 0; t < degree_; ++t)
    if (__builtin_mul_overflow(count, q, &count))
      return std::unexpected(MatGroupError::OrbitAboveCap{~std::uint64_t{0}, kMatGroupMaxOrbit});
  if (count - 1 > kMatGroupMaxOrbit) return std::unexpected(MatGroupError::OrbitAboveCap{count - 1, kMatGroupMaxOrbit});
  std::vector<GfMatrix> out;
  out.reserve(count - 1);
  std::vector<GfElem> coords(degree_);
  // Vector n has the base-q digits of n as element indices, lowest first: for q = 2 and d = 3, n =
  // 6 selects elements 0, 1, 1. Entry n ends up at position n - 1 of the result.
  for (std::uint64_t n = 1; n < count; ++n) {
    std::uint64_t rest = n;
    for (std::uint64_t t = 0; t < degree_; ++t) {
      coords[t] = (*elements)[rest % q];
      rest /= q;
    }
    auto v = GfMatrix::from_flat(field_, 1, degree_, coords);
    if (!v) return std::unexpected(MatGroupError::from_field(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Keeps one normal form per line, in order of first appearance: over GF(4) with d = 2, 15 vectors
// give 5 points. All vectors are listed first, so the cap applies to q^d - 1 and not to the
// smaller number of points.
std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::projective_points() const {
  auto vectors = nonzero_vectors();
  if (!vectors) return std::unexpected(vectors.error());
  std::vector<GfMatrix> out;
  absl::flat_hash_set<MatrixKey> seen;
  for (const GfMatrix& v : *vectors) {
    auto p = projective_normal_form(v);
    if (!p) return std::unexpected(p.error());
    if (seen.insert(matrix_key(*p)).second) out.push_back(std::move(*p));
  }
  return out;
}

// Splits a point set into orbits, ordered by their first point in the input, which also opens its
// orbit. Every member of a finished orbit is marked as seen, so each orbit is computed once.
// Projective points must come in normal form, or their keys would not match the images.
std::expected<std::vector<std::vector<GfMatrix>>, MatGroupError> orbits_on_points(const MatGroup& g,
                                                                                  std::span<const GfMatrix> points,
                                                                                  bool projective) {
  std::vector<std::vector<GfMatrix>> out;
  absl::flat_hash_set<MatrixKey> seen;
  for (const GfMatrix& p : points) {
    if (seen.contains(matrix_key(p))) continue;
    auto orbit = orbit_of_point(g, p, projective);
    if (!orbit) return std::unexpected(orbit.error());
    for (const GfMatrix& m : *orbit) seen.insert(matrix_key(m));
    out.push_back(std::move(*orbit));
  }
  return out;
}

std::expected<std::vector<std::vector<GfMatrix>>, MatGroupError> MatGroup::vector_orbits() const {
  auto points = nonzero_vectors();
  if (!points) return std::unexpected(points.error());
  return orbits_on_points(*this, *points, false);
}

std::expected<std::vector<std::vector<GfMatrix>>, MatGroupError> MatGroup::projective_orbits() const {
  auto points = projective_points();
  if (!points) return std::unexpected(points.error());
  return orbits_on_points(*this, *points, true);
}

// Translates each matrix into the permutation it induces on the positions of `points`, keeping the
// order of the generators. The points must be distinct and closed under the group. Over GF(2) with
// points (1,0), (0,1), (1,1), the matrix that swaps the coordinates gives the images 1, 0, 2.
std::expected<PermutationGroup, MatGroupError> action_on_points(const MatGroup& g, std::span<const GfMatrix> points,
                                                                bool projective) {
  absl::flat_hash_map<MatrixKey, std::uint64_t> index;
  for (std::uint64_t k = 0; k < points.size(); ++k) index.emplace(matrix_key(points[k]), k);
  std::vector<Permutation> perms;
  std::vector<std::uint64_t> images(points.size());
  for (const GfMatrix& gen : g.generators()) {
    for (std::uint64_t k = 0; k < points.size(); ++k) {
      if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
      auto w = matorb_image(points[k], gen, projective);
      if (!w) return std::unexpected(w.error());
      const auto it = index.find(matrix_key(*w));
      // Both callers pass a complete point list, which invertible matrices map to itself, so a
      // miss means a broken invariant and not bad input.
      if (it == index.end()) return std::unexpected(MatGroupError::Internal{"a generator moved a point outside the point set"});
      images[k] = it->second;
    }
    auto p = Permutation::create(images);
    if (!p) return std::unexpected(MatGroupError::from_group(std::move(p.error())));
    perms.push_back(std::move(*p));
  }
  auto group = PermutationGroup::create(points.size(), std::move(perms));
  if (!group) return std::unexpected(MatGroupError::from_group(std::move(group.error())));
  return std::move(*group);
}

// The action is faithful, because only the identity fixes every non-zero vector; the permutation
// group has the same order as the matrix group.
std::expected<PermutationGroup, MatGroupError> MatGroup::permutation_action_on_vectors() const {
  auto points = nonzero_vectors();
  if (!points) return std::unexpected(points.error());
  return action_on_points(*this, *points, false);
}

// Scalar matrices fix every projective point, so the result is the group modulo the scalars it
// contains. GL(2, 3) has order 48 and two scalars, and acts on its 4 points as a group of order
// 24.
std::expected<PermutationGroup, MatGroupError> MatGroup::permutation_action_on_projective_points() const {
  auto points = projective_points();
  if (!points) return std::unexpected(points.error());
  return action_on_points(*this, *points, true);
}

}  // namespace talvoro
