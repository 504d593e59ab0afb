// Gaussian elimination over GF(q) in steps: the blocked right-looking LU decomposition that
// FLINT's recursive one computes, taken a panel of columns and a chunk of the trailing columns at
// a time from FLINT's own pieces (its LU of a panel, triangular solves and products of
// windows), with a checkpoint between two steps; the triangular solves of an inverse, the
// back substitution of a reduced echelon form and the rows of a product likewise.
//
// A step's width follows the time the last one took on this thread (GfePace), so that a step
// stays a few milliseconds long on any machine and at any load (which changes the wall time of a
// step, and its thread time less), and the elimination costs about what FLINT's one call costs:
// the work is the same, in calls of a millisecond or more each. Steps of one width vary: over
// GF(p^k) of large p and k, successive steps of a triangular solve were seen to take 8 and
// 45 ms.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/fq_nmod_vec.h>
#include <flint/nmod.h>
#include <flint/nmod_mat.h>
#include <flint/nmod_vec.h>
#include <flint/ulong_extras.h>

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

// The width of the next step, from the thread time of the last one: doubled while the step
// that follows, `growth` times longer for each doubling of the width (2 for chunks of columns
// or rows, 4 for a square block or a panel, whose work grows as its width squared), stays
// within 3 ms; halved above 6 ms (not
// below `floor`, under which FLINT's products of windows spend more on packing their operands
// than on the product).
class GfePace {
 public:
  GfePace(slong width, slong floor, double growth = 2.0)
      : width_(std::max<slong>(width, 1)), floor_(std::max<slong>(floor, 1)), growth_(growth) {}
  slong width() const noexcept { return width_; }
  // The width times num/den, where the work of a step grows by den/num for another reason.
  void scale(slong num, slong den) noexcept { width_ = std::max(floor_, width_ * num / std::max<slong>(den, 1)); }
  void start() noexcept { began_ = gfe_thread_seconds(); }
  // After a step of the current width; a stop found at the checkpoint is parked.
  bool done() {
    const double took = gfe_thread_seconds() - began_;
    if (took * growth_ < 3e-3) width_ = width_ <= (slong{1} << 40) ? 2 * width_ : width_;
    else if (took > 6e-3) width_ = std::max(floor_, width_ / 2);
    return checkpoint_or_park();
  }

 private:
  slong width_;
  slong floor_;
  double growth_;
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
  void swap_cols(Mat* a, slong r, slong s, slong rows) const {
    for (slong i = 0; i < rows; ++i) std::swap(nmod_mat_entry(a, i, r), nmod_mat_entry(a, i, s));
  }

