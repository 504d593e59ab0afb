// The Taylor shift in steps (flint/taylor_shift_steps.hpp) against one fmpz_poly_taylor_shift on
// random polynomials of the shapes of the sums' shifts: p(k ± 1) and p(k + c) for small c, of
// degree 1 000 to 8 000 with coefficients of a few bits, and degree 300 with 3 000-bit ones.
//
// Run build/bench/taylor_shift_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "random_fmpz_poly.hpp"
#include "flint/taylor_shift_steps.hpp"

namespace talvoro {
namespace {

FlintPoly random_poly(slong n, int bits) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n * 131 + bits));
  return bench::random_fmpz_poly(rng, n, bits);
}

// Arguments: length, bits, shift.
// A shift in place of a copy of a random polynomial (length, bits, shift from the arguments).
void shift_in_place(benchmark::State& state, void (*shift)(fmpz*, const fmpz_t, slong)) {
  const FlintPoly p = random_poly(state.range(0), static_cast<int>(state.range(1)));
  FlintInt c;
  fmpz_set_si(c.get(), state.range(2));
  FlintPoly q;
  for (auto _ : state) {
    fmpz_poly_set(q.get(), p.get());
    shift(q.get()->coeffs, c.get(), q.get()->length);
    benchmark::DoNotOptimize(q.get()->coeffs);
  }
}

void BM_TaylorShiftSteps(benchmark::State& state) { shift_in_place(state, fmpz_taylor_shift_steps); }

void BM_TaylorShiftFlint(benchmark::State& state) {
  const FlintPoly p = random_poly(state.range(0), static_cast<int>(state.range(1)));
  FlintInt c;
  fmpz_set_si(c.get(), state.range(2));
  FlintPoly q;
  for (auto _ : state) {
    fmpz_poly_taylor_shift(q.get(), p.get(), c.get());
    benchmark::DoNotOptimize(q.get()->coeffs);
  }
}

// The divided shift (fmpz_taylor_shift_divided_steps) on the shapes of root isolation: shifts by
// 1 of dense polynomials with large coefficients ((3x − 1)^1000 − 3^1000 has 2 600-bit ones).
void BM_TaylorShiftDivided(benchmark::State& state) { shift_in_place(state, fmpz_taylor_shift_divided_steps); }

void divided_shapes(benchmark::internal::Benchmark* b) {
  for (auto args : {std::vector<std::int64_t>{1001, 2600, 1}, {1001, 200, 1}, {2001, 600, 1}, {4001, 200, 1}, {600, 12000, 1},
                    {300, 3000, 1}, {2001, 2000, 7}, {2001, 5, 1000}})
    b->Args(args);
  b->Unit(benchmark::kMillisecond);
  b->MeasureProcessCPUTime();
}

BENCHMARK(BM_TaylorShiftDivided)->Apply(divided_shapes);
BENCHMARK(BM_TaylorShiftFlint)->Apply(divided_shapes);

void shapes(benchmark::internal::Benchmark* b) {
  for (auto args : {std::vector<std::int64_t>{1001, 4, 1}, {2001, 5, 1}, {2001, 5, -1}, {2001, 5, 2}, {2001, 5, 3}, {2001, 5, 7}, {2001, 2000, 1}, {2001, 3900, -1},
                    {4001, 5, 1}, {8001, 5, 1}, {300, 3000, 1}})
    b->Args(args);
  b->Unit(benchmark::kMillisecond);
  b->MeasureProcessCPUTime();
}

BENCHMARK(BM_TaylorShiftSteps)->Apply(shapes);
BENCHMARK(BM_TaylorShiftFlint)->Apply(shapes);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
