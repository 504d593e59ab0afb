// The module functions of polynomial algebra: poly_normal, cancel, together, resultant,
// subresultant_prs, and the sparse interpolation and sparse gcd functions sparse_interp,
// sparse_interp_univariate and gcd_sparse.
#pragma once

#include "bind/function.hpp"

namespace talvoro::py {

extern bind::Function py_poly_normal_def;
extern bind::Function py_cancel_def;
extern bind::Function py_together_def;
extern bind::Function py_resultant_def;
extern bind::Function py_subresultant_prs_def;
extern bind::Function py_sparse_interp_univariate_def;
extern bind::Function py_sparse_interp_def;
extern bind::Function py_gcd_sparse_def;

}  // namespace talvoro::py
