// The exact machinery of the positivity certificates where Python does not reach: the exact LP
// (checked by strong duality on random programmes), the exact linear algebra (solutions
// substituted back, factorisations multiplied out), rounding, RatPoly, monomial bases, the
// diagonally dominant and Gram searches, the certificate checks and texts, and the numeric
// helpers of the PSD search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "cad/lp_exact.hpp"
#include "cad/sos_cert.hpp"
#include "cad/sos_gram.hpp"
#include "cad/sos_linalg.hpp"
#include "cad/sos_psd.hpp"
#include "cad/sos_ratpoly.hpp"
#include "cad/sos_sdp.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"

namespace talvoro::cad_positivity_test {
using talvoro::test_support::ExprBuilder;

namespace {

// The LP interface takes BigRat and the linear algebra and RatPoly take FlintRat, so q and fr
// build the same kind of small exact fraction in either type. The denominator defaults to 1.
BigRat q(long n, long d = 1) { return BigRat::from_i64(n, d); }
FlintRat fr(long n, unsigned long d = 1) { return FlintRat(n, d); }

std::vector<BigRat> qs(std::initializer_list<long> v) {
  std::vector<BigRat> out;
  for (long x : v) out.push_back(q(x));
  return out;
}

RatVec rv(std::initializer_list<long> v) {
  RatVec out;
  for (long x : v) out.push_back(fr(x));
  return out;
}

// Clears the cancellation flag and the parked error on the way in and out.
struct CancelScope {
  // The flag and the error slot are reached through free functions and outlive a test, so a
  // request left over from one test would stop the searches of the next.
  CancelScope() {
    clear_cancel();
    pending_budget_error_slot().reset();
  }
  // Runs also when a failing ASSERT returns early from the test body, so a test that requests
  // cancellation can't leak it.
  ~CancelScope() {
    clear_cancel();
    pending_budget_error_slot().reset();
  }
};

// ---------------------------------------------------------------- exact LP

TEST(PositivityLp, EdgeCasesOfTheSimplex) {
  {
    // Variables are implicitly non-negative and have no upper bound. Minimising −x1 without
    // constraints lets x1 grow forever.
    LpProblem p(2);
    p.set_objective(1, q(-1));
    EXPECT_EQ(lp_solve_exact(p).outcome, LpOutcome::Unbounded);
    // With no variables at all the empty point is the optimum, and the outcome is still Optimal
    // rather than an error.
    LpProblem z(0);
    const LpStatus s = lp_solve_exact(z);
    ASSERT_TRUE(s.is_optimal());
    EXPECT_TRUE(s.point.empty());
    EXPECT_EQ(s.debug_name(), "Optimal([])");
  }
  {  // x0 ≥ −1 is flipped before phase 1; the minimum of x0 is at 0.
    LpProblem p(1);
    p.set_objective(0, q(1));
    p.add_constraint(qs({1}), LpRelation::Ge, q(-1));
    const LpStatus s = lp_solve_exact(p);
    ASSERT_TRUE(s.is_optimal());
    // The constraint alone would allow x0 = −1; the implicit x0 ≥ 0 is what puts the minimum at 0.
    EXPECT_EQ(s.point, qs({0}));
  }
  {  // A repeated equality is redundant after phase 1.
    LpProblem p(2);
    p.set_objective(0, q(1));
    p.add_constraint(qs({1, 1}), LpRelation::Eq, q(1));
    p.add_constraint(qs({1, 1}), LpRelation::Eq, q(1));
    const LpStatus s = lp_solve_exact(p);
    ASSERT_TRUE(s.is_optimal());
    // Minimising x0 on x0 + x1 = 1 pushes the whole unit into x1. The second copy of the row must
    // neither make the programme infeasible nor disturb this vertex.
    EXPECT_EQ(s.point, qs({0, 1}));
    EXPECT_EQ(s.debug_name(), "Optimal([0, 1])");
  }
  {
    // The same left side is asked to equal 1 and 2, so phase 1 can't bring its artificial cost
    // down to 0.
    LpProblem p(2);
    p.add_constraint(qs({1, 1}), LpRelation::Eq, q(1));
    p.add_constraint(qs({1, 1}), LpRelation::Eq, q(2));
    EXPECT_EQ(lp_solve_exact(p).debug_name(), "Infeasible");
  }
  {
    // x0 = x1 leaves the ray (t, t) with cost −t, so here the unbounded outcome arises along a
    // constraint rather than from a free column.
    LpProblem p(2);
    p.set_objective(0, q(-1));
    p.add_constraint(qs({1, -1}), LpRelation::Eq, q(0));
    EXPECT_EQ(lp_solve_exact(p).debug_name(), "Unbounded");
  }
  {  // Slack columns never show in the point; the cap ends a run that needs more pivots.
    LpProblem p(2);
    p.set_objective(0, q(-1));
    p.set_objective(1, q(-1));
    p.add_constraint(qs({1, 2}), LpRelation::Le, q(4));
    p.add_constraint(qs({3, 1}), LpRelation::Le, q(6));
    const LpStatus s = lp_solve_exact(p);
    ASSERT_TRUE(s.is_optimal());
    // Both rows are tight at the optimum: x0 + 2·x1 = 4 and 3·x0 + x1 = 6 give x0 = 8/5 and x1 =
    // 6/5, with cost −14/5 against −2 at (2, 0) and (0, 2).
    EXPECT_EQ(s.point, (std::vector<BigRat>{q(8, 5), q(6, 5)}));
    // Both x0 and x1 are non-zero at the optimum and a pivot brings in one column, so a cap of one
    // pivot must end the run before it gets there.
    EXPECT_EQ(detail::lp_solve_exact_capped(p, 1).outcome, LpOutcome::Exhausted);
  }
  // For 2 and 3 the formula is 50·2·(3 + 1) + 200000 = 200400.
  EXPECT_EQ(lp_iteration_cap(2, 3), 50u * 2 * 4 + 200000);
  // The product would overflow 64 bits here; the cap has to saturate at the maximum, as a wrapped
  // value could be tiny and end runs far too early.
  EXPECT_EQ(lp_iteration_cap(std::numeric_limits<std::uint64_t>::max(), 2), std::numeric_limits<std::uint64_t>::max());
}

// Exact dot product over the common length of the two vectors; the callers pass equal lengths.
BigRat lp_dot(const std::vector<BigRat>& a, const std::vector<BigRat>& b) {
  BigRat s;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s = s + a[i] * b[i];
  return s;
}

// min c·x, A·x ≥ b, x ≥ 0 and its dual max b·y, Aᵀ·y ≤ c, y ≥ 0 (as min −b·y) have equal optima
// when both are feasible; an unbounded primal has an infeasible dual.
TEST(PositivityLp, RandomProgrammesSatisfyStrongDuality) {
  // The fixed seed makes a failing trial number reproducible with the same standard library; the
  // distribution's mapping of the generator's output may differ between libraries.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> coef(-3, 4);
  int optimal = 0;
  for (int trial = 0; trial < 80; ++trial) {
    // n runs over 2 to 4 and m over 2 to 5. The periods 3 and 4 are coprime, so each of the 12
    // shapes turns up within 12 trials.
    const std::size_t n = 2 + trial % 3, m = 2 + trial % 4;
    std::vector<std::vector<BigRat>> a(m, std::vector<BigRat>(n));
    std::vector<BigRat> b(m), c(n);
    for (auto& row : a)
      for (auto& v : row) v = q(coef(rng));
    for (auto& v : b) v = q(coef(rng));
    // Shifting the costs to −1 … 6 makes most of them non-negative. As x ≥ 0, this keeps many
    // primals bounded, which the count at the end relies on.
    for (auto& v : c) v = q(coef(rng) + 2);
    LpProblem primal(n);
    for (std::size_t j = 0; j < n; ++j) primal.set_objective(j, c[j]);
    for (std::size_t i = 0; i < m; ++i) primal.add_constraint(a[i], LpRelation::Ge, b[i]);
    LpProblem dual(m);
    // The solver minimises, so the dual's max b·y is passed as min −b·y. The point is unaffected,
    // and the later comparison uses b itself again.
    for (std::size_t i = 0; i < m; ++i) dual.set_objective(i, q(0) - b[i]);
    for (std::size_t j = 0; j < n; ++j) {
      // Column j of A becomes the left side of dual row j, with the primal cost c[j] as its bound.
      std::vector<BigRat> col(m);
      for (std::size_t i = 0; i < m; ++i) col[i] = a[i][j];
      dual.add_constraint(col, LpRelation::Le, c[j]);
    }
    const LpStatus ps = lp_solve_exact(primal), ds = lp_solve_exact(dual);
    if (ps.is_optimal()) {
      ASSERT_EQ(ps.point.size(), n);
      for (const BigRat& v : ps.point) EXPECT_GE(v.sign(), 0);
      // The point is substituted back into each primal row, so feasibility doesn't rest on the
      // outcome the solver reports.
      for (std::size_t i = 0; i < m; ++i) EXPECT_GE(compare(lp_dot(a[i], ps.point), b[i]), 0);
      ASSERT_TRUE(ds.is_optimal()) << trial;
      // For feasible x and y weak duality gives b·y ≤ c·x, with equality just at optima of both.
      // The arithmetic is exact, so the values are compared without a tolerance.
      EXPECT_EQ(lp_dot(c, ps.point), lp_dot(b, ds.point)) << trial;
      ++optimal;
    } else if (ps.outcome == LpOutcome::Unbounded) {
      EXPECT_EQ(ds.outcome, LpOutcome::Infeasible) << trial;
    } else {
      EXPECT_EQ(ps.outcome, LpOutcome::Infeasible);
      // An infeasible primal leaves two cases for the dual, infeasible or unbounded; an optimal
      // dual would force an optimal primal.
      EXPECT_NE(ds.outcome, LpOutcome::Optimal) << trial;
    }
  }
  // Guards against a vacuous test: if almost no programme had an optimum, the equality of the two
  // values would hardly be exercised.
  EXPECT_GT(optimal, 20);
}

// The tableau method written out densely, step by step as the textbook gives it: the reference
// the revised implementation must follow pivot for pivot (same vertex, same outcome).
struct DenseLp {
  // Each row holds the coefficients with the right-hand side as its last entry, and basis[i] is
  // the column that is basic in row i. Outside a pivot, that column is 1 in row i and 0 in the
  // other rows.
  std::vector<RatVec> rows;
  std::vector<std::size_t> basis;

