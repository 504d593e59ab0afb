// Probability distributions: the nine families, their constructors and parameter constraints,
// supports, densities and standard forms, the thread's side-condition register and the small
// expression and ball operations that every probability operation shares.
//
// A numeric parameter is decided, a symbolic one is carried: a constructor evaluates each
// checked quantity into a 192-bit ball and refuses it only when the ball proves the constraint
// violated; an undecided constraint stays on distribution_constraints and reaches every
// verified answer as a side condition (quadrature_verified_step).
//
// A Distribution holds only the ids of its parameters; every operation takes the pool beside
// it. Infinity is the Positive symbol "∞" (pos_infinity) and −∞ is Mul[−1, ∞].
//
// Budget and cancellation: the loops of the module poll cancellation and tick the budget
// (prob_checkpoint); a stop is parked on the thread (pending_budget_error_slot), every loop
// ends as soon as one is parked (prob_stopped), and the operation then fails with
// ProbError::stopped() and an empty register. Callers take the parked error, which is the
// real report.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "prob/prob_error.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::prob {

inline constexpr std::uint32_t kProbPrec = 192;
inline constexpr std::uint32_t MAX_MOMENT_ORDER = 12;
inline constexpr std::uint32_t MAX_CUMULANT_ORDER = 6;
inline constexpr std::uint32_t MAX_BINOMIAL_ENTROPY_N = 64;

enum class DistributionKind : std::uint8_t {
  Normal = 0,
  LogNormal = 1,
  Uniform = 2,
  Exponential = 3,
  Gamma = 4,
  Beta = 5,
  Bernoulli = 6,
  Binomial = 7,
  Poisson = 8,
};
inline constexpr std::uint8_t kDistributionKindCount = 9;

// "Normal", "LogNormal", "Uniform", "Exponential", "Gamma", "Beta", "Bernoulli", "Binomial",
// "Poisson".
std::string_view family_name(DistributionKind kind) noexcept;
// 2 for the two-parameter families, 1 for Exponential, Bernoulli and Poisson.
std::size_t family_param_count(DistributionKind kind) noexcept;
bool is_discrete_family(DistributionKind kind) noexcept;

// Made only by the constructors below, which check the constraints. For Binomial, params[0]
// is an Integer node with a value from 0 to 4294967295.
struct Distribution {
  DistributionKind kind = DistributionKind::Normal;
  IdList params;
  // The parameter at position i; a shorter list than the kind needs is a broken invariant.
  ExprId param(std::size_t i) const;
};

enum class BallSign : std::uint8_t { Positive = 0, Negative = 1, Zero = 2, Unknown = 3 };

// One binding of a parameter point: a symbol and its 192-bit value.
struct PointBinding {
  ExprId symbol = 0;
  BigFloat value;
};
using ParameterPoint = std::vector<PointBinding>;
// The point with `symbol` bound to `value`, replacing its binding or appended.
ParameterPoint point_with(const ParameterPoint& point, ExprId symbol, BigFloat value);

enum class SupportKind : std::uint8_t { Real = 0, Positive = 1, Interval = 2, IntegerRange = 3, NonNegativeIntegers = 4 };
struct Support {
  SupportKind kind = SupportKind::Real;
  ExprId lo = 0;        // Interval
  ExprId hi = 0;        // Interval
  std::uint32_t n = 0;  // IntegerRange: the integers 0 … n
  bool is_continuous() const noexcept {
    return kind == SupportKind::Real || kind == SupportKind::Positive || kind == SupportKind::Interval;
  }
};

struct ProbAnswer {
  ExprId value = 0;
  DerivationLog steps;
};
using ProbResult = std::expected<ProbAnswer, ProbError>;
using DistResult = std::expected<Distribution, ProbError>;

// ---------------------------------------------------------------- constructors

DistResult normal_distribution(const ExprPool& pool, ExprId mu, ExprId sigma);
DistResult lognormal_distribution(const ExprPool& pool, ExprId mu, ExprId sigma);
DistResult uniform_distribution(const ExprPool& pool, ExprId a, ExprId b);
DistResult exponential_distribution(const ExprPool& pool, ExprId lam);
DistResult gamma_distribution(const ExprPool& pool, ExprId k, ExprId theta);
DistResult beta_distribution(const ExprPool& pool, ExprId alpha, ExprId beta);
DistResult bernoulli_distribution(const ExprPool& pool, ExprId p);
DistResult binomial_distribution(const ExprPool& pool, ExprId n, ExprId p);
DistResult poisson_distribution(const ExprPool& pool, ExprId lam);

// Predicates, in the family's order (Normal: sigma > 0; Binomial: n >= 0, p >= 0, p <= 1; …).
IdList distribution_constraints(const ExprPool& pool, const Distribution& d);
Support distribution_support(const ExprPool& pool, const Distribution& d);

// ---------------------------------------------------------------- numbers

// Midpoint π rounded to nearest at p bits, radius 16·2^−p.
Ball pi_ball(std::uint32_t prec);
BigFloat float_from_f64_at(std::uint32_t prec, double v);
// eval_ball with "pi" bound to pi_ball and the point's symbols to exact balls; none when the
// evaluation fails or the midpoint or radius is not finite.
std::optional<Ball> prob_eval_ball(const ExprPool& pool, ExprId e, const ParameterPoint& point,
                                   std::uint32_t prec = kProbPrec);
