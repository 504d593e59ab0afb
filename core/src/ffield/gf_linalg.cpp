// Exact linear algebra over GF(q): each operation frames a FLINT elimination (nmod_mat for a
// prime field, fq_nmod_mat for an extension), in one call where it is short and in steps where it
// is long (gf_elim.cpp): the matrices it checks and allocates, how results are unpacked into
// elements, and the errors.
#include <algorithm>
#include <limits>
#include <optional>

#include <flint/fq_nmod_poly.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>

#include "budget/budget.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/gf_matrix_flint.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

std::expected<void, FiniteFieldError> gfla_check(const FiniteField& f, std::initializer_list<GfShape> shapes) {
  return check_gf_matrix_alloc(f.degree(), std::span(shapes.begin(), shapes.size()));
}

// The time of one elimination on an m×n matrix (with w columns carried along), per unit of
// m·w·min(m, n), measured with FLINT 3.6 on a current core (least of two, 60 to 400 rows, primes
// 2, 101, 65537, 2^31 − 1 and 2^61 − 1, degrees 1, 2, 4 and 8) and set at about the slow end of
// what was measured. Over a prime p of b bits the unit grows with b: an LU decomposition (rank,
// determinant, nullspace, solve) 0.3·(1 + b/64) ns, an inverse or a reduced echelon form with its
// transform 1.2·(1 + b/64), a characteristic polynomial 2·(1 + b/64). Over GF(p^k) an
// elimination's unit is (k + 2)·(1 + b/64)·(1 + 40/min(m, n)) times 4.5 ns (LU) or 16 ns
// (inverse), small matrices paying more per unit for each entry's arithmetic; a characteristic
// polynomial 6·(k + 2)² ns. The estimate only chooses the route: from half a millisecond the
// elimination goes in steps (gf_elim.cpp), each a few milliseconds of FLINT's own pieces with a
// checkpoint between two, which the budget stops like any polled work; below, FLINT's one call.
struct GflaCost {
  double prime;            // ns a unit over a prime field, times 1 + b/64
  double extension;        // ns a unit times (k + 2)·(1 + b/64)·(1 + 40/min(m, n)), or
  double extension_square; // ns a unit times (k + 2)² where `extension` is 0
};
constexpr GflaCost kGflaLu{0.3, 4.5, 0.0};
constexpr GflaCost kGflaInverse{1.2, 16.0, 0.0};
constexpr GflaCost kGflaCharpoly{2.0, 0.0, 6.0};

double gfla_nanoseconds(const FiniteField& f, GflaCost cost, std::uint64_t m, std::uint64_t n, std::uint64_t w) {
  const std::uint64_t k = f.degree();
  const double size = 1.0 + static_cast<double>(64 - __builtin_clzll(f.characteristic() | 1)) / 64.0;
  const double square = static_cast<double>(k + 2) * static_cast<double>(k + 2);
  const double side = static_cast<double>(std::max<std::uint64_t>(std::min(m, n), 1));
  const double unit = k == 1                 ? cost.prime * size
                      : cost.extension > 0.0 ? cost.extension * static_cast<double>(k + 2) * size * (1.0 + 40.0 / side)
                                             : cost.extension_square * square;
  return unit * static_cast<double>(m) * static_cast<double>(w) * static_cast<double>(std::min(m, n));
}

// Whether the elimination goes in steps; then a checkpoint first (cancellation, the budget's
// steps and clock).
std::expected<bool, FiniteFieldError> gfla_in_steps(const FiniteField& f, GflaCost cost, std::uint64_t m,
                                                    std::uint64_t n, std::uint64_t w) {
  if (gfla_nanoseconds(f, cost, m, n, w) < 5e5) return false;
  pending_budget_error_slot().reset();
  if (!checkpoint_or_park()) return std::unexpected(FiniteFieldError::DimensionTooLarge{m, n});
  return true;
}

FiniteFieldError gfla_stopped(std::uint64_t m, std::uint64_t n) { return FiniteFieldError::DimensionTooLarge{m, n}; }

// An owned fq_nmod_poly over the context of a field the caller keeps alive.
class GflaFqPoly {
 public:
  explicit GflaFqPoly(fq_nmod_ctx_struct* ctx) : ctx_(ctx) { fq_nmod_poly_init(v_, ctx_); }
  ~GflaFqPoly() { fq_nmod_poly_clear(v_, ctx_); }
  GflaFqPoly(const GflaFqPoly&) = delete;
  GflaFqPoly& operator=(const GflaFqPoly&) = delete;
  fq_nmod_poly_struct* get() noexcept { return v_; }

