#include "flint/flint_cost.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <vector>

#include <flint/fmpz_mpoly_factor.h>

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
  // Fitted on seeded random families (bench/flint_cost_bench.cpp, bench/flint_cost_fit.py;
  // 5 700 factorisations, those stopped at the limit counted there): log t linear in the logs
  // of these features, every exponent non-negative. The spread is about the 99th percentile of
  // measured/estimated over the calls estimated at 5 ms or more, by number of variables (in
  // two 5.1, three 3.2, four 3.3 with sparse products to 10, five 8.2).
  if (n <= 2.0) {
    out.seconds = std::exp(-9.466 + 0.399 * std::log(d1 + 1.0) + 0.218 * std::log(d2 + 1.0) + 0.772 * std::log(words) +
                           0.607 * std::log(r) + 0.399 * std::log(std::max(s->terms, 1.0)));
    out.spread = 6.0;
  } else {
    double rest = 1.0;
    for (std::size_t i = 2; i < s->spans.size(); ++i) rest *= s->spans[i] + 1.0;
    out.seconds = std::exp(-10.614 + 0.295 * (n - 2.0) + 0.023 * std::log(rest) + 0.702 * std::log(words) +
                           0.616 * std::log(r) + 0.396 * std::log(std::max(s->terms, 1.0)) +
                           0.892 * std::log(s->total_degree + 1.0));
    out.spread = n <= 3.0 ? 4.0 : n <= 4.0 ? 6.0 : 10.0;
  }
  // FLINT's dense arrays in its two main variables, with the words of its p-adic lifting.
  out.bytes = fcost_clamp_bytes(32.0 * (d1 + 1.0) * (d2 + 1.0) * words);
  return out;
}

std::optional<FlintCallEstimate> mpoly_gcd_cofactors_estimate(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                              const fmpz_mpoly_ctx_struct* ctx) {
  std::optional<FcostShape> s = fcost_shape({a, b}, ctx, true);
  if (!s) return std::nullopt;
  const double d1 = fcost_span(s->spans, 0), d2 = fcost_span(s->spans, 1);
  const double words = s->bits / 64.0 + 1.0;
  const double n = static_cast<double>(s->spans.size());
  FlintCallEstimate out;
  // Fitted as the factorisation's, on 14 500 steps of Yun's squarefree decomposition of random
  // powers: nearly linear in the terms of the two operands. FLINT chooses among dense, sparse
  // interpolating and lifting algorithms by shape, and its time runs to 10 times this estimate
  // in up to three variables, 25 in four and 55 in five (the 99th percentiles).
  out.seconds = std::exp(-14.235 + 0.938 * std::log(std::max(s->terms, 1.0)) + 1.228 * std::log(words) +
                         0.042 * std::max(0.0, n - 1.0));
  out.spread = n <= 3.0 ? 10.0 : n <= 4.0 ? 30.0 : 60.0;
  out.bytes = fcost_clamp_bytes(32.0 * (d1 + 1.0) * (d2 + 1.0) * words);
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
    // The speed is measured (a few milliseconds, once) only where it can decide.
    if (elapsed + 2.0 * upper * kFcostSlowest > 2.0 * limit + 0.09) upper *= flint_speed_ratio();
    // The bound 2·L + 100 ms, less a margin for the work after the call (the factors'
    // conversion and canonical order). A refusal reports u: elapsed + 2·u past the bound makes
    // u > L + 45 ms − elapsed/2 > L − elapsed, so the limit would be passed, as it says.
    if (elapsed + 2.0 * upper > 2.0 * limit + 0.09) {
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
  static std::once_flag once;
  static double ratio = 1.0;
  std::call_once(once, [] { ratio = fcost_measure_speed(); });
  return ratio;
}

}  // namespace talvoro
