// Series functions of the exact rational series route (series/tps.hpp) in polled steps.
//
// Under a wall limit, FLINT's series functions of a long dense argument run as one call that no
// checkpoint reaches (sin of a series of 500 terms of a few thousand bits takes 0.15 s). The
// same series are formed here from the polled pieces of tps_products.cpp and tps_newton.cpp:
// products by window_product and qpoly_mullow, inverses by inverse_by_newton, and every linear
// pass (sums, scalings, derivatives, integrals, lowest terms) with a checkpoint every few
// hundred thousand limbs. Each returns false after a stop (its output is then unspecified).

#include "series/tps_types.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/ulong_extras.h>

namespace talvoro::tps_detail {

namespace {

// out = the coefficients lo .. hi − 1 of a·b (a of la and b of lb numerators over their
// denominators), shifted down to x^0, in lowest terms.
bool qpoly_window(QPoly& out, const QPoly& a, slong la, const QPoly& b, slong lb, slong lo, slong hi) {
  la = std::min<slong>(la, a.length());
  lb = std::min<slong>(lb, b.length());
  QPoly r;
  if (hi <= lo || la == 0 || lb == 0) {
    fmpq_poly_swap(out.get(), r.get());
    return true;
  }
  fmpq_poly_fit_length(r.get(), hi - lo);
  if (!window_product(r.get()->coeffs, a.get()->coeffs, la, b.get()->coeffs, lb, lo, hi)) return false;
  fmpz_mul(r.get()->den, a.get()->den, b.get()->den);
  _fmpq_poly_set_length(r.get(), hi - lo);
  _fmpq_poly_normalise(r.get());
  if (!canonicalise_polled(r.get()->coeffs, r.get()->den, r.length())) return false;
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

// out = a + sign·b to n coefficients, in lowest terms (a and b are): over the common
// denominator da·db/g with g = gcd(da, db), then the content shared with it divided out.
bool qpoly_add_polled(QPoly& out, const QPoly& a, const QPoly& b, int sign, slong n) {
  const slong la = std::min<slong>(a.length(), n), lb = std::min<slong>(b.length(), n);
  const slong len = std::max(la, lb);
  QPoly r;
  if (len > 0) {
    fmpq_poly_fit_length(r.get(), len);
    fmpz* R = r.get()->coeffs;
    TpsInt g, ma, mb;
    fmpz_gcd(g.get(), a.get()->den, b.get()->den);
    fmpz_divexact(ma.get(), b.get()->den, g.get());
    fmpz_divexact(mb.get(), a.get()->den, g.get());
    if (sign < 0) fmpz_neg(mb.get(), mb.get());
    const double scale = limbs_of(ma.get()) + limbs_of(mb.get());
    RecurrencePoll poll;
    for (slong k = 0; k < len; ++k) {
      if (k < la) fmpz_mul(R + k, a.get()->coeffs + k, ma.get());
      if (k < lb) fmpz_addmul(R + k, b.get()->coeffs + k, mb.get());
      if (!poll.step(limbs_of(R + k) * scale)) return false;
    }
    fmpz_mul(r.get()->den, a.get()->den, ma.get());
    _fmpq_poly_set_length(r.get(), len);
    _fmpq_poly_normalise(r.get());
    if (!canonicalise_polled(r.get()->coeffs, r.get()->den, r.length())) return false;
  }
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

// a ← a·p/q for small integers p ≠ 0 and q > 0 without a common factor, in lowest terms: with
// a = A/D in lowest terms, the factors p shares with D and q shares with the content of A are
// the only ones to cancel.
bool qpoly_scale_polled(QPoly& a, slong p, ulong q) {
  const slong len = a.length();
  fmpz* A = a.get()->coeffs;
  RecurrencePoll poll;
  ulong gq = q;
  for (slong k = len - 1; k >= 0 && gq > 1; --k) {
    if (fmpz_is_zero(A + k)) continue;
    gq = n_gcd(gq, fmpz_fdiv_ui(A + k, gq));
    if (!poll.step(limbs_of(A + k))) return false;
  }
  TpsInt gp, pz;
  fmpz_set_si(pz.get(), p);
  fmpz_gcd(gp.get(), pz.get(), a.get()->den);
  fmpz_divexact(pz.get(), pz.get(), gp.get());
  for (slong k = 0; k < len; ++k) {
    if (gq > 1) fmpz_divexact_ui(A + k, A + k, gq);
    fmpz_mul(A + k, A + k, pz.get());
    if (!poll.step(limbs_of(A + k))) return false;
  }
  fmpz_divexact(a.get()->den, a.get()->den, gp.get());
  fmpz_mul_ui(a.get()->den, a.get()->den, q / gq);
  return true;
}

// a ← a + 1 (a in lowest terms stays so: the numerator's constant term gains the denominator,
// which shares no factor with the content of the rest).
void qpoly_add_one(QPoly& a) {
  if (a.length() == 0) {
    fmpq_poly_one(a.get());
    return;
  }
  fmpz_add(a.get()->coeffs, a.get()->coeffs, a.get()->den);
  _fmpq_poly_normalise(a.get());
}

// out = a′ of the first n coefficients of a, in lowest terms.
bool qpoly_derivative_polled(QPoly& out, const QPoly& a, slong n) {
  const slong len = std::min<slong>(a.length(), n);
  QPoly r;
  if (len > 1) {
    fmpq_poly_fit_length(r.get(), len - 1);
    RecurrencePoll poll;
    for (slong k = 1; k < len; ++k) {
      fmpz_mul_ui(r.get()->coeffs + k - 1, a.get()->coeffs + k, static_cast<ulong>(k));
      if (!poll.step(limbs_of(a.get()->coeffs + k))) return false;
    }
    fmpz_set(r.get()->den, a.get()->den);
    _fmpq_poly_set_length(r.get(), len - 1);
    _fmpq_poly_normalise(r.get());
    if (!canonicalise_polled(r.get()->coeffs, r.get()->den, r.length())) return false;
  }
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

// a ← Σ_k a_k/(k + m)·x^k: the integral of x^(m − 1)·a, divided by x^m, in lowest terms.
bool qpoly_integral_polled(QPoly& a, slong m) {
  return integral_offset_polled(a.get()->coeffs, a.get()->den, a.length(), m);
}

// low ← low (its first m coefficients) + x^m·high, over one denominator in lowest terms; high's
// coefficients are moved.
bool qpoly_join_polled(QPoly& low, QPoly& high, slong m) {
  const slong lh = high.length();
  if (lh == 0) {
    fmpq_poly_truncate(low.get(), m);
    return true;
  }
  QPoly r;
  fmpq_poly_fit_length(r.get(), m + lh);
  fmpz* R = r.get()->coeffs;
  const slong ll = std::min<slong>(low.length(), m);
  for (slong k = 0; k < ll; ++k) fmpz_swap(R + k, low.get()->coeffs + k);
  for (slong k = 0; k < lh; ++k) fmpz_swap(R + m + k, high.get()->coeffs + k);
  fmpz_set(r.get()->den, low.get()->den);
  if (!concatenate_polled(R, r.get()->den, high.get()->den, m, m + lh)) return false;
  _fmpq_poly_set_length(r.get(), m + lh);
  _fmpq_poly_normalise(r.get());
  fmpq_poly_swap(low.get(), r.get());
  return true;
}

// (s, c) = (sin h, cos h) to n ≥ 1 coefficients from h′ (h(0) = 0), by the recurrences
//   k·s_k = Σ_i h′_i·c_(k−1−i),   k·c_k = −Σ_i h′_i·s_(k−1−i)
// of s′ = h′·c and c′ = −h′·s, kept over (n − 1)!·D^(n − 1) with D the denominator of h′: the
// coefficients of exp(i·h) times k!·D^k are Gaussian integers, so that each step is an exact
// division of a few products of one large number by a small one. In lowest terms at the end; a
// checkpoint every few hundred thousand limbs of work.
bool sin_cos_basecase_polled(QPoly& s, QPoly& c, const QPoly& hp, slong n) {
  std::vector<slong> nonzero;
  for (slong i = 0; i < std::min<slong>(hp.length(), n - 1); ++i)
    if (!fmpz_is_zero(hp.get()->coeffs + i)) nonzero.push_back(i);
  const fmpz* H = hp.get()->coeffs;
  const fmpz* D = hp.get()->den;
  QPoly S, C;
  fmpq_poly_fit_length(S.get(), n);
  fmpq_poly_fit_length(C.get(), n);
  fmpz* Sv = S.get()->coeffs;
  fmpz* Cv = C.get()->coeffs;
  TpsInt den, t, u, divisor;
  fmpz_fac_ui(den.get(), static_cast<ulong>(n - 1));
  fmpz_pow_ui(t.get(), D, static_cast<ulong>(n - 1));
  fmpz_mul(den.get(), den.get(), t.get());
  fmpz_set(Cv, den.get());
  const double h_limbs = nonzero.empty() ? 1.0 : std::ceil(vec_bits(H, nonzero.back() + 1) / 64.0) + 1.0;
  RecurrencePoll poll;
  for (slong k = 1; k < n; ++k) {
    fmpz_zero(t.get());
    fmpz_zero(u.get());
    for (const slong i : nonzero) {
      if (i > k - 1) break;
      fmpz_addmul(t.get(), H + i, Cv + (k - 1 - i));
      fmpz_submul(u.get(), H + i, Sv + (k - 1 - i));
      if (!poll.step((limbs_of(Cv + (k - 1 - i)) + limbs_of(Sv + (k - 1 - i))) * h_limbs)) return false;
    }
    fmpz_mul_ui(divisor.get(), D, static_cast<ulong>(k));
    fmpz_divexact(Sv + k, t.get(), divisor.get());
    fmpz_divexact(Cv + k, u.get(), divisor.get());
  }
  for (QPoly* part : {&S, &C}) {
    fmpz_set(part->get()->den, den.get());
    _fmpq_poly_set_length(part->get(), n);
    _fmpq_poly_normalise(part->get());
    if (!canonicalise_polled(part->get()->coeffs, part->get()->den, part->length())) return false;
  }
  fmpq_poly_swap(s.get(), S.get());
  fmpq_poly_swap(c.get(), C.get());
  return true;
}

// (s, c) = (sin h, cos h) to n ≥ 1 coefficients for h(0) = 0, by Newton's iteration on
// E = c + i·s = exp(i·h): E ← E·(1 + i·h − log E) doubles the correct coefficients at each
// step. With E right to m terms, s² + c² = 1 below x^m, so that 1/E may be taken as c − i·s in
//   i·h − log E = ∫ (i·h′·E − E′)/E,
// whose integrand has no terms below x^(m − 1) (an error of x^m in 1/E moves only terms from
// x^(2m − 1) on). There E′ has none, so that with A = −(h′·s), B = h′·c from x^(m − 1) on,
//   P + i·Q = ∫ (c − i·s)·(A + i·B) = ∫ (c·A + s·B) + i·∫ (c·B − s·A)   (from x^m on),
//   c ← c + c·P − s·Q,   s ← s + s·P + c·Q.
// Ten products of at most m by m terms a step, each a polled product, and a checkpoint between
// the steps. The first terms (at most 16), and all of them for an argument of few terms, by the
// recurrence above.
bool sin_cos_polled(QPoly& s, QPoly& c, const QPoly& h, slong n) {
  QPoly hp;
  if (!qpoly_derivative_polled(hp, h, n)) return false;
  slong terms = 0;
  for (slong i = 0; i < hp.length(); ++i) terms += fmpz_is_zero(hp.get()->coeffs + i) ? 0 : 1;
  // An argument of few terms by the recurrence alone.
  if (terms <= static_cast<slong>(kRecurrenceTerms)) return sin_cos_basecase_polled(s, c, hp, n);
  std::vector<slong> sizes{n};
  while (sizes.back() > 16) sizes.push_back((sizes.back() + 1) / 2);
  slong len = sizes.back();
  if (!sin_cos_basecase_polled(s, c, hp, len)) return false;
  QPoly A, B, t1, t2, P, Q, ds, dc;
  for (std::size_t step = sizes.size() - 1; step-- > 0;) {
    if (stop_requested()) return false;
    const slong m = len;
    len = sizes[step];
    const slong r = len - m;
    if (!qpoly_window(A, hp, len - 1, s, m, m - 1, len - 1) || !qpoly_window(B, hp, len - 1, c, m, m - 1, len - 1))
      return false;
    fmpq_poly_neg(A.get(), A.get());
    // P = ∫ (c·A + s·B), Q = ∫ (c·B − s·A) (A and B stand for their terms from x^(m − 1) on).
    if (!qpoly_mullow(t1, c, A, r) || !qpoly_mullow(t2, s, B, r) || !qpoly_add_polled(P, t1, t2, 1, r)) return false;
    if (!qpoly_mullow(t1, c, B, r) || !qpoly_mullow(t2, s, A, r) || !qpoly_add_polled(Q, t1, t2, -1, r)) return false;
    // P and Q as their coefficients from x^m on, divided by x^m.
    if (!qpoly_integral_polled(P, m) || !qpoly_integral_polled(Q, m)) return false;
    if (!qpoly_mullow(t1, c, P, r) || !qpoly_mullow(t2, s, Q, r) || !qpoly_add_polled(dc, t1, t2, -1, r)) return false;
    if (!qpoly_mullow(t1, s, P, r) || !qpoly_mullow(t2, c, Q, r) || !qpoly_add_polled(ds, t1, t2, 1, r)) return false;
    if (!qpoly_join_polled(s, ds, m) || !qpoly_join_polled(c, dc, m)) return false;
  }
  return true;
}

// a ← x^m·a; the coefficients are moved, not copied.
void qpoly_shift_up(QPoly& a, slong m) {
  const slong len = a.length();
  if (len == 0 || m == 0) return;
  fmpq_poly_fit_length(a.get(), len + m);
  fmpz* A = a.get()->coeffs;
  for (slong k = len - 1; k >= 0; --k) fmpz_swap(A + k + m, A + k);
  _fmpq_poly_set_length(a.get(), len + m);
}

// out = exp(h) to n ≥ 1 coefficients for h(0) = 0 (exp_newton_polled).
bool exp_polled(QPoly& out, const QPoly& h, slong n) {
  const slong hlen = std::min<slong>(h.length(), n);
  QPoly r;
  if (hlen <= 1) {
    fmpq_poly_one(r.get());
  } else {
    fmpq_poly_fit_length(r.get(), n);
    const bool done = exp_newton_polled(r.get()->coeffs, r.get()->den, h.get()->coeffs, h.get()->den, hlen, n);
    _fmpq_poly_set_length(r.get(), n);
    if (!done) return false;
    _fmpq_poly_normalise(r.get());
  }
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

// out = atan(h) (sign 1) or atanh(h) (sign −1) to n coefficients for h(0) = 0: the integral of
// h′/(1 ± h²).
bool atan_polled(QPoly& out, const QPoly& h, slong n, int sign) {
  QPoly q;
  if (n >= 2) {
    QPoly sq, inverse, d;
    if (!qpoly_mullow(sq, h, h, n - 1)) return false;
    if (sign < 0) fmpq_poly_neg(sq.get(), sq.get());
    qpoly_add_one(sq);
    if (!inverse_by_newton(inverse, sq, n - 1) || !qpoly_derivative_polled(d, h, n)) return false;
    if (!qpoly_mullow(q, d, inverse, n - 1) || !qpoly_integral_polled(q, 1)) return false;
    qpoly_shift_up(q, 1);
  }
  fmpq_poly_swap(out.get(), q.get());
  return true;
}

// y = 1/√u to n ≥ 1 coefficients for u(0) = 1, by Newton's iteration y ← y − y·(u·y² − 1)/2,
// which doubles the correct coefficients at each step: with y right to m terms, u·y² − 1 has no
// terms below x^m. The first terms (at most 16) from FLINT's own series.
bool invsqrt_polled(QPoly& y, const QPoly& u, slong n) {
  std::vector<slong> sizes{n};
  while (sizes.back() > 16) sizes.push_back((sizes.back() + 1) / 2);
  slong len = sizes.back();
  {
    QPoly head;
    fmpq_poly_set_trunc(head.get(), u.get(), len);
    fmpq_poly_invsqrt_series(y.get(), head.get(), len);
  }
  QPoly sq, w, dy;
  for (std::size_t step = sizes.size() - 1; step-- > 0;) {
    if (stop_requested()) return false;
    const slong m = len;
    len = sizes[step];
    if (!qpoly_mullow(sq, y, y, len) || !qpoly_window(w, u, len, sq, len, m, len)) return false;
    if (!qpoly_mullow(dy, y, w, len - m) || !qpoly_scale_polled(dy, -1, 2)) return false;
    if (!qpoly_join_polled(y, dy, m)) return false;
  }
  return true;
}

// out = log(u) to n ≥ 1 coefficients for u(0) = 1: the integral of u′·(1/u).
bool log_polled(QPoly& out, const QPoly& u, slong n) {
  QPoly q;
  if (n >= 2) {
    QPoly inverse, d;
    if (!inverse_by_newton(inverse, u, n - 1) || !qpoly_derivative_polled(d, u, n)) return false;
    if (!qpoly_mullow(q, d, inverse, n - 1) || !qpoly_integral_polled(q, 1)) return false;
    qpoly_shift_up(q, 1);
  }
  fmpq_poly_swap(out.get(), q.get());
  return true;
}

}  // namespace

// out = u^r to n ≥ 1 coefficients for u(0) = 1 and a rational r that is not an integer:
// u·(1/√u) for r = 1/2, 1/√u for r = −1/2, exp(r·log u) otherwise.
bool root_polled(QPoly& out, const QPoly& u, const BigRat& r, slong n) {
  if (r == BigRat::from_i64(-1, 2)) return invsqrt_polled(out, u, n);
  if (r == BigRat::from_i64(1, 2)) {
    QPoly y;
    return invsqrt_polled(y, u, n) && qpoly_mullow(out, u, y, n);
  }
  QPoly lg;
  if (!log_polled(lg, u, n)) return false;
  const BigInt p = r.numerator(), q = r.denominator();
  if (p.fits_i64() && q.fits_i64() && p.to_i64() > std::numeric_limits<slong>::min()) {
    if (!qpoly_scale_polled(lg, static_cast<slong>(p.to_i64()), static_cast<ulong>(q.to_i64()))) return false;
  } else {
    fmpq_t rq;
    fmpq_init(rq);
    fmpq_set_mpq(rq, r.get());
    fmpq_poly_scalar_mul_fmpq(lg.get(), lg.get(), rq);
    fmpq_clear(rq);
  }
  return exp_polled(out, lg, n);
}

// out = u^e mod x^n for e ≥ 1 by squarings and products from the top bit of e down.
bool power_polled(QPoly& out, const QPoly& u, ulong e, slong n) {
  QPoly r, t;
  fmpq_poly_set_trunc(r.get(), u.get(), n);
  for (int bit = FLINT_BIT_COUNT(e) - 2; bit >= 0; --bit) {
    if (stop_requested() || !qpoly_mullow(t, r, r, n)) return false;
    fmpq_poly_swap(r.get(), t.get());
    if (((e >> bit) & 1) == 0) continue;
    if (!qpoly_mullow(t, r, u, n)) return false;
    fmpq_poly_swap(r.get(), t.get());
  }
  fmpq_poly_swap(out.get(), r.get());
  return true;
}

// The series of `name` applied to h (h(0) = 0; for log, h(0) = 1) to m coefficients by the polled
// steps above, or nothing for a function they do not form. A stop declines.
std::optional<TpsResult> series_function_polled(std::string_view name, const QPoly& h, std::int64_t m) {
  const slong n = static_cast<slong>(m);
  QPoly out;
  bool done = true;
  if (name == "sin" || name == "cos" || name == "tan") {
    QPoly s, c;
    done = sin_cos_polled(s, c, h, n);
    if (done && name == "sin") fmpq_poly_swap(out.get(), s.get());
    if (done && name == "cos") fmpq_poly_swap(out.get(), c.get());
    if (done && name == "tan") {
      QPoly inverse;
      done = inverse_by_newton(inverse, c, n) && qpoly_mullow(out, s, inverse, n);
    }
  } else if (name == "sinh" || name == "cosh") {
    QPoly e, inverse;
    done = exp_polled(e, h, n) && inverse_by_newton(inverse, e, n) &&
           qpoly_add_polled(out, e, inverse, name == "sinh" ? -1 : 1, n) && qpoly_scale_polled(out, 1, 2);
  } else if (name == "tanh") {
    // 1 − 2/(exp(2h) + 1).
    QPoly twice = h, e, inverse;
    done = qpoly_scale_polled(twice, 2, 1) && exp_polled(e, twice, n);
    if (done) {
      qpoly_add_one(e);
      done = inverse_by_newton(out, e, n) && qpoly_scale_polled(out, -2, 1);
      if (done) qpoly_add_one(out);
    }
  } else if (name == "atan" || name == "atanh") {
    done = atan_polled(out, h, n, name == "atan" ? 1 : -1);
  } else if (name == "asin" || name == "asinh") {
    // The integral of h′/√(1 ∓ h²).
    if (n >= 2) {
      QPoly sq, root, d;
      done = qpoly_mullow(sq, h, h, n - 1);
      if (done) {
        if (name == "asin") fmpq_poly_neg(sq.get(), sq.get());
        qpoly_add_one(sq);
        done = invsqrt_polled(root, sq, n - 1) && qpoly_derivative_polled(d, h, n) &&
               qpoly_mullow(out, d, root, n - 1) && qpoly_integral_polled(out, 1);
        if (done) qpoly_shift_up(out, 1);
      }
    }
  } else {
    return std::nullopt;
  }
  if (!done) return std::optional<TpsResult>(std::unexpected(TpsFailure::Unsupported));
  return Tps::make(0, std::move(out), m);
}

}  // namespace talvoro::tps_detail
