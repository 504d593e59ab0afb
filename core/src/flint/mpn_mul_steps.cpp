#include "flint/mpn_mul_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <flint/flint.h>
#include <flint/mpn_extras.h>
#include <flint/nmod.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"

#if TALVORO_FFT_SMALL_STEPS
// FLINT's small-prime transform (fft_small). Its header is C only, so the few functions used here
// are declared by hand with the context as an opaque type; fft_small_access.c hands out the
// contexts of FLINT's primes and FLINT's scratch buffer.
extern "C" {
struct FftSmallPrime;
void* talvoro_fft_small_prime(unsigned i, ulong* prime);
unsigned talvoro_fft_small_prime_count(void);
void* talvoro_fft_small_buffer(ulong bytes);
void talvoro_fft_small_residues(double* const* d, int np, const double* const* x, int m, ulong count, const double* p,
                                const double* pinv, const double* pow48);
void talvoro_fft_small_garner(double* const* d, int np, ulong from, ulong to, const double* p, const double* pinv,
                              const double* inv);
// The truncated forward transform of d[0 .. 2^depth): the input is zero from `itrunc` on (d must
// hold those zeros up to itrunc), and only the first `otrunc` points are formed.
void sd_fft_trunc(FftSmallPrime* Q, double* d, ulong depth, ulong itrunc, ulong otrunc);
// The inverse of the first `trunc` points: 2^depth times the first trunc coefficients.
void sd_ifft_trunc(FftSmallPrime* Q, double* d, ulong depth, ulong trunc);
void sd_fft_ctx_fit_depth_with_lock(FftSmallPrime* Q, ulong depth);
// a[i] = a[i]·b[i]·m for i < 2^depth (a block of the transform's points).
void sd_fft_ctx_point_mul(const FftSmallPrime* Q, double* a, const double* b, ulong m, ulong depth);
}

namespace talvoro {

namespace {
namespace intmul {

// The product takes four of FLINT's primes (coefficients of about 88 bits), or eight
// (coefficients of about 184 bits, a transform of half the length) where at four the transform
// would pass 2^19 points: a transform of 2^20 points is one call of about 15 ms, one of 2^19 about
// 7 ms. Eight were measured no faster below that (40 Mbit × 40 Mbit: a median of 351 against
// 332 ms at four, at 2^20 points).
constexpr int kMaxPrimes = 8;
constexpr ulong kMaxDepthAtFour = 19;
// The transform works on blocks of 2^8 points: truncations are multiples of a block.
constexpr ulong kLogBlock = 8;
constexpr ulong kBlock = ulong{1} << kLogBlock;
// Coefficients (cut, reduced, or rebuilt) per checkpoint: about a millisecond of work each.
constexpr ulong kPiece = ulong{1} << 14;
// Coefficients are cut into digits of 48 bits (below p/2 for every prime): two for coefficients
// of at most 96 bits at four primes (whose product, below 2^200, holds twice that), four for at
// most 192 bits at eight (below 2^400).
constexpr int kDigitBits = 48;
constexpr int kMaxDigits = 4;
template <int NP>
constexpr int kDigits = NP == 4 ? 2 : 4;

// The first np of FLINT's primes, their constants for the reductions and Garner's reconstruction.
struct Primes {
  int np;
  FftSmallPrime* ctx[kMaxPrimes];
  nmod_t mod[kMaxPrimes];
  ulong p[kMaxPrimes];
  // As doubles for the vectorised loops (fft_small_access.c), with pow48[8·i + j] = 2^(48·j) mod
  // p_i and inv[8·j + i] = p_i^-1 mod p_j (i < j) in (−p/2, p/2], the range of its products' bounds.
  double p_d[kMaxPrimes], pinv_d[kMaxPrimes], pow48_d[kMaxPrimes * kMaxPrimes] = {}, inv_d[kMaxPrimes * kMaxPrimes] = {};
  ulong product[kMaxPrimes + 1] = {};  // p_0·…·p_(np−1), in `limbs` limbs
  int limbs = 1;
  flint_bitcnt_t product_floor_log2 = 0;

