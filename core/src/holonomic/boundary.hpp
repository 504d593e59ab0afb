// Boundary verdicts of creative-telescoping certificates.
//
// A Zeilberger certificate proves Σ_i a_i(n)·F(n+i, k) = G(n, k+1) − G(n, k), G = R·F, as an
// identity in k. Summed over k = k_lo(n) .. k_hi(n), with corrections for limits that move with
// n, it gives Σ_i a_i(n)·S(n+i) = b(n). decide_boundary decides, without raising, whether b
// vanishes (the homogeneous recurrence holds for the sum), is an explicit non-zero closed form
// (the inhomogeneous one holds), or is unknown; it also reports from which n the verdict is
// claimed and the interior points where the telescoping breaks.
//
// The q-Zeilberger verdict has its side conditions here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "holonomic/zeilberger.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct BoundaryVanishes {
  friend bool operator==(const BoundaryVanishes&, const BoundaryVanishes&) = default;
};
struct BoundaryNonzero {
  std::int64_t witness_n = 0;  // b(witness_n) != 0 in exact arithmetic
  ExprId rhs = 0;              // b(n), simplified
  friend bool operator==(const BoundaryNonzero&, const BoundaryNonzero&) = default;
};
struct BoundaryUnknown {
  std::string reason;
  friend bool operator==(const BoundaryUnknown&, const BoundaryUnknown&) = default;
};
using BoundaryVerdict = std::variant<BoundaryVanishes, BoundaryNonzero, BoundaryUnknown>;

struct BoundaryDecision {
  // The first n of the claim. A decided verdict is claimed from the first n at which the boundary
  // difference was established (never below 1, where the closed forms of the boundary values are
  // read off); an undecided one reports the first n at which the range stops running backwards.
  std::optional<std::int64_t> valid_from;
  IdList certificate_poles;  // expressions in n
  BoundaryVerdict verdict;
  // The range runs backwards just below valid_from; false when valid_from lies above that point
  // because the boundary difference was established only from there on.
  bool backwards_below = true;
};

// The decision over the range (k_lo, k_hi); none means the limits were not supplied. A stop by
// the budget or by cancellation ends it Unknown with the error parked on the thread.
BoundaryDecision decide_boundary(const ExprPool& pool, const ZeilbergerCertificate& cert, ExprId term, ExprId n,
                                 ExprId k, const std::optional<std::pair<ExprId, ExprId>>& limits);
// (0, n).
std::pair<ExprId, ExprId> default_limits(const ExprPool& pool, ExprId n);
// "vanishes", "nonzero" or "unknown".
std::string_view boundary_verdict_text(const BoundaryVerdict& v) noexcept;
// The hypotheses of a verdict over the range text "k = lo..hi", in the order verdict,
// validity, poles.
std::vector<std::string> boundary_side_conditions(const ExprPool& pool, const BoundaryDecision& decision,
                                                  std::string_view range_text);

// The verdict on the sum over all integer k: Vanishes (the homogeneous recurrence holds for
// every n >= n_min at which the coefficients are defined; the support window, when known, as
// two texts in n) or Unknown (with the reason nothing follows).
struct QBoundaryVanishes {
  std::optional<std::pair<std::string, std::string>> window;
  std::int64_t n_min = 0;
};
struct QBoundaryUnknown {
  std::string reason;
};
using QBoundaryVerdict = std::variant<QBoundaryVanishes, QBoundaryUnknown>;

// Two strings for Unknown; two or three for Vanishes (the window string last).
std::vector<std::string> q_boundary_side_conditions(const QBoundaryVerdict& verdict);
inline std::vector<std::string> q_certificate_side_conditions(const QBoundaryVerdict& verdict) {
  return q_boundary_side_conditions(verdict);
}

}  // namespace talvoro
