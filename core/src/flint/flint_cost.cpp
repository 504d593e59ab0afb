#include "flint/flint_cost.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <vector>

#include <flint/fmpz_mpoly_factor.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

namespace {

// What the estimates read of one polynomial, or of the pair of a gcd: per variable of positive
// degree its span (greatest minus least exponent), in descending order; the number of terms; the
// bits of the largest coefficient; and the greatest total degree of the exponents less their
// least. With `deflate`, each variable's exponents are first divided by the gcd of their
// differences, as FLINT's gcd does before it works densely (the gcd of the deflated operands,
// inflated, is the gcd). Not for the factorisation: FLINT deflates there too, but then factors
// each factor again after inflating it, so (x^3125 + 1)(y + 4) costs what x^3125 + 1 costs
// densely, not what (x + 1)(y + 4) does.
struct FcostShape {
  std::vector<double> spans;
  double terms = 0.0;
  double bits = 0.0;
  double total_degree = 0.0;
};

double fcost_span(const std::vector<double>& spans, std::size_t i) { return i < spans.size() ? spans[i] : 0.0; }

// Nothing at a checkpoint's stop (parked).
std::optional<FcostShape> fcost_shape(std::initializer_list<const fmpz_mpoly_struct*> polys,
                                      const fmpz_mpoly_ctx_struct* ctx, bool deflate) {
  const std::size_t n = static_cast<std::size_t>(ctx->minfo->nvars);
  std::vector<ulong> lo(n, std::numeric_limits<ulong>::max()), hi(n, 0), stride(n, 0), e(n);
  FcostShape s;
  for (const fmpz_mpoly_struct* p : polys) {
    s.terms += static_cast<double>(p->length);
    s.bits = std::max(s.bits, static_cast<double>(FLINT_ABS(fmpz_mpoly_max_bits(p))));
    for (slong i = 0; i < p->length; ++i) {
      if (i % 4096 == 4095 && !checkpoint_or_park()) return std::nullopt;
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      for (std::size_t v = 0; v < n; ++v) {
        if (lo[v] != std::numeric_limits<ulong>::max())
          stride[v] = std::gcd(stride[v], e[v] > lo[v] ? e[v] - lo[v] : lo[v] - e[v]);
        lo[v] = std::min(lo[v], e[v]);
        hi[v] = std::max(hi[v], e[v]);
      }
    }
  }
  if (!deflate) std::fill(stride.begin(), stride.end(), 1);
  for (std::size_t v = 0; v < n; ++v) {
    if (hi[v] <= lo[v]) continue;
    s.spans.push_back(static_cast<double>((hi[v] - lo[v]) / std::max<ulong>(stride[v], 1)));
  }
  std::sort(s.spans.begin(), s.spans.end(), std::greater<>());
  for (const fmpz_mpoly_struct* p : polys) {
    for (slong i = 0; i < p->length; ++i) {
      if (i % 4096 == 4095 && !checkpoint_or_park()) return std::nullopt;
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      double degree = 0.0;
      for (std::size_t v = 0; v < n; ++v)
        if (hi[v] > lo[v]) degree += static_cast<double>((e[v] - lo[v]) / std::max<ulong>(stride[v], 1));
      s.total_degree = std::max(s.total_degree, degree);
    }
  }
  return s;
}

double fcost_clamp_bytes(double bytes) { return std::min(bytes, 1.8e19); }

// The range flint_speed_ratio() keeps to.
constexpr double kFcostFastest = 0.5;
constexpr double kFcostSlowest = 16.0;
// The upper estimate is admitted with this room for a change of load after the speed was taken.
constexpr double kFcostLoadRoom = 1.25;

}  // namespace

// ---------------------------------------------------------------- the estimates

