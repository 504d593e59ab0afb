// The checkpoints of the exact rational series route (series/tps.hpp) and the checks, before a
// FLINT call that no checkpoint reaches, of its memory and its estimated time against the
// thread's budget.

#include "series/tps_types.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <source_location>

#include <time.h>

#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro::tps_detail {

// A checkpoint between two pieces of series arithmetic: cancellation or a refused budget tick
// turns into a decline.
bool stop_requested(std::source_location where) {
  if (is_cancelled()) return true;
  return !budget_tick(where).has_value();
}

// A checkpoint inside one piece of series arithmetic that counts no step: cancellation, or the
// wall limit passed (the number of coefficients of a series is not a number of steps).
bool stop_polled(std::source_location where) {
  return is_cancelled() || budget_wall_elapsed(where);
}

// The bits of the largest number of a rational polynomial, numerators and common denominator.
double qpoly_bits(const QPoly& p) {
  const slong b = FLINT_ABS(_fmpz_vec_max_bits(p.get()->coeffs, p.length()));
  return static_cast<double>(std::max<slong>(b, static_cast<slong>(fmpz_bits(p.get()->den))));
}

// Before work that forms about `result_bits` bits by products whose results (packed by
// Kronecker substitution) take up to `product_bits` bits: the memory (the result and its
// argument, and the peak of such a product beside them, check_multiplication_peak) is checked
// against the budget, the address space and physical memory, and the time (about `ns_per_bit`
// per bit of the result on the machine the constants were measured on) only where it passes
// four times the wall time left (check_polled_estimate). Every caller goes on to work that
// checkpoints stop (products, Newton's iterations and recurrences in steps) or to one FLINT
// call admitted on its own time measured here (series_time_fits), so the estimate only spares
// work that cannot end in time: against the time left itself it refused calls that a machine
// faster than the constants' would finish (a product of 200 coefficients of 66 000 bits by a
// polynomial of degree 20, estimated at 83 ms, under 50 ms where the series answers in 18 ms).
// A refusal is parked on the thread: the route declines, and series_expand reports the parked stop (the symbolic routes
// would not meet it: the budget is not spent yet, only too small for the call).
bool flint_call_fits(double result_bits, double ns_per_bit, double product_bits) {
  if (result_bits <= 1048576.0 && product_bits <= 1048576.0) return true;
  if (auto room = check_multiplication_peak(static_cast<std::uint64_t>(std::min(product_bits / 8.0, 1.8e18)),
                                            static_cast<std::uint64_t>(std::min(result_bits / 4.0, 1.8e18)));
      !room) {
    pending_budget_error_slot() = room.error();
    return false;
  }
  const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(ns_per_bit * 1e-9 * result_bits, 1e9)));
  if (auto time = check_polled_estimate(estimate); !time) {
    pending_budget_error_slot() = BudgetError(time.error());
    return false;
  }
  return true;
}

// A product of n coefficients with operands of at most ba and bb bits, the shorter of
// `shorter` terms: its Kronecker substitution forms about n·(ba + bb + log2 n) bits, at about
// 6 ns per bit (2.1 s for the series of exp and cos at n = 4096, ba = bb = 43000). By an operand
// of at most 6 terms FLINT multiplies term by term instead: `shorter` products of two
// coefficients per coefficient of the result, each about 0.05 ns per bit when one factor is a
// word, more as the shorter factor grows (w words: w^0.75 times up to 64 words, where the
// subquadratic products take over, and slowly after: 0.4, 1.5 and 1.9 ns per bit by 1 000,
// 10 000 and 60 000 bits against 60 000); taken at 0.1 ns, the sums and copies included.
// 2 000 coefficients of 60 000 bits by 3 terms of 10 bits take 19 ms, which the Kronecker
// estimate put at 730 ms, refusing a series that answers in 0.44 s under 1 s.
bool product_fits(std::int64_t n, double ba, double bb, std::int64_t shorter) {
  const double len = static_cast<double>(std::max<std::int64_t>(n, 1));
  const double bits = len * (ba + bb + std::log2(len + 1.0));
  if (shorter <= 6) {
    const double words = std::max(1.0, std::min(ba, bb) / 64.0);
    const double growth = words <= 64.0 ? std::pow(words, 0.75) : 22.6 * std::pow(words / 64.0, 0.2);
    // Term by term, the largest product is one of two coefficients.
    return flint_call_fits(bits, 0.1 * static_cast<double>(std::max<std::int64_t>(shorter, 1)) * growth, ba + bb);
  }
  return flint_call_fits(bits, 6.0, bits);
}

