#include "ntheory/lll.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <flint/arb.h>
#include <flint/fmpz_lll.h>
#include <flint/fmpz_vec.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mat.hpp"
#include "kernel/error.hpp"
#include "ntheory/lll_steps.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro {

static_assert(StructuredError<LatticeError>);

std::string LatticeError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EmptyBasis>) return "LLL expects at least one basis row";
        else if constexpr (std::is_same_v<T, RaggedBasis>)
          return fmt::format("row {} has length {}; expected ambient dimension {}", e.row, e.got_cols, e.expected_cols);
        else if constexpr (std::is_same_v<T, InvalidDelta>) return "LLL Lovász factor δ must lie strictly between ¼ and 1";
        else
          return fmt::format("LLL reduction aborted after {} swaps (degenerate span or oversized basis)", e.iterations);
      },
      v_);
}

std::string_view LatticeError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-LAT-001", "E-LAT-002", "E-LAT-003", "E-LAT-004"};
  return kCodes[v_.index()];
}

std::optional<std::string_view> LatticeError::remediation() const noexcept {
  static constexpr std::string_view kTexts[] = {
      "pass a non-empty list of equally long integer coefficient rows",
      "pad or trim rows so every basis vector lies in ℤ^m for fixed m",
      "use the default δ = ¾, or choose another rational strictly between ¼ and 1",
      "check for rank-deficient rows, reduce dimension, or report a bug with a minimal basis",
  };
  return kTexts[v_.index()];
}

namespace {

std::expected<void, LatticeError> validate(const IntegerRows& rows, const BigRat& delta) {
  if (rows.empty()) return std::unexpected(LatticeError(LatticeError::EmptyBasis{}));
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != rows[0].size())
      return std::unexpected(LatticeError(LatticeError::RaggedBasis{i, rows[0].size(), rows[i].size()}));
  return check_lll_delta(delta);
}

// The integer nearest to μ (halfway cases away from zero), through a 4096-bit float.
BigInt round_coefficient(const BigRat& mu) {
  BigInt r;
  BigFloat f(kLllRoundingBits);
  mpfr_set_q(f.get(), mu.get(), MPFR_RNDN);
  if (mpfr_regular_p(f.get())) {
    mpfr_rint_round(f.get(), f.get(), MPFR_RNDN);
    mpfr_get_z(r.get(), f.get(), MPFR_RNDN);
  }
  return r;
}

// |μ| > 1/2, exactly.
bool needs_reduction(const BigRat& mu) {
  BigRat twice;
  mpq_add(twice.get(), mu.get(), mu.get());
  return mpz_cmpabs(mpq_numref(twice.get()), mpq_denref(twice.get())) > 0;
}

// row k -= r · row j.
void subtract_row(IntegerRows& rows, std::size_t k, std::size_t j, const BigInt& r) {
  for (std::size_t c = 0; c < rows[k].size(); ++c) mpz_submul(rows[k][c].get(), r.get(), rows[j][c].get());
}

}  // namespace

std::expected<void, LatticeError> check_lll_delta(const BigRat& delta) {
  if (compare(delta, BigRat::from_i64(1, 4)) <= 0 || compare(delta, BigRat::from_i64(1)) >= 0)
    return std::unexpected(LatticeError(LatticeError::InvalidDelta{delta}));
  return {};
}

