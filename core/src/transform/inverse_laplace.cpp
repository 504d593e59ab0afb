// The inverse Laplace transform by delays, constant factors and partial fractions.
#include <string>
#include <utility>

#include <gmp.h>
#include <flint/fmpz.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/apart_param.hpp"
#include "poly/partial_fractions.hpp"
#include "series/constant_zero.hpp"
#include "transform/building_blocks.hpp"
#include "transform/laplace.hpp"
#include "transform/side_conditions.hpp"

namespace talvoro {

namespace {

using InverseLaplaceResult = std::expected<ExprId, LaplaceTransformError>;

InverseLaplaceResult inverse_laplace_fail(std::string m) {
  return std::unexpected(LaplaceTransformError::cannot_invert(std::move(m)));
}
InverseLaplaceResult inverse_laplace_stopped() { return inverse_laplace_fail(std::string(kTransformStoppedMessage)); }

// The failure of a decomposition: a budget stop is parked, everything else quoted.
InverseLaplaceResult inverse_laplace_apart_failure(const ApartError& e) {
  if (e.kind() == ApartError::Kind::Budget) {
    // A stop that is already parked is kept, so the first cause remains the one reported.
    if (!transform_stop_parked()) pending_budget_error_slot() = *e.budget_error();
    return inverse_laplace_stopped();
  }
  return inverse_laplace_fail("apart failed: " + e.message());
}

// √v for a non-negative exact integer that is a perfect square.
std::optional<BigInt> inverse_laplace_isqrt(const BigInt& v) {
  if (v.sign() < 0) return std::nullopt;
  const FlintInt f = integer_to_fmpz(v);
  // The square test must come first because fmpz_sqrt rounds down: for 8 it would yield 2.
  if (fmpz_is_square(f.get()) == 0) return std::nullopt;
  FlintInt r;
  fmpz_sqrt(r.get(), f.get());
  return fmpz_to_integer(r.get());
}

// The arguments of one call, shared by its recursive steps. inverse_laplace_rec peels off delays
// and constant factors and splits the rest into partial fractions; inverse_laplace_term inverts
// one fraction and passes degree 2 denominators to quadratic_pole. All steps add hypotheses to the
// same sc, which the caller owns and which must outlive this object.
struct InverseLaplaceCall {
  const ExprPool& pool;
  ExprId s;
  ExprId t;
  SideConditions& sc;

  InverseLaplaceResult inverse_laplace_rec(ExprId big_f);
  InverseLaplaceResult inverse_laplace_term(ExprId term);
  InverseLaplaceResult quadratic_pole(ExprId r, ExprId q, std::uint64_t n);

  ExprId half() const { return rational_to_expr(pool, BigRat::from_i64(1, 2)); }
};

InverseLaplaceResult InverseLaplaceCall::inverse_laplace_rec(ExprId big_f) {
  if (!transform_checkpoint()) return inverse_laplace_stopped();
  // The public entry skips its variable check when s = t, so this is where that case gets its own
  // error.
  if (s == t) return std::unexpected(LaplaceTransformError::same_variable());

  // A delay e^{−as}: θ(t − a)·g(t − a).
  const IdList factors = factor_list(pool, big_f);
  // Delays are removed before partial fractions, which need a rational function. One exponential
  // is taken per level and the recursion finds the next: with e^{−s} and e^{−2s} as separate
  // factors, the inner θ(t − 2) becomes θ(t − 3) under the outer shift.
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const auto u = func1_arg(pool, factors[i], "exp");
    if (!u) continue;
    const auto kc = affine_in(pool, *u, s);
    // Only exp(k·s) with k ≠ 0 counts as a delay; an exponential with a constant part in its
    // exponent is left in the product.
    if (!kc || !is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0)) continue;
    const ExprId a = simplified(pool, neg_expr(pool, kc->k));
    // With k = −a, a positive a is a delay and a negative one an advance. The check is given sc as
    // well, because the sign of a symbolic a may be open.
    if (check_unilateral_shift(pool, a, sc))
      return inverse_laplace_fail(std::string(kUnilateralRefutedPrefix) + "advance factor e^{" +
                                  transform_text(pool, simplified(pool, neg_expr(pool, a))) +
                                  "·s} — the unilateral inverse needs a delay, not an advance, and no causal f has this "
                                  "transform");
    auto g = inverse_laplace_rec(product_without(pool, factors, i));
    if (!g) return g;
    const ExprId shifted_t = simplified(pool, add(pool, {t, neg_expr(pool, a)}));
    // The shift applies to the whole inner result: e^{−2s}/s² has g = t and becomes θ(t − 2)·(t −
    // 2).
    const auto moved = subs_one(pool, *g, t, shifted_t);
    if (!moved) return inverse_laplace_stopped();
    return simplified(pool, mul(pool, {func1(pool, "heaviside", shifted_t), *moved}));
  }