std::optional<FlintCallEstimate> mpoly_factor_estimate(const fmpz_mpoly_struct* q, const fmpz_mpoly_ctx_struct* ctx,
                                                       std::uint64_t image_factors) {
  std::optional<FcostShape> s = fcost_shape({q}, ctx, false);
  if (!s) return std::nullopt;
  const double d1 = fcost_span(s->spans, 0), d2 = fcost_span(s->spans, 1);
  // The words of the coefficients FLINT lifts to: the input's, and the bound on a factor's
  // coefficients, which grows with the degrees.
  const double words = (s->bits + d1 + d2) / 64.0 + 1.0;
  // The local factors FLINT recombines: the images' count where one was factored.
  const double r = std::max(2.0, static_cast<double>(image_factors));
  const double n = static_cast<double>(s->spans.size());
  FlintCallEstimate out;
  // Fitted on seeded random families (bench/flint_cost_bench.cpp, bench/flint_cost_fit.py):
  // log t linear in the logs of these features, every exponent non-negative, on 1 900
  // factorisations whose times were each divided by the speed flint_speed_ratio() read beside
  // them, those stopped at the limit counted there. An earlier fit, whose times were not taken
  // at the speed the ratio reports, came out six times too high in the median once rescaled,
  // and lost most answers of a few tens of milliseconds under budgets of 50 to 200 ms. The
  // spread is the 99th percentile of measured/estimated over the calls estimated at 5 ms or
  // more, each estimated by a fit that left out the seed it came from (the calls stopped at the
  // limit counted at the limit), by number of variables: in two 7.2, three 9.3, four 4.0, five
  // 22.6 (sparse products of high degree and dense ones with a long leading coefficient run
  // furthest past the median).
  if (n <= 2.0) {
    out.seconds = std::exp(-11.306 + 1.338 * std::log(d1 + 1.0) + 0.811 * std::log(words) + 0.698 * std::log(r));
    out.spread = 8.0;
    // The fit's families were tall in one variable; a polynomial dense in both (a product of
    // dense factors in x and y, a fifth or more of its box filled) runs with the box instead:
    // t ≈ e^−15.47·((d1 + 1)(d2 + 1))^1.54 seconds of the reference machine over 70 products of
    // two or three dense factors of degrees 3 to 30 (timed where the speed ratio was 3.8), at
    // most 3.4 times that from degree 20 on and 4.6 below, where the time is milliseconds (a
    // product of degrees 10, 25 and 25 took 1.2 s there where the fit above put its upper
    // estimate at 0.5 s).
    const double box = (d1 + 1.0) * (d2 + 1.0);
    if (s->terms >= 0.15 * box) {
      const double dense = std::exp(-15.47 + 1.54 * std::log(box));
      if (4.0 * dense > out.spread * out.seconds) {
        out.seconds = dense;
        out.spread = 4.0;
      }
    }
  } else {
    double rest = 1.0;
    for (std::size_t i = 2; i < s->spans.size(); ++i) rest *= s->spans[i] + 1.0;
    out.seconds = std::exp(-11.630 + 0.248 * (n - 2.0) + 0.035 * std::log(rest) + 0.609 * std::log(words) +
                           0.144 * std::log(r) + 0.380 * std::log(std::max(s->terms, 1.0)) +
                           0.926 * std::log(s->total_degree + 1.0));
    out.spread = n <= 3.0 ? 10.0 : n <= 4.0 ? 5.0 : 24.0;
  }
  // FLINT's dense arrays in its two main variables, with the words of its p-adic lifting.
  out.bytes = fcost_clamp_bytes(32.0 * (d1 + 1.0) * (d2 + 1.0) * words);
  return out;
}

double mpoly_gcd_working_bytes(double dense_length, double bits) {
  return fcost_clamp_bytes(1.25 * dense_length * (300.0 + 0.6 * bits));
}

