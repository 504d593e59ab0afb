// The Risch tower integrator: the dispatcher that the integration engine calls for integrands
// built from exponentials, logarithms and radicals over Q(x), and its four leading strategies
// (a radical over a transcendental monomial, an exponential times such a radical, the
// exponential of an algebraic function, the rationalising substitution for a radical of a
// linear expression in one exponential).
//
// Answers: an antiderivative with its derivation steps, NonElementary (a proof) or a decline
// (NotImplemented; a "[[budget]]" text is a budget stop that every caller passes up).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"
#include "poly/ratfn.hpp"
#include "risch/texpr.hpp"

namespace talvoro {

class ExprPool;

// The answer of a leading strategy: Declined leaves no trace and lets the next one try.
struct StrategyOutcome {
  enum class Kind : std::uint8_t { Solved, Failed, Declined };
  Kind kind = Kind::Declined;
  std::optional<Antiderivative> solved;
  std::optional<IntegrationError> failed;
  static StrategyOutcome declined() { return {}; }
  static StrategyOutcome solve(Antiderivative a) { return {Kind::Solved, std::move(a), std::nullopt}; }
  static StrategyOutcome fail(IntegrationError e) { return {Kind::Failed, std::nullopt, std::move(e)}; }
};

bool risch_tower_applicable(ExprId f, ExprId x, const ExprPool& pool);
IntegrationOutcome risch_tower_dispatch(ExprId f, ExprId x, const ExprPool& pool);

StrategyOutcome radical_over_transcendental(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome exp_times_radical(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome risch_exp_of_algebraic(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome risch_radical_over_exp_subst(const ExprPool& pool, ExprId f, ExprId x);

// d/dx F agrees with f at x = 0.55, 1.3, 2.1 (relative 1e-6); a NaN or infinite value fails.
bool derivative_matches_at_samples(const ExprPool& pool, ExprId big_f, ExprId f, ExprId x);
// η'/η for a non-zero polynomial η.
std::optional<RatFn> log_derivative_ratfn(const RatUniPoly& eta);

// The f64 value of e at x = v: numbers, sums, products, powers and exp, log, sqrt, cbrt of one
// argument; none for floats, other symbols and functions. NaN and infinities are values. Each
// node is evaluated once per call.
std::optional<double> eval_f64_at(const ExprPool& pool, ExprId e, ExprId x, double v);

// A radical over a transcendental monomial provably has no elementary antiderivative: the
// Rothstein–Trager resultant of its logarithmic part has a coefficient ratio whose derivative a
// 128-bit ball proves non-zero.
bool residue_criterion_fails(const ExprPool& pool, std::span<const TExpr> a, const TExpr& radicand, ExprId t,
                             std::int64_t n, ExprId x);
struct NumerDenom {
  ExprId num, den;
};
NumerDenom numer_denom_split(const ExprPool& pool, ExprId e);
std::vector<ExprId> taylor_coeffs_at_zero(const ExprPool& pool, ExprId p, ExprId z, std::int64_t n);

// At most three intervals of consecutive samples where `usable` held, each pulled in by 12% of
// its length at both ends, longer than 0.2, longest first.
struct SampleInterval {
  double lo, hi;
};
std::vector<SampleInterval> valid_sample_intervals(std::span<const double> points,
                                                   const std::function<bool(double)>& usable);

}  // namespace talvoro
