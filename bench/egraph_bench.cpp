// Scratch: copy and small bridge call.
#include <benchmark/benchmark.h>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "lib.hpp"
#include "simplify/egraph/bridge.hpp"

namespace {

void BM_EngineCopy(benchmark::State& state) {
  using namespace talvoro::egraph;
  EGraph g = new_egraph();
  (void)run_program_text(g, std::nullopt, talvoro::egraph_preamble_text(talvoro::EgraphConfig{}));
  for (auto _ : state) {
    EGraph c = g;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_EngineCopy);

void BM_BridgeSmall(benchmark::State& state) {
  using namespace talvoro;
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  ExprId two = pool.intern_integer(2);
  ExprId s = pool.intern_func("sin", std::span<const ExprId>(&x, 1)), c = pool.intern_func("cos", std::span<const ExprId>(&x, 1));
  ExprId e = add(pool, {pow(pool, s, two), pow(pool, c, two), mul(pool, {x, y}), pool.intern_integer(3)});
  for (auto _ : state) benchmark::DoNotOptimize(egraph_simplify_default(e, pool));
}
BENCHMARK(BM_BridgeSmall);

}  // namespace

BENCHMARK_MAIN();
