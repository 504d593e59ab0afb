// Gaussian elimination over GF(q) in steps: the blocked right-looking LU decomposition that
// FLINT's recursive one computes, taken a panel of columns and a chunk of the trailing columns at
// a time from FLINT's own pieces (its LU of a panel, triangular solves and products of
// windows), with a checkpoint between two steps; the triangular solves of an inverse, the
// back substitution of a reduced echelon form and the rows of a product likewise.
//
// A step's width follows the time the last one took on this thread: doubled below a
// millisecond, halved above six. So a step stays a few milliseconds long on any machine and at
// any load (which changes the wall time of a step, not its thread time), and the elimination
// costs about what FLINT's one call costs: the work is the same, in calls of a millisecond or
// more each.
#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/nmod.h>
#include <flint/nmod_mat.h>

#include "budget/budget.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/gf_matrix_flint.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

double gfe_thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The width of the next step, from the thread time of the last one: doubled below a
// millisecond, halved above six (not below `floor`, under which FLINT's products of windows
// spend more on packing their operands than on the product).
class GfePace {
 public:
  GfePace(slong width, slong floor) : width_(std::max<slong>(width, 1)), floor_(std::max<slong>(floor, 1)) {}
  slong width() const noexcept { return width_; }
  void start() noexcept { began_ = gfe_thread_seconds(); }
  // After a step of the current width; a stop found at the checkpoint is parked.
  bool done() {
    const double took = gfe_thread_seconds() - began_;
    if (took < 1e-3) width_ = width_ <= (slong{1} << 40) ? 2 * width_ : width_;
    else if (took > 6e-3) width_ = std::max(floor_, width_ / 2);
    return checkpoint_or_park();
  }

 private:
  slong width_;
  slong floor_;
  double began_ = 0.0;
};

// The FLINT pieces over a prime field.
struct GfeNmod {
  using Mat = nmod_mat_struct;
  nmod_t mod;

  static Mat* of(GfMatrix& m) { return m.storage().prime_mut(); }
  static const Mat* of(const GfMatrix& m) { return m.storage().prime(); }
  void window(Mat* w, const Mat* a, slong r1, slong c1, slong r2, slong c2) const {
    nmod_mat_window_init(w, a, r1, c1, r2, c2);
  }
  void unwindow(Mat* w) const { nmod_mat_window_clear(w); }
  slong lu(slong* p, Mat* a) const { return nmod_mat_lu(p, a, 0); }
  void tril(Mat* x, const Mat* l) const { nmod_mat_solve_tril(x, l, x, 1); }
  void triu(Mat* x, const Mat* u) const { nmod_mat_solve_triu(x, u, x, 0); }
  void submul(Mat* d, const Mat* a, const Mat* b) const { nmod_mat_submul(d, d, a, b); }
  void mul(Mat* c, const Mat* a, const Mat* b) const { nmod_mat_mul(c, a, b); }
  bool is_zero(const Mat* a, slong i, slong j) const { return nmod_mat_entry(a, i, j) == 0; }
  void zero(Mat* a, slong i, slong j) const { nmod_mat_entry(a, i, j) = 0; }
  void one(Mat* a, slong i, slong j) const { nmod_mat_entry(a, i, j) = 1; }
  void set(Mat* d, slong i, slong j, const Mat* s, slong k, slong l) const {
    nmod_mat_entry(d, i, j) = nmod_mat_entry(s, k, l);
  }
  void set_neg(Mat* d, slong i, slong j, const Mat* s, slong k, slong l) const {
    nmod_mat_entry(d, i, j) = nmod_neg(nmod_mat_entry(s, k, l), mod);
  }
  void swap_rows(Mat* a, slong r, slong s, slong c0, slong c1) const {
    ulong* u = nmod_mat_entry_ptr(a, r, 0);
    ulong* v = nmod_mat_entry_ptr(a, s, 0);
    for (slong j = c0; j < c1; ++j) std::swap(u[j], v[j]);
  }
};

// The FLINT pieces over GF(p^k), k ≥ 2.
struct GfeFq {
  using Mat = fq_nmod_mat_struct;
  fq_nmod_ctx_struct* ctx;

