// The Python classes and functions of Groebner bases and ideals: GbPoly, GroebnerBasis,
// ParametricGbPoly, ParametricGroebnerBasis, PrimaryComponent, expr_to_gbpoly, radical and
// primary_decomposition, and the converters of their core errors.
//
// Objects are immutable and keep the ExprPool object of their variables alive. Every core
// computation runs with the interpreter lock released; a budget stop or cancellation reaches
// Python as BudgetExceededError, never as a partial result.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

#include <memory>

#include "kernel/expr.hpp"

namespace talvoro {
class PrimaryDecompositionError;
class ParamGroebnerError;
struct GroebnerBasis;
struct ParametricGroebnerBasis;
}  // namespace talvoro

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef gb_poly_class();
PyRef groebner_basis_class();
PyRef parametric_gb_poly_class();
PyRef parametric_groebner_basis_class();
PyRef primary_component_class();

extern bind::Function py_expr_to_gbpoly_def;

// New GroebnerBasis and ParametricGroebnerBasis objects over the variables `vars` (and the
// parameters `params`) of the ExprPool object `pool`.
PyRef new_groebner_basis_object(std::shared_ptr<const GroebnerBasis> basis, IdList vars, const PyRef& pool);
PyRef new_parametric_groebner_basis_object(std::shared_ptr<const ParametricGroebnerBasis> basis, IdList vars,
                                           IdList params, const PyRef& pool);
extern bind::Function py_radical_def;
extern bind::Function py_primary_decomposition_def;

// A PrimaryDecompositionError as TalvoroError (E-IDEAL-001 to E-IDEAL-006; a refusal parked on
// the thread decides E-IDEAL-005 and E-IDEAL-006 and is taken out), or a budget stop.
PyRef ideal_error_to_pyerr(const PrimaryDecompositionError& e);
// A ParamGroebnerError as ParamGroebnerError (E-PARAMGB-001 to E-PARAMGB-004), or a budget stop.
PyRef param_groebner_error_to_pyerr(const ParamGroebnerError& e);

}  // namespace talvoro::py
