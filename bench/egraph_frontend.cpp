// The e-graph engine's front end and value sorts.
//
// 1. Parse, desugar, type-check and global removal, per line of program text, on three inputs:
//    a preamble of the kind the simplifier bridge writes (datatypes, rulesets, rewrites and rules
//    with constant folding), shared-form programs of 10^3, 10^4 and 10^5 let lines (each line
//    binds one node over earlier ones, then a schedule runs), and one let holding a chain of 10^5
//    operands. Printed after the table: lines per second and the time ratio between sizes ten
//    times apart (target: at most 12).
// 2. BigInt and BigRat primitives on operands of 1000 digits, store look-ups included, against
//    FLINT's fmpz and fmpq on the same operations (targets: mul and exact division within 1.5x,
//    add within 3x). The BigInt "/" truncates, so a division that happens to be exact is
//    timed against both fmpz_tdiv_q (the same operation) and fmpz_divexact.
// 3. i64 and f64 primitive applications per second (target: at least 10^8).
#include <benchmark/benchmark.h>
#include <gmp.h>  // before FLINT, which declares its GMP conversions only then
#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "core.hpp"
#include "lib.hpp"
#include "sort/bignum.hpp"
#include "sort/builtin.hpp"

using namespace talvoro::egraph;

namespace {

// Generates e-graph program text and times front_end_commands on it, then times single primitive
// applications, the big-number ones beside FLINT calls. A text starts either from a new engine or
// from a copy of the one declared_engine keeps, which already has the Math datatype. The primitive
// benchmarks resolve their operator through that same engine before looping over apply, and their
// big operands sit in one object, built on first use, that the FLINT loops read too. main runs the
// registered benchmarks first, then makes its own best-of-three timings to show how cost grows
// with size.
const char* kPreambleDeclarations = R"(
(datatype Math
  (Num i64) (Var String) (Add Math Math) (Mul Math Math) (Pow Math Math) (Neg Math)
  (Sin Math) (Cos Math) (Exp Math) (Log Math) (Sqrt Math) (Fn String Math))
)";

std::string bridge_preamble() {
  std::string p = kPreambleDeclarations;
  p += "(ruleset shrink) (ruleset const-fold) (ruleset explore)\n";
  const char* shrink[] = {
      "(rewrite (Add a (Num 0)) a :ruleset shrink)",
      "(rewrite (Add (Num 0) a) a :ruleset shrink)",
      "(rewrite (Mul a (Num 1)) a :ruleset shrink)",
      "(rewrite (Mul (Num 1) a) a :ruleset shrink)",
      "(rewrite (Mul a (Num 0)) (Num 0) :ruleset shrink)",
      "(rewrite (Pow a (Num 1)) a :ruleset shrink)",
      "(rewrite (Pow a (Num 0)) (Num 1) :ruleset shrink)",
      "(rewrite (Neg (Neg a)) a :ruleset shrink)",
      "(rewrite (Exp (Log a)) a :ruleset shrink)",
      "(rewrite (Add a (Neg a)) (Num 0) :ruleset shrink)",
  };
  // operator+= returns the string itself, so one expression appends the rewrite and its newline,
  // which bench_count_lines later counts.
  for (const char* r : shrink) (p += r) += "\n";
  p += "(rule ((= e (Add (Num a) (Num b)))) ((union e (Num (+ a b)))) :ruleset const-fold)\n";
  p += "(rule ((= e (Mul (Num a) (Num b)))) ((union e (Num (* a b)))) :ruleset const-fold)\n";
  const char* explore[] = {
      "(birewrite (Add a b) (Add b a) :ruleset explore)",
      "(birewrite (Mul a b) (Mul b a) :ruleset explore)",
      "(birewrite (Add a (Add b c)) (Add (Add a b) c) :ruleset explore)",
      "(birewrite (Mul a (Mul b c)) (Mul (Mul a b) c) :ruleset explore)",
      "(rewrite (Mul a (Add b c)) (Add (Mul a b) (Mul a c)) :ruleset explore)",
      "(rewrite (Add (Mul a b) (Mul a c)) (Mul a (Add b c)) :ruleset explore)",
      "(rewrite (Add (Pow (Sin x) (Num 2)) (Pow (Cos x) (Num 2))) (Num 1) :ruleset explore)",
      "(rewrite (Log (Mul a b)) (Add (Log a) (Log b)) :ruleset explore)",
      "(rewrite (Exp (Add a b)) (Mul (Exp a) (Exp b)) :ruleset explore)",
      "(rewrite (Sqrt (Pow a (Num 2))) a :when ((= a (Var n))) :ruleset explore)",
  };
  for (const char* r : explore) (p += r) += "\n";
  p += "(run-schedule (saturate shrink) (repeat 3 const-fold) (repeat 5 explore) (saturate shrink))\n";
  return p;
}

