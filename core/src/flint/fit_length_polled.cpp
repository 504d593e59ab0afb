#include "flint/fit_length_polled.hpp"

#include <algorithm>
#include <cstring>

#include <flint/fmpz.h>

#include "budget/cancel.hpp"

namespace talvoro {

namespace {

// Pieces of 2^16 coefficients (512 KB) take about 1.3 ms where the pages are touched first.
constexpr slong kZeroPiece = 1 << 16;

std::expected<void, BudgetError> zero_fill_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
  return {};
}

}  // namespace

std::expected<void, BudgetError> fmpz_poly_fit_length_polled(fmpz_poly_struct* q, slong n) {
  if (n <= q->alloc) return {};
  const slong old = q->alloc;
  if (n - old < 2 * kZeroPiece) {
    fmpz_poly_fit_length(q, n);
    return {};
  }
  // The block uninitialised, the old coefficients moved into it as they are (an fmpz is one
  // word, a small value or a reference to its integer), the old block freed without reading it.
  auto* block = static_cast<fmpz*>(flint_malloc(static_cast<std::size_t>(n) * sizeof(fmpz)));
  if (old > 0) {
    std::memcpy(block, q->coeffs, static_cast<std::size_t>(old) * sizeof(fmpz));
    flint_free(q->coeffs);
  }
  q->coeffs = block;
  // The room counts only the coefficients zeroed so far, so that a stop leaves q valid: FLINT
  // reads no coefficient past the room (its clear and its realloc stop there).
  for (slong i = old; i < n; i += kZeroPiece) {
    if (auto stop = zero_fill_checkpoint(); !stop) return stop;
    const slong len = std::min(kZeroPiece, n - i);
    std::memset(block + i, 0, static_cast<std::size_t>(len) * sizeof(fmpz));
    q->alloc = i + len;
  }
  return {};
}

}  // namespace talvoro
