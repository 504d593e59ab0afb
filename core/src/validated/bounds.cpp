// Range enclosures and the Moore-Skelboe branch and bound on boxes.
#include "validated/bounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

Box box_from_triples(std::span<const BoxTriple> triples, std::uint32_t prec) {
  // At 53 bits or more each double endpoint converts exactly, so a low working precision cannot
  // move the box.
  const std::uint32_t ep = std::max<std::uint32_t>(prec, 53);
  Box box;
  box.reserve(triples.size());
  for (const BoxTriple& t : triples)
    box.push_back(AxisInterval{BigFloat::from_f64(ep, t.lo), t.var, BigFloat::from_f64(ep, t.hi)});
  return box;
}

double widest_side(std::span<const AxisInterval> box, std::uint32_t prec) {
  double widest = 0.0;
  BigFloat w(prec);
  for (const AxisInterval& s : box) {
    mpfr_sub(w.get(), s.hi.get(), s.lo.get(), MPFR_RNDN);
    const double d = mpfr_get_d(w.get(), MPFR_RNDU);
    if (d > widest) widest = d;  // a NaN never replaces the running maximum
  }
  return widest;
}

// The width at which subdivision stops, relative to the starting box. The factor is 2^−60, so a
// single side of width 1 reaches it after 60 halvings; a point box has floor 0 and meets it at
// once.
double min_width_of(std::span<const AxisInterval> box, std::uint32_t prec) {
  return 8.673617379884035e-19 * widest_side(box, prec);
}

std::expected<Ball, ValidatedError> tm_range_enclosure(ExprId expr, const ExprPool& pool,
                                                       std::span<const AxisInterval> box, std::uint64_t order,
                                                       std::uint32_t prec) {
  // The order is capped before the cast to size_t, so a huge 64-bit value is not truncated.
  auto d = tm_domain_from_box(pool, box, static_cast<std::size_t>(std::min<std::uint64_t>(order, 1u << 20)), prec);
  if (!d) return std::unexpected(std::move(d.error()));
  auto m = tm_eval(*d, expr);
  if (!m) return std::unexpected(std::move(m.error()));
  Ball e = tm_enclosure(*m);
  if (e.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("range enclosure"));
  return e;
}

// Has three outcomes: a ball, an empty optional for a box that has no finite enclosure yet but may
// get one when split, and an error. A domain violation or non-finite enclosure becomes an error
// only when the box is already at min_width; other errors pass through at once.
std::expected<std::optional<Ball>, ValidatedError> box_enclosure(ExprId expr, const ExprPool& pool,
                                                                 std::span<const AxisInterval> box,
                                                                 std::uint64_t order, double min_width,
                                                                 std::uint32_t prec) {
  auto e = tm_range_enclosure(expr, pool, box, order, prec);
  if (e) return std::optional<Ball>(std::move(*e));
  const auto k = e.error().kind();
  if (k == ValidatedError::Kind::DomainViolation || k == ValidatedError::Kind::EnclosureNotFinite) {
    if (min_width >= widest_side(box, prec)) return std::unexpected(std::move(e.error()));
    return std::optional<Ball>();
  }
  return std::unexpected(std::move(e.error()));
}

