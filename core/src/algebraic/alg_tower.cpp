// Residue field towers. Multiplication by θ = y + k·t on a + b·y is
// (a, b) ↦ (a·k·t + e·b, a + b·k·t) mod m; the powers θ^0 … θ^(2n) are flattened to coordinate
// vectors, and one solve against the first 2n of them gives the minimal polynomial (from θ^(2n))
// and t and y as polynomials in θ (from the coordinates of t and of y).
#include "algebraic/alg_tower.hpp"

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>

#include "flint/flint_int.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/field_poly.hpp"

namespace talvoro {

namespace {

// An owned FLINT rational matrix.
class TowerQMat {
 public:
  TowerQMat(slong rows, slong cols) {
    flint_thread_guard();
    // The initialised entries are zero, and both tower_set_coeff and the unit columns in
    // primitive_element rely on that: they write only the nonzero coordinates.
    fmpq_mat_init(m_, rows, cols);
  }
  ~TowerQMat() { fmpq_mat_clear(m_); }
  // The destructor frees m_, so a member-wise copy would clear the same entries twice.
  TowerQMat(const TowerQMat&) = delete;
  TowerQMat& operator=(const TowerQMat&) = delete;
  fmpq_mat_struct* get() noexcept { return m_; }
  void set(slong i, slong j, const BigRat& v) { fmpq_set_mpq(fmpq_mat_entry(m_, i, j), v.get()); }
  BigRat at(slong i, slong j) const {
    BigRat r;
    fmpq_get_mpq(r.get(), fmpq_mat_entry(m_, i, j));
    return r;
  }

 private:
  fmpq_mat_t m_;
};

// An owned FLINT rational.
class TowerFmpq {
 public:
  TowerFmpq() {
    flint_thread_guard();
    fmpq_init(v_);
  }
  ~TowerFmpq() { fmpq_clear(v_); }
  TowerFmpq(const TowerFmpq&) = delete;
  TowerFmpq& operator=(const TowerFmpq&) = delete;
  fmpq* get() noexcept { return v_; }

