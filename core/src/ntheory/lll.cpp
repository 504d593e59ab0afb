#include "ntheory/lll.hpp"

#include <algorithm>
#include <cmath>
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

// ---------------------------------------------------------------- floating-point LLL in steps
//
// The Schnorr–Euchner reduction of linearly independent integer rows: the rows themselves are
// exact (FLINT integers, changed only by integer row operations and swaps, so the lattice is
// kept); each row is approximated by doubles times a power of 2 of its own, and the Gram–Schmidt
// data are long doubles (a 64-bit mantissa and an exponent range far beyond the squares of the
// entries). Each size reduction of a row is repeated from freshly
// computed data until every |μ| is at most η, and a dot product that cancels is taken exactly.
// Every round of a size reduction is a checkpoint, so that a budget stops the reduction within
// one round over one row.
//
// Rows of more than kLllChunkBits bits are reduced by their leading bits first: the rows shifted
// down to that many bits beside an identity are reduced, the transformation read from the
// identity's place is applied to the rows, and so on while the rows shrink; then the rows
// themselves are reduced. Each such round is short, and the rows reach the last round small.

enum class FloatLll { Reduced, Failed, Stopped };

// One checkpoint of the reduction; a stop parks the budget's error on the thread.
bool lll_poll() {
  if (auto c = ntheory_checkpoint(); !c) {
    pending_budget_error_slot() = c.error();
    return false;
  }
  return true;
}

constexpr slong kLllChunkBits = 250;

long double fmpz_to_ld(const fmpz_t v) {
  if (!COEFF_IS_MPZ(*v)) return static_cast<long double>(*v);
  slong e = 0;
  const double d = fmpz_get_d_2exp(&e, v);
  return std::ldexp(static_cast<long double>(d), static_cast<int>(e));
}

// out = the integer nearest to x (|x| may be far beyond a word).
void ld_to_fmpz(fmpz_t out, long double x) {
  const long double r = std::round(x);
  if (std::fabs(r) < 0x1p62L) {
    fmpz_set_si(out, static_cast<slong>(r));
    return;
  }
  int e = 0;
  const long double f = std::frexp(r, &e);  // r = f·2^e, 1/2 <= |f| < 1
  fmpz_set_si(out, static_cast<slong>(std::ldexp(f, 62)));
  fmpz_mul_2exp(out, out, static_cast<ulong>(e - 62));
}

class FloatLllState {
 public:
  FloatLllState(fmpz_mat_struct* b, double delta, double eta)
      : b_(b), n_(fmpz_mat_nrows(b)), m_(fmpz_mat_ncols(b)), delta_(delta), eta_(eta),
        approx_(static_cast<std::size_t>(n_ * m_)), expo_(static_cast<std::size_t>(n_)),
        gram_(static_cast<std::size_t>(n_ * n_)),
        known_(static_cast<std::size_t>(n_ * n_), 0), mu_(static_cast<std::size_t>(n_ * n_)),
        r_(static_cast<std::size_t>(n_ * n_)), diag_(static_cast<std::size_t>(n_)) {
    for (slong i = 0; i < n_; ++i) refresh_row(i);
  }

  FloatLll run(std::uint64_t max_passes) {
    if (n_ < 2) return FloatLll::Reduced;
    diag_[0] = dot(0, 0);
    if (!(diag_[0] > 0)) return FloatLll::Failed;
    slong k = 1;
    for (std::uint64_t pass = 0; k < n_; ++pass) {
      if (pass > max_passes) return FloatLll::Failed;
      if (const FloatLll reduced = size_reduce(k, eta_, 64); reduced != FloatLll::Reduced) return reduced;
      // s = |b*_k|² + μ_{k,k−1}²·B_{k−1}: the squared norm of b_k's part orthogonal to b_0 … b_{k−2}.
      long double s = dot(k, k);
      for (slong j = 0; j + 1 < k; ++j) s -= mu(k, j) * r(k, j);
      if (delta_ * diag_[k - 1] <= s) {
        diag_[k] = s - mu(k, k - 1) * r(k, k - 1);
        if (!(diag_[k] > 0)) return FloatLll::Failed;
        ++k;
      } else {
        swap_rows(k - 1, k);
        if (k == 1) {
          diag_[0] = dot(0, 0);
          if (!(diag_[0] > 0)) return FloatLll::Failed;
        } else {
          --k;
        }
      }
    }
    // A last pass with the bound 1/2 itself, from the data of the reduced rows.
    for (slong i = 1; i < n_; ++i) {
      if (size_reduce(i, 0.5L, 3) == FloatLll::Stopped) return FloatLll::Stopped;
    }
    return FloatLll::Reduced;
  }

