// Newton's iterations of the exact rational series route (series/tps.hpp): exp, the inverse and
// log of a dense series over one common denominator, in polled steps built on the windowed
// products.

#include "series/tps_types.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/ulong_extras.h>

namespace talvoro::tps_detail {

// {B, den} = {B, den} (first m coefficients over den, the next n − m over high_den, both in
// lowest terms) over one denominator in lowest terms. False after a stop.
bool concatenate_polled(fmpz* B, fmpz_t den, const fmpz_t high_den, slong m, slong n) {
  TpsInt g, d1, d2;
  fmpz_gcd(g.get(), den, high_den);
  fmpz_divexact(d1.get(), high_den, g.get());
  fmpz_divexact(d2.get(), den, g.get());
  RecurrencePoll poll;
  for (slong k = 0; k < n; ++k) {
    const fmpz* by = k < m ? d1.get() : d2.get();
    if (!fmpz_is_one(by)) fmpz_mul(B + k, B + k, by);
    if (!poll.step(limbs_of(B + k))) return false;
  }
  fmpz_mul(den, d2.get(), high_den);
  return true;
}

// {B, den} = the integral of {B, den} shifted by m: B_k/den becomes B_k/(den·(k + m)), in lowest
// terms when the input is. Each B_k is divided by its gcd c with k + m, the denominator takes
// the lcm L of the (k + m)/c, and B_k is multiplied by L·c/(k + m). False after a stop.
bool integral_offset_polled(fmpz* B, fmpz_t den, slong len, slong m) {
  RecurrencePoll poll;
  std::vector<ulong> divisor(static_cast<std::size_t>(std::max<slong>(len, 0)), 1);
  TpsInt L, c;
  fmpz_one(L.get());
  for (slong k = 0; k < len; ++k) {
    if (fmpz_is_zero(B + k)) continue;
    const ulong i = static_cast<ulong>(k + m);
    const ulong g = fmpz_fdiv_ui(B + k, i);
    const ulong common = n_gcd(g, i);
    if (common > 1) fmpz_divexact_ui(B + k, B + k, common);
    divisor[static_cast<std::size_t>(k)] = i / common;
    fmpz_set_ui(c.get(), i / common);
    fmpz_lcm(L.get(), L.get(), c.get());
    if (!poll.step(limbs_of(B + k) + limbs_of(L.get()))) return false;
  }
  if (!fmpz_is_one(L.get())) {
    for (slong k = 0; k < len; ++k) {
      if (fmpz_is_zero(B + k)) continue;
      fmpz_divexact_ui(c.get(), L.get(), divisor[static_cast<std::size_t>(k)]);
      fmpz_mul(B + k, B + k, c.get());
      if (!poll.step(limbs_of(B + k) * limbs_of(c.get()))) return false;
    }
    fmpz_mul(den, den, L.get());
  }
  return true;
}

namespace {

// exp(h) to n coefficients from h′ = {hp, hpden} in lowest terms (its first min(hlen, n) − 1
// coefficients): f_0 = 1 and k·f_k = Σ_i h′_i·f_(k−1−i), kept over (n − 1)!·hpden^(n − 1), where
// every f_k times k!·hpden^k is an integer; in lowest terms at the end. A checkpoint every few
// hundred thousand limbs of work. False after a stop.
bool exp_basecase_polled(fmpz* B, fmpz_t den, const fmpz* hp, const fmpz_t hpden, slong hlen, slong n) {
  const slong terms = std::min(hlen, n) - 1;
  TpsInt t, u;
  fmpz_fac_ui(t.get(), static_cast<ulong>(n - 1));
  fmpz_pow_ui(u.get(), hpden, static_cast<ulong>(n - 1));
  fmpz_mul(den, t.get(), u.get());
  fmpz_set(B, den);
  RecurrencePoll poll;
  const double hp_limbs = terms > 0 ? std::ceil(vec_bits(hp, terms) / 64.0) + 1.0 : 1.0;
  for (slong k = 1; k < n; ++k) {
    fmpz_zero(t.get());
    const slong l = std::min(terms, k);
    for (slong i = 0; i < l; ++i) {
      if (fmpz_is_zero(hp + i)) continue;
      fmpz_addmul(t.get(), hp + i, B + (k - 1 - i));
      if (!poll.step(limbs_of(B + (k - 1 - i)) * hp_limbs)) return false;
    }
    fmpz_mul_ui(u.get(), hpden, static_cast<ulong>(k));
    fmpz_divexact(B + k, t.get(), u.get());
  }
  return canonicalise_polled(B, den, n);
}

}  // namespace

// exp(h) of a series h = {H, hden} of hlen terms with h(0) = 0, to n coefficients, by Newton's
// iteration f ← f·(1 + h − log f), which doubles the number of correct coefficients at each
// step, beside g = 1/f: with f and g right to m terms, (h − log f)′ = g·(h′·f − f′), whose terms
// below x^(m−1) vanish and above them come from h′·f alone (f′ has degree m − 2), so that
//   f ← f + f·∫ g·(h′·f from x^(m−1) on)   (the integral from x^m on),
// and then g ← g − g·(f·g from x^m on), with no division. Each product is a windowed product
// (window_product), with a checkpoint before each FLINT product in it, and every pass over the
// coefficients (lowest terms, integrals, common denominators) is polled; a checkpoint between
// the steps. The numerators are put in lowest terms piece by piece, so that no coefficient
// carries more content than it needs. The first terms (while the denominator keeps the products
// small: about 20 + 1000/√(bits of hden)) come from the basecase recurrence, f and g both. The
// result in {B, den} (n coefficients), in lowest terms. False after a stop.
bool exp_newton_polled(fmpz* B, fmpz_t den, const fmpz* H, const fmpz_t hden, slong hlen, slong n) {
  hlen = std::min(hlen, n);
  const double den_root = std::max(1.0, std::floor(std::sqrt(static_cast<double>(fmpz_bits(hden)))));
  // h′ over hden, put in lowest terms a piece at a time as the precision grows.
  TpsVec hp(hlen - 1);
  TpsInt hpden, uden, tden;
  _fmpz_poly_derivative(hp.get(), H, hlen);
  fmpz_set(hpden.get(), hden);
  if (n <= 10 + static_cast<slong>(1000.0 / den_root)) {
    if (!canonicalise_polled(hp.get(), hpden.get(), hlen - 1)) return false;
    return exp_basecase_polled(B, den, hp.get(), hpden.get(), hlen, n);
  }
  // The precisions of the steps, from n down to the basecase's.
  const slong cutoff = 20 + static_cast<slong>(1000.0 / den_root);
  std::vector<slong> sizes{n};
  while (sizes.back() >= cutoff) sizes.push_back((sizes.back() + 1) / 2);
  slong len = sizes.back();
  TpsVec g(n), t(n);
  TpsInt gden;
  const slong first = std::min(len, hlen) - 1;
  if (!canonicalise_polled(hp.get(), hpden.get(), first)) return false;
  if (!exp_basecase_polled(B, den, hp.get(), hpden.get(), hlen, len)) return false;
  // g = exp(−h) to len terms by the same recurrence.
  _fmpz_vec_neg(hp.get(), hp.get(), first);
  const bool g_done = exp_basecase_polled(g.get(), gden.get(), hp.get(), hpden.get(), hlen, len);
  _fmpz_vec_neg(hp.get(), hp.get(), first);
  if (!g_done) return false;
  slong hp_done = first;  // hp[0 .. hp_done) is over hpden in lowest terms
  for (std::size_t step = sizes.size() - 1; step-- > 0;) {
    if (stop_requested()) return false;
    const slong m = len;
    len = sizes[step];
    const slong l = std::min(hlen, len) - 1;
    const slong r = std::min(l + m - 1, len - 1);
    if (l > hp_done) {
      fmpz_set(uden.get(), hden);
      if (!canonicalise_polled(hp.get() + hp_done, uden.get(), l - hp_done)) return false;
      if (!concatenate_polled(hp.get(), hpden.get(), uden.get(), hp_done, l)) return false;
      hp_done = l;
    }
    // t = the coefficients m − 1 .. r − 1 of h′·f, which f′/f matches below m − 1.
    if (!window_product(t.get(), hp.get(), l, B, m, m - 1, r)) return false;
    fmpz_mul(tden.get(), hpden.get(), den);
    if (!canonicalise_polled(t.get(), tden.get(), r + 1 - m)) return false;
    // g·t to len − m terms, integrated from x^m.
    if (!window_product(g.get() + m, g.get(), len - m, t.get(), r + 1 - m, 0, len - m)) return false;
    fmpz_mul(uden.get(), gden.get(), tden.get());
    if (!canonicalise_polled(g.get() + m, uden.get(), len - m)) return false;
    if (!integral_offset_polled(g.get() + m, uden.get(), len - m, m)) return false;
    // f·that, the coefficients m .. len − 1 of f.
    if (!window_product(B + m, B, len - m, g.get() + m, len - m, 0, len - m)) return false;
    fmpz_mul(uden.get(), uden.get(), den);
    if (!canonicalise_polled(B + m, uden.get(), len - m)) return false;
    if (!concatenate_polled(B, den, uden.get(), m, len)) return false;
    if (step == 0) break;
    if (stop_requested()) return false;
    // g to len terms: g − g·(the coefficients m .. len − 1 of f·g).
    if (!window_product(t.get(), B, len, g.get(), m, m, len)) return false;
    fmpz_mul(tden.get(), den, gden.get());
    if (!canonicalise_polled(t.get(), tden.get(), len - m)) return false;
    if (!window_product(g.get() + m, g.get(), m, t.get(), len - m, 0, len - m)) return false;
    fmpz_mul(uden.get(), gden.get(), tden.get());
    if (!canonicalise_polled(g.get() + m, uden.get(), len - m)) return false;
    if (!concatenate_polled(g.get(), gden.get(), uden.get(), m, len)) return false;
    _fmpz_vec_neg(g.get() + m, g.get() + m, len - m);
  }
  return true;
}

namespace {

// The number of leading terms of 1/q that FLINT's inverse forms in one call, for q of numbers of
// `bits` bits: coefficient k of the inverse is a sum of products of k + 1 of them, of about
// (k + 1)·bits bits, so the first s take about s²·bits/2 bits. Up to 24 terms without a wall limit
// or while that is at most 2^20 bits (under a millisecond); under a wall limit, fewer for larger
// numbers, down to one (the inverse of q_0), the rest by the polled Newton steps: the inverse of
// 2 + (x + 4)^100000 about x = 0 to 20 terms, of coefficients of 200 000 bits, was FLINT's one
// call of 3.5 s.
slong inverse_head_length(slong n, double bits) {
  slong head = std::min<slong>(n, 24);
  if (!wall_limited()) return head;
  while (head > 1 && static_cast<double>(head) * static_cast<double>(head) * std::max(bits, 1.0) > 2097152.0) --head;
  return head;
}

// {V, vden} = 1/q to n coefficients for q = {Q, qden} of qlen ≥ 2 terms with Q_0 ≠ 0, by
// Newton's iteration v ← v − v·(q·v − 1), which doubles the correct coefficients at each step:
// with v right to m terms, q·v − 1 has no terms below x^m, and its terms from x^m on are those of
// the windowed product q·v. The first terms (at most 24) from FLINT's inverse; each product a
// windowed product with a checkpoint before each FLINT product in it, the rescaling and lowest
// terms polled, a checkpoint between the steps. In lowest terms. False after a stop.
bool inverse_newton_polled(fmpz* V, fmpz_t vden, const fmpz* Q, const fmpz_t qden, slong qlen, slong n) {
  qlen = std::min(qlen, n);
  const slong head =
      inverse_head_length(n, std::max(vec_bits(Q, qlen), static_cast<double>(fmpz_bits(qden))));
  std::vector<slong> sizes{n};
  while (sizes.back() > head) sizes.push_back((sizes.back() + 1) / 2);
  slong len = sizes.back();
  {
    QPoly head, inverse;
    fmpq_poly_fit_length(head.get(), std::min(qlen, len));
    _fmpz_vec_set(head.get()->coeffs, Q, std::min(qlen, len));
    fmpz_set(head.get()->den, qden);
    _fmpq_poly_set_length(head.get(), std::min(qlen, len));
    fmpq_poly_canonicalise(head.get());
    fmpq_poly_inv_series(inverse.get(), head.get(), len);
    _fmpz_vec_set(V, inverse.get()->coeffs, inverse.length());
    _fmpz_vec_zero(V + inverse.length(), len - inverse.length());
    fmpz_set(vden, inverse.get()->den);
  }
  TpsVec w(n);
  TpsInt wden;
  for (std::size_t step = sizes.size() - 1; step-- > 0;) {
    if (stop_requested()) return false;
    const slong m = len;
    len = sizes[step];
    const slong ql = std::min(qlen, len);
    const slong wlen = std::min(ql + m - 1, len);
    // w = the coefficients m .. wlen − 1 of q·v (over qden·vden).
    if (!window_product(w.get(), Q, ql, V, m, m, wlen)) return false;
    fmpz_mul(wden.get(), qden, vden);
    // v ← v − v·w·x^m, over vden·wden.
    if (!window_product(V + m, V, m, w.get(), wlen - m, 0, len - m)) return false;
    fmpz_mul(vden, vden, wden.get());
    RecurrencePoll poll;
    for (slong k = 0; k < m; ++k) {
      fmpz_mul(V + k, V + k, wden.get());
      if (!poll.step(limbs_of(V + k))) return false;
    }
    _fmpz_vec_neg(V + m, V + m, len - m);
    if (!canonicalise_polled(V, vden, len)) return false;
  }
  return true;
}

}  // namespace

// out = 1/q to n ≥ 1 coefficients (q_0 ≠ 0) by the polled iteration above, FLINT's inverse for a
// constant. False after a stop (out is then 0).
bool inverse_by_newton(QPoly& out, const QPoly& q, slong n) {
  const slong qlen = std::min<slong>(q.length(), n);
  if (qlen <= 1 || n <= inverse_head_length(n, qpoly_bits(q))) {
    fmpq_poly_inv_series(out.get(), q.get(), n);
    return true;
  }
  QPoly v;
  fmpq_poly_fit_length(v.get(), n);
  const bool done = inverse_newton_polled(v.get()->coeffs, v.get()->den, q.get()->coeffs, q.get()->den, qlen, n);
  _fmpq_poly_set_length(v.get(), n);
  if (!done) {
    fmpq_poly_zero(v.get());
    fmpq_poly_zero(out.get());
    return false;
  }
  _fmpq_poly_normalise(v.get());
  fmpq_poly_swap(out.get(), v.get());
  return true;
}

// log(u) to n ≥ 2 coefficients for u with u_0 = 1: the integral of u′·(1/u), the inverse by the
// polled iteration above, the product a windowed product, lowest terms and the integral polled.
// A stop declines.
TpsResult log_by_newton(const QPoly& u, std::int64_t n) {
  const slong len = static_cast<slong>(n);
  QPoly du, inverse;
  fmpq_poly_derivative(du.get(), u.get());
  fmpq_poly_truncate(du.get(), len - 1);
  if (stop_requested() || !inverse_by_newton(inverse, u, len - 1)) return std::unexpected(TpsFailure::Unsupported);
  QPoly out;
  if (du.length() == 0) return Tps::make(0, std::move(out), n);
  fmpq_poly_fit_length(out.get(), len);
  fmpz* B = out.get()->coeffs;
  // B[1 .. n) = u′/u, then its integral.
  bool done = window_product(B + 1, du.get()->coeffs, du.length(), inverse.get()->coeffs, inverse.length(), 0,
                             len - 1);
  if (done) {
    fmpz_mul(out.get()->den, du.get()->den, inverse.get()->den);
    done = canonicalise_polled(B + 1, out.get()->den, len - 1) && integral_offset_polled(B + 1, out.get()->den, len - 1, 1);
  }
  _fmpq_poly_set_length(out.get(), len);
  if (!done) {
    fmpq_poly_zero(out.get());
    return std::unexpected(TpsFailure::Unsupported);
  }
  _fmpq_poly_normalise(out.get());
  return Tps::make(0, std::move(out), n);
}

// exp(a) to n ≥ 2 coefficients of a dense argument a (a_0 = 0) by the polled Newton iteration
// above. A stop declines.
TpsResult exp_by_newton(const QPoly& a, std::int64_t n) {
  const slong len = static_cast<slong>(n);
  const slong alen = std::min<slong>(a.length(), len);
  QPoly out;
  if (alen <= 1) {
    fmpq_poly_one(out.get());
    return Tps::make(0, std::move(out), n);
  }
  fmpq_poly_fit_length(out.get(), len);
  if (!exp_newton_polled(out.get()->coeffs, out.get()->den, a.get()->coeffs, a.get()->den, alen, len)) {
    _fmpq_poly_set_length(out.get(), len);
    fmpq_poly_zero(out.get());
    return std::unexpected(TpsFailure::Unsupported);
  }
  _fmpq_poly_set_length(out.get(), len);
  _fmpq_poly_normalise(out.get());
  return Tps::make(0, std::move(out), n);
}

}  // namespace talvoro::tps_detail
