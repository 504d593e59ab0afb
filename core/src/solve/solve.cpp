#include "solve/solve.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "groebner/convert.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "solve/back_substitute.hpp"
#include "solve/domains.hpp"
#include "solve/linear_numbers.hpp"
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

namespace {

using LinearAnswer = std::expected<std::optional<SolveOutcome>, SolverError>;

// The answer of the elimination of a linear system of numbers with the unknowns' domains
// applied to its solution, as on any other; memberships that contradict each other leave the
// system to the Groebner road (nothing).
LinearAnswer linear_numbers_in_domain(const ExprPool& pool, LinearAnswer linear, std::span<const ExprId> vars) {
  if (!linear || !*linear) return linear;
  auto* s = std::get_if<SolveOutcome::Solutions>(&(*linear)->value);
  if (s == nullptr) return linear;
  auto in_domain = filter_solutions_by_domain(pool, std::move(s->tuples), vars);
  if (!in_domain) return std::unexpected(std::move(in_domain.error()));
  if (!*in_domain) return std::optional<SolveOutcome>();
  return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::Solutions{std::move(**in_domain)}});
}

std::expected<SolveOutcome, SolverError> solve_polynomial_system(const ExprPool& pool, std::span<const ExprId> equations,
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
  // Equations that clear to a linear system (denominators of the unknowns, products that
  // expand to degree one): the same elimination, with the guards at its answer.
  if (!parametric) {
    auto linear = linear_numbers_in_domain(pool, solve_linear_number_numerators(pool, numerators, guards, vars), vars);
    if (!linear) return std::unexpected(std::move(linear.error()));
    if (*linear) return std::move(**linear);
  }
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

// --- coefficients that no polynomial conversion reads -------------------------------------------
//
// An equation may be a polynomial in the unknowns whose coefficients hold functions of the
// parameters or numbers (x² = |a|, x² = √a + 1, x·e^a = 1): such a sub-expression, free of every
// unknown, is a parameter in all but name. It is solved for as a fresh symbol and put back into
// the solutions and their conditions. Two such atoms (sin a and cos a, or |a| and a) may be
// bound by relations the fresh symbols do not know: a solution found for independent symbols
// still satisfies the equations wherever its conditions hold (the identities are polynomial in
// the symbols), so it stays true at the atoms' values, but "no solution", or an ideal whose
// parameter-only members would vanish identically at the atoms, is not to be trusted; those
// outcomes keep the conversion's refusal. The unknowns are solved for as complex symbols too, and
// their domains are applied to the solutions as put back, where the atoms' own domains decide.

struct Atoms {
  IdList found;                                   // in the order first met
  absl::flat_hash_map<ExprId, bool> has_unknown;  // memo: whether a node holds an unknown
};

std::expected<bool, SolverError> holds_unknown(const ExprPool& pool, ExprId e, std::span<const ExprId> vars,
                                               Atoms& atoms) {
  if (auto it = atoms.has_unknown.find(e); it != atoms.has_unknown.end()) return it->second;
  if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
  bool any = std::find(vars.begin(), vars.end(), e) != vars.end();
  if (!any)
    for (ExprId c : pool.args(e)) {
      auto h = holds_unknown(pool, c, vars, atoms);
      if (!h) return h;
      if (*h) {
        any = true;
        break;
      }
    }
  atoms.has_unknown.emplace(e, any);
  return any;
}

// The maximal unknown-free functions and non-integer powers reached through the sums, products
// and integer powers of the equations.
std::expected<void, SolverError> collect_atoms(const ExprPool& pool, ExprId e, std::span<const ExprId> vars,
                                               Atoms& atoms) {
  if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
  const NodeKind k = pool.kind(e);
  const bool integer_power = k == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer;
  if (k == NodeKind::Func || (k == NodeKind::Pow && !integer_power)) {
    auto h = holds_unknown(pool, e, vars, atoms);
    if (!h) return std::unexpected(std::move(h.error()));
    if (!*h) {
      if (std::find(atoms.found.begin(), atoms.found.end(), e) == atoms.found.end()) atoms.found.push_back(e);
      return {};
    }
    return {};  // a function of an unknown: the conversion's refusal stands
  }
  if (k == NodeKind::Add || k == NodeKind::Mul) {
    for (ExprId c : pool.args(e))
      if (auto r = collect_atoms(pool, c, vars, atoms); !r) return r;
  } else if (integer_power) {
    return collect_atoms(pool, pool.pow_base(e), vars, atoms);
  }
  return {};
}

// A Complex symbol whose name no symbol of the equations has.
ExprId fresh_symbol(const ExprPool& pool, const OrderedIdSet& taken_symbols, std::size_t& counter) {
  for (;;) {
    std::string name = "_solve_" + std::to_string(++counter);
    bool taken = false;
    for (ExprId s : taken_symbols)
      if (pool.symbol_name(s) == name) {
        taken = true;
        break;
      }
    if (!taken) return pool.intern_symbol(name, Domain::Complex, true);
  }
}

}  // namespace

