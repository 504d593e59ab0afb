#include "flint/mpn_mul_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <flint/flint.h>
#include <flint/mpn_extras.h>
#include <flint/nmod.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"

// FLINT's small-prime transform (fft_small). Its header is C only, so the few functions used here
// are declared by hand with the context as an opaque type; fft_small_access.c hands out the
// contexts of FLINT's primes and FLINT's scratch buffer.
extern "C" {
struct FftSmallPrime;
void* talvoro_fft_small_prime(unsigned i, ulong* prime);
unsigned talvoro_fft_small_prime_count(void);
void* talvoro_fft_small_buffer(ulong bytes);
void talvoro_fft_small_residues4(double* const* d, const double* hi, const double* lo, ulong count, const double* p,
                                 const double* pinv, const double* two48);
void talvoro_fft_small_garner4(double* const* d, ulong from, ulong to, const double* p, const double* pinv,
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

constexpr int kPrimes = 4;
// The transform works on blocks of 2^8 points: truncations are multiples of a block.
constexpr ulong kLogBlock = 8;
constexpr ulong kBlock = ulong{1} << kLogBlock;
// Coefficients (cut, reduced, or rebuilt) per checkpoint: about a millisecond of work each.
constexpr ulong kPiece = ulong{1} << 15;
// Coefficients are cut as a low part of 48 bits and a high part: x mod p = (x_hi·2^48 + x_lo) mod p
// with x_lo < 2^48 < p/2, for coefficients of at most 96 bits.
constexpr int kLowBits = 48;

// The primes, their constants for the reductions and Garner's reconstruction.
struct Primes {
  FftSmallPrime* ctx[kPrimes];
  nmod_t mod[kPrimes];
  ulong p[kPrimes];
  // As doubles for the vectorised loops (fft_small_access.c), with 2^48 mod p_i and
  // inv[4·j + i] = p_i^-1 mod p_j (i < j) in (−p/2, p/2], the range of its products' bounds.
  double p_d[kPrimes], pinv_d[kPrimes], two48_d[kPrimes], inv_d[kPrimes * kPrimes] = {};
  ulong product[kPrimes];  // p_0·p_1·p_2·p_3, in limbs
  flint_bitcnt_t product_floor_log2 = 0;

  Primes() {
    for (int i = 0; i < kPrimes; ++i) {
      ctx[i] = static_cast<FftSmallPrime*>(talvoro_fft_small_prime(static_cast<unsigned>(i), &p[i]));
      nmod_init(&mod[i], p[i]);
      const auto symmetric = [&](ulong c) {
        return c > p[i] / 2 ? -static_cast<double>(p[i] - c) : static_cast<double>(c);
      };
      p_d[i] = static_cast<double>(p[i]);
      pinv_d[i] = 1.0 / p_d[i];
      two48_d[i] = symmetric(nmod_pow_ui(2, kLowBits, mod[i]));
      for (int k = 0; k < i; ++k) inv_d[kPrimes * i + k] = symmetric(nmod_inv(p[k] % p[i], mod[i]));
    }
    std::fill(product, product + kPrimes, ulong{0});
    product[0] = 1;
    mp_size_t len = 1;
    for (int i = 0; i < kPrimes; ++i) {
      const ulong carry = mpn_mul_1(product, product, len, p[i]);
      if (carry != 0) product[len++] = carry;
    }
    product_floor_log2 = static_cast<flint_bitcnt_t>(len - 1) * FLINT_BITS + FLINT_BIT_COUNT(product[len - 1]) - 1;
  }
};

// Bits [k·bits, k·bits + bits) of a[0 .. an) (zero above), bits ≤ 96, as x_lo (44 bits) and x_hi.
inline void coefficient(const ulong* a, ulong an, ulong k, ulong bits, ulong& lo, ulong& hi) {
  const ulong start = k * bits, off = start / FLINT_BITS, sh = start % FLINT_BITS;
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
  lo = static_cast<ulong>(v) & ((ulong{1} << kLowBits) - 1);
  hi = static_cast<ulong>(v >> kLowBits);
}

// d_i[from .. to) = the coefficients of a (len of them, zero from len on) modulo p_i, each prime;
// hi and lo hold the halves of kPiece coefficients.
void cut(double* const* d, const Primes& pr, const ulong* a, ulong an, ulong len, ulong bits, ulong from, ulong to,
         double* hi, double* lo) {
  for (ulong k = from; k < to; ++k) {
    ulong l = 0, h = 0;
    if (k < len) coefficient(a, an, k, bits, l, h);
    lo[k - from] = static_cast<double>(l);
    hi[k - from] = static_cast<double>(h);
  }
  double* at[kPrimes];
  for (int i = 0; i < kPrimes; ++i) at[i] = d[i] + from;
  talvoro_fft_small_residues4(at, hi, lo, to - from, pr.p_d, pr.pinv_d, pr.two48_d);
}

// z += (the coefficients from .. to − 1 rebuilt from their residues d_i, each at bit k·bits);
// z has zn limbs and holds the sum (the coefficients are non-negative and their sum is a·b).
void rebuild(ulong* z, ulong zn, double* const* d, const Primes& pr, ulong bits, ulong from, ulong to) {
  talvoro_fft_small_garner4(d, from, to, pr.p_d, pr.pinv_d, pr.inv_d);
  for (ulong k = from; k < to; ++k) {
    // Garner: x = t_0 + p_0·(t_1 + p_1·(t_2 + p_2·t_3)) with t_j < p_j, so 0 ≤ x < p_0·p_1·p_2·p_3.
    ulong t[kPrimes];
    for (int j = 0; j < kPrimes; ++j) t[j] = static_cast<ulong>(d[j][k]);
    ulong x[kPrimes + 1];
    x[0] = t[kPrimes - 1];
    int xn = 1;
    for (int j = kPrimes - 2; j >= 0; --j) {
      unsigned __int128 c = t[j];
      for (int l = 0; l < xn; ++l) {
        c += static_cast<unsigned __int128>(x[l]) * pr.p[j];
        x[l] = static_cast<ulong>(c);
        c >>= 64;
      }
      x[xn++] = static_cast<ulong>(c);
    }
    // x (kPrimes limbs) shifted to bit k·bits: kPrimes + 1 limbs from limb `off`.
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
    // Limbs at and above zn of a partial sum are zero (it is at most a·b < 2^(64·zn)).
    const ulong top = std::min<ulong>(zn, off + kPrimes + 1);
    unsigned char carry = 0;
    ulong j = off;
    for (; j < top; ++j) {
      unsigned long long s;
      carry = __builtin_ia32_addcarryx_u64(carry, z[j], y[j - off], &s);
      z[j] = s;
    }
    for (; carry != 0 && j < zn; ++j) carry = ++z[j] == 0;
  }
}

}  // namespace intmul
}  // namespace

