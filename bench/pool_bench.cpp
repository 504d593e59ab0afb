// Expression-pool benchmarks. Every figure is printed as a ratio against a baseline measured in
// the same run, so the numbers compare across machines:
//   intern of an existing binary product (hit)  vs  find of the pair of ids in absl::flat_hash_set
//   intern of a new node (miss)                 vs  insert of a new pair into absl::flat_hash_set
//   read of a node's kind by id                 vs  indexing a std::vector of kinds
//   concurrent hits on distinct nodes           on 1, 2, 4 and 8 threads (speed-up over one thread)
// The hit, miss and read figures are taken in a pool of 2 * 10^7 nodes (10^7 integers and 10^7
// products of them with a symbol), probed in random order, so that caches do not flatter them.
// Then, without Google Benchmark's timing: bytes per node at that size (resident memory), and
// the time to build and walk a 10^6-node expression (free symbols, substitution, display).
//
// Options besides Google Benchmark's: --nodes=N (default 10000000) sets the size.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_set.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

using namespace talvoro;

namespace {

std::size_t g_nodes = 10'000'000;
constexpr std::size_t kProbes = 1 << 20;  // random probe positions, cycled

ExprId intern_mul2(const ExprPool& p, ExprId a, ExprId b) {
  const ExprId k[2] = {a, b};
  return p.intern(NodeKind::Mul, k);
}
ExprId intern_pow2(const ExprPool& p, ExprId a, ExprId b) {
  const ExprId k[2] = {a, b};
  return p.intern(NodeKind::Pow, k);
}
ExprId symbol(const ExprPool& p, const std::string& name) { return p.intern_symbol(name, Domain::Real, true); }

std::uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

using Pair = std::pair<ExprId, ExprId>;

struct Fixture {
  ExprPool pool;
  ExprId x;
  std::vector<ExprId> ints;      // the integers 1 .. n
  std::vector<ExprId> products;  // ints[i] * x, interned as a two-child Mul
  std::vector<std::uint32_t> probe;
  absl::flat_hash_set<Pair> set;
  std::vector<std::uint8_t> kinds;  // the kind of every node, in id order

  Fixture() {
    x = symbol(pool, "x");
    ints.reserve(g_nodes);
    products.reserve(g_nodes);
    for (std::size_t i = 0; i < g_nodes; ++i) ints.push_back(expr_from_i64(pool, static_cast<std::int64_t>(i) + 1));
    for (std::size_t i = 0; i < g_nodes; ++i) products.push_back(intern_mul2(pool, ints[i], x));
    for (std::size_t i = 0; i < g_nodes; ++i) set.insert(Pair{ints[i], x});
    kinds.reserve(pool.len());
    for (ExprId id = 0; id < pool.len(); ++id) kinds.push_back(static_cast<std::uint8_t>(pool.kind(id)));
    std::mt19937_64 rng(42);
    probe.resize(kProbes);
    for (auto& p : probe) p = static_cast<std::uint32_t>(rng() % g_nodes);
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_InternHit_Mul(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(intern_mul2(f.pool, f.ints[f.probe[i++ & (kProbes - 1)]], f.x));
}
void BM_FlatSetHit_Pair(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(f.set.find(Pair{f.ints[f.probe[i++ & (kProbes - 1)]], f.x}));
}

// New nodes: products of the stored integers with a second symbol, each interned once.
void BM_InternMiss(benchmark::State& st) {
  Fixture& f = fixture();
  static std::size_t next = 0;
  static const ExprId y = symbol(f.pool, "y");
  for (auto _ : st) benchmark::DoNotOptimize(intern_mul2(f.pool, f.ints[next++ % g_nodes], y));
}
void BM_FlatSetMiss(benchmark::State& st) {
  Fixture& f = fixture();
  static std::size_t next = 0;
  static const ExprId y = static_cast<ExprId>(f.pool.len() + 1);
  for (auto _ : st) benchmark::DoNotOptimize(f.set.insert(Pair{f.ints[next++ % g_nodes], y}));
}

void BM_ReadById(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0, acc = 0;
  for (auto _ : st) {
    acc += static_cast<std::size_t>(f.pool.kind(f.products[f.probe[i++ & (kProbes - 1)]]));
    benchmark::DoNotOptimize(acc);
  }
}
void BM_VectorIndex(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0, acc = 0;
  for (auto _ : st) {
    acc += f.kinds[f.products[f.probe[i++ & (kProbes - 1)]]];
    benchmark::DoNotOptimize(acc);
  }
}

// Each thread interns existing nodes of its own slice (hits on distinct nodes).
void BM_ConcurrentHits(benchmark::State& st) {
  Fixture& f = fixture();
  const std::size_t slice = kProbes / static_cast<std::size_t>(st.threads());
  const std::size_t base = slice * static_cast<std::size_t>(st.thread_index());
  std::size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(intern_mul2(f.pool, f.ints[f.probe[base + (i++ % slice)]], f.x));
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_InternHit_Mul);
BENCHMARK(BM_FlatSetHit_Pair);
BENCHMARK(BM_InternMiss)->Iterations(1 << 21);
BENCHMARK(BM_FlatSetMiss)->Iterations(1 << 21);
BENCHMARK(BM_ReadById);
BENCHMARK(BM_VectorIndex);
BENCHMARK(BM_ConcurrentHits)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Prints the usual table, then the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      time_[r.benchmark_name()] = r.GetAdjustedRealTime();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[static_cast<int>(r.threads)] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (lower is better for times):\n");
    ratio("intern hit (binary Mul) / flat_hash_set find", "BM_InternHit_Mul", "BM_FlatSetHit_Pair", "target <= 1.5");
    ratio("intern miss / flat_hash_set insert", "BM_InternMiss/iterations:2097152",
          "BM_FlatSetMiss/iterations:2097152", "target <= 1.5");
    ratio("read kind by id / vector index", "BM_ReadById", "BM_VectorIndex", "");
    if (rate_.count(1))
      for (int t : {2, 4, 8})
        if (rate_.count(t))
          std::printf("  concurrent hits, speed-up on %d threads: %.2fx%s\n", t, rate_[t] / rate_[1],
                      t == 8 ? "  (target >= 6 on 8 cores)" : "");
  }

