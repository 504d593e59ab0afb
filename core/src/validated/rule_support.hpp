// The shared steps of the one-argument Taylor-model rules (internal to validated numerics).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ball/ball.hpp"
#include "validated/error.hpp"
#include "validated/taylor_model.hpp"

// Binds `var` to the value of an expected, or returns its error from the enclosing function.
#define TRY_ASSIGN(var, expr)                                        \
  auto var##_r = (expr);                                             \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

namespace talvoro::detail {

// Steps 1 to 3 of every rule: the argument check, the split at x0 and the ranges.
struct RulePrep {
  BigFloat x0;      // the expansion point, exact
  TaylorModel h;    // g - x0
  Ball R;           // the range of h over the box
  Ball X0;          // ball_from_float(x0, p)
  Ball X;           // the range of g: X0 + R
  std::size_t n;    // the order
  std::uint32_t p;  // the precision
};

std::expected<RulePrep, ValidatedError> rule_prep(const TaylorModel& g, std::string_view word);
// Composition with the coefficients a_0 .. a_n and the remainder bound, then the result check.
TmResult rule_finish(const RulePrep& r, std::span<const Ball> a, mpfr_srcptr bound, std::string_view word);

// upper(q * (M +/- 0)) with M the upper bound of |R|^(n+1): the Lagrange remainder bound of a
// derivative bound q.
BigFloat lagrange_bound(const RulePrep& r, const Ball& q);
// Ends of ball_finish.
BigFloat lower_of(const Ball& b);
BigFloat upper_of(const Ball& b);
bool positive_number(const BigFloat& v);  // not NaN and > 0

}  // namespace talvoro::detail
