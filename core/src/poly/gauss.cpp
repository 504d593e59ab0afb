/*
 * Does exact arithmetic on complex numbers with rational parts and on polynomials over them,
 * lowest degree first, in order to compute residues of rational functions. residue_at_point reads
 * an expression as a fraction, cancels common factors, and gets the order of the pole by repeated
 * differentiation. It then divides the pole's factor out of the denominator, expands both parts in
 * Taylor series at the point, and reads the residue off their quotient. Nothing is rounded, so the
 * tests for zero that steer these steps are exact.
 */
#include "poly/gauss.hpp"

#include <gmp.h>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/closed_reading.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

namespace {

GaussianRational g_sub(const GaussianRational& a, const GaussianRational& b) {
  GaussianRational r;
  mpq_sub(r.re.get(), a.re.get(), b.re.get());
  mpq_sub(r.im.get(), a.im.get(), b.im.get());
  return r;
}

GaussianRational g_scale(const GaussianRational& a, const BigRat& k) {
  return {a.re * k, a.im * k};
}

GaussianRational g_one() { return GaussianRational::from_rational(BigRat::from_i64(1)); }

}  // namespace

GaussianRational gaussian_rational_add(const GaussianRational& a, const GaussianRational& b) {
  GaussianRational r;
  mpq_add(r.re.get(), a.re.get(), b.re.get());
  mpq_add(r.im.get(), a.im.get(), b.im.get());
  return r;
}

// The result is built in r and t, so b may be the same object as this one, as in squaring.
GaussianRational GaussianRational::mul(const GaussianRational& b) const {
  GaussianRational r;
  BigRat t;
  mpq_mul(r.re.get(), re.get(), b.re.get());
  mpq_mul(t.get(), im.get(), b.im.get());
  mpq_sub(r.re.get(), r.re.get(), t.get());
  mpq_mul(r.im.get(), re.get(), b.im.get());
  mpq_mul(t.get(), im.get(), b.re.get());
  mpq_add(r.im.get(), r.im.get(), t.get());
  return r;
}

// Multiplies by the conjugate of b and divides by its squared modulus: (1 + 2i)/(3 + 4i) has parts
// 3 + 8 = 11 and 6 - 4 = 2 over 25.
std::optional<GaussianRational> GaussianRational::div(const GaussianRational& b) const {
  BigRat n2 = b.re * b.re, t = b.im * b.im;
  mpq_add(n2.get(), n2.get(), t.get());
  // A sum of two rational squares is zero only when both are, so this catches exactly b = 0.
  if (n2.sign() == 0) return std::nullopt;
  // (p + qi)/(r + si) = ((pr + qs) + (qr − ps)i)/(r² + s²)
  GaussianRational r;
  mpq_mul(r.re.get(), re.get(), b.re.get());
  mpq_mul(t.get(), im.get(), b.im.get());
  mpq_add(r.re.get(), r.re.get(), t.get());
  mpq_div(r.re.get(), r.re.get(), n2.get());
  mpq_mul(r.im.get(), im.get(), b.re.get());
  mpq_mul(t.get(), re.get(), b.im.get());
  mpq_sub(r.im.get(), r.im.get(), t.get());
  mpq_div(r.im.get(), r.im.get(), n2.get());
  return r;
}

// Keeps a running power of z while it walks the coefficients from the constant term up; an empty p
// gives 0.
GaussianRational GaussianRational::eval_poly(const RatUniPoly& p, const GaussianRational& z) {
  GaussianRational acc, power = g_one();
  for (const BigRat& c : p) {
    acc = gaussian_rational_add(acc, g_scale(power, c));
    power = power.mul(z);
  }
  return acc;
}

GaussPoly gauss_poly_from_rat(const RatUniPoly& p) {
  GaussPoly out;
  out.reserve(p.size());
  for (const BigRat& c : p) out.push_back(GaussianRational::from_rational(c));
  return gauss_poly_normalize(std::move(out));
}

GaussPoly gauss_poly_normalize(GaussPoly p) {
  while (!p.empty() && p.back().is_zero()) p.pop_back();
  // The zero polynomial is kept as a single zero coefficient, so a normalised polynomial can be
  // indexed at 0.
  if (p.empty()) p.emplace_back();
  return p;
}