namespace {

// FLINT's gcds work densely in the variable of largest deflated span d1: each univariate image
// is a half-gcd of L = d1 + 1 coefficients, and there are about as many images as the other
// variables' box holds points; beside that runs a part that grows with the terms. Fitted as a
// sum of the two (bench/flint_cost_bench.cpp in its gcd mode, bench/flint_cost_fit.py) on 1 200
// gcds of pairs h·A, h'·B with h = x^N + c, N up to 10^6, and of dense pairs in two to four
// variables: t = a·L·log2(L + 1)·rest^α·W^β·e^(γ(n−1)) + b·T^δ·W^ε·e^(ζ(n−1)), rest the product
// of the other spans plus one, W the words of the largest coefficient, T the terms, n the
// variables. The working memory is the half-gcd's: about 22 words per coefficient of the image
// and the images themselves, measured at up to 0.93 of L·(300 + 0.6·bits) bytes.
struct FcostGcdModel {
  double a, alpha, beta, gamma, b, delta, epsilon, zeta;
};

double fcost_gcd_seconds(const FcostShape& s, const FcostGcdModel& m) {
  const double d1 = fcost_span(s.spans, 0);
  double rest = 1.0;
  for (std::size_t i = 1; i < s.spans.size(); ++i) rest *= s.spans[i] + 1.0;
  const double words = s.bits / 64.0 + 1.0;
  const double n1 = std::max(0.0, static_cast<double>(s.spans.size()) - 1.0);
  const double dense = std::exp(m.a + m.alpha * std::log(rest) + m.beta * std::log(words) + m.gamma * n1) * (d1 + 1.0) *
                       std::log2(d1 + 2.0);
  const double terms =
      std::exp(m.b + m.delta * std::log(std::max(s.terms, 1.0)) + m.epsilon * std::log(words) + m.zeta * n1);
  return dense + terms;
}

double fcost_gcd_bytes(const FcostShape& s) { return mpoly_gcd_working_bytes(fcost_span(s.spans, 0) + 1.0, s.bits); }

}  // namespace

std::optional<FlintCallEstimate> mpoly_gcd_cofactors_estimate(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                              const fmpz_mpoly_ctx_struct* ctx) {
  std::optional<FcostShape> s = fcost_shape({a, b}, ctx, true);
  if (!s) return std::nullopt;
  const double d1 = fcost_span(s->spans, 0), d2 = fcost_span(s->spans, 1);
  const double words = s->bits / 64.0 + 1.0;
  const double n = static_cast<double>(s->spans.size());
  // Two estimates, and the larger upper one is kept. The first was fitted as the
  // factorisation's, on 14 500 steps of Yun's squarefree decomposition of random powers: nearly
  // linear in the terms of the two operands. FLINT chooses among dense, sparse interpolating and
  // lifting algorithms by shape, and its time runs to 10 times this estimate in up to three
  // variables, 25 in four and 55 in five (the 99th percentiles). It knows nothing of the dense
  // length, and tall operands ((x^N + y)^2·(x + y + 1) and its derivative) ran 10^6 times past
  // it; the second, the sum above, covers them (99th percentile 3, 4 taken).
  const double powers = std::exp(-14.235 + 0.938 * std::log(std::max(s->terms, 1.0)) + 1.228 * std::log(words) +
                                 0.042 * std::max(0.0, n - 1.0));
  const double powers_spread = n <= 3.0 ? 10.0 : n <= 4.0 ? 30.0 : 60.0;
  const double tall = fcost_gcd_seconds(*s, {-20.136, 0.727, 0.455, 0.818, -13.379, 0.726, 1.038, 0.385});
  // The pairs of that fit had a gcd free of the other variables, which FLINT finds from one or
  // two images. A step of Yun's decomposition of a polynomial primitive in every variable has a
  // gcd that holds them all, and in two variables FLINT interpolates it and both cofactors from
  // one half-gcd and two divisions of length L = d1 + 1 per point of the other variable, about
  // d2 + 1 of them: (x^(10^5) + y)^2·(x + y + 1) took 0.9 s at 22 times the sum above. Timed on
  // (x^N + y^a + c)^k·B(x, y), N from 10^3 to 2·10^5 (thread CPU time, divided by the speed
  // flint_speed_ratio() read beside them): 3.6e-8·L·log2(L + 1) seconds per point and word of
  // the coefficients, measured/estimated from 0.6 to 1.7 (2 taken). In three variables and more
  // FLINT took other routes on the same shapes, in milliseconds.
  double images = 0.0;
  if (s->spans.size() == 2 && d1 + 1.0 >= 1024.0)
    images = 3.6e-8 * (d1 + 1.0) * std::log2(d1 + 2.0) * (d2 + 1.0) * words;
  FlintCallEstimate out;
  out.seconds = std::max({powers, tall, images});
  out.spread = std::max({powers * powers_spread, tall * 4.0, images * 2.0}) / out.seconds;
  out.bytes = std::max(fcost_clamp_bytes(32.0 * (d1 + 1.0) * (d2 + 1.0) * words), fcost_gcd_bytes(*s));
  return out;
}

