/*
 * Works out roots in exact rational arithmetic and hands them back as pool expressions.
 * explicit_poly_roots makes the polynomial monic on each pass and looks at its degree; above
 * degree two it divides out one rational root and goes round again, until a linear, quadratic or
 * biquadratic remainder ends the loop. explicit_poly_root_exprs builds on that list and expands
 * each pair into two expressions. The result is all or nothing: when a remainder resists, both
 * return nullopt and the roots already peeled are dropped.
 */
#include "algebraic/explicit_roots.hpp"

#include <gmp.h>

#include <array>

#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId xroots_rat(const ExprPool& pool, const BigRat& q) { return rational_to_expr(pool, q); }

// The value of an Integer or Rational node.
BigRat xroots_value(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return BigRat(pool.integer(e).to_bigint());
  // Any kind other than Integer is read as a Rational, so callers test the kind before they call.
  return pool.rational(e);
}

ExprId xroots_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// disc is passed in, not computed from b and c, so a caller can supply a simpler equal form, as
// biquadratic_factors does when b is itself a square root.
RootTerm xroots_pair(ExprId b, ExprId c, ExprId disc) {
  RootTerm t;
  t.kind = RootTerm::Kind::QuadraticPair;
  t.b = b;
  t.c = c;
  t.disc = disc;
  return t;
}

// m(r) by Horner from the top coefficient down.
bool xroots_is_root(const std::vector<BigRat>& m, const BigRat& r) {
  BigRat v;
  for (std::size_t i = m.size(); i-- > 0;) v = v * r + m[i];
  return v.sign() == 0;
}

