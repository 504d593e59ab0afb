// Bivariate integer polynomials Z[x][y], the primitive integer form of a polynomial over Q(x),
// and the gcd and exact division through FLINT's fmpz_mpoly (see qx_poly.hpp).
//
// In the FLINT context variable 0 is y and variable 1 is x (lexicographic, y first), so the
// leading coefficient of a gcd is taken in y first.
#include <algorithm>

#include "holonomic/qflint.hpp"
#include "holonomic/qx_poly.hpp"

namespace talvoro {

using holo_flint::MCtx;
using holo_flint::MPoly;
using holo_flint::QPoly;

namespace holo_flint {

// Row i of p holds the coefficient of y^i and entry j within it that of x^j. Both loops run
// downwards, so terms are pushed in descending lexicographic order: [[3, 0, 2], [5]], which is 5y
// + 2x² + 3, goes in as y, x², 1. Zero entries are skipped because FLINT polynomials store only
// non-zero terms.
void zxy_load(MPoly& out, const ZxyPoly& p) {
  fmpz_mpoly_zero(out.get(), out.ctx());
  ulong exps[2];
  for (std::size_t i = p.size(); i-- > 0;) {
    const ZxPoly& c = p[i];
    for (std::size_t j = c.size(); j-- > 0;) {
      if (c[j].sign() == 0) continue;
      exps[0] = i;
      exps[1] = j;
      FlintInt v;
      fmpz_set_mpz(v.get(), c[j].get());
      fmpz_mpoly_push_term_fmpz_ui(out.get(), v.get(), exps, out.ctx());
    }
  }
  fmpz_mpoly_sort_terms(out.get(), out.ctx());
  fmpz_mpoly_combine_like_terms(out.get(), out.ctx());
}

// The inverse of zxy_load. Rows for powers of y that do not occur stay empty, and since FLINT
// stores no zero coefficient the last entry of each non-empty row is non-zero, so the result needs
// no trimming.
ZxyPoly zxy_unload(const MPoly& p) {
  ZxyPoly out;
  ulong exps[2];
  const slong n = fmpz_mpoly_length(p.get(), p.ctx());
  for (slong t = 0; t < n; ++t) {
    fmpz_mpoly_get_term_exp_ui(exps, p.get(), t, p.ctx());
    const std::size_t i = exps[0], j = exps[1];
    if (out.size() <= i) out.resize(i + 1);
    if (out[i].size() <= j) out[i].resize(j + 1);
    fmpz_get_mpz(out[i][j].get(), p.get()->coeffs + t);
  }
  return out;
}

}  // namespace holo_flint

namespace {

ZxPoly zxy_zx_trim(ZxPoly a) {
  while (!a.empty() && a.back().sign() == 0) a.pop_back();
  return a;
}

bool zxy_is_one(const ZxPoly& a) { return a.size() == 1 && mpz_cmp_ui(a[0].get(), 1) == 0; }

// The largest y-degree of a FLINT polynomial in the (y, x) context; -1 for zero.
slong zxy_y_degree(const MPoly& p) {
  if (p.is_zero()) return -1;
  ulong exps[2];
  // Terms are in descending lexicographic order with y first, so term 0 already carries the
  // largest power of y.
  fmpz_mpoly_get_term_exp_ui(exps, p.get(), 0, p.ctx());
  return static_cast<slong>(exps[0]);
}

}  // namespace

// The result satisfies p_i = (scale / den_lcm)·coeffs[i], the integer coefficients having no
// common factor. For p_0 = (2/3)/x and p_1 = 4: L = x, P = (2/3, 4x), D = 3, Z = (2, 12x), G = 2,
// which leaves coeffs (1, 6x), scale 2/3 and den_lcm x.
QxPolyIntForm qxpoly_int_form(std::span<const QxFrac> p) {
  // L: the lcm of the non-constant denominators, built up one gcd at a time.
  QPoly l, t, g, d;
  fmpq_poly_one(l.get());
  std::vector<QPoly> dens(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    holo_flint::load(dens[i], p[i].den);
    if (dens[i].length() < 2) continue;
    fmpq_poly_gcd(g.get(), l.get(), dens[i].get());
    // lcm(l, d) = l·(d / gcd(l, d)): with l = x and d = x(x + 1) the gcd is x, so l is multiplied
    // by x + 1 only.
    fmpq_poly_div(t.get(), dens[i].get(), g.get());
    fmpq_poly_mul(l.get(), l.get(), t.get());
  }
  // P_i = num_i·(L / d_i); D = the lcm of every rational coefficient's denominator.
  std::vector<QPoly> ps(p.size());
  BigInt dl(1);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    holo_flint::load(ps[i], p[i].num);
    // An empty denominator counts as 1, so the numerator takes the whole of L.
    if (dens[i].is_zero()) {
      fmpq_poly_mul(ps[i].get(), ps[i].get(), l.get());
    } else {
      fmpq_poly_div(t.get(), l.get(), dens[i].get());
      fmpq_poly_mul(ps[i].get(), ps[i].get(), t.get());
    }
    BigInt den;
    fmpz_get_mpz(den.get(), ps[i].get()->den);
    mpz_lcm(dl.get(), dl.get(), den.get());
  }
  // Z_i = P_i·D as integers, then the content G of all of them divided out.
  QxPolyIntForm out;
  out.coeffs.resize(p.size());
  BigInt gc, scale_i, den;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const slong n = ps[i].length();
    if (n == 0) continue;
    fmpz_get_mpz(den.get(), ps[i].get()->den);
    // Exact, because dl was built above as a multiple of this denominator.
    mpz_divexact(scale_i.get(), dl.get(), den.get());
    ZxPoly& z = out.coeffs[i];
    z.resize(static_cast<std::size_t>(n));
    for (slong j = 0; j < n; ++j) {
      fmpz_get_mpz(z[static_cast<std::size_t>(j)].get(), ps[i].get()->coeffs + j);
      mpz_mul(z[static_cast<std::size_t>(j)].get(), z[static_cast<std::size_t>(j)].get(), scale_i.get());
    }
    // Once the gcd has reached 1 no further coefficient can change it, though the rows must still
    // be scaled.
    if (mpz_cmp_ui(gc.get(), 1) != 0)
      for (const BigInt& c : z) {
        mpz_gcd(gc.get(), gc.get(), c.get());
        if (mpz_cmp_ui(gc.get(), 1) == 0) break;
      }
  }
  while (!out.coeffs.empty() && out.coeffs.back().empty()) out.coeffs.pop_back();
  // With no non-zero coefficient the gcd is still 0; 1 keeps the scale non-zero.
  if (gc.is_zero()) mpz_set_ui(gc.get(), 1);
  if (mpz_cmp_ui(gc.get(), 1) != 0) {
    for (ZxPoly& z : out.coeffs)
      for (BigInt& c : z) mpz_divexact(c.get(), c.get(), gc.get());
  }
  out.den_lcm = holo_flint::unload(l);
  out.scale = BigRat(gc, dl);
  return out;
}

