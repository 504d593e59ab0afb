// Verification of candidate antiderivatives by differentiation.
//
// Every heuristic strategy checks its candidate F against the integrand f before accepting it:
// first an exact proof (simplify(F′ − f) is the Integer 0, or F′ − f, a rational function of the
// symbols whose coefficients are closed constants, cancels to 0 with the constants as generators,
// which also refutes a candidate whose difference has a coefficient shown not 0), then agreement
// in f64 arithmetic to a relative 10⁻⁷ at twelve fixed points of the variable, of which at least
// two must be compared. An integrand
// that can leave the real line is also compared at points inside every interval between its
// branch points, and at any point where the real evaluation of either side fails the two are
// compared on the principal branches in complex arithmetic. Root sums
// take part with the f64 nearest to a ball enclosure of their value (numeric/root_sum_balls),
// so that a root sum of any degree is compared at full accuracy. Up to two free
// parameters are sampled at three values each, chosen by their domain, and the points compared
// under every combination; with three or more only the exact proof can accept.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"

namespace talvoro {

class ExprPool;

enum class AntiderivativeVerdict : std::uint8_t { Exact = 0, Numeric = 1, NotVerified = 2 };

inline bool verdict_accepts(AntiderivativeVerdict v) noexcept { return v != AntiderivativeVerdict::NotVerified; }

inline constexpr double kFixedSamplePoints[12] = {0.3719,  0.9137,  1.4231,  2.1719,  2.8123,  3.6411,
                                                  -0.3719, -0.9137, -1.4231, -2.1719, -2.8123, -3.6411};

AntiderivativeVerdict verify_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x);

// The verdict of verify_by_differentiation with what a rejection rests on: `too_few_points`
// when the numeric comparison met no disagreement but fewer than two of the points could be
// compared (F′ or f has no f64 value there, or f is not finite), as opposed to a disagreement, a
// failed derivative or too many parameters.
struct AntiderivativeCheck {
  AntiderivativeVerdict verdict = AntiderivativeVerdict::NotVerified;
  bool too_few_points = false;
};
AntiderivativeCheck check_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x);
// The same test as verify_by_differentiation, under the name the verification record uses.
AntiderivativeVerdict verify_antiderivative_sampled(const ExprPool& pool, ExprId F, ExprId f, ExprId x);
bool exact_difference_is_zero(const ExprPool& pool, ExprId F, ExprId f, ExprId x);
// Whether e is proved 0 as a rational function of its symbols whose coefficients are closed
// constants: it cancels to 0 with the constants as generators, or every coefficient of its
// numerator is proved 0 over a denominator shown not 0.
bool cancels_to_zero(const ExprPool& pool, ExprId e);

// Appends the symbols of e other than x, "∞", "pi" and the imaginary unit that are not yet
// listed, in order of first occurrence (a pre-order walk, left to right).
void collect_free_parameters(const ExprPool& pool, ExprId e, ExprId x, std::vector<ExprId>& out);

// Whether e has a finite value at x = t (the other symbols bound as given) in ball arithmetic at
// up to 8 192 bits: for a value that doubles cannot hold, such as a polynomial whose coefficients
// pass 2^1024. False where the balls cannot evaluate e.
bool finite_in_balls_at(const ExprPool& pool, ExprId e, ExprId x, double t, const F64Bindings& bindings);

// The derivative of F by x, simplified; nothing when differentiation fails.
std::optional<ExprId> simplified_derivative(const ExprPool& pool, ExprId F, ExprId x);

}  // namespace talvoro
