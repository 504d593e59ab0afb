// The named operations of the dense rational polynomials that the Smith form over Q[x], the
// rational canonical form and the coefficient fields call, on top of the qpoly_* arithmetic.
#include <utility>
#include <vector>

#include "kernel/fatal.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

// These operations forward to the qpoly_* routines and keep no state between calls. The exact
// quotients and the gcd go through div_rem, whose trimmed remainder makes emptiness the test for
// divisibility and for the end of the Euclidean loop. The arithmetic modulo a polynomial reduces
// its results through poly_rem, and the modular inverse takes its cofactor from gcd.
RatUniPoly RatUniPoly::trim(RatUniPoly p) { return qpoly_trim(std::move(p)); }
RatUniPoly RatUniPoly::add(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_add(a, b); }
RatUniPoly RatUniPoly::sub(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_sub(a, b); }
RatUniPoly RatUniPoly::mul(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_mul(a, b); }
RatUniPoly RatUniPoly::mul_owned(RatUniPoly a, RatUniPoly b) { return qpoly_mul(a, b); }

RatUniPoly RatUniPoly::scale(const RatUniPoly& p, const BigRat& c) {
  if (p.empty() || c.is_one()) return p;
  return qpoly_scale(p, c);
}

std::pair<RatUniPoly, RatUniPoly> RatUniPoly::div_rem(const RatUniPoly& a, const RatUniPoly& b) {
  // Tested here so that a zero divisor stops with this message and not with that of qpoly_divrem.
  if (qpoly_is_zero(b)) fatal("assertion failed: !b.is_zero()");
  QPolyDivRem qr = qpoly_divrem(a, b);
  return {qpoly_trim(std::move(qr.quo)), qpoly_trim(std::move(qr.rem))};
}

RatUniPoly RatUniPoly::exquo(const RatUniPoly& a, const RatUniPoly& b) {
  auto [q, r] = div_rem(a, b);
  if (!r.empty()) fatal("RatUniPoly::exquo: not divisible");
  return std::move(q);
}

std::optional<RatUniPoly> RatUniPoly::try_exquo(const RatUniPoly& a, const RatUniPoly& b) {
  // Must come before div_rem, which is fatal for a zero divisor.
  if (qpoly_is_zero(b)) return std::nullopt;
  auto [q, r] = div_rem(a, b);
  if (!r.empty()) return std::nullopt;
  return std::move(q);
}

// For a = x, b = 2 the only quotient is x/2 and the last divisor is 2; the base cofactors (1/2, 0)
// become (0, 1/2) on the way back, and 0·x + 1/2·2 = 1.
RatUniPoly::Gcdex RatUniPoly::gcd(const RatUniPoly& a0, const RatUniPoly& b0) {
  // gcd(a, b) = gcd(b, a mod b) with (s, t) ← (t₁, s₁ − q·t₁) on the way back: the quotients
  // are collected going down and the cofactors rebuilt coming up, as the recursion would.
  std::vector<RatUniPoly> quotients;
  RatUniPoly a = qpoly_trim(a0), b = qpoly_trim(b0);
  while (!b.empty()) {
    auto [q, r] = div_rem(a, b);
    quotients.push_back(std::move(q));
    a = std::move(b);
    b = std::move(r);
  }
  Gcdex out;
  // Reached only when both operands are zero; no quotient was collected, so the result is (0, 1,
  // 0).
  if (a.empty()) {
    out.t = RatUniPoly::constant(BigRat::from_i64(1));
  } else {
    BigRat c;
    // a is trimmed and non-empty, so its last coefficient is non-zero and can be inverted.
    mpq_inv(c.get(), a.coeffs().back().get());
    out.s = RatUniPoly::constant(c);
    out.g = qpoly_scale(a, c);
  }
  for (auto it = quotients.rbegin(); it != quotients.rend(); ++it) {
    RatUniPoly s = std::move(out.t);
    // Reads the old out.s, so it must run before out.s is overwritten.
    RatUniPoly t = qpoly_sub(out.s, qpoly_mul(*it, s));
    out.s = std::move(s);
    out.t = std::move(t);
  }
  return out;
}

std::int64_t RatUniPoly::degree(const RatUniPoly& p) { return qpoly_degree(p); }
// In two's complement -1 has its lowest bit set, hence the zero polynomial answers true.
bool RatUniPoly::has_odd_degree(const RatUniPoly& p) { return (qpoly_degree(p) & 1) != 0; }

