#include "flint/nmod.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <flint/nmod_mat.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_vec.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/release.hpp"
#include "flint/flint_int.hpp"
#include "flint/nmod_steps.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// A polynomial's coefficients, taken whole from an NmodPoly (the struct moved in, not copied),
// freed by the release thread.
struct NmodPolyRelease final : PendingRelease {
  nmod_poly_struct p;
  explicit NmodPolyRelease(const nmod_poly_struct& taken) noexcept : p(taken) {}
  ~NmodPolyRelease() override { nmod_poly_clear(&p); }
};

}  // namespace

void NmodPoly::release_or_clear(nmod_poly_struct* q) noexcept {
  if (budget_wall_spent()) {
    if (auto* item = new (std::nothrow) NmodPolyRelease(*q)) {
      // The storage now belongs to the item: the struct is left empty, without clearing.
      nmod_poly_init_mod(q, item->p.mod);
      release_later(std::unique_ptr<PendingRelease>(item), static_cast<std::uint64_t>(item->p.alloc) * 8);
    }
  }
  nmod_poly_clear(q);
}

namespace {

bool factor_before(const std::pair<std::vector<std::uint64_t>, std::uint32_t>& a,
                   const std::pair<std::vector<std::uint64_t>, std::uint32_t>& b) {
  if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
  for (std::size_t k = a.first.size(); k-- > 0;)
    if (a.first[k] != b.first[k]) return a.first[k] < b.first[k];
  return a.second < b.second;
}

struct NmodMatrix {
  nmod_mat_t m;
  NmodMatrix(slong rows, slong cols, std::uint64_t modulus) {
    flint_thread_guard();
    nmod_mat_init(m, rows, cols, modulus);
  }
  ~NmodMatrix() { nmod_mat_clear(m); }
  NmodMatrix(const NmodMatrix&) = delete;
  NmodMatrix& operator=(const NmodMatrix&) = delete;
};

using NmodPolyRow = std::vector<std::unique_ptr<NmodPoly>>;

NmodPolyRow nmod_poly_row(std::size_t count, std::uint64_t p) {
  NmodPolyRow row;
  row.reserve(count);
  for (std::size_t i = 0; i < count; ++i) row.push_back(std::make_unique<NmodPoly>(p));
  return row;
}

// The factoriser below is FLINT's own (squarefree split, Kaltofen and Shoup's baby-step
// giant-step distinct-degree split, Cantor and Zassenhaus' equal-degree split), written as a
// loop over FLINT's polynomial products so that a checkpoint comes between any two of them:
// every product of length-n residues modulo the polynomial is one step. The single calls left
// (gcds, the squarefree split, power-series inverses) take tens of milliseconds at degree 6000.
// A checkpoint that fails parks its budget error (or the cancellation) and makes the whole
// factorisation answer false.


}  // namespace