namespace {

// The Gram–Schmidt data, with a budget checkpoint per row when `ticked`.
std::expected<GramSchmidt, BudgetError> gram_schmidt_impl(const IntegerRows& rows, bool ticked) {
  const std::size_t n = rows.size();
  const std::size_t m = rows.empty() ? 0 : rows[0].size();
  GramSchmidt gs;
  gs.mu.assign(n, std::vector<BigRat>(n));
  gs.bstar.assign(n, std::vector<BigRat>(m));
  gs.b_norms.assign(n, BigRat());
  BigRat dot, t;
  for (std::size_t i = 0; i < n; ++i) {
    if (ticked)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    std::vector<BigRat>& v = gs.bstar[i];
    for (std::size_t c = 0; c < m; ++c) mpq_set_z(v[c].get(), rows[i][c].get());
    for (std::size_t j = 0; j < i; ++j) {
      if (gs.b_norms[j].sign() == 0) continue;
      mpq_set_ui(dot.get(), 0, 1);
      for (std::size_t c = 0; c < m; ++c) {
        mpq_set_z(t.get(), rows[i][c].get());
        mpq_mul(t.get(), t.get(), gs.bstar[j][c].get());
        mpq_add(dot.get(), dot.get(), t.get());
      }
      mpq_div(gs.mu[i][j].get(), dot.get(), gs.b_norms[j].get());
      for (std::size_t c = 0; c < m; ++c) {
        mpq_mul(t.get(), gs.mu[i][j].get(), gs.bstar[j][c].get());
        mpq_sub(v[c].get(), v[c].get(), t.get());
      }
    }
    for (std::size_t c = 0; c < m; ++c) {
      mpq_mul(t.get(), v[c].get(), v[c].get());
      mpq_add(gs.b_norms[i].get(), gs.b_norms[i].get(), t.get());
    }
  }
  return gs;
}

// The stop of a reduction by the budget: the budget error is parked on the thread and the
// reduction reports IterationLimit with the iterations done.
LatticeError budget_stop(const BudgetError& e, std::uint64_t iterations) {
  pending_budget_error_slot() = e;
  return LatticeError(LatticeError::IterationLimit{iterations});
}

}  // namespace

GramSchmidt gram_schmidt(const IntegerRows& rows) { return *gram_schmidt_impl(rows, false); }

bool lovasz_condition(const std::vector<BigRat>& b_norms, const std::vector<std::vector<BigRat>>& mu,
                      const BigRat& delta, std::size_t k) {
  if (k == 0 || b_norms[k - 1].sign() == 0) return true;
  BigRat rhs;
  mpq_mul(rhs.get(), mu[k][k - 1].get(), mu[k][k - 1].get());
  mpq_sub(rhs.get(), delta.get(), rhs.get());
  mpq_mul(rhs.get(), rhs.get(), b_norms[k - 1].get());
  return compare(b_norms[k], rhs) >= 0;
}

bool is_lll_reduced(const IntegerRows& rows, const BigRat& delta) {
  if (!validate(rows, delta)) return false;
  const GramSchmidt gs = gram_schmidt(rows);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (needs_reduction(gs.mu[i][j])) return false;
    if (!lovasz_condition(gs.b_norms, gs.mu, delta, i)) return false;
  }
  return true;
}

std::optional<IntegerRows> flint_try_lll(const IntegerRows& rows, double delta) {
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  const std::size_t n = rows.size();
  const std::size_t m = rows[0].size();
  FlintMat b(n, m);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) b.set(i, j, rows[i][j]);
  if (fmpz_mat_rank(b.get()) < static_cast<slong>(n)) return std::nullopt;
  fmpz_lll_t fl;
  fmpz_lll_context_init(fl, std::min(std::max(delta, 0.99), 0.9999), 0.51, Z_BASIS, APPROX);
  fmpz_lll(b.get(), nullptr, fl);
  IntegerRows out(n, std::vector<BigInt>(m));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) out[i][j] = b.get(i, j);
  return out;
}

namespace {

// ---------------------------------------------------------------- certificate in ball arithmetic

class ArbVector {
 public:
  explicit ArbVector(slong n) : n_(n) { v_ = _arb_vec_init(n); }
  ~ArbVector() { _arb_vec_clear(v_, n_); }
  ArbVector(const ArbVector&) = delete;
  ArbVector& operator=(const ArbVector&) = delete;
  arb_ptr operator[](slong i) { return v_ + i; }

 private:
  arb_ptr v_;
  slong n_;
};

enum class Certificate { Reduced, NotReduced, Undecided };

// A byte count as check_allocation takes it, saturated.
std::uint64_t lll_bytes(double bytes) {
  return bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes);
}

