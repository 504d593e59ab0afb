#include "flint/taylor_shift_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_steps.hpp"

namespace talvoro {

namespace {

// FLINT's shift takes about this many seconds per coefficient of the result and bit of its
// coefficients (degree 1 000 to 8 000, shifts 1 to 2 000: 4 to 7 ns).
constexpr double kShiftSecondsPerBit = 6e-9;
// A shift estimated at most this long is FLINT's single call.
constexpr double kShiftWholeSeconds = 3e-3;
// Beyond |c| = 3, and for coefficients longer than twice the growth n·log2(1 + |c|) of the shift,
// the shift is FLINT's algorithm (its divided shift in steps): the number of primes follows the result's coefficients, and their
// Chinese remaindering grows faster than FLINT's products of large integers (degree 2 000 shifted
// by 2 000: 0.6 s modulo primes against 0.3 s; by 7: 101 ms against 77 ms; degree 300 with
// 3 000-bit coefficients shifted by 1: 6.2 ms against 2.6 ms).
// Bits of the primes: the largest word primes after 2^62.
constexpr unsigned kShiftPrimeBits = 62;

// FLINT's tree of the primes for multi-modular reduction and Chinese remaindering, with its
// scratch space.
class TshiftComb {
 public:
  TshiftComb(const ulong* primes, slong k) {
    fmpz_comb_init(comb_, primes, k);
    fmpz_comb_temp_init(temp_, comb_);
  }
  TshiftComb(const TshiftComb&) = delete;
  TshiftComb& operator=(const TshiftComb&) = delete;
  ~TshiftComb() {
    fmpz_comb_temp_clear(temp_);
    fmpz_comb_clear(comb_);
  }
  const fmpz_comb_struct* comb() const noexcept { return comb_; }
  fmpz_comb_temp_struct* temp() noexcept { return temp_; }

