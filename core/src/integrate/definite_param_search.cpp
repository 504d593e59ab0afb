// The search of a parameter's values for poles that no polynomial locates (1/(eˣ − a), tan(a·x),
// 1/sin(x + a), 1/(cos x − a)), along points of an interval that may move with the parameter,
// and the checks of a value of the parameters on the integrand itself: its blow-up scan on the
// interval, its exact poles once it is a rational function of x, and a pole at an end.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmp.h>
#include <fmt/format.h>

#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_param_types.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// The f64 values of a parameter of domain `dom` at which the search below samples the
// indicator: steps of 1/32 up to 8 in modulus, then a geometric progression to 10⁸, and points
// next to a finite end of the domain; for an integer parameter the integers up to 64 in modulus,
// then integers along a geometric progression to 10⁸.
std::vector<double> parpole_search_grid(const ParpoleDomain& dom) {
  std::vector<double> g;
  if (dom.integer) {
    for (int k = -64; k <= 64; ++k) g.push_back(k);
    for (double v = 64 * 1.08; v < 1e8; v *= 1.08) {
      g.push_back(std::round(v));
      g.push_back(-std::round(v));
    }
  } else {
    for (int k = -256; k <= 256; ++k) g.push_back(k / 32.0);
    for (double v = 8 * 1.08; v < 1e8; v *= 1.08) {
      g.push_back(v);
      g.push_back(-v);
    }
    for (const std::optional<BigRat>* end : {&dom.lo, &dom.hi})
      if (*end) {
        const double e = parpole_f64(**end), dir = end == &dom.lo ? 1.0 : -1.0;
        for (double d : {1e-9, 1e-6, 1e-4, 1e-3, 1e-2}) g.push_back(e + dir * d * (1 + std::fabs(e)));
      }
  }
  std::sort(g.begin(), g.end());
  std::vector<double> out;
  for (double v : g) {
    BigRat q;
    mpq_set_d(q.get(), v);
    if (dom.admits(q) && (out.empty() || out.back() != v)) out.push_back(v);
  }
  return out;
}

}  // namespace