  // Elements, for the characteristic polynomial.
  using E = ulong;
  void init(E* e) const { *e = 0; }
  void clear(E*) const {}
  E* at(Mat* a, slong i, slong j) const { return nmod_mat_entry_ptr(a, i, j); }
  bool zero_at(const E* e) const { return *e == 0; }
  void set_one(E* e) const { *e = 1 % mod.n; }
  void set_zero(E* e) const { *e = 0; }
  void set(E* r, const E* a) const { *r = *a; }
  void neg(E* r, const E* a) const { *r = nmod_neg(*a, mod); }
  void mul(E* r, const E* a, const E* b) const { *r = nmod_mul(*a, *b, mod); }
  void div(E* r, const E* a, const E* b) const { *r = nmod_mul(*a, n_invmod(*b, mod.n), mod); }
  // v[0 .. len) += c·w[0 .. len) and −=.
  void vec_addmul(E* v, const E* w, slong len, const E* c) const {
    if (len > 0 && *c != 0) _nmod_vec_scalar_addmul_nmod(v, w, len, *c, mod);
  }
  void vec_submul(E* v, const E* w, slong len, const E* c) const {
    if (len > 0 && *c != 0) _nmod_vec_scalar_addmul_nmod(v, w, len, nmod_neg(*c, mod), mod);
  }
  // r += Σ v[i]·w[i]. Below 2^32 the products fit a limb and their sum two, reduced once at the
  // end. FLINT's dot product is not used there: for moduli between about 1.5·2^30 and 2^32 the
  // parameters its header computes inline depend on whether the caller was compiled for AVX2,
  // and the library's routine built for it read a precomputed power that a caller built without
  // it leaves at zero (the characteristic polynomial modulo 2^31 − 1 came out wrong).
  void dot_add(E* r, const E* v, const E* w, slong len, E*) const {
    if (len <= 0) return;
    if (mod.n <= (UWORD(1) << 32)) {
      unsigned __int128 acc = 0;
      for (slong i = 0; i < len; ++i) acc += static_cast<unsigned __int128>(v[i]) * w[i];
      const ulong d = n_ll_mod_preinv(static_cast<ulong>(acc >> 64), static_cast<ulong>(acc), mod.n, mod.ninv);
      *r = nmod_add(*r, d, mod);
      return;
    }
    *r = nmod_add(*r, _nmod_vec_dot(v, w, len, mod, _nmod_vec_dot_params(static_cast<ulong>(len), mod)), mod);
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
  void swap_cols(Mat* a, slong r, slong s, slong rows) const {
    for (slong i = 0; i < rows; ++i) FLINT_SWAP(fq_nmod_struct, *fq_nmod_mat_entry(a, i, r), *fq_nmod_mat_entry(a, i, s));
  }

  // Elements, for the characteristic polynomial.
  using E = fq_nmod_struct;
  void init(E* e) const { fq_nmod_init(e, ctx); }
  void clear(E* e) const { fq_nmod_clear(e, ctx); }
  E* at(Mat* a, slong i, slong j) const { return fq_nmod_mat_entry(a, i, j); }
  bool zero_at(const E* e) const { return fq_nmod_is_zero(e, ctx) != 0; }
  void set_one(E* e) const { fq_nmod_one(e, ctx); }
  void set_zero(E* e) const { fq_nmod_zero(e, ctx); }
  void set(E* r, const E* a) const { fq_nmod_set(r, a, ctx); }
  void neg(E* r, const E* a) const { fq_nmod_neg(r, a, ctx); }
  void mul(E* r, const E* a, const E* b) const { fq_nmod_mul(r, a, b, ctx); }
  void div(E* r, const E* a, const E* b) const { fq_nmod_div(r, a, b, ctx); }
  void vec_addmul(E* v, const E* w, slong len, const E* c) const {
    if (len > 0 && !fq_nmod_is_zero(c, ctx)) _fq_nmod_vec_scalar_addmul_fq_nmod(v, w, len, c, ctx);
  }
  void vec_submul(E* v, const E* w, slong len, const E* c) const {
    if (len > 0 && !fq_nmod_is_zero(c, ctx)) _fq_nmod_vec_scalar_submul_fq_nmod(v, w, len, c, ctx);
  }
  void dot_add(E* r, const E* v, const E* w, slong len, E* scratch) const {
    if (len <= 0) return;
    _fq_nmod_vec_dot(scratch, v, w, len, ctx);
    fq_nmod_add(r, r, scratch, ctx);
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
  GfePace panel_pace(16, 4, 2.0), chunk_pace(8, 1);
  slong last_rank = 0;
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
    // U12 = L11⁻¹·A12 and A22 −= L21·U12, a chunk of columns at a time. A chunk's work grows with
    // the panel's rank: a wider panel than the last narrows the chunks as much.
    if (rk > last_rank && last_rank > 0) chunk_pace.scale(last_rank, rk);
    if (rk > 0) last_rank = rk;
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
constexpr slong kGfeSolveBlock = 32;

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

// X = A⁻¹ from P·A = L·U (n×n, of full rank): A⁻¹ = U⁻¹·L⁻¹·P. L⁻¹ is unit lower triangular, so
// its columns from j on are found from the rows from j on alone, in bands of 64 columns; then
// Z = U⁻¹·L⁻¹, and column perm[i] of A⁻¹ is column i of Z (P[i][perm[i]] = 1), a permutation of
// Z's columns along its cycles.
template <class Ops>
bool gfe_inverse(const Ops& ops, typename Ops::Mat* x, const typename Ops::Mat* lu, const GfEchelon& e) {
  const slong n = lu->r;
  for (slong i = 0; i < n; ++i) ops.one(x, i, i);
  if (!checkpoint_or_park()) return false;
  // A pace for each: the lower solve's steps shrink with the rows left, the upper solve's first
  // are its longest.
  GfePace lower(4, 1), upper(4, 1);
  for (slong j0 = 0; j0 < n; j0 += 64) {
    const slong j1 = std::min(n, j0 + 64);
    GfeWindow<Ops> band(ops, x, j0, j0, n, j1);
    GfeWindow<Ops> l(ops, lu, j0, j0, n, n);
    if (!gfe_solve_lower(ops, band.get(), l.get(), lower)) return false;
  }
  if (!gfe_solve_upper(ops, x, lu, upper)) return false;
  // Column j of the result is column q[j] of Z, q the inverse of perm: swaps along the cycles
  // of q, as for the rows of a panel.
  std::vector<slong> q(static_cast<std::size_t>(n));
  for (slong i = 0; i < n; ++i) q[static_cast<std::size_t>(e.perm[static_cast<std::size_t>(i)])] = i;
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  slong swapped = 0;
  for (slong i = 0; i < n; ++i) {
    if (seen[static_cast<std::size_t>(i)]) continue;
    seen[static_cast<std::size_t>(i)] = 1;
    for (slong j = i; q[static_cast<std::size_t>(j)] != i; j = q[static_cast<std::size_t>(j)]) {
      ops.swap_cols(x, j, q[static_cast<std::size_t>(j)], n);
      seen[static_cast<std::size_t>(q[static_cast<std::size_t>(j)])] = 1;
      if (++swapped % 64 == 0 && !checkpoint_or_park()) return false;
    }
  }
  return true;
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
  GfePace pace(4, 1);
  if (!gfe_solve_upper(ops, rest, t, pace)) return false;
  for (slong i = 0; i < rank; ++i) {
    ops.one(r, i, static_cast<slong>(e.pivots[static_cast<std::size_t>(i)]));
    for (std::size_t k = 0; k < others.size(); ++k) ops.set(r, i, others[k], rest, i, static_cast<slong>(k));
    if (i % 64 == 63 && !checkpoint_or_park()) return false;
  }
  return true;
}

// C = A·B a block of C at a time, C[rows, cols] = A[rows, :]·B[:, cols]: square blocks, whose
// products pack about as many entries of A and B as they write of C. A block's work grows as the
// square of its side: the side is set from the time of a first block of 16 to about `target`
// seconds a block (3 ms over a prime field; 6 ms over GF(p^k), where FLINT's products pack their
// operands into integers, which costs more the smaller the blocks), and halved for the blocks
// after one that took more than twice that.
template <class Ops>
bool gfe_mul(const Ops& ops, typename Ops::Mat* c, const typename Ops::Mat* a, const typename Ops::Mat* b,
             double target) {
  const slong m = a->r, n = b->c;
  slong side = 16;
  bool sized = false;
  for (slong i0 = 0; i0 < m;) {
    const slong i1 = std::min(m, i0 + side);
    GfeWindow<Ops> rows_a(ops, a, i0, 0, i1, a->c);
    for (slong j0 = 0; j0 < n;) {
      const slong j1 = std::min(n, j0 + side);
      const double began = gfe_thread_seconds();
      {
        GfeWindow<Ops> block(ops, c, i0, j0, i1, j1);
        GfeWindow<Ops> cols_b(ops, b, 0, j0, b->r, j1);
        ops.mul(block.get(), rows_a.get(), cols_b.get());
      }
      const double took = gfe_thread_seconds() - began;
      if (!sized) {
        sized = true;
        const double area = static_cast<double>(i1 - i0) * static_cast<double>(j1 - j0);
        const double fit = took > 0.0 ? std::sqrt(area * target / took) : 4096.0;
        side = std::clamp<slong>(static_cast<slong>(fit), 8, std::max<slong>(std::max(m, n), 8));
      } else if (took > 2.0 * target) {
        side = std::max<slong>(8, side / 2);
      }
      if (!checkpoint_or_park()) return false;
      j0 = j1;
    }
    i0 = i1;
  }
  return true;
}

// An array of field elements, initialised and cleared with it.
template <class Ops>
class GfeElems {
 public:
  GfeElems(const Ops& ops, std::size_t n) : ops_(ops), v_(n) {
    for (auto& e : v_) ops_.init(&e);
  }
  ~GfeElems() {
    for (auto& e : v_) ops_.clear(&e);
  }
  GfeElems(const GfeElems&) = delete;
  GfeElems& operator=(const GfeElems&) = delete;
  typename Ops::E* data() noexcept { return v_.data(); }
  typename Ops::E& operator[](std::size_t i) noexcept { return v_[i]; }

 private:
  const Ops& ops_;
  std::vector<typename Ops::E> v_;
};

// det(x·I − A) of the n×n matrix `a` (overwritten), its n + 1 coefficients ascending into `out`:
// A is brought to upper Hessenberg form H by similarity transforms (for each column j, the
// pivot A[j+1][j] found among the rows below and swapped in, rows and columns alike; then for
// each row i below it, row i −= m_i·row j+1, and column j+1 += Σ m_i·column i, with
// m_i = A[i][j]/A[j+1][j]), a few rows at a time with a checkpoint between, and the characteristic
// polynomials p_k of H's leading k×k blocks follow from
//   p_k = (x − h_kk)·p_(k−1) − Σ_(i<k) h_(k−i,k)·(h_(k,k−1) ⋯ h_(k−i+1,k−i))·p_(k−i−1)
// (1-based indices), one k per step: about (4/3)·n³ + n³/6 field operations, what FLINT's
// elimination for the characteristic polynomial does.
template <class Ops>
bool gfe_charpoly(const Ops& ops, typename Ops::Mat* a, GfeElems<Ops>& out) {
  using E = typename Ops::E;
  const slong n = a->r;
  GfeElems<Ops> m(ops, 1), t(ops, 1), scratch(ops, 1), multipliers(ops, static_cast<std::size_t>(std::max<slong>(n, 1)));
  GfePace pace(8, 1);
  for (slong j = 0; j + 2 < n; ++j) {
    slong pivot = j + 1;
    while (pivot < n && ops.zero_at(ops.at(a, pivot, j))) ++pivot;
    if (pivot == n) continue;
    if (pivot != j + 1) {
      ops.swap_rows(a, pivot, j + 1, 0, n);
      for (slong r = 0; r < n; ++r) std::swap(*ops.at(a, r, pivot), *ops.at(a, r, j + 1));
    }
    // The transform L = I − Σ m_i·e_i·e_(j+1)ᵀ at once: its row operations all read the row j + 1
    // of A, its column operation adds Σ m_i·(column i) to column j + 1 of L·A, one dot product
    // per row over contiguous entries.
    const E* p = ops.at(a, j + 1, j);
    const slong below = n - j - 2;
    for (slong i = j + 2; i < n; ++i) ops.div(&multipliers[static_cast<std::size_t>(i - j - 2)], ops.at(a, i, j), p);
    for (slong i0 = j + 2; i0 < n;) {
      const slong i1 = std::min(n, i0 + pace.width());
      pace.start();
      for (slong i = i0; i < i1; ++i)
        ops.vec_submul(ops.at(a, i, j), ops.at(a, j + 1, j), n - j, &multipliers[static_cast<std::size_t>(i - j - 2)]);
      if (!pace.done()) return false;
      i0 = i1;
    }
    for (slong r0 = 0; r0 < n;) {
      const slong r1 = std::min(n, r0 + pace.width());
      pace.start();
      for (slong r = r0; r < r1; ++r) ops.dot_add(ops.at(a, r, j + 1), ops.at(a, r, j + 2), multipliers.data(), below, &scratch[0]);
      if (!pace.done()) return false;
      r0 = r1;
    }
  }
  // p_0 … p_n, each of n + 1 coefficients.
  const auto width = static_cast<std::size_t>(n + 1);
  GfeElems<Ops> polys(ops, width * width);
  const auto poly = [&](slong k) { return polys.data() + static_cast<std::size_t>(k) * width; };
  ops.set_one(poly(0));
  for (slong k = 1; k <= n; ++k) {
    E* pk = poly(k);
    const E* prev = poly(k - 1);
    // (x − h_kk)·p_(k−1): p_(k−1) has degree k − 1.
    for (slong c = 0; c < k; ++c) ops.set(pk + c + 1, prev + c);
    ops.neg(&t[0], ops.at(a, k - 1, k - 1));
    ops.vec_addmul(pk, prev, k, &t[0]);
    ops.set_one(&m[0]);
    for (slong i = 1; i < k; ++i) {
      ops.mul(&m[0], &m[0], ops.at(a, k - i, k - i - 1));
      if (ops.zero_at(&m[0])) break;
      ops.mul(&t[0], &m[0], ops.at(a, k - i - 1, k - 1));
      ops.vec_submul(pk, poly(k - i - 1), k - i, &t[0]);
    }
    if (!checkpoint_or_park()) return false;
  }
  for (std::size_t c = 0; c < width; ++c) ops.set(&out[c], poly(n) + c);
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

bool gf_charpoly_steps(GfMatrix& a, std::vector<GfElem>& out) {
  flint_thread_guard();
  const FiniteField& f = a.field();
  const std::size_t n = static_cast<std::size_t>(a.rows());
  out.clear();
  if (a.storage().ext) {
    const GfeFq ops = gfe_fq(a);
    GfeElems<GfeFq> cp(ops, n + 1);
    if (!gfe_charpoly(ops, GfeFq::of(a), cp)) return false;
    for (std::size_t c = 0; c <= n; ++c)
      out.push_back(fq_get_coords(&cp[c], f.characteristic(), f.degree(), "a reduced element has degree < k"));
    return true;
  }
  const GfeNmod ops = gfe_nmod(a);
  GfeElems<GfeNmod> cp(ops, n + 1);
  if (!gfe_charpoly(ops, GfeNmod::of(a), cp)) return false;
  for (std::size_t c = 0; c <= n; ++c) {
    const ulong v = cp[c] % f.characteristic();
    out.push_back(v == 0 ? GfElem{} : GfElem{v});
  }
  return true;
}

bool gf_mul_steps(GfMatrix& c, const GfMatrix& a, const GfMatrix& b) {
  flint_thread_guard();
  if (a.storage().ext) return gfe_mul(gfe_fq(a), GfeFq::of(c), GfeFq::of(a), GfeFq::of(b), 6e-3);
  return gfe_mul(gfe_nmod(a), GfeNmod::of(c), GfeNmod::of(a), GfeNmod::of(b), 3e-3);
}

}  // namespace talvoro