 private:
  fmpq_t v_;
};

// (a·b) mod m on FLINT polynomials.
void tower_mulmod(FlintQPoly& out, const FlintQPoly& a, const FlintQPoly& b, const FlintQPoly& m) {
  // The unreduced product goes into out before m is read, so out may alias a or b but must not
  // alias m.
  fmpq_poly_mul(out.get(), a.get(), b.get());
  fmpq_poly_rem(out.get(), out.get(), m.get());
}

// The coefficient i of a FLINT polynomial into a matrix entry.
void tower_set_coeff(TowerQMat& M, slong row, slong col, const FlintQPoly& p, slong i) {
  // A coefficient past the end of p is zero, and the entry is left as it stands, so M must still
  // hold zero there.
  if (i >= p.length()) return;
  fmpq_poly_get_coeff_fmpq(fmpq_mat_entry(M.get(), row, col), p.get(), i);
}

RatUniPoly tower_rem(const RatUniPoly& a, const RatUniPoly& m) { return qpoly_trim(poly_rem(a, m)); }

// f(g) mod m by Horner's rule, every product reduced.
void tower_compose_mod(FlintQPoly& acc, const FlintQPoly& F, const FlintQPoly& G, const FlintQPoly& M) {
  // acc is cleared before F and G are read, so it must be a different object from F, G and M. An
  // empty F leaves the result zero.
  fmpq_poly_zero(acc.get());
  TowerFmpq c;
  for (slong i = F.length(); i-- > 0;) {
    tower_mulmod(acc, acc, G, M);
    fmpq_poly_get_coeff_fmpq(c.get(), F.get(), i);
    if (!fmpq_is_zero(c.get())) fmpq_poly_add_fmpq(acc.get(), acc.get(), c.get());
  }
  fmpq_poly_rem(acc.get(), acc.get(), M.get());
}

// Whether a² − (c0 + c1·s) ≡ 0 mod m.
bool tower_square_is(const FlintQPoly& a, const BigRat& c0, const BigRat& c1, const FlintQPoly& s, const FlintQPoly& m) {
  // Only the difference has to vanish modulo m, so c0 + c1·s need not be reduced on its own before
  // the subtraction.
  FlintQPoly sq, rhs;
  tower_mulmod(sq, a, a, m);
  fmpq_poly_set(rhs.get(), s.get());
  TowerFmpq c;
  fmpq_set_mpq(c.get(), c1.get());
  fmpq_poly_scalar_mul_fmpq(rhs.get(), rhs.get(), c.get());
  fmpq_set_mpq(c.get(), c0.get());
  fmpq_poly_add_fmpq(rhs.get(), rhs.get(), c.get());
  fmpq_poly_sub(sq.get(), sq.get(), rhs.get());
  fmpq_poly_rem(sq.get(), sq.get(), m.get());
  return fmpq_poly_is_zero(sq.get()) != 0;
}

// Row i of the column is the coefficient of θ^i. Trimming drops zero leading coefficients, so the
// degree read later is the true one.
RatUniPoly tower_from_column(const TowerQMat& X, slong rows, slong col) {
  std::vector<BigRat> c;
  for (slong i = 0; i < rows; ++i) c.push_back(X.at(i, col));
  return qpoly_trim(RatUniPoly(std::move(c)));
}

struct TowerBase {
  BigRat D;  // m = t² − D
};

// Accepts only a quadratic without a linear term; t² − 5 gives D = 5. The constant term is negated
// without dividing by the leading coefficient, so m has to be monic.
std::optional<TowerBase> tower_quadratic_base(const RatUniPoly& m) {
  const RatUniPoly mt = qpoly_trim(m);
  if (qpoly_degree(mt) != 2 || mt[1].sign() != 0) return std::nullopt;
  BigRat D;
  mpq_neg(D.get(), mt[0].get());
  return TowerBase{D};
}

BigRat tower_coeff(const RatUniPoly& p, std::size_t i) { return i < p.size() ? p[i] : BigRat(); }

bool tower_is_zero_mod(const RatUniPoly& a, const RatUniPoly& m) { return qpoly_is_zero(tower_rem(a, m)); }

}  // namespace

// Looks for rational u, v with (u + v·√d)² = a + b·√d, that is u² + v²·d = a and 2uv = b. With b =
// 0 one of u, v must vanish, so a and then a/d are tried as rational squares; d = 0 is turned away
// before the division.
std::optional<std::pair<BigRat, BigRat>> quad_sqrt(const BigRat& a, const BigRat& b, const BigRat& d) {
  if (b.sign() == 0) {
    if (auto r = rational_sqrt_exact(a)) return std::pair{*r, BigRat()};
    if (d.sign() == 0) return std::nullopt;
    BigRat q;
    mpq_div(q.get(), a.get(), d.get());
    if (auto r = rational_sqrt_exact(q)) return std::pair{BigRat(), *r};
    return std::nullopt;
  }
  // For b ≠ 0 the norm a² − b²·d must be a square r², and then u² is (a + r)/2 or (a − r)/2. For a
  // = 3, b = 2, d = 2: r = 1, the first half is 2 and not a square, the second is 1, so u = 1, v =
  // 2/(2·1) = 1, and (1 + √2)² = 3 + 2√2.
  auto r = rational_sqrt_exact(a * a - b * b * d);
  if (!r) return std::nullopt;
  for (int sign : {+1, -1}) {
    BigRat h = sign > 0 ? a + *r : a - *r;
    mpq_div_2exp(h.get(), h.get(), 1);
    auto u = rational_sqrt_exact(h);
    // v is b/(2u), so a zero u cannot be used and the other sign is tried.
    if (!u || u->sign() == 0) continue;
    BigRat v;
    mpq_div(v.get(), b.get(), (*u * BigRat::from_i64(2)).get());
    return std::pair{*u, v};
  }
  return std::nullopt;
}

RatUniPoly compose_mod(const RatUniPoly& f, const RatUniPoly& g, const RatUniPoly& m) {
  FlintQPoly out;
  tower_compose_mod(out, FlintQPoly::from(f), FlintQPoly::from(g), FlintQPoly::from(m));
  return out.to_rat_uni_poly();
}

RatUniPoly square_mod(const RatUniPoly& a, const RatUniPoly& m) { return tower_rem(qpoly_mul(a, a), m); }

// Gives e0 + e1·t, or its conjugate e0 − e1·t for a negative sign; a sign of zero counts as
// positive.
RatUniPoly conjugate_radicand(const BigRat& e0, const BigRat& e1, const RatUniPoly& t, int sign) {
  const BigRat s = sign < 0 ? BigRat::from_i64(-1) * e1 : e1;
  return qpoly_add(RatUniPoly::constant(e0), qpoly_scale(t, s));
}

// The first n slots hold the coefficients of a, the next n those of b, the same layout as the
// matrix rows in primitive_element. For n = 2, 3 + t·y becomes (3, 0, 0, 1). Coefficients of
// degree n or more are not copied, so u.a and u.b must already be reduced.
std::vector<BigRat> flatten_tower_element(const TowerElement& u, std::size_t n) {
  std::vector<BigRat> out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = tower_coeff(u.a, i);
    out[n + i] = tower_coeff(u.b, i);
  }
  return out;
}

