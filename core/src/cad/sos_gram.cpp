/*
 * Builds the exact side of a sum-of-squares search. gram_basis trims the full monomial basis to
 * the monomials that sos_gram_search turns into a linear system, while dd_gram_search bypasses
 * that system and solves one linear program over fixed square generators. check_gram_candidate
 * takes a point of the affine family, factors its matrix with ldl_psd and multiplies the squares
 * out again before accepting them. The last functions let signed variable permutations act on a
 * basis and average a matrix over them. Acceptance rests on rational arithmetic throughout, and a
 * budget stop surfaces as an empty result.
 */
#include "cad/sos_gram.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <absl/container/btree_map.h>

#include "budget/budget.hpp"
#include "cad/cad_checkpoint.hpp"
#include "cad/lp_exact.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

std::uint64_t gram_total_degree(const SosExponents& e) {
  std::uint64_t s = 0;
  for (std::uint32_t v : e) s += v;
  return s;
}

// Basis order: ascending total degree, then lexicographic.
bool gram_basis_less(const SosExponents& a, const SosExponents& b) {
  const std::uint64_t da = gram_total_degree(a), db = gram_total_degree(b);
  if (da != db) return da < db;
  return a < b;
}

// The sum of two exponent vectors of one length (basis monomials, whose degrees are small).
SosExponents gram_exponents_sum(const SosExponents& a, const SosExponents& b) {
  SosExponents out(a);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] += b[i];
  return out;
}

// On refusal the error is parked in the thread's pending slot, so callers can return a plain empty
// result without losing the reason.
bool gram_checked_growth(std::uint64_t count, std::uint64_t entry_bytes) {
  if (auto ok = check_list_growth(count, entry_bytes); !ok) {
    pending_budget_error_slot() = ok.error();
    return false;
  }
  return true;
}

BigRat gram_rational(const FlintRat& q) { return fmpq_to_rational(q.get()); }

}  // namespace

// ---------------------------------------------------------------- monomial bases

std::uint64_t monomial_basis_size(std::size_t n, std::uint32_t d) {
  // C(n + d, d) = Π_{i=1..d} (n + i) / i, each partial product an integer.
  unsigned __int128 c = 1;
  constexpr unsigned __int128 kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t i = 1; i <= d; ++i) {
    // Multiplying before dividing keeps the division exact, since after step i the value is C(n +
    // i, i). For n = 3, d = 2 it goes 1, 4, then 4·5/2 = 10.
    c = c * (static_cast<unsigned __int128>(n) + i);
    c /= i;
    // Saturates instead of wrapping, so an enormous basis still reaches the growth check as an
    // enormous count.
    if (c > kMax) return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(c);
}

SosBasis monomial_basis(std::size_t n, std::uint32_t d) {
  SosBasis out;
  // Without variables the constant monomial is the only one, whatever d is.
  if (n == 0) {
    out.emplace_back();
    return out;
  }
  const std::uint64_t count = monomial_basis_size(n, d);
  // An empty basis can only mean a refused growth, because every other path yields at least the
  // constant monomial. dd_gram_search relies on this when it tests for zero size.
  if (!gram_checked_growth(count, sizeof(SosExponents) + 4 * n)) return out;
  out.reserve(static_cast<std::size_t>(count));
  // Depth-first: the exponent of variable i runs from 0 to the degree left.
  SosExponents e(n, 0u);
  // left[i] is the degree still available to variable i once the earlier exponents are fixed. For
  // n = 2, d = 2 the walk emits (0,0), (0,1), (0,2), (1,0), (1,1), (2,0).
  std::vector<std::uint32_t> left(n + 1, 0);
  left[0] = d;
  std::size_t i = 0;
  e[0] = 0;
  while (true) {
    if (i + 1 == n) {
      out.push_back(e);
      if (e[i] < left[i]) {
        ++e[i];
        continue;
      }
    } else {
      left[i + 1] = left[i] - e[i];
      ++i;
      e[i] = 0;
      continue;
    }
    // Backtrack to the last variable that can still grow.
    while (true) {
      e[i] = 0;
      if (i == 0) {
        // Reached once variable 0 is exhausted. The walk is purely lexicographic, so the sort is
        // what puts (1,0) ahead of (0,2).
        std::sort(out.begin(), out.end(), gram_basis_less);
        return out;
      }
      --i;
      if (e[i] < left[i]) {
        ++e[i];
        break;
      }
    }
  }
}

