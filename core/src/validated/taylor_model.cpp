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
  friend void swap(ArbVec& a, ArbVec& b) noexcept {
    std::swap(a.n_, b.n_);
    std::swap(a.v_, b.v_);
  }

 private:
  slong n_;
  arb_ptr v_;
};

// The product of two one-variable models. The kept coefficients are FLINT's truncated product
// (arb_poly_mullow) of the coefficient balls, each a rigorous ball at p bits. The dropped part,
// sum over k > n of q_k t^k with q_k the k-th coefficient of the full product, is bounded from
// the balls of q_k (the reversed product's low part, at 64 bits: only a bound is needed): t^k
// ranges over [0, 1] for even k and [-1, 1] for odd k, so q_k t^k lies in [min(0, lo q_k),
// max(0, hi q_k)] or [-|q_k|, |q_k|]. Coefficients are stored at the degrees that a pair of
// stored coefficients reaches, as in the general product.
TaylorModel tm_mul_univariate(const TaylorModel& a, const TaylorModel& b, std::size_t n, std::uint32_t p) {
  TaylorModel out = tm_zero(1, n, p);
  const std::size_t da = a.coeffs.empty() ? 0 : a.coeffs.rbegin()->first[0];
  const std::size_t db = b.coeffs.empty() ? 0 : b.coeffs.rbegin()->first[0];
  if (!work_units(a.coeffs.size() * b.coeffs.size() + 1)) return stopped_model(1, n, p);
  if (!a.coeffs.empty() && !b.coeffs.empty()) {
    ArbVec A(da + 1), B(db + 1);
    std::vector<char> in_a(da + 1, 0), in_b(db + 1, 0);
    for (const auto& [k, c] : a.coeffs) {
      coefficient_into_arb(A[k[0]], c);
      in_a[k[0]] = 1;
    }
    for (const auto& [k, c] : b.coeffs) {
      coefficient_into_arb(B[k[0]], c);
      in_b[k[0]] = 1;
    }
    // the degrees reached by stored pairs
    std::vector<char> reached(da + db + 1, 0);
    for (std::size_t i = 0; i <= da; ++i)
      if (in_a[i])
        for (std::size_t j = 0; j <= db; ++j)
          if (in_b[j]) reached[i + j] = 1;

    const std::size_t keep = std::min(n, da + db) + 1;
    ArbVec low(keep);
    _arb_poly_mullow(low.data(), A.data(), static_cast<slong>(da + 1), B.data(), static_cast<slong>(db + 1),
                     static_cast<slong>(keep), static_cast<slong>(p));
    for (std::size_t k = 0; k < keep; ++k)
      if (reached[k])
        out.coeffs.emplace_hint(out.coeffs.end(), ExpVector{static_cast<std::uint32_t>(k)},
                                coefficient_from_arb(low[k], p));

    if (da + db > n) {
      // q_k for k = da + db down to n + 1 is coefficient da + db - k of rev(A) rev(B).
      const std::size_t len = da + db - n;
      ArbVec ra(da + 1), rb(db + 1), high(len);
      for (std::size_t i = 0; i <= da; ++i) arb_set(ra[da - i], A[i]);
      for (std::size_t j = 0; j <= db; ++j) arb_set(rb[db - j], B[j]);
      const slong hp = 64;
      _arb_poly_mullow(high.data(), ra.data(), static_cast<slong>(da + 1), rb.data(), static_cast<slong>(db + 1),
                       static_cast<slong>(len), hp);
      // The ends of the dropped part, summed in FLINT's floating point with directed rounding.
      detail::ArfValue lo, hi, t;
      bool whole = false;
      for (std::size_t j = 0; j < len; ++j) {
        const std::size_t k = da + db - j;
        if (!reached[k]) continue;
        arb_srcptr q = high[j];
        if (!arb_is_finite(q)) {
          whole = true;
          break;
        }
        if (k % 2 == 1) {
          arb_get_abs_ubound_arf(t, q, hp);
          arf_sub(lo, lo, t, hp, ARF_RND_FLOOR);
          arf_add(hi, hi, t, hp, ARF_RND_CEIL);
        } else {
          arb_get_lbound_arf(t, q, hp);
          if (arf_sgn(t) < 0) arf_add(lo, lo, t, hp, ARF_RND_FLOOR);
          arb_get_ubound_arf(t, q, hp);
          if (arf_sgn(t) > 0) arf_add(hi, hi, t, hp, ARF_RND_CEIL);
        }
      }
      Ball dropped = Ball::whole_line(p);
      if (!whole) {
        const mpfr_prec_t wp = static_cast<mpfr_prec_t>(p);
        TempFloat l(wp), h(wp);
        detail::arf_to_mpfr_rounded(l, lo, MPFR_RNDD);
        detail::arf_to_mpfr_rounded(h, hi, MPFR_RNDU);
        if (mpfr_number_p(l) && mpfr_number_p(h)) dropped = ball_from_endpoints(l, h, p);
      }
      out.rem = std::move(dropped);
    }
  }
  out.rem = product_remainder(std::move(out.rem), a, b);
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


namespace {

// The range over t in [-1, 1] of sum_k c[k] t^k (k where `present`), as a FLINT ball: the
// constant term itself, [-|c|, |c|] for odd k, [min(0, lo c), max(0, hi c)] for even k > 0,
// summed with directed rounding.
void arb_poly_range(arb_ptr out, arb_srcptr c, const std::vector<char>& present, slong prec) {
  detail::ArfValue lo, hi, t;
  for (std::size_t k = 0; k < present.size(); ++k) {
    if (!present[k]) continue;
    arb_srcptr q = c + k;
    if (!arb_is_finite(q)) {
      arb_indeterminate(out);
      return;
    }
    if (k % 2 == 1) {
      arb_get_abs_ubound_arf(t, q, prec);
      arf_sub(lo, lo, t, prec, ARF_RND_FLOOR);
      arf_add(hi, hi, t, prec, ARF_RND_CEIL);
      continue;
    }
    arb_get_lbound_arf(t, q, prec);
    if (k == 0 || arf_sgn(t) < 0) arf_add(lo, lo, t, prec, ARF_RND_FLOOR);
    arb_get_ubound_arf(t, q, prec);
    if (k == 0 || arf_sgn(t) > 0) arf_add(hi, hi, t, prec, ARF_RND_CEIL);
  }
  arb_set_interval_arf(out, lo, hi, prec);
}

// Horner's scheme for a one-variable u with every model kept as FLINT balls between the steps:
// each step is the product of tm_mul_univariate (truncated product, dropped terms from the
// reversed product, the remainder cross terms) followed by the constant, without converting
// the coefficients back and forth.
TaylorModel compose_univariate(const TaylorModel& u, std::span<const Ball> coeffs, mpfr_srcptr bound) {
  const std::size_t n = u.order;
  const std::uint32_t p = u.prec;
  const slong wp = static_cast<slong>(p), hp = 64;
  const std::size_t du = u.coeffs.empty() ? 0 : u.coeffs.rbegin()->first[0];
  ArbVec U(du + 1), RU(du + 1);
  std::vector<char> in_u(du + 1, 0);
  for (const auto& [k, c] : u.coeffs) {
    coefficient_into_arb(U[k[0]], c);
    in_u[k[0]] = 1;
  }
  for (std::size_t i = 0; i <= du; ++i) arb_set(RU[du - i], U[i]);
  detail::ArbValue urem, urange, acc_rem, acc_range, t, dropped;
  coefficient_into_arb(urem, u.rem);
  const bool zero_urem = arb_is_zero(urem);
  arb_poly_range(urange, U.data(), in_u, wp);

  ArbVec acc(n + 1), next(n + 1), racc(n + 1), high(n + du + 1);
  std::vector<char> in_acc(n + 1, 0), in_next(n + 1, 0);
  coefficient_into_arb(acc[0], coeffs[n]);
  in_acc[0] = 1;
  std::size_t da = 0;  // degree of acc
  for (std::size_t k = n; k-- > 0;) {
    if (!work_units((da + 1) * (du + 1) + 1)) return stopped_model(1, n, p);
    // the degrees reached
    std::vector<char> reached(da + du + 1, 0);
    for (std::size_t i = 0; i <= da; ++i)
      if (in_acc[i])
        for (std::size_t j = 0; j <= du; ++j)
          if (in_u[j]) reached[i + j] = 1;
    const std::size_t keep = std::min(n, da + du) + 1;
    _arb_poly_mullow(next.data(), acc.data(), static_cast<slong>(da + 1), U.data(), static_cast<slong>(du + 1),
                     static_cast<slong>(keep), wp);
    // dropped terms
    arb_zero(dropped);
    if (da + du > n) {
      const std::size_t len = da + du - n;
      for (std::size_t i = 0; i <= da; ++i) arb_set(racc[da - i], acc[i]);
      _arb_poly_mullow(high.data(), racc.data(), static_cast<slong>(da + 1), RU.data(), static_cast<slong>(du + 1),
                       static_cast<slong>(len), hp);
      detail::ArfValue lo, hi, a;
      bool whole = false;
      for (std::size_t j = 0; j < len; ++j) {
        const std::size_t deg = da + du - j;
        if (!reached[deg]) continue;
        arb_srcptr q = high[j];
        if (!arb_is_finite(q)) {
          whole = true;
          break;
        }
        if (deg % 2 == 1) {
          arb_get_abs_ubound_arf(a, q, hp);
          arf_sub(lo, lo, a, hp, ARF_RND_FLOOR);
          arf_add(hi, hi, a, hp, ARF_RND_CEIL);
        } else {
          arb_get_lbound_arf(a, q, hp);
          if (arf_sgn(a) < 0) arf_add(lo, lo, a, hp, ARF_RND_FLOOR);
          arb_get_ubound_arf(a, q, hp);
          if (arf_sgn(a) > 0) arf_add(hi, hi, a, hp, ARF_RND_CEIL);
        }
      }
      if (whole)
        arb_indeterminate(dropped);
      else
        arb_set_interval_arf(dropped, lo, hi, wp);
    }
    // the remainder: dropped + range(acc) u.rem + range(u) acc.rem + acc.rem u.rem
    const bool zero_arem = arb_is_zero(acc_rem);
    if (!zero_urem) {
      arb_poly_range(acc_range, acc.data(), in_acc, wp);
      arb_mul(t, acc_range, urem, wp);
      arb_add(dropped, dropped, t, wp);
    }
    if (!zero_arem) {
      arb_mul(t, urange, acc_rem, wp);
      arb_add(dropped, dropped, t, wp);
    }
    if (!zero_arem && !zero_urem) {
      arb_mul(t, acc_rem, urem, wp);
      arb_add(dropped, dropped, t, wp);
    }
    arb_swap(acc_rem, dropped);
    // acc = truncated product + coeffs[k]
    for (std::size_t i = 0; i <= n; ++i) {
      in_next[i] = i < keep && reached[i];
      if (i >= keep) arb_zero(next[i]);
    }
    coefficient_into_arb(t, coeffs[k]);
    arb_add(next[0], next[0], t, wp);
    in_next[0] = 1;
    swap(acc, next);
    std::swap(in_acc, in_next);
    da = keep - 1;
  }
  TaylorModel out = tm_zero(1, n, p);
  for (std::size_t i = 0; i <= da; ++i)
    if (in_acc[i]) out.coeffs.emplace_hint(out.coeffs.end(), ExpVector{static_cast<std::uint32_t>(i)},
                                           coefficient_from_arb(acc[i], p));
  out.rem = ball_add_owned(coefficient_from_arb(acc_rem, p), ball_symmetric(bound, p));
  return out;
}

}  // namespace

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