  explicit Primes(int count) : np(count) {
    for (int i = 0; i < np; ++i) {
      ctx[i] = static_cast<FftSmallPrime*>(talvoro_fft_small_prime(static_cast<unsigned>(i), &p[i]));
      nmod_init(&mod[i], p[i]);
      const auto symmetric = [&](ulong c) {
        return c > p[i] / 2 ? -static_cast<double>(p[i] - c) : static_cast<double>(c);
      };
      p_d[i] = static_cast<double>(p[i]);
      pinv_d[i] = 1.0 / p_d[i];
      for (int j = 0; j < kMaxDigits; ++j)
        pow48_d[kMaxPrimes * i + j] = symmetric(nmod_pow_ui(2, static_cast<ulong>(kDigitBits * j), mod[i]));
      for (int k = 0; k < i; ++k) inv_d[kMaxPrimes * i + k] = symmetric(nmod_inv(p[k] % p[i], mod[i]));
    }
    product[0] = 1;
    for (int i = 0; i < np; ++i) {
      const ulong carry = mpn_mul_1(product, product, limbs, p[i]);
      if (carry != 0) product[limbs++] = carry;
    }
    product_floor_log2 =
        static_cast<flint_bitcnt_t>(limbs - 1) * FLINT_BITS + FLINT_BIT_COUNT(product[limbs - 1]) - 1;
  }
};

// Bits [k·bits, k·bits + bits) of a[0 .. an) (zero above), bits ≤ 48·M, as M digits of 48 bits.
template <int M>
inline void coefficient(const ulong* a, ulong an, ulong k, ulong bits, ulong* digit) {
  const ulong start = k * bits, off = start / FLINT_BITS, sh = start % FLINT_BITS;
  if constexpr (M == 2) {
    ulong w0, w1, w2;
    if (off + 2 < an) {
      w0 = a[off];
      w1 = a[off + 1];
      w2 = a[off + 2];
    } else {
      w0 = off < an ? a[off] : 0;
      w1 = off + 1 < an ? a[off + 1] : 0;
      w2 = off + 2 < an ? a[off + 2] : 0;
    }
    unsigned __int128 v = (static_cast<unsigned __int128>(w1) << 64) | w0;
    if (sh != 0) v = (v >> sh) | (static_cast<unsigned __int128>(w2) << (128 - sh));
    v &= (static_cast<unsigned __int128>(1) << bits) - 1;
    digit[0] = static_cast<ulong>(v) & ((ulong{1} << kDigitBits) - 1);
    digit[1] = static_cast<ulong>(v >> kDigitBits);
  } else {
    static_assert(M == 4);
    ulong w[4];
    if (off + 3 < an) {
      for (ulong j = 0; j < 4; ++j) w[j] = a[off + j];
    } else {
      for (ulong j = 0; j < 4; ++j) w[j] = off + j < an ? a[off + j] : 0;
    }
    // The coefficient's 192-bit window cut to its bits, then its digits: digit j is bits
    // [48j, 48j + 48).
    ulong v[3];
    for (ulong j = 0; j < 3; ++j) {
      v[j] = sh == 0 ? w[j] : (w[j] >> sh) | (w[j + 1] << (FLINT_BITS - sh));
      const ulong lo_bit = FLINT_BITS * j;
      if (bits <= lo_bit) v[j] = 0;
      else if (bits < lo_bit + FLINT_BITS) v[j] &= (ulong{1} << (bits - lo_bit)) - 1;
    }
    const ulong mask = (ulong{1} << kDigitBits) - 1;
    digit[0] = v[0] & mask;
    digit[1] = (v[0] >> 48) | ((v[1] << 16) & mask);
    digit[2] = (v[1] >> 32) | ((v[2] << 32) & mask);
    digit[3] = v[2] >> 16;
  }
}

// d_i[from .. to) = the coefficients of a (len of them, zero from len on) modulo p_i, each prime;
// digits holds M arrays of kPiece coefficients' digits.
template <int M>
void cut(double* const* d, const Primes& pr, const ulong* a, ulong an, ulong len, ulong bits, ulong from, ulong to,
         double* const* digits) {
  for (ulong k = from; k < to; ++k) {
    ulong digit[M] = {};
    if (k < len) coefficient<M>(a, an, k, bits, digit);
    for (int j = 0; j < M; ++j) digits[j][k - from] = static_cast<double>(digit[j]);
  }
  double* at[kMaxPrimes];
  for (int i = 0; i < pr.np; ++i) at[i] = d[i] + from;
  talvoro_fft_small_residues(at, pr.np, digits, M, to - from, pr.p_d, pr.pinv_d, pr.pow48_d);
}

// z += (the coefficients from .. to − 1 rebuilt from their residues d_i, each at bit k·bits);
// z has zn limbs and holds the sum (the coefficients are non-negative and their sum is a·b).
template <int NP>
void rebuild(ulong* z, ulong zn, double* const* d, const Primes& pr, ulong bits, ulong from, ulong to) {
  constexpr int kPrimes = NP;
  talvoro_fft_small_garner(d, kPrimes, from, to, pr.p_d, pr.pinv_d, pr.inv_d);
  for (ulong k = from; k < to; ++k) {
    // Garner: x = t_0 + p_0·(t_1 + p_1·(t_2 + …)) with t_j < p_j, so 0 ≤ x < p_0·p_1·…, a number of
    // kPrimes limbs (the top one zero at eight primes).
    ulong x[kPrimes];
    x[0] = static_cast<ulong>(d[kPrimes - 1][k]);
    for (int j = kPrimes - 2, xn = 1; j >= 0; --j, ++xn) {
      unsigned __int128 c = static_cast<ulong>(d[j][k]);
      for (int l = 0; l < xn; ++l) {
        c += static_cast<unsigned __int128>(x[l]) * pr.p[j];
        x[l] = static_cast<ulong>(c);
        c >>= 64;
      }
      x[xn] = static_cast<ulong>(c);
    }
    // x shifted to bit k·bits: kPrimes + 1 limbs from limb `off`.
    const ulong start = k * bits, off = start / FLINT_BITS, sh = start % FLINT_BITS;
    ulong y[kPrimes + 1];
    if (sh != 0) {
      y[kPrimes] = x[kPrimes - 1] >> (FLINT_BITS - sh);
      for (int j = kPrimes - 1; j > 0; --j) y[j] = (x[j] << sh) | (x[j - 1] >> (FLINT_BITS - sh));
      y[0] = x[0] << sh;
    } else {
      for (int j = 0; j < kPrimes; ++j) y[j] = x[j];
      y[kPrimes] = 0;
    }
    unsigned char carry = 0;
    ulong j = off;
    if (off + kPrimes + 1 <= zn) {
      for (int l = 0; l <= kPrimes; ++l) {
        unsigned long long sum;
        carry = __builtin_ia32_addcarryx_u64(carry, z[off + l], y[l], &sum);
        z[off + l] = sum;
      }
      j = off + kPrimes + 1;
    } else {
      // Limbs at and above zn of a partial sum are zero (it is at most a·b < 2^(64·zn)).
      for (; j < zn; ++j) {
        unsigned long long sum;
        carry = __builtin_ia32_addcarryx_u64(carry, z[j], y[j - off], &sum);
        z[j] = sum;
      }
    }
    for (; carry != 0 && j < zn; ++j) carry = ++z[j] == 0;
  }
}

}  // namespace intmul
}  // namespace

bool mpn_mul_wants_steps(mp_size_t an, mp_size_t bn) {
  // FLINT's product takes about 0.2 µs per limb of the two operands once the shorter passes a few
  // hundred limbs (2 Mbit × 2 Mbit: 11 ms; 40 Mbit × 16 kbit: 91 ms; 13.1 Mbit × 6.6 Mbit: 61 ms);
  // from 49 152 limbs in all (3 Mbit), about 8 ms. The stepped product was measured at 0.6 to 1.4
  // times its time from 2 to 40 Mbit (bench/mpn_mul_steps_bench.cpp).
  // With threads of its own FLINT's product shares its transforms among them (and its calling
  // thread's stretch between checkpoints shrinks with them); the stepped product runs on one.
  return bn >= 256 && an + bn >= 49152 && flint_get_num_threads() == 1;
}

namespace {

// The layout of a·b at the primes pr: the widest coefficients for which every coefficient of the
// product, a sum of at most min(alen, blen) products of two coefficients below 2^bits, stays below
// the primes' product; their counts and the transform's truncations and depth.
struct MulLayout {
  ulong bits = 0, alen = 0, blen = 0, zlen = 0, atrunc = 0, btrunc = 0, ztrunc = 0, depth = 0;