// The values of the parameter at input slot `slot` (the others held at the values the program
// holds) at which a zero of the indicator lies on the interval, for an indicator whose zeros in x
// are not those of a polynomial: 1/(eˣ − a), tan(a·x), 1/sin(x + a), 1/(cos x − a). The interval
// is that of the parameter's value (its ends may move with it; an infinite end is a ray).
// Strictly inside: for each of a few points m of the interval (past its end on a ray) the sign
// changes of the indicator at x = m along a grid of the parameter's values, narrowed by
// bisection, are candidates, tried in order of size at a nearby rational with few decimal digits
// by `confirm`, which decides whether the integrand has a pole inside the interval there. For an
// integer parameter each integer up to 64 in modulus (then a sparse range to 10⁸) whose
// indicator changes sign inside the interval, or seems to touch 0 there, is a candidate. At an
// end: a simple rational value (denominator up to 64) at which the indicator vanishes there, for
// the caller to decide exactly.
ParpoleFound parpole_search(ParpoleProgram& prog, std::size_t slot, const ParpoleDomain& dom,
                            const ParpoleInterval& interval, const std::function<bool(const BigRat&)>& confirm) {
  ParpoleFound out;
  const std::vector<double> grid = parpole_search_grid(dom);
  // The points of the interval at which the indicator is followed, and its finite ends.
  const auto targets_of = [&](double pv, std::vector<double>& targets, std::vector<double>& ends) {
    targets.clear();
    ends.clear();
    auto iv = interval(pv);
    if (!iv) return false;
    const auto [lo, hi] = *iv;
    if (std::isfinite(lo) && std::isfinite(hi)) {
      if (!(lo < hi)) return false;
      for (double f : {0.5, 0.25, 0.75, 0.137, 0.859, 0.371, 0.613}) targets.push_back(lo + f * (hi - lo));
      ends = {lo, hi};
    } else {
      const double from = std::isfinite(lo) ? lo : hi, dir = std::isfinite(lo) ? 1.0 : -1.0;
      if (!std::isfinite(from)) return false;
      for (double d : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0}) targets.push_back(from + dir * d * (1 + 0.25 * std::fabs(from)));
      ends = {from};
    }
    return true;
  };
  const auto at = [&](double xv, double pv) {
    prog.set(0, xv);
    prog.set(slot, pv);
    return prog.run();
  };
  int confirmations = 0;
  const auto try_value = [&](const BigRat& q) {
    if (!dom.admits(q) || confirmations >= 32) return false;
    if (std::any_of(out.inside.begin(), out.inside.end(), [&](const BigRat& v) { return v == q; })) return true;
    ++confirmations;
    if (!confirm(q)) return false;
    out.inside.push_back(q);
    return true;
  };
  const auto add_end = [&](const BigRat& q) {
    if (dom.admits(q) && std::none_of(out.at_end.begin(), out.at_end.end(), [&](const BigRat& w) { return w == q; }))
      out.at_end.push_back(q);
  };
  std::vector<double> targets, ends;
  if (dom.integer) {
    // Each integer, nearest to 0 first: a sign change of the indicator between neighbouring
    // points of a grid of the interval's inner part, or values that come close to 0 (a zero
    // where it only touches 0).
    std::vector<double> order = grid;
    std::stable_sort(order.begin(), order.end(), [](double u, double v) { return std::fabs(u) < std::fabs(v); });
    for (double n : order) {
      if (!integration_budget_check()) {
        out.stopped = true;
        return out;
      }
      if (!targets_of(n, targets, ends)) continue;
      auto iv = *interval(n);
      std::vector<double> xs;
      if (ends.size() == 2)
        for (int j = 0; j <= 128; ++j) xs.push_back(iv.first + (iv.second - iv.first) * (0.001 + 0.998 * j / 128.0));
      else
        for (int j = 0; j <= 128; ++j)
          xs.push_back(ends[0] + (std::isfinite(iv.first) ? 1.0 : -1.0) * std::pow(2.0, j / 8.0 - 6) * (1 + std::fabs(ends[0])));
      std::vector<std::optional<double>> vs;
      vs.reserve(xs.size());
      for (double xv : xs) vs.push_back(at(xv, n));
      bool candidate = false;
      std::optional<double> prev;
      for (const auto& v : vs) {
        if (!v) continue;
        if (*v == 0 || (prev && (*prev > 0) != (*v > 0))) candidate = true;
        prev = v;
      }
      // A zero where the indicator only touches 0 (1 + sin x): a local minimum of |B| whose
      // parabola through it and its neighbours comes down to about 0.
      for (std::size_t j = 1; j + 1 < vs.size() && !candidate; ++j) {
        if (!vs[j - 1] || !vs[j] || !vs[j + 1]) continue;
        const double l = *vs[j - 1], m = *vs[j], r = *vs[j + 1];
        if (!(std::fabs(m) <= std::fabs(l) && std::fabs(m) <= std::fabs(r))) continue;
        const double curve = l - 2 * m + r;  // second difference: 2·(the parabola's leading term)·h²
        if (curve == 0) continue;
        const double vertex = m - (r - l) * (r - l) / (8 * curve);
        if (std::fabs(vertex) <= 1e-3 * (std::fabs(l) + std::fabs(r))) candidate = true;
      }
      const BigRat q = BigRat::from_i64(static_cast<std::int64_t>(n));
      if (candidate && try_value(q)) return out;
      for (double e : ends)
        if (auto v = at(e, n); v && std::fabs(*v) <= 1e-12) add_end(q);
    }
    return out;
  }
  // The roots in the parameter of the indicator at the k-th point of the interval, by sign changes
  // along the grid (the point moves with the parameter where the ends do).
  const auto roots_at = [&](std::size_t k, bool end, std::vector<double>& roots) {
    const auto point = [&](double pv) -> std::optional<double> {
      std::vector<double> ts, es;
      if (!targets_of(pv, ts, es)) return std::nullopt;
      const std::vector<double>& list = end ? es : ts;
      if (k >= list.size()) return std::nullopt;
      return list[k];
    };
    const auto value = [&](double pv) -> std::optional<double> {
      auto m = point(pv);
      if (!m) return std::nullopt;
      return at(*m, pv);
    };
    std::optional<double> prev;
    double prev_p = 0;
    for (double pv : grid) {
      // Each value runs the indicator's program, whose length is the input's.
      if (out.stopped || !integration_budget_check()) {
        out.stopped = true;
        return;
      }
      auto v = value(pv);
      if (v && *v == 0) roots.push_back(pv);
      else if (v && prev && *prev != 0 && (*prev > 0) != (*v > 0)) {
        double l = prev_p, r = pv;
        const bool left_positive = *prev > 0;
        for (int it = 0; it < 80; ++it) {
          const double mid = l + (r - l) / 2;
          if (!(l < mid && mid < r)) break;
          auto vm = value(mid);
          if (!vm) break;
          if (*vm == 0) {
            l = r = mid;
            break;
          }
          ((*vm > 0) == left_positive ? l : r) = mid;
        }
        roots.push_back(l + (r - l) / 2);
      }
      if (v) {
        prev = v;
        prev_p = pv;
      } else {
        prev.reset();
      }
    }
  };
  std::vector<double> candidates;
  for (std::size_t k = 0; k < 7; ++k) {
    if (!integration_budget_check()) {
      out.stopped = true;
      return out;
    }
    roots_at(k, false, candidates);
    if (out.stopped) return out;
  }
  // Values of moderate size read best: 0 first, then by the distance of |value| from 1 on a
  // logarithmic scale.
  const auto size_rank = [](double v) { return v == 0 ? -1.0 : std::fabs(std::log(std::fabs(v))); };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](double u, double v) { return size_rank(u) < size_rank(v); });
  for (double root : candidates) {
    if (!integration_budget_check()) {
      out.stopped = true;
      return out;
    }
    // A rational with few digits near the root first, then closer ones: a zero at m moves only a
    // little with the parameter, and stays inside.
    for (double rel : {3e-2, 1e-4, 1e-9}) {
      const double d = rel * (1 + std::fabs(root));
      BigRat u, v;
      mpq_set_d(u.get(), root - d);
      mpq_set_d(v.get(), root + d);
      if (try_value(parpole_decimal_between(u, v))) return out;
    }
    if (confirmations >= 32) break;
  }
  // A zero at an end at a simple rational value of the parameter.
  std::vector<double> end_roots;
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<double> roots;
    roots_at(k, true, roots);
    if (out.stopped) return out;
    for (double root : roots) {
      end_roots.push_back(root);
      for (std::int64_t den = 1; den <= 64; ++den) {
        const double num = std::round(root * static_cast<double>(den));
        if (std::fabs(num) > 1e12 || std::fabs(num / static_cast<double>(den) - root) > 1e-12 * (1 + std::fabs(root)))
          continue;
        add_end(BigRat::from_i64(static_cast<std::int64_t>(num), den));
        break;
      }
    }
  }
  // Where a zero crosses an end as the parameter passes a root there, the values on one side of
  // the root put it inside, however short the stretch of the parameter's values that does so
  // (the pole 2a + π of [π − 13/6, π + 1/3] is inside for 0 < a < 1/6 only, beyond every point
  // the sign changes above follow): rationals on both sides of each such root, at growing
  // distances, are tried as well.
  for (double root : end_roots)
    for (double rel : {1e-1, 1e-2, 1e-3, 1e-5})
      for (double side : {-1.0, 1.0}) {
        if (!integration_budget_check()) {
          out.stopped = true;
          return out;
        }
        if (confirmations >= 32) return out;
        const double d = rel * (1 + std::fabs(root));
        BigRat u, v;
        mpq_set_d(u.get(), root + side * d / 2);
        mpq_set_d(v.get(), root + side * d);
        if (side < 0) std::swap(u, v);
        if (try_value(parpole_decimal_between(u, v))) return out;
      }
  return out;
}

