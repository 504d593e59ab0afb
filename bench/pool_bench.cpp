// Expression-pool benchmarks. Every figure is printed as a ratio against a baseline measured in
// the same run, so the numbers compare across machines:
//   intern of an existing node (hit)   vs  find of an equivalent key in absl::flat_hash_set
//   intern of a new node (miss)        vs  insert of a new key into absl::flat_hash_set
//   read of a node by id               vs  indexing a std::vector of the same nodes
//   concurrent hits on distinct nodes  on 1, 2, 4 and 8 threads (speed-up over one thread)
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

using namespace talvoro;

namespace {

constexpr std::size_t kNodes = 1 << 16;

// The baseline's key: the same information as a two-child node, hashed by absl.
struct Key {
  std::uint8_t kind;
  std::vector<ExprId> args;
  bool operator==(const Key&) const = default;
  template <class H>
  friend H AbslHashValue(H h, const Key& k) {
    return H::combine(std::move(h), k.kind, k.args);
  }
};

struct Fixture {
  ExprPool pool;
  std::vector<ExprId> syms;
  std::vector<std::pair<ExprId, ExprId>> pairs;  // children of the stored Add and Pow nodes
  std::vector<ExprId> stored;
  absl::flat_hash_set<Key> set;
  std::vector<ExprNode> vec;  // every node of the pool, in id order

  Fixture() {
    for (std::size_t i = 0; i < 512; ++i)
      syms.push_back(pool.intern(node::Symbol{std::string("x").append(std::to_string(i)), Domain::Real, true}));
    for (std::size_t i = 0; i < kNodes; ++i) {
      const ExprId a = syms[i % 512], b = syms[(i / 512 + i) % 512];
      pairs.emplace_back(a, b);
      stored.push_back(pool.intern(node::Add{{a, b}}));
      pool.intern(node::Pow{a, b});
      set.insert(Key{4, {a, b}});
    }
    for (ExprId id = 0; id < pool.len(); ++id) vec.push_back(pool.get_node_clone(id));
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_InternHit_Add(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : st) {
    const auto& [a, b] = f.pairs[i++ & (kNodes - 1)];
    benchmark::DoNotOptimize(f.pool.intern(node::Add{{a, b}}));
  }
}
void BM_FlatSetHit_Add(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : st) {
    const auto& [a, b] = f.pairs[i++ & (kNodes - 1)];
    benchmark::DoNotOptimize(f.set.find(Key{4, {a, b}}));
  }
}
void BM_InternHit_Pow(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : st) {
    const auto& [a, b] = f.pairs[i++ & (kNodes - 1)];
    benchmark::DoNotOptimize(f.pool.intern(node::Pow{a, b}));
  }
}

void BM_InternMiss(benchmark::State& st) {
  ExprPool pool;
  const ExprId x = pool.intern(node::Symbol{"x", Domain::Real, true});
  ExprId prev = x;
  for (auto _ : st) prev = pool.intern(node::Add{{x, prev}});  // always new: a growing chain
  benchmark::DoNotOptimize(prev);
}
void BM_FlatSetMiss(benchmark::State& st) {
  absl::flat_hash_set<Key> set;
  ExprId prev = 0;
  for (auto _ : st) {
    set.insert(Key{4, {0, prev}});
    ++prev;
  }
  benchmark::DoNotOptimize(set.size());
}

void BM_ReadById(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0, acc = 0;
  for (auto _ : st) {
    acc += static_cast<std::size_t>(f.pool.kind(f.stored[i++ & (kNodes - 1)]));
    benchmark::DoNotOptimize(acc);
  }
}
void BM_VectorIndex(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t i = 0, acc = 0;
  for (auto _ : st) {
    acc += f.vec[f.stored[i++ & (kNodes - 1)]].index();
    benchmark::DoNotOptimize(acc);
  }
}

// Each thread interns existing nodes of its own slice (hits on distinct nodes).
void BM_ConcurrentHits(benchmark::State& st) {
  Fixture& f = fixture();
  const std::size_t slice = kNodes / static_cast<std::size_t>(st.threads());
  const std::size_t base = slice * static_cast<std::size_t>(st.thread_index());
  std::size_t i = 0;
  for (auto _ : st) {
    const auto& [a, b] = f.pairs[base + (i++ % slice)];
    benchmark::DoNotOptimize(f.pool.intern(node::Pow{a, b}));
  }
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_InternHit_Add);
BENCHMARK(BM_FlatSetHit_Add);
BENCHMARK(BM_InternHit_Pow);
BENCHMARK(BM_InternMiss)->Iterations(1 << 20);
BENCHMARK(BM_FlatSetMiss)->Iterations(1 << 20);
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
    ratio("intern hit (Add) / flat_hash_set find", "BM_InternHit_Add", "BM_FlatSetHit_Add", "target <= 3");
    ratio("intern hit (Pow) / flat_hash_set find", "BM_InternHit_Pow", "BM_FlatSetHit_Add", "target <= 3");
    ratio("intern miss / flat_hash_set insert", "BM_InternMiss/iterations:1048576", "BM_FlatSetMiss/iterations:1048576", "");
    ratio("read by id / vector index", "BM_ReadById", "BM_VectorIndex", "target <= 2");
    if (rate_.count(1))
      for (int t : {2, 4, 8})
        if (rate_.count(t))
          std::printf("  concurrent hits, speed-up on %d threads: %.2fx%s\n", t, rate_[t] / rate_[1],
                      t == 8 ? "  (target >= 5 on 8 cores)" : "");
  }

 private:
  void ratio(const char* label, const std::string& a, const std::string& b, const char* target) {
    if (!time_.count(a) || !time_.count(b)) return;
    std::printf("  %-42s %6.2f  %s\n", label, time_[a] / time_[b], target);
  }
  std::map<std::string, double> time_;
  std::map<int, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