  // Gauss-Jordan step on entry (r, e): scales row r to make the entry 1, clears column e from the
  // other rows, then records e as basic in row r. The entry must be non-zero.
  void pivot(std::size_t r, std::size_t e) {
    // Copied by value because the division loop overwrites rows[r][e] itself; a reference would
    // become 1 halfway along the row.
    const FlintRat p = rows[r][e];
    for (FlintRat& v : rows[r]) v /= p;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i == r || rows[i][e].is_zero()) continue;
      // Again a copy: rows[i][e] turns to 0 during the subtraction, and the later columns still
      // need the old factor.
      const FlintRat f = rows[i][e];
      for (std::size_t j = 0; j < rows[r].size(); ++j) rows[i][j].submul(f, rows[r][j]);
    }
    basis[r] = e;
  }
  // 0 optimal, 1 unbounded.
  int run(const RatVec& cost, std::size_t c, FlintRat& value) {
    // d holds the reduced costs, and its extra last entry d[c] holds minus the current objective
    // value.
    RatVec d(c + 1);
    for (std::size_t j = 0; j < c; ++j) d[j] = cost[j];
    // Prices out the basis: d[j] = cost[j] − Σ cost[basis[i]]·rows[i][j]. For j = c there is no
    // cost to start from, so the same sum gives −value.
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j <= c; ++j) d[j].submul(cost[basis[i]], rows[i][j]);
    while (true) {
      std::size_t e = c;
      // Bland's rule: the entering column is the lowest index with a negative reduced cost, and e
      // == c means there is none. The choice has to match the revised method's, or the two may end
      // at different vertices.
      for (std::size_t j = 0; j < c && e == c; ++j)
        if (d[j].sign() < 0) e = j;
      if (e == c) {
        // No column can lower the cost any more; the sign is undone because d[c] carries the
        // negated objective.
        value = -d[c];
        return 0;
      }
      std::size_t leave = rows.size();
      FlintRat best;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows with a zero or negative entry put no limit on the entering variable, since their
        // basic variable doesn't shrink as it grows.
        if (rows[i][e].sign() <= 0) continue;
        const FlintRat ratio = rows[i][c] / rows[i][e];
        // The smallest ratio keeps the right-hand sides non-negative. On a tie the row whose basic
        // column has the lower index leaves, the second half of Bland's rule, which rules out
        // cycling on degenerate programmes.
        if (leave == rows.size() || compare(ratio, best) < 0 || (ratio == best && basis[i] < basis[leave])) {
          leave = i;
          best = ratio;
        }
      }
      // No row limits the entering column, so the cost falls without end along it.
      if (leave == rows.size()) return 1;
      pivot(leave, e);
      // Row leave is already scaled to 1 in column e, so subtracting d[e] times it zeroes that
      // reduced cost. The last entry is updated along with the rest and so keeps tracking the
      // objective.
      const FlintRat f = d[e];
      for (std::size_t j = 0; j <= c; ++j) d[j].submul(f, rows[leave][j]);
    }
  }
};

// Two-phase method. The columns are n variables, then one slack for each inequality (w = n + s in
// all), then m artificials, then the right-hand side. Phase 1 finds a feasible basis with the
// artificials; phase 2 optimises the real cost without them.
LpStatus dense_lp(const LpProblem& p) {
  const std::size_t n = p.num_vars, m = p.constraints.size();
  std::size_t s = 0;
  // The comparison adds 1 for each inequality; equalities need no slack column.
  for (const auto& k : p.constraints) s += k.relation != LpRelation::Eq;
  const std::size_t w = n + s;
  DenseLp t;
  std::size_t slack = n;
  for (std::size_t k = 0; k < m; ++k) {
    RatVec row(w + m + 1);
    const LpConstraint& con = p.constraints[k];
    for (const auto& [j, c] : con.terms) row[j] = rational_to_fmpq(c);
    // A slack turns the row into an equation: a·x − s = b for ≥ and a·x + s = b for ≤, with s ≥ 0
    // in both.
    if (con.relation == LpRelation::Ge) row[slack++] = FlintRat(-1);
    if (con.relation == LpRelation::Le) row[slack++] = FlintRat(1);
    row[w + m] = rational_to_fmpq(con.rhs);
    // The whole row, slack included, is negated so that the right-hand side is non-negative. This
    // has to precede the artificial entry, which must stay +1 for the starting basis to be
    // feasible.
    if (con.rhs.sign() < 0)
      for (FlintRat& v : row) v.negate();
    row[w + k] = FlintRat(1);
    t.rows.push_back(std::move(row));
    // Row k starts with its own artificial as the basic column, so the start basis is the identity
    // whatever the constraints are.
    t.basis.push_back(w + k);
  }
  // Phase 1 minimises the sum of the artificials, which is 0 exactly when the original constraints
  // can be met.
  RatVec cost1(w + m);
  for (std::size_t k = 0; k < m; ++k) cost1[w + k] = FlintRat(1);
  FlintRat v;
  // The phase 1 cost is a sum of non-negative variables and so bounded below by 0; the branch is a
  // guard.
  if (t.run(cost1, w + m, v) != 0) return LpStatus{LpOutcome::Unbounded, {}};
  // A positive minimum means that some artificial can't be driven to 0, so no point satisfies all
  // constraints.
  if (v.sign() > 0) return LpStatus{LpOutcome::Infeasible, {}};
  DenseLp t2;
  for (std::size_t k = 0; k < m; ++k) {
    // An artificial may stay basic at value 0. It is swapped for the first variable or slack with
    // a non-zero entry in its row; as the right-hand side is 0, an entry of either sign will do
    // and no value changes.
    if (t.basis[k] >= w) {
      std::size_t j = 0;
      while (j < w && t.rows[k][j].is_zero()) ++j;
      // The row is zero over all real columns and so redundant. With x0 + x1 = 1 given twice, the
      // first pivot turns the second copy into such a row; it keeps its artificial and is left out
      // below.
      if (j == w) continue;
      t.pivot(k, j);
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    if (t.basis[k] >= w) continue;
    // Takes the first w entries and then the right-hand side, so the artificial columns vanish and
    // phase 2 can't bring one back.
    RatVec row(t.rows[k].begin(), t.rows[k].begin() + static_cast<std::ptrdiff_t>(w));
    row.push_back(t.rows[k][w + m]);
    t2.rows.push_back(std::move(row));
    t2.basis.push_back(t.basis[k]);
  }
  // The slack columns keep cost 0, as just the original variables carry an objective.
  RatVec cost2(w);
  for (std::size_t j = 0; j < n; ++j) cost2[j] = rational_to_fmpq(p.objective[j]);
  if (t2.run(cost2, w, v) != 0) return LpStatus{LpOutcome::Unbounded, {}};
  std::vector<BigRat> point(n);
  // Columns outside the basis have value 0, which the point already holds, and basic slacks are
  // passed over as they aren't part of it.
  for (std::size_t l = 0; l < t2.rows.size(); ++l)
    if (t2.basis[l] < n) point[t2.basis[l]] = fmpq_to_rational(t2.rows[l][w].get());
  return LpStatus{LpOutcome::Optimal, point};
}

// Degenerate programmes (repeated rows, zero right-hand sides, ties in every ratio test): the
// revised method reaches the reference's vertex exactly.
TEST(PositivityLp, SameVertexAsTheDenseTableau) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> coef(-2, 2), rel(0, 2), rhs(-1, 2);
  for (int trial = 0; trial < 150; ++trial) {
    // n runs over 2 to 6 and m over 1 to 6, before the repeated rows are added.
    const std::size_t n = 2 + trial % 5, m = 1 + trial % 6;
    LpProblem p(n);
    // In each third trial the objective is zero. Every feasible point is then optimal, so the
    // vertex reported depends just on the pivots taken to reach feasibility.
    for (std::size_t j = 0; j < n; ++j) p.set_objective(j, q(trial % 3 == 0 ? 0 : coef(rng)));
    for (std::size_t i = 0; i < m; ++i) {
      std::vector<BigRat> row(n);
      for (auto& v : row) v = q(coef(rng));
      // The cast relies on the relation enumerators being numbered 0 to 2; the distribution's
      // range has to follow if a relation is added.
      const LpRelation r = static_cast<LpRelation>(rel(rng));
      p.add_constraint(row, r, q(rhs(rng)));
      // Adds every third row a second time, which creates redundant equalities and exact ties in
      // the ratio test.
      if (i % 3 == 2) p.add_constraint(row, r, p.constraints.back().rhs);
    }
    const LpStatus a = lp_solve_exact(p), b = dense_lp(p);
    EXPECT_EQ(a.outcome, b.outcome) << trial;
    // Equal cost wouldn't be enough here: with several optimal vertices, just the same sequence of
    // choices is sure to give the same point.
    EXPECT_EQ(a.point, b.point) << trial;
  }
}