 private:
  long double& mu(slong i, slong j) { return mu_[static_cast<std::size_t>(i * n_ + j)]; }
  long double& r(slong i, slong j) { return r_[static_cast<std::size_t>(i * n_ + j)]; }
  double* approx(slong i) { return approx_.data() + i * m_; }

  void refresh_row(slong i) {
    expo_[static_cast<std::size_t>(i)] = _fmpz_vec_get_d_vec_2exp(approx(i), fmpz_mat_row(b_, i), m_);
    for (slong j = 0; j < n_; ++j) {
      known_[static_cast<std::size_t>(i * n_ + j)] = 0;
      known_[static_cast<std::size_t>(j * n_ + i)] = 0;
    }
  }

  // ⟨b_i, b_j⟩: from the approximations, or exactly where they cancel to below 2^-20 of the
  // product of the norms.
  long double dot(slong i, slong j) {
    const std::size_t at = static_cast<std::size_t>(i * n_ + j);
    if (known_[at]) return gram_[at];
    const double* a = approx(i);
    const double* c = approx(j);
    double sum = 0;
    for (slong t = 0; t < m_; ++t) sum += a[t] * c[t];
    long double s = std::ldexp(static_cast<long double>(sum),
                               static_cast<int>(expo_[static_cast<std::size_t>(i)] + expo_[static_cast<std::size_t>(j)]));
    if (i != j) {
      const long double bound = std::sqrt(dot(i, i)) * std::sqrt(dot(j, j));
      if (std::fabs(s) < 0x1p-20L * bound) {
        FlintInt exact;
        _fmpz_vec_dot(exact.get(), fmpz_mat_row(b_, i), fmpz_mat_row(b_, j), m_);
        s = fmpz_to_ld(exact.get());
      }
    }
    gram_[at] = s;
    gram_[static_cast<std::size_t>(j * n_ + i)] = s;
    known_[at] = 1;
    known_[static_cast<std::size_t>(j * n_ + i)] = 1;
    return s;
  }

  // μ_kj and r_kj = μ_kj·B_j for j < k from the Gram data of the rows before k.
  void orthogonalise(slong k) {
    for (slong j = 0; j < k; ++j) {
      long double v = dot(k, j);
      for (slong i = 0; i < j; ++i) v -= mu(j, i) * r(k, i);
      r(k, j) = v;
      mu(k, j) = v / diag_[j];
    }
  }

  // Size-reduces row k until every |μ_kj| <= bound, at most `rounds` times, with a checkpoint
  // before each round; Failed when the values do not settle (too little precision).
  FloatLll size_reduce(slong k, long double bound, int rounds) {
    FlintInt x;
    for (int round = 0;; ++round) {
      if (!lll_poll()) return FloatLll::Stopped;
      orthogonalise(k);
      long double largest = 0;
      for (slong j = 0; j < k; ++j) largest = std::max(largest, std::fabs(mu(k, j)));
      if (largest <= bound) return FloatLll::Reduced;
      if (round == rounds) return FloatLll::Failed;
      bool changed = false;
      for (slong j = k; j-- > 0;) {
        const long double q = std::round(mu(k, j));
        if (q == 0) continue;
        changed = true;
        if (std::fabs(q) < 0x1p62L) {
          _fmpz_vec_scalar_submul_si(fmpz_mat_row(b_, k), fmpz_mat_row(b_, j), m_, static_cast<slong>(q));
        } else {
          ld_to_fmpz(x.get(), q);
          _fmpz_vec_scalar_submul_fmpz(fmpz_mat_row(b_, k), fmpz_mat_row(b_, j), m_, x.get());
        }
        for (slong i = 0; i < j; ++i) mu(k, i) -= q * mu(j, i);
      }
      if (!changed) return FloatLll::Reduced;
      refresh_row(k);
    }
  }

