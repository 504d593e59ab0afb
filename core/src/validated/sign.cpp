// The verified sign of an expression on a box, and the endpoint collars that decide
// inequalities tight at an end of a one-variable box.
#include <array>
#include <cmath>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "validated/bounds.hpp"
#include "validated/collar.hpp"
#include "validated/points.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

// --- collars -------------------------------------------------------------------------------------

CollarSign collar_sign(const CollarExpansion& e, std::uint32_t p) {
  // Near the end, g = t^N (c + r(t)), where t is the distance from the end, c the leading
  // coefficient and |r(t)| at most the sum S below. S grows with t, so a single delta with S < |c|
  // fixes the sign of g on all of (0, delta]. With c = 1, higher = {3, 0, 0}, no remainder and
  // width 1, the candidates 1 and 0.5 give S = 3 and 1.5 and are refused; 0.25 gives 0.75 and is
  // returned.
  const Ball lead = ball_finish(e.leading);
  const BigFloat cl = ball_lower(lead), cu = ball_upper(lead);
  CollarSign::Kind kind;
  BigFloat bound(p);
  // The sign must hold for the whole finished ball, so bound becomes the smallest |c| in it. A
  // ball that touches zero gives NoSign.
  if (!cl.is_nan() && mpfr_sgn(cl.get()) > 0) {
    kind = CollarSign::Kind::Positive;
    bound = cl;
  } else if (!cu.is_nan() && mpfr_sgn(cu.get()) < 0) {
    kind = CollarSign::Kind::Negative;
    bound = cu;
    mpfr_neg(bound.get(), bound.get(), MPFR_RNDN);
  } else {
    return CollarSign{CollarSign::Kind::NoSign, BigFloat(p)};
  }
  BigFloat delta = e.width;
  for (int candidate = 0; candidate < 240; ++candidate) {
    if (candidate > 0) {
      BigFloat half(p);
      mpfr_div_2ui(half.get(), delta.get(), 1, MPFR_RNDN);
      delta = std::move(half);
      // Halving can underflow to 0, and a collar of zero length proves nothing.
      if (delta.is_nan() || mpfr_sgn(delta.get()) <= 0) break;
    }
    const Ball D = ball_from_float(delta.get(), p);
    const Ball D2 = ball_mul(D, D), D3 = ball_mul(D2, D), D4 = ball_mul(D3, D);
    Ball S = ball_mul(e.higher[0], D);
    S = ball_add_owned(std::move(S), ball_mul(e.higher[1], D2));
    S = ball_add_owned(std::move(S), ball_mul(e.higher[2], D3));
    S = ball_add_owned(std::move(S), ball_mul(e.remainder, D4));
    const BigFloat su = ball_upper(ball_finish(S));
    // The comparison is false for a NaN or infinite sum, so an overflow just moves on to the next
    // smaller candidate.
    if (mpfr_greater_p(bound.get(), su.get())) return CollarSign{kind, std::move(delta)};
  }
  return CollarSign{CollarSign::Kind::NoSign, BigFloat(p)};
}

