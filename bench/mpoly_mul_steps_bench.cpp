// The product in steps of multivariate integer polynomials (flint/mpoly_mul_steps.hpp) against
// FLINT's fmpz_mpoly_mul on random operands of the shapes of the longest products of the
// elimination of linear systems with parameters (six parameters, lexicographic order):
//
//   heap    1 231 × 38 325 terms, degrees (3 5 2 5 5 6) and (5 9 5 8 9 8), 36 and 54 bits: the
//           box less the leading variable is past FLINT's array, which takes Johnson's heap
//   array   1 477 × 9 481 terms, degrees (2 4 2 4 4 4) and (4 6 4 6 6 6), 37 and 44 bits: FLINT's
//           array method
//   big     400 × 3 000 terms of the first shape, 80 and 70 bits: GMP coefficients
//
// Run build/bench/mpoly_mul_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_mul_steps.hpp"

namespace talvoro {
namespace {

FlintMPoly random_poly(std::mt19937_64& rng, const FlintMPolyCtx& ctx, const std::vector<ulong>& degree, slong terms,
                       int bits) {
  FlintMPoly p(ctx);
  std::vector<ulong> e(degree.size());
  fmpz_t c;
  fmpz_init(c);
  while (p.length() < terms) {
    for (slong t = p.length(); t < terms; ++t) {
      for (std::size_t i = 0; i < degree.size(); ++i) e[i] = rng() % (degree[i] + 1);
      fmpz_zero(c);
      for (int k = 0; k < bits; k += 32) {
        fmpz_mul_2exp(c, c, static_cast<ulong>(std::min(32, bits - k)));
        fmpz_add_ui(c, c, rng() & ((bits - k >= 32) ? 0xffffffffULL : ((1ULL << (bits - k)) - 1)));
      }
      fmpz_add_ui(c, c, 1);
      if (rng() & 1) fmpz_neg(c, c);
      fmpz_mpoly_push_term_fmpz_ui(p.get(), c, e.data(), ctx.get());
    }
    p.normalize();
  }
  fmpz_clear(c);
  return p;
}

struct Pair {
  FlintMPoly a, b;
};

const Pair& operands(int shape) {
  static const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  static const std::vector<Pair> pairs = [] {
    std::mt19937_64 rng(81);
    std::vector<Pair> out;
    out.push_back({random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 1231, 36), random_poly(rng, ctx, {5, 9, 5, 8, 9, 8}, 38325, 54)});
    out.push_back({random_poly(rng, ctx, {2, 4, 2, 4, 4, 4}, 1477, 37), random_poly(rng, ctx, {4, 6, 4, 6, 6, 6}, 9481, 44)});
    out.push_back({random_poly(rng, ctx, {3, 5, 2, 5, 5, 6}, 400, 80), random_poly(rng, ctx, {5, 9, 5, 8, 9, 8}, 3000, 70)});
    return out;
  }();
  return pairs[static_cast<std::size_t>(shape)];
}

void BM_FlintMul(benchmark::State& st) {
  const Pair& p = operands(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(FlintMPoly::mul(p.a, p.b));
}
void BM_MulInSteps(benchmark::State& st) {
  const Pair& p = operands(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    FlintMPoly out(p.a.ctx());
    if (!fmpz_mpoly_mul_steps(out.get(), p.a.get(), p.b.get(), p.a.ctx().get())) st.SkipWithError("stopped");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FlintMul)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MulInSteps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
