// Reading CAD formulas: symbols, atom polynomials, and exact truth values at rational points and
// at real algebraic roots.
//
// The sign of a polynomial u at the root α of a square-free s isolated by [lo, hi] is decided
// exactly: u(α) = 0 exactly when g = gcd(s, u) vanishes at α, and since g divides s it has at most
// one root in [lo, hi], a simple one, so g(α) = 0 ⇔ g changes sign between lo and hi. Otherwise
// [lo, hi] is bisected (on s) together with the isolating intervals of u's roots that meet it,
// until no root of u is left in it; u has one sign on the interval then.
#include <utility>

#include "cad/cad_internal.hpp"
#include "flint/gcd_checked.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

CadError cad_stopped() {
  std::optional<BudgetError>& slot = pending_budget_error_slot();
  return CadError(slot ? *slot : BudgetError(BudgetError::Cancelled{}));
}

// ---------------------------------------------------------------- walks

OrderedIdSet formula_symbols(const Formula& f, const ExprPool& pool) {
  OrderedIdSet out;
  for (const FormulaNode& n : f.nodes()) {
    if (n.kind == FormulaKind::Atom) {
      for (ExprId a : n.args) collect_symbols_into(pool, a, out);
    } else if (n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists) {
      out.insert(n.var);
    }
  }
  return out;
}

bool formula_has_quantifier(const Formula& f) {
  for (const FormulaNode& n : f.nodes())
    if (n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists) return true;
  return false;
}

namespace {

bool cad_is_nonstrict(PredicateKind k) { return k == PredicateKind::Le || k == PredicateKind::Ge || k == PredicateKind::Eq; }

}  // namespace

bool has_nonstrict_or_ne_atom(const Formula& f) {
  return !formula_walk(f, [](const FormulaNode& n) {
    if (n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists) return FormulaWalk::Skip;
    const bool wide = n.kind == FormulaKind::Atom && (cad_is_nonstrict(n.atom_kind) || n.atom_kind == PredicateKind::Ne);
    return wide ? FormulaWalk::Stop : FormulaWalk::Descend;
  });
}

ExprId lhs_minus_rhs(const ExprPool& pool, ExprId lhs, ExprId rhs) {
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  return add(pool, {lhs, mul(pool, {minus_one, rhs})});
}

