#include "integrate/verify.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include <mpfr.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/poll.hpp"

#include "diff/diff.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/root_sum_balls.hpp"
#include "poly/cancel_expr.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// The RootSum nodes of e (not those inside another RootSum's body, whose values depend on its
// bound variable).
IdList verify_root_sums(const ExprPool& pool, ExprId e) {
  IdList out;
  preorder_walk(
      pool, e,
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::RootSum) return WalkStep::Enter;
        out.push_back(n);
        return WalkStep::Skip;
      },
      WalkInto::All);
  return out;
}

// The value of e at a point with its root sums valued by balls where they give a value.
std::optional<double> verify_eval_with_balls(const ExprPool& pool, ExprId e, const F64Bindings& at,
                                             const IdList& root_sums, RootSumBalls& balls) {
  F64Memo seeded;
  for (ExprId r : root_sums) {
    auto v = balls.value(r, at);
    if (v && *v) seeded[r] = **v;
  }
  auto r = eval_f64_memo(e, at, pool, seeded);
  return r ? *r : std::nullopt;  // a budget stop leaves the point uncompared
}

// The three sample values of a parameter, by its domain.
std::array<double, 3> verify_parameter_samples(const ExprPool& pool, ExprId p) {
  switch (pool.symbol_domain(p)) {
    case Domain::Integer: return {-2.0, 1.0, 3.0};
    case Domain::Positive:
    case Domain::NonNegative: return {0.6131, 1.3719, 2.8123};
    default: return {-1.7231, 0.6131, 2.8123};
  }
}

}  // namespace

std::optional<ExprId> simplified_derivative(const ExprPool& pool, ExprId F, ExprId x) {
  auto d = diff_raw(F, x, pool);
  if (!d) return std::nullopt;
  return simplify(d->value, pool).value;
}

bool exact_difference_is_zero(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  auto d = simplified_derivative(pool, F, x);
  if (!d) return false;
  const ExprId diffe = simplify(integ::add_of(pool, {*d, integ::neg(pool, f)}), pool).value;
  return integ::is_integer_node(pool, diffe, 0);
}

