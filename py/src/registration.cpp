// The registration order of the module: every function, class, exception class and constant,
// in the order in which populate_module adds them and `__all__` lists them.
//
// The order is part of the module's interface. Each numbered comment is one step; an area that
// is not part of the module yet leaves its step as a comment, and the work that brings the area
// adds its entries at that place, in the order the comment gives.
#include "arb_ball.hpp"
#include "assumptions.hpp"
#include "budget/memory.hpp"
#include "budget_functions.hpp"
#include "cad/cad_bindings.hpp"
#include "calculus.hpp"
#include "code/code_py.hpp"
#include "code/stabilizer_py.hpp"
#include "code_emission.hpp"
#include "compiled_functions.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "domain.hpp"
#include "exact_functions.hpp"
#include "ffield/finite_field_py.hpp"
#include "ffield/function_field_py.hpp"
#include "exceptions.hpp"
#include "groebner/diffalg_classes.hpp"
#include "groebner/groebner_classes.hpp"
#include "expr_functions.hpp"
#include "group/character_py.hpp"
#include "group/fpgroup_py.hpp"
#include "group/group_py.hpp"
#include "group/matgroup_py.hpp"
#include "handles.hpp"
#include "holonomic/bindings.hpp"
#include "integrate/integrate_functions.hpp"
#include "lattice/lattice_py.hpp"
#include "logic/logic_bindings.hpp"
#include "matrix_class.hpp"
#include "module.hpp"
#include "nfield/number_field_py.hpp"
#include "numeric_eval.hpp"
#include "ode/circuit_classes.hpp"
#include "ode/dae_functions.hpp"
#include "ode/ode_functions.hpp"
#include "ode/ode_numeric.hpp"
#include "ode/ode_records.hpp"
#include "poly_algebra.hpp"
#include "poly_classes.hpp"
#include "poly_functions.hpp"
#include "prob/prob_functions.hpp"
#include "series_functions.hpp"
#include "simplify_functions.hpp"
#include "solve/solve_bindings.hpp"
#include "sum/sum_bindings.hpp"
#include "theta.hpp"
#include "transform/transform_functions.hpp"
#include "validated.hpp"
#include "vector_classes.hpp"

