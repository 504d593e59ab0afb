// The q-Zeilberger coefficient field Q(q)(q^n)(q^k) (see field.hpp).
//
// Gcds, lcms, products and reductions of polynomials in z = q^k work on cleared forms: a
// polynomial a = Σ a_i z^i with a_i in Q(q)(q^n) is written a = A/M with A in Z[z, y, q] and
// M in Z[y, q] (y = q^n), and FLINT's fmpz_mpoly gcd and exact division do the rest. By Gauss's
// lemma the gcd over Q(q)(q^n) is the gcd in Z[z, y, q] up to a factor free of z, which the
// final monic normalisation removes; so results are those of Euclid's algorithm over the field.
// Each such operation is one checked step: cancellation, the budget and memory, the trips of
// the Q(q) guard and the element ceiling are tested before it, and a refusal leaves the value
// un-cancelled (exact) with its reason in QZEIL_FIELD_TRIP.
#include <algorithm>

#include "budget/cancel.hpp"
#include "holonomic/qflint.hpp"
#include "holonomic/qzeil/field.hpp"

namespace talvoro {

using holo_flint::MCtx;
using holo_flint::MPoly;
using holo_flint::QPoly;

namespace {

constexpr MPoly::SameCtx kSame{};

// --- Trip record -----------------------------------------------------------------------------

QzeilFieldTrip& qz_trip_slot() noexcept {
  thread_local QzeilFieldTrip t;
  return t;
}

// A division step's checkpoint over operands whose largest coefficient stores `size`
// rationals: false after recording the reason in QZEIL_FIELD_TRIP.
bool qz_step_allowed(std::uint64_t size) {
  if (is_cancelled()) {
    qz_trip_slot() = BudgetError(BudgetError::Cancelled{});
    return false;
  }
  if (auto t = budget_tick(); !t) {
    qz_trip_slot() = BudgetError(t.error());
    return false;
  }
  if (auto m = check_memory(); !m) {
    qz_trip_slot() = m.error();
    return false;
  }
  if (qfield_tripped() || size > kQzeilFieldElementCeiling) {
    qz_trip_slot() = QzeilCeilingTrip{size};
    return false;
  }
  return true;
}

// The size of the rationals a polynomial in z stores: their count and their bits (numerator and
// denominator bits, plus one for each).
struct QzSize {
  std::uint64_t count = 0;
  std::uint64_t bits = 0;
};

void qz_add_size(QzSize& s, const QxyPoly& a) {
  for (const QxyFrac& u : a.c)
    for (const QxPoly* p : {&u.num, &u.den})
      for (const QxFrac& f : p->c)
        for (const RatUniPoly* r : {&f.num, &f.den})
          for (const BigRat& c : *r) {
            ++s.count;
            s.bits += mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2) + 2;
          }
}

// Whether a product, gcd or reduction of the left operands with the right ones may run. The
// products of cleared forms can be far larger than the operands, so before one runs: with the
// guard armed, a counted step (cancellation, budget, memory and the operand-size ceiling of
// qx_frac.hpp); and in every case the allocation check of an estimate of the result (the
// product of the two sides' numbers of rationals, each of the two sides' mean sizes together),
// when that estimate passes 64 MiB. A refusal is recorded (QFIELD_TRIP, or QZEIL_FIELD_TRIP and
// the pending budget-error slot) and the operation returns a placeholder, which the search and
// the driver discard when they read the record.
bool qz_gate(std::initializer_list<const QxyPoly*> left, std::initializer_list<const QxyPoly*> right) {
  QzSize l, r;
  for (const QxyPoly* p : left) qz_add_size(l, *p);
  for (const QxyPoly* p : right) qz_add_size(r, *p);
  // While a search runs (the guard armed), a recorded trip short-circuits every later operation.
  if (qfield_guard_counter() && (qfield_tripped() || !std::holds_alternative<std::monostate>(qz_trip_slot())))
    return false;
  if (!qfield_guard(l.bits > UINT64_MAX - r.bits ? UINT64_MAX : l.bits + r.bits)) return false;
  if (l.count == 0 || r.count == 0) return true;
  const unsigned __int128 terms = static_cast<unsigned __int128>(l.count) * r.count;
  const unsigned __int128 bytes = terms * ((l.bits / l.count + r.bits / r.count) / 8 + 32);
  if (bytes < (static_cast<unsigned __int128>(1) << 26)) return true;
  if (auto a = check_allocation(bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes)); !a) {
    qz_trip_slot() = a.error();
    pending_budget_error_slot() = a.error();
    return false;
  }
  return true;
}

// --- The three-variable context: variable 0 is z, 1 is y = q^n, 2 is q --------------------------

// A fresh context per operation: contexts are cheap and this keeps every value thread-local.
struct QzCtx {
  MCtx ctx{3};
};

