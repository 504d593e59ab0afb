// Lattice values: errors, construction and validation, invariants without lattice points,
// the dual, the named lattices and the set-once memo cell.
#include "lattice/lattice.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <flint/fmpz_mat.h>
#include <gmp.h>

#include "budget/budget.hpp"
#include "flint/flint_cost.hpp"
#include "flint/mat.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// Builds lattices in exact rational arithmetic and answers the questions that need no search for
// points. The named constructors fill in generator rows or a Gram matrix and hand them to
// from_basis, from_integer_basis or from_gram, which let a lattice exist only after its Gram
// determinant has proved positive definite. The dual and the Gram-based reduction skip that check,
// because they derive their matrix from one already validated. Failures travel as
// LatticeGeometryError, whose active variant alternative picks the message, code and remediation;
// when a budget stop is the cause, the details are parked on the thread and only an Internal error
// is returned.
std::string LatticeGeometryError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Reduction>) return e.error.message();
        else if constexpr (std::is_same_v<T, NonSquareGram>)
          return fmt::format("a Gram matrix must be square; got {}x{}", e.rows, e.cols);
        else if constexpr (std::is_same_v<T, AsymmetricGram>)
          return fmt::format("Gram matrix is not symmetric: entry ({},{}) differs from ({},{})", e.row, e.col, e.col,
                             e.row);
        else if constexpr (std::is_same_v<T, NotPositiveDefinite>)
          return fmt::format("quadratic form is not positive definite (leading minor {} is not positive)", e.pivot);
        else if constexpr (std::is_same_v<T, RankTooLarge>)
          return fmt::format("lattice enumeration is capped at rank {}; this lattice has rank {}", e.max, e.rank);
        else if constexpr (std::is_same_v<T, EnumerationBudget>)
          return fmt::format("lattice enumeration exceeded its budget of {} nodes without finishing", e.budget);
        else if constexpr (std::is_same_v<T, NonIntegralGram>)
          return fmt::format("this operation needs an integral Gram matrix; entry ({},{}) is not an integer", e.row,
                             e.col);
        else if constexpr (std::is_same_v<T, DimensionMismatch>)
          return fmt::format("expected a vector of length {}, got {}", e.expected, e.got);
        else if constexpr (std::is_same_v<T, InvalidParameter>)
          return "unsupported lattice parameter: " + e.detail;
        else if constexpr (std::is_same_v<T, NoBasis>)
          return "this lattice was built from a Gram matrix and has no ambient coordinates";
        else
          return "internal lattice invariant violated: " + e.detail;
      },
      v_);
}

std::string_view LatticeGeometryError::code() const noexcept {
  if (const auto* r = std::get_if<Reduction>(&v_)) return r->error.code();
  // Indexed by the position of the alternative in Variant, so the order here must follow the
  // declaration: NonSquareGram is index 1 and gives E-LAT-005, Internal is index 10 and gives
  // E-LAT-014. Slot 0 belongs to Reduction, which has already returned its inner error's code. A
  // new alternative needs an entry at the same position here and in kTexts.
  static constexpr std::array<std::string_view, 11> kCodes = {
      "",          "E-LAT-005", "E-LAT-006", "E-LAT-007", "E-LAT-008", "E-LAT-009",
      "E-LAT-010", "E-LAT-011", "E-LAT-012", "E-LAT-013", "E-LAT-014"};
  return kCodes[v_.index()];
}

