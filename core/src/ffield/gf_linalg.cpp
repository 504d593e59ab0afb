// Exact linear algebra over GF(q): each operation frames one FLINT elimination (nmod_mat for a
// prime field, fq_nmod_mat for an extension): the matrices it checks and allocates, how results
// are unpacked into elements, and the errors.
#include <algorithm>
#include <limits>

#include <flint/fq_nmod_poly.h>
#include <flint/nmod_poly.h>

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
// (inverse), small matrices paying more per unit for each entry's arithmetic (an inverse of
// 120 × 120 over GF((2^31 − 1)^2) takes 150 ms, where (k + 2)² times 0.6 ns put it at 17 ms and
// let it run 130 ms past a budget of 20 ms); a characteristic polynomial 6·(k + 2)² ns.
struct GflaCost {
  double prime;            // ns a unit over a prime field, times 1 + b/64
  double extension;        // ns a unit times (k + 2)·(1 + b/64)·(1 + 40/min(m, n)), or
  double extension_square; // ns a unit times (k + 2)² where `extension` is 0
};
constexpr GflaCost kGflaLu{0.3, 4.5, 0.0};
constexpr GflaCost kGflaInverse{1.2, 16.0, 0.0};
constexpr GflaCost kGflaCharpoly{2.0, 0.0, 6.0};

std::expected<bool, FiniteFieldError> gfla_work(const FiniteField& f, GflaCost cost, std::uint64_t m, std::uint64_t n,
                                                std::uint64_t w) {
  const std::uint64_t k = f.degree();
  const double size = 1.0 + static_cast<double>(64 - __builtin_clzll(f.characteristic() | 1)) / 64.0;
  const double square = static_cast<double>(k + 2) * static_cast<double>(k + 2);
  const double side = static_cast<double>(std::max<std::uint64_t>(std::min(m, n), 1));
  const double unit = k == 1                 ? cost.prime * size
                      : cost.extension > 0.0 ? cost.extension * static_cast<double>(k + 2) * size * (1.0 + 40.0 / side)
                                             : cost.extension_square * square;
  // (check_gf_work takes the unit of an extension field per (k + 2)²)
  return check_gf_work(k, unit, unit / square, m, w, std::min(m, n));
}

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

}  // namespace

std::expected<std::uint64_t, FiniteFieldError> GfMatrix::rank() const {
  auto large = gfla_work(field_, kGflaLu, rows(), cols(), cols());
  if (!large) return std::unexpected(large.error());
  const slong r = storage_->ext ? fq_nmod_mat_rank(storage_->fq, storage_->ctx()) : nmod_mat_rank(storage_->nmod);
  if (auto done = gf_work_done(*large, rows(), cols()); !done) return std::unexpected(done.error());
  return r < 0 ? 0 : static_cast<std::uint64_t>(r);
}

