#include "ode/pantelides.hpp"

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "kernel/error.hpp"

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

bool pantelides_augment(std::size_t eq, const std::vector<std::vector<std::size_t>>& incidence,
                        std::vector<std::optional<std::size_t>>& assigned, absl::flat_hash_set<std::size_t>& visited) {
  for (std::size_t j : incidence[eq]) {
    if (!visited.insert(j).second) continue;
    if (!assigned[j] || pantelides_augment(*assigned[j], incidence, assigned, visited)) {
      assigned[j] = eq;
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<PantelidesOutcome, DaeError> pantelides(const DAE& dae, const ExprPool& pool) {
  PantelidesOutcome out;
  out.dae = dae;
  IdList& E = out.dae.equations;
  IdList& V = out.dae.variables;
  IdList& D = out.dae.derivatives;
  out.differentiation_counts.assign(E.size(), 0);
  for (std::uint64_t passes = 0;; ) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(DaeError(DaeError::Stopped{ok.error()}));
    const std::size_t columns = std::min(V.size(), D.size());
    std::vector<std::vector<std::size_t>> incidence(E.size());
    for (std::size_t i = 0; i < E.size(); ++i)
      for (std::size_t j = 0; j < columns; ++j)
        if (dae_occurs(pool, E[i], V[j]) || dae_occurs(pool, E[i], D[j])) incidence[i].push_back(j);
    std::vector<std::optional<std::size_t>> assigned(V.size());
    for (std::size_t i = 0; i < E.size(); ++i) {
      absl::flat_hash_set<std::size_t> visited;
      pantelides_augment(i, incidence, assigned, visited);
    }
    std::vector<bool> matched(E.size(), false);
    for (const auto& a : assigned)
      if (a) matched[*a] = true;
    std::vector<std::size_t> unmatched;
    for (std::size_t i = 0; i < E.size(); ++i)
      if (!matched[i]) unmatched.push_back(i);
    if (unmatched.empty()) {
      out.dae.index = passes;
      return out;
    }
    ++passes;
    out.total_differentiations += unmatched.size();
    for (std::size_t i : unmatched) {
      if (D.size() < V.size())
        return std::unexpected(DaeError(DaeError::Differentiation{"every variable needs a derivative symbol"}));
      auto d = dae_total_derivative(E[i], V, D, out.dae.time_var, pool);
      if (!d) {
        if (const auto* s = std::get_if<DiffError::Stopped>(&d.error().value()))
          return std::unexpected(DaeError(DaeError::Stopped{s->error}));
        return std::unexpected(DaeError(DaeError::Differentiation{diff_error_display(d.error())}));
      }
      E.push_back(*d);
      out.differentiation_counts.push_back(out.differentiation_counts[i] + 1);
      derivative_symbols(V, D, *d, pool);
    }
    if (passes == kPantelidesPassLimit) return std::unexpected(DaeError(DaeError::IndexTooHigh{}));
  }
}

std::expected<DaeIndexReduction, DaeError> dae_index_reduce(const DAE& dae, const ExprPool& pool, MonomialOrder order) {
  auto p = pantelides(dae, pool);
  if (p) return DaeIndexReduction{std::move(p->dae)};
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
