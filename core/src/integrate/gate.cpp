/*
 * Screens a candidate antiderivative F of f and builds such candidates by fitting. The gate
 * differentiates F and goes from the strongest evidence to the weakest: the residual F′ − f
 * simplified to zero, then agreement at sample points, which an optional interval bound on boxes
 * can raise to a higher level. The fitter runs the other way: it differentiates a basis, evaluates
 * the derivatives on a shared tape, solves least squares for the coefficients, snaps them and
 * hands the rebuilt expression to the gate. Both rest on the same f64 evaluator, where an empty
 * optional means no value, while NaN and infinity are values that callers must test for.
 */
#include "integrate/gate.hpp"

#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "budget/poll.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "kernel/pool.hpp"
#include "numeric/root_sum.hpp"
#include "primitive/primitive.hpp"
#include "simplify/egraph/bridge.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"

namespace talvoro {

namespace {

// Deeper than this, gate_eval_f64 gives no value.
constexpr std::uint32_t kGateMaxDepth = 4096;

// Rewrites the exponent without plus sign or padding zeros, keeping at least one digit: 1.5e-07
// gives "1.500e-7" and 2.0 gives "2.000e0". Infinity and NaN contain no 'e' and are returned as
// fmt prints them.
std::string gate_exp3(double v) {
  std::string s = fmt::format("{:.3e}", v);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string ex = s.substr(e + 1);
  bool neg = !ex.empty() && ex[0] == '-';
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
  while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
  return s.substr(0, e) + "e" + (neg ? "-" : "") + ex;
}

// Plain recursion without a memo, so a shared subexpression is evaluated again at each occurrence;
// GateTape avoids that cost when there are many points. A missing value in an operand makes the
// whole result missing.
std::optional<double> gate_eval_rec(const ExprPool& pool, ExprId e, ExprId x, double t, std::uint32_t depth) {
  // The root has depth 0, so a path of exactly 4096 edges still evaluates. GateTape reproduces
  // this limit, and the two must change together.
  if (depth > kGateMaxDepth) return std::nullopt;
  work_step();
  if (e == x) return t;
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      auto v = pool.integer(e);
      return v.is_small() ? static_cast<double>(v.small_value()) : mpz_get_d(v.mpz());
    }
    case NodeKind::Rational: return mpq_get_d(pool.rational(e).get());
    case NodeKind::Float: return mpfr_get_d(pool.float_value(e).get(), MPFR_RNDN);
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      // The accumulator starts at the neutral element, so an empty sum gives 0 and an empty
      // product 1.
      double acc = is_add ? 0.0 : 1.0;
      for (ExprId c : pool.args(e)) {
        auto v = gate_eval_rec(pool, c, x, t, depth + 1);
        if (!v) return std::nullopt;
        acc = is_add ? acc + *v : acc * *v;
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto b = gate_eval_rec(pool, pool.pow_base(e), x, t, depth + 1);
      auto p = gate_eval_rec(pool, pool.pow_exp(e), x, t, depth + 1);
      if (!b || !p) return std::nullopt;
      // A negative base with a non-integer exponent gives NaN, not a missing value: x^(1/3) at t =
      // −8 is NaN here, because 1/3 arrives as a rounded double.
      return std::pow(*b, *p);
    }
    case NodeKind::Func: {
      if (pool.arity(e) == 0) return std::nullopt;
      std::vector<double> args;
      for (ExprId c : pool.args(e)) {
        auto v = gate_eval_rec(pool, c, x, t, depth + 1);
        if (!v) return std::nullopt;
        args.push_back(*v);
      }
      return call_registered_function(shared_registry(), pool.func_name(e), args);
    }
    case NodeKind::RootSum: {
      // The result has two layers, a failure and an absent value; both become "no value". Only x
      // is bound, to t.
      auto r = eval_root_sum(pool.root_sum_poly(e), pool.root_sum_var(e), pool.root_sum_body(e), F64Bindings{{x, t}}, pool);
      if (!r || !*r) return std::nullopt;
      return **r;
    }
    default: return std::nullopt;
  }
}

// Rejections and mismatches also map to 0, the level of a sampled verdict, so the number means
// something only after accepted() has been checked.
std::uint8_t gate_level(const GateVerdict& v) {
  if (std::holds_alternative<GateVerdict::SymbolicZero>(v.v)) return 2;
  if (std::holds_alternative<GateVerdict::Bounded>(v.v)) return 1;
  return 0;
}

