/*
 * Both eliminations carry four things in step: J, the jets in exponent-slot order; P, the
 * polynomials gathered so far; E, the expressions to differentiate next; and the working DAE,
 * whose jet lists grow with each prolongation. J grows at its end, so polynomials already in P
 * need just trailing zero exponents to stay valid, and that padding comes before new derivatives
 * join them. Failures and budget stops from differentiation, conversion and basis computation all
 * leave as a DiffAlgError.
 */
#include "groebner/diffalg.hpp"

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "groebner/convert.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

// The pointer refers into this object, so it must not outlive the error.
const BudgetError* DiffAlgError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

std::string DiffAlgError::message() const {
  // The case numbers are positions in Variant, and the default expects Stopped. Reordering or
  // adding alternatives means changing this switch and the one in code() together.
  switch (v_.index()) {
    case 0: return "differentiation error: " + std::get<Differentiation>(v_).message;
    case 1: {
      const std::string& text = std::get<NotPolynomial>(v_).message;
      return std::string(conversion_refusal_prefix(text)) + text;
    }
    case 2: return "empty equation system";
    default: return std::get<Stopped>(v_).error.message();
  }
}

std::string_view DiffAlgError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-DIFFALG-002";
    case 1: return "E-DIFFALG-001";
    case 2: return "E-DIFFALG-003";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> DiffAlgError::remediation() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return s->error.remediation();
  return remediation_for_code(code());
}

namespace {

std::unexpected<DiffAlgError> diffalg_stop(const BudgetError& e) { return std::unexpected(DiffAlgError(DiffAlgError::Stopped{e})); }

// A budget stop inside diff is unwrapped first, so that callers see it through budget_error() and
// not as differentiation text.
std::unexpected<DiffAlgError> diffalg_from_diff(const DiffError& e) {
  if (const auto* s = std::get_if<DiffError::Stopped>(&e.value())) return diffalg_stop(s->error);
  return std::unexpected(DiffAlgError(DiffAlgError::Differentiation{diff_error_display(e)}));
}

std::unexpected<DiffAlgError> diffalg_not_polynomial(std::string text) {
  return std::unexpected(DiffAlgError(DiffAlgError::NotPolynomial{std::move(text)}));
}

// A failed conversion: its budget stop, or the refusal as NotPolynomial.
std::unexpected<DiffAlgError> diffalg_from_conversion(const GbConversionError& e) {
  if (e.stop) return diffalg_stop(*e.stop);
  return diffalg_not_polynomial(e.display());
}

// The caller's seen set is shared, so symbols it has already placed keep their slots and are not
// added again.
void diffalg_collect_symbols(const ExprPool& pool, ExprId e, IdList& out, absl::flat_hash_set<ExprId>& seen) {
  if (pool.kind(e) == NodeKind::Symbol && seen.insert(e).second) out.push_back(e);
  for (ExprId c : operand_ids(pool, e)) diffalg_collect_symbols(pool, c, out, seen);
}

// Moves p into a ring of n variables by appending zero exponents: exponents 1, 2 padded to four
// variables become 1, 2, 0, 0.
GbPoly diffalg_pad(const GbPoly& p, std::size_t n) {
  TALVORO_ASSERT(n >= p.n_vars, "assertion failed: new_n > p.n_vars");
  if (p.n_vars == n) return p;
  GbPoly out;
  out.n_vars = n;
  for (const auto& [e, c] : p.terms) {
    ExpVec w = e;
    w.resize(n, 0);
    out.terms.insert_or_assign(std::move(w), c);
  }
  return out;
}

ParametricGbPoly diffalg_pad_param(const ParametricGbPoly& p, std::size_t n) {
  TALVORO_ASSERT(n >= p.n_vars, "assertion failed: new_n > p.n_vars");
  // extend_vars takes the number of added variables, not the new total.
  return ParametricGbPoly::extend_vars(p, n - p.n_vars);
}

// Differentiates every equation of E, extending the working DAE's jets as it goes.
std::expected<IdList, DiffAlgError> diffalg_prolong(const IdList& E, DAE& working, const ExprPool& pool) {
  IdList D;
  for (ExprId e : E) {
    if (auto ok = gb_checkpoint(); !ok) return diffalg_stop(ok.error());
    auto d = dae_total_derivative(e, working.variables, working.derivatives, working.time_var, pool);
    if (!d) return diffalg_from_diff(d.error());
    // Promotion follows each derivative at once, so later equations of the same round are
    // differentiated with the jets that earlier ones brought in.
    derivative_symbols(working.variables, working.derivatives, *d, pool);
    D.push_back(*d);
  }
  return D;
}

// Appends in order what is in neither J nor skip. Entries of J never move, because their positions
// are the exponent slots of existing polynomials.
void diffalg_extend(IdList& J, const IdList& more, const IdList& skip) {
  for (ExprId id : more)
    if (std::find(J.begin(), J.end(), id) == J.end() && std::find(skip.begin(), skip.end(), id) == skip.end())
      J.push_back(id);
}

}  // namespace