void qz_monomial(MPoly& out, ulong ez, ulong ey, ulong eq) {
  ulong exps[3] = {ez, ey, eq};
  fmpz_mpoly_zero(out.get(), out.ctx());
  fmpz_mpoly_set_coeff_si_ui(out.get(), 1, exps, out.ctx());
}

// p = P/Q with P in Z[y, q] and Q in Z[q], from the primitive integer form of p.
void qz_from_qxpoly(const QxPoly& p, MPoly& P, MPoly& Q) {
  const QxPolyIntForm f = qxpoly_int_form(p.c);
  QPoly l;
  holo_flint::load(l, f.den_lcm);
  // p = (scale / L)·Z and L = Lnum / Lden, so p = (num(scale)·Lden·Z) / (den(scale)·Lnum).
  FlintInt sn, sd, t;
  fmpz_set_mpz(sn.get(), mpq_numref(f.scale.get()));
  fmpz_set_mpz(sd.get(), mpq_denref(f.scale.get()));
  fmpz_mul(sn.get(), sn.get(), l.get()->den);
  ulong exps[3];
  fmpz_mpoly_zero(P.get(), P.ctx());
  for (std::size_t i = f.coeffs.size(); i-- > 0;) {
    const ZxPoly& c = f.coeffs[i];
    for (std::size_t j = c.size(); j-- > 0;) {
      if (c[j].sign() == 0) continue;
      exps[0] = 0;
      exps[1] = i;
      exps[2] = j;
      fmpz_set_mpz(t.get(), c[j].get());
      fmpz_mul(t.get(), t.get(), sn.get());
      fmpz_mpoly_push_term_fmpz_ui(P.get(), t.get(), exps, P.ctx());
    }
  }
  fmpz_mpoly_sort_terms(P.get(), P.ctx());
  fmpz_mpoly_combine_like_terms(P.get(), P.ctx());
  fmpz_mpoly_zero(Q.get(), Q.ctx());
  const slong ln = l.length();
  for (slong j = ln; j-- > 0;) {
    if (fmpz_is_zero(l.get()->coeffs + j)) continue;
    exps[0] = 0;
    exps[1] = 0;
    exps[2] = static_cast<ulong>(j);
    fmpz_mul(t.get(), l.get()->coeffs + j, sd.get());
    fmpz_mpoly_push_term_fmpz_ui(Q.get(), t.get(), exps, Q.ctx());
  }
  fmpz_mpoly_sort_terms(Q.get(), Q.ctx());
  fmpz_mpoly_combine_like_terms(Q.get(), Q.ctx());
}

// u = P/Q with P, Q in Z[y, q].
void qz_from_qxy(const QxyFrac& u, MPoly& P, MPoly& Q) {
  MPoly pn(kSame, P), qn(kSame, P), pd(kSame, P), qd(kSame, P);
  qz_from_qxpoly(u.num, pn, qn);
  if (QxPoly::is_zero(u.den)) {
    fmpz_mpoly_swap(P.get(), pn.get(), P.ctx());
    fmpz_mpoly_swap(Q.get(), qn.get(), Q.ctx());
    return;
  }
  qz_from_qxpoly(u.den, pd, qd);
  fmpz_mpoly_mul(P.get(), pn.get(), qd.get(), P.ctx());
  fmpz_mpoly_mul(Q.get(), qn.get(), pd.get(), Q.ctx());
}

// a = A/M with A in Z[z, y, q] and M in Z[y, q]; M is the lcm of the coefficient denominators.
void qz_clear(const QxyPoly& a, MPoly& A, MPoly& M) {
  const std::size_t n = a.c.size();
  std::vector<MPoly> ps, qs;
  ps.reserve(n);
  qs.reserve(n);
  fmpz_mpoly_one(M.get(), M.ctx());
  MPoly g(kSame, M), t(kSame, M);
  for (std::size_t i = 0; i < n; ++i) {
    ps.emplace_back(kSame, M);
    qs.emplace_back(kSame, M);
    if (a.c[i].is_zero()) continue;
    qz_from_qxy(a.c[i], ps.back(), qs.back());
    fmpz_mpoly_gcd(g.get(), M.get(), qs.back().get(), M.ctx());
    fmpz_mpoly_divides(t.get(), qs.back().get(), g.get(), M.ctx());
    fmpz_mpoly_mul(M.get(), M.get(), t.get(), M.ctx());
  }
  fmpz_mpoly_zero(A.get(), A.ctx());
  MPoly zi(kSame, M), term(kSame, M);
  for (std::size_t i = 0; i < n; ++i) {
    if (a.c[i].is_zero()) continue;
    fmpz_mpoly_divides(t.get(), M.get(), qs[i].get(), M.ctx());
    fmpz_mpoly_mul(term.get(), ps[i].get(), t.get(), M.ctx());
    qz_monomial(zi, i, 0, 0);
    fmpz_mpoly_mul(term.get(), term.get(), zi.get(), M.ctx());
    fmpz_mpoly_add(A.get(), A.get(), term.get(), M.ctx());
  }
}

