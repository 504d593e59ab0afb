// The single FLINT calls of the resultant by evaluation and interpolation (resultant_eval.cpp)
// that no checkpoint reaches, timed to calibrate the estimates that admit them against the wall
// time left: the interpolation of a polynomial from its values at n points (FLINT's subproduct
// tree), and the evaluation of a polynomial of length L at a block of n points (Horner's rule
// below 32 terms, the subproduct tree above). Points 0, 1, 2, … and random values modulo a
// 62-bit prime, as the route takes them.
//
//   build/bench/resultant_eval_steps_bench --benchmark_counters_tabular=true
//
// The counter ns_per_unit divides the time by the unit of the estimate in resultant_eval.cpp:
// n·log2(n)² for the interpolation and for the evaluation by the tree (with the reduction of
// a polynomial of length L > n by the tree's root, L·log2(L) more), n·L for Horner's rule.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "poly/resultant_eval.hpp"

namespace talvoro::reseval_bench {
namespace {

ulong bench_prime() { return n_nextprime(UWORD(1) << 62, 1); }

std::vector<ulong> bench_points(std::size_t n) {
  std::vector<ulong> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = i;
  return xs;
}

std::vector<ulong> bench_values(std::size_t n, ulong p, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<ulong> ys(n);
  for (auto& y : ys) y = rng() % p;
  return ys;
}

double log2sq(double n) { return std::log2(n) * std::log2(n); }

void BM_Interpolate(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const ulong p = bench_prime();
  const std::vector<ulong> xs = bench_points(n), ys = bench_values(n, p, 1);
  nmod_poly_t out;
  nmod_poly_init(out, p);
  for (auto _ : state) {
    nmod_poly_interpolate_nmod_vec(out, xs.data(), ys.data(), static_cast<slong>(n));
    benchmark::DoNotOptimize(out->coeffs);
  }
  nmod_poly_clear(out);
  state.counters["ns_per_unit"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(n) * log2sq(static_cast<double>(n)) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same interpolation in steps with a checkpoint every millisecond or so (reseval_interpolate,
// the route's own since the single call ran 50 ms without a checkpoint at 130 000 points):
// against BM_Interpolate at the same n.
void BM_InterpolateStepped(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const ulong p = bench_prime();
  const std::vector<ulong> xs = bench_points(n), ys = bench_values(n, p, 1);
  ResultantNmodPoly out(p);
  for (auto _ : state) {
    reseval_interpolate(out.get(), xs.data(), ys.data(), static_cast<slong>(n));
    benchmark::DoNotOptimize(out.get()->coeffs);
  }
  state.counters["ns_per_unit"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(n) * log2sq(static_cast<double>(n)) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Evaluate(benchmark::State& state) {
  const std::size_t len = static_cast<std::size_t>(state.range(0)), n = static_cast<std::size_t>(state.range(1));
  const ulong p = bench_prime();
  const std::vector<ulong> xs = bench_points(n), cs = bench_values(len, p, 2);
  nmod_poly_t f;
  nmod_poly_init(f, p);
  for (std::size_t i = 0; i < len; ++i) nmod_poly_set_coeff_ui(f, static_cast<slong>(i), cs[i]);
  std::vector<ulong> ys(n);
  for (auto _ : state) {
    nmod_poly_evaluate_nmod_vec(ys.data(), f, xs.data(), static_cast<slong>(n));
    benchmark::DoNotOptimize(ys.data());
  }
  nmod_poly_clear(f);
  const double L = static_cast<double>(len), N = static_cast<double>(n);
  const double unit = len < 32 ? N * L : N * log2sq(N) + (L > N ? L * std::log2(L) : 0.0);
  state.counters["ns_per_unit"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * unit * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Interpolate)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolateStepped)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluate)
    ->ArgsProduct({{8, 31, 61, 1024, 1 << 16, 1 << 19}, {1 << 12, 1 << 14, 1 << 16, 1 << 19}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvoro::reseval_bench

BENCHMARK_MAIN();