 private:
  fmpz_comb_t comb_;
  fmpz_comb_temp_t temp_;
};


// FLINT's shift by Horner's rule takes about this many seconds per limb added: n(n − 1)/2
// additions of coefficients of the result's size (measured 0.3 to 1.1 ns at 500 to 1 000
// coefficients of 2 600 to 12 000 bits).
constexpr double kHornerSecondsPerLimb = 0.6e-9;
// A piece of the divided shift is left to Horner's rule when estimated at most this long.
constexpr double kHornerPieceSeconds = 4e-3;
// Coefficients of more bits than this FLINT's Horner shift by 1 adds as integers, in square blocks
// of this many additions a side (for cache locality); below, it adds arrays of limbs.
constexpr slong kHornerIntegerBits = 100 * FLINT_BITS;
constexpr slong kHornerBlock = 32;

// FLINT's Horner shift by 1 of coefficients of more than kHornerIntegerBits bits, its blocks in
// the same order, with the work meter stepped after each block of rows.
void horner_by_one_polled(fmpz* poly, slong n, WorkMeter& meter) {
  const slong b = kHornerBlock;
  const auto row_units = [&](slong ii) {
    const slong limbs = static_cast<slong>(fmpz_size(poly + std::max<slong>(ii - b + 1, 0)));
    return static_cast<std::uint32_t>(1 + std::min<slong>(b * (n - ii) * (limbs / 16 + 1) / 16, kPollUnits));
  };
  if (n < 2 * b) {
    for (slong i = n - 2; i >= 0; --i)
      for (slong j = i; j < n - 1; ++j) fmpz_add(poly + j, poly + j, poly + j + 1);
    return;
  }
  for (slong ii = n - 2; ii >= 0; ii -= b) {
    meter.step(row_units(ii));
    for (slong jj = 0; jj < n - ii - 1; jj += b)
      for (slong i = ii; i >= std::max<slong>(ii - b + 1, 0); --i)
        for (slong j = jj; j < std::min(jj + b, n - i - 1); ++j) fmpz_add(poly + i + j, poly + i + j, poly + i + j + 1);
  }
}

double horner_seconds(slong n, slong bits, double grow) {
  const double limbs = (static_cast<double>(bits) + static_cast<double>(n) * grow + 64.0) / 64.0;
  return kHornerSecondsPerLimb * 0.5 * static_cast<double>(n) * static_cast<double>(n) * limbs;
}

// out[0 .. la + lb − 1) = a[0 .. la) · b[0 .. lb) for out zero, the product in pieces with a
// checkpoint before each when it is long (fmpz_poly_mul_steps): inside a BudgetStopScope a stop
// throws (the refusal the checkpoint found), elsewhere the product is finished by FLINT.
void dc_product(fmpz* out, const fmpz* a, slong la, const fmpz* b, slong lb) {
  // Read-only views of the two ranges, with their zero top coefficients left out.
  while (la > 0 && fmpz_is_zero(a + la - 1)) --la;
  while (lb > 0 && fmpz_is_zero(b + lb - 1)) --lb;
  const slong lc_full = la + lb - 1;
  if (la == 0 || lb == 0) return;  // out is zero already
  fmpz_poly_struct va{const_cast<fmpz*>(a), la, la}, vb{const_cast<fmpz*>(b), lb, lb};
  // FLINT's product whole below a few thousand coefficient products; above, the pieces of
  // fmpz_poly_mul_steps (which takes one call where its estimate allows no cut).
  if (la * lb < 4096) {
    budget_poll();
    if (la >= lb) _fmpz_poly_mul(out, a, la, b, lb);
    else _fmpz_poly_mul(out, b, lb, a, la);
    return;
  }
  FlintPoly prod;
  fmpz_poly_mul_polled(prod.get(), &va, &vb);
  _fmpz_vec_swap(out, prod.get()->coeffs, std::min(prod.get()->length, lc_full));
}

// FLINT's divide-and-conquer shift (p_lo + x^m·p_hi)(x + c) = p_lo(x + c) + (x + c)^m·p_hi(x + c)
// with m = ⌊n/2⌋, the halves shifted first, in place; the recursion, the binomial powers and the
// sums are FLINT's, the pieces polled: Horner's rule below FLINT's cutoff where it is short, each
// product by pieces where it is long. c ≠ 0.
void dc_shift(fmpz* poly, const fmpz_t c, slong n, double grow, WorkMeter& meter) {
  if (n <= 1) return;
  const slong bits = FLINT_ABS(_fmpz_vec_max_bits(poly, n));
  meter.step(static_cast<std::uint32_t>(1 + std::min<slong>(n, kPollUnits)));
  const slong cutoff = std::min<slong>(100 + 10 * static_cast<slong>(n_sqrt(static_cast<ulong>(std::max<slong>(bits - FLINT_BITS, 0)))), 1000);
  if (n < 50 || (n < cutoff && horner_seconds(n, bits, grow) <= kHornerPieceSeconds)) {
    budget_poll();
    _fmpz_poly_taylor_shift_horner(poly, c, n);
    return;
  }
  if (n < cutoff && fmpz_is_one(c) && bits > kHornerIntegerBits) {
    horner_by_one_polled(poly, n, meter);
    return;
  }
  const slong len1 = n / 2, len2 = n - len1;
  dc_shift(poly, c, len1, grow, meter);
  dc_shift(poly + len1, c, len2, grow, meter);
  budget_poll();
  // (x + c)^len1 by its binomial coefficients.
  fmpz* tmp = _fmpz_vec_init(len1 + 1);
  fmpz* tmp2 = _fmpz_vec_init(n);
  struct Free {
    fmpz* a;
    slong la;
    fmpz* b;
    slong lb;
    ~Free() {
      _fmpz_vec_clear(a, la);
      _fmpz_vec_clear(b, lb);
    }
  } release{tmp, len1 + 1, tmp2, n};
  fmpz_one(tmp);
  for (slong k = 1; k <= len1; ++k) {
    if (k > len1 - k) {
      fmpz_set(tmp + k, tmp + len1 - k);
    } else {
      fmpz_mul_ui(tmp + k, tmp + k - 1, static_cast<ulong>(len1 + 1 - k));
      fmpz_divexact_ui(tmp + k, tmp + k, static_cast<ulong>(k));
    }
  }
  if (!fmpz_is_one(c)) {
    if (fmpz_equal_si(c, -1)) {
      for (slong k = len1 - 1; k >= 0; k -= 2) fmpz_neg(tmp + k, tmp + k);
    } else {
      FlintInt power;
      fmpz_set(power.get(), c);
      for (slong k = len1 - 1; k >= 0; --k) {
        meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(power.get()) / 4, kPollUnits)));
        fmpz_mul(tmp + k, tmp + k, power.get());
        fmpz_mul(power.get(), power.get(), c);
      }
    }
  }
  dc_product(tmp2, tmp, len1 + 1, poly + len1, len2);
  budget_poll();
  _fmpz_vec_add(poly, poly, tmp2, len1);
  _fmpz_vec_swap(poly + len1, tmp2 + len1, len2);
}

}  // namespace