namespace talvoro::py {

namespace {

using Kind = RegistrationStep::Kind;

bool install_memory_accounting(Borrowed) {
  install_gmp_accounting();
  install_allocation_reserve();
  return true;
}

constexpr RegistrationStep function(bind::Function& f) { return {.kind = Kind::Function, .function = &f}; }
constexpr RegistrationStep class_(const char* name, PyRef (*object)()) {
  return {.kind = Kind::Class, .name = name, .object = object};
}
constexpr RegistrationStep exception_class(PyRef (*object)()) { return {.kind = Kind::ExceptionClass, .object = object}; }
constexpr RegistrationStep registration(bool (*run)(Borrowed)) {
  return {.kind = Kind::Registration, .run = run};
}
constexpr RegistrationStep action(bool (*run)(Borrowed)) { return {.kind = Kind::Action, .run = run}; }
constexpr RegistrationStep bool_constant(const char* name, bool value) {
  return {.kind = Kind::BoolConstant, .name = name, .value = value ? 1u : 0u};
}
constexpr RegistrationStep int_constant(const char* name, std::uint32_t value) {
  return {.kind = Kind::IntConstant, .name = name, .value = value};
}

constexpr RegistrationStep kOrder[] = {
    // 1. action: install the GMP memory accounting; whether it took is not examined
    action(install_memory_accounting),
    // 2. registration: register_group (permutation groups)
    registration(register_group),
    // 3. functions: _decimal_to_int (argument conversion), version
    function(py_decimal_to_int_def),
    function(py_version_def),
    // 4. registration: register_character (characters)
    registration(register_character),
    // 5. registration: register_coding (linear codes)
    registration(register_coding),
    // 6. registration: register_ffield (finite fields)
    registration(register_ffield),
    // 7. registration: register_fpgroup (finitely presented groups)
    registration(register_fpgroup),
    // 8. registration: register_lattice (lattices)
    registration(register_lattice),
    // 9. registration: register_matgroup (matrix groups)
    registration(register_matgroup),
    // 10. functions: _derived_result_context_simplify, simplify, simplify_egraph, simplify_egraph_with
    function(py_derived_result_context_simplify_def),
    function(py_simplify_def),
    function(py_simplify_egraph_def),
    function(py_simplify_egraph_with_def),
    // 11. class: EgraphConfig
    class_("EgraphConfig", egraph_config_class),
    // 12. functions: simplify_with, simplify_expanded, simplify_trig, simplify_trig_normal_form,
    //     simplify_log_exp, evaluate, diff, diff_forward, integrate, integrate_definite
    function(py_simplify_with_def),
    function(py_simplify_expanded_def),
    function(py_simplify_trig_def),
    function(py_simplify_trig_normal_form_def),
    function(py_simplify_log_exp_def),
    function(py_evaluate_def),
    function(py_diff_def),
    function(py_diff_forward_def),
    function(py_integrate_def),
    function(py_integrate_definite_def),
    // 13. class: ParallelRischResult
    class_("ParallelRischResult", parallel_risch_result_class),
    // 14. functions: integrate_parallel_risch, apart, residue, series, limit, sum_indefinite,
    //     sum_definite, product_indefinite, product_definite, solve_linear_recurrence_homogeneous,
    //     rsolve, verify_wz_pair
    function(py_integrate_parallel_risch_def),
    function(py_apart_def),
    function(py_residue_def),
    function(py_series_def),
    function(py_limit_def),
    function(py_sum_indefinite_def),
    function(py_sum_definite_def),
    function(py_product_indefinite_def),
    function(py_product_definite_def),
    function(py_solve_linear_recurrence_homogeneous_def),
    function(py_rsolve_def),
    function(py_verify_wz_pair_def),
    // 15. classes: AsymptoticReport, PuiseuxExpansion, Coordinates, Quaternion
    class_("AsymptoticReport", asymptotic_report_class),
    class_("PuiseuxExpansion", puiseux_expansion_class),
    class_("Coordinates", coordinates_class),
    class_("Quaternion", quaternion_class),
    // 16. exception classes: VectorError, QuaternionError
    exception_class(py_vector_error_type),
    exception_class(py_quaternion_error_type),
    // 17. functions: gradient, divergence, curl, laplacian, vector_laplacian, dot, cross, norm
    function(py_gradient_def),
    function(py_divergence_def),
    function(py_curl_def),
    function(py_laplacian_def),
    function(py_vector_laplacian_def),
    function(py_dot_def),
    function(py_cross_def),
    function(py_norm_def),
    // 18. registration: register_funcfield (function fields)
    registration(register_funcfield),
    // 19. registration: register_stabilizer (stabilizer codes)
    registration(register_stabilizer),
    // 20. registration: register_numfield (number fields)
    registration(register_numfield),
    // 21. registration: register_theta (theta and modular functions)
    registration(register_theta),
    // 22. functions: euler_maclaurin, coefficient_asymptotics
    function(py_euler_maclaurin_def),
    function(py_coefficient_asymptotics_def),
    // 23. class: ZeilbergerCertificate
    class_("ZeilbergerCertificate", zeilberger_certificate_class),
    // 24. function: zeilberger
    function(py_zeilberger_def),
    // 25. classes: QZeilbergerCertificate, QRootOfUnitySpecialization
    class_("QZeilbergerCertificate", q_zeilberger_certificate_class),
    class_("QRootOfUnitySpecialization", q_root_of_unity_specialization_class),
    // 26. functions: q_zeilberger, cyclotomic_polynomial
    function(py_q_zeilberger_def),
    function(py_cyclotomic_polynomial_def),
    // 27. class: Telescoping2dCertificate
    class_("Telescoping2dCertificate", telescoping2d_certificate_class),
    // 28. function: telescope2d
    function(py_telescope2d_def),
    // 29. class: TelescopingMdCertificate
    class_("TelescopingMdCertificate", telescoping_md_certificate_class),
    // 30. function: telescope_md
    function(py_telescope_md_def),
    // 31. classes: ModularRecurrence, ModularEvaluation
    class_("ModularRecurrence", modular_recurrence_class),
    class_("ModularEvaluation", modular_evaluation_class),
    // 32. function: binomial_mod
    function(py_binomial_mod_def),
    // 33. class: RecurrenceAsymptotics
    class_("RecurrenceAsymptotics", recurrence_asymptotics_class),
    // 34. functions: asymptotics_from_recurrence, match_pattern, make_rule, subs, sin, cos, exp, log,
    //     sqrt, conjugate, re, im, arg, tan, sinh, cosh, tanh, asin, acos, atan, asinh, acosh, atanh,
    //     erf, erfc, exp_integral_ei, log_integral, sin_integral, cos_integral, sinh_integral,
    //     cosh_integral, abs, sign, floor, ceil, round, gamma, lambert_w, digamma, bessel_j0,
    //     bessel_j1, trigamma, fresnels, fresnelc, dilog, heaviside, dirac_delta, dsolve,
    //     dsolve_system, laplace_transform, inverse_laplace_transform, fourier_transform,
    //     inverse_fourier_transform, z_transform, inverse_z_transform, transform_side_conditions,
    //     apart_side_conditions, multilimit, asymptotic_expand, puiseux_series, Normal, LogNormal,
    //     Uniform, Exponential, Gamma, Beta, Bernoulli, Binomial, Poisson, prob_side_conditions,
    //     expectation, expectation_affine, variance_affine_independent
    function(py_asymptotics_from_recurrence_def),
    function(py_match_pattern_def),
    function(py_make_rule_def),
    function(py_subs_def),
    function(py_sin_def),
    function(py_cos_def),
    function(py_exp_def),
    function(py_log_def),
    function(py_sqrt_def),
    function(py_conjugate_def),
    function(py_re_def),
    function(py_im_def),
    function(py_arg_def),
    function(py_tan_def),
    function(py_sinh_def),
    function(py_cosh_def),
    function(py_tanh_def),
    function(py_asin_def),
    function(py_acos_def),
    function(py_atan_def),
    function(py_asinh_def),
    function(py_acosh_def),
    function(py_atanh_def),
    function(py_erf_def),
    function(py_erfc_def),
    function(py_exp_integral_ei_def),
    function(py_log_integral_def),
    function(py_sin_integral_def),
    function(py_cos_integral_def),
    function(py_sinh_integral_def),
    function(py_cosh_integral_def),
    function(py_abs_def),
    function(py_sign_def),
    function(py_floor_def),
    function(py_ceil_def),
    function(py_round_def),
    function(py_gamma_def),
    function(py_lambert_w_def),
    function(py_digamma_def),
    function(py_bessel_j0_def),
    function(py_bessel_j1_def),
    function(py_trigamma_def),
    function(py_fresnels_def),
    function(py_fresnelc_def),
    function(py_dilog_def),
    function(py_heaviside_def),
    function(py_dirac_delta_def),
    function(py_dsolve_def),
    function(py_dsolve_system_def),
    function(py_laplace_transform_def),
    function(py_inverse_laplace_transform_def),
    function(py_fourier_transform_def),
    function(py_inverse_fourier_transform_def),
    function(py_z_transform_def),
    function(py_inverse_z_transform_def),
    function(py_transform_side_conditions_def),
    function(py_apart_side_conditions_def),
    function(py_multilimit_def),
    function(py_asymptotic_expand_def),
    function(py_puiseux_series_def),
    function(py_normal_def),
    function(py_lognormal_def),
    function(py_uniform_def),
    function(py_exponential_def),
    function(py_gamma_dist_def),
    function(py_beta_dist_def),
    function(py_bernoulli_def),
    function(py_binomial_def),
    function(py_poisson_def),
    function(py_prob_side_conditions_def),
    function(py_expectation_def),
    function(py_expectation_affine_def),
    function(py_variance_affine_independent_def),
    // 35. class: Distribution
    class_("Distribution", distribution_class),
    // 36. functions: kl_divergence, cross_entropy, mutual_information_independent, series_solve
    function(py_kl_divergence_def),
    function(py_cross_entropy_def),
    function(py_mutual_information_independent_def),
    function(py_series_solve_def),
    // 37. class: Fps
    class_("Fps", fps_class),
    // 38. functions: atan2, min, max, elliptic_k, elliptic_e, elliptic_f, elliptic_pi
    function(py_atan2_def),
    function(py_min_def),
    function(py_max_def),
    function(py_elliptic_k_def),
    function(py_elliptic_e_def),
    function(py_elliptic_f_def),
    function(py_elliptic_pi_def),
    // 39. classes: Domain, ExprPool, Expr, EvaluationResult, Assumptions, DerivedResult, Series,
    //     UniPoly, MultiPoly, UniPolyFactorization, MultiPolyFactorization, UniPolyFactorModP,
    //     RationalFunction, RewriteRule
    class_("Domain", domain_class),
    class_("ExprPool", expr_pool_class),
    class_("Expr", expr_class),
    class_("EvaluationResult", evaluation_result_class),
    class_("Assumptions", assumptions_class),
    class_("DerivedResult", derived_result_class),
    class_("Series", series_class),
    class_("UniPoly", uni_poly_class),
    class_("MultiPoly", multi_poly_class),
    class_("UniPolyFactorization", uni_poly_factorization_class),
    class_("MultiPolyFactorization", multi_poly_factorization_class),
    class_("UniPolyFactorModP", uni_poly_factor_mod_p_class),
    class_("RationalFunction", rational_function_class),
    class_("RewriteRule", rewrite_rule_class),
    // 40. functions: grad, jacobian
    function(py_grad_def),
    function(py_jacobian_def),
    // 41. class: Matrix
    class_("Matrix", matrix_class),
    // 42. functions: matrix_exp_side_conditions, matrix_inverse_side_conditions
    function(py_matrix_exp_side_conditions_def),
    function(py_matrix_inverse_side_conditions_def),
    // 43. class: ODE
    class_("ODE", ode_class),
    // 44. function: lower_to_first_order
    function(py_lower_to_first_order_def),
    // 45. class: OdeTrajectory
    class_("OdeTrajectory", ode_trajectory_class),
    // 46. functions: ode_integrate_rk4, ode_integrate_rk45
    function(py_ode_integrate_rk4_def),
    function(py_ode_integrate_rk45_def),
    // 47. class: DAE
    class_("DAE", dae_class),
    // 48. function: pantelides
    function(py_pantelides_def),
    // 49. classes: Port, Component, AcausalSystem
    class_("Port", port_class),
    class_("Component", component_class),
    class_("AcausalSystem", acausal_system_class),
    // 50. functions: resistor, capacitor, voltage_source
    function(py_resistor_def),
    function(py_capacitor_def),
    function(py_voltage_source_def),
    // 51. class: SensitivitySystem
    class_("SensitivitySystem", sensitivity_system_class),
    // 52. functions: sensitivity_system, adjoint_system
    function(py_sensitivity_system_def),
    function(py_adjoint_system_def),
    // 53. classes: Event, HybridODE
    class_("Event", event_class),
    class_("HybridODE", hybrid_ode_class),
    // 54. functions: compile_expr, eval_expr, jit_is_available, _build_features
    function(py_compile_expr_def),
    function(py_eval_expr_def),
    function(py_jit_is_available_def),
    function(py_build_features_def),
    // 55. classes: CompiledFn, CompileCache, ArbBall
    class_("CompiledFn", compiled_fn_class),
    class_("CompileCache", compile_cache_class),
    class_("ArbBall", arb_ball_class),
    // 56. functions: interval_eval, simplify_par, simplify_redex, simplify_auto, simplify_strategy,
    //     horner, emit_c, emit_c_expr, emit_c_vec, collect_like_terms, simplify_pauli,
    //     simplify_clifford_orthogonal, poly_normal, cancel, together
    function(py_interval_eval_def),
    function(py_simplify_par_def),
    function(py_simplify_redex_def),
    function(py_simplify_auto_def),
    function(py_simplify_strategy_def),
    function(py_horner_def),
    function(py_emit_c_def),
    function(py_emit_c_expr_def),
    function(py_emit_c_vec_def),
    function(py_collect_like_terms_def),
    function(py_simplify_pauli_def),
    function(py_simplify_clifford_orthogonal_def),
    function(py_poly_normal_def),
    function(py_cancel_def),
    function(py_together_def),
    // 57. class: PrimitiveRegistry
    class_("PrimitiveRegistry", primitive_registry_class),
    // 58. functions: piecewise, satisfiable, And, Or, Not, Forall, Exists, decide, cad_project
    function(py_piecewise_def),
    function(py_satisfiable_def),
    function(py_and_def),
    function(py_or_def),
    function(py_not_def),
    function(py_forall_def),
    function(py_exists_def),
    function(py_decide_def),
    function(py_cad_project_def),
    // 59. classes: Enclosure, BoundsSupport
    class_("Enclosure", enclosure_class),
    class_("BoundsSupport", bounds_support_class),
    // 60. functions: bounds_supported, bound_on_box, verified_integral, verified_no_roots, verified_sign
    function(py_bounds_supported_def),
    function(py_bound_on_box_def),
    function(py_verified_integral_def),
    function(py_verified_no_roots_def),
    function(py_verified_sign_def),
    // 61. class: PositivityCertificate
    class_("PositivityCertificate", positivity_certificate_class),
    // 62. functions: sos_decompose, prove_nonneg, cad_lift, routh_hurwitz, to_lean, to_smtlib, to_stablehlo
    function(py_sos_decompose_def),
    function(py_prove_nonneg_def),
    function(py_cad_lift_def),
    function(py_routh_hurwitz_def),
    function(py_to_lean_def),
    function(py_to_smtlib_def),
    function(py_to_stablehlo_def),
    // 63. classes: GbPoly, GroebnerBasis, ParametricGbPoly, ParametricGroebnerBasis,
    //     RosenfeldGroebnerResult, ParametricRosenfeldGroebnerResult, DaeIndexReduction,
    //     PrimaryComponent, RegularChain, CertifiedSolution, DiophantineSolution
    class_("GbPoly", gb_poly_class),
    class_("GroebnerBasis", groebner_basis_class),
    class_("ParametricGbPoly", parametric_gb_poly_class),
    class_("ParametricGroebnerBasis", parametric_groebner_basis_class),
    class_("RosenfeldGroebnerResult", rosenfeld_groebner_result_class),
    class_("ParametricRosenfeldGroebnerResult", parametric_rosenfeld_groebner_result_class),
    class_("DaeIndexReduction", dae_index_reduction_class),
    class_("PrimaryComponent", primary_component_class),
    class_("RegularChain", regular_chain_class),
    class_("CertifiedSolution", certified_solution_class),
    class_("DiophantineSolution", diophantine_solution_class),
    // 64. functions: solve_numerical, diophantine, solve, solve_side_conditions, triangularize,
    //     primary_decomposition, radical, rosenfeld_groebner, dae_index_reduce, expr_to_gbpoly,
    //     resultant, subresultant_prs, sparse_interp_univariate, sparse_interp, gcd_sparse
    function(py_solve_numerical_def),
    function(py_diophantine_def),
    function(py_solve_def),
    function(py_solve_side_conditions_def),
    function(py_triangularize_def),
    function(py_primary_decomposition_def),
    function(py_radical_def),
    function(py_rosenfeld_groebner_def),
    function(py_dae_index_reduce_def),
    function(py_expr_to_gbpoly_def),
    function(py_resultant_def),
    function(py_subresultant_prs_def),
    function(py_sparse_interp_univariate_def),
    function(py_sparse_interp_def),
    function(py_gcd_sparse_def),
    // 65. class: RootInterval
    class_("RootInterval", root_interval_class),
    // 66. functions: real_roots, refine_root, factor_univariate_mod_p, lat_lll_reduce_rows, guess_relation
    function(py_real_roots_def),
    function(py_refine_root_def),
    function(py_factor_univariate_mod_p_def),
    function(py_lat_lll_reduce_rows_def),
    function(py_guess_relation_def),
    // 67. class: MultiPolyFp
    class_("MultiPolyFp", multi_poly_fp_class),
    // 68. functions: modular_reduce, modular_lift_crt, modular_rational_reconstruction,
    //     modular_mignotte_bound, modular_select_lucky_prime
    function(py_modular_reduce_def),
    function(py_modular_lift_crt_def),
    function(py_modular_rational_reconstruction_def),
    function(py_modular_mignotte_bound_def),
    function(py_modular_select_lucky_prime_def),
    // 69. class: DirichletChi
    class_("DirichletChi", dirichlet_chi_class),
    // 70. functions: nt_isprime, nt_factorint, nt_nextprime, nt_totient, nt_jacobi, nt_nthroot_mod,
    //     nt_discrete_log, plot_svg, plot_dot
    function(py_nt_isprime_def),
    function(py_nt_factorint_def),
    function(py_nt_nextprime_def),
    function(py_nt_totient_def),
    function(py_nt_jacobi_def),
    function(py_nt_nthroot_mod_def),
    function(py_nt_discrete_log_def),
    function(py_plot_svg_def),
    function(py_plot_dot_def),
    // 71. exception classes
    exception_class(py_talvoro_error_type),
    exception_class(py_conversion_error_type),
    exception_class(py_domain_error_type),
    exception_class(py_diff_error_type),
    exception_class(py_pool_error_type),
    exception_class(py_assumption_error_type),
    exception_class(py_depth_limit_error_type),
    exception_class(py_integration_error_type),
    exception_class(py_series_error_type),
    exception_class(py_limit_error_type),
    exception_class(py_matrix_error_type),
    exception_class(py_eigen_error_type),
    exception_class(py_linear_algebra_error_type),
    exception_class(py_modular_error_type),
    exception_class(py_ode_error_type),
    exception_class(py_dae_error_type),
    exception_class(py_jit_error_type),
    exception_class(py_solver_error_type),
    exception_class(py_homotopy_error_type),
    exception_class(py_cuda_error_type),
    exception_class(py_io_error_type),
    exception_class(py_parse_error_type),
    exception_class(py_transform_error_type),
    exception_class(py_asymptotic_error_type),
    exception_class(py_fps_error_type),
    exception_class(py_factor_error_type),
    exception_class(py_resultant_error_type),
    exception_class(py_sparse_interp_error_type),
    exception_class(py_sparse_gcd_error_type),
    exception_class(py_real_root_error_type),
    exception_class(py_lattice_error_type),
    exception_class(py_pslq_error_type),
    exception_class(py_cad_error_type),
    exception_class(py_validated_error_type),
    exception_class(py_sos_error_type),
    exception_class(py_sum_error_type),
    exception_class(py_product_error_type),
    exception_class(py_holonomic_error_type),
    exception_class(py_probability_error_type),
    exception_class(py_number_theory_error_type),
    exception_class(py_linear_recurrence_error_type),
    exception_class(py_rsolve_error_type),
    exception_class(py_diophantine_error_type),
    exception_class(py_param_groebner_error_type),
    exception_class(py_budget_exceeded_error_type),
    exception_class(py_fatal_assertion_error_type),
    // 72. functions: push_assumptions, pop_assumptions, push_budget, _note_context_push,
    //     _note_context_pop, pop_budget, is_budget_active, budget_seed, budget_bytes_used,
    //     gmp_live_bytes, request_cancel, clear_cancel, is_cancelled
    function(py_push_assumptions_def),
    function(py_pop_assumptions_def),
    function(py_push_budget_def),
    function(py_note_context_push_def),
    function(py_note_context_pop_def),
    function(py_pop_budget_def),
    function(py_is_budget_active_def),
    function(py_budget_seed_def),
    function(py_budget_bytes_used_def),
    function(py_gmp_live_bytes_def),
    function(py_request_cancel_def),
    function(py_clear_cancel_def),
    function(py_is_cancelled_def),
    // 73. constants
    bool_constant("HAS_EGRAPH", TALVORO_HAS_EGRAPH != 0),  // the e-graph simplifier is in the module
    bool_constant("GMP_SHARED_WITH_FLINT", true),
    int_constant("RESULT_SCHEMA_VERSION", kResultSchemaVersion),
    int_constant("STEPS_SCHEMA_VERSION", kStepsSchemaVersion),
};

}  // namespace

std::span<const RegistrationStep> registration_order() { return kOrder; }

}  // namespace talvoro::py
