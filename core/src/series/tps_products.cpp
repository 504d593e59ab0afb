// Products of the exact rational series route (series/tps.hpp): the low coefficients of a
// product, or a window of its coefficients, in pieces with a checkpoint before each FLINT
// product, cut where the coefficients' growing widths make the pieces cheaper than one call.

#include "series/tps_types.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <flint/flint.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/poly_mul_fft_steps.hpp"
#include "flint/poly_mulmid_narrow.hpp"

namespace talvoro::tps_detail {

namespace {

// The bits of the two integers FLINT multiplies for the low n coefficients of a·b (Kronecker
// substitution packs every coefficient at the width of the largest of the product), from the
// largest bits of each operand.
double packed_product_bits(slong la, double ba, slong lb, double bb, slong n) {
  const double len = static_cast<double>(std::min<slong>(n, la) + std::min<slong>(n, lb));
  return len * (ba + bb + std::log2(len + 1.0));
}

// Below this many packed bits a product is one FLINT call (a few milliseconds at most).
constexpr double kMullowPieceBits = 4.0 * 1048576.0;

}  // namespace

double vec_bits(const fmpz* v, slong len) {
  return len <= 0 ? 0.0 : static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(v, len)));
}

namespace {

// res[0 .. hi − lo) = the coefficients lo .. hi − 1 of a·b (hi ≤ la + lb − 1). Where FLINT's
// product would be a Kronecker substitution (coefficients of thousands of bits, neither operand
// nor the window of a few terms), the same substitution at the width the window needs
// (poly_mulmid_narrow) when that is at most 0.9 times FLINT's: the coefficients of a series grow
// with their index, and those below the window's top are narrower than the widest of the whole
// product (2/3 of FLINT's width for the upper half of a product of 2n terms by n, 1/2 for the
// low half of a product of n by n); under a wall limit its integer product goes in steps where it
// is long (mpn_mul_steps: 13.1 × 6.6 Mbit, 50–90 ms in FLINT's one call, in exp(x·log(1 + c·x))
// with c of 96 digits to 200 terms). Where the stepped transform below is wanted, the narrow
// product is taken only at most 0.7 times FLINT's width (503 × 503 terms of 1 400 and 3 600 bits
// pack at 0.87 times and took 14 to 18 ms in one call; the stepped product 0.64 to 1.16 times
// FLINT's time). Else, under a wall limit, where both operands are long and
// FLINT's one call would be long (fmpz_poly_mul_fft_wants_steps: 2 000 × 2 000 terms of 13 000
// bits take 0.25 s), the whole product by the transform in steps, with checkpoints inside it
// (the series of such products 1.1 to 1.2 times as long; without a wall limit FLINT's call,
// which is faster and which only cancellation could stop). FLINT's product
// otherwise (its low product where `low_product` and lo = 0, its middle product else). False
// after a stop (res is then unspecified).
bool window_mulmid(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong lo, slong hi, bool low_product) {
  // The operands without the coefficients past the window and the zeros at their tops, as
  // read-only views (the stepped product does not write them).
  slong na_len = std::min(la, hi), nb_len = std::min(lb, hi);
  while (na_len > 0 && fmpz_is_zero(a + na_len - 1)) --na_len;
  while (nb_len > 0 && fmpz_is_zero(b + nb_len - 1)) --nb_len;
  const fmpz_poly_struct na{const_cast<fmpz*>(a), na_len, na_len};
  const fmpz_poly_struct nb{const_cast<fmpz*>(b), nb_len, nb_len};
  // Stepped from an estimate of 4 ms (FLINT's one call then 2 to 3 ms on a quiet core: 251 × 251
  // terms of 1 600 and 3 000 bits, estimated at 7.4 ms, took 4 to 6 ms in one call and 3 ms in
  // steps).
  const auto steps_wanted = [&] {
    return na_len > 0 && nb_len > 0 && wall_limited() && fmpz_poly_mul_fft_wants_steps(&na, &nb, 4e-3);
  };
  const double ba = vec_bits(a, std::min(la, hi)), bb = vec_bits(b, std::min(lb, hi));
  const slong shorter = std::min({la, lb, hi});
  if (ba + bb >= 4096.0 && shorter > 8 && hi - lo >= 4 && hi > 8 &&
      (la + lb < 5000 || flint_get_num_threads() < 4)) {
    const double flint_width = ba + bb + std::log2(static_cast<double>(shorter)) + 1.0;
    const auto narrow = static_cast<double>(poly_mulmid_narrow_bits(a, la, b, lb, hi));
    if (narrow <= 0.9 * flint_width && (narrow <= 0.7 * flint_width || !steps_wanted())) {
      // Under a wall limit the packed integers' product is stepped where it is long (two
      // integers of 20 Mbit: about 0.1 s in FLINT's one call). A stop parks its error; the
      // caller's next checkpoint meets the spent budget again.
      if (!wall_limited()) return poly_mulmid_narrow(res, a, la, b, lb, lo, hi);
      std::optional<BudgetError> earlier = take_pending_budget_error();
      const bool done = poly_mulmid_narrow(res, a, la, b, lb, lo, hi, true);
      pending_budget_error_slot() = std::move(earlier);
      return done;
    }
  }
  {
    if (steps_wanted()) {
      // A stop parks its error; the caller's next checkpoint meets the spent budget again.
      std::optional<BudgetError> earlier = take_pending_budget_error();
      fmpz_poly_t product;
      fmpz_poly_init(product);
      const bool done = fmpz_poly_mul_fft_steps(product, &na, &nb);
      pending_budget_error_slot() = std::move(earlier);
      if (done) {
        for (slong k = lo; k < hi; ++k) {
          if (k < product->length)
            fmpz_swap(res + (k - lo), product->coeffs + k);
          else
            fmpz_zero(res + (k - lo));
        }
      }
      fmpz_poly_clear(product);
      return done;
    }
  }
  if (low_product && lo == 0)
    _fmpz_poly_mullow(res, a, la, b, lb, hi);
  else
    _fmpz_poly_mulmid(res, a, la, b, lb, lo, hi);
  return true;
}

// res[0 .. n) = the low n coefficients of a·b (zero-padded), n ≤ la + lb − 1, in pieces with a
// checkpoint before each FLINT product. The coefficients of a series grow with their index (c^k
// in sin(c·x)), and the packed product gives all of them the width of the last: cut at L = n/2,
//   a·b mod x^n = a_lo·b_lo + x^L·(a_lo·b_hi + a_hi·b_lo) mod x^n   (a_hi·b_hi starts at x^2L),
// whose three pieces pack about as many bits as the whole when the widths grow linearly (one
// quarter and two three-eighths), and fewer when they grow faster. A cut is taken only where its
// pieces pack at most 1.25 times the bits of the whole (equal widths pack 1.5 times: such a
// product stays one call). When b is shorter than L only a is cut, which never packs more. False
// after a stop (res is then unspecified).
bool mullow_pieces(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong n) {
  la = std::min(la, n);
  lb = std::min(lb, n);
  if (la < lb) {
    std::swap(a, b);
    std::swap(la, lb);
  }
  const double ba = vec_bits(a, la), bb = vec_bits(b, lb);
  const double whole = packed_product_bits(la, ba, lb, bb, n);
  const slong cut = n / 2;
  const auto direct = [&] {
    if (stop_requested()) return false;
    return window_mulmid(res, a, la, b, lb, 0, n, true);
  };
  // res[k] = Σ big_(k−j)·small_j coefficient by coefficient, with a checkpoint every few hundred
  // thousand limb operations.
  const auto termwise = [&](const fmpz* big, slong lbig, const fmpz* small, slong lsmall) {
    RecurrencePoll poll;
    for (slong k = 0; k < n; ++k) {
      fmpz_zero(res + k);
      for (slong j = std::max<slong>(0, k - lbig + 1); j <= std::min<slong>(k, lsmall - 1); ++j) {
        if (fmpz_is_zero(small + j)) continue;
        fmpz_addmul(res + k, small + j, big + (k - j));
        if (!poll.step(limbs_of(big + (k - j)) * limbs_of(small + j))) return false;
      }
    }
    return true;
  };
  // Operands of few terms whose coefficients differ much in size, or with many zeros (exp(c·x)
  // with c of 100 digits times sin(d·x) with d of 10, to 53 terms: 17 000 bits beside 1 700,
  // every other coefficient of the sine zero): the packed product widens every coefficient to
  // the sum of the widest of both and ignores the zeros, where the products term by term cost
  // the sizes of the pairs that meet (7 to 9 ms for FLINT's product, 1.3 to 1.8 ms term by term).
  // FLINT's product of two numbers of N limbs in all takes about 0.2 µs per limb once N passes a
  // few thousand, the products term by term about 2.5 ns per product of two limbs and 30 ns per
  // pair; taken where the pairs are estimated at most half the packed product's time, and only
  // where that passes a millisecond.
  if (whole >= 64.0 * 5000.0) {
    const double packed_us = 0.2 * whole / 64.0;
    // Σ over the pairs i + j < n of non-zero a_i, b_j of their limbs' product, by prefix sums of
    // the limbs and of the non-zero terms of b.
    std::vector<double> b_limbs(static_cast<std::size_t>(lb) + 1, 0.0), b_terms(static_cast<std::size_t>(lb) + 1, 0.0);
    for (slong j = 0; j < lb; ++j) {
      const bool zero = fmpz_is_zero(b + j);
      b_limbs[static_cast<std::size_t>(j) + 1] = b_limbs[static_cast<std::size_t>(j)] + (zero ? 0.0 : limbs_of(b + j));
      b_terms[static_cast<std::size_t>(j) + 1] = b_terms[static_cast<std::size_t>(j)] + (zero ? 0.0 : 1.0);
    }
    double limb_products = 0.0, pairs = 0.0;
    for (slong i = 0; i < la; ++i) {
      if (fmpz_is_zero(a + i)) continue;
      const auto reach = static_cast<std::size_t>(std::min<slong>(lb, n - i));
      limb_products += limbs_of(a + i) * b_limbs[reach];
      pairs += b_terms[reach];
    }
    const double termwise_us = 2.5e-3 * limb_products + 3e-2 * pairs;
    if (termwise_us <= 0.5 * packed_us) return termwise(a, la, b, lb);
  }
  if (whole <= kMullowPieceBits) return direct();
  // One operand of few small coefficients (a polynomial of degree 20 with 60-bit coefficients
  // beside a series of exp(c·x) whose coefficients reach 500 000 bits): the packed product
  // widens each of its coefficients to the other's width (130 ms for that product to 50 terms),
  // where the products coefficient by coefficient are each linear in the larger number's size
  // (8 ms). Taken when the short operand holds at most 32 limbs in all and the other's
  // coefficients reach 1024 bits, with a checkpoint every few hundred thousand limb operations:
  // measured against FLINT's product, 0.25 to 0.6 times its time from 1000 to 500 000 bits
  // (2000 terms of 25 000 bits times 32 of 60 bits: 69 against 284 ms), 1.0 times by one
  // coefficient of 2048 bits, 2.6 times at 200 bits (30 000 terms), where it is not taken.
  {
    const auto limbs_in = [](slong len, double bits) {
      return static_cast<double>(len) * std::max(std::ceil(bits / 64.0), 1.0);
    };
    const bool a_short = limbs_in(la, ba) <= 32.0 && bb >= 1024.0;
    const bool b_short = limbs_in(lb, bb) <= 32.0 && ba >= 1024.0;
    if (a_short || b_short) {
      const fmpz* big = b_short ? a : b;
      const fmpz* small = b_short ? b : a;
      const slong lbig = b_short ? la : lb, lsmall = b_short ? lb : la;
      return termwise(big, lbig, small, lsmall);
    }
  }
  if (cut < 2 || la <= cut) return direct();
  const double ba_lo = vec_bits(a, cut), ba_hi = vec_bits(a + cut, la - cut);
  if (lb <= cut) {
    // a_lo·b and a_hi·b, each to the coefficients below n it reaches.
    const slong n_lo = std::min<slong>(n, cut + lb - 1), n_hi = std::min<slong>(n - cut, la - cut + lb - 1);
    _fmpz_vec_zero(res + n_lo, n - n_lo);
    if (!mullow_pieces(res, a, cut, b, lb, n_lo)) return false;
    fmpz_poly_t hi;
    fmpz_poly_init2(hi, n_hi);
    const bool done = mullow_pieces(hi->coeffs, a + cut, la - cut, b, lb, n_hi);
    if (done) _fmpz_vec_add(res + cut, res + cut, hi->coeffs, n_hi);
    fmpz_poly_clear(hi);
    return done;
  }
  const double bb_lo = vec_bits(b, cut), bb_hi = vec_bits(b + cut, lb - cut);
  const slong m = n - cut;
  const double pieces = packed_product_bits(cut, ba_lo, cut, bb_lo, 2 * cut - 1) +
                        packed_product_bits(cut, ba_lo, lb - cut, bb_hi, m) +
                        packed_product_bits(la - cut, ba_hi, cut, bb_lo, m);
  if (pieces > 1.25 * whole) return direct();
  const slong n_lo = std::min<slong>(n, 2 * cut - 1);
  _fmpz_vec_zero(res + n_lo, n - n_lo);
  if (!mullow_pieces(res, a, cut, b, cut, n_lo)) return false;
  fmpz_poly_t mid;
  fmpz_poly_init2(mid, m);
  bool done = true;
  for (int side = 0; side < 2 && done; ++side) {
    const slong lm = side == 0 ? std::min<slong>(m, cut + (lb - cut) - 1) : std::min<slong>(m, (la - cut) + cut - 1);
    done = side == 0 ? mullow_pieces(mid->coeffs, a, cut, b + cut, lb - cut, lm)
                     : mullow_pieces(mid->coeffs, a + cut, la - cut, b, cut, lm);
    if (done) _fmpz_vec_add(res + cut, res + cut, mid->coeffs, lm);
  }
  fmpz_poly_clear(mid);
  return done;
}

// Below this many packed bits a product of rational polynomials is FLINT's one call, lowest
// terms included (well below a millisecond).
constexpr double kMullowCallBits = 131072.0;

}  // namespace

