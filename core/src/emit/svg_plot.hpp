// The graph of an expression in one variable as a self-contained SVG document: a white
// background and one polyline through the finite samples, scaled to fill the drawing area
// inside a margin (the greatest value at the top margin, lo at the left margin).
//
// Samples that cannot be evaluated or are not finite are left out (the line joins their
// neighbours); a plot without a finite sample says "no finite values". An empty interval
// (lo = hi) is drawn as if it had width 1. Sampling goes through eval_f64_memo with a fresh
// memo per sample; the loop ticks the thread's budget and polls cancellation, and a stop is
// returned in place of the document (inside a BudgetStopScope a wall-clock or cancellation stop
// throws BudgetStop, as in the evaluators: numeric/eval_common.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// n_pts of 0, 1 or 2 samples the two end points; the caller bounds n_pts (at most 10^7). The
// samples and the document are counted against the budget before they are made (Memory beyond
// max_bytes, AddressSpace, ResultTooLarge); every sample is a checkpoint.
std::expected<std::string, BudgetError> plot_svg(ExprId expr, ExprId var, double lo, double hi,
                                                     std::uint32_t width, std::uint32_t height, std::uint64_t n_pts,
                                                     std::uint32_t padding, const ExprPool& pool);

}  // namespace talvoro