// Halves the longest side; the first of equal sides wins. Both halves keep the cut point, so
// together they cover the box: [0,1]×[0,4] is cut at 2 on the second axis. The box must not be
// empty.
std::pair<Box, Box> split_widest(std::span<const AxisInterval> box, std::uint32_t prec) {
  std::size_t best = 0;
  BigFloat bw(prec), w(prec);
  for (std::size_t i = 0; i < box.size(); ++i) {
    mpfr_sub(w.get(), box[i].hi.get(), box[i].lo.get(), MPFR_RNDN);
    // The first side is taken unconditionally, which gives bw a value before it is compared.
    if (i == 0 || mpfr_greater_p(w.get(), bw.get())) {
      mpfr_set(bw.get(), w.get(), MPFR_RNDN);
      best = i;
    }
  }
  // The cut is rounded at a precision that holds both ends, so it stays inside the side (the
  // ends may carry more bits than the working precision).
  const auto cp = std::max<std::uint32_t>({prec, static_cast<std::uint32_t>(mpfr_get_prec(box[best].lo.get())),
                                           static_cast<std::uint32_t>(mpfr_get_prec(box[best].hi.get()))});
  BigFloat m(cp);
  mpfr_add(m.get(), box[best].lo.get(), box[best].hi.get(), MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  Box left(box.begin(), box.end()), right(box.begin(), box.end());
  left[best].hi = m;
  right[best].lo = std::move(m);
  return {std::move(left), std::move(right)};
}

namespace {

// A box waiting to be split; key is a lower bound of the objective on it, or −∞ when it has no
// enclosure yet.
struct WorkItem {
  BigFloat key;
  Box box;
};

BigFloat minus_infinity(std::uint32_t p) {
  BigFloat v(p);
  mpfr_set_inf(v.get(), -1);
  return v;
}

}  // namespace

// Bounds the minimum of the objective from below; maximize works on the negated expression and
// flips the sign at the end. The box with the smallest key is split first. sign_mode ignores the
// tolerance and stops once the objective is known to be positive.
std::expected<OneSidedBound, ValidatedError> moore_skelboe_bound(ExprId expr, const ExprPool& pool,
                                                                 std::span<const AxisInterval> box,
                                                                 const BoundsOpts& opts, bool maximize,
                                                                 bool sign_mode) {
  const std::uint32_t prec = opts.prec;
  const double min_width = min_width_of(box, prec);
  BigFloat tol(prec);
  mpfr_set_d(tol.get(), opts.tol, MPFR_RNDN);
  std::vector<WorkItem> work;
  // U is the smallest upper end seen, which the minimum cannot exceed. F is the smallest key among
  // boxes too narrow to split; they leave the queue, so F must still count in the final bound.
  std::optional<BigFloat> U, F;
  std::uint64_t splits = 0;
  bool exhausted = false;

  auto admit = [&](Box b, const std::optional<Ball>& enc) {
    if (!enc) {
      // With key −∞ such a box is picked before those with a finite key, and it leaves U
      // unchanged.
      work.push_back(WorkItem{minus_infinity(prec), std::move(b)});
      return;
    }
    BigFloat up = objective_upper_end(maximize, *enc);
    if (!U || !mpfr_lessequal_p(U->get(), up.get())) U = std::move(up);
    work.push_back(WorkItem{objective_lower_end(maximize, *enc), std::move(b)});
  };

  {
    auto root = box_enclosure(expr, pool, box, opts.order, min_width, prec);
    if (!root) return std::unexpected(std::move(root.error()));
    admit(Box(box.begin(), box.end()), *root);
  }

  while (!work.empty()) {
    std::size_t pick = 0;
    for (std::size_t i = 1; i < work.size(); ++i)
      if (!mpfr_lessequal_p(work[pick].key.get(), work[i].key.get())) pick = i;
    WorkItem item = std::move(work[pick]);
    if (pick + 1 != work.size()) work[pick] = std::move(work.back());
    work.pop_back();

    const BigFloat& key = item.key;
    // L is the smaller of F and the smallest queued key, hence a lower bound for the boxes not yet
    // ruled out.
    const BigFloat& L = (F && mpfr_less_p(F->get(), key.get())) ? *F : key;
    if (sign_mode && !L.is_nan() && mpfr_sgn(L.get()) > 0) {
      work.push_back(std::move(item));
      break;
    }
    if (U) {
      // With U = 3, a box whose key is 3.5 cannot hold the minimum and is dropped.
      if (mpfr_greater_p(key.get(), U->get())) continue;
      if (!sign_mode) {
        BigFloat gap(prec);
        mpfr_sub(gap.get(), U->get(), L.get(), MPFR_RNDN);
        if (mpfr_lessequal_p(gap.get(), tol.get())) {
          // The item goes back before each early exit because the final bound is taken over the
          // queue; losing its key could make the bound too high.
          work.push_back(std::move(item));
          break;
        }
      }
    }
    if (splits >= opts.max_subdivisions || is_cancelled() || !budget_tick()) {
      work.push_back(std::move(item));
      exhausted = true;
      break;
    }
    // Too narrow to split: the key is kept in F and the search goes on with the other boxes.
    if (min_width >= widest_side(item.box, prec)) {
      if (!F || !mpfr_lessequal_p(F->get(), key.get())) F = key;
      continue;
    }
    auto [left, right] = split_widest(item.box, prec);
    ++splits;
    for (Box* child : {&left, &right}) {
      auto e = box_enclosure(expr, pool, *child, opts.order, min_width, prec);
      if (!e) return std::unexpected(std::move(e.error()));
      admit(std::move(*child), *e);
    }
  }
  // An emptied queue counts as exhausted only if some box ended at the width floor.
  if (work.empty()) exhausted = F.has_value();

  std::optional<BigFloat> bound;
  for (const WorkItem& w : work)
    if (!bound || mpfr_lessequal_p(w.key.get(), bound->get())) bound = w.key;
  if (F && (!bound || mpfr_lessequal_p(F->get(), bound->get()))) bound = *F;
  if (!bound) {
    if (!U) return std::unexpected(no_enclosure_error());
    bound = *U;
  }
  if (U && mpfr_greater_p(bound->get(), U->get())) bound = *U;
  // A box still without an enclosure leaves −∞ as the bound, for instance when the split limit ran
  // out first, and that is reported as an error.
  if (!mpfr_number_p(bound->get())) return std::unexpected(ValidatedError::not_finite("range enclosure"));
  if (maximize) mpfr_neg(bound->get(), bound->get(), MPFR_RNDN);
  return OneSidedBound{std::move(*bound), splits, exhausted};
}

std::expected<BoundsResult, ValidatedError> bound_on_intervals(ExprId expr, const ExprPool& pool,
                                                               std::span<const AxisInterval> box,
                                                               const BoundsOpts& opts) {
  if (box.empty()) return std::unexpected(ValidatedError::invalid("the box must constrain at least one variable"));
  if (opts.order < 1 || opts.order > kMaxTaylorOrder)
    return std::unexpected(ValidatedError::invalid(fmt::format("Taylor order must be in 1..={}", kMaxTaylorOrder)));
  // Two independent searches, each with its own split count: a max_subdivisions of 100 allows up
  // to 200 splits in the reported total. The result is marked exhausted if either search was.
  auto lo = moore_skelboe_bound(expr, pool, box, opts, false, false);
  if (!lo) return std::unexpected(std::move(lo.error()));
  auto hi = moore_skelboe_bound(expr, pool, box, opts, true, false);
  if (!hi) return std::unexpected(std::move(hi.error()));
  Ball enc = ball_from_endpoints(lo->bound.get(), hi->bound.get(), opts.prec);
  if (enc.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("range enclosure"));
  return BoundsResult{std::move(enc), lo->subdivisions + hi->subdivisions, lo->exhausted || hi->exhausted};
}

std::expected<BoundsResult, ValidatedError> bound_on_box(ExprId expr, const ExprPool& pool,
                                                         std::span<const BoxTriple> triples, const BoundsOpts& opts) {
  const Box box = box_from_triples(triples, opts.prec);
  return bound_on_intervals(expr, pool, box, opts);
}

}  // namespace talvoro
