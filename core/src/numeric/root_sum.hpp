// The f64 value of a RootSum: the sum of its body over the complex roots of its polynomial,
// counted with multiplicity, accepted only when the total is real within a tolerance.
//
// The roots come from simultaneous (Weierstrass–Durand–Kerner) iteration on the scaled monic
// polynomial, at most 500 sweeps, each root then checked against the unscaled polynomial;
// the body is evaluated at every root by the complex evaluator. Every obstacle (no
// polynomial in the variable, a degree outside 1 to 24, a failed iteration, an inaccurate
// root, a body without a value, a non-real total) gives no value.
#pragma once

#include <complex>
#include <expected>
#include <optional>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"

namespace talvoro {

class ExprPool;

std::expected<std::optional<double>, BudgetTimeError> eval_root_sum(ExprId poly, ExprId var, ExprId body,
                                                                    const F64Bindings& bindings, const ExprPool& pool);

// The roots of c0 + c1 t + ... + cd t^d (cd != 0, 1 <= d <= 24), zero roots first, each
// checked against the polynomial; absent when the iteration fails or a root is inaccurate.
std::optional<std::vector<std::complex<double>>> root_sum_roots(const std::vector<double>& coefficients);

}  // namespace talvoro
