// The side conditions of a q-Zeilberger boundary verdict: the hypotheses that a certificate does
// not establish, as plain strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talvoro {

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