// The z-degree of a polynomial (0 for zero).
ulong qz_z_degree(const MPoly& p) {
  if (p.is_zero()) return 0;
  ulong exps[3];
  fmpz_mpoly_get_term_exp_ui(exps, p.get(), 0, p.ctx());
  return exps[0];
}

// The coefficients of z^0 .. z^deg as polynomials in (y, q).
std::vector<MPoly> qz_split(const MPoly& p, const MCtx& ctx) {
  std::vector<MPoly> out;
  const ulong deg = qz_z_degree(p);
  out.reserve(deg + 1);
  for (ulong i = 0; i <= deg; ++i) out.emplace_back(ctx);
  ulong exps[3];
  for (slong t = 0; t < fmpz_mpoly_length(p.get(), p.ctx()); ++t) {
    fmpz_mpoly_get_term_exp_ui(exps, p.get(), t, p.ctx());
    const ulong i = exps[0];
    exps[0] = 0;
    fmpz_mpoly_push_term_fmpz_ui(out[i].get(), p.get()->coeffs + t, exps, p.ctx());
  }
  return out;
}

// A polynomial in (y, q) with integer coefficients as a QxPoly (y = q^n over Q(q)).
QxPoly qz_to_qxpoly(const MPoly& p) {
  std::vector<std::vector<BigRat>> rows;
  ulong exps[3];
  for (slong t = 0; t < fmpz_mpoly_length(p.get(), p.ctx()); ++t) {
    fmpz_mpoly_get_term_exp_ui(exps, p.get(), t, p.ctx());
    const std::size_t i = exps[1], j = exps[2];
    if (rows.size() <= i) rows.resize(i + 1);
    if (rows[i].size() <= j) rows[i].resize(j + 1);
    fmpz_get_mpz(mpq_numref(rows[i][j].get()), p.get()->coeffs + t);
  }
  QxPoly out;
  out.c.reserve(rows.size());
  for (auto& r : rows) out.c.push_back(QxFrac::from_poly(qpoly_trim(RatUniPoly(std::move(r)))));
  return QxPoly::trim(std::move(out));
}

// The element P/Q of Q(q)(q^n) in normal form, for P, Q in Z[y, q] and Q non-zero.
QxyFrac qz_qxy_of(const MPoly& P, const MPoly& Q) {
  if (P.is_zero()) return QxyFrac::zero();
  MPoly g(kSame, P), a(kSame, P), b(kSame, P);
  fmpz_mpoly_gcd(g.get(), P.get(), Q.get(), P.ctx());
  fmpz_mpoly_divides(a.get(), P.get(), g.get(), P.ctx());
  fmpz_mpoly_divides(b.get(), Q.get(), g.get(), P.ctx());
  if (fmpz_mpoly_is_one(b.get(), b.ctx())) return QxyFrac{qz_to_qxpoly(a), QxPoly::one()};
  return QxyFrac::reduce(qz_to_qxpoly(a), qz_to_qxpoly(b));
}

std::uint64_t qz_bits(const MPoly& a) { return holo_flint::operand_size_mpoly(a.get(), a.ctx()); }

std::uint64_t qz_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The normal form of N/D (D non-zero) for N, D in Z[z, y, q]: the gcd cancelled when both have
// z-degree at least 1 and the checked step passes, then the denominator made monic in z.
QxyzFrac qz_frac_from(MPoly& N, MPoly& D, const MCtx& ctx, std::uint64_t size) {
  if (N.is_zero()) return QxyzFrac::zero();
  if (qz_z_degree(N) >= 1 && qz_z_degree(D) >= 1 && qz_step_allowed(size) &&
      qfield_guard(qz_sum(qz_bits(N), qz_bits(D)))) {
    MPoly g(ctx), a(ctx), b(ctx);
    if (fmpz_mpoly_gcd(g.get(), N.get(), D.get(), ctx.get()) && !fmpz_mpoly_is_one(g.get(), ctx.get()) &&
        fmpz_mpoly_divides(a.get(), N.get(), g.get(), ctx.get()) &&
        fmpz_mpoly_divides(b.get(), D.get(), g.get(), ctx.get())) {
      fmpz_mpoly_swap(N.get(), a.get(), ctx.get());
      fmpz_mpoly_swap(D.get(), b.get(), ctx.get());
    }
  }
  const std::vector<MPoly> nc = qz_split(N, ctx), dc = qz_split(D, ctx);
  const MPoly& l = dc.back();
  QxyzFrac out;
  out.num.c.reserve(nc.size());
  for (const MPoly& c : nc) out.num.c.push_back(qz_qxy_of(c, l));
  out.den.c.clear();
  out.den.c.reserve(dc.size());
  for (std::size_t i = 0; i + 1 < dc.size(); ++i) out.den.c.push_back(qz_qxy_of(dc[i], l));
  out.den.c.push_back(QxyFrac::one());
  out.num = QxyPoly::trim(std::move(out.num));
  out.den = QxyPoly::trim(std::move(out.den));
  return out;
}

