// GfMatrix and NumberFieldElement against bare FLINT calls on the same inputs: fq_nmod_mat mul,
// rank, inv and rref over GF(2^8) and GF((2^31 − 1)^2) (rref with its transform: FLINT's echelon
// form of [A | I], the same result as GfRref), and nf_elem mul, inv and pow in Q(zeta_256). After the table the ratios talvoro / FLINT are printed (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/nf_elem.h>

#include "ffield/finite_field_flint.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/gf_matrix_flint.hpp"
#include "nfield/number_field.hpp"
#include "nfield/number_field_flint.hpp"

namespace {

using namespace talvoro;

// Runs each matrix or number-field operation twice, once through the talvoro type and once through
// FLINT on the storage inside the very same operands. The operands are built on first use from
// fixed seeds and cached, before the timed loops begin. Both families are registered with
// identical arguments, so their benchmark names differ only in the prefix; RatioReporter strips
// it, stores the times under the common key and divides them once all runs are done.
struct GfCase {
  FiniteField field;
  GfMatrix a, b;
};

GfCase make_gf_case(std::uint64_t p, std::uint32_t k, std::uint64_t n) {
  FiniteField f = *FiniteField::create(p, k);
  std::mt19937_64 rng(p + k + n);
  std::vector<GfElem> ea, eb;
  for (std::uint64_t i = 0; i < n * n; ++i) {
    GfElem x(k), y(k);
    // Each element is a list of k coefficients in 0 to p - 1: eight bits for GF(2^8), two residues
    // for the quadratic field.
    for (auto& c : x) c = rng() % p;
    for (auto& c : y) c = rng() % p;
    trim_gf_elem(x);
    trim_gf_elem(y);
    ea.push_back(std::move(x));
    eb.push_back(std::move(y));
  }
  return GfCase{f, *GfMatrix::from_flat(f, n, n, ea), *GfMatrix::from_flat(f, n, n, eb)};
}

GfCase& gf_case(int which, std::uint64_t n) {
  static std::map<std::pair<int, std::uint64_t>, GfCase> cache;
  // A std::map never moves its nodes, so the references handed out stay valid when other sizes are
  // added.
  auto it = cache.find({which, n});
  if (it == cache.end())
    it = cache.emplace(std::pair{which, n}, which == 0 ? make_gf_case(2, 8, n) : make_gf_case(2147483647, 2, n)).first;
  return it->second;
}

// The values travel through the benchmark arguments as integers and later index kGfOps in
// Finalize, so both lists must keep the same order.
enum Op { kMul, kRank, kInv, kRref };

void BM_Talvoro_Gf(benchmark::State& st) {
  GfCase& c = gf_case(static_cast<int>(st.range(0)), static_cast<std::uint64_t>(st.range(1)));
  const Op op = static_cast<Op>(st.range(2));
  for (auto _ : st) {
    switch (op) {
      case kMul: benchmark::DoNotOptimize(GfMatrix::mul(c.a, c.b)); break;
      case kRank: benchmark::DoNotOptimize(c.a.rank()); break;
      case kInv: benchmark::DoNotOptimize(c.a.inverse()); break;
      case kRref: benchmark::DoNotOptimize(c.a.rref()); break;
    }
  }
}

void BM_Flint_Gf(benchmark::State& st) {
  GfCase& c = gf_case(static_cast<int>(st.range(0)), static_cast<std::uint64_t>(st.range(1)));
  const Op op = static_cast<Op>(st.range(2));
  fq_nmod_ctx_struct* ctx = ctx_ptr(c.field);
  const slong n = static_cast<slong>(c.a.rows());
  // These point into the cached matrices that BM_Talvoro_Gf also uses; nothing in the loop may
  // write through them.
  const fq_nmod_mat_struct* a = c.a.storage().ext_ref();
  const fq_nmod_mat_struct* b = c.b.storage().ext_ref();
  for (auto _ : st) {
    // The same allocations a caller of FLINT makes: one result matrix per call.
    fq_nmod_mat_t r;
    fq_nmod_mat_init(r, n, n, ctx);
    switch (op) {
      case kMul: fq_nmod_mat_mul(r, a, b, ctx); break;
      case kRank: benchmark::DoNotOptimize(fq_nmod_mat_rank(a, ctx)); break;
      // The cast drops the const for FLINT's parameter. a is read again by later iterations, so
      // the call must leave it unchanged.
      case kInv: benchmark::DoNotOptimize(fq_nmod_mat_inv(r, const_cast<fq_nmod_mat_struct*>(a), ctx)); break;
      case kRref: {
        // The same result as GfRref: R and the transform U, from the echelon form of [A | I].
        fq_nmod_mat_t w, red;
        fq_nmod_mat_init(w, n, 2 * n, ctx);
        fq_nmod_mat_init(red, n, 2 * n, ctx);
        for (slong i = 0; i < n; ++i) {
          for (slong j = 0; j < n; ++j) fq_nmod_set(fq_nmod_mat_entry(w, i, j), fq_nmod_mat_entry(a, i, j), ctx);
          fq_nmod_one(fq_nmod_mat_entry(w, i, n + i), ctx);
        }
        benchmark::DoNotOptimize(fq_nmod_mat_rref(red, w, ctx));
        fq_nmod_mat_clear(red, ctx);
        fq_nmod_mat_clear(w, ctx);
        break;
      }
    }
    fq_nmod_mat_clear(r, ctx);
  }
}

// Gives 2 · 2 · 4 = 16 cases. Both families must use this same list, or the reporter finds no
// partner for a case.
void gf_args(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1})
    for (int n : {50, 200})
      for (int op : {kMul, kRank, kInv, kRref}) b->Args({which, n, op});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Talvoro_Gf)->Apply(gf_args);
