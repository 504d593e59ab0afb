// The inside of the exact rational series route (series/tps.hpp), shared by the files that form
// it: the truncated series and the owned FLINT values it is made of, the checkpoints and the
// checks of a FLINT call's memory and time against the budget, and the pieces of series
// arithmetic one file forms for another (products, coefficient recurrences, Newton's iterations,
// series functions in polled steps). Everything here is internal to the route.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>
#include <variant>

// gmp.h (by kernel/number.hpp) first: FLINT declares its mpz conversions only when GMP's header
// came before.
#include "kernel/number.hpp"

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"

namespace talvoro::tps_detail {

// An owned FLINT rational polynomial.
class QPoly {
 public:
  QPoly() { fmpq_poly_init(p_); }
  QPoly(const QPoly& o) {
    fmpq_poly_init(p_);
    fmpq_poly_set(p_, o.p_);
  }
  QPoly(QPoly&& o) noexcept {
    fmpq_poly_init(p_);
    fmpq_poly_swap(p_, o.p_);
  }
  QPoly& operator=(const QPoly& o) {
    if (this != &o) fmpq_poly_set(p_, o.p_);
    return *this;
  }
  QPoly& operator=(QPoly&& o) noexcept {
    if (this != &o) fmpq_poly_swap(p_, o.p_);
    return *this;
  }
  ~QPoly() { fmpq_poly_clear(p_); }

  fmpq_poly_struct* get() noexcept { return p_; }
  const fmpq_poly_struct* get() const noexcept { return p_; }
  slong length() const noexcept { return fmpq_poly_length(p_); }
  bool coeff_is_zero(slong i) const noexcept { return i >= length() || fmpz_is_zero(p_->coeffs + i); }

 private:
  fmpq_poly_t p_;
};

// A linear differential equation Q·f' = P·f (integer polynomials, Q(0) > 0) of a series f with
// f(0) = 1, such as exp(a) or a fractional power: the product of two such series satisfies one
// too, whose coefficients follow from a short recurrence where the product of the two series
// would multiply every coefficient of one by every coefficient of the other.
struct TpsEquation {
  TpsEquation(const fmpz_poly_struct* p, const fmpz_poly_struct* q) {
    fmpz_poly_init(P);
    fmpz_poly_init(Q);
    fmpz_poly_set(P, p);
    fmpz_poly_set(Q, q);
  }
  ~TpsEquation() {
    fmpz_poly_clear(P);
    fmpz_poly_clear(Q);
  }
  TpsEquation(const TpsEquation&) = delete;
  TpsEquation& operator=(const TpsEquation&) = delete;
  fmpz_poly_t P, Q;
};

enum class TpsFailure { Unsupported, NeedsMoreTerms };

// A truncated Laurent series: coefficient i of `c` belongs to x^(start + i); the series is
// exact below x^prec. Normal form: the first stored coefficient is non-zero; the zero series
// has no coefficients and start = prec.
struct Tps {
  QPoly c;
  std::int64_t start = 0;
  std::int64_t prec = 0;
  // When set (start is then 0), the series is c_0·f below x^prec for the f of this equation.
  std::shared_ptr<const TpsEquation> equation;

  bool is_zero() const noexcept { return c.length() == 0; }
  // The number of known coefficients from start on (zeros at the top included).
  std::int64_t width() const noexcept { return prec - start; }

  static Tps zero(std::int64_t prec) {
    Tps t;
    t.start = prec;
    t.prec = prec;
    return t;
  }

  // The series with coefficients `c` from x^start on, cut to what lies below prec, leading
  // zeros dropped.
  static Tps make(std::int64_t start, QPoly c, std::int64_t prec) {
    const std::int64_t w = std::max<std::int64_t>(prec - start, 0);
    fmpq_poly_truncate(c.get(), w);
    const slong len = c.length();
    slong v = 0;
    while (v < len && fmpz_is_zero(c.get()->coeffs + v)) ++v;
    if (v == len) return zero(prec);
    if (v > 0) fmpq_poly_shift_right(c.get(), c.get(), v);
    Tps t;
    t.c = std::move(c);
    t.start = start + v;
    t.prec = prec;
    return t;
  }

  static Tps constant(mpq_srcptr value, std::int64_t n) {
    QPoly c;
    fmpq_t v;
    fmpq_init(v);
    fmpq_set_mpq(v, value);
    fmpq_poly_set_coeff_fmpq(c.get(), 0, v);
    fmpq_clear(v);
    return make(0, std::move(c), n);
  }

  static Tps monomial(std::int64_t k, std::int64_t n) {
    QPoly c;
    fmpq_poly_set_coeff_si(c.get(), 0, 1);
    return make(k, std::move(c), n);
  }