std::expected<SolveOutcome, SolverError> solve(const ExprPool& pool, std::span<const ExprId> given,
                                               std::span<const ExprId> vars) {
  // A linear system of numbers is its reduced row echelon form, found by FLINT's matrices
  // modulo primes. Read as written: equations of sums, products by numbers and the unknowns
  // hold no function and no division, so nothing below would rewrite or refuse them.
  {
    clear_solve_records();
    auto linear = linear_numbers_in_domain(pool, solve_linear_number_equations(pool, given, vars), vars);
    if (!linear) return std::unexpected(std::move(linear.error()));
    if (*linear) return std::move(**linear);
  }
  // An equation that holds a function at one of its singular points (Γ(−1), tan(atan2(1, 0)),
  // log(e^(iπ) + 1)) denotes no function, whatever its other parts are: x·Γ(−1) = 1 has no
  // solution to give. (A division by a number that is 0 is the conversion's to report.)
  for (ExprId e : given) {
    std::optional<UndefinedConstant> bad = undefined_constant_as_written(pool, e, std::nullopt);
    if (!bad && vars.size() == 1) bad = undefined_constant_as_written(pool, e, vars[0]);
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    if (bad && !bad->divisor && pool.kind(bad->part) == NodeKind::Func) {
      clear_solve_records();
      return std::unexpected(SolverError(SolverError::NotPolynomial{
          undefined_equation_error("the equation holds " + undefined_constant_text(pool, *bad))}));
    }
  }
  // The closed constants of the equations are read as the numbers they are, as limits,
  // integrals and sums read them: the divisor x − (e^(iπ) + 2) of (x − 1)/(x − (e^(iπ) + 2)) is
  // x − 1, which excludes the root x = 1 as it does written so.
  IdList equations;
  for (ExprId e : given) equations.push_back(constants_as_numbers(pool, e));
  if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
  auto plain = solve_polynomial_system(pool, equations, vars);
  if (plain || !std::holds_alternative<SolverError::NotPolynomial>(plain.error().value())) return plain;

  Atoms atoms;
  for (ExprId e : equations)
    if (auto r = collect_atoms(pool, e, vars, atoms); !r) return std::unexpected(std::move(r.error()));
  if (atoms.found.empty()) return plain;

  // The refusal's records, given back when the rewritten system does not answer.
  std::vector<SideCondition> refused_records = take_solve_side_conditions();
  std::optional<std::string> refused_undefined = take_undefined_equation();
  auto refuse = [&]() -> std::expected<SolveOutcome, SolverError> {
    clear_solve_records();
    for (const SideCondition& c : refused_records) record_side_condition(c);
    if (refused_undefined) undefined_equation_error(std::move(*refused_undefined));
    return plain;
  };

  OrderedIdSet taken;
  for (ExprId e : equations) collect_symbols_into(pool, e, taken);
  std::size_t counter = 0;
  SubsMap forward, back;
  IdList inner_vars;
  for (ExprId v : vars) {
    const ExprId u = fresh_symbol(pool, taken, counter);
    forward.emplace(v, u);
    back.emplace(u, v);
    inner_vars.push_back(u);
  }
  for (ExprId a : atoms.found) {
    const ExprId p = fresh_symbol(pool, taken, counter);
    forward.emplace(a, p);
    back.emplace(p, a);
  }
  IdList rewritten;
  for (ExprId e : equations) {
    auto r = subs(pool, e, forward);
    if (!r) return std::unexpected(SolverError(SolverError::Stopped{BudgetError(r.error())}));
    rewritten.push_back(*r);
  }

  auto inner = solve_polynomial_system(pool, rewritten, inner_vars);
  if (!inner) {
    if (std::holds_alternative<SolverError::Stopped>(inner.error().value())) return inner;
    return refuse();
  }
  auto* sols = std::get_if<SolveOutcome::Solutions>(&inner->value);
  if (sols == nullptr || sols->tuples.empty()) return refuse();

  // The atoms back in the solutions and in the hypotheses the inner solve recorded.
  std::vector<IdList> tuples;
  for (const IdList& tuple : sols->tuples) {
    IdList out;
    for (ExprId v : tuple) {
      auto r = subs(pool, v, back);
      if (!r) return std::unexpected(SolverError(SolverError::Stopped{BudgetError(r.error())}));
      out.push_back(*r);
    }
    tuples.push_back(std::move(out));
  }
  std::vector<SideCondition> hypotheses = take_solve_side_conditions();
  clear_solve_records();
  for (SideCondition c : hypotheses) {
    auto r = subs(pool, c.expr, back);
    if (!r) return std::unexpected(SolverError(SolverError::Stopped{BudgetError(r.error())}));
    c.expr = *r;
    record_side_condition(c);
  }
  auto in_domain = filter_solutions_by_domain(pool, std::move(tuples), vars);
  if (!in_domain) return std::unexpected(std::move(in_domain.error()));
  if (!*in_domain) return refuse();
  return SolveOutcome{SolveOutcome::Solutions{std::move(**in_domain)}};
}

}  // namespace talvoro