// The polynomial A/M (M free of z) with its coefficients in normal form.
QxyPoly qz_poly_from(const MPoly& A, const MPoly& M, const MCtx& ctx) {
  const std::vector<MPoly> ac = qz_split(A, ctx);
  QxyPoly out;
  if (A.is_zero()) return out;
  out.c.reserve(ac.size());
  for (const MPoly& c : ac) out.c.push_back(qz_qxy_of(c, M));
  return QxyPoly::trim(std::move(out));
}

}  // namespace

QzeilFieldTrip& qzeil_field_trip() noexcept { return qz_trip_slot(); }

void qxyz_power_stats(const QxyzFrac& f, std::uint64_t& count, std::uint64_t& degree, std::uint64_t& bits) {
  QzSize s;
  qz_add_size(s, f.num);
  qz_add_size(s, f.den);
  count = s.count;
  bits = s.count == 0 ? 0 : s.bits / s.count;
  std::int64_t d = std::max(QxyPoly::degree(f.num), QxyPoly::degree(f.den));
  for (const QxyPoly* p : {&f.num, &f.den})
    for (const QxyFrac& u : p->c) {
      d = std::max({d, QxPoly::degree(u.num), QxPoly::degree(u.den)});
      for (const QxPoly* r : {&u.num, &u.den})
        for (const QxFrac& c : r->c)
          d = std::max({d, static_cast<std::int64_t>(c.num.size()), static_cast<std::int64_t>(c.den.size())});
    }
  degree = d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

// --- Sizes -------------------------------------------------------------------------------------

std::uint64_t qxy_size(const QxyFrac& u) noexcept {
  std::uint64_t s = 0;
  for (const QxPoly* p : {&u.num, &u.den})
    for (const QxFrac& f : p->c) s += f.num.size() + f.den.size();
  return s;
}

std::uint64_t qxy_poly_size(const QxyPoly& a) noexcept {
  std::uint64_t s = 0;
  for (const QxyFrac& u : a.c) s = std::max(s, qxy_size(u));
  return s;
}

// --- Lower storeys ---------------------------------------------------------------------------

QxFrac q_power(std::int64_t a) {
  if (a == 0) return QxFrac::one();
  const std::uint64_t m = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  std::vector<BigRat> c(m + 1);
  c[m] = BigRat::from_i64(1);
  RatUniPoly p(std::move(c));
  if (a > 0) return QxFrac::from_poly(std::move(p));
  return QxFrac::new_coprime(RatUniPoly::from_i64s({1}), std::move(p));
}

QxyFrac qn_power(std::int64_t a) {
  if (a == 0) return QxyFrac::one();
  const std::uint64_t m = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  QxyFrac p = QxyFrac::from_poly(QxPoly::monomial(m));
  if (a > 0) return p;
  return QxyFrac::reduce(p.den, p.num);
}

QxyFrac qzeil_wrap_value(QxFrac w) { return QxyFrac::from_poly(QxPoly::constant(std::move(w))); }

QxPoly QxPoly::shift_n(const QxPoly& a, std::int64_t s) {
  if (s == 0) return a;
  QxPoly out;
  out.c.reserve(a.c.size());
  for (std::size_t i = 0; i < a.c.size(); ++i)
    out.c.push_back(i == 0 ? a.c[i] : QxFrac::mul(a.c[i], q_power(static_cast<std::int64_t>(i) * s)));
  return trim(std::move(out));
}

QxyFrac QxyFrac::shift_n(const QxyFrac& u, std::int64_t s) {
  if (s == 0) return u;
  return reduce(QxPoly::shift_n(u.num, s), QxPoly::shift_n(u.den, s));
}

QxFrac QxPoly::eval_qpow(const QxPoly& a, std::int64_t m) {
  QxFrac acc = QxFrac::zero();
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    if (a.c[i].is_zero()) continue;
    acc = QxFrac::add(acc, i == 0 ? a.c[i] : QxFrac::mul(a.c[i], q_power(static_cast<std::int64_t>(i) * m)));
  }
  return acc;
}

std::optional<QxFrac> QxyFrac::eval_qpow(const QxyFrac& u, std::int64_t a) {
  const QxFrac d = QxPoly::eval_qpow(u.den, a);
  if (d.is_zero()) return std::nullopt;
  return QxFrac::mul(QxPoly::eval_qpow(u.num, a), QxFrac::new_coprime(d.den, d.num));
}