  // The coefficients of x^from .. x^(from + n - 1) as one polynomial (from <= start).
  QPoly window(std::int64_t from, std::int64_t n) const {
    QPoly out;
    if (is_zero() || n <= 0) return out;
    fmpq_poly_shift_left(out.get(), c.get(), start - from);
    fmpq_poly_truncate(out.get(), n);
    return out;
  }
};

using TpsResult = std::expected<Tps, TpsFailure>;

// The checkpoints of the route (tps_budget.cpp): between two pieces of series arithmetic
// (cancellation or a refused budget tick), and inside one that counts no step (cancellation or
// the wall limit passed).
bool stop_requested(std::source_location where = std::source_location::current());
bool stop_polled(std::source_location where = std::source_location::current());

// An owned FLINT integer.
class TpsInt {
 public:
  TpsInt() { fmpz_init(v_); }
  ~TpsInt() { fmpz_clear(v_); }
  TpsInt(const TpsInt&) = delete;
  TpsInt& operator=(const TpsInt&) = delete;
  fmpz* get() noexcept { return v_; }

 private:
  fmpz_t v_;
};

// An owned vector of FLINT integers.
class TpsVec {
 public:
  explicit TpsVec(slong n) : v_(_fmpz_vec_init(std::max<slong>(n, 1))), n_(std::max<slong>(n, 1)) {}
  ~TpsVec() { _fmpz_vec_clear(v_, n_); }
  TpsVec(const TpsVec&) = delete;
  TpsVec& operator=(const TpsVec&) = delete;
  fmpz* get() noexcept { return v_; }

 private:
  fmpz* v_;
  slong n_;
};

// Work between two checkpoints of the coefficient recurrences, in limb operations (about
// a tenth of a millisecond on a current core).
inline constexpr double kRecurrencePollLimbs = 262144.0;

// Counts the limb operations of a loop and takes a checkpoint each kRecurrencePollLimbs of them.
class RecurrencePoll {
 public:
  // False when a stop was requested.
  bool step(double limbs) {
    pending_ += limbs;
    if (pending_ < kRecurrencePollLimbs) return true;
    pending_ = 0.0;
    return !stop_polled();
  }