  static Mat* of(GfMatrix& m) { return m.storage().ext_mut(); }
  static const Mat* of(const GfMatrix& m) { return m.storage().ext_ref(); }
  void window(Mat* w, const Mat* a, slong r1, slong c1, slong r2, slong c2) const {
    fq_nmod_mat_window_init(w, a, r1, c1, r2, c2, ctx);
  }
  void unwindow(Mat* w) const { fq_nmod_mat_window_clear(w, ctx); }
  slong lu(slong* p, Mat* a) const { return fq_nmod_mat_lu(p, a, 0, ctx); }
  void tril(Mat* x, const Mat* l) const { fq_nmod_mat_solve_tril(x, l, x, 1, ctx); }
  void triu(Mat* x, const Mat* u) const { fq_nmod_mat_solve_triu(x, u, x, 0, ctx); }
  void submul(Mat* d, const Mat* a, const Mat* b) const { fq_nmod_mat_submul(d, d, a, b, ctx); }
  void mul(Mat* c, const Mat* a, const Mat* b) const { fq_nmod_mat_mul(c, a, b, ctx); }
  bool is_zero(const Mat* a, slong i, slong j) const { return fq_nmod_is_zero(fq_nmod_mat_entry(a, i, j), ctx) != 0; }
  void zero(Mat* a, slong i, slong j) const { fq_nmod_zero(fq_nmod_mat_entry(a, i, j), ctx); }
  void one(Mat* a, slong i, slong j) const { fq_nmod_one(fq_nmod_mat_entry(a, i, j), ctx); }
  void set(Mat* d, slong i, slong j, const Mat* s, slong k, slong l) const {
    fq_nmod_set(fq_nmod_mat_entry(d, i, j), fq_nmod_mat_entry(s, k, l), ctx);
  }
  void set_neg(Mat* d, slong i, slong j, const Mat* s, slong k, slong l) const {
    fq_nmod_neg(fq_nmod_mat_entry(d, i, j), fq_nmod_mat_entry(s, k, l), ctx);
  }
  void swap_rows(Mat* a, slong r, slong s, slong c0, slong c1) const {
    for (slong j = c0; j < c1; ++j) FLINT_SWAP(fq_nmod_struct, *fq_nmod_mat_entry(a, r, j), *fq_nmod_mat_entry(a, s, j));
  }
};

// A window of a matrix, cleared at the end of its scope.
template <class Ops>
class GfeWindow {
 public:
  GfeWindow(const Ops& ops, const typename Ops::Mat* a, slong r1, slong c1, slong r2, slong c2) : ops_(ops) {
    ops_.window(w_, a, r1, c1, r2, c2);
  }
  ~GfeWindow() { ops_.unwindow(w_); }
  GfeWindow(const GfeWindow&) = delete;
  GfeWindow& operator=(const GfeWindow&) = delete;
  typename Ops::Mat* get() noexcept { return w_; }

 private:
  const Ops& ops_;
  typename Ops::Mat w_[1];
};

// Rows r .. r + size of columns [c0, c1) permuted as a panel's LU permuted its rows: row r + i
// receives the row that was at r + p[i], by swaps along the cycles of p.
template <class Ops>
void gfe_permute_rows(const Ops& ops, typename Ops::Mat* a, slong r, const std::vector<slong>& p, slong c0, slong c1,
                      std::vector<char>& seen) {
  if (c0 >= c1) return;
  const auto size = static_cast<slong>(p.size());
  seen.assign(p.size(), 0);
  for (slong i = 0; i < size; ++i) {
    if (seen[static_cast<std::size_t>(i)]) continue;
    seen[static_cast<std::size_t>(i)] = 1;
    for (slong j = i; p[static_cast<std::size_t>(j)] != i; j = p[static_cast<std::size_t>(j)]) {
      ops.swap_rows(a, r + j, r + p[static_cast<std::size_t>(j)], c0, c1);
      seen[static_cast<std::size_t>(p[static_cast<std::size_t>(j)])] = 1;
    }
  }
}

