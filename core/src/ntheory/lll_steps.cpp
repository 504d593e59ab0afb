// LLL reduction in floating point, one checkpoint per step.
//
// The reduction is the L² strategy of Nguyen and Stehlé in the form FLINT's fmpz_lll runs it:
// the rows are exact integers, changed only by integer row operations and moves; each row is
// approximated by doubles times a power of 2 of its own; the Gram–Schmidt data of a row are
// computed lazily, from the first index whose data an earlier step invalidated (alpha), and the
// approximate inner products are cached until a row changes. A row is size-reduced (Babai's
// nearest plane, repeated from fresh data until every |μ| is below the relaxed bound
// (η + 1/2)/2), then tested against Lovász's condition for (δ + 1)/2; a row that fails moves
// down past every row before it whose test its projections fail too, the successive swaps of
// the textbook algorithm made at once. A row that becomes zero, a dependency among the rows, is moved to
// the front and left there, so that a generating set reduces to its zero vectors followed by a
// reduced basis of its lattice. The first time the reduction reaches a new row it also
// size-reduces the rows beyond it against the rows before, which shortens knapsack-like bases
// early.
//
// Every pass of a size reduction polls the budget and cancellation; a row never takes more than
// a few dozen passes (a size reduction that stops shrinking the coefficients gives up), so a
// stop comes within one pass over one row. Where doubles do not settle a size reduction, the
// inner products that cancel are taken exactly; where that is not enough either, the reduction
// goes on from where it stood with FLINT's floating-point numbers of growing precision and
// FLINT's own size-reduction step (fmpz_lll_check_babai_heuristic).
//
// Rows longer than kLongRowBits bits are reduced by their leading bits first: the rows shifted
// down to that many bits beside an identity are reduced, the transformation read from the
// identity's place is applied to the rows, and so on while the rows shrink; then the rows
// themselves are reduced.
#include "ntheory/lll_steps.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <flint/d_vec.h>
#include <flint/double_extras.h>
#include <flint/fmpz.h>
#include <flint/fmpz_lll.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_vec.h>
#include <flint/gr.h>
#include <flint/gr_mat.h>
#include <flint/gr_vec.h>
#include <flint/nfloat.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/mat.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro {
namespace lllsteps {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
constexpr slong kLongRowBits = 250;
// Passes of one size reduction before it must shrink the largest coefficient by this many bits
// per pass or give up.
constexpr unsigned kFreePasses = 20;
constexpr int kShrinkBits = SIZE_RED_FAILURE_THRESH;
// The largest integer a double holds exactly, the bound of a multiplier taken as a word.
constexpr double kMaxWordMultiplier = static_cast<double>(FMPZ_LLL_MAX_LONG);
// A reduced coefficient above this in absolute value may be 1/2 or beyond it, as far as doubles tell.
constexpr double kNearHalf = 0.5 - 0x1p-26;
// The precisions of the reduction beyond doubles, doubling from the first.
constexpr slong kFirstPrecision = 128;
constexpr slong kLastPrecision = 16384;
// A generating set of more than kTallRows·m + kTallSlack rows in Z^m is reduced in batches of
// m + kTallSlack rows.
constexpr slong kTallRows = 4;
constexpr slong kTallSlack = 32;

bool lll_step_poll() {
  if (auto c = ntheory_checkpoint(); !c) {
    pending_budget_error_slot() = c.error();
    return false;
  }
  return true;
}

enum class Babai { Done, Failed, Stopped };

// Moves row `from` of an integer matrix to index `to` < `from`, the rows between one down.
void move_row_down(fmpz_mat_struct* b, slong from, slong to) {
  for (slong i = from; i > to; --i) _fmpz_vec_swap(fmpz_mat_row(b, i), fmpz_mat_row(b, i - 1), fmpz_mat_ncols(b));
}

// The reduction's alpha (for each row, the first index whose Gram-Schmidt data may be stale)
// after row kappa2 moved down to index kappa, rows up to kappamax in use.
void move_alpha_down(std::vector<int>& alpha, int kappa2, int kappa, int kappamax) {
  for (int t = kappa; t < kappa2; ++t)
    if (kappa <= alpha[t]) alpha[t] = kappa;
  for (int t = kappa2; t > kappa; --t) alpha[t] = alpha[t - 1];
  for (int t = kappa2 + 1; t <= kappamax; ++t)
    if (kappa < alpha[t]) alpha[t] = kappa;
  alpha[kappa] = kappa;
}

// Rows of doubles held by pointer, so that moving a row moves a pointer.
class DoubleRows {
 public:
  DoubleRows(slong r, slong c)
      : data_(static_cast<std::size_t>(std::max<slong>(r * c, 1)), 0.0), rows_(static_cast<std::size_t>(r)) {
    for (slong i = 0; i < r; ++i) rows_[static_cast<std::size_t>(i)] = data_.data() + i * c;
  }
  double* operator[](slong i) { return rows_[static_cast<std::size_t>(i)]; }
  void move_row_down(slong from, slong to) {
    double* moved = rows_[static_cast<std::size_t>(from)];
    for (slong i = from; i > to; --i) rows_[static_cast<std::size_t>(i)] = rows_[static_cast<std::size_t>(i - 1)];
    rows_[static_cast<std::size_t>(to)] = moved;
  }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// ---------------------------------------------------------------- the reduction in doubles

class DoubleLll {
 public:
  DoubleLll(fmpz_mat_struct* b, double delta, double eta, bool tighten)
      : b_(b), d_(static_cast<int>(fmpz_mat_nrows(b))), n_(static_cast<int>(fmpz_mat_ncols(b))), delta_(delta),
        tighten_(tighten), ctt_((delta + 1) / 2), halfplus_((eta + 0.5) / 2), mu_(d_, d_), r_(d_, d_), appb_(d_, n_),
        appsp_(static_cast<std::size_t>(d_) * static_cast<std::size_t>(d_), kUnknown),
        s_(static_cast<std::size_t>(d_) + 1), sptmp_(static_cast<std::size_t>(d_) + 1),
        alpha_(static_cast<std::size_t>(d_)), expo_(static_cast<std::size_t>(d_)) {}

