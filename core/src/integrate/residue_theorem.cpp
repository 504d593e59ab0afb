// The definite-integration entry and the residue route for ∫_{−∞}^{∞} N/D of a rational
// function. The route computes 2πi·Σ residues in the upper half-plane in closed form without
// locating a pole: the denominator is made even (D(x)·D(−x)), degrees 2 and 4 have explicit
// formulas in square roots, and higher degrees use a rational spectral factorisation (the
// Hurwitz factor H of the denominator rotated by 90°, so that Re E(ix) = lc·H(x)·H(−x)) with a
// linear partial-fraction system over Q whose solution gives the integral as a rational multiple
// of π. Every value is cross-checked against a rigorous enclosure of the same integral.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/engine.hpp"
#include "integrate/strategies.hpp"
#include "kernel/display.hpp"
#include "limit/limit.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/ratfn.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"

namespace talvoro::integ {

namespace {

// Evaluates definite integrals, with a closed-form route for rational functions over the whole
// real line and the fundamental theorem for the rest. The public entry turns a budget stop into a
// decline; below it, arguments are refused or normalised before a route is chosen. The residue
// route reduces the integrand to coprime polynomials, rules out divergence and real poles, picks a
// formula by degree, and releases the value only if it lies in an independently computed
// enclosure. A divergence ends the request, while a decline falls back to the fundamental theorem
// and keeps its reason for the error text. After success, conditions on parameters are attached to
// the step that produced the value.
BigRat rs_coeff(const RatUniPoly& p, std::size_t i) { return i < p.size() ? p[i] : BigRat::from_i64(0); }

bool rs_is_even(const RatUniPoly& p) {
  for (std::size_t i = 1; i < p.size(); i += 2)
    if (p[i].sign() != 0) return false;
  return true;
}

// Gives p(−x) by negating the odd coefficients: 2 + 3x + x² becomes 2 − 3x + x². Roots move to
// their mirror images across the imaginary axis, which is what residue_spectral relies on when it
// sorts factors by half-plane.
RatUniPoly rs_reflect(const RatUniPoly& p) {
  RatUniPoly q = p;
  for (std::size_t i = 1; i < q.size(); i += 2) q[i] = BigRat::from_i64(0) - q[i];
  return qpoly_trim(std::move(q));
}

// The trim matters because clearing the odd coefficients can remove the leading one: x³ + x² must
// end up with degree 2, not 3.
RatUniPoly rs_even_part(const RatUniPoly& p) {
  RatUniPoly q = p;
  for (std::size_t i = 1; i < q.size(); i += 2) q[i] = BigRat::from_i64(0);
  return qpoly_trim(std::move(q));
}

RatUniPoly rs_odd_part(const RatUniPoly& p) {
  RatUniPoly q = p;
  for (std::size_t i = 0; i < q.size(); i += 2) q[i] = BigRat::from_i64(0);
  return qpoly_trim(std::move(q));
}

// Re p(ix): the coefficient of x^k becomes p_k·(−1)^(k/2) for even k and 0 for odd k.
RatUniPoly rs_rotate(const RatUniPoly& p) {
  RatUniPoly q = p;
  // The sign follows i/2: x⁴ + 5x² + 4 becomes x⁴ − 5x² + 4, since index 2 gives 1 (odd, negated)
  // and index 4 gives 2 (even, kept).
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (i % 2 == 1) q[i] = BigRat::from_i64(0);
    else if ((i / 2) % 2 == 1) q[i] = BigRat::from_i64(0) - q[i];
  }
  return qpoly_trim(std::move(q));
}

// Multiplies by x^k. A zero polynomial stays empty, because the k padding zeros are trimmed away
// again.
RatUniPoly rs_shift(const RatUniPoly& p, std::size_t k) {
  std::vector<BigRat> c(k, BigRat::from_i64(0));
  for (const BigRat& x : p) c.push_back(x);
  return qpoly_trim(RatUniPoly(std::move(c)));
}

// Gives x^deg·p(1/x). The result is not trimmed, so a zero constant term in p leaves a zero
// leading coefficient. In real_line_enclosure the numerator is trimmed afterwards by rs_shift, and
// the denominator has no root at 0.
RatUniPoly rs_reverse(const RatUniPoly& p) {
  std::vector<BigRat> c(p.coeffs().rbegin(), p.coeffs().rend());
  return RatUniPoly(std::move(c));
}

std::string rs_rat_text(const BigRat& r) {
  if (r.is_integer()) return r.numerator().to_decimal();
  return r.numerator().to_decimal() + "/" + r.denominator().to_decimal();
}

ExprId rs_times_pi(const ExprPool& pool, ExprId a) { return simplify(mul_of(pool, {pi_sym(pool), a}), pool).value; }

// Failure to evaluate and an infinite or NaN result both come back as nothing, so callers can
// compare the number without further checks.
std::optional<double> rs_eval_finite(const ExprPool& pool, ExprId e) {
  auto v = eval_real_f64(e, {}, pool);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

ExprId rs_ratio_expr(const ExprPool& pool, const RatUniPoly& P, const RatUniPoly& Q, ExprId x) {
  const ExprId pe = qpoly_to_expr(pool, P, x);
  if (Q.size() == 1 && Q[0].is_one()) return pe;
  return simplify(mul_of(pool, {pe, recip(pool, qpoly_to_expr(pool, Q, x))}), pool).value;
}

// An integer square root with zero remainder.
std::optional<BigInt> rs_exact_isqrt(const BigInt& v) {
  if (v.sign() < 0) return std::nullopt;
  if (mpz_perfect_square_p(v.get()) == 0) return std::nullopt;
  BigInt r;
  mpz_sqrt(r.get(), v.get());
  return r;
}

std::unexpected<std::string> rs_decline(std::string s) { return std::unexpected(std::move(s)); }

}  // namespace

// Uses √(p/q) = √(p·q)/q, so that only an integer stays under the root. For 8/9, m = 72; taking
// out 2² and 3² leaves m = 2 and outer = 6, and the result is (6/9)·√2 = (2/3)·√2. Zero and
// negative input give nothing.
std::optional<ExprId> sqrt_rational_expr(const ExprPool& pool, const BigRat& r) {
  if (r.sign() <= 0) return std::nullopt;
  BigInt m;
  mpz_mul(m.get(), mpq_numref(r.get()), mpq_denref(r.get()));
  BigInt outer(1L);
  BigInt k2;
  // Trial division is capped, so the square of a prime factor above 100000 stays under the root.
  // The value is still exact, only less reduced. The break compares with the shrinking m, which
  // ends the search early once the square factors are out.
  for (unsigned long k = 2; k <= 100000; ++k) {
    mpz_set_ui(k2.get(), k * k);
    if (mpz_cmp(k2.get(), m.get()) > 0) break;
    while (mpz_divisible_p(m.get(), k2.get())) {
      mpz_divexact(m.get(), m.get(), k2.get());
      mpz_mul_ui(outer.get(), outer.get(), k);
    }
  }
  const BigRat coeff(outer, r.denominator());
  // With nothing left under the root, r was the square of a rational number, and a plain rational
  // is returned instead of a power node.
  if (mpz_cmp_ui(m.get(), 1) == 0) return rational_to_expr(pool, coeff);
  const ExprId root = pow_of(pool, integer_to_expr(pool, m), half(pool));
  if (coeff.is_one()) return root;
  return mul_of(pool, {rational_to_expr(pool, coeff), root});
}

// Decides by the Routh scheme whether all roots lie in the open left half-plane, without computing
// them. The zero polynomial fails and a nonzero constant passes, having no roots. For x³ + 2x² +
// 3x + 1 the first two rows are (1, 3) and (2, 1), the next ones start with 3 − 1/2 = 5/2 and 1,
// and since every leading entry is positive the answer is true.
bool is_hurwitz(const RatUniPoly& p0) {
  const RatUniPoly p = qpoly_trim(p0);
  if (p.empty()) return false;
  if (p.size() == 1) return true;
  const std::size_t d = p.size() - 1;
  std::vector<BigRat> c(p.coeffs().rbegin(), p.coeffs().rend());
  // p and −p have the same roots, so the sign is normalised first; the tests below then only have
  // to look for positive values.
  if (c[0].sign() < 0)
    for (BigRat& v : c) v = BigRat::from_i64(0) - v;
  // Coefficients of one sign are necessary for a real polynomial with its roots in the open left
  // half-plane, but not sufficient: x³ + x² + x + 2 passes here and fails below, where the next
  // row starts with 1 − 2 = −1.
  for (const BigRat& v : c)
    if (v.sign() <= 0) return false;
  const std::size_t w = d / 2 + 1;
  std::vector<BigRat> first(w, BigRat::from_i64(0)), second(w, BigRat::from_i64(0));
  for (std::size_t i = 0; i < c.size(); ++i) (i % 2 == 0 ? first : second)[i / 2] = c[i];
  // Each pass tests the head of the current row before dividing by it, so a zero head ends in
  // false and not in a division by zero. The d − 1 passes leave one last head, which the return
  // statement tests.
  for (std::size_t step = 0; step + 1 < d; ++step) {
    const BigRat b = second[0];
    if (b.sign() <= 0) return false;
    BigRat q;
    mpq_div(q.get(), first[0].get(), b.get());
    std::vector<BigRat> next(w, BigRat::from_i64(0));
    for (std::size_t j = 0; j + 1 < w; ++j) next[j] = first[j + 1] - q * second[j + 1];
    first = std::move(second);
    second = std::move(next);
  }
  return second[0].sign() > 0;
}

// Uses ∫ a0/(c2·x² + c0) = π·a0/√(c0·c2); for 3/(x² + 4) that is 3π/2. The formula takes c2 to be
// positive, which residue_route arranges by its sign change before the call.
ResidueValue residue_quadratic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E) {
  const BigRat a0 = rs_coeff(F, 0), c0 = rs_coeff(E, 0), c2 = rs_coeff(E, 2);
  if ((c0 * c2).sign() <= 0) return rs_decline("internal: the normalised quadratic denominator is not positive definite");
  auto s = sqrt_rational_expr(pool, c0 * c2);
  if (!s) return rs_decline("internal: non-positive radicand");
  return rs_times_pi(pool, mul_of(pool, {rational_to_expr(pool, a0), recip(pool, *s)}));
}