// G = B·Bᵀ exactly, one block of rows of G per checkpoint.
std::expected<FlintMat, BudgetError> exact_gram(const fmpz_mat_struct* rows) {
  constexpr slong kBlock = 32;
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  // The Gram matrix's entries of up to twice the rows' bits and more than a word, and the transpose.
  const double entry_bytes = 2.0 * static_cast<double>(FLINT_ABS(fmpz_mat_max_bits(rows))) / 8 + 32;
  if (auto fits = check_allocation(lll_bytes(static_cast<double>(n) * static_cast<double>(n + m) * entry_bytes)); !fits)
    return std::unexpected(fits.error());
  FlintMat transposed(static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n));
  FlintMat gram(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
  fmpz_mat_transpose(transposed.get(), rows);
  for (slong i = 0; i < n; i += kBlock) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    const slong end = std::min(n, i + kBlock);
    fmpz_mat_t part, out;
    fmpz_mat_window_init(part, rows, i, 0, end, m);
    fmpz_mat_window_init(out, gram.get(), i, 0, end, n);
    fmpz_mat_mul(out, part, transposed.get());
    fmpz_mat_window_clear(part);
    fmpz_mat_window_clear(out);
  }
  return gram;
}

// Whether linearly independent rows are size-reduced (|μ_ij| <= 1/2) and satisfy the Lovász
// condition for δ, from the LDLᵀ factorisation of their Gram matrix in balls of `prec` bits
// (one row per checkpoint): certain answers are exact, the rest is Undecided. The Gram matrix
// is `gram`, exact, where given; else balls of the rows' inner products at that precision.
std::expected<Certificate, BudgetError> certify_in_balls(const fmpz_mat_struct* rows, const fmpz_mat_struct* gram,
                                                         const BigRat& delta, slong prec) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n < 2) return Certificate::Reduced;
  const double balls = 2.0 * static_cast<double>(n) * static_cast<double>(n) +
                       (gram != nullptr ? 0.0 : static_cast<double>(n) * static_cast<double>(m));
  const double ball_bytes = sizeof(arb_struct) + 2.0 * static_cast<double>(prec) / 8;
  if (auto fits = check_allocation(lll_bytes(balls * ball_bytes)); !fits) return std::unexpected(fits.error());
  ArbVector r(n * n), mu(n * n), diag(n), entries(gram != nullptr ? 1 : n * m);
  ArbVector t(1), half(1), dlt(1);
  arb_set_d(half[0], 0.5);
  {
    fmpq_t q;
    fmpq_init(q);
    fmpz_set_mpz(fmpq_numref(q), mpq_numref(delta.get()));
    fmpz_set_mpz(fmpq_denref(q), mpq_denref(delta.get()));
    arb_set_fmpq(dlt[0], q, prec);
    fmpq_clear(q);
  }
  bool undecided = false;
  for (slong i = 0; i < n; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (gram == nullptr)
      for (slong c = 0; c < m; ++c) arb_set_round_fmpz(entries[i * m + c], fmpz_mat_entry(rows, i, c), prec);
    // r_ij = G_ij − Σ_{l<j} μ_jl·r_il, μ_ij = r_ij / B_j; then B_i = r_ii likewise.
    for (slong j = 0; j <= i; ++j) {
      arb_ptr rij = j < i ? r[i * n + j] : diag[i];
      if (gram != nullptr) arb_set_round_fmpz(t[0], fmpz_mat_entry(gram, i, j), prec);
      else arb_dot(t[0], nullptr, 0, entries[i * m], 1, entries[j * m], 1, m, prec);
      arb_dot(rij, t[0], 1, mu[j * n], 1, r[i * n], 1, j, prec);
      if (j < i) {
        arb_div(mu[i * n + j], rij, diag[j], prec);
        arb_abs(t[0], mu[i * n + j]);
        if (arb_gt(t[0], half[0])) return Certificate::NotReduced;
        if (!arb_le(t[0], half[0])) undecided = true;
      }
    }
    if (!arb_is_positive(diag[i])) return Certificate::Undecided;
    if (i > 0) {
      // B_i − (δ − μ²_{i,i−1})·B_{i−1} >= 0
      arb_sqr(t[0], mu[i * n + i - 1], prec);
      arb_sub(t[0], dlt[0], t[0], prec);
      arb_mul(t[0], t[0], diag[i - 1], prec);
      arb_sub(t[0], diag[i], t[0], prec);
      if (arb_is_negative(t[0])) return Certificate::NotReduced;
      if (!arb_is_nonnegative(t[0])) undecided = true;
    }
  }
  return undecided ? Certificate::Undecided : Certificate::Reduced;
}