TEST(PositivityLp, CancellationStopsAtThePivotAndParks) {
  CancelScope scope;
  LpProblem p(2);
  p.set_objective(0, q(-1));
  p.add_constraint(qs({1, 2}), LpRelation::Le, q(4));
  // The request is made before the solve. The cost −1 on x0 means that a pivot is needed, so the
  // run can't finish before the cancellation is noticed.
  request_cancel();
  EXPECT_EQ(lp_solve_exact(p).debug_name(), "Stopped");
  // The stop is not thrown: the solver returns Stopped and leaves the error in the slot for the
  // caller to pick up.
  ASSERT_TRUE(pending_budget_error_slot().has_value());
  EXPECT_EQ(pending_budget_error_slot()->code(), "E-BUDGET-003");
}

// ---------------------------------------------------------------- exact linear algebra

TEST(PositivityLinalg, SolveAffineCases) {
  // No equations and no unknowns is a solvable system with an empty solution, which differs from
  // the refusal that an empty optional stands for.
  auto empty = solve_affine({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->particular.empty() && empty->null_basis.empty());
  // One equation without unknowns reads 0 = 1 and has no solution; with right-hand side 0, below,
  // it holds trivially.
  EXPECT_FALSE(solve_affine({RatVec{}}, rv({1})));
  auto zero = solve_affine({RatVec{}}, rv({0}));
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->particular.empty() && zero->null_basis.empty());
  auto line = solve_affine({rv({1, 1})}, rv({1}));
  ASSERT_TRUE(line);
  // Column 0 is the pivot and the free x1 is set to 0 in the particular solution. Setting x1 = 1
  // in the homogeneous equation then gives the null vector (−1, 1).
  EXPECT_EQ(line->particular, rv({1, 0}));
  ASSERT_EQ(line->null_basis.size(), 1u);
  EXPECT_EQ(line->null_basis[0], rv({-1, 1}));
  // Equal rows with different right-hand sides, 1 and 2, contradict each other.
  EXPECT_FALSE(solve_affine({rv({1, 2}), rv({1, 2})}, rv({1, 2})));
  auto dup = solve_affine({rv({1, 2}), rv({1, 2})}, rv({3, 3}));
  ASSERT_TRUE(dup);
  // The repeated row adds no rank: two unknowns less rank 1 leave one null vector.
  EXPECT_EQ(dup->null_basis.size(), 1u);
  auto zero_col = solve_affine({rv({0, 1})}, rv({5}));
  ASSERT_TRUE(zero_col);
  // Column 0 is zero, so the pivot is column 1 and x0 is free. The solution must place the 5 by
  // pivot column, not by row number.
  EXPECT_EQ(zero_col->particular, rv({0, 5}));
  EXPECT_EQ(zero_col->null_basis, std::vector<RatVec>{rv({1, 0})});
}

TEST(PositivityLinalg, RandomSystemsSolveBack) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-2, 2);
  for (int trial = 0; trial < 40; ++trial) {
    // m runs over 1 to 5 and c over 1 to 6. Since 7 leaves remainder 1 by 6, c follows trial % 6,
    // and the coprime periods cover all 30 shapes in the first 30 trials.
    const std::size_t m = 1 + trial % 5, c = 1 + (trial * 7) % 6;
    RatMat a(m, RatVec(c));
    RatVec x0(c), b(m);
    for (auto& row : a)
      for (auto& v : row) v = fr(coef(rng));
    // The right-hand side is computed from a chosen x0, so the system is consistent by
    // construction and a refusal is an error, even when A is rank deficient.
    for (auto& v : x0) v = fr(coef(rng));
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < c; ++j) b[i].addmul(a[i][j], x0[j]);
    auto sol = solve_affine(a, b);
    ASSERT_TRUE(sol) << trial;
    // Multiplies A by v. The particular solution may differ from x0, so it is judged by its
    // product with A and not by comparison with x0.
    auto apply = [&](const RatVec& v) {
      RatVec out(m);
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < c; ++j) out[i].addmul(a[i][j], v[j]);
      return out;
    };
    EXPECT_EQ(apply(sol->particular), b);
    for (const RatVec& w : sol->null_basis) EXPECT_EQ(apply(w), RatVec(m));
    // The null basis has one vector per free column: its rank check is rank + nullity = c.
    RatMat copy = a;
    // The elimination is given a copy, so a stays as generated. The number of pivots is the rank
    // of A.
    auto pivots = gauss_jordan_rows(copy, c);
    ASSERT_TRUE(pivots);
    EXPECT_EQ(pivots->size() + sol->null_basis.size(), c);
  }
}

TEST(PositivityLinalg, LdlPsdCasesAndReconstruction) {
  auto f = ldl_psd({rv({2, 1}), rv({1, 2})});
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].d, fr(2));
  // The first pivot is 2 and its column divided by it gives l = (1, 1/2). What remains at (1, 1)
  // is 2 − 2·(1/2)² = 3/2, the second weight.
  EXPECT_EQ((*f)[0].l, (RatVec{fr(1), fr(1, 2)}));
  EXPECT_EQ((*f)[1].d, fr(3, 2));
  EXPECT_EQ((*f)[1].l, rv({0, 1}));
  // A zero diagonal beside a non-zero off-diagonal entry gives the minor 0·0 − 1·1 = −1, so the
  // matrix is indefinite though no diagonal entry is negative.
  EXPECT_FALSE(ldl_psd({rv({0, 1}), rv({1, 0})}));
  EXPECT_FALSE(ldl_psd({rv({1, 0}), rv({0, -1})}));
  EXPECT_FALSE(ldl_psd({rv({5, 0, 0}), rv({0, 1, 0}), rv({0, 0, -1})}));  // after a positive candidate
  auto zero = ldl_psd({rv({0, 0}), rv({0, 0})});
  ASSERT_TRUE(zero);
  // The zero matrix is positive semidefinite and needs no factor, so the result is present but
  // empty; callers must not take empty for a refusal.
  EXPECT_TRUE(zero->empty());
  auto ones = ldl_psd({rv({1, 1}), rv({1, 1})});
  ASSERT_TRUE(ones);
  // The matrix has rank 1: once (1, 1) is split off, the remainder is zero and adds no factor with
  // weight 0.
  ASSERT_EQ(ones->size(), 1u);
  EXPECT_EQ((*ones)[0].l, rv({1, 1}));
  auto tie = ldl_psd({rv({3, 0}), rv({0, 3})});
  ASSERT_TRUE(tie);
  // With equal diagonal entries the lower index comes first, which keeps the order of the factors,
  // and so the certificate text, repeatable.
  EXPECT_EQ((*tie)[0].l, rv({1, 0}));
  // Random Gram matrices BᵀB are PSD and factor back exactly; moving one eigen-direction
  // negative (subtracting a large multiple of vvᵀ) is refused.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coef(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    const std::size_t n = 2 + trial % 4, k = 1 + trial % 3;
    // B has k rows and n columns, so BᵀB is positive semidefinite with rank at most k; k < n gives
    // singular matrices as well.
    RatMat bm(k, RatVec(n));
    for (auto& row : bm)
      for (auto& v : row) v = fr(coef(rng));
    RatMat g(n, RatVec(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t r = 0; r < k; ++r) g[i][j].addmul(bm[r][i], bm[r][j]);
    auto fac = ldl_psd(g);
    ASSERT_TRUE(fac) << trial;
    // Each factor has a positive weight and uses up one unit of rank, so there can't be more
    // factors than rows in B.
    EXPECT_LE(fac->size(), k);
    RatMat back(n, RatVec(n));
    // Multiplies the factorisation out as Σ d·l·lᵀ and compares it with G exactly.
    for (const LdlFactor& lf : *fac) {
      EXPECT_GT(lf.d.sign(), 0);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) back[i][j].addmul(lf.d * lf.l[i], lf.l[j]);
    }
    EXPECT_EQ(back, g) << trial;
    RatMat bad = g;
    // The same 1000 comes off each diagonal entry. An entry of G is a sum of at most 3 squares of
    // numbers up to 3 in size, so at most 27, and each diagonal entry ends below zero.
    for (std::size_t i = 0; i < n; ++i) bad[i][i] -= fr(1000);
    EXPECT_FALSE(ldl_psd(bad));
  }
}