  // Constant factors.
  if (pool.kind(big_f) == NodeKind::Mul) {
    IdList k, d;
    for (ExprId f : pool.args(big_f)) (occurs_in(pool, f, s) ? d : k).push_back(f);
    // Both groups must be non-empty. The recursion then always receives fewer factors, while a
    // product whose factors all contain s falls through to partial fractions instead of recursing
    // on itself.
    if (!k.empty() && !d.empty()) {
      auto g = inverse_laplace_rec(product_of(pool, std::move(d)));
      if (!g) return g;
      return simplified(pool, mul(pool, {product_of(pool, std::move(k)), *g}));
    }
  }

  // Partial fractions, over Q or else over Q(parameters) with the decomposition's hypotheses.
  ExprId decomposition = 0;
  auto over_q = apart(pool, big_f, s);
  if (over_q) {
    decomposition = *over_q;
  } else if (over_q.error().kind() == ApartError::Kind::NotRationalFunction) {
    auto param = apart_parametric(pool, big_f, s);
    if (!param) return inverse_laplace_apart_failure(param.error());
    // The parametric decomposition holds only where these expressions are non-zero, so they become
    // hypotheses of the result.
    for (const ApartSideCondition& c : param->side_conditions)
      push_side_condition(pool, sc, Fact{FactKind::NonZero, Domain::Real, c.expr});
    decomposition = param->value;
  } else {
    return inverse_laplace_apart_failure(over_q.error());
  }

  IdList parts;
  // Linearity lets the fractions be inverted one by one; a single fraction without a rule fails
  // the whole call.
  for (ExprId term : term_list(pool, decomposition)) {
    auto r = inverse_laplace_term(term);
    if (!r) return r;
    parts.push_back(*r);
  }
  return simplified(pool, sum_of(pool, std::move(parts)));
}

