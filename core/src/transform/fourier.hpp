// The Fourier transform in the unitary convention with ordinary frequency,
//
//   F{f}(ξ) = ∫ f(x)·e^{−2πixξ} dx,   F⁻¹{g}(x) = ∫ g(ξ)·e^{2πixξ} dξ = F{g}(−x),
//
// by table and recursion (it never integrates): Dirac deltas, Gaussians (with the square
// completed), two-sided and one-sided exponentials, Lorentzians 2a/(a² + 4π²x²), modulations
// e^{2πiνx}, sums and constant factors. A symbolic rate is assumed positive and recorded; a
// rate that is a non-positive number or provably negative is refused (E-TRANSFORM-013).
// π is the Real symbol "pi", i the imaginary unit "I".
//
// fourier_transform and inverse_fourier_transform clear the calling thread's transform
// register and fill it on success. fourier_transform_core and inverse_fourier_core leave the
// register alone and return the hypotheses with the value: the service for other areas (the
// characteristic-function check of probability calls fourier_transform_core).
//
// Budget and cancellation: every recursion step polls and ticks; a stop is parked on the
// thread (pending_budget_error_slot) and the call fails with a NoRule carrying
// kTransformStoppedMessage. A caller of the cores takes the parked error
// (take_pending_budget_error) after a failure; it is the real report.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <tuple>

#include "kernel/expr.hpp"
#include "transform/laplace.hpp"
#include "transform/transform_error.hpp"

namespace talvoro {

class ExprPool;
class SideConditions;

std::expected<ExprId, FourierTransformError> fourier_transform(const ExprPool& pool, ExprId f, ExprId x, ExprId xi);
std::expected<ExprId, FourierTransformError> inverse_fourier_transform(const ExprPool& pool, ExprId g, ExprId xi,
                                                                       ExprId x);

// F{f}(ξ) on a fresh set of side conditions, simplified and normalised, with its hypotheses;
// SameVariable when x = ξ. Clears the thread's parked budget error first.
std::expected<TransformValue, FourierTransformError> fourier_transform_core(const ExprPool& pool, ExprId f, ExprId x,
                                                                            ExprId xi);
// F⁻¹{g}(x) = F{g}(−x) on a fresh set of side conditions.
std::expected<TransformValue, FourierTransformError> inverse_fourier_core(const ExprPool& pool, ExprId g, ExprId xi,
                                                                          ExprId x);

// The clean-up of a result: δ(−u) → δ(u), |−u| → |u|, (−u)^(2k) → u^(2k), e^0 → 1, factors 1
// dropped, bottom-up.
ExprId fourier_normalise(const ExprPool& pool, ExprId e);
// For a product with the Integer −1 among its operands, the product of the others.
std::optional<ExprId> strip_negation(const ExprPool& pool, ExprId e);

// ---------------------------------------------------------------- the table's recognisers

// (a2, a1, a0) with e = a2·x² + a1·x + a0 and a2 (simplified) not 0; squares of affine
// expressions G² (times an x-free factor) are expanded.
struct QuadraticParts {
  ExprId a2 = 0;
  ExprId a1 = 0;
  ExprId a0 = 0;
};
std::optional<QuadraticParts> quadratic_in_x(const ExprPool& pool, ExprId e, ExprId x);
// ν with e = exp(2·pi·I·ν·x), read off the operands of the coefficient as they stand.
std::optional<ExprId> modulation_frequency(const ExprPool& pool, ExprId e, ExprId x);
// The Lorentzian 2a/(a² + 4π²x²) → e^{−a|ξ|}: nothing when f is not of that form.
std::optional<std::expected<ExprId, FourierTransformError>> fourier_lorentzian(const ExprPool& pool, ExprId f,
                                                                               ExprId x, ExprId xi,
                                                                               SideConditions& sc);
// The rate a of a rule must be positive: refused when a is a non-positive number or provably
// negative, otherwise a > 0 is pushed (push_positive) unless it holds.
std::expected<void, FourierTransformError> require_positive_rate(const ExprPool& pool, ExprId a,
                                                                 std::string_view rule, SideConditions& sc);
// e^{−2πisξ}.
ExprId fourier_phase(const ExprPool& pool, ExprId s, ExprId xi);
// The transform of name(u).
std::expected<ExprId, FourierTransformError> fourier_function(const ExprPool& pool, std::string_view name, ExprId u,
                                                              ExprId x, ExprId xi, SideConditions& sc);

}  // namespace talvoro
