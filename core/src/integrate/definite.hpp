// Definite integrals: the fundamental theorem with its checks (definite_ftc.cpp, its pole search,
// end values and cuts of the interval in definite_ftc_poles.cpp, definite_ftc_ends.cpp and
// definite_ftc_splits.cpp), the numeric scans that look for evidence against it
// (definite_scans.cpp), and the residue route for rational integrands over the whole real line
// (residue_theorem.cpp).
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"
#include "limit/limit_error.hpp"
#include "limit/sign.hpp"
#include "numeric/eval_common.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {
class ExprPool;
struct UnivariateEvaluator;  // jit/compiled_fn.hpp
}  // namespace talvoro

namespace talvoro::integ {

// --- fundamental theorem ---
IntegrationOutcome definite_integral_ftc(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b);
bool is_infinite_bound(const ExprPool& pool, ExprId e);
bool contains_infinity_or_pole(const ExprPool& pool, ExprId e);
std::optional<double> bound_value_f64(const ExprPool& pool, ExprId e);
std::optional<std::string> nonreal_reason(const ExprPool& pool, ExprId e);
// f64 text: shortest digits that read back, positional; "inf" and "-inf".
std::string plain_f64(double v);
// Lower-case exponent notation with the fewest digits that read back ("3.2e14").
std::string exp_f64(double v);

// The one-sided limit of F as x → c under an allowance of limit steps of its own, inside the
// caller's budget; a stop of the caller's budget is the budget decline.
std::expected<std::expected<ExprId, LimitError>, IntegrationError> capped_limit(const ExprPool& pool, ExprId F, ExprId x,
                                                                                ExprId c, LimitDirection side);

// Whether the integrand e, whose samples grow past 10^13 next to t inside [lo, hi] (with the
// parameters bound as in `bindings`), has a pole there, decided exactly: for a rational function
// of x by the real roots of its reduced denominator, otherwise by the one-sided limits of
// (x − c)·e at the exact points c near t where a function inside e is singular. `Pole` means
// |e| ≥ k/|x − c| next to c (not integrable), with `where` the point; `Bounded` means no such
// point is near t, so the samples saw rounding (terms that cancel) or a weaker singularity;
// `Unsettled` carries the reason why neither was shown.
struct BlowupVerdict {
  enum class Kind : std::uint8_t { Pole, Bounded, Unsettled };
  Kind kind = Kind::Unsettled;
  std::string where;
  std::string reason;
  std::optional<ExprId> at;  // a Pole at an exact point (a rational root, a rational multiple of π)
};
BlowupVerdict confirm_integrand_pole(const ExprPool& pool, ExprId e, ExprId x, double t, double lo, double hi,
                                     const F64Bindings& bindings);
// The same at an exact point c, approached from below and/or from above.
BlowupVerdict integrand_pole_at(const ExprPool& pool, ExprId e, ExprId x, ExprId c, bool below, bool above);
// u as u₁·x + u₀ with u₁ and u₀ free of x (u₁ ≠ 0), read off the terms of u, or simplified
// from its derivative where u is written unexpanded; nothing for a u that is not affine in x.
std::optional<std::pair<ExprId, ExprId>> poles_linear_parts(const ExprPool& pool, ExprId u, ExprId x);
// An indicator P + Q·g(u) in which x occurs only through g(u), for g one of sin, cos, tan, exp,
// log, sinh, cosh, tanh and u = u₁x + u₀: g's name, c = −P/Q (its zeros are those of g(u) = c),
// u₁ and u₀, all free of x and simplified. Nothing for any other shape.
struct InverseForm {
  std::string_view g;
  ExprId c = 0, u1 = 0, u0 = 0;
};
std::optional<InverseForm> indicator_inverse_form(const ExprPool& pool, ExprId indicator, ExprId x);
// The poles strictly inside [lo, hi] of e (its parameters set to the exact rationals of
// `bindings`) that come from zeros of transcendental indicators located in closed form (eˣ − c at
// log c, sin x + 1 at 3π/2 + 2kπ, …), decided by enclosures or one-sided limits: the first Pole,
// Unsettled with its reason, Bounded when every such zero is removable or none lies there;
// nothing when e has no such indicator or the zeros of one are not located in closed form. A
// zero at which the indicator only touches 0 (1 + sin x) is found here where f64 samples of e
// stay below any threshold.
std::optional<BlowupVerdict> transcendental_pole_on(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                   const F64Bindings& bindings);
// How large a limit L (free of x) is: 0 for exactly 0 or a positive power of it, 1 for an
// infinity or a number clear of 0, nothing for anything else.
std::optional<int> poles_limit_size(const ExprPool& pool, ExprId L, ExprId x);
// The exact zero next to t (within tol) of an indicator sin(u) or cos(u) whose argument u is
// linear in x with rational coefficients: x = (θ − u(0))/u′ for the θ = kπ (or (k + 1/2)π)
// nearest to u(t), as an expression (1/2 + π for sin(x − 1/2) next to 3.64) with its value.
std::optional<std::pair<ExprId, double>> poles_trig_zero_near(const ExprPool& pool, ExprId indicator, ExprId x,
                                                              double t, double tol);

// "improper integral: the integrand has a pole at x = {where}, inside the interval of integration
// [lo, hi]. …": the refusal of a pole found on the interval.
std::string pole_inside_interval_text(const ExprPool& pool, ExprId x, const std::string& where, double lo, double hi);

// --- numeric scans ---
std::optional<double> finite_value_f64(const ExprPool& pool, ExprId e);
// A finite stretch [lo, hi] of an unbounded interval of integration: its text for the messages,
// and which ends of the stretch are not ends of the interval: toward them |f| must fall off
// again past a maximum for it to be a pole, not growth toward ±∞ (x²·e^(−a·x²) for a < 0).
struct UnboundedStretch {
  std::string interval;
  bool open_lo = false;
  bool open_hi = false;
};
// A pole of e found by sampling [lo, hi], which is a stretch of an unbounded interval when
// `stretch` is given.
std::optional<std::string> integrand_blowup_scan(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                 const F64Bindings& bindings,
                                                 const UnboundedStretch* stretch = nullptr);
// The same finding with its parts: the text, the point where the samples peak, and the exact
// verdict on it (a Pole, or Unsettled).
struct BlowupFinding {
  std::string text;
  double near = 0;
  BlowupVerdict verdict;
};
std::optional<BlowupFinding> integrand_blowup_find(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                   const F64Bindings& bindings,
                                                   const UnboundedStretch* stretch = nullptr);
// The assignments of the parameter probe, in order, each value moved into the domain of its
// parameter; `extra` values are tried after the fixed ones.
std::vector<F64Bindings> parameter_probe_assignments(const ExprPool& pool, const IdList& params, double lo, double hi,
                                                     const std::vector<double>& extra = {});
std::optional<std::string> parameter_probe(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                           const UnboundedStretch* stretch = nullptr);
// The probe's refusal for a finding made with the parameters bound as in `bindings`: "{finding}.
// This holds at a = 0.5; the answer would be returned for every value of a, so it is refused …
// outside {shown}".
std::string parameter_probe_refusal(const ExprPool& pool, const IdList& params, const F64Bindings& bindings,
                                    const std::string& finding, const std::string& shown);
// The parameter names joined by ", ".
std::string parameter_names(const ExprPool& pool, const IdList& params);
// The poles of the reduced integrand r that its parameters can put into the fixed interval
// [lo, hi] (the bounds a and b), located exactly as the zeros in x of the bases of its negative
// powers (definite_param_poles.cpp): the probe's refusal at a value of the parameters with a
// pole on the interval, a refusal that says that this was not settled, or nothing when no
// admissible value puts one there (or the denominators are beyond the exact analysis, which is
// left to the sampled probe).
std::expected<std::optional<std::string>, IntegrationError> parameter_pole_check(const ExprPool& pool, ExprId r,
                                                                                 ExprId x, ExprId a, ExprId b,
                                                                                 double lo, double hi);
// The poles of r that lie strictly inside the interval [a, b] for some value of the one parameter
// that moves both r's poles and an end of the interval (an infinite end stays one): a search of
// that parameter's values along points of the moving interval, each candidate confirmed on the
// integrand, as the probe's refusal at the value found; nothing when none is found (which proves
// nothing) or the integrand has no parameter of its own.
std::expected<std::optional<std::string>, IntegrationError> moving_parameter_pole_check(const ExprPool& pool,
                                                                                        ExprId r, ExprId x, ExprId a,
                                                                                        ExprId b);
// The poles of r in an interval [a, b] both of whose ends move with the parameters ([p, p + 1]),
// located as functions of the parameters (definite_param_window.cpp): the conditions h(a)·h(b) > 0
// that keep each zero of an indicator h outside (h linear in x, or sin u and cos u over intervals
// narrower than the spacing of their zeros), with the indicators they cover; or a refusal, at a
// value of the parameters with a pole inside where one is found, when the poles are not located
// or no admissible value keeps them outside. Nothing of either when no pole can enter.
struct WindowPoles {
  std::vector<SideCondition> conditions;
  IdList covered;
  std::optional<std::string> refusal;
};
std::expected<WindowPoles, IntegrationError> window_pole_conditions(const ExprPool& pool, ExprId r, ExprId x,
                                                                    ExprId a, ExprId b);
// Conditions on the one parameter under which no pole lies between ends that move with it (or
// on a ray with a moving end), for poles that are zeros of polynomials in x and the parameter.
std::expected<WindowPoles, IntegrationError> moving_pole_conditions(const ExprPool& pool, ExprId r, ExprId x,
                                                                    ExprId a, ExprId b);
// Conditions p − r ≠ 0 (q(p) ≠ 0 for an irrational root of q) that leave out the values of the
// one parameter at which the value v of an integral has no value although `conditions` hold:
// the zeros of polynomials in p that v divides by or takes the logarithm of, where the integrand
// changes form (1/(ax − 1) at a = 0).
std::expected<std::vector<SideCondition>, IntegrationError> parameter_value_gaps(
    const ExprPool& pool, ExprId v, const std::vector<SideCondition>& conditions);
// The real values of the parameter p at which F has no value for any x: the zeros of the
// polynomials in p, free of x, that F divides by (e^((a − 1)x)/(a − 1) at a = 1).
std::vector<double> parameter_singular_values(const ExprPool& pool, ExprId F, ExprId x, ExprId p);
// The values of the parameter p (in its domain) at which u(t, p) changes sign, for each t of
// `points`: where a zero of u in x moves through those points.
std::vector<double> parameter_values_at_zeros(const ExprPool& pool, ExprId u, ExprId x, ExprId p,
                                              const std::vector<double>& points);
// One assignment of the parameters with the interval it gives to bounds that depend on them.
struct ProbeInterval {
  F64Bindings bindings;
  double lo = 0, hi = 0;
};
// The probe's assignments of `params` under which both bounds have finite values lo < hi; with
// one parameter, also one assignment in each stretch of its values between those at which a
// moving bound meets one of `singular_points` (the integrand's poles and branch points).
std::vector<ProbeInterval> probe_intervals(const ExprPool& pool, const IdList& params, ExprId a, ExprId b,
                                           const std::vector<double>& singular_points = {});
// The blow-up scan of r under the probe's assignments of the parameters of r and of the bounds,
// for bounds that depend on parameters (so that the interval moves with them): the scan's own
// finding, the assignment it holds at ("p = 3.71"), and the refusal that says so.
struct ProbeFinding {
  std::string finding;
  std::string at;
  std::string text;
};
std::optional<ProbeFinding> parametric_interval_probe(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                      const UnboundedStretch* stretch = nullptr);
std::optional<std::string> antiderivative_undefined_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                         double hi, const F64Bindings& bindings);
std::optional<std::string> antiderivative_jump_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                    double hi, const F64Bindings& bindings);

