#include "ode/pantelides.hpp"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "groebner/stop.hpp"
#include "kernel/helpers.hpp"

#include "kernel/error.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

const BudgetError* DaeError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

std::string DaeError::message() const {
  switch (v_.index()) {
    case 0: return "differentiation error: " + std::get<Differentiation>(v_).text;
    case 1: return "DAE structural index too high (> 10)";
    case 2: return "DAE is structurally inconsistent";
    default: return std::get<Stopped>(v_).error.message();
  }
}

std::string_view DaeError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-DAE-001";
    case 1: return "E-DAE-002";
    case 2: return "E-DAE-003";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> DaeError::remediation() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return s->error.remediation();
  return remediation_for_code(code());
}

namespace {

DaeError pantelides_stop(const BudgetError& e) { return DaeError(DaeError::Stopped{e}); }

// Every node that occurs in e (e itself and what lies below it through the operands of sums,
// products, powers, function arguments and BigO), the occurrence of the incidence test.
absl::flat_hash_set<ExprId> pantelides_occurring(const ExprPool& pool, ExprId e) {
  absl::flat_hash_set<ExprId> seen;
  ExprWalk walk(pool, seen);
  walk.preorder(
      e, [](ExprId) {},
      [&](ExprId n) { return pool.kind(n) == NodeKind::BigO ? pool.args(n) : walk_children(pool, n, WalkInto::Operands); });
  return seen;
}

// Maximum matching of equations to unknowns by augmenting paths, depth first, equations in
// order; the search is iterative, so a long path costs no stack. `assigned[j]` is the equation
// holding unknown j. Every search is a checkpoint.
std::expected<void, BudgetError> pantelides_match(const std::vector<std::vector<std::size_t>>& incidence,
                                                  std::vector<std::optional<std::size_t>>& assigned) {
  struct Frame {
    std::size_t eq;
    std::size_t next;  // the position in eq's incidence list to try next
    std::size_t via;   // the unknown through which this equation was reached
  };
  std::vector<char> visited(assigned.size());
  std::vector<Frame> path;
  for (std::size_t root = 0; root < incidence.size(); ++root) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    std::fill(visited.begin(), visited.end(), 0);
    path.assign(1, Frame{root, 0, 0});
    while (!path.empty()) {
      Frame& f = path.back();
      if (f.next == incidence[f.eq].size()) {
        path.pop_back();  // this equation finds no augmenting path
        continue;
      }
      const std::size_t j = incidence[f.eq][f.next++];
      if (visited[j]) continue;
      visited[j] = 1;
      if (assigned[j]) {
        path.push_back(Frame{*assigned[j], 0, j});
        continue;
      }
      // A free unknown: flip the path, each equation taking the unknown it was tried on.
      std::size_t take = j;
      for (std::size_t k = path.size(); k-- > 0;) {
        assigned[take] = path[k].eq;
        take = path[k].via;
      }
      break;
    }
  }
  return {};
}

}  // namespace

