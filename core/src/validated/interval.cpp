/*
 * Encloses the range of an expression tree in one variable, and from that range bounds its
 * integral over a panel. interval_integral widens the panel to the working precision and calls
 * interval_eval_rec, which walks the tree bottom-up, passing each node's child intervals to the
 * matching operation. Unary operations pick their ends by monotonicity, splitting at a turning
 * point or pole where there is one. Nearly every result goes through interval_from_ends, and an
 * empty optional at any level ends the whole evaluation. No state is kept between calls.
 */
#include "validated/interval.hpp"

#include <algorithm>

#include "kernel/pool.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

using MpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The operand keeps its own precision; only the result is rounded to p bits. MPFR's return value
// can be dropped because directed rounding already puts y on the required side of the exact value.
BigFloat apply(MpfrFn f, mpfr_srcptr x, std::uint32_t p, mpfr_rnd_t rnd) {
  BigFloat y(p);
  f(y.get(), x, rnd);
  return y;
}

BigFloat inf_at(std::uint32_t p, int sign) {
  BigFloat v(p);
  mpfr_set_inf(v.get(), sign);
  return v;
}

BigFloat value_at(std::uint32_t p, double v) { return BigFloat::from_f64(p, v); }

// f increasing: [f(lo) down, f(hi) up].
OptInterval increasing(MpfrFn f, const Interval& x) {
  // Monotonicity makes two evaluations enough: no interior point can go beyond the values at the
  // ends. Callers must first rule out ends outside the domain of f.
  return interval_from_ends(apply(f, x.lo.get(), x.prec, MPFR_RNDD), apply(f, x.hi.get(), x.prec, MPFR_RNDU), x.prec);
}
// f decreasing: [f(hi) down, f(lo) up].
OptInterval decreasing(MpfrFn f, const Interval& x) {
  // The ends trade places: erfc on [0, 1] takes its lower end from erfc(1), about 0.157, and its
  // upper end from erfc(0) = 1.
  return interval_from_ends(apply(f, x.hi.get(), x.prec, MPFR_RNDD), apply(f, x.lo.get(), x.prec, MPFR_RNDU), x.prec);
}

// True as soon as any part of x leaves [-1, 1], so [0.5, 1.1] is refused whole instead of being
// cut to the domain.
bool outside_unit(const Interval& x) { return mpfr_cmp_si(x.lo.get(), -1) < 0 || mpfr_cmp_si(x.hi.get(), 1) > 0; }

}  // namespace

OptInterval interval_from_ends(BigFloat lo, BigFloat hi, std::uint32_t prec) {
  // mpfr_greater_p is false when an operand is NaN, so NaN needs its own tests. Equal ends and
  // infinite ends pass.
  if (lo.is_nan() || hi.is_nan() || mpfr_greater_p(lo.get(), hi.get())) return std::nullopt;
  return Interval{std::move(lo), std::move(hi), prec};
}

Interval interval_const(std::uint32_t prec, double v) { return Interval{value_at(prec, v), value_at(prec, v), prec}; }

OptInterval interval_exp(const Interval& x) { return increasing(mpfr_exp, x); }
OptInterval interval_erf(const Interval& x) { return increasing(mpfr_erf, x); }
OptInterval interval_erfc(const Interval& x) { return decreasing(mpfr_erfc, x); }
OptInterval interval_atan(const Interval& x) { return increasing(mpfr_atan, x); }
OptInterval interval_sinh(const Interval& x) { return increasing(mpfr_sinh, x); }
OptInterval interval_tanh(const Interval& x) { return increasing(mpfr_tanh, x); }
OptInterval interval_asinh(const Interval& x) { return increasing(mpfr_asinh, x); }

OptInterval interval_sqrt(const Interval& x) {
  // mpfr_sgn is 0 for both +0 and -0, so an interval starting at either zero is accepted.
  if (mpfr_sgn(x.lo.get()) < 0) return std::nullopt;
  return increasing(mpfr_sqrt, x);
}

OptInterval interval_acosh(const Interval& x) {
  if (mpfr_cmp_ui(x.lo.get(), 1) < 0) return std::nullopt;
  return increasing(mpfr_acosh, x);
}

OptInterval interval_asin(const Interval& x) {
  if (outside_unit(x)) return std::nullopt;
  return increasing(mpfr_asin, x);
}