// Skips zeros at the top, so the input need not be normalised. Zero and a non-zero constant both
// give 0; a caller that must tell them apart tests the coefficient as well.
std::size_t gauss_poly_degree(const GaussPoly& p) {
  std::size_t n = p.size();
  while (n > 1 && p[n - 1].is_zero()) --n;
  return n == 0 ? 0 : n - 1;
}

GaussPoly gauss_linear_factor(const GaussianRational& z) {
  GaussianRational neg;
  mpq_neg(neg.re.get(), z.re.get());
  mpq_neg(neg.im.get(), z.im.get());
  return GaussPoly{std::move(neg), g_one()};
}

GaussPoly gauss_poly_mul(const GaussPoly& a, const GaussPoly& b) {
  // With both inputs empty, the size computed below would wrap around.
  if (a.empty() || b.empty()) return gauss_poly_normalize({});
  GaussPoly r(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) r[i + j] = gaussian_rational_add(r[i + j], a[i].mul(b[j]));
  return gauss_poly_normalize(std::move(r));
}

GaussPoly gauss_poly_pow(const GaussPoly& p, std::uint32_t e) {
  GaussPoly result{g_one()}, base = p;
  while (e > 0) {
    if (e & 1) result = gauss_poly_mul(result, base);
    e >>= 1;
    // Squares only while bits remain, as the last square would be the largest and go unused.
    if (e > 0) base = gauss_poly_mul(base, base);
  }
  return result;
}

GaussianRational gauss_poly_eval(const GaussPoly& p, const GaussianRational& z) {
  GaussianRational acc;
  for (std::size_t k = p.size(); k-- > 0;) acc = gaussian_rational_add(acc.mul(z), p[k]);
  return acc;
}

// The derivative of a constant is the empty polynomial, which gauss_poly_eval takes as 0;
// gauss_poly_taylor relies on this beyond the degree of its input.
GaussPoly gauss_poly_derivative(const GaussPoly& p) {
  GaussPoly out;
  for (std::size_t k = 1; k < p.size(); ++k) out.push_back(g_scale(p[k], BigRat::from_i64(static_cast<std::int64_t>(k))));
  return out;
}

// Long division by cancelling leading terms. For x² + 1 by x - i, the first step gives the term x
// and leaves ix + 1, the second gives i and leaves 0, so the quotient is x + i.
GaussDivRem gauss_poly_divrem(const GaussPoly& a_in, const GaussPoly& b_in) {
  const GaussPoly a = gauss_poly_normalize(a_in);
  const GaussPoly b = gauss_poly_normalize(b_in);
  const std::size_t da = gauss_poly_degree(a), db = gauss_poly_degree(b);
  if (db == 0 && b[0].is_zero()) fatal("gauss_poly_divrem: division by the zero polynomial");
  // Here the quotient is empty, while the other returns give a zero polynomial as one zero
  // coefficient.
  if (da < db) return {GaussPoly{}, a};
  GaussPoly q(da - db + 1);
  GaussPoly r = a;
  if (db == 0) {
    // b[0] was found non-zero above, so each division has a value; a constant divides every
    // coefficient and leaves no remainder.
    for (std::size_t k = 0; k < r.size(); ++k) q[k] = *r[k].div(b[0]);
    return {gauss_poly_normalize(std::move(q)), gauss_poly_normalize({})};
  }
  while (gauss_poly_degree(r) >= db && !(r.size() == 1 && r[0].is_zero())) {
    const std::size_t dr = gauss_poly_degree(r);
    const GaussianRational t = *r[dr].div(b[db]);
    // At k = db the leading term cancels exactly, so after normalising the degree of r is lower
    // and the loop ends.
    for (std::size_t k = 0; k <= db; ++k) r[dr - db + k] = g_sub(r[dr - db + k], t.mul(b[k]));
    q[dr - db] = t;
    r = gauss_poly_normalize(std::move(r));
  }
  return {gauss_poly_normalize(std::move(q)), gauss_poly_normalize(std::move(r))};
}