// Finds the order N of the zero of g at the chosen end a, then builds the coefficients from
// derivatives N to N + 4: the first four enclosed at a itself, the last over the whole interval,
// as Lagrange's remainder needs. None means only that nothing is known about this end.
std::optional<CollarExpansion> collar_expansion(ExprId g, const ExprPool& pool, ExprId var, mpfr_srcptr lo,
                                                mpfr_srcptr hi, int side, const BoundsOpts& opts) {
  const std::uint32_t prec = opts.prec;
  BigFloat w(prec);
  // Rounded down, so that a collar, which starts at this width, cannot reach past the other end.
  mpfr_sub(w.get(), hi, lo, MPFR_RNDD);
  if (!w.is_nan() && mpfr_sgn(w.get()) <= 0) return std::nullopt;
  mpfr_srcptr a = side > 0 ? lo : hi;
  std::vector<ExprId> d{g};
  std::size_t N = 0;
  if (exact_zero_at(g, pool, var, a)) {
    // An exact zero counts only if the numeric enclosure at a agrees; a disagreement abandons the
    // expansion instead of choosing an order.
    if (!enclosure_contains_zero_at(g, pool, var, a, opts.order, prec)) return std::nullopt;
    bool found = false;
    // The first derivative not found to vanish at a gives N. For g = x(1 - x) at 0, d[0] vanishes
    // and d[1] = 1 does not, so N = 1.
    for (std::size_t k = 1; k <= 16; ++k) {
      if (!push_next_derivative(var, pool, d)) return std::nullopt;
      if (exact_zero_at(d[k], pool, var, a)) {
        if (!enclosure_contains_zero_at(d[k], pool, var, a, opts.order, prec)) return std::nullopt;
        continue;
      }
      N = k;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  while (d.size() < N + 5)
    if (!push_next_derivative(var, pool, d)) return std::nullopt;
  Box whole;
  whole.push_back(AxisInterval{BigFloat(static_cast<std::uint32_t>(mpfr_get_prec(lo))), var,
                               BigFloat(static_cast<std::uint32_t>(mpfr_get_prec(hi)))});
  mpfr_set(whole[0].lo.get(), lo, MPFR_RNDN);
  mpfr_set(whole[0].hi.get(), hi, MPFR_RNDN);
  std::optional<BigFloat> B;
  // Only derivative N + 4 supplies B, but the lower ones must be finite over the whole interval
  // too, since Taylor's theorem needs g smooth from a to every point of the collar.
  for (std::size_t k = 0; k <= N + 4; ++k) {
    auto E = bound_on_intervals(d[k], pool, whole, opts);
    if (!E || E->enclosure.is_nonfinite()) return std::nullopt;
    if (k == N + 4) B = ball_mag_upper(E->enclosure);
  }
  const auto pt = point_box(var, a);
  auto at = [&](std::size_t k) -> std::optional<Ball> {
    auto T = tm_range_enclosure(d[k], pool, pt, opts.order, prec);
    if (!T) return std::nullopt;
    return std::move(*T);
  };
  // The factorials enter as balls enclosing the exact integers.
  auto Tn = at(N);
  if (!Tn) return std::nullopt;
  auto lead = ball_div(std::move(*Tn), factorial_ball(static_cast<std::uint32_t>(N), prec));
  if (!lead) return std::nullopt;
  // At the right end x = hi - t, so t^N brings the factor (-1)^N. For x(1 - x) at 1, g' = -1 and N
  // = 1 give +1: g is positive just inside.
  Ball leading = (side < 0 && N % 2 == 1) ? std::move(*lead).neg() : std::move(*lead);
  if (leading.is_nonfinite()) return std::nullopt;
  std::array<std::optional<Ball>, 3> higher;
  for (std::size_t j = 0; j < 3; ++j) {
    auto T = at(N + 1 + j);
    if (!T) return std::nullopt;
    // Magnitudes suffice here because collar_sign sums these terms as a worst case, so the right
    // end needs no sign change.
    auto h = ball_div(T->abs(), factorial_ball(static_cast<std::uint32_t>(N + 1 + j), prec));
    if (!h || h->is_nonfinite()) return std::nullopt;
    higher[j] = std::move(*h);
  }
  auto rem = ball_div(ball_from_float(B->get(), prec), factorial_ball(static_cast<std::uint32_t>(N + 4), prec));
  if (!rem || rem->is_nonfinite()) return std::nullopt;
  return CollarExpansion{{std::move(*higher[0]), std::move(*higher[1]), std::move(*higher[2])},
                         std::move(w), std::move(leading), std::move(*rem), N, N + 4};
}

namespace {

bool one_proper_side(std::span<const BoxTriple> t) {
  return t.size() == 1 && std::isfinite(t[0].lo) && std::isfinite(t[0].hi) && t[0].lo < t[0].hi;
}

enum class Decision { True, False, None };

// Reduces each predicate to g > 0 or g >= 0, settles the ends by collars and the middle by a
// search. For x(1 - x) >= 0 on [0, 1], sharp enclosures give c = 1 and higher[0] = 1 at both ends,
// so both deltas are 0.5, the collars meet and the answer is True without a search.
Decision collar_decide(ExprId expr, const ExprPool& pool, std::span<const BoxTriple> triples,
                       SignPredicate predicate, const BoundsOpts& opts) {
  if (!one_proper_side(triples)) return Decision::None;
  const bool strict = predicate == SignPredicate::Positive || predicate == SignPredicate::Negative;
  const bool flip = predicate == SignPredicate::Negative || predicate == SignPredicate::NonPositive;
  const ExprId g = flip ? mul(pool, {expr_from_i64(pool, -1), expr}) : expr;
  const Box side = box_from_triples(triples, opts.prec);
  const ExprId var = side[0].var;
  mpfr_srcptr lo = side[0].lo.get(), hi = side[0].hi.get();
  const auto L = collar_expansion(g, pool, var, lo, hi, +1, opts);
  const auto R = collar_expansion(g, pool, var, lo, hi, -1, opts);
  std::optional<CollarSign> sl, sr;
  if (L) sl = collar_sign(*L, opts.prec);
  if (R) sr = collar_sign(*R, opts.prec);
  // A negative collar is a stretch of the box where g < 0, which refutes the strict and the
  // non-strict form alike.
  if ((sl && sl->kind == CollarSign::Kind::Negative) || (sr && sr->kind == CollarSign::Kind::Negative))
    return Decision::False;
  // g vanishes exactly at an end that belongs to the closed box.
  if (strict && ((L && L->order >= 1) || (R && R->order >= 1))) return Decision::False;
  const bool left = sl && sl->kind == CollarSign::Kind::Positive;
  const bool right = sr && sr->kind == CollarSign::Kind::Positive;
  if (!left && !right) return Decision::None;
  const std::uint32_t cp = std::max<std::uint32_t>(opts.prec, static_cast<std::uint32_t>(mpfr_get_prec(lo)));
  BigFloat lo2(cp), hi2(cp);
  // Each cut is rounded back toward its own end, so the rest may overlap a collar but leaves no
  // gap. An end without a positive collar stays in the rest.
  if (left)
    mpfr_add(lo2.get(), lo, sl->delta.get(), MPFR_RNDD);
  else
    mpfr_set(lo2.get(), lo, MPFR_RNDN);
  if (right)
    mpfr_sub(hi2.get(), hi, sr->delta.get(), MPFR_RNDU);
  else
    mpfr_set(hi2.get(), hi, MPFR_RNDN);
  // The collars cover the box, ends included: at order 0 g is positive at the end itself, and at a
  // higher order it is 0 there, which only a non-strict predicate can bring this far.
  if (mpfr_greaterequal_p(lo2.get(), hi2.get())) return Decision::True;
  Box rest;
  rest.push_back(AxisInterval{std::move(lo2), var, std::move(hi2)});
  auto v = moore_skelboe_bound(g, pool, rest, opts, false, true);
  if (v && !v->bound.is_nan() && mpfr_sgn(v->bound.get()) > 0) return Decision::True;
  return Decision::None;
}

// Moves the end nearer to zero onto it: [0.5, 2] becomes [0, 2] and [-3, -1] becomes [-3, 0]. A
// box already touching or containing 0 gives none.
std::optional<std::vector<BoxTriple>> extend_to_zero(std::span<const BoxTriple> triples) {
  if (!one_proper_side(triples)) return std::nullopt;
  BoxTriple t = triples[0];
  if (t.lo > 0)
    t.lo = 0.0;
  else if (t.hi < 0)
    t.hi = 0.0;
  else
    return std::nullopt;
  return std::vector<BoxTriple>{t};
}

bool work_stopped() { return is_cancelled() || !budget_tick(); }

// The predicate fails everywhere on a ball with these ends / at a point with these ends.
bool holds(SignPredicate p, const BigFloat& lo, const BigFloat& hi) {
  // One end settles the whole ball, and a NaN end proves nothing. The ball [0, 1] satisfies
  // NonNegative but not Positive.
  switch (p) {
    case SignPredicate::Positive: return !lo.is_nan() && mpfr_sgn(lo.get()) > 0;
    case SignPredicate::Negative: return !hi.is_nan() && mpfr_sgn(hi.get()) < 0;
    case SignPredicate::NonNegative: return !lo.is_nan() && mpfr_sgn(lo.get()) >= 0;
    case SignPredicate::NonPositive: return !hi.is_nan() && mpfr_sgn(hi.get()) <= 0;
  }
  return false;
}
// Not the negation of holds: for [-1, 1] both are false and the caller must go on. [-1, 0] fails
// Positive but leaves NonNegative open.
bool fails(SignPredicate p, const BigFloat& lo, const BigFloat& hi) {
  switch (p) {
    case SignPredicate::Positive: return !hi.is_nan() && mpfr_sgn(hi.get()) <= 0;
    case SignPredicate::Negative: return !lo.is_nan() && mpfr_sgn(lo.get()) >= 0;
    case SignPredicate::NonNegative: return !hi.is_nan() && mpfr_sgn(hi.get()) < 0;
    case SignPredicate::NonPositive: return !lo.is_nan() && mpfr_sgn(lo.get()) > 0;
  }
  return false;
}

}  // namespace

// Runs the stages in order until one proves or refutes the predicate. An error from the whole box
// or from the search is returned; a failure at a witness point or in a collar only means no answer
// from that stage.
std::expected<BoundsVerdict, ValidatedError> verified_sign(ExprId expr, const ExprPool& pool,
                                                           std::span<const BoxTriple> triples,
                                                           SignPredicate predicate, const BoundsOpts& opts) {
  // 1. the enclosure of the whole box
  {
    auto E = bound_on_box(expr, pool, triples, opts);
    if (!E) return std::unexpected(std::move(E.error()));
    const Ball f = ball_finish(E->enclosure);
    const BigFloat lo = ball_lower(f), hi = ball_upper(f);
    if (holds(predicate, lo, hi)) return BoundsVerdict::True;
    if (fails(predicate, lo, hi)) return BoundsVerdict::False;
  }
  // 2. witness points
  {
    const std::size_t n = triples.size();
    std::vector<double> c(n);
    for (std::size_t j = 0; j < n; ++j) c[j] = (triples[j].lo + triples[j].hi) * 0.5;
    // The centre, the centres of the faces and, up to three variables, the corners: 1 + 4 + 4 = 9
    // points for n = 2.
    std::vector<std::vector<double>> pts{c};
    for (std::size_t i = 0; i < n; ++i) {
      auto q = c;
      q[i] = triples[i].lo;
      pts.push_back(q);
      q[i] = triples[i].hi;
      pts.push_back(q);
    }
    if (n <= 3)
      for (std::size_t k = 0; k < (std::size_t{1} << n); ++k) {
        std::vector<double> q(n);
        for (std::size_t j = 0; j < n; ++j) q[j] = (k >> j) & 1u ? triples[j].hi : triples[j].lo;
        pts.push_back(std::move(q));
      }
    for (const auto& pt : pts) {
      std::vector<BoxTriple> pb;
      for (std::size_t j = 0; j < n; ++j) pb.push_back(BoxTriple{triples[j].var, pt[j], pt[j]});
      auto Ep = bound_on_box(expr, pool, pb, opts);
      if (!Ep) continue;
      const Ball f = ball_finish(Ep->enclosure);
      const BigFloat lo = ball_lower(f), hi = ball_upper(f);
      bool witness = false;
      // The tests of fails, applied to one point: a single failing point refutes a claim about the
      // whole box, even where the box's enclosure holds both signs.
      switch (predicate) {
        case SignPredicate::Positive: witness = !hi.is_nan() && mpfr_sgn(hi.get()) <= 0; break;
        case SignPredicate::Negative: witness = !lo.is_nan() && mpfr_sgn(lo.get()) >= 0; break;
        case SignPredicate::NonNegative: witness = !hi.is_nan() && mpfr_sgn(hi.get()) < 0; break;
        case SignPredicate::NonPositive: witness = !lo.is_nan() && mpfr_sgn(lo.get()) > 0; break;
      }
      if (witness) return BoundsVerdict::False;
    }
  }
  // 3. the search whose only stop is the sign
  {
    const bool upper = predicate == SignPredicate::Negative || predicate == SignPredicate::NonPositive;
    const Box box = box_from_triples(triples, opts.prec);
    auto v = moore_skelboe_bound(expr, pool, box, opts, upper, true);
    if (!v) return std::unexpected(std::move(v.error()));
    // A bound of exactly 0 is not accepted even for a non-strict predicate; zeros at the ends are
    // left to the collars.
    if (!v->bound.is_nan() && (upper ? mpfr_sgn(v->bound.get()) < 0 : mpfr_sgn(v->bound.get()) > 0))
      return BoundsVerdict::True;
  }
  // 4. endpoint collars
  if (work_stopped()) return BoundsVerdict::Undecided;
  switch (collar_decide(expr, pool, triples, predicate, opts)) {
    case Decision::True: return BoundsVerdict::True;
    case Decision::False: return BoundsVerdict::False;
    case Decision::None: break;
  }
  // 5. the box extended to 0: only a proof carries over to the smaller box
  if (work_stopped()) return BoundsVerdict::Undecided;
  const auto extended = extend_to_zero(triples);
  if (!extended) return BoundsVerdict::Undecided;
  // A False here may come from the added points alone, such as a zero of the expression at 0, so
  // it stays Undecided.
  if (collar_decide(expr, pool, *extended, predicate, opts) == Decision::True) return BoundsVerdict::True;
  return BoundsVerdict::Undecided;
}

}  // namespace talvoro
