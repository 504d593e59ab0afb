// Principal logarithms and powers of exponentials whose exponent is not real.
//
// The principal logarithm takes its imaginary part in (−π, π], so Log(exp(u)) is u only while
// Im u stays in that strip; in general Log(exp(u)) = u − 2πik with k = ⌈(Im u − π)/(2π)⌉, the
// integer that brings Im u into it. Likewise exp(u)^w = exp(w·Log exp(u)), which is exp(w·u)
// only for an integer w or where Log exp(u) = u. Near a point where Im u tends to a constant
// that is no odd multiple of π, k is the same integer throughout, and the rewrite is exact
// there. Where Im u turns without bound, Log exp(u) = Re u + i·arg(exp(u)) keeps an imaginary
// part that sweeps (−π, π] again and again: bounded, but with no limit.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <mpfr.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId pe_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }
ExprId pe_pi(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }

std::optional<ExprId> pe_exp_argument(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.func_name(e) == "exp") return pool.args(e)[0];
  return std::nullopt;
}

bool pe_integer_number(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return true;
  return pool.kind(e) == NodeKind::Rational && pool.rational(e).is_integer();
}

// ⌈t⌉ of a real constant t from its enclosure: the common ceiling of its ends; nothing when the
// enclosure straddles an integer n, unless t − n is proved 0 (then n).
std::optional<std::int64_t> pe_constant_ceiling(const ExprPool& pool, ExprId t) {
  for (std::uint32_t prec : {128u, 512u}) {
    const BallEnv env = ball_env_new(prec);
    const std::optional<Ball> b = eval_ball(env, t, pool);
    if (!b || b->is_nonfinite()) return std::nullopt;
    BigFloat lo = ball_lower(*b), hi = ball_upper(*b);
    if (lo.is_nan() || hi.is_nan()) return std::nullopt;
    mpfr_ceil(lo.get(), lo.get());
    mpfr_ceil(hi.get(), hi.get());
    if (!mpfr_fits_slong_p(lo.get(), MPFR_RNDN) || !mpfr_fits_slong_p(hi.get(), MPFR_RNDN)) return std::nullopt;
    const long l = mpfr_get_si(lo.get(), MPFR_RNDN), h = mpfr_get_si(hi.get(), MPFR_RNDN);
    if (l == h) return l;
    // [lo, hi] holds the integer l exactly once when h = l + 1: t may be l itself.
    if (h == l + 1 && prec == 512u) {
      const ExprId gap = pe_simplified(pool, add(pool, {t, pool.intern_integer(std::int64_t{-l})}));
      if (zero_evidence(gap, pool) == ZeroEvidence::Zero) return l;
    }
  }
  return std::nullopt;
}

// The real and imaginary parts of u, each real near the point.
std::optional<std::pair<ExprId, ExprId>> pe_real_imaginary_near(ExprId u, ExprId x, ExprId a, LimitDirection d,
                                                             const ExprPool& pool, std::uint32_t depth) {
  const auto parts = split_at_imaginary_unit(u, pool);
  if (!parts) return std::nullopt;
  const ExprId re = pe_simplified(pool, parts->first), im = pe_simplified(pool, parts->second);
  if (occurs_in(pool, re, imaginary_unit(pool)) || occurs_in(pool, im, imaginary_unit(pool))) return std::nullopt;
  if (!values_real_near(re, x, a, d, pool, depth) || !values_real_near(im, x, a, d, pool, depth)) return std::nullopt;
  return std::pair{re, im};
}

// n read as exp(u)^w with w no integer, √exp(u) (w = 1/2) or log(exp(u)) (`log`, w = 0); `base`
// is the node exp(u).
struct PowerOfExp {
  ExprId base;
  ExprId u;
  ExprId w;
  bool log;
};

