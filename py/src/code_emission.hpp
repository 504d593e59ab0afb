// Expressions in other notations from Python: `horner` (an Expr in Horner form), the C writers
// `emit_c`, `emit_c_expr` and `emit_c_vec`, the Graphviz picture `plot_dot` and the SVG plot
// `plot_svg`. Each checks its arguments, the pool and the depth, and calls the writer with the
// interpreter lock held. Writer errors are plain ValueErrors with the writer's text.
#pragma once

#include "bind/function.hpp"

namespace talvoro::py {

extern bind::Function py_horner_def;
extern bind::Function py_emit_c_def;
extern bind::Function py_emit_c_expr_def;
extern bind::Function py_emit_c_vec_def;
extern bind::Function py_plot_svg_def;
extern bind::Function py_plot_dot_def;

}  // namespace talvoro::py
