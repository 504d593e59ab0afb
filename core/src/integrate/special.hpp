// Antiderivatives in the non-elementary functions of the primitive registry: Si, Ci, Ei, Shi,
// Chi, li, erf, the normalised Fresnel integrals and the dilogarithm. Eight fixed families of
// integrand shapes each build at most one candidate; the first that sampled differentiation
// does not reject is the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "integrate/antiderivative.hpp"
#include "integrate/verify.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct SpecialIntegral {
  ExprId value = 0;
  AntiderivativeVerdict verdict = AntiderivativeVerdict::Numeric;
};

std::optional<SpecialIntegral> special_function_integral(const ExprPool& pool, ExprId f, ExprId x);

// The dispatcher's step: the antiderivative with a log of one "special_function_integral" step.
std::optional<Antiderivative> special_function_fallback(const ExprPool& pool, ExprId f, ExprId x);

// ∫ F(u)·u^(−n) du for F in sin, cos, exp, sinh, cosh, reduced by parts down to Si, Ci, Ei, Shi
// or Chi; nothing for another name, for n = 0, above kPowerReductionMaxSteps, or when the
// budget stops the reduction (one tick per step).
inline constexpr std::uint64_t kPowerReductionMaxSteps = std::uint64_t{1} << 20;
std::optional<ExprId> power_reduction_integral(const ExprPool& pool, std::string_view F, ExprId u, std::uint64_t n);

// ∫ xⁿ·E dx for E = exp(A·x² + C), k = −A, n even, by the moment recurrence down to erf;
// nothing when the budget stops it or n exceeds kPowerReductionMaxSteps.
std::optional<ExprId> gaussian_moment_integral(const ExprPool& pool, std::uint64_t n, ExprId E, ExprId A, ExprId k,
                                               ExprId x);
// (1/2)·√(π/k).
ExprId half_sqrt_pi_over(const ExprPool& pool, ExprId k);

}  // namespace talvoro
