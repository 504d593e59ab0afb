#include "flint/poly_mul_fft_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <flint/fft.h>
#include <flint/flint-mparam.h>
#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>
#include <flint/mpn_extras.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

namespace {

// The product a·b of lengths m ≥ n with coefficients of ba and bb bits is a convolution of
// length m + n − 1 over Z/(2^(wN) + 1) with words of about ba + bb bits: the transforms cost
// about (m + n)·(ba + bb)·log(m + n) word operations, the pointwise products their share. On
// this (shared) machine single-threaded, 2 049 × 953 terms of 19 600 and 10 800 bits took 0.23
// to 0.44 s: about 0.2 to 0.4 ns per coefficient, bit and doubling of the length, taken at the
// slow end.
constexpr double kFftStepSecondsPerBitLog = 3.6e-10;

double fft_steps_seconds(slong len_out, slong bits) {
  const double log_len = static_cast<double>(FLINT_CLOG2(static_cast<ulong>(len_out)));
  return kFftStepSecondsPerBitLog * static_cast<double>(len_out) * static_cast<double>(bits) * log_len;
}

// The transform's storage: the 4N coefficients of one operand, each of `size` words, behind an
// array of their pointers (which the butterflies swap with the scratch coefficients), in one
// block as FLINT lays them out; the scratch coefficients t1, t2, s1 (one coefficient each) and tt
// (two) at the end of the first operand's block.
struct FftStepsBlock {
  mp_limb_t** ptrs = nullptr;
  FftStepsBlock() = default;
  FftStepsBlock(const FftStepsBlock&) = delete;
  FftStepsBlock& operator=(const FftStepsBlock&) = delete;
  ~FftStepsBlock() { flint_free(ptrs); }

  // 4n coefficients of `size` words, and `extra` words after them; answers the first extra word.
  mp_limb_t* allocate(slong n, slong size, slong extra) {
    ptrs = static_cast<mp_limb_t**>(
        flint_malloc(static_cast<std::size_t>(4 * (n + n * size) + extra) * sizeof(mp_limb_t)));
    mp_limb_t* p = reinterpret_cast<mp_limb_t*>(ptrs) + 4 * n;
    for (slong i = 0; i < 4 * n; ++i, p += size) ptrs[i] = p;
    return p;
  }
};

// Coefficients first … first + count − 1 of the run [0, total), in pieces of about 2^18 words
// with a checkpoint before each; false at a stop.
template <typename Piece>
bool fft_steps_in_pieces(slong total, slong words_each, Piece piece) {
  const slong each = std::max<slong>(1, (slong{1} << 18) / std::max<slong>(words_each, 1));
  for (slong start = 0; start < total; start += each) {
    if (!checkpoint_or_park()) return false;
    piece(start, std::min(each, total - start));
  }
  return true;
}

// The convolution of the transforms ii and jj (the same array for a square) of depth `depth`
// (> 6), coefficients of `limbs` words and output length `trunc`, in the matrix layout: the
// 2N + trunc' points as rows of n1 = 2^(depth/2) columns. Forward column transforms of each
// operand, then per row the row transforms, the pointwise products and the inverse row
// transform, then the inverse column transforms with the final scaling. A checkpoint before
// each column and row (and between chunks of pointwise products where the coefficients are
// long); false at a stop.
class FftStepsConvolution {
 public:
  FftStepsConvolution(mp_limb_t** ii, mp_limb_t** jj, slong depth, slong limbs, slong trunc, mp_limb_t** t1,
                      mp_limb_t** t2, mp_limb_t* s1, mp_limb_t* tt)
      : ii_(ii), jj_(jj), t1_(t1), t2_(t2), s1_(s1), tt_(tt) {
    n_ = slong{1} << depth;
    w_ = static_cast<flint_bitcnt_t>((limbs * FLINT_BITS) / n_);
    n1_ = slong{1} << (depth / 2);
    trunc_ = 2 * n1_ * ((trunc + 2 * n1_ - 1) / (2 * n1_));
    n2_ = (2 * n_) / n1_;
    trunc2_ = (trunc_ - 2 * n_) / n1_;
    limbs_ = static_cast<slong>((static_cast<ulong>(n_) * w_) / FLINT_BITS);
    while ((slong{1} << depth_rows_) < n2_) ++depth_rows_;
    while ((slong{1} << depth_cols_) < n1_) ++depth_cols_;
    // Pointwise products per checkpoint inside a row: a row's worth below 2^17 words.
    products_per_poll_ = std::max<slong>(1, (slong{1} << 17) / std::max<slong>(limbs_, 1));
  }