// Turns an accepted verdict into a rejection when its evidence is too weak: a Sampled verdict
// under required_level 1 becomes InsufficientLevel{0, 1}. Verdicts that already failed pass
// through, which keeps their original cause.
GateVerdict gate_level_check(GateVerdict v, const GateOptions& opts) {
  if (!v.accepted()) return v;
  const std::uint8_t lvl = gate_level(v);
  if (lvl < opts.required_level)
    return GateVerdict{GateRejection{GateRejection::InsufficientLevel{lvl, opts.required_level}}};
  return v;
}

// Each q is a fraction of the box width: on [0, 2], q = 0.25 tests t = 0.5. This is a cheap filter
// before interval work; it proves nothing about the points between.
bool gate_finite_points(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi, std::initializer_list<double> qs) {
  for (double q : qs) {
    auto v = gate_eval_f64(pool, r, x, lo + q * (hi - lo));
    if (!v || !std::isfinite(*v)) return false;
  }
  return true;
}

}  // namespace

std::optional<double> gate_eval_f64(const ExprPool& pool, ExprId e, ExprId x, double t) {
  return gate_eval_rec(pool, e, x, t, 0);
}

namespace {

// A leaf is a node whose operands get no slots of their own. RootSum belongs here because it is
// evaluated as a whole, and x is tested first so that it is a leaf whatever its kind.
bool gate_tape_leaf(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow: return false;
    case NodeKind::Func: return pool.arity(e) == 0;
    default: return true;
  }
}

}  // namespace

// Places children before parents, so each child index is smaller than its parent's and values()
// needs just one forward pass. The map `at` spans all roots, which is how they come to share
// slots.
GateTape::GateTape(const ExprPool& pool, const std::vector<ExprId>& roots, ExprId x) : pool_(pool), x_(x), roots_(roots) {
  absl::flat_hash_map<ExprId, std::uint32_t> at;
  // Post-order with an explicit stack of (node, next child); a node is placed once its children are.
  for (ExprId root : roots_) {
    if (!usable_) break;
    if (at.contains(root)) continue;
    std::vector<std::pair<ExprId, std::uint32_t>> stack{{root, 0}};
    while (!stack.empty() && usable_) {
      // The top of the stack has depth size − 1, so this fires beyond the depth gate_eval_rec
      // allows. Clearing usable_ sends all roots, not just this one, back to gate_eval_f64.
      if (stack.size() > kGateMaxDepth + 1) {
        usable_ = false;
        break;
      }
      // These are references into the stack, so `next` keeps its progress between visits while
      // `kids` is rebuilt on each one. Pushing a child may reallocate the stack and leave them
      // dangling, hence the `continue` right after the push.
      auto& [e, next] = stack.back();
      std::vector<ExprId> kids;
      if (!gate_tape_leaf(pool_, e, x_)) {
        if (pool_.kind(e) == NodeKind::Pow) kids = {pool_.pow_base(e), pool_.pow_exp(e)};
        else kids.assign(pool_.args(e).begin(), pool_.args(e).end());
      }
      while (next < kids.size() && at.contains(kids[next])) ++next;
      if (next < kids.size()) {
        const ExprId child = kids[next];
        stack.emplace_back(child, 0);
        continue;
      }
      // `first` must be read before the loop below appends, so that the node's children occupy one
      // contiguous run of children_.
      Node n{e, static_cast<std::uint32_t>(children_.size()), static_cast<std::uint32_t>(kids.size()), std::nullopt};
      std::uint32_t h = 0;
      for (ExprId k : kids) {
        // Repeated operands are kept: for a product x·x the count is 2 and both entries name the
        // slot of x.
        children_.push_back(at.at(k));
        h = std::max(h, heights_[at.at(k)] + 1);
      }
      // These leaves do not depend on x, so the 0.0 is arbitrary and one evaluation serves all
      // points. A RootSum is left out because its body may contain x; it is evaluated anew at each
      // t.
      if (kids.empty() && e != x_ && pool_.kind(e) != NodeKind::RootSum) n.constant = gate_eval_f64(pool_, e, x_, 0.0);
      at.emplace(e, static_cast<std::uint32_t>(nodes_.size()));
      nodes_.push_back(n);
      heights_.push_back(h);
      stack.pop_back();
    }
  }
  for (ExprId root : roots_) {
    auto it = at.find(root);
    // The stack test can miss a deep path that runs through a node placed earlier, since such
    // nodes are not walked again. The height catches it, and the root goes to the recursive
    // evaluator so that the depth limit gives the same answer.
    root_slot_.push_back(usable_ && it != at.end() && heights_[it->second] <= kGateMaxDepth
                             ? static_cast<std::int64_t>(it->second)
                             : -1);
  }
}

