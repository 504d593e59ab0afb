// Kernels that run as loops with a checkpoint between FLINT's products, against FLINT's single
// call on the same input in the same run.
//
// factor_univariate_mod_p (squarefree, baby-step giant-step distinct-degree and equal-degree
// splits, checkpointed) against nmod_poly_factor alone, on random monic polynomials of degree
// 2000 to 6000 modulo a 20-bit prime and of degree 3000 modulo 2^61 − 1 and 2. Each case runs
// for seconds: one iteration, several repetitions (--benchmark_repetitions) for steadier
// figures.
//
// Fps composition exp∘sin and reversion of sin, read to n coefficients (blocks of doubling
// length, Brent and Kung's composition with one checkpoint per truncated product, Newton's
// iteration for the reversion), against fmpq_poly_compose_series and fmpq_poly_revert_series on
// the same series truncated to n terms (FLINT uses Kinoshita and Li's composition there).
//
// nmod_gcd_checked (half-gcds in steps, a checkpoint at each node of their recursion and between
// the pieces of long products) against nmod_poly_gcd, on random pairs of length n and n − 1
// modulo the word prime above 2^62 that the gcd over the integers tests coprimality with, and on
// such pairs times a common factor of length n/2.
//
// gcd_checked over the integers (x-powers divided out, a coprimality probe modulo one prime,
// then images modulo word primes with a checkpoint each) against fmpz_poly_gcd, on products
// g·a and g·b of random dense factors (the shapes of the unipoly_gcd budget fuzz: cofactors of
// length n with 30-bit coefficients, g of length n/2) and on (3x − 1)^n against its derivative;
// and on the dense products again under a wall budget it never reaches, where the gcd is taken
// by images modulo primes in steps and its candidate proved by exact divisions in steps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>

#include "budget/budget.hpp"
#include "flint/nmod.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/nmod_steps.hpp"
#include "pair_ratio_reporter.hpp"
#include "series/fps.hpp"

namespace talvoro::stoppable_bench {
namespace {

struct FactorCase {
  const char* name;
  int degree;
  std::uint64_t p;
};

constexpr FactorCase kFactorCases[] = {
    {"deg2000_p20bit", 2000, 1000003},  {"deg4000_p20bit", 4000, 1000003}, {"deg6000_p20bit", 6000, 1000003},
    {"deg3000_p61bit", 3000, (std::uint64_t{1} << 61) - 1}, {"deg3000_p2", 3000, 2},
};

std::vector<std::int64_t> random_monic(const FactorCase& c) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(c.degree) * 7919 + c.p);
  std::vector<std::int64_t> coeffs(static_cast<std::size_t>(c.degree) + 1);
  for (auto& v : coeffs) v = static_cast<std::int64_t>(rng() % c.p);
  coeffs.back() = 1;
  return coeffs;
}

void BM_Ours(benchmark::State& state, FactorCase c) {
  const std::vector<std::int64_t> coeffs = random_monic(c);
  for (auto _ : state) {
    auto f = factor_univariate_mod_p(coeffs, c.p);
    if (!f) state.SkipWithError("factor_univariate_mod_p failed");
    benchmark::DoNotOptimize(f);
  }
}

void BM_Flint(benchmark::State& state, FactorCase c) {
  const std::vector<std::int64_t> coeffs = random_monic(c);
  nmod_poly_t poly;
  nmod_poly_init(poly, c.p);
  for (std::size_t i = 0; i < coeffs.size(); ++i)
    nmod_poly_set_coeff_ui(poly, static_cast<slong>(i), static_cast<ulong>(coeffs[i]));
  for (auto _ : state) {
    nmod_poly_factor_t f;
    nmod_poly_factor_init(f);
    nmod_poly_factor(f, poly);
    benchmark::DoNotOptimize(f->num);
    nmod_poly_factor_clear(f);
  }
  nmod_poly_clear(poly);
}

constexpr int kFpsLengths[] = {256, 512, 1024};

void BM_FpsCompose(benchmark::State& state, int n) {
  for (auto _ : state) {
    auto h = Fps::compose(Fps::exp_series(), Fps::sin_series());
    if (!h) state.SkipWithError("compose failed");
    else benchmark::DoNotOptimize(h->coeffs(static_cast<std::uint64_t>(n)));
  }
}

