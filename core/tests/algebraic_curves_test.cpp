// Curves, integral bases and residue fields of the algebraic integrator: integral bases and
// Hermite reduction on y^n = f, the residue-field towers (checked in qqbar and against
// resultants), the truncated series reciprocal (against fmpq_poly_inv_series), the input of
// Trager's criterion, and the texts of the product error.
#include <gtest/gtest.h>

#include <numeric>

#include <flint/fmpq_poly.h>
#include <flint/qqbar.h>

#include "algebraic/alg_tower.hpp"
#include "algebraic/genus_zero.hpp"
#include "algebraic/integral_basis.hpp"
#include "algebraic/vanhoeij.hpp"
#include "flint/flint_mpoly.hpp"
#include "kernel/display.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/rational_integrate.hpp"
#include "risch/field_poly.hpp"
#include "sum/product.hpp"

namespace talvoro::algebraic_curves_test {

namespace {

RatUniPoly cq(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
BigRat cr(std::int64_t p, std::int64_t q = 1) { return BigRat::from_i64(p, q); }
RatUniPoly cqv(const std::vector<std::int64_t>& c) {
  std::vector<BigRat> out;
  for (std::int64_t v : c) out.push_back(BigRat::from_i64(v));
  return qpoly_trim(RatUniPoly(std::move(out)));
}
RatFn crf(std::initializer_list<std::int64_t> n, std::initializer_list<std::int64_t> d) { return ratfn_new(cq(n), cq(d)); }

// The squarefree parts of f all have degree ≥ 1 at the listed multiplicities: p^m | f exactly.
bool divides_poly(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_is_zero(qpoly_rem(b, a)); }

// The element y^i/d of the field of y^n = f is integral exactly when d^(n/g) divides f^(i/g),
// g = gcd(i, n): its characteristic polynomial is (Z^(n/g) − f^(i/g)/d^(n/g))^g.
bool monomial_integral(std::uint64_t n, const RatUniPoly& f, std::uint64_t i, const RatUniPoly& d) {
  const std::uint64_t g = std::gcd(n, i == 0 ? n : i);
  return divides_poly(qpoly_pow(d, static_cast<std::uint32_t>(n / g)), qpoly_pow(f, static_cast<std::uint32_t>(i / g)));
}

// An owned vector of qqbar numbers.
class QqbarVec {
 public:
  explicit QqbarVec(slong n) : n_(n), v_(_qqbar_vec_init(n)) {}
  ~QqbarVec() { _qqbar_vec_clear(v_, n_); }
  QqbarVec(const QqbarVec&) = delete;
  QqbarVec& operator=(const QqbarVec&) = delete;
  qqbar_ptr operator[](slong i) { return v_ + i; }

 private:
  slong n_;
  qqbar_ptr v_;
};

// The value of a polynomial in θ at the algebraic number z.
void qqbar_at(qqbar_ptr out, const RatUniPoly& p, qqbar_srcptr z) {
  const FlintQPoly f = FlintQPoly::from(p);
  qqbar_evaluate_fmpq_poly(out, f.get(), z);
}

bool qqbar_is_root(const RatUniPoly& mu, qqbar_srcptr z) {
  QqbarVec v(1);
  qqbar_at(v[0], mu, z);
  return qqbar_is_zero(v[0]);
}

// For every root θ of μ: t(θ)² = D, y(θ)² = e0 + e1·t(θ), and every automorphism image is a
// root of μ again.
void check_tower_in_qqbar(const RatUniPoly& mu, const RatUniPoly& T, const RatUniPoly& Y, const BigRat& D,
                          const BigRat& e0, const BigRat& e1, const std::vector<RatUniPoly>& images) {
  const slong d = qpoly_degree(mu);
  QqbarVec roots(d), tmp(4);
  const FlintQPoly fm = FlintQPoly::from(mu);
  qqbar_roots_fmpq_poly(roots[0], fm.get(), 0);
  for (slong i = 0; i < d; ++i) {
    qqbar_at(tmp[0], qpoly_sub(qpoly_mul(T, T), RatUniPoly::constant(D)), roots[i]);
    EXPECT_TRUE(qqbar_is_zero(tmp[0]));
    qqbar_at(tmp[1], qpoly_sub(qpoly_mul(Y, Y), qpoly_add(RatUniPoly::constant(e0), qpoly_scale(T, e1))), roots[i]);
    EXPECT_TRUE(qqbar_is_zero(tmp[1]));
    for (const RatUniPoly& g : images) {
      qqbar_at(tmp[2], g, roots[i]);
      EXPECT_TRUE(qqbar_is_root(mu, tmp[2]));
    }
  }
}

// Res_t(m(t), (Z − k·t)² − e(t)) in Z, made monic (m monic with integer coefficients).
RatUniPoly tower_resultant(const std::vector<std::int64_t>& m, const std::vector<std::int64_t>& e, std::int64_t k) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(2);
  FlintMPoly A(ctx), B(ctx);
  auto put = [&](FlintMPoly& p, std::int64_t c, std::uint64_t et, std::uint64_t ez) {
    if (c == 0) return;
    ulong exp[2] = {et, ez};
    FlintInt old;
    fmpz_mpoly_get_coeff_fmpz_ui(old.get(), p.get(), exp, ctx.get());
    fmpz_add_si(old.get(), old.get(), c);
    fmpz_mpoly_set_coeff_fmpz_ui(p.get(), old.get(), exp, ctx.get());
  };
  std::uint64_t i = 0;
  for (std::int64_t c : m) put(A, c, i++, 0);
  put(B, 1, 0, 2);
  put(B, -2 * k, 1, 1);
  put(B, k * k, 2, 0);
  i = 0;
  for (std::int64_t c : e) put(B, -c, i++, 0);
  auto R = FlintMPoly::resultant(A, B, 0);
  EXPECT_TRUE(R);
  auto terms = R->terms();
  std::vector<BigRat> coeffs;
  for (const auto& [ev, c] : *terms) {
    const std::uint64_t ez = ev.size() > 1 ? ev[1] : 0;
    EXPECT_TRUE(ev.empty() || ev[0] == 0);
    if (coeffs.size() <= ez) coeffs.resize(ez + 1);
    coeffs[ez] = BigRat(c);
  }
  return qpoly_monic(RatUniPoly(std::move(coeffs)));
}

// The k of θ = y + k·t: Z − y(θ) = k·t(θ).
std::int64_t tower_k(const PrimitiveElement& p) {
  const RatUniPoly r = qpoly_sub(RatUniPoly::x(), p.y_of_theta);
  for (std::int64_t k = 0; k <= 8; ++k)
    if (qpoly_eq(r, qpoly_scale(p.t_of_theta, cr(k)))) return k;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- integral bases

TEST(AlgebraicCurves, IntegralBases) {
  struct Row {
    std::uint64_t n;
    RatUniPoly f;
    std::vector<RatUniPoly> parts;
    std::vector<RatUniPoly> dens;  // d_0 … d_(n−1)
  };
  const std::vector<Row> rows = {
      {2, cq({0, -1, 0, 1}), {cq({0, -1, 0, 1})}, {cq({1}), cq({1})}},
      {2, cq({0, 0, 0, 1}), {cq({1}), cq({1}), cq({0, 1})}, {cq({1}), cq({0, 1})}},
      {2, cq({0, 0, 1, 1}), {cq({1, 1}), cq({0, 1})}, {cq({1}), cq({0, 1})}},
      {3, cq({0, 0, 1}), {cq({1}), cq({0, 1})}, {cq({1}), cq({1}), cq({0, 1})}},
      {2, cq({0, 0, 2}), {cq({2}), cq({0, 1})}, {cq({1}), cq({0, 1})}},
      {3, cq({5}), {}, {cq({1}), cq({1}), cq({1})}},
      {4, cq({0, 0, 0, 1, 0, -2, 0, 1}), {}, {}},  // x³(x² − 1)²
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(qpoly_degree(r.f) * 10 + static_cast<std::int64_t>(r.n));
    if (!r.parts.empty() || qpoly_degree(r.f) < 1) {
      const std::vector<RatUniPoly> parts = squarefree_parts(r.f);
      ASSERT_EQ(parts.size(), r.parts.size());
      for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(qpoly_eq(parts[i], r.parts[i])) << i;
    }
    auto basis = integral_basis(r.n, r.f);
    ASSERT_TRUE(basis);
    ASSERT_EQ(basis->size(), r.n);
    for (std::uint64_t i = 0; i < r.n; ++i) {
      const RatFnPoly& w = (*basis)[i];
      ASSERT_EQ(w.size(), i + 1);
      EXPECT_TRUE(qpoly_eq(w[i].num, cq({1})));
      const RatUniPoly& d = w[i].den;
      if (!r.dens.empty()) {
        EXPECT_TRUE(qpoly_eq(d, r.dens[i])) << i;
      }
      // Integral, and no larger denominator over an irreducible factor of f is.
      EXPECT_TRUE(monomial_integral(r.n, r.f, i, d)) << i;
      for (const RatUniPoly& p : qpoly_irreducible_factors(qpoly_trim(r.f)).value_or(std::vector<RatUniPoly>{}))
        if (qpoly_degree(p) >= 1) {
          EXPECT_FALSE(monomial_integral(r.n, r.f, i, qpoly_mul(d, p))) << i;
        }
    }
  }
  EXPECT_FALSE(integral_basis(1, cq({0, 1})));
  EXPECT_FALSE(integral_basis(0, cq({0, 1})));
  // The exact test itself: y/x is integral on y² = x³, y/x² is not.
  const std::vector<RatUniPoly> curve = {cq({0, 0, 0, -1}), cq({}), cq({1})};
  EXPECT_TRUE(is_integral_element(curve, RatFnPoly{ratfn_from_i64(0), crf({1}, {0, 1})}));
  EXPECT_FALSE(is_integral_element(curve, RatFnPoly{ratfn_from_i64(0), crf({1}, {0, 0, 1})}));
  // The trace of a + b·y on y² = f is 2a.
  const AlgFnField field = algfn_field_new(2, cq({1, 0, 0, 1}));
  EXPECT_EQ(algfn_trace(field, RatFnPoly{crf({3, 1}, {2}), crf({1}, {0, 1})}), crf({3, 1}, {1}));
}

TEST(AlgebraicCurves, HermiteReduction) {
  // y/x² on y² = x³ + 1: one step, G = −y/x, R = 3x·y/(2(x³ + 1)).
  const RatUniPoly f = cq({1, 0, 0, 1});
  auto h = hermite_reduce_curve(2, f, RatFnPoly{ratfn_from_i64(0), crf({1}, {0, 0, 1})});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->g[0], ratfn_from_i64(0));
  EXPECT_EQ(h->g[1], crf({-1}, {0, 1}));
  EXPECT_EQ(h->r[1], crf({0, 3}, {2, 0, 0, 2}));
  // Squarefree denominators already: nothing to do.
  const RatFnPoly simple{crf({1}, {1, 1}), crf({2}, {-1, 0, 1})};
  auto s = hermite_reduce_curve(2, f, simple);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->g, (RatFnPoly{ratfn_from_i64(0), ratfn_from_i64(0)}));
  EXPECT_EQ(s->r, simple);
  EXPECT_FALSE(hermite_reduce_curve(1, f, simple));
  // A triple pole in the rational component, double poles in the others, and a cube root:
  // dG/dx + R = I in the field, every denominator of R squarefree.
  struct Case {
    std::uint64_t n;
    RatUniPoly f;
    RatFnPoly I;
  };
  const std::vector<Case> cases = {
      {2, cq({1, 0, 0, 1}), {crf({1, 2}, {0, 0, 0, 1, 1}), crf({3}, {4, -4, 1})}},
      {2, cq({-1, 0, 1, 0, 1}), {ratfn_from_i64(0), crf({1, 1}, {4, 0, -4, 0, 1})}},
      {3, cq({1, 0, 1}), {ratfn_from_i64(0), crf({1}, {0, 0, 1}), crf({2, 1}, {1, 2, 1})}},
  };
  for (const Case& c : cases) {
    auto r = hermite_reduce_curve(c.n, c.f, c.I);
    ASSERT_TRUE(r) << c.n;
    const AlgFnField F = algfn_field_new(c.n, c.f);
    EXPECT_TRUE(algfn_eq(F, algfn_add(F, algfn_derivative(F, r->g), r->r), c.I));
    for (const RatFn& x : r->r)
      EXPECT_LT(qpoly_degree(qpoly_gcd(x.den, qpoly_derivative(x.den))), 1);
  }
  EXPECT_TRUE(qpoly_eq(curve_qpoly_rem(cq({1, 2, 3}), cq({})), cq({1, 2, 3})));
  EXPECT_TRUE(qpoly_eq(curve_qpoly_rem(cq({1, 2, 3}), cq({0, 1})), cq({1})));
}

// ---------------------------------------------------------------- residue field towers

TEST(AlgebraicCurves, QuadraticSquareRootsAndSolves) {
  auto a = quad_sqrt(cr(3), cr(2), cr(2));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::pair{cr(1), cr(1)}));
  EXPECT_EQ(*quad_sqrt(cr(8), cr(0), cr(2)), (std::pair{cr(0), cr(2)}));
  EXPECT_EQ(*quad_sqrt(cr(0), cr(0), cr(5)), (std::pair{cr(0), cr(0)}));
  EXPECT_FALSE(quad_sqrt(cr(3), cr(0), cr(0)));
  EXPECT_FALSE(solve_linear_system({{cr(1), cr(2)}, {cr(1), cr(2)}}, {cr(1), cr(1)}));
  EXPECT_EQ(*solve_linear_system({{cr(1), cr(0)}, {cr(1), cr(2)}}, {cr(3), cr(4)}), (std::vector<BigRat>{cr(1), cr(2)}));
  EXPECT_TRUE(qpoly_eq(compose_mod(cq({1, 0, 1}), cq({0, 1, 1}), cq({-2, 0, 1})), cq({7, 4})));
  EXPECT_EQ(flatten_tower_element(TowerElement{cq({1, 2, 9}), cq({3})}, 2), (std::vector<BigRat>{cr(1), cr(2), cr(3), cr(0)}));
  EXPECT_TRUE(qpoly_eq(conjugate_radicand(cr(2), cr(3), cq({0, 1}), -1), cq({2, -3})));
}