std::pair<std::vector<QxPoly>, QxyFrac> clear_denominators(std::span<const QxyFrac> list) {
  QxPoly l = QxPoly::one();
  for (const QxyFrac& u : list)
    if (!u.is_zero()) l = QxPoly::lcm(l, u.den);
  const QxyFrac lf{l, QxPoly::one()};
  std::vector<QxPoly> out;
  out.reserve(list.size());
  for (const QxyFrac& u : list) out.push_back(QxyFrac::mul_to_poly(u, lf));
  return {std::move(out), QxyFrac::from_poly(std::move(l))};
}

// --- Polynomials in z ------------------------------------------------------------------------

QxyPoly QxyPoly::one() { return QxyPoly{{QxyFrac::one()}}; }

QxyPoly QxyPoly::constant(QxyFrac u) {
  if (u.is_zero()) return QxyPoly{};
  QxyPoly out;
  out.c.push_back(std::move(u));
  return out;
}

QxyPoly QxyPoly::trim(QxyPoly a) {
  while (!a.c.empty() && a.c.back().is_zero()) a.c.pop_back();
  return a;
}

std::int64_t QxyPoly::degree(const QxyPoly& a) noexcept {
  for (std::size_t i = a.c.size(); i-- > 0;)
    if (!a.c[i].is_zero()) return static_cast<std::int64_t>(i);
  return -1;
}

bool QxyPoly::is_zero(const QxyPoly& a) noexcept { return degree(a) < 0; }

QxyFrac QxyPoly::lead_coeff(const QxyPoly& a) {
  const std::int64_t d = degree(a);
  return d < 0 ? QxyFrac::zero() : a.c[static_cast<std::size_t>(d)];
}

QxyPoly QxyPoly::add(const QxyPoly& a, const QxyPoly& b) {
  QxyPoly out;
  const std::size_t n = std::max(a.c.size(), b.c.size());
  out.c.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= a.c.size()) out.c.push_back(b.c[i]);
    else if (i >= b.c.size()) out.c.push_back(a.c[i]);
    else out.c.push_back(QxyFrac::add(a.c[i], b.c[i]));
  }
  return trim(std::move(out));
}

QxyPoly QxyPoly::sub(const QxyPoly& a, const QxyPoly& b) {
  QxyPoly nb;
  nb.c.reserve(b.c.size());
  for (const QxyFrac& u : b.c) nb.c.push_back(QxyFrac::neg(u));
  return add(a, nb);
}

QxyPoly QxyPoly::mul(const QxyPoly& a, const QxyPoly& b) {
  if (is_zero(a) || is_zero(b)) return QxyPoly{};
  if (degree(a) == 0) return scale(b, lead_coeff(a));
  if (degree(b) == 0) return scale(a, lead_coeff(b));
  if (!qz_gate({&a}, {&b})) return QxyPoly{};
  QzCtx z;
  MPoly pa(z.ctx), ma(z.ctx), pb(z.ctx), mb(z.ctx), p(z.ctx), m(z.ctx);
  qz_clear(a, pa, ma);
  qz_clear(b, pb, mb);
  fmpz_mpoly_mul(p.get(), pa.get(), pb.get(), z.ctx.get());
  fmpz_mpoly_mul(m.get(), ma.get(), mb.get(), z.ctx.get());
  return qz_poly_from(p, m, z.ctx);
}

QxyPoly QxyPoly::scale(const QxyPoly& a, const QxyFrac& u) {
  if (u.is_zero()) return QxyPoly{};
  QxyPoly out;
  out.c.reserve(a.c.size());
  for (const QxyFrac& x : a.c) out.c.push_back(QxyFrac::mul(x, u));
  return trim(std::move(out));
}

QxyPoly QxyPoly::monic(const QxyPoly& a) {
  const QxyFrac l = lead_coeff(a);
  if (l.is_zero()) return a;
  return scale(a, QxyFrac::reduce(l.den, l.num));
}

std::optional<std::pair<QxyPoly, QxyPoly>> QxyPoly::divrem(const QxyPoly& a, const QxyPoly& b) {
  const std::int64_t d = degree(b);
  if (d < 0) return std::nullopt;
  const QxyFrac l = lead_coeff(b);
  const QxyFrac inv = QxyFrac::reduce(l.den, l.num);
  QxyPoly r = trim(a), q;
  while (!is_zero(r) && degree(r) >= d) {
    const std::uint64_t size = qxy_poly_size(r);
    if (!qz_step_allowed(size)) return std::nullopt;
    const QxyFrac lc = lead_coeff(r);
    const QxyFrac t = QxyFrac::reduce(QxPoly::mul(lc.num, inv.num), QxPoly::mul(lc.den, inv.den));
    const std::size_t e = static_cast<std::size_t>(degree(r) - d);
    if (q.c.size() < e + 1) q.c.resize(e + 1);
    q.c[e] = QxyFrac::add(q.c[e], t);
    QxyPoly s;
    s.c.resize(e);
    for (const QxyFrac& bj : b.c) s.c.push_back(QxyFrac::mul(bj, t));
    const std::int64_t dr = degree(r);
    r = sub(r, s);
    while (static_cast<std::int64_t>(r.c.size()) > dr) r.c.pop_back();
    r = trim(std::move(r));
  }
  return std::make_pair(trim(std::move(q)), std::move(r));
}