  // Whether a coefficient of the reduced rows came out within rounding of ±1/2.
  bool near_half() const noexcept { return near_half_; }

  // The main loop; Reduced when every row passed Lovász's test.
  SteppedLll run() {
    if (d_ == 0 || n_ == 0) return SteppedLll::Reduced;
    const int shift = fmpz_lll_shift(b_);
    slong max_exp = 0;
    for (int i = 0; i < d_; ++i) {
      expo_[i] = static_cast<int>(_fmpz_vec_get_d_vec_2exp(appb_[i], fmpz_mat_row(b_, i), n_));
      max_exp = std::max<slong>(max_exp, expo_[i]);
    }
    // The number of swaps of an LLL reduction is O(d²·log of the largest entry): each divides
    // a product of Gram determinants by at least 1/δ.
    const double bound = (d_ - 1) + static_cast<double>(d_ - 1) * d_ * (2.0 * max_exp + d_log2(d_)) /
                                        d_log2(8 / (delta_ + 7));
    const std::uint64_t max_iter = bound >= 1e18 ? std::uint64_t{1} << 60 : static_cast<std::uint64_t>(bound);

    int i = 0;
    do {
      sp(i, i) = _d_vec_norm(appb_[i], n_);
    } while (sp(i, i) <= 0.0 && ++i < d_);
    zeros_ = i - 1;
    int kappa = i + 1;
    int kappamax = kappa;
    if (zeros_ < d_ - 1) r_[i][i] = sp(i, i);
    for (int t = zeros_ + 1; t < d_; ++t) alpha_[t] = 0;

    unsigned newvec = 0, newvec_max = 1, failed_fast = 0;
    for (std::uint64_t iter = 0; kappa < d_; ++iter) {
      if (iter >= max_iter) return SteppedLll::Failed;
      bool new_kappa = false;
      if (kappa > kappamax) {
        kappamax = kappa;
        if (++newvec > newvec_max) {
          newvec_max *= 2;
          newvec = 0;
          new_kappa = true;
        }
      }
      const int cols = std::min(kappamax + 1 + shift, n_);
      Babai babai = Babai::Failed;
      if (failed_fast < kFastFailures)
        babai = size_reduce(kappa, kappa, alpha_[kappa], kappamax, cols, false, false, halfplus_);
      if (babai == Babai::Failed) {
        // Again with the inner products that cancel taken exactly, none of the row's reused.
        ++failed_fast;
        for (int t = zeros_ + 1; t < kappa; ++t) sp(kappa, t) = kUnknown;
        babai = size_reduce(kappa, kappa, alpha_[kappa], kappamax, cols, false, true, halfplus_);
      }
      if (babai == Babai::Stopped) return SteppedLll::Stopped;
      if (babai == Babai::Failed) return SteppedLll::Failed;

      if (new_kappa) {
        // Running ahead: the rows beyond kappa size-reduced against the rows up to kappa.
        for (int k2 = d_ - 1; k2 > kappa; --k2) {
          Babai ahead = size_reduce(k2, kappa, alpha_[k2], kappa + 1, n_, true, false, halfplus_);
          if (ahead == Babai::Failed) ahead = size_reduce(k2, kappa, alpha_[k2], kappa + 1, n_, true, true, halfplus_);
          if (ahead == Babai::Stopped) return SteppedLll::Stopped;
          if (ahead == Babai::Failed) break;
        }
      }

      // Lovász's test, in the scale of row kappa.
      double lhs = d_mul_2exp(r_[kappa - 1][kappa - 1] * ctt_, 2 * (expo_[kappa - 1] - expo_[kappa]));
      if (lhs <= s_[kappa - 1]) {
        alpha_[kappa] = kappa;
        r_[kappa][kappa] = s_[kappa - 1] - mu_[kappa][kappa - 1] * r_[kappa][kappa - 1];
        ++kappa;
        continue;
      }
      // The insertion index: the first index from below where the condition holds for the row.
      const int kappa2 = kappa;
      do {
        --kappa;
        if (kappa > zeros_ + 1)
          lhs = d_mul_2exp(r_[kappa - 1][kappa - 1] * ctt_, 2 * (expo_[kappa - 1] - expo_[kappa2]));
      } while (kappa >= zeros_ + 2 && s_[kappa - 1] <= lhs);
      insert(kappa2, kappa, kappamax);
      if (r_[kappa][kappa] <= 0.0) {
        // The row is zero: it joins the zero rows in front, and the row after it starts the basis.
        ++zeros_;
        ++kappa;
        sp(kappa, kappa) = _d_vec_norm(appb_[kappa], n_);
        r_[kappa][kappa] = sp(kappa, kappa);
      }
      ++kappa;
    }
    // A last size reduction of every row to the bound 1/2 itself, from the data at hand; a row
    // whose coefficients do not settle there keeps the relaxed bound (the caller's certificate
    // decides what it is worth).
    for (int k = zeros_ + 2; tighten_ && k < d_; ++k) {
      const Babai last = size_reduce(k, k, zeros_ + 1, d_ - 1, n_, false, false, 0.5);
      if (last == Babai::Stopped) return SteppedLll::Stopped;
      // The row may have changed its scale: B_k again in the new one, from data of this row
      // as it now stands (a failed size reduction stops right after computing them).
      if (last == Babai::Failed) projections(k, n_);
      r_[k][k] = s_[k - 1] - mu_[k][k - 1] * r_[k][k - 1];
      for (int j = zeros_ + 1; j < k && !near_half_; ++j)
        near_half_ = d_mul_2exp(std::fabs(mu_[k][j]), expo_[k] - expo_[j]) > kNearHalf;
    }
    return SteppedLll::Reduced;
  }

