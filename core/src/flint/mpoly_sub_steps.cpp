#include "flint/mpoly_sub_steps.hpp"

#include <flint/mpoly.h>

#include <algorithm>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mpoly_mend.hpp"

namespace talvoro {

namespace {

// Terms of each operand in one stretch of the merge: 2 to 3 ms of it with coefficients of four
// words (about 0.6 µs a term, most of it GMP's copy), a tenth of a millisecond with one-word
// ones; a poll costs a read of the clock.
constexpr slong kMssChunk = 2048;

// Copies of the operands repacked to a common exponent width, when they differ.
struct MssPacked {
  fmpz_mpoly_t a, b;
  const fmpz_mpoly_ctx_struct* ctx;
  MssPacked(const fmpz_mpoly_ctx_t c) : ctx(c) {
    fmpz_mpoly_init(a, c);
    fmpz_mpoly_init(b, c);
  }
  MssPacked(const MssPacked&) = delete;
  MssPacked& operator=(const MssPacked&) = delete;
  ~MssPacked() {
    mend_after_unwind(a);
    mend_after_unwind(b);
    fmpz_mpoly_clear(a, ctx);
    fmpz_mpoly_clear(b, ctx);
  }
};

}  // namespace

bool fmpz_mpoly_sub_steps(fmpz_mpoly_t out, const fmpz_mpoly_t a_in, const fmpz_mpoly_t b_in,
                          const fmpz_mpoly_ctx_t ctx) {
  if (a_in->length + b_in->length <= 2 * kMssChunk) {
    fmpz_mpoly_sub(out, a_in, b_in, ctx);
    return true;
  }
  const flint_bitcnt_t bits = std::max(a_in->bits, b_in->bits);
  MssPacked packed(ctx);
  const fmpz_mpoly_struct* a = a_in;
  const fmpz_mpoly_struct* b = b_in;
  if (a->bits != bits) {
    fmpz_mpoly_repack_bits(packed.a, a, bits, ctx);
    a = packed.a;
  }
  if (b->bits != bits) {
    fmpz_mpoly_repack_bits(packed.b, b, bits, ctx);
    b = packed.b;
  }
  const slong N = mpoly_words_per_exp(bits, ctx->minfo);
  std::vector<ulong> cmpmask(static_cast<std::size_t>(N));
  mpoly_get_cmpmask(cmpmask.data(), N, bits, ctx->minfo);
  const slong la = a->length, lb = b->length;
  // The first index in [from, to) of a term of p whose monomial is at most m (terms descend).
  auto first_at_most = [&](const fmpz_mpoly_struct* p, slong from, slong to, const ulong* m) {
    while (from < to) {
      const slong mid = from + (to - from) / 2;
      if (mpoly_monomial_cmp(p->exps + N * mid, m, N, cmpmask.data()) > 0) from = mid + 1;
      else to = mid;
    }
    return from;
  };
  // Into a fresh polynomial, so that out may alias an operand.
  fmpz_mpoly_t diff;
  fmpz_mpoly_init3(diff, la + lb, bits, ctx);
  slong i = 0, j = 0, k = 0;
  while (i < la || j < lb) {
    // The stretch runs down to the greater of the monomials kMssChunk terms further on in either
    // operand: every monomial above it is in the stretch, none below, and each operand gives at
    // most kMssChunk terms to it.
    const ulong* m = nullptr;
    if (i + kMssChunk < la) m = a->exps + N * (i + kMssChunk);
    if (j + kMssChunk < lb && (m == nullptr || mpoly_monomial_cmp(b->exps + N * (j + kMssChunk), m, N, cmpmask.data()) > 0))
      m = b->exps + N * (j + kMssChunk);
    slong i1 = la, j1 = lb;
    if (m != nullptr) {
      i1 = first_at_most(a, i, std::min(la, i + kMssChunk), m);
      j1 = first_at_most(b, j, std::min(lb, j + kMssChunk), m);
    }
    k += _fmpz_mpoly_sub(diff->coeffs + k, diff->exps + N * k, a->coeffs + i, a->exps + N * i, i1 - i, b->coeffs + j,
                         b->exps + N * j, j1 - j, N, cmpmask.data());
    i = i1;
    j = j1;
    if ((is_cancelled() || budget_wall_elapsed()) && !checkpoint_or_park()) {
      fmpz_mpoly_clear(diff, ctx);
      return false;
    }
  }
  _fmpz_mpoly_set_length(diff, k, ctx);
  fmpz_mpoly_swap(out, diff, ctx);
  fmpz_mpoly_clear(diff, ctx);
  return true;
}

}  // namespace talvoro