std::optional<QxyPoly> QxyPoly::exquo(const QxyPoly& a, const QxyPoly& b) {
  auto qr = divrem(a, b);
  if (!qr || !is_zero(qr->second)) return std::nullopt;
  return std::move(qr->first);
}

QxyPoly QxyPoly::gcd(const QxyPoly& a0, const QxyPoly& b0) {
  const QxyPoly a = trim(a0), b = trim(b0);
  if (is_zero(a) && is_zero(b)) return QxyPoly{};
  if (is_zero(a)) return monic(b);
  if (is_zero(b)) return monic(a);
  if (degree(a) == 0 || degree(b) == 0) return one();
  if (!qz_step_allowed(std::max(qxy_poly_size(a), qxy_poly_size(b))) || !qz_gate({&a}, {&b})) return one();
  QzCtx z;
  MPoly pa(z.ctx), ma(z.ctx), pb(z.ctx), mb(z.ctx), g(z.ctx), one_m(z.ctx);
  qz_clear(a, pa, ma);
  qz_clear(b, pb, mb);
  if (!qfield_guard(qz_sum(qz_bits(pa), qz_bits(pb)))) return one();
  if (!fmpz_mpoly_gcd(g.get(), pa.get(), pb.get(), z.ctx.get())) return one();
  if (qz_z_degree(g) == 0) return one();
  fmpz_mpoly_one(one_m.get(), z.ctx.get());
  return monic(qz_poly_from(g, one_m, z.ctx));
}

QxyPoly QxyPoly::lcm(const QxyPoly& a0, const QxyPoly& b0) {
  const QxyPoly a = trim(a0), b = trim(b0);
  if (is_zero(a) || is_zero(b)) return QxyPoly{};
  if (degree(a) == 0 || degree(b) == 0 || !qz_step_allowed(std::max(qxy_poly_size(a), qxy_poly_size(b))))
    return mul(a, b);
  if (!qz_gate({&a}, {&b})) return QxyPoly{};
  QzCtx z;
  MPoly pa(z.ctx), ma(z.ctx), pb(z.ctx), mb(z.ctx), g(z.ctx), t(z.ctx), w(z.ctx), m(z.ctx);
  qz_clear(a, pa, ma);
  qz_clear(b, pb, mb);
  if (!qfield_guard(qz_sum(qz_bits(pa), qz_bits(pb))) || !fmpz_mpoly_gcd(g.get(), pa.get(), pb.get(), z.ctx.get()) ||
      !fmpz_mpoly_divides(t.get(), pb.get(), g.get(), z.ctx.get()))
    return mul(a, b);
  // a·b / (G/lc(G)) = A·(B/G)·lc(G) / (M_a·M_b).
  fmpz_mpoly_mul(w.get(), pa.get(), t.get(), z.ctx.get());
  const std::vector<MPoly> gc = qz_split(g, z.ctx);
  fmpz_mpoly_mul(w.get(), w.get(), gc.back().get(), z.ctx.get());
  fmpz_mpoly_mul(m.get(), ma.get(), mb.get(), z.ctx.get());
  return qz_poly_from(w, m, z.ctx);
}

QxyPoly QxyPoly::shift_n(const QxyPoly& a, std::int64_t s) {
  if (s == 0) return a;
  QxyPoly out;
  out.c.reserve(a.c.size());
  for (const QxyFrac& u : a.c) out.c.push_back(QxyFrac::shift_n(u, s));
  return trim(std::move(out));
}

QxyPoly QxyPoly::shift_k(const QxyPoly& a, std::int64_t s) {
  if (s == 0) return a;
  QxyPoly out;
  out.c.reserve(a.c.size());
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    if (i == 0 || a.c[i].is_zero()) {
      out.c.push_back(a.c[i]);
      continue;
    }
    const QxyFrac w = qzeil_wrap_value(q_power(static_cast<std::int64_t>(i) * s));
    out.c.push_back(QxyFrac::reduce(QxPoly::mul(a.c[i].num, w.num), QxPoly::mul(a.c[i].den, w.den)));
  }
  return trim(std::move(out));
}