std::optional<PowerOfExp> pe_power_of_exp(const ExprPool& pool, ExprId n) {
  const NodeKind k = pool.kind(n);
  ExprId base = 0, w = 0;
  bool log = false;
  if (k == NodeKind::Func && pool.arity(n) == 1 && (pool.func_name(n) == "log" || pool.func_name(n) == "sqrt")) {
    base = pool.args(n)[0];
    log = pool.func_name(n) == "log";
    w = log ? pool.intern_integer(std::int64_t{0}) : rational_to_expr(pool, BigRat::from_i64(1, 2));
  } else if (k == NodeKind::Pow && !pe_integer_number(pool, pool.pow_exp(n))) {
    base = pool.pow_base(n);
    w = pool.pow_exp(n);
  } else {
    return std::nullopt;
  }
  const auto u = pe_exp_argument(pool, base);
  if (!u) return std::nullopt;
  return PowerOfExp{base, *u, w, log};
}

// u − 2πik when every value of Im u (the range of im over all values of its symbols) lies
// inside one strip ((2k − 1)π, (2k + 1)π), clear of its edges: 4 + sin x stays in (π, 3π).
std::optional<ExprId> pe_strip_of_range(ExprId u, ExprId im, const ExprPool& pool) {
  const auto r = value_range(im, pool);
  if (!r || !std::isfinite(r->first) || !std::isfinite(r->second)) return std::nullopt;
  constexpr double kMargin = 1e-9;
  const double lo = (r->first - M_PI) / (2 * M_PI), hi = (r->second - M_PI) / (2 * M_PI);
  const double k = std::ceil(hi);
  if (!(hi < k - kMargin && lo > k - 1 + kMargin) || std::fabs(k) > 1e15) return std::nullopt;
  if (k == 0) return u;
  const ExprId turns = pool.intern_integer(static_cast<std::int64_t>(-2 * k));
  return pe_simplified(pool, add(pool, {u, mul(pool, {turns, pe_pi(pool), imaginary_unit(pool)})}));
}

bool pe_infinite(ExprId v, const ExprPool& pool) { return is_pos_infinity(v, pool) || is_neg_infinity(v, pool); }

// exp(u)^w = exp(w·Re u)·exp(i·Im u)^w where Re u and Im u are real near the point and both tend
// to ±∞: Log exp(u) = Re u + i·θ and Log exp(i·Im u) = i·θ with the same θ = arg exp(u) in
// (−π, π], so the two sides agree everywhere. The first factor carries the growth (or decay) of
// the modulus, |exp(w·Re u)| = exp(p·Re u) for w = p + iq, where the methods for exponentials
// compare it with other factors; the second stays between exp(−|q|·π) and exp(|q|·π), bounded
// and away from 0, without a limit of its own. x·exp((1 + i)·x)^(i − 1) = x·exp((i − 1)·x)·B with
// |B| = exp(−θ) tends to 0.
std::optional<ExprId> pe_split_turning_power(ExprId u, ExprId w, ExprId x, ExprId a, LimitDirection d,
                                             const ExprPool& pool) {
  if (occurs_in(pool, w, x)) return std::nullopt;
  const auto parts = pe_real_imaginary_near(u, x, a, d, pool, 0);
  if (!parts || !occurs_in(pool, parts->first, x) || !occurs_in(pool, parts->second, x)) return std::nullopt;
  for (ExprId part : {parts->second, parts->first}) {
    const auto l = limit_rec(part, x, a, d, pool, 1);
    if (!l || !pe_infinite(*l, pool)) return std::nullopt;
  }
  const ExprId I = imaginary_unit(pool);
  const ExprId growth = pool.intern_func("exp", IdList{mul(pool, {w, parts->first})});
  const ExprId turning = pow(pool, pool.intern_func("exp", IdList{mul(pool, {I, parts->second})}), w);
  return mul(pool, {growth, turning});
}

}  // namespace