// The expression compiled once for evaluation at values of x, the bound symbols after x.
UnivariateEvaluator scan_univariate_evaluator(const ExprPool& pool, ExprId e, ExprId x, const F64Bindings& bindings);

// --- singular points of the functions inside an antiderivative (definite_singular.cpp) ---

// A node that is singular where `indicator` (real where the node's argument is real) vanishes
// or changes sign: a pole or logarithmic singularity (`pole`) or a branch point.
struct SingularConstruct {
  ExprId node = 0;
  ExprId indicator = 0;
  bool pole = false;
};
// The singular constructs of e, each distinct node once; only those in which x occurs when x
// is given.
std::vector<SingularConstruct> singular_constructs(const ExprPool& pool, ExprId e, std::optional<ExprId> x);
// The first node of F that has a pole at x = c: its indicator encloses 0 there.
std::optional<ExprId> pole_at_point(const ExprPool& pool, ExprId F, ExprId x, ExprId c);
// The first node of the value v that sits at a pole (tan(π/2), log(0), sin(π)^−1).
std::optional<ExprId> pole_in_value(const ExprPool& pool, ExprId v);
// A singular construct of g (free of parameters) whose indicator has opposite signs at the
// ends a and b, decided by enclosures at rising precision, while its floating-point samples on
// [lo, hi] change sign nowhere inside but within 10⁻⁶ of the width from an end: it vanishes
// strictly inside [a, b] at a point closer to an end than the float scans resolve (the pole 1 − 10⁻³⁰ + sin π of 1/(x − 1 + 10⁻³⁰ − sin π)
// on [0, 1]). The construct's node, or nothing.
std::optional<ExprId> singular_point_next_to_end(const ExprPool& pool, ExprId g, ExprId x, ExprId a, ExprId b, double lo,
                                                 double hi);