// With W = √(c0/c4) and S = √(c2/c4 + 2W) the integral is π·(a0 + a2·W)/(c4·W·S). For 1/(x⁴ + 5x²
// + 4), W = 2, S² = 5 + 4 = 9 and k = 1/2, which gives π/6.
ResidueValue residue_quartic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E) {
  const BigRat a0 = rs_coeff(F, 0), a2 = rs_coeff(F, 2), c0 = rs_coeff(E, 0), c2 = rs_coeff(E, 2), c4 = rs_coeff(E, 4);
  if (c4.sign() <= 0 || c0.sign() <= 0) return rs_decline("internal: the normalised quartic denominator is not positive definite");
  BigRat w2, c2c4;
  mpq_div(w2.get(), c0.get(), c4.get());
  mpq_div(c2c4.get(), c2.get(), c4.get());
  auto sp = rs_exact_isqrt(w2.numerator()), sq = rs_exact_isqrt(w2.denominator());
  // A fraction in lowest terms is a rational square exactly when its numerator and denominator are
  // both squares. In that case all of the arithmetic except S stays in the rationals.
  if (w2.sign() >= 0 && sp && sq) {
    const BigRat W(*sp, *sq);
    // Given c0/c4 > 0, S² > 0 holds exactly when the quartic has no real zero, so a non-positive
    // value means that the precondition of the formula was not met.
    const BigRat s2 = c2c4 + BigRat::from_i64(2) * W;
    if (s2.sign() <= 0)
      return rs_decline("internal: S² = " + rs_rat_text(s2) +
                        " is not positive, so the quartic spectral factor does not exist as expected");
    auto S = sqrt_rational_expr(pool, s2);
    if (!S) return rs_decline("internal: non-positive S²");
    BigRat k;
    mpq_div(k.get(), (a0 + a2 * W).get(), (c4 * W).get());
    return rs_times_pi(pool, mul_of(pool, {rational_to_expr(pool, k), recip(pool, *S)}));
  }
  // W is irrational here, as for x⁴ + 2 where W = √2 and S = √(2√2). S² is then a symbolic sum,
  // and its sign is read from a floating-point value.
  auto We = sqrt_rational_expr(pool, w2);
  if (!We) return rs_decline("internal: non-positive W²");
  const ExprId s2e = add_of(pool, {rational_to_expr(pool, c2c4), mul_of(pool, {int_node(pool, 2), *We})});
  auto s2v = rs_eval_finite(pool, s2e);
  if (!s2v) return rs_decline("internal: S² is not numerically evaluable");
  if (*s2v <= 0)
    return rs_decline("internal: S² = " + plain_f64(*s2v) +
                      " is not positive, so the quartic spectral factor does not exist as expected");
  const ExprId Se = pow_of(pool, s2e, half(pool));
  const ExprId num = add_of(pool, {rational_to_expr(pool, a0), mul_of(pool, {rational_to_expr(pool, a2), *We})});
  const ExprId den = mul_of(pool, {rational_to_expr(pool, c4), Se, *We});
  return rs_times_pi(pool, mul_of(pool, {num, recip(pool, den)}));
}