BENCHMARK(BM_Flint_Gf)->Apply(gf_args);

struct NfCase {
  NumberField field;
  NumberFieldElement a, b;
};

NfCase& nf_case() {
  static NfCase c = [] {
    NumberField k = *NumberField::cyclotomic(256);
    std::mt19937_64 rng(256);
    std::vector<BigRat> ca, cb;
    // The degree of Q(zeta_256) is 128, so each element gets 128 coefficients, with numerators
    // from -9 to 9 and denominators from 1 to 5. The cast comes before the subtraction because
    // rng() is unsigned and 3 - 9 would wrap.
    for (std::uint64_t i = 0; i < k.degree(); ++i) {
      ca.push_back(BigRat::from_i64(static_cast<std::int64_t>(rng() % 19) - 9, 1 + rng() % 5));
      cb.push_back(BigRat::from_i64(static_cast<std::int64_t>(rng() % 19) - 9, 1 + rng() % 5));
    }
    auto a = *NumberFieldElement::from_rationals(k, ca);
    auto b = *NumberFieldElement::from_rationals(k, cb);
    return NfCase{k, std::move(a), std::move(b)};
  }();
  return c;
}

// Same rule as for Op: the order must match kNfOps in Finalize.
enum NfOp { kNfMul, kNfInv, kNfPow };

void BM_Talvoro_Nf(benchmark::State& st) {
  NfCase& c = nf_case();
  for (auto _ : st) {
    switch (static_cast<NfOp>(st.range(0))) {
      case kNfMul: benchmark::DoNotOptimize(NumberFieldElement::mul(c.a, c.b)); break;
      case kNfInv: benchmark::DoNotOptimize(c.a.inverse()); break;
      // The exponent 20 also stands in BM_Flint_Nf and in the label "pow 20"; change all three
      // together.
      case kNfPow: benchmark::DoNotOptimize(c.a.pow(20)); break;
    }
  }
}

void BM_Flint_Nf(benchmark::State& st) {
  NfCase& c = nf_case();
  nf_struct* nf = nf_of(c.field);
  for (auto _ : st) {
    nf_elem_t r;
    // The result is created and cleared inside the loop, as the talvoro side also makes a new
    // result per call.
    nf_elem_init(r, nf);
    switch (static_cast<NfOp>(st.range(0))) {
      case kNfMul: nf_elem_mul(r, c.a.box().v, c.b.box().v, nf); break;
      case kNfInv: nf_elem_inv(r, c.a.box().v, nf); break;
      case kNfPow: nf_elem_pow(r, c.a.box().v, 20, nf); break;
    }
    nf_elem_clear(r, nf);
  }
}
BENCHMARK(BM_Talvoro_Nf)->Arg(kNfMul)->Arg(kNfInv)->Arg(kNfPow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flint_Nf)->Arg(kNfMul)->Arg(kNfInv)->Arg(kNfPow)->Unit(benchmark::kMicrosecond);

// Collects the per-iteration times and prints talvoro / FLINT per case after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      const double t = r.GetAdjustedRealTime();
      const auto cut = name.find('/');
      const std::string fam = name.substr(0, cut), args = cut == std::string::npos ? "" : name.substr(cut);
      // "BM_Talvoro_" has 11 characters and "BM_Flint_" 9, so BM_Talvoro_Gf/0/50/3 and
      // BM_Flint_Gf/0/50/3 both become Gf/0/50/3. A family with another prefix would need its own
      // case here.
      if (fam == "BM_Talvoro_Gf" || fam == "BM_Talvoro_Nf") ours_[fam.substr(11) + args] = t;
      else theirs_[fam.substr(9) + args] = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    static const char* kGfFields[] = {"GF(2^8)", "GF((2^31-1)^2)"};
    static const char* kGfOps[] = {"mul", "rank", "inverse", "rref"};
    static const char* kNfOps[] = {"mul", "inverse", "pow 20"};
    std::printf("\nratio talvoro / FLINT (target <= 1.5)\n");
    // Keys are sorted as text, so n=200 is listed before n=50.
    for (const auto& [key, t] : ours_) {
      auto it = theirs_.find(key);
      // A filter on the command line can leave one side out; such a case gets no ratio.
      if (it == theirs_.end()) continue;
      int a = 0, b = 0, c = 0;
      std::string label;
      // The number of fields read tells the kinds apart: Gf/1/200/2 gives "GF((2^31-1)^2) n=200
      // inverse", while Nf/2 fails the first pattern and gives "Q(zeta_256) pow 20".
      if (std::sscanf(key.c_str(), "Gf/%d/%d/%d", &a, &b, &c) == 3)
        label = std::string(kGfFields[a]) + " n=" + std::to_string(b) + " " + kGfOps[c];
      else if (std::sscanf(key.c_str(), "Nf/%d", &a) == 1)
        label = std::string("Q(zeta_256) ") + kNfOps[a];
      std::printf("  %-34s %6.2f\n", label.c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> ours_, theirs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The library calls ReportRuns as results arrive and Finalize at the end, which prints the
  // ratios.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