namespace {

// The gcd by half-gcds that run in steps. A half-gcd of (a, b), len a > len b, is a matrix M,
// a product of quotient matrices [[q, 1], [1, 0]] with det M = σ = ±1, and the pair
// (A, B) = M⁻¹(a, b) = σ(M₂₂·a − M₁₂·b, M₁₁·b − M₂₁·a) with B about half as long as a. It has
// the gcd of (a, b) whatever the quotients, since M is unimodular; the half-gcd lemma makes
// them those of the remainder sequence. It is taken as Thull and Yap's recursion, with FLINT's
// half-gcd below kHgcdBase coefficients and a checkpoint at every node above it: the top
// coefficients a₀ = a div x^k, b₀ = b div x^k fix the first quotients, so a half-gcd R of
// (a₀, b₀), with remainders (A₀, B₀), gives R⁻¹(a, b) = (A₀·x^k + σ(R₂₂·a_low − R₁₂·b_low),
// B₀·x^k + σ(R₁₁·b_low − R₂₁·a_low)) (a_low, b_low the coefficients below x^k): the first
// half-gcd at k = len a / 2 lowers b to about three quarters of len a, a division follows, and
// a second at k = 2·(len a / 2) − deg a' lowers it below half. The products are cut in pieces of
// kMulPiece coefficients with a checkpoint between any two, so no step is longer than a
// half-gcd or a product of a few thousand coefficients: about a millisecond. The gcd is then
// FLINT's outer loop, a half-gcd and a division at a time, and FLINT's gcd for short pairs.
constexpr slong kHgcdBase = 1024;
constexpr slong kMulPiece = 16384;

// A product of quotient matrices, [[m11, m12], [m21, m22]], with its determinant.
struct HgcdMatrix {
  NmodPoly m11, m12, m21, m22;
  int sign = 1;
  explicit HgcdMatrix(std::uint64_t n) : m11(n), m12(n), m21(n), m22(n) {
    nmod_poly_one(m11.p);
    nmod_poly_one(m22.p);
  }
};

void hgcd_reset(HgcdMatrix& M) {
  nmod_poly_one(M.m11.p);
  nmod_poly_zero(M.m12.p);
  nmod_poly_zero(M.m21.p);
  nmod_poly_one(M.m22.p);
  M.sign = 1;
}

// dst[0, len) ← src[0, len), or zeros when src is null, in runs of 4·kMulPiece words with a
// checkpoint between two: a pass writing 8 MB of fresh pages spends about 10 ms in page faults on
// a busy machine. False after a stop, which is parked (dst is then unspecified).
bool nmod_vec_fill_polled(ulong* dst, const ulong* src, slong len) {
  constexpr slong kRun = 4 * kMulPiece;
  for (slong i = 0; i < len; i += kRun) {
    if (i > 0 && !checkpoint_or_park()) return false;
    const slong n = std::min(kRun, len - i);
    if (src != nullptr) _nmod_vec_set(dst + i, src + i, n);
    else _nmod_vec_zero(dst + i, n);
  }
  return true;
}

// out ← a div x^k (out distinct from a), the copy polled as nmod_vec_fill_polled.
bool nmod_shift_right_polled(nmod_poly_struct* out, const nmod_poly_struct* a, slong k) {
  const slong len = a->length - k;
  if (len <= 0) {
    nmod_poly_zero(out);
    return true;
  }
  nmod_poly_fit_length(out, len);
  out->length = 0;
  if (!nmod_vec_fill_polled(out->coeffs, a->coeffs + k, len)) return false;
  out->length = len;
  _nmod_poly_normalise(out);
  return true;
}

// out ← f·g, out distinct from f and g: FLINT's product when short, else the sum of the
// products of pieces of kMulPiece coefficients of each; a checkpoint before each product or
// piece past kHgcdBase coefficients.
bool hgcd_mul(nmod_poly_struct* out, const nmod_poly_struct* f, const nmod_poly_struct* g) {
  const slong lf = f->length, lg = g->length;
  if (lf == 0 || lg == 0) {
    nmod_poly_zero(out);
    return true;
  }
  if (lf + lg <= 2 * kMulPiece) {
    // A checkpoint before each product: the matrix products of a node are eight in a row.
    if (lf + lg > kHgcdBase && !checkpoint_or_park()) return false;
    nmod_poly_mul(out, f, g);
    return true;
  }
  const slong len = lf + lg - 1;
  nmod_poly_fit_length(out, len);
  out->length = 0;
  if (!nmod_vec_fill_polled(out->coeffs, nullptr, len)) return false;
  std::vector<ulong> piece(static_cast<std::size_t>(2 * kMulPiece));
  for (slong i = 0; i < lf; i += kMulPiece) {
    const slong li = std::min(kMulPiece, lf - i);
    for (slong j = 0; j < lg; j += kMulPiece) {
      if (!checkpoint_or_park()) return false;
      const slong lj = std::min(kMulPiece, lg - j);
      if (li >= lj) _nmod_poly_mul(piece.data(), f->coeffs + i, li, g->coeffs + j, lj, f->mod);
      else _nmod_poly_mul(piece.data(), g->coeffs + j, lj, f->coeffs + i, li, f->mod);
      _nmod_vec_add(out->coeffs + i + j, out->coeffs + i + j, piece.data(), li + lj - 1, f->mod);
    }
  }
  out->length = len;
  _nmod_poly_normalise(out);
  return true;
}

// r ← a − b (r distinct from a and b) in runs of kMulPiece coefficients with a checkpoint
// between two: at 10⁶ coefficients the pass writes 8 MB of fresh pages, whose faults alone took
// 10 ms in one piece. False after a stop, which is parked (r is then unspecified).
bool nmod_sub_polled(nmod_poly_struct* r, const nmod_poly_struct* a, const nmod_poly_struct* b) {
  const slong la = a->length, lb = b->length, len = std::max(la, lb);
  nmod_poly_fit_length(r, len);
  r->length = 0;
  for (slong i = 0; i < len; i += kMulPiece) {
    if (i > 0 && !checkpoint_or_park()) return false;
    const slong end = std::min(len, i + kMulPiece);
    for (slong k = i; k < end; ++k)
      r->coeffs[k] = nmod_sub(k < la ? a->coeffs[k] : 0, k < lb ? b->coeffs[k] : 0, a->mod);
  }
  r->length = len;
  _nmod_poly_normalise(r);
  return true;
}

// (q, r) ← the quotient and remainder of a by b (b non-zero; q may be null; neither aliases a or
// b). A long quotient goes in halves from the top: its top half s is the quotient of the top
// 2s − 1 coefficients of a by the top s of b (a quotient depends on the leading coefficients
// only), a ← a − q_top·b·x^(len a − len b − s + 1) by a product in pieces, and the rest of
// the quotient is the quotient of what is left; a checkpoint at each half. A quotient of at most
// kHgcdBase coefficients comes from the top coefficients at once; short operands go to FLINT.
bool nmod_divrem_stepped(nmod_poly_struct* q, nmod_poly_struct* r, const nmod_poly_struct* a,
                         const nmod_poly_struct* b) {
  const slong la = a->length, lb = b->length;
  if (la < lb) {
    if (q != nullptr) nmod_poly_zero(q);
    nmod_poly_set(r, a);
    return true;
  }
  const slong lq = la - lb + 1;
  // FLINT's division of operands of up to 2·kMulPiece coefficients in all takes about
  // len q · len b word operations at 0.5 to 2.5 ns each (20 000 by 12 000 coefficients: 44 ms,
  // 32 000 by 700: 33 ms, in one call): it is taken whole only while that product is at most
  // 2^21, else the steps below divide.
  if (la + lb <= 2 * kMulPiece && lq * lb <= (slong{1} << 21)) {
    if (q != nullptr) nmod_poly_divrem(q, r, a, b);
    else nmod_poly_rem(r, a, b);
    return true;
  }
  if (!checkpoint_or_park()) return false;
  const std::uint64_t n = a->mod.n;
  if (lq <= kHgcdBase) {
    // A short quotient from the top coefficients by FLINT's division, and r = a − q·b by a
    // product in pieces: FLINT's division of a long a by b takes about len a · len q word
    // operations for such quotients (23 ms at len a = 10⁵ and len q = 1000).
    const slong t = std::min(lq, lb);
    NmodPoly top_a(n), top_b(n), quotient(n), rest(n), product(n);
    if (!nmod_shift_right_polled(top_a.p, a, la - (lq + t - 1)) || !nmod_shift_right_polled(top_b.p, b, lb - t))
      return false;
    nmod_poly_divrem(quotient.p, rest.p, top_a.p, top_b.p);
    if (!hgcd_mul(product.p, quotient.p, b) || !nmod_sub_polled(r, a, product.p)) return false;
    if (q != nullptr) nmod_poly_swap(q, quotient.p);
    return true;
  }
  const slong s = lq / 2;
  const slong t = std::min(s, lb);
  NmodPoly top_a(n), top_b(n), q_top(n), rest(n), product(n);
  if (!nmod_shift_right_polled(top_a.p, a, la - (s + t - 1)) || !nmod_shift_right_polled(top_b.p, b, lb - t))
    return false;
  if (!nmod_divrem_stepped(q_top.p, rest.p, top_a.p, top_b.p)) return false;
  // a − q_top·b·x^shift cancels the top s coefficients of a.
  const slong shift = la - lb - s + 1;
  if (!hgcd_mul(product.p, q_top.p, b)) return false;
  // Each pass over a of 10⁶ coefficients (a shift, a difference, each writing fresh pages) is a
  // few milliseconds: a checkpoint after each.
  nmod_poly_shift_left(product.p, product.p, shift);
  if (!checkpoint_or_park()) return false;
  if (!nmod_sub_polled(rest.p, a, product.p)) return false;
  NmodPoly q_low(n);
  if (!nmod_divrem_stepped(q != nullptr ? q_low.p : nullptr, r, rest.p, b)) return false;
  if (q != nullptr) {
    nmod_poly_shift_left(q, q_top.p, shift);
    if (!checkpoint_or_park()) return false;
    nmod_poly_add(q, q, q_low.p);
  }
  return true;
}

// M ← M·R.
bool hgcd_compose(HgcdMatrix& M, const HgcdMatrix& R) {
  const std::uint64_t n = M.m11.p->mod.n;
  NmodPoly s(n), t(n), u(n), v(n);
  // A row (x, y) ← (x·R₁₁ + y·R₂₁, x·R₁₂ + y·R₂₂).
  const auto row = [&](NmodPoly& x, NmodPoly& y) {
    if (!hgcd_mul(s.p, x.p, R.m11.p) || !hgcd_mul(t.p, y.p, R.m21.p) || !hgcd_mul(u.p, x.p, R.m12.p) ||
        !hgcd_mul(v.p, y.p, R.m22.p))
      return false;
    nmod_poly_add(x.p, s.p, t.p);
    nmod_poly_add(y.p, u.p, v.p);
    return true;
  };
  if (!row(M.m11, M.m12) || !row(M.m21, M.m22)) return false;
  M.sign *= R.sign;
  return true;
}

bool hgcd_stepped(HgcdMatrix* M, NmodPoly& a, NmodPoly& b);

// (a, b) ← R⁻¹(a, b) for R a half-gcd of the top parts (a div x^k, b div x^k), and M ← M·R when
// M is given; nothing when b has no coefficient from x^k on.
bool hgcd_top(HgcdMatrix* M, NmodPoly& a, NmodPoly& b, slong k) {
  if (b.p->length <= k) return true;
  const std::uint64_t n = a.p->mod.n;
  NmodPoly a0(n), b0(n), low_a(n), low_b(n), t(n), u(n);
  nmod_poly_shift_right(a0.p, a.p, k);
  nmod_poly_shift_right(b0.p, b.p, k);
  HgcdMatrix R(n);
  if (!hgcd_stepped(&R, a0, b0)) return false;
  nmod_poly_set_trunc(low_a.p, a.p, k);
  nmod_poly_set_trunc(low_b.p, b.p, k);
  // a ← A₀·x^k + σ(R₂₂·a_low − R₁₂·b_low).
  if (!hgcd_mul(t.p, R.m22.p, low_a.p) || !hgcd_mul(u.p, R.m12.p, low_b.p)) return false;
  nmod_poly_sub(t.p, t.p, u.p);
  if (R.sign < 0) nmod_poly_neg(t.p, t.p);
  nmod_poly_shift_left(a.p, a0.p, k);
  nmod_poly_add(a.p, a.p, t.p);
  // b ← B₀·x^k + σ(R₁₁·b_low − R₂₁·a_low).
  if (!hgcd_mul(t.p, R.m11.p, low_b.p) || !hgcd_mul(u.p, R.m21.p, low_a.p)) return false;
  nmod_poly_sub(t.p, t.p, u.p);
  if (R.sign < 0) nmod_poly_neg(t.p, t.p);
  nmod_poly_shift_left(b.p, b0.p, k);
  nmod_poly_add(b.p, b.p, t.p);
  return M == nullptr || hgcd_compose(*M, R);
}

// The half-gcd of (a, b), len a > len b, in place: (a, b) ← M⁻¹(a, b), and M when given. The
// pair keeps its gcd whatever happens; the lemma brings len b to at most len a / 2.
bool hgcd_stepped(HgcdMatrix* M, NmodPoly& a, NmodPoly& b) {
  const std::uint64_t n = a.p->mod.n;
  const slong len = a.p->length;
  const slong half = len / 2;
  if (b.p->length <= half || b.p->length >= len) return true;
  if (len <= kHgcdBase) {
    HgcdMatrix local(n);
    HgcdMatrix& R = M != nullptr ? *M : local;
    NmodPoly A(n), B(n);
    nmod_poly_struct* entries[4] = {R.m11.p, R.m12.p, R.m21.p, R.m22.p};
    nn_ptr coeffs[4];
    for (int i = 0; i < 4; ++i) {
      nmod_poly_fit_length(entries[i], len);
      coeffs[i] = entries[i]->coeffs;
    }
    nmod_poly_fit_length(A.p, len);
    nmod_poly_fit_length(B.p, len);
    slong lengths[4];
    slong len_A = 0, len_B = 0;
    R.sign = static_cast<int>(_nmod_poly_hgcd(coeffs, lengths, A.p->coeffs, &len_A, B.p->coeffs, &len_B, a.p->coeffs,
                                              len, b.p->coeffs, b.p->length, a.p->mod));
    for (int i = 0; i < 4; ++i) entries[i]->length = lengths[i];
    A.p->length = len_A;
    B.p->length = len_B;
    nmod_poly_swap(a.p, A.p);
    nmod_poly_swap(b.p, B.p);
    return true;
  }
  if (!checkpoint_or_park()) return false;
  if (M != nullptr) hgcd_reset(*M);
  if (!hgcd_top(M, a, b, half)) return false;
  if (b.p->length <= half || b.p->length >= a.p->length) return true;
  if (!checkpoint_or_park()) return false;
  // One division: (a, b) ← (b, a mod b), M ← M·[[q, 1], [1, 0]].
  NmodPoly q(n), r(n);
  if (!nmod_divrem_stepped(q.p, r.p, a.p, b.p)) return false;
  nmod_poly_swap(a.p, b.p);
  nmod_poly_swap(b.p, r.p);
  if (M != nullptr) {
    // A row (x, y) ← (x·q + y, x).
    NmodPoly t(n);
    const auto row = [&](NmodPoly& x, NmodPoly& y) {
      if (!hgcd_mul(t.p, x.p, q.p)) return false;
      nmod_poly_add(t.p, t.p, y.p);
      nmod_poly_swap(y.p, x.p);
      nmod_poly_swap(x.p, t.p);
      return true;
    };
    if (!row(M->m11, M->m12) || !row(M->m21, M->m22)) return false;
    M->sign = -M->sign;
  }
  if (b.p->length <= half) return true;
  if (!checkpoint_or_park()) return false;
  // deg a' − k = 2·(deg a' − half): the half-gcd of the top part ends below x^half.
  const slong k = std::max<slong>(1, 2 * half - (a.p->length - 1));
  return hgcd_top(M, a, b, k);
}

}  // namespace