ZxyPoly zxy_one() { return ZxyPoly{ZxPoly{BigInt(1)}}; }

// The rows are trimmed first, since a row of zeros becomes empty, and so removable from the end,
// only then: [[1], [0, 0]] becomes [[1]].
ZxyPoly zxy_trim(ZxyPoly p) {
  for (ZxPoly& c : p) c = zxy_zx_trim(std::move(c));
  while (!p.empty() && p.back().empty()) p.pop_back();
  return p;
}

// The answer 1 can also mean that the budget refused the work or FLINT gave up. It still divides
// both operands, but it does not prove them coprime. If one operand is zero, the other is returned
// trimmed, with its sign and content unchanged.
ZxyPoly zxy_gcd(const ZxyPoly& a0, const ZxyPoly& b0) {
  if (!qfield_entry_check()) return zxy_one();
  ZxyPoly a = zxy_trim(a0), b = zxy_trim(b0);
  if (a.empty()) return b;
  if (b.empty()) return a;
  MCtx ctx(2);
  MPoly fa(ctx), fb(ctx), g(ctx);
  holo_flint::zxy_load(fa, a);
  holo_flint::zxy_load(fb, b);
  std::uint64_t size = holo_flint::operand_size_mpoly(fa.get(), ctx.get());
  const std::uint64_t sb = holo_flint::operand_size_mpoly(fb.get(), ctx.get());
  // The sum saturates, so a huge pair of operands cannot wrap round to a small size and pass the
  // guard.
  size = (size > UINT64_MAX - sb) ? UINT64_MAX : size + sb;
  if (!qfield_guard(size)) return zxy_one();
  if (!fmpz_mpoly_gcd(g.get(), fa.get(), fb.get(), ctx.get())) return zxy_one();
  return holo_flint::zxy_unload(g);
}