std::optional<ExprId> principal_log_of_exp(ExprId u, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                           std::uint32_t depth) {
  if (!occurs_in(pool, u, imaginary_unit(pool))) {
    if (values_real_near(u, x, a, d, pool, depth)) return u;
    return std::nullopt;
  }
  const auto parts = pe_real_imaginary_near(u, x, a, d, pool, depth);
  if (!parts) return std::nullopt;
  // The imaginary part, or its limit: near the point Im u stays close to it.
  ExprId c = parts->second;
  const bool constant = !occurs_in(pool, c, x);
  if (!constant) {
    const auto l = limit_rec(c, x, a, d, pool, depth + 1);
    if (!l || pe_infinite(*l, pool) || occurs_in(pool, *l, x) || !is_marker_free(*l, pool))
      return pe_strip_of_range(u, parts->second, pool);
    c = *l;
  }
  IdList symbols;
  collect_free_symbols(pool, c, symbols);
  if (!symbols.empty() || constant_is_real(c, pool) != true) return std::nullopt;
  const ExprId pi = pe_pi(pool);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId two_pi = mul(pool, {pool.intern_integer(std::int64_t{2}), pi});
  const ExprId t =
      pe_simplified(pool, mul(pool, {add(pool, {c, mul(pool, {minus_one, pi})}), pow(pool, two_pi, minus_one)}));
  const std::optional<std::int64_t> k = pe_constant_ceiling(pool, t);
  if (!k) return std::nullopt;
  // A limit of Im u at an odd multiple of π leaves the strip to be decided by the side from
  // which Im u comes; only a constant Im u sits on the edge π exactly.
  if (!constant) {
    const ExprId edge = pe_simplified(pool, add(pool, {t, pool.intern_integer(std::int64_t{-*k})}));
    if (zero_evidence(edge, pool) != ZeroEvidence::NonZero) return std::nullopt;
  }
  if (*k == 0) return u;
  return pe_simplified(pool, add(pool, {u, mul(pool, {pool.intern_integer(-2 * *k), pi, imaginary_unit(pool)})}));
}

std::expected<ExprId, LimitError> principal_exp_forms(ExprId e, ExprId x, ExprId a, LimitDirection d,
                                                      const ExprPool& pool) {
  const ExprId I = imaginary_unit(pool);
  if (!occurs_in(pool, e, I)) return e;
  std::optional<LimitError> stop;
  const auto enter = [&](ExprId n) {
    if (stop || (stop = limit_checkpoint(pool))) return false;
    return occurs_in(pool, n, I);
  };
  bool split = false;
  const auto at = [&](ExprId out) -> ExprId {
    // log(exp(u)), exp(u)^w (w not an integer) and √exp(u), for u not real.
    const auto p = pe_power_of_exp(pool, out);
    if (stop || !p || !occurs_in(pool, p->u, I)) return out;
    const auto l = principal_log_of_exp(p->u, x, a, d, pool, 0);
    if (!l) {
      if (p->log) return out;
      const auto parts = pe_split_turning_power(p->u, p->w, x, a, d, pool);
      split = split || parts.has_value();
      return parts.value_or(out);
    }
    return p->log ? *l : pool.intern_func("exp", IdList{mul(pool, {p->w, *l})});
  };
  ExprId r = map_nodes_bottom_up(e, pool, enter, at);
  if (stop) return std::unexpected(*stop);
  if (r == e) return e;
  r = pe_simplified(pool, r);
  // The growth split off a turning power joins the other exponentials of the product, exp(a)·
  // exp(b) = exp(a + b), so that the modulus of their product is read at once:
  // x²·exp(4/x)·exp((1 + i)/(2x))·B at 0⁻ has the factor exp((9 + i)/(2x)), which tends to 0,
  // where exp((1 + i)/(2x)) alone grows in modulus and turns.
  if (split && pool.kind(r) == NodeKind::Mul) {
    IdList exponents, rest;
    for (ExprId c : pool.args(r)) {
      if (const auto u = pe_exp_argument(pool, c)) exponents.push_back(*u);
      else rest.push_back(c);
    }
    if (exponents.size() > 1) {
      rest.push_back(pool.intern_func("exp", IdList{pe_simplified(pool, add(pool, std::move(exponents)))}));
      r = mul(pool, std::move(rest));
    }
  }
  return r;
}