// Reads the term as Q/Rⁿ: negative integer powers whose base contains s supply R and n, and the
// remaining factors are multiplied into Q. Two different bases are refused, since each rule below
// handles a single pole factor.
InverseLaplaceResult InverseLaplaceCall::inverse_laplace_term(ExprId term) {
  if (!transform_checkpoint()) return inverse_laplace_stopped();
  std::optional<ExprId> r;
  std::uint64_t n = 0;
  IdList numerator;
  for (ExprId f : factor_list(pool, term)) {
    const bool pole = pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
                      pool.integer(pool.pow_exp(f)).sign() < 0 && occurs_in(pool, pool.pow_base(f), s);
    if (!pole) {
      numerator.push_back(f);
      continue;
    }
    const IntRef e = pool.integer(pool.pow_exp(f));
    // The order must fit one machine word; the same base twice adds the orders.
    if (!e.fits_i64() || (r && *r != pool.pow_base(f))) return inverse_laplace_fail(transform_text(pool, term));
    // Adding 1 before negating keeps the smallest 64-bit exponent from overflowing. For e = −3
    // this is −(−2) + 1 = 3.
    const auto order = static_cast<std::uint64_t>(-(e.to_i64() + 1)) + 1;
    if (r && __builtin_add_overflow(n, order, &n)) return inverse_laplace_fail(transform_text(pool, term));
    if (!r) n = order;
    r = pool.pow_base(f);
  }
  const ExprId q = product_of(pool, std::move(numerator));
  if (!r)
    return inverse_laplace_fail("polynomial part " + transform_text(pool, term) +
                                " (δ / derivatives of δ — improper rational)");

  std::uint64_t degree = 0;  // 0: no degree
  if (*r == s) {
    degree = 1;
  } else if (pool.kind(*r) == NodeKind::Mul || pool.kind(*r) == NodeKind::Pow) {
    degree = degree_in(pool, *r, s).value_or(0);
  } else if (pool.kind(*r) == NodeKind::Add) {
    // The degree of a sum is the largest among its terms, so s² + 3·s + 2 has degree 2. One
    // unreadable term resets it to 0, otherwise the degree found so far would wrongly stand for
    // the whole sum.
    for (ExprId a : pool.args(*r)) {
      const auto d = degree_in(pool, a, s);
      if (!d) {
        degree = 0;
        break;
      }
      degree = std::max(degree, *d);
    }
  }
  // R contains s, so a degree 0 is no degree at all.
  if (degree != 1 && degree != 2)
    return inverse_laplace_fail("denominator factor of degree > 2: " + transform_text(pool, *r));
  if (degree == 2) return quadratic_pole(*r, q, n);

  // L⁻¹{Q/(s − a)ⁿ} = Q·tⁿ⁻¹·e^{at}/(n − 1)!
  if (occurs_in(pool, q, s)) return inverse_laplace_fail("linear-pole numerator depends on s: " + transform_text(pool, q));
  const auto kc = affine_in(pool, *r, s);
  if (!kc) return inverse_laplace_fail(transform_text(pool, *r));
  // The formula has no factor 1/kⁿ, so the coefficient of s must be the literal 1.
  if (!is_int_literal(pool, kc->k, 1)) return inverse_laplace_fail("non-monic linear denominator");
  // R = s + c has its pole at a = −c. For 1/(s + 2)³ this gives a = −2, n = 3 and the result
  // t²·e^{−2t}/2.
  const ExprId a = simplified(pool, neg_expr(pool, kc->c));
  IdList out{q, func1(pool, "exp", mul(pool, {a, t}))};
  // For n = 1 both tⁿ⁻¹ and (n − 1)! are 1 and are left out.
  if (n > 1) {
    const auto fact = factorial_expr(pool, n - 1);
    if (!fact) return inverse_laplace_stopped();
    out.push_back(pow(pool, t, integer_to_expr(pool, BigInt::from_u64(n - 1))));
    out.push_back(recip_expr(pool, *fact));
  }
  return mul(pool, std::move(out));
}