holo_flint::ZxyGcdCofactors holo_flint::zxy_gcd_cofactors(const ZxyPoly& a, const ZxyPoly& b) {
  ZxyGcdCofactors out;
  out.g = zxy_one();
  if (!qfield_entry_check()) return out;
  MCtx ctx(2);
  MPoly fa(ctx), fb(ctx), g(ctx);
  zxy_load(fa, a);
  zxy_load(fb, b);
  const std::uint64_t sa = operand_size_mpoly(fa.get(), ctx.get()), sb = operand_size_mpoly(fb.get(), ctx.get());
  if (!qfield_guard(sa > UINT64_MAX - sb ? UINT64_MAX : sa + sb)) return out;
  if (!fmpz_mpoly_gcd(g.get(), fa.get(), fb.get(), ctx.get())) return out;
  out.g = zxy_unload(g);
  // Cofactors are computed only for a gcd that involves y. For a gcd in x alone, or a constant, g
  // is returned without them.
  if (zxy_y_degree(g) < 1) return out;
  const std::uint64_t sg = operand_size_mpoly(g.get(), ctx.get());
  MPoly q(ctx);
  // Each division has its own guard, so one cofactor may be filled in while the other keeps its
  // default.
  if (qfield_guard(sa > UINT64_MAX - sg ? UINT64_MAX : sa + sg) && fmpz_mpoly_divides(q.get(), fa.get(), g.get(), ctx.get()))
    out.ua = zxy_unload(q);
  if (qfield_guard(sb > UINT64_MAX - sg ? UINT64_MAX : sb + sg) && fmpz_mpoly_divides(q.get(), fb.get(), g.get(), ctx.get()))
    out.ub = zxy_unload(q);
  return out;
}

// The zero polynomial has the empty content, which zxy_primitive_part checks before dividing.
ZxPoly zxy_content(const ZxyPoly& p) {
  ZxPoly g;
  for (const ZxPoly& c : p) {
    g = zx_gcd(g, c);
    if (zxy_is_one(g)) break;
  }
  return g;
}

// All or nothing: one row that c does not divide exactly discards the whole quotient. Dividing the
// rows 2x and 4x² by 2x gives 1 and 2x; with rows 2x and 3 the second fails.
std::optional<ZxyPoly> zxy_divide_coeffs(const ZxyPoly& p, const ZxPoly& c) {
  ZxyPoly out;
  out.reserve(p.size());
  for (const ZxPoly& x : p) {
    auto q = zx_exquo(x, c);
    if (!q) return std::nullopt;
    out.push_back(std::move(*q));
  }
  return zxy_trim(std::move(out));
}

ZxyPoly zxy_primitive_part(const ZxyPoly& p) {
  const ZxPoly c = zxy_content(p);
  if (c.empty() || zxy_is_one(c)) return zxy_trim(p);
  if (auto q = zxy_divide_coeffs(p, c)) return std::move(*q);
  return zxy_trim(p);
}