std::size_t bench_count_lines(const std::string& t) {
  std::size_t n = 0;
  // Only newlines count, so the generators end their text with one. The raw string of declarations
  // also opens with one, which makes bridge_preamble 4 + 1 + 10 + 2 + 10 + 1 = 28 lines.
  for (char c : t) n += c == '\n';
  return n;
}

// n let lines in shared form: leaves first, then nodes over earlier bindings.
std::string shared_lets(int n) {
  std::string p;
  // With a fixed seed and draws made line by line, a shorter program is a prefix of a longer one,
  // apart from the closing schedule line.
  std::mt19937 rng(5);
  for (int i = 0; i < n; ++i) {
    // The leaves must come first: pick below needs an earlier binding, and at i = 0 its range
    // would be 0 to -1.
    if (i < 8) {
      p += "(let e" + std::to_string(i) + " (Var \"x" + std::to_string(i) + "\"))\n";
      continue;
    }
    std::uniform_int_distribution<int> pick(0, i - 1);
    // The operators cycle with i: e8 is a Pow (8 % 3 = 2), e9 an Add, e10 a Mul.
    const char* op = (i % 3 == 0) ? "Add" : (i % 3 == 1) ? "Mul" : "Pow";
    p += "(let e" + std::to_string(i) + " (" + op + " e" + std::to_string(pick(rng)) + " e" + std::to_string(pick(rng)) +
         "))\n";
  }
  // The condition names e0 and e1, so n must be at least 2. The text has n + 1 lines in all.
  p += "(run-schedule (saturate (run :until (= e0 e1))) (repeat 2 (run)))\n";
  return p;
}

// One let of an n-operand sum, written as an (n-1)-deep chain.
std::string chain_let(int n) {
  std::string p = "(let e ";
  // For n = 3 the loop writes (Add (Num 0) and (Add (Num 1) on a line each, and the last operand
  // follows as (Num 2). That gives n lines, though the whole text is a single command.
  for (int i = 0; i + 1 < n; ++i) p += "(Add (Num " + std::to_string(i) + ")\n";
  p += "(Num " + std::to_string(n - 1) + ")";
  // Closes the n - 1 open Adds; the let's own parenthesis comes after. n must be at least 1, since
  // a count of -1 would become a huge size_t.
  p += std::string(static_cast<std::size_t>(n - 1), ')');
  p += ")\n";
  return p;
}

// Built on the first call and shared by reference afterwards. Code that feeds a program to an
// engine must take a copy, or its let names would still be bound when the next program defines e0
// again.
EGraph& declared_engine() {
  static EGraph g = [] {
    EGraph e = new_egraph();
    if (!front_end_commands(e, std::nullopt, kPreambleDeclarations)) std::abort();
    return e;
  }();
  return g;
}

