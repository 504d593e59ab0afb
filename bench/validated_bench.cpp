// Taylor-model products against FLINT's truncated polynomial product on the same coefficients.
//
// tm_mul of two univariate models of order 12 and 24 at 128 bits (all coefficients present,
// the dropped terms bounded into the remainder) against arb_poly_mullow of the same ball
// coefficients truncated to the same length (target: within 3x); a product of two 3-variable
// order-6 models is reported on its own. The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_poly.h>

#include "ball/ball.hpp"
#include "validated/taylor_model.hpp"

using namespace talvoro;

namespace {

constexpr std::uint32_t kPrec = 128;

// Coefficient k: sqrt(k + 2) / (k + 1) with a radius of one unit in the last place.
Ball coefficient(std::size_t k, std::uint32_t p) {
  BigFloat m(p), r(p);
  mpfr_set_ui(m.get(), static_cast<unsigned long>(k + 2), MPFR_RNDN);
  mpfr_sqrt(m.get(), m.get(), MPFR_RNDN);
  mpfr_div_ui(m.get(), m.get(), static_cast<unsigned long>(k + 1), MPFR_RNDN);
  mpfr_set_ui_2exp(r.get(), 1, -static_cast<long>(p), MPFR_RNDN);
  return Ball(std::move(m), std::move(r), p);
}

TaylorModel univariate(std::size_t order, int shift) {
  TaylorModel m = tm_zero(1, order, kPrec);
  for (std::size_t k = 0; k <= order; ++k) m.coeffs.emplace(ExpVector{static_cast<std::uint32_t>(k)}, coefficient(k + shift, kPrec));
  m.rem = coefficient(40, kPrec);
  return m;
}

void BM_TmMul(benchmark::State& state) {
  const auto order = static_cast<std::size_t>(state.range(0));
  const TaylorModel a = univariate(order, 0), b = univariate(order, 3);
  for (auto _ : state) benchmark::DoNotOptimize(tm_mul(a, b));
}

void BM_ArbPolyMullow(benchmark::State& state) {
  const auto order = static_cast<std::size_t>(state.range(0));
  arb_poly_t a, b, c;
  arb_poly_init(a);
  arb_poly_init(b);
  arb_poly_init(c);
  arb_t t;
  arb_init(t);
  for (std::size_t k = 0; k <= order; ++k) {
    for (int which = 0; which < 2; ++which) {
      const Ball x = coefficient(k + (which ? 3 : 0), kPrec);
      arf_set_mpfr(arb_midref(t), x.mid.get());
      mag_set_ui_2exp_si(arb_radref(t), 1, -static_cast<slong>(kPrec));
      arb_poly_set_coeff_arb(which ? b : a, static_cast<slong>(k), t);
    }
  }
  for (auto _ : state) {
    arb_poly_mullow(c, a, b, static_cast<slong>(order + 1), kPrec);
    benchmark::DoNotOptimize(c);
  }
  arb_clear(t);
  arb_poly_clear(a);
  arb_poly_clear(b);
  arb_poly_clear(c);
}

// Two 3-variable models with every monomial of total degree at most 6.
void BM_TmMul3Var(benchmark::State& state) {
  const std::size_t order = 6;
  TaylorModel a = tm_zero(3, order, kPrec), b = tm_zero(3, order, kPrec);
  std::size_t k = 0;
  for (std::uint32_t i = 0; i <= order; ++i)
    for (std::uint32_t j = 0; i + j <= order; ++j)
      for (std::uint32_t l = 0; i + j + l <= order; ++l, ++k) {
        a.coeffs.emplace(ExpVector{i, j, l}, coefficient(k, kPrec));
        b.coeffs.emplace(ExpVector{l, j, i}, coefficient(k + 5, kPrec));
      }
  state.counters["terms"] = static_cast<double>(a.coeffs.size());
  for (auto _ : state) benchmark::DoNotOptimize(tm_mul(a, b));
}

BENCHMARK(BM_TmMul)->Arg(12)->Arg(24);
BENCHMARK(BM_ArbPolyMullow)->Arg(12)->Arg(24);
BENCHMARK(BM_TmMul3Var);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration && !median_.count(r.run_name.str()))
        time_[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_.insert(r.run_name.str());
        time_[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ntm_mul time / arb_poly_mullow time (target <= 3):\n");
    for (const char* order : {"12", "24"}) {
      const auto a = time_.find(std::string("BM_TmMul/") + order), b = time_.find(std::string("BM_ArbPolyMullow/") + order);
      if (a != time_.end() && b != time_.end()) std::printf("  order %s: %6.2f\n", order, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> time_;
  std::set<std::string> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
