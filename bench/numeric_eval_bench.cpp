// The numeric evaluators and the walks over expressions, per call: what their budget polls cost.
//
// Every walk counts its nodes on the thread's work meter and polls the budget every few thousand
// of them, and an evaluation program counts its instructions per run; these figures show that
// cost where it is largest relative to the work, on evaluations of a few nodes called in a loop,
// and on a DAG of about 2000 distinct nodes. Each case runs without a budget and under a budget
// whose limits it never reaches (`/budget`), where the meter's polls also read the clock.
//
//   eval_f64       eval_f64_opt with a fresh memo
//   eval_complex   complex evaluation on principal branches
//   eval_real      the real evaluator of the `evaluate` modes
//   eval_at        eval_complex_at, the evaluator of the integrator's branch checks
//   program        one run of the evaluation program (the interpreter of compiled functions)
//   occurs_in / free_symbols    the kernel's walks
//
// `small` is x·x + 1 (five nodes, three instructions), `dag` a sum of 500 terms c·x^j·sin(x + k)
// or c·x^j·cos(x + k) (about 2000 distinct nodes, x and the powers shared), the shape of the long
// sums that the integrator's scans evaluate at hundreds of points.
#include <benchmark/benchmark.h>

#include <vector>

#include "budget/budget.hpp"
#include "integrate/branch_check.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/program.hpp"
#include "numeric/real_exact_eval.hpp"
#include "primitive/primitive.hpp"

using namespace talvoro;

namespace {

struct Fixture {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  // A symbol the expressions do not hold, made first: occurs_in then walks their whole DAG (a
  // node made after it cannot hold it and is not entered).
  ExprId absent = pool.intern_symbol("y", Domain::Real, true);
  ExprId small = 0, dag = 0;

  Fixture() {
    install_primitive_hooks();
    small = add(pool, {mul(pool, {x, x}), pool.intern_integer(std::int64_t{1})});
    IdList terms;
    for (int k = 0; k < 500; ++k) {
      const ExprId shifted = add(pool, {x, pool.intern_integer(std::int64_t{k})});
      const ExprId f = pool.intern_func(k % 2 == 0 ? "sin" : "cos", std::span<const ExprId>(&shifted, 1));
      const ExprId power = pow(pool, x, pool.intern_integer(std::int64_t{k % 7 + 1}));
      terms.push_back(mul(pool, {pool.intern_integer(std::int64_t{k % 11 - 5}), power, f}));
    }
    const ExprId h = add(pool, terms);
    dag = h;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

ExprId root(const benchmark::State& st) { return st.range(0) == 0 ? fixture().small : fixture().dag; }

// A budget the work never reaches: the polls read the clock but never stop anything.
struct MaybeBudget {
  bool on;
  explicit MaybeBudget(const benchmark::State& st) : on(st.range(1) != 0) {
    if (!on) return;
    Budget b;
    b.wall_limit = std::chrono::hours(1);
    b.max_steps = ~std::uint64_t{0} >> 1;
    budget_push(b);
  }
  ~MaybeBudget() {
    if (on) budget_pop();
  }
};

void BM_EvalF64(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  double t = 0.3;
  for (auto _ : st) {
    benchmark::DoNotOptimize(eval_f64_opt(e, F64Bindings{{f.x, t}}, f.pool));
    t += 1e-9;
  }
}

void BM_EvalComplex(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  for (auto _ : st) benchmark::DoNotOptimize(eval_complex(e, f.pool, ComplexBindings{{f.x, Cplx{0.3, 0.1}}}));
}

void BM_EvalReal(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  for (auto _ : st) benchmark::DoNotOptimize(eval_real_f64(e, RealBindings{{f.x, 0.3}}, f.pool));
}

void BM_EvalAt(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  for (auto _ : st) benchmark::DoNotOptimize(eval_complex_at(f.pool, e, f.x, 0.3));
}

void BM_Program(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId inputs[] = {f.x};
  auto built = build_program(root(st), inputs, f.pool);
  if (!built || !*built) {
    st.SkipWithError("no program");
    return;
  }
  const EvalProgram& p = **built;
  std::vector<double> slots = p.initial_slots;
  double t = 0.3;
  for (auto _ : st) {
    slots[0] = t;
    benchmark::DoNotOptimize(program_run(p, slots));
    t += 1e-9;
  }
}

void BM_OccursIn(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  for (auto _ : st) benchmark::DoNotOptimize(occurs_in(f.pool, e, f.absent));
}

void BM_FreeSymbols(benchmark::State& st) {
  MaybeBudget budget(st);
  const Fixture& f = fixture();
  const ExprId e = root(st);
  for (auto _ : st) benchmark::DoNotOptimize(free_symbols(f.pool, e));
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dag", "budget"});
  for (int dag : {0, 1})
    for (int budget : {0, 1}) b->Args({dag, budget});
}

}  // namespace

BENCHMARK(BM_EvalF64)->Apply(cases);
BENCHMARK(BM_EvalComplex)->Apply(cases);
BENCHMARK(BM_EvalReal)->Apply(cases);
BENCHMARK(BM_EvalAt)->Apply(cases);
BENCHMARK(BM_Program)->Apply(cases);
BENCHMARK(BM_OccursIn)->Apply(cases);
BENCHMARK(BM_FreeSymbols)->Apply(cases);

BENCHMARK_MAIN();