// Solves lc·(G(x)·H(−x) + G(−x)·H(x)) = Nr(x) for a polynomial G of degree below n, which splits
// the rotated integrand into G(x)/H(x) + G(−x)/H(−x). As H is monic, the integral is 2π times the
// coefficient of x^(n−1) in G. For 1/((x² + 1)(x² + 4)(x² + 9)), H = x³ + 6x² + 11x + 6, that
// coefficient is 1/120 and the value is π/60.
ResidueValue residue_spectral(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E, std::size_t n) {
  const RatUniPoly Nr = rs_rotate(F), Dr = rs_rotate(E);
  // The scale is the leading coefficient of E, not of the rotated Dr, whose sign is (−1)^n
  // relative to it. For monic H the product H(x)·H(−x) also leads with (−1)^n, so Dm can equal it
  // exactly.
  const BigRat lc = E.size() > 2 * n ? E[2 * n] : BigRat::from_i64(1);
  BigRat inv_lc;
  mpq_inv(inv_lc.get(), lc.get());
  const RatUniPoly Dm = qpoly_scale(Dr, inv_lc);
  const ExprId t = pool.intern_symbol("$residue_t", Domain::Real, true);
  auto up = unipoly::from_symbolic_cleared(pool, qpoly_to_expr(pool, Dm, t), t);
  if (!up) return rs_decline("the rotated denominator is not an integer polynomial: " + up.error().message());
  auto fac = FlintPoly::factor_with_content(*up);
  if (!fac) return rs_decline("the rotated denominator could not be factored over ℚ: " + fac.error().message());
  RatUniPoly H = RatUniPoly::from_i64s({1});
  for (const auto& [g, m] : fac->factors) {
    std::vector<BigRat> gc;
    for (const BigInt& c : unipoly::coefficients(g)) gc.emplace_back(c);
    const RatUniPoly gq = qpoly_trim(RatUniPoly(std::move(gc)));
    if (gq.size() <= 1) continue;
    // Dm is even, so its roots come in mirrored pairs. A factor with all its roots on the left
    // goes into H with its multiplicity, and one with all its roots on the right belongs to H(−x)
    // and is skipped. An irreducible factor with roots on both sides cannot be split over ℚ: x⁶ +
    // 2 rotates to 2 − x⁶ and is declined here.
    if (is_hurwitz(gq)) {
      for (std::uint32_t i = 0; i < m; ++i) H = qpoly_mul(H, gq);
    } else if (is_hurwitz(rs_reflect(gq))) {
      continue;
    } else {
      return rs_decline(fmt::format(
          "the spectral factorisation of the rotated denominator is not rational: the irreducible factor of degree {} "
          "has roots in both half-planes, so the Hurwitz factor needs an algebraic extension (deg ≤ 4 denominators "
          "are handled in radicals instead; this one is degree {})",
          gq.size() - 1, 2 * n));
    }
  }
  if (H.empty() || H.coeffs().back().sign() == 0) return rs_decline("internal: degenerate spectral factor");
  BigRat inv_h;
  mpq_inv(inv_h.get(), H.coeffs().back().get());
  const RatUniPoly Hm = qpoly_scale(H, inv_h);
  if (Hm.size() - 1 != n)
    return rs_decline(fmt::format(
        "the Hurwitz part has degree {} but half the rotated denominator's degree is {}; the spectral factorisation is "
        "not rational",
        Hm.size() - 1, n));
  // The factorisation's content was dropped and H was rescaled, so the identity Dm = H(x)·H(−x) is
  // verified coefficient by coefficient before the linear system relies on it.
  const RatUniPoly recon = qpoly_mul(Hm, rs_reflect(Hm));
  if (recon.size() != Dm.size()) return rs_decline("internal: the reconstructed spectral factor does not reproduce the denominator");
  for (std::size_t i = 0; i < recon.size(); ++i)
    if (!(recon[i] == Dm[i])) return rs_decline("internal: the reconstructed spectral factor does not reproduce the denominator");
  const RatUniPoly He = rs_even_part(Hm), Ho = rs_odd_part(Hm);
  std::vector<std::vector<BigRat>> A(n, std::vector<BigRat>(n, BigRat::from_i64(0)));
  std::vector<BigRat> rhs(n, BigRat::from_i64(0));
  const BigRat two_lc = BigRat::from_i64(2) * lc, m_two_lc = BigRat::from_i64(-2) * lc;
  for (std::size_t k = 0; k < n; ++k) {
    // Column k is the even part of 2·lc·x^k·H(−x): even k picks the even part of H, and odd k
    // picks the odd part with a minus sign. In the example above column 1 is −2x·(x³ + 11x), with
    // the entries 0, −22, −2.
    const RatUniPoly col = qpoly_scale(rs_shift(k % 2 == 0 ? He : Ho, k), k % 2 == 0 ? two_lc : m_two_lc);
    // Both sides of the identity are even, so matching the coefficients of x^0, x^2, …, x^(2n−2)
    // gives n equations for the n coefficients of G.
    for (std::size_t j = 0; j < n; ++j) A[j][k] = rs_coeff(col, 2 * j);
  }
  for (std::size_t j = 0; j < n; ++j) rhs[j] = rs_coeff(Nr, 2 * j);
  // Gauss–Jordan elimination in exact rationals. Rounding plays no part, so the first nonzero
  // entry is good enough as pivot. Clearing above as well as below the pivot leaves the solution
  // itself in rhs, with no back substitution.
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    while (piv < n && A[piv][c].sign() == 0) ++piv;
    if (piv == n) return rs_decline("the spectral partial-fraction system has no rational solution");
    std::swap(A[c], A[piv]);
    std::swap(rhs[c], rhs[piv]);
    BigRat inv;
    mpq_inv(inv.get(), A[c][c].get());
    for (std::size_t k = c; k < n; ++k) A[c][k] = A[c][k] * inv;
    rhs[c] = rhs[c] * inv;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == c || A[j][c].sign() == 0) continue;
      const BigRat f = A[j][c];
      for (std::size_t k = c; k < n; ++k) A[j][k] = A[j][k] - f * A[c][k];
      rhs[j] = rhs[j] - f * rhs[c];
    }
  }
  return rs_times_pi(pool, rational_to_expr(pool, BigRat::from_i64(2) * rhs[n - 1]));
}