 private:
  // Size reductions in doubles that may fail before the exactly taken inner products are used.
  static constexpr unsigned kFastFailures = 150;

  double& sp(int i, int j) { return appsp_[static_cast<std::size_t>(i) * static_cast<std::size_t>(d_) + j]; }

  // ⟨b_i, b_j⟩ over the first `len` columns in the scale of the approximations, taken exactly
  // when the approximate value cancels to below 2^-35 of the product of the norms.
  double careful_dot(int i, int j, int len) {
    const double sum = _d_vec_dot(appb_[i], appb_[j], len);
    const double bound = _d_vec_norm(appb_[i], len) * _d_vec_norm(appb_[j], len) * 0x1p-70;
    if (sum * sum > bound) return sum;
    FlintInt exact;
    _fmpz_vec_dot(exact.get(), fmpz_mat_row(b_, i), fmpz_mat_row(b_, j), len);
    slong e = 0;
    const double mant = fmpz_get_d_2exp(&e, exact.get());
    return std::ldexp(mant, static_cast<int>(e - expo_[i] - expo_[j]));
  }

  // Size-reduces row kappa against the rows zeros+1 … limit−1 until every scaled |μ| is at most
  // `bound`: the Gram–Schmidt data from index a on are computed afresh, the multipliers rounded
  // from the largest index down, and the pass repeated while it changed the row. `ahead` is
  // the size reduction of a row beyond kappamax against the rows before limit, which leaves
  // no inner products cached; `careful` takes inner products that cancel exactly.
  Babai size_reduce(int kappa, int limit, int a, int kappamax, int cols, bool ahead, bool careful, double bound) {
    const double one_and_bound = 1.0 + bound;
    int from = a > zeros_ ? a : zeros_ + 1;
    int max_expo = INT_MAX;
    fmpz* row = fmpz_mat_row(b_, kappa);
    for (unsigned pass = 0;; ++pass) {
      if (!lll_step_poll()) return Babai::Stopped;
      for (int j = from; j < limit; ++j) {
        double& g = sp(kappa, j);
        if (std::isnan(g)) g = careful ? careful_dot(kappa, j, cols) : _d_vec_dot(appb_[kappa], appb_[j], cols);
        double rt = g;
        for (int k = zeros_ + 1; k < j; ++k) rt -= mu_[j][k] * r_[kappa][k];
        r_[kappa][j] = rt;
        mu_[kappa][j] = rt / r_[j][j];
      }
      if (pass >= kFreePasses) {
        int largest = INT_MIN;
        for (int j = zeros_ + 1; j < limit; ++j) {
          int e = 0;
          std::frexp(mu_[kappa][j], &e);
          largest = std::max(largest, expo_[kappa] - expo_[j] + e);
        }
        if (largest > max_expo - kShrinkBits) return Babai::Failed;
        max_expo = largest;
      }
      bool changed = false;
      for (int j = limit - 1; j > zeros_; --j) {
        const double m = mu_[kappa][j];
        const double size = d_mul_2exp(std::fabs(m), expo_[kappa] - expo_[j]);
        if (!(size > bound)) continue;
        changed = true;
        const int scale = expo_[j] - expo_[kappa];
        const fmpz* other = fmpz_mat_row(b_, j);
        if (size <= one_and_bound) {
          const double sign = m >= 0 ? 1.0 : -1.0;
          for (int k = zeros_ + 1; k < j; ++k) mu_[kappa][k] -= sign * d_mul_2exp(mu_[j][k], scale);
          if (m >= 0) _fmpz_vec_sub(row, row, other, cols);
          else _fmpz_vec_add(row, row, other, cols);
          continue;
        }
        double x = d_mul_2exp(m, -scale);
        if (x < kMaxWordMultiplier && x > -kMaxWordMultiplier) {
          x = x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
          for (int k = zeros_ + 1; k < j; ++k) mu_[kappa][k] -= d_mul_2exp(x * mu_[j][k], scale);
          _fmpz_vec_scalar_submul_si(row, other, cols, static_cast<slong>(x));
          continue;
        }
        // A multiplier beyond a word: its leading 53 bits times a power of 2.
        int e = 0;
        const slong xx = static_cast<slong>(std::frexp(m, &e) * kMaxWordMultiplier);
        e += expo_[kappa] - expo_[j] - CPU_SIZE_1;
        if (e <= 0) {
          const slong small = e == 0 ? xx : xx >> -e;
          _fmpz_vec_scalar_submul_si(row, other, cols, small);
          for (int k = zeros_ + 1; k < j; ++k)
            mu_[kappa][k] -= d_mul_2exp(static_cast<double>(small) * mu_[j][k], scale);
        } else {
          _fmpz_vec_scalar_submul_si_2exp(row, other, cols, xx, static_cast<ulong>(e));
          for (int k = zeros_ + 1; k < j; ++k)
            mu_[kappa][k] -= d_mul_2exp(static_cast<double>(xx) * mu_[j][k], e + scale);
        }
      }
      if (changed) {
        expo_[kappa] = static_cast<int>(_fmpz_vec_get_d_vec_2exp(appb_[kappa], row, cols));
        from = zeros_ + 1;
        for (int t = zeros_ + 1; t <= limit; ++t) sp(kappa, t) = kUnknown;
        for (int t = limit + 1; t <= kappamax; ++t) sp(t, kappa) = kUnknown;
      } else {
        if (ahead)
          for (int t = zeros_ + 1; t <= limit; ++t) sp(kappa, t) = kUnknown;
        break;
      }
    }
    if (!ahead) projections(kappa, cols);
    return Babai::Done;
  }

