#include "exceptions.hpp"

#include "bind/type.hpp"

namespace talvoro::py {

namespace {
PyRef value_error_class() { return PyRef::from_borrowed(PyExc_ValueError); }
}  // namespace

PyRef py_talvoro_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyTalvoroError", &value_error_class);
}

PyRef py_group_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyGroupError", &py_talvoro_error_type);
}

PyRef py_character_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyCharacterError", &py_talvoro_error_type);
}

PyRef py_coding_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyCodingError", &py_talvoro_error_type);
}

PyRef py_finite_field_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyFiniteFieldError", &py_talvoro_error_type);
}

PyRef py_fp_group_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyFpGroupError", &py_talvoro_error_type);
}

PyRef py_lattice_geometry_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyLatticeGeometryError", &py_lattice_error_type);
}

PyRef py_mat_group_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyMatGroupError", &py_talvoro_error_type);
}

PyRef py_vector_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyVectorError", &py_talvoro_error_type);
}

PyRef py_quaternion_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyQuaternionError", &py_talvoro_error_type);
}

PyRef py_function_field_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyFunctionFieldError", &py_talvoro_error_type);
}

PyRef py_stabilizer_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyStabilizerError", &py_talvoro_error_type);
}

PyRef py_number_field_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyNumberFieldError", &py_talvoro_error_type);
}

PyRef py_arithmetic_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyArithmeticError", &py_number_theory_error_type);
}

PyRef py_theta_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyThetaError", &py_talvoro_error_type);
}

PyRef py_conversion_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyConversionError", &py_talvoro_error_type);
}

PyRef py_domain_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyDomainError", &py_talvoro_error_type);
}

PyRef py_diff_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyDiffError", &py_talvoro_error_type);
}

PyRef py_pool_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyPoolError", &py_talvoro_error_type);
}

PyRef py_assumption_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyAssumptionError", &py_talvoro_error_type);
}

PyRef py_depth_limit_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyDepthLimitError", &py_talvoro_error_type);
}

PyRef py_integration_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyIntegrationError", &py_talvoro_error_type);
}

PyRef py_series_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySeriesError", &py_talvoro_error_type);
}

PyRef py_limit_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyLimitError", &py_talvoro_error_type);
}

PyRef py_matrix_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyMatrixError", &py_talvoro_error_type);
}

PyRef py_eigen_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyEigenError", &py_matrix_error_type);
}

PyRef py_linear_algebra_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyLinearAlgebraError", &py_matrix_error_type);
}

PyRef py_modular_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyModularError", &py_talvoro_error_type);
}

PyRef py_ode_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyOdeError", &py_talvoro_error_type);
}

PyRef py_dae_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyDaeError", &py_talvoro_error_type);
}

PyRef py_jit_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyJitError", &py_talvoro_error_type);
}

PyRef py_solver_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySolverError", &py_talvoro_error_type);
}

PyRef py_homotopy_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyHomotopyError", &py_talvoro_error_type);
}

PyRef py_cuda_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyCudaError", &py_talvoro_error_type);
}

PyRef py_io_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyIoError", &py_talvoro_error_type);
}

PyRef py_parse_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyParseError", &py_talvoro_error_type);
}

PyRef py_transform_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyTransformError", &py_talvoro_error_type);
}

PyRef py_asymptotic_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyAsymptoticError", &py_talvoro_error_type);
}

PyRef py_fps_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyFpsError", &py_talvoro_error_type);
}

PyRef py_factor_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyFactorError", &py_talvoro_error_type);
}

PyRef py_resultant_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyResultantError", &py_talvoro_error_type);
}

PyRef py_sparse_interp_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySparseInterpError", &py_talvoro_error_type);
}

PyRef py_sparse_gcd_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySparseGcdError", &py_talvoro_error_type);
}

PyRef py_real_root_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyRealRootError", &py_talvoro_error_type);
}

PyRef py_lattice_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyLatticeError", &py_talvoro_error_type);
}

PyRef py_pslq_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyPslqError", &py_talvoro_error_type);
}

PyRef py_cad_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyCadError", &py_talvoro_error_type);
}

PyRef py_validated_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyValidatedError", &py_talvoro_error_type);
}

PyRef py_sos_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySosError", &py_talvoro_error_type);
}

PyRef py_sum_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PySumError", &py_talvoro_error_type);
}

PyRef py_product_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyProductError", &py_talvoro_error_type);
}

PyRef py_holonomic_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyHolonomicError", &py_talvoro_error_type);
}

PyRef py_probability_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyProbabilityError", &py_talvoro_error_type);
}

PyRef py_number_theory_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyNumberTheoryError", &py_talvoro_error_type);
}

PyRef py_linear_recurrence_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyLinearRecurrenceError", &py_talvoro_error_type);
}

PyRef py_rsolve_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyRsolveError", &py_talvoro_error_type);
}

PyRef py_diophantine_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyDiophantineError", &py_talvoro_error_type);
}

PyRef py_param_groebner_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyParamGroebnerError", &py_talvoro_error_type);
}

PyRef py_budget_exceeded_error_type() {
  static bind::ExceptionCell cell;
  return cell.get("talvoro.PyBudgetExceededError", &py_talvoro_error_type);
}

}  // namespace talvoro::py
