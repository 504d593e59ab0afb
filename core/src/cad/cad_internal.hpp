// The pieces of the CAD decision: formula walks, atom polynomials, exact evaluation at rational
// points and real algebraic roots, and the sample points of one and two variables.
//
// Exposes FLINT types: include it only from the cad module's .cpp files.
//
// Formulas are walked with explicit stacks (a conjunction of many atoms is a long left-leaning
// chain), in the left-to-right order of the formula, so that the first error reported is the
// first one met reading the formula from the left.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "cad/cad.hpp"
#include "cad/cad_checkpoint.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/helpers.hpp"

namespace talvoro {

// The CadError of a stop whose BudgetError was parked by positivity_checkpoint.
CadError cad_stopped();

// Every symbol of the formula, bound variables included.
OrderedIdSet formula_symbols(const Formula& f, const ExprPool& pool);
bool formula_has_quantifier(const Formula& f);
// An atom of kind Le, Ge, Eq or Ne outside any quantifier.
bool has_nonstrict_or_ne_atom(const Formula& f);
ExprId lhs_minus_rhs(const ExprPool& pool, ExprId lhs, ExprId rhs);
// The polynomial lhs − rhs of every relation atom, left to right.
std::expected<IdList, CadError> atom_polynomials(const ExprPool& pool, const Formula& f);
// The non-zero polynomials in x of the Le, Ge and Eq atoms (denominators cleared).
std::expected<std::vector<UniPoly>, CadError> root_sampling_polys(const ExprPool& pool, const Formula& f, ExprId x);

// The truth value of a quantifier-free formula with x set to v.
std::expected<bool, CadError> eval_formula_at(const ExprPool& pool, ExprId x, const Formula& f, const BigRat& v);
// The truth value at the real root α of the square-free s isolated by [lo, hi], every atom
// decided by the exact sign of its polynomial at α.
std::expected<bool, CadError> eval_formula_at_root(const ExprPool& pool, ExprId x, const Formula& f,
                                                   const RationalInterval& iv, const UniPoly& s);
// Whether d has a real root in the closed interval [lo, hi] (exact).
std::expected<bool, CadError> has_root_in_interval(const UniPoly& d, const RationalInterval& iv);
// The sign of u at the root α of the square-free s isolated by [lo, hi] (exact).
std::expected<int, CadError> sign_at_root(const UniPoly& u, const UniPoly& s, const RationalInterval& iv);
// The formula with x replaced by the value expression.
std::expected<Formula, CadError> substitute_in_formula(const ExprPool& pool, const Formula& f, ExprId x, ExprId value);

// The polynomial in x of an expression: integer coefficients only, or (`cleared`) any rational
// ones multiplied through by their common denominator. A product or power that a size check
// refused (its memory, or its time estimated past the wall budget left) is the budget's error,
// the true reason; every other refusal is the conversion's.
std::expected<UniPoly, CadError> cad_univariate(const ExprPool& pool, ExprId e, ExprId x, bool cleared);

BigRat rational_midpoint(const BigRat& a, const BigRat& b);
// A bound B > |r| for every real root r: 2 + Σ_{i<n} |a_i| / |a_n|; 1 for a constant.
BigRat root_bound(const UniPoly& p);
// The square-free part of the lcm of the non-zero polynomials (1 for none); its gcds, quotients
// and products admitted first, a refusal or a stop as the budget's error.
std::expected<UniPoly, CadError> squarefree_lcm(ExprId x, const std::vector<UniPoly>& polys);
// FlintPoly::squarefree_part_checked with its refusal as a CadError.
std::expected<UniPoly, CadError> cad_squarefree_part(const UniPoly& u);
// The samples of the one-variable procedure, ascending.
std::expected<std::vector<BigRat>, CadError> univariate_sample_set(const ExprPool& pool, ExprId x, const Formula& f,
                                                                   const IdList& atoms);
// The samples of the outer variable of a two-variable body, ascending, and whether an
// irrational projection root was passed over.
struct OuterSamples {
  std::vector<BigRat> samples;
  bool irrational = false;
};
std::expected<OuterSamples, CadError> outer_sample_points(const ExprPool& pool, ExprId x, ExprId y, const Formula& f);

}  // namespace talvoro
