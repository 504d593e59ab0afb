#include "flint/taylor_shift_steps.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

namespace {

// FLINT's shift takes about this many seconds per coefficient of the result and bit of its
// coefficients (degree 1 000 to 8 000, shifts 1 to 2 000: 4 to 7 ns).
constexpr double kShiftSecondsPerBit = 6e-9;
// A shift estimated at most this long is FLINT's single call.
constexpr double kShiftWholeSeconds = 3e-3;
// Beyond |c| = 3, and for coefficients longer than twice the growth n·log2(1 + |c|) of the shift,
// the shift is FLINT's single call: the number of primes follows the result's coefficients, and their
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

}  // namespace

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
  if (!small_shift || static_cast<double>(in_bits) > 2 * growth ||
      kShiftSecondsPerBit * static_cast<double>(n) * out_bits <= kShiftWholeSeconds) {
    _fmpz_poly_taylor_shift(poly, c, n);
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