// The double nearest to δ from above.
double delta_from_above(const BigRat& delta) {
  double d = mpq_get_d(delta.get());
  BigRat back;
  mpq_set_d(back.get(), d);
  if (compare(back, delta) < 0) d = std::nextafter(d, 2.0);
  return d;
}

// FLINT's check in doubles (a QR factorisation in floating point with directed rounding and
// rigorous bounds on its error, which certifies only what holds) of linearly independent rows
// whose entries are doubles exactly, for δ rounded up and 1/2: Reduced or Undecided.
std::expected<Certificate, BudgetError> certify_in_doubles(const fmpz_mat_struct* rows, const BigRat& delta) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n < 2) return Certificate::Reduced;
  const double d = delta_from_above(delta);
  if (FLINT_ABS(fmpz_mat_max_bits(rows)) > 53 || !(d < 1.0)) return Certificate::Undecided;
  // A few products of n × n and n × m matrices of doubles, about a nanosecond per term.
  const double terms = 8.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n + m);
  if (auto t = check_wall_estimate(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(terms, 1e18)))); !t)
    return std::unexpected(BudgetError(t.error()));
  fmpz_lll_t fl;
  fmpz_lll_context_init(fl, d, 0.5, Z_BASIS, APPROX);
  return fmpz_lll_is_reduced_d(rows, fl) ? Certificate::Reduced : Certificate::Undecided;
}

// Moves the rows that are zero to the front, the others in their order after them; answers
// their number.
slong gather_zero_rows(fmpz_mat_struct* rows) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  slong zeros = 0;
  for (slong i = 0; i < n; ++i) {
    if (!_fmpz_vec_is_zero(fmpz_mat_row(rows, i), m)) continue;
    for (slong k = i; k > zeros; --k) _fmpz_vec_swap(fmpz_mat_row(rows, k), fmpz_mat_row(rows, k - 1), m);
    ++zeros;
  }
  return zeros;
}

// One checkpoint of the reduction; a stop parks the budget's error on the thread.
bool lll_poll() {
  if (auto c = ntheory_checkpoint(); !c) {
    pending_budget_error_slot() = c.error();
    return false;
  }
  return true;
}

// Fraction-free Gram–Schmidt data of rows: d[i + 1] = det of the Gram matrix of rows 0..i
// (d[0] = 1) and lambda[i][j] = d[j + 1]·μ_ij for j < i, all integers. They stop at the first
// d[i + 1] that is 0, a row dependent on the rows before it.
struct IntegralGs {
  std::vector<FlintInt> d;
  FlintMat lambda;
  bool dependent = false;
};

std::expected<IntegralGs, BudgetError> integral_gram_schmidt(const fmpz_mat_struct* rows) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (auto fits = check_allocation(lll_bytes(static_cast<double>(n) * static_cast<double>(n) * sizeof(fmpz))); !fits)
    return std::unexpected(fits.error());
  IntegralGs gs{std::vector<FlintInt>(static_cast<std::size_t>(n) + 1),
                FlintMat(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n))};
  fmpz_one(gs.d[0].get());
  FlintInt u;
  for (slong i = 0; i < n; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (slong j = 0; j <= i; ++j) {
      _fmpz_vec_dot(u.get(), fmpz_mat_row(rows, i), fmpz_mat_row(rows, j), m);
      for (slong k = 0; k < j; ++k) {
        // The numbers grow to about i times the bits of a squared row: a checkpoint every
        // step of the recurrence once they are long.
        if (k % 16 == 15 || fmpz_size(u.get()) > 256)
          if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
        fmpz_mul(u.get(), u.get(), gs.d[static_cast<std::size_t>(k) + 1].get());
        fmpz_submul(u.get(), fmpz_mat_entry(gs.lambda.get(), i, k), fmpz_mat_entry(gs.lambda.get(), j, k));
        fmpz_divexact(u.get(), u.get(), gs.d[static_cast<std::size_t>(k)].get());
      }
      fmpz_swap(j < i ? fmpz_mat_entry(gs.lambda.get(), i, j) : gs.d[static_cast<std::size_t>(i) + 1].get(), u.get());
    }
    if (fmpz_is_zero(gs.d[static_cast<std::size_t>(i) + 1].get())) {
      gs.dependent = true;
      return gs;
    }
  }
  return gs;
}

