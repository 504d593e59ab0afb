// The Jacobian matrix of a list of expressions: entry (i, j) is ∂f_i/∂x_j as `diff` returns it.
// The ODE code's sensitivity and adjoint systems and the Python `jacobian` build on it.
#pragma once

#include <expected>
#include <span>

#include "diff/diff.hpp"
#include "matrix/matrix.hpp"

namespace talvoro {

// f.size() rows and x.size() columns, differentiated in row-major order (rows outer) by `diff`;
// the derivation logs are dropped and nothing is simplified beyond what `diff` does. The first
// failure (a refusal or a budget stop) is returned unchanged and no partial matrix is made.
std::expected<Matrix, DiffError> jacobian(std::span<const ExprId> f, std::span<const ExprId> x, const ExprPool& pool);

}  // namespace talvoro