// Asks whether the point is a convex combination of the support, with one unknown weight per
// support vector. Each coordinate gives an equality, and a last row makes the weights sum to 1.
// For support (4,0), (0,4) and point (2,2), the weights 1/2 and 1/2 work.
bool newton_polytope_contains(const SosBasis& support, const SosExponents& point) {
  const std::size_t s = support.size();
  const std::size_t n = point.size();
  LpProblem lp(s);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<BigRat> row(s);
    for (std::size_t k = 0; k < s; ++k) {
      TALVORO_ASSERT(i < support[k].size(), "index out of range");
      if (support[k][i] != 0) row[k] = BigRat(BigInt::from_u64(support[k][i]));
    }
    lp.add_constraint(std::move(row), LpRelation::Eq, BigRat(BigInt::from_u64(point[i])));
  }
  lp.add_constraint(std::vector<BigRat>(s, BigRat::from_i64(1)), LpRelation::Eq, BigRat::from_i64(1));
  // Only a definite Infeasible excludes the point. Any other outcome keeps the monomial, which
  // costs matrix size but cannot lose a certificate.
  return lp_solve_exact(lp).outcome != LpOutcome::Infeasible;
}

std::pair<SosBasis, std::size_t> gram_basis(const RatPoly& p, std::uint32_t d) {
  const std::size_t n = p.n;
  SosBasis basis = monomial_basis(n, d);
  const std::optional<std::uint32_t> hom = ratpoly_homogeneous_degree(p);
  // When p is homogeneous of degree 2d, lower-degree parts of the squares could not cancel, so
  // only monomials of degree exactly d matter. With two variables and d = 2 this cuts six
  // monomials to three.
  if (hom && std::uint64_t{*hom} == 2ull * d) {
    SosBasis top;
    for (SosExponents& m : basis)
      if (gram_total_degree(m) == d) top.push_back(std::move(m));
    basis = std::move(top);
  }
  // Counted after the homogeneous cut, so the reduction logged by sos_gram_search covers the
  // Newton polytope step alone.
  const std::size_t before = basis.size();
  SosBasis support;
  for (const auto& [e, c] : p.terms) support.push_back(e);
  if (basis.empty() || support.empty()) return {std::move(basis), before};
  const unsigned __int128 work = static_cast<unsigned __int128>(basis.size()) * support.size();
  // Above the cap the unreduced basis is returned. It is still valid, only larger.
  if (work > kNewtonWorkCap) return {std::move(basis), before};
  std::vector<std::uint32_t> maxima(n, 0);
  for (const SosExponents& e : support)
    for (std::size_t i = 0; i < n; ++i) maxima[i] = std::max(maxima[i], e[i]);
  SosBasis kept;
  for (SosExponents& m : basis) {
    bool in_box = true;
    // A cheap necessary condition that spares a linear program: a point of the hull cannot exceed
    // the largest exponent in any coordinate. With maxima (4,2), the monomial (1,2) fails because
    // 2·2 > 2.
    for (std::size_t i = 0; i < n && in_box; ++i) in_box = 2ull * m[i] <= maxima[i];
    if (!in_box) continue;
    SosExponents twice(m);
    for (std::uint32_t& v : twice) v *= 2;
    if (newton_polytope_contains(support, twice)) kept.push_back(std::move(m));
  }
  return {std::move(kept), before};
}

// ---------------------------------------------------------------- diagonally dominant cone