// Mirrors gate_eval_rec case by case, reading operands from earlier slots instead of recursing. A
// change to the arithmetic or its order in one must be made in the other, or the tape stops
// matching gate_eval_f64.
std::optional<double> GateTape::node_value(const Node& n, const std::vector<double>& vals, const std::vector<char>& ok,
                                           double t) const {
  const ExprId e = n.id;
  if (e == x_) return t;
  for (std::uint32_t i = 0; i < n.count; ++i)
    if (!ok[children_[n.first + i]]) return std::nullopt;
  const auto child = [&](std::uint32_t i) { return vals[children_[n.first + i]]; };
  switch (pool_.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool_.kind(e) == NodeKind::Add;
      double acc = is_add ? 0.0 : 1.0;
      for (std::uint32_t i = 0; i < n.count; ++i) acc = is_add ? acc + child(i) : acc * child(i);
      return acc;
    }
    case NodeKind::Pow: return std::pow(child(0), child(1));
    case NodeKind::Func: {
      if (n.count == 0) return std::nullopt;
      std::vector<double> args(n.count);
      for (std::uint32_t i = 0; i < n.count; ++i) args[i] = child(i);
      return call_registered_function(shared_registry(), pool_.func_name(e), args);
    }
    case NodeKind::RootSum: return gate_eval_f64(pool_, e, x_, t);
    default: return n.constant;
  }
}

std::vector<std::optional<double>> GateTape::values(double t) const {
  // The 0.0 is only a filler; a slot's value counts only where `ok` is set, and node_value checks
  // that flag before reading any operand.
  std::vector<double> vals(nodes_.size(), 0.0);
  std::vector<char> ok(nodes_.size(), 0);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto v = node_value(nodes_[i], vals, ok, t);
    if (v) {
      vals[i] = *v;
      ok[i] = 1;
    }
  }
  std::vector<std::optional<double>> out;
  out.reserve(roots_.size());
  for (std::size_t r = 0; r < roots_.size(); ++r) {
    const std::int64_t slot = root_slot_[r];
    if (slot < 0) out.push_back(gate_eval_f64(pool_, roots_[r], x_, t));
    else out.push_back(ok[static_cast<std::size_t>(slot)] ? std::optional<double>(vals[static_cast<std::size_t>(slot)])
                                                          : std::nullopt);
  }
  return out;
}

// Pushes the minus sign through nested sums down to the single terms: −(a + (b + c)) becomes (−a)
// + ((−b) + (−c)). Each term of f then stands as its own negated summand beside the terms of F′,
// where like terms can cancel.
ExprId negate_distributed(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Add) {
    IdList out;
    for (ExprId c : pool.args(e)) out.push_back(negate_distributed(pool, c));
    return add(pool, out);
  }
  return integ::neg(pool, e);
}

// Looks only at number nodes. An unsimplified x − x is therefore not zero here, so the gate calls
// this on simplified results.
bool is_exact_zero(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).is_zero();
    case NodeKind::Rational: return pool.rational(e).sign() == 0;
    case NodeKind::Float: return mpfr_get_d(pool.float_value(e).get(), MPFR_RNDN) == 0.0;
    default: return false;
  }
}

