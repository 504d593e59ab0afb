#include "validated/taylor_model.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_poly.h>

#include "ball/arb_bridge.hpp"
#include "ball/temp_float.hpp"
#include "kernel/fatal.hpp"
#include "validated/arb_ball.hpp"
#include "validated/scalar.hpp"
#include "validated/work.hpp"

namespace talvoro {

namespace {

Ball zero_ball(std::uint32_t p) { return Ball::exact_zero(p); }

bool all_zero(const ExpVector& k) {
  return std::all_of(k.begin(), k.end(), [](std::uint32_t e) { return e == 0; });
}
bool any_odd(const ExpVector& k) {
  return std::any_of(k.begin(), k.end(), [](std::uint32_t e) { return (e & 1u) != 0; });
}
bool all_even_nonzero(const ExpVector& k) {
  return std::all_of(k.begin(), k.end(), [](std::uint32_t e) { return e != 0 && (e & 1u) == 0; });
}

ExpVector zero_vector(std::size_t n) { return ExpVector(n, 0u); }

// What a model operation returns once the call has been stopped: no terms and the whole line as
// remainder (rigorous, if useless); the evaluator turns the stop into the call's error.
TaylorModel stopped_model(std::size_t nvars, std::size_t order, std::uint32_t p) {
  TaylorModel m{nvars, order, {}, Ball::whole_line(p), p};
  return m;
}

}  // namespace

// --- construction ------------------------------------------------------------------------------

TaylorModel tm_zero(std::size_t nvars, std::size_t order, std::uint32_t p) {
  TALVORO_ASSERT(p != 0, "precision out of range");
  return TaylorModel{nvars, order, {}, zero_ball(p), p};
}

TaylorModel tm_constant(Ball c, std::size_t nvars, std::size_t order, std::uint32_t p) {
  TaylorModel m = tm_zero(nvars, order, p);
  m.coeffs.emplace(zero_vector(nvars), std::move(c));
  return m;
}

TaylorModel tm_variable(std::size_t i, mpfr_srcptr c, mpfr_srcptr r, std::size_t nvars, std::size_t order,
                        std::uint32_t p) {
  TALVORO_ASSERT(i < nvars, "box coordinate index out of range");
  TaylorModel m = tm_constant(ball_from_float(c, p), nvars, order, p);
  if (order >= 1) {
    ExpVector k = zero_vector(nvars);
    k[i] = 1;
    m.coeffs.emplace(std::move(k), ball_from_float(r, p));
  } else {
    m.rem = ball_symmetric(r, p);
  }
  return m;
}

namespace {

// m + c in place: c added to the constant coefficient (inserted when absent).
void add_to_constant(TaylorModel& m, const Ball& c) {
  ExpVector z = zero_vector(m.nvars);
  if (auto it = m.coeffs.find(z); it != m.coeffs.end())
    it->second = ball_add(it->second, c);
  else
    m.coeffs.emplace(std::move(z), c);
}

}  // namespace

TaylorModel tm_add_ball(const TaylorModel& x, const Ball& c) {
  TaylorModel m = x;
  add_to_constant(m, c);
  return m;
}

TaylorModel tm_scale(const TaylorModel& x, const Ball& c) {
  TaylorModel m{x.nvars, x.order, {}, ball_mul(x.rem, c), x.prec};
  for (const auto& [k, v] : x.coeffs) m.coeffs.emplace_hint(m.coeffs.end(), k, ball_mul(v, c));
  return m;
}

// --- arithmetic ----------------------------------------------------------------------------------

TaylorModel tm_add(const TaylorModel& a, const TaylorModel& b) {
  if (!work_units(a.coeffs.size() + b.coeffs.size())) return stopped_model(a.nvars, a.order, a.prec);
  TaylorModel m = a;
  for (const auto& [k, c] : b.coeffs) {
    if (auto it = m.coeffs.find(k); it != m.coeffs.end())
      it->second = ball_add(it->second, c);
    else
      m.coeffs.emplace(k, c);
  }
  m.rem = ball_add(a.rem, b.rem);
  return m;
}

TaylorModel tm_neg(const TaylorModel& a) {
  TaylorModel m = a;
  for (auto& [k, c] : m.coeffs) c = Ball(std::move(c)).neg();
  m.rem = Ball(std::move(m.rem)).neg();
  return m;
}

TaylorModel tm_sub(const TaylorModel& a, const TaylorModel& b) { return tm_add(a, tm_neg(b)); }

namespace {

using detail::TempFloat;

// |mid| + rad of a ball, rounded up at p bits (+inf or NaN when the ball is not finite).
void magnitude(mpfr_ptr out, const Ball& c) {
  mpfr_abs(out, c.mid.get(), MPFR_RNDU);
  mpfr_add(out, out, c.rad.get(), MPFR_RNDU);
}

// a.rad (|b.mid| + b.rad) + |a.mid| b.rad, rounded up: the radius of the product of two balls
// around the product of their midpoints.
void product_radius_up(mpfr_ptr out, mpfr_ptr scratch, const Ball& a, mpfr_srcptr mag_b, const Ball& b) {
  mpfr_mul(out, a.rad.get(), mag_b, MPFR_RNDU);
  mpfr_abs(scratch, a.mid.get(), MPFR_RNDU);
  mpfr_mul(scratch, scratch, b.rad.get(), MPFR_RNDU);
  mpfr_add(out, out, scratch, MPFR_RNDU);
}



// b as a FLINT ball: the midpoint exactly, the radius rounded up (through a double when it is
// in the double range, which is exact or rounded up; else through ball_into_arb).
void coefficient_into_arb(arb_ptr out, const Ball& b) {
  if (!mpfr_number_p(b.mid.get()) || !mpfr_number_p(b.rad.get())) {
    arb_indeterminate(out);
    return;
  }
  arf_set_mpfr(arb_midref(out), b.mid.get());
  if (mpfr_zero_p(b.rad.get())) {
    mag_zero(arb_radref(out));
    return;
  }
  const double r = mpfr_get_d(b.rad.get(), MPFR_RNDU);
  if (r > 1e-300 && r < 1e300) {
    mag_set_d(arb_radref(out), r);  // an upper bound of r
    return;
  }
  ball_into_arb(out, b);
}

// The FLINT ball r as a Ball at p bits: the midpoint when it converts exactly and the radius
// through a double upper bound; anything else goes through ball_from_arb.
Ball coefficient_from_arb(arb_srcptr r, std::uint32_t p) {
  if (!arb_is_finite(r)) return Ball::whole_line(p);
  arf_srcptr m = arb_midref(r);
  if (!arf_is_zero(m) && (arf_cmpabs_2exp_si(m, -100000) < 0 || arf_cmpabs_2exp_si(m, 100000) > 0))
    return ball_from_arb(r, p);
  BigFloat mid(p);
  if (arf_get_mpfr(mid.get(), m, MPFR_RNDN) != 0) return ball_from_arb(r, p);
  BigFloat rad(p);
  if (mag_is_zero(arb_radref(r))) {
    mpfr_set_zero(rad.get(), 1);
  } else {
    const double d = mag_get_d(arb_radref(r));  // an upper bound of the radius
    if (!(d < 1e300)) return ball_from_arb(r, p);
    mpfr_set_d(rad.get(), d, MPFR_RNDU);
  }
  return Ball(std::move(mid), std::move(rad), p);
}

// The remainder of a product: the dropped terms plus range(a) b.rem + range(b) a.rem +
// a.rem b.rem (a remainder that is exactly zero contributes nothing).
Ball product_remainder(Ball dropped, const TaylorModel& a, const TaylorModel& b) {
  const bool za = ball_is_exact(a.rem) && mpfr_zero_p(a.rem.mid.get());
  const bool zb = ball_is_exact(b.rem) && mpfr_zero_p(b.rem.mid.get());
  Ball rem = std::move(dropped);
  if (!zb) rem = ball_add_owned(std::move(rem), ball_mul(tm_poly_range(a), b.rem));
  if (!za) rem = ball_add_owned(std::move(rem), ball_mul(tm_poly_range(b), a.rem));
  if (!za && !zb) rem = ball_add_owned(std::move(rem), ball_mul(a.rem, b.rem));
  return rem;
}

// A FLINT magnitude (an upper bound with a 30-bit mantissa), zero when made.
class MagValue {
 public:
  MagValue() noexcept { mag_init(v_); }
  ~MagValue() { mag_clear(v_); }
  MagValue(const MagValue&) = delete;
  MagValue& operator=(const MagValue&) = delete;
  operator mag_ptr() noexcept { return v_; }
  operator mag_srcptr() const noexcept { return v_; }