std::string_view LatticeGeometryError::remediation() const noexcept {
  // The inner error may have no remediation, in which case the caller gets an empty view.
  if (const auto* r = std::get_if<Reduction>(&v_)) return r->error.remediation().value_or("");
  static constexpr std::array<std::string_view, 11> kTexts = {
      "",
      "a Gram matrix has one row and one column per basis vector",
      "a Gram matrix is G[i][j] = <b_i, b_j>; supply the full symmetric matrix",
      "basis rows must be linearly independent and a Gram matrix positive definite",
      "enumeration is exponential in the rank; project to a sublattice or use LLL/BKZ approximations instead",
      "raise the node budget explicitly, lower the norm bound, or reduce the basis first",
      "scale the lattice so that all inner products are integers, or ask for the minimum instead of a theta series",
      "supply a vector with one entry per ambient coordinate",
      "check the documented parameter range for this constructor",
      "build the lattice from a basis (Lattice::from_basis) if you need ambient coordinates",
      "this is a bug: please report it with the lattice that produced it"};
  return kTexts[v_.index()];
}

// --- Memo cell ------------------------------------------------------------------------------

const ShortestVectorMemo* LatticeMemoCell::get() const {
  // The lock covers only the read of the pointer. The caller may keep using the record after it is
  // released, because a stored record is const and is not replaced while the cell lives. Null
  // means that nothing has been stored yet.
  std::lock_guard lock(mu_);
  return value_.get();
}

const ShortestVectorMemo& LatticeMemoCell::set_once(ShortestVectorMemo memo) {
  std::lock_guard lock(mu_);
  // When two threads have both computed a record, the later one is dropped and its caller receives
  // the earlier one, so both go on with the same vectors and transform.
  if (!value_) value_ = std::make_unique<const ShortestVectorMemo>(std::move(memo));
  return *value_;
}

// --- Construction ---------------------------------------------------------------------------

namespace {

using LatErr = LatticeGeometryError;

LatErr lat_reduction_error(LatticeError e) { return LatErr(LatErr::Reduction{std::move(e)}); }

// Row i of the result is Σ_j coeffs[i][j]·b_j.
RationalRows lat_combine_rows(const RationalRows& coeffs, const RationalRows& b) {
  // The width comes from the first row, so b must be non-empty and rectangular, and each row of
  // coeffs needs at least b.size() entries.
  const std::size_t m = b[0].size();
  RationalRows out(coeffs.size(), std::vector<BigRat>(m));
  BigRat t;
  for (std::size_t i = 0; i < coeffs.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) {
      // Skipping a zero coefficient saves m rational products and sums, which pays off for sparse
      // transforms.
      if (coeffs[i][j].sign() == 0) continue;
      for (std::size_t c = 0; c < m; ++c) {
        mpq_mul(t.get(), coeffs[i][j].get(), b[j][c].get());
        mpq_add(out[i][c].get(), out[i][c].get(), t.get());
      }
    }
  return out;
}

}  // namespace

LatResult<Lattice> Lattice::from_gram(const RationalRows& rows) {
  // The shape check has to come first: the determinant code indexes the rows as a square matrix
  // and relies on symmetry without testing it.
  auto n = check_gram_shape(rows);
  if (!n) return std::unexpected(n.error());
  // The value of the determinant is discarded; the call is made for its proof that every leading
  // minor is positive.
  if (auto d = gram_determinant_checked(rows); !d) return std::unexpected(d.error());
  return Lattice(rows, std::nullopt);
}

LatResult<Lattice> Lattice::from_basis(const RationalRows& rows) {
  if (rows.empty() || rows[0].empty()) return std::unexpected(lat_reduction_error(LatticeError(LatticeError::EmptyBasis{})));
  const std::size_t m = rows[0].size();
  // Rows of unequal length must be refused before gram_of_rows, which pairs two rows only up to
  // the shorter length and would yield a Gram matrix without complaint.
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].size() != m)
      return std::unexpected(lat_reduction_error(LatticeError(LatticeError::RaggedBasis{i, m, rows[i].size()})));
  auto g = gram_of_rows(rows);
  if (!g) return std::unexpected(g.error());
  // This is also the test for linear independence. Rows (1,2) and (2,4) give the Gram matrix
  // [[5,10],[10,20]], whose second minor is 5·20 − 10·10 = 0, so the result is NotPositiveDefinite
  // with pivot 2.
  if (auto d = gram_determinant_checked(*g); !d) return std::unexpected(d.error());
  return Lattice(std::move(*g), rows);
}

