// Verified root exclusion: "true" when the range enclosure of the box excludes 0, "false" when
// two points of the box (which is convex and on which the expression was proven continuous)
// have rigorously opposite signs, or a point or piece is exactly zero.
#include <deque>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"
#include "validated/bounds.hpp"
#include "validated/points.hpp"
#include "validated/scalar.hpp"
#include "validated/work.hpp"

namespace talvoro {

namespace {

// The midpoint of a side, rounded to nearest at a precision that holds both ends (and at least
// prec bits), so that it stays inside the side whatever the working precision; prec = 0 is a
// broken precondition.
BigFloat roots_side_centre(const AxisInterval& s, std::uint32_t prec) {
  if (prec == 0) fatal("precision out of range");
  const auto p = std::max<std::uint32_t>({prec, static_cast<std::uint32_t>(mpfr_get_prec(s.lo.get())),
                                          static_cast<std::uint32_t>(mpfr_get_prec(s.hi.get()))});
  BigFloat c(p);
  // The exact sum lies between 2 lo and 2 hi, which p bits can hold, so rounding to nearest cannot
  // leave that interval. For [0.25, 0.5] the sum 0.75 gives the centre 0.375.
  mpfr_add(c.get(), s.lo.get(), s.hi.get(), MPFR_RNDN);
  mpfr_div_ui(c.get(), c.get(), 2, MPFR_RNDN);
  return c;
}

// Turns coordinates into a box of zero width, so that a point can be evaluated like a box; coords
// needs one entry per side.
Box point_of(std::span<const AxisInterval> box, const std::vector<BigFloat>& coords) {
  Box out;
  out.reserve(box.size());
  for (std::size_t j = 0; j < box.size(); ++j) out.push_back(AxisInterval{coords[j], box[j].var, coords[j]});
  return out;
}

// The centre, the face centres and (up to three sides) the corners.
std::vector<Box> witness_points(std::span<const AxisInterval> box, std::uint32_t prec) {
  std::vector<BigFloat> c = box_midpoints(box, prec);
  std::vector<Box> pts;
  pts.push_back(point_of(box, c));
  for (std::size_t i = 0; i < box.size(); ++i) {
    std::vector<BigFloat> q = c;
    q[i] = box[i].lo;
    pts.push_back(point_of(box, q));
    q[i] = box[i].hi;
    pts.push_back(point_of(box, q));
  }
  if (box.size() <= 3) {
    // Bit j of k picks the end of side j: with two sides, k = 2 takes the low end of side 0 and
    // the high end of side 1. Two sides give 1 + 4 + 4 = 9 points in all.
    for (std::size_t k = 0; k < (std::size_t{1} << box.size()); ++k) {
      std::vector<BigFloat> q;
      for (std::size_t j = 0; j < box.size(); ++j) q.push_back((k >> j) & 1u ? box[j].hi : box[j].lo);
      pts.push_back(point_of(box, q));
    }
  }
  return pts;
}

// Works in three stages: one enclosure for the whole box, which is the sole source of True; signs
// at the witness points; then bisection. The signs seen carry over from the second stage to the
// third, so a positive corner and a negative piece together give False.
std::expected<BoundsVerdict, ValidatedError> no_roots_verdict(ExprId expr, const ExprPool& pool,
                                                              std::span<const BoxTriple> triples,
                                                              const BoundsOpts& opts) {
  auto E = bound_on_box(expr, pool, triples, opts);
  if (!E) return std::unexpected(std::move(E.error()));
  if (!ball_contains_zero(E->enclosure)) return BoundsVerdict::True;
  const std::uint32_t prec = opts.prec;
  const Box box = box_from_triples(triples, prec);
  const double min_width = min_width_of(box, prec);
  bool positive = false, negative = false;
  auto note = [&](PointSign s) {
    if (s == PointSign::Positive) positive = true;
    if (s == PointSign::Negative) negative = true;
    return s == PointSign::Zero || (positive && negative);
  };
  for (const Box& pt : witness_points(box, prec)) {
    if (work_stopped()) return std::unexpected(work_stop_error());
    if (note(point_sign(expr, pool, pt, opts.order, prec, true))) return BoundsVerdict::False;
  }

  // First in, first out: the pieces of one depth are examined before their halves, which spreads
  // the sampled signs over the box.
  std::deque<Box> queue;
  queue.push_back(box);
  std::uint64_t taken = 0;
  while (true) {
    // Running out of pieces proves nothing by itself, since pieces may have been dropped at the
    // minimum width with their sign unknown.
    if (queue.empty()) return BoundsVerdict::Undecided;
    Box piece = std::move(queue.front());
    queue.pop_front();
    if (work_stopped()) return std::unexpected(work_stop_error());
    // Reaching a limit gives a verdict, whereas a stopped call above gives an error. The limit
    // counts evaluated pieces, so 0 allows none, and the tick is spent only when the other two
    // tests let the piece through.
    if (taken >= opts.max_subdivisions || is_cancelled() || !budget_tick()) return BoundsVerdict::Undecided;
    ++taken;
    auto T = tm_range_enclosure(expr, pool, piece, opts.order, prec);
    // A failed enclosure is not returned: the piece goes on to the midpoint test and to splitting,
    // as its halves may still succeed.
    if (T) {
      const StrictSign s = ball_strict_sign(*T);
      // A piece of one strict sign holds no zero, so its sign is noted like that of a point and it
      // is not split.
      if (s != StrictSign::Undetermined) {
        if (note(s == StrictSign::Positive ? PointSign::Positive : PointSign::Negative)) return BoundsVerdict::False;
        continue;
      }
      if (ball_is_exact_zero(*T)) return BoundsVerdict::False;
    }
    if (note(point_sign(expr, pool, midpoint_box(piece, prec), opts.order, prec, false))) return BoundsVerdict::False;
    if (min_width >= widest_side(piece, prec)) continue;
    auto [left, right] = split_widest(piece, prec);
    queue.push_back(std::move(left));
    queue.push_back(std::move(right));
  }
}

}  // namespace

std::vector<BigFloat> box_midpoints(std::span<const AxisInterval> box, std::uint32_t prec) {
  std::vector<BigFloat> out;
  out.reserve(box.size());
  for (const AxisInterval& s : box) out.push_back(roots_side_centre(s, prec));
  return out;
}

Box midpoint_box(std::span<const AxisInterval> box, std::uint32_t prec) {
  Box out;
  out.reserve(box.size());
  for (const AxisInterval& s : box) {
    BigFloat m = roots_side_centre(s, prec);
    // Copied before m is moved into the high end, so that both ends hold the same value.
    BigFloat lo = m;
    out.push_back(AxisInterval{std::move(lo), s.var, std::move(m)});
  }
  return out;
}

std::expected<BoundsVerdict, ValidatedError> verified_no_roots(ExprId expr, const ExprPool& pool,
                                                               std::span<const BoxTriple> triples,
                                                               const BoundsOpts& opts) {
  ValidatedCall call;
  return call.finish(no_roots_verdict(expr, pool, triples, opts));
}

}  // namespace talvoro
