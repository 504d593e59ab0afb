// The stepped integer product (flint/mpn_mul_steps.hpp) against FLINT's flint_mpn_mul on random
// operands of 2 to 40 Mbit, balanced, 2 : 1 (the packed operands of a Newton step's window) and
// short by long.
//
// Run build/bench/mpn_mul_steps_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <flint/flint.h>
#include <flint/mpn_extras.h>

#include "flint/mpn_mul_steps.hpp"

namespace talvoro {
namespace {

// Arguments: the limbs of the longer and of the shorter operand.
template <typename Mul>
void mpn_bench_run(benchmark::State& state, Mul mul) {
  std::mt19937_64 rng(1);
  const auto an = static_cast<mp_size_t>(state.range(0)), bn = static_cast<mp_size_t>(state.range(1));
  std::vector<mp_limb_t> a(static_cast<std::size_t>(an)), b(static_cast<std::size_t>(bn));
  for (auto& x : a) x = rng();
  for (auto& x : b) x = rng();
  std::vector<mp_limb_t> z(static_cast<std::size_t>(an + bn));
  for (auto _ : state) {
    mul(z.data(), a.data(), an, b.data(), bn);
    benchmark::DoNotOptimize(z.data());
  }
}

void BM_MpnMulSteps(benchmark::State& state) {
  mpn_bench_run(state, [](mp_limb_t* z, const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn) {
    mpn_mul_steps(z, a, an, b, bn);
  });
}
void BM_MpnMulFlint(benchmark::State& state) {
  mpn_bench_run(state, [](mp_limb_t* z, const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn) {
    flint_mpn_mul(z, a, an, b, bn);
  });
}

void mpn_bench_shapes(benchmark::internal::Benchmark* b) {
  constexpr std::int64_t kMbit = 16384;  // limbs
  for (const std::int64_t mbit : {2, 5, 10, 20, 40}) {
    b->Args({mbit * kMbit, mbit * kMbit});
    b->Args({mbit * kMbit, mbit * kMbit / 2});
    b->Args({mbit * kMbit, mbit * kMbit / 20});
  }
  b->Args({40 * kMbit, 2048});
  b->Args({40 * kMbit, 256});
  b->Args({40 * kMbit, 1024});
  b->Args({36864, 12288});  // 3 Mbit in all, where it is first taken
  b->Args({214876, 107967});  // the largest window product of the exp Newton step in exp(x·log(1 + c·x))·p(x)
  b->Unit(benchmark::kMillisecond);
  b->MeasureProcessCPUTime();
}

BENCHMARK(BM_MpnMulSteps)->Apply(mpn_bench_shapes);
BENCHMARK(BM_MpnMulFlint)->Apply(mpn_bench_shapes);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