std::optional<QxFrac> QxyPoly::eval_at(const QxyPoly& a, std::int64_t n, std::int64_t k) {
  QxFrac acc = QxFrac::zero();
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    if (a.c[i].is_zero()) continue;
    auto v = QxyFrac::eval_qpow(a.c[i], n);
    if (!v) return std::nullopt;
    acc = QxFrac::add(acc, i == 0 ? *v : QxFrac::mul(*v, q_power(static_cast<std::int64_t>(i) * k)));
  }
  return acc;
}

// --- Fractions in z --------------------------------------------------------------------------

QxyzFrac QxyzFrac::zero() { return QxyzFrac{}; }
QxyzFrac QxyzFrac::one() { return QxyzFrac{QxyPoly::one(), QxyPoly::one()}; }
QxyzFrac QxyzFrac::from_poly(QxyPoly p) { return reduce(std::move(p), QxyPoly::one()); }
QxyzFrac QxyzFrac::from_coeff(QxyFrac u) { return from_poly(QxyPoly::constant(std::move(u))); }
QxyzFrac QxyzFrac::from_qx(const QxFrac& w) { return from_coeff(qzeil_wrap_value(w)); }

QxyzFrac QxyzFrac::reduce(QxyPoly num, QxyPoly den) {
  if (QxyPoly::is_zero(num)) return zero();
  if (QxyPoly::is_zero(den)) return QxyzFrac{std::move(num), std::move(den)};
  num = QxyPoly::trim(std::move(num));
  den = QxyPoly::trim(std::move(den));
  if (QxyPoly::degree(num) == 0 || QxyPoly::degree(den) == 0) {
    // Nothing to cancel in z: only make the denominator monic.
    const QxyFrac l = QxyPoly::lead_coeff(den);
    if (l == QxyFrac::one()) return QxyzFrac{std::move(num), std::move(den)};
    const QxyFrac v = QxyFrac::reduce(l.den, l.num);
    return QxyzFrac{QxyPoly::scale(num, v), QxyPoly::scale(den, v)};
  }
  const std::uint64_t size = std::max(qxy_poly_size(num), qxy_poly_size(den));
  if (!qz_gate({&num}, {&den})) return QxyzFrac{std::move(num), std::move(den)};
  QzCtx z;
  MPoly pa(z.ctx), ma(z.ctx), pb(z.ctx), mb(z.ctx), n(z.ctx), d(z.ctx);
  qz_clear(num, pa, ma);
  qz_clear(den, pb, mb);
  // num/den = (A/M_a)/(B/M_b) = (A·M_b)/(B·M_a).
  fmpz_mpoly_mul(n.get(), pa.get(), mb.get(), z.ctx.get());
  fmpz_mpoly_mul(d.get(), pb.get(), ma.get(), z.ctx.get());
  return qz_frac_from(n, d, z.ctx, size);
}

QxyzFrac QxyzFrac::neg(const QxyzFrac& f) {
  QxyzFrac out;
  out.num.c.reserve(f.num.c.size());
  for (const QxyFrac& u : f.num.c) out.num.c.push_back(QxyFrac::neg(u));
  out.den = f.den;
  return out;
}

namespace {

// f and g cleared: f = (fn·mfd)/(fd·mfn) with fn, fd in Z[z, y, q] and mfn, mfd in Z[y, q].
struct QzCleared {
  MPoly n, mn, d, md;
  explicit QzCleared(const MCtx& c) : n(c), mn(c), d(c), md(c) {}
};

void qz_clear_frac(const QxyzFrac& f, QzCleared& out) {
  qz_clear(f.num, out.n, out.mn);
  qz_clear(f.den, out.d, out.md);
}

}  // namespace

QxyzFrac QxyzFrac::add(const QxyzFrac& f, const QxyzFrac& g) {
  if (f.is_zero()) return g;
  if (g.is_zero()) return f;
  const std::uint64_t size = std::max({qxy_poly_size(f.num), qxy_poly_size(f.den), qxy_poly_size(g.num), qxy_poly_size(g.den)});
  if (!qz_gate({&f.num, &f.den}, {&g.num, &g.den})) return f;
  QzCtx z;
  const MCtx& c = z.ctx;
  QzCleared a(c), b(c);
  qz_clear_frac(f, a);
  qz_clear_frac(g, b);
  // f + g = (fn·mfd·gd·mgn + gn·mgd·fd·mfn) / (fd·mfn·gd·mgn).
  MPoly t1(c), t2(c), n(c), d(c);
  fmpz_mpoly_mul(t1.get(), a.n.get(), a.md.get(), c.get());
  fmpz_mpoly_mul(t2.get(), b.d.get(), b.mn.get(), c.get());
  fmpz_mpoly_mul(n.get(), t1.get(), t2.get(), c.get());
  fmpz_mpoly_mul(t1.get(), b.n.get(), b.md.get(), c.get());
  fmpz_mpoly_mul(t2.get(), a.d.get(), a.mn.get(), c.get());
  fmpz_mpoly_mul(t1.get(), t1.get(), t2.get(), c.get());
  fmpz_mpoly_add(n.get(), n.get(), t1.get(), c.get());
  fmpz_mpoly_mul(t1.get(), a.d.get(), a.mn.get(), c.get());
  fmpz_mpoly_mul(t2.get(), b.d.get(), b.mn.get(), c.get());
  fmpz_mpoly_mul(d.get(), t1.get(), t2.get(), c.get());
  return qz_frac_from(n, d, c, size);
}

