// The error and checkpoint of multi-sum telescoping and the hypergeometric term analysis in n and
// the bound indices (see term.hpp).
#include "holonomic/telescoping2d/term.hpp"

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "holonomic/qfield.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

// The switch names every Kind, so the bare detail after it is reached only by a value outside the
// enum.
std::string Telescoping2dError::message() const {
  switch (kind_) {
    case Kind::NotProperHypergeometric: return "telescoping2d: not a proper hypergeometric term: " + message_;
    case Kind::SearchExhausted: return "telescoping2d: search exhausted: " + message_;
    case Kind::InvalidInput: return "telescoping2d: invalid input: " + message_;
  }
  return message_;
}

std::string_view Telescoping2dError::code() const noexcept {
  switch (kind_) {
    case Kind::NotProperHypergeometric: return "E-HOLO-040";
    case Kind::SearchExhausted: return "E-HOLO-041";
    case Kind::InvalidInput: return "E-HOLO-042";
  }
  return "E-HOLO-040";
}

// The views point at string literals, so they stay valid after the error object is gone.
std::optional<std::string_view> Telescoping2dError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotProperHypergeometric:
      return "rewrite the term as R(n,j,k)*z1**j*z2**k*w**n*prod(gamma(a*n+b*j+c*k+d)**e) with integer a, b, c; "
             "supported function heads are gamma, factorial, binomial, pochhammer";
    case Kind::SearchExhausted:
      return "raise max_order, max_a_degree and/or max_cert_degree in Telescoping2dOpts; if the term genuinely has "
             "no such double-sum certificate within reach \u2014 or needs a certificate denominator this module's "
             "fixed-denominator ansatz cannot represent \u2014 this method does not apply";
    case Kind::InvalidInput:
      return "n and every bound index must be pairwise distinct symbols, and at least one bound index must be "
             "supplied";
  }
  return std::nullopt;
}

// The typed error is copied into the thread's slot because the returned value carries it only as
// text and reports the same kind as an exhausted search. A caller that must tell a stop from a
// finished search has to look at the slot.
Telescoping2dError telescoping_budget_stop(const BudgetError& e) {
  pending_budget_error_slot() = e;
  return Telescoping2dError(Telescoping2dError::Kind::SearchExhausted,
                            "the multi-index telescoping search was stopped before it finished, and no certificate was "
                            "found up to that point \u2014 this is NOT a statement that none exists: " +
                                e.message() + " [" + std::string(e.code()) + "]");
}