double run_front_end_once(const std::string& text, bool declared) {
  EGraph g = declared ? declared_engine() : new_egraph();
  // The engine is ready before the clock starts, and r and g are destroyed after it stops, so only
  // the front end's own work is measured.
  auto t0 = std::chrono::steady_clock::now();
  auto r = front_end_commands(g, std::nullopt, text);
  auto t1 = std::chrono::steady_clock::now();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    std::abort();
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

void front_end_bench(benchmark::State& state, const std::string& text, bool declared) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs its own engine because the text binds the same names every time; the
    // copy is made while the clock is paused.
    EGraph g = declared ? declared_engine() : new_egraph();
    state.ResumeTiming();
    auto r = front_end_commands(g, std::nullopt, text);
    benchmark::DoNotOptimize(r);
    // Moving r and g into locals of inner scopes makes their contents die while the clock is
    // paused. Left alone, they would be destroyed at the end of the loop body, after ResumeTiming,
    // and the teardown would be timed.
    state.PauseTiming();
    { auto drop = std::move(r); }
    { EGraph drop = std::move(g); }
    state.ResumeTiming();
  }
  // kIsRate divides the total by the measured time. With 1000 lets, each iteration adds 1001
  // lines.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(bench_count_lines(text)) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The preamble declares Math itself and so needs a new engine; the two let programs use Math
// without declaring it and so pass true.
void BM_Preamble(benchmark::State& s) { front_end_bench(s, bridge_preamble(), false); }
void BM_SharedLets(benchmark::State& s) { front_end_bench(s, shared_lets(static_cast<int>(s.range(0))), true); }
void BM_ChainLet(benchmark::State& s) { front_end_bench(s, chain_let(static_cast<int>(s.range(0))), true); }
BENCHMARK(BM_Preamble)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedLets)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainLet)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------- big numbers

