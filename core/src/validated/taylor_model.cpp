/*
 * Computes with Taylor models: a polynomial with ball coefficients in variables from [-1, 1] plus
 * a remainder ball, which together enclose a function over a box. Models start as constants or box
 * coordinates and are combined by sums, products, powers and series composition. Product terms
 * above the order move into the remainder, and rounding errors widen a coefficient or the
 * remainder, so the enclosure survives a chain of operations. tm_poly_range reduces the polynomial
 * to one ball, which the product needs for its cross terms and tm_enclosure for the final range.
 */
#include "validated/taylor_model.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ball/temp_float.hpp"
#include "kernel/fatal.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

Ball zero_ball(std::uint32_t p) { return Ball::exact_zero(p); }

bool all_zero(const ExpVector& k) {
  return std::all_of(k.begin(), k.end(), [](std::uint32_t e) { return e == 0; });
}
bool any_odd(const ExpVector& k) {
  return std::any_of(k.begin(), k.end(), [](std::uint32_t e) { return (e & 1u) != 0; });
}
// Stricter than t^k >= 0 requires: (2, 0) is refused, so its dropped term gets the wider symmetric
// bound in tm_mul, which still encloses it.
bool all_even_nonzero(const ExpVector& k) {
  return std::all_of(k.begin(), k.end(), [](std::uint32_t e) { return e != 0 && (e & 1u) == 0; });
}

ExpVector zero_vector(std::size_t n) { return ExpVector(n, 0u); }

}  // namespace

// --- construction ------------------------------------------------------------------------------

TaylorModel tm_zero(std::size_t nvars, std::size_t order, std::uint32_t p) {
  TALVORO_ASSERT(p != 0, "precision out of range");
  // The zero polynomial is an empty map; a missing exponent vector stands for the coefficient 0
  // throughout.
  return TaylorModel{nvars, order, {}, zero_ball(p), p};
}

TaylorModel tm_constant(Ball c, std::size_t nvars, std::size_t order, std::uint32_t p) {
  TaylorModel m = tm_zero(nvars, order, p);
  m.coeffs.emplace(zero_vector(nvars), std::move(c));
  return m;
}

// The coordinate is c + r t with t in [-1, 1], so c = 1.5 and r = 0.5 describe the side [1, 2].
// Order 0 has no room for the linear term, which then becomes the remainder [0 +/- r].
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

// Only the constant term changes; it is created when the model has none.
TaylorModel tm_add_ball(const TaylorModel& x, const Ball& c) {
  TaylorModel m = x;
  ExpVector z = zero_vector(x.nvars);
  if (auto it = m.coeffs.find(z); it != m.coeffs.end())
    it->second = ball_add(it->second, c);
  else
    m.coeffs.emplace(std::move(z), c);
  return m;
}

TaylorModel tm_scale(const TaylorModel& x, const Ball& c) {
  TaylorModel m{x.nvars, x.order, {}, ball_mul(x.rem, c), x.prec};
  for (const auto& [k, v] : x.coeffs) m.coeffs.emplace_hint(m.coeffs.end(), k, ball_mul(v, c));
  return m;
}

// --- arithmetic ----------------------------------------------------------------------------------