  // s_k for zeros+1 <= k < kappa: the squared norm of row kappa's part orthogonal to the rows
  // zeros+1 … k−1, from its Gram–Schmidt data.
  void projections(int kappa, int cols) {
    double& g = sp(kappa, kappa);
    if (std::isnan(g)) g = _d_vec_norm(appb_[kappa], cols);
    s_[zeros_ + 1] = g;
    for (int k = zeros_ + 1; k < kappa - 1; ++k) s_[k + 1] = s_[k] - mu_[kappa][k] * r_[kappa][k];
  }

  // Row kappa2 moves down to index kappa: the rows, their data and the cached inner products.
  void insert(int kappa2, int kappa, int kappamax) {
    move_alpha_down(alpha_, kappa2, kappa, kappamax);

    mu_.move_row_down(kappa2, kappa);
    r_.move_row_down(kappa2, kappa);
    r_[kappa][kappa] = s_[kappa];
    move_row_down(b_, kappa2, kappa);
    appb_.move_row_down(kappa2, kappa);
    const int e = expo_[kappa2];
    for (int t = kappa2; t > kappa; --t) expo_[t] = expo_[t - 1];
    expo_[kappa] = e;

    // The cached inner products, a lower triangle, permuted the same way.
    for (int t = 0; t <= kappa2; ++t) sptmp_[t] = sp(kappa2, t);
    for (int t = kappa2 + 1; t <= kappamax; ++t) sptmp_[t] = sp(t, kappa2);
    for (int t = kappa2; t > kappa; --t) {
      for (int j = 0; j < kappa; ++j) sp(t, j) = sp(t - 1, j);
      sp(t, kappa) = sptmp_[t - 1];
      for (int j = kappa + 1; j <= t; ++j) sp(t, j) = sp(t - 1, j - 1);
      for (int j = kappa2 + 1; j <= kappamax; ++j) sp(j, t) = sp(j, t - 1);
    }
    for (int t = 0; t < kappa; ++t) sp(kappa, t) = sptmp_[t];
    sp(kappa, kappa) = sptmp_[kappa2];
    for (int t = kappa2 + 1; t <= kappamax; ++t) sp(t, kappa) = sptmp_[t];
  }

