#include "flint/qmat_solve.hpp"

#include <flint/fmpq.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/nmod_mat.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/mat.hpp"

namespace talvoro {

namespace {

// A matrix modulo a word prime, owned.
class QMatModImage {
 public:
  QMatModImage(slong rows, slong cols, ulong p) {
    flint_thread_guard();
    nmod_mat_init(m_, rows, cols, p);
  }
  QMatModImage(QMatModImage&& o) noexcept {
    nmod_mat_init(m_, 0, 0, 2);
    nmod_mat_swap(m_, o.m_);
  }
  QMatModImage(const QMatModImage&) = delete;
  QMatModImage& operator=(const QMatModImage&) = delete;
  QMatModImage& operator=(QMatModImage&&) = delete;
  ~QMatModImage() { nmod_mat_clear(m_); }
  nmod_mat_struct* get() noexcept { return m_; }

 private:
  nmod_mat_t m_;
};

// Row i of the rational matrix m over the least common denominator of the row: the numerators
// into row i of out, times `scale` (the lcm of the row's denominators in a and b together).
void qmat_row_numerators(fmpz_mat_struct* out, const fmpq_mat_struct* m, slong i, const fmpz* scale, fmpz* t) {
  for (slong j = 0; j < fmpq_mat_ncols(m); ++j) {
    fmpz_divexact(t, scale, fmpq_mat_entry_den(m, i, j));
    fmpz_mul(fmpz_mat_entry(out, i, j), t, fmpq_mat_entry_num(m, i, j));
  }
}

// x ≡ xmod (mod m) as fractions u/v with |u|, v ≤ ((m − 1)/2)^(1/2), entry after entry, each
// multiplied first by the product d of the denominators before it (d divides the common
// denominator of the solution, so the later reconstructions are of smaller fractions). On
// success `common` holds d, a multiple of every denominator. False when an entry has no such
// fraction or a checkpoint stops (then *stopped).
bool qmat_reconstruct(fmpq_mat_struct* x, fmpz* common, const fmpz_mat_struct* xmod, const fmpz* m, bool* stopped) {
  FlintInt num, den, t;
  fmpz_one(common);
  for (slong i = 0; i < xmod->r; ++i) {
    for (slong j = 0; j < xmod->c; ++j) {
      if (!checkpoint_or_park()) {
        *stopped = true;
        return false;
      }
      fmpz_mul(t.get(), common, fmpz_mat_entry(xmod, i, j));
      fmpz_mod(t.get(), t.get(), m);
      if (!_fmpq_reconstruct_fmpz(num.get(), den.get(), t.get(), m)) return false;
      fmpz_mul(den.get(), den.get(), common);
      fmpz_set(common, den.get());
      fmpz_set(fmpq_mat_entry_num(x, i, j), num.get());
      fmpz_set(fmpq_mat_entry_den(x, i, j), den.get());
      fmpq_canonicalise(fmpq_mat_entry(x, i, j));
    }
  }
  return true;
}

// Whether a·x = b exactly, x with every denominator dividing `common`: a·(common·x) = common·b,
// one row at a time. False also when a checkpoint stops (then *stopped).
bool qmat_satisfies(const fmpq_mat_struct* x, const fmpz* common, const fmpz_mat_struct* a, const fmpz_mat_struct* b,
                    bool* stopped) {
  const slong n = a->r, k = b->c;
  FlintMat cleared(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintInt t, s;
  for (slong i = 0; i < n; ++i) {
    if (!checkpoint_or_park()) {
      *stopped = true;
      return false;
    }
    for (slong j = 0; j < k; ++j) {
      fmpz_divexact(t.get(), common, fmpq_mat_entry_den(x, i, j));
      fmpz_mul(fmpz_mat_entry(cleared.get(), i, j), t.get(), fmpq_mat_entry_num(x, i, j));
    }
  }
  for (slong i = 0; i < n; ++i) {
    if (!checkpoint_or_park()) {
      *stopped = true;
      return false;
    }
    for (slong j = 0; j < k; ++j) {
      fmpz_zero(s.get());
      for (slong l = 0; l < n; ++l) fmpz_addmul(s.get(), fmpz_mat_entry(a, i, l), fmpz_mat_entry(cleared.get(), l, j));
      fmpz_mul(t.get(), fmpz_mat_entry(b, i, j), common);
      if (!fmpz_equal(s.get(), t.get())) return false;
    }
  }
  return true;
}

// x = a⁻¹·b by fraction-free elimination (Bareiss) of the augmented matrix [a | b], one pivot
// per checkpoint: after pivot c every entry below and right of it is a minor of order c + 2 of
// [a | b], so each division by the previous pivot is exact and the entries grow only as the
// minors do; then det(a)·x = adj(a)·b, an integer matrix, by back-substitution, one row per
// checkpoint. For small orders this costs what FLINT's fraction-free solve costs, where the
// p-adic lifting is several times slower.
QMatSolve qmat_solve_fraction_free(fmpq_mat_struct* x, const fmpz_mat_struct* a, const fmpz_mat_struct* b) {
  const slong n = a->r, k = b->c, w = n + k;
  FlintMat m(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(w));
  for (slong i = 0; i < n; ++i) {
    for (slong j = 0; j < n; ++j) fmpz_set(fmpz_mat_entry(m.get(), i, j), fmpz_mat_entry(a, i, j));
    for (slong j = 0; j < k; ++j) fmpz_set(fmpz_mat_entry(m.get(), i, n + j), fmpz_mat_entry(b, i, j));
  }
  FlintInt prev, t;
  fmpz_one(prev.get());
  for (slong c = 0; c < n; ++c) {
    if (!checkpoint_or_park()) return QMatSolve::Stopped;
    slong r = c;
    while (r < n && fmpz_is_zero(fmpz_mat_entry(m.get(), r, c))) ++r;
    if (r == n) return QMatSolve::Singular;
    if (r != c) fmpz_mat_swap_rows(m.get(), nullptr, r, c);
    const fmpz* pivot = fmpz_mat_entry(m.get(), c, c);
    for (slong i = c + 1; i < n; ++i) {
      fmpz* lead = fmpz_mat_entry(m.get(), i, c);
      for (slong j = c + 1; j < w; ++j) {
        fmpz* e = fmpz_mat_entry(m.get(), i, j);
        fmpz_mul(t.get(), pivot, e);
        fmpz_submul(t.get(), lead, fmpz_mat_entry(m.get(), c, j));
        fmpz_divexact(e, t.get(), prev.get());
      }
      fmpz_zero(lead);
    }
    fmpz_set(prev.get(), pivot);
  }
  // prev = ±det a; scaled[i] = prev·x_i, from the last row up.
  FlintMat scaled(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  for (slong i = n - 1; i >= 0; --i) {
    if (!checkpoint_or_park()) return QMatSolve::Stopped;
    for (slong j = 0; j < k; ++j) {
      fmpz_mul(t.get(), prev.get(), fmpz_mat_entry(m.get(), i, n + j));
      for (slong l = i + 1; l < n; ++l)
        fmpz_submul(t.get(), fmpz_mat_entry(m.get(), i, l), fmpz_mat_entry(scaled.get(), l, j));
      fmpz_divexact(fmpz_mat_entry(scaled.get(), i, j), t.get(), fmpz_mat_entry(m.get(), i, i));
    }
  }
  for (slong i = 0; i < n; ++i) {
    if (!checkpoint_or_park()) return QMatSolve::Stopped;
    for (slong j = 0; j < k; ++j) fmpq_set_fmpz_frac(fmpq_mat_entry(x, i, j), fmpz_mat_entry(scaled.get(), i, j), prev.get());
  }
  return QMatSolve::Solved;
}

}  // namespace

QMatSolve qmat_solve_stepped(fmpq_mat_struct* x, const fmpq_mat_struct* aq, const fmpq_mat_struct* bq) {
  const slong n = fmpq_mat_nrows(aq), k = fmpq_mat_ncols(bq);
  if (n == 0 || k == 0) {
    fmpq_mat_zero(x);
    return QMatSolve::Solved;
  }
  // The integer system, row i of a and b multiplied by the lcm of its denominators.
  FlintMat a(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
  FlintMat b(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  {
    FlintInt l, t;
    for (slong i = 0; i < n; ++i) {
      if (!checkpoint_or_park()) return QMatSolve::Stopped;
      fmpz_one(l.get());
      for (slong j = 0; j < n; ++j) fmpz_lcm(l.get(), l.get(), fmpq_mat_entry_den(aq, i, j));
      for (slong j = 0; j < k; ++j) fmpz_lcm(l.get(), l.get(), fmpq_mat_entry_den(bq, i, j));
      qmat_row_numerators(a.get(), aq, i, l.get(), t.get());
      qmat_row_numerators(b.get(), bq, i, l.get(), t.get());
    }
  }
  // Up to order 15 the elimination is the faster way, as FLINT finds.
  if (n <= 15) return qmat_solve_fraction_free(x, a.get(), b.get());
  if (!checkpoint_or_park()) return QMatSolve::Stopped;
  // |numerators| ≤ N and denominators ≤ D (Cramer and Hadamard): a power of p past 2·max(N, D)²
  // determines every entry.
  FlintInt nbound, dbound, bound;
  fmpz_mat_solve_bound(nbound.get(), dbound.get(), a.get(), b.get());
  // A prime modulo which a is invertible, and the inverse: an elimination of n³ word operations
  // per prime tried (none left when a is singular).
  QMatModImage ainv(n, n, 2);
  const ulong p = fmpz_mat_find_good_prime_and_invert(ainv.get(), a.get(), dbound.get());
  if (p == 0) return QMatSolve::Singular;
  fmpz_set(bound.get(), fmpz_cmpabs(nbound.get(), dbound.get()) < 0 ? dbound.get() : nbound.get());
  fmpz_mul(bound.get(), bound.get(), bound.get());
  fmpz_mul_2exp(bound.get(), bound.get(), 1);
  FlintMat lifted(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintMat d(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintMat ay(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintMat yz(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  fmpz_mat_set(d.get(), b.get());
  QMatModImage d_mod(n, k, p), y(n, k, p);
  FlintInt ppow, common;
  fmpz_one(ppow.get());
  bool stopped = false;
  // Lifting step i gives a·lifted ≡ b (mod p^i); the reconstruction is tried at i = 1, 2, 3, 5,
  // 8, …, each time about 1.4 times the last.
  slong i = 1, next_test = 1;
  for (;;) {
    if (!checkpoint_or_park()) return QMatSolve::Stopped;
    // y = a⁻¹·d mod p, lifted += y·p^(i−1), d = (d − a·y)/p.
    fmpz_mat_get_nmod_mat(d_mod.get(), d.get());
    nmod_mat_mul(y.get(), ainv.get(), d_mod.get());
    fmpz_mat_scalar_addmul_nmod_mat_fmpz(lifted.get(), y.get(), ppow.get());
    fmpz_mul_ui(ppow.get(), ppow.get(), p);
    if (fmpz_cmp(ppow.get(), bound.get()) > 0) break;
    if (i == next_test) {
      next_test = static_cast<slong>(static_cast<double>(i) * 1.4) + 1;
      if (qmat_reconstruct(x, common.get(), lifted.get(), ppow.get(), &stopped) &&
          qmat_satisfies(x, common.get(), a.get(), b.get(), &stopped))
        return QMatSolve::Solved;
      if (stopped) return QMatSolve::Stopped;
    }
    ++i;
    // a·y exactly: the digits y are words, so the product is n²·k multiplications of an entry
    // of a by a word.
    fmpz_mat_set_nmod_mat_unsigned(yz.get(), y.get());
    fmpz_mat_mul(ay.get(), a.get(), yz.get());
    fmpz_mat_sub(d.get(), d.get(), ay.get());
    fmpz_mat_scalar_divexact_ui(d.get(), d.get(), p);
  }
  // Past the bound the reconstruction is the solution.
  if (qmat_reconstruct(x, common.get(), lifted.get(), ppow.get(), &stopped)) return QMatSolve::Solved;
  return stopped ? QMatSolve::Stopped : QMatSolve::Singular;
}

}  // namespace talvoro