std::optional<WeightedSquares> dd_gram_search(const RatPoly& p, std::uint32_t d) {
  // Seeks p as a non-negative combination of the squares of m_k and a·m_i ± b·m_j, with one
  // equality per monomial. An empty result says nothing about other sums of squares, since only
  // these generators were tried.
  const std::size_t n = p.n;
  const SosBasis basis = monomial_basis(n, d);
  const std::uint64_t b = basis.size();
  if (b == 0) return std::nullopt;
  static constexpr std::array<std::pair<std::int64_t, std::int64_t>, 9> kRatios = {
      {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {3, 1}, {2, 3}, {3, 2}, {1, 4}, {4, 1}}};
  const unsigned __int128 pairs = static_cast<unsigned __int128>(b) * (b - 1) / 2;
  // Nine ratios with two signs give 18 columns per pair. For b = 10 there are 45 pairs, so 820
  // columns with all ratios, or 100 when the cap forces the single ratio 1:1.
  const std::size_t ratios = 18 * pairs + b <= kDdColumnCap ? kRatios.size() : 1;
  const unsigned __int128 columns = b + 2 * ratios * pairs;
  // The range test comes first so that the cast to 64 bits in the growth check cannot truncate.
  if (columns > std::numeric_limits<std::uint64_t>::max() ||
      !gram_checked_growth(static_cast<std::uint64_t>(columns), 64))
    return std::nullopt;

  // Generators as (basis index, coefficient) lists, in column order.
  using Generator = std::vector<std::pair<std::size_t, std::int64_t>>;
  std::vector<Generator> gens;
  gens.reserve(static_cast<std::size_t>(columns));
  for (std::size_t k = 0; k < b; ++k) gens.push_back({{k, 1}});
  for (std::size_t i = 0; i < b; ++i) {
    if (!positivity_checkpoint()) return std::nullopt;
    for (std::size_t j = i + 1; j < b; ++j) {
      for (std::size_t r = 0; r < ratios; ++r) {
        const auto [a, bb] = kRatios[r];
        gens.push_back({{i, a}, {j, bb}});
        gens.push_back({{i, a}, {j, -bb}});
      }
    }
  }
  // The square of each generator, and the rows: every monomial of a square or of p.
  absl::btree_map<SosExponents, std::size_t> row_of;
  // Monomials of p get rows even if no square produces them. Such a row reads 0 = c and makes the
  // program infeasible, rather than letting the term go unnoticed.
  for (const auto& [e, c] : p.terms) row_of.emplace(e, 0);
  std::vector<std::vector<std::pair<SosExponents, std::int64_t>>> squares(gens.size());
  for (std::size_t g = 0; g < gens.size(); ++g) {
    if (g % 256 == 0 && !positivity_checkpoint()) return std::nullopt;
    absl::btree_map<SosExponents, std::int64_t> sq;
    // Running over ordered pairs counts the cross term twice, so m_i − 2·m_j gives the
    // coefficients 1, −4 and 4.
    for (const auto& [r, cr] : gens[g])
      for (const auto& [s, cs] : gens[g]) sq[gram_exponents_sum(basis[r], basis[s])] += cr * cs;
    for (auto& [e, c] : sq) {
      if (c == 0) continue;
      row_of.emplace(e, 0);
      squares[g].emplace_back(e, c);
    }
  }
  std::size_t next = 0;
  // Row numbers are assigned only when the map is complete, because they follow its sorted order
  // and a later insertion would shift them.
  for (auto& [e, idx] : row_of) idx = next++;
  // The constraint rows, sparse: a generator's square has at most three monomials.
  std::vector<std::vector<std::pair<std::size_t, BigRat>>> rows(row_of.size());
  for (std::size_t g = 0; g < gens.size(); ++g)
    for (const auto& [e, c] : squares[g]) rows[row_of.at(e)].emplace_back(g, BigRat::from_i64(c));
  LpProblem lp(gens.size());
  for (std::size_t g = 0; g < gens.size(); ++g) lp.set_objective(g, BigRat::from_i64(1));
  for (const auto& [e, idx] : row_of)
    lp.add_sparse_constraint(std::move(rows[idx]), LpRelation::Eq, gram_rational(ratpoly_coeff(p, e)));
  const LpStatus st = lp_solve_exact(lp);
  if (!st.is_optimal()) return std::nullopt;
  WeightedSquares out;
  for (std::size_t g = 0; g < gens.size(); ++g) {
    // Column g of the program is gens[g], so the two must stay in step. The equalities hold
    // exactly, hence the columns with positive weight already sum to p.
    if (st.point[g].sign() <= 0) continue;
    RatPoly q{n, {}};
    for (const auto& [k, c] : gens[g]) ratpoly_add_term(q, basis[k], FlintRat(c));
    out.push_back(WeightedSquare{std::move(q), rational_to_fmpq(st.point[g])});
  }
  return out;
}

// ---------------------------------------------------------------- Gram family and exact check

RatPoly weighted_squares_expand(const WeightedSquares& squares, std::size_t n) {
  // An empty list gives the zero polynomial. The sign of a weight is not examined here; positivity
  // comes from whoever produced the squares.
  RatPoly sum{n, {}};
  for (const WeightedSquare& ws : squares) {
    if (ws.weight.is_zero()) continue;
    const RatPoly sq = ratpoly_mul_or_die(ws.square, ws.square);
    for (const auto& [e, c] : sq.terms) ratpoly_add_term(sum, e, c * ws.weight);
  }
  return sum;
}

