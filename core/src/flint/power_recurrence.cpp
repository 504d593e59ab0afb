#include "flint/power_recurrence.hpp"

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include "budget/poll.hpp"

namespace talvoro {

namespace {

// A vector of fmpz that is freed however its scope ends (a poll may unwind it).
struct RecurrenceVec {
  explicit RecurrenceVec(slong n) : v(_fmpz_vec_init(n)), n(n) {}
  ~RecurrenceVec() { _fmpz_vec_clear(v, n); }
  RecurrenceVec(const RecurrenceVec&) = delete;
  RecurrenceVec& operator=(const RecurrenceVec&) = delete;
  fmpz* v;
  slong n;
};

// The coefficients c_0..c_{kD} of q^k, q = Σ b_i y^i of degree D with b_0 ≠ 0 (Miller's
// recurrence): from (q^k)'·q = k·q'·q^k, the coefficient of y^(m−1) gives
//     m·b_0·c_m = Σ_{i=1}^{min(D,m)} ((k + 1)·i − m)·b_i·c_{m−i},   c_0 = b_0^k,
// and each quotient is exact. `b` holds the non-zero b_i with i ≥ 1, in increasing i.
void power_coefficients(fmpz* c, slong length, const fmpz_t b0, const std::vector<std::pair<ulong, const fmpz*>>& b,
                        ulong k) {
  fmpz_pow_ui(c, b0, k);
  RecurrenceVec scratch(2);
  fmpz* sum = scratch.v;
  fmpz* divisor = scratch.v + 1;
  WorkMeter meter;
  for (slong m = 1; m < length; ++m) {
    fmpz_zero(sum);
    std::size_t limbs = 0;
    for (const auto& [i, bi] : b) {
      if (static_cast<slong>(i) > m) break;
      // (k + 1)·i − m: |.| < 2^32·257 for the k and D admitted.
      const slong factor = static_cast<slong>((k + 1) * i) - m;
      const fmpz* prev = c + (m - static_cast<slong>(i));
      if (factor == 0 || fmpz_is_zero(prev)) continue;
      fmpz_mul(divisor, bi, prev);
      fmpz_addmul_si(sum, divisor, factor);
      limbs += fmpz_size(prev);
    }
    fmpz_mul_si(divisor, b0, m);
    fmpz_divexact(c + m, sum, divisor);
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(limbs / 4, kPollUnits)));
  }
}

}  // namespace

bool fmpz_poly_pow_by_recurrence(fmpz_poly_t out, const fmpz_poly_t p, ulong k) {
  const slong len = fmpz_poly_length(p);
  if (len < 2 || k < 2 || k > (ulong{1} << 32)) return false;
  slong v = 0;
  while (fmpz_is_zero(p->coeffs + v)) ++v;
  ulong g = 0;
  for (slong i = v + 1; i < len; ++i)
    if (!fmpz_is_zero(p->coeffs + i)) g = std::gcd(g, static_cast<ulong>(i - v));
  if (g == 0) return false;  // a monomial
  const ulong D = static_cast<ulong>(len - 1 - v) / g;
  if (D > 128) return false;
  const unsigned __int128 top = static_cast<unsigned __int128>(k) * static_cast<ulong>(len - 1);
  if (top >= (static_cast<unsigned __int128>(1) << 62)) return false;
  std::vector<std::pair<ulong, const fmpz*>> b;
  for (slong i = v + 1; i < len; ++i)
    if (!fmpz_is_zero(p->coeffs + i)) b.emplace_back(static_cast<ulong>(i - v) / g, p->coeffs + i);
  const slong length = static_cast<slong>(k * D + 1);
  RecurrenceVec c(length);
  power_coefficients(c.v, length, p->coeffs + v, b, k);
  // Spread out to the exponents v·k + m·g (p's coefficients are read above, so out may be p).
  const slong out_len = static_cast<slong>(top) + 1;
  fmpz_poly_t r;
  fmpz_poly_init2(r, out_len);
  for (slong m = 0; m < length; ++m) fmpz_swap(r->coeffs + static_cast<slong>(v * k) + m * static_cast<slong>(g), c.v + m);
  _fmpz_poly_set_length(r, out_len);
  _fmpz_poly_normalise(r);
  fmpz_poly_swap(out, r);
  fmpz_poly_clear(r);
  return true;
}

void fmpq_poly_pow_metered(fmpq_poly_t out, const fmpq_poly_t p, ulong k) {
  fmpz_poly_t num;
  fmpz_poly_init(num);
  // The numerator of p as an integer polynomial (a view would do, but a copy is one pass).
  fmpz_poly_fit_length(num, p->length);
  _fmpz_vec_set(num->coeffs, p->coeffs, p->length);
  _fmpz_poly_set_length(num, p->length);
  bool done = false;
  try {
    done = fmpz_poly_pow_by_recurrence(num, num, k);
  } catch (...) {
    fmpz_poly_clear(num);
    throw;
  }
  if (!done) {
    fmpz_poly_clear(num);
    fmpq_poly_pow(out, p, k);
    return;
  }
  fmpz_t den;
  fmpz_init(den);
  fmpz_pow_ui(den, p->den, k);
  // The power's coefficients become out's numerator in place: a copy of them (tens of megabytes
  // for (2x − 3)^12000) would be one unpolled pass after the recurrence's last checkpoint.
  std::swap(out->coeffs, num->coeffs);
  std::swap(out->alloc, num->alloc);
  std::swap(out->length, num->length);
  // p = N/d in lowest terms: no prime of d divides the content of N, hence none divides the
  // content of N^k (Gauss: content(N^k) = content(N)^k), and N^k/d^k is in lowest terms as it
  // stands, with no pass over its coefficients.
  fmpz_swap(out->den, den);
  fmpz_poly_clear(num);
  fmpz_clear(den);
}

}  // namespace talvoro
