// The parts of the fundamental-theorem route for definite integrals that its files share.
// definite_ftc.cpp is the route itself, with its checks of continuity and of the difference
// F(b) − F(a).
// definite_ftc_poles.cpp places the ends of the interval as exact rationals and searches for
// poles of the integrand on the interval, exactly and by sampling, also where the ends move with
// parameters.
// definite_ftc_ends.cpp takes the values of the antiderivative at the ends: its one-sided limits
// where it has a pole there, its limits at infinite ends.
// definite_ftc_splits.cpp cuts the interval at the kinks of |u| and at the exact points where an
// antiderivative may jump.
//
// Internal to that route: include it only from its .cpp files (definite_ftc*.cpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrate/definite.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "kernel/number.hpp"

namespace talvoro::integ {

// The refusal of the route: a plain decline whose text says why (definite_ftc.cpp).
std::unexpected<IntegrationError> ftc_decline(std::string text);

// capped_limit as a function object, for the one-sided limits of the pole search and of the end
// values.
const auto ftc_capped_limit = [](const ExprPool& pool, ExprId F, ExprId x, ExprId c, LimitDirection side) {
  return capped_limit(pool, F, x, c, side);
};

// --- definite_ftc_poles.cpp ---

// An end of the interval of integration as an exact rational: the bound itself when it is a
// rational number, otherwise its f64 value, which stands for a real number within `slack` of it.
struct FtcEnd {
  BigRat at;
  BigRat slack;           // 0 for a rational bound
  bool infinite = false;  // −∞ as the lower end, ∞ as the upper one
  ExprId bound = 0;       // the bound itself, simplified, when it was given (0 otherwise)
};

// A closed real constant (no symbol but π) as an end, from its enclosures; nothing for anything
// else, or a number no enclosure makes narrow.
std::optional<FtcEnd> ftc_end_enclosed(const ExprPool& pool, ExprId bound, ExprId x);
// The end for `bound` (when given) whose f64 value is `value`.
FtcEnd ftc_end(const ExprPool& pool, std::optional<ExprId> bound, double value, ExprId x);
// The order of two finite bounds a and b free of parameters: +1 when a < b, −1 when a > b, 0 when
// they are the same number; nothing when it is not decided.
std::optional<int> ftc_bound_order(const ExprPool& pool, ExprId a, ExprId b, ExprId x);
// A pole of r on [lo, hi] (or a zero of its denominator whose nature is not settled) placed
// exactly, as the text of the refusal; `unplaced` receives the refusal for a factor of a
// denominator whose zeros were not placed.
std::expected<std::optional<std::string>, IntegrationError> ftc_exact_pole_check(const ExprPool& pool, ExprId r,
                                                                                  ExprId x, const FtcEnd& lo_end,
                                                                                  const FtcEnd& hi_end, double lo,
                                                                                  double hi,
                                                                                  std::optional<std::string>& unplaced);
// A pole strictly inside [lo, hi] at a zero of a transcendental denominator located in closed
// form, as the refusal of a pole inside the interval `shown`.
std::optional<std::string> ftc_transcendental_pole(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                                   const std::string& shown);
// The same on an unbounded interval, searched in stretches of growing length.
std::optional<std::string> ftc_unbounded_transcendental_pole(const ExprPool& pool, ExprId r, ExprId x, double lo,
                                                             double hi);
// A pole of r that lies inside [a, b] for every value of the parameters that their domains allow,
// as its text.
std::optional<std::string> ftc_pole_inside_for_every_value(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                           const IdList& params);

// Poles of an integrand free of parameters that a bound moving with parameters passes for some
// of their values only: the integral converges exactly where the interval between the fixed end
// v and the moving end M holds none of them, that is where c₋ < M < c₊ for the poles c₋ < v < c₊
// nearest to v (a pole at v itself is inside for every value, and left to the caller). A pole
// found at one sample of the parameters is a condition on them, not a verdict.
struct FtcPoleCondition {
  std::vector<SideCondition> conditions;  // c₊ − M > 0, M − c₋ > 0, as far as not always true
  IdList poles;                           // c₊ and c₋ where they take part
  ExprId moving = 0;
  std::optional<ExprId> always_inside;    // a pole inside for every admissible value
  IdList covered;                         // indicators whose every zero the conditions keep out
  std::string described;                  // what the conditions keep out, where `poles` does not say
};

std::optional<FtcPoleCondition> ftc_moving_pole_condition(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                          const std::optional<double>& fa,
                                                          const std::optional<double>& fb, const IdList& params);
// The same for a ray [M, ∞) (up) or (−∞, M] whose finite end M = `moving` moves with the
// parameters.
std::optional<FtcPoleCondition> ftc_ray_pole_condition(const ExprPool& pool, ExprId r, ExprId x, ExprId moving, bool up,
                                                       ExprId pa, ExprId pb, const IdList& params);
// The conditions as text: "(pi + -p) > 0 and …"; the poles as "x = c and …".
std::string ftc_conditions_text(const ExprPool& pool, const std::vector<SideCondition>& cs);
std::string ftc_poles_text(const ExprPool& pool, ExprId x, const IdList& poles);
// Whether every condition holds under the bindings (by its f64 value).
bool ftc_conditions_hold(const ExprPool& pool, const std::vector<SideCondition>& cs, const F64Bindings& bindings);

// --- definite_ftc_ends.cpp ---

// How the interval of integration reaches one of its finite end points: from above (Plus, the
// lower end) or from below, the end point's value and the interval's width.
struct EndApproach {
  LimitDirection side;
  double at;
  double width;
};

// F at the end point c: its limit at an infinite bound, its one-sided limit from inside where a
// function inside F has a pole at c, else the substituted value. `inside` says how the interval
// reaches c, when both bounds have values; `f` is the integrand.
std::expected<ExprId, IntegrationError> endpoint_value(const ExprPool& pool, ExprId F, ExprId x, ExprId c,
                                                       const std::optional<EndApproach>& inside,
                                                       std::optional<ExprId> f);

// --- definite_ftc_splits.cpp ---

// Whether e is a number written with no symbol but π and i.
bool ftc_closed_number(const ExprPool& pool, ExprId e);
// The exact points strictly inside (lo, hi), both closed numbers, where an antiderivative built
// from a singular construct of g may jump, in increasing order, each once.
std::vector<std::pair<double, ExprId>> ftc_exact_split_points(const ExprPool& pool, ExprId g, ExprId x, ExprId lo,
                                                              ExprId hi);
// ∫ₐᵇ f cut at the real zeros and poles of the arguments of its abs, on an interval with rational
// ends; nothing where that does not apply or a piece declines.
std::optional<IntegrationOutcome> ftc_split_at_abs_kinks(const ExprPool& pool, ExprId f, ExprId x, ExprId a,
                                                         ExprId b);

}  // namespace talvoro::integ