 private:
  fq_nmod_ctx_struct* ctx_;
  fq_nmod_poly_t v_;
};

// Whether a permutation is odd, from its cycles.
bool gfla_odd(const std::vector<slong>& perm) {
  std::vector<bool> seen(perm.size(), false);
  bool odd = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) continue;
    std::size_t len = 0;
    for (std::size_t j = i; !seen[j]; j = static_cast<std::size_t>(perm[j])) {
      seen[j] = true;
      ++len;
    }
    if (len % 2 == 0) odd = !odd;
  }
  return odd;
}

// det(A) from P·A = L·U: sign(P)·Π U_ii.
GfElem gfla_lu_determinant(const GfMatrix& lu, const std::vector<slong>& perm) {
  const FiniteField& f = lu.field();
  const auto n = static_cast<slong>(lu.rows());
  const bool odd = gfla_odd(perm);
  if (!lu.storage().ext) {
    const nmod_mat_struct* a = lu.storage().prime();
    ulong d = 1 % a->mod.n;
    for (slong i = 0; i < n; ++i) d = nmod_mul(d, nmod_mat_entry(a, i, i), a->mod);
    if (odd) d = nmod_neg(d, a->mod);
    return d == 0 ? GfElem{} : GfElem{d};
  }
  fq_nmod_ctx_struct* ctx = lu.storage().ctx();
  FqElem d(f);
  fq_nmod_one(d.get(), ctx);
  for (slong i = 0; i < n; ++i) fq_nmod_mul(d.get(), d.get(), fq_nmod_mat_entry(lu.storage().ext_ref(), i, i), ctx);
  if (odd) fq_nmod_neg(d.get(), d.get(), ctx);
  return fq_get_coords(d.get(), f.characteristic(), f.degree(), "a reduced element has degree < k");
}

// dst[i][j0 + j] = src[i][c0 + j] for the rows of src and `cols` columns.
void gfla_copy_block(GfMatrix& dst, std::uint64_t j0, const GfMatrix& src, std::uint64_t c0, std::uint64_t cols) {
  const auto rows = static_cast<slong>(src.rows());
  for (slong i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < cols; ++j) {
      const auto dj = static_cast<slong>(j0 + j), sj = static_cast<slong>(c0 + j);
      if (dst.storage().ext)
        fq_nmod_set(fq_nmod_mat_entry(dst.storage().ext_mut(), i, dj), fq_nmod_mat_entry(src.storage().ext_ref(), i, sj),
                    src.storage().ctx());
      else
        nmod_mat_set_entry(dst.storage().prime_mut(), i, dj, nmod_mat_get_entry(src.storage().prime(), i, sj));
    }
}

// [A | B] of two matrices of as many rows.
GfMatrix gfla_beside(const GfMatrix& a, const GfMatrix& b) {
  GfMatrix w = GfMatrix::new_zeroed(a.field(), a.rows(), a.cols() + b.cols());
  gfla_copy_block(w, 0, a, 0, a.cols());
  gfla_copy_block(w, a.cols(), b, 0, b.cols());
  return w;
}

// The reduced row echelon form of w (consumed), its rank and pivots, in steps; false at a stop.
bool gfla_rref_steps(GfMatrix& w, GfMatrix& reduced, GfEchelon& e) {
  if (!gf_echelon_steps(w, GfEchelonGoal::Echelon, e)) return false;
  reduced = GfMatrix::new_zeroed(w.field(), w.rows(), w.cols());
  return gf_reduce_steps(reduced, w, e);
}

// A⁻¹ of a square a in steps: nothing when a is singular; false at a stop.
bool gfla_inverse_steps(const GfMatrix& a, std::optional<GfMatrix>& inverse) {
  GfMatrix lu = a.clone();
  GfEchelon e;
  if (!gf_echelon_steps(lu, GfEchelonGoal::Inverse, e)) return false;
  if (!e.full) return true;
  inverse = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
  return gf_inverse_steps(*inverse, lu, e);
}

}  // namespace