OptInterval interval_acos(const Interval& x) {
  if (outside_unit(x)) return std::nullopt;
  return decreasing(mpfr_acos, x);
}

OptInterval interval_atanh(const Interval& x) {
  if (outside_unit(x)) return std::nullopt;
  return increasing(mpfr_atanh, x);  // MPFR gives -inf and +inf at -1 and 1
}

OptInterval interval_log(const Interval& x) {
  if (mpfr_sgn(x.lo.get()) < 0) return std::nullopt;
  // At a zero lower end the logarithm is unbounded below: [0, 1] gives [-inf, 0], and [0, 0] gives
  // both ends -inf. Callers must therefore expect infinite ends from a successful result.
  if (mpfr_zero_p(x.lo.get())) {
    if (mpfr_zero_p(x.hi.get())) return interval_from_ends(inf_at(x.prec, -1), inf_at(x.prec, -1), x.prec);
    return interval_from_ends(inf_at(x.prec, -1), apply(mpfr_log, x.hi.get(), x.prec, MPFR_RNDU), x.prec);
  }
  return increasing(mpfr_log, x);
}

OptInterval interval_cosh(const Interval& x) {
  // cosh falls up to 0 and rises after it, so an interval on one side of 0 is handled as monotone.
  if (mpfr_sgn(x.lo.get()) >= 0) return increasing(mpfr_cosh, x);
  if (mpfr_sgn(x.hi.get()) <= 0) return decreasing(mpfr_cosh, x);
  // With 0 strictly inside, the minimum is exactly 1 and the maximum is at one of the ends. Both
  // are rounded up before comparing, so the larger bounds either: [-1, 2] gives [1, cosh 2], about
  // [1, 3.762].
  BigFloat a = apply(mpfr_cosh, x.lo.get(), x.prec, MPFR_RNDU);
  BigFloat b = apply(mpfr_cosh, x.hi.get(), x.prec, MPFR_RNDU);
  return interval_from_ends(value_at(x.prec, 1.0), mpfr_greater_p(a.get(), b.get()) ? std::move(a) : std::move(b),
                            x.prec);
}

OptInterval interval_abs(const Interval& x) {
  if (mpfr_sgn(x.lo.get()) >= 0) return x;
  const std::uint32_t p = x.prec;
  // Each negated end gets at least the bits of its operand, since an end may carry more than
  // x.prec; rounding to nearest could otherwise move a bound inward.
  BigFloat nl(std::max<std::uint32_t>(p, static_cast<std::uint32_t>(mpfr_get_prec(x.lo.get())))),
      nh(std::max<std::uint32_t>(p, static_cast<std::uint32_t>(mpfr_get_prec(x.hi.get()))));
  mpfr_neg(nl.get(), x.lo.get(), MPFR_RNDN);  // exact: the precision is at least the operand's
  mpfr_neg(nh.get(), x.hi.get(), MPFR_RNDN);
  // Negation reverses the order, so [-5, -2] becomes [2, 5], with the old upper end now the lower
  // one.
  if (mpfr_sgn(x.hi.get()) <= 0) return interval_from_ends(std::move(nh), std::move(nl), p);
  // Across 0 the minimum is 0 and the maximum is the end farther from 0: [-5, 3] compares 5 with 3
  // and gives [0, 5]. x is const, so its upper end is copied, not moved.
  BigFloat m = mpfr_greater_p(nl.get(), x.hi.get()) ? std::move(nl) : BigFloat(x.hi);
  return interval_from_ends(value_at(p, 0.0), std::move(m), p);
}