void BM_FpsRevert(benchmark::State& state, int n) {
  for (auto _ : state) {
    auto h = Fps::revert(Fps::sin_series());
    if (!h) state.SkipWithError("revert failed");
    else benchmark::DoNotOptimize(h->coeffs(static_cast<std::uint64_t>(n)));
  }
}

// exp and sin to n terms, as FLINT computes them.
struct FlintSeries {
  fmpq_poly_t e, s, out;
  explicit FlintSeries(int n) {
    fmpq_poly_init(e);
    fmpq_poly_init(s);
    fmpq_poly_init(out);
    fmpq_poly_set_coeff_si(s, 1, 1);
    fmpq_poly_sin_series(s, s, n);
    fmpq_poly_set_coeff_si(e, 1, 1);
    fmpq_poly_exp_series(e, e, n);
  }
  ~FlintSeries() {
    fmpq_poly_clear(e);
    fmpq_poly_clear(s);
    fmpq_poly_clear(out);
  }
};

void BM_FlintCompose(benchmark::State& state, int n) {
  FlintSeries in(n);
  for (auto _ : state) fmpq_poly_compose_series(in.out, in.e, in.s, n);
}

void BM_FlintRevert(benchmark::State& state, int n) {
  FlintSeries in(n);
  for (auto _ : state) fmpq_poly_revert_series(in.out, in.s, n);
}

struct GcdCase {
  slong length;
  bool common;  // a common factor of length n/2
};

constexpr GcdCase kGcdCases[] = {{4000, false}, {20000, false}, {100000, false}, {200000, false}, {100000, true}};
constexpr std::uint64_t kGcdPrime = 4611686018427388039ull;  // the first prime above 2^62

std::string gcd_case_name(const GcdCase& c) { return std::to_string(c.length) + (c.common ? "_common" : ""); }

// The pair of the case, made once per benchmark.
struct GcdPair {
  NmodPoly a{kGcdPrime}, b{kGcdPrime};
  explicit GcdPair(const GcdCase& c) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.length) * 31 + (c.common ? 1 : 0));
    const auto fill = [&](nmod_poly_struct* f, slong len) {
      for (slong i = 0; i < len; ++i) nmod_poly_set_coeff_ui(f, i, rng() % kGcdPrime);
      nmod_poly_set_coeff_ui(f, len - 1, 1);
    };
    const slong len = c.common ? c.length / 2 : c.length;
    fill(a.p, len);
    fill(b.p, len - 1);
    if (c.common) {
      NmodPoly g(kGcdPrime);
      fill(g.p, c.length / 2);
      nmod_poly_mul(a.p, a.p, g.p);
      nmod_poly_mul(b.p, b.p, g.p);
    }
  }
};

void BM_GcdStepped(benchmark::State& state, GcdCase c) {
  GcdPair in(c);
  NmodPoly g(kGcdPrime);
  for (auto _ : state)
    if (!nmod_gcd_checked(g.p, in.a.p, in.b.p)) state.SkipWithError("nmod_gcd_checked stopped");
}

void BM_GcdFlint(benchmark::State& state, GcdCase c) {
  GcdPair in(c);
  NmodPoly g(kGcdPrime);
  for (auto _ : state) nmod_poly_gcd(g.p, in.a.p, in.b.p);
}

struct ZGcdCase {
  const char* name;
  slong length;  // of the cofactors (0: (3x − 1)^n against its derivative, n = 20 000)
};

constexpr ZGcdCase kZGcdCases[] = {{"dense1000", 1000}, {"dense3000", 3000}, {"dense6000", 6000}, {"power20000", 0}};

struct ZGcdPair {
  FlintPoly a, b;
  explicit ZGcdPair(const ZGcdCase& c) {
    if (c.length == 0) {
      fmpz_poly_set_coeff_si(a.get(), 0, -1);
      fmpz_poly_set_coeff_si(a.get(), 1, 3);
      fmpz_poly_pow(a.get(), a.get(), 20000);
      fmpz_poly_derivative(b.get(), a.get());
      return;
    }
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.length));
    const auto dense = [&](FlintPoly& f, slong len) {
      for (slong i = 0; i < len; ++i)
        fmpz_poly_set_coeff_si(f.get(), i, static_cast<slong>(rng() % (std::uint64_t{1} << 31)) - (slong{1} << 30));
      fmpz_poly_set_coeff_si(f.get(), len - 1, 1 + static_cast<slong>(rng() % 1000));
    };
    FlintPoly g;
    dense(a, c.length + 1);
    dense(b, c.length + 1);
    dense(g, c.length / 2 + 1);
    fmpz_poly_mul(a.get(), a.get(), g.get());
    fmpz_poly_mul(b.get(), b.get(), g.get());
  }
};