namespace {

// The gate. With acceptance_only the caller reads nothing but accepted(): the interval stage is
// then skipped where its outcome cannot change acceptance (it is only attempted and no level
// above sampling is required), since all it could add is the level of an accepted verdict.
GateVerdict gate_verify_run(const ExprPool& pool, ExprId F, const GateIntegrand& f, ExprId x, const GateSamples& samples,
                            const GateOptions& opts, bool acceptance_only) {
  // Without a derivative there is nothing to compare, so the gate stops before any numeric work.
  auto dF = diff_raw(F, x, pool);
  if (!dF) return GateVerdict{GateRejection{GateRejection::DerivativeFailed{}}};
  const ExprId Fp = simplify(dF->value, pool).value;
  // The symbolic and box stages use f.expr even when f.callable supplies the sample values, so the
  // two must denote the same function.
  const ExprId residual = add(pool, IdList{Fp, negate_distributed(pool, f.expr)});
  if (opts.simplify) {
    const ExprId r1 = simplify(residual, pool).value;
    // A symbolic zero returns before the samples are read, so it can be accepted with no points at
    // all.
    if (is_exact_zero(pool, r1)) return gate_level_check(GateVerdict{GateVerdict::SymbolicZero{}}, opts);
    // A residual the rules left non-zero gets a second attempt by equality saturation.
    if (opts.egraph && is_exact_zero(pool, egraph_simplify_default(r1, pool).value))
      return gate_level_check(GateVerdict{GateVerdict::SymbolicZero{}}, opts);
  }
  std::uint64_t count = 0;
  for (double t : samples.points) {
    if (!std::isfinite(t) || (samples.in_domain && !samples.in_domain(t))) continue;
    // The two sides are treated differently. A point where f has no finite value, or where F′ has
    // no value at all, is skipped and not counted; where f is finite but F′ evaluates to infinity
    // or NaN, the candidate fails at once.
    std::optional<double> y = f.callable ? f.callable(t) : gate_eval_f64(pool, f.expr, x, t);
    if (!y) continue;
    auto d = gate_eval_f64(pool, Fp, x, t);
    if (!d || !std::isfinite(*y)) continue;
    if (!std::isfinite(*d)) return GateVerdict{GateVerdict::Mismatch{t, std::numeric_limits<double>::infinity(), opts.rtol}};
    // The tolerance is absolute near zero and relative for large values: with rtol 1e-8, f = 0
    // allows an error of 1e-8 and f = 99 allows 1e-6. One disagreeing point settles the verdict,
    // however many agreed before.
    if (std::fabs(*d - *y) > (std::fabs(*y) + 1) * opts.rtol)
      return GateVerdict{GateVerdict::Mismatch{t, std::fabs(*d - *y), opts.rtol}};
    ++count;
  }
  // Skipped points do not count, so a candidate with no disagreement is still rejected when too
  // few points were usable.
  if (count < opts.min_samples) return GateVerdict{GateRejection{GateRejection::TooFewSamples{count, opts.min_samples}}};
  GateVerdict provisional{GateVerdict::Sampled{count, opts.rtol}};
  // With the box check off the level stays 0, so any required_level above 0 ends in a rejection
  // here.
  if (opts.box_check == BoxCheckMode::Off ||
      (acceptance_only && opts.box_check == BoxCheckMode::Attempt && opts.required_level == 0))
    return gate_level_check(provisional, opts);
  // Holds the latest failure only, and is reported only when the check is Required and no box was
  // certified.
  std::string reason;
  std::vector<std::tuple<double, double, double>> certified;
  double largest = 0;
  if (samples.boxes.empty()) {
    reason = "the caller supplied no in-domain box";
  } else {
    // Simplified here even when opts.simplify is false; that option turns off only the symbolic
    // zero test.
    const ExprId r = simplify(residual, pool).value;
    struct QueuedBox {
      double lo, hi;
      int depth;
    };
    std::vector<QueuedBox> queue;
    for (auto [lo, hi] : samples.boxes)
      if (gate_finite_points(pool, r, x, lo, hi, {0.02, 0.25, 0.5, 0.75, 0.98})) queue.push_back({lo, hi, 0});
    reason = "no box survived the f64 pre-screen";
    std::size_t head = 0;
    // Counts halves as well as supplied boxes, and the queue is first in, first out. With
    // max_boxes = 4 and two supplied boxes that both fail, the two halves of the first use up the
    // rest, provided they pass the pre-screen.
    std::uint64_t taken = 0;
    BoundsOpts bo;
    bo.order = opts.taylor_order;
    bo.tol = opts.residual_tolerance;
    bo.max_subdivisions = opts.max_subdivisions;
    bo.prec = opts.precision;
    while (head < queue.size() && taken < opts.max_boxes) {
      // Copied, not referenced: the push_back calls below can reallocate the queue while b is
      // still in use.
      const QueuedBox b = queue[head++];
      ++taken;
      bool split = false;
      const BoxTriple tri[1] = {{x, b.lo, b.hi}};
      auto enc = bound_on_box(r, pool, tri, bo);
      if (!enc) {
        reason = fmt::format("[{}, {}]: {}", integ::plain_f64(b.lo), integ::plain_f64(b.hi), enc.error().message());
        split = true;
      } else {
        const double lo = enc->enclosure.lo_f64(), hi = enc->enclosure.hi_f64();
        // m becomes the larger absolute end of the enclosure: [−3e-9, 2e-9] gives 3e-9, which is
        // within the default tolerance of 1e-8.
        double m = std::fabs(lo);
        if (!std::isnan(hi)) m = std::max(m, std::fabs(hi));
        if (std::isinf(m)) {
          reason = fmt::format("enclosure on [{}, {}] is not finite", integ::plain_f64(b.lo), integ::plain_f64(b.hi));
          split = true;
        } else if (m > opts.residual_tolerance) {
          reason = fmt::format("residual bound {} on [{}, {}] exceeds the tolerance {} (budget exhausted: {})",
                               gate_exp3(m), integ::plain_f64(b.lo), integ::plain_f64(b.hi),
                               gate_exp3(opts.residual_tolerance), enc->budget_exhausted ? "true" : "false");
          split = true;
        } else {
          certified.emplace_back(b.lo, b.hi, m);
          largest = std::max(largest, m);
        }
      }
      // Limits refinement by depth and width. A failing [0, 1] can be halved to widths 0.5, 0.25
      // and 0.125, and the last is not split again; a box of width 0.3 is halved once. Halves that
      // fail the point screen are dropped.
      if (split && b.depth <= 2 && b.hi - b.lo >= 0.2) {
        const double mid = (b.lo + b.hi) / 2;
        for (auto [u, v] : {std::pair{b.lo, mid}, std::pair{mid, b.hi}})
          if (gate_finite_points(pool, r, x, u, v, {0.02, 0.5, 0.98})) queue.push_back({u, v, b.depth + 1});
      }
    }
  }
  // One certified box is enough for a Bounded verdict, and its bound covers just the boxes it
  // lists. With none, Required rejects while Attempt falls back to the sampled verdict.
  if (certified.empty()) {
    if (opts.box_check == BoxCheckMode::Required)
      return GateVerdict{GateRejection{GateRejection::BoxCheckFailed{reason}}};
    return gate_level_check(provisional, opts);
  }
  return gate_level_check(GateVerdict{GateVerdict::Bounded{std::move(certified), largest, count, opts.rtol}}, opts);
}

}  // namespace

