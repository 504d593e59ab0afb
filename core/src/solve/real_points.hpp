// The real points of a zero-dimensional polynomial system, computed exactly from a graded
// reverse lexicographic Groebner basis of its ideal I, whatever the multiplicities of its
// solutions.
//
// The standard monomials of the basis span the quotient algebra A = Q[x]/I, whose dimension is
// the number of solutions counted with multiplicity. The minimal polynomial of x_i in A has
// the i-th coordinates of the solutions as its roots; adding the square-free parts of these
// polynomials to I gives its radical (Seidenberg's lemma), whose quotient has one dimension per
// distinct solution. A linear form u = Σ c_i·x_i whose minimal polynomial m modulo the radical
// has that full degree takes distinct values at distinct solutions; every x_i is then a
// polynomial q_i(u) modulo the radical, and the solutions are the points (q_1(θ) … q_n(θ)) for
// the roots θ of m (a rational univariate representation). The polynomial m has rational
// coefficients and no multiple roots, so a non-real solution and its conjugate have conjugate,
// distinct values of u: the real solutions are exactly those of the real roots of m. These are
// isolated exactly (poly/real_roots.hpp), refined to balls and carried through q_i in ball
// arithmetic, so every returned enclosure provably holds its solution's coordinate, also at a
// singular (multiple) solution, where Newton's method and the alpha test have nothing to hold on
// to.
//
// Every loop whose length comes from the input is a checkpoint (cancellation and the thread's
// budget), and the lists and dense rows of the linear algebra are checked before they grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

// One real solution: a ball per coordinate that provably holds it, and the f64 nearest to each
// ball's midpoint.
struct ExactRealPoint {
  std::vector<Ball> enclosures;
  std::vector<double> coordinates;
};

// Why the exact route gave no answer: a stop of the budget, memory or cancellation checks, or
// (stop absent) a reason why the route could not complete.
struct ExactRealPointsFailure {
  std::optional<BudgetError> stop;
  std::string_view reason;
};

// The number of standard monomials of the grevlex Groebner basis `basis` over n variables (the
// dimension of the quotient algebra, the number of solutions counted with multiplicity); none
// when more than `limit` of them exist, which for a zero-dimensional square system bounded by its
// Bézout number cannot happen.
std::expected<std::optional<std::uint64_t>, BudgetError> quotient_dimension(const std::vector<GbPoly>& basis,
                                                                           std::size_t n, std::uint64_t limit);

// The real solutions of the zero-dimensional ideal with the reduced grevlex Groebner basis
// `basis` over n variables (neither empty nor {1}), in ascending order of the separating form,
// each coordinate enclosed at `prec` bits (prec ≥ 2). `limit` bounds the dimension of the
// quotient as above.
std::expected<std::vector<ExactRealPoint>, ExactRealPointsFailure> exact_real_points(const std::vector<GbPoly>& basis,
                                                                                     std::size_t n, std::uint64_t limit,
                                                                                     std::uint32_t prec);

}  // namespace talvoro
