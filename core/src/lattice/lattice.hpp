// Euclidean lattices in exact rational arithmetic.
//
// A lattice is carried by its Gram matrix G[i][j] = <b_i, b_j> (validated symmetric and
// positive definite by an exact LDL factorisation), optionally with its basis rows b_i in
// ambient coordinates. Point questions (minimum, shortest, minimal and closest vectors, theta
// series, densities) run an exact Fincke–Pohst enumeration on the Gram matrix after an exact
// LLL reduction; the default minimum search is memoised once per lattice in a thread-safe
// set-once cell.
//
// Long loops (the enumeration per node, the Gram-matrix LLL per iteration) poll cancellation
// and tick the thread's budget through checkpoint_or_park; a stop ends the call with an
// Internal error whose cause is parked on the thread (budget/budget.hpp), which bindings
// report in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/number.hpp"
#include "ntheory/lll.hpp"

namespace talvoro {

using RationalRows = std::vector<std::vector<BigRat>>;

inline constexpr std::uint64_t kLatticeMaxEnumRank = 24;
inline constexpr std::uint64_t kLatticeDefaultEnumNodeBudget = 50000000;
inline constexpr std::uint64_t kLatticeMaxThetaNorm = 1000000;
inline constexpr std::uint64_t kGramLllMaxIterations = 4000000;

class LatticeGeometryError {
 public:
  struct Reduction { LatticeError error; };
  struct NonSquareGram { std::uint64_t rows, cols; };
  struct AsymmetricGram { std::uint64_t row, col; };
  struct NotPositiveDefinite { std::uint64_t pivot; };
  struct RankTooLarge { std::uint64_t rank, max; };
  struct EnumerationBudget { std::uint64_t budget; };
  struct NonIntegralGram { std::uint64_t row, col; };
  struct DimensionMismatch { std::uint64_t expected, got; };
  struct InvalidParameter { std::string detail; };
  struct NoBasis {};
  struct Internal { std::string detail; };
  using Variant = std::variant<Reduction, NonSquareGram, AsymmetricGram, NotPositiveDefinite, RankTooLarge,
                               EnumerationBudget, NonIntegralGram, DimensionMismatch, InvalidParameter, NoBasis,
                               Internal>;

  LatticeGeometryError(Variant v) : v_(std::move(v)) {}  // NOLINT: a variant is an error
  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::string_view remediation() const noexcept;

 private:
  Variant v_;
};

template <class T>
using LatResult = std::expected<T, LatticeGeometryError>;

// --- Exact quadratic-form algebra -----------------------------------------------------------

struct LdlFactors {
  RationalRows l;            // L[i][j] for j < i; zero on and above the diagonal
  std::vector<BigRat> d;     // the positive pivots
};

struct GramReduction {
  RationalRows gram;   // G' = U·G·Uᵀ
  IntegerRows transform;  // U, unimodular
};

LatResult<std::size_t> check_gram_shape(const RationalRows& rows);
// The caller guarantees n rows of at least n entries.
// `poll` = false skips the per-row budget and cancellation checks: only for matrices whose
// factorisation already succeeded once under them (a lattice's validated Gram matrix).
LatResult<LdlFactors> ldl_decompose(const RationalRows& rows, std::size_t n, bool poll = true);
// det G of a square matrix that must be positive definite (NotPositiveDefinite at the first
// non-positive leading minor otherwise); fraction-free in integers for an integral matrix.
LatResult<BigRat> gram_determinant_checked(const RationalRows& rows, bool poll = true);
LatResult<RationalRows> rational_inverse(const RationalRows& rows, std::size_t n);
// B·Bᵀ, with one budget checkpoint per row (the work is cubic in the dimensions).
LatResult<RationalRows> gram_of_rows(const RationalRows& rows);
BigInt round_half_up(const BigRat& q);
LatResult<GramReduction> lll_reduce_gram(const RationalRows& rows, const BigRat& delta);

// The non-zero rows of the Hermite normal form of the rows (each of at most `cols` entries).
IntegerRows hnf_nonzero_rows(const IntegerRows& rows, std::size_t cols);

// --- Enumeration ----------------------------------------------------------------------------

// The integers v with D·(v + c)² <= R, as [lo, hi] (empty when lo > hi).
std::pair<BigInt, BigInt> level_range(const BigRat& d, const BigRat& c, const BigRat& r);

// The Fincke–Pohst search over Q(x) = Σ_i D_i·(x_i + Σ_{k>i} L[k][i]·x_k)².
struct Enumerator {
  RationalRows l_factor;
  std::vector<BigRat> pivots;
  std::uint64_t node_budget = 0;
  std::uint64_t nodes = 0;
};

// Leaf actions: each sees x (reduced coordinates) and N = Q(x) (or Q(x − t)).
struct MinimumVisitor {
  bool collect = false;
  std::optional<BigRat> best;
  std::uint64_t count = 0;
  std::vector<BigInt> first;
  std::vector<std::vector<BigInt>> vectors;
};
struct ThetaVisitor {
  std::vector<BigInt> counts;
  std::optional<std::string> error;
};
struct ClosestVisitor {
  std::optional<std::pair<std::vector<BigInt>, BigRat>> best;
};
using EnumVisitor = std::variant<MinimumVisitor*, ThetaVisitor*, ClosestVisitor*>;

LatResult<void> enumerate(Enumerator& en, const BigRat& bound, const std::optional<std::vector<BigRat>>& target,
                          bool symmetric, EnumVisitor visitor);
BigRat babai_bound(const Enumerator& en, const std::vector<BigRat>& target);

// --- Lattices -------------------------------------------------------------------------------

struct ShortestVectorMemo {
  std::vector<std::vector<BigInt>> vectors;  // reduced coordinates
  BigRat minimum;
  std::uint64_t kissing_number = 0;
  IntegerRows transform;
};

struct LatticeVector {
  std::vector<BigInt> coefficients;
  std::optional<std::vector<BigRat>> coordinates;
  BigRat norm;
};

// A set-once cell: the first record stored wins and is never replaced.
class LatticeMemoCell {
 public:
  const ShortestVectorMemo* get() const;
  // Stores `memo` unless a record is already there; answers the stored record.
  const ShortestVectorMemo& set_once(ShortestVectorMemo memo);

