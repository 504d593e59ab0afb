// The kernels of the Risch rational-function code against FLINT called directly on the same
// inputs, printed as ratios after the table (target: within 1.5x):
//
//   squarefree   qpoly_squarefree                vs fmpz_poly_factor_squarefree
//   rt_resultant rothstein_trager_resultant      vs fmpq_mat_charpoly of the matrix of A/D' mod D
//                                                   (the inverse of D' and the matrix included)
//   nf_gcd       nfpoly_gcd (a root sum's gcd)    vs gr_poly_gcd over gr_ctx_init_nf
//   hermite      hermite_reduce_rational          vs the same steps as bare fmpq_poly calls
//   linsolve     solve_linear_system_q            vs fmpq_mat_solve (both from lists of rationals)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/gr.h>
#include <flint/gr_poly.h>

#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/linear_q.hpp"
#include "risch/number_field.hpp"
#include "risch/rational_integrate.hpp"
#include "pair_ratio_reporter.hpp"

namespace talvoro {
namespace {

// Builds inputs for five kernels, times the project's function and a FLINT counterpart on each,
// and prints the ratios. Random cases come from generators with fixed seeds, the number field
// cases from two fixed polynomials. main keeps the case maps alive for the whole run, rkb_register
// adds an ours and a flint benchmark per case and records the two names, and the reporter receives
// that list, so registration has to come before the reporter is built. Where a FLINT benchmark
// converts its input inside the loop, the conversion is part of its time.
RatUniPoly rkb_random(std::mt19937_64& rng, int degree, int bound, bool monic) {
  std::vector<BigRat> c(static_cast<std::size_t>(degree) + 1);
  // Coefficients fall in [-bound, bound]: a bound of 20 gives rng() % 41 - 20. The bound must be
  // positive, as the leading coefficient below also divides by it.
  for (auto& v : c) v = BigRat::from_i64(static_cast<std::int64_t>(rng() % (2 * bound + 1)) - bound);
  // The leading coefficient is 1 or lies in 1..bound, never 0, so the degree is exactly the one
  // asked for.
  c.back() = BigRat::from_i64(monic ? 1 : 1 + static_cast<std::int64_t>(rng() % bound));
  return RatUniPoly(std::move(c));
}

// Multiplies fs[i] to the power powers[i]; powers needs at least as many entries as fs. An empty
// list gives 1.
RatUniPoly rkb_product(const std::vector<RatUniPoly>& fs, const std::vector<std::uint32_t>& powers) {
  RatUniPoly acc = qpoly_one();
  for (std::size_t i = 0; i < fs.size(); ++i) acc = qpoly_mul(acc, qpoly_pow(fs[i], powers[i]));
  return acc;
}

// --- squarefree ---------------------------------------------------------------------------------

std::map<std::string, RatUniPoly> rkb_sqf_cases() {
  std::mt19937_64 rng(1);
  std::map<std::string, RatUniPoly> m;
  // The degree is 3·1 + 4·2 + 3·4 = 23, so the key is only a label. Braced lists are evaluated
  // left to right, which fixes the order of the draws from rng.
  m.emplace("deg30", rkb_product({rkb_random(rng, 3, 20, true), rkb_random(rng, 4, 20, true), rkb_random(rng, 3, 20, true)},
                                 {1, 2, 3 + 1}));
  // Here the degree is 6·1 + 5·3 + 7·4 + 4·5 = 69.
  m.emplace("deg80", rkb_product({rkb_random(rng, 6, 50, true), rkb_random(rng, 5, 50, true), rkb_random(rng, 7, 50, true),
                                  rkb_random(rng, 4, 50, true)},
                                 {1, 3, 4, 5}));
  return m;
}

void BM_OursSquarefree(benchmark::State& st, const RatUniPoly& p) {
  for (auto _ : st) benchmark::DoNotOptimize(qpoly_squarefree(p));
}

void BM_FlintSquarefree(benchmark::State& st, const RatUniPoly& p) {
  fmpz_poly_t z;
  fmpz_poly_init(z);
  const FlintQPoly q = FlintQPoly::from(p);
  // The factors are monic with integer coefficients, so the denominator is 1 and the numerator is
  // the whole polynomial. This conversion is done once, outside the timing.
  fmpq_poly_get_numerator(z, q.get());
  for (auto _ : st) {
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor_squarefree(f, z);
    benchmark::DoNotOptimize(f->num);
    fmpz_poly_factor_clear(f);
  }
  fmpz_poly_clear(z);
}

// --- Rothstein–Trager resultant --------------------------------------------------------------------

struct RkbRt {
  // dp is the derivative of d, stored so that neither side has to spend time on it.
  RatUniPoly a, dp, d;
};

std::map<std::string, RkbRt> rkb_rt_cases() {
  std::mt19937_64 rng(2);
  std::map<std::string, RkbRt> m;
  for (int n : {6, 12, 16}) {
    // Redrawn until D and D' have a constant gcd. A repeated root would leave D' without an
    // inverse modulo D, which the FLINT side needs.
    RatUniPoly d = rkb_random(rng, n, 10, true);
    while (qpoly_degree(qpoly_gcd(d, qpoly_derivative(d))) > 0) d = rkb_random(rng, n, 10, true);
    m.emplace("deg" + std::to_string(n), RkbRt{rkb_random(rng, n - 1, 10, false), qpoly_derivative(d), d});
  }
  return m;
}

void BM_OursResultant(benchmark::State& st, const RkbRt& c) {
  for (auto _ : st) benchmark::DoNotOptimize(rothstein_trager_resultant(c.a, c.dp, c.d));
}

// Builds the matrix of multiplication by A/D' modulo D. Its eigenvalues are the residues
// A(ρ)/D'(ρ) at the roots ρ of D, which are also the roots of the resultant. For A = 1 and D = x²
// - 2 the element is x/4, the columns are (0, 1/4) and (1/2, 0), and the characteristic polynomial
// is t² - 1/8.
void BM_FlintCharpoly(benchmark::State& st, const RkbRt& c) {
  const FlintQPoly a = FlintQPoly::from(c.a), dp = FlintQPoly::from(c.dp), d = FlintQPoly::from(c.d);
  const slong n = d.degree();
  for (auto _ : st) {
    FlintQPoly g, s, t, r, col;
    fmpq_poly_xgcd(g.get(), s.get(), t.get(), dp.get(), d.get());  // s = 1/D' mod D
    fmpq_poly_mul(r.get(), a.get(), s.get());
    fmpq_poly_rem(r.get(), r.get(), d.get());
    fmpq_mat_t m;
    fmpq_mat_init(m, n, n);
    fmpq_poly_set(col.get(), r.get());
    fmpq_t e;
    fmpq_init(e);
    // Column j holds x^j·r mod D. Each is the previous one times x, reduced again, so no power of
    // x is formed; the columns must be built in order.
    for (slong j = 0; j < n; ++j) {
      if (j > 0) {
        fmpq_poly_shift_left(col.get(), col.get(), 1);
        fmpq_poly_rem(col.get(), col.get(), d.get());
      }
      for (slong i = 0; i < n; ++i) {
        // Coefficients above the degree read as 0, so short columns are filled to the bottom.
        fmpq_poly_get_coeff_fmpq(e, col.get(), i);
        fmpq_set(fmpq_mat_entry(m, i, j), e);
      }
    }
    fmpq_poly_t cp;
    fmpq_poly_init(cp);
    fmpq_mat_charpoly(cp, m);
    benchmark::DoNotOptimize(cp->length);
    fmpq_poly_clear(cp);
    fmpq_clear(e);
    fmpq_mat_clear(m);
  }
}

// --- gcd over a number field (the gcd of a root sum) --------------------------------------------

struct RkbNf {
  NfCtx k;
  NfPoly a, b;
};

std::map<std::string, RkbNf> rkb_nf_cases() {
  std::map<std::string, RkbNf> m;
  // D irreducible, A = 1: K = Q(α) for the resultant's irreducible factor, gcd of 1 − α·D' and D.
  for (const auto& [name, d] : {std::pair<std::string, RatUniPoly>{"quintic", RatUniPoly::from_i64s({1, -1, 0, 0, 0, 1})},
                                 std::pair<std::string, RatUniPoly>{"octic", RatUniPoly::from_i64s({3, 1, 0, 2, 0, 0, 0, 0, 1})}}) {
    const RatUniPoly dp = qpoly_derivative(d);
    std::vector<BigRat> rc;
    for (const BigInt& v : rothstein_trager_resultant(qpoly_one(), dp, d)) rc.emplace_back(v);
    // A root α of r is a residue 1/D'(ρ), so 1 - α·D' and D share the root ρ and the gcd is not
    // constant.
    const RatUniPoly r = qpoly_monic(RatUniPoly(std::move(rc)));
    NfCtx k = *nf_ctx_new(r);
    NfPoly a, b;
    // Coefficient i of 1 - α·D' is a polynomial in α: its constant is 1 only for i = 0, and its α
    // part is minus coefficient i of D'. For the quintic x⁵ - x + 1, D' = 5x⁴ - 1 gives 1 + α at i
    // = 0 and -5α at i = 4.
    for (std::int64_t i = 0; i <= qpoly_degree(d); ++i) {
      BigRat neg;
      mpq_neg(neg.get(), qpoly_coeff(dp, i).get());
      a.push_back(nf_reduce(k, RatUniPoly({i == 0 ? BigRat::from_i64(1) : BigRat(), neg})));
      b.push_back(RatUniPoly::constant(qpoly_coeff(d, i)));
    }
    // The loop runs to the degree of D, one above that of D', so a ends in a zero that the trim
    // removes. k is moved only now, after the last nf_reduce that needs it.
    m.emplace(name, RkbNf{std::move(k), nfpoly_trim(a), b});
  }
  return m;
}

void BM_OursNfGcd(benchmark::State& st, const RkbNf& c) {
  for (auto _ : st) benchmark::DoNotOptimize(nfpoly_gcd(c.k, c.a, c.b));
}

// Builds the field and loads both polynomials before the loop, so only the gcd is timed. A status
// other than success aborts the program through GR_MUST_SUCCEED.
void BM_FlintNfGcd(benchmark::State& st, const RkbNf& c) {
  const FlintQPoly m = FlintQPoly::from(c.k.minpoly);
  gr_ctx_t ctx;
  gr_ctx_init_nf(ctx, m.get());
  gr_ptr gen = gr_heap_init(ctx), tmp = gr_heap_init(ctx), el = gr_heap_init(ctx);
  GR_MUST_SUCCEED(gr_gen(gen, ctx));
  auto load = [&](gr_poly_t out, const NfPoly& p) {
    fmpq_t q;
    fmpq_init(q);
    for (std::size_t i = 0; i < p.size(); ++i) {
      // Horner in α over the coordinates.
      GR_MUST_SUCCEED(gr_zero(el, ctx));
      // Coordinates are taken from the highest down: {1, 1} goes 0, 1, α + 1. An empty coefficient
      // skips the loop and stays 0.
      for (std::size_t j = p[i].size(); j-- > 0;) {
        GR_MUST_SUCCEED(gr_mul(el, el, gen, ctx));
        fmpq_set_mpq(q, p[i][j].get());
        GR_MUST_SUCCEED(gr_set_fmpq(tmp, q, ctx));
        GR_MUST_SUCCEED(gr_add(el, el, tmp, ctx));
      }
      GR_MUST_SUCCEED(gr_poly_set_coeff_scalar(out, static_cast<slong>(i), el, ctx));
    }
    fmpq_clear(q);
  };
  gr_poly_t a, b, g;
  gr_poly_init(a, ctx);
  gr_poly_init(b, ctx);
  gr_poly_init(g, ctx);
  load(a, c.a);
  load(b, c.b);
  for (auto _ : st) {
    GR_MUST_SUCCEED(gr_poly_gcd(g, a, b, ctx));
    benchmark::DoNotOptimize(g->length);
  }
  gr_poly_clear(a, ctx);
  gr_poly_clear(b, ctx);
  gr_poly_clear(g, ctx);
  gr_heap_clear(gen, ctx);
  gr_heap_clear(tmp, ctx);
  gr_heap_clear(el, ctx);
  // The context goes last, because clearing the polynomials and elements still uses it.
  gr_ctx_clear(ctx);
}

// --- Hermite reduction ----------------------------------------------------------------------------

struct RkbHermite {
  RatUniPoly a, d;
};

std::map<std::string, RkbHermite> rkb_hermite_cases() {
  std::mt19937_64 rng(3);
  std::map<std::string, RkbHermite> m;
  for (const auto& [name, degs] : {std::pair<std::string, std::vector<int>>{"small", {2, 3}},
                                   std::pair<std::string, std::vector<int>>{"large", {3, 4, 2, 5}}}) {
    std::vector<RatUniPoly> fs;
    std::vector<std::uint32_t> ps;
    // Factor i gets the power i + 1, so small has degree 2·1 + 3·2 = 8 and large 3·1 + 4·2 + 2·3 +
    // 5·4 = 37. The numerator is drawn one degree lower, which keeps the fraction proper.
    for (std::size_t i = 0; i < degs.size(); ++i) {
      fs.push_back(rkb_random(rng, degs[i], 9, true));
      ps.push_back(static_cast<std::uint32_t>(i + 1));
    }
    const RatUniPoly d = rkb_product(fs, ps);
    m.emplace(name, RkbHermite{rkb_random(rng, static_cast<int>(qpoly_degree(d)) - 1, 9, false), d});
  }
  return m;
}

void BM_OursHermite(benchmark::State& st, const RkbHermite& c) {
  // The pool outlives the loop: its construction is not timed, and later iterations work in a pool
  // that earlier ones have used.
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  for (auto _ : st) benchmark::DoNotOptimize(hermite_reduce_rational(c.a, c.d, x, pool));
}

// The same reduction by fmpq_poly calls, without expressions.
void BM_FlintHermite(benchmark::State& st, const RkbHermite& c) {
  const FlintQPoly a0 = FlintQPoly::from(c.a), d = FlintQPoly::from(c.d);
  for (auto _ : st) {
    fmpz_poly_t z;
    fmpz_poly_init(z);
    fmpq_poly_get_numerator(z, d.get());
    fmpz_poly_factor_t fac;
    fmpz_poly_factor_init(fac);
    fmpz_poly_factor_squarefree(fac, z);
    const slong k = fac->num;
    std::vector<FlintQPoly> di(static_cast<std::size_t>(k)), pi(static_cast<std::size_t>(k));
    for (slong i = 0; i < k; ++i) {
      fmpq_poly_set_fmpz_poly(di[i].get(), fac->p + i);
      fmpq_poly_make_monic(di[i].get(), di[i].get());
      fmpq_poly_pow(pi[i].get(), di[i].get(), static_cast<ulong>(fac->exp[i]));
    }
    FlintQPoly cur = a0, g, s, t, q, ai, tmp, v, acc, w, dp, inv, b, bp, t2;
    std::vector<FlintQPoly> parts;
    // Splits A/D into one fraction per factor. With t·q ≡ 1 mod P, the numerator over P is cur·t
    // mod P, and (cur - ai·q)/P is an exact division that leaves the numerator over q. For 1/(x(x
    // + 1)) this gives 1 over x, then -1 over x + 1. The last factor takes what remains, so a
    // single factor needs no pass.
    for (slong i = 0; i + 1 < k; ++i) {
      fmpq_poly_one(q.get());
      for (slong j = i + 1; j < k; ++j) fmpq_poly_mul(q.get(), q.get(), pi[j].get());
      fmpq_poly_xgcd(g.get(), s.get(), t.get(), pi[i].get(), q.get());
      fmpq_poly_mul(tmp.get(), cur.get(), t.get());
      fmpq_poly_rem(ai.get(), tmp.get(), pi[i].get());
      fmpq_poly_mul(tmp.get(), ai.get(), q.get());
      fmpq_poly_sub(tmp.get(), cur.get(), tmp.get());
      fmpq_poly_div(cur.get(), tmp.get(), pi[i].get());
      parts.push_back(ai);
    }
    parts.push_back(cur);
    fmpq_poly_one(v.get());
    for (slong i = 0; i < k; ++i) fmpq_poly_mul(v.get(), v.get(), di[i].get());
    fmpq_poly_zero(acc.get());
    for (slong i = 0; i < k; ++i) {
      FlintQPoly& av = parts[static_cast<std::size_t>(i)];
      fmpq_poly_div(w.get(), v.get(), di[i].get());
      if (fac->exp[i] > 1) {
        fmpq_poly_derivative(dp.get(), di[i].get());
        // d_i is squarefree, so its derivative is invertible modulo d_i; one inverse serves all
        // the powers below.
        fmpq_poly_xgcd(g.get(), inv.get(), t.get(), dp.get(), di[i].get());
        // Each pass lowers the power of V = d_i from j + 1 to j. b = -a/(j·V') mod V makes a -
        // (b'V - j·b·V') divisible by V, and the quotient is the new numerator. For 1/(x² + 1)², b
        // = x/2 and the quotient is 1/2. The passes must go downwards, since each starts from the
        // numerator the last one left.
        for (slong j = fac->exp[i] - 1; j >= 1; --j) {
          fmpq_poly_scalar_div_si(tmp.get(), inv.get(), -j);
          fmpq_poly_mul(b.get(), av.get(), tmp.get());
          fmpq_poly_rem(b.get(), b.get(), di[i].get());
          fmpq_poly_derivative(bp.get(), b.get());
          fmpq_poly_mul(tmp.get(), bp.get(), di[i].get());
          fmpq_poly_mul(t2.get(), b.get(), dp.get());
          fmpq_poly_scalar_mul_si(t2.get(), t2.get(), j);
          fmpq_poly_sub(tmp.get(), tmp.get(), t2.get());
          fmpq_poly_sub(tmp.get(), av.get(), tmp.get());
          fmpq_poly_div(av.get(), tmp.get(), di[i].get());
        }
      }
      // Now a_i stands over d_i alone; multiplying by w = v/d_i brings it to the common
      // denominator v, so the numerators can be added.
      fmpq_poly_mul(tmp.get(), av.get(), w.get());
      fmpq_poly_add(acc.get(), acc.get(), tmp.get());
    }
    benchmark::DoNotOptimize(acc.length());
    fmpz_poly_factor_clear(fac);
    fmpz_poly_clear(z);
  }
}

// --- Linear systems -------------------------------------------------------------------------------

struct RkbSystem {
  QMatrixRows rows;
  std::vector<BigRat> rhs;
};

std::map<std::string, RkbSystem> rkb_system_cases() {
  std::mt19937_64 rng(4);
  std::map<std::string, RkbSystem> m;
  for (int n : {24, 48, 96}) {
    RkbSystem s;
    // Square systems, with numerators from -10 to 10 over denominators 1 to 3 and whole right-hand
    // sides from -5 to 5.
    s.rows.assign(static_cast<std::size_t>(n), std::vector<BigRat>(static_cast<std::size_t>(n)));
    for (auto& r : s.rows)
      for (auto& v : r) v = BigRat::from_i64(static_cast<std::int64_t>(rng() % 21) - 10, 1 + static_cast<std::int64_t>(rng() % 3));
    for (int i = 0; i < n; ++i) s.rhs.push_back(BigRat::from_i64(static_cast<std::int64_t>(rng() % 11) - 5));
    m.emplace("n" + std::to_string(n), std::move(s));
  }
  return m;
}

void BM_OursLinsolve(benchmark::State& st, const RkbSystem& c) {
  for (auto _ : st) benchmark::DoNotOptimize(solve_linear_system_q(c.rows, c.rhs, c.rows.size()));
}

// Both sides start from lists of rationals, so filling the FLINT matrices belongs inside the timed
// loop.
void BM_FlintLinsolve(benchmark::State& st, const RkbSystem& c) {
  const slong n = static_cast<slong>(c.rows.size());
  for (auto _ : st) {
    fmpq_mat_t a, b, x;
    fmpq_mat_init(a, n, n);
    fmpq_mat_init(b, n, 1);
    fmpq_mat_init(x, n, 1);
    for (slong i = 0; i < n; ++i) {
      for (slong j = 0; j < n; ++j) fmpq_set_mpq(fmpq_mat_entry(a, i, j), c.rows[i][j].get());
      fmpq_set_mpq(fmpq_mat_entry(b, i, 0), c.rhs[i].get());
    }
    benchmark::DoNotOptimize(fmpq_mat_solve(x, a, b));
    fmpq_mat_clear(a);
    fmpq_mat_clear(b);
    fmpq_mat_clear(x);
  }
}

// --- Report ---------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>>& rkb_pairs() {
  // Created on first use and shared: rkb_register appends to it and main hands it to the reporter.
  static std::vector<std::pair<std::string, std::string>> p;
  return p;
}

template <class Case>
void rkb_register(const std::string& kernel, const std::map<std::string, Case>& cases,
                  void (*ours)(benchmark::State&, const Case&), void (*flint)(benchmark::State&, const Case&)) {
  for (const auto& [name, c] : cases) {
    // The recorded names must be the registered ones, such as ours/hermite/small, for the reporter
    // to match the results.
    const std::string a = "ours/" + kernel + "/" + name, b = "flint/" + kernel + "/" + name;
    benchmark::RegisterBenchmark(a.c_str(), ours, c);
    benchmark::RegisterBenchmark(b.c_str(), flint, c);
    rkb_pairs().emplace_back(a, b);
  }
}

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  using namespace talvoro;
  static const auto sqf = rkb_sqf_cases();
  static const auto rt = rkb_rt_cases();
  static const auto nf = rkb_nf_cases();
  static const auto her = rkb_hermite_cases();
  static const auto sys = rkb_system_cases();
  rkb_register<RatUniPoly>("squarefree", sqf, BM_OursSquarefree, BM_FlintSquarefree);
  rkb_register<RkbRt>("rt_resultant", rt, BM_OursResultant, BM_FlintCharpoly);
  rkb_register<RkbNf>("nf_gcd", nf, BM_OursNfGcd, BM_FlintNfGcd);
  rkb_register<RkbHermite>("hermite", her, BM_OursHermite, BM_FlintHermite);
  rkb_register<RkbSystem>("linsolve", sys, BM_OursLinsolve, BM_FlintLinsolve);
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(rkb_pairs(), 28);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
