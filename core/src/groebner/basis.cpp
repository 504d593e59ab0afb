/*
 * Builds Gröbner bases by several routes and uses them for normal forms, ideal membership and
 * elimination. compute runs Buchberger directly, while compute_lex tries a grevlex basis first and
 * falls back on compute. Elimination either filters the generators of a suitable lex basis or
 * rebuilds it: the polynomials move to a layout with the eliminated slots first, pass through
 * compute_lex and the filter, and move back before a last compute under the basis's order. Errors
 * go to the caller unchanged.
 */
#include "groebner/basis.hpp"

#include <algorithm>
#include <set>

#include "groebner/f5.hpp"
#include "groebner/fglm.hpp"
#include "groebner/reduce.hpp"

namespace talvoro {

namespace {

bool basis_uses_slot(const GbPoly& g, const std::set<std::size_t>& slots) {
  for (const auto& [e, c] : g.terms)
    for (std::size_t s : slots)
      if (s < e.size() && e[s] != 0) return true;
  return false;
}

// The polynomial with slot perm[p] of the old layout moved to slot p (0 where perm[p] is out
// of the old vector's range).
GbPoly basis_permute(const GbPoly& f, const std::vector<std::size_t>& perm) {
  GbPoly g;
  g.n_vars = perm.size();
  for (const auto& [e, c] : f.terms) {
    ExpVec m(perm.size(), 0);
    for (std::size_t p = 0; p < perm.size(); ++p) m[p] = perm[p] < e.size() ? e[perm[p]] : 0;
    g.terms.insert_or_assign(std::move(m), c);
  }
  return g;
}

}  // namespace

GbResult<GroebnerBasis> GroebnerBasis::compute(std::vector<GbPoly> polys, MonomialOrder order) {
  auto g = groebner_basis(std::move(polys), order);
  if (!g) return std::unexpected(g.error());
  return GroebnerBasis{std::move(*g), order};
}

GbResult<GroebnerBasis> GroebnerBasis::compute_lex(std::vector<GbPoly> polys) {
  if (polys.empty() || polys.front().n_vars <= 1) return compute(std::move(polys), MonomialOrder::Lex);
  const std::size_t n = polys.front().n_vars;
  // polys is copied here, not moved, because the lex fallback at the end still needs the original
  // generators.
  auto B = groebner_basis(polys, MonomialOrder::GrevLex);
  if (!B) return std::unexpected(B.error());
  if (is_zero_dimensional(*B, n)) {
    auto lex = fglm_grevlex_to_lex(*B, n);
    if (!lex) return std::unexpected(lex.error());
    // An empty optional without an error means the conversion gave no basis, and control falls
    // through to Buchberger under lex.
    if (*lex) return GroebnerBasis{std::move(**lex), MonomialOrder::Lex};
  }
  return compute(std::move(polys), MonomialOrder::Lex);
}

GbResult<GroebnerBasis> GroebnerBasis::compute_f5(std::vector<GbPoly> polys, MonomialOrder order) {
  // The qualified name picks the free function; unqualified, it would find this member itself.
  auto g = talvoro::compute_f5(std::move(polys), order);
  if (!g) return std::unexpected(g.error());
  return GroebnerBasis{std::move(*g), order};
}

GbResult<GroebnerBasis> GroebnerBasis::compute_any(std::vector<GbPoly> polys, MonomialOrder order) {
  if (order == MonomialOrder::Lex) return compute_lex(std::move(polys));
  return compute(std::move(polys), order);
}

GbResult<GbPoly> GroebnerBasis::reduce(const GroebnerBasis& basis, const GbPoly& p) {
  return normal_form(p, basis.generators, basis.order);
}

// The remainder decides membership only because the generators form a Gröbner basis under
// basis.order: it is then zero exactly for members of the ideal.
GbResult<bool> GroebnerBasis::contains(const GroebnerBasis& basis, const GbPoly& p) {
  auto r = reduce(basis, p);
  if (!r) return std::unexpected(r.error());
  return r->is_zero();
}

bool elimination_slots_lead(const std::vector<std::size_t>& slots) {
  const std::set<std::size_t> s(slots.begin(), slots.end());
  // The set sorts the slots and drops duplicates, so {1, 0, 1} passes, while {0, 2} fails when 2
  // meets k = 1. An empty list passes.
  std::size_t k = 0;
  for (std::size_t v : s)
    if (v != k++) return false;
  return true;
}

GbResult<std::vector<GbPoly>> elimination_generators(std::vector<GbPoly> polys, std::size_t n_vars,
                                                     const std::vector<std::size_t>& slots) {
  std::set<std::size_t> elim;
  for (std::size_t s : slots)
    if (s < n_vars) elim.insert(s);
  // The new layout: the eliminated slots first (ascending), then the others in their order.
  std::vector<std::size_t> perm(elim.begin(), elim.end());
  for (std::size_t s = 0; s < n_vars; ++s)
    if (!elim.contains(s)) perm.push_back(s);
  std::vector<std::size_t> inverse(n_vars);
  // With four slots and slot 2 eliminated, perm is {2, 0, 1, 3} and inverse is {1, 2, 0, 3};
  // permuting by one and then the other puts each exponent back in its slot.
  for (std::size_t p = 0; p < n_vars; ++p) inverse[perm[p]] = p;
  std::vector<GbPoly> moved;
  moved.reserve(polys.size());
  for (const GbPoly& g : polys) moved.push_back(basis_permute(g, perm));
  auto lex = GroebnerBasis::compute_lex(std::move(moved));
  if (!lex) return std::unexpected(lex.error());
  std::set<std::size_t> leading;
  for (std::size_t k = 0; k < elim.size(); ++k) leading.insert(k);
  std::vector<GbPoly> out;
  // The filter is enough because the basis is lex with the eliminated slots first: its generators
  // free of them generate the elimination ideal.
  for (const GbPoly& g : lex->generators)
    if (!basis_uses_slot(g, leading)) out.push_back(basis_permute(g, inverse));
  return out;
}

GbResult<GroebnerBasis> GroebnerBasis::eliminate(const GroebnerBasis& basis, const std::vector<std::size_t>& slots) {
  const std::set<std::size_t> set(slots.begin(), slots.end());
  if (slots.empty() || (basis.order == MonomialOrder::Lex && elimination_slots_lead(slots))) {
    GroebnerBasis out;
    out.order = basis.order;
    for (const GbPoly& g : basis.generators)
      if (!basis_uses_slot(g, set)) out.generators.push_back(g);
    return out;
  }
  if (basis.generators.empty()) return GroebnerBasis{{}, basis.order};
  const std::size_t n_vars = basis.generators.front().n_vars;
  auto free = elimination_generators(basis.generators, n_vars, slots);
  if (!free) return std::unexpected(free.error());
  return compute(std::move(*free), basis.order);
}

}  // namespace talvoro