// A pole of r strictly inside the interval with the parameters bound, as the text of the finding:
// among the zeros of its transcendental denominators located in closed form, or found by the
// blow-up scan; on a ray over stretches of it of growing length, the texts naming the ray itself.
std::optional<std::string> parpole_pole_inside(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                               const F64Bindings& bindings, const std::string& shown) {
  // On a ray the texts name the ray; on a finite interval its ends as numbers.
  const bool finite = std::isfinite(lo) && std::isfinite(hi);
  const bool up = std::isfinite(lo);
  const double from = up ? lo : hi;
  const UnboundedStretch stretch{shown, false, false};
  for (double reach = 2; reach <= (finite ? 2 : 65536); reach *= 4) {
    if (!integration_budget_check()) return std::nullopt;
    const double to = finite ? hi : from + (up ? 1 : -1) * reach * (1 + std::fabs(from));
    const double l = finite ? lo : std::min(from, to), h = finite ? hi : std::max(from, to);
    if (auto v = transcendental_pole_on(pool, r, x, l, h, bindings); v && v->kind == BlowupVerdict::Kind::Pole)
      return fmt::format(
          "improper integral: the integrand has a pole at {} = {}, inside the interval of integration {}. The "
          "integral does not converge (or converges only as a principal value), so the fundamental-theorem difference "
          "F(b) - F(a) is not its value",
          fmt_expr(pool, x), v->where, finite ? fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi)) : shown);
    if (auto f = integrand_blowup_find(pool, r, x, l, h, bindings, finite ? nullptr : &stretch))
      if (f->verdict.kind == BlowupVerdict::Kind::Pole) return f->text;
  }
  return std::nullopt;
}