IdList collect_jet_variables(const DAE& dae, const IdList& equations, const ExprPool& pool) {
  IdList out;
  absl::flat_hash_set<ExprId> seen;
  auto add_id = [&](ExprId id) {
    if (seen.insert(id).second) out.push_back(id);
  };
  add_id(dae.time_var);
  TALVORO_ASSERT(dae.derivatives.size() >= dae.variables.size(), "index out of bounds: derivative list shorter than the variable list");
  for (std::size_t i = 0; i < dae.variables.size(); ++i) {
    add_id(dae.variables[i]);
    add_id(dae.derivatives[i]);
  }
  for (ExprId e : equations) diffalg_collect_symbols(pool, e, out, seen);
  return out;
}

// A basis containing a non-zero constant means 1 = 0, so there is no common solution. The test
// looks at single polynomials, so it is decisive for a basis but not for raw generators: x and x -
// 1 together give false.
bool is_unit_ideal(const std::vector<GbPoly>& polys) {
  for (const GbPoly& p : polys) {
    if (p.terms.size() != 1) continue;
    const auto& [e, c] = *p.terms.begin();
    if (c.sign() != 0 && std::all_of(e.begin(), e.end(), [](std::uint32_t x) { return x == 0; })) return true;
  }
  return false;
}

std::expected<RosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner(const DAE& dae, const ExprPool& pool,
                                                                       MonomialOrder order,
                                                                       std::uint64_t max_rounds) {
  if (dae.equations.empty()) return std::unexpected(DiffAlgError(DiffAlgError::EmptySystem{}));
  RosenfeldGroebnerResult res;
  res.working_dae = dae;
  IdList E = dae.equations;
  IdList J = collect_jet_variables(dae, dae.equations, pool);
  std::vector<GbPoly> P;
  for (ExprId e : dae.equations) {
    auto p = expr_to_gbpoly_vars(pool, e, J);
    if (!p) return diffalg_from_conversion(p.error());
    P.push_back(std::move(*p));
  }
  // Reads J by reference and so reports the slots as they stand at the call. A unit ideal leaves
  // components and final_basis empty, even when the round limit caused the exit.
  auto finish = [&](std::vector<GbPoly> G, std::uint64_t rounds, bool truncated) {
    res.prolongation_rounds = rounds;
    res.truncated = truncated;
    res.variables = J;
    if (is_unit_ideal(G)) {
      res.consistent = false;
    } else {
      GroebnerBasis B{std::move(G), order};
      res.components.push_back(B);
      res.final_basis = std::move(B);
    }
    return res;
  };
  // Handled apart because r + 1 in the loop starts at 1 and would not match a limit of zero. The
  // result counts as truncated since no derivative was tested.
  if (max_rounds == 0) {
    auto G = groebner_basis(P, order);
    if (!G) return diffalg_stop(G.error());
    return finish(std::move(*G), 0, true);
  }
  for (std::uint64_t r = 0;; ++r) {
    if (auto ok = gb_checkpoint(); !ok) return diffalg_stop(ok.error());
    auto G0 = groebner_basis(P, order);
    if (!G0) return diffalg_stop(G0.error());
    if (is_unit_ideal(*G0)) return finish(std::move(*G0), r, false);
    auto D = diffalg_prolong(E, res.working_dae, pool);
    if (!D) return std::unexpected(D.error());
    IdList all = dae.equations;
    all.insert(all.end(), D->begin(), D->end());
    // New jets must have slots before the derivatives are converted, and P must have the same
    // length before both meet in one basis.
    diffalg_extend(J, collect_jet_variables(res.working_dae, all, pool), {});
    for (GbPoly& p : P) p = diffalg_pad(p, J.size());
    auto G1 = GroebnerBasis::compute(P, order);
    if (!G1) return diffalg_stop(G1.error());
    std::vector<GbPoly> kept;
    for (ExprId d : *D) {
      auto p = expr_to_gbpoly_vars(pool, d, J);
      if (!p) return diffalg_from_conversion(p.error());
      // Every derivative is tested against the basis from before this round, so two that imply
      // each other can both be kept.
      auto in = GroebnerBasis::contains(*G1, *p);
      if (!in) return diffalg_stop(in.error());
      if (!*in) kept.push_back(std::move(*p));
    }
    // The derivatives add nothing, so the system is closed; this round is not counted.
    if (kept.empty()) {
      auto G = groebner_basis(P, order);
      if (!G) return diffalg_stop(G.error());
      return finish(std::move(*G), r, false);
    }
    for (GbPoly& p : kept) P.push_back(std::move(p));
    // The equation x alone, with max_rounds 2, gains dx/dt at r = 0 and ddx/dt/dt at r = 1, then
    // stops here with two rounds and truncated set.
    if (r + 1 == max_rounds) {
      auto G = groebner_basis(P, order);
      if (!G) return diffalg_stop(G.error());
      return finish(std::move(*G), max_rounds, true);
    }
    // All derivatives go on to the next round, including those the basis already contained.
    E = std::move(*D);
  }
}

