#include "cad/lp_exact.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "cad/cad_checkpoint.hpp"
#include "flint/flint_rat.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

LpProblem::LpProblem(std::size_t n) : objective(n), num_vars(n) {}

void LpProblem::set_objective(std::size_t j, BigRat value) {
  TALVORO_ASSERT(j < objective.size(), "index out of range");
  objective[j] = std::move(value);
}

void LpProblem::add_constraint(std::vector<BigRat> coeffs, LpRelation relation, BigRat rhs) {
  constraints.push_back(LpConstraint{std::move(coeffs), relation, std::move(rhs)});
}

std::string LpStatus::debug_name() const {
  switch (outcome) {
    case LpOutcome::Optimal: {
      std::string s = "Optimal([";
      for (std::size_t i = 0; i < point.size(); ++i) {
        if (i) s += ", ";
        s += point[i].numerator().to_decimal();
        if (!point[i].is_integer()) {
          s += '/';
          s += point[i].denominator().to_decimal();
        }
      }
      return s + "])";
    }
    case LpOutcome::Infeasible: return "Infeasible";
    case LpOutcome::Unbounded: return "Unbounded";
    case LpOutcome::Exhausted: return "Exhausted";
    case LpOutcome::Stopped: return "Stopped";
  }
  return "Stopped";
}

std::uint64_t lp_iteration_cap(std::uint64_t rows, std::uint64_t columns) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 50·r·(c + 1) + 200000 with every step saturating.
  const std::uint64_t width = columns == kMax ? kMax : columns + 1;
  std::uint64_t prod = kLpIterationFactor;
  if (rows != 0 && prod > kMax / rows) return kMax;
  prod *= rows;
  if (width != 0 && prod > kMax / width) return kMax;
  prod *= width;
  return prod > kMax - kLpIterationBase ? kMax : prod + kLpIterationBase;
}

namespace {

using LpRow = std::vector<FlintRat>;

enum class SimplexKind : std::uint8_t { Optimal, Unbounded, Exhausted, Stopped };

struct SimplexOutcome {
  SimplexKind kind;
  FlintRat value;  // Optimal: the objective value
};

// Pivots the tableau on (r, e): row r is divided by its entry in column e, and that multiple of
// it is subtracted from every other row with a non-zero entry there.
void simplex_pivot(std::vector<LpRow>& rows, std::vector<std::size_t>& basis, std::size_t r, std::size_t e) {
  TALVORO_ASSERT(!rows[r][e].is_zero(), "division by zero");
  LpRow& pr = rows[r];
  const FlintRat p = pr[e];
  std::vector<std::size_t> support;
  for (std::size_t j = 0; j < pr.size(); ++j) {
    if (pr[j].is_zero()) continue;
    pr[j] /= p;
    support.push_back(j);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == r || rows[i][e].is_zero()) continue;
    LpRow& ri = rows[i];
    const FlintRat f = ri[e];
    const std::size_t len = std::min(ri.size(), pr.size());
    for (std::size_t j : support)
      if (j < len) ri[j].submul(f, pr[j]);
  }
  basis[r] = e;
}

// The primal simplex method from a feasible basis, over the first c working columns (every row
// has c + 1 entries, the right-hand side last), with Bland's rule.
SimplexOutcome simplex_run(std::vector<LpRow>& rows, std::vector<std::size_t>& basis, const std::vector<FlintRat>& cost,
                           std::size_t c, std::optional<std::uint64_t> cap_override) {
  TALVORO_ASSERT(cost.size() >= c, "index out of range");
  LpRow d(c + 1);
  for (std::size_t j = 0; j < c; ++j) d[j] = cost[j];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TALVORO_ASSERT(rows[i].size() == c + 1 && basis[i] < c, "index out of range");
    const FlintRat& cb = cost[basis[i]];
    if (cb.is_zero()) continue;
    for (std::size_t j = 0; j <= c; ++j) d[j].submul(cb, rows[i][j]);
  }
  const std::uint64_t cap = cap_override ? *cap_override : lp_iteration_cap(rows.size(), c);
  std::uint64_t pivots = 0;
  FlintRat best, ratio;
  while (true) {
    ++pivots;
    std::size_t e = c;
    for (std::size_t j = 0; j < c; ++j) {
      if (d[j].sign() < 0) {
        e = j;
        break;
      }
    }
    if (e == c) return SimplexOutcome{SimplexKind::Optimal, -d[c]};
    std::size_t leave = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i][e].sign() <= 0) continue;
      fmpq_div(ratio.get(), rows[i][c].get(), rows[i][e].get());
      if (leave == rows.size()) {
        leave = i;
        best = ratio;
        continue;
      }
      const int cmp = compare(ratio, best);
      if (cmp < 0 || (cmp == 0 && basis[i] < basis[leave])) {
        leave = i;
        best = ratio;
      }
    }
    if (leave == rows.size()) return SimplexOutcome{SimplexKind::Unbounded, FlintRat()};
    if (!positivity_checkpoint()) return SimplexOutcome{SimplexKind::Stopped, FlintRat()};
    simplex_pivot(rows, basis, leave, e);
    const FlintRat f = d[e];
    if (!f.is_zero()) {
      const LpRow& pr = rows[leave];
      for (std::size_t j = 0; j <= c; ++j) d[j].submul(f, pr[j]);
    }
    if (pivots == cap) return SimplexOutcome{SimplexKind::Exhausted, FlintRat()};
  }
}

