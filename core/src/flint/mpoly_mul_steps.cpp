#include "flint/mpoly_mul_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>
#include <flint/mpoly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mpoly_mend.hpp"

namespace talvoro {

namespace {

// The leading `lead` variables form the key of a chunk: a mixed-radix number over the product's
// ranges of them (its degree in each plus one), so that the key of a product of two terms is the
// sum of theirs, with no carries. The other variables index a dense array of `cells`
// coefficients, in the same way.
struct MmsPlan {
  std::size_t lead = 0;
  std::vector<ulong> ranges;
  flint_bitcnt_t bits = 0;  // the exponent width of the product
  slong cells = 0;
  std::size_t keys = 0;
};

std::optional<MmsPlan> mms_plan(const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx) {
  const auto nvars = static_cast<std::size_t>(ctx->minfo->nvars);
  if (ctx->minfo->ord != ORD_LEX || nvars < 2 || a->length == 0 || b->length == 0) return std::nullopt;
  if (a->bits > FLINT_BITS || b->bits > FLINT_BITS) return std::nullopt;
  std::vector<slong> da(nvars), db(nvars);
  fmpz_mpoly_degrees_si(da.data(), a, ctx);
  fmpz_mpoly_degrees_si(db.data(), b, ctx);
  MmsPlan plan;
  ulong widest = 1;
  double box = 1;
  for (std::size_t i = 0; i < nvars; ++i) {
    plan.ranges.push_back(static_cast<ulong>(da[i] + db[i] + 1));
    widest = std::max(widest, plan.ranges.back());
    box *= static_cast<double>(plan.ranges.back());
  }
  if (box > 10.0 * static_cast<double>(a->length) * static_cast<double>(b->length)) return std::nullopt;
  plan.bits = mpoly_fix_bits(std::max<flint_bitcnt_t>(MPOLY_MIN_BITS, FLINT_BIT_COUNT(widest) + 1), ctx->minfo);
  if (mpoly_words_per_exp_sp(plan.bits, ctx->minfo) != 1) return std::nullopt;
  double cells = box, keys = 1;
  while (plan.lead + 1 < nvars && cells > 300000) {
    cells /= static_cast<double>(plan.ranges[plan.lead]);
    keys *= static_cast<double>(plan.ranges[plan.lead]);
    ++plan.lead;
  }
  if (plan.lead == 0) {
    // The whole box fits one array: the leading variable alone keys the chunks, as in FLINT.
    cells /= static_cast<double>(plan.ranges[0]);
    keys = static_cast<double>(plan.ranges[0]);
    plan.lead = 1;
  }
  if (cells > 300000 || keys > 65536) return std::nullopt;
  plan.cells = static_cast<slong>(cells);
  plan.keys = static_cast<std::size_t>(keys);
  return plan;
}

// The terms of one operand in chunks of equal leading exponents (contiguous in the
// lexicographic order), each term's array index among the other variables, and per chunk the
// bits of the sum and of the largest of the absolute values of its coefficients.
struct MmsChunks {
  std::vector<ulong> key;
  std::vector<slong> start;  // chunk c holds the terms start[c] … start[c + 1] − 1
  std::vector<ulong> index;
  std::vector<slong> sum_bits, max_bits;
};

MmsChunks mms_chunks(const fmpz_mpoly_struct* p, const MmsPlan& plan, std::size_t nvars) {
  MmsChunks out;
  const ulong mask = (~ulong{0}) >> (FLINT_BITS - plan.bits);
  const std::size_t num = nvars - plan.lead;
  out.index.resize(static_cast<std::size_t>(p->length));
  for (slong t = 0; t < p->length; ++t) {
    const ulong e = p->exps[t];
    ulong key = 0, index = 0;
    // Field f of an exponent word holds variable nvars − 1 − f.
    for (std::size_t v = 0; v < plan.lead; ++v)
      key = key * plan.ranges[v] + ((e >> (plan.bits * (nvars - 1 - v))) & mask);
    for (std::size_t f = num; f-- > 0;) index = index * plan.ranges[nvars - 1 - f] + ((e >> (plan.bits * f)) & mask);
    out.index[static_cast<std::size_t>(t)] = index;
    if (out.key.empty() || out.key.back() != key) {
      out.key.push_back(key);
      out.start.push_back(t);
    }
  }
  out.start.push_back(p->length);
  for (std::size_t c = 0; c < out.key.size(); ++c) {
    slong sum = 0, max = 0;
    _fmpz_vec_sum_max_bits(&sum, &max, p->coeffs + out.start[c], out.start[c + 1] - out.start[c]);
    out.sum_bits.push_back(sum);
    out.max_bits.push_back(max);
  }
  return out;
}

// The poll between two chunk products: the clock and cancellation, counting no step; on a stop
// the checkpoint parks its error.
bool mms_poll() {
  if (is_cancelled() || budget_wall_elapsed()) return checkpoint_or_park();
  return true;
}

// The array of one chunk of the product: machine-word sums of `width` words per cell, or GMP
// integers (width 0).
struct MmsCells {
  ulong* words;
  fmpz* big;
  int width;
};

// A slice of the array that FLINT appends between two polls: a chunk's array is up to 300 000
// cells, and each of its non-zero cells a term whose coefficient may take a GMP integer (28 579
// terms of two-word sums, out of 144 144 cells, were 7 to 10 ms in one call).
constexpr slong kMmsAppendCells = 4096;

// Appends the terms of the array's `size` cells over the `num` variables of radices mults (the
// last the most significant) to out, from the largest exponent down, clearing the cells; `top`
// holds the fields of the variables above them. A large array is appended one value of its most
// significant variable at a time, from the largest: that slice is an array over the other
// variables whose own top carries the value as one more field. Polled between slices; false
// after a stop.
bool mms_append(fmpz_mpoly_t out, slong& length, const MmsCells& cells, const ulong* mults, slong num, slong size,
                ulong top, flint_bitcnt_t bits) {
  if (size > kMmsAppendCells && num >= 2) {
    const ulong values = mults[num - 1];
    const slong slice = size / static_cast<slong>(values);
    for (ulong d = values; d-- > 0;) {
      if (!mms_poll()) return false;
      const auto offset = static_cast<std::size_t>(d) * static_cast<std::size_t>(slice);
      const MmsCells part{cells.words ? cells.words + static_cast<std::size_t>(cells.width) * offset : nullptr,
                          cells.big ? cells.big + offset : nullptr, cells.width};
      if (!mms_append(out, length, part, mults, num - 1, slice, (top << bits) | d, bits)) return false;
    }
    return true;
  }
  const auto t = static_cast<slong>(top);
  switch (cells.width) {
    case 0:
      length = fmpz_mpoly_append_array_fmpz_LEX(out, length, cells.big, mults, num, size, t);
      break;
    case 1:
      length = fmpz_mpoly_append_array_sm1_LEX(out, length, cells.words, mults, num, size, t);
      break;
    case 2:
      length = fmpz_mpoly_append_array_sm2_LEX(out, length, cells.words, mults, num, size, t);
      break;
    default:
      length = fmpz_mpoly_append_array_sm3_LEX(out, length, cells.words, mults, num, size, t);
      break;
  }
  return true;
}

// An array of fmpz coefficients, cleared on every exit.
struct MmsBigArray {
  std::vector<fmpz> cells;
  explicit MmsBigArray(std::size_t n) : cells(n, fmpz{0}) {}
  MmsBigArray(const MmsBigArray&) = delete;
  MmsBigArray& operator=(const MmsBigArray&) = delete;
  ~MmsBigArray() {
    for (fmpz& c : cells) fmpz_clear(&c);
  }
};

// The product in steps, into `out` (not aliased with a or b, initialised in ctx).
bool mms_mul(fmpz_mpoly_t out, const fmpz_mpoly_t a_in, const fmpz_mpoly_t b_in, const fmpz_mpoly_ctx_t ctx,
             const MmsPlan& plan) {
  const auto nvars = static_cast<std::size_t>(ctx->minfo->nvars);
  fmpz_mpoly_t a, b;
  fmpz_mpoly_init(a, ctx);
  fmpz_mpoly_init(b, ctx);
  struct Clear {
    fmpz_mpoly_struct* a;
    fmpz_mpoly_struct* b;
    const fmpz_mpoly_ctx_struct* ctx;
    ~Clear() {
      mend_after_unwind(a);
      mend_after_unwind(b);
      fmpz_mpoly_clear(a, ctx);
      fmpz_mpoly_clear(b, ctx);
    }
  } clear{a, b, ctx};
  // Both operands at the product's exponent width: the array indices and the keys are read from
  // their fields, and the product's terms are written at that width.
  if (!fmpz_mpoly_repack_bits(a, a_in, plan.bits, ctx) || !fmpz_mpoly_repack_bits(b, b_in, plan.bits, ctx)) {
    // Not reached (the width holds every degree of the product); FLINT's call is the answer.
    fmpz_mpoly_mul(out, a_in, b_in, ctx);
    return true;
  }
  const MmsChunks ca = mms_chunks(a, plan, nvars), cb = mms_chunks(b, plan, nvars);
  const std::size_t num = nvars - plan.lead;
  std::vector<ulong> mults(num);
  for (std::size_t f = 0; f < num; ++f) mults[f] = plan.ranges[nvars - 1 - f];
  std::vector<slong> b_of_key(plan.keys, -1);
  for (std::size_t c = 0; c < cb.key.size(); ++c) b_of_key[cb.key[c]] = static_cast<slong>(c);
  // Coefficients of at most 62 bits are read as machine words and their products summed in one,
  // two or three words (the bound is taken per chunk of the product, as FLINT does); larger ones
  // as GMP integers.
  const bool small = FLINT_ABS(_fmpz_vec_max_bits(a->coeffs, a->length)) <= SMALL_FMPZ_BITCOUNT_MAX &&
                     FLINT_ABS(_fmpz_vec_max_bits(b->coeffs, b->length)) <= SMALL_FMPZ_BITCOUNT_MAX;
  const auto cells = static_cast<std::size_t>(plan.cells);
  std::vector<ulong> words(small ? 3 * cells : 0, 0);
  MmsBigArray big(small ? 0 : cells);
  fmpz_mpoly_fit_length_reset_bits(out, a->length + b->length, plan.bits, ctx);
  slong length = 0;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // The keys of the product from the largest down: its terms come in the lexicographic order.
  for (std::size_t s = plan.keys; s-- > 0;) {
    pairs.clear();
    slong bound = 0;
    for (std::size_t i = 0; i < ca.key.size(); ++i) {
      if (ca.key[i] > s) continue;
      const slong j = b_of_key[s - ca.key[i]];
      if (j < 0) continue;
      const auto jj = static_cast<std::size_t>(j);
      pairs.emplace_back(i, jj);
      bound = std::max(bound, std::min(ca.sum_bits[i] + cb.max_bits[jj], ca.max_bits[i] + cb.sum_bits[jj]));
    }
    if (pairs.empty()) continue;
    bound += static_cast<slong>(FLINT_BIT_COUNT(pairs.size())) + 1;  // the sum's growth and the sign
    for (const auto& [i, j] : pairs) {
      const slong ia = ca.start[i], la = ca.start[i + 1] - ia, ib = cb.start[j], lb = cb.start[j + 1] - ib;
      const ulong* eb = cb.index.data() + ib;
      // The sums go into a dense array, so a's chunk may be cut anywhere: blocks of about 2^20
      // pairs of terms (a few milliseconds) between two polls.
      const slong block = std::max<slong>(1, (slong{1} << 20) / lb);
      for (slong lo = 0; lo < la; lo += block) {
        if (!mms_poll()) {
          _fmpz_mpoly_set_length(out, length, ctx);
          return false;
        }
        const slong len = std::min(block, la - lo);
        const ulong* ea = ca.index.data() + ia + lo;
        if (!small) {
          _fmpz_mpoly_addmul_array1_fmpz(big.cells.data(), a->coeffs + ia + lo, ea, len, b->coeffs + ib, eb, lb);
          continue;
        }
        // Small fmpz values are the integers themselves.
        const auto* xa = reinterpret_cast<const slong*>(a->coeffs + ia + lo);
        const auto* xb = reinterpret_cast<const slong*>(b->coeffs + ib);
        if (bound <= FLINT_BITS)
          _fmpz_mpoly_addmul_array1_slong1(words.data(), xa, ea, len, xb, eb, lb);
        else if (bound <= 2 * FLINT_BITS)
          _fmpz_mpoly_addmul_array1_slong2(words.data(), xa, ea, len, xb, eb, lb);
        else
          _fmpz_mpoly_addmul_array1_slong(words.data(), xa, ea, len, xb, eb, lb);
      }
    }
    // The chunk's leading exponents as the fields above the array's, then its terms.
    ulong top = 0, rest = s;
    for (std::size_t v = plan.lead; v-- > 0;) {
      top |= (rest % plan.ranges[v]) << (plan.bits * (plan.lead - 1 - v));
      rest /= plan.ranges[v];
    }
    const MmsCells array{small ? words.data() : nullptr, small ? nullptr : big.cells.data(),
                         small ? (bound <= FLINT_BITS ? 1 : bound <= 2 * FLINT_BITS ? 2 : 3) : 0};
    if (!mms_append(out, length, array, mults.data(), static_cast<slong>(num), plan.cells, top, plan.bits)) {
      _fmpz_mpoly_set_length(out, length, ctx);
      return false;
    }
  }
  _fmpz_mpoly_set_length(out, length, ctx);
  return true;
}

}  // namespace

bool fmpz_mpoly_mul_steps_fit(const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx) {
  return mms_plan(a, b, ctx).has_value();
}

bool fmpz_mpoly_mul_steps(fmpz_mpoly_t out, const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx) {
  const std::optional<MmsPlan> plan = mms_plan(a, b, ctx);
  if (!plan) {
    fmpz_mpoly_mul(out, a, b, ctx);
    return true;
  }
  fmpz_mpoly_t product;
  fmpz_mpoly_init(product, ctx);
  const bool done = mms_mul(product, a, b, ctx, *plan);
  if (done) fmpz_mpoly_swap(out, product, ctx);
  fmpz_mpoly_clear(product, ctx);
  return done;
}

}  // namespace talvoro