// Brings N/D to an even numerator over an even denominator and dispatches on half the degree. D
// has to be free of real roots and coprime to N, with a positive leading coefficient;
// residue_route establishes all of this.
ResidueValue residue_closed_form(const ExprPool& pool, const RatUniPoly& N, const RatUniPoly& D) {
  RatUniPoly N2 = N, D2 = D;
  // Multiplying above and below by D(−x) makes the denominator even without changing the quotient.
  // For 1/(x² + 2x + 2) the result is (x² − 2x + 2)/(x⁴ + 4); its even numerator x² + 2 goes to
  // the quartic formula with W = 2 and S = 2, which gives π.
  if (!rs_is_even(D)) {
    const RatUniPoly R = rs_reflect(D);
    N2 = qpoly_mul(N, R);
    D2 = qpoly_mul(D, R);
  }
  // An odd numerator over an even denominator integrates to zero over the symmetric line, so
  // dropping the odd part leaves the value unchanged.
  const RatUniPoly F = rs_even_part(N2);
  const std::int64_t d = qpoly_degree(D2);
  if (d % 2 != 0) return rs_decline("internal: the normalised denominator is not of even degree");
  if (qpoly_degree(F) > d - 2) return rs_decline("internal: the normalised numerator degree exceeds deg(denominator) - 2");
  const std::size_t n = static_cast<std::size_t>(d / 2);
  if (n == 0) return rs_decline("internal: normalised denominator is constant");
  if (n == 1) return residue_quadratic(pool, F, D2);
  if (n == 2) return residue_quartic(pool, F, D2);
  return residue_spectral(pool, F, D2, n);
}

