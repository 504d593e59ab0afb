// Primitive benchmarks: the f64 special functions per point (compared with scipy.special by
// bench/primitive_vs_scipy.py, which runs this program), the ball rules at 64, 256 and 1024
// bits against FLINT's arb on the same points (ratios printed at the end), and building a
// probed PrimitiveRegistry.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <mpfr.h>

#include <flint/acb.h>
#include <flint/arb.h>
#include <flint/arb_hypgeom.h>

#include "ball/functions.hpp"
#include "primitive/primitive.hpp"
#include "primitive/special.hpp"

namespace talvoro {
namespace {

// Times double functions point by point, ball functions beside arb's, and the building of a
// registry. per_point, ours and theirs hold the timing loops and receive or build their inputs
// before the clock starts. Each ball function and its arb counterpart run on the same four points
// under names that differ only in BM_Ball_ and BM_Arb_. RatioReporter stores times under those
// names as results arrive and divides matching ones after the table, so a name changed in
// BALL_PAIR must also change in its list.
constexpr int kPoints = 64;

// Takes the midpoints of 64 equal cells, so neither end of the range is evaluated: 0 to 30 gives
// 0.234375 first and 29.765625 last.
std::vector<double> grid(double lo, double hi) {
  std::vector<double> v(kPoints);
  for (int i = 0; i < kPoints; ++i) v[i] = lo + (hi - lo) * (i + 0.5) / kPoints;
  return v;
}

// 10^6 points of the Weyl sequence lo + (hi - lo)·frac(i·φ⁻¹), which the scipy side forms with the
// same double operations: a batch that visits the whole range in no particular order.
constexpr int kBatchPoints = 1'000'000;

std::vector<double> batch(double lo, double hi) {
  std::vector<double> v(kBatchPoints);
  for (int i = 0; i < kBatchPoints; ++i) {
    // The fraction lies in [0, 1): i = 2 gives u = 1.236…, hence 0.236… of the range. At i = 0 it
    // is 0, so unlike grid the batch does evaluate lo itself.
    const double u = i * 0.6180339887498949;
    v[i] = lo + (hi - lo) * (u - std::floor(u));
  }
  return v;
}

// xs must not be empty, since xs[0] is read before the loop. F is a template parameter, so the
// call can be inlined instead of going through a pointer.
template <class F>
void per_point(benchmark::State& st, const std::vector<double>& xs, F f) {
  benchmark::DoNotOptimize(f(xs[0]));  // builds any table the function keeps, untimed
  for (auto _ : st)
    for (double x : xs) benchmark::DoNotOptimize(f(x));
  // One iteration walks all of xs, so the printed time is per pass and only the item rate is per
  // point.
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(xs.size()));
}

// --- f64, per point -------------------------------------------------------------------------
// The ranges are those of bench/primitive_vs_scipy.py.
// Each function runs on the 64-point grid (BM_F64_) and on the 10^6-point batch (BM_F64Batch_).
#define F64_BENCH(NAME, LO, HI, EXPR)                                        \
  void BM_F64_##NAME(benchmark::State& st) {                                 \
    static const std::vector<double> xs = grid(LO, HI);                      \
    per_point(st, xs, [](double x) { return EXPR; });                        \
  }                                                                          \
  BENCHMARK(BM_F64_##NAME);                                                  \
  void BM_F64Batch_##NAME(benchmark::State& st) {                            \
    static const std::vector<double> xs = batch(LO, HI);                     \
    per_point(st, xs, [](double x) { return EXPR; });                        \
  }                                                                          \
  BENCHMARK(BM_F64Batch_##NAME)->Iterations(3);

// value_or(0) turns an empty result into 0, so one refused point does not end the run. The vectors
// are static because the library may call a benchmark several times while it settles the iteration
// count.
F64_BENCH(gamma, 0.1, 20, gamma_f64(x))
F64_BENCH(lambert_w, -0.3, 50, lambert_w0_f64(x).value_or(0))
F64_BENCH(digamma, 0.1, 20, digamma_f64(x).value_or(0))
F64_BENCH(trigamma, 0.1, 20, trigamma_f64(x).value_or(0))
F64_BENCH(bessel_j0, 0, 30, bessel_j0_f64(x))
F64_BENCH(bessel_j1, 0, 30, bessel_j1_f64(x))
F64_BENCH(erf, -3, 3, std::erf(x))
F64_BENCH(Ei, 0.1, 50, ei_f64(x).value_or(0))
F64_BENCH(Si, 0.1, 20, si_f64(x))
F64_BENCH(Ci, 0.1, 20, ci_f64(x).value_or(0))
F64_BENCH(Shi, 0.1, 20, shi_f64(x))
F64_BENCH(Chi, 0.1, 20, chi_f64(x).value_or(0))
F64_BENCH(li, 2, 100, li_f64(x).value_or(0))
F64_BENCH(fresnel, 0, 10, fresnel_f64(x).value_or(std::pair{0.0, 0.0}).first)
F64_BENCH(dilog, -5, 1, dilog_f64(x).value_or(0))
F64_BENCH(EllipticK, 0, 0.99, elliptic_k_f64(x).value_or(0))
F64_BENCH(EllipticE, 0, 0.99, elliptic_e_f64(x).value_or(0))
F64_BENCH(EllipticE_inc, 0.1, 1.5, elliptic_e_incomplete_f64(x, 0.7).value_or(0))
F64_BENCH(EllipticF, 0.1, 1.5, elliptic_f_f64(x, 0.7).value_or(0))
F64_BENCH(EllipticPi, 0.1, 1.5, elliptic_pi_f64(0.3, x, 0.7).value_or(0))

// --- balls against arb ------------------------------------------------------------------------

Ball ball_at(double x, std::uint32_t p) {
  // The radius is |x|·2^(4-p), rounded up so that it never shrinks: 0.7 at 64 bits gets 0.7·2^-60.
  // At 1024 bits the scale is 2^-1020, still within the normal doubles; a much higher precision
  // would underflow here.
  BigFloat m(p), r(p);
  mpfr_set_d(m.get(), x, MPFR_RNDN);
  mpfr_set_d(r.get(), std::ldexp(std::fabs(x), -static_cast<int>(p) + 4), MPFR_RNDU);
  return Ball(std::move(m), std::move(r), p);
}

// The arb form of ball_at's input, with the same centre and radius formula. It owns v and must not
// be copied, because two copies would clear the same arb_t; theirs therefore holds the points
// through unique_ptr.
struct ArbPoint {
  arb_t v;
  ArbPoint(double x, std::uint32_t p) {
    arb_init(v);
    arb_set_d(v, x);
    mag_set_d(arb_radref(v), std::ldexp(std::fabs(x), -static_cast<int>(p) + 4));
  }
  ~ArbPoint() { arb_clear(v); }
};

// The item counts in ours and theirs use a literal 4, which must follow the length of this list.
constexpr double kBallPoints[] = {0.7, 1.3, 4.1, 9.5};

template <class F>
void ours(benchmark::State& st, F f) {
  const auto p = static_cast<std::uint32_t>(st.range(0));
  std::vector<Ball> balls;
  for (double x : kBallPoints) balls.push_back(ball_at(x, p));
  for (auto _ : st)
    for (const Ball& b : balls) benchmark::DoNotOptimize(f(b));
  st.SetItemsProcessed(st.iterations() * 4);
}

// r and r2 are initialised once and reused by each call, so their setup stays out of the time. A
// function may use r2 as a second output or as scratch for a parameter.
template <class F>
void theirs(benchmark::State& st, F f) {
  const auto p = static_cast<std::uint32_t>(st.range(0));
  std::vector<std::unique_ptr<ArbPoint>> xs;
  for (double x : kBallPoints) xs.push_back(std::make_unique<ArbPoint>(x, p));
  arb_t r, r2;
  arb_init(r);
  arb_init(r2);
  for (auto _ : st)
    for (const auto& x : xs) f(r, r2, x->v, static_cast<slong>(p));
  arb_clear(r);
  arb_clear(r2);
  st.SetItemsProcessed(st.iterations() * 4);
}

void BM_Ball_trigamma(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_trigamma(b); }); }
void BM_Arb_trigamma(benchmark::State& st) {
  theirs(st, [](arb_t r, arb_t, const arb_t x, slong p) {
    // The order s = 1 selects ψ′. The complex temporaries are created and cleared inside the timed
    // call, so they count towards arb's time; x is real, so the real part is the answer.
    acb_t s, z, out;
    acb_init(s), acb_init(z), acb_init(out);
    acb_set_ui(s, 1);
    acb_set_arb(z, x);
    acb_polygamma(out, s, z, p);
    arb_set(r, acb_realref(out));
    acb_clear(s), acb_clear(z), acb_clear(out);
  });
}
void BM_Ball_J0(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_bessel_j(b, 0); }); }
void BM_Arb_J0(benchmark::State& st) {
  theirs(st, [](arb_t r, arb_t nu, const arb_t x, slong p) {
    // The second scratch ball serves as the order of the Bessel function here.
    arb_zero(nu);
    arb_hypgeom_bessel_j(r, nu, x, p);
  });
}
void BM_Ball_J1(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_bessel_j(b, 1); }); }
void BM_Arb_J1(benchmark::State& st) {
  theirs(st, [](arb_t r, arb_t nu, const arb_t x, slong p) {
    arb_one(nu);
    arb_hypgeom_bessel_j(r, nu, x, p);
  });
}
void BM_Ball_Ei(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_ei(b); }); }
void BM_Arb_Ei(benchmark::State& st) { theirs(st, [](arb_t r, arb_t, const arb_t x, slong p) { arb_hypgeom_ei(r, x, p); }); }
void BM_Ball_Si(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_si(b); }); }
void BM_Arb_Si(benchmark::State& st) { theirs(st, [](arb_t r, arb_t, const arb_t x, slong p) { arb_hypgeom_si(r, x, p); }); }
void BM_Ball_Ci(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_ci(b); }); }
void BM_Arb_Ci(benchmark::State& st) { theirs(st, [](arb_t r, arb_t, const arb_t x, slong p) { arb_hypgeom_ci(r, x, p); }); }
void BM_Ball_Fresnel(benchmark::State& st) {
  // Only the midpoint and precision are passed, so the ball's radius plays no part in this time.
  ours(st, [](const Ball& b) { return fresnel_values(b.mid, b.prec); });
}
void BM_Arb_Fresnel(benchmark::State& st) {
  // The flag 1 selects the normalised integrals, with πt²/2 inside the sine and cosine; both are
  // computed in one call.
  theirs(st, [](arb_t r, arb_t r2, const arb_t x, slong p) { arb_hypgeom_fresnel(r, r2, x, 1, p); });
}
void BM_Ball_dilog(benchmark::State& st) { ours(st, [](const Ball& b) { return ball_dilog(b); }); }
void BM_Arb_dilog(benchmark::State& st) {
  theirs(st, [](arb_t r, arb_t, const arb_t x, slong p) { arb_polylog_si(r, 2, x, p); });
}

