// FGLM change of order: the lexicographic Groebner basis of a zero-dimensional ideal from its
// graded reverse lexicographic basis, by linear algebra over the rationals on the normal forms
// of candidate monomials (Faugère, Gianni, Lazard and Mora).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "groebner/stop.hpp"
#include "kernel/number.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

// True for n = 0; false for an empty basis; otherwise every variable has a pure power among
// the grevlex leading monomials.
bool is_zero_dimensional(const std::vector<GbPoly>& basis, std::size_t n);

// The standard monomials of a grevlex basis over n slots (those no leading monomial divides),
// 1 first (none at all when the basis holds a constant). They form an order ideal, so each is
// found from an earlier one by raising one exponent, and the list comes out level by level in
// total degree. None once more than `limit` are found or one reaches total degree
// `max_degree`; a budget error when the list outgrows the memory limits.
std::expected<std::optional<std::vector<ExpVec>>, BudgetError> standard_monomials(const std::vector<GbPoly>& basis,
                                                                                  std::size_t n, std::uint64_t limit,
                                                                                  std::uint32_t max_degree);

// The standard monomials of the basis, ascending in grevlex; none when the staircase reaches
// total degree 50 (or outgrows the memory limits).
std::optional<std::vector<ExpVec>> staircase_monomials(const std::vector<GbPoly>& basis, std::size_t n);

// Row echelon state that records how each row combines the vectors inserted so far.
struct IncrementalEchelon {
  std::vector<std::vector<BigRat>> rows;
  std::vector<std::size_t> pivots;
  std::vector<std::vector<BigRat>> combinations;
  std::size_t columns = 0;
  std::size_t independent = 0;

  // None when v is independent of the vectors before it (it is then added); otherwise the
  // coefficients of v over the independent vectors, in insertion order. A stop leaves the
  // state as it was.
  GbResult<std::optional<std::vector<BigRat>>> insert(std::vector<BigRat> v);
};

// The lexicographic basis of the grevlex basis G over n slots; none when the staircase is too
// high, the candidate limit D·(n + 2) + 200 is passed, or the candidates run dry early.
GbResult<std::optional<std::vector<GbPoly>>> fglm_grevlex_to_lex(const std::vector<GbPoly>& G, std::size_t n);

}  // namespace talvoro