LatResult<Lattice> Lattice::from_integer_basis(const IntegerRows& rows) {
  RationalRows q(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!checkpoint_or_park())
      return std::unexpected(
          LatErr(LatErr::Internal{"lattice construction stopped by the thread's budget or cancellation"}));
    for (const BigInt& v : rows[i]) q[i].emplace_back(v);
  }
  // An empty input skips the loop and is reported here as EmptyBasis.
  return from_basis(q);
}

// --- Queries --------------------------------------------------------------------------------

BigRat Lattice::determinant() const {
  // The construction validated the Gram matrix under the budget; the query itself cannot stop.
  auto det = gram_determinant_checked(gram_, /*poll=*/false);
  // Holds for lattices made by dual and lll_reduced too: the inverse of a positive definite matrix
  // and any U·G·Uᵀ with unimodular U are again positive definite.
  TALVORO_ASSERT(det.has_value(), "Gram matrix validated at construction");
  return std::move(*det);
}

// The determinant of the Gram matrix is the square of the covolume: A_2 has determinant 3, hence
// about 1.732. The root is generally irrational, so this is where exact arithmetic ends.
double Lattice::covolume() const { return std::sqrt(mpq_get_d(determinant().get())); }

bool Lattice::is_integral() const {
  for (const auto& row : gram_)
    for (const BigRat& v : row)
      if (!v.is_integer()) return false;
  return true;
}

bool Lattice::is_even() const {
  // Needed because the loop below looks at numerators only; a diagonal entry of 2/3 would
  // otherwise pass as even.
  if (!is_integral()) return false;
  // The diagonal is enough: in Q(x) = Σ G[i][i]·x_i² + 2·Σ_{i<j} G[i][j]·x_i·x_j the mixed terms
  // are even whenever the matrix is integral.
  for (std::size_t i = 0; i < gram_.size(); ++i)
    if (mpz_odd_p(mpq_numref(gram_[i][i].get()))) return false;
  return true;
}

std::optional<std::vector<BigRat>> Lattice::coordinates_of(const std::vector<BigInt>& x) const {
  if (!basis_) return std::nullopt;
  const RationalRows& b = *basis_;
  const std::size_t m = b[0].size();
  std::vector<BigRat> out(m);
  BigRat xi, t;
  // The shorter length decides: missing coefficients count as zero and surplus ones are ignored,
  // so a caller that wants a length error must check before calling.
  for (std::size_t i = 0; i < x.size() && i < b.size(); ++i) {
    if (x[i].is_zero()) continue;
    mpq_set_z(xi.get(), x[i].get());
    for (std::size_t j = 0; j < m; ++j) {
      mpq_mul(t.get(), xi.get(), b[i][j].get());
      mpq_add(out[j].get(), out[j].get(), t.get());
    }
  }
  return out;
}

LatResult<Lattice> Lattice::dual() const {
  // The dual basis has the Gram matrix G⁻¹, so a lattice without ambient coordinates has a
  // computable dual as well.
  auto inv = rational_inverse(gram_, gram_.size());
  if (!inv) return std::unexpected(inv.error());
  std::optional<RationalRows> dual_basis;
  // With B as basis rows, G⁻¹·B is the dual basis, since (G⁻¹B)(G⁻¹B)ᵀ = G⁻¹GG⁻¹ = G⁻¹. For the
  // single row (2), G = 4, the dual row is 1/4·2 = 1/2 and its norm 1/4 matches. This must run
  // before the return statement moves the inverse away.
  if (basis_) dual_basis = lat_combine_rows(*inv, *basis_);
  return Lattice(std::move(*inv), std::move(dual_basis));
}