  MulLayout(const intmul::Primes& pr, ulong an, ulong bn, ulong max_bits) {
    using namespace intmul;
    bits = max_bits;
    for (; bits > kDigitBits; --bits) {
      const ulong shorter = (FLINT_BITS * bn + bits - 1) / bits;
      if (2 * bits + FLINT_CLOG2(shorter) + 1 <= pr.product_floor_log2) break;
    }
    alen = (FLINT_BITS * an + bits - 1) / bits;
    blen = (FLINT_BITS * bn + bits - 1) / bits;
    zlen = alen + blen - 1;
    const auto round_up = [](ulong n) { return (n + kBlock - 1) / kBlock * kBlock; };
    atrunc = round_up(alen);
    btrunc = round_up(blen);
    ztrunc = round_up(zlen);
    depth = std::max<ulong>(kLogBlock, FLINT_CLOG2(ztrunc));
  }
};

template <int NP>
bool mul_in_steps(ulong* z, const ulong* a, ulong an, const ulong* b, ulong bn, const intmul::Primes& pr,
                  const MulLayout& lay) {
  using namespace intmul;
  constexpr int M = kDigits<NP>;
  const ulong zn = an + bn, depth = lay.depth, n = ulong{1} << depth;
  const ulong alen = lay.alen, blen = lay.blen, zlen = lay.zlen, bits = lay.bits;
  const ulong atrunc = lay.atrunc, btrunc = lay.btrunc, ztrunc = lay.ztrunc;
  for (int i = 0; i < NP; ++i) sd_fft_ctx_fit_depth_with_lock(pr.ctx[i], depth);

  // The residues of a and b modulo each prime, in FLINT's scratch buffer of this thread (kept from
  // call to call, as FLINT's own products keep it).
  constexpr auto npu = static_cast<ulong>(NP);
  auto* base = static_cast<double*>(talvoro_fft_small_buffer((2 * npu * n + M * kPiece) * sizeof(double)));
  double* digits[M];
  for (int j = 0; j < M; ++j) digits[j] = base + 2 * npu * n + static_cast<ulong>(j) * kPiece;
  double* da[NP];
  double* db[NP];
  for (int i = 0; i < NP; ++i) {
    da[i] = base + static_cast<ulong>(i) * n;
    db[i] = base + (npu + static_cast<ulong>(i)) * n;
  }
  for (ulong s = 0; s < atrunc; s += kPiece) {
    if (!checkpoint_or_park()) return false;
    cut<M>(da, pr, a, an, alen, bits, s, std::min(s + kPiece, atrunc), digits);
  }
  for (ulong s = 0; s < btrunc; s += kPiece) {
    if (!checkpoint_or_park()) return false;
    cut<M>(db, pr, b, bn, blen, bits, s, std::min(s + kPiece, btrunc), digits);
  }
  for (int i = 0; i < NP; ++i) {
    if (!checkpoint_or_park()) return false;
    sd_fft_trunc(pr.ctx[i], da[i], depth, atrunc, ztrunc);
    if (!checkpoint_or_park()) return false;
    sd_fft_trunc(pr.ctx[i], db[i], depth, btrunc, ztrunc);
    if (!checkpoint_or_park()) return false;
    // The pointwise products, scaled by 2^-depth for the inverse transform.
    const ulong scale = nmod_inv(nmod_pow_ui(2, depth, pr.mod[i]), pr.mod[i]);
    for (ulong s = 0; s < ztrunc; s += kBlock) sd_fft_ctx_point_mul(pr.ctx[i], da[i] + s, db[i] + s, scale, kLogBlock);
    if (!checkpoint_or_park()) return false;
    sd_ifft_trunc(pr.ctx[i], da[i], depth, ztrunc);
  }
  for (ulong s = 0; s < zn; s += 4 * kPiece) {
    if (!checkpoint_or_park()) return false;
    std::memset(z + s, 0, std::min<ulong>(4 * kPiece, zn - s) * sizeof(ulong));
  }
  for (ulong s = 0; s < zlen; s += kPiece) {
    if (!checkpoint_or_park()) return false;
    rebuild<NP>(z, zn, da, pr, bits, s, std::min(s + kPiece, zlen));
  }
  return true;
}

}  // namespace

bool mpn_mul_steps(mp_limb_t* z, const mp_limb_t* a, mp_size_t an_, const mp_limb_t* b, mp_size_t bn_) {
  const auto an = static_cast<ulong>(an_), bn = static_cast<ulong>(bn_);
  using namespace intmul;
  if (!checkpoint_or_park()) return false;
  const Primes four(4);
  const MulLayout at_four(four, an, bn, 2 * kDigitBits);
  if (at_four.depth > kMaxDepthAtFour && talvoro_fft_small_prime_count() >= 8) {
    const Primes eight(8);
    const MulLayout at_eight(eight, an, bn, 4 * kDigitBits);
    // Beyond 2^30 points (products of some 200 Gbit), FLINT's own call.
    if (at_eight.depth > 30) {
      flint_mpn_mul(z, a, an_, b, bn_);
      return true;
    }
    if (at_eight.depth < at_four.depth) return mul_in_steps<8>(z, a, an, b, bn, eight, at_eight);
  }
  return mul_in_steps<4>(z, a, an, b, bn, four, at_four);
}

}  // namespace talvoro

#else  // FLINT without its small-prime transform, or no AVX2 to reach it with: FLINT's one call.

namespace talvoro {

bool mpn_mul_wants_steps(mp_size_t, mp_size_t) { return false; }

bool mpn_mul_steps(mp_limb_t* z, const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn) {
  if (!checkpoint_or_park()) return false;
  flint_mpn_mul(z, a, an, b, bn);
  return true;
}

}  // namespace talvoro

#endif