// The system must be square: as many columns as right-hand entries, each of that length. An empty,
// mismatched or singular system gives nullopt.
std::optional<std::vector<BigRat>> solve_linear_system(const std::vector<std::vector<BigRat>>& columns,
                                                       const std::vector<BigRat>& rhs) {
  const slong n = static_cast<slong>(columns.size());
  if (n == 0 || rhs.size() != columns.size()) return std::nullopt;
  TowerQMat A(n, n), B(n, 1), X(n, 1);
  for (slong j = 0; j < n; ++j) {
    if (columns[static_cast<std::size_t>(j)].size() != rhs.size()) return std::nullopt;
    for (slong i = 0; i < n; ++i) A.set(i, j, columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]);
  }
  for (slong i = 0; i < n; ++i) B.set(i, 0, rhs[static_cast<std::size_t>(i)]);
  if (!fmpq_mat_solve(X.get(), A.get(), B.get())) return std::nullopt;
  std::vector<BigRat> out;
  for (slong i = 0; i < n; ++i) out.push_back(X.at(i, 0));
  return out;
}

// Tries θ = y + k·t for k = 0 to 8 until the 2n powers of θ are linearly independent. For m = t² −
// 2 and e = 3, k = 0 fails because θ² = 3 is a multiple of θ^0; k = 1 gives θ = √2 + √3 with
// minimal polynomial x⁴ − 10x² + 1.
std::optional<PrimitiveElement> primitive_element(const RatUniPoly& m0, const RatUniPoly& e0) {
  const RatUniPoly m = qpoly_trim(m0);
  const std::int64_t n = qpoly_degree(m);
  // The coordinates of t need a slot of their own in row 1; with n = 1 that row would already
  // belong to y.
  if (n < 2) return std::nullopt;
  const slong dim = 2 * n;
  const FlintQPoly M = FlintQPoly::from(m);
  FlintQPoly E = FlintQPoly::from(e0);
  fmpq_poly_rem(E.get(), E.get(), M.get());
  for (std::int64_t k = 0; k <= 8; ++k) {
    // kt = k·t mod m.
    FlintQPoly kt;
    if (k != 0) {
      fmpq_poly_set_coeff_si(kt.get(), 1, k);
      fmpq_poly_rem(kt.get(), kt.get(), M.get());
    }
    // Columns: θ^0 … θ^(2n−1); right-hand sides: θ^(2n), t, y.
    TowerQMat A(dim, dim), B(dim, 3), X(dim, 3);
    FlintQPoly a, b, na, nb, tmp;
    fmpq_poly_one(a.get());
    // The loop runs one power past the matrix: θ^(2n) becomes the first right-hand side, and the
    // loop stops before multiplying again.
    for (slong p = 0; p <= dim; ++p) {
      if (p < dim) {
        for (slong i = 0; i < n; ++i) {
          tower_set_coeff(A, i, p, a, i);
          tower_set_coeff(A, n + i, p, b, i);
        }
      } else {
        for (slong i = 0; i < n; ++i) {
          tower_set_coeff(B, i, 0, a, i);
          tower_set_coeff(B, n + i, 0, b, i);
        }
        break;
      }
      // Both new parts depend on both old ones, so they are built in na and nb and swapped in only
      // when complete. Sums of reduced polynomials stay below degree n, so n rows always hold
      // them.
      tower_mulmod(na, a, kt, M);
      tower_mulmod(tmp, E, b, M);
      fmpq_poly_add(na.get(), na.get(), tmp.get());
      tower_mulmod(nb, b, kt, M);
      fmpq_poly_add(nb.get(), nb.get(), a.get());
      std::swap(a, na);
      std::swap(b, nb);
    }
    fmpq_one(fmpq_mat_entry(B.get(), 1, 1));  // t = (t, 0)
    fmpq_one(fmpq_mat_entry(B.get(), n, 2));  // y = (0, 1)
    // A singular matrix means that this θ does not generate the whole quotient, so the next k is
    // tried.
    if (!fmpq_mat_solve(X.get(), A.get(), B.get())) continue;
    std::vector<BigRat> mp(static_cast<std::size_t>(dim) + 1);
    // Column 0 of X writes θ^(2n) as a combination of lower powers; moving it to the other side
    // negates it. In the √2 + √3 example θ⁴ = 10θ² − 1 gives the coefficients 1, 0, −10, 0, 1.
    for (slong i = 0; i < dim; ++i) mpq_neg(mp[static_cast<std::size_t>(i)].get(), X.at(i, 0).get());
    mp[static_cast<std::size_t>(dim)] = BigRat::from_i64(1);
    return PrimitiveElement{qpoly_trim(RatUniPoly(std::move(mp))), tower_from_column(X, dim, 1),
                            tower_from_column(X, dim, 2)};
  }
  return std::nullopt;
}