TaylorModel tm_add(const TaylorModel& a, const TaylorModel& b) {
  // The result takes its order and precision from a, and terms of b are kept whatever their
  // degree, so both operands must share variables and order.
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

// Equal operands are not recognized: radii add up instead of cancelling, so a - a with the
// remainder [0 +/- 0.1] has a remainder of at least [0 +/- 0.2].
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
  // For 2 +/- 0.1 times 3 +/- 0.2 this gives 0.1 * 3.2 + 2 * 0.2 = 0.72, exactly the distance from
  // 6 to 2.1 * 3.2 = 6.72. out and scratch must be different variables, as out holds the first
  // product while scratch is filled.
  mpfr_mul(out, a.rad.get(), mag_b, MPFR_RNDU);
  mpfr_abs(scratch, a.mid.get(), MPFR_RNDU);
  mpfr_mul(scratch, scratch, b.rad.get(), MPFR_RNDU);
  mpfr_add(out, out, scratch, MPFR_RNDU);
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
  TaylorModel out = tm_zero(a.nvars, n, p);

  // The magnitudes of b's coefficients are computed once; index j below must advance in step with
  // the iteration over b.coeffs.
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
    magnitude(amag, ca);
    std::size_t j = 0;
    for (const auto& [kb, cb] : b.coeffs) {
      // Summed in 64 bits, so the total degree of many variables does not wrap.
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
          // mpfr_sgn gives 0 for NaN, so a NaN would skip this sum unnoticed; the next line stores
          // it explicitly, and the check after the loop then yields the whole line. A product in
          // [2, 6] adds nothing here and 6 to even_hi, where the symmetric bound would be [-6, 6].
          if (!(mpfr_sgn(t.get()) >= 0)) mpfr_add(even_lo, even_lo, t, MPFR_RNDD);
          if (mpfr_nan_p(t)) mpfr_set_nan(even_lo);
          // The midpoint product is formed again, rounded up this time, because the first one was
          // rounded down for the lower end.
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
        // With one variable the exponent, at most n here, indexes a plain array; otherwise a hash
        // map finds the slot. Either way a slot is made when its exponent first occurs.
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
        // With two exact factors the radius of the product is 0, so the work is skipped.
        if (!ca.rad.is_zero() || !cb.rad.is_zero()) {
          product_radius_up(rt, u, ca, bmag[j].get(), cb);
          mpfr_add(acc.rad.get(), acc.rad.get(), rt, MPFR_RNDU);
        }
        // The fused operation rounds once, and its return value is 0 when the result is exact, so
        // exact sums add nothing to the radius.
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
  // The slots are in order of first occurrence; sorting them lets each insertion go at the end of
  // the map.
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
  // (Pa + ra)(Pb + rb) leaves Pa rb + Pb ra + ra rb beside the product of the polynomials. With
  // both ranges [-1, 1] and both remainders [0 +/- 0.01] that is about 0.01 + 0.01 + 0.0001 =
  // 0.0201.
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
  // Binary powering: for n = 5, acc takes a, base becomes a^2 and then a^4, and acc becomes a *
  // a^4. Leaving before the next squaring saves a product nobody uses.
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
  // Each monomial is bounded on its own, so the result can be wider than the true range: 1 + 2t -
  // 3t^2 gives [1, 1] + [-2, 2] + [-3, 0] = [-4, 3], though its maximum is 4/3.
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
    // The constant term is multiplied by exactly 1, not by a value from [0, 1], so both its ends
    // count: 5 contributes [5, 5], not [0, 5].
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

// Where the enclosure has one sign, |a| is a or -a and stays a polynomial model. NaN ends satisfy
// neither test and lead to the error.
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
  // Over [-1, 1] an odd power integrates to 0 and t^e with e even to 2/(e + 1), so 1 + 3t + 3t^2
  // gives 2 + 2 = 4. The integral is in t; one over x = c + r t needs the further factor r.
  for (const auto& [k, c] : a.coeffs) {
    const std::uint32_t e = k[0];
    if (e & 1u) continue;
    auto term = ball_div_checked(ball_mul(two, c), count_ball(std::uint64_t{e} + 1, p));
    if (!term) return std::unexpected(term.error());
    sum = ball_add_owned(std::move(sum), std::move(*term));
  }
  // The remainder holds at every t, so it counts with the interval's length 2.
  return ball_add_owned(std::move(sum), ball_mul(two, a.rem));
}

TaylorModel tm_compose_series(const TaylorModel& u, std::span<const Ball> coeffs, mpfr_srcptr bound) {
  const std::size_t n = u.order;
  TALVORO_ASSERT(coeffs.size() > n, "a Taylor coefficient list holds order + 1 entries");
  // Horner's scheme: for n = 2, c2 becomes c2 u + c1 and then (c2 u + c1) u + c0. Each tm_mul
  // moves the terms it truncates into acc.rem.
  TaylorModel acc = tm_constant(coeffs[n], u.nvars, n, u.prec);
  for (std::size_t k = n; k-- > 0;) {
    acc = tm_mul(acc, u);
    acc = tm_add_ball(acc, coeffs[k]);
  }
  // bound must cover the series beyond order n over the range of u. It is added after the loop,
  // since inside it would be multiplied by u.
  acc.rem = ball_add_owned(std::move(acc.rem), ball_symmetric(bound, u.prec));
  return acc;
}

}  // namespace talvoro