std::expected<ParametricRosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner_parametric(
    const DAE& dae, const ExprPool& pool, const IdList& params, const RosenfeldGroebnerOpts& opts) {
  if (dae.equations.empty()) return std::unexpected(DiffAlgError(DiffAlgError::EmptySystem{}));
  ParametricRosenfeldGroebnerResult res;
  res.working_dae = dae;
  IdList J;
  if (opts.eliminate.empty()) {
    // Parameters get no slot, since they belong to the coefficients.
    diffalg_extend(J, collect_jet_variables(dae, dae.equations, pool), params);
  } else {
    IdList eliminated_chains, kept_chains;
    const std::size_t columns = std::min(dae.variables.size(), dae.derivatives.size());
    for (std::size_t i = 0; i < columns; ++i) {
      IdList chain{dae.variables[i], dae.derivatives[i]};
      // Higher jets are reserved now because later ones are appended at the end, where an
      // eliminated jet would land behind the kept ones. A limit of 8 adds nine symbols to the
      // first two, orders 0 to 10. UINT64_MAX means no limit, and the loop condition would then
      // never turn false.
      if (opts.max_prolong_rounds != UINT64_MAX)
        for (std::uint64_t k = 0; k <= opts.max_prolong_rounds; ++k) {
          if (auto ok = gb_checkpoint(); !ok) return diffalg_stop(ok.error());
          chain.push_back(derivative_symbol(pool, chain.back()));
        }
      const bool elim =
          std::find(opts.eliminate.begin(), opts.eliminate.end(), dae.variables[i]) != opts.eliminate.end();
      IdList& group = elim ? eliminated_chains : kept_chains;
      group.insert(group.end(), chain.begin(), chain.end());
    }
    J.push_back(dae.time_var);
    // The order of these calls fixes the slots: eliminated chains, kept chains, then remaining
    // symbols. A jet met twice keeps its first slot.
    diffalg_extend(J, eliminated_chains, params);
    diffalg_extend(J, kept_chains, params);
    diffalg_extend(J, collect_jet_variables(dae, dae.equations, pool), params);
  }
  std::vector<ParametricGbPoly> P;
  for (ExprId e : dae.equations) {
    auto p = expr_to_param_gbpoly(pool, e, J, params);
    if (!p) return diffalg_from_conversion(p.error());
    P.push_back(std::move(*p));
  }
  IdList E = dae.equations;
  bool informative_seen = false;
  auto done = [&](std::optional<ParametricGroebnerBasis> B, std::uint64_t rounds, bool consistent, bool truncated) {
    res.final_basis = std::move(B);
    res.prolongation_rounds = rounds;
    res.consistent = consistent;
    res.truncated = truncated;
    res.variables = J;
    return res;
  };
  for (std::uint64_t r = 0;; ++r) {
    if (auto ok = gb_checkpoint(); !ok) return diffalg_stop(ok.error());
    auto B = parametric_groebner_basis(P, opts.order);
    if (!B) {
      if (const BudgetError* stop = B.error().budget_error()) return diffalg_stop(*stop);
      return diffalg_not_polynomial(B.error().message());
    }
    // A generator with a single term free of jets counts as a contradiction, whatever parameters
    // its coefficient holds.
    for (const ParametricGbPoly& g : B->generators)
      if (g.terms.size() == 1 &&
          std::all_of(g.terms.begin()->first.begin(), g.terms.begin()->first.end(), [](std::uint32_t x) { return x == 0; }))
        return done(std::nullopt, r, false, false);
    if (!opts.eliminate.empty() && !informative_seen) {
      IdList closed = opts.eliminate;
      // Eliminating a variable also eliminates its derivatives. A derivative may itself be a
      // variable of a later or earlier pair, so passes repeat until nothing is added: x brings
      // dx/dt, which brings ddx/dt/dt once that pair exists.
      for (bool grew = true; grew;) {
        grew = false;
        const std::size_t columns = std::min(res.working_dae.variables.size(), res.working_dae.derivatives.size());
        for (std::size_t i = 0; i < columns; ++i)
          if (std::find(closed.begin(), closed.end(), res.working_dae.variables[i]) != closed.end() &&
              std::find(closed.begin(), closed.end(), res.working_dae.derivatives[i]) == closed.end()) {
            closed.push_back(res.working_dae.derivatives[i]);
            grew = true;
          }
      }
      std::vector<std::size_t> slots;
      for (std::size_t s = 0; s < J.size(); ++s)
        if (std::find(closed.begin(), closed.end(), J[s]) != closed.end()) slots.push_back(s);
      // If no eliminated jet has a slot, any generator at all is a relation among the kept jets.
      bool informative = !B->generators.empty() && slots.empty();
      for (const ParametricGbPoly& g : B->generators) {
        if (informative) break;
        // One generator without an eliminated jet in any of its terms is enough.
        bool free = true;
        for (const auto& [e, c] : g.terms)
          for (std::size_t s : slots)
            if (s < e.size() && e[s] != 0) free = false;
        informative = free;
      }
      if (informative) {
        informative_seen = true;
        // Recorded for the first such round alone. With opts.minimal the search ends here, marked
        // truncated because closure was not tested.
        res.minimal_prolongation_rounds = r;
        if (opts.minimal) return done(std::move(*B), r, true, true);
      }
    }
    // Checked after the basis is examined, so the last permitted round still counts towards the
    // result.
    if (r == opts.max_prolong_rounds) return done(std::move(*B), r, true, true);
    auto D = diffalg_prolong(E, res.working_dae, pool);
    if (!D) return std::unexpected(D.error());
    const std::size_t before = J.size();
    IdList all = dae.equations;
    all.insert(all.end(), D->begin(), D->end());
    diffalg_extend(J, collect_jet_variables(res.working_dae, all, pool), params);
    for (ParametricGbPoly& p : P) p = diffalg_pad_param(p, J.size());
    // The basis is carried into the larger ring by adding variables, not recomputed as in
    // rosenfeld_groebner.
    ParametricGroebnerBasis extended = ParametricGroebnerBasis::extend_vars(*B, J.size() - before);
    std::vector<ParametricGbPoly> kept;
    for (ExprId d : *D) {
      auto p = expr_to_param_gbpoly(pool, d, J, params);
      if (!p) return diffalg_from_conversion(p.error());
      auto rem = ParametricGroebnerBasis::reduce(extended, *p);
      if (!rem) return diffalg_stop(rem.error());
      // The remainder differs from the derivative by a member of the ideal, so storing it in P
      // generates the same ideal.
      if (!rem->is_zero()) kept.push_back(std::move(*rem));
    }
    // Returns the extended basis, whose exponents match J after this round's growth.
    if (kept.empty()) return done(std::move(extended), r, true, false);
    for (ParametricGbPoly& p : kept) P.push_back(std::move(p));
    // The next round needs expressions to differentiate, so E takes the derivatives and not the
    // polynomial remainders.
    E = std::move(*D);
  }
}

}  // namespace talvoro
