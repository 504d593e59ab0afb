#include "flint/poly_mul_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_fft_steps.hpp"

namespace talvoro {

namespace {

// FLINT's product of polynomials of lengths m and n with coefficients of ba and bb bits (by
// Kronecker substitution, an integer product about linear in its size) takes about this many
// seconds per coefficient of the product and bit of its coefficients: (2x − 3)^6000 times
// (x + 2)^300 was 0.34 s, (x + 1)^10000 times (x + 2)^40 0.33 s (3.3 to 5.5 ns), taken as 6.
constexpr double kMulStepSecondsPerBit = 6e-9;
// The longest piece aimed at.
constexpr double kMulStepTarget = 8e-3;

double mul_step_seconds(slong m, slong n, slong ba, slong bb) {
  const double log_len = static_cast<double>(FLINT_BIT_COUNT(static_cast<ulong>(std::min(m, n))));
  return kMulStepSecondsPerBit * static_cast<double>(m + n) * (static_cast<double>(ba + bb) + log_len);
}

slong mul_step_bits(const fmpz_poly_t p) { return FLINT_ABS(_fmpz_vec_max_bits(p->coeffs, p->length)); }

// chunk = Σ_i sign(p_i)·((|p_i| >> shift) mod 2^k)·x^i over the coefficients first … first + len − 1.
void mul_step_chunk(fmpz_poly_t chunk, const fmpz* p, slong len, flint_bitcnt_t shift, flint_bitcnt_t k) {
  fmpz_poly_fit_length(chunk, len);
  FlintInt t;
  for (slong i = 0; i < len; ++i) {
    fmpz_abs(t.get(), p + i);
    fmpz_fdiv_q_2exp(t.get(), t.get(), shift);
    fmpz_fdiv_r_2exp(t.get(), t.get(), k);
    if (fmpz_sgn(p + i) < 0) fmpz_neg(chunk->coeffs + i, t.get());
    else fmpz_set(chunk->coeffs + i, t.get());
  }
  _fmpz_poly_set_length(chunk, len);
  _fmpz_poly_normalise(chunk);
}

}  // namespace

bool fmpz_poly_mul_wants_steps(const fmpz_poly_t a, const fmpz_poly_t b) {
  if (a->length == 0 || b->length == 0) return false;
  return mul_step_seconds(a->length, b->length, mul_step_bits(a), mul_step_bits(b)) > 2 * kMulStepTarget;
}

bool fmpz_poly_mul_steps(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b) {
  flint_thread_guard();
  if (a->length == 0 || b->length == 0) {
    fmpz_poly_zero(out);
    return true;
  }
  // x is cut in blocks, y multiplies each; the chunks are cut from the operand of larger
  // coefficients.
  const bool a_longer = a->length >= b->length;
  const fmpz_poly_struct* x = a_longer ? a : b;
  const fmpz_poly_struct* y = a_longer ? b : a;
  const slong lx = x->length, ly = y->length;
  const slong bx = mul_step_bits(x), by = mul_step_bits(y);
  const bool chunk_x = bx >= by;
  const slong big = chunk_x ? bx : by, small = chunk_x ? by : bx;
  // Blocks of x: at least four times the length of y (a shorter block pays for y's length in
  // every product), else as short as the target asks.
  slong block = lx;
  while (block > 4 * ly && mul_step_seconds(block, ly, bx, by) > kMulStepTarget) block = (block + 1) / 2;
  // Chunks of the larger coefficients: at least four times the smaller ones' bits, for the same
  // reason.
  slong k = big;
  while (k > 4 * std::max<slong>(small, 64) && mul_step_seconds(block, ly, k, small) > kMulStepTarget) k = (k + 1) / 2;
  const slong chunks = (big + k - 1) / k;
  // Where the cuts leave pieces above the target (operands of about equal length whose
  // coefficient sizes differ fourfold: 501 × 501 terms of 496 and 2 081 bits went in two pieces
  // of 9 to 10 ms), the stepped transform when it takes the product.
  if ((block < lx || chunks > 1) &&
      mul_step_seconds(block, ly, chunks == 1 ? bx : k, chunks == 1 ? by : small) > kMulStepTarget &&
      fmpz_poly_mul_fft_takes(a, b))
    return fmpz_poly_mul_fft_steps(out, a, b);
  if (block == lx && chunks == 1) {
    // No cut pays (operands of about equal length and coefficient size): a long product with
    // coefficients of a thousand bits and more goes by the stepped transform, whose steps are
    // a fraction of a millisecond (a balanced product of a Taylor shift was 16 ms in one call).
    if (fmpz_poly_mul_fft_wants_steps(a, b)) return fmpz_poly_mul_fft_steps(out, a, b);
    if (!checkpoint_or_park()) return false;
    fmpz_poly_mul(out, a, b);
    return true;
  }
  const slong lc = lx + ly - 1;
  // The sum, in a fresh polynomial so that out may be an operand (its entries past its length
  // are zero, as FLINT keeps them).
  FlintPoly acc;
  fmpz_poly_fit_length(acc.get(), lc);
  FlintPoly piece, part, cut;
  FlintInt shifted;
  for (slong start = 0; start < lx; start += block) {
    const slong len = std::min(block, lx - start);
    for (slong j = 0; j < chunks; ++j) {
      if (!checkpoint_or_park()) return false;
      const flint_bitcnt_t shift = static_cast<flint_bitcnt_t>(j * k);
      if (chunks == 1) {
        fmpz_poly_fit_length(cut.get(), len);
        _fmpz_vec_set(cut.get()->coeffs, x->coeffs + start, len);
        _fmpz_poly_set_length(cut.get(), len);
        _fmpz_poly_normalise(cut.get());
        fmpz_poly_mul(part.get(), cut.get(), y);
      } else if (chunk_x) {
        mul_step_chunk(cut.get(), x->coeffs + start, len, shift, static_cast<flint_bitcnt_t>(k));
        fmpz_poly_fit_length(piece.get(), ly);
        _fmpz_vec_set(piece.get()->coeffs, y->coeffs, ly);
        _fmpz_poly_set_length(piece.get(), ly);
        fmpz_poly_mul(part.get(), cut.get(), piece.get());
      } else {
        fmpz_poly_fit_length(cut.get(), len);
        _fmpz_vec_set(cut.get()->coeffs, x->coeffs + start, len);
        _fmpz_poly_set_length(cut.get(), len);
        _fmpz_poly_normalise(cut.get());
        mul_step_chunk(piece.get(), y->coeffs, ly, shift, static_cast<flint_bitcnt_t>(k));
        fmpz_poly_mul(part.get(), cut.get(), piece.get());
      }
      fmpz* dst = acc.get()->coeffs + start;
      for (slong i = 0; i < part.get()->length; ++i) {
        if (shift == 0) {
          fmpz_add(dst + i, dst + i, part.get()->coeffs + i);
        } else {
          fmpz_mul_2exp(shifted.get(), part.get()->coeffs + i, shift);
          fmpz_add(dst + i, dst + i, shifted.get());
        }
      }
    }
  }
  _fmpz_poly_set_length(acc.get(), lc);
  _fmpz_poly_normalise(acc.get());
  fmpz_poly_swap(out, acc.get());
  return true;
}

void fmpz_poly_mul_polled(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b) {
  // Short products whole: the steps' own set-up would be most of their work.
  if (a->length * b->length < 4096) {
    fmpz_poly_mul(out, a, b);
    return;
  }
  std::optional<BudgetError> earlier = take_pending_budget_error();
  const bool done = fmpz_poly_mul_steps(out, a, b);
  std::optional<BudgetError> stop = take_pending_budget_error();
  pending_budget_error_slot() = std::move(earlier);
  if (done) return;
  if (budget_stops_unwind() && stop) throw BudgetRefusal(*stop);
  fmpz_poly_mul(out, a, b);
}

}  // namespace talvoro
