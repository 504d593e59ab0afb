// Exact rational linear programming: minimise c·x over x ≥ 0 subject to linear equalities and
// inequalities, with no rounding anywhere.
//
// lp_solve_exact is the two-phase primal simplex method of the dense tableau over exact rationals
// with Bland's rule (smallest entering column with a negative reduced cost; in the ratio test,
// ties go to the row whose basic variable has the smaller index), carried out in revised form
// (the basis inverse instead of the whole tableau: the same pivots). Bland's rule cannot cycle, and
// the vertex it reaches is a function of the problem alone, so callers that read certificates
// off the optimal point (the Handelman and diagonally dominant searches, the Delsarte bound of
// the codes) get the same point on every run.
//
// The simplex loop is bounded by an iteration cap that grows with the tableau (Exhausted), and
// every pivot is a checkpoint: cancellation, the thread's budget and the exact-arithmetic memory
// are checked, and a failing check parks its BudgetError on the thread
// (pending_budget_error_slot, budget/budget.hpp) and ends the solve with Stopped.
//
// Everything here is a plain value; lp_solve_exact keeps no state and may run on several threads
// at once on different problems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

enum class LpRelation : std::uint8_t { Eq = 0, Ge = 1, Le = 2 };

// Σ value·x_column over `terms` (relation) rhs: the non-zero coefficients, columns ascending.
struct LpConstraint {
  std::vector<std::pair<std::size_t, BigRat>> terms;
  LpRelation relation = LpRelation::Eq;
  BigRat rhs;
};

// minimise Σ objective[j]·x_j over x_0 … x_{n−1} ≥ 0 subject to the constraints, in the order
// they were added.
struct LpProblem {
  std::vector<LpConstraint> constraints;
  std::vector<BigRat> objective;
  std::size_t num_vars = 0;

  // No constraints, a zero objective over n variables.
  explicit LpProblem(std::size_t n);
  // Objective entry j; j beyond the objective is the fatal "index out of range".
  void set_objective(std::size_t j, BigRat value);
  // A dense row; it may be shorter than the number of variables (missing entries count as 0).
  void add_constraint(std::vector<BigRat> coeffs, LpRelation relation, BigRat rhs);
  // A sparse row: (column, coefficient) pairs with ascending columns; zeros are dropped.
  void add_sparse_constraint(std::vector<std::pair<std::size_t, BigRat>> terms, LpRelation relation, BigRat rhs);
};

enum class LpOutcome : std::uint8_t {
  Optimal = 0,  // the point: num_vars rationals, each ≥ 0, satisfying every constraint exactly
  Infeasible,   // no x ≥ 0 satisfies the constraints
  Unbounded,    // the objective is unbounded below on the feasible set
  Exhausted,    // the simplex loop reached its iteration cap
  Stopped,      // a checkpoint failed; its BudgetError is parked on the thread
};

struct LpStatus {
  LpOutcome outcome = LpOutcome::Infeasible;
  std::vector<BigRat> point;  // Optimal only

  bool is_optimal() const noexcept { return outcome == LpOutcome::Optimal; }
  // The variant's name: "Optimal([1, 1/2])", "Infeasible", "Unbounded", "Exhausted", "Stopped".
  std::string debug_name() const;
};

// The iteration cap of one simplex run over r rows and c working columns:
// 50·r·(c + 1) + 200000, saturating at 2^64 − 1.
inline constexpr std::uint64_t kLpIterationFactor = 50;
inline constexpr std::uint64_t kLpIterationBase = 200000;
std::uint64_t lp_iteration_cap(std::uint64_t rows, std::uint64_t columns);

LpStatus lp_solve_exact(const LpProblem& problem);

namespace detail {
// lp_solve_exact with another iteration cap for each of the two simplex runs (the tests' way to
// reach Exhausted on small problems); nothing is the usual cap.
LpStatus lp_solve_exact_capped(const LpProblem& problem, std::optional<std::uint64_t> cap_override);
}  // namespace detail

}  // namespace talvoro
