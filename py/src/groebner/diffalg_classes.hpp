// The Python results of differential elimination and index reduction (RosenfeldGroebnerResult,
// ParametricRosenfeldGroebnerResult, DaeIndexReduction) and the functions rosenfeld_groebner and
// dae_index_reduce.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

bind::PyRef rosenfeld_groebner_result_class();
bind::PyRef parametric_rosenfeld_groebner_result_class();
bind::PyRef dae_index_reduction_class();
extern bind::Function py_rosenfeld_groebner_def;
extern bind::Function py_dae_index_reduce_def;

}  // namespace talvoro::py
