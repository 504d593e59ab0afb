// The module functions of integer number theory, modular methods, integer relations, LLL rows
// and factorisation modulo a prime, the result class UniPolyFactorModP and the class DirichletChi.
//
// Integers of any size cross as Python ints or decimal text and come back as decimal str
// where they may exceed a word. The calls whose work grows without bound (primality proofs,
// factorisation, discrete logarithms, the square-free test of a DirichletChi conductor) release
// the interpreter lock and stop on the budget or on cancellation (requested from another thread).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

// The class UniPolyFactorModP: unit, modulus and factor_list() of a factorisation over F_p.
bind::PyRef uni_poly_factor_mod_p_class();
// The class DirichletChi: the quadratic character (· | q) for an odd square-free q ≥ 3.
bind::PyRef dirichlet_chi_class();

extern bind::Function py_factor_univariate_mod_p_def;
extern bind::Function py_lat_lll_reduce_rows_def;
extern bind::Function py_guess_relation_def;
extern bind::Function py_modular_reduce_def;
extern bind::Function py_modular_lift_crt_def;
extern bind::Function py_modular_mignotte_bound_def;
extern bind::Function py_modular_rational_reconstruction_def;
extern bind::Function py_modular_select_lucky_prime_def;
extern bind::Function py_nt_isprime_def;
extern bind::Function py_nt_factorint_def;
extern bind::Function py_nt_nextprime_def;
extern bind::Function py_nt_totient_def;
extern bind::Function py_nt_jacobi_def;
extern bind::Function py_nt_nthroot_mod_def;
extern bind::Function py_nt_discrete_log_def;

}  // namespace talvoro::py