 private:
  double pending_ = 0.0;
};

inline double limbs_of(const fmpz* z) { return static_cast<double>(fmpz_size(z)) + 1.0; }

// At most this many terms in a coefficient recurrence (the non-zero terms of the argument of exp, or
// of the base of a power past its constant term); FLINT's Newton iteration did more work at 23
// (exp of a dense polynomial of degree 23 to 2000 terms: the series call 0.68 s, 1.1 to 1.4 s by
// Newton's iteration), and FLINT takes the same recurrence for exp of up to 12 coefficients.
inline constexpr std::size_t kRecurrenceTerms = 24;

// ---- Lowest terms (tps.cpp) ----

bool canonicalise_polled(fmpz* B, fmpz_t den, slong n);

// ---- The cost of FLINT calls against the budget (tps_budget.cpp) ----

double qpoly_bits(const QPoly& p);
bool flint_call_fits(double result_bits, double ns_per_bit, double product_bits);
bool product_fits(std::int64_t n, double ba, double bb, std::int64_t shorter);
bool series_call_fits(std::int64_t n, double b);
double log2_factorial(std::int64_t n);
bool series_result_fits(std::int64_t n, const QPoly& u, double base);
bool wall_limited();
std::chrono::nanoseconds thread_cpu_now();
bool series_bits_are_long(std::int64_t m, double bits);
bool series_call_is_long(std::int64_t m, const QPoly& arg);

// The time of `compute` forming the first m coefficients (and dropping them).
template <class Compute>
std::chrono::nanoseconds time_of_run(std::int64_t m, const Compute& compute) {
  QPoly part;
  const std::chrono::nanoseconds began = thread_cpu_now();
  compute(part, m);
  return thread_cpu_now() - began;
}

// The time of one FLINT series computation, which no checkpoint reaches, follows the sizes its
// coefficients reach and how many terms of its argument are non-zero, in ways no formula here
// follows closely: from 0.1 ns to 40 ns per bit of the result (sin(x/3^100) and exp(exp(x) - 1)
// to 4000 terms). Under a wall limit it is measured instead: `compute(out, m)` forms the first m
// coefficients, and before the n asked for it runs to n/4 (admitted the same way, which ran it
// to n/16 first) and is timed. From n/4 to n terms the time grew 6 to 81 times in every series
// function measured (sin, exp, atan, tan, sqrt, inverses and fractional powers, of c·x and
// 1 + c·x with c of 30 to 10 000 bits, of x/(3 + x), exp(x) - 1 and x·(1 + c·x)^(-1/3), at 4 to
// 8192 terms), mostly 16 to 25 times, the same step before a fair guide: the n coefficients are
// admitted when the time at n/4 times 1.5 times the last step's growth (within 24 to 64; 40
// where the run to n/16 was too short to time) fits the wall time left. A run can be slowed by
// the system (pages faulted in, caches cold after other work): before a refusal it is timed
// once more, and the shorter time counts. The floor of 24 is for growth that the step before
// does not show; where it refuses, the run goes on to n/2 when that run fits (the same rule for
// one doubling: the square roots of the bounds, 4.9 to 8), and n is admitted or refused from
// the time at n/2 (exp(x·log(1 + 10⁹⁵·x))·p(x) to 200 terms grows only 6 times from n/4 to n:
// the floor of 24 refused it under 1 s, which it answers in 0.4 s, on one run in two as the
// time at n/4 fell either side of 1 s/24). The estimate is this machine's, measured now: the call
// is admitted where it can end near its limit (admit_measured_call: within four times the time
// left and the bound every budgeted call keeps), and the checkpoint after it stops a call that
// ended past the limit. `measured` receives the time of the run at n/4. A refusal is parked on
// the thread as in flint_call_fits.
template <class Compute>
bool series_time_fits(std::int64_t n, const Compute& compute, std::chrono::nanoseconds* measured = nullptr) {
  using std::chrono::nanoseconds;
  if (n < 16 || !wall_limited()) return true;
  const std::int64_t quarter = n / 4;
  nanoseconds below{0};
  if (!series_time_fits(quarter, compute, &below)) return false;
  nanoseconds took = time_of_run(quarter, compute);
  // The last step's growth, 1.5 times, within the bounds; `fallback` where the step before was
  // too short to time.
  const auto scaled = [](nanoseconds t, double growth) {
    return nanoseconds(static_cast<std::int64_t>(std::min(growth * static_cast<double>(t.count()), 9.0e18)));
  };
  const auto growth_of = [](nanoseconds now, nanoseconds before, double lo, double hi, double fallback) {
    if (before < std::chrono::microseconds(100)) return fallback;
    return std::clamp(1.5 * static_cast<double>(now.count()) / static_cast<double>(before.count()), lo, hi);
  };
  const auto estimate = [&] { return scaled(took, growth_of(took, below, 24.0, 64.0, 40.0)); };
  auto time = admit_measured_call(estimate());
  const auto refused_on_estimate = [&] {
    const auto* wall = std::get_if<BudgetTimeError::WallClock>(&time.error().value());
    return wall != nullptr && wall->estimated.count() > 0;
  };
  if (!time && refused_on_estimate()) {
    took = std::min(took, time_of_run(quarter, compute));
    time = admit_measured_call(estimate());
  }
  if (!time && refused_on_estimate() && quarter >= 8) {
    const double step = std::sqrt(growth_of(took, below, 24.0, 64.0, 40.0));
    if (admit_measured_call(scaled(took, std::clamp(step, 4.9, 8.0)))) {
      const nanoseconds half = time_of_run(n / 2, compute);
      time = admit_measured_call(scaled(half, growth_of(half, took, 4.9, 8.0, 6.4)));
    }
  }
  if (!time) {
    pending_budget_error_slot() = BudgetError(time.error());
    return false;
  }
  if (measured != nullptr) *measured = took;
  return true;
}

// ---- Products in pieces and windowed products (tps_products.cpp) ----

double vec_bits(const fmpz* v, slong len);
bool qpoly_mullow(QPoly& out, const QPoly& a, const QPoly& b, slong n);
bool window_product(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong lo, slong hi);

// ---- Series by coefficient recurrences and closed forms (tps_recurrences.cpp) ----

std::optional<TpsResult> binomial_power(const QPoly& u, const BigInt& e, std::int64_t n);
std::optional<TpsResult> exp_by_recurrence(const QPoly& a, std::int64_t n);
std::optional<TpsResult> power_by_recurrence(const QPoly& u, const BigRat& r, std::int64_t n);
std::optional<TpsResult> log_by_recurrence(const QPoly& u, std::int64_t n);
std::optional<TpsResult> product_by_equations(const Tps& a, const Tps& b, std::int64_t n);
std::optional<TpsResult> integer_monomial_series(std::string_view name, const QPoly& arg, std::int64_t m);

// ---- Newton's iterations for exp, the inverse and log (tps_newton.cpp) ----

bool concatenate_polled(fmpz* B, fmpz_t den, const fmpz_t high_den, slong m, slong n);
bool integral_offset_polled(fmpz* B, fmpz_t den, slong len, slong m);
bool exp_newton_polled(fmpz* B, fmpz_t den, const fmpz* H, const fmpz_t hden, slong hlen, slong n);
bool inverse_by_newton(QPoly& out, const QPoly& q, slong n);
TpsResult log_by_newton(const QPoly& u, std::int64_t n);
TpsResult exp_by_newton(const QPoly& a, std::int64_t n);

// ---- Series functions in polled steps (tps_polled_functions.cpp) ----

bool root_polled(QPoly& out, const QPoly& u, const BigRat& r, slong n);
bool power_polled(QPoly& out, const QPoly& u, ulong e, slong n);
std::optional<TpsResult> series_function_polled(std::string_view name, const QPoly& h, std::int64_t m);

}  // namespace talvoro::tps_detail
