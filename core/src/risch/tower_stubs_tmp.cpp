/*
 * Each function here returns the declined outcome of its result type at once and reads none of its
 * arguments, so the answer is the same for every integrand and every worker input. Nothing is
 * computed, stored or passed on between them.
 */
#include "risch/tower_cases.hpp"
#include "risch/tower_integrate.hpp"
namespace talvoro {
StrategyOutcome radical_over_transcendental(const ExprPool&, ExprId, ExprId) { return StrategyOutcome::declined(); }
StrategyOutcome exp_times_radical(const ExprPool&, ExprId, ExprId) { return StrategyOutcome::declined(); }
StrategyOutcome risch_exp_of_algebraic(const ExprPool&, ExprId, ExprId) { return StrategyOutcome::declined(); }
StrategyOutcome risch_radical_over_exp_subst(const ExprPool&, ExprId, ExprId) { return StrategyOutcome::declined(); }
ExpRdeWorkerOutcome risch_exp_radical_poly(const ExpRdeWorkerInput&) { return ExpRdeWorkerOutcome::declined(); }
ExpRdeWorkerOutcome risch_exp_compositum_poly(const ExpRdeWorkerInput&) { return ExpRdeWorkerOutcome::declined(); }
ExpRdeWorkerOutcome risch_exp_nested_radical_poly(const ExpRdeWorkerInput&) { return ExpRdeWorkerOutcome::declined(); }
}
