// The e-graph engine's database and the simplifier bridge.
//
// Google Benchmark table:
//   EnodeInsertion       e-nodes inserted by the action machine (target: at least 2*10^6 per second);
//   RebuildUnitedLeaves  the rebuild after uniting the leaves of a balanced sum of 10^5 nodes
//                        (target: at least 10^6 rows per second);
//   CommAssocSaturation  saturation of a sum of 8 to 10 leaves under commutativity and
//                        associativity: e-nodes per second and the rebuild's share of the time;
//   EngineCopy, BridgeSmall  copying the prepared engine, and simplify_egraph on a 10-node input.
// Printed after the table:
//   - the triangle query E(a,b), E(b,c), E(a,c) by generic join and by a nested-loop join
//     (pairwise, with an index on the first column and a hash probe for the closing edge) over
//     10^3 to 10^5 random and skewed rows: the same number of matches, and the time ratio
//     (target: generic join at least 10x faster at 10^5);
//   - simplify_egraph on wide sums and shared DAGs of n = 10^3, 10^4, 10^5 nodes: the time ratio
//     between sizes ten times apart (target: at most 15).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "lib.hpp"
#include "simplify/egraph/bridge.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"

namespace {

namespace eg = talvoro::egraph;

eg::EGraph bench_engine(std::string_view program) {
  eg::EGraph g = eg::new_egraph();
  auto r = eg::run_program_text(g, std::nullopt, program);
  if (!r) std::fprintf(stderr, "program failed: %s\n", r.error().to_string().c_str());
  return g;
}

eg::Instruction bench_instr(eg::Instruction::Kind k, std::size_t index = 0, const char* function = nullptr) {
  eg::Instruction i;
  i.kind = k;
  i.index = index;
  if (function != nullptr) i.function = eg::InternedSymbol(function);
  return i;
}

// (Add (Leaf i) (Leaf i+1)) for i = 0, 1, ...: two new e-nodes per run of the program.
void BM_EnodeInsertion(benchmark::State& state) {
  using K = eg::Instruction::Kind;
  const eg::ActionProgram program{bench_instr(K::LoadInput, 0), bench_instr(K::CallTable, 0, "Leaf"),
                                  bench_instr(K::LoadInput, 1), bench_instr(K::CallTable, 0, "Leaf"),
                                  bench_instr(K::CallTable, 0, "Add")};
  const int n = static_cast<int>(state.range(0));
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    eg::EGraph g = bench_engine("(datatype E (Leaf i64) (Add E E))");
    std::vector<eg::Value> stack;
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      const eg::Value inputs[] = {eg::i64_value(i), eg::i64_value(i + 1)};
      stack.clear();
      (void)eg::run_action_program(g, program, inputs, stack);
    }
    state.PauseTiming();
    nodes += g.function(eg::InternedSymbol("Leaf"))->rows.live_count() +
             g.function(eg::InternedSymbol("Add"))->rows.live_count();
    state.ResumeTiming();
  }
  state.counters["enodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnodeInsertion)->Arg(100000)->Unit(benchmark::kMillisecond);

// A balanced sum over 50000 distinct leaves (10^5 nodes); all leaves united, then one rebuild.
void BM_RebuildUnitedLeaves(benchmark::State& state) {
  using K = eg::Instruction::Kind;
  const int leaves = 50000;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    eg::EGraph g = bench_engine("(datatype E (Leaf i64) (Add E E))");
    const eg::ActionProgram leaf{bench_instr(K::LoadInput, 0), bench_instr(K::CallTable, 0, "Leaf")};
    const eg::ActionProgram join{bench_instr(K::LoadInput, 0), bench_instr(K::LoadInput, 1),
                                 bench_instr(K::CallTable, 0, "Add")};
    std::vector<eg::Value> level, stack, leaf_ids;
    for (int i = 0; i < leaves; ++i) {
      const eg::Value in[] = {eg::i64_value(i)};
      stack.clear();
      (void)eg::run_action_program(g, leaf, in, stack);
      level.push_back(stack.back());
    }
    leaf_ids = level;
    while (level.size() > 1) {
      std::vector<eg::Value> next;
      for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
        const eg::Value in[] = {level[i], level[i + 1]};
        stack.clear();
        (void)eg::run_action_program(g, join, in, stack);
        next.push_back(stack.back());
      }
      if (level.size() % 2) next.push_back(level.back());
      level = std::move(next);
    }
    const eg::InternedSymbol sort("E");
    for (std::size_t i = 1; i < leaf_ids.size(); ++i) {
      auto u = g.union_find.union_classes(leaf_ids[0].bits, leaf_ids[i].bits);
      if (u.merged) g.union_find.collect(sort, u.loser);
    }
    const std::size_t before = g.function(eg::InternedSymbol("Leaf"))->rows.row_count() +
                               g.function(eg::InternedSymbol("Add"))->rows.row_count();
    state.ResumeTiming();
    auto made = eg::rebuild(g);
    benchmark::DoNotOptimize(made);
    rows += before;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RebuildUnitedLeaves)->Unit(benchmark::kMillisecond);

