#include "validated/taylor_model.hpp"

#include <algorithm>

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
bool all_even_nonzero(const ExpVector& k) {
  return std::all_of(k.begin(), k.end(), [](std::uint32_t e) { return e != 0 && (e & 1u) == 0; });
}

// The three monomial bounds over [-1, 1]^n.
Ball even_bound(const Ball& c, std::uint32_t p) { return ball_hull(zero_ball(p), c); }
Ball symmetric_bound(const Ball& c, std::uint32_t p) {
  const BigFloat m = ball_mag_upper(c);
  return ball_symmetric(m.get(), p);
}

ExpVector zero_vector(std::size_t n) { return ExpVector(n, 0u); }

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

TaylorModel tm_mul(const TaylorModel& a, const TaylorModel& b) {
  const std::uint32_t p = std::max(a.prec, b.prec);
  const std::size_t n = std::min(a.order, b.order);
  TaylorModel out = tm_zero(a.nvars, n, p);
  Ball dropped = zero_ball(p);
  ExpVector k(a.nvars, 0u);
  for (const auto& [ka, ca] : a.coeffs) {
    for (const auto& [kb, cb] : b.coeffs) {
      std::uint64_t d = 0;
      for (std::size_t i = 0; i < k.size(); ++i) {
        k[i] = ka[i] + kb[i];
        d += k[i];
      }
      Ball q = ball_mul(ca, cb);
      if (d > n) {
        dropped = ball_add_owned(std::move(dropped), all_even_nonzero(k) ? even_bound(q, p) : symmetric_bound(q, p));
      } else if (auto it = out.coeffs.find(k); it != out.coeffs.end()) {
        it->second = ball_add_owned(std::move(it->second), std::move(q));
      } else {
        out.coeffs.emplace(k, std::move(q));
      }
    }
  }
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

Ball tm_poly_range(const TaylorModel& a) {
  const std::uint32_t p = a.prec;
  Ball acc = zero_ball(p);
  for (const auto& [k, c] : a.coeffs) {
    if (all_zero(k))
      acc = ball_add(acc, c);
    else if (any_odd(k))
      acc = ball_add_owned(std::move(acc), symmetric_bound(c, p));
    else
      acc = ball_add_owned(std::move(acc), even_bound(c, p));
  }
  return acc;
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
  TaylorModel acc = tm_constant(coeffs[n], u.nvars, n, u.prec);
  for (std::size_t k = n; k-- > 0;) {
    acc = tm_mul(acc, u);
    acc = tm_add_ball(acc, coeffs[k]);
  }
  acc.rem = ball_add_owned(std::move(acc.rem), ball_symmetric(bound, u.prec));
  return acc;
}

}  // namespace talvoro