namespace {

// Whether the rational q lies beyond the end (above it for dir = 1, below for −1): compared with a
// rational end exactly, and with a closed end `exact` that is no rational (whose rational stand-in
// is its f64 value widened) by the sign of q − exact; not where that sign is not decided.
bool parpole_beyond(const ExprPool& pool, const BigRat& q, const ParpoleEnd& end, ExprId exact, int dir) {
  if (!end) return true;
  if (exact == 0) return compare(q, *end) * dir > 0;
  const std::optional<int> sign =
      real_constant_sign(pool, simplify(add_of(pool, {rational_to_expr(pool, q), neg(pool, exact)}), pool).value);
  return sign && *sign == dir;
}

}  // namespace

// With the parameters at exact rational values r is, once simplified, often a rational function
// of x with rational coefficients; then in lowest terms every real zero of its denominator is a
// pole, and one strictly inside [lo, hi] makes the integral diverge. That is decided here exactly,
// where f64 samples may not see it: x/(x² + 1 + a) at a = −1 is 1/x, yet x² + 1 − 1 is 0 in f64
// for every |x| < 10⁻⁸ and the samples never grow. The text of the finding, or nothing when r is
// no such function or no zero lies inside (the blow-up scan then decides). An end that is a closed
// constant but no rational (lo_exact, hi_exact) places the zeros by enclosures.
std::expected<std::optional<std::string>, IntegrationError> parpole_exact_pole_inside(
    const ExprPool& pool, ExprId r, ExprId x, const std::vector<std::pair<ExprId, BigRat>>& values,
    const ParpoleEnd& lo, const ParpoleEnd& hi, double flo, double fhi, ExprId lo_exact, ExprId hi_exact) {
  SubsMap m;
  for (const auto& [p, q] : values) m[p] = rational_to_expr(pool, q);
  auto bound = subs(pool, r, m);
  if (!bound) return std::unexpected(integration_budget_decline(bound.error()));
  const ExprId rb = simplify(*bound, pool).value;
  auto nd = cancel_num_den(pool, rb, IdList{x});
  if (!nd) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    return std::nullopt;
  }
  auto np = unipoly::from_symbolic_cleared(pool, nd->first, x);
  auto dp = unipoly::from_symbolic_cleared(pool, nd->second, x);
  if (!np || !dp || np->poly.degree() < 0 || dp->poly.degree() < 1) return std::nullopt;
  FlintPoly den = dp->poly;
  auto g = gcd_checked(den, np->poly);  // polled: the numerator may be long
  if (!g) return std::unexpected(integration_budget_decline(g.error()));
  if (g->degree() >= 1) den = FlintPoly::divide(den, *g);
  if (den.degree() < 1) return std::nullopt;
  auto sq = FlintPoly::squarefree_part_checked(UniPoly{den, x});
  if (!sq) return std::unexpected(integration_budget_decline(sq.error()));
  auto roots = isolate_real_roots(sq->poly);
  if (!roots) return std::nullopt;
  for (const RationalInterval& iv0 : *roots) {
    const RationalInterval iv = parpole_refine(sq->poly, iv0, lo, hi);
    const bool inside = parpole_beyond(pool, iv.lo, lo, lo_exact, 1) && parpole_beyond(pool, iv.hi, hi, hi_exact, -1);
    if (!inside) continue;
    const std::string where = iv.lo == iv.hi
                                  ? fmt_expr(pool, rational_to_expr(pool, iv.lo))
                                  : plain_f64(parpole_f64((iv.lo + iv.hi) * BigRat::from_i64(1, 2)));
    return pole_inside_interval_text(pool, x, where, flo, fhi);
  }
  return std::nullopt;
}

// At fixed parameter values, r_at is the integrand: whether it has a pole at the end c, c a
// zero of its denominator exactly (not only within rounding) and the integrand blowing up on
// the way to it from inside the interval (from above a lower end, from below an upper one).
std::expected<bool, IntegrationError> pole_at_end(const ExprPool& pool, ExprId r_at, ExprId x, ExprId c,
                                                  bool lower_end) {
  if (!pole_at_point(pool, r_at, x, c)) return false;
  const BlowupVerdict v = integrand_pole_at(pool, r_at, x, c, !lower_end, lower_end);
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  return v.kind == BlowupVerdict::Kind::Pole;
}

}  // namespace talvoro::integ
