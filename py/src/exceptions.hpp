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
#pragma once

#include "bind/ref.hpp"

namespace talvoro::py {

using bind::PyRef;

PyRef py_talvoro_error_type();
PyRef py_group_error_type();
PyRef py_character_error_type();
PyRef py_coding_error_type();
PyRef py_finite_field_error_type();
PyRef py_fp_group_error_type();
PyRef py_lattice_geometry_error_type();
PyRef py_mat_group_error_type();
PyRef py_vector_error_type();
PyRef py_quaternion_error_type();
PyRef py_function_field_error_type();
PyRef py_stabilizer_error_type();
PyRef py_number_field_error_type();
PyRef py_arithmetic_error_type();
PyRef py_theta_error_type();
PyRef py_conversion_error_type();
PyRef py_domain_error_type();
PyRef py_diff_error_type();
PyRef py_pool_error_type();
PyRef py_assumption_error_type();
PyRef py_depth_limit_error_type();
PyRef py_integration_error_type();
PyRef py_series_error_type();
PyRef py_limit_error_type();
PyRef py_matrix_error_type();
PyRef py_eigen_error_type();
PyRef py_linear_algebra_error_type();
PyRef py_modular_error_type();
PyRef py_ode_error_type();
PyRef py_dae_error_type();
PyRef py_jit_error_type();
PyRef py_solver_error_type();
PyRef py_homotopy_error_type();
PyRef py_cuda_error_type();
PyRef py_io_error_type();
PyRef py_parse_error_type();
PyRef py_transform_error_type();
PyRef py_asymptotic_error_type();
PyRef py_fps_error_type();
PyRef py_factor_error_type();
PyRef py_resultant_error_type();
PyRef py_sparse_interp_error_type();
PyRef py_sparse_gcd_error_type();
PyRef py_real_root_error_type();
PyRef py_lattice_error_type();
PyRef py_pslq_error_type();
PyRef py_cad_error_type();
PyRef py_validated_error_type();
PyRef py_sos_error_type();
PyRef py_sum_error_type();
PyRef py_product_error_type();
PyRef py_holonomic_error_type();
PyRef py_probability_error_type();
PyRef py_number_theory_error_type();
PyRef py_linear_recurrence_error_type();
PyRef py_rsolve_error_type();
PyRef py_diophantine_error_type();
PyRef py_param_groebner_error_type();
PyRef py_budget_exceeded_error_type();
}  // namespace talvoro::py