TEST(AlgebraicCurves, PrimitiveElements) {
  auto p = primitive_element(cq({-2, 0, 1}), cq({0, 1}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(qpoly_eq(p->minpoly, cq({-2, 0, 0, 0, 1})));
  EXPECT_TRUE(qpoly_eq(p->t_of_theta, cq({0, 0, 1})));
  EXPECT_TRUE(qpoly_eq(p->y_of_theta, cq({0, 1})));
  auto p3 = primitive_element(cq({-2, 0, 1}), cq({3}));
  ASSERT_TRUE(p3);
  EXPECT_TRUE(qpoly_eq(p3->minpoly, cq({1, 0, -10, 0, 1})));
  EXPECT_TRUE(qpoly_eq(p3->t_of_theta, qpoly_scale(cq({0, -9, 0, 1}), cr(1, 2))));
  EXPECT_TRUE(qpoly_eq(p3->y_of_theta, qpoly_scale(cq({0, 11, 0, -1}), cr(1, 2))));
  EXPECT_FALSE(primitive_element(cq({1, 1}), cq({0, 1})));
  EXPECT_FALSE(primitive_element(cq({}), cq({0, 1})));
  // Against the resultant Res_t(m, (Z − k·t)² − e), over bases of degree 2 and 3.
  const std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> towers = {
      {{-2, 0, 1}, {0, 1}}, {{-2, 0, 1}, {3}}, {{-3, 0, 1}, {1, 2}}, {{-5, 0, 1}, {2, 1}},
      {{-2, 0, 0, 1}, {1, 1}}, {{1, 1, 0, 1}, {0, 0, 1}}, {{-7, 0, 1}, {-1, 3}},
  };
  for (const auto& [m, e] : towers) {
    auto pe = primitive_element(cqv(m), cqv(e));
    ASSERT_TRUE(pe);
    const std::int64_t k = tower_k(*pe);
    ASSERT_GE(k, 0);
    EXPECT_TRUE(qpoly_eq(pe->minpoly, tower_resultant(m, e, k))) << k;
  }
}

TEST(AlgebraicCurves, GaloisTowers) {
  const RatUniPoly m = cq({-2, 0, 1});
  auto g3 = galois_quartic_tower(m, cq({3}));
  ASSERT_TRUE(g3);
  const std::vector<RatUniPoly> want3 = {cq({0, 1}), cq({0, -10, 0, 1}), cq({0, 10, 0, -1}), cq({0, -1})};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(qpoly_eq(g3->automorphisms[i], want3[i])) << i;
  check_tower_in_qqbar(g3->minpoly, g3->t_of_theta, g3->y_of_theta, cr(2), cr(3), cr(0),
                       {g3->automorphisms.begin(), g3->automorphisms.end()});
  // The cyclic quartic Q(sqrt(2 + sqrt 2)).
  auto gc = galois_quartic_tower(m, cq({2, 1}));
  ASSERT_TRUE(gc);
  EXPECT_TRUE(qpoly_eq(gc->minpoly, cq({2, 0, -4, 0, 1})));
  EXPECT_TRUE(qpoly_eq(gc->t_of_theta, cq({-2, 0, 1})));
  const std::vector<RatUniPoly> wantc = {cq({0, 1}), cq({0, -1}), cq({0, 3, 0, -1}), cq({0, -3, 0, 1})};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(qpoly_eq(gc->automorphisms[i], wantc[i])) << i;
  check_tower_in_qqbar(gc->minpoly, gc->t_of_theta, gc->y_of_theta, cr(2), cr(2), cr(1),
                       {gc->automorphisms.begin(), gc->automorphisms.end()});
  // Q(2^(1/4)) is not Galois; its closure has degree 8.
  EXPECT_FALSE(galois_quartic_tower(m, cq({0, 1})));
  auto cl = galois_closure_tower(m, cq({0, 1}));
  ASSERT_TRUE(cl);
  EXPECT_TRUE(qpoly_eq(cl->minpoly, cq({4, 0, 80, 0, 20, 0, 8, 0, 1})));
  check_tower_in_qqbar(cl->minpoly, cl->t_of_theta, cl->y_of_theta, cr(2), cr(0), cr(1), {});
  check_tower_in_qqbar(cl->minpoly, cl->t_of_theta, cl->y_conjugate_of_theta, cr(2), cr(0), cr(-1), {});
  // A base that is no t² − D, and N = 0, give nothing.
  EXPECT_FALSE(galois_quartic_tower(cq({-2, 1, 1}), cq({3})));
  EXPECT_FALSE(galois_quartic_tower(cq({-4, 0, 1}), cq({2, 1})));
}

// ---------------------------------------------------------------- the series reciprocal

TEST(AlgebraicCurves, SeriesReciprocal) {
  const auto ls = [](std::initializer_list<std::pair<std::int64_t, BigRat>> t) {
    LocalSeries s;
    for (const auto& [e, c] : t) s.emplace(e, c);
    return s;
  };
  EXPECT_FALSE(vanhoeij_step(LocalSeries{}, 3));
  EXPECT_EQ(*vanhoeij_step(ls({{0, cr(2)}}), 3), ls({{0, cr(1, 2)}}));
  EXPECT_EQ(*vanhoeij_step(ls({{-1, cr(1)}, {0, cr(1)}}), 3), ls({{1, cr(1)}, {2, cr(-1)}}));
  EXPECT_EQ(*vanhoeij_step(ls({{-1, cr(1)}, {0, cr(-1)}}), 4), ls({{1, cr(1)}, {2, cr(1)}, {3, cr(1)}}));
  EXPECT_EQ(*vanhoeij_step(ls({{5, cr(1)}}), 3), ls({{-5, cr(1)}}));
  EXPECT_TRUE(vanhoeij_step(ls({{-5, cr(1)}}), 3)->empty());
  EXPECT_TRUE(vanhoeij_step(ls({{0, cr(1)}, {1, cr(1)}}), 0)->empty());
  // Against FLINT's power-series inverse, shifted: S = t^v·Q(t), 1/S = t^(−v)/Q.
  const std::vector<std::int64_t> qc = {2, 3, -1, 0, 0, 7, 1};
  for (std::int64_t v : {0, 3, -2}) {
    LocalSeries S;
    for (std::size_t i = 0; i < qc.size(); ++i)
      if (qc[i] != 0) S.emplace(v + static_cast<std::int64_t>(i), cr(qc[i]));
    const std::int64_t N = 12;
    auto r = vanhoeij_step(S, N);
    ASSERT_TRUE(r);
    FlintQPoly Q = FlintQPoly::from(cq({2, 3, -1, 0, 0, 7, 1})), inv;
    fmpq_poly_inv_series(inv.get(), Q.get(), N + v);
    const RatUniPoly w = inv.to_rat_uni_poly();
    LocalSeries want;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (w[i].sign() != 0 && static_cast<std::int64_t>(i) - v < N) want.emplace(static_cast<std::int64_t>(i) - v, w[i]);
    EXPECT_EQ(*r, want) << v;
  }
}

// ---------------------------------------------------------------- Trager's criterion input

TEST(AlgebraicCurves, SquarefreeKernels) {
  for (auto [p, q, k] : {std::tuple{12, 1, 3}, std::tuple{-8, 3, -6}, std::tuple{1, 2, 2}, std::tuple{72, 1, 2},
                         std::tuple{1, 1, 1}, std::tuple{0, 1, 0}}) {
    EXPECT_EQ(squarefree_kernel(cr(p, q)), BigInt(k)) << p << "/" << q;
  }
  // P(a) of 40 digits: x³ + x + 1 at a = 10^13 + 7. The kernel divides the value and leaves a
  // square.
  BigInt a;
  mpz_ui_pow_ui(a.get(), 10, 13);
  mpz_add_ui(a.get(), a.get(), 7);
  BigRat v(a);
  v = v * v * v + v + cr(1);
  const BigInt k = squarefree_kernel(v);
  BigInt rest;
  ASSERT_TRUE(mpz_divisible_p(mpq_numref(v.get()), k.get()));
  mpz_divexact(rest.get(), mpq_numref(v.get()), k.get());
  EXPECT_TRUE(mpz_perfect_square_p(rest.get()));
  EXPECT_GT(mpz_sizeinbase(k.get(), 10), 1u);
}

TEST(AlgebraicCurves, TragerInputOverLinearFactors) {
  const auto fam = [](std::int64_t a, std::int64_t A0, std::int64_t B0) {
    return AlgebraicPlaceFamily{cq({-a, 1}), cq({A0}), cq({B0}), 1};
  };
  std::vector<PlaceResidue> rational(1);
  rational[0].residue = cr(5, 2);
  // x³ + x + 1 over x − 1: P(1) = 3.
  auto in = trager_input_degree_one(cq({1, 1, 0, 1}), rational, {fam(1, 4, 7)});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->dim, 2u);
  ASSERT_EQ(in->places.size(), 2u);
  EXPECT_TRUE(qpoly_eq(in->places[0].modulus, cq({-3, 0, 1})));
  EXPECT_TRUE(qpoly_eq(in->places[0].x, cq({1})));
  EXPECT_TRUE(qpoly_eq(in->places[0].y, cq({0, 1})));
  EXPECT_TRUE(qpoly_eq(in->places[1].y, cq({0, -1})));
  EXPECT_EQ(in->place_vectors[0], (ResidueVector{cr(4), cr(7)}));
  EXPECT_EQ(in->place_vectors[1], (ResidueVector{cr(4), cr(-7)}));
  EXPECT_EQ(in->rational_vectors, (std::vector<ResidueVector>{{cr(5, 2), cr(0)}}));
  // x³ − x + 2: P(0) = 2 and P(2) = 8 share the kernel 2 (s = 1 and s = 2).
  auto shared = trager_input_degree_one(cq({2, -1, 0, 1}), {}, {fam(0, 1, 1), fam(2, 1, 1)});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->dim, 2u);
  EXPECT_TRUE(qpoly_eq(shared->places[2].y, cq({0, 2})));
  EXPECT_EQ(shared->place_vectors[2], (ResidueVector{cr(1), cr(2)}));
  // x³ + 2: P(0) = 2, P(1) = 3: two kernels in the order met.
  auto two = trager_input_degree_one(cq({2, 0, 0, 1}), {}, {fam(0, 0, 1), fam(1, 0, 1)});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dim, 3u);
  EXPECT_TRUE(qpoly_eq(two->places[2].modulus, cq({-3, 0, 1})));
  EXPECT_EQ(two->place_vectors[2], (ResidueVector{cr(0), cr(0), cr(1)}));
  // A family over a root of P, or of degree 2, is out of scope.
  EXPECT_FALSE(trager_input_degree_one(cq({0, -1, 0, 1}), {}, {fam(1, 1, 1)}));
  EXPECT_EQ(trager_residues_degree_one(cq({1, 1, 0, 1}), {}, {AlgebraicPlaceFamily{cq({-2, 0, 1}), {}, {}, 2}}),
            kTragerOutOfScope);
  // Inside the scope the verdict is the criterion's: on a genus-one curve the torsion test of the
  // component is undecided.
  EXPECT_EQ(trager_residues_degree_one(cq({1, 1, 0, 1}), rational, {fam(1, 4, 7)}), (TragerVerdict{2, 1}));
}

