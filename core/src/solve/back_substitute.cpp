/*
 * Widens a list of partial solutions by one variable per step until they are complete candidate
 * tuples. For each partial solution the main loop picks the lowest-degree usable polynomial with
 * one open variable, builds its coefficients from the values already found, and puts one successor
 * per root into the next list. A branch whose polynomial has no root leaves no successor. A branch
 * without a usable polynomial is either dropped or ends the call, depending on the degrees met and
 * on a numeric refutation.
 */
#include "solve/back_substitute.hpp"

#include <algorithm>
#include <utility>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "solve/probes.hpp"

namespace talvoro {

namespace {

// The polynomial a partial solution solves in one step.
struct BackSubChoice {
  std::size_t var = 0;
  std::uint32_t degree = 0;
  IdList coeffs;  // c_0 … c_h
  bool undecided = false;
};

// True means only that zero cannot be excluded; one part whose ball misses 0 already proves b
// non-zero.
bool backsub_both_parts_contain_zero(const CBall& b) {
  return ball_contains_f64(b.re, 0.0) && ball_contains_f64(b.im, 0.0);
}

bool backsub_provably_zero(const ExprPool& pool, ExprId c) {
  if (is_structurally_zero(pool, c)) return true;
  std::optional<BigRat> v = solver_rational_value(pool, c);
  return v && v->sign() == 0;
}

// Whether the leading coefficient makes g usable, and whether that was decided.
enum class BackSubLead : std::uint8_t { Skip, Decided, Undecided };

// An exact rational value settles the question, otherwise a ball does. Skip covers a zero, a ball
// that cannot be separated from zero and an evaluation failure other than Unsupported, so the
// caller moves on to another polynomial instead of dividing by a doubtful coefficient. Undecided
// leaves the polynomial usable at the price of a side condition.
BackSubLead backsub_decide_lead(const ExprPool& pool, ExprId lead) {
  if (std::optional<BigRat> v = solver_rational_value(pool, lead)) return v->sign() == 0 ? BackSubLead::Skip : BackSubLead::Decided;
  CBallMemo memo;
  CBallValue b = cball_eval(pool, lead, memo);
  if (b) return backsub_both_parts_contain_zero(*b) ? BackSubLead::Skip : BackSubLead::Decided;
  return b.error() == CBallStatus::Unsupported ? BackSubLead::Undecided : BackSubLead::Skip;
}

// The roots of c_0 + c_1·v + c_2·v² after the effective degree (the largest k whose c_k is not
// provably zero) is found: none for degree 0, one for degree 1, one or two for degree 2.
IdList backsub_roots(const ExprPool& pool, const IdList& c) {
  std::size_t e = c.size() - 1;
  while (e > 0 && backsub_provably_zero(pool, c[e])) --e;
  if (e == 0) return {};
  if (e == 1) return {expr_div(pool, expr_neg(pool, c[0]), c[1])};
  // Example: c = {6, −5, 1} gives D = 25 − 24 = 1 and the roots (5 + √1)/2 and (5 − √1)/2, that is
  // 3 and 2.
  const ExprId a = c[2], b = c[1], cc = c[0];
  const ExprId b2 = pow(pool, b, pool.intern_integer(std::int64_t{2}));
  const ExprId four_ac = mul(pool, {pool.intern_integer(std::int64_t{4}), a, cc});
  const ExprId disc = add(pool, {b2, expr_neg(pool, four_ac)});
  const ExprId two_a = mul(pool, {pool.intern_integer(std::int64_t{2}), a});
  const ExprId minus_b = expr_neg(pool, b);
  // A double root gives one successor, since two would carry the same candidate through the later
  // steps.
  if (backsub_provably_zero(pool, disc)) return {expr_div(pool, minus_b, two_a)};
  const ExprId s = pool.intern_func("sqrt", std::span<const ExprId>(&disc, 1));
  return {expr_div(pool, add(pool, {minus_b, s}), two_a), expr_div(pool, add(pool, {minus_b, expr_neg(pool, s)}), two_a)};
}

// Whether a stuck partial solution of a system without parameters is refuted numerically by
// some basis polynomial at the balls of its assigned values.
bool backsub_refuted(const ExprPool& pool, std::span<const GbPoly> basis, const PartialSolution& p) {
  CBallMemo memo;
  BallPoint point(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!p[i]) continue;
    CBallValue b = cball_eval(pool, *p[i], memo);
    if (b) point[i] = std::move(*b);
  }
  for (const GbPoly& g : basis) {
    std::optional<CBall> v = gbpoly_eval_cball(g, point);
    // A polynomial without a value proves nothing and is passed over; a ball that excludes 0 in
    // either part shows that g cannot vanish at this point.
    if (v && (!ball_contains_f64(v->re, 0.0) || !ball_contains_f64(v->im, 0.0))) return true;
  }
  return false;
}

}  // namespace