TEST(PositivityLinalg, RationalizeAndPacking) {
  struct Case {
    double x;
    std::int64_t den;
    std::optional<FlintRat> want;
  };
  // den bounds the denominator of the continued-fraction convergents. For 0.1 these are 0 and
  // 1/10, so the bound 4 gives 0 and 16 gives 1/10; for 2.7 they start 2, 3, 8/3, so the bound 1
  // still reaches 3. Infinity, NaN and 2e15 yield no value.
  const Case cases[] = {{0.5, 1, fr(0)},      {0.5, 2, fr(1, 2)},   {-2.5, 1, fr(-2)},  {2.7, 1, fr(3)},
                        {0.1, 4, fr(0)},      {0.1, 16, fr(1, 10)}, {1.0 / 3, 4, fr(1, 3)},
                        {-0.0, 5, fr(0)},     {2e15, 10, std::nullopt},
                        {std::numeric_limits<double>::infinity(), 10, std::nullopt},
                        {std::numeric_limits<double>::quiet_NaN(), 10, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(rationalize(c.x, c.den), c.want) << c.x << " " << c.den;
  // A number whose expansion needs more than 40 terms stops at the 40th convergent, which is
  // within the accuracy of a double.
  const auto golden = rationalize((1 + std::sqrt(5.0)) / 2, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(golden);
  EXPECT_NEAR(fmpq_to_f64(golden->get()), (1 + std::sqrt(5.0)) / 2, 1e-15);
  // The packed form lists the upper triangle: 1 is entry (0, 0), 2 is (0, 1) and 3 is (1, 1). The
  // off-diagonal 2 is stored once, unscaled, and copied to both places.
  const RatMat m = svec_to_symmetric(2, rv({1, 2, 3}));
  EXPECT_EQ(m, (RatMat{rv({1, 2}), rv({2, 3})}));
  EXPECT_EQ(symmetric_to_svec(2, m), rv({1, 2, 3}));
  EXPECT_TRUE(svec_to_symmetric(0, {}).empty());
}

// ---------------------------------------------------------------- RatPoly

struct RatPolyFixture : ::testing::Test {
  // Members are initialised in declaration order, so the builder must come before x and y, which
  // it creates, and these before xy, which fixes x as variable 0 and y as variable 1.
  ExprBuilder b;
  ExprId x = b.sym("x"), y = b.sym("y");
  std::vector<ExprId> xy{x, y};
  std::vector<std::string> names{"x", "y"};

  // Converts an expression that should be polynomial. A refusal is reported with its text, and the
  // empty polynomial returned lets the test run on.
  RatPoly conv(ExprId e) {
    auto r = ratpoly_from_expr(b.pool, e, xy);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : RatPoly{};
  }
  // Returns the refusal text, or "OK" when the conversion unexpectedly succeeds, so that a
  // comparison with the expected text fails readably.
  std::string err(ExprId e) {
    auto r = ratpoly_from_expr(b.pool, e, xy);
    return r ? "OK" : r.error();
  }
};

TEST_F(RatPolyFixture, ConversionTextsAndRefusals) {
  const RatPoly zero = conv(b.sum({b.prod({x, y}), b.prod({b.num(-1), y, x})}));
  // The two products are the same monomial with coefficients 1 and −1. The cancelled term must be
  // removed, not kept with coefficient 0.
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(ratpoly_display(zero, names), "0");
  EXPECT_EQ(ratpoly_to_lean(zero, names), "(0 : ℝ)");
  // Terms are ordered by exponent vector in descending order, not by total degree: (1, 0) comes
  // before (0, 2), so x is printed before y^2.
  EXPECT_EQ(ratpoly_display(conv(b.sum({x, b.pw(y, b.num(2)), b.num(1)})), names), "x + y^2 + 1");
  EXPECT_EQ(ratpoly_display(conv(b.prod({b.num(-1), x})), names), "-1*x");
  EXPECT_EQ(ratpoly_display(conv(b.prod({b.num(3), x, b.pw(y, b.num(2))})), names), "3*x*y^2");
  EXPECT_EQ(ratpoly_display(conv(b.rat(1, 2)), names), "1/2");
  const RatPoly lean = conv(b.sum({b.pw(x, b.num(2)), b.prod({b.num(-2), x, y}), b.prod({b.rat(1, 3), b.pw(y, b.num(2))})}));
  // In the Lean text every numeral and variable carries its type, and a fraction is a division of
  // two typed numerals in its own parentheses, so that Lean doesn't read 1/3 as a division of
  // naturals.
  EXPECT_EQ(ratpoly_to_lean(lean, names),
            "((x : ℝ) ^ (2 : ℕ) + (-2 : ℝ) * (x : ℝ) * (y : ℝ) + ((1 : ℝ) / (3 : ℝ)) * (y : ℝ) ^ (2 : ℕ))");

  EXPECT_EQ(conv(b.pw(x, b.num(0))), ratpoly_constant(2, fr(1)));
  // The exponent 0 gives 1 even for the base 0, the usual polynomial convention; for the exponent
  // −1 the same base is a division by zero.
  EXPECT_EQ(conv(b.pw(b.num(0), b.num(0))), ratpoly_constant(2, fr(1)));
  EXPECT_EQ(conv(b.pw(b.num(2), b.num(-2))), ratpoly_constant(2, fr(1, 4)));
  const std::string kInt = "only integer exponents are supported in positivity certificates";
  EXPECT_EQ(err(b.pw(x, b.num(-1))),
            "a negative exponent is only polynomial when its base is constant; clear the denominator first (multiply "
            "through)");
  EXPECT_EQ(err(b.pw(b.num(0), b.num(-1))), "division by zero in the target polynomial");
  EXPECT_EQ(err(b.pw(x, b.rat(1, 2))), kInt);
  EXPECT_EQ(err(b.pw(x, y)), kInt);
  // 2147483648 is 2^31, one above the largest 32-bit signed integer, and is refused like a
  // non-integer. −2147483648 still fits, so below it gets as far as the error for negative
  // exponents.
  EXPECT_EQ(err(b.pw(x, b.pool.intern_integer(std::int64_t{2147483648}))), kInt);
  EXPECT_EQ(err(b.pw(x, b.pool.intern_integer(std::int64_t{4294967295}))), kInt);
  EXPECT_EQ(err(b.pw(x, b.pool.intern_integer(std::int64_t{-2147483648}))),
            "a negative exponent is only polynomial when its base is constant; clear the denominator first (multiply "
            "through)");
  // Each exponent is acceptable by itself, but 65536·65536 = 2^32 is one more than the largest
  // total degree, so the outer power has to notice the overflow instead of wrapping to 0.
  EXPECT_EQ(err(b.pw(b.pw(x, b.num(65536)), b.num(65536))),
            "exponent or degree too large to represent exactly (an exponent or total degree above u32::MAX = "
            "4294967295, or a dense univariate degree above the memory ceiling) (E-POLY-004)");
  EXPECT_EQ(err(b.flt(0.5)), "floating-point coefficients are not exact; rationalize them before certifying positivity");
  EXPECT_EQ(err(b.sym("z")), "symbol `z` is not among the declared variables; pass it in `vars` or eliminate it first");
  EXPECT_EQ(err(b.fn("sin", {x})), "expression is not polynomial (node: function application)");
  EXPECT_EQ(err(b.sum({x, b.pred(PredicateKind::Lt, {x, y})})), "expression is not polynomial (node: predicate)");
  // The first failing operand, left to right, gives the error.
  EXPECT_EQ(err(b.sum({b.fn("f", {x}), b.flt(1.5)})), "expression is not polynomial (node: function application)");
}

TEST_F(RatPolyFixture, ArithmeticAndEvaluation) {
  const RatPoly p = conv(b.sum({b.pw(x, b.num(2)), b.num(1)}));
  // At x = 1/2 the polynomial x² + 1 is 1/4 + 1 = 5/4; the value for y is needed because the
  // polynomial has two variables, though y doesn't occur.
  EXPECT_EQ(ratpoly_eval(p, std::vector<FlintRat>{fr(1, 2), fr(0)}), fr(5, 4));
  EXPECT_EQ(ratpoly_eval(RatPoly{0, {}}, {}), fr(0));
  const auto prod = ratpoly_mul(RatPoly{2, {}}, p);
  ASSERT_TRUE(prod);
  EXPECT_TRUE(prod->is_zero());
  // A zero product has no terms to tell the number of variables, so n has to be carried over from
  // the factors.
  EXPECT_EQ(prod->n, 2u);
  EXPECT_EQ(ratpoly_pow(p, 3), ratpoly_mul_or_die(ratpoly_mul_or_die(p, p), p));
  EXPECT_EQ(ratpoly_pow(RatPoly{2, {}}, 0), ratpoly_constant(2, fr(1)));
  EXPECT_EQ(ratpoly_homogeneous_degree(conv(b.sum({b.pw(x, b.num(2)), b.prod({x, y})}))), 2u);
  EXPECT_EQ(ratpoly_homogeneous_degree(p), std::nullopt);
  EXPECT_EQ(ratpoly_degree_in(conv(b.prod({x, b.pw(y, b.num(3))})), 1), 3u);
  // A shared subexpression is converted once: 2^30 nested squarings stay cheap.
  ExprId e = b.sum({x, b.num(1)});
  // Each pass doubles the coefficients, so 30 passes give 2^30 = 1073741824. Written out as a
  // tree, the expression would have 2^30 copies of x + 1, which a conversion without sharing would
  // visit one by one.
  for (int i = 0; i < 30; ++i) e = b.sum({e, e});
  EXPECT_EQ(ratpoly_display(conv(e), names), "1073741824*x + 1073741824");
}

// ---------------------------------------------------------------- bases and cone searches

SosExponents ex(std::initializer_list<std::uint32_t> v) { return SosExponents(v.begin(), v.end()); }

// Builds a polynomial from integer coefficients. Each exponent vector must have n entries, as n is
// taken from the caller and not from the terms.
RatPoly poly_of(std::size_t n, std::initializer_list<std::pair<SosExponents, long>> terms) {
  RatPoly p{n, {}};
  for (const auto& [e, c] : terms) ratpoly_add_term(p, e, fr(c));
  return p;
}

TEST(PositivityBases, MonomialAndGramBases) {
  // The order is by total degree first and then by ascending exponent vector, so y comes before x.
  // The Gram matrices and expected squares of the later tests depend on this order.
  EXPECT_EQ(monomial_basis(2, 2), (SosBasis{ex({0, 0}), ex({0, 1}), ex({1, 0}), ex({0, 2}), ex({1, 1}), ex({2, 0})}));
  EXPECT_EQ(monomial_basis(3, 0), SosBasis{ex({0, 0, 0})});
  // Without variables the one monomial is the empty product, whatever the degree.
  EXPECT_EQ(monomial_basis(0, 5), SosBasis{SosExponents{}});
  EXPECT_EQ(monomial_basis(4, 3).size(), monomial_basis_size(4, 3));
  // The number of monomials of degree at most 3 in 4 variables is C(7, 3) = 35.
  EXPECT_EQ(monomial_basis_size(4, 3), 35u);

  auto [hom, hom_before] = gram_basis(poly_of(2, {{ex({4, 0}), 1}, {ex({0, 4}), 1}}), 2);
  // x⁴ + y⁴ is homogeneous of degree 4, so the squares need just the monomials of degree 2. The
  // count before the Newton reduction is 3 already, not the 6 of the full basis.
  EXPECT_EQ(hom, (SosBasis{ex({0, 2}), ex({1, 1}), ex({2, 0})}));
  EXPECT_EQ(hom_before, 3u);
  auto [one, one_before] = gram_basis(poly_of(1, {{ex({4}), 1}, {ex({0}), 1}}), 2);
  EXPECT_EQ(one.size(), 3u);
  EXPECT_EQ(one_before, 3u);
  auto [newton, newton_before] = gram_basis(poly_of(2, {{ex({2, 2}), 1}, {ex({0, 0}), 1}}), 2);
  // The exponents of x²y² + 1 span the segment from (0, 0) to (2, 2). Its half contains just (0,
  // 0) and (1, 1), so 6 monomials shrink to 2.
  EXPECT_EQ(newton, (SosBasis{ex({0, 0}), ex({1, 1})}));
  EXPECT_EQ(newton_before, 6u);
  auto [single, single_before] = gram_basis(poly_of(2, {{ex({2, 4}), 3}}), 3);
  EXPECT_EQ(single, SosBasis{ex({1, 2})});
  EXPECT_TRUE(newton_polytope_contains({ex({4, 0}), ex({0, 4})}, ex({2, 2})));
  // On the segment from (4, 0) to (0, 4) the coordinates add up to 4, which (2, 2) satisfies as
  // the midpoint and (2, 1) does not.
  EXPECT_FALSE(newton_polytope_contains({ex({4, 0}), ex({0, 4})}, ex({2, 1})));
}

TEST(PositivityCones, DiagonallyDominantSearches) {
  auto a = dd_gram_search(poly_of(2, {{ex({2, 0}), 1}, {ex({1, 1}), -2}, {ex({0, 2}), 1}}), 1);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 1u);
  // The square of y − x is the same as that of x − y; the sign follows the basis order, in which y
  // comes first.
  EXPECT_EQ((*a)[0].square, poly_of(2, {{ex({0, 1}), 1}, {ex({1, 0}), -1}}));
  EXPECT_EQ((*a)[0].weight, fr(1));
  auto c = dd_gram_search(poly_of(2, {{ex({2, 0}), 4}, {ex({1, 1}), 4}, {ex({0, 2}), 1}}), 1);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  // The Gram matrix of (y + 2x)² is [[1, 2], [2, 4]], whose first row has 1 < 2 and so isn't
  // diagonally dominant as it stands. The search must also offer squares with unequal
  // coefficients.
  EXPECT_EQ((*c)[0].square, poly_of(2, {{ex({0, 1}), 1}, {ex({1, 0}), 2}}));
  // A term above degree 2d leaves its row without a column.
  EXPECT_FALSE(dd_gram_search(poly_of(1, {{ex({4}), 1}}), 1));
}

TEST(PositivityCones, GramSearchAtOneDegree) {
  SosLog log;
  const RatPoly p = poly_of(2, {{ex({2, 0}), 1}, {ex({1, 1}), 2}, {ex({0, 2}), 1}});
  auto sq = sos_gram_search(p, 1, log);
  ASSERT_TRUE(sq);
  ASSERT_EQ(sq->size(), 1u);
  EXPECT_EQ((*sq)[0].square, poly_of(2, {{ex({0, 1}), 1}, {ex({1, 0}), 1}}));
  EXPECT_TRUE(log.empty());
  SosLog log2;
  auto sq2 = sos_gram_search(poly_of(2, {{ex({2, 2}), 1}, {ex({0, 0}), 1}}), 2, log2);
  ASSERT_TRUE(sq2);
  // The split into squares is not unique, so the test expands the result and compares polynomials
  // instead of fixing the squares.
  EXPECT_EQ(weighted_squares_expand(*sq2, 2), poly_of(2, {{ex({2, 2}), 1}, {ex({0, 0}), 1}}));
  ASSERT_FALSE(log2.empty());
  EXPECT_EQ(log2[0], "half-Newton-polytope reduction: 6 → 2 monomials in the Gram basis");
  SosLog log3;
  // x³ has an odd degree above 2·1, so no Gram matrix over 1 and x can produce it.
  EXPECT_FALSE(sos_gram_search(poly_of(1, {{ex({3}), 1}}), 1, log3));
}

TEST(PositivityCones, GramCandidatesAndSymmetryHelpers) {
  // x² + y² over (x, y): G₀ = I, no directions; a candidate that makes G indefinite is refused.
  GramFamily fam{2, {ex({0, 1}), ex({1, 0})}, poly_of(2, {{ex({2, 0}), 1}, {ex({0, 2}), 1}}),
                 {rv({1, 0}), rv({0, 1})}, {{rv({0, 1}), rv({1, 0})}}};
  // The entry 2 gives G = [[1, 2], [2, 1]] with determinant −3.
  EXPECT_FALSE(check_gram_candidate(fam, rv({2})));
  auto ok = check_gram_candidate(fam, rv({0}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  // Fewer entries than directions use only the first ones.
  EXPECT_TRUE(check_gram_candidate(fam, RatVec{}));
  const std::vector<std::vector<std::size_t>> perms = variable_permutations({0, 1, 2});
  // The order is that of recursive swapping, not lexicographic: putting 2 first by a swap leaves
  // 1, 0, so 2, 1, 0 comes before 2, 0, 1.
  EXPECT_EQ(perms, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}}));
  // No variables have one permutation, the empty one, not none.
  EXPECT_EQ(variable_permutations({}).size(), 1u);
  const SignedPermutation swap_neg{{1, 0}, {-1, 1}};
  // The signs belong to the original variables: x carries −1 and has the exponent 3, which gives
  // (−1)³ = −1, and then the exponents trade places. Taking the sign after the move would pair it
  // with the exponent 2 and lose it.
  EXPECT_EQ(signed_permute_exponents(ex({3, 2}), swap_neg), (std::pair{ex({2, 3}), -1}));
  const auto act = symmetry_image_indices({ex({0, 1}), ex({1, 0})}, swap_neg);
  // Over the basis y, x the action sends y to x with sign 1 and x to −y, so each entry is the
  // index of the image together with its sign.
  EXPECT_EQ(act, (std::vector<std::pair<std::size_t, int>>{{1, 1}, {0, -1}}));
  // Averaging [[1, 1], [1, 3]] over {identity, swap with sign} gives [[2, 0], [0, 2]].
  const std::vector<std::vector<std::pair<std::size_t, int>>> actions{{{0, 1}, {1, 1}}, act};
  // The acted matrix takes entry (h_i, h_j) times both signs, giving [[3, −1], [−1, 1]]. The mean
  // with the original is 2 on the diagonal and 0 off it.
  EXPECT_EQ(reynolds_average({rv({1, 1}), rv({1, 3})}, actions), (RatMat{rv({2, 0}), rv({0, 2})}));
}

// ---------------------------------------------------------------- numeric helpers

TEST(PositivityNumeric, EigenProjectionsAndFamilies) {
  SdpMatrix d(2, 2);
  d << -1, 0, 0, 2;
  SdpMatrix want0(2, 2);
  want0 << 0, 0, 0, 2;
  // Eigenvalues below the floor are raised to it and the others kept: −1 becomes 0 here and 0.5
  // below, while 2 stays.
  EXPECT_TRUE(psd_floor_project(d, 0.0).isApprox(want0));
  SdpMatrix want5(2, 2);
  want5 << 0.5, 0, 0, 2;
  EXPECT_TRUE(psd_floor_project(d, 0.5).isApprox(want5));
  // The minimum over no eigenvalues is +∞, so an empty matrix passes any lower bound.
  EXPECT_EQ(min_eigenvalue(SdpMatrix(0, 0)), std::numeric_limits<double>::infinity());
  SdpMatrix three = SdpMatrix::Zero(3, 3);
  three.diagonal() << 3, -1, 1;
  // Five vectors are asked of a 3 by 3 matrix; the result is cut to the three there are.
  const std::vector<SdpVector> small = smallest_eigenvectors(three, 5);
  ASSERT_EQ(small.size(), 3u);
  // The vectors come in ascending order of eigenvalue: −1 at index 1, 1 at index 2, 3 at index 0.
  // An eigenvector's sign is arbitrary, hence the absolute value.
  EXPECT_NEAR(std::fabs(small[0][1]), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(small[1][2]), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(small[2][0]), 1.0, 1e-12);
  // Dependent directions have no projection.
  SdpMatrix e = SdpMatrix::Identity(2, 2);
  // The second direction is twice the first, so the normal equations for the projection are
  // singular.
  const SdpProblem dep(SdpMatrix::Zero(2, 2), {e, 2 * e});
  EXPECT_FALSE(dep.affine_project(e));
  EXPECT_FALSE(alternating_projections(dep, SdpVector::Zero(2), 5, 0.0));
}

TEST(PositivityNumeric, PsdSearchCeilingsAndStops) {
  CancelScope scope;
  GramFamily none{1, {ex({1})}, poly_of(1, {{ex({2}), 1}}), {rv({1})}, {}};
  SosLog log;
  PsdSearchOutcome r = numeric_psd_search(none, log);
  // Without directions the centre is the only Gram matrix of the family, so its exact check
  // settles the case: no search line and no numeric candidates.
  ASSERT_TRUE(r.found_squares);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(r.numeric_candidates.empty());
  GramFamily many{1, {ex({1})}, poly_of(1, {{ex({2}), 1}}), {rv({1})}, std::vector<RatMat>(201, RatMat{rv({0})})};
  PsdSearchOutcome big = numeric_psd_search(many, log);
  EXPECT_FALSE(big.found_squares);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], psd_not_searched_line(1, "", 201));
  EXPECT_NE(log[0].find("has 201 free parameters"), std::string::npos);
  // (x² + y²)² over x², xy, y² has one free parameter; with cancellation the search writes its
  // line and parks the stop.
  GramFamily one{2, {ex({0, 2}), ex({1, 1}), ex({2, 0})},
                 poly_of(2, {{ex({4, 0}), 1}, {ex({2, 2}), 2}, {ex({0, 4}), 1}}),
                 {rv({1, 0, 0}), rv({0, 2, 0}), rv({0, 0, 1})},
                 {{rv({0, 0, 1}), rv({0, -2, 0}), rv({1, 0, 0})}}};
  SosLog first, second;
  // The search runs twice on the same family because its log must be repeatable. The one direction
  // adds t to the pair y², x² and −2t to xy, xy; as the off-diagonal pair counts twice, 2t − 2t =
  // 0 and the target is kept.
  PsdSearchOutcome a = numeric_psd_search(one, first), b2 = numeric_psd_search(one, second);
  EXPECT_EQ(first, second);
  ASSERT_TRUE(a.found_squares && b2.found_squares);
  EXPECT_EQ(weighted_squares_expand(*a.found_squares, 2), one.target);
  EXPECT_EQ(first[0], "PSD Gram search: searching a 1-parameter affine family over a 3-monomial basis");
  SosLog stopped;
  request_cancel();
  PsdSearchOutcome c = numeric_psd_search(one, stopped);
  EXPECT_FALSE(c.found_squares);
  EXPECT_EQ(stopped.size(), 1u);
  ASSERT_TRUE(pending_budget_error_slot().has_value());
  EXPECT_EQ(pending_budget_error_slot()->code(), "E-BUDGET-003");
}