// Writes the four conjugates of θ as polynomials in θ, which needs a square root S of the
// conjugate radicand e0 − e1·t inside the quartic field. Returns nullopt when none is found. Only
// coefficients 0 and 1 of e are read, so e must already be reduced modulo m.
std::optional<GaloisQuarticTower> galois_quartic_tower(const RatUniPoly& m, const RatUniPoly& e) {
  auto base = tower_quadratic_base(m);
  if (!base) return std::nullopt;
  const BigRat& D = base->D;
  auto pe = primitive_element(m, e);
  if (!pe || qpoly_degree(pe->minpoly) != 4) return std::nullopt;
  const RatUniPoly &mu = pe->minpoly, &T = pe->t_of_theta, &Y = pe->y_of_theta;
  const BigRat e0 = tower_coeff(e, 0), e1 = tower_coeff(e, 1);
  const BigRat N = e0 * e0 - D * e1 * e1;
  // N = (e0 + e1·t)(e0 − e1·t) is the divisor below.
  if (N.sign() == 0) return std::nullopt;
  RatUniPoly S;
  BigRat p, q;
  // p + q·t is (e0 − e1·t)/(e0 + e1·t), written as (e0 − e1·t)²/N. If it is the square of u + v·t,
  // then S = (u + v·t)·y squares to e0 − e1·t.
  mpq_div(p.get(), (e0 * e0 + D * e1 * e1).get(), N.get());
  mpq_div(q.get(), (BigRat::from_i64(-2) * e0 * e1).get(), N.get());
  if (auto uv = quad_sqrt(p, q, D)) {
    S = tower_rem(qpoly_mul(qpoly_add(RatUniPoly::constant(uv->first), qpoly_scale(T, uv->second)), Y), mu);
  } else if (auto uv2 = quad_sqrt(e0, BigRat::from_i64(-1) * e1, D)) {
    S = qpoly_add(RatUniPoly::constant(uv2->first), qpoly_scale(T, uv2->second));
  } else {
    return std::nullopt;
  }
  const RatUniPoly Z = RatUniPoly::x();
  const RatUniPoly two_y = qpoly_scale(Y, BigRat::from_i64(2));
  // With θ = y + k·t, the images come from the sign changes of y and t. Keeping t and negating y
  // gives θ − 2y; sending t to −t and y to ±S gives ±S − k·t = ±S + y − θ, so k itself is not
  // needed.
  std::array<RatUniPoly, 4> images{Z, tower_rem(qpoly_sub(Z, two_y), mu),
                                   tower_rem(qpoly_sub(qpoly_add(S, Y), Z), mu),
                                   tower_rem(qpoly_sub(qpoly_sub(Y, S), Z), mu)};
  for (std::size_t i = 0; i < images.size(); ++i) {
    images[i] = qpoly_trim(images[i]);
    // Each image must be a root of μ modulo μ and differ from the earlier ones, so a returned
    // tower holds four distinct roots.
    if (!qpoly_is_zero(compose_mod(mu, images[i], mu))) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j)
      if (qpoly_eq(images[i], images[j])) return std::nullopt;
  }
  return GaloisQuarticTower{mu, T, Y, std::move(images)};
}