namespace {

// The outcome of a comparison at the fixed points: agreement, and at how many points.
struct FixedPointComparison {
  bool agree = false;
  std::uint32_t compared = 0;
};

// The root sums of the two sides of a comparison.
struct VerifyRootSums {
  IdList a, b;
};

// Where the integrand can leave the real line, the points at which the comparison also runs in
// complex arithmetic, and where it does so.
struct VerifyBranchPoints {
  bool complex = false;           // b has a root, logarithm, fractional power or inverse function
  std::vector<double> extra;      // one or two points in each interval between its branch points
};

// The largest bit length of the integers and rational parts written in a and b: the precision
// the balls may rise to is twice it (a polynomial with such coefficients needs about that where
// its terms cancel), and at least 32 768 bits.
std::uint64_t largest_written_number_bits(const ExprPool& pool, ExprId a, ExprId b) {
  std::uint64_t bits = 0;
  const auto number_bits = [&](ExprId n) {
    if (pool.kind(n) == NodeKind::Integer) {
      bits = std::max<std::uint64_t>(bits, pool.integer(n).bit_length());
    } else if (pool.kind(n) == NodeKind::Rational) {
      const BigRat& q = pool.rational(n);
      bits = std::max<std::uint64_t>(bits, q.numerator().bit_length() + q.denominator().bit_length());
    }
  };
  ExprWalk walk(pool);
  walk.preorder(a, number_bits, WalkInto::All);
  walk.preorder(b, number_bits, WalkInto::All);
  return bits;
}

// The ball environment of a point: x and the bound parameters as exact balls at prec bits (a
// bound ball keeps its own precision through the operations on it; a double is exact at any of
// the precisions used here).
BallEnv point_ball_env(std::uint32_t prec, ExprId x, double t, const F64Bindings& bindings) {
  BallEnv env = ball_env_new(prec);
  ball_env_bind(env, x, Ball(BigFloat::from_f64(prec, t), BigFloat::zero(prec), prec));
  for (const auto& [s, v] : bindings)
    if (s != x) ball_env_bind(env, s, Ball(BigFloat::from_f64(prec, v), BigFloat::zero(prec), prec));
  return env;
}

// The comparison of a and b at one point in ball arithmetic, where the doubles cannot judge it:
// an antiderivative of (x + 1)^4800/(x + 2)² is a polynomial with coefficients near 2^4800, beyond
// the range of a double and cancelling to values far smaller than its terms, so its value in
// doubles is NaN or noise where the integrand's is a number; and a value far below 1 computed
// through cancellation holds fewer correct digits in doubles than the rule asks. The balls run at
// rising precisions until the enclosures of a − b and of the two values decide the relative rule
// |a − b| ≤ 10⁻⁷·max(|a|, |b|) one way or the other: agreement, disagreement, or no decision (an
// evaluation the balls cannot make, such as a function without a ball value, a point where a
// side is not finite, an enclosure that stays too wide, or a budget stop). Where both values stay
// enclosed with 0 at every precision (the integrand is 0 at the point) the point gives no
// evidence either way. The root sums of either side enter as the enclosures their isolated roots
// give, refined with the precision: the derivative of an antiderivative from partial fractions is
// a polynomial plus a root sum of fractions, each of which can be far larger than the integrand
// they sum to (both carry the large coefficients of the division by the denominator), so a root
// sum too must be known to more bits than a double holds. A root sum without an enclosure leaves
// the point undecided.
enum class BallComparison : std::uint8_t { Agree, Disagree, Undecided, NoEvidence };

BallComparison compare_at_point_in_balls(const ExprPool& pool, ExprId a, ExprId b, ExprId x, double t,
                                         const F64Bindings& bindings, std::uint32_t top_prec,
                                         const VerifyRootSums& root_sums, RootSumBalls& balls) {
  bool both_hold_zero = false;
  // Rising from 128 bits: most points need little, and a point where the terms cancel needs
  // about the bits they lose.
  for (std::uint32_t prec = 128; prec <= top_prec; prec *= 4) {
    both_hold_zero = false;
    BallEnv env = point_ball_env(prec, x, t, bindings);
    // Each root sum to about the bits of the other terms, bound under its node id.
    for (const IdList* list : {&root_sums.a, &root_sums.b})
      for (ExprId r : *list) {
        auto v = balls.ball(r, bindings, prec - 64);
        if (!v || !*v) return BallComparison::Undecided;
        ball_env_bind(env, r, std::move(**v));
      }
    auto vb = eval_ball(env, b, pool);
    if (!vb || vb->is_nonfinite()) return BallComparison::Undecided;
    auto va = eval_ball(env, a, pool);
    if (!va) return BallComparison::Undecided;
    if (va->is_nonfinite()) continue;
    // |a − b| as an interval [lo, hi] and the scale max(|a|, |b|) from below and above, at 64
    // bits with directed rounding.
    Ball d = ball_sub(Ball(*va), Ball(*vb));
    BigFloat lo(64), hi(64), scale_lo(64), scale_hi(64), tmp(64);
    mpfr_abs(tmp.get(), d.mid.get(), MPFR_RNDU);
    mpfr_add(hi.get(), tmp.get(), d.rad.get(), MPFR_RNDU);
    mpfr_abs(tmp.get(), d.mid.get(), MPFR_RNDD);
    mpfr_sub(lo.get(), tmp.get(), d.rad.get(), MPFR_RNDD);
    auto magnitude = [&](const Ball& v, mpfr_ptr out_lo, mpfr_ptr out_hi) {
      BigFloat m(64);
      mpfr_abs(m.get(), v.mid.get(), MPFR_RNDD);
      mpfr_sub(out_lo, m.get(), v.rad.get(), MPFR_RNDD);
      mpfr_abs(m.get(), v.mid.get(), MPFR_RNDU);
      mpfr_add(out_hi, m.get(), v.rad.get(), MPFR_RNDU);
    };
    BigFloat a_lo(64), a_hi(64), b_lo(64), b_hi(64);
    magnitude(*va, a_lo.get(), a_hi.get());
    magnitude(*vb, b_lo.get(), b_hi.get());
    mpfr_max(scale_lo.get(), a_lo.get(), b_lo.get(), MPFR_RNDD);
    mpfr_max(scale_hi.get(), a_hi.get(), b_hi.get(), MPFR_RNDU);
    if (mpfr_sgn(scale_lo.get()) < 0) mpfr_set_zero(scale_lo.get(), 1);
    mpfr_mul_d(scale_lo.get(), scale_lo.get(), 1e-7, MPFR_RNDD);
    mpfr_mul_d(scale_hi.get(), scale_hi.get(), 1e-7, MPFR_RNDU);
    if (mpfr_lessequal_p(hi.get(), scale_lo.get())) return BallComparison::Agree;
    if (mpfr_greater_p(lo.get(), scale_hi.get())) return BallComparison::Disagree;
    both_hold_zero = mpfr_sgn(a_lo.get()) <= 0 && mpfr_sgn(b_lo.get()) <= 0;
  }
  return both_hold_zero ? BallComparison::NoEvidence : BallComparison::Undecided;
}

// The relative rule in doubles: |a − b| ≤ 10⁻⁷·max(|a|, |b|). The tolerance is the size of what is
// compared and nothing else: a floor would accept any difference below it, and a candidate that
// is wrong by a tiny constant (−2d/(x² + d)² for d = 10⁻¹⁶) differs from the integrand by less
// than any fixed floor. Values that cancellation in doubles leaves with too few digits for the
// rule go to the balls, which see the digits the doubles lost.
bool agree_relative(double a, double b) { return std::fabs(a - b) <= 1e-7 * std::max(std::fabs(a), std::fabs(b)); }

bool agree_relative(std::complex<double> a, std::complex<double> b) {
  return std::abs(a - b) <= 1e-7 * std::max(std::abs(a), std::abs(b));
}

// The comparison with the root sums of a and b valued by ball arithmetic (their roots isolated
// once for all points): a root sum gets the f64 nearest to a rigorous enclosure of its value,
// whatever its degree and the size of its coefficients, where the f64 root finder of the
// evaluator is limited to degree 24 and may lose the accuracy the comparison needs. A root sum
// the balls give no value keeps the evaluator's own. b is evaluated first, so that a point the
// comparison skips costs no root sum of a.
//
// A point where the real evaluation of either side fails is compared on the principal branches
// in complex arithmetic when b can leave the real line: there the integrand is not real, or it is
// real while one of its pieces is not (√x·√(x + 1) = −√(x² + x) for x < −1), and a candidate
// built for one sign of a radicand must still differentiate back to it.
// Where the real evaluation cannot judge a point (a side past the range of doubles, or a
// difference that may be rounding, as where a polynomial part's large coefficients cancel), the
// balls above are asked, the root sums entering as enclosures.
FixedPointComparison compare_with_root_sums(const ExprPool& pool, ExprId a, ExprId b, ExprId x,
                                            const F64Bindings& bindings, const VerifyRootSums& root_sums,
                                            RootSumBalls& balls, const VerifyBranchPoints& branch) {
  FixedPointComparison out;
  std::uint32_t top_prec = 0;  // of the balls, found at their first use
  auto compare_complex = [&](double t) -> std::optional<bool> {
    if (!branch.complex) return std::nullopt;
    auto wb = eval_complex_at(pool, b, x, t, &bindings);
    if (!wb || !std::isfinite(wb->real()) || !std::isfinite(wb->imag())) return std::nullopt;
    auto wa = eval_complex_at(pool, a, x, t, &bindings);
    if (!wa || !std::isfinite(wa->real()) || !std::isfinite(wa->imag())) return std::nullopt;
    return agree_relative(*wa, *wb);
  };
  auto at_point = [&](double t) -> bool {
    F64Bindings at = bindings;
    at[x] = t;
    auto vb = verify_eval_with_balls(pool, b, at, root_sums.b, balls);
    std::optional<double> va;
    if (vb && std::isfinite(*vb)) va = verify_eval_with_balls(pool, a, at, root_sums.a, balls);
    auto in_balls = [&] {
      if (!top_prec)
        top_prec = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(2 * largest_written_number_bits(pool, a, b), 32768, std::uint64_t{1} << 20));
      return compare_at_point_in_balls(pool, a, b, x, t, at, top_prec, root_sums, balls);
    };
    if (!vb || !std::isfinite(*vb) || !va) {
      if (auto same = compare_complex(t)) {
        if (!*same) return false;
        ++out.compared;
      } else if (!branch.complex) {
        // A side too large or too small for a double, compared where the balls can.
        switch (in_balls()) {
          case BallComparison::Agree: ++out.compared; break;
          case BallComparison::Disagree: return false;
          case BallComparison::Undecided:
          case BallComparison::NoEvidence: break;
        }
      }
      return true;
    }
    if (!std::isfinite(*va) || !agree_relative(*va, *vb)) {
      // The doubles see a difference; only balls that show agreement overturn it, and a point
      // where both sides are 0 to every precision is left uncompared.
      switch (in_balls()) {
        case BallComparison::Agree: break;
        case BallComparison::NoEvidence: return true;
        case BallComparison::Disagree:
        case BallComparison::Undecided: return false;
      }
    }
    ++out.compared;
    return true;
  };
  for (double t : kFixedSamplePoints)
    if (!at_point(t)) return out;
  // A budget stop leaves the remaining points uncompared, as it does a point of the evaluation.
  for (double t : branch.extra) {
    if (!integration_budget_check()) break;
    if (!at_point(t)) return out;
  }
  out.agree = true;
  return out;
}

}  // namespace

