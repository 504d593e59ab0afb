// Polynomials in a second variable y over Q(x) (the second storey of the coefficient tower), the
// bivariate integer polynomials through which their gcd is computed, and Q(x)(y) (the third).
//
// QxPoly: coefficients QxFrac, the coefficient of y^i at index i. Every operation that
// produces one trims it (no trailing coefficient with an empty numerator), so zero is the empty
// list; readers do not rely on that: zero tests look for a coefficient with a non-empty
// numerator, and the degree is the index of the last such coefficient.
//
// ZxyPoly (Z[x][y]): integer polynomials in x as coefficients of y^i, trimmed. The gcd in it is
// FLINT's fmpz_mpoly_gcd in the two variables, under the guard of qx_frac.hpp.
//
// QxyFrac: num/den with two QxPoly. Normal form: zero is [] over [one]; otherwise den is monic in
// y and the gcd in y of num and den has been cancelled whenever both have degree at least 1 and
// the gcd was found (no guard trip). A pair with a zero den is left as it is by reduce.
//
// For Zeilberger's algorithm x = n and y = k; for the q-Zeilberger code x = q and y = q^n.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "holonomic/qx_frac.hpp"

namespace talvoro {

struct QxPoly {
  std::vector<QxFrac> c;

  static QxPoly one();
  static QxPoly y();
  // [u], or zero when u is zero.
  static QxPoly constant(QxFrac u);
  // y^i.
  static QxPoly monomial(std::size_t i);
  static QxPoly trim(QxPoly a);
  // The index of the last non-zero coefficient; -1 for zero.
  static std::int64_t degree(const QxPoly& a) noexcept;
  static bool is_zero(const QxPoly& a) noexcept;
  static QxFrac coeff(const QxPoly& a, std::size_t i);
  static QxFrac lead_coeff(const QxPoly& a);
  static QxPoly add(const QxPoly& a, const QxPoly& b);
  static QxPoly add_owned(const QxPoly& a, QxPoly b);
  static QxPoly sub(const QxPoly& a, const QxPoly& b);
  static QxPoly mul(const QxPoly& a, const QxPoly& b);
  static QxPoly scale(const QxPoly& a, const QxFrac& u);
  static QxPoly monic(const QxPoly& a);
  static std::optional<std::pair<QxPoly, QxPoly>> div_rem(const QxPoly& a, const QxPoly& b);
  static std::optional<QxPoly> exquo(const QxPoly& a, const QxPoly& b);
  // The monic gcd; [one] when either is a non-zero constant or the guard refused.
  static QxPoly gcd(const QxPoly& a, const QxPoly& b);
  // a·b / gcd(a, b) (not made monic); the plain product when that division fails.
  static QxPoly lcm(const QxPoly& a, const QxPoly& b);
  // a(y + s).
  static QxPoly shift(const QxPoly& a, std::int64_t s);
  // x replaced by x + s in every coefficient.
  static QxPoly shift_x(const QxPoly& a, std::int64_t s);
  // The values at x = r of the coefficients 0 .. d; none at the first whose denominator vanishes.
  static std::optional<std::vector<BigRat>> coeff_values_at(const QxPoly& a, const BigRat& r, std::size_t d);
  // a(r) for r in Q(x), by Horner's rule.
  static QxFrac eval_at(const QxPoly& a, const QxFrac& r);
  // With x = q, y = q^n: the sum of c_i·q^(i·m) in Q(q) (negative powers as inverses).
  static QxFrac eval_qpow(const QxPoly& a, std::int64_t m);
  static QxFrac eval_at_q_power(const QxPoly& a, std::int64_t m) { return eval_qpow(a, m); }
  // With x = q, y = q^n: n -> n + s, coefficient i multiplied by q^(i·s).
  static QxPoly shift_n(const QxPoly& a, std::int64_t s);
  // Σ c_i·x^i... as an expression in x and y.
  static ExprId to_expr(const ExprPool& pool, ExprId x, ExprId y, const QxPoly& a);