// fmpq_poly_mullow(out, a, b, n), in pieces when the product is long (mullow_pieces), with the
// same result in lowest terms: past a small size, the product after a checkpoint (in pieces
// when it is long) and its lowest terms polled (the chain of gcds with a common denominator of
// thousands of bits can take as long as the product). False after a stop.
bool qpoly_mullow(QPoly& out, const QPoly& a, const QPoly& b, slong n) {
  const slong la = std::min<slong>(a.length(), n), lb = std::min<slong>(b.length(), n);
  if (la == 0 || lb == 0 || n <= 0) {
    fmpq_poly_zero(out.get());
    return true;
  }
  n = std::min<slong>(n, la + lb - 1);
  const double packed = packed_product_bits(la, qpoly_bits(a), lb, qpoly_bits(b), n);
  if (packed <= kMullowCallBits) {
    fmpq_poly_mullow(out.get(), a.get(), b.get(), n);
    return true;
  }
  QPoly r;
  fmpq_poly_fit_length(r.get(), n);
  if (!mullow_pieces(r.get()->coeffs, a.get()->coeffs, la, b.get()->coeffs, lb, n)) return false;
  fmpz_mul(r.get()->den, a.get()->den, b.get()->den);
  _fmpq_poly_set_length(r.get(), n);
  _fmpq_poly_normalise(r.get());
  // Its content with the denominator by steps too: a chain of gcds of numbers of the width of
  // the common denominator (100 to 230 ms in one call for log(1 + x·(−7 + x − 2x²)) times a
  // polynomial of degree 20, to 2000 terms).
  if (!canonicalise_polled(r.get()->coeffs, r.get()->den, r.length())) return false;
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

namespace {

// One product of a windowed product: the coefficients lo .. hi − 1 of a·b.
struct WindowPiece {
  const fmpz* a;
  slong la;
  const fmpz* b;
  slong lb;
  slong lo, hi;

  // Leaves out the coefficients of each operand that meet the other's only outside the window;
  // false when no coefficient of the product falls in it.
  bool trim() {
    la = std::min(la, hi);
    lb = std::min(lb, hi);
    if (la <= 0 || lb <= 0) return false;
    hi = std::min(hi, la + lb - 1);
    if (lo >= hi) return false;
    // a_i·b_j falls below lo when j < lo − (la − 1), and likewise for a.
    if (const slong skip = lo - (la - 1); skip > 0) {
      b += skip;
      lb -= skip;
      lo -= skip;
      hi -= skip;
    }
    if (const slong skip = lo - (lb - 1); skip > 0) {
      a += skip;
      la -= skip;
      lo -= skip;
      hi -= skip;
    }
    return true;
  }

  // The bits of FLINT's packed product of the two operands.
  double bits() const {
    return static_cast<double>(la + lb) *
           (vec_bits(a, la) + vec_bits(b, lb) + std::log2(static_cast<double>(std::min(la, lb)) + 1.0));
  }
};

// The pieces of p cut at ha in a and at hb in b (0: not cut) that meet its window, trimmed, with
// the offsets of their windows in p's: a_i·b_j stands at x^(i·ha + j·hb). Returns their number.
int window_cut(const WindowPiece& p, slong ha, slong hb, WindowPiece* pieces, slong* offsets) {
  int count = 0;
  for (int i = 0; i < (ha > 0 ? 2 : 1); ++i) {
    const slong oa = i == 0 ? 0 : ha, na = ha == 0 ? p.la : (i == 0 ? ha : p.la - ha);
    for (int j = 0; j < (hb > 0 ? 2 : 1); ++j) {
      const slong ob = j == 0 ? 0 : hb, nb = hb == 0 ? p.lb : (j == 0 ? hb : p.lb - hb);
      const slong shift = oa + ob;
      const slong from = std::max(p.lo, shift), to = std::min(p.hi, shift + na + nb - 1);
      if (from >= to) continue;
      WindowPiece q{p.a + oa, na, p.b + ob, nb, from - shift, to - shift};
      if (!q.trim()) continue;
      pieces[count] = q;
      offsets[count] = from - p.lo;
      ++count;
    }
  }
  return count;
}

// A piece of a windowed product of at most this many packed bits is one FLINT call (a few
// milliseconds); a larger one is cut where that costs little (below).
constexpr double kWindowPieceBits = 2.0 * 1048576.0;

// A cut is taken when its pieces pack at most this many times the bits of the whole. Cuts that
// pack more cost more than they save: FLINT's products of these sizes take about the same time
// per bit whatever their length (measured on the products of exp(x·log(1 + 10⁹⁵·x)) to 200
// terms: pieces of at most 2·10⁶ bits packed 2.3 times the bits and took 2.2 times as long).
constexpr double kWindowCutRatio = 1.1;

// acc[0 .. hi − lo) += the coefficients lo .. hi − 1 of a·b, with a checkpoint before each FLINT
// product. A piece of more than kWindowPieceBits is cut in two or four (in one operand or in
// both at one index, whichever packs the fewest bits in all) when that packs at most
// kWindowCutRatio times its bits: FLINT's packed product gives every coefficient the width of
// the widest, and the coefficients of a series grow with their index, so that the low halves are
// narrower, and of a low product the piece of both high halves falls outside the window. False
// after a stop.
bool window_product_add(fmpz* acc, WindowPiece p) {
  if (!p.trim()) return true;
  const double bits = p.bits();
  WindowPiece best[4], trial[4];
  slong best_at[4], trial_at[4];
  int best_count = 0;
  if (bits > kWindowPieceBits && (p.la >= 2 || p.lb >= 2)) {
    double best_bits = 0.0;
    const slong h = (std::max(p.la, p.lb) + 1) / 2;
    const std::pair<slong, slong> cuts[3] = {{p.la >= 2 ? (p.la + 1) / 2 : 0, 0},
                                             {0, p.lb >= 2 ? (p.lb + 1) / 2 : 0},
                                             {h < p.la ? h : 0, h < p.lb ? h : 0}};
    for (const auto& [ha, hb] : cuts) {
      if (ha == 0 && hb == 0) continue;
      const int count = window_cut(p, ha, hb, trial, trial_at);
      double total = 0.0;
      for (int k = 0; k < count; ++k) total += trial[k].bits();
      if (total <= kWindowCutRatio * bits && (best_count == 0 || total < best_bits)) {
        best_count = count;
        best_bits = total;
        std::copy(trial, trial + count, best);
        std::copy(trial_at, trial_at + count, best_at);
      }
    }
  }
  if (best_count == 0) {
    if (stop_requested()) return false;
    TpsVec piece(p.hi - p.lo);
    if (!window_mulmid(piece.get(), p.a, p.la, p.b, p.lb, p.lo, p.hi, false)) return false;
    _fmpz_vec_add(acc, acc, piece.get(), p.hi - p.lo);
    return true;
  }
  for (int k = 0; k < best_count; ++k)
    if (!window_product_add(acc + best_at[k], best[k])) return false;
  return true;
}

}  // namespace

// res[0 .. hi − lo) = the coefficients lo .. hi − 1 of a·b by the pieces above. False after a
// stop (res is then unspecified).
bool window_product(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong lo, slong hi) {
  _fmpz_vec_zero(res, hi - lo);
  return window_product_add(res, WindowPiece{a, la, b, lb, lo, hi});
}

}  // namespace talvoro::tps_detail