BallSign ball_sign(const ExprPool& pool, ExprId e);

// ---------------------------------------------------------------- budget

// True once a budget stop is parked on the calling thread.
bool prob_stopped();
// Polls cancellation and ticks the budget; false (the stop parked) when work must end.
bool prob_checkpoint();
// The parked stop of an integration-engine budget decline: the engine stopped because a
// check failed, which fails again here and is parked; Cancelled when nothing fails any more.
void park_integration_stop();
// Parks `e` (unless a stop is parked already) and returns ProbError::stopped().
ProbError park_prob_stop(const BudgetError& e);

// ---------------------------------------------------------------- parameter checks

std::optional<ProbError> check_probability_parameter(const ExprPool& pool, ExprId p, std::string_view name);
std::optional<ProbError> check_literal_count_parameter(const ExprPool& pool, ExprId n, std::string_view name);
// The value n of an Integer node with 1 ≤ n ≤ 4294967295.
std::optional<std::uint32_t> positive_u32_literal(const ExprPool& pool, ExprId id);
// The value of an Integer node with 0 ≤ n ≤ 4294967295.
std::optional<std::uint32_t> u32_literal(const ExprPool& pool, ExprId id);

// ---------------------------------------------------------------- side conditions

std::optional<SideCondition> constraint_side_condition(const ExprPool& pool, ExprId predicate);
// "prob_verified_against_quadrature" on value, with the distribution's undecided constraints.
RewriteStep quadrature_verified_step(const ExprPool& pool, const Distribution& d, ExprId value);
// The side conditions of the steps in order without repetition, an InDomain(e, NonNegative)
// dropped where Positive(e) is present.
std::vector<SideCondition> collect_side_conditions(const DerivationLog& steps);
void record_prob_side_conditions(std::vector<SideCondition> conditions);
std::vector<SideCondition> take_prob_side_conditions();

// Every value-returning operation runs inside one: the register is emptied at entry; finish
// records the merged side conditions of a successful answer, and turns any outcome into
// ProbError::stopped() (register empty) when a stop was parked.
void begin_prob_operation();
ProbResult finish_prob_operation(ProbResult r);

// ---------------------------------------------------------------- expression helpers

ExprId pi_expr(const ExprPool& pool);
ExprId int_expr(const ExprPool& pool, std::int64_t v);
ExprId rat_expr(const ExprPool& pool, std::int64_t n, std::int64_t d);
ExprId func1(const ExprPool& pool, std::string_view name, ExprId a);
ExprId neg_infinity(const ExprPool& pool);
// Mul[a, Pow[b, −1]], not simplified.
ExprId expr_div(const ExprPool& pool, ExprId a, ExprId b);
// a is b, or b occurs in a through Add, Mul, Func and Pow.
bool expr_contains(const ExprPool& pool, ExprId a, ExprId b);
// The first of "_prob_z", "_prob_z1" … "_prob_z63" that occurs in none of the expressions.
ExprId fresh_prob_symbol(const ExprPool& pool, std::span<const ExprId> exprs);
ExprId fresh_prob_symbol_avoiding(const ExprPool& pool, std::span<const ExprId> exprs, std::optional<ExprId> extra);
// e^(−z²/2)/√(2π).
ExprId standard_normal_density(const ExprPool& pool, ExprId z);
// The integrand as the numeric checks evaluate it: every two-argument max and min inside sums,
// products, powers and function arguments written as (a + b ± |a − b|)/2. This is the piecewise
// expansion of max and min without its branch decision, so that a tie (a kink met exactly, as
// at an integer strike of a discrete law) evaluates instead of leaving the decision open.
ExprId numeric_form(const ExprPool& pool, ExprId e);
// The Add, Mul, Pow or Func node `e` with new arguments (interned through add, mul, pow and
// intern_func; not simplified).
ExprId rebuild_with_args(const ExprPool& pool, ExprId e, IdList args);
// The simplified expression; the simplifier's derivation is dropped.
ExprId simplified(const ExprPool& pool, ExprId e);
// e with `from` replaced by `to` throughout (a stop leaves e as it is and is parked).
ExprId substitute_one(const ExprPool& pool, ExprId e, ExprId from, ExprId to);

struct HoistedConstant {
  ExprId symbol = 0;
  Ball value;
};
// e with its compound subtrees free of `var` that evaluate at the point replaced by the
// symbols "_prob_k0", "_prob_k1", …, each appended with its ball.
ExprId hoist_constant_subexpressions(const ExprPool& pool, ExprId e, ExprId var, const ParameterPoint& point,
                                     std::vector<HoistedConstant>& hoisted, std::uint32_t depth = 0);

// ---------------------------------------------------------------- densities

// The density or mass at x on the support (not extended by zero).
ExprId distribution_pdf(const ExprPool& pool, const Distribution& d, ExprId x);
// The density as the user sees it: 0 at an argument that ball_sign places outside the
// support, and for a discrete law at a literal that is not an integer; the formula otherwise.
ExprId distribution_pdf_value(const ExprPool& pool, const Distribution& d, ExprId x);

struct StandardForm {
  ExprId z = 0;
  ExprId x_of_z = 0;
  ExprId z_of_x = 0;
  ExprId density = 0;
  ExprId lower = 0;
  ExprId upper = 0;
};
std::optional<StandardForm> distribution_standard_form(const ExprPool& pool, const Distribution& d, ExprId x);

}  // namespace talvoro::prob
