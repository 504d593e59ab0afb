/*
 * Adds, negates and multiplies divisor classes of y² = a(x) as pairs (u, v) over Q, after moving
 * the curve to a monic model. A divisor enters by its finite terms: every place is scaled, checked
 * against the curve, multiplied by its multiplicity and added to a running reduced pair. The way
 * back finds the roots of u, reads each Y from v and undoes the scaling. The class operations
 * recompute the monic model from the field when they need it, so a stored pair makes sense only
 * together with its field. The pair routines trust their inputs; field, degree and word-size
 * checks sit in the class layer.
 */
#include "ffield/mumford.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "ffield/funcfield_util.hpp"

namespace talvoro {

namespace {

// Drops the remainder, so it suits divisions known to be exact; for valid pairs the divisions in
// cantor_add are.
RatUniPoly mum_quo(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_divrem(a, b).quo; }

// The largest numerator-plus-denominator bit size among the coefficients of a pair.
std::uint64_t mum_height(const MumfordPair& d) {
  // A zero coefficient still counts 2 bits (0/1 gives 1 + 1), and 3/4 counts 2 + 3 = 5; a pair of
  // two empty polynomials gives 0.
  std::uint64_t h = 0;
  for (const RatUniPoly* p : {&d.u, &d.v})
    for (const BigRat& c : *p)
      h = std::max<std::uint64_t>(h, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return h;
}

}  // namespace

std::string rat_list_text(const RatUniPoly& p) {
  std::string out = "[";
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0) out += ", ";
    out += rat_text(p[i]);
  }
  return out + "]";
}

// Needs a nonzero curve of odd degree n = 2g + 1: then Y² = c^(2g)·y² = c^(n−1)·a(x) = A(X). For a
// = 2x³ + 3x + 1, c = 2 and the coefficients become 1·4, 3·2, 0 and 2·2⁻¹, so A = X³ + 6X + 4; the
// point (0, 1) goes to (0, 2), and 2² = A(0).
MonicModel monic_model(const FunctionField& field) {
  const RatUniPoly& a = field.curve();
  const std::int64_t n = qpoly_degree(a);
  const BigRat c = a[static_cast<std::size_t>(n)];
  std::vector<BigRat> coeffs;
  coeffs.reserve(static_cast<std::size_t>(n) + 1);
  // A(X) = c^(n−1)·a(X/c): coefficient i is a_i·c^(n−1−i).
  for (std::int64_t i = 0; i <= n; ++i) coeffs.push_back(a[static_cast<std::size_t>(i)] * rational_pow(c, n - 1 - i));
  MonicModel m;
  m.poly = qpoly_trim(RatUniPoly(std::move(coeffs)));
  m.x_scale = c;
  m.y_scale = rational_pow(c, static_cast<std::int64_t>(field.genus()));
  m.genus = field.genus();
  return m;
}

MumfordPair mumford_of_place(const BigRat& x0, const BigRat& y0) {
  return MumfordPair{linear_factor(x0), RatUniPoly::constant(y0)};
}