std::optional<FlintCallEstimate> mpoly_gcd_estimate(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                    const fmpz_mpoly_ctx_struct* ctx) {
  std::optional<FcostShape> s = fcost_shape({a, b}, ctx, true);
  if (!s) return std::nullopt;
  FlintCallEstimate out;
  // The sum above, fitted on the same pairs without cofactors (99th percentile 3.1, 4 taken).
  out.seconds = fcost_gcd_seconds(*s, {-20.228, 0.711, 0.442, 0.900, -13.467, 0.749, 1.078, 0.375});
  out.spread = 4.0;
  out.bytes = fcost_gcd_bytes(*s);
  return out;
}

// ---------------------------------------------------------------- admission

std::expected<void, BudgetError> admit_flint_call(const FlintCallEstimate& e) {
  if (auto t = check_wall_estimate(std::chrono::nanoseconds(0)); !t) return std::unexpected(BudgetError(t.error()));
  const bool large = e.bytes >= 1048576.0;
  if (large) {
    if (auto room = check_allocation_limits(static_cast<std::uint64_t>(fcost_clamp_bytes(e.bytes))); !room) return room;
  }
  if (const std::optional<BudgetFrame> frame = budget_frame_snapshot(); frame && frame->wall_limit) {
    const double limit = std::chrono::duration<double>(*frame->wall_limit).count();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame->start).count();
    double upper = e.seconds * e.spread;
    // The speed is measured (a few milliseconds, at most once a second) only where it can decide.
    if (elapsed + kFcostLoadRoom * upper * kFcostSlowest > 2.0 * limit + 0.09) upper *= flint_speed_ratio();
    // The bound 2·L + 100 ms, less a margin for the work after the call (the factors'
    // conversion and canonical order). u is already the 99th percentile at this machine's speed
    // of the last second; the room of a quarter is for the load changing after it was measured.
    // A refusal reports u: elapsed + 1.25·u past the bound makes u > (2·L + 0.09 − elapsed)/1.25,
    // so elapsed + u > 1.6·L + 0.2·elapsed > L: the limit would be passed, as it says.
    if (elapsed + kFcostLoadRoom * upper > 2.0 * limit + 0.09) {
      const auto to_ns = [](double seconds) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3e9)));
      };
      return std::unexpected(BudgetError(BudgetError::WallClock{*frame->wall_limit, to_ns(elapsed), to_ns(upper)}));
    }
  }
  if (large) {
    if (auto room = check_allocation(static_cast<std::uint64_t>(fcost_clamp_bytes(e.bytes))); !room) return room;
  }
  return {};
}

std::expected<void, BudgetTimeError> admit_reference_seconds(double seconds, std::source_location where) {
  const auto to_ns = [](double t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::clamp(t, 0.0, 3e9)));
  };
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (!frame || !frame->wall_limit || !(seconds > 0.0)) return check_polled_estimate(std::chrono::nanoseconds(0), where);
  const double limit = std::chrono::duration<double>(*frame->wall_limit).count();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame->start).count();
  // admit_measured_call's rule.
  const auto fits = [&](double t) { return t <= 4.0 * (limit - elapsed) && elapsed + 2.0 * t <= 2.0 * limit + 0.09; };
  double scaled = seconds * kFcostSlowest;
  if (!fits(scaled)) scaled = fits(seconds * kFcostFastest) ? seconds * flint_speed_ratio() : seconds * kFcostFastest;
  return admit_measured_call(to_ns(scaled), where);
}