void BM_ZGcdChecked(benchmark::State& state, ZGcdCase c) {
  ZGcdPair in(c);
  for (auto _ : state) {
    auto g = gcd_checked(in.a, in.b);
    if (!g) state.SkipWithError("gcd_checked refused");
    benchmark::DoNotOptimize(g);
  }
}

// The same under a wall budget it never reaches: the gcd by images modulo primes in steps, its
// candidate proved by divisions in steps.
void BM_ZGcdCheckedBudgeted(benchmark::State& state, ZGcdCase c) {
  ZGcdPair in(c);
  Budget budget;
  budget.wall_limit = std::chrono::hours(1);
  budget_push(budget);
  for (auto _ : state) {
    auto g = gcd_checked(in.a, in.b);
    if (!g) state.SkipWithError("gcd_checked refused");
    benchmark::DoNotOptimize(g);
  }
  budget_pop();
}

void BM_ZGcdFlint(benchmark::State& state, ZGcdCase c) {
  ZGcdPair in(c);
  FlintPoly g;
  for (auto _ : state) fmpz_poly_gcd(g.get(), in.a.get(), in.b.get());
}

}  // namespace
}  // namespace talvoro::stoppable_bench

int main(int argc, char** argv) {
  using namespace talvoro::stoppable_bench;
  // Google Benchmark names a run with a fixed iteration count with this suffix.
  const std::string kOneIteration = "/iterations:1";
  talvoro::bench::PairRatioReporter::Pairs pairs;
  for (const FactorCase& c : kFactorCases) {
    const std::string ours = std::string("factor_univariate_mod_p/") + c.name;
    const std::string flint = std::string("nmod_poly_factor/") + c.name;
    benchmark::RegisterBenchmark(ours.c_str(), BM_Ours, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(flint.c_str(), BM_Flint, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(ours + kOneIteration, flint + kOneIteration);
  }
  auto pair = [&](const std::string& ours, const std::string& flint, auto run_ours, auto run_flint, int n) {
    benchmark::RegisterBenchmark(ours.c_str(), run_ours, n)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(flint.c_str(), run_flint, n)->Iterations(1)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(ours + kOneIteration, flint + kOneIteration);
  };
  for (int n : kFpsLengths) {
    const std::string len = std::to_string(n);
    pair("Fps::compose(exp,sin)/" + len, "fmpq_poly_compose_series/" + len, BM_FpsCompose, BM_FlintCompose, n);
    pair("Fps::revert(sin)/" + len, "fmpq_poly_revert_series/" + len, BM_FpsRevert, BM_FlintRevert, n);
  }
  for (const GcdCase& c : kGcdCases) {
    const std::string ours = "nmod_gcd_checked/" + gcd_case_name(c), flint = "nmod_poly_gcd/" + gcd_case_name(c);
    benchmark::RegisterBenchmark(ours.c_str(), BM_GcdStepped, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(flint.c_str(), BM_GcdFlint, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(ours + kOneIteration, flint + kOneIteration);
  }
  for (const ZGcdCase& c : kZGcdCases) {
    const std::string ours = std::string("gcd_checked/") + c.name, flint = std::string("fmpz_poly_gcd/") + c.name;
    benchmark::RegisterBenchmark(ours.c_str(), BM_ZGcdChecked, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(flint.c_str(), BM_ZGcdFlint, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(ours + kOneIteration, flint + kOneIteration);
    const std::string budgeted = std::string("gcd_checked_budgeted/") + c.name;
    benchmark::RegisterBenchmark(budgeted.c_str(), BM_ZGcdCheckedBudgeted, c)->Iterations(1)->Unit(benchmark::kMillisecond);
    pairs.emplace_back(budgeted + kOneIteration, flint + kOneIteration);
  }
  benchmark::Initialize(&argc, argv);
  talvoro::bench::PairRatioReporter reporter(pairs, 40);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
