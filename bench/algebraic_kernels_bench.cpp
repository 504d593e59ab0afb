// The residue-field towers of the algebraic integrator against the same results computed the
// classical way with FLINT called directly, printed as ratios after the table (target: within
// 1.5x):
//
//   primitive_element     ours (one rational solve for μ, t and y)
//                         vs μ(Z) = Res_t(m(t), (Z − k·t)² − e(t)) by fmpq_poly_resultant at
//                            2n + 1 points and interpolation, then t as the root of
//                            gcd(m(T), (θ − k·T)² − e(T)) over Q(θ) by nf_elem arithmetic and
//                            y = θ − k·t
//   galois_closure_tower  ours (two primitive elements, compositions, three exact checks)
//                         vs the quartic as above, then the octic of Q(θ)(sqrt N) the same way
//                            over Q(θ), w = θ(θ₈) by a gcd over Q(θ₈), t₈ and y₈ by Horner in
//                            nf_elem and y′₈ = z/y₈ by nf_elem_inv
// The k of each tower is the one our routine chose (found once before timing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "algebraic/alg_tower.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/nf_flint.hpp"
#include "pair_ratio_reporter.hpp"

namespace talvoro {
namespace {

using detail::NfElemF;
using detail::NfFlintField;
using detail::NfPolyF;

RatUniPoly akb_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }

// μ(Z) = Res_t(m(t), (Z − k·t)² − e(t)) for monic integral m and integral e: the values at
// Z = 0 … 2n are resultants of univariate polynomials in t, μ their interpolant.
FlintQPoly akb_minpoly_by_resultants(const FlintQPoly& m, const FlintQPoly& e, std::int64_t k) {
  const slong n = 2 * m.degree();
  fmpz* xs = _fmpz_vec_init(n + 1);
  fmpz* ys = _fmpz_vec_init(n + 1);
  FlintQPoly b;
  fmpq_t r;
  fmpq_init(r);
  for (slong z = 0; z <= n; ++z) {
    // (z − k·t)² − e(t) = k²·t² − 2kz·t + z² − e(t)
    fmpq_poly_neg(b.get(), e.get());
    FlintQPoly quad;
    fmpq_poly_set_coeff_si(quad.get(), 2, k * k);
    fmpq_poly_set_coeff_si(quad.get(), 1, -2 * k * z);
    fmpq_poly_set_coeff_si(quad.get(), 0, z * z);
    fmpq_poly_add(b.get(), b.get(), quad.get());
    fmpq_poly_resultant(r, m.get(), b.get());
    fmpz_set_si(xs + z, z);
    fmpz_set(ys + z, fmpq_numref(r));
  }
  fmpz_poly_t mu;
  fmpz_poly_init(mu);
  fmpz_poly_interpolate_fmpz_vec(mu, xs, ys, n + 1);
  FlintQPoly out;
  fmpq_poly_set_fmpz_poly(out.get(), mu);
  fmpz_poly_clear(mu);
  fmpq_clear(r);
  _fmpz_vec_clear(xs, n + 1);
  _fmpz_vec_clear(ys, n + 1);
  return out;
}

void akb_trim(NfPolyF& p) {
  while (!p.empty() && p.back().is_zero()) p.pop_back();
}

// a mod b over the number field (b with a non-zero leading coefficient).
NfPolyF akb_rem(NfPolyF a, const NfPolyF& b) {
  akb_trim(a);
  const std::size_t db = b.size() - 1;
  NfElemF q(b[0].field()), t(b[0].field());
  while (a.size() > db) {
    nf_elem_div(q.get(), a.back().get(), b.back().get(), q.nf());
    const std::size_t shift = a.size() - 1 - db;
    for (std::size_t i = 0; i <= db; ++i) {
      nf_elem_mul(t.get(), q.get(), b[i].get(), t.nf());
      nf_elem_sub(a[i + shift].get(), a[i + shift].get(), t.get(), t.nf());
    }
    a.pop_back();
    akb_trim(a);
  }
  return a;
}

// The root of gcd(A, B) over the field when it is linear: Euclid down to degree 1, then −b0/b1.
NfElemF akb_linear_root(NfPolyF A, NfPolyF B) {
  akb_trim(B);
  while (B.size() > 2) {
    NfPolyF r = akb_rem(A, B);
    A = std::move(B);
    B = std::move(r);
  }
  NfElemF root(B[0].field());
  nf_elem_div(root.get(), B[0].get(), B[1].get(), root.nf());
  nf_elem_neg(root.get(), root.get(), root.nf());
  return root;
}

NfPolyF akb_constants(const NfFlintField& K, const RatUniPoly& p) {
  NfPolyF out;
  for (const BigRat& c : p) out.push_back(detail::nf_load(K, RatUniPoly::constant(c)));
  return out;
}

// (θ − k·T)² − e(T) over the field of θ.
NfPolyF akb_shifted_square(const NfFlintField& K, const RatUniPoly& e, std::int64_t k) {
  NfElemF theta(K), sq(K);
  nf_elem_gen(theta.get(), K.get());
  NfPolyF out = akb_constants(K, qpoly_scale(e, BigRat::from_i64(-1)));
  while (out.size() < 3) out.emplace_back(K);
  nf_elem_mul(sq.get(), theta.get(), theta.get(), K.get());
  nf_elem_add(out[0].get(), out[0].get(), sq.get(), K.get());
  NfElemF lin(K);
  nf_elem_scalar_mul_si(lin.get(), theta.get(), -2 * k, K.get());
  nf_elem_add(out[1].get(), out[1].get(), lin.get(), K.get());
  NfElemF kk = detail::nf_elem_from_i64(K, k * k);
  nf_elem_add(out[2].get(), out[2].get(), kk.get(), K.get());
  return out;
}

struct AkbPrimitive {
  FlintQPoly mu;
  std::unique_ptr<NfFlintField> K;
  std::unique_ptr<NfElemF> t, y;
};

AkbPrimitive akb_classical_primitive(const RatUniPoly& m, const RatUniPoly& e, std::int64_t k) {
  AkbPrimitive out;
  out.mu = akb_minpoly_by_resultants(FlintQPoly::from(m), FlintQPoly::from(e), k);
  out.K = std::make_unique<NfFlintField>(out.mu.to_rat_uni_poly());
  const NfFlintField& K = *out.K;
  out.t = std::make_unique<NfElemF>(akb_linear_root(akb_constants(K, m), akb_shifted_square(K, e, k)));
  NfElemF theta(K);
  nf_elem_gen(theta.get(), K.get());
  out.y = std::make_unique<NfElemF>(K);
  NfElemF kt(K);
  nf_elem_scalar_mul_si(kt.get(), out.t->get(), k, K.get());
  nf_elem_sub(out.y->get(), theta.get(), kt.get(), K.get());
  return out;
}

// p(a) by Horner in the field of a.
NfElemF akb_horner(const RatUniPoly& p, const NfElemF& a) {
  NfElemF acc(a.field()), c(a.field());
  for (std::size_t i = p.size(); i-- > 0;) {
    nf_elem_mul(acc.get(), acc.get(), a.get(), acc.nf());
    c = detail::nf_load(a.field(), RatUniPoly::constant(p[i]));
    nf_elem_add(acc.get(), acc.get(), c.get(), acc.nf());
  }
  return acc;
}

struct AkbClosure {
  RatUniPoly mu8;
  std::unique_ptr<NfFlintField> K8;
  std::unique_ptr<NfElemF> t8, y8, yc8;
};

AkbClosure akb_classical_closure(const RatUniPoly& m, const RatUniPoly& e, std::int64_t k1, std::int64_t k2,
                                 const BigRat& N) {
  AkbPrimitive p4 = akb_classical_primitive(m, e, k1);
  const RatUniPoly mu4 = p4.mu.to_rat_uni_poly();
  const RatUniPoly T = detail::nf_unload(*p4.t), Y = detail::nf_unload(*p4.y);
  AkbClosure out;
  out.mu8 = akb_minpoly_by_resultants(p4.mu, FlintQPoly::from(RatUniPoly::constant(N)), k2).to_rat_uni_poly();
  out.K8 = std::make_unique<NfFlintField>(out.mu8);
  const NfFlintField& K8 = *out.K8;
  const NfElemF w = akb_linear_root(akb_constants(K8, mu4), akb_shifted_square(K8, RatUniPoly::constant(N), k2));
  out.t8 = std::make_unique<NfElemF>(akb_horner(T, w));
  out.y8 = std::make_unique<NfElemF>(akb_horner(Y, w));
  NfElemF theta(K8), z(K8), kw(K8), inv(K8);
  nf_elem_gen(theta.get(), K8.get());
  nf_elem_scalar_mul_si(kw.get(), w.get(), k2, K8.get());
  nf_elem_sub(z.get(), theta.get(), kw.get(), K8.get());
  nf_elem_inv(inv.get(), out.y8->get(), K8.get());
  out.yc8 = std::make_unique<NfElemF>(K8);
  nf_elem_mul(out.yc8->get(), z.get(), inv.get(), K8.get());
  return out;
}

// The k our routine chose: Z − y(θ) = k·t(θ).
std::int64_t akb_k(const PrimitiveElement& p) {
  const RatUniPoly r = qpoly_sub(RatUniPoly::x(), p.y_of_theta);
  for (std::int64_t k = 0; k <= 8; ++k)
    if (qpoly_eq(r, qpoly_scale(p.t_of_theta, BigRat::from_i64(k)))) return k;
  std::fprintf(stderr, "no k found\n");
  std::abort();
}

struct AkbTower {
  RatUniPoly m, e;
  std::int64_t k1 = 0, k2 = 0;
  BigRat N;
};

std::map<std::string, AkbTower> akb_primitive_cases() {
  std::map<std::string, AkbTower> out;
  const std::vector<std::pair<std::string, std::pair<RatUniPoly, RatUniPoly>>> list = {
      {"t2-2,y2=3", {akb_q({-2, 0, 1}), akb_q({3})}},
      {"t2-5,y2=2+t", {akb_q({-5, 0, 1}), akb_q({2, 1})}},
      {"t2-7,y2=-1+3t", {akb_q({-7, 0, 1}), akb_q({-1, 3})}},
      {"t3-2,y2=1+t", {akb_q({-2, 0, 0, 1}), akb_q({1, 1})}},
      {"t4+t+1,y2=t", {akb_q({1, 1, 0, 0, 1}), akb_q({0, 1})}},
  };
  for (const auto& [name, me] : list) {
    AkbTower c{me.first, me.second};
    c.k1 = akb_k(*primitive_element(c.m, c.e));
    // Check once that both sides agree.
    AkbPrimitive p = akb_classical_primitive(c.m, c.e, c.k1);
    auto ours = primitive_element(c.m, c.e);
    if (!qpoly_eq(p.mu.to_rat_uni_poly(), ours->minpoly) || !qpoly_eq(detail::nf_unload(*p.t), ours->t_of_theta)) {
      std::fprintf(stderr, "mismatch on %s\n", name.c_str());
      std::abort();
    }
    out.emplace(name, std::move(c));
  }
  return out;
}

std::map<std::string, AkbTower> akb_closure_cases() {
  std::map<std::string, AkbTower> out;
  const std::vector<std::pair<std::string, std::pair<std::int64_t, std::vector<std::int64_t>>>> list = {
      {"t2-2,y2=t", {2, {0, 1}}}, {"t2-3,y2=1+t", {3, {1, 1}}}, {"t2-5,y2=1+2t", {5, {1, 2}}}};
  for (const auto& [name, de] : list) {
    AkbTower c;
    c.m = RatUniPoly({BigRat::from_i64(-de.first), BigRat(), BigRat::from_i64(1)});
    c.e = RatUniPoly({BigRat::from_i64(de.second[0]), BigRat::from_i64(de.second[1])});
    const BigRat e0 = c.e[0], e1 = c.e[1], D = BigRat::from_i64(de.first);
    c.N = e0 * e0 - D * e1 * e1;
    auto p4 = primitive_element(c.m, c.e);
    c.k1 = akb_k(*p4);
    c.k2 = akb_k(*primitive_element(p4->minpoly, RatUniPoly::constant(c.N)));
    auto ours = galois_closure_tower(c.m, c.e);
    AkbClosure cl = akb_classical_closure(c.m, c.e, c.k1, c.k2, c.N);
    if (!ours || !qpoly_eq(cl.mu8, ours->minpoly) || !qpoly_eq(detail::nf_unload(*cl.t8), ours->t_of_theta) ||
        !qpoly_eq(detail::nf_unload(*cl.yc8), ours->y_conjugate_of_theta)) {
      std::fprintf(stderr, "closure mismatch on %s\n", name.c_str());
      std::abort();
    }
    out.emplace(name, std::move(c));
  }
  return out;
}

void BM_OursPrimitive(benchmark::State& st, const AkbTower& c) {
  for (auto _ : st) benchmark::DoNotOptimize(primitive_element(c.m, c.e));
}

void BM_FlintPrimitive(benchmark::State& st, const AkbTower& c) {
  for (auto _ : st) {
    AkbPrimitive p = akb_classical_primitive(c.m, c.e, c.k1);
    RatUniPoly mu = p.mu.to_rat_uni_poly(), t = detail::nf_unload(*p.t), y = detail::nf_unload(*p.y);
    benchmark::DoNotOptimize(mu);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(y);
  }
}

void BM_OursClosure(benchmark::State& st, const AkbTower& c) {
  for (auto _ : st) benchmark::DoNotOptimize(galois_closure_tower(c.m, c.e));
}

void BM_FlintClosure(benchmark::State& st, const AkbTower& c) {
  for (auto _ : st) {
    AkbClosure cl = akb_classical_closure(c.m, c.e, c.k1, c.k2, c.N);
    RatUniPoly t = detail::nf_unload(*cl.t8), y = detail::nf_unload(*cl.y8), yc = detail::nf_unload(*cl.yc8);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(yc);
  }
}

std::vector<std::pair<std::string, std::string>>& akb_pairs() {
  static std::vector<std::pair<std::string, std::string>> p;
  return p;
}

void akb_register(const std::string& kernel, const std::map<std::string, AkbTower>& cases,
                  void (*ours)(benchmark::State&, const AkbTower&), void (*flint)(benchmark::State&, const AkbTower&)) {
  for (const auto& [name, c] : cases) {
    const std::string a = "ours/" + kernel + "/" + name, b = "flint/" + kernel + "/" + name;
    benchmark::RegisterBenchmark(a.c_str(), ours, c);
    benchmark::RegisterBenchmark(b.c_str(), flint, c);
    akb_pairs().emplace_back(a, b);
  }
}

}  // namespace
}  // namespace talvoro

int main(int argc, char** argv) {
  using namespace talvoro;
  static const auto prim = akb_primitive_cases();
  static const auto clos = akb_closure_cases();
  akb_register("primitive_element", prim, BM_OursPrimitive, BM_FlintPrimitive);
  akb_register("galois_closure_tower", clos, BM_OursClosure, BM_FlintClosure);
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(akb_pairs(), 36);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