// m must be monic. Multiplying by the lcm L of the denominators gives integer coefficients with
// leading coefficient L, so a root p/q in lowest terms has p dividing the scaled constant term and
// q dividing L. For x³ − 1/8, L = 8 and the constant is −1; 1 and −1 fail, then 1/2 is returned.
// nullopt does not prove that no rational root exists, because a divisor list is empty above its
// bound.
std::optional<BigRat> xroots_rational_root(const std::vector<BigRat>& m) {
  BigInt L = BigInt::from_i64(1);
  for (const BigRat& c : m) mpz_lcm(L.get(), L.get(), mpq_denref(c.get()));
  BigRat c0;
  mpq_mul(c0.get(), m[0].get(), BigRat(L).get());
  // Zero has no divisor list, so the root 0 must be caught before the search.
  if (c0.sign() == 0) return BigRat();
  BigInt c0n;
  mpz_set(c0n.get(), mpq_numref(c0.get()));
  const std::vector<BigInt> ps = small_positive_divisors(c0n), qs = small_positive_divisors(L);
  for (const BigInt& p : ps) {
    for (const BigInt& q : qs) {
      BigRat r(p, q);
      if (xroots_is_root(m, r)) return r;
      mpq_neg(r.get(), r.get());
      if (xroots_is_root(m, r)) return r;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<BigInt> small_positive_divisors(const BigInt& n) {
  std::vector<BigInt> out;
  BigInt a;
  mpz_abs(a.get(), n.get());
  if (mpz_sgn(a.get()) == 0 || mpz_cmp_ui(a.get(), 4096) > 0) return out;
  const unsigned long v = mpz_get_ui(a.get());
  for (unsigned long d = 1; d <= v; ++d)
    if (v % d == 0) out.push_back(BigInt::from_u64(d));
  return out;
}

// For 8/9 the product 8·9 = 72 gives up 2² and then 3², leaving 2 with k0 = 6, so the result is
// (6/9)·√2. Zero leaves through the perfect-square branch.
ExprId rational_sqrt_expr(const BigRat& q, const ExprPool& pool) {
  mpz_srcptr num = mpq_numref(q.get());
  mpz_srcptr den = mpq_denref(q.get());
  if (q.sign() >= 0 && mpz_perfect_square_p(num) && mpz_perfect_square_p(den)) {
    BigInt rn, rd;
    mpz_sqrt(rn.get(), num);
    mpz_sqrt(rd.get(), den);
    return xroots_rat(pool, BigRat(rn, rd));
  }
  if (q.sign() > 0) {
    BigInt m, k0 = BigInt::from_i64(1), k2;
    // √(n/d) = √(n·d)/d, which keeps the radicand an integer and the denominator outside the root.
    mpz_mul(m.get(), num, den);
    for (unsigned long k = 2; k <= 10000; ++k) {
      mpz_set_ui(k2.get(), k * k);
      // m shrinks as squares come out, so the loop stops once k² exceeds what is left of it.
      if (mpz_cmp(k2.get(), m.get()) > 0) break;
      while (mpz_divisible_p(m.get(), k2.get())) {
        mpz_divexact(m.get(), m.get(), k2.get());
        mpz_mul_ui(k0.get(), k0.get(), k);
      }
    }
    if (mpz_cmp_ui(k0.get(), 1) != 0) {
      BigInt d;
      mpz_set(d.get(), den);
      return integ::mul_of(pool, {xroots_rat(pool, BigRat(k0, d)),
                                  integ::fn1(pool, "sqrt", xroots_rat(pool, BigRat(m)))});
    }
  }
  return integ::fn1(pool, "sqrt", xroots_rat(pool, q));
}

ExprId sqrt_expr(ExprId e, const ExprPool& pool) {
  if (pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational)
    return rational_sqrt_expr(xroots_value(pool, e), pool);
  return integ::fn1(pool, "sqrt", e);
}

ExprId minus_one_times(const ExprPool& pool, ExprId e) { return integ::neg(pool, e); }

// Pushes the sign inward instead of wrapping e: a sum is negated term by term, and a product flips
// its first numeric factor or gains a leading −1.
ExprId negate_expr(ExprId e, const ExprPool& pool) {
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Integer || k == NodeKind::Rational) {
    BigRat v = xroots_value(pool, e);
    mpq_neg(v.get(), v.get());
    return xroots_rat(pool, v);
  }
  if (k == NodeKind::Add) {
    IdList terms;
    for (ExprId c : pool.args(e)) terms.push_back(negate_expr(c, pool));
    return add(pool, terms);
  }
  if (k == NodeKind::Mul) {
    IdList fs(pool.args(e).begin(), pool.args(e).end());
    for (ExprId& c : fs) {
      if (pool.kind(c) == NodeKind::Integer || pool.kind(c) == NodeKind::Rational) {
        c = negate_expr(c, pool);
        return mul(pool, fs);
      }
    }
    fs.insert(fs.begin(), integ::int_node(pool, -1));
    return mul(pool, fs);
  }
  return minus_one_times(pool, e);
}

std::optional<std::pair<RootTerm, RootTerm>> biquadratic_factors(const BigRat& a, const BigRat& b,
                                                                 const ExprPool& pool) {
  const BigRat D = a * a - BigRat::from_i64(4) * b;
  BigRat neg_a;
  mpq_neg(neg_a.get(), a.get());
  const ExprId na = xroots_rat(pool, neg_a);
  // D < 0 forces b > a²/4 ≥ 0, so C = √b is real and the quartic is (x² + C)² − (2C − a)·x², which
  // splits into x² ∓ M·x + C with M = √(2C − a). Both have discriminant M² − 4C = −2C − a. For x⁴
  // + 1: C = 1, M = √2, discriminant −2.
  if (D.sign() < 0) {
    const ExprId C = rational_sqrt_expr(b, pool);
    const ExprId J = xroots_simp(pool, integ::add_of(pool, {integ::mul_of(pool, {integ::int_node(pool, 2), C}), na}));
    const ExprId M = sqrt_expr(J, pool);
    const ExprId Q = xroots_simp(pool, integ::add_of(pool, {integ::mul_of(pool, {integ::int_node(pool, -2), C}), na}));
    return std::pair{xroots_pair(negate_expr(M, pool), C, Q), xroots_pair(M, C, Q)};
  }
  // Here y = x² solves y² + a·y + b = 0, and each solution gives the pair x² − y with discriminant
  // 4y. For x⁴ − 5x² + 6, D = 1, y is 3 or 2, and the discriminants are 12 and 8.
  const ExprId A = rational_sqrt_expr(D, pool);
  const ExprId y1 = xroots_simp(pool, integ::mul_of(pool, {integ::half(pool), integ::add_of(pool, {na, A})}));
  const ExprId y2 =
      xroots_simp(pool, integ::mul_of(pool, {integ::half(pool), integ::add_of(pool, {na, negate_expr(A, pool)})}));
  const ExprId zero = integ::int_node(pool, 0), four = integ::int_node(pool, 4);
  return std::pair{xroots_pair(zero, minus_one_times(pool, y1), integ::mul_of(pool, {four, y1})),
                   xroots_pair(zero, minus_one_times(pool, y2), integ::mul_of(pool, {four, y2}))};
}

std::optional<std::vector<RootTerm>> explicit_poly_roots(const RatUniPoly& p, const ExprPool& pool) {
  std::vector<BigRat> m = RatUniPoly::trim(RatUniPoly(p.coeffs())).coeffs();
  std::vector<RootTerm> out;
  std::vector<RootTerm> peeled;  // rational roots, appended after the rest in the order found, last first
  for (;;) {
    // A constant or zero polynomial yields an empty list, not nullopt.
    if (m.size() <= 1) break;
    const BigRat lead = m.back();
    for (BigRat& c : m) mpq_div(c.get(), c.get(), lead.get());
    const std::size_t deg = m.size() - 1;
    if (deg == 1) {
      BigRat r;
      mpq_neg(r.get(), m[0].get());
      out.push_back(RootTerm{RootTerm::Kind::Single, xroots_rat(pool, r), 0, 0, 0});
      break;
    }
    if (deg == 2) {
      out.push_back(xroots_pair(xroots_rat(pool, m[1]), xroots_rat(pool, m[0]),
                                xroots_rat(pool, m[1] * m[1] - BigRat::from_i64(4) * m[0])));
      break;
    }
    auto r = xroots_rational_root(m);
    if (!r) {
      if (deg == 4 && m[3].sign() == 0 && m[1].sign() == 0) {
        auto bq = biquadratic_factors(m[2], m[0], pool);
        if (!bq) return std::nullopt;
        out.push_back(bq->first);
        out.push_back(bq->second);
        break;
      }
      return std::nullopt;
    }
    // Synthetic division by x − r.
    std::vector<BigRat> qcoef(deg);
    qcoef[deg - 1] = m[deg];
    // The remainder is not computed: r passed an exact Horner test, so it is zero. Dividing x³ −
    // 1/8 by x − 1/2 gives x² + x/2 + 1/4. A repeated root is found again on a later pass and
    // listed once per multiplicity.
    for (std::size_t i = deg - 1; i-- > 0;) qcoef[i] = m[i + 1] + *r * qcoef[i + 1];
    peeled.push_back(RootTerm{RootTerm::Kind::Single, xroots_rat(pool, *r), 0, 0, 0});
    m = RatUniPoly::trim(RatUniPoly(std::move(qcoef))).coeffs();
  }
  // Each deflation's root comes after the roots of its quotient.
  for (std::size_t i = peeled.size(); i-- > 0;) out.push_back(peeled[i]);
  return out;
}

std::optional<std::vector<ExprId>> explicit_poly_root_exprs(const RatUniPoly& p, const ExprPool& pool) {
  auto terms = explicit_poly_roots(p, pool);
  if (!terms) return std::nullopt;
  std::vector<ExprId> out;
  for (const RootTerm& t : *terms) {
    if (t.kind == RootTerm::Kind::Single) {
      out.push_back(t.root);
      continue;
    }
    const ExprId s = sqrt_expr(t.disc, pool);
    // The + root comes before the − root. A negative discriminant keeps its square root as a node,
    // so complex roots are returned too.
    for (ExprId sg : {s, negate_expr(s, pool)})
      out.push_back(xroots_simp(pool, integ::mul_of(pool, {integ::half(pool), integ::add_of(pool, {negate_expr(t.b, pool), sg})})));
  }
  return out;
}

}  // namespace talvoro