// Size-reduces linearly independent rows in place (|μ_kj| <= 1/2, the nearest integer taken with
// halves away from zero) and answers whether they then satisfy the Lovász condition for δ;
// false, the rows untouched, for rows that are dependent.
std::expected<bool, BudgetError> polish_integral(fmpz_mat_struct* rows, const BigRat& delta) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n < 2) return n == 0 || !_fmpz_vec_is_zero(fmpz_mat_row(rows, 0), m);
  auto computed = integral_gram_schmidt(rows);
  if (!computed) return std::unexpected(computed.error());
  IntegralGs& gs = *computed;
  if (gs.dependent) return false;
  fmpz_mat_struct* lambda = gs.lambda.get();
  FlintInt twice, r, t;
  for (slong k = 1; k < n; ++k) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (slong j = k; j-- > 0;) {
      if (j % 16 == 15)
        if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
      const fmpz* dj = gs.d[static_cast<std::size_t>(j) + 1].get();
      fmpz* lkj = fmpz_mat_entry(lambda, k, j);
      fmpz_abs(twice.get(), lkj);
      fmpz_mul_2exp(twice.get(), twice.get(), 1);
      if (fmpz_cmp(twice.get(), dj) <= 0) continue;
      // r = sign(λ)·⌊(2|λ| + d) / (2d)⌋
      fmpz_add(t.get(), twice.get(), dj);
      fmpz_mul_2exp(r.get(), dj, 1);
      fmpz_fdiv_q(r.get(), t.get(), r.get());
      if (fmpz_sgn(lkj) < 0) fmpz_neg(r.get(), r.get());
      _fmpz_vec_scalar_submul_fmpz(fmpz_mat_row(rows, k), fmpz_mat_row(rows, j), m, r.get());
      fmpz_submul(lkj, r.get(), dj);
      for (slong i = 0; i < j; ++i) fmpz_submul(fmpz_mat_entry(lambda, k, i), r.get(), fmpz_mat_entry(lambda, j, i));
    }
  }
  // Lovász with δ = p/q: q·(d_{k+1}·d_{k-1} + λ_{k,k-1}²) >= p·d_k².
  FlintInt p, q, lhs, rhs;
  fmpz_set_mpz(p.get(), mpq_numref(delta.get()));
  fmpz_set_mpz(q.get(), mpq_denref(delta.get()));
  for (slong k = 1; k < n; ++k) {
    const fmpz* lk = fmpz_mat_entry(lambda, k, k - 1);
    fmpz_mul(lhs.get(), gs.d[static_cast<std::size_t>(k) + 1].get(), gs.d[static_cast<std::size_t>(k) - 1].get());
    fmpz_addmul(lhs.get(), lk, lk);
    fmpz_mul(lhs.get(), lhs.get(), q.get());
    fmpz_mul(rhs.get(), gs.d[static_cast<std::size_t>(k)].get(), gs.d[static_cast<std::size_t>(k)].get());
    fmpz_mul(rhs.get(), rhs.get(), p.get());
    if (fmpz_cmp(lhs.get(), rhs.get()) < 0) return false;
  }
  return true;
}

// The bits of the squared norms of the rows: their sum bounds the bits of the fraction-free
// Gram–Schmidt data (determinants of Gram matrices, products of squared Gram–Schmidt norms),
// their spread the precision that balls lose to rows of very different lengths.
struct RowNormBits {
  double total = 0;
  slong spread = 0;
};

RowNormBits row_norm_bits(const fmpz_mat_struct* rows) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  RowNormBits out;
  slong low = WORD_MAX, high = 0;
  FlintInt norm;
  for (slong i = 0; i < n; ++i) {
    _fmpz_vec_dot(norm.get(), fmpz_mat_row(rows, i), fmpz_mat_row(rows, i), m);
    const slong bits = static_cast<slong>(fmpz_bits(norm.get()));
    out.total += static_cast<double>(bits);
    low = std::min(low, bits);
    high = std::max(high, bits);
  }
  out.spread = n > 0 ? high - low : 0;
  return out;
}