// ---------------------------------------------------------------- facial and symmetry stages

// The affine Gram family of p over its degree-d Gram basis, built from scratch: one equation per
// monomial of mᵀ·G·m in the packed entries of G (an off-diagonal entry counts twice).
GramFamily family_of(const RatPoly& p, std::uint32_t d) {
  // The target's terms and the basis fix the family; the centre and directions are filled in once
  // the linear system is solved.
  GramFamily fam{p.n, gram_basis(p, d).first, p, {}, {}};
  const std::size_t n = fam.basis.size();
  // The map serves first to collect the distinct monomials, with 0 as a placeholder, and then to
  // number them in key order, so that the row numbers don't depend on the order of discovery.
  std::map<SosExponents, std::size_t> row_of;
  std::vector<SosExponents> products;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      SosExponents e(fam.basis[i]);
      for (std::size_t k = 0; k < e.size(); ++k) e[k] += fam.basis[j][k];
      row_of.emplace(e, 0);
      products.push_back(std::move(e));
    }
  // A monomial of p that no product of basis elements reaches still gets a row. That row has no
  // coefficients, so the system becomes inconsistent instead of the term being lost.
  for (const auto& [e, c] : p.terms) row_of.emplace(e, 0);
  std::size_t next = 0;
  for (auto& [e, r] : row_of) r = next++;
  RatMat rows(row_of.size(), RatVec(products.size()));
  RatVec rhs(row_of.size());
  std::size_t k = 0;
  // k must run through the pairs in the order in which products was filled, which is also the
  // packed order that svec_to_symmetric unpacks.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j, ++k) rows[row_of.at(products[k])][k] += fr(i == j ? 1 : 2);
  for (const auto& [e, c] : p.terms) rhs[row_of.at(e)] = c;
  std::optional<AffineSolution> sol = solve_affine(rows, rhs);
  // EXPECT doesn't leave the function, so the check that follows is needed before sol is
  // dereferenced; the family is then returned without a centre.
  EXPECT_TRUE(sol);
  if (!sol) return fam;
  fam.center = svec_to_symmetric(n, sol->particular);
  for (const RatVec& w : sol->null_basis) fam.directions.push_back(svec_to_symmetric(n, w));
  return fam;
}

