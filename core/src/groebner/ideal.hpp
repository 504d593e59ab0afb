// Ideal operations and polynomial utilities of primary decomposition and radicals: the
// intersection and equality of ideals, unit and monomial tests, variable embeddings, powers and
// the integer model of a univariate polynomial.
//
// An ideal is always carried by the generators of a GroebnerBasis; membership is
// GroebnerBasis::contains. The auxiliary variable t of the eliminations is inserted as the
// first variable and removed from there, so the callers pass an order that eliminates it (the
// Python functions pass lex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "groebner/basis.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// A ∩ B = (t·A + (1 − t)·B) ∩ k[x].
GbResult<GroebnerBasis> ideal_intersection(const std::vector<GbPoly>& a, const std::vector<GbPoly>& b,
                                           MonomialOrder order);
// Mutual containment.
GbResult<bool> ideals_equal(const GroebnerBasis& a, const GroebnerBasis& b);
bool has_nonzero_constant(const std::vector<GbPoly>& polys);
// The exponent vectors of a list of single-term polynomials (zeros skipped); none when some
// polynomial has two or more terms or nothing was collected.
std::optional<std::vector<ExpVec>> monomial_exponents(const std::vector<GbPoly>& polys);
// The primitive integer polynomial proportional to c_0 + c_1·x + …, coefficients constant term
// first; none for an empty or all-zero list.
std::optional<std::vector<BigInt>> integer_model(std::span<const BigRat> coefficients);

GbPoly gbpoly_pow(const GbPoly& f, std::uint32_t e);
GbPoly gbpoly_variable(std::size_t n, std::size_t i);
GbPoly gbpoly_unit_monomial(const ExpVec& e);
// Position p of the result holds f's exponent at perm[p] (0 beyond f's vectors), over m slots.
GbPoly remap_variables(const GbPoly& f, std::span<const std::size_t> perm, std::size_t m);
GbPoly prepend_variable(const GbPoly& f);
GbPoly drop_first_variable(const GbPoly& f);
GbPoly mul_by_first_variable(const GbPoly& f);

}  // namespace talvoro
