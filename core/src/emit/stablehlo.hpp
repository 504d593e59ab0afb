// StableHLO export: one expression as the text of an MLIR module with a single function of
// scalar tensor<f64> arguments that computes its value.
//
// Numbers, sums, products, powers and the functions sin, cos, exp, log, abs, sqrt, tanh, tan,
// sinh and cosh are lowered; anything else (a symbol that is not an input, a piecewise
// expression, another function, a non-finite constant) makes the export fail, and a failure is
// the empty text. Every occurrence of a shared subexpression is emitted again.
//
// The walk polls cancellation, ticks the thread's budget and counts its text against the memory
// limits; a stop parks the check's error on the thread and gives the empty text. Expressions
// deeper than 2048 levels are refused the same way (the walk recurses once per level).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The module text. `inputs` become the function's arguments %arg0, %arg1, … in order (an input
// listed twice is referred to by its later position); any expression may be an input. A
// function name that is not an MLIR bare identifier ([A-Za-z_][A-Za-z0-9_$.]*) is written as a
// quoted symbol, escaped, so it cannot add text of its own to the module.
std::string to_stablehlo(ExprId expr, std::span<const ExprId> inputs, std::string_view fn_name, const ExprPool& pool);

// The decimal text StableHLO constants are written with: the shortest digits that read back as
// v, plain from 1e-4 to below 1e16 (and for 0), else with an exponent, always with a point
// ("2.0", "1.0e20", "1.5e-7").
std::string stablehlo_f64_text(double v);

}  // namespace talvoro