 private:
  void ratio(const char* label, const std::string& a, const std::string& b, const char* target) {
    if (!time_.count(a) || !time_.count(b)) return;
    std::printf("  %-46s %6.2f  %s\n", label, time_[a] / time_[b], target);
  }
  std::map<std::string, double> time_;
  std::map<int, double> rate_;
};

// Resident bytes per node, in a fresh pool: first n small integers, then n products with x.
void report_memory() {
  const std::uint64_t r0 = resident_bytes();
  auto* pool = new ExprPool();
  const ExprId x = symbol(*pool, "x");
  std::vector<ExprId> ints(g_nodes);
  const std::uint64_t r1 = resident_bytes();
  for (std::size_t i = 0; i < g_nodes; ++i) ints[i] = expr_from_i64(*pool, static_cast<std::int64_t>(i) + 1);
  const std::uint64_t r2 = resident_bytes();
  for (std::size_t i = 0; i < g_nodes; ++i) intern_mul2(*pool, ints[i], x);
  const std::uint64_t r3 = resident_bytes();
  const double n = static_cast<double>(g_nodes);
  std::printf("\nmemory at %zu integers and %zu binary products (resident, the interning map included):\n",
              g_nodes, g_nodes);
  std::printf("  bytes per small integer:  %6.1f  (target <= 32)\n", static_cast<double>(r2 - r1) / n);
  std::printf("  bytes per binary product: %6.1f  (target <= 40)\n", static_cast<double>(r3 - r2) / n);
  std::printf("  pool's own count:         %6.1f bytes per node\n",
              static_cast<double>(pool->memory_bytes()) / (2 * n));
  delete pool;
  (void)r0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A sum of 500000 terms c_i * s_j^k: about 10^6 distinct nodes, with shared symbols and powers.
void report_walks() {
  ExprPool pool;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<ExprId> syms;
  for (int j = 0; j < 1000; ++j) syms.push_back(symbol(pool, "s" + std::to_string(j)));
  IdList terms;
  terms.reserve(500000);
  for (std::int64_t i = 0; i < 500000; ++i) {
    const ExprId p = intern_pow2(pool, syms[static_cast<std::size_t>(i % 1000)], expr_from_i64(pool, i % 7 + 2));
    terms.push_back(mul(pool, {expr_from_i64(pool, i + 1000), p}));
  }
  const ExprId root = add(pool, std::move(terms));
  const double build = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  const IdList fs = free_symbols(pool, root);
  const double walk_fs = seconds_since(t0);

  SubsMap m;
  m.emplace(syms[0], symbol(pool, "y"));
  t0 = std::chrono::steady_clock::now();
  const ExprId r = subs(pool, root, m).value();
  const double walk_subs = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  const std::string text = fmt_expr(pool, root);
  const double walk_text = seconds_since(t0);

  std::printf("\n10^6-node expression (%llu nodes in the pool):\n", static_cast<unsigned long long>(pool.len()));
  std::printf("  build              %8.3f s\n", build);
  std::printf("  free_symbols       %8.3f s  (%zu symbols)\n", walk_fs, fs.size());
  std::printf("  subs (one symbol)  %8.3f s  (%s)\n", walk_subs, r == root ? "unchanged?" : "rebuilt");
  std::printf("  plain display      %8.3f s  (%zu bytes)\n", walk_text, text.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--nodes=", 8) == 0) g_nodes = std::strtoull(argv[i] + 8, nullptr, 10);
  report_memory();
  report_walks();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