// Extended Euclid that keeps r0 = s0·a + t0·b and r1 = s1·a + t1·b through each step, so the last
// nonzero remainder arrives with its cofactors. For a = x² − 1 and b = 2x − 2 one division ends it
// with r0 = b, s0 = 0, t0 = 1; scaling by 1/2 gives g = x − 1, s = 0, t = 1/2.
QpolyXgcd qpoly_xgcd(const RatUniPoly& a, const RatUniPoly& b) {
  RatUniPoly r0 = qpoly_trim(a), r1 = qpoly_trim(b);
  RatUniPoly s0 = qpoly_one(), s1, t0, t1 = qpoly_one();
  while (!r1.empty()) {
    QPolyDivRem qr = qpoly_divrem(r0, r1);
    RatUniPoly s2 = qpoly_sub(s0, qpoly_mul(qr.quo, s1));
    RatUniPoly t2 = qpoly_sub(t0, qpoly_mul(qr.quo, t1));
    r0 = std::move(r1);
    r1 = std::move(qr.rem);
    s0 = std::move(s1);
    s1 = std::move(s2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  if (r0.empty()) return {};
  // The cofactors take the same factor as the gcd, or g = s·a + t·b would no longer hold.
  BigRat inv = BigRat::from_i64(1);
  mpq_div(inv.get(), inv.get(), r0.coeffs().back().get());
  return QpolyXgcd{qpoly_scale(r0, inv), qpoly_scale(s0, inv), qpoly_scale(t0, inv)};
}

// Needs both pairs valid on this curve. Adding a pair to its negative gives v1 + v2 = 0 and d = u,
// hence u²/u² = 1, the identity. Doubling a point with Y0 ≠ 0 gives d = 1 and u = (X − X0)² before
// reduction.
MumfordPair cantor_add(const MonicCurve& curve, const MumfordPair& d1, const MumfordPair& d2) {
  const RatUniPoly& A = curve.poly;
  // Composition: d = gcd(u1, u2, v1 + v2) = s1·u1 + s2·u2 + s3·(v1 + v2).
  QpolyXgcd x1 = qpoly_xgcd(d1.u, d2.u);
  QpolyXgcd x2 = qpoly_xgcd(x1.g, qpoly_add(d1.v, d2.v));
  const RatUniPoly& d = x2.g;
  // Putting x1.g = x1.s·u1 + x1.t·u2 into the second gcd identity yields the three cofactors of d.
  const RatUniPoly s1 = qpoly_mul(x2.s, x1.s), s2 = qpoly_mul(x2.s, x1.t), &s3 = x2.t;
  RatUniPoly u = qpoly_monic(mum_quo(qpoly_mul(d1.u, d2.u), qpoly_mul(d, d)));
  // With d = 1 and A ≡ v1² mod u1, this sum is v1·(s2·u2 + s3·(v1 + v2)) ≡ v1 mod u1, and likewise
  // v2 mod u2, so the new v passes through the points of both inputs.
  const RatUniPoly num = qpoly_add(qpoly_add(qpoly_mul(qpoly_mul(s1, d1.u), d2.v), qpoly_mul(qpoly_mul(s2, d2.u), d1.v)),
                                   qpoly_mul(s3, qpoly_add(qpoly_mul(d1.v, d2.v), A)));
  const RatUniPoly w = mum_quo(num, d);
  RatUniPoly v = qpoly_degree(u) >= 1 ? qpoly_divrem(w, u).rem : RatUniPoly();
  // Reduction: (u, v) -> ((A − v²)/u, −v mod that) until deg u <= g.
  while (qpoly_degree(u) > static_cast<std::int64_t>(curve.genus)) {
    RatUniPoly u2 = qpoly_monic(mum_quo(qpoly_sub(A, qpoly_mul(v, v)), u));
    RatUniPoly v2 = qpoly_degree(u2) >= 1 ? qpoly_divrem(qpoly_scale(v, BigRat::from_i64(-1)), u2).rem : RatUniPoly();
    u = std::move(u2);
    v = std::move(v2);
  }
  u = qpoly_monic(u);
  if (qpoly_degree(u) >= 1) v = qpoly_divrem(v, u).rem;
  else v = RatUniPoly();
  return MumfordPair{std::move(u), std::move(v)};
}

// Negation reflects each point to (X, −Y), which keeps u. On a reduced pair the remainder changes
// nothing, as deg v < deg u already.
MumfordPair mumford_negate(const MumfordPair& d) {
  RatUniPoly w = qpoly_scale(d.v, BigRat::from_i64(-1));
  if (!w.empty() && qpoly_degree(d.u) >= 0 && !d.u.empty()) w = qpoly_divrem(w, d.u).rem;
  return MumfordPair{d.u, std::move(w)};
}

// Holds b = 2^i·D at bit i and adds it into r where the bit is set. For n = 5, r becomes D, b goes
// to 2D and 4D, and r ends as D + 4D.
std::expected<MumfordPair, BudgetError> mumford_mul(const MonicCurve& curve, std::uint64_t n, const MumfordPair& d) {
  MumfordPair r{qpoly_one(), RatUniPoly()};
  MumfordPair b = d;
  const std::uint64_t ncoeffs = 2 * curve.genus + 4;
  while (n > 0) {
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    if (n & 1) r = cantor_add(curve, r, b);
    n >>= 1;
    // Leaves before a doubling whose result no remaining bit would use; it would be the largest
    // one.
    if (n == 0) break;
    // A doubling at most quadruples the coefficient sizes (plus the curve's): ask before it.
    const std::uint64_t bits = 4 * mum_height(b) + 4 * mum_height(MumfordPair{curve.poly, {}}) + 64;
    const std::uint64_t bytes = bits / 8 + 1;
    // 2^31 bits are the 2^28 bytes named in the error. Testing here also bounds `bytes` before it
    // is multiplied below.
    if (bits > (std::uint64_t{1} << 31))
      return std::unexpected(BudgetError(BudgetError::ResultTooLarge{bytes, std::uint64_t{1} << 28}));
    if (auto ok = check_allocation(bytes * ncoeffs * 4); !ok) return std::unexpected(ok.error());
    b = cantor_add(curve, b, b);
  }
  return r;
}

// ---------------------------------------------------------------- classes

std::expected<DivisorClass, FunctionFieldError> DivisorClass::identity(const FunctionField& field) {
  if (auto ok = field.require_odd_degree("DivisorClass"); !ok) return std::unexpected(ok.error());
  return DivisorClass(field, MumfordPair{qpoly_one(), RatUniPoly()});
}

// The term at infinity needs no handling: with total degree 0 its multiplicity is minus the sum of
// the finite ones, which the pair form implies.
std::expected<DivisorClass, FunctionFieldFailure> DivisorClass::of(const Divisor& dv) {
  const FunctionField& field = dv.field();
  if (auto ok = field.require_odd_degree("DivisorClass"); !ok) return std::unexpected(ok.error());
  const BigInt deg = dv.degree();
  if (!deg.is_zero()) return std::unexpected(FunctionFieldError(FunctionFieldError::NonZeroDegree{deg.to_decimal()}));
  const MonicModel model = monic_model(field);
  const MonicCurve curve = model.curve();
  MumfordPair acc{qpoly_one(), RatUniPoly()};
  for (const FiniteTerm& t : dv.finite_terms()) {
    const BigRat X = model.x_scale * t.x, Y = model.y_scale * t.y;
    if (!curve_has_point(model.poly, X, Y))
      return std::unexpected(FunctionFieldError(FunctionFieldError::Withheld{fmt::format(
          "({}, {}) failed the on-curve check after monicisation; the normalised model and the place disagree",
          rat_text(t.x), rat_text(t.y))}));
    BigInt absm = t.multiplicity;
    mpz_abs(absm.get(), absm.get());
    // mpz_get_ui keeps just the low word, so without this test a multiplicity of 2^64 + 1 would be
    // taken as 1.
    if (mpz_sizeinbase(absm.get(), 2) > 64)
      return std::unexpected(FunctionFieldError(FunctionFieldError::TooLarge{fmt::format(
          "multiplicity {} at ({}, {}) exceeds a machine word", t.multiplicity.to_decimal(), rat_text(t.x),
          rat_text(t.y))}));
    if (t.multiplicity.is_zero()) continue;
    auto m = mumford_mul(curve, mpz_get_ui(absm.get()), mumford_of_place(X, Y));
    if (!m) return std::unexpected(m.error());
    // mumford_mul takes an unsigned count, so the sign is applied afterwards, as m·P = −(|m|·P)
    // for negative m.
    MumfordPair term = t.multiplicity.sign() < 0 ? mumford_negate(*m) : std::move(*m);
    acc = cantor_add(curve, acc, term);
  }
  return DivisorClass(field, std::move(acc));
}

std::expected<DivisorClass, FunctionFieldError> DivisorClass::add(const DivisorClass& a, const DivisorClass& b) {
  if (auto ok = check_same_function_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  return DivisorClass(a.field_, cantor_add(monic_model(a.field_).curve(), a.pair_, b.pair_));
}

DivisorClass DivisorClass::neg() const { return DivisorClass(field_, mumford_negate(pair_)); }

// Zero gives the identity and a negative n the negated multiple; a multiplier of more than 64 bits
// is refused before any curve work.
std::expected<DivisorClass, FunctionFieldFailure> DivisorClass::mul(const BigInt& n) const {
  BigInt absn = n;
  mpz_abs(absn.get(), absn.get());
  if (mpz_sizeinbase(absn.get(), 2) > 64)
    return std::unexpected(
        FunctionFieldError(FunctionFieldError::TooLarge{fmt::format("the multiplier {} exceeds a machine word", n.to_decimal())}));
  auto r = mumford_mul(monic_model(field_).curve(), mpz_get_ui(absn.get()), pair_);
  if (!r) return std::unexpected(r.error());
  return DivisorClass(field_, n.sign() < 0 ? mumford_negate(*r) : std::move(*r));
}

// Fails when u has roots outside Q, though the class itself remains usable. A double root at X = 3
// gives its place multiplicity 2 and infinity −2, so the result has degree 0.
std::expected<Divisor, FunctionFieldError> DivisorClass::reduced_divisor() const {
  const MonicModel model = monic_model(field_);
  auto roots = rational_roots_with_multiplicities(pair_.u);
  if (!roots)
    return std::unexpected(FunctionFieldError::NonRationalPlace{fmt::format(
        "the reduced representative's Mumford u(X) (degree {}) does not split over ℚ", qpoly_degree(pair_.u))});
  std::vector<std::pair<Place, BigInt>> terms;
  std::uint64_t total = 0;
  for (const RationalRoot& r : *roots) {
    const BigRat y0 = qpoly_eval(pair_.v.coeffs(), r.root);
    BigRat x, y;
    mpq_div(x.get(), r.root.get(), model.x_scale.get());
    mpq_div(y.get(), y0.get(), model.y_scale.get());
    terms.emplace_back(Place::finite(std::move(x), std::move(y)), BigInt::from_u64(r.multiplicity));
    total += r.multiplicity;
  }
  BigInt inf = BigInt::from_u64(total);
  mpz_neg(inf.get(), inf.get());
  terms.emplace_back(Place::infinity(), std::move(inf));
  return Divisor::from_terms(field_, std::move(terms));
}

// The zero polynomial's negative degree is clamped to 0 before the conversion to unsigned.
std::uint64_t DivisorClass::weight() const noexcept {
  const std::int64_t d = qpoly_degree(pair_.u);
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

// Comparing pairs settles equality only on one curve, so the field test belongs to the answer.
bool DivisorClass::eq(const DivisorClass& o) const {
  return field_.same_curve(o.field_) && qpoly_eq(pair_.u, o.pair_.u) && qpoly_eq(pair_.v, o.pair_.v);
}

// The polynomials are printed in the coordinates of the monic model, not those of the field.
std::string DivisorClass::fmt() const {
  if (qpoly_degree(pair_.u) == 0) return "[0]";
  return "[u = " + rat_list_text(pair_.u) + ", v = " + rat_list_text(pair_.v) + "]";
}

// ---------------------------------------------------------------- canonical divisor, principality

std::expected<Divisor, FunctionFieldError> canonical_divisor(const FunctionField& field) {
  if (auto ok = field.require_odd_degree("canonical_divisor"); !ok) return std::unexpected(ok.error());
  // The subtraction is signed because genus 0 gives −2, which would wrap in unsigned arithmetic;
  // genus 1 gives 0.
  BigInt m = BigInt::from_i64(2 * static_cast<std::int64_t>(field.genus()) - 2);
  return Divisor::from_terms(field, {{Place::infinity(), std::move(m)}});
}

// A divisor of nonzero degree comes back as the NonZeroDegree error from DivisorClass::of, not as
// false.
std::expected<bool, FunctionFieldFailure> is_principal(const FunctionField& field, const Divisor& d) {
  if (auto ok = check_same_function_field(field, d.field()); !ok) return std::unexpected(ok.error());
  auto c = DivisorClass::of(d);
  if (c) return qpoly_degree(c->u()) == 0;
  return std::unexpected(std::move(c).error());
}

}  // namespace talvoro