GateVerdict gate_verify_antiderivative(const ExprPool& pool, ExprId F, const GateIntegrand& f, ExprId x,
                                       const GateSamples& samples, const GateOptions& opts) {
  return gate_verify_run(pool, F, f, x, samples, opts, false);
}

bool gate_accepts_antiderivative(const ExprPool& pool, ExprId F, const GateIntegrand& f, ExprId x,
                                 const GateSamples& samples, const GateOptions& opts) {
  return gate_verify_run(pool, F, f, x, samples, opts, true).accepted();
}

// The order of the candidates decides: the first accepted one wins, even if a later one would
// reach a higher level. Putting preferred forms first is up to the caller.
std::optional<std::pair<GateVerdict, ExprId>> first_passing_candidate(const ExprPool& pool, std::vector<ExprId> candidates,
                                                                      const GateIntegrand& f, ExprId x,
                                                                      const GateSamples& samples,
                                                                      const GateOptions& opts) {
  for (ExprId c : candidates) {
    GateVerdict v = gate_verify_antiderivative(pool, c, f, x, samples, opts);
    if (v.accepted()) return std::pair{std::move(v), c};
  }
  return std::nullopt;
}

bool gate_finite_at(const ExprPool& pool, ExprId e, ExprId x, double t) {
  auto v = gate_eval_f64(pool, e, x, t);
  return v && std::isfinite(*v);
}

// The margin of 1e-4 keeps points away from a zero of e: a value of 5e-5 passes only with
// finite_suffices.
bool gate_positive_at(const ExprPool& pool, ExprId e, ExprId x, double t, bool finite_suffices) {
  auto v = gate_eval_f64(pool, e, x, t);
  if (!v || !std::isfinite(*v)) return false;
  return finite_suffices || *v > 1e-4;
}

// Only e1 must be positive, with a margin; e2 may have either sign. NaN and infinity in e2 fail
// the magnitude comparison, so they need no separate test.
bool gate_bounded_positive_at(const ExprPool& pool, ExprId e1, ExprId e2, ExprId x, double t) {
  auto a = gate_eval_f64(pool, e1, x, t);
  auto b = gate_eval_f64(pool, e2, x, t);
  return a && std::isfinite(*a) && *a > 0.001 && b && std::fabs(*b) < 1e6;
}