// Σ w·c·cᵀ over the squares, c the coefficients of the square on the basis.
RatMat gram_of(const WeightedSquares& squares, const SosBasis& basis) {
  const std::size_t n = basis.size();
  RatMat g(n, RatVec(n));
  for (const WeightedSquare& s : squares) {
    RatVec c(n);
    // Reads the coefficients in basis order. A term outside the basis would be dropped here, which
    // is why expect_certifies checks for such terms.
    for (std::size_t i = 0; i < n; ++i) c[i] = ratpoly_coeff(s.square, basis[i]);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) g[i][j] += s.weight * c[i] * c[j];
  }
  return g;
}

// The exact check of squares found for p: positive weights, every square a combination of basis
// monomials, and Σ w·q² = p term by term.
void expect_certifies(const WeightedSquares& squares, const GramFamily& fam) {
  // Positive weights and an exact expansion together prove p ≥ 0 without trusting how the search
  // reached the squares.
  for (const WeightedSquare& s : squares) {
    EXPECT_GT(s.weight.sign(), 0);
    for (const auto& [e, c] : s.square.terms)
      EXPECT_NE(std::find(fam.basis.begin(), fam.basis.end(), e), fam.basis.end());
  }
  EXPECT_EQ(weighted_squares_expand(squares, fam.nvars), fam.target);
}

std::vector<std::size_t> searched_sizes(const SosLog& log) {
  std::vector<std::size_t> out;
  for (const std::string& line : log) {
    std::size_t b = 0;
    // sscanf returns 1 when the text up to the number matches and the number is read; lines of
    // another form are passed over. The tests compare the count with the log's size to learn
    // whether there were such lines.
    if (std::sscanf(line.c_str(), "PSD Gram search: searching a %zu-parameter", &b) == 1) out.push_back(b);
  }
  return out;
}

// p = q₁² + q₂² + q₃² with every q_k(1, 1) = 0: each square of a certificate vanishes at (1, 1),
// so every positive semidefinite Gram matrix annihilates m(1, 1) = (1, …, 1), a face of the cone
// that the rounded numeric search misses and the reduction by that kernel vector finds.
RatPoly forced_kernel_target() {
  // At (1, 1) the coefficients just add up: 2 + 1 + 1 − 4 = 0 here, 1 + 1 − 1 + 2 − 3 = 0 for q2
  // and 2 − 2 + 2 − 2 = 0 for q3.
  const RatPoly q1 = poly_of(2, {{ex({2, 0}), 2}, {ex({1, 1}), 1}, {ex({0, 2}), 1}, {ex({0, 0}), -4}});
  const RatPoly q2 = poly_of(2, {{ex({2, 0}), 1}, {ex({1, 1}), 1}, {ex({1, 0}), -1}, {ex({0, 1}), 2}, {ex({0, 0}), -3}});
  const RatPoly q3 = poly_of(2, {{ex({1, 1}), 2}, {ex({1, 0}), -2}, {ex({0, 1}), 2}, {ex({0, 0}), -2}});
  return ratpoly_add(ratpoly_add(ratpoly_mul_or_die(q1, q1), ratpoly_mul_or_die(q2, q2)), ratpoly_mul_or_die(q3, q3));
}

