// The exact quotient in steps of multivariate integer polynomials (flint/mpoly_divides_steps.hpp)
// against FLINT's one calls (fmpz_mpoly_divides_array, as the elimination of linear systems with
// parameters used it, and Monagan and Pearce's heap division) on products q·b of the shapes of
// that elimination's longest divisions: a row of 130 000 terms in six parameters divided by a
// factor of its content (in the fuzz's solve 81:8, 132 520 terms by a binomial took 180 ms in
// one call).
//
//   binomial    q of 130 000 terms, 120 bits, b a binomial in the first and a later parameter
//   trinomial   the same q, b three terms free of the first parameter
//   thirty      q of 40 000 terms, b of thirty terms
//   one word    q of 130 000 terms of 20 bits, b a binomial
//   seventy     q of 2 000 terms, 120 bits, b of seventy terms (a row by a factor of its content)
//   long        q of 150 terms, b of 300 terms (a row by a pivot of hundreds of terms)
//
// Run build/bench/mpoly_divides_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_divides_steps.hpp"
#include "random_mpoly.hpp"

namespace talvoro {
namespace {

struct DivPair {
  FlintMPoly a, b;
};

const DivPair& div_operands(int shape) {
  static const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  static const std::vector<DivPair> pairs = [] {
    std::mt19937_64 rng(81);
    const std::vector<ulong> row = {5, 7, 6, 7, 7, 8};
    std::vector<DivPair> out;
    auto push = [&](const FlintMPoly& q, const FlintMPoly& b) { out.push_back({FlintMPoly::mul(q, b), b}); };
    const FlintMPoly q = bench::random_mpoly(rng, ctx, row, 160000, 120, false);
    push(q, bench::random_mpoly(rng, ctx, {1, 0, 0, 1, 0, 0}, 2, 12, false));
    push(q, bench::random_mpoly(rng, ctx, {0, 1, 0, 1, 0, 1}, 3, 12, false));
    push(bench::random_mpoly(rng, ctx, {4, 5, 5, 5, 5, 5}, 45000, 120, false), bench::random_mpoly(rng, ctx, {1, 1, 1, 1, 1, 1}, 30, 16, false));
    push(bench::random_mpoly(rng, ctx, row, 160000, 20, false), bench::random_mpoly(rng, ctx, {1, 0, 0, 1, 0, 0}, 2, 8, false));
    push(bench::random_mpoly(rng, ctx, {4, 4, 4, 4, 4, 4}, 2000, 120, false), bench::random_mpoly(rng, ctx, {2, 2, 2, 1, 2, 1}, 70, 30, false));
    push(bench::random_mpoly(rng, ctx, {2, 2, 2, 2, 2, 2}, 150, 60, false), bench::random_mpoly(rng, ctx, {3, 3, 3, 2, 3, 2}, 300, 60, false));
    return out;
  }();
  return pairs[static_cast<std::size_t>(shape)];
}

void BM_FlintDividesArray(benchmark::State& st) {
  const DivPair& p = div_operands(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    FlintMPoly q(p.a.ctx());
    if (fmpz_mpoly_divides_array(q.get(), p.a.get(), p.b.get(), p.a.ctx().get()) != 1) st.SkipWithError("not exact");
    benchmark::DoNotOptimize(q);
  }
}
void BM_FlintDividesHeap(benchmark::State& st) {
  const DivPair& p = div_operands(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    FlintMPoly q(p.a.ctx());
    if (fmpz_mpoly_divides_monagan_pearce(q.get(), p.a.get(), p.b.get(), p.a.ctx().get()) != 1)
      st.SkipWithError("not exact");
    benchmark::DoNotOptimize(q);
  }
}
void BM_DividesInSteps(benchmark::State& st) {
  const DivPair& p = div_operands(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    FlintMPoly q(p.a.ctx());
    if (fmpz_mpoly_divides_steps(q, p.a, p.b) != MpolyDividesSteps::Exact) st.SkipWithError("not exact");
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_FlintDividesArray)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlintDividesHeap)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DividesInSteps)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvoro
BENCHMARK_MAIN();
