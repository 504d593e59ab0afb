// The printers: the plain display, the Unicode and LaTeX displays and the DOT export, with and
// without the thread's budget in force, on
//   - a product of 4000 integers of 1000 digits each (the numeric coefficient is folded first),
//   - a chain of 2047 nested sines (the deepest expression the bindings display),
//   - a sum of 10^5 distinct terms, and
//   - f(e, e) nested 18 deep (2^18 occurrences of one symbol: text far larger than the pool).
// "checked" runs the budgeted variants under a budget with a wall limit, a step limit and a
// byte limit that are never reached, so the figures show what the checkpoints cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/dot.hpp"
#include "kernel/pool.hpp"
#include "kernel/pretty.hpp"

namespace talvoro {
namespace {

struct Inputs {
  ExprPool pool;
  ExprId product = 0, chain = 0, wide = 0, doubling = 0;

  Inputs() {
    std::vector<ExprId> factors;
    for (long i = 0; i < 4000; ++i) {
      BigInt v;
      mpz_ui_pow_ui(v.get(), 10, 999);
      mpz_add_ui(v.get(), v.get(), static_cast<unsigned long>(7919 * i + 1));
      factors.push_back(pool.intern(node::Integer{v}));
    }
    factors.push_back(pool.intern_symbol("x", Domain::Real, true));
    product = pool.intern(NodeKind::Mul, factors);

    const ExprId x = pool.intern_symbol("x", Domain::Real, true);
    chain = x;
    for (int i = 0; i < 2047; ++i) chain = pool.intern_func("sin", std::vector<ExprId>{chain});

    std::vector<ExprId> terms;
    for (int i = 0; i < 100000; ++i) {
      const ExprId s = pool.intern_symbol("s" + std::to_string(i), Domain::Real, true);
      terms.push_back(pool.intern(NodeKind::Mul, std::vector<ExprId>{pool.intern_integer(i + 2), s}));
    }
    wide = pool.intern(NodeKind::Add, terms);

    doubling = x;
    for (int i = 0; i < 18; ++i) doubling = pool.intern_func("f", std::vector<ExprId>{doubling, doubling});
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

enum Printer { kPlain, kUnicode, kLatex, kDot };

template <Printer P, bool Checked>
void BM_Print(benchmark::State& state, ExprId Inputs::*which) {
  Inputs& in = inputs();
  const ExprId e = in.*which;
  if (Checked) budget_push(Budget{.wall_limit = std::chrono::hours(1), .max_steps = 1ull << 40, .max_bytes = 1ull << 36});
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    if constexpr (Checked) {
      auto r = P == kPlain     ? fmt_expr_checked(in.pool, e)
               : P == kUnicode ? to_unicode_checked(in.pool, e)
               : P == kLatex   ? to_latex_checked(in.pool, e)
                               : to_dot_checked(in.pool, e);
      if (!r) state.SkipWithError("stopped by the budget");
      else text = std::move(*r);
    } else {
      text = P == kPlain     ? fmt_expr(in.pool, e)
             : P == kUnicode ? to_unicode(in.pool, e)
             : P == kLatex   ? to_latex(in.pool, e)
                             : to_dot(in.pool, e);
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  if (Checked) budget_pop();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

struct Case {
  const char* name;
  void (*run)(benchmark::State&, ExprId Inputs::*);
  void (*run_checked)(benchmark::State&, ExprId Inputs::*);
  ExprId Inputs::*which;
};

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  using namespace talvoro;
  const Case cases[] = {
      {"unicode/product", BM_Print<kUnicode, false>, BM_Print<kUnicode, true>, &Inputs::product},
      {"plain/product", BM_Print<kPlain, false>, BM_Print<kPlain, true>, &Inputs::product},
      {"plain/chain", BM_Print<kPlain, false>, BM_Print<kPlain, true>, &Inputs::chain},
      {"unicode/chain", BM_Print<kUnicode, false>, BM_Print<kUnicode, true>, &Inputs::chain},
      {"latex/chain", BM_Print<kLatex, false>, BM_Print<kLatex, true>, &Inputs::chain},
      {"dot/chain", BM_Print<kDot, false>, BM_Print<kDot, true>, &Inputs::chain},
      {"plain/wide", BM_Print<kPlain, false>, BM_Print<kPlain, true>, &Inputs::wide},
      {"unicode/wide", BM_Print<kUnicode, false>, BM_Print<kUnicode, true>, &Inputs::wide},
      {"dot/wide", BM_Print<kDot, false>, BM_Print<kDot, true>, &Inputs::wide},
      {"plain/doubling", BM_Print<kPlain, false>, BM_Print<kPlain, true>, &Inputs::doubling},
      {"unicode/doubling", BM_Print<kUnicode, false>, BM_Print<kUnicode, true>, &Inputs::doubling},
      {"latex/doubling", BM_Print<kLatex, false>, BM_Print<kLatex, true>, &Inputs::doubling},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, c.run, c.which)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(c.name) + "/checked").c_str(), c.run_checked, c.which)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