LatResult<Lattice> Lattice::lll_reduced() const {
  bool integer_basis = basis_.has_value();
  if (integer_basis)
    for (const auto& row : *basis_)
      for (const BigRat& v : row) integer_basis = integer_basis && v.is_integer();
  // A basis of integers takes the integer LLL and is rebuilt through from_integer_basis, which
  // recomputes and revalidates the Gram matrix. A rational basis, or none at all, is reduced
  // through the Gram matrix below.
  if (integer_basis) {
    IntegerRows rows(basis_->size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (const BigRat& v : (*basis_)[i]) rows[i].push_back(v.numerator());
    auto reduced = lll_reduce_default(rows);
    if (!reduced) return std::unexpected(lat_reduction_error(reduced.error()));
    return from_integer_basis(*reduced);
  }
  auto red = lll_reduce_gram(gram_, BigRat::from_i64(99, 100));
  if (!red) return std::unexpected(red.error());
  std::optional<RationalRows> nb;
  if (basis_) {
    RationalRows u(red->transform.size());
    for (std::size_t i = 0; i < u.size(); ++i)
      for (const BigInt& v : red->transform[i]) u[i].emplace_back(v);
    // Applying the same U to the basis keeps both descriptions in step: (UB)(UB)ᵀ = U·G·Uᵀ, which
    // is the reduced Gram matrix stored beside it.
    nb = lat_combine_rows(u, *basis_);
  }
  return Lattice(std::move(red->gram), std::move(nb));
}

// --- Hermite normal form --------------------------------------------------------------------

IntegerRows hnf_nonzero_rows(const IntegerRows& rows, std::size_t cols) {
  if (rows.empty() || cols == 0) return {};
  FlintMat m(rows.size(), cols);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TALVORO_ASSERT(rows[i].size() <= cols, "hnf_nonzero_rows: row longer than the column count");
    for (std::size_t j = 0; j < rows[i].size(); ++j) m.set(i, j, rows[i][j]);
  }
  // FLINT writes the Hermite form into a matrix of the same shape as its input, so h has one row
  // per generator even when the rank is smaller.
  FlintMat h(rows.size(), cols);
  fmpz_mat_hnf(h.get(), m.get());
  IntegerRows out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<BigInt> row(cols);
    bool nonzero = false;
    for (std::size_t j = 0; j < cols; ++j) {
      row[j] = h.get(i, j);
      nonzero = nonzero || !row[j].is_zero();
    }
    // Dependent generators end up as zero rows, so the number of rows returned is the rank. From
    // (2,0), (0,2) and (1,1) the form is (1,1), (0,2), (0,0), and two rows remain.
    if (nonzero) out.push_back(std::move(row));
  }
  return out;
}

// --- Named lattices -------------------------------------------------------------------------

namespace {

IntegerRows lat_zero_rows(std::size_t n, std::size_t m) { return IntegerRows(n, std::vector<BigInt>(m)); }

// A named lattice of dimension n in Z^m holds its n×m integer rows, their rational copy (kept as
// the basis) and the n×n Gram matrix at once: refused before any of it is allocated when the
// budget or the address space cannot hold them, the budget's error parked for the caller.
LatResult<void> lat_named_fits(std::uint64_t n, std::uint64_t m) {
  // 64 bits would wrap for sizes a caller can pass: n = m = 2^32 makes 2^64 entries, which would
  // read as 0 and be admitted.
  const unsigned __int128 entries = static_cast<unsigned __int128>(n) * m;
  const unsigned __int128 bytes =
      entries * (sizeof(BigInt) + 2 * sizeof(BigRat)) + static_cast<unsigned __int128>(n) * n * sizeof(BigRat);
  // Saturates instead of truncating, so a byte count beyond 64 bits still arrives as the largest
  // possible request.
  const std::uint64_t want = bytes > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes);
  if (auto ok = check_allocation(want); !ok) {
    pending_budget_error_slot() = ok.error();
    return std::unexpected(LatErr(LatErr::Internal{"the named lattice does not fit the memory available"}));
  }
  // The construction validates the basis through its Gram matrix and determinant, cubic work
  // of a few nanoseconds per unit of n²·m on the reference machine: admitted at this machine's
  // speed.
  const double ns = 2.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(m);
  if (ns >= 1e6) {
    if (auto time = admit_reference_seconds(std::min(ns, 1e18) * 1e-9); !time) {
      pending_budget_error_slot() = BudgetError(time.error());
      return std::unexpected(LatErr(LatErr::Internal{"the named lattice takes longer than the wall time left"}));
    }
  }
  return {};
}

