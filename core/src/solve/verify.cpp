/*
 * Candidate tuples pass through two filters in order, and the survivors keep that order. The first
 * evaluates every tuple numerically and, when no parameters exist, discards the refuted and the
 * repeated ones; without guards its output is the final answer. The second builds each guard at
 * the tuple, classifies it, and then checks the equations with the tuple substituted. A checkpoint
 * before each tuple turns a budget stop into an error return.
 */
#include "solve/verify.hpp"

#include <utility>

#include "assume/assumptions.hpp"
#include "groebner/convert.hpp"
#include "kernel/pool.hpp"
#include "solve/domains.hpp"
#include "solve/probes.hpp"

namespace talvoro {

namespace {

// Both parts must hold 0: a ball whose real or imaginary part excludes 0 proves the value
// non-zero.
bool verify_contains_zero(const CBall& b) { return ball_contains_f64(b.re, 0.0) && ball_contains_f64(b.im, 0.0); }

// What one guard says at a tuple.
enum class GuardVerdict : std::uint8_t { NonZero, Zero, Doubt, Pending };

// Tests run from exact to numeric, so a ball is formed only when no exact value, structural zero
// or structural sign settles the guard. A ball can prove non-zero but never zero, hence Doubt when
// it holds 0. Without a ball, Unsupported gives Pending and every other status counts as Zero.
GuardVerdict verify_guard(const ExprPool& pool, ExprId e) {
  if (std::optional<BigRat> v = solver_rational_value(pool, e)) return v->sign() == 0 ? GuardVerdict::Zero : GuardVerdict::NonZero;
  if (is_structurally_zero(pool, e)) return GuardVerdict::Zero;
  if (SignVerdict s = structural_sign(e, pool, 0)) return *s == Sign::Zero ? GuardVerdict::Zero : GuardVerdict::NonZero;
  CBallMemo memo;
  CBallValue b = cball_eval(pool, e, memo);
  if (b) return verify_contains_zero(*b) ? GuardVerdict::Doubt : GuardVerdict::NonZero;
  return b.error() == CBallStatus::Unsupported ? GuardVerdict::Pending : GuardVerdict::Zero;
}

}  // namespace

std::expected<std::optional<std::vector<IdList>>, SolverError> verify_candidates(
    const ExprPool& pool, const std::vector<IdList>& candidates, std::span<const GbPoly> numerators,
    std::span<const GbPoly> guards, std::span<const ExprId> equations, std::span<const ExprId> all_vars,
    std::size_t n_vars) {
  const bool parametric = n_vars < all_vars.size();

  // Phase 1: numeric screening, one memo for every tuple.
  std::vector<IdList> kept;
  // Holds only fully evaluated tuples, so it can be shorter than kept; a tuple kept as Unsupported
  // is never compared for repeats.
  std::vector<std::vector<CBall>> points;
  CBallMemo memo;
  for (const IdList& t : candidates) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    std::vector<CBall> point;
    std::optional<CBallStatus> missing;
    for (ExprId v : t) {
      CBallValue b = cball_eval(pool, v, memo);
      if (!b) {
        missing = b.error();
        break;
      }
      point.push_back(std::move(*b));
    }
    if (missing) {
      // Unsupported says nothing against the tuple, so it stays; any other status drops it.
      if (*missing == CBallStatus::Unsupported) kept.push_back(t);
      continue;
    }
    if (parametric) {
      kept.push_back(t);
      continue;
    }
    const BallPoint ball_point(point.begin(), point.end());
    if (point_refutes(numerators, ball_point)) continue;
    bool repeated = false;
    for (const std::vector<CBall>& q : points)
      if (points_coincide(point, q)) {
        repeated = true;
        break;
      }
    if (repeated) continue;
    kept.push_back(t);
    points.push_back(std::move(point));
  }
  // Candidates that all fell in screening give nothing rather than an empty list; an empty list
  // comes back only if there were no candidates to begin with.
  if (!candidates.empty() && kept.empty()) return std::optional<std::vector<IdList>>();
  if (guards.empty()) return std::optional<std::vector<IdList>>(std::move(kept));

  // Phase 2: the guards and the equations as written.
  bool flag = false;
  std::vector<IdList> result;
  for (const IdList& t : kept) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    IdList values(t.begin(), t.end());
    // Parameters stand for themselves, which gives the guard one value per entry of all_vars, in
    // the same order.
    for (std::size_t i = n_vars; i < all_vars.size(); ++i) values.push_back(all_vars[i]);
    IdList pending;
    bool dropped = false;
    for (const GbPoly& g : guards) {
      std::optional<ExprId> e = gbpoly_to_expr(g, values, pool);
      if (!e) {
        flag = true;
        dropped = true;
        break;
      }
      // A rational root built through the square root of a square (x² = 9 gives √36/2) makes
      // the guard an exact number, which decides it where its ball cannot: a pole is dropped.
      auto exact = exact_value_through_square_roots(pool, *e);
      if (!exact) return std::unexpected(std::move(exact.error()));
      const GuardVerdict v = *exact ? ((*exact)->sign() == 0 ? GuardVerdict::Zero : GuardVerdict::NonZero)
                                    : verify_guard(pool, *e);
      if (v == GuardVerdict::NonZero) continue;
      if (v == GuardVerdict::Pending) {
        pending.push_back(*e);
        continue;
      }
      // Doubt and Zero both drop the tuple, but only Doubt sets the flag that can make the final
      // answer undecided.
      if (v == GuardVerdict::Doubt) flag = true;
      dropped = true;
      break;
    }
    if (dropped) continue;

    // Fresh for each tuple, since substituted results depend on the tuple's values.
    SubstMemo subst;
    CBallMemo eval;
    bool ok = true;
    const std::span<const ExprId> solve_vars = all_vars.first(n_vars);
    for (ExprId eq : equations) {
      const ExprId e = subst_values(pool, eq, solve_vars, t, subst);
      CBallValue b = cball_eval(pool, e, eval);
      if (b) {
        if (!verify_contains_zero(*b)) {
          dropped = true;
          break;
        }
      } else if (b.error() == CBallStatus::Failed) {
        // The loop goes on, as a later equation may still refute the tuple outright, which drops
        // it without setting the flag. An Unsupported status is passed over.
        ok = false;
      }
    }
    if (dropped) continue;
    if (!ok) {
      flag = true;
      continue;
    }
    // Conditions are recorded only once the tuple has passed everything, so a rejected tuple
    // leaves none behind.
    for (ExprId e : pending) record_side_condition(e);
    result.push_back(t);
  }
  if (result.empty() && flag) return std::optional<std::vector<IdList>>();
  return std::optional<std::vector<IdList>>(std::move(result));
}

}  // namespace talvoro