// Inverts Q/Rⁿ for R = s² + p·s + q₀ and Q at most linear in s, by shifting to the centre α of the
// poles. Closed forms are present for n = 1 and n = 2 only.
InverseLaplaceResult InverseLaplaceCall::quadratic_pole(ExprId r, ExprId q, std::uint64_t n) {
  if (n > 2) return inverse_laplace_fail("repeated irreducible quadratic pole (n ≥ 3) not in table");
  // R = a₂·s² + p·s + q₀, term by term.
  IdList q0, p_parts, a2_parts;
  for (ExprId term : term_list(pool, r)) {
    const auto d = degree_in(pool, term, s);
    if (d && *d == 0) {
      q0.push_back(term);
      continue;
    }
    std::optional<ExprId> c;
    if (d && (*d == 1 || *d == 2)) c = coeff_of_power(pool, term, s, *d);
    // A term must show its power of s as one operand. A term of degree 2 written as s·s has no s²
    // to strip and is refused, as is one of higher or unknown degree.
    if (!c) return inverse_laplace_fail(transform_text(pool, r));
    (*d == 1 ? p_parts : a2_parts).push_back(*c);
  }
  const ExprId p = sum_of(pool, std::move(p_parts));
  const ExprId a2 = sum_of(pool, std::move(a2_parts));
  if (!is_int_literal(pool, a2, 1)) return inverse_laplace_fail("non-monic quadratic denominator");
  const ExprId qc = sum_of(pool, std::move(q0));

  // Poles α ± iω: α = −p/2, ω² = q − p²/4.
  const ExprId alpha = simplified(pool, mul(pool, {neg_expr(pool, p), half()}));
  ExprId omega2 = simplified(
      pool, add(pool, {qc, neg_expr(pool, mul(pool, {pow(pool, p, int_expr(pool, 2)),
                                                     rational_to_expr(pool, BigRat::from_i64(1, 4))}))}));
  bool hyperbolic = false;
  // The sign of ω² selects the functions. For s² + 2·s − 3, ω² = −3 − 1 = −4; the poles are real,
  // ω² is replaced by 4, and sinh and cosh take the place of sin and cos. Zero is refused because
  // the formulas divide by ω.
  if (auto v = rational_literal(pool, omega2)) {
    if (v->sign() == 0) return inverse_laplace_fail("degenerate quadratic pole (ω² = 0)");
    if (v->sign() < 0) {
      hyperbolic = true;
      omega2 = simplified(pool, neg_expr(pool, omega2));
    }
  } else if (is_provably_negative(pool, omega2)) {
    hyperbolic = true;
    omega2 = simplified(pool, neg_expr(pool, omega2));
  } else if (!fact_holds(pool, Fact{FactKind::Positive, Domain::Real, omega2})) {
    // With the sign undecided the trigonometric form is chosen, and it is valid only under the
    // hypotheses recorded here.
    push_nonzero(pool, sc, omega2);
    push_positive(pool, sc, omega2);
  }
  const auto root = exact_sqrt(pool, omega2);
  const ExprId omega = root ? *root : simplified(pool, pow(pool, omega2, half()));

  const auto kc = affine_in(pool, q, s);
  if (!kc) return inverse_laplace_fail(transform_text(pool, q));
  const ExprId k1 = kc->k;
  // The numerator is rewritten around the centre, k₁·s + c = k₁·(s − α) + β with β = k₁·α + c. For
  // (s + 5)/(s² + 4·s + 13), β = −2 + 5 = 3 and β/ω = 1, giving e^{−2t}·(cos 3t + sin 3t).
  const ExprId beta = add(pool, {mul(pool, {k1, alpha}), kc->c});
  const ExprId wt = mul(pool, {omega, t});
  const ExprId e = func1(pool, "exp", mul(pool, {alpha, t}));
  const ExprId sn = func1(pool, hyperbolic ? "sinh" : "sin", wt);
  const ExprId cs = func1(pool, hyperbolic ? "cosh" : "cos", wt);
  const ExprId two = int_expr(pool, 2);
  if (n == 1) return mul(pool, {e, add(pool, {mul(pool, {k1, cs}), mul(pool, {beta, recip_expr(pool, omega), sn})})});
  // For n = 2 the part k₁·(s − α) gives k₁·t·sin(ωt)/(2ω), and the constant β gives β·(sin ωt −
  // ωt·cos ωt)/(2ω³). So 1/(s² + 1)² becomes (sin t − t·cos t)/2.
  const ExprId first = mul(pool, {k1, t, recip_expr(pool, mul(pool, {two, omega})), sn});
  const ExprId cube = recip_expr(pool, mul(pool, {two, mul(pool, {omega, omega, omega})}));
  const ExprId wtc = mul(pool, {omega, t, cs});
  // The hyperbolic case swaps the two signs, ωt·cosh ωt − sinh ωt.
  const ExprId bracket = hyperbolic ? add(pool, {wtc, neg_expr(pool, sn)}) : add(pool, {sn, neg_expr(pool, wtc)});
  return mul(pool, {e, add(pool, {first, mul(pool, {beta, cube, bracket})})});
}

}  // namespace

// The degree is read off the structure without expanding. A sum containing s, or a power of
// anything but s itself, has none, so callers split sums into terms first.
std::optional<std::uint64_t> degree_in(const ExprPool& pool, ExprId e, ExprId s) {
  if (e == s) return 1;
  if (!occurs_in(pool, e, s)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow:
      if (pool.pow_base(e) != s) return std::nullopt;
      return small_nonneg_int(pool, pool.pow_exp(e));
    case NodeKind::Mul: {
      std::uint64_t sum = 0;
      for (ExprId f : pool.args(e)) {
        const auto d = degree_in(pool, f, s);
        if (!d || __builtin_add_overflow(sum, *d, &sum)) return std::nullopt;
      }
      return sum;
    }
    default: return std::nullopt;
  }
}