  fmpz_mat_struct* b_;
  int d_, n_;
  double delta_;
  bool tighten_;
  double ctt_, halfplus_;
  DoubleRows mu_, r_, appb_;
  std::vector<double> appsp_, s_, sptmp_;
  std::vector<int> alpha_, expo_;
  int zeros_ = -1;
  bool near_half_ = false;
};

// ---------------------------------------------------------------- the reduction in more precision

// An element of a gr context, or a vector of them, owned.
class GrValues {
 public:
  GrValues(gr_ctx_struct* ctx, slong len) : ctx_(ctx), len_(len), v_(gr_heap_init_vec(len, ctx)) {}
  ~GrValues() { gr_heap_clear_vec(v_, len_, ctx_); }
  GrValues(const GrValues&) = delete;
  GrValues& operator=(const GrValues&) = delete;
  gr_ptr operator[](slong i) { return GR_ENTRY(v_, i, ctx_->sizeof_elem); }

 private:
  gr_ctx_struct* ctx_;
  slong len_;
  gr_ptr v_;
};

class GrMatrix {
 public:
  GrMatrix(gr_ctx_struct* ctx, slong r, slong c) : ctx_(ctx) { gr_mat_init(m_, r, c, ctx); }
  ~GrMatrix() { gr_mat_clear(m_, ctx_); }
  GrMatrix(const GrMatrix&) = delete;
  GrMatrix& operator=(const GrMatrix&) = delete;
  gr_mat_struct* get() { return m_; }
  gr_ptr at(slong i, slong j) { return GR_MAT_ENTRY(m_, i, j, ctx_->sizeof_elem); }

 private:
  gr_ctx_struct* ctx_;
  gr_mat_t m_;
};

class GrContext {
 public:
  explicit GrContext(slong prec) {
    if (nfloat_ctx_init(ctx_, prec, 0) != GR_SUCCESS) gr_ctx_init_real_float_arf(ctx_, prec);
  }
  ~GrContext() { gr_ctx_clear(ctx_); }
  GrContext(const GrContext&) = delete;
  GrContext& operator=(const GrContext&) = delete;
  gr_ctx_struct* get() { return ctx_; }

 private:
  gr_ctx_t ctx_;
};

// The same loop over FLINT's floating-point numbers of `prec` bits, with FLINT's size-reduction
// step of that precision; the rows are taken as they stand, and no inner product is taken
// exactly. An unknown cached inner product is marked by the value DBL_MIN, as FLINT's step
// expects.
class PreciseLll {
 public:
  PreciseLll(fmpz_mat_struct* b, double delta, double eta, slong prec, bool tighten)
      : b_(b), d_(static_cast<int>(fmpz_mat_nrows(b))), n_(static_cast<int>(fmpz_mat_ncols(b))), delta_(delta),
        tighten_(tighten), context_(prec), ctx_(context_.get()), mu_(ctx_, d_, d_), r_(ctx_, d_, d_),
        appb_(ctx_, d_, n_), s_(ctx_, d_ + 1), sptmp_(ctx_, d_ + 1), scratch_(ctx_, 3),
        alpha_(static_cast<std::size_t>(d_)) {
    fmpz_lll_context_init(fl_, delta, eta, Z_BASIS, APPROX);
    fmpz_lll_context_init(tight_, delta, 0.5, Z_BASIS, APPROX);
    gr_mat_init(gram_->appSP2, d_, d_, ctx_);
  }
  ~PreciseLll() { gr_mat_clear(gram_->appSP2, ctx_); }
  PreciseLll(const PreciseLll&) = delete;
  PreciseLll& operator=(const PreciseLll&) = delete;

  bool near_half() const noexcept { return near_half_; }