// Covers the line by [−1, 1] and two tails, each mapped to [0, 1] by x = ±1/t. The factor 1/t²
// from dx and the reversed polynomials combine to t^k·N_rev(t)/D_rev(t). For 1/(x² + 1), k = 0 and
// the three pieces are π/2, π/4 and π/4.
std::optional<std::pair<double, double>> real_line_enclosure(const ExprPool& pool, const RatUniPoly& N,
                                                             const RatUniPoly& D) {
  const std::int64_t dn = qpoly_degree(N), dd = qpoly_degree(D);
  // A degree gap of at least 2 is needed for convergence at infinity, and it also keeps the
  // exponent k from going negative in the unsigned conversion.
  if (dd - dn <= 1) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(dd - dn - 2);
  const ExprId t = pool.intern_symbol("$residue_t", Domain::Real, true);
  BoundsOpts opts;
  opts.order = 8;
  opts.tol = 1e-10;
  opts.max_subdivisions = 4096;
  opts.prec = 128;
  const ExprId pieces[3] = {
      rs_ratio_expr(pool, N, D, t),
      rs_ratio_expr(pool, rs_shift(rs_reverse(N), k), rs_reverse(D), t),
      rs_ratio_expr(pool, rs_shift(rs_reverse(rs_reflect(N)), k), rs_reverse(rs_reflect(D)), t),
  };
  const double from[3] = {-1, 0, 0};
  double L = 0, U = 0;
  for (int i = 0; i < 3; ++i) {
    auto r = verified_integral(pieces[i], pool, t, opts, from[i], 1);
    if (!r) return std::nullopt;
    L += r->enclosure.lo_f64();
    U += r->enclosure.hi_f64();
  }
  // Written as a negated comparison so that a NaN end is rejected too, as every comparison with
  // NaN is false.
  if (!(L <= U) || !std::isfinite(L) || !std::isfinite(U)) return std::nullopt;
  return std::pair{L, U};
}

