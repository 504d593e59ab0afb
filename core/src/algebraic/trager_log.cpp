// Trager's Q-basis criterion (see trager_log.hpp).
//
// The residue rows M (one per place, rational places first) are brought to reduced row echelon
// form by FLINT; the pivot columns p_0 < … < p_(q−1) give the basis of the Q-span of the
// residues, and since each basis row has 1 at its own pivot and 0 at the others, the coordinate
// of residue i on basis row k is the unreduced entry M[i][p_k].
#include "algebraic/trager_log.hpp"

#include <algorithm>
#include <numeric>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>

#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// An owned FLINT rational matrix.
class TragerQMat {
 public:
  TragerQMat(std::size_t rows, std::size_t cols) {
    flint_thread_guard();
    fmpq_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
  }
  ~TragerQMat() { fmpq_mat_clear(m_); }
  // The destructor frees the matrix through m_, so a copy of the struct would have the same
  // entries cleared twice; copying is therefore deleted.
  TragerQMat(const TragerQMat&) = delete;
  TragerQMat& operator=(const TragerQMat&) = delete;
  fmpq_mat_struct* get() noexcept { return m_; }

 private:
  fmpq_mat_t m_;
};

// Cancellation is polled before the tick, so a cancelled run reports Cancelled even when the
// budget has run out as well.
std::optional<BudgetError> trager_checkpoint() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto ok = budget_tick(); !ok) return BudgetError(ok.error());
  return std::nullopt;
}

// The residue matrix cut to its columns, its pivot columns and its reduced basis rows.
struct TragerReduction {
  std::vector<std::vector<BigRat>> rows;  // M, N × width (columns past width are zero)
  // pivots[k] is the column of the leading 1 of basis[k]; the two lists grow together and have one
  // entry for each unit of rank.
  std::vector<std::size_t> pivots;
  std::vector<std::vector<BigRat>> basis;
  std::size_t dim = 0;
};

// Builds M from both vector lists, reduces a separate FLINT copy, and keeps the unreduced rows
// because trager_component reads the coordinates from them. For M with rows (2, 4, 1) and (1, 2,
// 0) the basis is (1, 2, 0), (0, 0, 1) with pivots 0 and 2, and the first row has coordinates 2
// and 1, its own entries in those columns.
std::expected<TragerReduction, BudgetError> trager_reduce(const std::vector<ResidueVector>& rational_vectors,
                                                          const std::vector<ResidueVector>& place_vectors,
                                                          std::uint64_t dim) {
  TragerReduction red;
  // Columns beyond every vector's length are zero and never pivot: the matrix stops at the
  // longest vector, however large dim is.
  std::size_t width = 0;
  for (const auto* list : {&rational_vectors, &place_vectors})
    for (const ResidueVector& v : *list) width = std::max(width, v.size());
  // Vectors of lengths 2 and 5 give width 3 for dim = 3, which cuts the longer one, and width 5
  // for dim = 1000.
  width = static_cast<std::size_t>(std::min<std::uint64_t>(width, dim));
  red.dim = width;
  // The rational rows must come first: trager_component finds the row of conjugate place i at
  // rational_places.size() + i.
  for (const auto* list : {&rational_vectors, &place_vectors})
    for (const ResidueVector& v : *list) {
      if (auto stop = trager_checkpoint()) return std::unexpected(*stop);
      std::vector<BigRat> row(width);
      for (std::size_t j = 0; j < width && j < v.size(); ++j) row[j] = v[j];
      red.rows.push_back(std::move(row));
    }
  // With no columns there are no pivots, so callers loop over no components.
  if (width == 0) return red;
  const std::size_t N = red.rows.size();
  TragerQMat a(N, width);
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < width; ++j)
      if (red.rows[i][j].sign() != 0) fmpq_set_mpq(fmpq_mat_entry(a.get(), i, j), red.rows[i][j].get());
  // The reduction is done in place and destroys the residues held in a; red.rows still has them.
  const slong rank = fmpq_mat_rref(a.get(), a.get());
  for (slong i = 0; i < rank; ++i) {
    if (auto stop = trager_checkpoint()) return std::unexpected(*stop);
    // In reduced echelon form the first non-zero entry of a row is its pivot, and the first rank
    // rows are non-zero, so running off the end of the row means a broken reduction.
    std::size_t j = 0;
    while (j < width && fmpq_is_zero(fmpq_mat_entry(a.get(), i, j))) ++j;
    if (j == width) fatal("rank exceeds the non-zero rows");
    red.pivots.push_back(j);
    std::vector<BigRat> b(width);
    for (std::size_t c = 0; c < width; ++c) fmpq_get_mpq(b[c].get(), fmpq_mat_entry(a.get(), i, c));
    red.basis.push_back(std::move(b));
  }
  return red;
}

