// Symmetry reduction: when the target is fixed by signed permutations of its variables, the
// average of a positive semidefinite Gram member over that group (the Reynolds operator) is again
// a positive semidefinite member, and it lies in the smaller family of invariant matrices. The
// averaged centre still reproduces the target and every averaged direction reproduces zero, so
// what the smaller family certifies is certified for the target itself.
#include <utility>

#include "cad/cad_checkpoint.hpp"
#include "cad/sos_psd.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kSymmetryMaxVariables = 6;
constexpr std::size_t kSymmetryMinDirections = 100;

bool symmetry_fixes(const RatPoly& p, const SignedPermutation& g) {
  for (const auto& [e, c] : p.terms) {
    auto [img, sign] = signed_permute_exponents(e, g);
    FlintRat expected = c;
    if (sign < 0) expected.negate();
    if (!(ratpoly_coeff(p, img) == expected)) return false;
  }
  return true;
}

}  // namespace

std::optional<WeightedSquares> symmetry_reduced_search(const GramFamily& family, SosLog& log) {
  const std::size_t v = family.nvars;
  const std::size_t b = family.directions.size();
  const std::size_t n = family.basis.size();
  if (v < 1 || v > kSymmetryMaxVariables || b < kSymmetryMinDirections) return std::nullopt;
  std::vector<std::size_t> identity(v);
  for (std::size_t i = 0; i < v; ++i) identity[i] = i;
  std::vector<SignedPermutation> group;
  for (std::vector<std::size_t>& perm : variable_permutations(identity)) {
    if (!positivity_checkpoint()) return std::nullopt;
    for (std::uint32_t mask = 0; mask < (1u << v); ++mask) {
      SignedPermutation g{perm, std::vector<std::int8_t>(v, 1)};
      for (std::size_t i = 0; i < v; ++i)
        if (mask & (1u << i)) g.signs[i] = -1;
      if (symmetry_fixes(family.target, g)) group.push_back(std::move(g));
    }
  }
  if (group.size() <= 1) return std::nullopt;
  std::vector<std::vector<std::pair<std::size_t, int>>> actions;
  actions.reserve(group.size());
  for (const SignedPermutation& g : group) actions.push_back(symmetry_image_indices(family.basis, g));
  GramFamily reduced{family.nvars, family.basis, family.target, reynolds_average(family.center, actions), {}};
  RatMat packed;
  packed.reserve(b);
  for (const RatMat& d : family.directions) {
    if (!positivity_checkpoint()) return std::nullopt;
    packed.push_back(symmetric_to_svec(n, reynolds_average(d, actions)));
  }
  std::optional<std::vector<std::size_t>> pivots = gauss_jordan_rows(packed, n * (n + 1) / 2);
  if (!pivots) return std::nullopt;
  const std::size_t rank = pivots->size();
  if (rank >= b) return std::nullopt;
  for (std::size_t j = 0; j < rank; ++j) reduced.directions.push_back(svec_to_symmetric(n, packed[j]));
  PsdSearchOutcome r = numeric_psd_search(reduced, log);
  if (r.found_squares) return std::move(r.found_squares);
  if (!r.numeric_candidates.empty()) return facial_reduction_search(reduced, r.numeric_candidates, log);
  return std::nullopt;
}

}  // namespace talvoro
