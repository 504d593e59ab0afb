// MultiPoly benchmarks. The products and powers are timed through MultiPoly, conversions to and
// from FLINT included, and against fmpz_mpoly called directly on the same inputs already in
// FLINT form; the table is followed by the ratios (target: MultiPoly within 1.3x of FLINT).
//
//   dense product   f·(f + 1), f = (1 + x + y + z)^20          (1771 terms each, 12341 in the result)
//   dense power     (1 + x + y + z)^20
//   sparse product  f·g in four variables, f = (1 + x + y + 2z² + 3t³)^8,
//                   g = (1 + t + z + 2y² + 3x³)^8               (495 terms each)
//   conversion      MultiPoly::from_expr of a sum of 10^5 distinct monomials c·x^a·y^b·z^c
//
// Run build/bench/poly_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "flint/flint_mpoly.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"

namespace talvoro {
namespace {

// Position i of an exponent vector belongs to variable i, and positions left off the end count as
// zero: {{0, 0, 2}, 2} is 2z², and {{}, 1} is the constant 1.
MultiPolyTerms linear_form(std::initializer_list<std::pair<ExpVec, long>> terms) {
  MultiPolyTerms t;
  for (const auto& [e, c] : terms) MultiPoly::add_term(t, e, BigInt(c));
  return t;
}

struct Inputs {
  MultiPoly dense_f, dense_g, dense_base;
  MultiPoly sparse_f, sparse_g;
};

// The static is built on the first call. Each benchmark calls this before its timed loop, so
// expanding the powers is never part of a measured time, and both sides of a ratio start from the
// same polynomials.
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    // Plain numbers serve as variable ids here, since no pool takes part in the products and
    // powers.
    const IdList xyz{0, 1, 2};
    r.dense_base = MultiPoly{xyz, linear_form({{{}, 1}, {{1}, 1}, {{0, 1}, 1}, {{0, 0, 1}, 1}})};
    // All monomials of degree at most 20 in three variables occur, C(23, 3) = 1771 of them. The
    // product with dense_g reaches degree 40, hence C(43, 3) = 12341 terms.
    r.dense_f = MultiPoly{xyz, *MultiPoly::pow(r.dense_base.terms, 20)};
    // Same monomials as dense_f, but the constant term is 2 instead of 1, so the product is not a
    // squaring.
    r.dense_g = MultiPoly::add(r.dense_f, MultiPoly::constant(xyz, 1));
    const IdList xyzt{0, 1, 2, 3};
    // The five terms have independent exponents, so the 8th power merges no two products of
    // different shape: C(12, 4) = 495 terms.
    const MultiPolyTerms a = linear_form({{{}, 1}, {{1}, 1}, {{0, 1}, 1}, {{0, 0, 2}, 2}, {{0, 0, 0, 3}, 3}});
    const MultiPolyTerms b = linear_form({{{}, 1}, {{0, 0, 0, 1}, 1}, {{0, 0, 1}, 1}, {{0, 2}, 2}, {{3}, 3}});
    r.sparse_f = MultiPoly{xyzt, *MultiPoly::pow(a, 8)};
    r.sparse_g = MultiPoly{xyzt, *MultiPoly::pow(b, 8)};
    return r;
  }();
  return in;
}

void BM_MultiPoly_DenseProduct(benchmark::State& st) {
  const Inputs& in = inputs();
  for (auto _ : st) benchmark::DoNotOptimize(MultiPoly::mul(in.dense_f, in.dense_g));
}
BENCHMARK(BM_MultiPoly_DenseProduct)->Unit(benchmark::kMillisecond);