std::string bench_digits(std::mt19937_64& rng, int n) {
  std::string s;
  // The first digit is 1 to 9, so the number has exactly n digits and is never zero, which also
  // makes it usable as a denominator or divisor.
  s += static_cast<char>('1' + rng() % 9);
  for (int i = 1; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Holds equal values in two forms: Values in the engine's stores, and FLINT numbers converted from
// the same GMP data. The products are prepared too, so that ab / b and qab / qb come out exactly
// as a and qa.
struct BigBenchOperands {
  Value a, b, ab;          // BigInt: a, b and their product
  Value qa, qb, qab;       // BigRat
  fmpz_t fa, fb, fab;
  fmpq_t ga, gb, gab;
  BigBenchOperands() {
    std::mt19937_64 rng(9);
    std::string da = bench_digits(rng, 1000), db = bench_digits(rng, 1000);
    std::string dc = bench_digits(rng, 1000), dd = bench_digits(rng, 1000);
    a = bigint_store(*BigInt::from_decimal(da));
    b = bigint_store(*BigInt::from_decimal(db));
    BigInt prod;
    mpz_mul(prod.get(), bigint_load(a).get(), bigint_load(b).get());
    ab = bigint_store(std::move(prod));
    auto rat = [](const std::string& n, const std::string& d) {
      BigRat r;
      mpq_set_str(r.get(), (n + "/" + d).c_str(), 10);
      // mpq_set_str does not reduce the fraction, and GMP's rational arithmetic expects operands
      // in lowest terms.
      mpq_canonicalize(r.get());
      return r;
    };
    BigRat ra = rat(da, dc), rb = rat(db, dd);
    BigRat rab;
    mpq_mul(rab.get(), ra.get(), rb.get());
    fmpz_init(fa);
    fmpz_init(fb);
    fmpz_init(fab);
    fmpz_set_mpz(fa, bigint_load(a).get());
    fmpz_set_mpz(fb, bigint_load(b).get());
    fmpz_set_mpz(fab, bigint_load(ab).get());
    fmpq_init(ga);
    fmpq_init(gb);
    fmpq_init(gab);
    fmpq_set_mpq(ga, ra.get());
    fmpq_set_mpq(gb, rb.get());
    fmpq_set_mpq(gab, rab.get());
    // The moves must stay last: mpq_mul and the fmpq conversions above still read ra, rb and rab.
    qa = bigrat_store(std::move(ra));
    qb = bigrat_store(std::move(rb));
    qab = bigrat_store(std::move(rab));
  }
};

// The object is never deleted, so the references and FLINT numbers stay valid until the process
// ends.
BigBenchOperands& big_operands() {
  static BigBenchOperands* ops = new BigBenchOperands();
  return *ops;
}

const SpecializedPrimitive& bench_primitive(const char* name, std::vector<const char*> sort_names) {
  // The heads are held by pointer, so a reference returned earlier stays valid when the vector
  // grows. Each call adds a head and none is removed.
  static std::vector<std::unique_ptr<CallHead>> keep;
  EGraph& g = declared_engine();
  std::vector<SortRef> sorts;
  // The list gives the argument sorts followed by the result sort, hence three entries for a
  // binary operator. at() throws if a sort is not registered.
  for (const char* s : sort_names) sorts.push_back(g.type_info.sorts.at(InternedSymbol(s)));
  keep.push_back(std::make_unique<CallHead>(resolve_call_head(InternedSymbol(name), sorts, g.type_info)));
  return keep.back()->primitive();
}

void big_engine_bench(benchmark::State& state, const char* op, const char* sort, Value x, Value y) {
  // Resolving the name happens once, before the loop, so an iteration costs one apply call.
  const SpecializedPrimitive& p = bench_primitive(op, {sort, sort, sort});
  Value args[2] = {x, y};
  for (auto _ : state) benchmark::DoNotOptimize(p.primitive->apply(args, p.input, p.output, nullptr));
}

void BM_BigIntMul(benchmark::State& s) { big_engine_bench(s, "*", "BigInt", big_operands().a, big_operands().b); }
void BM_BigIntDivExact(benchmark::State& s) { big_engine_bench(s, "/", "BigInt", big_operands().ab, big_operands().b); }
void BM_BigIntAdd(benchmark::State& s) { big_engine_bench(s, "+", "BigInt", big_operands().a, big_operands().b); }
void BM_BigRatMul(benchmark::State& s) { big_engine_bench(s, "*", "BigRat", big_operands().qa, big_operands().qb); }
void BM_BigRatDiv(benchmark::State& s) { big_engine_bench(s, "/", "BigRat", big_operands().qab, big_operands().qb); }
void BM_BigRatAdd(benchmark::State& s) { big_engine_bench(s, "+", "BigRat", big_operands().qa, big_operands().qb); }

void BM_FmpzMul(benchmark::State& s) {
  fmpz_t r;
  fmpz_init(r);
  // r is set up once and reused, so the loop does not pay for creating a result object each time.
  for (auto _ : s) fmpz_mul(r, big_operands().fa, big_operands().fb);
  fmpz_clear(r);
}
void BM_FmpzDivExact(benchmark::State& s) {
  fmpz_t r;
  fmpz_init(r);
  // fmpz_divexact is defined only when the divisor divides the dividend; fab was built as a times
  // b, so it does.
  for (auto _ : s) fmpz_divexact(r, big_operands().fab, big_operands().fb);
  fmpz_clear(r);
}
void BM_FmpzTdivQ(benchmark::State& s) {
  fmpz_t r;
  fmpz_init(r);
  for (auto _ : s) fmpz_tdiv_q(r, big_operands().fab, big_operands().fb);
  fmpz_clear(r);
}
void BM_FmpzAdd(benchmark::State& s) {
  fmpz_t r;
  fmpz_init(r);
  for (auto _ : s) fmpz_add(r, big_operands().fa, big_operands().fb);
  fmpz_clear(r);
}
void BM_FmpqMul(benchmark::State& s) {
  fmpq_t r;
  fmpq_init(r);
  for (auto _ : s) fmpq_mul(r, big_operands().ga, big_operands().gb);
  fmpq_clear(r);
}
void BM_FmpqDiv(benchmark::State& s) {
  fmpq_t r;
  fmpq_init(r);
  for (auto _ : s) fmpq_div(r, big_operands().gab, big_operands().gb);
  fmpq_clear(r);
}
void BM_FmpqAdd(benchmark::State& s) {
  fmpq_t r;
  fmpq_init(r);
  for (auto _ : s) fmpq_add(r, big_operands().ga, big_operands().gb);
  fmpq_clear(r);
}
// Benchmarks run in the order of registration, which puts each engine row next to its FLINT
// counterparts.
BENCHMARK(BM_BigIntMul);
BENCHMARK(BM_FmpzMul);
BENCHMARK(BM_BigIntDivExact);
BENCHMARK(BM_FmpzDivExact);
BENCHMARK(BM_FmpzTdivQ);
BENCHMARK(BM_BigIntAdd);
BENCHMARK(BM_FmpzAdd);
BENCHMARK(BM_BigRatMul);
BENCHMARK(BM_FmpqMul);
BENCHMARK(BM_BigRatDiv);
BENCHMARK(BM_FmpqDiv);
BENCHMARK(BM_BigRatAdd);
BENCHMARK(BM_FmpqAdd);

// ---------------------------------------------------------------------------- machine words

void word_bench(benchmark::State& state, const char* op, const char* sort, bool floats) {
  const SpecializedPrimitive& p = bench_primitive(op, {sort, sort, sort});
  std::vector<Value> values(1024);
  // The integers run from -500 to 523, so sums and products of neighbours stay far inside i64. The
  // floats run from 1.0 to 512.5, so no division meets a zero.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = floats ? f64_value(1.0 + static_cast<double>(i) * 0.5) : i64_value(static_cast<int64_t>(i) - 500);
  const PrimitiveOp& prim = *p.primitive;
  for (auto _ : state) {
    // Each application takes the neighbours i and i + 1 as a two-element span; stopping one short
    // keeps the last span inside the array. A pass makes 1023 applications, the size() - 1 used in
    // the counter.
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
      std::optional<Value> r = prim.apply(std::span<const Value>(&values[i], 2), p.input, p.output, nullptr);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["applications/s"] =
      benchmark::Counter(static_cast<double>(values.size() - 1) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
void BM_I64Add(benchmark::State& s) { word_bench(s, "+", "i64", false); }
void BM_I64Mul(benchmark::State& s) { word_bench(s, "*", "i64", false); }
void BM_F64Mul(benchmark::State& s) { word_bench(s, "*", "f64", true); }
void BM_F64Div(benchmark::State& s) { word_bench(s, "/", "f64", true); }
BENCHMARK(BM_I64Add);
BENCHMARK(BM_I64Mul);
BENCHMARK(BM_F64Mul);
BENCHMARK(BM_F64Div);

double bench_best_of(int reps, const std::string& text, bool declared) {
  double best = 1e300;
  // The minimum discards repetitions slowed by other activity. 1e300 is only a starting value that
  // the first repetition replaces.
  for (int i = 0; i < reps; ++i) best = std::min(best, run_front_end_once(text, declared));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nFront end, lines per second and the cost of ten times the size (best of 3):\n");
  std::string pre = bridge_preamble();
  double tp = bench_best_of(3, pre, false);
  std::printf("  bridge preamble: %zu lines, %.0f lines/s\n", bench_count_lines(pre), bench_count_lines(pre) / tp);
  for (const char* kind : {"shared lets", "chain let"}) {
    // Reset for each kind, so the first size prints no ratio and the two kinds are never compared
    // with each other.
    double prev = 0;
    for (int n : {1000, 10000, 100000}) {
      std::string text = kind[0] == 's' ? shared_lets(n) : chain_let(n);
      double t = bench_best_of(3, text, true);
      std::printf("  %s n=%d: %.1f ms, %.0f lines/s", kind, n, t * 1e3, bench_count_lines(text) / t);
      // Times of 12 ms and then 130 ms would print 10.83x; linear cost gives about 10, quadratic
      // about 100.
      if (prev > 0) std::printf(", 10x size costs %.2fx time", t / prev);
      std::printf("\n");
      prev = t;
    }
  }
  benchmark::Shutdown();
  return 0;
}