  friend bool operator==(const QxPoly&, const QxPoly&) = default;
};

// --- Bivariate integer polynomials -------------------------------------------------------------

using ZxyPoly = std::vector<ZxPoly>;

// p = (scale / den_lcm)·Σ coeffs_i·y^i with primitive integer coefficients.
struct QxPolyIntForm {
  ZxyPoly coeffs;
  RatUniPoly den_lcm;
  BigRat scale;
};

QxPolyIntForm qxpoly_int_form(std::span<const QxFrac> p);
// The gcd in Z[x][y] (fmpz_mpoly_gcd, positive leading coefficient); zxy_gcd(0, B) is B itself;
// [[1]] after a guard refusal.
ZxyPoly zxy_gcd(const ZxyPoly& a, const ZxyPoly& b);
ZxPoly zxy_content(const ZxyPoly& p);
ZxyPoly zxy_primitive_part(const ZxyPoly& p);
std::optional<ZxyPoly> zxy_divide_coeffs(const ZxyPoly& p, const ZxPoly& c);
// The exact quotient in Z[x][y] (fmpz_mpoly_divides, after a guarded step); none otherwise.
std::optional<ZxyPoly> zxy_exquo(const ZxyPoly& a, const ZxyPoly& b);
ZxyPoly zxy_one();
ZxyPoly zxy_trim(ZxyPoly p);
QxPoly zxy_to_qxpoly(const ZxyPoly& p);
ZxPoly zx_mul(const ZxPoly& a, const ZxPoly& b);
std::optional<ZxPoly> zx_exquo(const ZxPoly& a, const ZxPoly& b);
// A^e by repeated multiplication; with the guard armed each factor is a guarded step, and a
// refusal returns the power reached so far.
ZxPoly zx_pow(const ZxPoly& a, std::uint32_t e);

// --- Q(x)(y) ------------------------------------------------------------------------------------

struct QxyFrac {
  QxPoly num;
  QxPoly den = QxPoly::one();

  static QxyFrac zero();
  static QxyFrac one();
  // reduce(p, [one]).
  static QxyFrac from_poly(QxPoly p);
  static QxyFrac reduce(QxPoly p, QxPoly q);
  static QxyFrac neg(const QxyFrac& f);
  static QxyFrac add(const QxyFrac& f, const QxyFrac& g);
  static QxyFrac sub(const QxyFrac& f, const QxyFrac& g);
  static QxyFrac mul(const QxyFrac& f, const QxyFrac& g);
  static std::optional<QxyFrac> div(const QxyFrac& f, const QxyFrac& g);
  static std::optional<QxyFrac> pow(const QxyFrac& f, std::int32_t e);
  // y replaced by y + s.
  static QxyFrac shift_y(const QxyFrac& f, std::int64_t s);
  static QxyFrac shift(const QxyFrac& f, std::int64_t s) { return shift_y(f, s); }
  // The polynomial numerator of f·g when the reduced denominator is a constant (divided by it);
  // otherwise the numerator alone.
  static QxPoly mul_to_poly(const QxyFrac& f, const QxyFrac& g);
  // With x = q, y = q^n: n -> n + s, and the value at q^n = q^a (none when the denominator
  // vanishes there).
  static QxyFrac shift_n(const QxyFrac& u, std::int64_t s);
  static std::optional<QxFrac> eval_qpow(const QxyFrac& u, std::int64_t a);
  // An element of Q(x)(y) read from an expression in x and y (integers, rationals, sums,
  // products, integer powers |e| <= 32, nested at most 64 deep); none otherwise.
  static std::optional<QxyFrac> from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y, std::uint32_t depth);
  static ExprId to_expr(const ExprPool& pool, ExprId x, ExprId y, const QxyFrac& f);

  bool is_zero() const noexcept { return QxPoly::is_zero(num); }
  friend bool operator==(const QxyFrac&, const QxyFrac&) = default;
};

}  // namespace talvoro