void BM_Flint_DenseProduct(benchmark::State& st) {
  const Inputs& in = inputs();
  // The context's variable count must equal the length of the exponent vectors' variable list, 3
  // for xyz.
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(3);
  const FlintMPoly f = multipoly_terms_to_flint(in.dense_f.terms, ctx);
  const FlintMPoly g = multipoly_terms_to_flint(in.dense_g.terms, ctx);
  // Only the multiplication and the life of its result are timed; the operands were converted
  // above. A fresh `out` per pass makes FLINT allocate its result each time, as MultiPoly::mul
  // does by returning a new value.
  for (auto _ : st) {
    FlintMPoly out(ctx);
    fmpz_mpoly_mul(out.get(), f.get(), g.get(), ctx.get());
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_Flint_DenseProduct)->Unit(benchmark::kMillisecond);

void BM_MultiPoly_DensePower(benchmark::State& st) {
  const Inputs& in = inputs();
  for (auto _ : st) benchmark::DoNotOptimize(MultiPoly::pow(in.dense_base.terms, 20));
}
BENCHMARK(BM_MultiPoly_DensePower)->Unit(benchmark::kMillisecond);

void BM_Flint_DensePower(benchmark::State& st) {
  const Inputs& in = inputs();
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(3);
  const FlintMPoly base = multipoly_terms_to_flint(in.dense_base.terms, ctx);
  for (auto _ : st) {
    FlintMPoly out(ctx);
    // The exponent must stay equal to the one in BM_MultiPoly_DensePower, or the ratio compares
    // different work.
    fmpz_mpoly_pow_ui(out.get(), base.get(), 20, ctx.get());
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_Flint_DensePower)->Unit(benchmark::kMillisecond);

void BM_MultiPoly_SparseProduct(benchmark::State& st) {
  const Inputs& in = inputs();
  for (auto _ : st) benchmark::DoNotOptimize(MultiPoly::mul(in.sparse_f, in.sparse_g));
}
BENCHMARK(BM_MultiPoly_SparseProduct)->Unit(benchmark::kMillisecond);

void BM_Flint_SparseProduct(benchmark::State& st) {
  const Inputs& in = inputs();
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(4);
  const FlintMPoly f = multipoly_terms_to_flint(in.sparse_f.terms, ctx);
  const FlintMPoly g = multipoly_terms_to_flint(in.sparse_g.terms, ctx);
  for (auto _ : st) {
    FlintMPoly out(ctx);
    fmpz_mpoly_mul(out.get(), f.get(), g.get(), ctx.get());
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_Flint_SparseProduct)->Unit(benchmark::kMillisecond);

// A sum of 10^5 distinct monomials c·x^a·y^b·z^c (a, b < 47, c < 47), as the pool's add
// builds it.
struct SumInput {
  // `vars` and `sum` are ids in this pool and mean nothing without it.
  ExprPool pool;
  IdList vars;
  ExprId sum = 0;
};

const SumInput& sum_input() {
  static const SumInput* in = [] {
    auto* r = new SumInput;
    const ExprPool& p = r->pool;
    const ExprId x = p.intern_symbol("x", Domain::Real, true);
    const ExprId y = p.intern_symbol("y", Domain::Real, true);
    const ExprId z = p.intern_symbol("z", Domain::Real, true);
    r->vars = {x, y, z};
    IdList terms;
    terms.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      // a, b and c are the base-47 digits of i, so no two terms share a monomial and none merge.
      // The last, i = 99999, gives a = 30, b = 12, c = 45.
      const int a = i % 47, b = (i / 47) % 47, c = i / (47 * 47);
      // The coefficient lies in 1..1000 and is never zero, so no term vanishes; i = 1 gives 920.
      // The largest i * 7919 is 791892081, which fits a 32-bit int.
      IdList factors{expr_from_i64(p, 1 + (i * 7919) % 1000)};
      // Zero exponents add no factor; i = 0 leaves the constant 1 alone.
      if (a) factors.push_back(pow(p, x, expr_from_i64(p, a)));
      if (b) factors.push_back(pow(p, y, expr_from_i64(p, b)));
      if (c) factors.push_back(pow(p, z, expr_from_i64(p, c)));
      terms.push_back(mul(p, factors));
    }
    r->sum = add(p, terms);
    return r;
  }();
  return *in;
}

void BM_MultiPoly_FromExpr_1e5Terms(benchmark::State& st) {
  const SumInput& in = sum_input();
  std::size_t n = 0;
  for (auto _ : st) {
    auto p = MultiPoly::from_expr(in.pool, in.sum, in.vars);
    n = p->terms.size();
    benchmark::DoNotOptimize(p);
  }
  // Taken from the last pass, the count shows in the table whether all 100000 monomials came
  // through.
  st.counters["terms"] = static_cast<double>(n);
}
BENCHMARK(BM_MultiPoly_FromExpr_1e5Terms)->Unit(benchmark::kMillisecond);

void BM_MultiPoly_ToExpr_1e5Terms(benchmark::State& st) {
  const SumInput& in = sum_input();
  // Converted once outside the loop, so only the way back is timed. All passes share one pool, so
  // after the first the nodes being interned already exist.
  const MultiPoly p = *MultiPoly::from_expr(in.pool, in.sum, in.vars);
  for (auto _ : st) benchmark::DoNotOptimize(MultiPoly::to_expr(p, in.pool));
}
BENCHMARK(BM_MultiPoly_ToExpr_1e5Terms)->Unit(benchmark::kMillisecond);

// Keeps one time per benchmark function while the runs are reported, and divides them once all are
// done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The best of the repetitions (--benchmark_repetitions): the machine's other load only
    // ever adds time.
    for (const Run& r : runs) {
      // Aggregates such as mean and median are skipped, so only measured runs compete for the
      // minimum.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // The bare function name carries no suffix for arguments or repetitions, so all repetitions
      // share one entry and the names in Finalize match it.
      const std::string name = r.run_name.function_name;
      const double t = r.GetAdjustedRealTime();
      // The count test must come first: time_[name] would insert 0 for a new name, and no time is
      // below that. Runs of 5.1, 4.8 and 5.0 ms leave 4.8.
      if (!time_.count(name) || t < time_[name]) time_[name] = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios, MultiPoly (conversions included) / fmpz_mpoly (target <= 1.3):\n");
    // These strings must equal the registered function names; a renamed benchmark silently loses
    // its line.
    ratio("dense product f*(f + 1)", "BM_MultiPoly_DenseProduct", "BM_Flint_DenseProduct");
    ratio("dense power (1 + x + y + z)^20", "BM_MultiPoly_DensePower", "BM_Flint_DensePower");
    ratio("sparse 4-variable product", "BM_MultiPoly_SparseProduct", "BM_Flint_SparseProduct");
  }

 private:
  // Times are in each benchmark's own unit, so both of a pair must be registered with the same
  // one. 6 ms against 5 ms prints 1.20.
  void ratio(const char* label, const std::string& a, const std::string& b) {
    // A pair is left out when either side has no time, for example when --benchmark_filter
    // excluded it.
    if (!time_.count(a) || !time_.count(b)) return;
    std::printf("  %-34s %6.2f\n", label, time_[a] / time_[b]);
  }
  std::map<std::string, double> time_;
};

}  // namespace
}  // namespace talvoro

// A hand-written main takes the place of BENCHMARK_MAIN so that the run can be given this
// reporter. Initialize must come first, as it reads the flags that select and repeat the
// benchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvoro::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