// The first failing check decides the error. Cancellation comes first, so a cancelled run spends
// no further budget step.
std::optional<Telescoping2dError> telescoping_checkpoint() {
  if (is_cancelled()) return telescoping_budget_stop(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return telescoping_budget_stop(BudgetError(t.error()));
  if (auto m = check_memory(); !m) return telescoping_budget_stop(m.error());
  return std::nullopt;
}

namespace {

using TKind = Telescoping2dError::Kind;

Telescoping2dError tt_unsupported(std::string m) { return Telescoping2dError(TKind::NotProperHypergeometric, std::move(m)); }
Telescoping2dError tt_limit(std::string m) { return Telescoping2dError(TKind::SearchExhausted, std::move(m)); }
// A limit becomes SearchExhausted and every other refusal NotProperHypergeometric, so the
// remediation shown to the user follows from this choice.
Telescoping2dError tt_from_refusal(const TermRefusal& r) {
  return r.kind == TermRefusalKind::LimitExceeded ? tt_limit(r.message) : tt_unsupported(r.message);
}

// The value of an Integer node within [lo, hi].
std::optional<std::int64_t> tt_small_integer(const ExprPool& pool, ExprId id, std::int64_t lo, std::int64_t hi) {
  if (pool.kind(id) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(id);
  // The fit test has to stand first, since the two conversions after it rely on the value fitting
  // in 64 bits.
  if (!v.fits_i64() || v.to_i64() < lo || v.to_i64() > hi) return std::nullopt;
  return v.to_i64();
}

// Numerator and denominator lengths are added per coefficient, and the largest sum wins: 3/4
// counts 2 + 3 = 5 bits. A polynomial without terms gives 0.
std::uint64_t tt_max_bits(const TelPoly& p) {
  std::uint64_t b = 0;
  for (const auto& [e, c] : p.terms)
    b = std::max<std::uint64_t>(b, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return b;
}

// The fraction raised to e after the size of the result has been allowed.
std::optional<TelRatFn> tt_checked_pow(const TelRatFn& f, std::int32_t e) {
  // The magnitude is taken in unsigned arithmetic, where even INT32_MIN has one; -3 gives 3.
  const std::uint64_t me = e < 0 ? 0 - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e);
  // Both parts are checked whatever the sign of e, because a negative exponent only swaps their
  // roles. The check runs before the power is computed, so an oversized result is never built.
  for (const TelPoly* p : {&f.num, &f.den})
    if (!holo_power_allowed(p->terms.size(), p->max_exponent(), p->nvars(), tt_max_bits(*p), me)) return std::nullopt;
  return TelRatFn::pow(f, e);
}

}  // namespace

// Variables are recognised by node id before the node kind is looked at. Any other symbol falls
// through to the default case and makes the whole expression unreadable, so a free parameter is
// refused. The variables are numbered within m + 1, so xs must not hold more than m entries.
std::optional<TelRatFn> index_ratfn_from_expr(const ExprPool& pool, ExprId e, ExprId n, std::span<const ExprId> xs,
                                              std::size_t m, std::uint32_t depth) {
  if (depth > kHoloMaxDepth) return std::nullopt;
  const std::size_t nv = m + 1;
  auto variable = [&](std::size_t i) { return TelRatFn{TelPoly::var(i, nv), TelPoly::constant(BigRat::from_i64(1), nv)}; };
  if (e == n) return variable(0);
  for (std::size_t t = 0; t < xs.size(); ++t)
    if (xs[t] == e) return variable(t + 1);
  switch (pool.kind(e)) {
    case NodeKind::Integer:
      return TelRatFn::from_constant(BigRat(pool.integer(e).to_bigint()), nv);
    case NodeKind::Rational:
      return TelRatFn::from_constant(pool.rational(e), nv);
    case NodeKind::Add:
    case NodeKind::Mul: {
      // Sums and products share one fold that starts from the neutral element, so an empty
      // argument list gives 0 or 1. One unreadable argument rejects the whole node.
      const bool is_add = pool.kind(e) == NodeKind::Add;
      TelRatFn acc = TelRatFn::from_constant(BigRat::from_i64(is_add ? 0 : 1), nv);
      for (ExprId c : pool.args(e)) {
        auto v = index_ratfn_from_expr(pool, c, n, xs, m, depth + 1);
        if (!v) return std::nullopt;
        acc = is_add ? TelRatFn::add(acc, *v) : TelRatFn::mul(acc, *v);
      }
      return acc;
    }
    case NodeKind::Pow: {
      // Only a literal integer exponent passes. A power such as 2**n is turned away here, and
      // MdTerm::from_expr then reads it as an exponential factor.
      auto ex = tt_small_integer(pool, pool.pow_exp(e), -kHoloMaxReadExponent, kHoloMaxReadExponent);
      if (!ex) return std::nullopt;
      auto base = index_ratfn_from_expr(pool, pool.pow_base(e), n, xs, m, depth + 1);
      if (!base) return std::nullopt;
      return tt_checked_pow(*base, static_cast<std::int32_t>(*ex));
    }
    default:
      return std::nullopt;
  }
}

// The expression is read as a fraction, the constant denominator is divided out and the remaining
// terms are sorted by degree. For m = 1, (4*n + 2*k + 1)/2 becomes 2*n + k + 1/2, that is coeffs
// {2, 1} and c = 1/2.
std::optional<MdAffineForm> MdAffineForm::from_expr(const ExprPool& pool, ExprId e, ExprId n,
                                                    std::span<const ExprId> xs, std::size_t m) {
  auto f = index_ratfn_from_expr(pool, e, n, xs, m, 0);
  if (!f) return std::nullopt;
  // A variable left in the denominator means the form is not affine. The zero test also protects
  // the inversion below, which GMP does not allow for 0.
  auto d = TelPoly::as_constant(f->den);
  if (!d || d->sign() == 0) return std::nullopt;
  BigRat inv;
  mpq_inv(inv.get(), d->get());
  const TelPoly p = TelPoly::scale(f->num, inv);
  MdAffineForm out;
  out.coeffs.assign(m + 1, 0);
  for (const auto& [ev, c] : p.terms) {
    // The total degree decides the case: 0 is the constant, 1 a linear term whose variable is in
    // which, and anything higher, including a mixed product, is refused.
    std::uint64_t total = 0;
    std::size_t which = 0;
    for (std::size_t j = 0; j < ev.size(); ++j) {
      total += ev[j];
      if (ev[j] != 0) which = j;
    }
    if (total > 1) return std::nullopt;
    if (total == 0) {
      out.c = c;
      continue;
    }
    // The constant may be any rational, but the coefficients must be integers: only then does a
    // unit step of a variable move a gamma argument by a whole number, which shift_ratio needs to
    // write the quotient as a finite product.
    if (which > m || !c.is_integer() || !c.numerator().fits_i64()) return std::nullopt;
    out.coeffs[which] = c.numerator().to_i64();
  }
  return out;
}

// The neutral element of the product fold in from_expr. The vector z has one entry per bound
// index, so variable t owns z[t - 1], while the base for n is kept apart in w.
MdTerm MdTerm::identity(std::size_t m) {
  MdTerm t;
  t.rational = TelRatFn::one(m + 1);
  t.z.assign(m, BigRat::from_i64(1));
  t.m = m;
  return t;
}

MdTerm MdTerm::from_factors(std::size_t m, std::vector<MdGammaFactor> factors) {
  MdTerm t = identity(m);
  t.gamma_factors = std::move(factors);
  return t;
}

std::optional<MdTerm> MdTerm::pow(const MdTerm& t, std::int32_t e) {
  // The range test comes before any arithmetic, so the powers below see only small exponents.
  if (e < -kHoloMaxReadExponent || e > kHoloMaxReadExponent) return std::nullopt;
  MdTerm out = t;
  // Raising a gamma factor to a power multiplies its exponent: a factor with e = -1 raised to 3
  // ends with e = -3.
  for (MdGammaFactor& g : out.gamma_factors)
    if (__builtin_mul_overflow(g.e, e, &g.e)) return std::nullopt;
  for (BigRat& z : out.z) z = *rational_pow_checked(z, e);
  out.w = *rational_pow_checked(t.w, e);
  auto r = tt_checked_pow(t.rational, e);
  if (!r) return std::nullopt;
  out.rational = std::move(*r);
  return out;
}

// Each supported head is rewritten as a product of gamma powers, and each gamma argument must then
// be affine. The argument count is part of the match, so a known name with the wrong arity is
// refused like an unknown one.
std::expected<MdTerm, Telescoping2dError> MdTerm::from_function(const ExprPool& pool, std::string_view name,
                                                                std::span<const ExprId> args, ExprId n,
                                                                std::span<const ExprId> xs, std::size_t m) {
  const ExprId one = expr_from_i64(pool, 1);
  std::vector<std::pair<ExprId, std::int32_t>> parts;
  if (name == "gamma" && args.size() == 1) {
    parts = {{args[0], 1}};
  } else if (name == "factorial" && args.size() == 1) {
    parts = {{add(pool, {args[0], one}), 1}};
  } else if (name == "binomial" && args.size() == 2) {
    // binomial(a, b) = Γ(a+1) / (Γ(b+1)·Γ(a-b+1)). For binomial(n, k) with m = 1 the coefficient
    // vectors are {1, 0}, {0, 1} and {1, -1}, each with c = 1.
    parts = {{add(pool, {args[0], one}), 1},
             {add(pool, {args[1], one}), -1},
             {add(pool, {args[0], mul(pool, {args[1], expr_from_i64(pool, -1)}), one}), -1}};
  } else if (name == "pochhammer" && args.size() == 2) {
    // pochhammer(a, b) = Γ(a+b)/Γ(a). When a is a constant, the second factor has only zero
    // coefficients and shift_ratio skips it.
    parts = {{add(pool, {args[0], args[1]}), 1}, {args[0], -1}};
  } else {
    return std::unexpected(tt_unsupported(
        fmt::format("function `{}/{}` is not part of the proper hypergeometric class (supported: gamma, factorial, "
                    "binomial, pochhammer)",
                    name, args.size())));
  }
  std::vector<MdGammaFactor> factors;
  for (const auto& [arg, ex] : parts) {
    auto f = MdAffineForm::from_expr(pool, arg, n, xs, m);
    if (!f)
      return std::unexpected(
          tt_unsupported(fmt::format("gamma argument {} is not integer-affine in the bound indices", fmt_expr(pool, arg))));
    factors.push_back(MdGammaFactor{std::move(f->coeffs), std::move(f->c), ex});
  }
  return from_factors(m, std::move(factors));
}

std::expected<MdTerm, Telescoping2dError> MdTerm::from_expr(const ExprPool& pool, ExprId e, ExprId n,
                                                            std::span<const ExprId> xs, std::size_t m,
                                                            std::uint32_t depth) {
  if (depth > kHoloMaxDepth) return std::unexpected(tt_unsupported("expression nests deeper than the parser supports"));
  // The whole expression is tried as a rational function first. This is the only way a sum is
  // accepted: a sum with a gamma or exponential part in it reaches the default case below and is
  // refused.
  if (auto r = index_ratfn_from_expr(pool, e, n, xs, m, 0)) {
    MdTerm t = identity(m);
    t.rational = std::move(*r);
    return t;
  }
  switch (pool.kind(e)) {
    case NodeKind::Mul: {
      // Factors are combined part by part: 2**k * 3**k gives z = 6. Gamma factors are appended
      // without merging equal arguments, since shift_ratio multiplies their contributions anyway.
      MdTerm acc = identity(m);
      for (ExprId c : pool.args(e)) {
        auto t = from_expr(pool, c, n, xs, m, depth + 1);
        if (!t) return t;
        acc.rational = TelRatFn::mul(acc.rational, t->rational);
        for (std::size_t i = 0; i < m; ++i) acc.z[i] = acc.z[i] * t->z[i];
        acc.w = acc.w * t->w;
        for (MdGammaFactor& g : t->gamma_factors) acc.gamma_factors.push_back(std::move(g));
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e), base = pool.pow_base(e);
      // The full 32-bit range is read here so that a literal exponent such as 100 gets the range
      // message from pow instead of being taken for a symbolic exponent.
      if (auto k = tt_small_integer(pool, ex, INT32_MIN, INT32_MAX)) {
        auto t = from_expr(pool, base, n, xs, m, depth + 1);
        if (!t) return t;
        auto p = pow(*t, static_cast<std::int32_t>(*k));
        if (!p)
          return std::unexpected(tt_unsupported(
              fmt::format("exponent {} is outside the supported range (|e| <= {})", *k, kHoloMaxReadExponent)));
        return std::move(*p);
      }
      auto v = rational_constant_value(pool, base, 0);
      if (!v)
        return std::unexpected(tt_unsupported(
            fmt::format("power with symbolic exponent needs a rational base, got {}", fmt_expr(pool, base))));
      // A zero base would make z or w zero, and a shift quotient with a negative step would have
      // to invert it.
      if (v->sign() == 0) return std::unexpected(tt_unsupported("0 raised to a symbolic power"));
      // The power is split along its affine exponent: the constant part goes to the rational
      // factor, the coefficient of n to w and the others to z. For 2**(3*n - k + 1) this gives
      // rational = 2, w = 8 and z = {1/2}.
      auto f = MdAffineForm::from_expr(pool, ex, n, xs, m);
      if (!f)
        return std::unexpected(
            tt_unsupported(fmt::format("exponent {} is not integer-affine in the bound indices", fmt_expr(pool, ex))));
      // A fractional constant could leave a root such as 2**(1/2), which has no place in a
      // rational factor.
      if (!f->c.is_integer())
        return std::unexpected(tt_unsupported("constant part of an exponential exponent must be an integer"));
      if (!f->c.numerator().fits_i64()) return std::unexpected(tt_limit("exponent too large"));
      MdTerm out = identity(m);
      for (std::size_t t = 1; t <= m; ++t) {
        auto z = rational_pow_checked(*v, f->coeffs[t]);
        if (!z) return std::unexpected(tt_from_refusal(z.error()));
        out.z[t - 1] = std::move(*z);
      }
      auto rc = rational_pow_checked(*v, f->c.numerator().to_i64());
      if (!rc) return std::unexpected(tt_from_refusal(rc.error()));
      out.rational = TelRatFn::from_constant(*rc, m + 1);
      auto w = rational_pow_checked(*v, f->coeffs[0]);
      if (!w) return std::unexpected(tt_from_refusal(w.error()));
      out.w = std::move(*w);
      return out;
    }
    case NodeKind::Func:
      return from_function(pool, pool.func_name(e), pool.args(e), n, xs, m);
    default:
      return std::unexpected(
          tt_unsupported(fmt::format("unsupported node {} in {}", fmt_node_debug(pool, e), fmt_expr(pool, e))));
  }
}

// The quotient is the product of three parts: that of the rational factor, the base of v raised to
// s, and one finite product per gamma factor. For binomial(n, k) with v = 1 and s = 1, Γ(k+1)^-1
// gives 1/(k+1) and Γ(n-k+1)^-1 gives n-k, so the result equals (n-k)/(k+1).
std::expected<TelRatFn, Telescoping2dError> MdTerm::shift_ratio(const MdTerm& t, std::size_t v, std::int64_t s) {
  const std::size_t nv = t.m + 1;
  if (s == 0) return TelRatFn::one(nv);
  const TelRatFn& r = t.rational;
  // A zero numerator would end up in the denominator of the quotient below.
  if (r.num.is_zero()) return std::unexpected(tt_unsupported("term vanishes identically"));
  // R(v + s)/R = (R_num(v+s)·R_den) / (R_den(v+s)·R_num).
  TelRatFn ratio{TelPoly::mul(TelPoly::shift(r.num, v, s), r.den), TelPoly::mul(TelPoly::shift(r.den, v, s), r.num)};
  // Moving v by s multiplies its exponential by base**s: with w = 8 and s = 2 that is 64. The sign
  // of s needs no case of its own, because the power is a rational and scales the numerator.
  auto b = rational_pow_checked(v == 0 ? t.w : t.z[v - 1], s);
  if (!b) return std::unexpected(tt_from_refusal(b.error()));
  ratio.num = TelPoly::scale(ratio.num, *b);
  for (const MdGammaFactor& g : t.gamma_factors) {
    // The gamma argument is rebuilt as a polynomial l, in which the products below are written.
    TelPoly l = TelPoly::constant(g.c, nv);
    for (std::size_t j = 0; j < nv && j < g.coeffs.size(); ++j)
      if (g.coeffs[j] != 0) l = TelPoly::add(l, TelPoly::scale(TelPoly::var(j, nv), BigRat::from_i64(g.coeffs[j])));
    std::int64_t d;
    // d is how far the gamma argument moves. At 0 the factor cancels from the quotient. Otherwise
    // |d| is the number of linear factors multiplied below, which is why it is limited.
    if (__builtin_mul_overflow(g.coeffs[v], s, &d)) return std::unexpected(tt_limit("gamma shift overflow"));
    if (d == 0) continue;
    if (d > kHoloMaxGammaShift || d < -kHoloMaxGammaShift)
      return std::unexpected(tt_limit(fmt::format("gamma argument shift {} exceeds the supported limit of 512", d)));
    TelPoly prod = TelPoly::constant(BigRat::from_i64(1), nv);
    // Γ(l+d)/Γ(l) is l·(l+1)·…·(l+d-1) for positive d and 1/((l-1)·…·(l-|d|)) for negative d. So d
    // = 2 gives l·(l+1), and d = -2 gives 1/((l-1)·(l-2)); hence the different loop starts.
    if (d > 0) {
      for (std::int64_t i = 0; i < d; ++i) prod = TelPoly::mul(prod, TelPoly::add(l, TelPoly::constant(BigRat::from_i64(i), nv)));
    } else {
      for (std::int64_t i = 1; i <= -d; ++i) prod = TelPoly::mul(prod, TelPoly::sub(l, TelPoly::constant(BigRat::from_i64(i), nv)));
    }
    TelRatFn q = d > 0 ? TelRatFn{prod, TelPoly::constant(BigRat::from_i64(1), nv)}
                       : TelRatFn{TelPoly::constant(BigRat::from_i64(1), nv), prod};
    auto qe = tt_checked_pow(q, g.e);
    if (!qe) {
      // A parked budget error is looked for first, so that a stop is not reported as a property of
      // the term. It is taken from the slot, and telescoping_budget_stop parks it again for the
      // caller.
      if (auto parked = take_pending_budget_error()) return std::unexpected(telescoping_budget_stop(*parked));
      return std::unexpected(tt_unsupported("term vanishes identically"));
    }
    ratio = TelRatFn::mul(ratio, *qe);
  }
  return ratio;
}

}  // namespace talvoro