bool RatUniPoly::vanishes_at(const RatUniPoly& p, const BigRat& x) { return qpoly_eval(p.span(), x).sign() == 0; }

RatUniPoly poly_rem(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_trim(qpoly_divrem(a, b).rem); }

RatUniPoly poly_x_minus(const BigRat& a) {
  BigRat na;
  mpq_neg(na.get(), a.get());
  return RatUniPoly(std::vector<BigRat>{na, BigRat::from_i64(1)});
}

BigRat rational_pow(const BigRat& r, std::int64_t n) {
  // Adding 1 before negating keeps the smallest int64 from overflowing: -2^63 gives 2^63 - 1, then
  // 2^63 as unsigned.
  const std::uint64_t k = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  BigRat out;
  // Powers of coprime integers stay coprime, so the result needs no canonicalisation: (2/3)^-2
  // becomes 4/9, then 9/4.
  mpz_pow_ui(mpq_numref(out.get()), mpq_numref(r.get()), k);
  mpz_pow_ui(mpq_denref(out.get()), mpq_denref(r.get()), k);
  if (n < 0) {
    if (out.sign() == 0) fatal("division by zero");
    mpq_inv(out.get(), out.get());
  }
  return out;
}

RatUniPoly poly_scale_x(const RatUniPoly& p, const BigRat& c) {
  RatUniPoly out = p;
  BigRat w = BigRat::from_i64(1);
  for (BigRat& coef : out.coeffs()) {
    // w holds c^i here and advances only after use: [1, 2, 3] with c = 2 gives [1, 4, 12].
    mpq_mul(coef.get(), coef.get(), w.get());
    mpq_mul(w.get(), w.get(), c.get());
  }
  return qpoly_trim(std::move(out));
}

std::optional<QuotientEntry> quotient_entry(const BigInt& d, const BigInt& m, const std::pair<BigRat, BigRat>& r,
                                            const BigInt& k) {
  if (d.is_zero()) fatal("division by zero");
  BigInt q;
  // Truncates toward zero: k = -7, d = 2 gives -3, and k = -1 gives zero, hence no entry.
  mpz_tdiv_q(q.get(), k.get(), d.get());
  if (q.is_zero()) return std::nullopt;
  mpz_mul(q.get(), q.get(), m.get());
  return QuotientEntry{r.second, r.first, std::move(q)};
}

RatUniPoly RatUniPoly::compose_affine(const RatUniPoly& p0, const BigRat& c, const BigRat& d) {
  const RatUniPoly p = qpoly_trim(p0);
  if (p.empty()) return p;
  // Trimmed because c = 0 leaves a constant, or the empty polynomial when d is zero too.
  const RatUniPoly lin = qpoly_trim(RatUniPoly(std::vector<BigRat>{d, c}));
  RatUniPoly acc = RatUniPoly::constant(p.coeffs().back());
  // Starts below the leading coefficient already in acc; x^2 at 2x + 1 runs [1], [1, 2], [1, 4,
  // 4].
  for (std::size_t i = p.size() - 1; i-- > 0;) acc = qpoly_add(qpoly_mul(acc, lin), RatUniPoly::constant(p[i]));
  return qpoly_trim(std::move(acc));
}

RatUniPoly RatUniPoly::add_mod(const RatUniPoly& phi, const RatUniPoly& a, const RatUniPoly& b) {
  return poly_rem(qpoly_add(a, b), phi);
}

RatUniPoly RatUniPoly::mul_mod(const RatUniPoly& phi, const RatUniPoly& a, const RatUniPoly& b) {
  if (qpoly_is_zero(a) || qpoly_is_zero(b)) return RatUniPoly();
  return poly_rem(qpoly_mul(a, b), phi);
}

std::optional<RatUniPoly> RatUniPoly::inv_mod(const RatUniPoly& phi, const RatUniPoly& a) {
  if (qpoly_is_zero(a)) return std::nullopt;
  // s·a + t·phi = g with g monic: a is a unit modulo phi exactly when g is a constant.
  Gcdex e = gcd(a, phi);
  if (e.g.size() != 1) return std::nullopt;
  BigRat inv;
  mpq_inv(inv.get(), e.g[0].get());
  // s·a and g differ by a multiple of phi, so s over the constant g inverts a; for phi = x^2 + 1
  // and a = x this gives -x.
  return poly_rem(qpoly_scale(e.s, inv), phi);
}

}  // namespace talvoro
