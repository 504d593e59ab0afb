/*
 * Integrates f in x by the Risch–Norman method and turns its failures into messages. The integrand
 * is simplified, written as a fraction over a ring of exponential and logarithm generators, and
 * matched against an ansatz whose unknown coefficients come from a sparse linear system. A stage
 * that fails ends the run with its own error. A candidate counts as solved once norman_gate has
 * confirmed its derivative, and a zero integrand takes that path too.
 */
#include <fmt/format.h>

#include "integrate/norman.hpp"

#include <absl/container/flat_hash_map.h>

#include "diff/diff.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/norman_ring.hpp"
#include "integrate/verify.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

std::string NormanError::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, OutsideRing>) return "integrand is outside the exp/log ring: " + v.text;
        else if constexpr (std::is_same_v<T, NotIndependent>) return "generators are not certifiably independent: " + v.text;
        else if constexpr (std::is_same_v<T, AnsatzDidNotClose>)
          return "the Risch–Norman ansatz did not close (this is not a non-elementarity result)";
        else if constexpr (std::is_same_v<T, SolverGaveUp>)
          return "the linear solver gave up (this is not a statement about the integrand)";
        else if constexpr (std::is_same_v<T, SizeCap>) return v.label + " exceeded the size cap";
        else if constexpr (std::is_same_v<T, RingArithmetic>) return "exact ring arithmetic failed";
        else if constexpr (std::is_same_v<T, GateFailed>) return "the candidate antiderivative failed the d/dx F = f gate";
        else return fmt::format("[{}] {}", v.error.code(), v.error.message());
      },
      v_);
}

namespace {

// nesting_depth of every node, by an explicit stack: true as soon as one exceeds `cap`.
bool norman_deeper_than(const ExprPool& pool, ExprId root, std::uint32_t cap) {
  // Depths found so far, so a subexpression shared by several parents is measured once. A leaf
  // counts 1, and so does a node of any kind other than the four tested below, whatever it holds.
  absl::flat_hash_map<ExprId, std::uint32_t> depth;
  std::vector<std::pair<ExprId, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [n, pushed] = stack.back();
    stack.pop_back();
    if (depth.contains(n)) continue;
    const NodeKind k = pool.kind(n);
    const bool inner = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
    if (!inner || pool.args(n).empty()) {
      depth.emplace(n, 1);
      continue;
    }
    // The node goes back under its children, so each child has a depth by the time it surfaces
    // again and depth.at finds it. For x^2 + 1 the power gets 2 and the sum 3.
    if (!pushed) {
      stack.push_back({n, true});
      for (ExprId c : pool.args(n))
        if (!depth.contains(c)) stack.push_back({c, false});
      continue;
    }
    std::uint32_t d = 0;
    for (ExprId c : pool.args(n)) d = std::max(d, depth.at(c));
    if (d + 1 > cap) return true;
    depth.emplace(n, d + 1);
  }
  return false;
}

// AB must be f written in this same ring. A failed derivative, conversion or subtraction, or a
// nonzero difference, is not yet a rejection: it only hands F to the second check, which works on
// expressions.
NormanOutcome norman_gate(const integ::ExpLogRing& ring, ExprId F, const RationalFunction& AB, ExprId x, ExprId f,
                          const ExprPool& pool) {
  if (auto d = diff_raw(F, x, pool)) {
    if (auto r = integ::expr_to_ring(ring, pool, simplify(d->value, pool).value, 0)) {
      auto diffr = RationalFunction::sub(std::move(*r), AB);
      if (diffr && diffr->is_zero()) return NormanSolved{F, NormanVerification::Exact};
    }
  }
  switch (verify_by_differentiation(pool, F, f, x)) {
    case AntiderivativeVerdict::Exact: return NormanSolved{F, NormanVerification::Exact};
    case AntiderivativeVerdict::Numeric: return NormanSolved{F, NormanVerification::Numeric};
    default: return NormanError(NormanError::GateFailed{});
  }
}

std::optional<NormanError> norman_stop() {
  if (auto b = integration_budget_check(); !b) return NormanError(NormanError::Stopped{b.error()});
  return std::nullopt;
}

}  // namespace

NormanOutcome integrate_parallel_risch_core(const ExprPool& pool, ExprId f, ExprId x) {
  using namespace integ;
  RefusedAllocationScope refusals;
  if (is_cancelled()) return NormanError(NormanError::Stopped{BudgetTimeError(BudgetTimeError::Cancelled{})});
  // This walk keeps its stack on the heap, so a very deep f is turned away before simplify sees
  // it. Simplifying may change the nesting, which is why the ring builder counts depth again on s.
  if (norman_deeper_than(pool, f, 256)) return NormanError(NormanError::SizeCap{"expression nesting depth"});
  const ExprId s = simplify(f, pool).value;
  auto ring = build_exp_log_ring(pool, s, x);
  if (!ring) return ring.error();
  auto AB = expr_to_ring(*ring, pool, s, 0);
  if (!AB) return AB.error();
  if (AB->is_zero()) return norman_gate(*ring, expr_from_i64(pool, 0), *AB, x, f, pool);
  auto basis = build_ansatz_basis(*ring, AB->numer, AB->denom);
  if (!basis) return basis.error();
  auto cols = build_ansatz_columns(AB->denom, *ring, *basis);
  // The failed result is not asked for a reason, so the budget is queried again; if that check
  // passes by now, the stop is reported as a cancellation.
  if (!cols) {
    if (auto stop = norman_stop()) return *stop;
    return NormanError(NormanError::Stopped{BudgetTimeError(BudgetTimeError::Cancelled{})});
  }
  // cols->first is read again when the antiderivative is assembled from the solution, so it must
  // stay intact and in the same order until then.
  auto cleared = clear_denominators(cols->second, cols->first, AB->numer, AB->denom);
  if (!cleared) return cleared.error();
  auto sys = build_linear_system(*cleared);
  if (!sys) return sys.error();
  auto sol = solve_sparse_rational(*sys);
  if (!sol) {
    switch (sol.error()) {
      case SparseSolveFailure::NoSolution: return NormanError(NormanError::AnsatzDidNotClose{});
      case SparseSolveFailure::GaveUp: return NormanError(NormanError::SolverGaveUp{});
      case SparseSolveFailure::Stopped:
        if (auto stop = norman_stop()) return *stop;
        return NormanError(NormanError::Stopped{BudgetTimeError(BudgetTimeError::Cancelled{})});
    }
  }
  const ExprId F = assemble_antiderivative(*ring, cols->first, *sol, AB->denom, pool);
  return norman_gate(*ring, F, *AB, x, f, pool);
}

}  // namespace talvoro