void BM_CommAssocSaturation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string sum = "(Leaf 0)";
  for (int i = 1; i < n; ++i) sum = "(Add " + sum + " (Leaf " + std::to_string(i) + "))";
  const std::string program =
      "(datatype E (Leaf i64) (Add E E))\n"
      "(rewrite (Add a b) (Add b a))\n"
      "(rewrite (Add (Add a b) c) (Add a (Add b c)))\n"
      "(let e " + sum + ")\n";
  std::size_t nodes = 0;
  double rebuild = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    eg::EGraph g = bench_engine(program);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = eg::run_program_text(g, std::nullopt, "(run-schedule (saturate (run)))");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (!r) std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    nodes += g.function(eg::InternedSymbol("Add"))->rows.live_count();
    for (const auto& [name, d] : g.last_run_report->rebuild_time_per_ruleset) rebuild += d.seconds();
    state.ResumeTiming();
  }
  state.counters["enodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["rebuild_share"] = total > 0 ? rebuild / total : 0;
}
BENCHMARK(BM_CommAssocSaturation)->Arg(8)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_EngineCopy(benchmark::State& state) {
  eg::EGraph g = bench_engine(talvoro::egraph_preamble_text(talvoro::EgraphConfig{}));
  for (auto _ : state) {
    eg::EGraph c = g;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_EngineCopy);

// sin(x)^2 + cos(x)^2 + x*y + 3: ten distinct nodes.
void BM_BridgeSmall(benchmark::State& state) {
  using namespace talvoro;
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  ExprId two = pool.intern_integer(2);
  ExprId s = pool.intern_func("sin", std::span<const ExprId>(&x, 1));
  ExprId c = pool.intern_func("cos", std::span<const ExprId>(&x, 1));
  ExprId e = add(pool, {pow(pool, s, two), pow(pool, c, two), mul(pool, {x, y}), pool.intern_integer(3)});
  for (auto _ : state) benchmark::DoNotOptimize(egraph_simplify_default(e, pool));
}
BENCHMARK(BM_BridgeSmall)->Unit(benchmark::kMicrosecond);

double bench_seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- triangles

void bench_triangles() {
  std::printf("\nTriangle query E(a,b) E(b,c) E(a,c): generic join vs nested-loop join\n");
  std::printf("%8s %8s %12s %12s %12s %8s\n", "rows", "data", "matches", "gj (s)", "nested (s)", "ratio");
  for (int n : {1000, 10000, 100000}) {
    for (bool skewed : {false, true}) {
      std::mt19937_64 rng(n + skewed);
      const uint64_t vertices = std::max<uint64_t>(8, static_cast<uint64_t>(n) / 8);
      eg::EGraph g = bench_engine("(relation E (i64 i64))");
      eg::FunctionTable& e = *g.function(eg::InternedSymbol("E"));
      std::vector<std::pair<uint64_t, uint64_t>> edges;
      for (int i = 0; i < n; ++i) {
        uint64_t a = rng() % vertices, b = rng() % vertices;
        // Skewed: half of the edges join vertex 0 to distinct vertices (a quarter leave it, a
        // quarter enter it), so that a pairwise join meets n/4 * n/4 paths through it while
        // few of them close a triangle.
        if (skewed && i % 2 == 0) {
          a = i % 4 == 0 ? 0 : vertices + static_cast<uint64_t>(i);
          b = i % 4 == 0 ? vertices + static_cast<uint64_t>(i) + 1 : 0;
        }
        edges.emplace_back(a, b);
        e.rows.insert_row(std::vector<eg::Value>{eg::Value{a}, eg::Value{b}}, eg::kUnitValue, 0);
      }
      g.timestamp = 1;
      auto cmds = eg::front_end_commands(g, std::nullopt, "(check (E a b) (E b c) (E a c))");
      eg::ResolvedRule rule;
      rule.body = cmds->at(0).facts;
      auto core = eg::lower_rule_to_core(rule, g.type_info, g.parser.fresh);
      eg::BoundVars vars = eg::collect_query_vars(core->body);
      eg::CompiledQuery q = eg::compile_query(std::move(core->body), vars);
      std::printf("  (n=%d %s: joining)\n", n, skewed ? "skewed" : "random");
      std::fflush(stdout);
      uint64_t gj = 0;
      const double t_gj = bench_seconds([&] {
        eg::evaluate_query(g, q, 0, false, [&](std::span<const eg::Value>) {
          ++gj;
          return false;
        });
      });
      uint64_t nl = 0;
      const double t_nl = bench_seconds([&] {
        absl::flat_hash_map<uint64_t, std::vector<uint64_t>> out;
        absl::flat_hash_set<std::pair<uint64_t, uint64_t>> present;
        for (const auto& [a, b] : edges) {
          if (present.insert({a, b}).second) out[a].push_back(b);
        }
        for (const auto& [a, bs] : out)
          for (uint64_t b : bs) {
            auto it = out.find(b);
            if (it == out.end()) continue;
            for (uint64_t c : it->second)
              if (present.contains({a, c})) ++nl;
          }
      });
      std::fflush(stdout);
      std::fflush(stdout);
      std::printf("%8d %8s %12llu %12.4f %12.4f %8.1f%s\n", n, skewed ? "skewed" : "random",
                  static_cast<unsigned long long>(gj), t_gj, t_nl, t_nl / t_gj, gj == nl ? "" : "  MISMATCH");
    }
  }
}

// ---- simplify_egraph scaling

void bench_bridge_scaling() {
  using namespace talvoro;
  std::printf("\nsimplify_egraph scaling (time of 10n over time of n; target at most 15)\n");
  std::printf("%8s %14s %14s\n", "n", "wide sum (s)", "shared DAG (s)");
  double prev_sum = 0, prev_dag = 0;
  for (int n : {1000, 10000, 100000}) {
    ExprPool pool;
    IdList terms;
    for (int i = 0; i < n; ++i) {
      const ExprId xi = pool.intern_symbol("x" + std::to_string(i), Domain::Real, true);
      terms.push_back(mul(pool, {xi, pool.intern_integer(1)}));
    }
    terms.push_back(pool.intern_integer(std::int64_t{0}));
    const ExprId sum = add(pool, terms);
    // A DAG of n nodes whose expanded tree is exponential: d_{k+1} = (d_k + y_k)^(d_k) * 1.
    ExprId d = pool.intern_symbol("z", Domain::Real, true);
    for (int k = 0; k < n / 5; ++k) {
      const ExprId yk = pool.intern_symbol("y" + std::to_string(k), Domain::Real, true);
      d = mul(pool, {pow(pool, add(pool, {d, yk}), d), pool.intern_integer(std::int64_t{1})});
    }
    const double t_sum = bench_seconds([&] { egraph_simplify_default(sum, pool); });
    const double t_dag = bench_seconds([&] { egraph_simplify_default(d, pool); });
    std::printf("%8d %14.4f %14.4f", n, t_sum, t_dag);
    std::fflush(stdout);
    if (prev_sum > 0) std::printf("   ratios %.1f, %.1f", t_sum / prev_sum, t_dag / prev_dag);
    std::printf("\n");
    prev_sum = t_sum;
    prev_dag = t_dag;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("EGRAPH_BENCH_SKIP_TRIANGLES") == nullptr) bench_triangles();
  if (std::getenv("EGRAPH_BENCH_SKIP_SCALING") == nullptr) bench_bridge_scaling();
  return 0;
}
