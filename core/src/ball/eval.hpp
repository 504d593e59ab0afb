// Evaluation of expressions into balls.
//
// eval_ball encloses the value of an expression of an ExprPool, given balls for its free
// symbols. Leaves are read at the environment's precision; every operation produces the larger
// precision of its operands, and bound balls keep their own precision, so the caller chooses
// the precision once. Function applications are enclosed by the primitive registry, reached
// through the hook below, which the primitive module installs at start-up (the registry sits
// above the ball module).
//
// A RootSum node is read from the environment where the caller has bound a ball to its id
// (an enclosure found by isolating its roots); unbound, it is absent.
//
// Every failure is an absent result: unbound symbols (other than one named "pi"), unsupported
// node kinds, functions the registry lacks, domain failures, undecided piecewise conditions and
// integer exponents beyond 64 bits. Overflow is not a failure: it gives the whole line.
//
// Within one call every node is evaluated once (a memo by node id), so expressions that share
// sub-expressions cost their number of distinct nodes. Each newly evaluated node ticks the
// thread's budget and polls cancellation; a stop parks its BudgetError in the thread's
// pending-budget slot (budget/budget.hpp) and makes the result absent.
//
// Thread safety: evaluation only reads the pool and the environment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct BallEnv {
  absl::flat_hash_map<ExprId, Ball> bindings;
  std::uint32_t prec;  // precision of the numbers read from the expression
};

BallEnv ball_env_new(std::uint32_t prec);
// Binds id to ball, replacing an earlier binding of id.
void ball_env_bind(BallEnv& env, ExprId id, Ball ball);

// The ball value of the function `name` on `args`, or nothing when no function of that name
// and arity has one.
using BallFunctionHook = std::optional<Ball> (*)(std::string_view name, std::span<const Ball> args);
// Installs the hook (process-wide; the last installation wins). Without one, every function
// application is absent.
void set_ball_function_hook(BallFunctionHook hook) noexcept;
BallFunctionHook ball_function_hook() noexcept;

std::optional<Ball> eval_ball(const BallEnv& env, ExprId id, const ExprPool& pool);

// Three-valued truth of a predicate node under ball evaluation.
enum class Verdict : std::uint8_t { False = 0, True = 1, Undecided = 2 };
// Comparisons decide from the outward-rounded ends of both sides (equality only between exact
// balls with equal midpoints); And, Or and Not combine; any other node is undecided.
Verdict ball_eval_predicate(const BallEnv& env, ExprId id, const ExprPool& pool);

// --- one-variable evaluation at points ---

struct BallPointCtx {
  BallEnv env;
  std::shared_ptr<const ExprPool> pool;
  ExprId var;
  ExprId expr;
};

// The midpoint of the enclosure of ctx.expr with ctx.var bound to the exact point x (the
// binding stays in the environment until the next call); absent when evaluation fails or the
// enclosure is not finite.
std::optional<BigFloat> ball_eval_mid_at(BallPointCtx& ctx, mpfr_srcptr x);

// The integrands of the quadratures of the probability checks. For a node t: q = e^t (t and
// the exponential at p bits) when exp_substitution is set, else t at p bits; the point is
// centre - q, centre + q (both at 192 bits) or q itself; the result is |f(point)|, times q
// under the substitution; absent when the evaluation is.
struct MappedIntegrand {
  bool exp_substitution;
  std::uint32_t prec;
  BigFloat centre;
  BallPointCtx ctx;
};
std::optional<BigFloat> mapped_integrand_minus(MappedIntegrand& state, double t);
std::optional<BigFloat> mapped_integrand_plus(MappedIntegrand& state, double t);
std::optional<BigFloat> mapped_integrand(MappedIntegrand& state, double t);

}  // namespace talvoro