TEST(PositivityFacial, KernelOfTheNumericCandidatesCutsTheFamilyToItsFace) {
  CancelScope scope;
  const GramFamily fam = family_of(forced_kernel_target(), 2);
  ASSERT_EQ(fam.basis.size(), 6u);
  // A symmetric 6 by 6 matrix has 21 packed entries, and the 15 monomials of degree at most 4 give
  // one independent equation each, which leaves 6 directions.
  ASSERT_EQ(fam.directions.size(), 6u);
  SosLog first;
  const PsdSearchOutcome numeric = numeric_psd_search(fam, first);
  // The premise of the test: if the plain search already succeeded, the reduction would have
  // nothing to show.
  ASSERT_FALSE(numeric.found_squares);
  ASSERT_EQ(numeric.numeric_candidates.size(), 9u);
  SosLog log;
  const std::optional<WeightedSquares> sq = facial_reduction_search(fam, numeric.numeric_candidates, log);
  ASSERT_TRUE(sq);
  expect_certifies(*sq, fam);
  const std::vector<FlintRat> one{fr(1), fr(1)};
  for (const WeightedSquare& s : *sq) EXPECT_TRUE(ratpoly_eval(s.square, one).is_zero());
  const RatMat g = gram_of(*sq, fam.basis);
  // Each row sum is one entry of G·(1, …, 1), so zero sums say that the Gram matrix annihilates
  // the forced kernel vector exactly.
  for (const RatVec& row : g) {
    FlintRat sum;
    for (const FlintRat& v : row) sum += v;
    EXPECT_TRUE(sum.is_zero());
  }
  // Only the reduced searches write lines, each over fewer parameters than the family.
  const std::vector<std::size_t> sizes = searched_sizes(log);
  ASSERT_EQ(sizes.size(), log.size());
  ASSERT_GE(sizes.size(), 1u);
  ASSERT_LE(sizes.size(), 3u);
  for (std::size_t b : sizes) EXPECT_LT(b, fam.directions.size());
}

TEST(PositivityFacial, GuessesThatReduceNothingAreNotSearched) {
  CancelScope scope;
  const GramFamily fam = family_of(forced_kernel_target(), 2);
  SosLog log;
  // Without numeric candidates there are no eigenvectors to guess a kernel from, so the search
  // ends at once.
  EXPECT_FALSE(facial_reduction_search(fam, {}, log));
  EXPECT_TRUE(log.empty());
  // The basis is 1, y, x, y², xy, x²; G[x², x²] is the coefficient 5 of x⁴ in every member, so no
  // member annihilates e(x²), and every guess built from the smallest eigenvector e(x²) of this
  // candidate is inconsistent: no reduced search runs.
  ASSERT_EQ(fam.basis[5], ex({2, 0}));
  // The coefficient comes from q1 and q2, which contain x² with 2 and 1: 2² + 1² = 5.
  EXPECT_EQ(ratpoly_coeff(fam.target, ex({4, 0})), fr(5));
  SdpMatrix cand = SdpMatrix::Zero(6, 6);
  // The tiny last entry makes e(x²) the eigenvector of the smallest eigenvalue, and so the first
  // guess for a kernel direction.
  cand.diagonal() << 1, 2, 3, 4, 5, 1e-9;
  EXPECT_FALSE(facial_reduction_search(fam, {cand, cand}, log));
  EXPECT_TRUE(log.empty());
}

TEST(PositivityFacial, AtMostThreeReducedSearches) {
  CancelScope scope;
  // The Robinson form is non-negative but not a sum of squares: every reduced family fails. The
  // two best candidates give twelve guesses that each cut the family down; three are searched.
  const GramFamily fam = family_of(poly_of(3, {{ex({6, 0, 0}), 1}, {ex({0, 6, 0}), 1}, {ex({0, 0, 6}), 1},
                                               {ex({4, 2, 0}), -1}, {ex({2, 4, 0}), -1}, {ex({4, 0, 2}), -1},
                                               {ex({2, 0, 4}), -1}, {ex({0, 4, 2}), -1}, {ex({0, 2, 4}), -1},
                                               {ex({2, 2, 2}), 3}}),
                                   3);
  SosLog first;
  const PsdSearchOutcome numeric = numeric_psd_search(fam, first);
  // The failure must still leave candidates behind, as the reduction takes its guesses from them.
  ASSERT_FALSE(numeric.found_squares);
  SosLog log;
  EXPECT_FALSE(facial_reduction_search(fam, numeric.numeric_candidates, log));
  const std::vector<std::size_t> sizes = searched_sizes(log);
  // Exactly three, not at most three: fewer would mean that guesses ran out before the limit, and
  // the limit would go untested.
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes.size(), log.size());
  for (std::size_t b : sizes) EXPECT_LT(b, fam.directions.size());
}

// Whether G is fixed by the signed permutation: G[h_i][h_j]·σ_i·σ_j = G[i][j].
bool gram_invariant(const RatMat& g, const SosBasis& basis, const SignedPermutation& s) {
  // Each entry gives the index of the image of a basis monomial and the sign it picks up; the
  // signs of row and column multiply.
  const std::vector<std::pair<std::size_t, int>> act = symmetry_image_indices(basis, s);
  for (std::size_t i = 0; i < basis.size(); ++i)
    for (std::size_t j = 0; j < basis.size(); ++j) {
      FlintRat v = g[act[i].first][act[j].first];
      if (act[i].second * act[j].second < 0) v.negate();
      if (!(v == g[i][j])) return false;
    }
  return true;
}

TEST(PositivitySymmetry, AveragedFamilyOfAnInvariantBinaryForm) {
  CancelScope scope;
  // x³⁰ + x¹⁰y²⁰ + x²⁰y¹⁰ + y³⁰ over the 16 monomials of degree 15: 105 free parameters. It is
  // fixed by the swap and by either sign change, so the averaged family is much smaller.
  const GramFamily fam =
      family_of(poly_of(2, {{ex({30, 0}), 1}, {ex({20, 10}), 1}, {ex({10, 20}), 1}, {ex({0, 30}), 1}}), 15);
  ASSERT_EQ(fam.basis.size(), 16u);
  // 16·17/2 = 136 packed entries less one equation for each of the 31 monomials of degree 30 leave
  // 105.
  ASSERT_EQ(fam.directions.size(), 105u);
  SosLog log;
  const std::optional<WeightedSquares> sq = symmetry_reduced_search(fam, log);
  ASSERT_TRUE(sq);
  expect_certifies(*sq, fam);
  const std::vector<std::size_t> sizes = searched_sizes(log);
  ASSERT_GE(sizes.size(), 1u);
  // The first search already runs over the averaged family, so its size is the one to compare.
  EXPECT_LT(sizes[0], fam.directions.size());
  const RatMat g = gram_of(*sq, fam.basis);
  // The swap, the two sign changes and a swap with one sign change. The squares come from a Gram
  // matrix of the averaged family, so the matrix rebuilt from them must be fixed by each.
  for (const SignedPermutation& s : {SignedPermutation{{1, 0}, {1, 1}}, SignedPermutation{{0, 1}, {-1, 1}},
                                     SignedPermutation{{0, 1}, {1, -1}}, SignedPermutation{{1, 0}, {-1, 1}}})
    EXPECT_TRUE(gram_invariant(g, fam.basis, s));
}

