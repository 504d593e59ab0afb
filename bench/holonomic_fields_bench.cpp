// The coefficient fields of the holonomic algorithms against FLINT called directly on the same
// data: QxFrac addition and multiplication against the same gcd-based algorithms written on
// fmpq_poly; QxyFrac::reduce against fmpz_mpoly_gcd and fmpz_mpoly_divides on the cleared
// integer forms; QxyzPoly::gcd against fmpz_mpoly_gcd in three variables on the cleared forms.
// The operands are Zeilberger-sized (degree 6 in n over Q) and q-search-sized (degree 4 in q^k
// over Q(q)(q^n)). The ratios talvoro / FLINT are printed after the table (target: 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "holonomic/qx_poly.hpp"
#include "holonomic/qzeil/field.hpp"

namespace {

using namespace talvoro;

std::mt19937 hb_rng(2024);

RatUniPoly hb_poly(int deg, int lo = -9, int hi = 9) {
  std::uniform_int_distribution<int> c(lo, hi);
  std::vector<BigRat> v;
  for (int i = 0; i <= deg; ++i) v.push_back(BigRat::from_i64(c(hb_rng), 1));
  if (v.back().sign() == 0) v.back() = BigRat::from_i64(1);
  return RatUniPoly(std::move(v));
}

// Two elements of Q(n) whose denominators share a factor of degree 2 (Zeilberger-like).
struct HbQxPair {
  QxFrac a, b;
};

HbQxPair hb_qx_pair() {
  const RatUniPoly common = hb_poly(2);
  return {QxFrac::reduce(hb_poly(6), qpoly_mul(common, hb_poly(4))),
          QxFrac::reduce(hb_poly(6), qpoly_mul(common, hb_poly(4)))};
}

void hb_load(fmpq_poly_t out, const RatUniPoly& p) {
  fmpq_poly_zero(out);
  fmpq_t c;
  fmpq_init(c);
  for (std::size_t i = 0; i < p.size(); ++i) {
    fmpz_set_mpz(fmpq_numref(c), mpq_numref(p[i].get()));
    fmpz_set_mpz(fmpq_denref(c), mpq_denref(p[i].get()));
    fmpq_poly_set_coeff_fmpq(out, static_cast<slong>(i), c);
  }
  fmpq_clear(c);
}

// The normal form's last step: the denominator made monic, the numerator scaled alike.
void hb_monic_den(fmpq_poly_t n, fmpq_poly_t d, fmpq_t lc) {
  fmpq_poly_get_coeff_fmpq(lc, d, fmpq_poly_degree(d));
  fmpq_poly_scalar_div_fmpq(n, n, lc);
  fmpq_poly_scalar_div_fmpq(d, d, lc);
}

// --- QxFrac::add -------------------------------------------------------------------------------

void BM_QxFracAdd(benchmark::State& state) {
  const HbQxPair p = hb_qx_pair();
  for (auto _ : state) benchmark::DoNotOptimize(QxFrac::add(p.a, p.b));
}

// a/b + c/d with g = gcd(b, d): (a·(d/g) + c·(b/g)) / (b·(d/g)), then the gcd of the numerator
// with g cancelled.
void BM_QxFracAddFlint(benchmark::State& state) {
  const HbQxPair p = hb_qx_pair();
  fmpq_poly_t an, ad, bn, bd, g, ac, bc, n, d, t, h;
  for (fmpq_poly_struct* x : {an, ad, bn, bd, g, ac, bc, n, d, t, h}) fmpq_poly_init(x);
  fmpq_t lc;
  fmpq_init(lc);
  hb_load(an, p.a.num);
  hb_load(ad, p.a.den);
  hb_load(bn, p.b.num);
  hb_load(bd, p.b.den);
  for (auto _ : state) {
    fmpq_poly_gcd(g, ad, bd);
    fmpq_poly_divides(ac, ad, g);
    fmpq_poly_divides(bc, bd, g);
    fmpq_poly_mul(n, an, bc);
    fmpq_poly_mul(t, bn, ac);
    fmpq_poly_add(n, n, t);
    fmpq_poly_mul(d, ad, bc);
    fmpq_poly_gcd(h, n, g);
    if (fmpq_poly_length(h) > 1) {
      fmpq_poly_divides(n, n, h);
      fmpq_poly_divides(d, d, h);
    }
    hb_monic_den(n, d, lc);
    benchmark::DoNotOptimize(n);
  }
  for (fmpq_poly_struct* x : {an, ad, bn, bd, g, ac, bc, n, d, t, h}) fmpq_poly_clear(x);
  fmpq_clear(lc);
}

// --- QxFrac::mul -------------------------------------------------------------------------------

void BM_QxFracMul(benchmark::State& state) {
  const HbQxPair p = hb_qx_pair();
  // Numerators sharing factors with the other denominator, so that cross-cancellation works.
  const QxFrac a = QxFrac::reduce(qpoly_mul(p.b.den, hb_poly(2)), p.a.den);
  const QxFrac b = QxFrac::reduce(qpoly_mul(p.a.den, hb_poly(2)), p.b.den);
  for (auto _ : state) benchmark::DoNotOptimize(QxFrac::mul(a, b));
}

void BM_QxFracMulFlint(benchmark::State& state) {
  const HbQxPair p = hb_qx_pair();
  const QxFrac a = QxFrac::reduce(qpoly_mul(p.b.den, hb_poly(2)), p.a.den);
  const QxFrac b = QxFrac::reduce(qpoly_mul(p.a.den, hb_poly(2)), p.b.den);
  fmpq_poly_t an, ad, bn, bd, g1, g2, u1, d2, u2, d1, n, d;
  for (fmpq_poly_struct* x : {an, ad, bn, bd, g1, g2, u1, d2, u2, d1, n, d}) fmpq_poly_init(x);
  fmpq_t lc;
  fmpq_init(lc);
  hb_load(an, a.num);
  hb_load(ad, a.den);
  hb_load(bn, b.num);
  hb_load(bd, b.den);
  for (auto _ : state) {
    fmpq_poly_gcd(g1, an, bd);
    fmpq_poly_divides(u1, an, g1);
    fmpq_poly_divides(d2, bd, g1);
    fmpq_poly_gcd(g2, bn, ad);
    fmpq_poly_divides(u2, bn, g2);
    fmpq_poly_divides(d1, ad, g2);
    fmpq_poly_mul(n, u1, u2);
    fmpq_poly_mul(d, d1, d2);
    hb_monic_den(n, d, lc);
    benchmark::DoNotOptimize(n);
  }
  for (fmpq_poly_struct* x : {an, ad, bn, bd, g1, g2, u1, d2, u2, d1, n, d}) fmpq_poly_clear(x);
  fmpq_clear(lc);
}

// --- QxyFrac::reduce ---------------------------------------------------------------------------

// p·c over q·c in Q(n)[k], degree 3 in k with integer coefficients of degree 3 in n (the
// shape of Zeilberger's term ratios).
QxPoly hb_qxpoly(int degk, int degn) {
  QxPoly p;
  for (int i = 0; i <= degk; ++i) p.c.push_back(QxFrac::from_poly(hb_poly(degn)));
  return p;
}

struct HbQxyPair {
  QxPoly num, den;
};

HbQxyPair hb_qxy_pair() {
  const QxPoly c = hb_qxpoly(1, 2);
  return {QxPoly::mul(hb_qxpoly(2, 3), c), QxPoly::mul(hb_qxpoly(2, 3), c)};
}

void BM_QxyFracReduce(benchmark::State& state) {
  const HbQxyPair p = hb_qxy_pair();
  for (auto _ : state) benchmark::DoNotOptimize(QxyFrac::reduce(p.num, p.den));
}

void hb_mpoly_from_qxpoly(fmpz_mpoly_t out, const QxPoly& p, const fmpz_mpoly_ctx_t ctx) {
  const QxPolyIntForm f = qxpoly_int_form(p.c);
  fmpz_mpoly_zero(out, ctx);
  ulong e[2];
  for (std::size_t i = 0; i < f.coeffs.size(); ++i)
    for (std::size_t j = 0; j < f.coeffs[i].size(); ++j) {
      e[0] = i;
      e[1] = j;
      fmpz_t c;
      fmpz_init(c);
      fmpz_set_mpz(c, f.coeffs[i][j].get());
      fmpz_mpoly_set_coeff_fmpz_ui(out, c, e, ctx);
      fmpz_clear(c);
    }
}

void BM_QxyFracReduceFlint(benchmark::State& state) {
  const HbQxyPair p = hb_qxy_pair();
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_ctx_init(ctx, 2, ORD_LEX);
  fmpz_mpoly_t a, b, g, ua, ub;
  for (fmpz_mpoly_struct* x : {a, b, g, ua, ub}) fmpz_mpoly_init(x, ctx);
  hb_mpoly_from_qxpoly(a, p.num, ctx);
  hb_mpoly_from_qxpoly(b, p.den, ctx);
  for (auto _ : state) {
    fmpz_mpoly_gcd(g, a, b, ctx);
    fmpz_mpoly_divides(ua, a, g, ctx);
    fmpz_mpoly_divides(ub, b, g, ctx);
    benchmark::DoNotOptimize(ua);
  }
  for (fmpz_mpoly_struct* x : {a, b, g, ua, ub}) fmpz_mpoly_clear(x, ctx);
  fmpz_mpoly_ctx_clear(ctx);
}

// --- QxyzPoly::gcd -----------------------------------------------------------------------------

// A polynomial of degree `degz` in q^k whose coefficients are polynomials of degree 2 in q^n
// with coefficients of degree 3 in q (integers over 1, as in the q-search's columns).
QxyzPoly hb_zpoly(int degz) {
  QxyzPoly p;
  for (int i = 0; i <= degz; ++i) p.c.push_back(QxyFrac::from_poly(hb_qxpoly(2, 3)));
  return p;
}

struct HbZPair {
  QxyzPoly a, b;
};

HbZPair hb_z_pair() {
  const QxyzPoly c = hb_zpoly(1);
  return {QxyzPoly::mul(hb_zpoly(3), c), QxyzPoly::mul(hb_zpoly(3), c)};
}

void BM_QxyzPolyGcd(benchmark::State& state) {
  const HbZPair p = hb_z_pair();
  for (auto _ : state) benchmark::DoNotOptimize(QxyzPoly::gcd(p.a, p.b));
}

void hb_mpoly_from_zpoly(fmpz_mpoly_t out, const QxyzPoly& p, const fmpz_mpoly_ctx_t ctx) {
  fmpz_mpoly_zero(out, ctx);
  ulong e[3];
  for (std::size_t i = 0; i < p.c.size(); ++i) {
    const QxPoly& y = p.c[i].num;
    for (std::size_t j = 0; j < y.c.size(); ++j) {
      const RatUniPoly& qp = y.c[j].num;
      for (std::size_t l = 0; l < qp.size(); ++l) {
        e[0] = i;
        e[1] = j;
        e[2] = l;
        fmpz_t c;
        fmpz_init(c);
        fmpz_set_mpz(c, mpq_numref(qp[l].get()));
        fmpz_mpoly_set_coeff_fmpz_ui(out, c, e, ctx);
        fmpz_clear(c);
      }
    }
  }
}

void BM_QxyzPolyGcdFlint(benchmark::State& state) {
  const HbZPair p = hb_z_pair();
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_ctx_init(ctx, 3, ORD_LEX);
  fmpz_mpoly_t a, b, g;
  for (fmpz_mpoly_struct* x : {a, b, g}) fmpz_mpoly_init(x, ctx);
  hb_mpoly_from_zpoly(a, p.a, ctx);
  hb_mpoly_from_zpoly(b, p.b, ctx);
  for (auto _ : state) {
    fmpz_mpoly_gcd(g, a, b, ctx);
    benchmark::DoNotOptimize(g);
  }
  for (fmpz_mpoly_struct* x : {a, b, g}) fmpz_mpoly_clear(x, ctx);
  fmpz_mpoly_ctx_clear(ctx);
}

BENCHMARK(BM_QxFracAdd);
BENCHMARK(BM_QxFracAddFlint);
BENCHMARK(BM_QxFracMul);
BENCHMARK(BM_QxFracMulFlint);
BENCHMARK(BM_QxyFracReduce);
BENCHMARK(BM_QxyFracReduceFlint);
BENCHMARK(BM_QxyzPolyGcd);
BENCHMARK(BM_QxyzPolyGcdFlint);

// Prints talvoro / FLINT for each pair after the table.
class HbRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      if (const auto cut = name.find("_mean"); cut != std::string::npos) name.erase(cut);
      times_[name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios talvoro / FLINT (target 1.5):\n");
    for (const char* base : {"BM_QxFracAdd", "BM_QxFracMul", "BM_QxyFracReduce", "BM_QxyzPolyGcd"}) {
      const std::string own = base, raw = std::string(base) + "Flint";
      if (times_.count(own) && times_.count(raw))
        std::printf("  %-18s %.2f\n", base + 3, times_[own] / times_[raw]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  HbRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