// ---------------------------------------------------------------- the speed of this process

namespace {

// The reference: a product of two dense polynomials in x, y of degrees (5, 4) and (4, 5) with
// small coefficients, factored by FLINT: its best time (thread CPU) on the machine the
// constants were measured on.
constexpr double kFcostReferenceSeconds = 5.1e-4;

double fcost_thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::int64_t fcost_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double fcost_measure_speed() {
  flint_thread_guard();
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_ctx_init(ctx, 2, ORD_LEX);
  fmpz_mpoly_t a, b, p;
  fmpz_mpoly_init(a, ctx);
  fmpz_mpoly_init(b, ctx);
  fmpz_mpoly_init(p, ctx);
  ulong e[2];
  for (ulong i = 0; i <= 5; ++i) {
    for (ulong j = 0; j <= 5; ++j) {
      e[0] = i;
      e[1] = j;
      if (j <= 4) fmpz_mpoly_set_coeff_si_ui(a, static_cast<slong>((3 * i + 5 * j + 1) % 11) - 5, e, ctx);
      if (i <= 4) fmpz_mpoly_set_coeff_si_ui(b, static_cast<slong>((7 * i + 2 * j + 3) % 13) - 6, e, ctx);
    }
  }
  fmpz_mpoly_mul(p, a, b, ctx);
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    // A run is about 2 ms of a core, and a call meets the measurement once a second: the clock
    // and cancellation are read between the runs, so that the three are no single stretch of
    // 6 ms without a checkpoint, and a stop ends the measurement with the best run so far.
    if (run > 0 && (is_cancelled() || budget_wall_elapsed())) break;
    fmpz_mpoly_factor_t f;
    fmpz_mpoly_factor_init(f, ctx);
    const double start = fcost_thread_seconds();
    fmpz_mpoly_factor(f, p, ctx);
    best = std::min(best, fcost_thread_seconds() - start);
    fmpz_mpoly_factor_clear(f, ctx);
  }
  fmpz_mpoly_clear(a, ctx);
  fmpz_mpoly_clear(b, ctx);
  fmpz_mpoly_clear(p, ctx);
  fmpz_mpoly_ctx_clear(ctx);
  return std::clamp(best / kFcostReferenceSeconds, kFcostFastest, kFcostSlowest);
}

}  // namespace

double flint_speed_ratio() {
  // Taken again once a second has passed since the last measurement: the speed of a core falls
  // twofold and more when other processes share its caches and its pipeline, and a figure taken
  // on a busy machine would refuse later calls on an idle one. One measurement at a time; the
  // other threads keep the last figure meanwhile.
  static std::mutex measuring;
  static std::atomic<double> ratio{0.0};
  static std::atomic<std::int64_t> taken{0};
  constexpr std::int64_t kFresh = 1000000000;
  double last = ratio.load(std::memory_order_acquire);
  if (last > 0.0 && fcost_now_ns() - taken.load(std::memory_order_acquire) < kFresh) return last;
  std::unique_lock<std::mutex> lock(measuring, std::defer_lock);
  if (last > 0.0) {
    if (!lock.try_lock()) return last;
  } else {
    lock.lock();
  }
  last = ratio.load(std::memory_order_acquire);
  if (last > 0.0 && fcost_now_ns() - taken.load(std::memory_order_acquire) < kFresh) return last;
  const double measured = fcost_measure_speed();
  ratio.store(measured, std::memory_order_release);
  taken.store(fcost_now_ns(), std::memory_order_release);
  return measured;
}

}  // namespace talvoro