// Uses value at the midpoint plus or minus the radius, which avoids locating the extrema inside x.
// For sin on [0, 1], m = 0.5 and r = 0.5 give about [-0.021, 0.979], wider than the true [0,
// 0.841] but containing it. The excess shrinks with the width of x.
OptInterval interval_sin_cos(const Interval& x, bool is_sin) {
  if (mpfr_inf_p(x.lo.get()) || mpfr_inf_p(x.hi.get())) return std::nullopt;
  const std::uint32_t p = x.prec;
  const mpfr_prec_t w = static_cast<mpfr_prec_t>(p) + 32;
  BigFloat m(p), r(p), t(p), v(static_cast<std::uint32_t>(w)), lo(p), hi(p);
  {
    // m need not be the exact midpoint: r is measured afterwards from the rounded m, so an error
    // here only makes the result a little wider.
    BigFloat s(static_cast<std::uint32_t>(w));
    mpfr_add(s.get(), x.lo.get(), x.hi.get(), MPFR_RNDN);
    mpfr_div_2ui(s.get(), s.get(), 1, MPFR_RNDN);
    mpfr_set(m.get(), s.get(), MPFR_RNDN);
  }
  // r bounds the distance from m to both ends; |sin'| and |cos'| are at most 1.
  mpfr_sub(r.get(), m.get(), x.lo.get(), MPFR_RNDU);
  // Rounding m can leave it nearer one end, so both distances are rounded up and the larger is
  // kept.
  mpfr_sub(t.get(), x.hi.get(), m.get(), MPFR_RNDU);
  if (mpfr_greater_p(t.get(), r.get())) mpfr_set(r.get(), t.get(), MPFR_RNDU);
  (is_sin ? mpfr_sin : mpfr_cos)(v.get(), m.get(), MPFR_RNDD);
  mpfr_sub(lo.get(), v.get(), r.get(), MPFR_RNDD);
  (is_sin ? mpfr_sin : mpfr_cos)(v.get(), m.get(), MPFR_RNDU);
  mpfr_add(hi.get(), v.get(), r.get(), MPFR_RNDU);
  // Clipping loses nothing because sine and cosine stay within [-1, 1]; it also limits the result
  // on wide intervals, where r exceeds 1.
  if (mpfr_cmp_si(lo.get(), -1) < 0) mpfr_set_si(lo.get(), -1, MPFR_RNDN);
  if (mpfr_cmp_si(hi.get(), 1) > 0) mpfr_set_si(hi.get(), 1, MPFR_RNDN);
  return interval_from_ends(std::move(lo), std::move(hi), p);
}

OptInterval interval_recip(const Interval& x) {
  const std::uint32_t p = x.prec;
  const int sl = mpfr_sgn(x.lo.get()), sh = mpfr_sgn(x.hi.get());
  if (sl == 0 && sh == 0) return std::nullopt;
  auto inv = [p](mpfr_srcptr v, mpfr_rnd_t rnd) {
    BigFloat y(p);
    mpfr_ui_div(y.get(), 1, v, rnd);
    return y;
  };
  // The infinite ends are set by the side of 0 on which x lies. Dividing by the zero end itself
  // would let the sign of that zero choose the sign of the infinity. [-4, 0] gives [-inf, -0.25],
  // and 0 strictly inside gives the whole line.
  if (sl < 0 && sh > 0) return interval_from_ends(inf_at(p, -1), inf_at(p, 1), p);
  if (sh == 0) return interval_from_ends(inf_at(p, -1), inv(x.lo.get(), MPFR_RNDU), p);
  if (sl == 0) return interval_from_ends(inv(x.hi.get(), MPFR_RNDD), inf_at(p, 1), p);
  // On one side of 0 the reciprocal is decreasing, so the ends swap: [2, 4] gives [0.25, 0.5].
  return interval_from_ends(inv(x.hi.get(), MPFR_RNDD), inv(x.lo.get(), MPFR_RNDU), p);
}

OptInterval interval_powi(const Interval& x, std::int64_t n) {
  const std::uint32_t p = x.prec;
  if (n == 0) return interval_const(p, 1.0);
  constexpr std::uint64_t kMax = (std::uint64_t{1} << 32) - 1;
  // Negating in unsigned arithmetic is defined even for the smallest int64, whose magnitude 2^63
  // does not fit in the signed type. It then fails the kMax test, which also keeps m within a
  // 32-bit unsigned long.
  const std::uint64_t m = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (m > kMax) return std::nullopt;
  if (n < 0) {
    // m is positive here, so this recurses only once. For [2, 4] and n = -2, the power is [4, 16]
    // and its reciprocal [0.0625, 0.25].
    auto pos = interval_powi(x, static_cast<std::int64_t>(m));
    if (!pos) return std::nullopt;
    return interval_recip(*pos);
  }
  auto pw = [p, m](mpfr_srcptr v, mpfr_rnd_t rnd) {
    BigFloat y(p);
    mpfr_pow_ui(y.get(), v, static_cast<unsigned long>(m), rnd);
    return y;
  };
  // Odd powers increase everywhere and even powers increase from 0 on, so the ends keep their
  // order.
  if (m % 2 == 1 || mpfr_sgn(x.lo.get()) >= 0)
    return interval_from_ends(pw(x.lo.get(), MPFR_RNDD), pw(x.hi.get(), MPFR_RNDU), p);
  // An even power decreases on the negative side, so the upper end comes from x.lo.
  if (mpfr_sgn(x.hi.get()) <= 0) {
    auto up = pow_ui_upper(m, p, x.lo.get());
    if (!up) return std::nullopt;
    return interval_from_ends(pw(x.hi.get(), MPFR_RNDD), std::move(*up), p);
  }
  // An even power across 0 has minimum 0 and its maximum at one end: [-3, 2] squared gives [0, 9].
  BigFloat a = pw(x.lo.get(), MPFR_RNDU), b = pw(x.hi.get(), MPFR_RNDU);
  return interval_from_ends(value_at(p, 0.0), mpfr_greater_p(a.get(), b.get()) ? std::move(a) : std::move(b), p);
}