template <class T>
void gfe_permute(std::vector<T>& v, std::size_t from, const std::vector<slong>& p) {
  std::vector<T> old(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
  for (std::size_t i = 0; i < p.size(); ++i) v[from + i] = old[static_cast<std::size_t>(p[i])];
}

// The echelon decomposition P·A = L·U of `a` in place (see gf_echelon_steps).
template <class Ops>
bool gfe_echelon(const Ops& ops, typename Ops::Mat* a, const GfEchelonGoal goal, GfEchelon& out) {
  const slong m = a->r, n = a->c;
  out.rank = 0;
  out.full = true;
  out.perm.resize(static_cast<std::size_t>(m));
  for (slong i = 0; i < m; ++i) out.perm[static_cast<std::size_t>(i)] = i;
  out.pivots.clear();
  const bool keep_l = goal == GfEchelonGoal::Inverse;
  const bool square = goal == GfEchelonGoal::Determinant || goal == GfEchelonGoal::Inverse;
  GfePace panel_pace(32, 8), chunk_pace(32, 16);
  std::vector<slong> p;
  std::vector<char> seen;
  slong r = 0, c = 0;
  while (r < m && c < n) {
    const slong b = std::min(panel_pace.width(), n - c);
    slong rk = 0;
    p.assign(static_cast<std::size_t>(m - r), 0);
    panel_pace.start();
    {
      GfeWindow<Ops> panel(ops, a, r, c, m, c + b);
      rk = ops.lu(p.data(), panel.get());
      // U is in row echelon form: row i's first non-zero entry at or right of column i is its
      // pivot (left of it the row holds multipliers of L).
      for (slong i = 0; i < rk; ++i) {
        slong j = i;
        while (j < b && ops.is_zero(panel.get(), i, j)) ++j;
        if (j == b) fatal("a row of U above the rank is zero");
        out.pivots.push_back(static_cast<std::uint64_t>(c + j));
      }
    }
    gfe_permute_rows(ops, a, r, p, c + b, n, seen);
    if (keep_l) gfe_permute_rows(ops, a, r, p, 0, c, seen);
    gfe_permute(out.perm, static_cast<std::size_t>(r), p);
    if (!panel_pace.done()) return false;
    if (rk < b) out.full = false;
    if (!out.full && square) {
      out.rank = static_cast<std::uint64_t>(r + rk);
      return true;
    }
    // U12 = L11⁻¹·A12 and A22 −= L21·U12, a chunk of columns at a time.
    if (rk > 0) {
      GfeWindow<Ops> l11(ops, a, r, c, r + rk, c + rk);
      GfeWindow<Ops> l21(ops, a, r + rk, c, m, c + rk);
      for (slong j0 = c + b; j0 < n;) {
        const slong j1 = std::min(n, j0 + chunk_pace.width());
        chunk_pace.start();
        GfeWindow<Ops> a12(ops, a, r, j0, r + rk, j1);
        ops.tril(a12.get(), l11.get());
        if (r + rk < m) {
          GfeWindow<Ops> a22(ops, a, r + rk, j0, m, j1);
          ops.submul(a22.get(), l21.get(), a12.get());
        }
        if (!chunk_pace.done()) return false;
        j0 = j1;
      }
    }
    r += rk;
    c += b;
  }
  out.rank = static_cast<std::uint64_t>(r);
  if (out.rank < static_cast<std::uint64_t>(std::min(m, n))) out.full = false;
  return true;
}

// Rows of a triangular matrix per block of the solves below.
constexpr slong kGfeSolveBlock = 64;

// X = L⁻¹·X for the unit lower triangle of l (n×n, its diagonal and upper part not read), by
// blocks of rows from the top: X_k = L_kk⁻¹·X_k, then X_below −= L_below,k·X_k, a chunk of the
// columns of X at a time (the products are the most of the work, and FLINT's products of
// windows pack each operand once per call).
template <class Ops>
bool gfe_solve_lower(const Ops& ops, typename Ops::Mat* x, const typename Ops::Mat* l, GfePace& pace) {
  const slong n = l->r, s = x->c;
  for (slong k0 = 0; k0 < n; k0 += kGfeSolveBlock) {
    const slong k1 = std::min(n, k0 + kGfeSolveBlock);
    GfeWindow<Ops> lkk(ops, l, k0, k0, k1, k1);
    GfeWindow<Ops> lrest(ops, l, k1, k0, n, k1);
    for (slong j0 = 0; j0 < s;) {
      const slong j1 = std::min(s, j0 + pace.width());
      pace.start();
      GfeWindow<Ops> xk(ops, x, k0, j0, k1, j1);
      ops.tril(xk.get(), lkk.get());
      if (k1 < n) {
        GfeWindow<Ops> xrest(ops, x, k1, j0, n, j1);
        ops.submul(xrest.get(), lrest.get(), xk.get());
      }
      if (!pace.done()) return false;
      j0 = j1;
    }
  }
  return true;
}

// X = U⁻¹·X for the upper triangle of u (n×n, diagonal included, its lower part not read), by
// blocks of rows from the bottom, as above.
template <class Ops>
bool gfe_solve_upper(const Ops& ops, typename Ops::Mat* x, const typename Ops::Mat* u, GfePace& pace) {
  const slong n = u->r, s = x->c;
  for (slong k1 = n; k1 > 0; k1 -= kGfeSolveBlock) {
    const slong k0 = std::max<slong>(0, k1 - kGfeSolveBlock);
    GfeWindow<Ops> ukk(ops, u, k0, k0, k1, k1);
    GfeWindow<Ops> uabove(ops, u, 0, k0, k0, k1);
    for (slong j0 = 0; j0 < s;) {
      const slong j1 = std::min(s, j0 + pace.width());
      pace.start();
      GfeWindow<Ops> xk(ops, x, k0, j0, k1, j1);
      ops.triu(xk.get(), ukk.get());
      if (k0 > 0) {
        GfeWindow<Ops> xabove(ops, x, 0, j0, k0, j1);
        ops.submul(xabove.get(), uabove.get(), xk.get());
      }
      if (!pace.done()) return false;
      j0 = j1;
    }
  }
  return true;
}

// X = A⁻¹ from P·A = L·U (n×n, of full rank): X = U⁻¹·L⁻¹·P.
template <class Ops>
bool gfe_inverse(const Ops& ops, typename Ops::Mat* x, const typename Ops::Mat* lu, const GfEchelon& e) {
  const slong n = lu->r;
  for (slong i = 0; i < n; ++i) ops.one(x, i, e.perm[static_cast<std::size_t>(i)]);
  if (!checkpoint_or_park()) return false;
  GfePace pace(64, 16);
  return gfe_solve_lower(ops, x, lu, pace) && gfe_solve_upper(ops, x, lu, pace);
}

// The reduced echelon form R of the m×w matrix whose echelon decomposition `a` holds (rows of
// U above the rank, L's multipliers left of each pivot): R = T⁻¹·U with T the rank×rank upper
// triangle of U on the pivot columns, written into `r` (zero).
template <class Ops>
bool gfe_reduce(const Ops& ops, typename Ops::Mat* r, typename Ops::Mat* a, typename Ops::Mat* t,
                typename Ops::Mat* rest, const GfEchelon& e) {
  const auto rank = static_cast<slong>(e.rank);
  const slong w = a->c;
  std::vector<char> pivot(static_cast<std::size_t>(w), 0);
  for (std::uint64_t j : e.pivots) pivot[static_cast<std::size_t>(j)] = 1;
  std::vector<slong> others;
  for (slong j = 0; j < w; ++j)
    if (!pivot[static_cast<std::size_t>(j)]) others.push_back(j);
  // T and the non-pivot columns of U, the multipliers left of each pivot dropped.
  for (slong i = 0; i < rank; ++i) {
    const auto first = static_cast<slong>(e.pivots[static_cast<std::size_t>(i)]);
    for (slong k = 0; k < rank; ++k) {
      const auto j = static_cast<slong>(e.pivots[static_cast<std::size_t>(k)]);
      if (j >= first) ops.set(t, i, k, a, i, j);
    }
    for (std::size_t k = 0; k < others.size(); ++k)
      if (others[k] > first) ops.set(rest, i, static_cast<slong>(k), a, i, others[k]);
    if (i % 64 == 63 && !checkpoint_or_park()) return false;
  }
  GfePace pace(64, 16);
  if (!gfe_solve_upper(ops, rest, t, pace)) return false;
  for (slong i = 0; i < rank; ++i) {
    ops.one(r, i, static_cast<slong>(e.pivots[static_cast<std::size_t>(i)]));
    for (std::size_t k = 0; k < others.size(); ++k) ops.set(r, i, others[k], rest, i, static_cast<slong>(k));
    if (i % 64 == 63 && !checkpoint_or_park()) return false;
  }
  return true;
}

// C = A·B a block of C at a time, C[rows, cols] = A[rows, :]·B[:, cols]: square blocks, whose
// products pack about as many entries of A and B as they write of C.
template <class Ops>
bool gfe_mul(const Ops& ops, typename Ops::Mat* c, const typename Ops::Mat* a, const typename Ops::Mat* b) {
  const slong m = a->r, n = b->c;
  GfePace pace(64, 32);
  for (slong i0 = 0; i0 < m;) {
    const slong i1 = std::min(m, i0 + pace.width());
    GfeWindow<Ops> rows_a(ops, a, i0, 0, i1, a->c);
    for (slong j0 = 0; j0 < n;) {
      const slong j1 = std::min(n, j0 + (i1 - i0));
      pace.start();
      GfeWindow<Ops> block(ops, c, i0, j0, i1, j1);
      GfeWindow<Ops> cols_b(ops, b, 0, j0, b->r, j1);
      ops.mul(block.get(), rows_a.get(), cols_b.get());
      if (!pace.done()) return false;
      j0 = j1;
    }
    i0 = i1;
  }
  return true;
}

GfeNmod gfe_nmod(const GfMatrix& m) {
  return GfeNmod{m.storage().prime()->mod};
}

GfeFq gfe_fq(const GfMatrix& m) { return GfeFq{m.storage().ctx()}; }

}  // namespace