namespace {

// The residue route of the entry: a value, a hard error, or a decline reason for the fallback.
struct ResidueRouteOutcome {
  // At most one of value and hard is set. When both are empty, decline holds the reason, and only
  // then may the caller try another method.
  std::optional<ExprId> value;
  std::optional<std::string> hard;
  std::string decline;
};

ResidueRouteOutcome residue_route(const ExprPool& pool, ExprId f, ExprId x) {
  ResidueRouteOutcome out;
  auto rf = expr_to_ratfn(pool, f, x);
  if (!rf) {
    // The integrand is read as written first; simplification is tried only after that fails, and
    // the conversion is repeated only if it changed the expression.
    const ExprId s = simplify(f, pool).value;
    if (s != f) rf = expr_to_ratfn(pool, s, x);
    if (!rf) {
      out.decline = "the integrand is not a rational function of the integration variable";
      return out;
    }
  }
  RatUniPoly N = qpoly_trim(rf->num), D = qpoly_trim(rf->den);
  if (D.empty()) {
    out.decline = "the denominator is identically zero";
    return out;
  }
  if (N.empty()) {
    out.value = int_node(pool, 0);
    return out;
  }
  // Common factors go before the root search, so that a removable point is not reported as a pole:
  // (x − 1)/((x − 1)(x² + 1)) is continued as 1/(x² + 1).
  const RatUniPoly g = qpoly_gcd(N, D);
  if (qpoly_degree(g) >= 1) {
    N = qpoly_quo(N, g);
    D = qpoly_quo(D, g);
  }
  const std::int64_t dn = qpoly_degree(N), dd = qpoly_degree(D);
  if (dd >= 25) {
    out.decline = fmt::format("denominator degree {} exceeds the residue route's cap of {}", dd, 24);
    return out;
  }
  // N is nonzero and coprime to D at this point, so too small a degree gap proves divergence. It
  // is reported as hard, because no other method could find a value.
  if (dd - dn < 2) {
    out.hard = fmt::format(
        "∫_{{-∞}}^{{∞}} of a rational function converges only when deg(denominator) ≥ deg(numerator) + 2, but here "
        "deg = {} and {}: the integrand decays like x^({}) at infinity, so the integral diverges (a Cauchy principal "
        "value may still exist, but it is not the integral)",
        dd, dn, dn - dd);
    return out;
  }
  auto up = unipoly::from_symbolic_cleared(pool, qpoly_to_expr(pool, D, x), x);
  if (!up) {
    out.decline = "the denominator could not be converted to an integer polynomial for root isolation";
    return out;
  }
  auto roots = isolate_real_roots(up->poly);
  if (!roots) {
    out.decline = "real-root isolation of the denominator failed";
    return out;
  }
  // This test has to precede residue_closed_form, whose formulas hold only when no pole lies on
  // the real line. Non-real poles are not touched by it.
  if (!roots->empty()) {
    const std::size_t k = roots->size();
    out.hard = fmt::format(
        "the denominator has a real root (isolated in [{}, {}]{}), so the integrand has a pole on the integration "
        "contour: the integral diverges, or exists only as a Cauchy principal value, which is not the same number",
        plain_f64(mpq_get_d((*roots)[0].lo.get())), plain_f64(mpq_get_d((*roots)[0].hi.get())),
        k == 1 ? std::string() : fmt::format(" and {} more", k - 1));
    return out;
  }
  // Negating both polynomials keeps the quotient and makes the leading coefficient of D positive,
  // as the explicit formulas expect.
  if (D.coeffs().back().sign() < 0) {
    N = qpoly_scale(N, BigRat::from_i64(-1));
    D = qpoly_scale(D, BigRat::from_i64(-1));
  }
  ResidueValue v = residue_closed_form(pool, N, D);
  if (!v) {
    out.decline = v.error();
    return out;
  }
  auto enc = real_line_enclosure(pool, N, D);
  if (!enc) {
    out.decline = "the residue-theorem value could not be cross-checked against a rigorous numeric enclosure of the "
                  "integral, so it is not returned";
    return out;
  }
  auto fv = rs_eval_finite(pool, *v);
  if (!fv) {
    out.decline = "the residue-theorem value could not be evaluated numerically for cross-checking";
    return out;
  }
  // The slack is relative for large values and absolute near zero; for a value of π it is about
  // 4.1e-9. It absorbs the rounding of the double evaluation and of the summed interval ends.
  const double tol = (std::fabs(*fv) + 1) * 1e-9;
  if (*fv < enc->first - tol || *fv > enc->second + tol) {
    out.decline = fmt::format(
        "the residue-theorem value {} ≈ {} disagrees with the rigorous enclosure [{}, {}] of the same integral. That "
        "is a bug in the residue route, not a rounding artefact; declining rather than returning either number",
        fmt_expr(pool, *v), plain_f64(*fv), plain_f64(enc->first), plain_f64(enc->second));
    return out;
  }
  out.value = *v;
  return out;
}

}  // namespace

}  // namespace talvoro::integ