  bool run() {
    if (!forward(ii_)) return false;
    if (ii_ != jj_ && !forward(jj_)) return false;
    // The rows of the second half that the truncation keeps, then every row of the first.
    for (slong s = 0; s < trunc2_; ++s) {
      if (!checkpoint_or_park()) return false;
      const slong i = static_cast<slong>(n_revbin(static_cast<ulong>(s), static_cast<ulong>(depth_rows_)));
      if (!row(ii_ + 2 * n_, jj_ + 2 * n_, i)) return false;
    }
    for (slong i = 0; i < n2_; ++i) {
      if (!checkpoint_or_park()) return false;
      if (!row(ii_, jj_, i)) return false;
    }
    for (slong i = 0; i < n1_; ++i) {
      if (!checkpoint_or_park()) return false;
      inverse_column_first(i);
    }
    for (slong i = 0; i < n1_; ++i) {
      if (!checkpoint_or_park()) return false;
      inverse_column_second(i);
    }
    return true;
  }

 private:
  // The forward transform of one operand: its columns in the first half (the first layer of the
  // length-4N transform with the √2 trick folded in), then its columns in the second half.
  bool forward(mp_limb_t** v) {
    for (slong i = 0; i < n1_; ++i) {
      if (!checkpoint_or_park()) return false;
      forward_column_first(v, i);
    }
    for (slong i = 0; i < n1_; ++i) {
      if (!checkpoint_or_park()) return false;
      forward_column_second(v + 2 * n_, i);
    }
    return true;
  }

  void forward_column_first(mp_limb_t** v, slong i) {
    const slong n = n_, n1 = n1_, limbs = limbs_;
    const flint_bitcnt_t w = w_;
    slong j = i;
    if (w & 1) {
      for (; j < trunc_ - 2 * n; j += n1) {
        if (j & 1) fft_butterfly_sqrt2(*t1_, *t2_, v[j], v[2 * n + j], j, limbs, w, s1_);
        else fft_butterfly(*t1_, *t2_, v[j], v[2 * n + j], j / 2, limbs, w);
        SWAP_PTRS(v[j], *t1_);
        SWAP_PTRS(v[2 * n + j], *t2_);
      }
      for (; j < 2 * n; j += n1) {
        if (i & 1) fft_adjust_sqrt2(v[j + 2 * n], v[j], j, limbs, w, s1_);
        else fft_adjust(v[j + 2 * n], v[j], j / 2, limbs, w);
      }
    } else {
      for (; j < trunc_ - 2 * n; j += n1) {
        fft_butterfly(*t1_, *t2_, v[j], v[2 * n + j], j, limbs, w / 2);
        SWAP_PTRS(v[j], *t1_);
        SWAP_PTRS(v[2 * n + j], *t2_);
      }
      for (; j < 2 * n; j += n1) fft_adjust(v[j + 2 * n], v[j], j, limbs, w / 2);
    }
    // The length-n2 transform of column i, twisted by z^(r·i) on row r (z of w bits).
    fft_radix2_twiddle(v + i, n1, n2_ / 2, w * static_cast<flint_bitcnt_t>(n1), t1_, t2_, w, 0, i, 1);
    column_revbin(v, i, n2_);
  }

  void forward_column_second(mp_limb_t** v, slong i) {
    fft_truncate1_twiddle(v + i, n1_, n2_ / 2, w_ * static_cast<flint_bitcnt_t>(n1_), t1_, t2_, w_, 0, i, 1,
                          trunc2_);
    column_revbin(v, i, n2_);
  }

