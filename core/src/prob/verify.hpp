// Verification of closed forms against quadrature.
//
// No closed form leaves the probability module unchecked: it is evaluated at up to three
// admissible parameter points (the family's sample rows, generic values for other symbols)
// and compared there with the quadrature, or on a discrete support the sum, of its own
// defining integral. A disagreement is withheld (E-PROB-005) with both numbers; a check that
// cannot confirm is withheld with its reason; an integral that diverges at every point makes
// the quantity not exist (E-PROB-006).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prob/dists.hpp"

namespace talvoro::prob {

struct CheckReport {
  std::uint32_t checks = 0;
  double worst_relative_difference = 0.0;
  std::uint32_t precision_bits = 192;
  bool fourier_matched = false;
};
using CheckResult = std::expected<CheckReport, ProbError>;

// κ_n in central moments: coefficient · Π μ_order^power.
struct CumulantTerm {
  std::int32_t coefficient = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> factors;  // (central-moment order, power)
};

// 0 to 3 points for the free symbols of the closed form, the second expression and the
// parameters (the variable and "∞" excluded), each satisfying the constraints of `dist` and
// the extra predicates.
std::vector<ParameterPoint> admissible_parameter_points(const ExprPool& pool, ExprId closed_form, ExprId second,
                                                        ExprId var, const Distribution& dist,
                                                        const Distribution* second_dist,
                                                        std::span<const ExprId> extra_predicates);
bool point_is_admissible(const ExprPool& pool, std::span<const ExprId> constraints, const ParameterPoint& point);

// |p − q| / max(|q|, 1) as a double.
double relative_difference(const BigFloat& p, const BigFloat& q);
// The f64 value in exponent form with 17 digits after the point: 2.50000000000000000e-1.
std::string prob_number_text(const BigFloat& v);
std::optional<ProbError> check_relative_agreement(const BigFloat& p, const BigFloat& q, std::string_view label);
// The relative difference, or the disagreement beyond max(1e-12·max(|Q|, 1), 16·(E + r)).
std::expected<double, ProbError> check_within_allowance(const Ball& closed_form, const BigFloat& quad_value,
                                                        const BigFloat& quad_error);
std::optional<ProbError> check_absolute_agreement(const BigFloat& p, const BigFloat& q, const BigFloat& bound,
                                                  std::string_view label);

CheckResult check_closed_form_at_points(const ExprPool& pool, const std::vector<ParameterPoint>& points,
                                        ExprId closed_form, ExprId integrand, ExprId var, const Distribution& dist,
                                        std::span<const ExprId> breakpoints);
CheckResult check_cumulant_at_points(const ExprPool& pool, ExprId closed_form, std::span<const CumulantTerm> terms,
                                     ExprId mean, ExprId var, const Distribution& dist);

// Nothing when quadrature confirms the closed form, else the check's error.
std::optional<ProbError> verify_closed_form(const ExprPool& pool, ExprId closed_form, ExprId integrand, ExprId var,
                                            const Distribution& dist, std::span<const ExprId> breakpoints = {});

// The error of a check that ended because a stop was parked, or the verdict itself.
inline std::optional<ProbError> stopped_or(std::optional<ProbError> e) {
  if (prob_stopped()) return ProbError::stopped();
  return e;
}

}  // namespace talvoro::prob