LpStatus lp_status(LpOutcome o) { return LpStatus{o, {}}; }

LpStatus lp_from_simplex(SimplexKind k) {
  switch (k) {
    case SimplexKind::Unbounded: return lp_status(LpOutcome::Unbounded);
    case SimplexKind::Exhausted: return lp_status(LpOutcome::Exhausted);
    default: return lp_status(LpOutcome::Stopped);
  }
}

}  // namespace

namespace detail {

LpStatus lp_solve_exact_capped(const LpProblem& problem, std::optional<std::uint64_t> cap_override) {
  const std::size_t n = problem.num_vars;
  if (problem.constraints.empty()) {
    for (const BigRat& c : problem.objective)
      if (c.sign() < 0) return lp_status(LpOutcome::Unbounded);
    return LpStatus{LpOutcome::Optimal, std::vector<BigRat>(n)};
  }
  const std::size_t m = problem.constraints.size();
  std::size_t s = 0;
  for (const LpConstraint& k : problem.constraints)
    if (k.relation != LpRelation::Eq) ++s;
  const std::size_t w = n + s;

  // Phase 1: every row gets its artificial variable, every right-hand side made non-negative.
  std::vector<LpRow> rows(m, LpRow(w + m + 1));
  std::size_t slack = n;
  for (std::size_t k = 0; k < m; ++k) {
    const LpConstraint& con = problem.constraints[k];
    LpRow& row = rows[k];
    TALVORO_ASSERT(con.coeffs.size() <= w, "index out of range");
    for (std::size_t j = 0; j < con.coeffs.size(); ++j)
      if (con.coeffs[j].sign() != 0) row[j] = rational_to_fmpq(con.coeffs[j]);
    if (con.relation == LpRelation::Ge) row[slack++] = FlintRat(-1);
    else if (con.relation == LpRelation::Le) row[slack++] = FlintRat(1);
    row[w + m] = rational_to_fmpq(con.rhs);
    if (con.rhs.sign() < 0)
      for (FlintRat& v : row) v.negate();
    row[w + k] = FlintRat(1);
  }
  std::vector<std::size_t> basis(m);
  for (std::size_t k = 0; k < m; ++k) basis[k] = w + k;
  std::vector<FlintRat> cost1(w + m);
  for (std::size_t k = 0; k < m; ++k) cost1[w + k] = FlintRat(1);
  SimplexOutcome p1 = simplex_run(rows, basis, cost1, w + m, cap_override);
  if (p1.kind != SimplexKind::Optimal) return lp_from_simplex(p1.kind);
  if (p1.value.sign() > 0) return lp_status(LpOutcome::Infeasible);

  // Drive the artificial variables out of the basis; a row without a structural entry is
  // redundant.
  std::vector<bool> drop(m, false);
  for (std::size_t k = 0; k < m; ++k) {
    if (basis[k] < w) continue;
    std::size_t j = 0;
    while (j < w && rows[k][j].is_zero()) ++j;
    if (j == w) {
      drop[k] = true;
      continue;
    }
    if (!positivity_checkpoint()) return lp_status(LpOutcome::Stopped);
    simplex_pivot(rows, basis, k, j);
  }
  std::vector<LpRow> kept;
  std::vector<std::size_t> kept_basis;
  for (std::size_t k = 0; k < m; ++k) {
    if (drop[k]) continue;
    LpRow row(w + 1);
    for (std::size_t j = 0; j < w; ++j) row[j] = std::move(rows[k][j]);
    row[w] = std::move(rows[k][w + m]);
    kept.push_back(std::move(row));
    kept_basis.push_back(basis[k]);
  }

  // Phase 2 with the real objective; slacks cost nothing.
  std::vector<FlintRat> cost2(w);
  for (std::size_t j = 0; j < w && j < problem.objective.size(); ++j)
    if (problem.objective[j].sign() != 0) cost2[j] = rational_to_fmpq(problem.objective[j]);
  SimplexOutcome p2 = simplex_run(kept, kept_basis, cost2, w, cap_override);
  if (p2.kind != SimplexKind::Optimal) return lp_from_simplex(p2.kind);
  std::vector<BigRat> point(n);
  for (std::size_t l = 0; l < kept.size(); ++l)
    if (kept_basis[l] < n) point[kept_basis[l]] = fmpq_to_rational(kept[l][w].get());
  return LpStatus{LpOutcome::Optimal, std::move(point)};
}

}  // namespace detail

LpStatus lp_solve_exact(const LpProblem& problem) { return detail::lp_solve_exact_capped(problem, std::nullopt); }

}  // namespace talvoro
