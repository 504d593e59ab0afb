// The expression functions of the module: constructors of the named elementary and special
// functions, the elliptic integrals, atan2, min and max, the logic constructors And, Or, Not,
// Forall and Exists, piecewise, and subs.
//
// Every one takes Expr arguments (subs also numbers in its mapping), checks that they share one
// pool, interns the new node in that pool and returns a new Expr. The function constructors
// build the unevaluated application and nothing more. All run with the interpreter lock held,
// except the walk of subs, which releases it once the mapping is converted.
#pragma once

#include "bind/function.hpp"

namespace talvoro::py {

// One argument each (elliptic_k's is `m`, every other one's `expr`).
extern bind::Function py_sin_def;
extern bind::Function py_cos_def;
extern bind::Function py_exp_def;
extern bind::Function py_log_def;
extern bind::Function py_sqrt_def;
extern bind::Function py_conjugate_def;
extern bind::Function py_re_def;
extern bind::Function py_im_def;
extern bind::Function py_arg_def;
extern bind::Function py_tan_def;
extern bind::Function py_sinh_def;
extern bind::Function py_cosh_def;
extern bind::Function py_tanh_def;
extern bind::Function py_asin_def;
extern bind::Function py_acos_def;
extern bind::Function py_atan_def;
extern bind::Function py_asinh_def;
extern bind::Function py_acosh_def;
extern bind::Function py_atanh_def;
extern bind::Function py_erf_def;
extern bind::Function py_erfc_def;
extern bind::Function py_exp_integral_ei_def;
extern bind::Function py_log_integral_def;
extern bind::Function py_sin_integral_def;
extern bind::Function py_cos_integral_def;
extern bind::Function py_sinh_integral_def;
extern bind::Function py_cosh_integral_def;
extern bind::Function py_abs_def;
extern bind::Function py_sign_def;
extern bind::Function py_floor_def;
extern bind::Function py_ceil_def;
extern bind::Function py_round_def;
extern bind::Function py_gamma_def;
extern bind::Function py_lambert_w_def;
extern bind::Function py_digamma_def;
extern bind::Function py_bessel_j0_def;
extern bind::Function py_bessel_j1_def;
extern bind::Function py_trigamma_def;
extern bind::Function py_fresnels_def;
extern bind::Function py_fresnelc_def;
extern bind::Function py_dilog_def;
extern bind::Function py_heaviside_def;
extern bind::Function py_dirac_delta_def;
extern bind::Function py_elliptic_k_def;

extern bind::Function py_atan2_def;
extern bind::Function py_min_def;
extern bind::Function py_max_def;
extern bind::Function py_elliptic_e_def;
extern bind::Function py_elliptic_f_def;
extern bind::Function py_elliptic_pi_def;

extern bind::Function py_and_def;
extern bind::Function py_or_def;
extern bind::Function py_not_def;
extern bind::Function py_forall_def;
extern bind::Function py_exists_def;

extern bind::Function py_piecewise_def;
extern bind::Function py_subs_def;

}  // namespace talvoro::py
