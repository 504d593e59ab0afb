// The Python probability functions: the nine distribution constructors, the class
// Distribution (reported under talvoro.experimental), the expectations, the information
// measures and prob_side_conditions, the per-thread channel of the hypotheses that the last
// probability call assumed.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

extern bind::Function py_normal_def;
extern bind::Function py_lognormal_def;
extern bind::Function py_uniform_def;
extern bind::Function py_exponential_def;
extern bind::Function py_gamma_dist_def;
extern bind::Function py_beta_dist_def;
extern bind::Function py_bernoulli_def;
extern bind::Function py_binomial_def;
extern bind::Function py_poisson_def;
extern bind::Function py_prob_side_conditions_def;
extern bind::Function py_expectation_def;
extern bind::Function py_expectation_affine_def;
extern bind::Function py_variance_affine_independent_def;
extern bind::Function py_kl_divergence_def;
extern bind::Function py_cross_entropy_def;
extern bind::Function py_mutual_information_independent_def;

// The class Distribution, created on first use; empty with the error pending when it cannot be.
bind::PyRef distribution_class();

}  // namespace talvoro::py