  // Row i of the matrix at u (and at v for the other operand): the row transforms, the pointwise
  // products modulo 2^(wN) + 1, the inverse row transform.
  bool row(mp_limb_t** u, mp_limb_t** v, slong i) {
    const flint_bitcnt_t wr = w_ * static_cast<flint_bitcnt_t>(n2_);
    fft_radix2(u + i * n1_, n1_ / 2, wr, t1_, t2_);
    if (u != v) fft_radix2(v + i * n1_, n1_ / 2, wr, t1_, t2_);
    for (slong j = 0; j < n1_; ++j) {
      if (j > 0 && j % products_per_poll_ == 0 && !checkpoint_or_park()) return false;
      const slong t = i * n1_ + j;
      mpn_normmod_2expp1(u[t], limbs_);
      if (u != v) mpn_normmod_2expp1(v[t], limbs_);
      fft_mulmod_2expp1(u[t], u[t], v[t], n_, w_, tt_);
    }
    ifft_radix2(u + i * n1_, n1_ / 2, wr, t1_, t2_);
    return true;
  }

  void inverse_column_first(slong i) {
    column_revbin(ii_, i, n2_);
    ifft_radix2_twiddle(ii_ + i, n1_, n2_ / 2, w_ * static_cast<flint_bitcnt_t>(n1_), t1_, t2_, w_, 0, i, 1);
  }

  // Column i of the second half: its inverse transform with the last layer of the length-4N
  // transform (the √2 trick) combined, then the scaling by 2^-(depth + 2) of its points in both
  // halves.
  void inverse_column_second(slong i) {
    mp_limb_t** v = ii_ + 2 * n_;
    const slong n = n_, n1 = n1_, limbs = limbs_;
    const flint_bitcnt_t w = w_;
    slong j = 0;
    for (; j < trunc2_; ++j) {
      const slong s = static_cast<slong>(n_revbin(static_cast<ulong>(j), static_cast<ulong>(depth_rows_)));
      if (j < s) SWAP_PTRS(v[i + j * n1], v[i + s * n1]);
    }
    for (; j < n2_; ++j) {
      const slong u = i + j * n1;
      if (w & 1) {
        if (i & 1) fft_adjust_sqrt2(v[i + j * n1], v[u - 2 * n], u, limbs, w, s1_);
        else fft_adjust(v[i + j * n1], v[u - 2 * n], u / 2, limbs, w);
      } else {
        fft_adjust(v[i + j * n1], v[u - 2 * n], u, limbs, w / 2);
      }
    }
    ifft_truncate1_twiddle(v + i, n1, n2_ / 2, w * static_cast<flint_bitcnt_t>(n1), t1_, t2_, w, 0, i, 1, trunc2_);
    if (w & 1) {
      for (j = i; j < trunc_ - 2 * n; j += n1) {
        if (j & 1) ifft_butterfly_sqrt2(*t1_, *t2_, v[j - 2 * n], v[j], j, limbs, w, s1_);
        else ifft_butterfly(*t1_, *t2_, v[j - 2 * n], v[j], j / 2, limbs, w);
        SWAP_PTRS(v[j - 2 * n], *t1_);
        SWAP_PTRS(v[j], *t2_);
      }
    } else {
      for (j = i; j < trunc_ - 2 * n; j += n1) {
        ifft_butterfly(*t1_, *t2_, v[j - 2 * n], v[j], j, limbs, w / 2);
        SWAP_PTRS(v[j - 2 * n], *t1_);
        SWAP_PTRS(v[j], *t2_);
      }
    }
    for (j = trunc_ + i - 2 * n; j < 2 * n; j += n1) mpn_add_n(v[j - 2 * n], v[j - 2 * n], v[j - 2 * n], limbs + 1);
    const flint_bitcnt_t scale = static_cast<flint_bitcnt_t>(depth_rows_ + depth_cols_ + 1);
    for (j = 0; j < trunc2_; ++j) {
      const slong t = j * n1 + i;
      mpn_div_2expmod_2expp1(v[t], v[t], limbs, scale);
      mpn_normmod_2expp1(v[t], limbs);
    }
    for (j = 0; j < n2_; ++j) {
      const slong t = j * n1 + i - 2 * n;
      mpn_div_2expmod_2expp1(v[t], v[t], limbs, scale);
      mpn_normmod_2expp1(v[t], limbs);
    }
  }