 private:
  mag_t v_;
};

// A vector of FLINT balls owned for the length of one product.
class ArbVec {
 public:
  explicit ArbVec(std::size_t n) : n_(static_cast<slong>(n)) {
    flint_thread_guard();
    v_ = _arb_vec_init(n_ > 0 ? n_ : 1);
  }
  ~ArbVec() { _arb_vec_clear(v_, n_ > 0 ? n_ : 1); }
  ArbVec(const ArbVec&) = delete;
  ArbVec& operator=(const ArbVec&) = delete;
  arb_ptr data() noexcept { return v_; }
  arb_ptr operator[](std::size_t i) noexcept { return v_ + i; }
  arb_srcptr operator[](std::size_t i) const noexcept { return v_ + i; }
  friend void swap(ArbVec& a, ArbVec& b) noexcept {
    std::swap(a.n_, b.n_);
    std::swap(a.v_, b.v_);
  }

 private:
  slong n_;
  arb_ptr v_;
};

// A one-variable model as FLINT balls: the coefficient of t^k in c[k] where present[k], up to
// degree deg, and the remainder.
struct ArbModel {
  explicit ArbModel(std::size_t cap) : c(cap), present(cap, 0) {}
  ArbVec c;
  std::vector<char> present;
  std::size_t deg = 0;
  detail::ArbValue rem;
  detail::ArbValue range;  // the range of the polynomial part, once computed
  bool has_range = false;
};

// Working precision of the bounds (dropped terms, ranges, remainder products): only bounds are
// computed there, and one limb is enough for them.
slong bound_prec(std::uint32_t p) { return std::max<slong>(64, static_cast<slong>(p)); }

// Bounds of the parts of a sum of terms q t^k over t in [-1, 1], in FLINT's magnitudes (upper
// bounds, rounded up): `sym` for the odd k ([-|q|, |q|]), and for the even k > 0 the parts
// below and above zero of [min(0, lo q), max(0, hi q)], as `neg` and `pos`.
struct TermBounds {
  MagValue sym, neg, pos;
  void add(arb_srcptr q, std::size_t k) {
    MagValue m, r;
    if (k % 2 == 1) {
      arb_get_mag(m, q);
      mag_add(sym, sym, m);
      return;
    }
    // [lo q, hi q] = [mid - rad, mid + rad]
    arf_get_mag(m, arb_midref(q));
    if (arf_sgn(arb_midref(q)) <= 0) {
      mag_add(r, m, arb_radref(q));
      mag_add(neg, neg, r);  // -(mid - rad) <= |mid| + rad
      arf_get_mag_lower(m, arb_midref(q));
      mag_sub(r, arb_radref(q), m);  // mid + rad <= rad - |mid|, or nothing above zero
      mag_add(pos, pos, r);
    } else {
      mag_add(r, m, arb_radref(q));
      mag_add(pos, pos, r);
      arf_get_mag_lower(m, arb_midref(q));
      mag_sub(r, arb_radref(q), m);
      mag_add(neg, neg, r);
    }
  }
  // [base_lo - sym - neg, base_hi + sym + pos] as a ball.
  void finish(arb_ptr out, arb_srcptr base, slong prec) const {
    MagValue down, up;
    mag_add(down, sym, neg);
    mag_add(up, sym, pos);
    detail::ArfValue lo, hi, t;
    if (base != nullptr) {
      arb_get_lbound_arf(lo, base, prec);
      arb_get_ubound_arf(hi, base, prec);
    }
    arf_set_mag(t, down);
    arf_sub(lo, lo, t, prec, ARF_RND_FLOOR);
    arf_set_mag(t, up);
    arf_add(hi, hi, t, prec, ARF_RND_CEIL);
    arb_set_interval_arf(out, lo, hi, prec);
  }
};

// The range over t in [-1, 1] of the polynomial part: the constant term itself, [-|c|, |c|] for
// odd k, [min(0, lo c), max(0, hi c)] for even k > 0.
void arb_model_range(ArbModel& m, slong prec) {
  if (m.has_range) return;
  m.has_range = true;
  TermBounds tb;
  for (std::size_t k = 0; k <= m.deg; ++k) {
    if (!m.present[k]) continue;
    if (!arb_is_finite(m.c[k])) {
      arb_indeterminate(m.range);
      return;
    }
    if (k != 0) tb.add(m.c[k], k);
  }
  tb.finish(m.range, m.present[0] ? m.c[0] : nullptr, prec);
}

void arb_model_from(ArbModel& m, const TaylorModel& x) {
  m.deg = x.coeffs.empty() ? 0 : x.coeffs.rbegin()->first[0];
  for (const auto& [k, c] : x.coeffs) {
    coefficient_into_arb(m.c[k[0]], c);
    m.present[k[0]] = 1;
  }
  coefficient_into_arb(m.rem, x.rem);
}

TaylorModel arb_model_to(const ArbModel& m, std::size_t order, std::uint32_t p) {
  TaylorModel out = tm_zero(1, order, p);
  for (std::size_t k = 0; k <= m.deg; ++k)
    if (m.present[k])
      out.coeffs.emplace_hint(out.coeffs.end(), ExpVector{static_cast<std::uint32_t>(k)},
                              coefficient_from_arb(m.c[k], p));
  out.rem = coefficient_from_arb(m.rem, p);
  return out;
}

// out = a b truncated at degree n (out has room for n + 1 coefficients). The kept coefficients
// are FLINT's truncated product (arb_poly_mullow) at p bits. The dropped part, sum over k > n of
// q_k t^k with q_k the k-th coefficient of the full product, is bounded from the balls of q_k
// (the low part of the reversed product): t^k ranges over [0, 1] for even k and [-1, 1] for odd
// k, so q_k t^k lies in [min(0, lo q_k), max(0, hi q_k)] or [-|q_k|, |q_k|]. The remainder is
// that bound plus range(a) b.rem + range(b) a.rem + a.rem b.rem (a remainder that is exactly
// zero contributes nothing). Coefficients are present at the degrees that a pair of present
// coefficients reaches, as in the general product.
void arb_model_mul(ArbModel& out, ArbModel& a, ArbModel& b, std::size_t n, std::uint32_t p) {
  const slong wp = static_cast<slong>(p), hp = bound_prec(p);
  const std::size_t da = a.deg, db = b.deg;
  std::vector<char> reached(da + db + 1, 0);
  for (std::size_t i = 0; i <= da; ++i)
    if (a.present[i])
      for (std::size_t j = 0; j <= db; ++j)
        if (b.present[j]) reached[i + j] = 1;
  const std::size_t keep = std::min(n, da + db) + 1;
  _arb_poly_mullow(out.c.data(), a.c.data(), static_cast<slong>(da + 1), b.c.data(), static_cast<slong>(db + 1),
                   static_cast<slong>(keep), wp);
  out.deg = keep - 1;
  for (std::size_t k = 0; k < out.present.size(); ++k) out.present[k] = k < keep && reached[k];
  out.has_range = false;

  detail::ArbValue rem, t;
  if (da + db > n) {
    // q_k for k = da + db down to n + 1 is coefficient da + db - k of rev(a) rev(b).
    const std::size_t len = da + db - n;
    ArbVec ra(da + 1), rb(db + 1), high(len);
    for (std::size_t i = 0; i <= da; ++i) arb_set(ra[da - i], a.c[i]);
    for (std::size_t j = 0; j <= db; ++j) arb_set(rb[db - j], b.c[j]);
    _arb_poly_mullow(high.data(), ra.data(), static_cast<slong>(da + 1), rb.data(), static_cast<slong>(db + 1),
                     static_cast<slong>(len), hp);
    TermBounds tb;
    bool whole = false;
    for (std::size_t j = 0; j < len; ++j) {
      const std::size_t k = da + db - j;
      if (!reached[k]) continue;
      if (!arb_is_finite(high[j])) {
        whole = true;
        break;
      }
      tb.add(high[j], k);
    }
    if (whole)
      arb_indeterminate(rem);
    else
      tb.finish(rem, nullptr, hp);
  }
  const bool za = arb_is_zero(a.rem), zb = arb_is_zero(b.rem);
  if (!zb) {
    arb_model_range(a, hp);
    arb_mul(t, a.range, b.rem, hp);
    arb_add(rem, rem, t, hp);
  }
  if (!za) {
    arb_model_range(b, hp);
    arb_mul(t, b.range, a.rem, hp);
    arb_add(rem, rem, t, hp);
  }
  if (!za && !zb) {
    arb_mul(t, a.rem, b.rem, hp);
    arb_add(rem, rem, t, hp);
  }
  arb_swap(out.rem, rem);
}

// The product of two one-variable models through arb_model_mul.
TaylorModel tm_mul_univariate(const TaylorModel& a, const TaylorModel& b, std::size_t n, std::uint32_t p) {
  if (!work_units(a.coeffs.size() * b.coeffs.size() + 1)) return stopped_model(1, n, p);
  if (a.coeffs.empty() || b.coeffs.empty()) {
    TaylorModel out = tm_zero(1, n, p);
    out.rem = product_remainder(std::move(out.rem), a, b);
    return out;
  }
  const std::size_t da = a.coeffs.rbegin()->first[0], db = b.coeffs.rbegin()->first[0];
  ArbModel A(da + 1), B(db + 1), C(n + 1);
  arb_model_from(A, a);
  arb_model_from(B, b);
  arb_model_mul(C, A, B, n, p);
  return arb_model_to(C, n, p);
}

// Horner's scheme for a one-variable u with the models kept as FLINT balls between the steps:
// each step is the product of arb_model_mul followed by the constant, without converting the
// coefficients back and forth; the range of u is computed once.
TaylorModel compose_univariate(const TaylorModel& u, std::span<const Ball> coeffs, mpfr_srcptr bound) {
  const std::size_t n = u.order;
  const std::uint32_t p = u.prec;
  const slong wp = static_cast<slong>(p);
  if (u.coeffs.empty()) {
    // u is its remainder alone: the general product handles it
    TaylorModel acc = tm_constant(coeffs[n], 1, n, p);
    for (std::size_t k = n; k-- > 0;) {
      acc = tm_mul(acc, u);
      add_to_constant(acc, coeffs[k]);
    }
    acc.rem = ball_add_owned(std::move(acc.rem), ball_symmetric(bound, p));
    return acc;
  }
  const std::size_t du = u.coeffs.rbegin()->first[0];
  ArbModel U(du + 1), acc(n + 1), next(n + 1);
  arb_model_from(U, u);
  coefficient_into_arb(acc.c[0], coeffs[n]);
  acc.present[0] = 1;
  detail::ArbValue t;
  for (std::size_t k = n; k-- > 0;) {
    if (!work_units((acc.deg + 1) * (du + 1) + 1)) return stopped_model(1, n, p);
    arb_model_mul(next, acc, U, n, p);
    coefficient_into_arb(t, coeffs[k]);
    arb_add(next.c[0], next.c[0], t, wp);
    next.present[0] = 1;
    swap(acc.c, next.c);
    std::swap(acc.present, next.present);
    std::swap(acc.deg, next.deg);
    arb_swap(acc.rem, next.rem);
    acc.has_range = false;
  }
  TaylorModel out = arb_model_to(acc, n, p);
  out.rem = ball_add_owned(std::move(out.rem), ball_symmetric(bound, p));
  return out;
}
}  // namespace

// The product accumulates in place with MPFR's directed rounding: each kept coefficient is a
// running midpoint (fused multiply-add, rounded to nearest, its rounding error added to the
// radius) and a running radius rounded up; the dropped terms are bounded by their magnitudes
// (t^k lies in [-1, 1], or in [0, 1] when every exponent is even and non-zero). No ball is
// made per pair of terms.
TaylorModel tm_mul(const TaylorModel& a, const TaylorModel& b) {
  const std::uint32_t p = std::max(a.prec, b.prec);
  const std::size_t n = std::min(a.order, b.order);
  const mpfr_prec_t wp = static_cast<mpfr_prec_t>(p);
  if (work_stopped()) return stopped_model(a.nvars, n, p);
  if (a.nvars == 1 && b.nvars == 1) return tm_mul_univariate(a, b, n, p);
  TaylorModel out = tm_zero(a.nvars, n, p);

  std::vector<const Ball*> bc;
  std::vector<BigFloat> bmag;
  bc.reserve(b.coeffs.size());
  bmag.reserve(b.coeffs.size());
  for (const auto& [kb, cb] : b.coeffs) {
    bc.push_back(&cb);
    bmag.emplace_back(p);
    magnitude(bmag.back().get(), cb);
  }

  struct Acc {
    BigFloat mid, rad;
  };
  std::vector<ExpVector> keys;
  std::vector<Acc> accs;
  absl::flat_hash_map<ExpVector, std::size_t> index;
  std::vector<std::size_t> dense;  // one variable: the index of each exponent, or -1
  const bool univariate = a.nvars == 1;
  if (univariate) dense.assign(n + 1, static_cast<std::size_t>(-1));

  TempFloat amag(wp), t(wp), u(wp), rt(wp), sym(wp), even_lo(wp), even_hi(wp);
  mpfr_set_zero(sym, 1);
  mpfr_set_zero(even_lo, 1);
  mpfr_set_zero(even_hi, 1);
  ExpVector k(a.nvars, 0u);
  for (const auto& [ka, ca] : a.coeffs) {
    if (!work_units(b.coeffs.size() + 1)) return stopped_model(a.nvars, n, p);
    magnitude(amag, ca);
    std::size_t j = 0;
    for (const auto& [kb, cb] : b.coeffs) {
      std::uint64_t d = 0;
      for (std::size_t i = 0; i < k.size(); ++i) {
        k[i] = ka[i] + kb[i];
        d += k[i];
      }
      if (d > n) {
        if (all_even_nonzero(k)) {
          // [min(0, lo q), max(0, hi q)] of the product q
          product_radius_up(rt, u, ca, bmag[j].get(), cb);
          mpfr_mul(t, ca.mid.get(), cb.mid.get(), MPFR_RNDD);
          mpfr_sub(t, t, rt, MPFR_RNDD);
          if (!(mpfr_sgn(t.get()) >= 0)) mpfr_add(even_lo, even_lo, t, MPFR_RNDD);
          if (mpfr_nan_p(t)) mpfr_set_nan(even_lo);
          mpfr_mul(t, ca.mid.get(), cb.mid.get(), MPFR_RNDU);
          mpfr_add(t, t, rt, MPFR_RNDU);
          if (!(mpfr_sgn(t.get()) <= 0)) mpfr_add(even_hi, even_hi, t, MPFR_RNDU);
          if (mpfr_nan_p(t)) mpfr_set_nan(even_hi);
        } else {
          mpfr_mul(t, amag, bmag[j].get(), MPFR_RNDU);
          mpfr_add(sym, sym, t, MPFR_RNDU);
        }
      } else {
        std::size_t slot;
        if (univariate) {
          slot = dense[k[0]];
          if (slot == static_cast<std::size_t>(-1)) {
            slot = dense[k[0]] = accs.size();
            keys.push_back(k);
            accs.push_back(Acc{BigFloat(p), BigFloat(p)});
            mpfr_set_zero(accs.back().mid.get(), 1);
            mpfr_set_zero(accs.back().rad.get(), 1);
          }
        } else {
          auto [it, fresh] = index.try_emplace(k, accs.size());
          slot = it->second;
          if (fresh) {
            keys.push_back(k);
            accs.push_back(Acc{BigFloat(p), BigFloat(p)});
            mpfr_set_zero(accs.back().mid.get(), 1);
            mpfr_set_zero(accs.back().rad.get(), 1);
          }
        }
        Acc& acc = accs[slot];
        if (!ca.rad.is_zero() || !cb.rad.is_zero()) {
          product_radius_up(rt, u, ca, bmag[j].get(), cb);
          mpfr_add(acc.rad.get(), acc.rad.get(), rt, MPFR_RNDU);
        }
        if (mpfr_fma(acc.mid.get(), ca.mid.get(), cb.mid.get(), acc.mid.get(), MPFR_RNDN) != 0) {
          // |error| <= half an ulp <= |result| 2^-p
          mpfr_abs(t, acc.mid.get(), MPFR_RNDU);
          mpfr_div_2ui(t, t, static_cast<unsigned long>(p), MPFR_RNDU);
          mpfr_add(acc.rad.get(), acc.rad.get(), t, MPFR_RNDU);
        }
      }
      ++j;
    }
  }

  std::vector<std::size_t> order_of(keys.size());
  for (std::size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  std::sort(order_of.begin(), order_of.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  for (std::size_t i : order_of)
    out.coeffs.emplace_hint(out.coeffs.end(), std::move(keys[i]),
                            ball_normalize_nonfinite(Ball(std::move(accs[i].mid), std::move(accs[i].rad), p)));

  // The dropped terms lie in [even_lo - sym, even_hi + sym].
  mpfr_sub(even_lo, even_lo, sym, MPFR_RNDD);
  mpfr_add(even_hi, even_hi, sym, MPFR_RNDU);
  Ball dropped = ball_from_endpoints(even_lo, even_hi, p);
  if (mpfr_nan_p(even_lo) || mpfr_nan_p(even_hi) || !mpfr_number_p(even_lo) || !mpfr_number_p(even_hi))
    dropped = Ball::whole_line(p);
  const Ball pa = tm_poly_range(a), pb = tm_poly_range(b);
  Ball rem = ball_add_owned(std::move(dropped), ball_mul(pa, b.rem));
  rem = ball_add_owned(std::move(rem), ball_mul(pb, a.rem));
  out.rem = ball_add_owned(std::move(rem), ball_mul(a.rem, b.rem));
  return out;
}

TaylorModel tm_powu(const TaylorModel& a, std::uint32_t n) {
  if (n == 0) return tm_constant(Ball::exact_one(a.prec), a.nvars, a.order, a.prec);
  TaylorModel base = a;
  std::optional<TaylorModel> acc;
  for (std::uint32_t e = n;;) {
    if (e & 1u) acc = acc ? tm_mul(*acc, base) : base;
    e >>= 1;
    if (e == 0) break;
    base = tm_mul(base, base);
  }
  return std::move(*acc);
}

// The ends of the range sum with MPFR's directed rounding: the constant term its own ends,
// a monomial with an odd exponent [-|c|, |c|], one with even exponents only [min(0, lo c),
// max(0, hi c)].
Ball tm_poly_range(const TaylorModel& a) {
  const std::uint32_t p = a.prec;
  if (a.coeffs.empty()) return zero_ball(p);
  const mpfr_prec_t wp = static_cast<mpfr_prec_t>(p);
  TempFloat lo(wp), hi(wp), t(wp);
  mpfr_set_zero(lo, 1);
  mpfr_set_zero(hi, 1);
  for (const auto& [k, c] : a.coeffs) {
    if (c.is_nonfinite()) return Ball::whole_line(p);
    if (any_odd(k)) {
      magnitude(t, c);
      mpfr_sub(lo, lo, t, MPFR_RNDD);
      mpfr_add(hi, hi, t, MPFR_RNDU);
      continue;
    }
    const bool constant = all_zero(k);
    mpfr_sub(t, c.mid.get(), c.rad.get(), MPFR_RNDD);
    if (constant || mpfr_sgn(t.get()) < 0) mpfr_add(lo, lo, t, MPFR_RNDD);
    mpfr_add(t, c.mid.get(), c.rad.get(), MPFR_RNDU);
    if (constant || mpfr_sgn(t.get()) > 0) mpfr_add(hi, hi, t, MPFR_RNDU);
  }
  if (!mpfr_number_p(lo) || !mpfr_number_p(hi)) return Ball::whole_line(p);
  return ball_from_endpoints(lo, hi, p);
}

Ball tm_enclosure(const TaylorModel& a) { return ball_add(tm_poly_range(a), a.rem); }

std::expected<void, ValidatedError> tm_check_finite(const TaylorModel& a, std::string_view label) {
  bool bad = a.rem.is_nonfinite();
  for (auto it = a.coeffs.begin(); !bad && it != a.coeffs.end(); ++it) bad = it->second.is_nonfinite();
  if (bad) return std::unexpected(ValidatedError::not_finite(std::string(label)));
  return {};
}

std::pair<BigFloat, TaylorModel> tm_split(const TaylorModel& a) {
  const ExpVector z = zero_vector(a.nvars);
  BigFloat x0(a.prec);
  if (auto it = a.coeffs.find(z); it != a.coeffs.end())
    x0 = it->second.mid;
  else
    mpfr_set_zero(x0.get(), 1);
  Ball X = ball_from_float(x0.get(), a.prec);
  TaylorModel h = tm_add_ball(a, std::move(X).neg());
  return {std::move(x0), std::move(h)};
}

TmResult tm_abs(const TaylorModel& a) {
  const Ball e = ball_finish(tm_enclosure(a));
  const BigFloat lo = ball_lower(e);
  if (!lo.is_nan() && mpfr_sgn(lo.get()) >= 0) return a;
  const BigFloat hi = ball_upper(e);
  if (!hi.is_nan() && mpfr_sgn(hi.get()) <= 0) return tm_neg(a);
  return std::unexpected(ValidatedError::domain("abs over a box whose enclosure straddles zero is not smooth"));
}

std::expected<Ball, ValidatedError> integrate_normalized_1d(const TaylorModel& a) {
  if (a.nvars != 1)
    return std::unexpected(ValidatedError::invalid("integrate_normalized_1d requires a univariate Taylor model"));
  const std::uint32_t p = a.prec;
  const Ball two = ball_from_f64(p, 2.0);
  Ball sum = zero_ball(p);
  for (const auto& [k, c] : a.coeffs) {
    const std::uint32_t e = k[0];
    if (e & 1u) continue;
    auto term = ball_div_checked(ball_mul(two, c), count_ball(std::uint64_t{e} + 1, p));
    if (!term) return std::unexpected(term.error());
    sum = ball_add_owned(std::move(sum), std::move(*term));
  }
  return ball_add_owned(std::move(sum), ball_mul(two, a.rem));
}


TaylorModel tm_compose_series(const TaylorModel& u, std::span<const Ball> coeffs, mpfr_srcptr bound) {
  const std::size_t n = u.order;
  TALVORO_ASSERT(coeffs.size() > n, "a Taylor coefficient list holds order + 1 entries");
  if (work_stopped()) return stopped_model(u.nvars, n, u.prec);
  if (u.nvars == 1) return compose_univariate(u, coeffs, bound);
  TaylorModel acc = tm_constant(coeffs[n], u.nvars, n, u.prec);
  for (std::size_t k = n; k-- > 0;) {
    if (work_stopped()) return stopped_model(u.nvars, n, u.prec);
    acc = tm_mul(acc, u);
    add_to_constant(acc, coeffs[k]);
  }
  acc.rem = ball_add_owned(std::move(acc.rem), ball_symmetric(bound, u.prec));
  return acc;
}

}  // namespace talvoro