  SteppedLll run() {
    if (d_ == 0 || n_ == 0) return SteppedLll::Reduced;
    for (int i = 0; i < d_; ++i)
      for (int j = 0; j < d_; ++j) status_ |= gr_set_d(sp(i, j), DBL_MIN, ctx_);
    status_ |= gr_mat_set_fmpz_mat(appb_.get(), b_, ctx_);
    gr_ptr ctt = scratch_[0];
    gr_ptr tmp = scratch_[1];
    gr_ptr rtmp = scratch_[2];
    status_ |= gr_set_d(ctt, (delta_ + 1) / 2, ctx_);
    const slong bits = FLINT_ABS(fmpz_mat_max_bits(b_));
    const double swaps = static_cast<double>(d_ - 1) * d_ * (2.0 * static_cast<double>(bits) + d_log2(d_));
    const double bound = 4.0 * ((d_ - 1) + swaps / d_log2(8 / (delta_ + 7)));
    const std::uint64_t max_iter = bound >= 1e18 ? std::uint64_t{1} << 60 : static_cast<std::uint64_t>(bound);

    int i = 0;
    do {
      status_ |= norm(sp(i, i), i);
    } while (sign(sp(i, i)) == 0 && ++i < d_);
    zeros_ = i - 1;
    int kappa = i + 1;
    int kappamax = kappa;
    if (zeros_ < d_ - 1) status_ |= gr_set(r_.at(i, i), sp(i, i), ctx_);
    for (int t = zeros_ + 1; t < d_; ++t) alpha_[t] = 0;

    for (std::uint64_t iter = 0; kappa < d_; ++iter) {
      if (!lll_step_poll()) return SteppedLll::Stopped;
      if (iter >= max_iter || status_ != GR_SUCCESS) return SteppedLll::Failed;
      kappamax = std::max(kappamax, kappa);
      if (fmpz_lll_check_babai_heuristic(kappa, b_, nullptr, mu_.get(), r_.get(), s_[0], appb_.get(), gram_,
                                         alpha_[kappa], zeros_, kappamax, n_, tmp, rtmp, ctx_, fl_) == -1)
        return SteppedLll::Failed;
      status_ |= gr_mul(tmp, r_.at(kappa - 1, kappa - 1), ctt, ctx_);
      if (compare(tmp, s_[kappa - 1]) <= 0) {
        alpha_[kappa] = kappa;
        status_ |= gr_mul(tmp, mu_.at(kappa, kappa - 1), r_.at(kappa, kappa - 1), ctx_);
        status_ |= gr_sub(r_.at(kappa, kappa), s_[kappa - 1], tmp, ctx_);
        ++kappa;
        continue;
      }
      const int kappa2 = kappa;
      do {
        --kappa;
        if (kappa > zeros_ + 1) status_ |= gr_mul(tmp, r_.at(kappa - 1, kappa - 1), ctt, ctx_);
      } while (kappa >= zeros_ + 2 && compare(s_[kappa - 1], tmp) <= 0);
      insert(kappa2, kappa, kappamax);
      if (sign(r_.at(kappa, kappa)) <= 0) {
        ++zeros_;
        ++kappa;
        status_ |= norm(sp(kappa, kappa), kappa);
        status_ |= gr_set(r_.at(kappa, kappa), sp(kappa, kappa), ctx_);
      }
      ++kappa;
    }
    if (tighten_) {
      // The last size reduction to 1/2 itself; Gram–Schmidt norms do not change under it.
      for (int k = zeros_ + 2; k < d_; ++k) {
        if (!lll_step_poll()) return SteppedLll::Stopped;
        fmpz_lll_check_babai_heuristic(k, b_, nullptr, mu_.get(), r_.get(), s_[0], appb_.get(), gram_, zeros_ + 1,
                                       zeros_, d_ - 1, n_, tmp, rtmp, ctx_, tight_);
        for (int j = zeros_ + 1; j < k && !near_half_; ++j) {
          double m = 0;
          near_half_ = gr_get_d(&m, mu_.at(k, j), ctx_) != GR_SUCCESS || std::fabs(m) > kNearHalf;
        }
      }
    }
    return status_ == GR_SUCCESS ? SteppedLll::Reduced : SteppedLll::Failed;
  }

 private:
  gr_ptr sp(int i, int j) { return GR_MAT_ENTRY(gram_->appSP2, i, j, ctx_->sizeof_elem); }

  int norm(gr_ptr out, int i) {
    gr_ptr row = appb_.at(i, 0);
    return _gr_vec_dot(out, nullptr, 0, row, row, n_, ctx_);
  }
  int compare(gr_srcptr x, gr_srcptr y) {
    int c = 0;
    status_ |= gr_cmp(&c, x, y, ctx_);
    return c;
  }
  int sign(gr_srcptr x) {
    int c = 0;
    gr_ptr zero = scratch_[2];
    status_ |= gr_zero(zero, ctx_);
    status_ |= gr_cmp(&c, x, zero, ctx_);
    return c;
  }

