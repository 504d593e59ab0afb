// The Python functions and classes of series, limits and asymptotics: `series` and `Series`,
// `puiseux_series` and `PuiseuxExpansion`, `limit` and `multilimit`, `asymptotic_expand`,
// `euler_maclaurin`, `coefficient_asymptotics` and `AsymptoticReport`, and the lazy formal
// power series `Fps`.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro {
struct AsymptoticReport;
}

namespace talvoro::py {

using bind::PyRef;

extern bind::Function py_series_def;
extern bind::Function py_limit_def;
extern bind::Function py_multilimit_def;
extern bind::Function py_asymptotic_expand_def;
extern bind::Function py_puiseux_series_def;
extern bind::Function py_euler_maclaurin_def;
extern bind::Function py_coefficient_asymptotics_def;

PyRef series_class();
PyRef puiseux_expansion_class();
PyRef asymptotic_report_class();
PyRef fps_class();
// A new AsymptoticReport object of the pool object `pool_obj` holding `report`.
PyRef new_asymptotic_report(bind::Borrowed pool_obj, AsymptoticReport report);

}  // namespace talvoro::py
