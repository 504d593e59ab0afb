// Cantor's group law on the Jacobian of y² = F(x) over GF(p) and the order search by repeated
// addition, ours (dense vectors of residues) against the same steps written with FLINT's
// nmod_poly directly (xgcd, products, exact quotients, remainders, monic scaling), printed as
// ratios after the table (target: within 1.5x).
//
//   cantor_add   one addition D + E of two reduced genus-2 classes, p = 10007
//   order_search the order of a class by repeated addition, p = 101 (a few hundred additions)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <flint/nmod_poly.h>

#include "ffield/mumford_modp.hpp"

namespace talvoro {
namespace {

// y² = x⁵ + 3x + 1; a point is found by search, its class doubled and tripled for the operands.
struct MmbSetup {
  FpCurve curve;
  FpMumford d, e;
};

MmbSetup mmb_setup(std::uint64_t p) {
  MmbSetup s;
  s.curve = FpCurve{FpPoly{1, 3, 0, 0, 0, 1}, p, 2};
  std::vector<FpMumford> pts;
  for (std::uint64_t x = 1; x < p && pts.size() < 2; ++x) {
    const std::uint64_t fx = (x * x % p * x % p * x % p * x + 3 * x + 1) % p;
    for (std::uint64_t y = 1; y < p; ++y)
      if (y * y % p == fx) {
        pts.push_back(fp_mumford_of_point(p, x, y));
        break;
      }
  }
  s.d = cantor_add_mod_p(s.curve, pts[0], pts[1]);
  s.e = fp_mumford_mul(s.curve, 3, s.d);
  return s;
}

// The same composition and reduction steps on nmod_poly.
struct MmbPair {
  nmod_poly_t u, v;
  explicit MmbPair(std::uint64_t p) {
    nmod_poly_init(u, p);
    nmod_poly_init(v, p);
  }
  ~MmbPair() {
    nmod_poly_clear(u);
    nmod_poly_clear(v);
  }
  MmbPair(const MmbPair&) = delete;
  MmbPair& operator=(const MmbPair&) = delete;
};

void mmb_load(nmod_poly_t out, const FpPoly& a) {
  nmod_poly_zero(out);
  for (std::size_t i = 0; i < a.size(); ++i) nmod_poly_set_coeff_ui(out, static_cast<slong>(i), a[i]);
}

// The curve polynomial and the pairs of the setup, loaded into FLINT values.
struct MmbFlintSetup {
  nmod_poly_t F;
  MmbPair d, e;
  explicit MmbFlintSetup(const MmbSetup& s) : d(s.curve.p), e(s.curve.p) {
    nmod_poly_init(F, s.curve.p);
    mmb_load(F, s.curve.f);
    mmb_load(d.u, s.d.u);
    mmb_load(d.v, s.d.v);
    mmb_load(e.u, s.e.u);
    mmb_load(e.v, s.e.v);
  }
  ~MmbFlintSetup() { nmod_poly_clear(F); }
  MmbFlintSetup(const MmbFlintSetup&) = delete;
  MmbFlintSetup& operator=(const MmbFlintSetup&) = delete;
};

void mmb_flint_add(const nmod_poly_t F, std::uint64_t g, const MmbPair& a, const MmbPair& b, MmbPair& r) {
  const mp_limb_t p = F->mod.n;
  nmod_poly_t d1, e1, e2, w, d, c1, c2, s1, s2, t, t2, n, dd;
  for (nmod_poly_struct* x : {d1, e1, e2, w, d, c1, c2, s1, s2, t, t2, n, dd}) nmod_poly_init(x, p);
  nmod_poly_xgcd(d1, e1, e2, a.u, b.u);
  nmod_poly_add(w, a.v, b.v);
  nmod_poly_xgcd(d, c1, c2, d1, w);
  nmod_poly_mul(s1, c1, e1);
  nmod_poly_mul(s2, c1, e2);
  nmod_poly_mul(t, a.u, b.u);
  nmod_poly_mul(dd, d, d);
  nmod_poly_div(r.u, t, dd);
  nmod_poly_make_monic(r.u, r.u);
  nmod_poly_mul(n, s1, a.u);
  nmod_poly_mul(n, n, b.v);
  nmod_poly_mul(t, s2, b.u);
  nmod_poly_mul(t, t, a.v);
  nmod_poly_add(n, n, t);
  nmod_poly_mul(t, a.v, b.v);
  nmod_poly_add(t, t, F);
  nmod_poly_mul(t, t, c2);
  nmod_poly_add(n, n, t);
  nmod_poly_div(n, n, d);
  if (nmod_poly_degree(r.u) == 0)
    nmod_poly_zero(r.v);
  else
    nmod_poly_rem(r.v, n, r.u);
  while (nmod_poly_degree(r.u) > static_cast<slong>(g)) {
    nmod_poly_mul(t, r.v, r.v);
    nmod_poly_sub(t, F, t);
    nmod_poly_div(t2, t, r.u);
    nmod_poly_make_monic(r.u, t2);
    nmod_poly_neg(t, r.v);
    if (nmod_poly_degree(r.u) <= 0)
      nmod_poly_zero(r.v);
    else
      nmod_poly_rem(r.v, t, r.u);
  }
  if (nmod_poly_degree(r.u) <= 0) nmod_poly_zero(r.v);
  for (nmod_poly_struct* x : {d1, e1, e2, w, d, c1, c2, s1, s2, t, t2, n, dd}) nmod_poly_clear(x);
}

void BM_cantor_add_ours(benchmark::State& state) {
  const MmbSetup s = mmb_setup(10007);
  for (auto _ : state) benchmark::DoNotOptimize(cantor_add_mod_p(s.curve, s.d, s.e));
}

void BM_cantor_add_flint(benchmark::State& state) {
  const MmbFlintSetup f(mmb_setup(10007));
  MmbPair r(10007);
  for (auto _ : state) {
    mmb_flint_add(f.F, 2, f.d, f.e, r);
    benchmark::DoNotOptimize(r.u->length);
  }
}

void BM_order_search_ours(benchmark::State& state) {
  const MmbSetup s = mmb_setup(101);
  for (auto _ : state) benchmark::DoNotOptimize(class_order_mod_p(s.curve, s.d));
}

void BM_order_search_flint(benchmark::State& state) {
  const MmbFlintSetup f(mmb_setup(101));
  const MmbPair& d = f.d;
  MmbPair r(101), next(101);
  std::uint64_t order = 0;
  for (auto _ : state) {
    nmod_poly_set(r.u, d.u);
    nmod_poly_set(r.v, d.v);
    std::uint64_t k = 1;
    while (nmod_poly_degree(r.u) != 0) {
      mmb_flint_add(f.F, 2, r, d, next);
      nmod_poly_swap(r.u, next.u);
      nmod_poly_swap(r.v, next.v);
      ++k;
    }
    order = k;
    benchmark::DoNotOptimize(order);
  }
}

BENCHMARK(BM_cantor_add_ours);
BENCHMARK(BM_cantor_add_flint);
BENCHMARK(BM_order_search_ours);
BENCHMARK(BM_order_search_flint);

// Prints ours/flint per kernel after the table.
class MmbRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* k : {"cantor_add", "order_search"}) {
      const std::string ours = std::string("BM_") + k + "_ours", fl = std::string("BM_") + k + "_flint";
      if (ns_.count(ours) && ns_.count(fl) && ns_[fl] > 0)
        std::printf("%-14s ours/nmod_poly = %.2f\n", k, ns_[ours] / ns_[fl]);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  talvoro::MmbRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