TEST(PositivitySymmetry, OutsideItsLimitsNothingIsSearched) {
  CancelScope scope;
  const GramFamily fam =
      family_of(poly_of(2, {{ex({30, 0}), 1}, {ex({20, 10}), 1}, {ex({10, 20}), 1}, {ex({0, 30}), 1}}), 15);
  ASSERT_EQ(fam.directions.size(), 105u);
  SosLog log;
  // 99 directions.
  GramFamily few = fam;
  // Cutting the directions from 105 to 99 is the sole change to a family that the test above
  // searches successfully.
  few.directions.resize(99);
  EXPECT_FALSE(symmetry_reduced_search(few, log));
  // Seven variables (x₁⁴ + … + x₇⁴ over the squares x_i², with 100 zero directions).
  RatPoly seven{7, {}};
  SosBasis squares;
  for (std::size_t i = 0; i < 7; ++i) {
    SosExponents e(7, 0u);
    // The same vector serves twice: with the exponent 4 it is the term x_i⁴ of the target, with 2
    // the basis monomial x_i².
    e[i] = 4;
    ratpoly_add_term(seven, e, fr(1));
    e[i] = 2;
    squares.push_back(e);
  }
  RatMat id(7, RatVec(7));
  for (std::size_t i = 0; i < 7; ++i) id[i][i] = fr(1);
  // The identity over the x_i² reproduces Σ x_i⁴, and zero directions change nothing, so the
  // family is consistent and is turned down for its size.
  GramFamily wide{7, squares, seven, id, std::vector<RatMat>(100, RatMat(7, RatVec(7)))};
  EXPECT_FALSE(symmetry_reduced_search(wide, log));
  // Only the identity fixes x³⁰ + x + 2·y³⁰ + y (the odd terms break every sign change, the
  // coefficients the swap).
  GramFamily plain = fam;
  // Just the target changes; the centre and directions still belong to the old polynomial. The
  // empty log shows that the target's lack of symmetry ends the call before a search.
  plain.target = poly_of(2, {{ex({30, 0}), 1}, {ex({1, 0}), 1}, {ex({0, 30}), 2}, {ex({0, 1}), 1}});
  EXPECT_FALSE(symmetry_reduced_search(plain, log));
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------- certificates

PositivityCertificate cert_of(RatPoly target, std::vector<CertificateTerm> terms, std::vector<RatPoly> constraints = {}) {
  // Fills in the fields that the checks and texts share. The terms pair a list of constraint
  // indices with weighted squares; an empty list stands for a plain sum of squares.
  PositivityCertificate c;
  c.variables = {1, 2};
  c.variable_names = {"x", "y"};
  c.constraints = std::move(constraints);
  c.terms = std::move(terms);
  c.target = std::move(target);
  c.degree = 1;
  return c;
}

WeightedSquares ws(std::initializer_list<std::pair<RatPoly, FlintRat>> v) {
  WeightedSquares out;
  for (const auto& [p, w] : v) out.push_back(WeightedSquare{p, w});
  return out;
}

TEST(PositivityCertificates, ExactChecksAndTheirTexts) {
  const RatPoly x = poly_of(2, {{ex({1, 0}), 1}}), yv = poly_of(2, {{ex({0, 1}), 1}});
  const RatPoly target = poly_of(2, {{ex({2, 0}), 1}, {ex({1, 1}), -2}, {ex({0, 2}), 3}});
  const RatPoly xmy = ratpoly_sub(x, yv);
  // (x − y)² + 2·y² = x² − 2xy + 3y², so the two squares with weights 1 and 2 give the target. In
  // the identity text the weight 1 is left out and 2 is printed.
  const PositivityCertificate good = cert_of(target, {{{}, ws({{xmy, fr(1)}, {yv, fr(2)}})}});
  EXPECT_TRUE(certificate_verify(good));
  EXPECT_EQ(certificate_identity_text(good), "x^2 + -2*x*y + 3*y^2 = (x + -1*y)^2 + 2*(y)^2");
  EXPECT_EQ(certificate_claim_text(good), "0 <= x^2 + -2*x*y + 3*y^2  for all real x, y");
  EXPECT_EQ(*export_certificate(good),
            "import Mathlib.Tactic\n\n"
            "-- Talvoro positivity certificate (sos, degree 1)\n"
            "-- 0 <= x^2 + -2*x*y + 3*y^2  for all real x, y\n\n"
            "theorem talvoro_sos_identity (x : ℝ) (y : ℝ) :\n"
            "    ((x : ℝ) ^ (2 : ℕ) + (-2 : ℝ) * (x : ℝ) * (y : ℝ) + (3 : ℝ) * (y : ℝ) ^ (2 : ℕ)) = (((x : ℝ) + (-1 : "
            "ℝ) * (y : ℝ)) ^ (2 : ℕ) + (2 : ℝ) * ((y : ℝ)) ^ (2 : ℕ)) := by\n"
            "  ring\n\n"
            "theorem talvoro_nonneg (x : ℝ) (y : ℝ) :\n"
            "    (0 : ℝ) ≤ ((x : ℝ) ^ (2 : ℕ) + (-2 : ℝ) * (x : ℝ) * (y : ℝ) + (3 : ℝ) * (y : ℝ) ^ (2 : ℕ)) := by\n"
            "  rw [talvoro_sos_identity]\n"
            "  positivity\n");
  PositivityCertificate renamed = good;
  // The names go straight into the theorem text, so anything that could break or alter it is
  // refused: a leading digit, a prime, a space, the empty name, and the words sorry, admitted and
  // fun.
  for (const char* bad : {"1x", "x'", "a b", "", "sorry", "admitted", "fun"}) {
    renamed.variable_names = {bad, "y"};
    EXPECT_FALSE(export_certificate(renamed)) << bad;
  }
  for (const char* ok : {"x1", "_t"}) {
    renamed.variable_names = {ok, "y"};
    EXPECT_TRUE(export_certificate(renamed)) << ok;
  }

  const PositivityCertificate empty = cert_of(RatPoly{2, {}}, {});
  EXPECT_TRUE(certificate_verify(empty));
  EXPECT_EQ(certificate_identity_text(empty), "0 = 0");
  const std::string empty_lean = *export_certificate(empty);
  // With no variable in use the theorem takes no binders, and both sides are written as a typed
  // zero.
  EXPECT_NE(empty_lean.find("theorem talvoro_sos_identity :\n    (0 : ℝ) = (0 : ℝ)"), std::string::npos);

  // A zero weight passes the sign check but contributes nothing, so the residual is the whole
  // target.
  const PositivityCertificate zero_weights = cert_of(target, {{{}, ws({{xmy, fr(0)}})}});
  EXPECT_EQ(certificate_verify(zero_weights).error(),
            "certificate does not re-expand to the target; residual = x^2 + -2*x*y + 3*y^2");
  // Index 1 is out of range as just constraint 0 exists. The weight is negative too, which fixes
  // the order of the checks: the index is reported first.
  const PositivityCertificate bad_index = cert_of(target, {{{0, 1}, ws({{xmy, fr(-1)}})}}, {x});
  EXPECT_EQ(certificate_verify(bad_index).error(), "certificate references constraint #1 but only 1 were given");
  // Here the index is valid, so the check goes on to the weight.
  const PositivityCertificate negative = cert_of(target, {{{0}, ws({{xmy, fr(-1)}})}}, {x});
  EXPECT_EQ(certificate_verify(negative).error(), "certificate contains a negative sum-of-squares weight");
  const PositivityCertificate half = cert_of(ratpoly_scale(ratpoly_mul_or_die(xmy, xmy), fr(1, 2)), {{{}, ws({{xmy, fr(1, 2)}})}});
  EXPECT_EQ(certificate_identity_text(half), "1/2*x^2 + -1*x*y + 1/2*y^2 = 1/2*(x + -1*y)^2");

  // p = x² − xy + y² with the squares of σ·p: the multiplier σ is recognised.
  const RatPoly p = poly_of(2, {{ex({2, 0}), 1}, {ex({1, 1}), -1}, {ex({0, 2}), 1}});
  SosLog log;
  // The squares are searched for p·(x² + y²), not for p, so they add up to the product.
  auto sq = sos_gram_search(ratpoly_mul_or_die(p, ratpoly_sum_of_variable_squares(2)), 2, log);
  ASSERT_TRUE(sq);
  // The certificate still names p as its target. Verification has to accept that the squares
  // expand to σ·p and find σ = x² + y² by itself.
  const PositivityCertificate mult = cert_of(p, {{{}, *sq}});
  EXPECT_TRUE(certificate_verify(mult));
  ASSERT_TRUE(certificate_multiplier(mult));
  EXPECT_EQ(*certificate_multiplier(mult), ratpoly_sum_of_variable_squares(2));
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix;
  // the squares after it aren't fixed.
  EXPECT_EQ(certificate_identity_text(mult).rfind("(x^2 + -1*x*y + y^2) * (x^2 + y^2) = ", 0), 0u);
  const std::string mult_lean = *export_certificate(mult);
  // From σ·p ≥ 0 one gets p ≥ 0 only where σ > 0. The proof therefore splits off the origin, where
  // σ = 0 and p is computed directly, and elsewhere shows σ > 0 from x ≠ 0 or y ≠ 0.
  EXPECT_NE(mult_lean.find("  by_cases hz : x = 0 ∧ y = 0\n  · obtain ⟨h1, h2⟩ := hz\n    subst h1\n    subst h2\n"
                           "    norm_num\n  · have hs0 : (0 : ℝ) < (x ^ 2 + y ^ 2) := by\n"
                           "      rcases not_and_or.mp hz with h0 | hz'\n"
                           "      · nlinarith [sq_pos_of_ne_zero h0, sq_nonneg y]\n"
                           "      · nlinarith [sq_pos_of_ne_zero hz', sq_nonneg x]\n"
                           "    nlinarith [hid, hrhs, hs0]\n"),
            std::string::npos)
      << mult_lean;
}

TEST(PositivityCertificates, NegativeWitnessGrid) {
  const RatPoly xm1 = poly_of(1, {{ex({1}), 1}, {ex({0}), -1}});
  auto w = find_negative_witness(xm1, {}, 1);
  ASSERT_TRUE(w);
  // x − 1 is −1 at the point 0.
  EXPECT_EQ(*w, std::vector<FlintRat>{fr(0)});
  EXPECT_FALSE(find_negative_witness(poly_of(1, {{ex({2}), 1}, {ex({0}), 1}}), {}, 1));
  RatPoly ten{10, {}};
  ratpoly_add_term(ten, SosExponents(10, 0u), fr(-1));
  // The constant −1 is negative everywhere, yet ten variables give no witness. A missing witness
  // is therefore no proof that a polynomial is non-negative.
  EXPECT_FALSE(find_negative_witness(ten, {}, 10));
  const RatPoly p = poly_of(1, {{ex({1}), 2}, {ex({0}), -3}});
  auto c = find_negative_witness(p, {xm1}, 1);
  ASSERT_TRUE(c);
  // 2x − 3 is already negative at 0, but there the constraint x − 1 ≥ 0 fails. At 1 the constraint
  // holds with equality and the value is −1, so points on the boundary count as feasible.
  EXPECT_EQ(*c, std::vector<FlintRat>{fr(1)});
  EXPECT_EQ(witness_point_text({"x", "y"}, {fr(1, 2), fr(-1)}), "x = 1/2, y = -1");
}

}  // namespace
}  // namespace talvoro::cad_positivity_test
