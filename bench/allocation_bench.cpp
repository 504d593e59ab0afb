// What the library's memory functions cost GMP and FLINT: the same small computations, whose
// time is mostly allocation (a product into a fresh integer, a polynomial product into a fresh
// polynomial, integers promoted and cleared), with GMP's and FLINT's own memory functions and
// with the library's (counting, with the reserve, the refusal on failure and the arena), switched
// in the same run. Prints the table, then ours / theirs in CPU time per computation (target: at
// most 1.05). The machine may be shared: --benchmark_repetitions=5 gives steadier figures (the
// ratios then take the medians).
#include <benchmark/benchmark.h>
#include <flint/flint.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "budget/memory.hpp"

namespace {

struct GmpFunctions {
  void* (*alloc)(std::size_t);
  void* (*realloc)(void*, std::size_t, std::size_t);
  void (*free)(void*, std::size_t);
};
struct FlintFunctions {
  void* (*alloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void (*free)(void*);
  void* (*aligned_alloc)(std::size_t, std::size_t);
  void (*aligned_free)(void*);
};
// [0]: GMP's and FLINT's own; [1]: the library's. Blocks of either are the C library's, so the
// functions can be switched while blocks are live.
GmpFunctions g_gmp[2];
FlintFunctions g_flint[2];

GmpFunctions read_gmp() {
  GmpFunctions f;
  mp_get_memory_functions(&f.alloc, &f.realloc, &f.free);
  return f;
}
FlintFunctions read_flint() {
  FlintFunctions f;
  __flint_get_all_memory_functions(&f.alloc, &f.calloc, &f.realloc, &f.free, &f.aligned_alloc, &f.aligned_free);
  return f;
}
void use(int ours) {
  const GmpFunctions& g = g_gmp[ours];
  mp_set_memory_functions(g.alloc, g.realloc, g.free);
  const FlintFunctions& f = g_flint[ours];
  __flint_set_all_memory_functions(f.alloc, f.calloc, f.realloc, f.free, f.aligned_alloc, f.aligned_free);
}

// a·b into a fresh integer, for operands of `limbs` limbs.
void BM_MpzProductFresh(benchmark::State& state) {
  use(static_cast<int>(state.range(0)));
  const auto limbs = static_cast<mp_bitcnt_t>(state.range(1));
  mpz_t a, b;
  mpz_init(a);
  mpz_init(b);
  mpz_ui_pow_ui(a, 3, limbs * 40);
  mpz_ui_pow_ui(b, 5, limbs * 27);
  for (auto _ : state) {
    mpz_t c;
    mpz_init2(c, 64);  // limbs of its own, which the product frees first
    mpz_mul(c, a, b);
    benchmark::DoNotOptimize(c->_mp_d);
    mpz_clear(c);
  }
  mpz_clear(a);
  mpz_clear(b);
  use(1);
}
BENCHMARK(BM_MpzProductFresh)->ArgsProduct({{0, 1}, {2, 32, 512}});

// A product of two polynomials of 64 coefficients of 200 bits into a fresh polynomial.
void BM_FmpzPolyProductFresh(benchmark::State& state) {
  use(static_cast<int>(state.range(0)));
  fmpz_poly_t a, b;
  fmpz_poly_init(a);
  fmpz_poly_init(b);
  flint_rand_t rng;
  flint_rand_init(rng);
  fmpz_poly_randtest(a, rng, 64, 200);
  fmpz_poly_randtest(b, rng, 64, 200);
  for (auto _ : state) {
    fmpz_poly_t c;
    fmpz_poly_init(c);
    fmpz_poly_mul(c, a, b);
    benchmark::DoNotOptimize(c->coeffs);
    fmpz_poly_clear(c);
  }
  flint_rand_clear(rng);
  fmpz_poly_clear(a);
  fmpz_poly_clear(b);
  use(1);
}
BENCHMARK(BM_FmpzPolyProductFresh)->Arg(0)->Arg(1);

// 1000 integers of FLINT promoted to GMP integers and cleared again.
void BM_FmpzPromoteAndClear(benchmark::State& state) {
  use(static_cast<int>(state.range(0)));
  std::vector<fmpz> v(1000);
  for (fmpz& x : v) fmpz_init(&x);
  for (auto _ : state) {
    for (std::size_t i = 0; i < v.size(); ++i) fmpz_ui_pow_ui(&v[i], 7, 100 + (i % 64) * 20);
    for (fmpz& x : v) fmpz_zero(&x);
  }
  for (fmpz& x : v) fmpz_clear(&x);
  use(1);
}
BENCHMARK(BM_FmpzPromoteAndClear)->Arg(0)->Arg(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // CPU time (the machine may be shared); with repetitions, their median.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (single || median) time_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nthe library's memory functions against GMP's and FLINT's own (lower is better, target <= 1.05):\n");
    for (const auto& [name, t] : time_) {
      const std::size_t at = name.find("/0");
      if (at == std::string::npos) continue;
      const std::string ours = name.substr(0, at) + "/1" + name.substr(at + 2);
      if (time_.count(ours)) std::printf("  %-36s %6.3f\n", ours.c_str(), time_[ours] / t);
    }
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace

int main(int argc, char** argv) {
  g_gmp[0] = read_gmp();
  g_flint[0] = read_flint();
  talvoro::install_gmp_accounting();
  talvoro::install_allocation_reserve();
  g_gmp[1] = read_gmp();
  g_flint[1] = read_flint();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