std::expected<IdList, CadError> atom_polynomials(const ExprPool& pool, const Formula& f) {
  IdList out;
  auto relation_poly = [&](const FormulaNode& n) -> std::expected<void, CadError> {
    if (n.atom_kind == PredicateKind::True || n.atom_kind == PredicateKind::False) return {};
    if (!is_relation(n.atom_kind)) return std::unexpected(CadError::message("only relation atoms are supported in CAD QE"));
    if (n.args.size() != 2) return std::unexpected(CadError(LogicError("relational predicate arity must be 2")));
    out.push_back(lhs_minus_rhs(pool, n.args[0], n.args[1]));
    return {};
  };
  std::optional<CadError> failed;
  auto fail = [&](CadError e) {
    failed = std::move(e);
    return FormulaWalk::Stop;
  };
  formula_walk(f, [&](const FormulaNode& n) {
    switch (n.kind) {
      case FormulaKind::Forall:
      case FormulaKind::Exists:
        return fail(CadError::message("expected quantifier-free Boolean combination of polynomials"));
      case FormulaKind::Atom:
        if (auto r = relation_poly(n); !r) return fail(std::move(r.error()));
        return FormulaWalk::Descend;
      case FormulaKind::Not: {
        const FormulaNode& a = f.node(n.left);
        if (a.kind != FormulaKind::Atom)
          return fail(CadError::message("`Not` expects a relational atom underneath in this CAD fragment"));
        if (!is_relation(a.atom_kind)) return fail(CadError::message("NOT is only supported on relation atoms"));
        if (auto r = relation_poly(a); !r) return fail(std::move(r.error()));
        return FormulaWalk::Skip;
      }
      default: return FormulaWalk::Descend;
    }
  });
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

std::expected<std::vector<UniPoly>, CadError> root_sampling_polys(const ExprPool& pool, const Formula& f, ExprId x) {
  std::vector<UniPoly> out;
  std::optional<CadError> failed;
  formula_walk(f, [&](const FormulaNode& n) {
    switch (n.kind) {
      case FormulaKind::Atom: {
        if (!cad_is_nonstrict(n.atom_kind)) return FormulaWalk::Skip;
        if (n.args.size() != 2) {
          failed = CadError(LogicError("comparison arity must be 2"));
          return FormulaWalk::Stop;
        }
        auto u = cad_univariate(pool, lhs_minus_rhs(pool, n.args[0], n.args[1]), x, true);
        if (!u) {
          failed = std::move(u.error());
          return FormulaWalk::Stop;
        }
        if (!u->is_zero()) out.push_back(std::move(*u));
        return FormulaWalk::Skip;
      }
      case FormulaKind::Not: {
        const FormulaNode& a = f.node(n.left);
        if (a.kind == FormulaKind::Atom && cad_is_nonstrict(a.atom_kind)) return FormulaWalk::Skip;
        failed = CadError::message("NOT over strict comparison unsupported for sampling roots");
        return FormulaWalk::Stop;
      }
      case FormulaKind::Forall:
      case FormulaKind::Exists: return FormulaWalk::Skip;
      default: return FormulaWalk::Descend;
    }
  });
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

// ---------------------------------------------------------------- exact signs

namespace {

int cad_sign_of(const UniPoly& u, const BigRat& v) { return int_poly_sign_at(u.poly, v); }

// Halves [lo, hi] around the only root of the square-free p in it: the half where p changes sign,
// or the point m itself when p(m) = 0.
void cad_bisect(const UniPoly& p, RationalInterval& iv) {
  const BigRat m = rational_midpoint(iv.lo, iv.hi);
  const int sm = cad_sign_of(p, m);
  if (sm == 0) {
    iv.lo = m;
    iv.hi = m;
  } else if (sm == cad_sign_of(p, iv.lo)) {
    iv.lo = m;
  } else {
    iv.hi = m;
  }
}

bool cad_meets(const RationalInterval& a, const RationalInterval& b) {
  return compare(a.lo, b.hi) <= 0 && compare(a.hi, b.lo) >= 0;
}

bool cad_contains(const RationalInterval& outer, const RationalInterval& inner) {
  return compare(outer.lo, inner.lo) <= 0 && compare(inner.hi, outer.hi) <= 0;
}

}  // namespace

std::expected<bool, CadError> has_root_in_interval(const UniPoly& d, const RationalInterval& iv) {
  if (d.is_zero() || d.degree() <= 0) return false;
  auto squarefree = cad_squarefree_part(d);
  if (!squarefree) return std::unexpected(std::move(squarefree.error()));
  const UniPoly& s = *squarefree;
  if (cad_sign_of(s, iv.lo) == 0 || cad_sign_of(s, iv.hi) == 0) return true;
  auto roots = isolate_real_roots(s.poly);
  if (!roots) return std::unexpected(CadError(std::move(roots.error())));
  for (RationalInterval r : *roots) {
    // The root lies in the open interval (r.lo, r.hi) (or is r.lo when they are equal) and is not
    // an end of [lo, hi]: narrow r until it lies inside [lo, hi] or outside it.
    while (true) {
      if (!cad_meets(r, iv)) break;
      if (cad_contains(iv, r)) return true;
      if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
      cad_bisect(s, r);
    }
  }
  return false;
}

std::expected<int, CadError> sign_at_root(const UniPoly& u, const UniPoly& s, const RationalInterval& root) {
  if (u.is_zero()) return 0;
  if (root.lo == root.hi) return cad_sign_of(u, root.lo);
  if (u.degree() <= 0) return u.poly.leading_coefficient().sign();
  // u(α) = 0 ⇔ the gcd, whose roots are simple roots of s, changes sign across [lo, hi].
  auto g = gcd_checked(s.poly, u.poly);
  if (!g) return std::unexpected(CadError(g.error()));
  if (g->degree() >= 1 && int_poly_sign_at(*g, root.lo) * int_poly_sign_at(*g, root.hi) < 0) return 0;
  auto su = cad_squarefree_part(u);
  if (!su) return std::unexpected(std::move(su.error()));
  auto roots = isolate_real_roots(su->poly);
  if (!roots) return std::unexpected(CadError(std::move(roots.error())));
  RationalInterval a = root;
  std::vector<RationalInterval> others = std::move(*roots);
  while (true) {
    bool clear = true;
    for (const RationalInterval& r : others)
      if (cad_meets(r, a)) clear = false;
    if (clear) return cad_sign_of(u, rational_midpoint(a.lo, a.hi));
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    cad_bisect(s, a);
    if (a.lo == a.hi) return cad_sign_of(u, a.lo);
    for (RationalInterval& r : others)
      if (r.lo != r.hi && cad_meets(r, a)) cad_bisect(*su, r);
  }
}

// ---------------------------------------------------------------- truth values

namespace {

bool cad_relation_holds(PredicateKind k, int sign) {
  switch (k) {
    case PredicateKind::Lt: return sign < 0;
    case PredicateKind::Le: return sign <= 0;
    case PredicateKind::Gt: return sign > 0;
    case PredicateKind::Ge: return sign >= 0;
    case PredicateKind::Eq: return sign == 0;
    default: return sign != 0;  // Ne
  }
}

// Evaluates the connectives left to right with short circuits; atom(node) decides an atom,
// `quantifier_text` is the refusal of a quantifier.
template <class Atom>
std::expected<bool, CadError> cad_eval_formula(const Formula& f, Atom&& atom, std::string_view quantifier_text) {
  struct Frame {
    std::uint32_t index;
    std::uint8_t stage;
  };
  std::vector<Frame> stack{{f.root_index(), 0}};
  bool last = false;
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const FormulaNode& n = f.node(fr.index);
    switch (n.kind) {
      case FormulaKind::True: last = true; stack.pop_back(); break;
      case FormulaKind::False: last = false; stack.pop_back(); break;
      case FormulaKind::Forall:
      case FormulaKind::Exists: return std::unexpected(CadError::message(quantifier_text));
      case FormulaKind::Atom: {
        auto v = atom(n);
        if (!v) return std::unexpected(std::move(v.error()));
        last = *v;
        stack.pop_back();
        break;
      }
      case FormulaKind::Not:
        if (fr.stage == 0) {
          fr.stage = 1;
          stack.push_back({n.left, 0});
        } else {
          last = !last;
          stack.pop_back();
        }
        break;
      case FormulaKind::And:
      case FormulaKind::Or: {
        const bool is_and = n.kind == FormulaKind::And;
        if (fr.stage == 0) {
          fr.stage = 1;
          stack.push_back({n.left, 0});
        } else if (fr.stage == 1 && last != is_and) {
          stack.pop_back();  // false decides a conjunction, true a disjunction
        } else if (fr.stage == 1) {
          fr.stage = 2;
          stack.push_back({n.right, 0});
        } else {
          stack.pop_back();
        }
        break;
      }
    }
  }
  return last;
}

std::expected<UniPoly, CadError> cad_atom_poly(const ExprPool& pool, const FormulaNode& n, ExprId x) {
  return cad_univariate(pool, lhs_minus_rhs(pool, n.args[0], n.args[1]), x, true);
}

constexpr std::string_view kCadNonRelational = "non-relational predicate in atom";

}  // namespace

namespace {

// The truth value with every relation atom decided by sign(u), u the atom's lhs − rhs in x.
template <class Sign>
std::expected<bool, CadError> cad_eval_relations(const ExprPool& pool, ExprId x, const Formula& f, Sign&& sign,
                                                 std::string_view quantifier_text) {
  return cad_eval_formula(
      f,
      [&](const FormulaNode& n) -> std::expected<bool, CadError> {
        if (n.atom_kind == PredicateKind::True) return true;
        if (n.atom_kind == PredicateKind::False) return false;
        if (n.args.size() < 2) return std::unexpected(CadError::message(kCadNonRelational));
        auto u = cad_atom_poly(pool, n, x);
        if (!u) return std::unexpected(std::move(u.error()));
        if (!is_relation(n.atom_kind)) return std::unexpected(CadError::message(kCadNonRelational));
        std::expected<int, CadError> s = sign(*u);
        if (!s) return std::unexpected(std::move(s.error()));
        return cad_relation_holds(n.atom_kind, *s);
      },
      quantifier_text);
}

}  // namespace

std::expected<bool, CadError> eval_formula_at(const ExprPool& pool, ExprId x, const Formula& f, const BigRat& v) {
  return cad_eval_relations(
      pool, x, f, [&](const UniPoly& u) -> std::expected<int, CadError> { return cad_sign_of(u, v); },
      "quantifiers not allowed inside QF eval");
}

std::expected<bool, CadError> eval_formula_at_root(const ExprPool& pool, ExprId x, const Formula& f,
                                                   const RationalInterval& iv, const UniPoly& s) {
  return cad_eval_relations(
      pool, x, f, [&](const UniPoly& u) { return sign_at_root(u, s, iv); },
      "unexpected quantifier during CAD sample refinement");
}

std::expected<Formula, CadError> substitute_in_formula(const ExprPool& pool, const Formula& f, ExprId x, ExprId value) {
  const ExprId e = formula_to_expr(f, pool);
  SubsMap map;
  map.emplace(x, value);
  auto e2 = subs(pool, e, map);
  if (!e2) {
    pending_budget_error_slot() = BudgetError(e2.error());
    return std::unexpected(CadError(BudgetError(e2.error())));
  }
  auto g = formula_from_expr(*e2, pool);
  if (!g) return std::unexpected(CadError(g.error()));
  return std::move(*g);
}

}  // namespace talvoro
