// Cancellation of polynomial fractions to lowest terms.
//
// The normal form left by cancel_common_factor (N, D):
//   - D is not zero;
//   - no integer above 1 divides every coefficient of both N and D;
//   - FLINT's multivariate gcd of N and D (or, when both are polynomials in the first variable
//     only, FLINT's univariate gcd) has been divided out whenever it had positive degree;
//   - the coefficient of D's greatest monomial (its last term) is positive.
// FLINT failures never surface: a gcd or a division that FLINT cannot give leaves the fraction
// less reduced but valid. A gcd whose dense work the budget or the machine has no room for
// (flint/gcd_checked.hpp) is DegreeTooLarge (E-POLY-004), the budget's reason kept in the
// thread's refused-allocation slot. Each result keeps the variable list of the input it came
// from; numerator and denominator are expected to share one list.
#pragma once

#include <expected>
#include <utility>

#include "poly/conversion_error.hpp"
#include "poly/multipoly.hpp"

namespace talvoro {

// (numerator, denominator) in normal form; DenominatorIsZero (E-POLY-007) for a zero D,
// DegreeTooLarge for a refused gcd.
std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_common_factor(MultiPoly numerator,
                                                                                     MultiPoly denominator);

// Both expressions converted over `vars` (numerator first; its error wins) and cancelled.
std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_polynomial_fraction(const ExprPool& pool,
                                                                                           ExprId numerator,
                                                                                           ExprId denominator,
                                                                                           IdList vars);

}  // namespace talvoro