bool nmod_divrem_checked(nmod_poly_struct* q, nmod_poly_struct* r, const nmod_poly_struct* a,
                         const nmod_poly_struct* b) {
  NmodPoly quotient(a->mod.n), remainder(a->mod.n);
  if (!nmod_divrem_stepped(q != nullptr ? quotient.p : nullptr, remainder.p, a, b)) return false;
  if (q != nullptr) nmod_poly_swap(q, quotient.p);
  nmod_poly_swap(r, remainder.p);
  return true;
}

bool nmod_gcd_checked(nmod_poly_struct* g, const nmod_poly_struct* x, const nmod_poly_struct* y) {
  constexpr slong kDirectLength = kHgcdBase;
  const nmod_t mod = x->mod;
  NmodPoly a(mod.n), b(mod.n), r(mod.n);
  if (x->length >= y->length) {
    nmod_poly_set(a.p, x);
    nmod_poly_set(b.p, y);
  } else {
    nmod_poly_set(a.p, y);
    nmod_poly_set(b.p, x);
  }
  for (;;) {
    if (b.p->length == 0) {
      if (a.p->length == 0) nmod_poly_zero(g);
      else nmod_poly_make_monic(g, a.p);
      return true;
    }
    if (a.p->length <= kDirectLength) {
      nmod_poly_gcd(g, a.p, b.p);
      return true;
    }
    if (!checkpoint_or_park()) return false;
    if (!hgcd_stepped(nullptr, a, b)) return false;
    if (a.p->length < b.p->length) nmod_poly_swap(a.p, b.p);
    if (!checkpoint_or_park()) return false;
    // A division after each half-gcd, as in FLINT's gcd: it makes the progress where the
    // half-gcd made none (equal lengths, or b already short).
    if (b.p->length != 0) {
      if (!nmod_divrem_stepped(nullptr, r.p, a.p, b.p)) return false;
      nmod_poly_swap(a.p, b.p);
      nmod_poly_swap(b.p, r.p);
    }
  }
}