// Returns the m + 1 coefficients p^(k)(z)/k!, zeros past the degree included. For x² at z = 3 and
// m = 2, the derivatives 9, 6, 2 over 1, 1, 2 give 9, 6, 1.
std::vector<GaussianRational> gauss_poly_taylor(const GaussPoly& p, const GaussianRational& z, std::uint32_t m) {
  std::vector<GaussianRational> out;
  GaussPoly w = p;
  BigRat f = BigRat::from_i64(1);
  for (std::uint32_t k = 0; k <= m; ++k) {
    GaussianRational v = gauss_poly_eval(w, z);
    BigRat inv;
    mpq_inv(inv.get(), f.get());
    out.push_back(g_scale(v, inv));
    // f holds k! when it is used, so it grows only after the coefficient is stored.
    f = f * BigRat::from_i64(static_cast<std::int64_t>(k) + 1);
    w = gauss_poly_derivative(w);
  }
  return out;
}

// Solves a·b = 1 term by term: the coefficient of each positive power must vanish, which gives
// b[k] from the earlier entries. For a = [2, 1], b is [1/2, -1/4]. A zero constant term has no
// such inverse.
std::optional<std::vector<GaussianRational>> gaussian_series_inverse(std::span<const GaussianRational> a) {
  if (a.empty() || a[0].is_zero()) return std::nullopt;
  std::vector<GaussianRational> b(a.size());
  b[0] = *g_one().div(a[0]);
  for (std::size_t k = 1; k < a.size(); ++k) {
    GaussianRational s;
    for (std::size_t j = 1; j <= k; ++j) s = gaussian_rational_add(s, a[j].mul(b[k - j]));
    GaussianRational neg;
    mpq_neg(neg.re.get(), s.re.get());
    mpq_neg(neg.im.get(), s.im.get());
    b[k] = *neg.div(a[0]);
  }
  return b;
}

// Missing entries of the shorter series count as zero, and product terms beyond the longer length
// are dropped.
std::vector<GaussianRational> gaussian_series_mul(std::span<const GaussianRational> a,
                                                  std::span<const GaussianRational> b) {
  const std::size_t n = std::max(a.size(), b.size());
  std::vector<GaussianRational> out(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j <= k && j < a.size(); ++j)
      if (k - j < b.size()) out[k] = gaussian_rational_add(out[k], a[j].mul(b[k - j]));
  return out;
}

// Counts how many derivatives it takes until one does not vanish at z, which is the multiplicity
// of the root. For x² - 2x + 1 at 1, the polynomial and 2x - 2 vanish and 2 does not, so the order
// is 2.
std::uint32_t pole_order_at(const RatUniPoly& d, const GaussianRational& z) {
  if (!GaussianRational::eval_poly(d, z).is_zero()) return 0;
  std::uint32_t count = 0;
  RatUniPoly cur = qpoly_trim(d);
  for (;;) {
    cur = qpoly_derivative(cur);
    ++count;
    // An empty derivative must end the loop as well: it evaluates to 0 everywhere and the count
    // would go on.
    if (cur.empty() || !GaussianRational::eval_poly(cur, z).is_zero()) return count;
  }
}

// With d = (x - z)^order·h, the residue is the coefficient of (x - z)^(order-1) in n/h. For 1/(x²
// + 1) at i with order 1, h is x + i, h(i) = 2i, and the residue is 1/(2i) = -i/2.
std::optional<GaussianRational> residue_at_gaussian_pole(const GaussPoly& n, const GaussPoly& d,
                                                         const GaussianRational& z, std::uint32_t order) {
  // There is no coefficient to read for order 0, and order - 1 would wrap around.
  if (order == 0) return std::nullopt;
  const GaussPoly l = gauss_poly_pow(gauss_linear_factor(z), order);
  const GaussDivRem hr = gauss_poly_divrem(d, l);
  // A remainder means that d does not contain the factor `order` times.
  for (const GaussianRational& c : hr.rem)
    if (!c.is_zero()) return std::nullopt;
  // Terms above order - 1 cannot reach the coefficient wanted, so both expansions stop there.
  const auto s = gauss_poly_taylor(n, z, order - 1);
  const auto t = gauss_poly_taylor(hr.quo, z, order - 1);
  const auto u = gaussian_series_inverse(t);
  // If z is still a root of the quotient, the order given was too low and its series has no
  // inverse.
  if (!u) return std::nullopt;
  const auto v = gaussian_series_mul(s, *u);
  return v[order - 1];
}