// Strips the first operand equal to sᵏ and returns the product of the others. That is the true
// coefficient only if the term has degree k, which quadratic_pole checks beforehand with
// degree_in.
std::optional<ExprId> coeff_of_power(const ExprPool& pool, ExprId term, ExprId s, std::uint64_t k) {
  const auto is_key = [&](ExprId f) {
    if (k == 1 && f == s) return true;
    if (pool.kind(f) != NodeKind::Pow || pool.pow_base(f) != s) return false;
    const auto e = small_nonneg_int(pool, pool.pow_exp(f));
    return e && *e == k;
  };
  if (is_key(term)) return int_expr(pool, 1);
  if (pool.kind(term) != NodeKind::Mul) return std::nullopt;
  const auto ops = pool.args(term);
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (is_key(ops[i])) return product_without(pool, ops, i);
  return std::nullopt;
}

// Returns an expression whose square is e, not necessarily the non-negative root: a² gives a.
// quadratic_pole can use either sign, because its formulas do not change when ω is replaced by −ω.
std::optional<ExprId> exact_sqrt(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: {
      const BigRat v = *rational_literal(pool, e);
      // Numerator and denominator are tested separately: 4/9 gives 2/3, while 8 or a negative
      // number gives nothing.
      const auto num = inverse_laplace_isqrt(v.numerator());
      const auto den = inverse_laplace_isqrt(v.denominator());
      if (!num || !den) return std::nullopt;
      return rational_to_expr(pool, BigRat(*num, *den));
    }
    case NodeKind::Mul: {
      IdList roots;
      // Each factor needs a root of its own; factors that are squares only when multiplied
      // together are not combined.
      for (ExprId f : pool.args(e)) {
        const auto r = exact_sqrt(pool, f);
        if (!r) return std::nullopt;
        roots.push_back(*r);
      }
      return product_of(pool, std::move(roots));
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(ex);
      if (k.sign() <= 0) return std::nullopt;
      BigInt kk = k.to_bigint();
      if (mpz_even_p(kk.get()) == 0) return std::nullopt;
      // The exponent is positive and even here, so the shift halves it exactly: 6 becomes 3, and 2
      // becomes 1, which returns the bare base.
      mpz_fdiv_q_2exp(kk.get(), kk.get(), 1);
      if (kk == BigInt(1)) return pool.pow_base(e);
      return pow(pool, pool.pow_base(e), integer_to_expr(pool, std::move(kk)));
    }
    default: return std::nullopt;
  }
}

std::expected<ExprId, LaplaceTransformError> inverse_laplace_transform(const ExprPool& pool, ExprId big_f, ExprId s,
                                                                       ExprId t) {
  // The register and the parked error are cleared before anything can fail, so a failed call does
  // not show hypotheses or a stop left by an earlier one.
  record_transform_side_conditions({});
  pending_budget_error_slot().reset();
  if (s != t) {
    if (auto refusal = transform_variable_refusal(pool, s, "frequency"))
      return std::unexpected(LaplaceTransformError::cannot_invert(std::move(*refusal)));
  }
  // The closed constants of F are the numbers they are: 1/((s − e^(iπ) − 2)(s + 1)) is inverted as
  // 1/((s − 1)(s + 1)), whose partial fractions are over Q.
  big_f = constants_as_numbers(pool, big_f);
  if (!transform_checkpoint()) return inverse_laplace_stopped();
  SideConditions sc;
  InverseLaplaceCall call{pool, s, t, sc};
  auto r = call.inverse_laplace_rec(big_f);
  if (!r) return r;
  // Polled once more before the hypotheses are published; like any other failure, a stop here
  // leaves the register empty.
  if (!transform_checkpoint()) return inverse_laplace_stopped();
  record_transform_side_conditions(sc.take());
  return *r;
}

}  // namespace talvoro