QxyzFrac QxyzFrac::sub(const QxyzFrac& f, const QxyzFrac& g) { return add(f, neg(g)); }

QxyzFrac QxyzFrac::mul(const QxyzFrac& f, const QxyzFrac& g) {
  if (f.is_zero() || g.is_zero()) return zero();
  const std::uint64_t size = std::max({qxy_poly_size(f.num), qxy_poly_size(f.den), qxy_poly_size(g.num), qxy_poly_size(g.den)});
  if (!qz_gate({&f.num, &f.den}, {&g.num, &g.den})) return f;
  QzCtx z;
  const MCtx& c = z.ctx;
  QzCleared a(c), b(c);
  qz_clear_frac(f, a);
  qz_clear_frac(g, b);
  // f·g = (fn·mfd·gn·mgd) / (fd·mfn·gd·mgn).
  MPoly t1(c), t2(c), n(c), d(c);
  fmpz_mpoly_mul(t1.get(), a.n.get(), a.md.get(), c.get());
  fmpz_mpoly_mul(t2.get(), b.n.get(), b.md.get(), c.get());
  fmpz_mpoly_mul(n.get(), t1.get(), t2.get(), c.get());
  fmpz_mpoly_mul(t1.get(), a.d.get(), a.mn.get(), c.get());
  fmpz_mpoly_mul(t2.get(), b.d.get(), b.mn.get(), c.get());
  fmpz_mpoly_mul(d.get(), t1.get(), t2.get(), c.get());
  return qz_frac_from(n, d, c, size);
}

std::optional<QxyzFrac> QxyzFrac::inv(const QxyzFrac& f) {
  if (f.is_zero()) return std::nullopt;
  return reduce(f.den, f.num);
}

std::optional<QxyzFrac> QxyzFrac::div(const QxyzFrac& f, const QxyzFrac& g) {
  auto gi = inv(g);
  if (!gi) return std::nullopt;
  return mul(f, *gi);
}

std::optional<QxyzFrac> QxyzFrac::pow(const QxyzFrac& f, std::int32_t e) {
  if (e == 0) return one();
  QxyzFrac base = f;
  std::int64_t n = e;
  if (e < 0) {
    auto i = inv(f);
    if (!i) return std::nullopt;
    base = std::move(*i);
    n = -static_cast<std::int64_t>(e);
  }
  QxyzFrac out = one();
  for (std::int64_t i = 0; i < n; ++i) out = mul(out, base);
  return out;
}

QxyzFrac QxyzFrac::shift_k(const QxyzFrac& f, std::int64_t s) {
  if (s == 0) return f;
  return reduce(QxyPoly::shift_k(f.num, s), QxyPoly::shift_k(f.den, s));
}

QxyzFrac QxyzFrac::shift_n(const QxyzFrac& f, std::int64_t s) {
  if (s == 0) return f;
  return reduce(QxyPoly::shift_n(f.num, s), QxyPoly::shift_n(f.den, s));
}

QxyzFrac QxyzFrac::monomial(std::int64_t a, std::int64_t b, std::int64_t m) {
  const QxyFrac qm = qzeil_wrap_value(q_power(m)), qa = qn_power(a);
  QxyzFrac out = from_coeff(QxyFrac::reduce(QxPoly::mul(qm.num, qa.num), QxPoly::mul(qm.den, qa.den)));
  if (b == 0) return out;
  const std::uint64_t mb = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
  QxyPoly zb;
  zb.c.resize(mb + 1);
  zb.c[mb] = QxyFrac::one();
  // c·z^b over 1, or c over z^|b|: already in normal form.
  if (b > 0) return QxyzFrac{QxyPoly::scale(zb, out.num.c[0]), QxyPoly::one()};
  return QxyzFrac{out.num, std::move(zb)};
}

std::optional<QxFrac> QxyzFrac::eval(const QxyzFrac& f, std::int64_t n, std::int64_t k) {
  auto d = QxyPoly::eval_at(f.den, n, k);
  if (!d || d->is_zero()) return std::nullopt;
  auto v = QxyPoly::eval_at(f.num, n, k);
  if (!v) return std::nullopt;
  return QxFrac::mul(*v, QxFrac::new_coprime(d->den, d->num));
}

}  // namespace talvoro
