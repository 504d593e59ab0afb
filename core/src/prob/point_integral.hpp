// Integration and summation at a parameter point: the value of a defining integral over the
// support of a distribution whose parameters are bound to 192-bit numbers.
//
// On a continuous support the integrand's constant parts are hoisted, a one-variable context
// is built and the double-exponential quadrature runs, split at kinks and hinted with the bulk
// of the density; on a discrete support the terms are summed directly (at most 2001 of them).
// The density's own domain at the point is checked first: it must integrate to 1 within 1e-10.
// Nothing here raises an error: every failure is an outcome that the checks count.
#pragma once

#include <deque>
#include <optional>
#include <span>

#include "kernel/expr.hpp"
#include "prob/dists.hpp"
#include "prob/quadrature.hpp"

namespace talvoro::prob {

// The domain of a density at one point, with the bulk of the density on infinite ranges.
struct DensityDomain {
  QuadDomain domain;
  std::optional<BulkHint> bulk;
};

PointEvalCtx build_point_eval_ctx(const ExprPool& pool, ExprId integrand, ExprId var, const ParameterPoint& point);

// Failure (none) when the support is discrete, the density cannot be probed or integrated, or
// its integral differs from 1 by more than 1e-10.
std::optional<DensityDomain> density_domain_at_point(const ExprPool& pool, ExprId density, ExprId var,
                                                     const Support& support, const ParameterPoint& point);

// The density domain a check uses at a point: nothing on a discrete support; false (the point is
// skipped) when a continuous support fails density_domain_at_point.
bool point_density_domain(const ExprPool& pool, ExprId density, ExprId var, const Support& support,
                          const ParameterPoint& point, std::optional<DensityDomain>& out);

// The breakpoints are 192-bit floats in ascending order without duplicates; a discrete support
// ignores `domain` (which may then be null).
QuadOutcome integrate_at_point(const ExprPool& pool, ExprId integrand, ExprId var, const Support& support,
                               const DensityDomain* domain, std::span<const BigFloat> breakpoints,
                               const ParameterPoint& point);

// The value of a converged quadrature of the integrand over the domain.
std::optional<BigFloat> integrate_over_domain(const ExprPool& pool, ExprId integrand, ExprId var,
                                              const QuadDomain& domain, const ParameterPoint& point);

// ∫ density from the lower end of the support to x (from −∞ on Real, from 0 on Positive; the
// lower-end expression evaluated at the point on an Interval).
QuadOutcome cdf_integral_at_point(const ExprPool& pool, ExprId density, ExprId var, SupportKind kind, ExprId lower_end,
                                  const BigFloat& x, const ParameterPoint& point);

// The density and, on an Interval support, its two ends: what a density domain depends on.
IdList support_roots(ExprId density, const Support& support);

// The same symbols bound to equal values (in any order).
bool same_bindings(const ParameterPoint& a, const ParameterPoint& b);

// Outcomes remembered within one check. Points that agree on the symbols an expression depends
// on give it the same value, so a check whose points differ only in a symbol that another
// binding replaces (the argument of a generating function) computes each outcome once.
class PointOutcomeMemo {
 public:
  PointOutcomeMemo(const ExprPool& pool, IdList roots);
  // The density domain at the point, computed on the first point with these bindings.
  const std::optional<DensityDomain>& density_domain(ExprId density, ExprId var, const Support& support,
                                                     const ParameterPoint& point);

 private:
  // The bindings of the point on the symbols of the roots, in a fixed order.
  std::vector<std::optional<BigFloat>> key_of(const ParameterPoint& point) const;
  const ExprPool& pool_;
  IdList symbols_;
  std::deque<std::pair<std::vector<std::optional<BigFloat>>, std::optional<DensityDomain>>> domains_;
};

}  // namespace talvoro::prob
