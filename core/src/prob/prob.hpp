// The value-returning operations of the probability module.
//
// Every operation follows one road: empty the thread's side-condition register; build the
// closed form from the family's table; simplify it; check it against a 192-bit quadrature (or
// a sum) of its own defining integral at up to three admissible parameter points; return it
// with its derivation steps, the last of which ("prob_verified_against_quadrature") carries the
// distribution's undecided constraints; record the merged side conditions of the steps. A
// refused check records nothing. See dists.hpp for the distributions themselves and for the
// budget and register conventions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prob/dists.hpp"

namespace talvoro::prob {

// ---------------------------------------------------------------- distribution functions

// ½·(1 + erf(z/√2)).
ExprId standard_normal_cdf(const ExprPool& pool, ExprId z);
std::expected<ExprId, ProbError> cdf_closed_form(const ExprPool& pool, const Distribution& d, ExprId x);
ProbResult distribution_cdf(const ExprPool& pool, const Distribution& d, ExprId x);
std::expected<ExprId, ProbError> quantile_closed_form(const ExprPool& pool, const Distribution& d, ExprId p);
ProbResult distribution_quantile(const ExprPool& pool, const Distribution& d, ExprId p);

// ---------------------------------------------------------------- moments

ExprId mean_closed_form(const ExprPool& pool, const Distribution& d);
ExprId variance_closed_form(const ExprPool& pool, const Distribution& d);
// E[X^n] as built; nothing when a stop was parked while building it.
std::optional<ExprId> raw_moment_closed_form(const ExprPool& pool, const Distribution& d, std::uint32_t n);
std::optional<ExprId> central_moment(const ExprPool& pool, const Distribution& d, std::uint32_t r);
ProbResult distribution_mean(const ExprPool& pool, const Distribution& d);
ProbResult distribution_variance(const ExprPool& pool, const Distribution& d);
ProbResult distribution_moment(const ExprPool& pool, const Distribution& d, std::uint32_t n);
ProbResult distribution_skewness(const ExprPool& pool, const Distribution& d);
ProbResult distribution_excess_kurtosis(const ExprPool& pool, const Distribution& d);
ProbResult distribution_factorial_moment(const ExprPool& pool, const Distribution& d, std::uint32_t n);
ProbResult distribution_cumulant(const ExprPool& pool, const Distribution& d, std::uint32_t n);
// k − first, k − (first + 1), …, k − (end − 1).
IdList falling_factor_list(const ExprPool& pool, ExprId k, std::uint32_t first, std::uint32_t end);

// ---------------------------------------------------------------- generating functions

ProbResult distribution_mgf(const ExprPool& pool, const Distribution& d, ExprId t);
ProbResult distribution_cgf(const ExprPool& pool, const Distribution& d, ExprId t);
ProbResult distribution_pgf(const ExprPool& pool, const Distribution& d, ExprId z);
// The refusal of a probability generating function (and of a factorial moment) of a law that
// does not live on the non-negative integers.
std::string pgf_unsupported_text(DistributionKind kind);
ProbResult distribution_characteristic_function(const ExprPool& pool, const Distribution& d, ExprId t);

// ---------------------------------------------------------------- entropy and information

struct EntropyBase {
  bool has_base = false;
  ExprId factor = 0;  // Pow[log(base), −1]
  std::vector<SideCondition> base_conditions;
};
std::expected<EntropyBase, ProbError> entropy_base_factor(const ExprPool& pool, std::optional<ExprId> base);
ExprId scale_by_base(const ExprPool& pool, ExprId value, const EntropyBase& base);
std::expected<ExprId, ProbError> entropy_closed_form(const ExprPool& pool, const Distribution& d);
bool is_point_mass(const ExprPool& pool, const Distribution& d);
std::vector<SideCondition> entropy_hypotheses(const ExprPool& pool, const Distribution& d);
ProbResult distribution_entropy(const ExprPool& pool, const Distribution& d, std::optional<ExprId> base);

std::expected<ExprId, ProbError> kl_closed_form(const ExprPool& pool, const Distribution& p, const Distribution& q);
ProbResult kl_divergence(const ExprPool& pool, const Distribution& p, const Distribution& q,
                         std::optional<ExprId> base);
ProbResult cross_entropy(const ExprPool& pool, const Distribution& p, const Distribution& q,
                         std::optional<ExprId> base);
ProbResult mutual_information_core(const ExprPool& pool, const Distribution& x, const Distribution& y,
                                   std::optional<ExprId> base);

// ---------------------------------------------------------------- expectations

ProbResult expectation(const ExprPool& pool, ExprId f, ExprId x, const Distribution& d);

struct Variate {
  ExprId symbol = 0;
  Distribution dist;
};
struct AffineDecomposition {
  IdList coefficients;
  ExprId constant = 0;
};
std::expected<AffineDecomposition, ProbError> affine_decomposition(const ExprPool& pool, ExprId expr,
                                                                   std::span<const Variate> variates);
ProbResult expectation_affine(const ExprPool& pool, ExprId expr, std::span<const Variate> variates);
ProbResult variance_affine_independent(const ExprPool& pool, ExprId expr, std::span<const Variate> variates);

}  // namespace talvoro::prob