// None covers a zero divisor, an inexact division and a refusal by the budget guard alike, so it
// is no proof that b does not divide a.
std::optional<ZxyPoly> zxy_exquo(const ZxyPoly& a0, const ZxyPoly& b0) {
  const ZxyPoly a = zxy_trim(a0), b = zxy_trim(b0);
  if (b.empty()) return std::nullopt;
  if (a.empty()) return ZxyPoly{};
  if (a.size() < b.size()) return std::nullopt;
  MCtx ctx(2);
  MPoly fa(ctx), fb(ctx), q(ctx);
  holo_flint::zxy_load(fa, a);
  holo_flint::zxy_load(fb, b);
  std::uint64_t size = holo_flint::operand_size_mpoly(fa.get(), ctx.get());
  const std::uint64_t sb = holo_flint::operand_size_mpoly(fb.get(), ctx.get());
  size = (size > UINT64_MAX - sb) ? UINT64_MAX : size + sb;
  if (!qfield_guard(size)) return std::nullopt;
  if (!fmpz_mpoly_divides(q.get(), fa.get(), fb.get(), ctx.get())) return std::nullopt;
  return holo_flint::zxy_unload(q);
}

QxPoly zxy_to_qxpoly(const ZxyPoly& p) {
  QxPoly out;
  out.c.reserve(p.size());
  for (const ZxPoly& c : p) {
    std::vector<BigRat> r;
    r.reserve(c.size());
    for (const BigInt& v : c) r.emplace_back(v);
    out.c.push_back(QxFrac::from_poly(qpoly_trim(RatUniPoly(std::move(r)))));
  }
  return QxPoly::trim(std::move(out));
}

ZxPoly zx_mul(const ZxPoly& a0, const ZxPoly& b0) {
  const ZxPoly a = zxy_zx_trim(a0), b = zxy_zx_trim(b0);
  if (a.empty() || b.empty()) return {};
  ZxPoly out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].sign() == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) mpz_addmul(out[i + j].get(), a[i].get(), b[j].get());
  }
  return zxy_zx_trim(std::move(out));
}

// Long division from the top, kept in the integers. (6x² + x − 1) / (2x + 1) takes 3x, leaves −2x
// − 1, takes −1 and leaves 0, giving 3x − 1. x² − 1 fails at once, as 2 does not divide 1.
std::optional<ZxPoly> zx_exquo(const ZxPoly& a0, const ZxPoly& b0) {
  const ZxPoly b = zxy_zx_trim(b0);
  if (b.empty()) return std::nullopt;
  ZxPoly r = zxy_zx_trim(a0);
  if (r.empty()) return ZxPoly{};
  if (r.size() < b.size()) return std::nullopt;
  ZxPoly q(r.size() - b.size() + 1);
  const BigInt& lb = b.back();
  while (!r.empty() && r.size() >= b.size()) {
    const std::size_t e = r.size() - b.size();
    if (!mpz_divisible_p(r.back().get(), lb.get())) return std::nullopt;
    mpz_divexact(q[e].get(), r.back().get(), lb.get());
    for (std::size_t j = 0; j < b.size(); ++j) mpz_submul(r[e + j].get(), q[e].get(), b[j].get());
    // The subtraction cancelled the leading term, so this trim shortens r by at least one entry
    // and the loop ends. When it drops several, the skipped entries of q stay 0.
    r = zxy_zx_trim(std::move(r));
  }
  if (!r.empty()) return std::nullopt;
  return zxy_zx_trim(std::move(q));
}

ZxPoly zx_pow(const ZxPoly& a, std::uint32_t e) {
  ZxPoly p{BigInt(1)};
  for (std::uint32_t i = 0; i < e; ++i) {
    // If the guard refuses, the partial power a^i is returned in place of a^e.
    if (qfield_guard_counter() && !qfield_guard(operand_size(p))) return p;
    p = zx_mul(p, a);
  }
  return p;
}

}  // namespace talvoro