// What F does as x tends to c from one side (toward = +1 from above, −1 from below), read off its
// values at c + toward·δ for δ from width/257 down to 10⁻¹² of the scale in steps of 4 (numeric
// evidence, not a proof): `approaches` the last value when they settle (with the last step
// between neighbouring values, a measure of how far that value may still be from the limit),
// `unbounded` when they keep moving (growing without bound or oscillating).
struct EndBehaviour {
  std::optional<std::complex<double>> approaches;
  double last_step = 0;
  bool unbounded = false;
};
EndBehaviour end_behaviour(const ExprPool& pool, ExprId F, ExprId x, double c, double toward, double width);
// Whether the integrand f is integrable next to c on the side c + toward·δ, as far as its samples
// for δ = start, start/4, … down to `floor` show: δ·|f(c + toward·δ)| falls towards 0 (a
// logarithmic or x^(−α), α < 1, singularity, or none), where a pole keeps it level or growing.
bool integrand_integrable_toward(const ExprPool& pool, ExprId f, ExprId x, double c, double toward, double start,
                                 double floor, const F64Bindings& bindings = {});
// Where f is real on part of [lo, hi] and not real on another part (sampled at the centres of
// 257 cells on the principal branch): the first point where it is not real, and whether its
// imaginary part was seen positive and negative. Nothing when f is real throughout, nowhere
// real, or cannot be evaluated.
struct NonrealStretch {
  double at = 0;
  bool positive_imag = false;
  bool negative_imag = false;
};
std::optional<NonrealStretch> nonreal_stretch(const ExprPool& pool, ExprId f, ExprId x, double lo, double hi);
// A reason text when F is not continuous at a singular point of one of its functions strictly
// inside [lo, hi]; a budget stop is the budget decline. With the integrand f, a point next to
// which F cannot be evaluated, or does not settle while f is integrable there, is refused as
// not established rather than passed over or called a divergence.
// The points of [lo, hi] where the indicator changes sign (on a grid of `cells` cells, each
// narrowed by bisection), by its real value or, where its pieces leave the real line, by its
// principal value when that is real.
std::vector<double> indicator_sign_changes(const ExprPool& pool, ExprId indicator, ExprId x, double lo, double hi,
                                           const F64Bindings& bindings, int cells);