namespace talvoro::integ {

// The refusal of an integral whose integrand or bound holds a number that is not defined (Γ(−1),
// tan(π/2), 1/(cos(π/3) − 1/2)): the integrand is then defined at no point, and no value the
// methods would find for the rest of it is the integral (nor is any antiderivative one: x·Γ(0)
// differentiates to nothing). Without bounds, the refusal of an indefinite integral.
std::optional<IntegrationError> undefined_constant_refusal(const ExprPool& pool, ExprId f, ExprId x,
                                                           std::optional<ExprId> lower, std::optional<ExprId> upper) {
  // The integrand comes first, so it is the part named when several hold an undefined number.
  // Bounds that were not given are skipped in the loop.
  const std::pair<std::optional<ExprId>, const char*> parts[] = {
      {f, "integrand"}, {lower, "lower bound"}, {upper, "upper bound"}};
  // Looked for as written: Γ(−9 + 0·x) is Γ(−9), and (x·(1 + e^(iπ)))⁻¹ divides by 0.
  for (const auto& [e, what] : parts) {
    if (!e) continue;
    const std::optional<UndefinedConstant> bad = undefined_constant_as_written(pool, *e, x);
    if (!bad) continue;
    if (!lower || !upper)
      return IntegrationError::not_implemented(fmt::format("the {} {} holds {}, so the integral has no antiderivative",
                                                           what, fmt_expr(pool, *e), undefined_constant_text(pool, *bad)));
    return IntegrationError::not_implemented(fmt::format("the {} {} holds {}, so the integral over [{}, {}] has no value",
                                                         what, fmt_expr(pool, *e), undefined_constant_text(pool, *bad),
                                                         fmt_expr(pool, *lower), fmt_expr(pool, *upper)));
  }
  return std::nullopt;
}

}  // namespace talvoro::integ

