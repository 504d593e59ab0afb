// The module's exception classes.
//
// Every failure the module reports is an instance of one of these 59 classes. Each is a plain
// exception type named "talvoro.Py<Name>" (so __module__ "talvoro", __name__ "Py<Name>"), with
// no docstring and nothing of its own; the module exposes it as <Name>. The tree is shallow:
//
//   ValueError
//    └─ TalvoroError
//        ├─ LatticeError ── LatticeGeometryError
//        ├─ MatrixError ─── EigenError, LinearAlgebraError
//        ├─ NumberTheoryError ── ArithmeticError   (not the built-in ArithmeticError)
//        └─ every other class
//
// One accessor per class returns a new reference to it, creating it (and its base first) on
// the first call; the class then lives for the process. Call with the interpreter lock held.
// The accessors cannot fail: a class the interpreter cannot create is a fatal assertion.
//
// The classes are listed once, in TALVORO_EXCEPTION_CLASSES below: each row names the accessor,
// the short name and the accessor of the base (value_error_class for the root).
#pragma once

#include "bind/ref.hpp"

namespace talvoro::py {

using bind::PyRef;

// (accessor, short name, base accessor)
#define TALVORO_EXCEPTION_CLASSES(X) \
  X(py_talvoro_error_type, "TalvoroError", value_error_class)                        \
  X(py_group_error_type, "GroupError", py_talvoro_error_type)                        \
  X(py_character_error_type, "CharacterError", py_talvoro_error_type)                \
  X(py_coding_error_type, "CodingError", py_talvoro_error_type)                      \
  X(py_finite_field_error_type, "FiniteFieldError", py_talvoro_error_type)           \
  X(py_fp_group_error_type, "FpGroupError", py_talvoro_error_type)                   \
  X(py_lattice_geometry_error_type, "LatticeGeometryError", py_lattice_error_type)   \
  X(py_mat_group_error_type, "MatGroupError", py_talvoro_error_type)                 \
  X(py_vector_error_type, "VectorError", py_talvoro_error_type)                      \
  X(py_quaternion_error_type, "QuaternionError", py_talvoro_error_type)              \
  X(py_function_field_error_type, "FunctionFieldError", py_talvoro_error_type)       \
  X(py_stabilizer_error_type, "StabilizerError", py_talvoro_error_type)              \
  X(py_number_field_error_type, "NumberFieldError", py_talvoro_error_type)           \
  X(py_arithmetic_error_type, "ArithmeticError", py_number_theory_error_type)        \
  X(py_theta_error_type, "ThetaError", py_talvoro_error_type)                        \
  X(py_conversion_error_type, "ConversionError", py_talvoro_error_type)              \
  X(py_domain_error_type, "DomainError", py_talvoro_error_type)                      \
  X(py_diff_error_type, "DiffError", py_talvoro_error_type)                          \
  X(py_pool_error_type, "PoolError", py_talvoro_error_type)                          \
  X(py_assumption_error_type, "AssumptionError", py_talvoro_error_type)              \
  X(py_depth_limit_error_type, "DepthLimitError", py_talvoro_error_type)             \
  X(py_integration_error_type, "IntegrationError", py_talvoro_error_type)            \
  X(py_series_error_type, "SeriesError", py_talvoro_error_type)                      \
  X(py_limit_error_type, "LimitError", py_talvoro_error_type)                        \
  X(py_matrix_error_type, "MatrixError", py_talvoro_error_type)                      \
  X(py_eigen_error_type, "EigenError", py_matrix_error_type)                         \
  X(py_linear_algebra_error_type, "LinearAlgebraError", py_matrix_error_type)        \
  X(py_modular_error_type, "ModularError", py_talvoro_error_type)                    \
  X(py_ode_error_type, "OdeError", py_talvoro_error_type)                            \
  X(py_dae_error_type, "DaeError", py_talvoro_error_type)                            \
  X(py_jit_error_type, "JitError", py_talvoro_error_type)                            \
  X(py_solver_error_type, "SolverError", py_talvoro_error_type)                      \
  X(py_homotopy_error_type, "HomotopyError", py_talvoro_error_type)                  \
  X(py_cuda_error_type, "CudaError", py_talvoro_error_type)                          \
  X(py_io_error_type, "IoError", py_talvoro_error_type)                              \
  X(py_parse_error_type, "ParseError", py_talvoro_error_type)                        \
  X(py_transform_error_type, "TransformError", py_talvoro_error_type)                \
  X(py_asymptotic_error_type, "AsymptoticError", py_talvoro_error_type)              \
  X(py_fps_error_type, "FpsError", py_talvoro_error_type)                            \
  X(py_factor_error_type, "FactorError", py_talvoro_error_type)                      \
  X(py_resultant_error_type, "ResultantError", py_talvoro_error_type)                \
  X(py_sparse_interp_error_type, "SparseInterpError", py_talvoro_error_type)         \
  X(py_sparse_gcd_error_type, "SparseGcdError", py_talvoro_error_type)               \
  X(py_real_root_error_type, "RealRootError", py_talvoro_error_type)                 \
  X(py_lattice_error_type, "LatticeError", py_talvoro_error_type)                    \
  X(py_pslq_error_type, "PslqError", py_talvoro_error_type)                          \
  X(py_cad_error_type, "CadError", py_talvoro_error_type)                            \
  X(py_validated_error_type, "ValidatedError", py_talvoro_error_type)                \
  X(py_sos_error_type, "SosError", py_talvoro_error_type)                            \
  X(py_sum_error_type, "SumError", py_talvoro_error_type)                            \
  X(py_product_error_type, "ProductError", py_talvoro_error_type)                    \
  X(py_holonomic_error_type, "HolonomicError", py_talvoro_error_type)                \
  X(py_probability_error_type, "ProbabilityError", py_talvoro_error_type)            \
  X(py_number_theory_error_type, "NumberTheoryError", py_talvoro_error_type)         \
  X(py_linear_recurrence_error_type, "LinearRecurrenceError", py_talvoro_error_type) \
  X(py_rsolve_error_type, "RsolveError", py_talvoro_error_type)                      \
  X(py_diophantine_error_type, "DiophantineError", py_talvoro_error_type)            \
  X(py_param_groebner_error_type, "ParamGroebnerError", py_talvoro_error_type)       \
  X(py_budget_exceeded_error_type, "BudgetExceededError", py_talvoro_error_type)    

// Python's ValueError, the base of TalvoroError.
PyRef value_error_class();

// "talvoro.FatalAssertionError", the class of a broken internal invariant at the Python boundary,
// derived from TalvoroError. The first call also makes a talvoro::BudgetRefusal that reaches the
// boundary a BudgetExceededError.
PyRef py_fatal_assertion_error_type();

#define TALVORO_DECLARE_EXCEPTION_ACCESSOR(ACCESSOR, NAME, BASE) PyRef ACCESSOR();
TALVORO_EXCEPTION_CLASSES(TALVORO_DECLARE_EXCEPTION_ACCESSOR)
#undef TALVORO_DECLARE_EXCEPTION_ACCESSOR

}  // namespace talvoro::py