bool gate_admissible_point(double t, double lo, double hi, const std::vector<double>& excluded,
                           const std::vector<double>& poly_coeffs) {
  // The comparisons here and below are written in negated form so that a NaN bound or excluded
  // value rejects the point. The interval is open.
  if (!std::isfinite(t) || !(lo < t && t < hi)) return false;
  // The forbidden distance grows with the excluded value: 1e-6 around 0, but 1e-4 around 99.
  for (double a : excluded)
    if (!(std::fabs(t - a) > (std::fabs(a) + 1) * 1e-6)) return false;
  if (poly_coeffs.empty()) return false;
  double v = 0;
  // Horner's scheme with the constant coefficient stored first: {1, 0, 2} at t = 3 runs 2, 6, 19,
  // that is 1 + 2·3². The value must be clearly positive; an empty list was rejected above.
  for (auto it = poly_coeffs.rbegin(); it != poly_coeffs.rend(); ++it) v = v * t + *it;
  return v > 1e-6;
}

// Builds N = RᵀR and v = Rᵀ·rhs, then reduces N to a diagonal by Gauss-Jordan elimination with row
// pivoting. For rows {1}, {2} and rhs {2, 4}, N is 5 and v is 10, so the answer is 2.
std::optional<std::vector<double>> solve_normal_equations(const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& rhs, std::size_t n) {
  if (n == 0) return std::nullopt;
  for (const auto& r : rows)
    if (r.size() != n) return std::nullopt;
  std::vector<std::vector<double>> N(n, std::vector<double>(n, 0.0));
  std::vector<double> v(n, 0.0);
  const std::size_t m = std::min(rows.size(), rhs.size());
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t i = 0; i < n; ++i) {
      v[i] += rows[k][i] * rhs[k];
      for (std::size_t j = 0; j < n; ++j) N[i][j] += rows[k][i] * rows[k][j];
    }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::fabs(N[i][c]) > std::fabs(N[p][c])) p = i;
    // A tiny pivot means that the columns are numerically dependent, so the coefficients are not
    // determined. The negated test also stops on NaN.
    if (!(std::fabs(N[p][c]) >= 1e-12)) return std::nullopt;
    std::swap(N[c], N[p]);
    std::swap(v[c], v[p]);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const double h = N[i][c] / N[c][c];
      if (h == 0) continue;
      // Starting at column c is enough: earlier columns of the pivot row were already eliminated
      // and are not read again.
      for (std::size_t j = c; j < n; ++j) N[i][j] -= h * N[c][j];
      v[i] -= h * v[c];
    }
  }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = v[i] / N[i][i];
    if (!std::isfinite(out[i])) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<double>> fit_ansatz_coefficients(const ExprPool& pool, const IdList& basis, ExprId x,
                                                           const std::vector<double>& points,
                                                           const std::function<std::optional<double>(double)>& integrand,
                                                           const AnsatzFitOptions& opts) {
  if (basis.empty()) return std::nullopt;
  // F′ = Σ c_j·b_j′ must match the integrand, so the columns of the system are the derivatives of
  // the basis, not the basis itself.
  IdList dbs;
  for (ExprId b : basis) {
    auto d = diff_raw(b, x, pool);
    if (!d) return std::nullopt;
    dbs.push_back(simplify(d->value, pool).value);
  }
  const GateTape tape(pool, std::vector<ExprId>(dbs.begin(), dbs.end()), x);
  std::vector<std::vector<double>> rows;
  std::vector<double> ys;
  for (double t : points) {
    auto y = integrand(t);
    if (!y || !std::isfinite(*y)) continue;
    std::vector<double> row;
    bool ok = true;
    for (const std::optional<double>& v : tape.values(t)) {
      if (!v || !std::isfinite(*v)) {
        ok = false;
        break;
      }
      row.push_back(*v);
    }
    // A point is dropped as a whole when any derivative lacks a finite value, so rows and ys stay
    // aligned by index.
    if (!ok) continue;
    rows.push_back(std::move(row));
    ys.push_back(*y);
  }
  // Demands at least one more usable point than unknowns: three basis functions need four. With
  // equal numbers the fit could pass through the data exactly, and its residual would say nothing
  // about whether the ansatz is right.
  if (rows.size() <= basis.size()) return std::nullopt;
  auto c = solve_normal_equations(rows, ys, basis.size());
  if (!c) return std::nullopt;
  // The normal equations square the condition number of the sampled basis; for the consistent
  // systems of an exact antiderivative two rounds of refinement on the residual recover the
  // digits that snapping to exact constants needs.
  for (int round = 0; round < 2; ++round) {
    std::vector<double> res(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      double s = 0;
      for (std::size_t j = 0; j < basis.size(); ++j) s += rows[k][j] * (*c)[j];
      res[k] = ys[k] - s;
    }
    auto dc = solve_normal_equations(rows, res, basis.size());
    if (!dc) break;
    for (std::size_t j = 0; j < basis.size(); ++j) (*c)[j] += (*dc)[j];
  }
  double rho = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double s = 0;
    for (std::size_t j = 0; j < basis.size(); ++j) s += rows[k][j] * (*c)[j];
    // The same mixed scale as in the gate: for y = 3 a deviation of 2e-8 counts as 2e-8 / 4 =
    // 5e-9.
    const double term = std::fabs(s - ys[k]) / (std::fabs(ys[k]) + 1);
    if (!std::isnan(term)) rho = std::max(rho, term);
  }
  if (!std::isfinite(rho) || rho > opts.max_relative_residual) return std::nullopt;
  // A setting of zero or less still tries denominator 1, so integers are always candidates for
  // snapping.
  const std::int64_t maxden = std::max<std::int64_t>(opts.max_snap_denominator, 1);
  for (double& v : *c) {
    double cand = v;
    if (std::fabs(v) < 1e-9) {
      cand = 0;
    } else {
      // Denominators rise from 1, so the simplest fraction wins. For v = 0.3333333333, k = 1 gives
      // 0 and k = 2 gives 0.5, both too far; k = 3 gives 1/3, off by about 3e-11, and is taken.
      for (std::int64_t k = 1; k <= maxden; ++k) {
        const double q = std::round(v * static_cast<double>(k)) / static_cast<double>(k);
        if (std::fabs(q - v) < (std::fabs(v) + 1) * 1e-9) {
          cand = q;
          break;
        }
      }
    }
    // A second limit on the change. With the default 1e-8 it is looser than the 1e-9 used above; a
    // smaller snap_tolerance can refuse a snap and keep the fitted value.
    if (std::fabs(cand - v) < (std::fabs(v) + 1) * opts.snap_tolerance) v = cand;
  }
  return c;
}