bool gf_echelon_steps(GfMatrix& a, GfEchelonGoal goal, GfEchelon& out) {
  flint_thread_guard();
  if (a.storage().ext) return gfe_echelon(gfe_fq(a), GfeFq::of(a), goal, out);
  return gfe_echelon(gfe_nmod(a), GfeNmod::of(a), goal, out);
}

bool gf_inverse_steps(GfMatrix& x, const GfMatrix& lu, const GfEchelon& e) {
  flint_thread_guard();
  if (lu.storage().ext) return gfe_inverse(gfe_fq(lu), GfeFq::of(x), GfeFq::of(lu), e);
  return gfe_inverse(gfe_nmod(lu), GfeNmod::of(x), GfeNmod::of(lu), e);
}

bool gf_reduce_steps(GfMatrix& r, GfMatrix& a, const GfEchelon& e) {
  flint_thread_guard();
  const std::uint64_t rank = e.rank, rest = a.cols() - e.rank;
  GfMatrix t = GfMatrix::new_zeroed(a.field(), rank, rank);
  GfMatrix others = GfMatrix::new_zeroed(a.field(), rank, rest);
  if (a.storage().ext) return gfe_reduce(gfe_fq(a), GfeFq::of(r), GfeFq::of(a), GfeFq::of(t), GfeFq::of(others), e);
  return gfe_reduce(gfe_nmod(a), GfeNmod::of(r), GfeNmod::of(a), GfeNmod::of(t), GfeNmod::of(others), e);
}

bool gf_mul_steps(GfMatrix& c, const GfMatrix& a, const GfMatrix& b) {
  flint_thread_guard();
  if (a.storage().ext) return gfe_mul(gfe_fq(a), GfeFq::of(c), GfeFq::of(a), GfeFq::of(b));
  return gfe_mul(gfe_nmod(a), GfeNmod::of(c), GfeNmod::of(a), GfeNmod::of(b));
}

}  // namespace talvoro