  void insert(int kappa2, int kappa, int kappamax) {
    move_alpha_down(alpha_, kappa2, kappa, kappamax);

    status_ |= gr_mat_move_row(mu_.get(), kappa2, kappa, ctx_);
    status_ |= gr_mat_move_row(r_.get(), kappa2, kappa, ctx_);
    status_ |= gr_set(r_.at(kappa, kappa), s_[kappa], ctx_);
    move_row_down(b_, kappa2, kappa);
    status_ |= gr_mat_move_row(appb_.get(), kappa2, kappa, ctx_);

    for (int t = 0; t <= kappa2; ++t) status_ |= gr_set(sptmp_[t], sp(kappa2, t), ctx_);
    for (int t = kappa2 + 1; t <= kappamax; ++t) status_ |= gr_set(sptmp_[t], sp(t, kappa2), ctx_);
    for (int t = kappa2; t > kappa; --t) {
      for (int j = 0; j < kappa; ++j) status_ |= gr_set(sp(t, j), sp(t - 1, j), ctx_);
      status_ |= gr_set(sp(t, kappa), sptmp_[t - 1], ctx_);
      for (int j = kappa + 1; j <= t; ++j) status_ |= gr_set(sp(t, j), sp(t - 1, j - 1), ctx_);
      for (int j = kappa2 + 1; j <= kappamax; ++j) status_ |= gr_set(sp(j, t), sp(j, t - 1), ctx_);
    }
    for (int t = 0; t < kappa; ++t) status_ |= gr_set(sp(kappa, t), sptmp_[t], ctx_);
    status_ |= gr_set(sp(kappa, kappa), sptmp_[kappa2], ctx_);
    for (int t = kappa2 + 1; t <= kappamax; ++t) status_ |= gr_set(sp(t, kappa), sptmp_[t], ctx_);
  }

  fmpz_mat_struct* b_;
  int d_, n_;
  double delta_;
  bool tighten_;
  GrContext context_;
  gr_ctx_struct* ctx_;
  GrMatrix mu_, r_, appb_;
  GrValues s_, sptmp_, scratch_;
  std::vector<int> alpha_;
  fmpz_gram_t gram_;
  fmpz_lll_t fl_, tight_;
  int zeros_ = -1;
  int status_ = GR_SUCCESS;
  bool near_half_ = false;
};

}  // namespace lllsteps

namespace {

using lllsteps::lll_step_poll;

// The reduction of the rows as they are: doubles first, then floating-point numbers of doubling
// precision from where the last attempt left the rows. `tighten` asks for the last size
// reduction to 1/2 (not needed where only the transformation counts).
// Whether the data of a reduction of d rows of n entries in numbers of `bytes` bytes fit: three
// d × d matrices (μ, r and the inner products) and the approximate rows; a refusal is parked.
bool lll_steps_fit(slong d, slong n, double bytes) {
  const double total = bytes * (3.0 * static_cast<double>(d) * static_cast<double>(d) +
                                static_cast<double>(d) * static_cast<double>(n));
  if (auto ok = check_allocation(total >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(total)); !ok) {
    pending_budget_error_slot() = ok.error();
    return false;
  }
  return true;
}

SteppedLll lll_steps_reduce(fmpz_mat_struct* rows, double delta, double eta, bool tighten, bool& near_half) {
  const slong d = fmpz_mat_nrows(rows);
  const slong n = fmpz_mat_ncols(rows);
  if (!lll_steps_fit(d, n, sizeof(double))) return SteppedLll::Stopped;
  {
    lllsteps::DoubleLll engine(rows, delta, eta, tighten);
    const SteppedLll outcome = engine.run();
    near_half = engine.near_half();
    if (outcome != SteppedLll::Failed) return outcome;
  }
  for (slong prec = lllsteps::kFirstPrecision; prec <= lllsteps::kLastPrecision; prec *= 2) {
    if (!lll_steps_fit(d, n, static_cast<double>(prec) / 8 + 32)) return SteppedLll::Stopped;
    lllsteps::PreciseLll engine(rows, delta, eta, prec, tighten);
    const SteppedLll outcome = engine.run();
    near_half = engine.near_half();
    if (outcome != SteppedLll::Failed) return outcome;
  }
  return SteppedLll::Failed;
}

// rows ← t·rows for the n × n integer matrix t, one checkpoint per multiple of a row added.
bool lll_steps_transform(fmpz_mat_struct* rows, const fmpz_mat_struct* t) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  FlintMat out(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(m));
  for (slong i = 0; i < n; ++i) {
    fmpz* target = fmpz_mat_row(out.get(), i);
    for (slong j = 0; j < n; ++j) {
      const fmpz* u = fmpz_mat_entry(t, i, j);
      if (fmpz_is_zero(u)) continue;
      if (!lll_step_poll()) return false;
      _fmpz_vec_scalar_addmul_fmpz(target, fmpz_mat_row(rows, j), m, u);
    }
  }
  // Row by row, so that `rows` may be a window of a larger matrix.
  for (slong i = 0; i < n; ++i) _fmpz_vec_swap(fmpz_mat_row(rows, i), fmpz_mat_row(out.get(), i), m);
  return true;
}

// Moves the rows that are zero to the front, the others in their order after them; answers
// their number.
slong lll_steps_gather_zeros(fmpz_mat_struct* rows) {
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  slong zeros = 0;
  for (slong i = 0; i < n; ++i) {
    if (!_fmpz_vec_is_zero(fmpz_mat_row(rows, i), m)) continue;
    lllsteps::move_row_down(rows, i, zeros);
    ++zeros;
  }
  return zeros;
}

// The whole reduction of the rows at once.
SteppedLll lll_steps_all_rows(fmpz_mat_struct* rows, double delta, double eta, bool& near_half) {
  near_half = false;
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n == 0 || m == 0) return SteppedLll::Reduced;
  slong bits = FLINT_ABS(fmpz_mat_max_bits(rows));
  if (bits > lllsteps::kLongRowBits) {
    FlintMat lead(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n + m));
    for (slong previous = bits;;) {
      fmpz_mat_zero(lead.get());
      for (slong i = 0; i < n; ++i) {
        if (!lll_step_poll()) return SteppedLll::Stopped;
        fmpz_one(fmpz_mat_entry(lead.get(), i, i));
        _fmpz_vec_scalar_tdiv_q_2exp(fmpz_mat_row(lead.get(), i) + n, fmpz_mat_row(rows, i), m,
                                     static_cast<ulong>(bits - lllsteps::kLongRowBits));
      }
      const SteppedLll leading = lll_steps_reduce(lead.get(), delta, eta, false, near_half);
      if (leading == SteppedLll::Stopped) return leading;
      if (leading == SteppedLll::Failed) break;
      fmpz_mat_t t;
      fmpz_mat_window_init(t, lead.get(), 0, 0, n, n);
      const bool identity = fmpz_mat_is_one(t);
      const bool applied = identity || lll_steps_transform(rows, t);
      fmpz_mat_window_clear(t);
      if (!applied) return SteppedLll::Stopped;
      bits = FLINT_ABS(fmpz_mat_max_bits(rows));
      // Another round while the rows are still long and the last one shortened them by a
      // quarter of a round's bits.
      if (identity || bits <= lllsteps::kLongRowBits || bits > previous - lllsteps::kLongRowBits / 4) break;
      previous = bits;
    }
  }
  return lll_steps_reduce(rows, delta, eta, true, near_half);
}

}  // namespace

