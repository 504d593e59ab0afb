// The boundary hypothesis of a multi-sum creative-telescoping certificate over a box of integer
// constants: summing Σ_i a_i(n)·F(n+i, x) = Σ_t Δ_t(c_t·F) over lo_t <= x_t <= hi_t gives a
// recurrence for S(n) only when F is defined at every point of the box and its far faces and
// each G_t = c_t·F vanishes on the faces x_t = lo_t and x_t = hi_t + 1. The analysis is exact and
// conservative: Vanishes only when every face was shown identically zero, otherwise Undecided
// with the first obstacle; it never claims a non-zero boundary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint64_t kBoundaryMaxScanPoints = 200000;  // BOUNDARY_MAX_SCAN_POINTS

struct TelBoundaryVanishes {};
struct TelBoundaryNonzero {
  std::int64_t at;
};
struct TelBoundaryUndecided {
  std::string reason;
};
using TelBoundaryVerdict = std::variant<TelBoundaryVanishes, TelBoundaryNonzero, TelBoundaryUndecided>;

// "vanishes", "nonzero" or "unknown".
std::string_view tel_boundary_status_text(const TelBoundaryVerdict& v);

// Never fails: every obstacle is Undecided with its reason. The point scan polls cancellation
// and the budget; a stop parks the budget error on the thread and is Undecided.
TelBoundaryVerdict boundary_status_md(std::span<const ExprId> certs, ExprId summand, ExprId n,
                                      std::span<const ExprId> indices,
                                      std::span<const std::pair<ExprId, ExprId>> limits, const ExprPool& pool);
TelBoundaryVerdict boundary_status_2d(std::pair<ExprId, ExprId> certs, ExprId summand, ExprId n, ExprId j, ExprId k,
                                      ExprId j_lo, ExprId j_hi, ExprId k_lo, ExprId k_hi, const ExprPool& pool);
// A limit as an integer constant, or the reason it is not one.
std::variant<BigInt, std::string> boundary_limit_value(ExprId limit, ExprId n, std::span<const ExprId> indices,
                                                      const ExprPool& pool);

std::string boundary_reason_md(const TelBoundaryVerdict& v, std::span<const std::string> descriptions, std::size_t m);
std::string boundary_reason_2d(const TelBoundaryVerdict& v, const std::string& jr, const std::string& kr);

}  // namespace talvoro