std::optional<WeightedSquares> check_gram_candidate(const GramFamily& family, const RatVec& x) {
  RatMat g = family.center;
  // Missing parameters count as zero and surplus ones are ignored, so an empty x tests the center
  // itself.
  const std::size_t k_max = std::min(family.directions.size(), x.size());
  for (std::size_t k = 0; k < k_max; ++k) {
    if (x[k].is_zero()) continue;
    const RatMat& dk = family.directions[k];
    for (std::size_t i = 0; i < dk.size(); ++i)
      for (std::size_t j = 0; j < dk[i].size(); ++j)
        if (!dk[i][j].is_zero()) g[i][j].addmul(x[k], dk[i][j]);
  }
  std::optional<std::vector<LdlFactor>> factors = ldl_psd(g);
  if (!factors) return std::nullopt;
  WeightedSquares out;
  for (LdlFactor& f : *factors) {
    RatPoly q{family.nvars, {}};
    for (std::size_t j = 0; j < f.l.size(); ++j)
      if (!f.l[j].is_zero()) ratpoly_add_term(q, family.basis[j], f.l[j]);
    out.push_back(WeightedSquare{std::move(q), std::move(f.d)});
  }
  // This comparison makes the answer independent of how the family was built: a wrong center or
  // direction ends in an empty result, not in a false identity.
  if (!(weighted_squares_expand(out, family.nvars) == family.target)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- symmetry helpers

namespace {

// Each position k takes every remaining item in turn, and the second swap restores the order
// before the next choice. For 1, 2, 3 the last two results are 321 and 312, so the output is not
// lexicographic.
void gram_permutations_from(std::vector<std::size_t>& items, std::size_t k, std::vector<std::vector<std::size_t>>& out) {
  if (k == items.size()) {
    out.push_back(items);
    return;
  }
  for (std::size_t i = k; i < items.size(); ++i) {
    std::swap(items[k], items[i]);
    gram_permutations_from(items, k + 1, out);
    std::swap(items[k], items[i]);
  }
}

}  // namespace

// The list has n! entries for n items, and an empty input yields one empty permutation.
std::vector<std::vector<std::size_t>> variable_permutations(std::vector<std::size_t> items) {
  std::vector<std::vector<std::size_t>> out;
  gram_permutations_from(items, 0, out);
  return out;
}

std::pair<SosExponents, int> signed_permute_exponents(const SosExponents& e, const SignedPermutation& g) {
  SosExponents out(e.size(), 0u);
  int sign = 1;
  for (std::size_t i = 0; i < e.size(); ++i) {
    // Variable i moves to perm[i], so perm must be one-to-one. A flipped variable changes the sign
    // only at an odd exponent: (3,1) with perm (1,0) and signs (−1,1) becomes (1,3) with sign −1.
    out[g.perm[i]] = e[i];
    if (g.signs[i] < 0 && (e[i] & 1u)) sign = -sign;
  }
  return {std::move(out), sign};
}

std::vector<std::pair<std::size_t, int>> symmetry_image_indices(const SosBasis& basis, const SignedPermutation& g) {
  std::vector<std::pair<std::size_t, int>> out;
  out.reserve(basis.size());
  for (const SosExponents& m : basis) {
    auto [img, sign] = signed_permute_exponents(m, g);
    std::size_t h = 0;
    while (h < basis.size() && !(basis[h] == img)) ++h;
    // The basis must contain the image of each of its monomials; one that is not symmetric under g
    // stops here.
    TALVORO_ASSERT(h < basis.size(), "basis is closed under variable permutation/sign flip");
    out.emplace_back(h, sign);
  }
  return out;
}

RatMat reynolds_average(const RatMat& m, const std::vector<std::vector<std::pair<std::size_t, int>>>& actions) {
  const std::size_t n = m.size();
  RatMat acc(n, RatVec(n));
  for (const auto& act : actions) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        if (m[j][k].is_zero()) continue;
        const auto [hj, sj] = act[j];
        const auto [hk, sk] = act[k];
        // Row and column signs multiply, so two flips cancel. Averaging diag(1,3) over the
        // identity and the swap gives diag(2,2).
        if (sj * sk > 0) acc[hj][hk] += m[j][k];
        else acc[hj][hk] -= m[j][k];
      }
    }
  }
  // With no actions the accumulator stays zero and the zero test below skips the division, so size
  // 0 is never divided by.
  const FlintRat size(static_cast<std::int64_t>(actions.size()));
  for (RatVec& row : acc)
    for (FlintRat& v : row)
      if (!v.is_zero()) v /= size;
  return acc;
}

}  // namespace talvoro