SteppedLll stepped_lll(fmpz_mat_struct* rows, double delta, double eta, bool& near_half) {
  near_half = false;
  const slong n = fmpz_mat_nrows(rows);
  const slong m = fmpz_mat_ncols(rows);
  if (n <= lllsteps::kTallRows * m + lllsteps::kTallSlack) return lll_steps_all_rows(rows, delta, eta, near_half);
  // A tall generating set, a batch of rows at a time: the rows stand as the zero rows found so
  // far, the basis reduced so far and the rows still to come, and each step reduces the basis
  // with the next batch (a window of the rows, reduced in place), whose zero rows then join the
  // ones in front. The data of a step are those of the basis and one batch, not of all rows.
  const slong batch = m + lllsteps::kTallSlack;
  slong zeros = 0, have = 0;
  for (slong next = 0; next < n;) {
    const slong take = std::min(batch, n - next);
    fmpz_mat_t window;
    fmpz_mat_window_init(window, rows, zeros, 0, zeros + have + take, m);
    const SteppedLll outcome = lll_steps_all_rows(window, delta, eta, near_half);
    const slong found = outcome == SteppedLll::Stopped ? 0 : lll_steps_gather_zeros(window);
    fmpz_mat_window_clear(window);
    if (outcome != SteppedLll::Reduced) return outcome;
    zeros += found;
    have += take - found;
    next += take;
  }
  return SteppedLll::Reduced;
}

SteppedLll stepped_lll_in_precision(fmpz_mat_struct* rows, double delta, double eta, slong prec, bool& near_half) {
  near_half = false;
  if (!lll_steps_fit(fmpz_mat_nrows(rows), fmpz_mat_ncols(rows), static_cast<double>(prec) / 8 + 32))
    return SteppedLll::Stopped;
  lllsteps::PreciseLll engine(rows, delta, eta, prec, true);
  const SteppedLll outcome = engine.run();
  near_half = engine.near_half();
  return outcome;
}

}  // namespace talvoro