void collect_free_parameters(const ExprPool& pool, ExprId e, ExprId x, std::vector<ExprId>& out) {
  // The kernel's collector enters only Add, Mul, Pow and Func and skips π and the imaginary
  // unit: named constants with fixed values, not parameters that a sample or a probe may set
  // (π = −2.13 would make sqrt(π)·erf(x) undefined everywhere). Left to drop are the variable
  // and the point at infinity.
  IdList found;
  collect_free_symbols(pool, e, found);
  for (ExprId s : found) {
    if (s == x || pool.symbol_name(s) == "\u221e") continue;
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
}

namespace {

// F′ against f at the fixed points. A parameter left unbound makes every evaluation fail, so
// with free parameters the comparison is repeated under each combination of their sample values:
// otherwise a correct antiderivative such as x·exp(−a·x)·(−a)⁻¹ − exp(−a·x)·a⁻², which the
// simplifier does not reduce to an exact zero difference, could never be accepted.
AntiderivativeCheck verify_numerically(const ExprPool& pool, ExprId dF, ExprId F, ExprId f, ExprId x) {
  std::vector<ExprId> params;
  collect_free_parameters(pool, F, x, params);
  collect_free_parameters(pool, f, x, params);
  const VerifyRootSums root_sums{verify_root_sums(pool, dF), verify_root_sums(pool, f)};
  RootSumBalls balls(pool);
  VerifyBranchPoints branch;
  branch.complex = has_branch_cut_construct(pool, f);
  if (branch.complex) branch.extra = branch_interval_samples(pool, f, x);
  if (params.empty()) {
    const FixedPointComparison c = compare_with_root_sums(pool, dF, f, x, {}, root_sums, balls, branch);
    if (c.agree && c.compared >= 2) return {AntiderivativeVerdict::Numeric, false};
    return {AntiderivativeVerdict::NotVerified, c.agree};
  }
  if (params.size() > 2) return {AntiderivativeVerdict::NotVerified, false};
  std::vector<std::array<double, 3>> samples;
  for (ExprId p : params) samples.push_back(verify_parameter_samples(pool, p));
  std::uint32_t combos = 1;
  for (std::size_t i = 0; i < params.size(); ++i) combos *= 3;
  for (std::uint32_t c = 0; c < combos; ++c) {
    F64Bindings b;
    std::uint32_t rest = c;
    for (std::size_t i = 0; i < params.size(); ++i) {
      b[params[i]] = samples[i][rest % 3];
      rest /= 3;
    }
    const FixedPointComparison r = compare_with_root_sums(pool, dF, f, x, b, root_sums, balls, branch);
    if (!r.agree || r.compared < 2) return {AntiderivativeVerdict::NotVerified, r.agree};
  }
  return {AntiderivativeVerdict::Numeric, false};
}

}  // namespace

namespace {

// What exact cancellation says of F′ − f.
enum class CancelledDifference : std::uint8_t { Zero, NonZero, Unknown };

// Whether g is a number: no symbol in it but π and the imaginary unit.
bool verify_is_closed_constant(const ExprPool& pool, ExprId g) {
  for (ExprId s : free_symbols(pool, g))
    if (pool.symbol_name(s) != "pi" && !is_imaginary_unit(pool, s)) return false;
  return true;
}

// Whether every coefficient of p, read as a polynomial in its first `nsym` variables with
// coefficients in the rest (closed constants), is 0: Zero when each is proved 0, NonZero as soon
// as one is shown not 0, Unknown when one stays undecided (or on a stop).
CancelledDifference coefficients_vanish(const ExprPool& pool, const MultiPoly& p, std::size_t nsym) {
  const IdList consts(p.vars.begin() + static_cast<std::ptrdiff_t>(nsym), p.vars.end());
  // The terms are in lexicographic order with the symbols most significant, so the terms of one
  // monomial in the symbols are adjacent, their tails in the constants in increasing order.
  std::vector<std::pair<ExpVec, MultiPoly>> groups;
  WorkMeter meter;
  for (const auto& [e, c] : p.terms) {
    meter.step();
    ExpVec head, tail;
    for (std::size_t i = 0; i < e.size(); ++i) (i < nsym ? head : tail).push_back(e[i]);
    trim_exponents(head);
    trim_exponents(tail);
    if (groups.empty() || !(groups.back().first == head)) groups.emplace_back(std::move(head), MultiPoly{consts, {}});
    MultiPoly::add_term(groups.back().second.terms, std::move(tail), Coeff(c));
  }
  bool all_zero = true;
  for (const auto& [head, coeff] : groups) {
    if (!integration_budget_check()) return CancelledDifference::Unknown;
    if (coeff.is_zero()) continue;
    const ConstantZeroVerdict z = decide_constant_zero(pool, MultiPoly::to_expr(coeff, pool));
    if (z.kind == ConstantZero::NonZero) return CancelledDifference::NonZero;
    if (z.kind != ConstantZero::Zero) all_zero = false;
  }
  return all_zero ? CancelledDifference::Zero : CancelledDifference::Unknown;
}

// F′ − f decided by exact cancellation, where it is a rational function of symbols (the variable
// and the parameters, independent indeterminates) whose coefficients are closed constants (π, e,
// e⁻³⁰, √2, 1/Γ(50)). Floats cannot judge such a difference: the simplifier leaves
// (x + 1)^70·(x² + 1) unexpanded beside the expanded derivative, and coefficients of 10²⁰ cancel at
// the sample points; and a wrong antiderivative of 1/(x² + e⁻³⁰), −x/(x² + e⁻³⁰), differs from
// the integrand by −2e⁻³⁰/(x² + e⁻³⁰)², a relative 10⁻¹³ at every sample. The constants are
// generators treated as independent; the difference is 0 when it cancels to 0, and otherwise each
// coefficient of its numerator in the symbols is a closed constant whose zero is decided by its
// enclosures and exact identities (√(e⁻³⁰)² − e⁻³⁰ is 0 though the generators do not see it). One
// coefficient shown not 0 makes the difference a non-zero rational function of the symbols (for
// generic parameters): the candidate is wrong. Expansions beyond a few MiB, and differences with
// other generators (log x, √x, e^a), are left to the sampled comparison.
CancelledDifference difference_by_cancellation(const ExprPool& pool, ExprId diffe) {
  IdList gens;
  collect_generators(pool, diffe, gens);
  IdList ordered, consts;
  for (ExprId g : gens) {
    if (pool.kind(g) == NodeKind::Symbol && pool.symbol_name(g) != "pi" && !is_imaginary_unit(pool, g)) {
      ordered.push_back(g);
    } else if (verify_is_closed_constant(pool, g)) {
      consts.push_back(g);
    } else {
      return CancelledDifference::Unknown;
    }
  }
  if (!(expansion_size_estimate(pool, diffe) <= static_cast<double>(std::uint64_t{1} << 23)))
    return CancelledDifference::Unknown;
  const std::size_t nsym = ordered.size();
  ordered.insert(ordered.end(), consts.begin(), consts.end());
  auto rf = expr_to_rational_function(pool, diffe, ordered);
  if (!rf) return CancelledDifference::Unknown;
  if (rf->is_zero()) return CancelledDifference::Zero;
  if (consts.empty()) return CancelledDifference::NonZero;
  const CancelledDifference top = coefficients_vanish(pool, rf->numer, nsym);
  if (top != CancelledDifference::Zero) return top;
  // A numerator that vanishes at the constants' values proves nothing over a denominator that
  // vanishes there too (0/0 is no value): one of its coefficients must be shown not 0.
  return coefficients_vanish(pool, rf->denom, nsym) == CancelledDifference::NonZero ? CancelledDifference::Zero
                                                                                    : CancelledDifference::Unknown;
}

}  // namespace

bool cancels_to_zero(const ExprPool& pool, ExprId e) {
  return difference_by_cancellation(pool, e) == CancelledDifference::Zero;
}

AntiderivativeCheck check_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  auto d = simplified_derivative(pool, F, x);
  if (!d) return {AntiderivativeVerdict::NotVerified, false};
  const ExprId diffe = simplify(integ::add_of(pool, {*d, integ::neg(pool, f)}), pool).value;
  if (integ::is_integer_node(pool, diffe, 0)) return {AntiderivativeVerdict::Exact, false};
  switch (difference_by_cancellation(pool, diffe)) {
    case CancelledDifference::Zero: return {AntiderivativeVerdict::Exact, false};
    case CancelledDifference::NonZero: return {AntiderivativeVerdict::NotVerified, false};
    case CancelledDifference::Unknown: break;
  }
  const AntiderivativeCheck first = verify_numerically(pool, *d, F, f, x);
  if (first.verdict != AntiderivativeVerdict::NotVerified) return first;
  // A closed constant whose pieces round badly in floats fails every point though it is a
  // finite number: 1/Γ(−4 + 10⁻³²) rounds to 1/Γ(−4), a pole, and e − 2.718281828459045 to 0.
  // Written as the floats its enclosures give, the comparison sees the numbers they are.
  const ExprId d_floats = constants_as_floats(pool, *d), f_floats = constants_as_floats(pool, f);
  if (d_floats == *d && f_floats == f) return first;
  const AntiderivativeCheck again = verify_numerically(pool, d_floats, F, f_floats, x);
  return again.verdict == AntiderivativeVerdict::NotVerified ? first : again;
}

AntiderivativeVerdict verify_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  return check_by_differentiation(pool, F, f, x).verdict;
}

AntiderivativeVerdict verify_antiderivative_sampled(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  return verify_by_differentiation(pool, F, f, x);
}

bool finite_in_balls_at(const ExprPool& pool, ExprId e, ExprId x, double t, const F64Bindings& bindings) {
  for (std::uint32_t prec : {128u, 1024u, 8192u}) {
    auto v = eval_ball(point_ball_env(prec, x, t, bindings), e, pool);
    if (!v) return false;
    if (!v->is_nonfinite()) return true;
  }
  return false;
}

}  // namespace talvoro
