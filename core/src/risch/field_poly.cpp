/*
 * Supplies the concrete arithmetic for polynomials over Q and over Q(x). Over Q the extended gcd
 * and the modular inverse convert their operands to FLINT, compute there and convert back, with
 * the degenerate cases settled beforehand. Over Q(x) the ring operations, division and extended
 * Euclid forward to the templates of field_poly_impl.hpp through the element operations defined
 * first. The plain gcd instead maps both operands to integer polynomials in two variables, and
 * falls back on the template Euclid when that gcd yields nothing.
 */
#include "risch/field_poly.hpp"

#include <utility>

#include <flint/fmpq_poly.h>

#include "flint/flint_mpoly.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/field_poly_impl.hpp"

namespace talvoro {

namespace detail {

template <>
struct FieldElemOps<RatFn> {
  static RatFn zero() { return ratfn_from_i64(0); }
  static RatFn one() { return ratfn_from_i64(1); }
  // Zero is recognised by an empty numerator alone, so this relies on values being in normal form.
  // The templates trim and end their loops by this test.
  static bool is_zero(const RatFn& a) noexcept { return a.num.empty(); }
  static RatFn add(const RatFn& a, const RatFn& b) { return ratfn_add(a, b); }
  static RatFn sub(const RatFn& a, const RatFn& b) { return ratfn_add(a, ratfn_neg(b)); }
  static RatFn mul(const RatFn& a, const RatFn& b) { return ratfn_mul(a, b); }
  static std::optional<RatFn> inverse(const RatFn& a) { return ratfn_inv(a); }
};

}  // namespace detail

// --- Over Q ---------------------------------------------------------------------------------

QPolyXgcd fpoly_xgcd_q(const RatUniPoly& a, const RatUniPoly& b) {
  const std::int64_t da = qpoly_degree(a), db = qpoly_degree(b);
  if (da < 0 && db < 0) return {RatUniPoly(), qpoly_one(), RatUniPoly()};
  // Needs a non-zero p: a degree of -1 cast to size_t would index far outside the coefficients.
  // The zero operands are therefore sorted out around its calls.
  auto inv_lc = [](const RatUniPoly& p) {
    BigRat c;
    mpq_inv(c.get(), p[static_cast<std::size_t>(qpoly_degree(p))].get());
    return c;
  };
  if (da < 0) {
    const BigRat c = inv_lc(b);
    return {qpoly_scale(b, c), RatUniPoly(), RatUniPoly::constant(c)};
  }
  if (db < 0) {
    const BigRat c = inv_lc(a);
    return {qpoly_scale(a, c), RatUniPoly::constant(c), RatUniPoly()};
  }
  // The remainder sequence started at (a, b) ends in one step when b divides a (deg a >= deg b)
  // and in two when a divides b with deg a < deg b; its cofactors are then (0, 1/lc b) and
  // (1/lc a, 0). Otherwise they are the unique pair with deg s < deg b - deg g and
  // deg t < deg a - deg g, which is what FLINT returns.
  const FlintQPoly fa = FlintQPoly::from(a), fb = FlintQPoly::from(b);
  FlintQPoly g, s, t;
  fmpq_poly_xgcd(g.get(), s.get(), t.get(), fa.get(), fb.get());
  RatUniPoly gq = g.to_rat_uni_poly();
  // The cofactors are set by hand here, so they do not depend on which valid pair FLINT picks. For
  // a = x^2 - 1 and b = 2x - 2, g = x - 1 has the degree of b and the triple is (x - 1, 0, 1/2).
  if (static_cast<std::int64_t>(g.degree()) == db && da >= db) {
    return {std::move(gq), RatUniPoly(), RatUniPoly::constant(inv_lc(b))};
  }
  if (static_cast<std::int64_t>(g.degree()) == da && da < db) {
    return {std::move(gq), RatUniPoly::constant(inv_lc(a)), RatUniPoly()};
  }
  return {std::move(gq), s.to_rat_uni_poly(), t.to_rat_uni_poly()};
}

std::optional<RatUniPoly> qpoly_invmod(const RatUniPoly& a, const RatUniPoly& m) {
  if (qpoly_is_zero(m)) fatal("qpoly_divrem: division by the zero polynomial");
  if (qpoly_degree(m) == 0) {
    // Everything is 0 modulo a non-zero constant; the extended gcd with it is 1.
    return RatUniPoly();
  }
  // With m of positive degree, gcd(0, m) is m made monic, which is not 1, so zero has no inverse.
  if (qpoly_is_zero(a)) return std::nullopt;
  const FlintQPoly fa = FlintQPoly::from(a), fm = FlintQPoly::from(m);
  FlintQPoly g, s, t;
  fmpq_poly_xgcd(g.get(), s.get(), t.get(), fa.get(), fm.get());
  if (g.degree() != 0) return std::nullopt;
  FlintQPoly r;
  // Since s·a + t·m = 1, s is an inverse of a, and the remainder brings it below the degree of m.
  // For a = x and m = x^2 - 2, s = x/2 and t = -1/2.
  fmpq_poly_rem(r.get(), s.get(), fm.get());
  return r.to_rat_uni_poly();
}

// --- Over Q(x) ------------------------------------------------------------------------------

RatFn ratfn_from_qpoly(const RatUniPoly& p) { return ratfn_new(p, qpoly_one()); }

std::optional<RatFn> ratfn_inv(const RatFn& a) {
  if (qpoly_is_zero(a.num)) return std::nullopt;
  return ratfn_new(a.den, a.num);
}

RatFnPoly fpoly_add_ratfn(const RatFnPoly& a, const RatFnPoly& b) { return detail::fpoly_add_generic(a, b); }
RatFnPoly fpoly_sub_ratfn(const RatFnPoly& a, const RatFnPoly& b) { return detail::fpoly_sub_generic(a, b); }
RatFnPoly fpoly_mul_ratfn(const RatFnPoly& a, const RatFnPoly& b) { return detail::fpoly_mul_generic(a, b); }
RatFnPoly ratfnpoly_scale(const RatFnPoly& p, const RatFn& c) { return detail::fpoly_scale_generic(p, c); }

RatFnPolyDivRem fpoly_divrem_ratfn(const RatFnPoly& a, const RatFnPoly& b) {
  auto [q, r] = detail::fpoly_divrem_generic(a, b);
  return {std::move(q), std::move(r)};
}

RatFnPolyXgcd fpoly_xgcd_ratfn(const RatFnPoly& a, const RatFnPoly& b) {
  auto x = detail::fpoly_xgcd_generic(a, b);
  return {std::move(x.g), std::move(x.s), std::move(x.t)};
}

std::optional<RatFnPoly> fpoly_invmod_ratfn(const RatFnPoly& a, const RatFnPoly& m) {
  return detail::fpoly_invmod_generic(a, m);
}

namespace {

// p times the lcm of all its denominators (and their rational content), as an integer
// polynomial in (t, x): exponent vector (i, j) for t^i·x^j.
FlintMPoly fieldpoly_to_mpoly(const RatFnPoly& p, const FlintMPolyCtx& ctx) {
  RatUniPoly l = qpoly_one();
  // Running lcm: l becomes l·den/gcd(l, den). Denominators x and x(x + 1) take l from 1 to x and
  // then to x(x + 1).
  for (const RatFn& c : p)
    if (!c.num.empty()) l = qpoly_quo(qpoly_mul(l, c.den), qpoly_gcd(l, c.den));
  // One integer serves all rows. The whole polynomial is thus multiplied by a single non-zero
  // element of Q(x), which leaves its monic gcd with another polynomial unchanged; a separate
  // factor for each row would not.
  BigInt den(1);
  std::vector<RatUniPoly> rows;
  rows.reserve(p.size());
  for (const RatFn& c : p) {
    rows.push_back(c.num.empty() ? RatUniPoly() : qpoly_mul(c.num, qpoly_quo(l, c.den)));
    for (const BigRat& v : rows.back().coeffs())
      if (v.sign() != 0) mpz_lcm(den.get(), den.get(), mpq_denref(v.get()));
  }
  FlintMPoly out(ctx);
  fmpz_t z;
  fmpz_init(z);
  BigInt t;
  ulong exps[2];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      const BigRat& v = rows[i][j];
      if (v.sign() == 0) continue;
      // Exact because den is a multiple of this denominator. With den = 12, the value 3/4 becomes
      // 12/4·3 = 9.
      mpz_divexact(t.get(), den.get(), mpq_denref(v.get()));
      mpz_mul(t.get(), t.get(), mpq_numref(v.get()));
      fmpz_set_mpz(z, t.get());
      exps[0] = i;
      exps[1] = j;
      fmpz_mpoly_push_term_fmpz_ui(out.get(), z, exps, ctx.get());
    }
  }
  fmpz_clear(z);
  // Pushing a term appends it without sorting, and the loops push in ascending exponents, so the
  // terms have to be put in order before the polynomial is used.
  out.normalize();
  return out;
}

}  // namespace

