// The stepped Schönhage–Strassen product (flint/poly_mul_fft_steps.hpp) against FLINT's
// fmpz_poly_mul (its default route) and fmpz_poly_mul_SS (the same transform in one call) on
// random polynomials: the top product of the product tree of ∏(x − i) in the conversion of
// 1/(∏_{i≤3000}(x − i) ± 1) (2 049 × 953 terms of 19 600 and 10 800 bits), and balanced and
// unbalanced shapes around it.
//
// Run build/bench/poly_mul_fft_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "random_fmpz_poly.hpp"
#include "flint/poly_mul_fft_steps.hpp"

namespace talvoro {
namespace {

FlintPoly fft_bench_poly(slong n, slong bits, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  return bench::random_fmpz_poly(rng, n, bits);
}

// Arguments: length and bits of a, length and bits of b.
template <typename Mul>
void fft_bench_run(benchmark::State& state, Mul mul) {
  const FlintPoly a = fft_bench_poly(state.range(0), state.range(1), 1);
  const FlintPoly b = fft_bench_poly(state.range(2), state.range(3), 2);
  FlintPoly out;
  for (auto _ : state) {
    mul(out.get(), a.get(), b.get());
    benchmark::DoNotOptimize(out.get()->coeffs);
  }
}

void BM_PolyMulFftSteps(benchmark::State& state) {
  fft_bench_run(state, [](fmpz_poly_t o, const fmpz_poly_t a, const fmpz_poly_t b) { fmpz_poly_mul_fft_steps(o, a, b); });
}
void BM_PolyMulFlint(benchmark::State& state) { fft_bench_run(state, fmpz_poly_mul); }
void BM_PolyMulFlintSS(benchmark::State& state) { fft_bench_run(state, fmpz_poly_mul_SS); }

void fft_bench_shapes(benchmark::internal::Benchmark* b) {
  for (auto args : {std::vector<std::int64_t>{2049, 19600, 953, 10800}, {1025, 10800, 1025, 10800}, {513, 5400, 513, 5400}, {257, 2700, 257, 2700}, {251, 1563, 251, 2988}, {251, 2300, 251, 2300}, {3000, 2000, 3000, 2000},
                    {1000, 5000, 1000, 5000}, {300, 40000, 300, 40000}, {4000, 3000, 200, 3000}, {8000, 1000, 8000, 1000},
                    {150, 100000, 150, 100000}, {3000, 700, 3000, 700}, {2000, 1500, 2000, 1500}, {1000, 3000, 1000, 3000},
                    {600, 8000, 600, 8000}, {2000, 8000, 500, 8000}, {400, 16000, 400, 16000}, {1000, 4000, 1000, 4000}, {1000, 6000, 1000, 6000},
                    {257, 1700, 257, 2200}, {257, 2900, 185, 2100}, {129, 1400, 129, 1400}})
    b->Args(args);
  b->Unit(benchmark::kMillisecond);
  b->MeasureProcessCPUTime();
}

BENCHMARK(BM_PolyMulFftSteps)->Apply(fft_bench_shapes);
BENCHMARK(BM_PolyMulFlint)->Apply(fft_bench_shapes);
BENCHMARK(BM_PolyMulFlintSS)->Apply(fft_bench_shapes);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
