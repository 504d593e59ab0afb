// Ball arithmetic against FLINT's arb on the same values: add, mul, exp and sin at 64, 256 and
// 1024 bits, printed as ratios of Ball time to arb time (target: within 2x).
//
// Operands: a = 0.7320... (sqrt 3 - 1) and b = 1.4142... (sqrt 2) with full-precision midpoints and
// radii of about one unit in the last place, the same numbers in both representations. The
// Ball operations return new balls, as their callers use them; arb writes into a result it
// keeps, its usual use. The exponential and sine also run on exact points, where arb has no
// radius to propagate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>

#include "ball/ball.hpp"
#include "ball/functions.hpp"

using namespace talvoro;

namespace {

constexpr std::uint32_t kPrecisions[] = {64, 256, 1024};

// The operand with index `which` (0: sqrt 3 - 1, 1: sqrt 2) at p bits, radius 2^-p.
Ball operand(int which, std::uint32_t p, bool point) {
  BigFloat m(p), r(p);
  mpfr_set_ui(m.get(), which == 0 ? 3 : 2, MPFR_RNDN);
  mpfr_sqrt(m.get(), m.get(), MPFR_RNDN);
  if (which == 0) mpfr_sub_ui(m.get(), m.get(), 1, MPFR_RNDN);
  if (point)
    mpfr_set_zero(r.get(), 1);
  else
    mpfr_set_ui_2exp(r.get(), 1, -static_cast<long>(p), MPFR_RNDN);
  return Ball(std::move(m), std::move(r), p);
}

struct ArbOperand {
  arb_t v;
  ArbOperand(const Ball& b) {
    arb_init(v);
    arf_set_mpfr(arb_midref(v), b.mid.get());
    mag_set_ui_2exp_si(arb_radref(v), b.rad.is_zero() ? 0 : 1, -static_cast<slong>(b.prec));
  }
  ~ArbOperand() { arb_clear(v); }
};

enum class Op { Add, Mul, Exp, Sin };

template <Op O, bool Point = false>
void BM_Ball(benchmark::State& st) {
  const auto p = static_cast<std::uint32_t>(st.range(0));
  const Ball a = operand(0, p, Point), b = operand(1, p, Point);
  for (auto _ : st) {
    if constexpr (O == Op::Add) benchmark::DoNotOptimize(ball_add(a, b));
    if constexpr (O == Op::Mul) benchmark::DoNotOptimize(ball_mul(a, b));
    if constexpr (O == Op::Exp) benchmark::DoNotOptimize(ball_exp(a));
    if constexpr (O == Op::Sin) benchmark::DoNotOptimize(ball_sin(a));
  }
}

template <Op O, bool Point = false>
void BM_Arb(benchmark::State& st) {
  const auto p = static_cast<std::uint32_t>(st.range(0));
  const ArbOperand a(operand(0, p, Point)), b(operand(1, p, Point));
  arb_t r;
  arb_init(r);
  for (auto _ : st) {
    if constexpr (O == Op::Add) arb_add(r, a.v, b.v, p);
    if constexpr (O == Op::Mul) arb_mul(r, a.v, b.v, p);
    if constexpr (O == Op::Exp) arb_exp(r, a.v, p);
    if constexpr (O == Op::Sin) arb_sin(r, a.v, p);
    benchmark::DoNotOptimize(r);
  }
  arb_clear(r);
}

void precisions(benchmark::internal::Benchmark* b) {
  for (std::uint32_t p : kPrecisions) b->Arg(p);
}

BENCHMARK(BM_Ball<Op::Add>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Add>)->Apply(precisions);
BENCHMARK(BM_Ball<Op::Mul>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Mul>)->Apply(precisions);
BENCHMARK(BM_Ball<Op::Exp>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Exp>)->Apply(precisions);
BENCHMARK(BM_Ball<Op::Sin>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Sin>)->Apply(precisions);
BENCHMARK(BM_Ball<Op::Exp, true>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Exp, true>)->Apply(precisions);
BENCHMARK(BM_Ball<Op::Sin, true>)->Apply(precisions);
BENCHMARK(BM_Arb<Op::Sin, true>)->Apply(precisions);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark; without, the single run does.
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
    std::printf("\nBall time / arb time (target <= 2):\n");
    const struct {
      const char* label;
      const char* op;
    } rows[] = {{"add", "Op::Add>"},
                {"mul", "Op::Mul>"},
                {"exp", "Op::Exp>"},
                {"sin", "Op::Sin>"},
                {"exp (exact point)", "Op::Exp, true>"},
                {"sin (exact point)", "Op::Sin, true>"}};
    for (const auto& row : rows) {
      std::printf("  %-18s", row.label);
      for (std::uint32_t p : kPrecisions) {
        const std::string suffix = std::string(row.op) + "/" + std::to_string(p);
        const auto a = time_.find("BM_Ball<" + suffix), b = time_.find("BM_Arb<" + suffix);
        if (a != time_.end() && b != time_.end()) std::printf("  %4u bits: %5.2f", p, a->second / b->second);
      }
      std::printf("\n");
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