// The extremes of a product lie at the four corner products, each computed once down and once up.
// [-2, 3] times [4, 5] has corners -8, -10, 12 and 15, giving [-10, 15]. The operands are treated
// as independent, so x times x on [-1, 2] gives [-2, 4], although the square is [0, 4].
OptInterval interval_mul(const Interval& a, const Interval& b) {
  const std::uint32_t p = a.prec;
  mpfr_srcptr as[2] = {a.lo.get(), a.hi.get()}, bs[2] = {b.lo.get(), b.hi.get()};
  std::optional<BigFloat> lo, hi;
  for (mpfr_srcptr x : as)
    for (mpfr_srcptr y : bs) {
      auto d = interval_endpoint_mul(x, y, RoundDir::Down, p);
      auto u = interval_endpoint_mul(x, y, RoundDir::Up, p);
      if (!d || !u) return std::nullopt;
      if (!lo || mpfr_less_p(d->get(), lo->get())) lo = std::move(*d);
      if (!hi || mpfr_greater_p(u->get(), hi->get())) hi = std::move(*u);
    }
  return interval_from_ends(std::move(*lo), std::move(*hi), p);
}

OptInterval interval_eval_rec(ExprId expr, const ExprPool& pool, ExprId var, const Interval& x, std::uint32_t prec,
                              unsigned depth) {
  if (depth > 256) return std::nullopt;
  // Must come before the switch, where a symbol is refused: any other symbol has no known range.
  if (expr == var) return x;
  switch (pool.kind(expr)) {
    case NodeKind::Symbol: return std::nullopt;
    case NodeKind::Integer: {
      const BigInt z = pool.integer(expr).to_bigint();
      BigFloat lo(prec), hi(prec);
      mpfr_set_z(lo.get(), z.get(), MPFR_RNDD);
      mpfr_set_z(hi.get(), z.get(), MPFR_RNDU);
      return interval_from_ends(std::move(lo), std::move(hi), prec);
    }
    case NodeKind::Rational: {
      BigFloat lo(prec), hi(prec);
      mpfr_set_q(lo.get(), pool.rational(expr).get(), MPFR_RNDD);
      mpfr_set_q(hi.get(), pool.rational(expr).get(), MPFR_RNDU);
      return interval_from_ends(std::move(lo), std::move(hi), prec);
    }
    case NodeKind::Float: {
      BigFloat lo(prec), hi(prec);
      mpfr_set(lo.get(), pool.float_value(expr).get(), MPFR_RNDD);
      mpfr_set(hi.get(), pool.float_value(expr).get(), MPFR_RNDU);
      return interval_from_ends(std::move(lo), std::move(hi), prec);
    }
    case NodeKind::Add: {
      // Starts from the exact neutral element, so a sum without terms is 0. Adding opposite
      // infinities at one end yields NaN, which interval_from_ends turns into a refusal.
      Interval acc = interval_const(prec, 0.0);
      for (ExprId a : pool.args(expr)) {
        auto r = interval_eval_rec(a, pool, var, x, prec, depth + 1);
        if (!r) return std::nullopt;
        BigFloat lo(acc.prec), hi(acc.prec);
        mpfr_add(lo.get(), acc.lo.get(), r->lo.get(), MPFR_RNDD);
        mpfr_add(hi.get(), acc.hi.get(), r->hi.get(), MPFR_RNDU);
        auto next = interval_from_ends(std::move(lo), std::move(hi), acc.prec);
        if (!next) return std::nullopt;
        acc = std::move(*next);
      }
      return acc;
    }
    case NodeKind::Mul: {
      Interval acc = interval_const(prec, 1.0);
      for (ExprId a : pool.args(expr)) {
        auto r = interval_eval_rec(a, pool, var, x, prec, depth + 1);
        if (!r) return std::nullopt;
        auto next = interval_mul(acc, *r);
        if (!next) return std::nullopt;
        acc = std::move(*next);
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto base = interval_eval_rec(pool.pow_base(expr), pool, var, x, prec, depth + 1);
      if (!base) return std::nullopt;
      const ExprId e = pool.pow_exp(expr);
      // Integer exponents take their own path because the logarithm below refuses a base that
      // reaches below 0, while (-2)^3 is well defined.
      if (pool.kind(e) == NodeKind::Integer) {
        const IntRef z = pool.integer(e);
        if (!z.fits_i64()) return std::nullopt;
        return interval_powi(*base, z.to_i64());
      }
      auto ex = interval_eval_rec(e, pool, var, x, prec, depth + 1);
      if (!ex) return std::nullopt;
      // Computes base^e as exp(e * ln(base)), enclosing each step in turn.
      auto lb = interval_log(*base);
      if (!lb) return std::nullopt;
      auto prod = interval_mul(*lb, *ex);
      if (!prod) return std::nullopt;
      return interval_exp(*prod);
    }
    case NodeKind::Func: {
      const auto args = pool.args(expr);
      if (args.size() != 1) return std::nullopt;
      auto a = interval_eval_rec(args[0], pool, var, x, prec, depth + 1);
      if (!a) return std::nullopt;
      const std::string_view name = pool.func_name(expr);
      if (name == "ln" || name == "log") return interval_log(*a);
      if (name == "exp") return interval_exp(*a);
      if (name == "sin") return interval_sin_cos(*a, true);
      if (name == "cos") return interval_sin_cos(*a, false);
      if (name == "erf") return interval_erf(*a);
      if (name == "abs") return interval_abs(*a);
      if (name == "sqrt") return interval_sqrt(*a);
      if (name == "asin") return interval_asin(*a);
      if (name == "acos") return interval_acos(*a);
      if (name == "atan") return interval_atan(*a);
      if (name == "sinh") return interval_sinh(*a);
      if (name == "cosh") return interval_cosh(*a);
      if (name == "tanh") return interval_tanh(*a);
      if (name == "erfc") return interval_erfc(*a);
      if (name == "asinh") return interval_asinh(*a);
      if (name == "acosh") return interval_acosh(*a);
      if (name == "atanh") return interval_atanh(*a);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<Ball> interval_integral(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr lo, mpfr_srcptr hi,
                                      std::uint32_t prec) {
  BigFloat l(prec), h(prec);
  // Outward rounding makes x cover the whole panel even when lo and hi carry more than prec bits.
  mpfr_set(l.get(), lo, MPFR_RNDD);
  mpfr_set(h.get(), hi, MPFR_RNDU);
  if (l.is_nan() || h.is_nan() || mpfr_greater_p(l.get(), h.get())) return std::nullopt;
  const Interval x{std::move(l), std::move(h), prec};
  auto R = interval_eval_rec(expr, pool, var, x, prec, 0);
  // Evaluation may succeed with infinite ends, as for ln at 0; those give no bound on the
  // integral.
  if (!R || !mpfr_number_p(R->lo.get()) || !mpfr_number_p(R->hi.get())) return std::nullopt;
  Ball range = ball_from_endpoints(R->lo.get(), R->hi.get(), prec);
  if (range.is_nonfinite()) return std::nullopt;
  BigFloat wd(prec), wu(prec);
  // The width comes from the original limits, not the widened ones, and is itself enclosed by two
  // roundings. On [1, 3] with range [2, 5], the width 2 gives a ball containing [4, 10].
  mpfr_sub(wd.get(), hi, lo, MPFR_RNDD);
  mpfr_sub(wu.get(), hi, lo, MPFR_RNDU);
  Ball out = ball_mul(ball_from_endpoints(wd.get(), wu.get(), prec), range);
  // A finite range does not make the width finite: atan stays bounded over an infinite panel.
  if (out.is_nonfinite()) return std::nullopt;
  return out;
}

}  // namespace talvoro