ExprId univariate_coefficient(const ExprPool& pool, const GbPoly& g, std::size_t v, std::uint32_t k,
                              const PartialSolution& partial, std::span<const ExprId> all_vars) {
  IdList products;
  for (const auto& [e, c] : g.terms) {
    // An exponent vector may be shorter than the variable list, and a missing position counts as
    // exponent 0. Example: for g = 3x²y + x² + y with v = x, k = 2 and y assigned 5, the first two
    // terms match and the result is 3·5 + 1.
    if ((v < e.size() ? e[v] : 0) != k) continue;
    IdList factors;
    if (!c.is_one()) factors.push_back(rational_to_expr(pool, c));
    for (std::size_t j = 0; j < e.size(); ++j) {
      if (j == v || e[j] == 0) continue;
      const ExprId w = partial[j] ? *partial[j] : all_vars[j];
      factors.push_back(e[j] == 1 ? w : pow(pool, w, pool.intern_integer(static_cast<std::int64_t>(e[j]))));
    }
    if (factors.empty())
      products.push_back(pool.intern_integer(std::int64_t{1}));
    else if (factors.size() == 1)
      products.push_back(factors[0]);
    else
      products.push_back(mul(pool, std::move(factors)));
  }
  if (products.empty()) return pool.intern_integer(std::int64_t{0});
  if (products.size() == 1) return products[0];
  return add(pool, std::move(products));
}

std::expected<BackSubOutcome, SolverError> back_substitute(const ExprPool& pool, std::span<const GbPoly> basis,
                                                           std::span<const ExprId> all_vars, std::size_t n_vars) {
  const std::size_t n_all = all_vars.size();
  PartialSolution initial(n_all);
  for (std::size_t i = n_vars; i < n_all; ++i) initial[i] = all_vars[i];
  std::vector<PartialSolution> work{std::move(initial)};

  for (std::size_t step = 0; step < n_vars; ++step) {
    std::vector<PartialSolution> next;
    std::optional<std::uint64_t> too_high;  // of the partial solution that failed last
    for (std::size_t pi = 0; pi < work.size(); ++pi) {
      const PartialSolution& p = work[pi];
      std::optional<BackSubChoice> choice;
      std::optional<std::uint32_t> high;
      for (const GbPoly& g : basis) {
        if (auto t = solver_checkpoint(); !t) return std::unexpected(std::move(t.error()));
        std::optional<std::size_t> open;
        bool several = false;
        std::uint32_t h = 0;
        for (const auto& [e, c] : g.terms)
          for (std::size_t j = 0; j < n_vars && j < e.size(); ++j) {
            if (e[j] == 0 || p[j]) continue;
            if (open && *open != j) several = true;
            open = j;
          }
        // Without an open variable g is only a condition on values already chosen, which is not
        // tested here.
        if (!open || several) continue;
        for (const auto& [e, c] : g.terms) h = std::max(h, e[*open]);
        if (h > 2) {
          if (!high || h < *high) high = h;
          continue;
        }
        // The earlier polynomial wins a tie, and a linear one displaces a quadratic one, which
        // avoids a branch.
        if (choice && choice->degree <= h) continue;
        IdList coeffs;
        for (std::uint32_t k = 0; k <= h; ++k) coeffs.push_back(univariate_coefficient(pool, g, *open, k, p, all_vars));
        const BackSubLead lead = backsub_decide_lead(pool, coeffs[h]);
        if (lead == BackSubLead::Skip) continue;
        choice = BackSubChoice{*open, h, std::move(coeffs), lead == BackSubLead::Undecided};
      }
      if (!choice) {
        if (high) {
          // The error waits until the rest of this step's partial solutions have been tried: a
          // NotTriangular among them is returned first, but a success among them does not cancel
          // it.
          too_high = *high;
          continue;
        }
        // The ball refutation needs numeric values, so it is tried only without parameters; there
        // a refuted branch is dropped and its siblings go on.
        if (n_vars < n_all) return BackSubOutcome{BackSubOutcome::Kind::NotTriangular, {}};
        if (backsub_refuted(pool, basis, p)) continue;
        return BackSubOutcome{BackSubOutcome::Kind::NotTriangular, {}};
      }
      if (choice->undecided) record_side_condition(choice->coeffs[choice->degree]);
      for (ExprId root : backsub_roots(pool, choice->coeffs)) {
        PartialSolution succ = p;
        succ[choice->var] = root;
        next.push_back(std::move(succ));
      }
    }
    if (too_high) return std::unexpected(SolverError(SolverError::DegreeTooHigh{*too_high}));
    if (next.empty()) return BackSubOutcome{BackSubOutcome::Kind::Inconsistent, {}};
    work = std::move(next);
  }

  // For n_vars = 0 the loop above does not run, and the initial partial solution yields one empty
  // tuple.
  BackSubOutcome out;
  for (const PartialSolution& p : work) {
    IdList tuple;
    for (std::size_t i = 0; i < n_vars; ++i) {
      TALVORO_ASSERT(p[i].has_value(), "all solve vars assigned");
      tuple.push_back(*p[i]);
    }
    out.candidates.push_back(std::move(tuple));
  }
  return out;
}

}  // namespace talvoro