 private:
  mutable std::mutex mu_;
  std::unique_ptr<const ShortestVectorMemo> value_;
};

struct EnumerationPrep {
  Enumerator enumerator;
  IntegerRows transform;
  RationalRows reduced_gram;
};

class Lattice {
 public:
  static LatResult<Lattice> from_gram(const RationalRows& rows);
  static LatResult<Lattice> from_basis(const RationalRows& rows);
  static LatResult<Lattice> from_integer_basis(const IntegerRows& rows);
  static LatResult<Lattice> zn(std::uint64_t n);
  static LatResult<Lattice> a_n(std::uint64_t n);
  static LatResult<Lattice> d_n(std::uint64_t n);
  static LatResult<Lattice> e8();
  static LatResult<Lattice> leech();

  std::size_t rank() const noexcept { return gram_.size(); }
  std::size_t ambient_dimension() const noexcept { return basis_ ? (*basis_)[0].size() : gram_.size(); }
  const RationalRows& gram() const noexcept { return gram_; }
  const std::optional<RationalRows>& basis() const noexcept { return basis_; }

  BigRat determinant() const;
  double covolume() const;
  bool is_integral() const;
  bool is_even() const;
  std::optional<std::vector<BigRat>> coordinates_of(const std::vector<BigInt>& coefficients) const;
  LatResult<Lattice> dual() const;
  LatResult<Lattice> lll_reduced() const;

  LatResult<BigRat> minimum() const;
  LatResult<BigRat> minimum_with_budget(std::uint64_t budget) const;
  LatResult<LatticeVector> shortest_vector() const;
  LatResult<LatticeVector> shortest_vector_with_budget(std::uint64_t budget) const;
  LatResult<std::uint64_t> kissing_number() const;
  LatResult<std::uint64_t> kissing_number_with_budget(std::uint64_t budget) const;
  LatResult<std::vector<LatticeVector>> minimal_vectors(std::uint64_t budget) const;
  LatResult<std::vector<BigInt>> theta_series(std::uint64_t max_norm, std::uint64_t budget) const;
  LatResult<LatticeVector> closest_vector(const std::vector<BigRat>& target, std::uint64_t budget) const;
  LatResult<std::optional<BigRat>> center_density_exact() const;
  LatResult<double> center_density() const;
  LatResult<double> packing_density() const;
  LatResult<double> hermite_invariant() const;

  LatResult<EnumerationPrep> prepare_enumeration(std::uint64_t budget) const;
  LatResult<ShortestVectorMemo> search_minimum(std::uint64_t budget, bool collect_all) const;
  LatResult<const ShortestVectorMemo*> shortest_vector_memo() const;
  LatticeVector vector_from_reduced(const std::vector<BigInt>& x, const IntegerRows& u, const BigRat& norm) const;
  // The memo cell, for tests of its set-once rule.
  LatticeMemoCell& memo_cell() const noexcept { return *memo_; }

 private:
  Lattice(RationalRows gram, std::optional<RationalRows> basis)
      : gram_(std::move(gram)), basis_(std::move(basis)), memo_(std::make_shared<LatticeMemoCell>()) {}

  RationalRows gram_;
  std::optional<RationalRows> basis_;
  std::shared_ptr<LatticeMemoCell> memo_;
};

}  // namespace talvoro