  // The bit-reversal permutation of the first `rows` rows of column i (as the radix-2
  // transforms leave their output).
  void column_revbin(mp_limb_t** v, slong i, slong rows) const {
    for (slong j = 0; j < rows; ++j) {
      const slong s = static_cast<slong>(n_revbin(static_cast<ulong>(j), static_cast<ulong>(depth_rows_)));
      if (j < s) SWAP_PTRS(v[i + j * n1_], v[i + s * n1_]);
    }
  }

  mp_limb_t** ii_;
  mp_limb_t** jj_;
  mp_limb_t** t1_;
  mp_limb_t** t2_;
  mp_limb_t* s1_;
  mp_limb_t* tt_;
  slong n_ = 0, n1_ = 0, n2_ = 0, trunc_ = 0, trunc2_ = 0, limbs_ = 0;
  flint_bitcnt_t w_ = 0;
  slong depth_rows_ = 0, depth_cols_ = 0;
  slong products_per_poll_ = 1;
};

}  // namespace

bool fmpz_poly_mul_fft_takes(const fmpz_poly_t a, const fmpz_poly_t b) {
  const slong la = a->length, lb = b->length;
  // Below 128 terms the matrix layout has too few rows and columns to cut.
  if (std::min(la, lb) < 128) return false;
  const slong bits = FLINT_ABS(_fmpz_vec_max_bits(a->coeffs, la)) + FLINT_ABS(_fmpz_vec_max_bits(b->coeffs, lb));
  // Measured against FLINT's default product (its small-prime transform), single-threaded: 0.64
  // to 1.16 times its time for coefficients of 700 to 20 000 bits on lengths 200 to 8 000 (1.34 to
  // 1.43 at 1 000 × 1 000 terms of 5 000 bits), 1.24 to 1.37 where the transform's coefficients
  // pass 1 000 words (300 terms of 40 000 bits): those, and operands whose coefficient sizes add
  // up to less than 1 024 bits, stay FLINT's one call.
  return bits >= 1024 && bits <= 1000 * FLINT_BITS;
}

bool fmpz_poly_mul_fft_wants_steps(const fmpz_poly_t a, const fmpz_poly_t b, double seconds) {
  if (!fmpz_poly_mul_fft_takes(a, b)) return false;
  const slong bits = FLINT_ABS(_fmpz_vec_max_bits(a->coeffs, a->length)) + FLINT_ABS(_fmpz_vec_max_bits(b->coeffs, b->length));
  // From about 3 ms estimated (2 ms or so in fact) by default: FLINT's one call on 257 × 257
  // terms of 1 700 and 2 200 bits, a product of the tree of ∏_{i≤3000}(x − i), was 9 ms between
  // two checkpoints, where the steps take 4 to 5 ms in all against FLINT's 5 to 6.
  return fft_steps_seconds(a->length + b->length - 1, bits) > seconds;
}