// Fraction-free data of at most this many bits make the exact polish cheaper than balls.
constexpr double kCheapExactBits = 640;
// The largest Lovász factor the floating-point reduction works to; a δ closer to 1 is left to
// the exact engine, from the rows reduced for this one.
constexpr double kLargestFloatDelta = 1 - 0x1p-30;
// Entries of at most this many bits make the exact Gram matrix cheaper than balls of the rows.
constexpr slong kExactGramBits = 64;

IntegerRows lll_rows_of(const fmpz_mat_struct* b, slong from = 0) {
  const slong n = fmpz_mat_nrows(b);
  const slong m = fmpz_mat_ncols(b);
  IntegerRows rows(static_cast<std::size_t>(n - from), std::vector<BigInt>(static_cast<std::size_t>(m)));
  for (slong i = from; i < n; ++i)
    for (slong j = 0; j < m; ++j)
      fmpz_get_mpz(rows[static_cast<std::size_t>(i - from)][static_cast<std::size_t>(j)].get(),
                   fmpz_mat_entry(b, i, j));
  return rows;
}

// The exact engine from the rows after `zeros` zero rows, which stay in front.
std::expected<IntegerRows, LatticeError> reduce_exact_after_zeros(const fmpz_mat_struct* b, slong zeros,
                                                                 const BigRat& delta);

std::expected<IntegerRows, LatticeError> reduce_exact(const IntegerRows& input, const BigRat& delta) {
  if (auto ok = validate(input, delta); !ok) return std::unexpected(ok.error());
  IntegerRows rows = input;
  const std::size_t n = rows.size();
  if (n == 1) return rows;
  std::size_t k = 1;
  for (std::uint64_t iteration = 1;; ++iteration) {
    // Size-reduce row k against the rows before it, largest index first, recomputing the
    // Gram–Schmidt data after every step.
    for (std::uint64_t steps = 1;;) {
      auto computed = gram_schmidt_impl(rows, true);
      if (!computed) return std::unexpected(budget_stop(computed.error(), iteration));
      const GramSchmidt& gs = *computed;
      std::optional<std::pair<std::size_t, BigInt>> step;
      for (std::size_t j = k; j-- > 0;) {
        if (gs.b_norms[j].sign() == 0 || !needs_reduction(gs.mu[k][j])) continue;
        BigInt r = round_coefficient(gs.mu[k][j]);
        if (r.is_zero()) continue;
        step.emplace(j, std::move(r));
        break;
      }
      if (!step) break;
      subtract_row(rows, k, step->first, step->second);
      if (++steps == kLllMaxSizeReductions + 1)
        return std::unexpected(LatticeError(LatticeError::IterationLimit{kLllMaxSizeReductions + 1}));
    }
    auto computed = gram_schmidt_impl(rows, true);
    if (!computed) return std::unexpected(budget_stop(computed.error(), iteration));
    const GramSchmidt& gs = *computed;
    if (lovasz_condition(gs.b_norms, gs.mu, delta, k)) {
      ++k;
    } else {
      std::swap(rows[k], rows[k - 1]);
      k = std::max<std::size_t>(k - 1, 1);
    }
    if (k >= n) return rows;
    if (iteration == kLllMaxIterations)
      return std::unexpected(LatticeError(LatticeError::IterationLimit{kLllMaxIterations + 1}));
  }
}

std::expected<IntegerRows, LatticeError> reduce_exact_after_zeros(const fmpz_mat_struct* b, slong zeros,
                                                                 const BigRat& delta) {
  const slong n = fmpz_mat_nrows(b);
  if (zeros == n) return lll_rows_of(b);
  auto tail = reduce_exact(lll_rows_of(b, zeros), delta);
  if (!tail) return tail;
  IntegerRows rows(static_cast<std::size_t>(zeros), std::vector<BigInt>(static_cast<std::size_t>(fmpz_mat_ncols(b))));
  rows.insert(rows.end(), std::make_move_iterator(tail->begin()), std::make_move_iterator(tail->end()));
  return rows;
}

}  // namespace

