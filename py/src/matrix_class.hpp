// The Python class `Matrix`, the matrix side-condition functions and the converters of the
// matrix area's errors.
//
// A `Matrix` object holds a core Matrix and a strong reference to the ExprPool object of its
// entries; it never changes. The linear-algebra methods release the interpreter lock around the
// engine (all but `rank`), check the depth of every entry first (all but `det`), and convert the
// engine's errors: a budget stop or cancellation parked by the engine is raised as
// BudgetExceededError, a pending note (zero test, spectrum, exponential refusal) in place of
// the carrier error that points to it, otherwise the error itself.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "matrix/linalg.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

struct MatrixObject {
  Matrix m;
  PyRef pool;
};

PyRef matrix_class();
// A new Matrix object of `m` in the pool object `pool`.
PyRef new_matrix(Matrix m, Borrowed pool);
// The object's state when `obj` is a Matrix (or a subclass), else null.
MatrixObject* matrix_state(Borrowed obj) noexcept;

PyRef matrix_error_to_pyerr(const MatrixError& e);
PyRef linear_algebra_error_to_pyerr(const LinearAlgebraError& e);
PyRef eigen_error_to_pyerr(const EigenError& e);

extern bind::Function py_matrix_exp_side_conditions_def;
extern bind::Function py_matrix_inverse_side_conditions_def;

}  // namespace talvoro::py