std::expected<std::uint64_t, FiniteFieldError> GfMatrix::rank() const {
  const std::uint64_t m = rows(), n = cols();
  auto steps = gfla_in_steps(field_, kGflaLu, m, n, n);
  if (!steps) return std::unexpected(steps.error());
  if (*steps) {
    if (auto ok = gfla_check(field_, {{m, n}}); !ok) return std::unexpected(ok.error());
    GfMatrix work = clone();
    GfEchelon e;
    if (!gf_echelon_steps(work, GfEchelonGoal::Rank, e)) return std::unexpected(gfla_stopped(m, n));
    return e.rank;
  }
  const slong r = storage_->ext ? fq_nmod_mat_rank(storage_->fq, storage_->ctx()) : nmod_mat_rank(storage_->nmod);
  return r < 0 ? 0 : static_cast<std::uint64_t>(r);
}

std::expected<GfRref, FiniteFieldError> GfMatrix::rref() const {
  const std::uint64_t m = rows(), n = cols();
  std::uint64_t w = 0;
  if (__builtin_add_overflow(m, n, &w)) return std::unexpected(FiniteFieldError::DimensionTooLarge{m, n});
  if (auto ok = gfla_check(field_, {{m, w}, {m, w}, {m, n}, {m, m}}); !ok) return std::unexpected(ok.error());
  auto steps = gfla_in_steps(field_, kGflaInverse, m, n, w);
  if (!steps) return std::unexpected(steps.error());
  const auto sm0 = static_cast<slong>(m), sn0 = static_cast<slong>(n);

  // With full row rank the transform is unique (U·A_P = I on the pivot columns P), so it is
  // found by one inversion: of A itself when A is square and invertible (R = I), else of A_P
  // after the echelon form of A. Only a rank-deficient A needs the elimination of [A | I].
  if (*steps) {
    if (m == n && m > 0) {
      std::optional<GfMatrix> x;
      if (!gfla_inverse_steps(*this, x)) return std::unexpected(gfla_stopped(m, n));
      if (x) {
        std::vector<std::uint64_t> pivots(n);
        for (std::uint64_t i = 0; i < n; ++i) pivots[i] = i;
        auto id = identity(field_, n);
        return GfRref{std::move(*id), std::move(*x), std::move(pivots), n};
      }
    }
    if (m > 0 && n > 0) {
      GfMatrix work = clone(), reduced = new_zeroed(field_, 0, 0);
      GfEchelon e;
      if (!gfla_rref_steps(work, reduced, e)) return std::unexpected(gfla_stopped(m, n));
      if (e.rank == m) {
        GfMatrix ap = new_zeroed(field_, m, m);
        for (std::uint64_t k = 0; k < m; ++k) gfla_copy_block(ap, k, *this, e.pivots[k], 1);
        std::optional<GfMatrix> x;
        if (!gfla_inverse_steps(ap, x)) return std::unexpected(gfla_stopped(m, n));
        if (!x) fatal("the pivot columns of a full-rank echelon form are independent");
        return GfRref{std::move(reduced), std::move(*x), std::move(e.pivots), m};
      }
    }
    // [A | I] in reduced echelon form is [R | U] with U·A = R.
    auto id = identity(field_, m);
    GfMatrix work = gfla_beside(*this, *id), reduced = new_zeroed(field_, 0, 0);
    GfEchelon e;
    if (!gfla_rref_steps(work, reduced, e)) return std::unexpected(gfla_stopped(m, n));
    GfMatrix r = new_zeroed(field_, m, n), u = new_zeroed(field_, m, m);
    gfla_copy_block(r, 0, reduced, 0, n);
    gfla_copy_block(u, 0, reduced, n, m);
    std::vector<std::uint64_t> pivots;
    for (std::uint64_t j : e.pivots)
      if (j < n) pivots.push_back(j);
    const std::uint64_t rank = pivots.size();
    return GfRref{std::move(r), std::move(u), std::move(pivots), rank};
  }

  if (m == n && m > 0) {
    GfMatrix x = new_zeroed(field_, n, n);
    const int ok = storage_->ext
                       ? fq_nmod_mat_inv(x.storage().ext_mut(), const_cast<fq_nmod_mat_struct*>(storage_->fq), storage_->ctx())
                       : nmod_mat_inv(x.storage().prime_mut(), storage_->nmod);
    if (ok != 0) {
      std::vector<std::uint64_t> pivots(n);
      for (std::uint64_t i = 0; i < n; ++i) pivots[i] = i;
      auto id = identity(field_, n);
      return GfRref{std::move(*id), std::move(x), std::move(pivots), n};
    }
  }
  if (m > 0 && n > 0) {
    GfMatrix echelon = clone();
    slong rk = 0;
    if (storage_->ext) {
      GfMatrix red = new_zeroed(field_, m, n);
      rk = fq_nmod_mat_rref(red.storage().ext_mut(), echelon.storage().ext_ref(), storage_->ctx());
      echelon = std::move(red);
    } else {
      rk = nmod_mat_rref(echelon.storage().prime_mut());
    }
    if (rk == sm0) {
      std::vector<std::uint64_t> pivots;
      for (slong i = 0; i < sm0; ++i)
        for (slong j = 0; j < sn0; ++j) {
          const bool nz = storage_->ext
                              ? !fq_nmod_is_zero(fq_nmod_mat_entry(echelon.storage().ext_ref(), i, j), storage_->ctx())
                              : nmod_mat_get_entry(echelon.storage().prime(), i, j) != 0;
          if (nz) {
            pivots.push_back(static_cast<std::uint64_t>(j));
            break;
          }
        }
      GfMatrix ap = new_zeroed(field_, m, m), x = new_zeroed(field_, m, m);
      for (std::uint64_t k = 0; k < m; ++k) gfla_copy_block(ap, k, *this, pivots[k], 1);
      const int ok = storage_->ext ? fq_nmod_mat_inv(x.storage().ext_mut(), ap.storage().ext_mut(), storage_->ctx())
                                   : nmod_mat_inv(x.storage().prime_mut(), ap.storage().prime());
      if (ok == 0) fatal("the pivot columns of a full-rank echelon form are independent");
      return GfRref{std::move(echelon), std::move(x), std::move(pivots), m};
    }
  }

  // W = [A | I]: its reduced echelon form is [R | U] with U·A = R.
  auto id = identity(field_, m);
  GfMatrix work = gfla_beside(*this, *id);
  GfMatrix r = new_zeroed(field_, m, n), u = new_zeroed(field_, m, m);
  if (storage_->ext) {
    GfMatrix reduced = new_zeroed(field_, m, w);
    fq_nmod_mat_rref(reduced.storage().ext_mut(), work.storage().ext_ref(), storage_->ctx());
    work = std::move(reduced);
  } else {
    nmod_mat_rref(work.storage().prime_mut());
  }
  gfla_copy_block(r, 0, work, 0, n);
  gfla_copy_block(u, 0, work, n, m);
  std::vector<std::uint64_t> pivots;
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      if (r.storage().ext ? !fq_nmod_is_zero(fq_nmod_mat_entry(r.storage().ext_ref(), static_cast<slong>(i), static_cast<slong>(j)), storage_->ctx())
                          : nmod_mat_get_entry(r.storage().prime(), static_cast<slong>(i), static_cast<slong>(j)) != 0) {
        pivots.push_back(j);
        break;
      }
  const std::uint64_t rank = pivots.size();
  return GfRref{std::move(r), std::move(u), std::move(pivots), rank};
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::solve(const GfMatrix& b) const {
  if (auto ok = check_same_field(field_, b.field_); !ok) return std::unexpected(ok.error());
  const std::uint64_t m = rows(), n = cols(), s = b.cols();
  if (m != b.rows()) return std::unexpected(FiniteFieldError::DimensionMismatch{"solve", m, n, b.rows(), s});
  std::uint64_t ns = 0;
  if (__builtin_add_overflow(n, s, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  if (auto ok = gfla_check(field_, {{n, s}, {m, ns}, {m, ns}}); !ok) return std::unexpected(ok.error());
  auto steps = gfla_in_steps(field_, kGflaLu, m, n, ns);
  if (!steps) return std::unexpected(steps.error());
  if (storage_->ext != b.storage_->ext) fatal("equal fields imply equal representations");
  GfMatrix x = new_zeroed(field_, n, s);
  if (*steps) {
    // [A | B] in reduced echelon form: consistent when no pivot falls in B, and then the solution
    // whose free unknowns are 0 stands in B's columns of the pivot rows.
    GfMatrix work = gfla_beside(*this, b), reduced = new_zeroed(field_, 0, 0);
    GfEchelon e;
    if (!gfla_rref_steps(work, reduced, e)) return std::unexpected(gfla_stopped(m, n));
    if (!e.pivots.empty() && e.pivots.back() >= n) return std::unexpected(FiniteFieldError::Inconsistent{});
    for (std::uint64_t i = 0; i < e.rank; ++i) {
      const auto xi = static_cast<slong>(e.pivots[i]), ri = static_cast<slong>(i);
      for (std::uint64_t j = 0; j < s; ++j) {
        const auto xj = static_cast<slong>(j), rj = static_cast<slong>(n + j);
        if (storage_->ext)
          fq_nmod_set(fq_nmod_mat_entry(x.storage_->ext_mut(), xi, xj),
                      fq_nmod_mat_entry(reduced.storage_->ext_ref(), ri, rj), storage_->ctx());
        else
          nmod_mat_set_entry(x.storage_->prime_mut(), xi, xj, nmod_mat_get_entry(reduced.storage_->prime(), ri, rj));
      }
    }
    return x;
  }
  const int found = storage_->ext
                        ? fq_nmod_mat_can_solve(x.storage_->ext_mut(), storage_->fq, b.storage_->fq, storage_->ctx())
                        : nmod_mat_can_solve(x.storage_->prime_mut(), storage_->nmod, b.storage_->nmod);
  if (found == 0) return std::unexpected(FiniteFieldError::Inconsistent{});
  return x;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::inverse() const {
  const std::uint64_t m = rows(), n = cols();
  if (m != n) return std::unexpected(FiniteFieldError::NotSquare{"inverse", m, n});
  if (auto ok = gfla_check(field_, {{n, n}, {n, n}}); !ok) return std::unexpected(ok.error());
  auto steps = gfla_in_steps(field_, kGflaInverse, n, n, n);
  if (!steps) return std::unexpected(steps.error());
  if (*steps) {
    std::optional<GfMatrix> x;
    if (!gfla_inverse_steps(*this, x)) return std::unexpected(gfla_stopped(n, n));
    if (!x) return std::unexpected(FiniteFieldError::Singular{n, n});
    return std::move(*x);
  }
  GfMatrix x = new_zeroed(field_, n, n);
  int ok = 0;
  if (storage_->ext) {
    // fq_nmod_mat_inv takes its input as writable but only reads it.
    ok = fq_nmod_mat_inv(x.storage_->ext_mut(), const_cast<fq_nmod_mat_struct*>(storage_->fq), storage_->ctx());
  } else {
    ok = nmod_mat_inv(x.storage_->prime_mut(), storage_->nmod);
  }
  if (ok == 0) return std::unexpected(FiniteFieldError::Singular{n, n});
  return x;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::nullspace() const {
  const std::uint64_t m = rows(), n = cols();
  if (auto ok = n == 0 ? gfla_check(field_, {{0, 0}, {0, 0}, {0, 0}}) : gfla_check(field_, {{m, n}, {m, n}, {n, n}});
      !ok)
    return std::unexpected(ok.error());
  if (n == 0) return new_zeroed(field_, 0, 0);
  auto steps = gfla_in_steps(field_, kGflaLu, m, n, n);
  if (!steps) return std::unexpected(steps.error());
  // FLINT writes the kernel into an n×n matrix, which is then copied out: past 256 columns the
  // kernel is made here, in steps, into its n×d matrix alone.
  if (*steps || n >= 256) {
    // The kernel from the reduced echelon form R: for each column j without a pivot, the vector
    // with 1 at j and −R[i][j] at the pivot column of each row i (FLINT's basis).
    pending_budget_error_slot().reset();
    GfEchelon e;
    GfMatrix reduced = new_zeroed(field_, 0, 0);
    if (m > 0) {
      GfMatrix work = clone();
      if (!gfla_rref_steps(work, reduced, e)) return std::unexpected(gfla_stopped(m, n));
    }
    std::vector<char> pivot(n, 0);
    for (std::uint64_t j : e.pivots) pivot[j] = 1;
    const std::uint64_t nullity = n - e.rank;
    if (auto fill = check_gf_entry_work(field_, n, nullity); !fill) return std::unexpected(fill.error());
    GfMatrix out = new_zeroed(field_, n, nullity);
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
      if (pivot[j]) continue;
      if (k % 64 == 63 && !checkpoint_or_park()) return std::unexpected(gfla_stopped(m, n));
      const auto sk = static_cast<slong>(k), sj = static_cast<slong>(j);
      if (storage_->ext) {
        fq_nmod_one(fq_nmod_mat_entry(out.storage_->ext_mut(), sj, sk), storage_->ctx());
        for (std::uint64_t i = 0; i < e.rank; ++i)
          fq_nmod_neg(fq_nmod_mat_entry(out.storage_->ext_mut(), static_cast<slong>(e.pivots[i]), sk),
                      fq_nmod_mat_entry(reduced.storage_->ext_ref(), static_cast<slong>(i), sj), storage_->ctx());
      } else {
        const nmod_t mod = storage_->nmod->mod;
        nmod_mat_set_entry(out.storage_->prime_mut(), sj, sk, 1);
        for (std::uint64_t i = 0; i < e.rank; ++i)
          nmod_mat_set_entry(out.storage_->prime_mut(), static_cast<slong>(e.pivots[i]), sk,
                             nmod_neg(nmod_mat_get_entry(reduced.storage_->prime(), static_cast<slong>(i), sj), mod));
      }
      ++k;
    }
    return out;
  }
  GfMatrix x = new_zeroed(field_, n, n);
  slong d = storage_->ext ? fq_nmod_mat_nullspace(x.storage_->ext_mut(), storage_->fq, storage_->ctx())
                          : nmod_mat_nullspace(x.storage_->prime_mut(), storage_->nmod);
  if (d < 0) d = 0;
  const auto dd = static_cast<std::uint64_t>(d);
  GfMatrix out = new_zeroed(field_, n, dd);
  NmodPoly tmp(field_.characteristic());
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < dd; ++j) set_entry_raw(out, i, j, x.entry_raw(i, j), tmp);
  return out;
}

std::expected<std::vector<GfElem>, FiniteFieldError> GfMatrix::charpoly() const {
  const std::uint64_t m = rows(), n = cols();
  if (m != n) return std::unexpected(FiniteFieldError::NotSquare{"charpoly", m, n});
  const std::uint64_t p = field_.characteristic(), k = field_.degree();
  auto steps = gfla_in_steps(field_, kGflaCharpoly, n, n, n);
  if (!steps) return std::unexpected(steps.error());
  std::vector<GfElem> out;
  if (*steps) {
    if (auto ok = gfla_check(field_, {{n, n}}); !ok) return std::unexpected(ok.error());
    GfMatrix work = clone();
    if (!gf_charpoly_steps(work, out)) return std::unexpected(gfla_stopped(n, n));
    return out;
  }
  if (!storage_->ext) {
    NmodPoly cp(p);
    nmod_mat_charpoly(cp.get(), storage_->nmod);
    const slong deg = nmod_poly_degree(cp.get());
    for (slong i = 0; i <= deg; ++i) {
      const std::uint64_t c = nmod_poly_get_coeff_ui(cp.get(), i) % p;
      out.push_back(c == 0 ? GfElem{} : GfElem{c});
    }
    return out;
  }
  fq_nmod_ctx_struct* ctx = storage_->ctx();
  GflaFqPoly cp(ctx);
  fq_nmod_mat_charpoly(cp.get(), storage_->fq, ctx);
  FqElem c(field_);
  const slong len = fq_nmod_poly_length(cp.get(), ctx);
  for (slong i = 0; i < len; ++i) {
    fq_nmod_poly_get_coeff(c.get(), cp.get(), i, ctx);
    out.push_back(fq_get_coords(c.get(), p, k, "a reduced element has degree < k"));
  }
  return out;
}

std::expected<GfElem, FiniteFieldError> GfMatrix::determinant() const {
  const std::uint64_t m = rows(), n = cols();
  if (m != n) return std::unexpected(FiniteFieldError::NotSquare{"determinant", m, n});
  if (n == 0) return GfElem{1};
  const std::uint64_t p = field_.characteristic();
  auto steps = gfla_in_steps(field_, kGflaLu, n, n, n);
  if (!steps) return std::unexpected(steps.error());
  if (*steps) {
    if (auto ok = gfla_check(field_, {{n, n}}); !ok) return std::unexpected(ok.error());
    GfMatrix lu = clone();
    GfEchelon e;
    if (!gf_echelon_steps(lu, GfEchelonGoal::Determinant, e)) return std::unexpected(gfla_stopped(n, n));
    if (!e.full) return GfElem{};
    return gfla_lu_determinant(lu, e.perm);
  }
  if (!storage_->ext) {
    const std::uint64_t d = nmod_mat_det(storage_->nmod) % p;
    return d == 0 ? GfElem{} : GfElem{d};
  }
  // det(A) = (−1)^n · c_0 for the characteristic polynomial det(x·I − A); the same value comes
  // from an LU decomposition P·A = L·U as sign(P)·Π U_ii, at the cost of one elimination
  // instead of a characteristic polynomial.
  GfMatrix lu = clone();
  std::vector<slong> perm(static_cast<std::size_t>(n));
  const slong rank = fq_nmod_mat_lu(perm.data(), lu.storage().ext_mut(), 0, storage_->ctx());
  if (rank < static_cast<slong>(n)) return GfElem{};
  return gfla_lu_determinant(lu, perm);
}

}  // namespace talvoro