std::expected<GfRref, FiniteFieldError> GfMatrix::rref() const {
  const std::uint64_t m = rows(), n = cols();
  std::uint64_t w = 0;
  if (__builtin_add_overflow(m, n, &w)) return std::unexpected(FiniteFieldError::DimensionTooLarge{m, n});
  if (auto ok = gfla_check(field_, {{m, w}, {m, w}, {m, n}, {m, m}}); !ok) return std::unexpected(ok.error());
  auto large = gfla_work(field_, kGflaInverse, m, n, w);
  if (!large) return std::unexpected(large.error());
  auto stopped = [&] { return gf_work_done(*large, m, n); };

  // With full row rank the transform is unique (U·A_P = I on the pivot columns P), so it is
  // found by one inversion: of A itself when A is square and invertible (R = I), else of A_P
  // after the echelon form of A. Only a rank-deficient A needs the elimination of [A | I].
  const auto sm0 = static_cast<slong>(m), sn0 = static_cast<slong>(n);
  if (m == n && m > 0) {
    GfMatrix x = new_zeroed(field_, n, n);
    const int ok = storage_->ext
                       ? fq_nmod_mat_inv(x.storage().ext_mut(), const_cast<fq_nmod_mat_struct*>(storage_->fq), storage_->ctx())
                       : nmod_mat_inv(x.storage().prime_mut(), storage_->nmod);
    if (ok != 0) {
      std::vector<std::uint64_t> pivots(n);
      for (std::uint64_t i = 0; i < n; ++i) pivots[i] = i;
      auto id = identity(field_, n);
      if (auto done = stopped(); !done) return std::unexpected(done.error());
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
      for (slong i = 0; i < sm0; ++i)
        for (slong k = 0; k < sm0; ++k) {
          const auto j = static_cast<slong>(pivots[static_cast<std::size_t>(k)]);
          if (storage_->ext)
            fq_nmod_set(fq_nmod_mat_entry(ap.storage().ext_mut(), i, k), fq_nmod_mat_entry(storage_->fq, i, j),
                        storage_->ctx());
          else
            nmod_mat_set_entry(ap.storage().prime_mut(), i, k, nmod_mat_get_entry(storage_->nmod, i, j));
        }
      const int ok = storage_->ext ? fq_nmod_mat_inv(x.storage().ext_mut(), ap.storage().ext_mut(), storage_->ctx())
                                   : nmod_mat_inv(x.storage().prime_mut(), ap.storage().prime());
      if (ok == 0) fatal("the pivot columns of a full-rank echelon form are independent");
      if (auto done = stopped(); !done) return std::unexpected(done.error());
      return GfRref{std::move(echelon), std::move(x), std::move(pivots), m};
    }
  }

  // W = [A | I]: its reduced echelon form is [R | U] with U·A = R. Entries move between the
  // FLINT matrices directly, without passing through element vectors.
  GfMatrix work = new_zeroed(field_, m, w);
  GfMatrix r = new_zeroed(field_, m, n), u = new_zeroed(field_, m, m);
  const auto sm = static_cast<slong>(m), sn = static_cast<slong>(n);
  if (storage_->ext) {
    fq_nmod_ctx_struct* ctx = storage_->ctx();
    fq_nmod_mat_struct* wm = work.storage().ext_mut();
    for (slong i = 0; i < sm; ++i) {
      for (slong j = 0; j < sn; ++j) fq_nmod_set(fq_nmod_mat_entry(wm, i, j), fq_nmod_mat_entry(storage_->fq, i, j), ctx);
      fq_nmod_one(fq_nmod_mat_entry(wm, i, sn + i), ctx);
    }
    GfMatrix reduced = new_zeroed(field_, m, w);
    fq_nmod_mat_rref(reduced.storage().ext_mut(), wm, ctx);
    const fq_nmod_mat_struct* red = reduced.storage().ext_ref();
    for (slong i = 0; i < sm; ++i) {
      for (slong j = 0; j < sn; ++j) fq_nmod_set(fq_nmod_mat_entry(r.storage().ext_mut(), i, j), fq_nmod_mat_entry(red, i, j), ctx);
      for (slong j = 0; j < sm; ++j)
        fq_nmod_set(fq_nmod_mat_entry(u.storage().ext_mut(), i, j), fq_nmod_mat_entry(red, i, sn + j), ctx);
    }
  } else {
    nmod_mat_struct* wm = work.storage().prime_mut();
    for (slong i = 0; i < sm; ++i) {
      for (slong j = 0; j < sn; ++j) nmod_mat_set_entry(wm, i, j, nmod_mat_get_entry(storage_->nmod, i, j));
      nmod_mat_set_entry(wm, i, sn + i, 1);
    }
    nmod_mat_rref(wm);
    for (slong i = 0; i < sm; ++i) {
      for (slong j = 0; j < sn; ++j) nmod_mat_set_entry(r.storage().prime_mut(), i, j, nmod_mat_get_entry(wm, i, j));
      for (slong j = 0; j < sm; ++j) nmod_mat_set_entry(u.storage().prime_mut(), i, j, nmod_mat_get_entry(wm, i, sn + j));
    }
  }
  std::vector<std::uint64_t> pivots;
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      if (r.storage().ext ? !fq_nmod_is_zero(fq_nmod_mat_entry(r.storage().ext_ref(), static_cast<slong>(i), static_cast<slong>(j)), storage_->ctx())
                          : nmod_mat_get_entry(r.storage().prime(), static_cast<slong>(i), static_cast<slong>(j)) != 0) {
        pivots.push_back(j);
        break;
      }
  const std::uint64_t rank = pivots.size();
  if (auto done = stopped(); !done) return std::unexpected(done.error());
  return GfRref{std::move(r), std::move(u), std::move(pivots), rank};
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::solve(const GfMatrix& b) const {
  if (auto ok = check_same_field(field_, b.field_); !ok) return std::unexpected(ok.error());
  const std::uint64_t m = rows(), n = cols(), s = b.cols();
  if (m != b.rows()) return std::unexpected(FiniteFieldError::DimensionMismatch{"solve", m, n, b.rows(), s});
  std::uint64_t ns = 0;
  if (__builtin_add_overflow(n, s, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  if (auto ok = gfla_check(field_, {{n, s}, {m, ns}}); !ok) return std::unexpected(ok.error());
  auto large = gfla_work(field_, kGflaLu, m, n, ns);
  if (!large) return std::unexpected(large.error());
  GfMatrix x = new_zeroed(field_, n, s);
  if (storage_->ext != b.storage_->ext) fatal("equal fields imply equal representations");
  const int found = storage_->ext
                        ? fq_nmod_mat_can_solve(x.storage_->ext_mut(), storage_->fq, b.storage_->fq, storage_->ctx())
                        : nmod_mat_can_solve(x.storage_->prime_mut(), storage_->nmod, b.storage_->nmod);
  if (auto done = gf_work_done(*large, m, n); !done) return std::unexpected(done.error());
  if (found == 0) return std::unexpected(FiniteFieldError::Inconsistent{});
  return x;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::inverse() const {
  const std::uint64_t m = rows(), n = cols();
  if (m != n) return std::unexpected(FiniteFieldError::NotSquare{"inverse", m, n});
  if (auto ok = gfla_check(field_, {{n, n}, {n, n}}); !ok) return std::unexpected(ok.error());
  auto large = gfla_work(field_, kGflaInverse, n, n, n);
  if (!large) return std::unexpected(large.error());
  GfMatrix x = new_zeroed(field_, n, n);
  int ok = 0;
  if (storage_->ext) {
    // fq_nmod_mat_inv takes its input as writable but only reads it.
    ok = fq_nmod_mat_inv(x.storage_->ext_mut(), const_cast<fq_nmod_mat_struct*>(storage_->fq), storage_->ctx());
  } else {
    ok = nmod_mat_inv(x.storage_->prime_mut(), storage_->nmod);
  }
  if (auto done = gf_work_done(*large, n, n); !done) return std::unexpected(done.error());
  if (ok == 0) return std::unexpected(FiniteFieldError::Singular{n, n});
  return x;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::nullspace() const {
  const std::uint64_t n = cols();
  if (auto ok = n == 0 ? gfla_check(field_, {{0, 0}, {0, 0}, {0, 0}}) : gfla_check(field_, {{n, n}, {n, n}}); !ok)
    return std::unexpected(ok.error());
  if (n == 0) return new_zeroed(field_, 0, 0);
  auto large = gfla_work(field_, kGflaLu, rows(), n, n);
  if (!large) return std::unexpected(large.error());
  // FLINT writes the kernel into an n×n matrix, which is then copied out: work in n² even
  // for a matrix of few rows.
  auto fill = check_gf_entry_work(field_.degree(), n, n);
  if (!fill) return std::unexpected(fill.error());
  GfMatrix x = new_zeroed(field_, n, n);
  slong d = storage_->ext ? fq_nmod_mat_nullspace(x.storage_->ext_mut(), storage_->fq, storage_->ctx())
                          : nmod_mat_nullspace(x.storage_->prime_mut(), storage_->nmod);
  if (auto done = gf_work_done(*large || *fill, rows(), n); !done) return std::unexpected(done.error());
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
  auto large = gfla_work(field_, kGflaCharpoly, n, n, n);
  if (!large) return std::unexpected(large.error());
  std::vector<GfElem> out;
  if (!storage_->ext) {
    NmodPoly cp(p);
    nmod_mat_charpoly(cp.get(), storage_->nmod);
    if (auto done = gf_work_done(*large, n, n); !done) return std::unexpected(done.error());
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
  if (auto done = gf_work_done(*large, n, n); !done) return std::unexpected(done.error());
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
  const std::uint64_t p = field_.characteristic();
  auto large = gfla_work(field_, kGflaLu, n, n, n);
  if (!large) return std::unexpected(large.error());
  if (!storage_->ext) {
    const std::uint64_t d = nmod_mat_det(storage_->nmod) % p;
    if (auto done = gf_work_done(*large, n, n); !done) return std::unexpected(done.error());
    return d == 0 ? GfElem{} : GfElem{d};
  }
  // det(A) = (−1)^n · c_0 for the characteristic polynomial det(x·I − A); the same value comes
  // from an LU decomposition P·A = L·U as sign(P)·Π U_ii, at the cost of one elimination
  // instead of a characteristic polynomial.
  if (n == 0) return GfElem{1};
  fq_nmod_ctx_struct* ctx = storage_->ctx();
  GfMatrix lu = clone();
  std::vector<slong> perm(static_cast<std::size_t>(n));
  const slong rank = fq_nmod_mat_lu(perm.data(), lu.storage().ext_mut(), 0, ctx);
  if (auto done = gf_work_done(*large, n, n); !done) return std::unexpected(done.error());
  if (rank < static_cast<slong>(n)) return GfElem{};
  FqElem d(field_);
  fq_nmod_one(d.get(), ctx);
  for (slong i = 0; i < static_cast<slong>(n); ++i)
    fq_nmod_mul(d.get(), d.get(), fq_nmod_mat_entry(lu.storage().ext_ref(), i, i), ctx);
  // The parity of the row permutation, from its cycles.
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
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
  if (odd) fq_nmod_neg(d.get(), d.get(), ctx);
  return fq_get_coords(d.get(), p, field_.degree(), "a reduced element has degree < k");
}

}  // namespace talvoro
