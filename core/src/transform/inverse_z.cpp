// The inverse Z transform: the sin/cos shortcut, then partial fractions of X/z and the term
// table.
#include <string>
#include <utility>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/apart_param.hpp"
#include "poly/partial_fractions.hpp"
#include "series/constant_zero.hpp"
#include "transform/building_blocks.hpp"
#include "transform/side_conditions.hpp"
#include "transform/ztransform.hpp"

namespace talvoro {

namespace {

using InverseZResult = std::expected<ExprId, ZTransformError>;

// Each refusal in this file except the same-variable one becomes a cannot_invert error carrying
// this text, so the wording is all a caller has to tell one cause from another.
InverseZResult inverse_z_fail(std::string m) { return std::unexpected(ZTransformError::cannot_invert(std::move(m))); }
InverseZResult inverse_z_stopped() { return inverse_z_fail(std::string(kTransformStoppedMessage)); }

// A budget failure inside partial fractions is reported as a stop, not as an algebraic failure.
// Its error goes into the pending slot only when no stop is parked yet, so an earlier stop is not
// overwritten.
InverseZResult inverse_z_apart_failure(const ApartError& e) {
  if (e.kind() == ApartError::Kind::Budget) {
    if (!transform_stop_parked()) pending_budget_error_slot() = *e.budget_error();
    return inverse_z_stopped();
  }
  return inverse_z_fail("apart failed: " + e.message());
}

// State shared by the steps of one inversion. The side conditions are held by reference, so those
// pushed while inverting different terms gather in the caller's one list, which must outlive this
// object.
struct InverseZCall {
  const ExprPool& pool;
  ExprId z;
  ExprId n;
  SideConditions& sc;

  std::optional<ExprId> sin_cos_shortcut(ExprId big_x);
  InverseZResult inverse_z_core(ExprId big_x);
  InverseZResult invert_term(ExprId t);
  InverseZResult conjugate_pair(ExprId d, ExprId big_n, std::uint64_t k);
  InverseZResult linear_pole(ExprId d, ExprId big_n, std::uint64_t k);