// The sign changes on [lo, hi] of the indicators of every function inside F, sorted: the points
// where F may jump or blow up, also those of constructs whose indicator is no polynomial.
std::vector<double> antiderivative_singular_points(const ExprPool& pool, ExprId F, ExprId x, double lo, double hi);
std::expected<std::optional<std::string>, IntegrationError> antiderivative_singularity_scan(
    const ExprPool& pool, ExprId F, ExprId x, double lo, double hi, const F64Bindings& bindings,
    std::optional<ExprId> f = std::nullopt);
// A reason text when F′ (by central differences on the principal branches, independent of the
// rules of symbolic differentiation) differs from f at two or more of 97 points of [lo, hi]
// where f is not real, or is real while the real evaluation of one of its pieces fails; a
// budget stop is the budget decline.
std::expected<std::optional<std::string>, IntegrationError> principal_derivative_mismatch(
    const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo, double hi, const F64Bindings& bindings);

// --- residues ---
using ResidueValue = std::expected<ExprId, std::string>;
ResidueValue residue_closed_form(const ExprPool& pool, const RatUniPoly& N, const RatUniPoly& D);
ResidueValue residue_quadratic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E);
ResidueValue residue_quartic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E);
ResidueValue residue_spectral(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E, std::size_t n);
std::optional<std::pair<double, double>> real_line_enclosure(const ExprPool& pool, const RatUniPoly& N,
                                                             const RatUniPoly& D);
bool is_hurwitz(const RatUniPoly& p);
std::optional<ExprId> sqrt_rational_expr(const ExprPool& pool, const BigRat& r);

}  // namespace talvoro::integ
