#include "cad/lp_exact.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "cad/cad_checkpoint.hpp"
#include "budget/budget.hpp"
#include "cad/sos_linalg.hpp"
#include "flint/flint_rat.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

LpProblem::LpProblem(std::size_t n) : objective(n), num_vars(n) {}

void LpProblem::set_objective(std::size_t j, BigRat value) {
  TALVORO_ASSERT(j < objective.size(), "index out of range");
  objective[j] = std::move(value);
}

void LpProblem::add_constraint(std::vector<BigRat> coeffs, LpRelation relation, BigRat rhs) {
  TALVORO_ASSERT(coeffs.size() <= num_vars, "index out of range");
  std::vector<std::pair<std::size_t, BigRat>> terms;
  for (std::size_t j = 0; j < coeffs.size(); ++j)
    if (coeffs[j].sign() != 0) terms.emplace_back(j, std::move(coeffs[j]));
  constraints.push_back(LpConstraint{std::move(terms), relation, std::move(rhs)});
}

void LpProblem::add_sparse_constraint(std::vector<std::pair<std::size_t, BigRat>> terms, LpRelation relation,
                                      BigRat rhs) {
  std::erase_if(terms, [](const auto& t) { return t.second.sign() == 0; });
  for (std::size_t i = 0; i < terms.size(); ++i)
    TALVORO_ASSERT(terms[i].first < num_vars && (i == 0 || terms[i - 1].first < terms[i].first),
                   "index out of range");
  constraints.push_back(LpConstraint{std::move(terms), relation, std::move(rhs)});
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

// The revised form of the two-phase tableau method: the constraint columns stay as they were
// built (sparse), and the basis inverse B⁻¹ with the basic values B⁻¹·b is kept instead of the
// whole tableau. Every quantity the tableau method reads is recomputed from them exactly —
// reduced costs c_j − c_B·B⁻¹·A_j, the entering column B⁻¹·A_e, the right-hand sides — so the
// entering column, the ratio test and both tie-breaks, and hence every pivot and the vertex
// reached, are those of the tableau; only the work per pivot shrinks from the tableau's size to
// B⁻¹'s. Artificial column w + k is the unit vector e_k.
using LpSparseColumn = std::vector<std::pair<std::size_t, FlintRat>>;

enum class SimplexKind : std::uint8_t { Optimal, Unbounded, Exhausted, Stopped };

struct SimplexOutcome {
  SimplexKind kind;
  FlintRat value;  // Optimal: the objective value
};

// A pivot and a pricing pass cost O(m²) and O(nonzeros) rational operations, seconds for the
// large diagonally dominant programs: they are checkpoints every so many rows and columns too.
constexpr std::size_t kRowsPerCheckpoint = 32;
constexpr std::size_t kColumnsPerCheckpoint = 1024;

struct RevisedTableau {
  std::size_t m = 0;                    // rows
  std::size_t w = 0;                    // structural and slack columns
  std::vector<LpSparseColumn> columns;  // the w non-artificial columns
  RatMat inverse;                       // B⁻¹, m × m
  RatVec values;                        // B⁻¹·b
  std::vector<std::size_t> basis;       // the basic column of each row
  std::vector<bool> active;             // rows taking part (redundant rows are switched off)

  // B⁻¹·A_j.
  RatVec column_image(std::size_t j) const {
    RatVec out(m);
    if (j >= w) {
      const std::size_t k = j - w;
      for (std::size_t i = 0; i < m; ++i) out[i] = inverse[i][k];
      return out;
    }
    for (std::size_t i = 0; i < m; ++i)
      for (const auto& [k, a] : columns[j]) out[i].addmul(inverse[i][k], a);
    return out;
  }

  // Entry j of row r of B⁻¹·A.
  FlintRat row_entry(std::size_t r, std::size_t j) const {
    if (j >= w) return inverse[r][j - w];
    FlintRat s;
    for (const auto& [k, a] : columns[j]) s.addmul(inverse[r][k], a);
    return s;
  }

  // False when a checkpoint stopped it half way (the tableau is then abandoned).
  [[nodiscard]] bool pivot(std::size_t r, std::size_t e, const RatVec& alpha) {
    TALVORO_ASSERT(!alpha[r].is_zero(), "division by zero");
    const FlintRat p = alpha[r];
    RatVec& pr = inverse[r];
    std::vector<std::size_t> support;
    for (std::size_t k = 0; k < m; ++k) {
      if (pr[k].is_zero()) continue;
      pr[k] /= p;
      support.push_back(k);
    }
    values[r] /= p;
    for (std::size_t i = 0; i < m; ++i) {
      if (i == r || alpha[i].is_zero()) continue;
      if (i % kRowsPerCheckpoint == 0 && !positivity_checkpoint()) return false;
      for (std::size_t k : support) inverse[i][k].submul(alpha[i], pr[k]);
      values[i].submul(alpha[i], values[r]);
    }
    basis[r] = e;
    return true;
  }

  // The primal simplex method over the first c columns with Bland's rule, from a feasible basis.
  SimplexOutcome run(const std::vector<FlintRat>& cost, std::size_t c, std::uint64_t cap) {
    TALVORO_ASSERT(cost.size() >= c, "index out of range");
    std::uint64_t pivots = 0;
    RatVec y(m);
    FlintRat best, ratio, d;
    while (true) {
      ++pivots;
      // y = c_B·B⁻¹.
      for (FlintRat& v : y) v = FlintRat();
      for (std::size_t k = 0; k < m; ++k) {
        if (!active[k]) continue;
        if (k % kRowsPerCheckpoint == 0 && !positivity_checkpoint()) return SimplexOutcome{SimplexKind::Stopped, FlintRat()};
        const FlintRat& cb = cost[basis[k]];
        if (cb.is_zero()) continue;
        for (std::size_t i = 0; i < m; ++i) y[i].addmul(cb, inverse[k][i]);
      }
      std::size_t e = c;
      for (std::size_t j = 0; j < c && e == c; ++j) {
        if (j % kColumnsPerCheckpoint == kColumnsPerCheckpoint - 1 && !positivity_checkpoint())
          return SimplexOutcome{SimplexKind::Stopped, FlintRat()};
        d = cost[j];
        if (j >= w) {
          d -= y[j - w];
        } else {
          for (const auto& [k, a] : columns[j]) d.submul(y[k], a);
        }
        if (d.sign() < 0) e = j;
      }
      if (e == c) {
        FlintRat value;
        for (std::size_t k = 0; k < m; ++k)
          if (active[k]) value.addmul(cost[basis[k]], values[k]);
        return SimplexOutcome{SimplexKind::Optimal, value};
      }
      const RatVec alpha = column_image(e);
      std::size_t leave = m;
      for (std::size_t i = 0; i < m; ++i) {
        if (!active[i] || alpha[i].sign() <= 0) continue;
        fmpq_div(ratio.get(), values[i].get(), alpha[i].get());
        if (leave == m) {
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
      if (leave == m) return SimplexOutcome{SimplexKind::Unbounded, FlintRat()};
      if (!positivity_checkpoint() || !pivot(leave, e, alpha)) return SimplexOutcome{SimplexKind::Stopped, FlintRat()};
      if (pivots == cap) return SimplexOutcome{SimplexKind::Exhausted, FlintRat()};
    }
  }
};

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
  if (auto ok = check_allocation(static_cast<std::uint64_t>(m) * m * sizeof(FlintRat)); !ok) {
    pending_budget_error_slot() = ok.error();
    return lp_status(LpOutcome::Stopped);
  }

  // The rows: coefficients, −1 (≥) or +1 (≤) in the constraint's slack column, negated when the
  // right-hand side is negative; every row gets its artificial variable.
  RevisedTableau t;
  t.m = m;
  t.w = w;
  t.columns.resize(w);
  t.values.resize(m);
  std::size_t slack = n;
  for (std::size_t k = 0; k < m; ++k) {
    const LpConstraint& con = problem.constraints[k];
    const bool flip = con.rhs.sign() < 0;
    for (const auto& [j, c] : con.terms) {
      FlintRat v = rational_to_fmpq(c);
      if (flip) v.negate();
      t.columns[j].emplace_back(k, std::move(v));
    }
    if (con.relation != LpRelation::Eq) {
      const bool plus = (con.relation == LpRelation::Le) != flip;
      t.columns[slack++].emplace_back(k, FlintRat(plus ? 1 : -1));
    }
    t.values[k] = rational_to_fmpq(con.rhs);
    if (flip) t.values[k].negate();
  }
  t.inverse.assign(m, RatVec(m));
  for (std::size_t k = 0; k < m; ++k) t.inverse[k][k] = FlintRat(1);
  t.basis.resize(m);
  for (std::size_t k = 0; k < m; ++k) t.basis[k] = w + k;
  t.active.assign(m, true);

  // Phase 1: minimise the sum of the artificial variables.
  std::vector<FlintRat> cost1(w + m);
  for (std::size_t k = 0; k < m; ++k) cost1[w + k] = FlintRat(1);
  SimplexOutcome p1 = t.run(cost1, w + m, cap_override ? *cap_override : lp_iteration_cap(m, w + m));
  if (p1.kind != SimplexKind::Optimal) return lp_from_simplex(p1.kind);
  if (p1.value.sign() > 0) return lp_status(LpOutcome::Infeasible);

  // Drive the artificial variables out of the basis; a row without a structural entry is
  // redundant and takes no further part.
  std::size_t kept = m;
  for (std::size_t k = 0; k < m; ++k) {
    if (t.basis[k] < w) continue;
    std::size_t j = 0;
    while (j < w && t.row_entry(k, j).is_zero()) ++j;
    if (j == w) {
      t.active[k] = false;
      --kept;
      continue;
    }
    if (!positivity_checkpoint() || !t.pivot(k, j, t.column_image(j))) return lp_status(LpOutcome::Stopped);
  }

  // Phase 2 with the real objective; slacks cost nothing.
  std::vector<FlintRat> cost2(w + m);
  for (std::size_t j = 0; j < w && j < problem.objective.size(); ++j)
    if (problem.objective[j].sign() != 0) cost2[j] = rational_to_fmpq(problem.objective[j]);
  SimplexOutcome p2 = t.run(cost2, w, cap_override ? *cap_override : lp_iteration_cap(kept, w));
  if (p2.kind != SimplexKind::Optimal) return lp_from_simplex(p2.kind);
  std::vector<BigRat> point(n);
  for (std::size_t l = 0; l < m; ++l)
    if (t.active[l] && t.basis[l] < n) point[t.basis[l]] = fmpq_to_rational(t.values[l].get());
  return LpStatus{LpOutcome::Optimal, std::move(point)};
}

}  // namespace detail

LpStatus lp_solve_exact(const LpProblem& problem) { return detail::lp_solve_exact_capped(problem, std::nullopt); }

}  // namespace talvoro