// Turns the fitted doubles into an expression, with `recognise` supplying the constant for each
// coefficient. Coefficients below drop_threshold are left out, and if none remain there is no
// candidate.
std::optional<ExprId> build_ansatz_candidate(const ExprPool& pool, const IdList& basis, const std::vector<double>& coeffs,
                                             const AnsatzFitOptions& opts, const GateRecognise& recognise) {
  IdList terms;
  for (std::size_t j = 0; j < std::min(basis.size(), coeffs.size()); ++j) {
    if (std::fabs(coeffs[j]) < opts.drop_threshold) continue;
    terms.push_back(integ::mul_of(pool, {recognise(pool, coeffs[j]), basis[j]}));
  }
  if (terms.empty()) return std::nullopt;
  return simplify(add(pool, terms), pool).value;
}

// Tries the bases in order, and a failure at any stage just moves on to the next. The fit reads
// `integrand` while the gate reads `f`, so both must describe the same function. A good fit alone
// is not enough: the gate tests the expression after snapping and recognition.
std::optional<std::pair<GateVerdict, ExprId>> fit_and_gate_ansatz(
    const ExprPool& pool, const std::vector<IdList>& bases, const std::vector<double>& points,
    const std::function<std::optional<double>(double)>& integrand, const GateRecognise& recognise,
    const GateIntegrand& f, ExprId x, const GateSamples& samples, const AnsatzFitOptions& fit,
    const GateOptions& opts) {
  for (const IdList& b : bases) {
    auto c = fit_ansatz_coefficients(pool, b, x, points, integrand, fit);
    if (!c) continue;
    auto cand = build_ansatz_candidate(pool, b, *c, fit, recognise);
    if (!cand) continue;
    GateVerdict v = gate_verify_antiderivative(pool, *cand, f, x, samples, opts);
    if (v.accepted()) return std::pair{std::move(v), *cand};
  }
  return std::nullopt;
}

}  // namespace talvoro
