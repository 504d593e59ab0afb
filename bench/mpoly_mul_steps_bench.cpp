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
#include "random_mpoly.hpp"

namespace talvoro {
namespace {

struct Pair {
  FlintMPoly a, b;
};

const Pair& operands(int shape) {
  static const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  static const std::vector<Pair> pairs = [] {
    std::mt19937_64 rng(81);
    std::vector<Pair> out;
    out.push_back({bench::random_mpoly(rng, ctx, {3, 5, 2, 5, 5, 6}, 1231, 36, true), bench::random_mpoly(rng, ctx, {5, 9, 5, 8, 9, 8}, 38325, 54, true)});
    out.push_back({bench::random_mpoly(rng, ctx, {2, 4, 2, 4, 4, 4}, 1477, 37, true), bench::random_mpoly(rng, ctx, {4, 6, 4, 6, 6, 6}, 9481, 44, true)});
    out.push_back({bench::random_mpoly(rng, ctx, {3, 5, 2, 5, 5, 6}, 400, 80, true), bench::random_mpoly(rng, ctx, {5, 9, 5, 8, 9, 8}, 3000, 70, true)});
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