std::expected<IntegerRows, LatticeError> lll_reduce_exact(const IntegerRows& input, const BigRat& delta) {
  pending_budget_error_slot().reset();
  return reduce_exact(input, delta);
}

std::expected<IntegerRows, LatticeError> lll_reduce(const IntegerRows& input, const BigRat& delta) {
  pending_budget_error_slot().reset();
  if (auto ok = validate(input, delta); !ok) return std::unexpected(ok.error());
  const std::size_t n = input.size();
  const std::size_t m = input[0].size();
  if (m == 0) return reduce_exact(input, delta);
  FlintMat b(n, m);
  for (std::size_t i = 0; i < n; ++i) {
    if (!lll_poll()) return std::unexpected(LatticeError(LatticeError::IterationLimit{0}));
    for (std::size_t j = 0; j < m; ++j) b.set(i, j, input[i][j]);
  }
  // The floating-point reduction with δ' = max(δ, 0.99) (FLINT's default factor, at least),
  // short of 1 by more than doubles resolve, and η just above 1/2; it gathers the zero vectors of
  // dependent rows in front. Its Lovász test is for (δ' + 1)/2, with room above δ for rounding.
  const double d = std::min(std::max(mpq_get_d(delta.get()), 0.99), kLargestFloatDelta);
  bool near_half = false;
  const SteppedLll outcome = stepped_lll(b.get(), d, 0.501, near_half);
  if (outcome == SteppedLll::Stopped) return std::unexpected(LatticeError(LatticeError::IterationLimit{0}));
  const slong zeros = gather_zero_rows(b.get());
  if (outcome == SteppedLll::Failed) return reduce_exact_after_zeros(b.get(), zeros, delta);
  // A certificate of the rows after the zero ones for δ and 1/2: in doubles where they hold
  // the entries, else in balls; where neither decides, the rows are polished and checked in
  // integers, and the exact engine continues from rows that fail. Coefficients within rounding
  // of ±1/2 (the halves of structured lattices) no floating-point check decides: the exact
  // check comes first for them, and first in any case when the fraction-free data are short.
  fmpz_mat_t basis;
  fmpz_mat_window_init(basis, b.get(), zeros, 0, static_cast<slong>(n), static_cast<slong>(m));
  const RowNormBits norms = row_norm_bits(basis);
  const bool cheap_exact = norms.total <= kCheapExactBits;
  std::expected<Certificate, BudgetError> certificate = Certificate::Undecided;
  if (!near_half) certificate = certify_in_doubles(basis, delta);
  if (!cheap_exact && certificate && *certificate == Certificate::Undecided) {
    // Balls at a precision that grows with the dimension and with the spread of the row
    // lengths, and at four times that where it decides nothing; from the exact Gram matrix
    // where the entries are short enough for its products to be cheap.
    std::optional<FlintMat> gram;
    if (FLINT_ABS(fmpz_mat_max_bits(basis)) <= kExactGramBits) {
      auto exact = exact_gram(basis);
      if (exact) gram.emplace(std::move(*exact));
      else certificate = std::unexpected(exact.error());
    }
    for (slong p = 64 + static_cast<slong>(n) + norms.spread, round = 0;
         certificate && *certificate == Certificate::Undecided && round < 2; p *= 4, ++round)
      certificate = certify_in_balls(basis, gram ? gram->get() : nullptr, delta, p);
  }
  std::expected<bool, BudgetError> polished = true;
  if (certificate && *certificate != Certificate::Reduced) polished = polish_integral(basis, delta);
  fmpz_mat_window_clear(basis);
  if (!certificate) return std::unexpected(budget_stop(certificate.error(), 0));
  if (!polished) return std::unexpected(budget_stop(polished.error(), 0));
  if (*polished) return lll_rows_of(b.get());
  return reduce_exact_after_zeros(b.get(), zeros, delta);
}

std::expected<IntegerRows, LatticeError> lll_reduce_default(const IntegerRows& rows) {
  return lll_reduce(rows, BigRat::from_i64(3, 4));
}

}  // namespace talvoro
