/*
 * Samples an expression over an interval and draws the finite values as one SVG polyline. The work
 * takes two passes, because the vertical scale depends on the least and greatest sample: the first
 * evaluates and collects points, the second maps them to drawing coordinates and appends the text.
 * The memory check precedes both.
 */
#include "emit/svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "kernel/pool.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/eval_f64.hpp"

namespace talvoro {

namespace {

// printf's fixed notation with two digits: the exact binary value rounded to nearest, ties to even.
void append_fixed2(std::string& out, double v) {
  // Room for any finite double: the largest has 309 integer digits, plus sign, point, two decimals
  // and the terminator.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::expected<std::string, BudgetError> plot_svg(ExprId expr, ExprId var, double lo, double hi,
                                                 std::uint32_t width, std::uint32_t height, std::uint64_t n_pts,
                                                 std::uint32_t padding, const ExprPool& pool) {
  // At least two samples, which also keeps the divisor n - 1 below from being zero.
  const std::uint64_t n = n_pts >= 3 ? n_pts : 2;
  // Two samples of 8 bytes and the text of a point, "x.xx,y.yy ", whose integer parts have at
  // most the digits of the larger side (coordinates stay within the drawing).
  const std::uint64_t digits = fmt::formatted_size("{}", std::max(width, height));
  // For an 800 by 600 drawing digits is 3, so each sample counts 16 + 2 * 6 + 2 = 30 bytes.
  if (auto room = check_allocation(n * (16 + 2 * (digits + 3) + 2)); !room) return std::unexpected(room.error());
  std::vector<double> xs;
  std::vector<double> ys;
  xs.reserve(n);
  ys.reserve(n);
  F64Bindings bindings;
  bindings[var] = 0.0;
  detail::WalkCheckpoint checkpoint;
  for (std::uint64_t j = 0; j < n; ++j) {
    if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
    const double x = (static_cast<double>(j) * (hi - lo)) / static_cast<double>(n - 1) + lo;
    bindings[var] = x;
    // Memoised values belong to one x, so they must not carry over to the next sample.
    F64Memo memo;
    auto y = eval_f64_memo(expr, bindings, pool, memo);
    if (!y) return std::unexpected(y.error());
    // Two layers: the outer error was a stop and has been returned, while an empty inner value
    // only means that this sample has no value.
    if (*y && std::isfinite(**y)) {
      xs.push_back(x);
      ys.push_back(**y);
    }
  }
  std::string out = fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                                "viewBox=\"0 0 {0} {1}\">\n  <rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                                width, height);
  if (xs.empty()) {
    out += fmt::format("  <text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#888888\" text-anchor=\"middle\">no finite "
                       "values</text>\n</svg>",
                       width / 2, height / 2);
    return out;
  }
  double y_min = ys[0];
  double y_max = ys[0];
  for (const double y : ys) {
    if (y < y_min) y_min = y;
    if (y > y_max) y_max = y;
  }
  double y_range = y_max - y_min;
  // A flat graph would divide by almost zero; with range 1 it is drawn along the top margin.
  if (std::fabs(y_max - y_min) < 1e-14) y_range = 1.0;
  const double pad = static_cast<double>(padding);
  const double plot_w = static_cast<double>(width) - 2.0 * pad;
  const double plot_h = static_cast<double>(height) - 2.0 * pad;
  // An empty interval would divide zero by zero at every point.
  const double x_range = hi - lo == 0.0 ? 1.0 : hi - lo;
  out += "  <polyline points=\"";
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (k > 0) out += ' ';
    append_fixed2(out, pad + (xs[k] - lo) / x_range * plot_w);
    out += ',';
    // SVG's y axis points down, hence the subtraction from y_max. With height 100 and padding 10,
    // the greatest value lands at 10 and the least at 90.
    append_fixed2(out, pad + (y_max - ys[k]) / y_range * plot_h);
  }
  out += "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
         "stroke-linecap=\"round\"/>\n</svg>";
  return out;
}

}  // namespace talvoro