  void swap_rows(slong i, slong j) {
    fmpz_mat_swap_rows(b_, nullptr, i, j);
    std::swap_ranges(approx(i), approx(i) + m_, approx(j));
    std::swap(expo_[static_cast<std::size_t>(i)], expo_[static_cast<std::size_t>(j)]);
    for (slong t = 0; t < n_; ++t) {
      std::swap(gram_[static_cast<std::size_t>(i * n_ + t)], gram_[static_cast<std::size_t>(j * n_ + t)]);
      std::swap(known_[static_cast<std::size_t>(i * n_ + t)], known_[static_cast<std::size_t>(j * n_ + t)]);
    }
    for (slong t = 0; t < n_; ++t) {
      std::swap(gram_[static_cast<std::size_t>(t * n_ + i)], gram_[static_cast<std::size_t>(t * n_ + j)]);
      std::swap(known_[static_cast<std::size_t>(t * n_ + i)], known_[static_cast<std::size_t>(t * n_ + j)]);
    }
  }

  fmpz_mat_struct* b_;
  slong n_, m_;
  long double delta_, eta_;
  std::vector<double> approx_;
  std::vector<slong> expo_;
  std::vector<long double> gram_;
  std::vector<unsigned char> known_;
  std::vector<long double> mu_, r_, diag_;
};

// A generous bound on the passes of the main loop: the number of swaps of an LLL reduction is
// O(n²·log of the largest entry) (each divides a product of Gram determinants by 1/δ).
std::uint64_t float_lll_passes(slong n, slong bits) {
  return 1000 + static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n) *
                    (64 + 8 * static_cast<std::uint64_t>(std::max<slong>(bits, 1)));
}

// rows ← t·rows for the n × n integer matrix t, one checkpoint per row.
bool apply_transformation(fmpz_mat_struct* rows, const fmpz_mat_struct* t) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  FlintMat out(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(m));
  for (slong i = 0; i < n; ++i) {
    if (!lll_poll()) return false;
    fmpz* target = fmpz_mat_row(out.get(), i);
    for (slong j = 0; j < n; ++j) {
      const fmpz* u = fmpz_mat_entry(t, i, j);
      if (!fmpz_is_zero(u)) _fmpz_vec_scalar_addmul_fmpz(target, fmpz_mat_row(rows, j), m, u);
    }
  }
  fmpz_mat_swap(rows, out.get());
  return true;
}

// LLL reduction of linearly independent rows in place, with FLINT's factors δ, η and checkpoints
// throughout (see above).
FloatLll float_lll(fmpz_mat_struct* rows, double delta, double eta) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  slong bits = FLINT_ABS(fmpz_mat_max_bits(rows));
  if (bits > kLllChunkBits) {
    FlintMat lead(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n + m));
    for (slong previous = bits;;) {
      fmpz_mat_zero(lead.get());
      for (slong i = 0; i < n; ++i) {
        fmpz_one(fmpz_mat_entry(lead.get(), i, i));
        _fmpz_vec_scalar_tdiv_q_2exp(fmpz_mat_row(lead.get(), i) + n, fmpz_mat_row(rows, i), m,
                                     static_cast<ulong>(bits - kLllChunkBits));
      }
      FloatLllState state(lead.get(), delta, eta);
      const FloatLll leading = state.run(float_lll_passes(n, kLllChunkBits));
      if (leading == FloatLll::Stopped) return leading;
      if (leading == FloatLll::Failed) break;
      fmpz_mat_t t;
      fmpz_mat_window_init(t, lead.get(), 0, 0, n, n);
      const bool identity = fmpz_mat_is_one(t);
      const bool applied = identity || apply_transformation(rows, t);
      fmpz_mat_window_clear(t);
      if (!applied) return FloatLll::Stopped;
      bits = FLINT_ABS(fmpz_mat_max_bits(rows));
      // Another round while the rows are still long and the last one shortened them by a
      // quarter of a chunk.
      if (identity || bits <= kLllChunkBits || bits > previous - kLllChunkBits / 4) break;
      previous = bits;
    }
  }
  FloatLllState state(rows, delta, eta);
  return state.run(float_lll_passes(n, bits));
}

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

