#include "risch/root_sum_real.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/root_sum_log.hpp"
#include "series/constant_zero.hpp"

namespace talvoro {

namespace {

bool rsr_checkpoint() { return !is_cancelled() && budget_tick().has_value(); }

BigRat rsr_div(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

BigRat rsr_neg(const BigRat& a) {
  BigRat q;
  mpq_neg(q.get(), a.get());
  return q;
}

using RsrBivariate = std::vector<RatUniPoly>;
using RsrShape = RootSumLog;

ExprId rsr_log(const ExprPool& pool, ExprId u) { return pool.intern_func("log", std::array<ExprId, 1>{u}); }
ExprId rsr_atan(const ExprPool& pool, ExprId u) { return pool.intern_func("atan", std::array<ExprId, 1>{u}); }
ExprId rsr_sqrt(const ExprPool& pool, ExprId u) { return pool.intern_func("sqrt", std::array<ExprId, 1>{u}); }

bool rsr_is_square(const BigRat& q) {
  return q.sign() >= 0 && mpz_perfect_square_p(mpq_numref(q.get())) && mpz_perfect_square_p(mpq_denref(q.get()));
}

BigRat rsr_rational_sqrt(const BigRat& q) {
  BigRat r;
  mpz_sqrt(mpq_numref(r.get()), mpq_numref(q.get()));
  mpz_sqrt(mpq_denref(r.get()), mpq_denref(q.get()));
  mpq_canonicalize(r.get());
  return r;
}

// √q for a rational q > 0 as coef·√m with m a positive integer free of the square factors that
// trial division up to 10⁴ finds (m = 1 when q is a square).
struct RsrRadical {
  BigRat coef;
  BigInt m;
};

RsrRadical rsr_radical(const BigRat& q) {
  if (rsr_is_square(q)) return {rsr_rational_sqrt(q), BigInt::from_i64(1)};
  BigInt m, k0 = BigInt::from_i64(1), k2;
  mpz_mul(m.get(), mpq_numref(q.get()), mpq_denref(q.get()));
  for (unsigned long k = 2; k <= 10000; ++k) {
    mpz_set_ui(k2.get(), k * k);
    if (mpz_cmp(k2.get(), m.get()) > 0) break;
    while (mpz_divisible_p(m.get(), k2.get())) {
      mpz_divexact(m.get(), m.get(), k2.get());
      mpz_mul_ui(k0.get(), k0.get(), k);
    }
  }
  BigInt d;
  mpz_set(d.get(), mpq_denref(q.get()));
  return {BigRat(k0, d), std::move(m)};
}

ExprId rsr_radical_expr(const ExprPool& pool, const RsrRadical& r) {
  if (mpz_cmp_ui(r.m.get(), 1) == 0) return rational_to_expr(pool, r.coef);
  const ExprId root = rsr_sqrt(pool, integer_to_expr(pool, r.m));
  return r.coef.is_one() ? root : mul(pool, {rational_to_expr(pool, r.coef), root});
}

// --- Quadratic r: exact over Q ------------------------------------------------------------------

// The arctangent arguments W_j of LogToAtan(P, s·Q) = Σ_j 2·atan(W_j/s), for P, Q over Q and
// s = √δ, δ > 0 rational (Rioboo's recursion, with the factor s carried along so that every
// polynomial stays over Q). LogToAtan is homogeneous of degree 0 in its two arguments, so
// LogToAtan(−s·Q, P) = LogToAtan(−Q, s·P/δ) and LogToAtan(D̃/s, C) = LogToAtan(D̃, s·C). With
// Q·D̃ − P·C = G = gcd(P, Q), which for A = P, B = s·Q and D = D̃/s is B·D − A·C = G, the step is
//   LogToAtan(A, B) = 2·atan((A·D + B·C)/G) + LogToAtan(D, C),
// because (A + iB)(D − iC) = (A·D + B·C) + iG; here (A·D + B·C)/G = (P·D̃ + δ·Q·C)/(s·G). The
// degrees fall at every step.
bool rsr_log_to_atan(RatUniPoly p, RatUniPoly q, const BigRat& delta, std::vector<RatUniPoly>& out) {
  for (int guard = 0; guard < 4096; ++guard) {
    if (!rsr_checkpoint()) return false;
    p = qpoly_trim(std::move(p));
    q = qpoly_trim(std::move(q));
    if (qpoly_is_zero(q)) return true;  // LogToAtan(A, 0) is constant
    if (std::optional<RatUniPoly> w = RatUniPoly::try_exquo(p, q)) {
      out.push_back(std::move(*w));
      return true;
    }
    if (qpoly_degree(p) < qpoly_degree(q)) {
      RatUniPoly np = qpoly_scale(q, BigRat::from_i64(-1));
      q = qpoly_scale(p, rsr_div(BigRat::from_i64(1), delta));
      p = std::move(np);
      continue;
    }
    // s·Q + t·P = G, the cofactor of Q reduced below deg P − deg G.
    const RatUniPoly::Gcdex e = RatUniPoly::gcd(q, p);
    const RatUniPoly dt = qpoly_rem(e.s, RatUniPoly::exquo(p, e.g));
    std::optional<RatUniPoly> ct = RatUniPoly::try_exquo(qpoly_sub(e.g, qpoly_mul(dt, q)), p);
    if (!ct) return false;
    RatUniPoly c = qpoly_scale(*ct, BigRat::from_i64(-1));  // Q·D̃ − P·C = G
    std::optional<RatUniPoly> w =
        RatUniPoly::try_exquo(qpoly_add(qpoly_mul(p, dt), qpoly_scale(qpoly_mul(q, c), delta)), e.g);
    if (!w) return false;
    out.push_back(std::move(*w));
    if (qpoly_degree(dt) >= qpoly_degree(p) && qpoly_degree(c) >= qpoly_degree(q)) return false;
    p = dt;
    q = std::move(c);
  }
  return false;
}

RatUniPoly rsr_poly_of(const RsrBivariate& g, std::size_t coefficient_of_t) {
  std::vector<BigRat> cs;
  for (const RatUniPoly& k : g) cs.push_back(qpoly_coeff(k, static_cast<std::int64_t>(coefficient_of_t)));
  return qpoly_trim(RatUniPoly(std::move(cs)));
}

// The terms of a quadratic r = t² + r1·t + r0.
std::optional<ExprId> rsr_quadratic(const ExprPool& pool, const RsrShape& s, ExprId x) {
  const BigRat r1 = qpoly_coeff(s.r, 1), r0 = qpoly_coeff(s.r, 0);
  const BigRat a = rsr_div(rsr_neg(r1), BigRat::from_i64(2));
  BigRat delta = rsr_div(r1 * r1 - BigRat::from_i64(4) * r0, BigRat::from_i64(4));
  const bool complex = delta.sign() < 0;
  if (complex) delta = rsr_neg(delta);
  // c(ρ) = ca + cb·ε and g(x, ρ) = A + ε·B̃ at ρ = a + ε, ε = ±√δ or ±i√δ.
  const BigRat c0 = qpoly_coeff(s.c, 0), c1 = qpoly_coeff(s.c, 1);
  const BigRat ca = c0 + c1 * a, cb = c1;
  const RatUniPoly big_a = qpoly_add(rsr_poly_of(s.g, 0), qpoly_scale(rsr_poly_of(s.g, 1), a));
  const RatUniPoly bt = rsr_poly_of(s.g, 1);
  const RsrRadical rad = rsr_radical(delta);
  const bool root_rational = mpz_cmp_ui(rad.m.get(), 1) == 0;
  IdList terms;
  if (!complex && root_rational) {
    // Two rational roots a ± e: each term as it is, its logarithm that of a monic polynomial
    // (the constant dropped is a constant of integration).
    for (int sign : {1, -1}) {
      const BigRat ee = sign > 0 ? rad.coef : rsr_neg(rad.coef);
      const BigRat coef = ca + cb * ee;
      const RatUniPoly arg = qpoly_add(big_a, qpoly_scale(bt, ee));
      if (coef.sign() == 0) continue;
      if (qpoly_degree(arg) < 1) return std::nullopt;
      terms.push_back(scale_by_rational(pool, coef, rsr_log(pool, qpoly_to_expr(pool, qpoly_monic(arg), x))));
    }
    return add(pool, std::move(terms));
  }
  const ExprId sq = rsr_radical_expr(pool, rad);
  if (!complex) {
    // Two real roots a ± √δ: (ca ± cb·√δ)·log(A ± √δ·B̃).
    for (int sign : {1, -1}) {
      const ExprId se = sign > 0 ? sq : mul(pool, {expr_from_i64(pool, -1), sq});
      const ExprId coef = add(pool, {rational_to_expr(pool, ca), mul(pool, {rational_to_expr(pool, cb), se})});
      const ExprId arg = add(pool, {qpoly_to_expr(pool, big_a, x), mul(pool, {se, qpoly_to_expr(pool, bt, x)})});
      terms.push_back(mul(pool, {coef, rsr_log(pool, arg)}));
    }
    return add(pool, std::move(terms));
  }
  // A conjugate pair a ± i√δ: ca·log(A² + δ·B̃²) + cb·√δ·LogToAtan(A, √δ·B̃).
  if (ca.sign() != 0) {
    const RatUniPoly norm = qpoly_add(qpoly_mul(big_a, big_a), qpoly_scale(qpoly_mul(bt, bt), delta));
    if (qpoly_degree(norm) < 1) return std::nullopt;
    terms.push_back(scale_by_rational(pool, ca, rsr_log(pool, qpoly_to_expr(pool, qpoly_monic(norm), x))));
  }
  if (cb.sign() != 0) {
    std::vector<RatUniPoly> ws;
    if (!rsr_log_to_atan(big_a, bt, delta, ws)) return std::nullopt;
    // 2·cb·√δ·atan(W/√δ), with √δ = κ·√m and W/√δ = (W/(κ·m))·√m.
    BigRat km = rad.coef * BigRat(rad.m);
    const ExprId sqrt_m = root_rational ? expr_from_i64(pool, 1) : rsr_sqrt(pool, integer_to_expr(pool, rad.m));
    for (const RatUniPoly& w : ws) {
      if (qpoly_is_zero(w)) continue;
      const RatUniPoly ws_over = qpoly_scale(w, rsr_div(BigRat::from_i64(1), root_rational ? rad.coef : km));
      terms.push_back(mul(pool, {rational_to_expr(pool, cb * BigRat::from_i64(2)), sq,
                                 rsr_atan(pool, mul(pool, {qpoly_to_expr(pool, ws_over, x), sqrt_m}))}));
    }
  }
  return add(pool, std::move(terms));
}

// --- Biquadratic r: the numbers of Q(k, u, v) -------------------------------------------------

// The real numbers a biquadratic's roots are written with: k = √K, u = √(U0 + U1·k) and
// v = √(V0 + V1·k) (each positive). A number is held as its coordinates on k^i·u^j·v^l
// (i, j, l ∈ {0, 1}), index i + 2j + 4l, reduced by k² = K, u² = U0 + U1·k, v² = V0 + V1·k.
// That is the ring Q[k, u, v] modulo those relations: its arithmetic is exact, and a value is
// read off through the real numbers the generators stand for (the ring maps onto them, so equal
// coordinates mean equal values; an element can vanish as a number without its coordinates
// being 0, which only an inverse needs to know).
struct RsrTower {
  BigRat K, U0, U1, V0, V1;
  RsrRadical k_rad;
  std::optional<RsrRadical> uv_rad;  // uv, when u²·v² is rational
  ExprId k_expr = 0, u_expr = 0, v_expr = 0;
};

using RsrNum = std::array<BigRat, 8>;

RsrNum rsr_num(const BigRat& q) {
  RsrNum n;
  n[0] = q;
  return n;
}

void rsr_num_add_term(const RsrTower& t, RsrNum& out, const BigRat& c, int i, int j, int l) {
  if (c.sign() == 0) return;
  if (j >= 2) {
    rsr_num_add_term(t, out, c * t.U0, i, j - 2, l);
    rsr_num_add_term(t, out, c * t.U1, i + 1, j - 2, l);
    return;
  }
  if (l >= 2) {
    rsr_num_add_term(t, out, c * t.V0, i, j, l - 2);
    rsr_num_add_term(t, out, c * t.V1, i + 1, j, l - 2);
    return;
  }
  if (i >= 2) {
    rsr_num_add_term(t, out, c * t.K, i - 2, j, l);
    return;
  }
  BigRat& slot = out[static_cast<std::size_t>(i + 2 * j + 4 * l)];
  slot = slot + c;
}

RsrNum rsr_num_mul(const RsrTower& t, const RsrNum& a, const RsrNum& b) {
  RsrNum out;
  for (int p = 0; p < 8; ++p) {
    if (a[static_cast<std::size_t>(p)].sign() == 0) continue;
    for (int q = 0; q < 8; ++q)
      rsr_num_add_term(t, out, a[static_cast<std::size_t>(p)] * b[static_cast<std::size_t>(q)], (p & 1) + (q & 1),
                       ((p >> 1) & 1) + ((q >> 1) & 1), ((p >> 2) & 1) + ((q >> 2) & 1));
  }
  return out;
}

RsrNum rsr_num_add(const RsrNum& a, const RsrNum& b) {
  RsrNum out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = a[i] + b[i];
  return out;
}

RsrNum rsr_num_scale(const RsrNum& a, const BigRat& c) {
  RsrNum out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = a[i] * c;
  return out;
}

// The coordinates with the sign of every monomial odd in the generators of `mask` (1 = k,
// 2 = u, 4 = v) flipped: the image under the substitution of −k, −u or −v.
RsrNum rsr_num_conj(const RsrNum& a, int mask) {
  RsrNum out = a;
  for (int i = 0; i < 8; ++i)
    if (__builtin_popcount(static_cast<unsigned>(i & mask)) % 2 == 1) out[static_cast<std::size_t>(i)] = rsr_neg(a[static_cast<std::size_t>(i)]);
  return out;
}

bool rsr_num_is_rational(const RsrNum& a) {
  for (std::size_t i = 1; i < 8; ++i)
    if (a[i].sign() != 0) return false;
  return true;
}

// The inverse by norms: z·z(−v) is free of v, times its image under −u free of u too, and that
// times its image under −k is rational. None when that rational is 0.
std::optional<RsrNum> rsr_num_inv(const RsrTower& t, const RsrNum& z) {
  const RsrNum zv = rsr_num_conj(z, 4);
  const RsrNum n1 = rsr_num_mul(t, z, zv);
  const RsrNum n1u = rsr_num_conj(n1, 2);
  const RsrNum n2 = rsr_num_mul(t, n1, n1u);
  const RsrNum n2k = rsr_num_conj(n2, 1);
  const RsrNum n3 = rsr_num_mul(t, n2, n2k);
  if (!rsr_num_is_rational(n3) || n3[0].sign() == 0) return std::nullopt;
  return rsr_num_scale(rsr_num_mul(t, rsr_num_mul(t, zv, n1u), n2k), rsr_div(BigRat::from_i64(1), n3[0]));
}

RsrRadical rsr_radical_mul(const RsrRadical& a, const RsrRadical& b) {
  BigInt m;
  mpz_mul(m.get(), a.m.get(), b.m.get());
  RsrRadical r = rsr_radical(BigRat(m));
  r.coef = r.coef * a.coef * b.coef;
  return r;
}

// The number as an expression: the coordinates on 1, k (and on uv when uv is a rational
// radical) folded into radicals c·√m, those on u and v as (c₀ + c₁·k)·u.
ExprId rsr_num_expr(const ExprPool& pool, const RsrTower& t, const RsrNum& a) {
  IdList terms;
  const auto radical_term = [&](const BigRat& c, const RsrRadical& r) {
    if (c.sign() == 0) return;
    RsrRadical cr = r;
    cr.coef = cr.coef * c;
    terms.push_back(rsr_radical_expr(pool, cr));
  };
  const RsrRadical one{BigRat::from_i64(1), BigInt::from_i64(1)};
  radical_term(a[0], one);
  radical_term(a[1], t.k_rad);
  for (int jl : {2, 4, 6}) {
    const BigRat &c0 = a[static_cast<std::size_t>(jl)], &c1 = a[static_cast<std::size_t>(jl + 1)];
    if (c0.sign() == 0 && c1.sign() == 0) continue;
    if (jl == 6 && t.uv_rad) {
      radical_term(c0, *t.uv_rad);
      radical_term(c1, rsr_radical_mul(t.k_rad, *t.uv_rad));
      continue;
    }
    const ExprId g = jl == 2 ? t.u_expr : jl == 4 ? t.v_expr : mul(pool, {t.u_expr, t.v_expr});
    IdList cs;
    if (c0.sign() != 0) cs.push_back(rational_to_expr(pool, c0));
    if (c1.sign() != 0) cs.push_back(mul(pool, {rational_to_expr(pool, c1), t.k_expr}));
    terms.push_back(mul(pool, {cs.size() == 1 ? cs[0] : add(pool, std::move(cs)), g}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  return terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
}

// √(a + b·k) with k = √K: √X + sign(b)·√Y where a² − b²·K = c² is a square, X, Y = (a ± c)/2
// (as (√X ± √Y)² = a ± 2√(XY)), else the square root as it stands.
ExprId rsr_nested_sqrt(const ExprPool& pool, const BigRat& a, const BigRat& b, const RsrTower& t) {
  if (b.sign() == 0) return rsr_radical_expr(pool, rsr_radical(a));
  const BigRat n = a * a - b * b * t.K;
  if (rsr_is_square(n)) {
    const BigRat c = rsr_rational_sqrt(n);
    const BigRat xx = rsr_div(a + c, BigRat::from_i64(2)), yy = rsr_div(a - c, BigRat::from_i64(2));
    if (xx.sign() >= 0 && yy.sign() >= 0) {
      const ExprId sy = rsr_radical_expr(pool, rsr_radical(yy));
      return add(pool, {rsr_radical_expr(pool, rsr_radical(xx)), b.sign() > 0 ? sy : mul(pool, {expr_from_i64(pool, -1), sy})});
    }
  }
  return rsr_sqrt(pool, add(pool, {rational_to_expr(pool, a), mul(pool, {rational_to_expr(pool, b), t.k_expr})}));
}

// A tower with u² = U0 + U1·k and v² = V0 + V1·k; a square K is folded into U0 and V0.
RsrTower rsr_tower(const ExprPool& pool, const BigRat& K, BigRat U0, BigRat U1, BigRat V0, BigRat V1) {
  RsrTower t;
  if (rsr_is_square(K)) {
    const BigRat k = rsr_rational_sqrt(K);
    U0 = U0 + U1 * k;
    V0 = V0 + V1 * k;
    U1 = BigRat();
    V1 = BigRat();
  }
  t.K = K;
  t.U0 = U0;
  t.U1 = U1;
  t.V0 = V0;
  t.V1 = V1;
  t.k_rad = rsr_radical(K);
  t.k_expr = rsr_radical_expr(pool, t.k_rad);
  t.u_expr = rsr_nested_sqrt(pool, U0, U1, t);
  t.v_expr = rsr_nested_sqrt(pool, V0, V1, t);
  // uv = √(u²·v²), written as one radical when that product is rational.
  RsrNum uu = rsr_num(U0), vv = rsr_num(V0);
  uu[1] = U1;
  vv[1] = V1;
  const RsrNum uv2 = rsr_num_mul(t, uu, vv);
  if (rsr_num_is_rational(uv2) && uv2[0].sign() > 0) t.uv_rad = rsr_radical(uv2[0]);
  return t;
}

struct RsrComplex {
  RsrNum re, im;
};

// The polynomial q at a + i·b, by Horner's rule.
RsrComplex rsr_complex_at(const RsrTower& t, const RatUniPoly& q, const RsrNum& a, const RsrNum& b) {
  RsrComplex z{rsr_num(BigRat()), rsr_num(BigRat())};
  for (std::int64_t k = qpoly_degree(q); k >= 0; --k) {
    RsrNum re = rsr_num_add(rsr_num_add(rsr_num_mul(t, z.re, a), rsr_num_scale(rsr_num_mul(t, z.im, b), BigRat::from_i64(-1))),
                            rsr_num(qpoly_coeff(q, k)));
    RsrNum im = rsr_num_add(rsr_num_mul(t, z.re, b), rsr_num_mul(t, z.im, a));
    z = {std::move(re), std::move(im)};
  }
  return z;
}

// Σ c_k·x^k for coefficients in the tower.
ExprId rsr_num_poly_expr(const ExprPool& pool, const RsrTower& t, const std::vector<RsrNum>& cs, ExprId x) {
  IdList terms;
  for (std::size_t k = 0; k < cs.size(); ++k) {
    bool zero = true;
    for (const BigRat& c : cs[k]) zero = zero && c.sign() == 0;
    if (zero) continue;
    const ExprId c = rsr_num_expr(pool, t, cs[k]);
    if (k == 0) terms.push_back(c);
    else terms.push_back(mul(pool, {c, k == 1 ? x : pow(pool, x, expr_from_i64(pool, static_cast<std::int64_t>(k)))}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  return terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
}

struct RsrRoots {
  RsrTower tower;
  std::vector<RsrNum> real;                         // real roots
  std::vector<std::pair<RsrNum, RsrNum>> pairs;     // a + ib, b > 0, of each conjugate pair
};

// The roots of t⁴ + p·t² + q (q ≠ 0, p² ≠ 4q), grouped by the tower they are written in.
std::vector<RsrRoots> rsr_biquadratic_roots(const ExprPool& pool, const BigRat& p, const BigRat& q) {
  const BigRat disc = p * p - BigRat::from_i64(4) * q;
  const BigRat half = BigRat::from_i64(1, 2), quarter = BigRat::from_i64(1, 4);
  std::vector<RsrRoots> out;
  RsrNum u{}, v{};
  u[2] = BigRat::from_i64(1);
  v[4] = BigRat::from_i64(1);
  if (disc.sign() < 0) {
    // t² = w = (−p ± i√(−disc))/2 with |w| = √q: the roots ±u ± iv, u² = (√q − p/2)/2 and
    // v² = (√q + p/2)/2, both positive as 4q > p².
    RsrRoots r{rsr_tower(pool, q, rsr_neg(p) * quarter, half, p * quarter, half), {}, {}};
    r.pairs.emplace_back(u, v);
    r.pairs.emplace_back(rsr_num_scale(u, BigRat::from_i64(-1)), v);
    out.push_back(std::move(r));
    return out;
  }
  // t² = w± = (−p ± √disc)/2, both real: w₊·w₋ = q and w₊ + w₋ = −p decide their signs.
  for (int sign : {1, -1}) {
    const BigRat s = BigRat::from_i64(sign);
    const bool positive = q.sign() > 0 ? p.sign() < 0 : sign > 0;
    if (positive) {
      RsrRoots r{rsr_tower(pool, disc, rsr_neg(p) * half, s * half, BigRat(), BigRat()), {}, {}};
      r.real.push_back(u);
      r.real.push_back(rsr_num_scale(u, BigRat::from_i64(-1)));
      out.push_back(std::move(r));
    } else {
      // t = ±i·√(−w)
      RsrRoots r{rsr_tower(pool, disc, p * half, rsr_neg(s) * half, BigRat(), BigRat()), {}, {}};
      r.pairs.emplace_back(rsr_num(BigRat()), u);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// The terms of r = t⁴ + p·t² + q when only the constant coefficient of g in x depends on t.
std::optional<ExprId> rsr_biquadratic(const ExprPool& pool, const RsrShape& s, ExprId x) {
  if (qpoly_coeff(s.r, 3).sign() != 0 || qpoly_coeff(s.r, 1).sign() != 0) return std::nullopt;
  for (std::size_t k = 1; k < s.g.size(); ++k)
    if (qpoly_degree(s.g[k]) > 0) return std::nullopt;
  const BigRat p = qpoly_coeff(s.r, 2), q = qpoly_coeff(s.r, 0);
  if (q.sign() == 0 || (p * p - BigRat::from_i64(4) * q).sign() == 0) return std::nullopt;  // not squarefree
  // g(x, t) = A(x) + g₀(t), A over Q.
  RsrBivariate top = s.g;
  top[0] = RatUniPoly();
  const RatUniPoly ax = rsr_poly_of(top, 0);
  IdList terms;
  for (const RsrRoots& group : rsr_biquadratic_roots(pool, p, q)) {
    const RsrTower& t = group.tower;
    const RsrNum zero = rsr_num(BigRat());
    for (const RsrNum& root : group.real) {
      if (!rsr_checkpoint()) return std::nullopt;
      const RsrNum c = rsr_complex_at(t, s.c, root, zero).re;
      const RsrNum g0 = rsr_complex_at(t, s.g[0], root, zero).re;
      std::vector<RsrNum> arg;
      for (std::int64_t k = 0; k <= qpoly_degree(ax); ++k) arg.push_back(rsr_num(qpoly_coeff(ax, k)));
      if (arg.empty()) arg.push_back(zero);
      arg[0] = rsr_num_add(arg[0], g0);
      terms.push_back(mul(pool, {rsr_num_expr(pool, t, c), rsr_log(pool, rsr_num_poly_expr(pool, t, arg, x))}));
    }
    for (const auto& [a, b] : group.pairs) {
      if (!rsr_checkpoint()) return std::nullopt;
      const RsrComplex c = rsr_complex_at(t, s.c, a, b), g0 = rsr_complex_at(t, s.g[0], a, b);
      // g(x, a + ib) = (A + re) + i·im, where im is not 0 for distinct terms of the sum.
      const std::optional<int> im_sign = real_constant_sign(pool, rsr_num_expr(pool, t, g0.im));
      if (!im_sign || *im_sign == 0) return std::nullopt;
      std::optional<RsrNum> inv = rsr_num_inv(t, g0.im);
      if (!inv) return std::nullopt;
      // Re c·log((A + re)² + im²) + 2·Im c·atan((A + re)/im)
      const std::int64_t n = qpoly_degree(ax);
      std::vector<RsrNum> modulus(static_cast<std::size_t>(2 * std::max<std::int64_t>(n, 0) + 1), zero);
      const RatUniPoly a2 = qpoly_mul(ax, ax);
      for (std::int64_t k = 0; k <= qpoly_degree(a2); ++k) modulus[static_cast<std::size_t>(k)] = rsr_num(qpoly_coeff(a2, k));
      for (std::int64_t k = 0; k <= n; ++k)
        modulus[static_cast<std::size_t>(k)] =
            rsr_num_add(modulus[static_cast<std::size_t>(k)], rsr_num_scale(g0.re, qpoly_coeff(ax, k) * BigRat::from_i64(2)));
      modulus[0] = rsr_num_add(modulus[0], rsr_num_add(rsr_num_mul(t, g0.re, g0.re), rsr_num_mul(t, g0.im, g0.im)));
      std::vector<RsrNum> angle;
      for (std::int64_t k = 0; k <= n; ++k) angle.push_back(rsr_num_scale(*inv, qpoly_coeff(ax, k)));
      if (angle.empty()) angle.push_back(zero);
      angle[0] = rsr_num_add(angle[0], rsr_num_mul(t, g0.re, *inv));
      terms.push_back(mul(pool, {rsr_num_expr(pool, t, c.re), rsr_log(pool, rsr_num_poly_expr(pool, t, modulus, x))}));
      terms.push_back(mul(pool, {expr_from_i64(pool, 2), rsr_num_expr(pool, t, c.im),
                                 rsr_atan(pool, rsr_num_poly_expr(pool, t, angle, x))}));
    }
  }
  return add(pool, std::move(terms));
}

}  // namespace

std::optional<ExprId> root_sum_real_form(const ExprPool& pool, ExprId rs, ExprId x) {
  std::optional<RsrShape> s = root_sum_log_shape(pool, rs, x);
  if (!s) return std::nullopt;
  if (qpoly_is_zero(s->c)) return expr_from_i64(pool, 0);
  switch (qpoly_degree(s->r)) {
    case 2: return rsr_quadratic(pool, *s, x);
    case 4: return rsr_biquadratic(pool, *s, x);
    default: return std::nullopt;
  }
}

ExprId root_sums_in_real_form(const ExprPool& pool, ExprId e, ExprId x) {
  IdList nodes = postorder_list(pool, e);
  SubsMap forms;
  for (ExprId n : nodes)
    if (pool.kind(n) == NodeKind::RootSum)
      if (std::optional<ExprId> real = root_sum_real_form(pool, n, x)) forms.emplace(n, *real);
  if (forms.empty()) return e;
  auto out = subs(pool, e, forms);
  return out ? *out : e;
}

}  // namespace talvoro
