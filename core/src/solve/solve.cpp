#include "solve/solve.hpp"

#include <algorithm>
#include <utility>

#include "groebner/convert.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "solve/back_substitute.hpp"
#include "solve/domains.hpp"
#include "solve/linear_param.hpp"
#include "solve/param_backsub.hpp"
#include "solve/rational_form.hpp"
#include "solve/regular_chains.hpp"
#include "solve/verify.hpp"

namespace talvoro {

namespace {

bool solve_is_nonzero_constant_basis(const std::vector<GbPoly>& g, std::size_t n_all) {
  if (g.size() != 1 || g[0].terms.size() != 1) return false;
  const auto lt = GbPoly::leading_term(g[0], MonomialOrder::Lex);
  if (!lt || lt->first->size() != n_all) return false;
  return std::all_of(lt->first->begin(), lt->first->end(), [](std::uint32_t x) { return x == 0; });
}

}  // namespace

IdList parameter_symbols(const ExprPool& pool, std::span<const ExprId> equations, std::span<const ExprId> vars) {
  OrderedIdSet symbols;
  for (ExprId e : equations) collect_symbols_into(pool, e, symbols);
  IdList out;
  for (ExprId s : symbols)
    if (std::find(vars.begin(), vars.end(), s) == vars.end()) out.push_back(s);
  return out;
}

std::expected<SolveOutcome, SolverError> solve(const ExprPool& pool, std::span<const ExprId> equations,
                                               std::span<const ExprId> vars) {
  clear_solve_records();
  const IdList params = parameter_symbols(pool, equations, vars);
  IdList all_vars(vars.begin(), vars.end());
  all_vars.insert(all_vars.end(), params.begin(), params.end());
  const std::size_t n_vars = vars.size(), n_all = all_vars.size();

  std::vector<GbPoly> numerators, guards;
  for (ExprId e : equations) {
    auto parts = equation_numerator_and_guard(pool, e, all_vars);
    if (!parts) return std::unexpected(solver_error_from_conversion(parts.error()));
    numerators.push_back(std::move(parts->first));
    if (!gbpoly_is_one(parts->second)) guards.push_back(std::move(parts->second));
  }

  const bool parametric = n_vars < n_all;
  // A system of degree one in the unknowns with parameters: its reduced lex basis over the
  // parameters is its reduced row-echelon form, which fraction-free elimination reaches without
  // a Groebner basis, square or not, singular or not.
  if (parametric) {
    auto linear = solve_linear_parametric(pool, numerators, guards, all_vars, n_vars);
    if (!linear) return std::unexpected(std::move(linear.error()));
    if (*linear) {
      if (auto* s = std::get_if<SolveOutcome::Solutions>(&(*linear)->value)) {
        auto in_domain = filter_solutions_by_domain(pool, std::move(s->tuples), vars);
        if (!in_domain) return std::unexpected(std::move(in_domain.error()));
        if (*in_domain) return SolveOutcome{SolveOutcome::Solutions{std::move(**in_domain)}};
        // Memberships that contradict each other: the Groebner road below ends at the ideal.
      } else {
        return std::move(**linear);
      }
    }
  }

  auto basis = GroebnerBasis::compute_lex(numerators);
  if (!basis) return std::unexpected(SolverError(SolverError::Stopped{basis.error()}));
  const std::vector<GbPoly>& g = basis->generators;
  if (solve_is_nonzero_constant_basis(g, n_all)) return SolveOutcome{SolveOutcome::NoSolutions{}};
  // A basis element in the parameters alone must vanish at every solution: for parameter values
  // where it does not, which are all but a proper algebraic subset, there is none.
  if (parametric && parameter_only_conditions(pool, g, all_vars, n_vars))
    return SolveOutcome{SolveOutcome::NoSolutions{}};

  // With parameters, the round runs in exact arithmetic over the parameters (solve/param_backsub.hpp).
  auto attempt_parametric =
      [&](std::span<const GbPoly> polys) -> std::expected<std::optional<SolveOutcome>, SolverError> {
    auto r = param_back_substitute(pool, polys, all_vars, n_vars);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->kind == BackSubOutcome::Kind::Inconsistent) return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::NoSolutions{}});
    if (r->kind == BackSubOutcome::Kind::NotTriangular) return std::optional<SolveOutcome>();
    auto v = verify_param_candidates(pool, r->candidates, numerators, guards, n_vars);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<SolveOutcome>();
    auto in_domain = filter_solutions_by_domain(pool, std::move(**v), vars);
    if (!in_domain) return std::unexpected(std::move(in_domain.error()));
    if (!*in_domain) return std::optional<SolveOutcome>();
    return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::Solutions{std::move(**in_domain)}});
  };

  // One round of back-substitution and verification: the solutions, or nothing to go on.
  auto attempt = [&](std::span<const GbPoly> polys) -> std::expected<std::optional<SolveOutcome>, SolverError> {
    if (parametric) return attempt_parametric(polys);
    auto r = back_substitute(pool, polys, all_vars, n_vars);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->kind == BackSubOutcome::Kind::Inconsistent) return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::NoSolutions{}});
    if (r->kind == BackSubOutcome::Kind::NotTriangular) return std::optional<SolveOutcome>();
    auto v = verify_candidates(pool, r->candidates, numerators, guards, equations, all_vars, n_vars);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<SolveOutcome>();
    // The candidates solve the system over the complex numbers; the unknowns' domains decide.
    auto in_domain = filter_solutions_by_domain(pool, std::move(**v), vars);
    if (!in_domain) return std::unexpected(std::move(in_domain.error()));
    if (!*in_domain) return std::optional<SolveOutcome>();
    return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::Solutions{std::move(**in_domain)}});
  };

  auto first = attempt(g);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) return std::move(**first);

  // The regular-chain retry: the triangular set of the basis, one polynomial per main variable.
  const RegularChain chain = extract_triangular_set(g, n_all, MonomialOrder::Lex);
  if (!chain.polys.empty()) {
    auto second = attempt(chain.polys);
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second && std::holds_alternative<SolveOutcome::Solutions>((*second)->value)) return std::move(**second);
  }

  for (const GbPoly& guard : guards)
    if (std::optional<ExprId> e = gbpoly_to_expr(guard, all_vars, pool)) record_side_condition(*e);
  return SolveOutcome{SolveOutcome::Ideal{std::move(*basis)}};
}

}  // namespace talvoro