namespace {

// f ← f / d as many times as d divides it, one checkpoint per division; deg d ≥ 1.
bool nmod_remove_checked(nmod_poly_t f, const nmod_poly_t d) {
  NmodPoly q(f->mod.n), r(f->mod.n);
  while (f->length >= d->length) {
    if (!checkpoint_or_park()) return false;
    nmod_poly_divrem(q.p, r.p, f, d);
    if (r.p->length != 0) break;
    nmod_poly_swap(q.p, f);
  }
  return true;
}

// The squarefree factorisation of the monic `f` (Musser's, as FLINT's own, with the p-th roots
// of the parts whose derivative vanishes), each gcd by nmod_gcd_checked and a checkpoint before
// every division; the parts, monic, are appended to `out` with their multiplicities times `e`.
bool nmod_squarefree_checked(NmodFactorList& out, const nmod_poly_t f, slong e) {
  const std::uint64_t p = f->mod.n;
  if (f->length <= 1) return true;
  auto insert = [&](const nmod_poly_t part, slong mult) {
    NmodPoly monic(p);
    nmod_poly_make_monic(monic.p, part);
    nmod_poly_factor_insert(out.f, monic.p, mult);
  };
  if (f->length == 2) {
    insert(f, e);
    return true;
  }
  // The p-th root of a polynomial in x^p (over F_p, the coefficients are their own p-th roots).
  auto pth_root = [&](nmod_poly_t root, const nmod_poly_t h) {
    nmod_poly_zero(root);
    for (slong i = 0; i * static_cast<slong>(p) < h->length; ++i)
      nmod_poly_set_coeff_ui(root, i, nmod_poly_get_coeff_ui(h, i * static_cast<slong>(p)));
  };
  NmodPoly derivative(p), g(p), w(p), h(p), z(p), root(p);
  nmod_poly_derivative(derivative.p, f);
  if (derivative.p->length == 0) {
    pth_root(root.p, f);
    return nmod_squarefree_checked(out, root.p, e * static_cast<slong>(p));
  }
  if (!nmod_gcd_checked(g.p, f, derivative.p) || !checkpoint_or_park()) return false;
  nmod_poly_divexact(w.p, f, g.p);
  for (slong i = 1; w.p->length > 1; ++i) {
    if (!nmod_gcd_checked(h.p, w.p, g.p) || !checkpoint_or_park()) return false;
    nmod_poly_divexact(z.p, w.p, h.p);
    if (z.p->length > 1) insert(z.p, e * i);
    nmod_poly_swap(w.p, h.p);
    if (!checkpoint_or_park()) return false;
    nmod_poly_divexact(g.p, g.p, w.p);
  }
  if (g.p->length <= 1) return true;
  nmod_poly_make_monic(g.p, g.p);
  pth_root(root.p, g.p);
  return nmod_squarefree_checked(out, root.p, e * static_cast<slong>(p));
}

// The inverse of the reversed monic `v` to its length, for the reductions modulo v.
void nmod_set_reduction_inverse(nmod_poly_t vinv, const nmod_poly_t v) {
  nmod_poly_reverse(vinv, v, v->length);
  nmod_poly_inv_series(vinv, vinv, v->length);
}

// res ← base^e mod v, by left-to-right binary powering, one checkpoint per product. `base` is
// reduced modulo v (degree of v at least 2); when `base_is_x` it is x and the multiplications
// by it are shifts. e ≥ 1.
bool nmod_powmod_checked(nmod_poly_t res, const nmod_poly_t base, bool base_is_x, const fmpz* e, const nmod_poly_t v,
                         const nmod_poly_t vinv) {
  const std::uint64_t p = v->mod.n;
  const slong n = nmod_poly_degree(v);
  NmodPoly acc(p), t(p);
  nmod_poly_set(acc.p, base);
  for (slong b = static_cast<slong>(fmpz_bits(e)) - 2; b >= 0; --b) {
    if (!checkpoint_or_park()) return false;
    nmod_poly_mulmod_preinv(acc.p, acc.p, acc.p, v, vinv);
    if (fmpz_tstbit(e, static_cast<ulong>(b)) == 0) continue;
    if (!base_is_x) {
      if (!checkpoint_or_park()) return false;
      nmod_poly_mulmod_preinv(acc.p, acc.p, base, v, vinv);
      continue;
    }
    // acc·x mod v: a shift, less the leading coefficient times v when it reaches degree n.
    nmod_poly_shift_left(acc.p, acc.p, 1);
    if (nmod_poly_degree(acc.p) == n) {
      nmod_poly_scalar_mul_nmod(t.p, v, nmod_poly_get_coeff_ui(acc.p, n));
      nmod_poly_sub(acc.p, acc.p, t.p);
    }
  }
  nmod_poly_swap(res, acc.p);
  return true;
}

bool nmod_powmod_ui_checked(nmod_poly_t res, const nmod_poly_t base, bool base_is_x, std::uint64_t e,
                            const nmod_poly_t v, const nmod_poly_t vinv) {
  FlintInt big;
  fmpz_set_ui(big.get(), e);
  return nmod_powmod_checked(res, base, base_is_x, big.get(), v, vinv);
}

// Copies the residue `a` (degree below n) into a row of n entries, zero-padded.
void nmod_copy_to_row(ulong* row, const nmod_poly_t a, slong n) {
  const slong len = std::min<slong>(a->length, n);
  for (slong k = 0; k < len; ++k) row[k] = a->coeffs[k];
  for (slong k = len; k < n; ++k) row[k] = 0;
}

// The rows of A (⌊√n⌋ + 1 by n, n = deg v) become g⁰, g¹, … mod v, one checkpoint per product.
bool nmod_powers_matrix(nmod_mat_t A, const nmod_poly_t g, const nmod_poly_t v, const nmod_poly_t vinv) {
  const slong n = nmod_poly_degree(v);
  NmodPoly power(v->mod.n), reduced(v->mod.n);
  nmod_poly_rem(reduced.p, g, v);
  nmod_poly_one(power.p);
  for (slong i = 0; i < A->r; ++i) {
    if (i > 0) {
      if (!checkpoint_or_park()) return false;
      nmod_poly_mulmod_preinv(power.p, power.p, reduced.p, v, vinv);
    }
    nmod_copy_to_row(nmod_mat_entry_ptr(A, i, 0), power.p, n);
  }
  return true;
}

// A matrix of powers modulo an old modulus, reduced modulo its divisor v: the rows it needs for
// deg v, one checkpoint per row.
bool nmod_reduce_powers_matrix(std::unique_ptr<NmodMatrix>& A, const nmod_poly_t v) {
  const slong n = nmod_poly_degree(v);
  auto reduced = std::make_unique<NmodMatrix>(static_cast<slong>(n_sqrt(static_cast<ulong>(n))) + 1, n, v->mod.n);
  for (slong i = 0; i < reduced->m->r; ++i) {
    if (!checkpoint_or_park()) return false;
    _nmod_poly_rem(nmod_mat_entry_ptr(reduced->m, i, 0), nmod_mat_entry_ptr(A->m, i, 0), A->m->c, v->coeffs,
                   v->length, v->mod);
  }
  A = std::move(reduced);
  return true;
}

// res ← f(g) mod v (Brent and Kung), with A the matrix of powers of g from nmod_powers_matrix and
// deg f < deg v. f is cut into blocks of r = rows(A) coefficients; the block values are the rows
// of B·A, taken in slabs of columns, and are combined by Paterson and Stockmeyer's scheme in the
// powers of g^r: products summed unreduced, one reduction per group. Each product and each slab
// is a checkpoint.
bool nmod_compose_checked(nmod_poly_t res, const nmod_poly_t f, const nmod_mat_t A, const nmod_poly_t v,
                          const nmod_poly_t vinv) {
  constexpr slong kSlabColumns = 512;
  const nmod_t mod = v->mod;
  const slong n = nmod_poly_degree(v);
  const slong rows = A->r;
  if (f->length <= 1) {
    nmod_poly_set(res, f);
    return true;
  }
  NmodMatrix blocks(rows, rows, mod.n), values(rows, n, mod.n);
  for (slong k = 0; k < f->length; ++k) nmod_mat_entry(blocks.m, k / rows, k % rows) = f->coeffs[k];
  for (slong c = 0; c < n; c += kSlabColumns) {
    if (!checkpoint_or_park()) return false;
    const slong end = std::min(n, c + kSlabColumns);
    nmod_mat_t a_slab, v_slab;
    nmod_mat_window_init(a_slab, A, 0, c, rows, end);
    nmod_mat_window_init(v_slab, values.m, 0, c, rows, end);
    nmod_mat_mul(v_slab, blocks.m, a_slab);
    nmod_mat_window_clear(a_slab);
    nmod_mat_window_clear(v_slab);
  }
  // Powers of h = g^rows: xs[i] = h^i for i ≤ group.
  const slong group = std::min<slong>(static_cast<slong>(n_sqrt(static_cast<ulong>(rows))) + 1, 30);
  const slong groups = (rows + group - 1) / group;
  std::vector<ulong> xs(static_cast<std::size_t>((group + 1) * n), 0), s(2 * n), t(2 * n), q(2 * n), u(n), acc(n);
  auto power = [&](slong i) { return xs.data() + i * n; };
  auto value = [&](slong i) { return nmod_mat_entry_ptr(values.m, i, 0); };
  auto mulmod = [&](ulong* out, const ulong* a, const ulong* b) {
    _nmod_poly_mulmod_preinv(out, a, n, b, n, v->coeffs, v->length, vinv->coeffs, vinv->length, mod);
  };
  if (!checkpoint_or_park()) return false;
  mulmod(t.data(), nmod_mat_entry_ptr(A, rows / 2, 0), nmod_mat_entry_ptr(A, rows - rows / 2, 0));
  power(0)[0] = 1;
  std::copy_n(t.data(), n, power(1));
  for (slong i = 2; i <= group; ++i) {
    if (!checkpoint_or_park()) return false;
    mulmod(power(i), power(i / 2), power((i + 1) / 2));
  }
  // s ← Σ_j value(first + j)·h^j over one group, unreduced (length 2n − 1), then reduced into out.
  auto group_sum = [&](ulong* out, slong first, slong count) {
    std::fill(s.begin(), s.end(), 0);
    std::copy_n(value(first), n, s.data());
    for (slong j = 1; j < count; ++j) {
      if (!checkpoint_or_park()) return false;
      _nmod_poly_mul(t.data(), power(j), n, value(first + j), n, mod);
      _nmod_vec_add(s.data(), s.data(), t.data(), 2 * n - 1, mod);
    }
    _nmod_poly_divrem_newton_n_preinv(q.data(), out, s.data(), 2 * n - 1, v->coeffs, v->length, vinv->coeffs,
                                      vinv->length, mod);
    return true;
  };
  if (!group_sum(acc.data(), (groups - 1) * group, rows - (groups - 1) * group)) return false;
  for (slong i = groups - 2; i >= 0; --i) {
    if (!group_sum(u.data(), i * group, group) || !checkpoint_or_park()) return false;
    mulmod(t.data(), acc.data(), power(group));
    _nmod_vec_add(acc.data(), t.data(), u.data(), n, mod);
  }
  nmod_poly_fit_length(res, n);
  std::copy_n(acc.data(), n, res->coeffs);
  _nmod_poly_set_length(res, n);
  _nmod_poly_normalise(res);
  return true;
}

// One distinct-degree part: the product of the irreducible factors of degree `degree`.
struct NmodDegreePart {
  std::unique_ptr<NmodPoly> poly;
  slong degree;
};

// Splits the monic squarefree `sqfree` of degree at least 2 by the degrees of its irreducible
// factors (Kaltofen and Shoup). With l baby steps h_i = x^(p^i) mod v (i ≤ l) and giant steps
// H_j = x^(p^(l(j+1))) mod v, the interval product I_j = Π_{i<l} (H_j − h_i) has gcd with v the
// product of the factors whose degree lies in (lj, l(j+1)]; each such gcd is divided out of v as
// it is found, and then split by gcd(H_j − h_i, ·) when it may hold more than one degree. What
// is left of v at the end, having no factor of at most half its degree, is irreducible.
bool nmod_distinct_degree(std::vector<NmodDegreePart>& parts, const nmod_poly_t sqfree) {
  const std::uint64_t p = sqfree->mod.n;
  NmodPoly v(p), vinv(p), tmp(p), f(p), g(p), x(p);
  nmod_poly_make_monic(v.p, sqfree);
  const slong n = nmod_poly_degree(v.p);
  auto add_part = [&](const nmod_poly_t q, slong degree) {
    auto part = std::make_unique<NmodPoly>(p);
    nmod_poly_make_monic(part->p, q);
    parts.push_back({std::move(part), degree});
  };
  const double beta = 0.5 * (1.0 - std::log(2.0) / std::log(static_cast<double>(n)));
  const slong l = std::max<slong>(1, static_cast<slong>(std::ceil(std::pow(static_cast<double>(n), beta))));
  const slong m = static_cast<slong>(std::ceil(0.5 * static_cast<double>(n) / static_cast<double>(l)));
  NmodPolyRow h = nmod_poly_row(static_cast<std::size_t>(l + 1), p);
  NmodPolyRow giant = nmod_poly_row(static_cast<std::size_t>(m), p);
  NmodPolyRow interval = nmod_poly_row(static_cast<std::size_t>(m), p);
  nmod_set_reduction_inverse(vinv.p, v.p);
  nmod_poly_set_coeff_ui(x.p, 1, 1);

  // Baby steps. For a large p the Frobenius map is applied by composition with h_1 (cost ~√n
  // products), else by powering (cost ~log p products).
  nmod_poly_set(h[0]->p, x.p);
  if (!nmod_powmod_ui_checked(h[1]->p, x.p, true, p, v.p, vinv.p)) return false;
  const slong sqrt_rows = static_cast<slong>(n_sqrt(static_cast<ulong>(n))) + 1;
  if (FLINT_BIT_COUNT(p) > static_cast<unsigned>((sqrt_rows * 3) / 4)) {
    NmodMatrix frobenius(sqrt_rows, n, p);
    if (!nmod_powers_matrix(frobenius.m, h[1]->p, v.p, vinv.p)) return false;
    for (slong i = 2; i <= l; ++i)
      if (!nmod_compose_checked(h[i]->p, h[i - 1]->p, frobenius.m, v.p, vinv.p)) return false;
  } else {
    for (slong i = 2; i <= l; ++i)
      if (!nmod_powmod_ui_checked(h[i]->p, h[i - 1]->p, false, p, v.p, vinv.p)) return false;
  }

  // Giant steps H_j = H_{j-1}(H_0) and the interval products, dividing v as factors are found.
  nmod_poly_set(giant[0]->p, h[static_cast<std::size_t>(l)]->p);
  auto powers = std::make_unique<NmodMatrix>(sqrt_rows, n, p);
  if (!nmod_powers_matrix(powers->m, giant[0]->p, v.p, vinv.p)) return false;
  slong d = 1, used = m;
  for (slong j = 0; j < m; ++j) {
    nmod_poly_struct* Hj = giant[static_cast<std::size_t>(j)]->p;
    nmod_poly_struct* Ij = interval[static_cast<std::size_t>(j)]->p;
    if (j > 0) {
      const nmod_poly_struct* before = giant[static_cast<std::size_t>(j - 1)]->p;
      if (powers->m->c != nmod_poly_degree(v.p)) {
        if (!nmod_reduce_powers_matrix(powers, v.p)) return false;
      }
      nmod_poly_rem(tmp.p, before, v.p);
      if (!nmod_compose_checked(Hj, tmp.p, powers->m, v.p, vinv.p)) return false;
    }
    nmod_poly_one(Ij);
    for (slong i = l - 1; i >= 0 && 2 * d <= nmod_poly_degree(v.p); --i, ++d) {
      if (!checkpoint_or_park()) return false;
      nmod_poly_rem(tmp.p, h[static_cast<std::size_t>(i)]->p, v.p);
      nmod_poly_sub(tmp.p, Hj, tmp.p);
      nmod_poly_mulmod_preinv(Ij, tmp.p, Ij, v.p, vinv.p);
    }
    if (!nmod_gcd_checked(Ij, v.p, Ij)) return false;
    if (nmod_poly_degree(Ij) > 0) {
      if (!nmod_remove_checked(v.p, Ij)) return false;
      nmod_set_reduction_inverse(vinv.p, v.p);
    }
    if (nmod_poly_degree(v.p) < 2 * d) {
      used = j + 1;
      break;
    }
  }
  if (nmod_poly_degree(v.p) > 0) add_part(v.p, nmod_poly_degree(v.p));

  // The interval parts that may hold several degrees are split by gcds with H_j − h_i.
  for (slong j = 0; j < used; ++j) {
    const nmod_poly_struct* Hj = giant[static_cast<std::size_t>(j)]->p;
    const nmod_poly_struct* Ij = interval[static_cast<std::size_t>(j)]->p;
    if (nmod_poly_degree(Ij) > (j + 1) * l || j == 0) {
      nmod_poly_set(g.p, Ij);
      for (slong i = l - 1; i >= 0 && nmod_poly_degree(g.p) > 0; --i) {
        if (!checkpoint_or_park()) return false;
        nmod_poly_sub(tmp.p, Hj, h[static_cast<std::size_t>(i)]->p);
        if (!nmod_gcd_checked(f.p, g.p, tmp.p)) return false;
        if (nmod_poly_degree(f.p) <= 0) continue;
        add_part(f.p, l * (j + 1) - i);
        if (!nmod_remove_checked(g.p, f.p)) return false;
      }
    } else if (nmod_poly_degree(Ij) > 0) {
      add_part(Ij, nmod_poly_degree(Ij));
    }
  }
  return true;
}

// One attempt of Cantor and Zassenhaus at a proper factor of `pol`, the product of at least two
// irreducible factors of degree d: with a random a, gcd(a^((p^d−1)/2) − 1, pol) (for p = 2, the
// trace a + a² + a⁴ + … + a^(2^(d−1)) in place of the power). Sets `found` when `factor` is a
// proper factor. Each product is a checkpoint.
bool nmod_equal_degree_attempt(nmod_poly_t factor, bool& found, const nmod_poly_t pol, slong d,
                               flint_rand_t state) {
  const std::uint64_t p = pol->mod.n;
  NmodPoly a(p), b(p), c(p), polinv(p);
  found = false;
  do nmod_poly_randtest(a.p, state, pol->length - 1);
  while (a.p->length <= 1);
  if (!nmod_gcd_checked(factor, a.p, pol)) return false;
  if (nmod_poly_degree(factor) > 0) {
    found = true;
    return true;
  }
  nmod_set_reduction_inverse(polinv.p, pol);
  if (p > 2) {
    FlintInt e;
    fmpz_ui_pow_ui(e.get(), p, static_cast<ulong>(d));
    fmpz_sub_ui(e.get(), e.get(), 1);
    fmpz_tdiv_q_2exp(e.get(), e.get(), 1);
    if (!nmod_powmod_checked(b.p, a.p, false, e.get(), pol, polinv.p)) return false;
  } else {
    nmod_poly_set(b.p, a.p);
    nmod_poly_set(c.p, a.p);
    for (slong i = 1; i < d; ++i) {
      if (!checkpoint_or_park()) return false;
      nmod_poly_mulmod_preinv(c.p, c.p, c.p, pol, polinv.p);
      nmod_poly_add(b.p, b.p, c.p);
    }
  }
  nmod_poly_set_coeff_ui(b.p, 0, n_submod(nmod_poly_get_coeff_ui(b.p, 0), 1, p));
  if (!nmod_gcd_checked(factor, b.p, pol)) return false;
  found = nmod_poly_degree(factor) > 0 && nmod_poly_degree(factor) < nmod_poly_degree(pol);
  return true;
}

// Splits `pol`, a product of irreducible factors of degree d, into them; each goes to `out`
// with multiplicity e.
bool nmod_equal_degree(nmod_poly_factor_struct* out, const nmod_poly_t pol, slong d, slong e, flint_rand_t state) {
  if (nmod_poly_degree(pol) == d) {
    nmod_poly_factor_insert(out, pol, e);
    return true;
  }
  NmodPoly f(pol->mod.n), g(pol->mod.n);
  for (bool found = false; !found;) {
    if (!checkpoint_or_park() || !nmod_equal_degree_attempt(f.p, found, pol, d, state)) return false;
  }
  nmod_poly_make_monic(f.p, f.p);
  if (!checkpoint_or_park()) return false;
  nmod_poly_divexact(g.p, pol, f.p);
  return nmod_equal_degree(out, f.p, d, e, state) && nmod_equal_degree(out, g.p, d, e, state);
}

// The irreducible factors of the monic `monic` (degree ≥ 1) go to `out` with their multiplicities
// times `e`.
bool nmod_factor_monic(NmodFactorList& out, const nmod_poly_t monic, slong e, flint_rand_t state) {
  if (nmod_poly_degree(monic) == 1) {
    nmod_poly_factor_insert(out.f, monic, e);
    return true;
  }
  NmodFactorList squarefree;
  if (!nmod_squarefree_checked(squarefree, monic, 1)) return false;
  for (slong k = 0; k < squarefree.f->num; ++k) {
    const nmod_poly_struct* part = squarefree.f->p + k;
    const slong mult = e * squarefree.f->exp[k];
    if (nmod_poly_degree(part) == 1) {
      nmod_poly_factor_insert(out.f, part, mult);
      continue;
    }
    std::vector<NmodDegreePart> parts;
    if (!nmod_distinct_degree(parts, part)) return false;
    for (const NmodDegreePart& dp : parts)
      if (!nmod_equal_degree(out.f, dp.poly->p, dp.degree, mult, state)) return false;
  }
  return true;
}

// The factorisation of the monic `monic`. A polynomial in x^k (k > 1, its deflation) is factored
// as one in x first, and each factor with x^k put back is factored again.
bool nmod_factor_checked(NmodFactorList& out, const nmod_poly_t monic) {
  FlintRandom random;
  const slong k = static_cast<slong>(nmod_poly_deflation(monic));
  if (k <= 1) return nmod_factor_monic(out, monic, 1, random.state);
  NmodPoly deflated(monic->mod.n), inflated(monic->mod.n);
  nmod_poly_deflate(deflated.p, monic, static_cast<ulong>(k));
  NmodFactorList coarse;
  if (!nmod_factor_monic(coarse, deflated.p, 1, random.state)) return false;
  for (slong i = 0; i < coarse.f->num; ++i) {
    nmod_poly_inflate(inflated.p, coarse.f->p + i, static_cast<ulong>(k));
    if (!nmod_factor_monic(out, inflated.p, coarse.f->exp[i], random.state)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint64_t> NmodFactorList::factor(slong i, std::uint64_t modulus) const {
  if (i < 0 || i >= f->num)
    fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(f->num) + ")");
  NmodPoly g(modulus);
  nmod_poly_factor_get_poly(g.p, f, i);
  std::vector<std::uint64_t> out(static_cast<std::size_t>(nmod_poly_length(g.p)));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = nmod_poly_get_coeff_ui(g.p, static_cast<slong>(k));
  return out;
}

double nmod_distinct_degree_bytes(std::uint64_t n) {
  // About 4√n + 16 residues of n words each: baby steps, giant steps, interval products and the
  // matrix of powers.
  const double len = static_cast<double>(n) + 1.0;
  return 8.0 * len * (4.0 * std::sqrt(len) + 16.0);
}

bool nmod_distinct_degree_split(nmod_poly_factor_struct* parts, std::vector<slong>& degrees,
                                const nmod_poly_struct* sqfree) {
  if (nmod_poly_degree(sqfree) == 1) {
    NmodPoly monic(sqfree->mod.n);
    nmod_poly_make_monic(monic.p, sqfree);
    nmod_poly_factor_insert(parts, monic.p, 1);
    degrees.push_back(1);
    return true;
  }
  std::vector<NmodDegreePart> found;
  if (!nmod_distinct_degree(found, sqfree)) return false;
  for (const NmodDegreePart& part : found) {
    nmod_poly_factor_insert(parts, part.poly->p, 1);
    degrees.push_back(part.degree);
  }
  return true;
}

bool nmod_equal_degree_split(nmod_poly_factor_struct* out, const nmod_poly_struct* pol, slong d,
                             flint_rand_struct* state) {
  return nmod_equal_degree(out, pol, d, 1, state);
}

std::expected<ModularFactorization, FactorError> factor_univariate_mod_p(std::span<const std::int64_t> coefficients,
                                                                         std::uint64_t p) {
  pending_budget_error_slot().reset();
  if (p < 2 || n_is_prime(p) == 0) return std::unexpected(FactorError::invalid_modulus());
  std::vector<std::uint64_t> residues(coefficients.size());
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const std::int64_t c = coefficients[i];
    // The least non-negative residue, computed without overflow for every signed word.
    const std::uint64_t magnitude = c < 0 ? ~static_cast<std::uint64_t>(c) + 1 : static_cast<std::uint64_t>(c);
    const std::uint64_t r = magnitude % p;
    residues[i] = (c < 0 && r != 0) ? p - r : r;
  }
  std::size_t d = residues.size();
  while (d > 0 && residues[d - 1] == 0) --d;
  if (d == 0) return std::unexpected(FactorError::zero_polynomial());
  --d;
  const double estimate = nmod_distinct_degree_bytes(d);
  const std::uint64_t bytes = estimate >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(estimate);
  if (auto room = check_allocation(bytes); !room) {
    pending_budget_error_slot() = room.error();
    return std::unexpected(FactorError::flint_failure());
  }

  ModularFactorization out;
  out.unit = residues[d];
  out.modulus = p;
  {
    NmodPoly poly(p);
    nmod_poly_fit_length(poly.p, static_cast<slong>(d + 1));
    for (std::size_t i = 0; i <= d; ++i) nmod_poly_set_coeff_ui(poly.p, static_cast<slong>(i), residues[i]);
    NmodFactorList list;
    nmod_poly_make_monic(poly.p, poly.p);
    if (d > 0 && !nmod_factor_checked(list, poly.p)) return std::unexpected(FactorError::flint_failure());
    for (slong i = 0; i < list.f->num; ++i)
      out.factors.emplace_back(list.factor(i, p), static_cast<std::uint32_t>(list.f->exp[i]));
  }
  std::stable_sort(out.factors.begin(), out.factors.end(), factor_before);
  return out;
}

}  // namespace talvoro
