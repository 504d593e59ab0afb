// The difference in steps of multivariate integer polynomials (flint/mpoly_sub_steps.hpp) against
// FLINT's fmpz_mpoly_sub on random operands of the shapes of the longest differences of the
// elimination of linear systems with parameters (six parameters, lexicographic order):
//
//   rows    600 000 and 475 000 terms, exponents below 14, 250 and 200 bits (two rows of the
//           fuzz's solve case 81:8 held 600 634 and 475 577 terms of about 4 words)
//   words   the same lengths with one-word coefficients
//   short   475 000 less 20 000 terms, 200 bits: an operand much shorter than the other
//
// Run build/bench/mpoly_sub_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "flint/flint_mpoly.hpp"
#include "flint/mpoly_sub_steps.hpp"
#include "random_mpoly.hpp"

namespace talvoro {
namespace {

// Exponents below 14 in each of the six parameters.
const std::vector<ulong> kSubDegrees(6, 13);

struct SubPair {
  FlintMPoly a, b;
};

const SubPair& sub_operands(int shape) {
  static const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  static const std::vector<SubPair> pairs = [] {
    std::mt19937_64 rng(81);
    std::vector<SubPair> out;
    out.push_back({bench::random_mpoly(rng, ctx, kSubDegrees, 600000, 250, false), bench::random_mpoly(rng, ctx, kSubDegrees, 475000, 200, false)});
    out.push_back({bench::random_mpoly(rng, ctx, kSubDegrees, 600000, 50, false), bench::random_mpoly(rng, ctx, kSubDegrees, 475000, 50, false)});
    out.push_back({bench::random_mpoly(rng, ctx, kSubDegrees, 475000, 200, false), bench::random_mpoly(rng, ctx, kSubDegrees, 20000, 200, false)});
    return out;
  }();
  return pairs[static_cast<std::size_t>(shape)];
}

void BM_FlintSub(benchmark::State& st) {
  const SubPair& p = sub_operands(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(FlintMPoly::sub(p.a, p.b));
}
void BM_SubInSteps(benchmark::State& st) {
  const SubPair& p = sub_operands(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    FlintMPoly out(p.a.ctx());
    if (!fmpz_mpoly_sub_steps(out.get(), p.a.get(), p.b.get(), p.a.ctx().get())) st.SkipWithError("stopped");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FlintSub)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubInSteps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