// Leaves out a zero part and writes a coefficient 1 of the imaginary unit as the unit alone; the
// value 0 becomes the integer 0 rather than an empty sum.
ExprId gaussian_rational_to_expr(const ExprPool& pool, const GaussianRational& g) {
  IdList terms;
  if (g.re.sign() != 0) terms.push_back(rational_to_expr(pool, g.re));
  if (g.im.sign() != 0) {
    const ExprId i = imaginary_unit(pool);
    if (g.im.is_one())
      terms.push_back(i);
    else
      terms.push_back(mul(pool, {rational_to_expr(pool, g.im), i}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

std::string ResidueError::message() const {
  switch (kind_) {
    case Kind::NotRational: return "residue: not a rational function of the variable";
    case Kind::ZeroDenominator: return "residue: zero denominator";
    case Kind::PoleOrderTooHigh: return "residue: pole order " + std::to_string(order_) + " too high";
    case Kind::Extraction: return "residue: division by zero during extraction";
  }
  return {};
}

std::string_view ResidueError::code() const noexcept {
  switch (kind_) {
    case Kind::NotRational: return "E-RESIDUE-001";
    case Kind::ZeroDenominator: return "E-RESIDUE-002";
    case Kind::PoleOrderTooHigh: return "E-RESIDUE-003";
    case Kind::Extraction: return "E-RESIDUE-004";
  }
  return "E-RESIDUE-001";
}

std::optional<std::string_view> ResidueError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotRational: return "input must be a rational function of the variable over ℚ";
    case Kind::ZeroDenominator: return "denominator must be non-zero";
    case Kind::PoleOrderTooHigh: return "pole order exceeds supported bound; essential singularities are out of scope";
    case Kind::Extraction: return "division by zero during Laurent coefficient extraction";
  }
  return std::nullopt;
}

// The zero denominator is refused before the gcd, and the pole is examined only in the reduced
// fraction. A point that is no pole gives residue 0, not an error.
std::expected<ExprId, ResidueError> residue_at_point(const ExprPool& pool, ExprId e, ExprId x,
                                                     const GaussianRational& point) {
  // Coefficients written as closed forms are the numbers they are (x − e^(iπ) − 2 is x − 1); a
  // coefficient that is no rational number stays and is refused as before.
  auto f = expr_to_ratfn(pool, read_closed_constants(pool, e), x);
  if (!f) return std::unexpected(ResidueError(ResidueError::Kind::NotRational));
  RatUniPoly num = qpoly_trim(std::move(f->num));
  RatUniPoly den = qpoly_trim(std::move(f->den));
  if (den.empty()) return std::unexpected(ResidueError(ResidueError::Kind::ZeroDenominator));
  const RatUniPoly g = qpoly_gcd(num, den);
  if (!g.empty()) {
    // Cancelling first removes apparent poles: (x - 1)/(x² - 1) at 1 keeps a multiple of x + 1
    // below, which does not vanish there, so the residue is 0.
    num = qpoly_quo(num, g);
    den = qpoly_quo(den, g);
  }
  if (!GaussianRational::eval_poly(den, point).is_zero()) return expr_from_i64(pool, 0);
  const std::uint32_t n = pole_order_at(den, point);
  if (n == 0) return expr_from_i64(pool, 0);
  // Tested before the expansion, whose work grows with the order; the error carries the order for
  // its message.
  if (n > kMaxResiduePoleOrder) return std::unexpected(ResidueError(ResidueError::Kind::PoleOrderTooHigh, n));
  auto r = residue_at_gaussian_pole(gauss_poly_from_rat(num), gauss_poly_from_rat(den), point, n);
  if (!r) return std::unexpected(ResidueError(ResidueError::Kind::Extraction));
  return gaussian_rational_to_expr(pool, *r);
}

}  // namespace talvoro
