// GbPoly: the sparse polynomial with rational coefficients of the Groebner, ideal and solver
// code.
//
// A GbPoly knows only the number of variables of its ring, not their names: every exponent
// vector has exactly n_vars entries, zeros stored (the constant monomial is n_vars zeros). The
// map is ordered lexicographically on the entries whatever monomial order the caller uses for
// leading terms. No stored coefficient is zero, and each term's total degree fits 32 bits.
// Results of two operands take the first operand's n_vars; callers never mix rings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>

#include "flint/exp_vec.hpp"
#include "kernel/number.hpp"
#include "poly/monomial_order.hpp"

namespace talvoro {

// Negative, zero or positive as a is smaller than, equal to or greater than b under `order`:
// Lex compares entry by entry (a proper prefix smaller); GrLex compares total degrees first,
// then as Lex; GrevLex compares total degrees first, then walks back from the last entry and
// calls greater the vector with the smaller entry at the first difference.
int monomial_compare(MonomialOrder order, const ExpVec& a, const ExpVec& b);

struct GbPoly {
  absl::btree_map<ExpVec, BigRat> terms;
  std::size_t n_vars = 0;

  bool is_zero() const noexcept { return terms.empty(); }

  // The greatest term under `order` (of terms comparing equal, the last in map order); absent
  // for the zero polynomial.
  static std::optional<std::pair<const ExpVec*, const BigRat*>> leading_term(const GbPoly& p, MonomialOrder order);
  static std::optional<ExpVec> leading_monomial(const GbPoly& p, MonomialOrder order);
  static std::optional<BigRat> leading_coeff(const GbPoly& p, MonomialOrder order);
  // p divided by its leading coefficient; zero stays zero.
  static GbPoly make_monic(const GbPoly& p, MonomialOrder order);

  static GbPoly add(const GbPoly& a, const GbPoly& b);
  // Exponent overflow is the fatal E-POLY-004 assertion.
  static GbPoly mul(const GbPoly& a, const GbPoly& b);
  static GbPoly neg(const GbPoly& p);
  static GbPoly scale(const GbPoly& p, const BigRat& k);
  // Every term (e, c) becomes (e + m, c·k); k must be non-zero.
  static GbPoly mul_term(const GbPoly& p, const ExpVec& m, const BigRat& k);
  static GbPoly constant(const BigRat& c, std::size_t n_vars);
  // c·x^e over e.size() variables; no terms when c = 0.
  static GbPoly monomial(ExpVec e, const BigRat& c);
};

// The irreducible factors over the rationals of p with their multiplicities, each made monic
// under `order`, in the canonical order of FLINT factors (ascending total degree, then the
// coefficients over the monomials in descending lexicographic order, then the multiplicity);
// constants dropped, so the list describes p up to a non-zero rational factor. Absent for no
// variables, the zero polynomial, or a FLINT failure.
std::optional<std::vector<std::pair<GbPoly, std::uint32_t>>> factor_sparse_rational(const GbPoly& p,
                                                                                     MonomialOrder order);

}  // namespace talvoro