LimitOutcome limit_of_turning_exp_power(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                        std::uint32_t depth) {
  const auto power = pe_power_of_exp(pool, e);
  if (!power || power->log) return Declined{};
  const ExprId f = power->base, w = power->w;
  const std::optional<ExprId> u = power->u;
  if (!occurs_in(pool, *u, x) || !occurs_in(pool, *u, imaginary_unit(pool))) return Declined{};
  if (occurs_in(pool, w, x)) {
    // exp(u)^w = exp(w·Log exp(u)) for every w: the limit of the exponent decides (a w tending
    // to 0 beside a bounded Log exp(u) gives 1).
    const auto l = limit_rec(pe_simplified(pool, mul(pool, {w, pool.intern_func("log", IdList{f})})), x, a, d, pool,
                             depth + 1);
    if (!l) return Declined{};
    if (is_neg_infinity(*l, pool)) return pool.intern_integer(std::int64_t{0});
    if (is_pos_infinity(*l, pool) || occurs_in(pool, *l, x) || !is_marker_free(*l, pool)) return Declined{};
    return pe_simplified(pool, pool.intern_func("exp", IdList{*l}));
  }
  IdList symbols;
  collect_free_symbols(pool, w, symbols);
  if (!symbols.empty()) return Declined{};
  const auto parts = pe_real_imaginary_near(*u, x, a, d, pool, depth);
  if (!parts) return Declined{};
  const auto li = limit_rec(parts->second, x, a, d, pool, depth + 1);
  if (!li || !pe_infinite(*li, pool)) return Declined{};
  const auto lr = limit_rec(parts->first, x, a, d, pool, depth + 1);
  if (!lr || pe_infinite(*lr, pool) || occurs_in(pool, *lr, x) || !is_marker_free(*lr, pool)) return Declined{};
  // w = p + iq: exp(u)^w = exp(w·(Re u + iθ)), θ = arg exp(u) sweeping (−π, π] as Im u turns.
  ExprId p = w, q = pool.intern_integer(std::int64_t{0});
  if (occurs_in(pool, w, imaginary_unit(pool))) {
    const auto wq = split_at_imaginary_unit(w, pool);
    if (!wq) return Declined{};
    p = pe_simplified(pool, wq->first);
    q = pe_simplified(pool, wq->second);
  }
  if (constant_is_real(p, pool) != true || constant_is_real(q, pool) != true) return Declined{};
  const ZeroEvidence qz = zero_evidence(q, pool), pz = zero_evidence(p, pool);
  const std::string fx = limit_text(pool, f);
  const std::string log_form = zero_evidence(parts->first, pool) == ZeroEvidence::Zero
                                   ? fmt::format("I*arg({})", fx)
                                   : fmt::format("{} + I*arg({})", limit_text(pool, parts->first), fx);
  const std::string arg_text = fmt::format(
      "the argument of {0} turns without bound, so Log({0}) = {1} has an imaginary part that sweeps (-pi, pi] again "
      "and again",
      fx, log_form);
  if (qz == ZeroEvidence::NonZero) {
    // The modulus exp(p·Re u − q·θ) takes every value between its bounds at θ = ±π.
    const ExprId pi = pe_pi(pool);
    const ExprId centre = mul(pool, {p, *lr});
    const ExprId abs_q = sign_under_assumptions(q, pool) == SignVerdict(Sign::Negative)
                             ? mul(pool, {pool.intern_integer(std::int64_t{-1}), q}) : q;
    const ExprId spread = mul(pool, {abs_q, pi});
    const ExprId minus_spread = mul(pool, {pool.intern_integer(std::int64_t{-1}), spread});
    const ExprId lo = pe_simplified(pool, pool.intern_func("exp", IdList{add(pool, {centre, minus_spread})}));
    const ExprId hi = pe_simplified(pool, pool.intern_func("exp", IdList{add(pool, {centre, spread})}));
    return no_limit_error(pool, e, x, a, d,
                          fmt::format("{}, and the modulus of {} takes every value between {} and {}", arg_text,
                                      limit_text(pool, e), limit_text(pool, lo), limit_text(pool, hi)));
  }
  if (qz == ZeroEvidence::Zero && pz == ZeroEvidence::NonZero)
    return no_limit_error(pool, e, x, a, d,
                          fmt::format("{}, and the argument of {} sweeps the same range times {} while its modulus "
                                      "tends to a number that is not 0",
                                      arg_text, limit_text(pool, e), limit_text(pool, p)));
  return Declined{};
}

}  // namespace talvoro
