// Exact-arithmetic benchmarks. Every figure is printed as a ratio against FLINT called
// directly on the same values in the same run.
//
// FlintPoly factorisation: FlintPoly::factor (FLINT's fmpz_poly_factor, the factors copied out
// and put in canonical order) against fmpz_poly_factor alone, on products of random factors,
// a cyclotomic product, a polynomial with repeated factors, and a Swinnerton-Dyer polynomial
// (irreducible, but with many modular factors). The stepped factoriser with its small-degree
// shortcut off (factor_fmpz_poly_checked(..., false), as the logarithmic part of rational
// integration calls it) against fmpz_poly_factor on the same cases, and on a product of degree
// 60 with coefficients of about 1 000 bits, the shape of that part's resultants.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>

#include "flint/factor_checked.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {
namespace {

FlintPoly random_poly(std::mt19937_64& rng, int degree, int bound) {
  std::vector<std::int64_t> c(static_cast<std::size_t>(degree) + 1);
  for (auto& v : c) v = static_cast<std::int64_t>(rng() % (2 * bound + 1)) - bound;
  c.back() = 1 + static_cast<std::int64_t>(rng() % bound);
  return FlintPoly::from_i64s(c);
}

FlintPoly product(const std::vector<FlintPoly>& fs) {
  FlintPoly acc = FlintPoly::from_i64s(std::vector<std::int64_t>{1});
  for (const FlintPoly& f : fs) fmpz_poly_mul(acc.get(), acc.get(), f.get());
  return acc;
}

// Π (x ± √2 ± √3 ± √5 ± √7): degree 16, irreducible over Q, a product of factors of degree at
// most 2 modulo every prime.
FlintPoly swinnerton_dyer4() {
  FlintPoly p;
  fmpz_poly_swinnerton_dyer(p.get(), 4);
  return p;
}

// The cases, made once: name -> polynomial.
const std::map<std::string, FlintPoly>& cases() {
  static const std::map<std::string, FlintPoly> all = [] {
    std::map<std::string, FlintPoly> m;
    std::mt19937_64 rng(42);
    m.emplace("random_5x8", product({random_poly(rng, 8, 100), random_poly(rng, 8, 100), random_poly(rng, 8, 100),
                                     random_poly(rng, 8, 100), random_poly(rng, 8, 100)}));
    m.emplace("random_4x25", product({random_poly(rng, 25, 1000), random_poly(rng, 25, 1000),
                                      random_poly(rng, 25, 1000), random_poly(rng, 25, 1000)}));
    FlintPoly cyclo;
    fmpz_poly_set_coeff_si(cyclo.get(), 0, -1);
    fmpz_poly_set_coeff_si(cyclo.get(), 120, 1);
    m.emplace("x120_minus_1", std::move(cyclo));
    const FlintPoly a = random_poly(rng, 6, 50), b = random_poly(rng, 4, 50);
    m.emplace("repeated", product({a, a, a, b, b, random_poly(rng, 10, 50)}));
    m.emplace("swinnerton_dyer4", swinnerton_dyer4());
    // Three factors of degree 20 with 330-bit coefficients: degree 60, about 1 000 bits.
    std::vector<FlintPoly> wide;
    for (int k = 0; k < 3; ++k) {
      FlintPoly f = random_poly(rng, 20, 1 << 28);
      for (slong i = 0; i <= 20; ++i) {
        FlintPoly g = random_poly(rng, 0, 1 << 28);
        fmpz_mul_2exp(f.get()->coeffs + i, f.get()->coeffs + i, 300);
        fmpz_add(f.get()->coeffs + i, f.get()->coeffs + i, g.get()->coeffs);
      }
      wide.push_back(std::move(f));
    }
    m.emplace("wide_3x20", product(wide));
    return m;
  }();
  return all;
}

void BM_FlintPolyFactor(benchmark::State& st, const std::string& name) {
  const FlintPoly& p = cases().at(name);
  for (auto _ : st) {
    auto f = p.factor();
    benchmark::DoNotOptimize(f);
  }
}

void BM_FmpzPolyFactor(benchmark::State& st, const std::string& name) {
  const FlintPoly& p = cases().at(name);
  for (auto _ : st) {
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor(f, p.get());
    benchmark::DoNotOptimize(f->num);
    fmpz_poly_factor_clear(f);
  }
}

void BM_SteppedFactor(benchmark::State& st, const std::string& name) {
  const FlintPoly& p = cases().at(name);
  for (auto _ : st) {
    PolyFactorList f;
    benchmark::DoNotOptimize(factor_fmpz_poly_checked(f.f, p.get(), false).has_value());
  }
}

const char* const kCases[] = {"random_5x8", "random_4x25", "x120_minus_1", "repeated", "swinnerton_dyer4",
                              "wide_3x20"};

// Prints the usual table, then the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios against FLINT called directly (lower is better):\n");
    for (const char* c : kCases) {
      const std::string a = std::string("FlintPoly::factor/") + c, b = std::string("fmpz_poly_factor/") + c;
      if (time_.count(a) && time_.count(b))
        std::printf("  FlintPoly::factor / fmpz_poly_factor  %-18s %6.3f  target <= 1.1\n", c, time_[a] / time_[b]);
    }
    for (const char* c : kCases) {
      const std::string a = std::string("stepped/") + c, b = std::string("fmpz_poly_factor/") + c;
      if (time_.count(a) && time_.count(b))
        std::printf("  stepped / fmpz_poly_factor            %-18s %6.3f  target <= 1.2\n", c, time_[a] / time_[b]);
    }
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  using namespace talvoro;
  for (const char* c : kCases) {
    benchmark::RegisterBenchmark((std::string("FlintPoly::factor/") + c).c_str(), BM_FlintPolyFactor, std::string(c));
    benchmark::RegisterBenchmark((std::string("fmpz_poly_factor/") + c).c_str(), BM_FmpzPolyFactor, std::string(c));
    benchmark::RegisterBenchmark((std::string("stepped/") + c).c_str(), BM_SteppedFactor, std::string(c));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