// A series function, power or inverse to n coefficients of an argument of at most b bits (the
// bits its coefficients reach): about n·b bits by Newton's iteration, at about 25 ns per bit
// (3.7 s for exp of the series of exp(x) - 1 at n = 4096, b = 43000; 1/cos(x) and tan(x) alike).
// Its products pack two such operands: n·(2b + log2 n) bits.
bool series_call_fits(std::int64_t n, double b) {
  const double len = static_cast<double>(std::max<std::int64_t>(n, 1));
  return flint_call_fits(len * (b + std::log2(len + 1.0)), 25.0, len * (2.0 * b + std::log2(len + 1.0)));
}

namespace {

// The bits by which the height of coefficient k of a function of u may grow from one k to the
// next (u = u_1·x + u_2·x² + …; a constant term is left out): coefficient k is a sum of products
// u_j1·…·u_jm with j1 + … + jm = k, whose height is at most k·max_j height(u_j)/j. Of sin(c·x)
// with c of 10 000 bits, coefficient k has about 10 000·k bits, and the n coefficients together
// n²/2 times 10 000 bits: 1.3 GB at n = 1000, where n·b counts 1.2 MB. The height of u_j in
// lowest terms needs a gcd with the common denominator, taken for the first sixteen terms (the
// denominators of the series met here grow geometrically, 3^j for x/(3 + x), or as factorials,
// whose reduced heights grow by log2 j bits a degree); beyond them the size |u_j| is read from
// the bits alone.
double height_growth(const QPoly& u) {
  const slong len = u.length();
  const fmpz* den = u.get()->den;
  const bool integral = fmpz_is_one(den);
  const double den_bits = static_cast<double>(fmpz_bits(den));
  double g = 0.0;
  int reduced = 0;
  fmpz_t common;
  fmpz_init(common);
  for (slong j = 1; j < len; ++j) {
    const fmpz* a = u.get()->coeffs + j;
    if (fmpz_is_zero(a)) continue;
    const double num_bits = static_cast<double>(fmpz_bits(a));
    const double degree = static_cast<double>(j);
    g = std::max(g, (num_bits - den_bits + 1.0) / degree);
    if (!integral && reduced < 16) {
      ++reduced;
      fmpz_gcd(common, a, den);
      const double cancelled = static_cast<double>(fmpz_bits(common)) - 1.0;
      g = std::max(g, (std::max(num_bits, den_bits) - cancelled) / degree);
    }
  }
  fmpz_clear(common);
  return g;
}

}  // namespace

// log2 n!: the bits of the denominators of the first n coefficients of exp, sin, atan and the
// like, and about those of fractional powers.
double log2_factorial(std::int64_t n) {
  return std::lgamma(static_cast<double>(std::max<std::int64_t>(n, 1)) + 1.0) / std::log(2.0);
}

// The memory of a series function, power or inverse to n coefficients of the argument u: n
// numerators over one denominator, each of about `base` bits (those of u's coefficients, or of
// the function's own) plus n times the growth above. Newton's iteration forms it by products of
// two series of that height, packed into twice its bits. Checked against the budget, the address
// space and physical memory as flint_call_fits does (the peak of such a product beside the
// result and its argument), the refusal parked the same way: GMP and FLINT abort the process
// where an allocation fails (sin(c·x) to 3000 terms with c of 3000 digits would take 10 GB).
bool series_result_fits(std::int64_t n, const QPoly& u, double base) {
  const double len = static_cast<double>(std::max<std::int64_t>(n, 1));
  const double result_bits = len * (base + (len - 1.0) * height_growth(u));
  if (result_bits <= 1048576.0) return true;
  const auto bytes = static_cast<std::uint64_t>(std::min(result_bits / 4.0, 1.8e18));
  if (auto room = check_multiplication_peak(bytes, bytes); !room) {
    pending_budget_error_slot() = room.error();
    return false;
  }
  return true;
}

// The innermost budget frame has a wall limit.
bool wall_limited() {
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  return frame.has_value() && frame->wall_limit.has_value();
}

// The CPU time of this thread: the time a computation keeps a core busy, which a loaded machine
// does not stretch.
std::chrono::nanoseconds thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// FLINT's series call of `name` of a dense argument under a wall limit where it would take
// longer than a checkpoint's interval: about m·(b + log2 m) bits formed, b the bits of the
// argument or of the factorials in the coefficients, at about 25 ns per bit (series_call_fits),
// more than a millisecond.
bool series_bits_are_long(std::int64_t m, double bits) {
  if (m < 16 || !wall_limited()) return false;
  const double len = static_cast<double>(m);
  return len * (bits + std::log2(len + 1.0)) > 40000.0;
}

bool series_call_is_long(std::int64_t m, const QPoly& arg) {
  return series_bits_are_long(m, std::max(qpoly_bits(arg), log2_factorial(m)));
}

}  // namespace talvoro::tps_detail
