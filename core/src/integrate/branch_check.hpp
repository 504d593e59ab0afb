// Branch-cut checks of antiderivatives, in complex f64 arithmetic on the principal branch.
//
// Where an integrand with a root, a logarithm, a fractional power or the imaginary unit leaves
// the real line, or is real while its pieces are not (√x·√(x + 1) for x < −1), a candidate may
// follow another branch: F′ = f holds where the real evaluation works and fails elsewhere.
// branch_mismatch_at_samples catches this for the answer of an outermost indefinite integral,
// also at points inside every interval that the branch points cut the line into;
// branch_continuity_on_interval checks that an antiderivative used by the fundamental theorem
// does not jump on the stretch of [a, b] where the integrand is not real.
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"

namespace talvoro {

class ExprPool;

inline constexpr double kBranchSamplePoints[16] = {0.3719,  0.9137,  1.4231,  1.8813,  2.1719,  2.8123,
                                                   3.6411,  4.4172,  -0.3719, -0.9137, -1.4231, -1.8813,
                                                   -2.1719, -2.8123, -3.6411, -4.4172};

// Whether e can leave the real line: the imaginary unit, a power with a non-integer exponent,
// or any function other than exp, sin, cos, tan, atan, sinh, cosh, tanh and asinh (and the
// structured kinds).
bool has_branch_cut_construct(const ExprPool& pool, ExprId e);

// The value of e with x set to the real t and the symbols of `bindings` (when given) to their
// real values, on principal branches; nothing where it has none. The walk counts its nodes on
// the thread's work meter and throws BudgetStop past the budget inside a BudgetStopScope
// (budget/poll.hpp), so that no loop of evaluations at sample points runs unpolled.
std::optional<std::complex<double>> eval_complex_at(const ExprPool& pool, ExprId e, ExprId x, double t,
                                                    const F64Bindings* bindings = nullptr);

// The real points at which a function inside e may change branch or blow up: the real zeros and
// poles of the indicators of its roots, logarithms and inverse functions that are rational
// functions of x alone (those with parameters or other functions are passed over), sorted, each
// once. Numeric midpoints of exact isolating intervals.
std::vector<double> branch_points_on_line(const ExprPool& pool, ExprId e, ExprId x);
// A real point where a function inside e changes branch or blows up (as branch_points_on_line
// finds them) that lies within 10⁻⁹ (relative) of the rational end point c without being c:
// checks in f64 arithmetic cannot tell on which side of it the end point lies.
// `outside` names the side of c on which the interval of integration does not lie (−1 below it,
// +1 above, 0 unknown): a point found exactly on that side is not reported, since nothing on
// [a, b] comes near it from the other side.
std::optional<double> branch_point_next_to(const ExprPool& pool, ExprId e, ExprId x, ExprId c, int outside = 0);
// Sample points of x that meet every interval into which those points cut the line, both
// unbounded ones included; empty when e has none.
std::vector<double> branch_interval_samples(const ExprPool& pool, ExprId e, ExprId x);

// The first sample point (the fixed ones, then those of branch_interval_samples(f)) at which the
// integrand is not real, or is real while the real evaluation of one of its pieces fails, and F′
// disagrees with it on the principal branches.
std::optional<double> branch_mismatch_at_samples(const ExprPool& pool, ExprId F, ExprId f, ExprId x);

// A refusal text when F jumps (or cannot be evaluated) where f is not real on [a, b].
std::optional<std::string> branch_continuity_on_interval(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double a,
                                                         double b);

// The shortest decimal digits that read back as the same f64, in positional notation.
std::string integ_shortest_f64(double v);

}  // namespace talvoro