namespace talvoro {

namespace {

IntegrationOutcome definite_by_route(const ExprPool& pool, ExprId f, ExprId x, ExprId lower, ExprId upper) {
  using namespace integ;
  const ExprId lo = simplify(lower, pool).value, hi = simplify(upper, pool).value;
  auto plain = without_zero_powers(pool, f);
  if (!plain) return std::unexpected(integration_budget_decline(plain.error()));
  f = *plain;
  const ExprId inf = pos_infinity(pool);
  // Only the interval from −∞ to +∞ in this direction takes the residue route. Finite bounds,
  // half-lines and reversed limits go to the fundamental theorem straight away.
  if (lo == inf || !is_infinite_bound(pool, lo) || hi != inf) return definite_integral_ftc(pool, f, x, lo, hi);
  ResidueRouteOutcome r = residue_route(pool, f, x);
  if (r.value) return Antiderivative{*r.value, DerivationLog{RewriteStep{{}, "residue_theorem", f, *r.value}}};
  if (r.hard) return std::unexpected(IntegrationError::not_implemented("divergent integral: " + *r.hard));
  IntegrationOutcome fb = definite_integral_ftc(pool, f, x, lo, hi);
  // A success, a budget stop and errors of another kind pass through unchanged; only a
  // NotImplemented error gets the reason why the residue route did not apply.
  if (fb || !fb.error().is<IntegrationError::NotImplemented>() || fb.error().is_budget_exhaustion()) return fb;
  return std::unexpected(IntegrationError::not_implemented(
      std::string(fb.error().text()) + " (the residue-theorem route did not apply: " + r.decline + ")"));
}

}  // namespace

namespace {

IntegrationOutcome integrate_definite_unguarded(const ExprPool& pool, ExprId f, ExprId x, ExprId lower, ExprId upper) {
  using namespace integ;
  if (auto refused = integration_argument_refusal(pool, f, x)) return std::unexpected(std::move(*refused));
  if (auto refused = truth_valued_bound_refusal(pool, lower, "lower")) return std::unexpected(std::move(*refused));
  if (auto refused = truth_valued_bound_refusal(pool, upper, "upper")) return std::unexpected(std::move(*refused));
  // This check looks at the integrand and the bounds as written, so it has to come before the
  // folding below, which could rewrite the undefined part.
  if (auto refused = undefined_constant_refusal(pool, f, x, lower, upper)) return std::unexpected(std::move(*refused));
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  // A function whose arguments are constants written with x (F(π/3 + 0·x | 1)) is a constant.
  const ExprId asked = f;
  f = constant_arguments_folded(pool, f);
  // Every route reads the integrand and the bounds with their closed constants written as the
  // numbers they are: 1/(x² + cos i/cosh 1) over the real line is 1/(x² + 1) to the residue
  // theorem as to the fundamental theorem.
  f = constants_as_numbers(pool, f);
  lower = constants_as_numbers(pool, lower);
  upper = constants_as_numbers(pool, upper);
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  IntegrationOutcome out = definite_by_route(pool, f, x, lower, upper);
  if (!out) return out;
  // The step that turns the integral into its value states it of the integrand as the caller
  // gave it; the forms the routes read it in stay inside.
  for (RewriteStep& st : out->log)
    if (st.rule == "fundamental_theorem_of_calculus" || st.rule == "residue_theorem") st.before = asked;
  // An integrand or a bound with a part free of x that holds a function at an argument with
  // parameters (Γ(a), log a, tan a, K(a)), or divides by a quantity with parameters, is defined
  // only where that argument is off the function's singular points and the divisor is not 0;
  // those conditions join the ones the method found for the poles that the interval may hold.
  // A value holding Γ, ψ or ψ′ of a parameter expression (Γ(a + 1) − Γ(a) from Γ(x + a)·ψ(x + a))
  // is the integral only where they are defined, and the pole checks do not see their poles.
  IdList conditions = parameter_conditions_of(out->value, std::nullopt, pool, true);
  // Conditions from the integrand and both bounds are merged with those of the value, each kept
  // once, in the order in which they are found.
  for (ExprId e : {f, lower, upper})
    for (ExprId c : parameter_conditions_of(e, x, pool))
      if (std::find(conditions.begin(), conditions.end(), c) == conditions.end()) conditions.push_back(c);
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  // Besides having nothing to attach, this covers an empty log, for which the fallback to the last
  // step below would step before its beginning.
  if (conditions.empty() || out->log.empty()) return out;
  auto step = std::find_if(out->log.begin(), out->log.end(), [](const RewriteStep& s) {
    return s.rule == "fundamental_theorem_of_calculus" || s.rule == "residue_theorem";
  });
  if (step == out->log.end()) step = out->log.end() - 1;
  for (ExprId c : conditions) {
    const auto [kind, quantity] = side_condition_of_divisor(c, pool);
    const SideCondition cond{kind, Domain::Real, quantity};
    // Compared again after the conversion, because the step may already carry the condition from
    // the method, and two different expressions can lead to the same side condition.
    if (std::find(step->side_conditions.begin(), step->side_conditions.end(), cond) == step->side_conditions.end())
      step->side_conditions.push_back(cond);
  }
  return out;
}

}  // namespace

// Only BudgetStop is caught and turned into an error value; an exception of another type still
// reaches the caller.
IntegrationOutcome core_integrate_definite(const ExprPool& pool, ExprId f, ExprId x, ExprId lower, ExprId upper) {
  // A stop found by a poll inside the walks is the integral's own budget decline (see
  // core_integrate).
  try {
    return integrate_definite_unguarded(pool, f, x, lower, upper);
  } catch (const BudgetStop& stop) {
    return std::unexpected(integration_budget_decline(stop.stop()));
  }
}

}  // namespace talvoro