// Whether linearly independent rows are size-reduced (|μ_ij| <= 1/2) and satisfy the Lovász
// condition for δ, from the exact Gram matrix (one row of dot products per checkpoint) and its
// Cholesky data in balls of `prec` bits: certain answers are exact, the rest is Undecided.
std::expected<Certificate, BudgetError> certify_in_balls(const fmpz_mat_struct* rows, const BigRat& delta, slong prec) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n < 2) return Certificate::Reduced;
  ArbVector r(n * n), mu(n * n), diag(n);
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
  FlintInt g;
  bool undecided = false;
  for (slong i = 0; i < n; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    // r_ij = ⟨b_i, b_j⟩ − Σ_{l<j} μ_jl·r_il, μ_ij = r_ij / B_j; then B_i likewise.
    for (slong j = 0; j <= i; ++j) {
      _fmpz_vec_dot(g.get(), fmpz_mat_row(rows, i), fmpz_mat_row(rows, j), m);
      arb_ptr rij = j < i ? r[i * n + j] : diag[i];
      arb_set_round_fmpz(rij, g.get(), prec);
      for (slong l = 0; l < j; ++l) arb_submul(rij, mu[j * n + l], r[i * n + l], prec);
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

// Fraction-free Gram–Schmidt data of linearly independent rows: d[i + 1] = det of the Gram
// matrix of rows 0..i (d[0] = 1) and lambda[i][j] = d[j + 1]·μ_ij for j < i, all integers.
struct IntegralGs {
  std::vector<BigInt> d;
  std::vector<std::vector<BigInt>> lambda;
};

std::expected<IntegralGs, BudgetError> integral_gram_schmidt(const IntegerRows& rows) {
  const std::size_t n = rows.size();
  const std::size_t m = rows[0].size();
  IntegralGs gs;
  gs.d.assign(n + 1, BigInt());
  mpz_set_ui(gs.d[0].get(), 1);
  gs.lambda.assign(n, std::vector<BigInt>(n));
  BigInt u, t;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (std::size_t j = 0; j <= i; ++j) {
      mpz_set_ui(u.get(), 0);
      for (std::size_t c = 0; c < m; ++c) mpz_addmul(u.get(), rows[i][c].get(), rows[j][c].get());
      for (std::size_t k = 0; k < j; ++k) {
        // The numbers grow to about i times the bits of a squared row: a checkpoint every
        // step of the recurrence once they are long.
        if ((k % 16 == 15 || mpz_size(u.get()) > 256) && j > 0)
          if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
        mpz_mul(u.get(), u.get(), gs.d[k + 1].get());
        mpz_submul(u.get(), gs.lambda[i][k].get(), gs.lambda[j][k].get());
        mpz_divexact(u.get(), u.get(), gs.d[k].get());
      }
      if (j < i) gs.lambda[i][j] = u;
      else gs.d[i + 1] = u;
    }
  }
  return gs;
}

// Size-reduces linearly independent rows in place (|μ_kj| <= 1/2, the nearest integer taken with
// halves away from zero) and answers whether they then satisfy the Lovász condition for δ.
std::expected<bool, BudgetError> polish_integral(IntegerRows& rows, const BigRat& delta) {
  const std::size_t n = rows.size();
  if (n < 2) return true;
  auto computed = integral_gram_schmidt(rows);
  if (!computed) return std::unexpected(computed.error());
  IntegralGs& gs = *computed;
  BigInt twice, r, t;
  for (std::size_t k = 1; k < n; ++k) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (std::size_t j = k; j-- > 0;) {
      if (j % 16 == 15)
        if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
      const BigInt& dj = gs.d[j + 1];
      mpz_abs(twice.get(), gs.lambda[k][j].get());
      mpz_mul_2exp(twice.get(), twice.get(), 1);
      if (mpz_cmp(twice.get(), dj.get()) <= 0) continue;
      // r = sign(λ)·⌊(2|λ| + d) / (2d)⌋
      mpz_add(t.get(), twice.get(), dj.get());
      mpz_mul_2exp(r.get(), dj.get(), 1);
      mpz_fdiv_q(r.get(), t.get(), r.get());
      if (gs.lambda[k][j].sign() < 0) mpz_neg(r.get(), r.get());
      subtract_row(rows, k, j, r);
      mpz_submul(gs.lambda[k][j].get(), r.get(), dj.get());
      for (std::size_t i = 0; i < j; ++i) mpz_submul(gs.lambda[k][i].get(), r.get(), gs.lambda[j][i].get());
    }
  }
  // Lovász with δ = p/q: q·(d_{k+1}·d_{k-1} + λ_{k,k-1}²) >= p·d_k².
  BigInt lhs, rhs;
  for (std::size_t k = 1; k < n; ++k) {
    mpz_mul(lhs.get(), gs.d[k + 1].get(), gs.d[k - 1].get());
    mpz_addmul(lhs.get(), gs.lambda[k][k - 1].get(), gs.lambda[k][k - 1].get());
    mpz_mul(lhs.get(), lhs.get(), mpq_denref(delta.get()));
    mpz_mul(rhs.get(), gs.d[k].get(), gs.d[k].get());
    mpz_mul(rhs.get(), rhs.get(), mpq_numref(delta.get()));
    if (mpz_cmp(lhs.get(), rhs.get()) < 0) return false;
  }
  return true;
}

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
  // Dependent rows go to the exact engine, which carries their zero vectors.
  if (fmpz_mat_rank(b.get()) < static_cast<slong>(n)) return reduce_exact(input, delta);
  // The floating-point reduction with FLINT's factors, δ' = min(max(δ, 0.99), 0.9999) and η
  // just above 1/2, then a certificate in balls; what it cannot certify is polished and checked
  // in integers, and the exact engine continues from rows that fail.
  const double d = std::min(std::max(mpq_get_d(delta.get()), 0.99), 0.9999);
  const FloatLll outcome = float_lll(b.get(), d, 0.501);
  if (outcome == FloatLll::Stopped) return std::unexpected(LatticeError(LatticeError::IterationLimit{0}));
  IntegerRows rows(n, std::vector<BigInt>(m));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) rows[i][j] = b.get(i, j);
  if (outcome == FloatLll::Failed) return reduce_exact(rows, delta);
  const slong prec = 128 + 2 * static_cast<slong>(n);
  Certificate certificate = Certificate::Undecided;
  for (slong p = prec; p <= 4 * prec && certificate == Certificate::Undecided; p *= 4) {
    auto c = certify_in_balls(b.get(), delta, p);
    if (!c) return std::unexpected(budget_stop(c.error(), 0));
    certificate = *c;
  }
  if (certificate == Certificate::Reduced) return rows;
  // Polish and check in integers: size-reduce against the fraction-free Gram–Schmidt data, then
  // test the Lovász condition exactly.
  auto polished = polish_integral(rows, delta);
  if (!polished) return std::unexpected(budget_stop(polished.error(), 0));
  if (*polished) return rows;
  return reduce_exact(rows, delta);
}

std::expected<IntegerRows, LatticeError> lll_reduce_default(const IntegerRows& rows) {
  return lll_reduce(rows, BigRat::from_i64(3, 4));
}

}  // namespace talvoro
