// Rational kernels that run in steps with a checkpoint between them, against FLINT's single call
// on the same input in the same run.
//
// qmat_solve_stepped (Dixon's lifting, one checkpoint per power of p and per entry of each
// reconstruction) against fmpq_mat_solve on a dense square system with one right-hand side:
// orders 8 to 60, numerators of 64 to 4096 bits over denominators below 2^16, the shapes of the
// linear systems of the logarithmic part of rational integrals (the coordinates of powers of a
// residue modulo a denominator of degree n).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>

#include "flint/qmat_solve.hpp"
#include "pair_ratio_reporter.hpp"

namespace talvoro::rational_steps_bench {
namespace {

struct SolveCase {
  int n;
  int bits;
};

constexpr SolveCase kSolveCases[] = {{4, 4096}, {8, 256}, {8, 1024}, {8, 4096}, {12, 512}, {12, 2048}, {15, 1024}, {20, 256}, {20, 2048}, {40, 64}, {40, 1024}, {60, 256}};

// A random dense system a·x = b.
struct System {
  fmpq_mat_t a, b, x;
  explicit System(const SolveCase& c) {
    fmpq_mat_init(a, c.n, c.n);
    fmpq_mat_init(b, c.n, 1);
    fmpq_mat_init(x, c.n, 1);
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.n) * 1009 + static_cast<std::uint64_t>(c.bits));
    fmpz_t num;
    fmpz_init(num);
    const auto entry = [&](fmpq* q) {
      fmpz_zero(num);
      for (int w = 0; w < (c.bits + 63) / 64; ++w) {
        fmpz_mul_2exp(num, num, 64);
        fmpz_add_ui(num, num, rng());
      }
      fmpz_fdiv_q_2exp(num, num, static_cast<ulong>((64 - c.bits % 64) % 64));
      if (rng() & 1) fmpz_neg(num, num);
      fmpz_set(fmpq_numref(q), num);
      fmpz_set_ui(fmpq_denref(q), 1 + rng() % 65535);
      fmpq_canonicalise(q);
    };
    for (int i = 0; i < c.n; ++i) {
      for (int j = 0; j < c.n; ++j) entry(fmpq_mat_entry(a, i, j));
      entry(fmpq_mat_entry(b, i, 0));
    }
    fmpz_clear(num);
  }
  ~System() {
    fmpq_mat_clear(a);
    fmpq_mat_clear(b);
    fmpq_mat_clear(x);
  }
};

void BM_Stepped(benchmark::State& state, SolveCase c) {
  System s(c);
  for (auto _ : state)
    if (qmat_solve_stepped(s.x, s.a, s.b) != QMatSolve::Solved) state.SkipWithError("not solved");
}

void BM_FlintSolve(benchmark::State& state, SolveCase c) {
  System s(c);
  for (auto _ : state)
    if (!fmpq_mat_solve(s.x, s.a, s.b)) state.SkipWithError("not solved");
}

}  // namespace
}  // namespace talvoro::rational_steps_bench

int main(int argc, char** argv) {
  using namespace talvoro::rational_steps_bench;
  talvoro::bench::PairRatioReporter::Pairs pairs;
  for (const SolveCase& c : kSolveCases) {
    const std::string tag = "n" + std::to_string(c.n) + "_bits" + std::to_string(c.bits);
    const std::string ours = "qmat_solve_stepped/" + tag;
    const std::string flint = "fmpq_mat_solve/" + tag;
    benchmark::RegisterBenchmark(ours.c_str(), BM_Stepped, c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(flint.c_str(), BM_FlintSolve, c)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(ours, flint);
  }
  benchmark::Initialize(&argc, argv);
  talvoro::bench::PairRatioReporter reporter(pairs, 40);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