// Pantelides' algorithm on the highest derivatives. A pass looks at the active equations (the
// input equations, each replaced by its derivative once it has been differentiated) and at the
// unknowns of the pass: the variables and derivative symbols whose own derivative (the paired
// derivative symbol, else the symbol "d{name}/dt") occurs in no active equation. The active
// equations are matched to the unknowns that occur in them; each one left unmatched is
// differentiated, its derivative appended and made active in its place, and the derivative
// symbols it uses are promoted to variables. A variable and its derivative never share a
// column, so a constraint such as x² + y² = 1 beside x' = u is differentiated until it
// constrains the highest derivatives.
std::expected<PantelidesOutcome, DaeError> pantelides(const DAE& dae, const ExprPool& pool) {
  PantelidesOutcome out;
  out.dae = dae;
  IdList& E = out.dae.equations;
  IdList& V = out.dae.variables;
  IdList& D = out.dae.derivatives;
  out.differentiation_counts.assign(E.size(), 0);
  std::vector<std::size_t> active(E.size());
  for (std::size_t i = 0; i < active.size(); ++i) active[i] = i;
  std::vector<absl::flat_hash_set<ExprId>> occurring(E.size());
  for (std::size_t i = 0; i < E.size(); ++i) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(pantelides_stop(ok.error()));
    occurring[i] = pantelides_occurring(pool, E[i]);
  }
  for (std::uint64_t passes = 0;; ++passes) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(pantelides_stop(ok.error()));
    auto occurs_in_active = [&](ExprId x) {
      for (std::size_t a : active)
        if (occurring[a].contains(x)) return true;
      return false;
    };
    // The candidates: the variables, then the derivative symbols that are not variables, each
    // once; a candidate whose derivative occurs is not an unknown of this pass.
    const std::size_t pairs = std::min(V.size(), D.size());
    absl::flat_hash_map<ExprId, ExprId> derivative_of;
    IdList candidates;
    for (std::size_t i = 0; i < V.size(); ++i)
      if (derivative_of.try_emplace(V[i], i < pairs ? D[i] : derivative_symbol(pool, V[i])).second)
        candidates.push_back(V[i]);
    for (ExprId d : D)
      if (derivative_of.try_emplace(d, derivative_symbol(pool, d)).second) candidates.push_back(d);
    IdList unknowns;
    for (ExprId c : candidates)
      if (!occurs_in_active(derivative_of.at(c))) unknowns.push_back(c);

    std::vector<std::vector<std::size_t>> incidence(active.size());
    for (std::size_t a = 0; a < active.size(); ++a)
      for (std::size_t j = 0; j < unknowns.size(); ++j)
        if (occurring[active[a]].contains(unknowns[j])) incidence[a].push_back(j);
    std::vector<std::optional<std::size_t>> assigned(unknowns.size());
    if (auto ok = pantelides_match(incidence, assigned); !ok) return std::unexpected(pantelides_stop(ok.error()));
    std::vector<bool> matched(active.size(), false);
    for (const auto& a : assigned)
      if (a) matched[*a] = true;
    std::vector<std::size_t> unmatched;  // positions in `active`, ascending
    for (std::size_t a = 0; a < active.size(); ++a)
      if (!matched[a]) unmatched.push_back(a);
    if (unmatched.empty()) {
      out.dae.index = passes;
      return out;
    }
    if (passes == kPantelidesPassLimit) return std::unexpected(DaeError(DaeError::IndexTooHigh{}));
    out.total_differentiations += unmatched.size();
    for (std::size_t a : unmatched) {
      if (D.size() < V.size())
        return std::unexpected(DaeError(DaeError::Differentiation{"every variable needs a derivative symbol"}));
      const std::size_t i = active[a];
      auto d = dae_total_derivative(E[i], V, D, out.dae.time_var, pool);
      if (!d) {
        if (const auto* s = std::get_if<DiffError::Stopped>(&d.error().value()))
          return std::unexpected(pantelides_stop(s->error));
        return std::unexpected(DaeError(DaeError::Differentiation{diff_error_display(d.error())}));
      }
      E.push_back(*d);
      out.differentiation_counts.push_back(out.differentiation_counts[i] + 1);
      occurring.push_back(pantelides_occurring(pool, *d));
      active[a] = E.size() - 1;
      derivative_symbols(V, D, *d, pool);
    }
  }
}

std::expected<DaeIndexReduction, DaeError> dae_index_reduce(const DAE& dae, const ExprPool& pool, MonomialOrder order) {
  auto p = pantelides(dae, pool);
  if (p) return DaeIndexReduction{std::move(p->dae), p->total_differentiations};
  if (!std::holds_alternative<DaeError::IndexTooHigh>(p.error().value())) return std::unexpected(p.error());
  auto rg = rosenfeld_groebner(dae, pool, order, 8);
  if (rg) return DaeIndexReduction{std::move(*rg)};
  const DiffAlgError& e = rg.error();
  if (const BudgetError* stop = e.budget_error()) return std::unexpected(DaeError(DaeError::Stopped{*stop}));
  if (std::holds_alternative<DiffAlgError::EmptySystem>(e.value())) return std::unexpected(DaeError(DaeError::Inconsistent{}));
  const std::string text = std::holds_alternative<DiffAlgError::Differentiation>(e.value())
                               ? std::get<DiffAlgError::Differentiation>(e.value()).message
                               : std::get<DiffAlgError::NotPolynomial>(e.value()).message;
  return std::unexpected(DaeError(DaeError::Differentiation{text}));
}

}  // namespace talvoro