TEST(AlgebraicCurves, TragerInputOverQuadraticFactors) {
  const AlgebraicPlaceFamily fam{cq({-2, 0, 1}), cq({1}), cq({0, 1}), 2};
  // P = x³ − 2x + 3: P mod (x² − 2) = 3, a Galois quartic; places (s, β), (s, −β), (−s, σβ),
  // (−s, −σβ).
  auto g = trager_input_degree_two(cq({3, -2, 0, 1}), {}, {fam});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->dim, 4u);
  ASSERT_EQ(g->places.size(), 4u);
  const RatUniPoly& mu = g->places[0].modulus;
  EXPECT_TRUE(qpoly_eq(g->places[0].x, g->places[1].x));
  EXPECT_TRUE(qpoly_eq(g->places[2].x, qpoly_scale(g->places[0].x, cr(-1))));
  EXPECT_TRUE(qpoly_eq(g->places[1].y, qpoly_scale(g->places[0].y, cr(-1))));
  EXPECT_TRUE(qpoly_eq(g->places[3].y, qpoly_scale(g->places[2].y, cr(-1))));
  for (const ConjugatePlace& p : g->places) {
    // x² = 2 and y² = P(x) = 3 at the place.
    EXPECT_TRUE(qpoly_is_zero(qpoly_rem(qpoly_sub(qpoly_mul(p.x, p.x), cq({2})), mu)));
    EXPECT_TRUE(qpoly_is_zero(qpoly_rem(qpoly_sub(qpoly_mul(p.y, p.y), cq({3})), mu)));
  }
  // P = x³ − x: P mod (x² − 2) = x, the closure of degree 8.
  auto c = trager_input_degree_two(cq({0, -1, 0, 1}), {}, {fam});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dim, 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    const ConjugatePlace& p = c->places[i];
    EXPECT_TRUE(qpoly_is_zero(qpoly_rem(qpoly_sub(qpoly_mul(p.x, p.x), cq({2})), p.modulus))) << i;
    EXPECT_TRUE(qpoly_is_zero(qpoly_rem(qpoly_sub(qpoly_mul(p.y, p.y), p.x), p.modulus))) << i;
    // The residue is 1 + x·y at the place.
    EXPECT_TRUE(qpoly_eq(qpoly_rem(qpoly_add(cq({1}), qpoly_mul(p.x, p.y)), p.modulus),
                         qpoly_trim(RatUniPoly(c->place_vectors[i]))))
        << i;
  }
  EXPECT_TRUE(qpoly_eq(c->places[1].y, qpoly_scale(c->places[0].y, cr(-1))));
  // Two families, or a linear one, are out of scope.
  EXPECT_FALSE(trager_input_degree_two(cq({3, -2, 0, 1}), {}, {fam, fam}));
  EXPECT_EQ(trager_residues_degree_two(cq({3, -2, 0, 1}), {}, {AlgebraicPlaceFamily{cq({-1, 1}), {}, {}, 1}}),
            kTragerOutOfScope);
}

// ---------------------------------------------------------------- product error

TEST(AlgebraicCurves, ProductErrorTexts) {
  const std::string rem = "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k";
  const ProductError errors[] = {ProductError::unsupported_term("sin(k)"), ProductError::factorisation_failed(),
                                 ProductError::non_linear_irreducible(), ProductError::bound_substitution("k = {}")};
  const char* texts[] = {"product: unsupported term shape: sin(k)", "product: polynomial factorisation failed",
                         "product: term has a non-linear irreducible factor over ℤ",
                         "product: bound substitution: k = {}"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(errors[i].message(), texts[i]);
    EXPECT_EQ(errors[i].code(), "E-PROD-00" + std::to_string(i + 1));
    EXPECT_EQ(errors[i].remediation(), rem);
  }
  EXPECT_EQ(ProductError::unsupported_term("").message(), "product: unsupported term shape: ");
  struct FailingSink final : TextSink {
    bool write(std::string_view) override { return false; }
  } failing;
  EXPECT_FALSE(errors[1].fmt(failing));
}

}  // namespace talvoro::algebraic_curves_test
