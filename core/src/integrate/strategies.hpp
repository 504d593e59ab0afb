// The heuristic strategies of the dispatcher and the small recognisers they share. Each
// strategy lives in its own file; core_integrate (dispatcher.cpp) runs them in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {
class ExprPool;
class RatUniPoly;
}  // namespace talvoro

// Internal to the integration module.
namespace talvoro::integ {

// --- table rules (table_rules.cpp) ------------------------------------------------------------

// u = a·x + b with a and b free of x.
struct LinearCoefficients {
  ExprId a = 0;
  ExprId b = 0;
};
std::optional<LinearCoefficients> linear_coefficients(const ExprPool& pool, ExprId u, ExprId x);
// The value of an Integer node that fits 64 bits.
std::optional<std::int64_t> small_integer_value(const ExprPool& pool, ExprId e);

struct IntegrandShape {
  enum class Kind : std::uint8_t { Var, Const, Sum, Product, Power, Func1, Other };
  Kind kind = Kind::Other;
  IdList operands;          // Sum, Product
  ExprId base = 0, exp = 0;  // Power
  std::string name;         // Func1
  ExprId arg = 0;           // Func1
};
IntegrandShape integrand_shape(const ExprPool& pool, ExprId f, ExprId x);

// --- trigonometric rules (trig_rules.cpp): rules 2 to 7 of the table -------------------------

// Each returns the verified antiderivative and appends its step, nothing when it does not
// apply; the half-angle rule alone may pass up a budget decline.
std::optional<ExprId> rule_inverse_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::optional<ExprId> rule_poly_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::optional<ExprId> rule_exp_trig_ibp(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::optional<ExprId> trig_table_rules(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::optional<ExprId> rule_reciprocal_trig_power(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::optional<ExprId> rule_trig_odd_power(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);
std::expected<std::optional<ExprId>, IntegrationError> rule_weierstrass_trig(const ExprPool& pool, ExprId f, ExprId x,
                                                                             DerivationLog& log);
bool is_inverse_trig_name(std::string_view name);
bool contains_inverse_trig(const ExprPool& pool, ExprId e);
// x itself, anything free of x, sums and products of such, and such to an Integer power 0..2^63−1.
bool is_polynomial_in(const ExprPool& pool, ExprId e, ExprId x);
// ∫ csc^j(u) du and ∫ sec^j(u) du for j ≥ 1.
ExprId csc_power_integral(const ExprPool& pool, ExprId u, std::int64_t j);
ExprId sec_power_integral(const ExprPool& pool, ExprId u, std::int64_t j);

// --- logarithmic-derivative rule and detectors (log_rules.cpp) -------------------------------

std::optional<ExprId> log_derivative_rule(const ExprPool& pool, ExprId f, ExprId x);
struct MonomialSplit {
  ExprId cofactor = 0;
  std::int64_t n = 0;
};
std::optional<MonomialSplit> split_monomial_power(const ExprPool& pool, ExprId e, ExprId m);
std::optional<BigRat> ratfn_constant_ratio(const RatUniPoly& a, const RatUniPoly& b);
struct LogIntegralReport {
  std::string text;
  ExprId u = 0;
};
std::optional<LogIntegralReport> log_integral_detector(const ExprPool& pool, ExprId e, ExprId x);
std::optional<std::string> special_product_detector(const ExprPool& pool, ExprId f, ExprId x);

// --- u-substitution and the rules step (usubst.cpp, rules_step.cpp) ---------------------------

std::expected<std::optional<ExprId>, IntegrationError> u_substitution(const ExprPool& pool, ExprId f, ExprId x,
                                                                      std::uint32_t depth);
ExprId reciprocal_of(const ExprPool& pool, ExprId e);
// What the rules step tells the dispatcher beyond its outcome.
struct RulesStepNote {
  // The rational integrator answered, but the check of its antiderivative met no disagreement
  // and could compare fewer than two sample points (the integrand or the derivative has no finite
  // f64 value at the others). The integrand is then a rational function over Q, whose
  // antiderivative that integrator finds completely: the step declines without trying
  // u-substitution, and the later strategies of the chain, which could at best find the same
  // function in another form at a cost that grows quickly with the degree, are not run.
  bool rational_unchecked = false;
};
IntegrationOutcome rules_then_rational_then_usubst(const ExprPool& pool, ExprId f, ExprId x, std::uint32_t depth,
                                                   RulesStepNote* note = nullptr);

// --- the outcome filter (dispatcher.cpp) ------------------------------------------------------

// A NonElementary verdict gets one more chance with special functions; every other error is
// returned unchanged.
IntegrationOutcome nonelementary_or_special(IntegrationError error, const ExprPool& pool, ExprId f, ExprId x);

// --- argument checks of the entries (dispatcher.cpp) ------------------------------------------

// The refusal of an integral that has no meaning: a variable of integration that is not a
// Symbol, or an integrand (or a bound, for the definite entry) that uses a truth value as a
// number. Nothing when the arguments are well formed.
std::optional<IntegrationError> integration_argument_refusal(const ExprPool& pool, ExprId f, ExprId x);
std::optional<IntegrationError> truth_valued_bound_refusal(const ExprPool& pool, ExprId bound, std::string_view which);
// The refusal of an integral whose integrand (or bound) holds a constant that is not defined: a
// function at one of its singular points (Γ(0), tan(π/2), EllipticF(π/2 | 1)), or a division by
// or the logarithm of a number that is 0. Without both bounds, that of an indefinite integral.
// Implemented beside the definite entry (residue_theorem.cpp).
std::optional<IntegrationError> undefined_constant_refusal(const ExprPool& pool, ExprId f, ExprId x,
                                                           std::optional<ExprId> lower, std::optional<ExprId> upper);
// f with every power b^0 replaced by 1, the same id when it has none; a budget stop on the way.
std::expected<ExprId, BudgetTimeError> without_zero_powers(const ExprPool& pool, ExprId f);

}  // namespace talvoro::integ