// Component k: the coordinates M[i][p_k] scaled by the lcm of their denominators.
std::expected<TragerComponent, BudgetError> trager_component(const TragerReduction& red, std::size_t k,
                                                             const std::vector<PlaceResidue>& rational_places,
                                                             const std::vector<ConjugatePlace>& places) {
  const std::size_t p = red.pivots[k];
  TragerComponent comp;
  comp.basis = red.basis[k];
  comp.pivot = p;
  comp.scale = BigInt::from_i64(1);
  for (const auto& row : red.rows) {
    if (auto stop = trager_checkpoint()) return std::unexpected(*stop);
    // Denominators of canonical rationals are positive, a zero coordinate counting as 0/1, so the
    // scale stays positive and the multiplicities keep the signs of the coordinates.
    mpz_lcm(comp.scale.get(), comp.scale.get(), mpq_denref(row[p].get()));
  }
  // Multiplicity of row i. The division is exact only once the loop above has taken in every row:
  // coordinates 1/2, 2/3 and 0 give scale 6 and multiplicities 3, 4 and 0.
  const auto scaled = [&](std::size_t i) {
    BigInt v;
    mpz_divexact(v.get(), comp.scale.get(), mpq_denref(red.rows[i][p].get()));
    mpz_mul(v.get(), v.get(), mpq_numref(red.rows[i][p].get()));
    return v;
  };
  for (std::size_t i = 0; i < rational_places.size(); ++i) {
    const PlaceResidue& pl = rational_places[i];
    BigRat c;
    mpq_set_z(c.get(), scaled(i).get());
    comp.rational.push_back(
        RationalPlaceTerm{pl.x, pl.y, std::move(c), {pl.branch, pl.ramification}, pl.at_infinity});
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    const ConjugatePlace& pl = places[i];
    // The multiplicity stored in the ConjugatePlace is not read; the value for this component
    // replaces it.
    comp.conjugate.push_back(
        ConjugatePlaceTerm{pl.modulus, pl.x, pl.y, scaled(rational_places.size() + i), pl.all_roots});
  }
  return comp;
}

// trager_component indexes the rows by place position, so both entry points check the lengths
// before reducing.
bool trager_lists_match(const std::vector<PlaceResidue>& rational_places,
                        const std::vector<ResidueVector>& rational_vectors, const std::vector<ConjugatePlace>& places,
                        const std::vector<ResidueVector>& place_vectors) {
  return rational_places.size() == rational_vectors.size() && places.size() == place_vectors.size();
}

}  // namespace

std::optional<std::vector<TragerComponent>> trager_components(const std::vector<PlaceResidue>& rational_places,
                                                              const std::vector<ResidueVector>& rational_vectors,
                                                              const std::vector<ConjugatePlace>& places,
                                                              const std::vector<ResidueVector>& place_vectors,
                                                              std::uint64_t dim) {
  if (!trager_lists_match(rational_places, rational_vectors, places, place_vectors)) return std::nullopt;
  if (rational_vectors.empty() && place_vectors.empty()) return std::nullopt;
  auto red = trager_reduce(rational_vectors, place_vectors, dim);
  // A budget stop also gives none, here and in the loop below, so the result alone does not tell
  // it from bad input.
  if (!red) return std::nullopt;
  std::vector<TragerComponent> out;
  for (std::size_t k = 0; k < red->pivots.size(); ++k) {
    auto c = trager_component(*red, k, rational_places, places);
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

// Components are built inside the loop, so those after a deciding answer cost nothing beyond the
// shared reduction.
TragerVerdict trager_log_part_with(const std::vector<PlaceResidue>& rational_places,
                                   const std::vector<ResidueVector>& rational_vectors,
                                   const std::vector<ConjugatePlace>& places,
                                   const std::vector<ResidueVector>& place_vectors, std::uint64_t dim,
                                   const TragerTorsionTest& test) {
  constexpr TragerVerdict undecided{2, 1};
  if (!trager_lists_match(rational_places, rational_vectors, places, place_vectors)) return TragerVerdict{2, 0};
  if (rational_vectors.empty() && place_vectors.empty()) return undecided;
  if (dim == 0) return TragerVerdict{0, 1};
  auto red = trager_reduce(rational_vectors, place_vectors, dim);
  if (!red) return undecided;
  std::uint32_t w = 1;
  for (std::size_t k = 0; k < red->pivots.size(); ++k) {
    auto comp = trager_component(*red, k, rational_places, places);
    if (!comp) return undecided;
    auto v = test(*comp);
    if (!v) return undecided;
    if (v->kind == TorsionVerdict::Kind::NotTorsion) return TragerVerdict{1, 1};
    // Order 0 must be refused before the lcm: gcd(w, 0) = w would make the lcm 0, which passes the
    // 32-bit test and wipes out w.
    if (v->kind != TorsionVerdict::Kind::Torsion || v->order == 0) return undecided;
    // Dividing first and widening to 64 bits keeps the product of two 32-bit values from
    // overflowing. For w = 4 and order 6 the gcd is 2 and the result 2·6 = 12.
    const std::uint64_t lcm = static_cast<std::uint64_t>(w / std::gcd(w, v->order)) * v->order;
    if (lcm > 0xFFFFFFFFull) return undecided;
    w = static_cast<std::uint32_t>(lcm);
  }
  return TragerVerdict{0, w};
}

TragerVerdict trager_log_part(std::uint64_t n, const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                              const std::vector<ResidueVector>& rational_vectors,
                              const std::vector<ConjugatePlace>& places, const std::vector<ResidueVector>& place_vectors,
                              std::uint64_t dim) {
  // The lambda captures n and P by reference, which holds because the test is called only before
  // this call returns.
  return trager_log_part_with(rational_places, rational_vectors, places, place_vectors, dim,
                              [&](const TragerComponent& c) {
                                return divisor_torsion_order(n, P, c.rational, c.conjugate);
                              });
}

}  // namespace talvoro