// Builds a degree 8 tower holding both y and the conjugate root y′ with y′² = e0 − e1·t. Since
// (y·y′)² = N, it adjoins √N to the quartic field and takes y′ = √N/y. For D = 2 and e = 1 + t, N
// = −1 and y′² = −1/(1 + √2) = 1 − √2.
std::optional<GaloisClosureTower> galois_closure_tower(const RatUniPoly& m, const RatUniPoly& e) {
  auto base = tower_quadratic_base(m);
  if (!base) return std::nullopt;
  const BigRat& D = base->D;
  auto p4 = primitive_element(m, e);
  if (!p4 || qpoly_degree(p4->minpoly) != 4) return std::nullopt;
  const BigRat e0 = tower_coeff(e, 0), e1 = tower_coeff(e, 1);
  const BigRat N = e0 * e0 - D * e1 * e1;
  if (N.sign() == 0) return std::nullopt;
  // The second step uses the quartic's θ as its base generator, so p8->t_of_theta is that θ in
  // terms of the new one and p8->y_of_theta is √N.
  auto p8 = primitive_element(p4->minpoly, RatUniPoly::constant(N));
  if (!p8 || qpoly_degree(p8->minpoly) != 8) return std::nullopt;
  const FlintQPoly mu8 = FlintQPoly::from(p8->minpoly), T2 = FlintQPoly::from(p8->t_of_theta);
  FlintQPoly t8, y8, inv, yc8;
  tower_compose_mod(t8, FlintQPoly::from(p4->t_of_theta), T2, mu8);
  tower_compose_mod(y8, FlintQPoly::from(p4->y_of_theta), T2, mu8);
  // The inverse of y modulo μ₄ (none unless gcd(y, μ₄) = 1).
  {
    const FlintQPoly Y4 = FlintQPoly::from(p4->y_of_theta), mu4 = FlintQPoly::from(p4->minpoly);
    FlintQPoly g, s, unused;
    // The gcd comes out monic, so at degree 0 it is 1 and s·y ≡ 1 modulo μ₄. Composing s with T2
    // then carries the inverse into the degree 8 field.
    fmpq_poly_xgcd(g.get(), s.get(), unused.get(), Y4.get(), mu4.get());
    if (g.degree() != 0) return std::nullopt;
    tower_compose_mod(inv, s, T2, mu8);
  }
  tower_mulmod(yc8, FlintQPoly::from(p8->y_of_theta), inv, mu8);
  // The defining relations t² = D, y² = e0 + e1·t and y′² = e0 − e1·t are checked modulo the
  // degree 8 polynomial before anything is returned.
  const bool ok1 = tower_square_is(t8, D, BigRat(), t8, mu8);
  const bool ok2 = tower_square_is(y8, e0, e1, t8, mu8);
  const bool ok3 = tower_square_is(yc8, e0, BigRat::from_i64(-1) * e1, t8, mu8);
  if (!ok1 || !ok2 || !ok3) return std::nullopt;
  return GaloisClosureTower{p8->minpoly, t8.to_rat_uni_poly(), y8.to_rat_uni_poly(), yc8.to_rat_uni_poly()};
}

}  // namespace talvoro