bool mpn_mul_wants_steps(mp_size_t an, mp_size_t bn) {
  // FLINT's product takes about 0.17 µs per limb of the two operands once the shorter passes a
  // few thousand limbs (2 Mbit × 2 Mbit: 11 ms; 20 Mbit × 1 Mbit: 63 ms); from 24 576 limbs in
  // all (1.5 Mbit), about 4 ms.
  return bn >= 2048 && an + bn >= 24576;
}

bool mpn_mul_steps(mp_limb_t* z, const mp_limb_t* a, mp_size_t an_, const mp_limb_t* b, mp_size_t bn_) {
  const auto an = static_cast<ulong>(an_), bn = static_cast<ulong>(bn_);
  using namespace intmul;
  const ulong zn = an + bn;
  if (!checkpoint_or_park()) return false;
  const Primes pr;
  // The widest coefficients for which every coefficient of the product, a sum of at most
  // min(alen, blen) products of two coefficients below 2^bits, stays below p_0·p_1·p_2·p_3.
  ulong bits = 96;
  for (; bits > kLowBits; --bits) {
    const ulong shorter = (FLINT_BITS * bn + bits - 1) / bits;
    if (2 * bits + FLINT_CLOG2(shorter) + 1 <= pr.product_floor_log2) break;
  }
  const ulong alen = (FLINT_BITS * an + bits - 1) / bits, blen = (FLINT_BITS * bn + bits - 1) / bits;
  const ulong zlen = alen + blen - 1;
  const auto round_up = [](ulong n) { return (n + kBlock - 1) / kBlock * kBlock; };
  const ulong atrunc = round_up(alen), btrunc = round_up(blen), ztrunc = round_up(zlen);
  const ulong depth = std::max<ulong>(kLogBlock, FLINT_CLOG2(ztrunc));
  // Beyond 2^30 points (products of some 80 Gbit), or where the arguments would not fit the
  // layout, FLINT's own call.
  if (depth > 30 || bits <= kLowBits) {
    flint_mpn_mul(z, a, an_, b, bn_);
    return true;
  }
  const ulong n = ulong{1} << depth;
  for (int i = 0; i < kPrimes; ++i) sd_fft_ctx_fit_depth_with_lock(pr.ctx[i], depth);

  // The residues of a and b modulo each prime, in FLINT's scratch buffer of this thread (kept from
  // call to call, as FLINT's own products keep it).
  auto* base = static_cast<double*>(talvoro_fft_small_buffer((2 * kPrimes * n + 2 * kPiece) * sizeof(double)));
  double* hi = base + 2 * kPrimes * n;
  double* lo = hi + kPiece;
  double* da[kPrimes];
  double* db[kPrimes];
  for (int i = 0; i < kPrimes; ++i) {
    da[i] = base + static_cast<std::size_t>(i) * n;
    db[i] = base + static_cast<std::size_t>(kPrimes + i) * n;
  }
  for (ulong s = 0; s < atrunc; s += kPiece) {
    if (!checkpoint_or_park()) return false;
    cut(da, pr, a, an, alen, bits, s, std::min(s + kPiece, atrunc), hi, lo);
  }
  for (ulong s = 0; s < btrunc; s += kPiece) {
    if (!checkpoint_or_park()) return false;
    cut(db, pr, b, bn, blen, bits, s, std::min(s + kPiece, btrunc), hi, lo);
  }
  for (int i = 0; i < kPrimes; ++i) {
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
    rebuild(z, zn, da, pr, bits, s, std::min(s + kPiece, zlen));
  }
  return true;
}

}  // namespace talvoro