void fmpz_taylor_shift_divided_steps(fmpz* poly, const fmpz_t c, slong n) {
  flint_thread_guard();
  if (n <= 1 || fmpz_is_zero(c)) return;
  const double grow = fmpz_bits(c) <= 2 ? std::log2(1.0 + std::fabs(static_cast<double>(fmpz_get_si(c))))
                                        : static_cast<double>(fmpz_bits(c));
  const slong bits = FLINT_ABS(_fmpz_vec_max_bits(poly, n));
  if (horner_seconds(n, bits, grow) <= kHornerPieceSeconds || n < 50) {
    _fmpz_poly_taylor_shift(poly, c, n);
    return;
  }
  WorkMeter meter;
  dc_shift(poly, c, n, grow, meter);
}

void fmpz_taylor_shift_steps(fmpz* poly, const fmpz_t c, slong n) {
  flint_thread_guard();
  if (n <= 1 || fmpz_is_zero(c)) return;
  const slong in_bits = FLINT_ABS(_fmpz_vec_max_bits(poly, n));
  if (in_bits == 0) return;  // the zero polynomial
  const bool small_shift = fmpz_bits(c) <= 2;  // |c| <= 3
  // |result_i| < max|p_i|·(1 + |c|)^n.
  const double grow = small_shift ? std::log2(1.0 + std::fabs(static_cast<double>(fmpz_get_si(c))))
                                  : static_cast<double>(fmpz_bits(c) + 1);
  const double out_bits = static_cast<double>(in_bits) + std::ceil(static_cast<double>(n) * grow) + 3.0;
  const double growth = std::ceil(static_cast<double>(n) * grow);
  if (kShiftSecondsPerBit * static_cast<double>(n) * out_bits <= kShiftWholeSeconds) {
    _fmpz_poly_taylor_shift(poly, c, n);
    return;
  }
  if (!small_shift || static_cast<double>(in_bits) > 2 * growth) {
    fmpz_taylor_shift_divided_steps(poly, c, n);
    return;
  }
  const auto k = static_cast<slong>(std::ceil(out_bits / kShiftPrimeBits));
  const auto nn = static_cast<std::uint64_t>(n), kk = static_cast<std::uint64_t>(k);
  if (auto room = check_allocation(nn * kk * sizeof(ulong) + nn * sizeof(ulong)); !room) {
    if (budget_stops_unwind()) throw BudgetRefusal(room.error());
    _fmpz_poly_taylor_shift(poly, c, n);
    return;
  }
  std::vector<ulong> primes(static_cast<std::size_t>(k));
  ulong p = UWORD(1) << kShiftPrimeBits;
  for (slong j = 0; j < k; ++j) primes[static_cast<std::size_t>(j)] = p = n_nextprime(p, 1);
  TshiftComb comb(primes.data(), k);
  // res[i·k + j] = poly[i] mod primes[j]: coefficient-major, as the remaindering reads it.
  std::vector<ulong> res(static_cast<std::size_t>(nn * kk));
  std::vector<ulong> row(static_cast<std::size_t>(n));
  WorkMeter meter;
  // A unit is some tens of nanoseconds: reducing one coefficient of l limbs modulo k primes is
  // about k·l/4 of them, remaindering one of k primes about k²/16 (measured: 3 µs at k = 33,
  // 190 µs at k = 355), one shift modulo a prime n·log2(n)/2 (0.5 ms at n = 2 000).
  const std::uint32_t crt_units = static_cast<std::uint32_t>(1 + std::min<std::uint64_t>(kk * kk / 16, kPollUnits));
  const auto shift_units = static_cast<std::uint32_t>(
      1 + std::min<std::uint64_t>(nn * static_cast<std::uint64_t>(FLINT_BIT_COUNT(static_cast<ulong>(n))) / 2, kPollUnits));
  budget_poll();
  for (slong i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::uint64_t>(kk * fmpz_size(poly + i) / 4, kPollUnits)));
    fmpz_multi_mod_ui(res.data() + i * k, poly + i, comb.comb(), comb.temp());
  }
  for (slong j = 0; j < k; ++j) {
    meter.step(shift_units);
    nmod_t mod;
    nmod_init(&mod, primes[static_cast<std::size_t>(j)]);
    for (slong i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = res[static_cast<std::size_t>(i * k + j)];
    _nmod_poly_taylor_shift(row.data(), fmpz_get_nmod(c, mod), n, mod);
    for (slong i = 0; i < n; ++i) res[static_cast<std::size_t>(i * k + j)] = row[static_cast<std::size_t>(i)];
  }
  // Symmetric residues: the product of the primes passes twice every |result_i|.
  for (slong i = 0; i < n; ++i) {
    meter.step(crt_units);
    fmpz_multi_CRT_ui(poly + i, res.data() + i * k, comb.comb(), comb.temp(), 1);
  }
}

}  // namespace talvoro