LatErr lat_invalid(const char* detail) { return LatErr(LatErr::InvalidParameter{detail}); }

constexpr const char* kLeechVerification = "Leech lattice construction failed its own verification";

}  // namespace

LatResult<Lattice> Lattice::zn(std::uint64_t n) {
  if (n == 0) return std::unexpected(lat_invalid("Z^n needs n >= 1"));
  if (auto fits = lat_named_fits(n, n); !fits) return std::unexpected(fits.error());
  IntegerRows rows = lat_zero_rows(n, n);
  for (std::size_t i = 0; i < n; ++i) rows[i][i] = BigInt(1);
  return from_integer_basis(rows);
}

LatResult<Lattice> Lattice::a_n(std::uint64_t n) {
  if (n == 0) return std::unexpected(lat_invalid("A_n needs n >= 1"));
  if (auto fits = lat_named_fits(n, n + 1); !fits) return std::unexpected(fits.error());
  IntegerRows rows = lat_zero_rows(n, n + 1);
  // Row i is e_i − e_{i+1}, which is why the lattice of rank n sits in n + 1 coordinates.
  // Neighbouring rows have inner product −1 and each row has norm 2.
  for (std::size_t i = 0; i < n; ++i) {
    rows[i][i] = BigInt(1);
    rows[i][i + 1] = BigInt(-1);
  }
  return from_integer_basis(rows);
}

LatResult<Lattice> Lattice::d_n(std::uint64_t n) {
  // The last row below writes to column n − 2, which would wrap around for n = 1.
  if (n < 2) return std::unexpected(lat_invalid("D_n needs n >= 2"));
  if (auto fits = lat_named_fits(n, n); !fits) return std::unexpected(fits.error());
  IntegerRows rows = lat_zero_rows(n, n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    rows[i][i] = BigInt(1);
    rows[i][i + 1] = BigInt(-1);
  }
  // The differences alone span only rank n − 1; e_{n−2} + e_{n−1} completes the basis. For n = 2
  // the rows are (1,−1) and (1,1), with Gram matrix diag(2,2) and determinant 4.
  rows[n - 1][n - 2] = BigInt(1);
  rows[n - 1][n - 1] = BigInt(1);
  return from_integer_basis(rows);
}

LatResult<Lattice> Lattice::e8() {
  RationalRows rows(8, std::vector<BigRat>(8));
  // The half-integer row has norm 8·1/4 = 2 like the other seven. Its fractions are the reason
  // this goes through from_basis and not from_integer_basis.
  for (std::size_t j = 0; j < 8; ++j) rows[0][j] = BigRat::from_i64(j == 0 || j == 7 ? 1 : -1, 2);
  rows[1][0] = BigRat::from_i64(1);
  rows[1][1] = BigRat::from_i64(1);
  for (std::size_t r = 2; r < 8; ++r) {
    rows[r][r - 2] = BigRat::from_i64(-1);
    rows[r][r - 1] = BigRat::from_i64(1);
  }
  return from_basis(rows);
}