// Arg appends the precision to the name, as in BM_Ball_J0/64, which is the key Finalize rebuilds.
#define BALL_PAIR(NAME)                                        \
  BENCHMARK(BM_Ball_##NAME)->Arg(64)->Arg(256)->Arg(1024);     \
  BENCHMARK(BM_Arb_##NAME)->Arg(64)->Arg(256)->Arg(1024);
BALL_PAIR(trigamma)
BALL_PAIR(J0)
BALL_PAIR(J1)
BALL_PAIR(Ei)
BALL_PAIR(Si)
BALL_PAIR(Ci)
BALL_PAIR(Fresnel)
BALL_PAIR(dilog)

void BM_BuildProbedRegistry(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(PrimitiveRegistry::make_default());
}
BENCHMARK(BM_BuildProbedRegistry)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Failed runs and aggregates such as means are left out. With repetitions, a later run of the
    // same name replaces the earlier one.
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nball rules, time / arb's time on the same points (target <= 3):\n");
    for (const char* name : {"trigamma", "J0", "J1", "Ei", "Si", "Ci", "Fresnel", "dilog"}) {
      std::printf("  %-9s", name);
      for (int p : {64, 256, 1024}) {
        const std::string a = std::string("BM_Ball_") + name + "/" + std::to_string(p);
        const std::string b = std::string("BM_Arb_") + name + "/" + std::to_string(p);
        // A filter may have left out either side, so the cell is printed only when both times
        // exist. The times are in each benchmark's own unit, so both sides of a pair must keep the
        // same one: 30 ns against 12 ns prints 2.50.
        if (time_.count(a) && time_.count(b)) std::printf("  %4d bits: %7.2f", p, time_[a] / time_[b]);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvoro::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