RatFnPoly fpoly_gcd_ratfn(const RatFnPoly& a, const RatFnPoly& b) {
  const std::int64_t da = ratfnpoly_degree(a), db = ratfnpoly_degree(b);
  if (da < 0 && db < 0) return {};
  // Needs a non-zero p, as back() and the dereferenced inverse both rest on a non-zero top
  // coefficient after trimming.
  auto monic = [](const RatFnPoly& p) {
    RatFnPoly q = ratfnpoly_trim(p);
    return ratfnpoly_scale(q, *ratfn_inv(q.back()));
  };
  if (da < 0) return monic(b);
  if (db < 0) return monic(a);
  // A non-zero constant is a unit of the field, so the gcd is 1 and the conversion to integers is
  // spared.
  if (da == 0 || db == 0) return {ratfn_from_i64(1)};
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(2);
  std::optional<FlintMPoly> g = FlintMPoly::gcd(fieldpoly_to_mpoly(a, ctx), fieldpoly_to_mpoly(b, ctx));
  if (!g) return detail::fpoly_xgcd_generic(a, b).g;
  // Coefficient of t^i: the polynomial in x of the terms with first exponent i.
  std::vector<std::vector<BigRat>> rows;
  fmpz_t z;
  fmpz_init(z);
  ulong exps[2];
  for (slong k = 0; k < fmpz_mpoly_length(g->get(), ctx.get()); ++k) {
    fmpz_mpoly_get_term_exp_ui(exps, g->get(), k, ctx.get());
    fmpz_mpoly_get_term_coeff_fmpz(z, g->get(), k, ctx.get());
    if (rows.size() <= exps[0]) rows.resize(exps[0] + 1);
    auto& row = rows[exps[0]];
    if (row.size() <= exps[1]) row.resize(exps[1] + 1);
    // Just the numerator is written: the entry was created as 0/1, so its denominator is already
    // 1. Exponents without a term keep the value zero.
    fmpz_get_mpz(mpq_numref(row[exps[1]].get()), z);
  }
  fmpz_clear(z);
  RatFnPoly out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(ratfn_new(RatUniPoly(std::move(row)), qpoly_one()));
  // Dividing by the leading coefficient also removes any factor in x alone. For x·t^2 - x and x·t
  // + x the integer gcd is x·t + x, up to sign, and the result is t + 1.
  return monic(out);
}

std::int64_t ratfnpoly_degree(const RatFnPoly& p) noexcept { return detail::fpoly_degree_of(p); }

RatFnPoly ratfnpoly_trim(RatFnPoly p) {
  detail::fpoly_trim_in_place(p);
  return p;
}

}  // namespace talvoro