  ExprId half() const { return rational_to_expr(pool, BigRat::from_i64(1, 2)); }
  // m·g, m left out when it is the Integer 1.
  ExprId scaled(ExprId m, ExprId g) const { return is_int_literal(pool, m, 1) ? g : mul(pool, {m, g}); }
};

// The exact transforms of sin(ωn) and cos(ωn): N/(z² − 2z·cos ω + 1).
std::optional<ExprId> InverseZCall::sin_cos_shortcut(ExprId big_x) {
  const ExprId minus_one = int_expr(pool, -1);
  // Expressions are compared by id, here and below, so a match needs the same pooled expression
  // and not just an equal value.
  const auto is_recip = [&](ExprId e) { return pool.kind(e) == NodeKind::Pow && pool.pow_exp(e) == minus_one; };
  ExprId d = 0, big_n = 0;
  if (pool.kind(big_x) == NodeKind::Mul) {
    const auto ops = pool.args(big_x);
    std::size_t at = ops.size(), count = 0;
    for (std::size_t i = 0; i < ops.size(); ++i)
      if (is_recip(ops[i])) {
        ++count;
        at = i;
      }
    // Exactly one reciprocal is accepted. With two or more the denominator is already split into
    // factors, and the quadratic test below would see only one of them.
    if (count != 1) return std::nullopt;
    d = pool.pow_base(ops[at]);
    big_n = product_without(pool, ops, at);
  } else if (is_recip(big_x)) {
    d = pool.pow_base(big_x);
    big_n = int_expr(pool, 1);
  } else {
    return std::nullopt;
  }
  const auto pq = monic_quadratic_in(pool, d, z);
  // The constant term must be 1 because the poles e^{±iω} have product 1. Damped poles with
  // another constant term go to conjugate_pair instead.
  if (!pq || !is_int_literal(pool, pq->second, 1)) return std::nullopt;
  // Reads ω from p = −2·cos ω, so −p/2 must simplify to a literal cos call. For z² − 2z·cos 3 + 1
  // this gives ω = 3, while z² − z + 1 gives 1/2, has no cos to read and leaves the shortcut.
  const auto omega = func1_arg(pool, simplified(pool, mul(pool, {neg_expr(pool, pq->first), half()})), "cos");
  if (!omega) return std::nullopt;
  const ExprId wn = mul(pool, {*omega, n});
  const ExprId cos_w = func1(pool, "cos", *omega);
  // The numerator m·z·sin ω gives m·sin ωn; the next test takes m·z·(z − cos ω) to m·cos ωn.
  if (auto m = match_factors(pool, big_n, z, func1(pool, "sin", *omega), z)) return scaled(*m, func1(pool, "sin", wn));
  if (auto m = match_factors(pool, big_n, z, simplified(pool, add(pool, {z, neg_expr(pool, cos_w)})), z))
    return scaled(*m, func1(pool, "cos", wn));
  // The cosine numerator may also arrive expanded as P·z² + Q·z, which matches when Q = −P·cos ω.
  // For example, 2z² − 2z·cos 3 has P = 2 and gives 2·cos 3n.
  if (auto pq2 = quadratic_numerator(pool, big_n, z)) {
    if (simplified(pool, neg_expr(pool, mul(pool, {pq2->first, cos_w}))) == simplified(pool, pq2->second))
      return scaled(pq2->first, func1(pool, "cos", wn));
  }
  // An empty result means only that the shortcut does not apply; the caller then goes on to
  // partial fractions.
  return std::nullopt;
}

InverseZResult InverseZCall::inverse_z_core(ExprId big_x) {
  if (n == z) return std::unexpected(ZTransformError::same_variable());
  if (auto refusal = transform_variable_refusal(pool, z, "frequency")) return inverse_z_fail(std::move(*refusal));
  if (!transform_checkpoint()) return inverse_z_stopped();
  if (auto r = sin_cos_shortcut(big_x)) return *r;

  // Table entries carry a z in the numerator, so X/z is decomposed and each term is multiplied by
  // z again below. For X = z/((z − 1)(z − 2)), X/z = 1/(z − 2) − 1/(z − 1), and the terms z/(z −
  // 2) and −z/(z − 1) give 2ⁿ − 1.
  const ExprId y = simplified(pool, mul(pool, {big_x, recip_expr(pool, z)}));
  ExprId decomposition = 0;
  auto over_q = apart(pool, y, z);
  // The parametric decomposition is tried only when the plain one reports that its input is not a
  // rational function. Other failures, budget stops among them, end the call here.
  if (over_q) {
    decomposition = *over_q;
  } else if (over_q.error().kind() == ApartError::Kind::NotRationalFunction) {
    auto param = apart_parametric(pool, y, z);
    if (!param) return inverse_z_apart_failure(param.error());
    // The parametric result holds only where these expressions are nonzero, so they have to travel
    // with the answer.
    for (const ApartSideCondition& c : param->side_conditions)
      push_side_condition(pool, sc, Fact{FactKind::NonZero, Domain::Real, c.expr});
    decomposition = param->value;
  } else {
    return inverse_z_apart_failure(over_q.error());
  }

  IdList parts;
  // One term that cannot be inverted fails the whole transform; a partial sum is never returned.
  for (ExprId t : term_list(pool, decomposition)) {
    if (!transform_checkpoint()) return inverse_z_stopped();
    auto r = invert_term(simplified(pool, mul(pool, {t, z})));
    if (!r) return r;
    parts.push_back(*r);
  }
  return simplified(pool, sum_of(pool, std::move(parts)));
}

// Splits a term into one pole base d with total order k and a numerator of all other factors, then
// picks the table entry by the degree of d.
InverseZResult InverseZCall::invert_term(ExprId t) {
  std::optional<ExprId> d;
  std::uint64_t k = 0;
  IdList numerator;
  for (ExprId f : factor_list(pool, t)) {
    // Only a negative integer power whose base contains z counts as a pole. Something like z^(1/2)
    // lands in the numerator, where the table entries decide whether they accept it.
    const bool pole = pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
                      pool.integer(pool.pow_exp(f)).sign() < 0 && occurs_in(pool, pool.pow_base(f), z);
    if (!pole) {
      numerator.push_back(f);
      continue;
    }
    const IntRef e = pool.integer(pool.pow_exp(f));
    // Two different pole bases in one term are refused, since the table knows a single pole per
    // term.
    if (!e.fits_i64() || (d && *d != pool.pow_base(f))) return inverse_z_fail(transform_text(pool, t));
    // Negates e without overflow: for e = −3 this is 2 + 1 = 3, and for the smallest int64 value,
    // whose negation does not fit, the last addition is done unsigned and yields 2⁶³.
    const auto order = static_cast<std::uint64_t>(-(e.to_i64() + 1)) + 1;
    // A base that occurs in several factors adds up its orders.
    if (d && __builtin_add_overflow(k, order, &k)) return inverse_z_fail(transform_text(pool, t));
    if (!d) k = order;
    d = pool.pow_base(f);
  }
  // Without a pole the term is constant in z. X = 5 ends here: X/z = 5/z, and multiplying by z
  // again leaves 5.
  if (!d)
    return inverse_z_fail("constant term " + transform_text(pool, t) +
                          " (Kronecker delta δ[n] — no discrete-impulse primitive)");
  const ExprId big_n = product_of(pool, std::move(numerator));
  const auto deg = z_degree(pool, *d, z);
  // Any other degree, and a degree that cannot be determined, goes to linear_pole, which produces
  // the matching error.
  if (deg && *deg == 2) return conjugate_pair(*d, big_n, k);
  return linear_pole(*d, big_n, k);
}

// (P·z² + Q·z)/(z² + p·z + q) with poles r·e^{±iω}: rⁿ·(P·cos ωn + B·sin ωn).
InverseZResult InverseZCall::conjugate_pair(ExprId d, ExprId big_n, std::uint64_t k) {
  if (k != 1)
    return inverse_z_fail("repeated complex-conjugate pole of order " + std::to_string(k) +
                          " (only k = 1 is tabulated)");
  const auto pq = monic_quadratic_in(pool, d, z);
  if (!pq) return inverse_z_fail("non-monic / non-quadratic denominator: " + transform_text(pool, d));
  const auto [p, q] = *pq;
  const ExprId disc = simplified(
      pool, add(pool, {pow(pool, p, int_expr(pool, 2)), neg_expr(pool, mul(pool, {int_expr(pool, 4), q}))}));
  // The sign of the discriminant decides whether the poles are complex, so it must be a rational
  // number; a parameter left in it is refused.
  const auto dv = rational_literal(pool, disc);
  if (!dv) return inverse_z_fail("quadratic denominator with non-literal discriminant: " + transform_text(pool, d));
  // From here on the discriminant is negative. For real p and q that means p² < 4q, so q > 0, r is
  // positive, |u| < 1, and the divisions by r and s below are by nonzero values.
  if (dv->sign() >= 0)
    return inverse_z_fail("real-root quadratic denominator (discriminant ≥ 0): " + transform_text(pool, d));
  const auto num = quadratic_numerator(pool, big_n, z);
  if (!num)
    return inverse_z_fail("complex-pole numerator not of the form P·z² + Q·z: " + transform_text(pool, big_n));
  const auto [pp, qq] = *num;
  // With r = √q, u = −p/(2r) is cos ω and s = √(1 − u²) is sin ω. For z/(z² − 2z + 2): p = −2, q =
  // 2, r = √2, u = s = 1/√2 and ω = π/4; P = 0 and Q = 1 make B = 1, so the result is
  // (√2)ⁿ·sin(πn/4).
  const ExprId r = simplified(pool, pow(pool, q, half()));
  const ExprId u = simplified(pool, mul(pool, {neg_expr(pool, p), recip_expr(pool, mul(pool, {int_expr(pool, 2), r}))}));
  const ExprId s = simplified(
      pool, pow(pool, add(pool, {int_expr(pool, 1), neg_expr(pool, pow(pool, u, int_expr(pool, 2)))}), half()));
  const ExprId wn = simplified(pool, mul(pool, {func1(pool, "acos", u), n}));
  // B is what remains after the cosine part P·(z² − r·u·z) is taken out of the numerator: (Q +
  // P·r·u)·z, divided by the r·s·z of the sine entry.
  const ExprId b = simplified(
      pool, mul(pool, {add(pool, {qq, mul(pool, {pp, r, u})}), recip_expr(pool, mul(pool, {r, s}))}));
  return simplified(pool, mul(pool, {pow(pool, r, n), add(pool, {mul(pool, {pp, func1(pool, "cos", wn)}),
                                                                  mul(pool, {b, func1(pool, "sin", wn)})})}));
}

// A·z/(z − a)ᵏ: A·aⁿ for k = 1, A·n·aⁿ⁻¹ for k = 2.
InverseZResult InverseZCall::linear_pole(ExprId d, ExprId big_n, std::uint64_t k) {
  const auto bad_numerator = [&] {
    return inverse_z_fail("linear-pole numerator not of the form A·z^p: " + transform_text(pool, big_n));
  };
  // The numerator is read as A·z^e, with A in a_coef. Only e = 1 passes, so a term such as 3/z,
  // left over from 3/z² in X/z, is refused with e = 0.
  ExprId a_coef = int_expr(pool, 1);
  std::uint64_t e = 0;
  if (big_n == z) {
    e = 1;
  } else if (!occurs_in(pool, big_n, z)) {
    a_coef = big_n;
  } else {
    IdList rest;
    for (ExprId f : factor_list(pool, big_n)) {
      std::uint64_t add_e = 0;
      if (f == z) {
        add_e = 1;
      } else if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == z) {
        const auto v = small_nonneg_int(pool, pool.pow_exp(f));
        if (!v) return bad_numerator();
        add_e = *v;
      } else if (!occurs_in(pool, f, z)) {
        rest.push_back(f);
        continue;
      } else {
        return bad_numerator();
      }
      // Powers of z spread over several factors are summed; a sum that does not fit is treated as
      // a bad numerator.
      if (__builtin_add_overflow(e, add_e, &e)) return bad_numerator();
    }
    a_coef = product_of(pool, std::move(rest));
  }
  if (e != 1) return inverse_z_fail("numerator power of z (" + std::to_string(e) + ") not in the table (expected A·z)");
  const auto deg = z_degree(pool, d, z);
  if (!deg) return inverse_z_fail(transform_text(pool, d));
  if (*deg != 1)
    return inverse_z_fail("denominator factor of degree " + std::to_string(*deg) +
                          " (only linear poles are tabulated): " + transform_text(pool, d));
  const auto kc = affine_in(pool, d, z);
  if (!kc) return inverse_z_fail(transform_text(pool, d));
  if (!is_int_literal(pool, kc->k, 1)) return inverse_z_fail("non-monic linear denominator");
  // The denominator is z + c, so the pole is a = −c: z + 2 gives a = −2 and the sequence (−2)ⁿ.
  const ExprId a = simplified(pool, neg_expr(pool, kc->c));
  if (k == 1) {
    if (is_int_literal(pool, a, 0)) return inverse_z_fail("A·z/z term reduces to a Kronecker delta (no discrete-impulse primitive)");
    if (is_int_literal(pool, a, 1)) return a_coef;
    return mul(pool, {a_coef, pow(pool, a, n)});
  }
  if (k == 2) {
    if (is_int_literal(pool, a, 0)) return inverse_z_fail("A·z/z² term has no causal-sequence inverse in the table");
    // The k = 2 entry is written as (A/a)·n·aⁿ and divides by a, so a ≠ 0 is recorded unless it
    // can be proved. For z/(z − 2)² it gives (1/2)·n·2ⁿ, that is 0, 1, 4 for n = 0, 1, 2.
    push_nonzero(pool, sc, a);
    return mul(pool, {simplified(pool, mul(pool, {a_coef, recip_expr(pool, a)})), n, pow(pool, a, n)});
  }
  return inverse_z_fail("repeated linear pole of order " + std::to_string(k) + " (only k = 1, 2 are tabulated)");
}

}  // namespace

std::expected<ExprId, ZTransformError> inverse_z_transform(const ExprPool& pool, ExprId big_x, ExprId z, ExprId n) {
  // Both per-thread slots are cleared before any work, so a failed call leaves no conditions of an
  // earlier transform behind.
  record_transform_side_conditions({});
  pending_budget_error_slot().reset();
  // The closed constants of X are the numbers they are, as in the inverse Laplace transform.
  big_x = constants_as_numbers(pool, big_x);
  if (!transform_checkpoint()) return inverse_z_stopped();
  SideConditions sc;
  InverseZCall call{pool, z, n, sc};
  auto r = call.inverse_z_core(big_x);
  if (!r) return r;
  // A push cut short by a stop returns without recording anything, so this check has to come
  // before the conditions are published.
  if (!transform_checkpoint()) return inverse_z_stopped();
  record_transform_side_conditions(sc.take());
  return *r;
}

}  // namespace talvoro
