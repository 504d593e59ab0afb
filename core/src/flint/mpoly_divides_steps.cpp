#include "flint/mpoly_divides_steps.hpp"

#include <gmp.h>
#include <flint/fmpz_mpoly.h>
#include <flint/mpoly.h>

#include <algorithm>
#include <map>
#include <source_location>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mpoly_sub_steps.hpp"

namespace talvoro {

namespace {

// Up to this many terms times words per coefficient a division is one FLINT call: 5 to 10 ms at
// the most (FLINT's array division by a short divisor takes about a microsecond a word).
constexpr double kMdsOneCall = 8192;
// Exponent ranges of the leading variable above this are left to one call (the slices are
// walked one exponent at a time).
constexpr ulong kMdsRange = 4096;

using MdsPoly = const fmpz_mpoly_struct*;

double mds_work(MdsPoly p) {
  const slong bits = FLINT_ABS(fmpz_mpoly_max_bits(p));
  return static_cast<double>(p->length) * static_cast<double>(bits / FLINT_BITS + 1);
}

// Named by its caller's place for the stretch probe.
bool mds_poll(std::source_location where = std::source_location::current()) {
  if (is_cancelled(where) || budget_wall_elapsed(where)) return checkpoint_or_park(where);
  return true;
}

// FLINT's dense (array) division walks every cell of the box of a's exponents; on a sparse
// dividend that box is most of its time (4 749 terms in a box of 272 160 cells by a binomial:
// 14 ms, against 0.6 ms by the heap division). The array is taken up to this many cells a term
// (the dense rows of an elimination, where it is several times faster than the heap), Monagan
// and Pearce's heap division beyond.
constexpr double kMdsArrayCellsPerTerm = 4;

bool mds_dense(MdsPoly a, const fmpz_mpoly_ctx_struct* ctx) {
  if (a->length == 0 || !fmpz_mpoly_degrees_fit_si(a, ctx)) return false;
  std::vector<slong> degree(static_cast<std::size_t>(ctx->minfo->nvars));
  fmpz_mpoly_degrees_si(degree.data(), a, ctx);
  double box = 1;
  for (slong d : degree) box *= static_cast<double>(d + 1);
  return box <= kMdsArrayCellsPerTerm * static_cast<double>(a->length);
}

MpolyDividesSteps mds_one_call(FlintMPoly& q, MdsPoly a, MdsPoly b, const fmpz_mpoly_ctx_struct* ctx) {
  if (mds_dense(a, ctx)) {
    const int r = fmpz_mpoly_divides_array(q.get(), a, b, ctx);
    if (r == 1) return MpolyDividesSteps::Exact;
    if (r == 0) return MpolyDividesSteps::Inexact;
  }
  return fmpz_mpoly_divides_monagan_pearce(q.get(), a, b, ctx) ? MpolyDividesSteps::Exact
                                                                : MpolyDividesSteps::Inexact;
}

// Up to this many pairs of terms times words per coefficient, a product of a slice of the divisor
// and one of the quotient is one FLINT call (a few milliseconds).
constexpr double kMdsProductWork = 131072;

// The terms [start, start + length) of p, as a read-only view into p's own terms.
fmpz_mpoly_struct mds_view(MdsPoly p, slong start, slong length, const fmpz_mpoly_ctx_struct* ctx) {
  const slong N = mpoly_words_per_exp(p->bits, ctx->minfo);
  fmpz_mpoly_struct view;
  view.coeffs = p->coeffs + start;
  view.exps = p->exps + N * start;
  view.alloc = length;
  view.length = length;
  view.bits = p->bits;
  return view;
}

// How many terms of c to multiply by b in one call.
slong mds_chunk(MdsPoly b, MdsPoly c) {
  const double words = mds_work(b) / static_cast<double>(std::max<slong>(b->length, 1)) +
                       mds_work(c) / static_cast<double>(std::max<slong>(c->length, 1));
  const double per_term = std::max(1.0, static_cast<double>(b->length) * words);
  return std::max<slong>(1, static_cast<slong>(kMdsProductWork / per_term));
}

// The least and largest exponent of every variable over the terms of p (non-zero).
struct MdsRange {
  std::vector<ulong> lo, hi;
};
bool mds_ranges(MdsPoly p, const fmpz_mpoly_ctx_struct* ctx, MdsRange& out) {
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  out.lo.assign(nv, ~ulong(0));
  out.hi.assign(nv, 0);
  std::vector<ulong> e(nv);
  for (slong t = 0; t < p->length; ++t) {
    if (t % 4096 == 4095 && !mds_poll()) return false;
    fmpz_mpoly_get_term_exp_ui(e.data(), p, t, ctx);
    for (std::size_t v = 0; v < nv; ++v) {
      out.lo[v] = std::min(out.lo[v], e[v]);
      out.hi[v] = std::max(out.hi[v], e[v]);
    }
  }
  return true;
}

// The slices of p by its exponent in variable v, keyed by that exponent: each run of one
// exponent among the terms of p in order, as a read-only view into p's own terms (no copy; a
// view is only ever an operand of FLINT's functions).
bool mds_slices(MdsPoly p, const fmpz_mpoly_ctx_struct* ctx, std::size_t v, std::map<ulong, fmpz_mpoly_struct>& out) {
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  const slong N = mpoly_words_per_exp(p->bits, ctx->minfo);
  std::vector<ulong> e(nv);
  slong start = 0;
  ulong current = 0;
  auto flush = [&](slong end) {
    fmpz_mpoly_struct view;
    view.coeffs = p->coeffs + start;
    view.exps = p->exps + N * start;
    view.alloc = end - start;
    view.length = end - start;
    view.bits = p->bits;
    out.emplace(current, view);
  };
  for (slong t = 0; t < p->length; ++t) {
    if (t % 4096 == 4095 && !mds_poll()) return false;
    fmpz_mpoly_get_term_exp_ui(e.data(), p, t, ctx);
    if (t == 0) {
      current = e[v];
    } else if (e[v] != current) {
      flush(t);
      start = t;
      current = e[v];
    }
  }
  if (p->length > 0) flush(p->length);
  return true;
}

MpolyDividesSteps mds_divide(FlintMPoly& q, MdsPoly a, MdsPoly b, const FlintMPolyCtx& context) {
  const fmpz_mpoly_ctx_struct* ctx = context.get();
  if (a->length == 0) {
    fmpz_mpoly_zero(q.get(), ctx);
    return MpolyDividesSteps::Exact;
  }
  if (mds_work(a) <= kMdsOneCall) return mds_one_call(q, a, b, ctx);
  MdsRange ra, rb;
  if (!mds_ranges(a, ctx, ra) || !mds_ranges(b, ctx, rb)) return MpolyDividesSteps::Stopped;
  const std::size_t nv = ra.lo.size();
  // The leading variable in which a varies; b must be constant in every variable before it
  // (a product's range in a variable is the sum of its factors' ranges).
  std::size_t v = 0;
  while (v < nv && ra.lo[v] == ra.hi[v]) {
    if (rb.lo[v] != rb.hi[v]) return MpolyDividesSteps::Inexact;
    ++v;
  }
  if (v == nv || ra.hi[v] - ra.lo[v] > kMdsRange) return mds_one_call(q, a, b, ctx);
  if (rb.hi[v] - rb.lo[v] > ra.hi[v] - ra.lo[v] || rb.hi[v] > ra.hi[v] || rb.lo[v] > ra.lo[v])
    return MpolyDividesSteps::Inexact;
  std::map<ulong, fmpz_mpoly_struct> as, bs;
  if (!mds_slices(a, ctx, v, as) || !mds_slices(b, ctx, v, bs)) return MpolyDividesSteps::Stopped;
  const ulong s = rb.hi[v];
  const fmpz_mpoly_struct* lead = &bs.at(s);
  // Quotient slices by their exponent k in v, from k_hi = a_hi − s down to k_lo = a_lo − b_lo.
  const ulong k_hi = ra.hi[v] - s, k_lo = ra.lo[v] - rb.lo[v];
  if (k_lo > k_hi) return MpolyDividesSteps::Inexact;
  std::map<ulong, FlintMPoly> qs;
  FlintMPoly r(context), t(context), zero(context);
  for (ulong i = ra.hi[v] + 1; i-- > ra.lo[v];) {
    if (!mds_poll()) return MpolyDividesSteps::Stopped;
    auto at = as.find(i);
    // R_i = A_i − Σ B_j·Q_(i−j) over the lower slices j of b whose quotient slice is known; A_i
    // itself (its view) when there are none.
    MdsPoly rest = nullptr;
    bool subtracted = false;
    for (const auto& [j, bj] : bs) {
      if (j >= s || i < j) continue;
      auto qk = qs.find(i - j);
      if (qk == qs.end()) continue;
      // B_j·Q_(i−j) by chunks of the quotient slice's terms when long, each chunk's product
      // subtracted in polled steps (R_i, a slice of a row, holds up to tens of thousands of terms
      // of several words: one product and difference took 18 ms).
      const fmpz_mpoly_struct* qv = qk->second.get();
      const slong chunk = mds_chunk(&bj, qv);
      for (slong start = 0; start < qv->length; start += chunk) {
        const fmpz_mpoly_struct piece = mds_view(qv, start, std::min(chunk, qv->length - start), ctx);
        fmpz_mpoly_mul(t.get(), &bj, &piece, ctx);
        const fmpz_mpoly_struct* from = subtracted ? r.get() : at != as.end() ? &at->second : zero.get();
        if (!fmpz_mpoly_sub_steps(r.get(), from, t.get(), ctx)) return MpolyDividesSteps::Stopped;
        subtracted = true;
        if (!mds_poll()) return MpolyDividesSteps::Stopped;
      }
    }
    if (subtracted) rest = r.get();
    else if (at != as.end()) rest = &at->second;
    if (rest == nullptr || rest->length == 0) continue;
    if (i < s || i - s < k_lo || i - s > k_hi) return MpolyDividesSteps::Inexact;
    FlintMPoly qi(context);
    const MpolyDividesSteps got = mds_divide(qi, rest, lead, context);
    if (got != MpolyDividesSteps::Exact) return got;
    qs.emplace(i - s, std::move(qi));
  }
  // The slices, highest exponent first, are the quotient's terms in order.
  flint_bitcnt_t bits = MPOLY_MIN_BITS;
  slong len = 0;
  for (const auto& [k, p] : qs) {
    bits = std::max(bits, p.get()->bits);
    len += p.get()->length;
  }
  fmpz_mpoly_fit_length_reset_bits(q.get(), len, bits, ctx);
  const slong N = mpoly_words_per_exp(bits, ctx->minfo);
  slong at = 0;
  FlintMPoly packed(context);
  for (auto it = qs.rbegin(); it != qs.rend(); ++it) {
    if (!mds_poll()) return MpolyDividesSteps::Stopped;
    fmpz_mpoly_struct* own = it->second.get();
    const fmpz_mpoly_struct* p = own;
    if (p->bits != bits) {
      fmpz_mpoly_repack_bits(packed.get(), p, bits, ctx);
      p = packed.get();
    }
    std::copy(p->exps, p->exps + N * p->length, q.get()->exps + N * at);
    for (slong u = 0; u < own->length; ++u) fmpz_swap(q.get()->coeffs + at + u, own->coeffs + u);
    at += own->length;
  }
  _fmpz_mpoly_set_length(q.get(), len, ctx);
  return MpolyDividesSteps::Exact;
}

}  // namespace

bool fmpz_mpoly_divides_one_call(FlintMPoly& q, const FlintMPoly& a, const FlintMPoly& b) {
  return mds_one_call(q, a.get(), b.get(), a.ctx().get()) == MpolyDividesSteps::Exact;
}

MpolyDividesSteps fmpz_mpoly_divides_steps(FlintMPoly& q, const FlintMPoly& a, const FlintMPoly& b) {
  if (b.length() == 0) return MpolyDividesSteps::Inexact;
  return mds_divide(q, a.get(), b.get(), a.ctx());
}

}  // namespace talvoro
