// The decision of closed sentences with at most two outermost quantifiers.
//
// One variable: the body is evaluated exactly at rational samples of every cell and then at the
// real roots of the polynomials of its non-strict atoms, the only points where a body in negation
// normal form can hold without holding nearby; both checks are exact, so the answer is complete.
// Two variables: the outer variable is sampled in the cells of the projection, and the inner
// sentence decided at each sample. A cell above an irrational projection root is not sampled:
// where the answer could depend on it (a non-strict or ≠ atom in ∃∃, any ∃∀ left unsatisfied) the
// procedure refuses. Universal quantifiers become existential ones by negation.
#include <utility>

#include "cad/cad_internal.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

constexpr std::string_view kCadIrrationalRefusal =
    "a non-strict atom (=, /=, <=, >=) combined with an irrational projection root of the eliminated variable would "
    "require algebraic-number CAD lifting (full CAD); refusing to guess rather than risk an unsound answer";
constexpr std::string_view kCadIrrationalForallRefusal =
    "a universally quantified inner variable above an irrational projection root of the eliminated variable would "
    "require algebraic-number CAD lifting (full CAD); refusing to guess rather than risk an unsound answer";

CadDecision cad_negated(const CadDecision& d) { return CadDecision{!d.truth, std::nullopt}; }

Formula cad_negation(const Formula& f) { return formula_nnf(formula_not(f)); }

std::expected<CadDecision, CadError> exists_one(const ExprPool& pool, ExprId x, const Formula& phi) {
  for (ExprId s : formula_symbols(phi, pool))
    if (s != x)
      return std::unexpected(
          CadError::message("quantifier-free body may only reference the bound variable (constants allowed)"));
  auto atoms = atom_polynomials(pool, phi);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  auto samples = univariate_sample_set(pool, x, phi, *atoms);
  if (!samples) return std::unexpected(std::move(samples.error()));
  for (const BigRat& s : *samples) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    auto v = eval_formula_at(pool, x, phi, s);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v) return CadDecision{true, CadWitness{{x, s}}};
  }
  // The body may hold only at irrational roots of its non-strict atoms: check them exactly.
  auto sampling = root_sampling_polys(pool, phi, x);
  if (!sampling) return std::unexpected(std::move(sampling.error()));
  for (const UniPoly& g : *sampling) {
    auto squarefree = cad_squarefree_part(g);
    if (!squarefree) return std::unexpected(std::move(squarefree.error()));
    const UniPoly& q = *squarefree;
    if (q.is_zero()) continue;
    auto roots = isolate_real_roots(q.poly);
    if (!roots) return std::unexpected(CadError(std::move(roots.error())));
    for (const RationalInterval& iv : *roots) {
      if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
      auto t = eval_formula_at_root(pool, x, phi, iv, q);
      if (!t) return std::unexpected(std::move(t.error()));
      if (!*t) continue;
      const BigRat m = rational_midpoint(iv.lo, iv.hi);
      auto at_mid = eval_formula_at(pool, x, phi, m);
      if (!at_mid) return std::unexpected(std::move(at_mid.error()));
      if (*at_mid) return CadDecision{true, CadWitness{{x, m}}};
      return CadDecision{true, std::nullopt};
    }
  }
  return CadDecision{false, std::nullopt};
}

std::expected<CadDecision, CadError> exists_inner(const ExprPool& pool, ExprId x, ExprId y, const Formula& phi,
                                                  bool inner_forall) {
  auto outer = outer_sample_points(pool, x, y, phi);
  if (!outer) return std::unexpected(std::move(outer.error()));
  for (const BigRat& s : outer->samples) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    const ExprId e = rational_to_expr(pool, s);
    auto phis = substitute_in_formula(pool, phi, x, e);
    if (!phis) return std::unexpected(std::move(phis.error()));
    auto r = exists_one(pool, y, inner_forall ? cad_negation(*phis) : *phis);
    if (!r) return std::unexpected(std::move(r.error()));
    if (inner_forall && !r->truth) return CadDecision{true, CadWitness{{x, s}}};
    if (!inner_forall && r->truth) {
      CadWitness w{{x, s}};
      if (r->witness)
        for (auto& entry : *r->witness)
          if (entry.first == y) w.push_back(entry);
      return CadDecision{true, std::move(w)};
    }
  }
  if (outer->irrational) {
    if (has_nonstrict_or_ne_atom(phi)) return std::unexpected(CadError::message(kCadIrrationalRefusal));
    // ∀y φ can hold at a single irrational x even when every atom is strict (∀y (x²−2)·y < 1
    // holds exactly at x = ±√2), so an unanswered ∃∀ above such a root is never a refutation.
    if (inner_forall) return std::unexpected(CadError::message(kCadIrrationalForallRefusal));
  }
  return CadDecision{false, std::nullopt};
}

std::expected<CadDecision, CadError> decide_two_quantifiers(const ExprPool& pool, bool outer_forall, ExprId x,
                                                            bool inner_forall, ExprId y, const Formula& m) {
  if (!outer_forall) return exists_inner(pool, x, y, m, inner_forall);
  // ∀x Q y m = ¬∃x Q' y ¬m.
  auto r = exists_inner(pool, x, y, cad_negation(m), !inner_forall);
  if (!r) return std::unexpected(std::move(r.error()));
  return cad_negated(*r);
}

std::expected<CadDecision, CadError> decide_quantified(const ExprPool& pool, bool forall, ExprId x, const Formula& body) {
  if (formula_has_quantifier(body)) {
    const FormulaNode& root = body.root();
    if (root.kind == FormulaKind::Forall || root.kind == FormulaKind::Exists) {
      const Formula m = body.left();
      if (!formula_has_quantifier(m))
        return decide_two_quantifiers(pool, forall, x, root.kind == FormulaKind::Forall, root.var, m);
    }
    return std::unexpected(CadError::message("quantifier prefixes of length > 2 are not implemented"));
  }
  if (!forall) return exists_one(pool, x, body);
  auto r = exists_one(pool, x, cad_negation(body));
  if (!r) return std::unexpected(std::move(r.error()));
  return cad_negated(*r);
}

}  // namespace

std::expected<CadDecision, CadError> cad_decide(const Formula& formula, const ExprPool& pool) {
  const Formula f = formula_simplify(formula_nnf(formula));
  if (formula_has_quantifier(f)) {
    const FormulaNode& root = f.root();
    if (root.kind == FormulaKind::Forall || root.kind == FormulaKind::Exists)
      return decide_quantified(pool, root.kind == FormulaKind::Forall, root.var, f.left());
    return std::unexpected(CadError::message("sentence must begin with forall/exists after quantifiers are outermost"));
  }
  if (!formula_symbols(f, pool).empty())
    return std::unexpected(CadError::message("closed formula unexpectedly contains free symbols"));
  const ExprId local = pool.intern_symbol("__cad_iv_local", Domain::Real, true);
  auto v = eval_formula_at(pool, local, f, BigRat());
  if (!v) return std::unexpected(std::move(v.error()));
  return CadDecision{*v, std::nullopt};
}

std::expected<CadDecision, CadError> decide_sentence(ExprId sentence, const ExprPool& pool) {
  auto f = formula_from_expr(sentence, pool);
  if (!f) return std::unexpected(CadError(f.error()));
  return cad_decide(*f, pool);
}

}  // namespace talvoro