LatResult<Lattice> Lattice::leech() {
  // The extended binary Golay code: g_b = (1 + x² + x⁴ + x⁵ + x⁶ + x¹⁰ + x¹¹)·x^b plus the parity bit 23.
  std::array<std::uint32_t, 12> gens{};
  for (unsigned b = 0; b < 12; ++b) {
    std::uint32_t w = 1u << 23;
    // The highest bit reached is 11 + 11 = 22, so the shifted polynomial never touches bit 23.
    // Seven terms plus the parity bit give each generator weight 8.
    for (unsigned e : {0u, 2u, 4u, 5u, 6u, 10u, 11u}) w |= 1u << (b + e);
    gens[b] = w;
  }
  std::array<std::uint32_t, 25> weights{};
  // Runs through all 2^12 codewords, the bits of i choosing which generators are XORed, and
  // tallies them by weight. The result must be the Golay distribution, 1 + 759 + 2576 + 759 + 1 =
  // 4096, so a wrong exponent is caught before any lattice is built.
  for (std::uint32_t i = 0; i < 4096; ++i) {
    std::uint32_t c = 0;
    for (unsigned b = 0; b < 12; ++b)
      if (i >> b & 1u) c ^= gens[b];
    ++weights[static_cast<std::size_t>(std::popcount(c))];
  }
  std::array<std::uint32_t, 25> expected{};
  expected[0] = 1;
  expected[8] = 759;
  expected[12] = 2576;
  expected[16] = 759;
  expected[24] = 1;
  if (weights != expected) return std::unexpected(lat_invalid(kLeechVerification));

  // The generators are scaled by √8 to stay integral: 8·e_j, 4·e_0 + 4·e_j, twice each code
  // generator, and (−3, 1, …, 1). That makes 24 + 23 + 12 + 1 = 60 rows for a lattice of rank 24,
  // which the Hermite form cuts down to a basis.
  IntegerRows gen;
  for (std::size_t j = 0; j < 24; ++j) {
    std::vector<BigInt> r(24);
    r[j] = BigInt(8);
    gen.push_back(std::move(r));
  }
  for (std::size_t j = 1; j < 24; ++j) {
    std::vector<BigInt> r(24);
    r[0] = BigInt(4);
    r[j] = BigInt(4);
    gen.push_back(std::move(r));
  }
  for (unsigned b = 0; b < 12; ++b) {
    std::vector<BigInt> r(24);
    for (unsigned t = 0; t < 24; ++t)
      if (gens[b] >> t & 1u) r[t] = BigInt(2);
    gen.push_back(std::move(r));
  }
  {
    std::vector<BigInt> r(24, BigInt(1));
    r[0] = BigInt(-3);
    gen.push_back(std::move(r));
  }
  IntegerRows basis = hnf_nonzero_rows(gen, 24);
  if (basis.size() != 24) return std::unexpected(lat_invalid(kLeechVerification));
  auto reduced = lll_reduce_default(basis);
  if (!reduced) return std::unexpected(lat_reduction_error(reduced.error()));
  RationalRows g(24, std::vector<BigRat>(24));
  BigInt dot, q, rem;
  for (std::size_t jj = 0; jj < 24; ++jj)
    for (std::size_t kk = 0; kk <= jj; ++kk) {
      mpz_set_ui(dot.get(), 0);
      for (std::size_t t = 0; t < 24; ++t) mpz_addmul(dot.get(), (*reduced)[jj][t].get(), (*reduced)[kk][t].get());
      // Undoes the √8 scaling, which multiplies inner products by 8. The row (−3, 1, …, 1) has 9 +
      // 23 = 32 and so norm 4. A remainder would mean that the generators do not span an integral
      // lattice.
      mpz_fdiv_qr_ui(q.get(), rem.get(), dot.get(), 8);
      if (!rem.is_zero()) return std::unexpected(lat_invalid(kLeechVerification));
      g[jj][kk] = BigRat(q);
      g[kk][jj] = BigRat(q);
    }
  // Only the Gram matrix is kept, since dividing the rows by √8 would leave the rationals. The
  // result therefore has no basis, and coordinates_of answers nullopt for it.
  auto lat = from_gram(g);
  if (!lat) return std::unexpected(lat.error());
  if (!lat->determinant().is_one() || !lat->is_even()) return std::unexpected(lat_invalid(kLeechVerification));
  return lat;
}

}  // namespace talvoro