bool fmpz_poly_mul_fft_steps(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b) {
  flint_thread_guard();
  slong len1 = a->length, len2 = b->length;
  // Below 257 coefficients of the product the transform has depth 6 or less and FLINT runs it
  // without the matrix layout: its one call.
  if (len1 == 0 || len2 == 0 || len1 + len2 - 1 <= 256) {
    if (!checkpoint_or_park()) return false;
    fmpz_poly_mul(out, a, b);
    return true;
  }
  const fmpz* p1 = a->coeffs;
  const fmpz* p2 = b->coeffs;
  if (len1 < len2) {
    std::swap(p1, p2);
    std::swap(len1, len2);
  }
  const bool square = p1 == p2 && len1 == len2;
  const slong len_out = len1 + len2 - 1;
  const slong loglen = FLINT_CLOG2(static_cast<ulong>(len_out));
  const slong loglen2 = FLINT_CLOG2(static_cast<ulong>(len2));
  const slong depth = loglen - 2;
  const slong n = slong{1} << depth;

  slong bits1 = _fmpz_vec_max_bits(p1, len1);
  slong bits2 = square ? bits1 : _fmpz_vec_max_bits(p2, len2);
  const slong size1 = (FLINT_ABS(bits1) + FLINT_BITS - 1) / FLINT_BITS;
  const slong size2 = (FLINT_ABS(bits2) + FLINT_BITS - 1) / FLINT_BITS;

  // The storage's words per coefficient, from an upper bound of the product's coefficients
  // rounded up for the √2 trick; the transform's own count (below) is at most this.
  slong res_bits = FLINT_BITS * (size1 + size2) + loglen2 + 1;
  res_bits = (((res_bits - 1) >> (loglen - 2)) + 1) << (loglen - 2);
  slong limbs = (res_bits - 1) / FLINT_BITS + 1;
  if (limbs > FFT_MULMOD_2EXPP1_CUTOFF) limbs = slong{1} << FLINT_CLOG2(static_cast<ulong>(limbs));
  const slong size = limbs + 1;

  FftStepsBlock first, second;
  mp_limb_t* scratch = first.allocate(n, size, 5 * size);
  mp_limb_t** ii = first.ptrs;
  mp_limb_t* t1 = scratch;
  mp_limb_t* t2 = t1 + size;
  mp_limb_t* s1 = t2 + size;
  mp_limb_t* tt = s1 + size;
  mp_limb_t** jj = ii;
  if (!square) {
    second.allocate(n, size, 0);
    jj = second.ptrs;
  }

  // The operands as transform coefficients (two's complement in size words), zero above.
  const auto load = [&](mp_limb_t** v, const fmpz* p, slong len) {
    return fft_steps_in_pieces(len, size, [&](slong start, slong count) {
             _fmpz_vec_get_fft(v + start, p + start, limbs, count);
           }) &&
           fft_steps_in_pieces(4 * n - len, size, [&](slong start, slong count) {
             for (slong i = 0; i < count; ++i) flint_mpn_zero(v[len + start + i], size);
           });
  };
  if (!load(ii, p1, len1)) return false;
  if (!square && !load(jj, p2, len2)) return false;

  int sign = 0;
  if (bits1 < 0 || bits2 < 0) {
    sign = 1;
    bits1 = FLINT_ABS(bits1);
    bits2 = FLINT_ABS(bits2);
  }
  // The transform's words per coefficient from the true sizes: the product's coefficients have
  // at most bits1 + bits2 + log2(len2) bits and a sign.
  res_bits = bits1 + bits2 + loglen2 + sign;
  res_bits = (((res_bits - 1) >> (loglen - 2)) + 1) << (loglen - 2);
  limbs = fft_adjust_limbs((res_bits - 1) / FLINT_BITS + 1);

  FftStepsConvolution conv(ii, jj, depth, limbs, len_out, &t1, &t2, s1, tt);
  if (!conv.run()) return false;
  // The last inverse transforms and the scaling end the convolution: a checkpoint after them.
  if (!checkpoint_or_park()) return false;

  FlintPoly res;
  fmpz_poly_fit_length(res.get(), len_out);
  if (!fft_steps_in_pieces(len_out, limbs, [&](slong start, slong count) {
        _fmpz_vec_set_fft(res.get()->coeffs + start, count, ii + start, limbs, sign);
      }))
    return false;
  if (!checkpoint_or_park()) return false;
  _fmpz_poly_set_length(res.get(), len_out);
  _fmpz_poly_normalise(res.get());
  fmpz_poly_swap(out, res.get());
  return true;
}

}  // namespace talvoro
