// The power pull-back. split_power_factor writes an expression as E[u := x^w]·x^k: sums need one
// leftover power k for all their terms, products add the leftovers and move whole multiples of
// w into a power of u, integer powers multiply them, and every other construct must carry no
// leftover power. The integrand qualifies for w when its leftover is w − 1, since then
// x^(w−1) dx = du/w.
#include <array>
#include <cmath>

#include "algebraic/pullback.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::int_node;

// The points are positive, six on each side of 1, so an integrand real on just one side, such as
// one with sqrt(1 − x^2), can still be compared.
constexpr std::array<double, 12> kPullbackSamples = {0.13, 0.29, 0.41, 0.57, 0.68, 0.83,
                                                     1.15, 1.4,  1.7,  2.3,  3.1,  4.2};

// Whether e holds a radical whose radicand depends on x: a power with a Rational exponent of a
// base depending on x, or a one-argument sqrt or cbrt of such an argument.
bool pullback_has_radical_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  // Subtrees without x are cut off at once, so a constant radical such as sqrt(2) does not count.
  if (!occurs_in(pool, e, x)) return false;
  switch (pool.kind(e)) {
    case NodeKind::Pow:
      if (pool.kind(pool.pow_exp(e)) == NodeKind::Rational && occurs_in(pool, pool.pow_base(e), x)) return true;
      return pullback_has_radical_of_var(pool, pool.pow_base(e), x) || pullback_has_radical_of_var(pool, pool.pow_exp(e), x);
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      if ((name == "sqrt" || name == "cbrt") && pool.arity(e) == 1 && occurs_in(pool, pool.args(e)[0], x)) return true;
      for (ExprId a : pool.args(e))
        if (pullback_has_radical_of_var(pool, a, x)) return true;
      return false;
    }
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e))
        if (pullback_has_radical_of_var(pool, a, x)) return true;
      return false;
    default: return false;
  }
}

// The list with u^q appended when q ≠ 0 (q fitting 32 bits), multiplied out; leftover r.
std::optional<PowerSplit> pullback_with_power(const ExprPool& pool, IdList factors, ExprId u, std::int64_t K,
                                              std::int64_t w) {
  // Floor division keeps the leftover in 0..w−1 for negative K as well. For K = −1 and w = 3 it
  // gives q = −1, r = 2, that is x^(−1) = u^(−1)·x^2; a truncated division would leave −1 and miss
  // the wanted leftover w − 1.
  const auto [q, r] = floor_divmod(K, w);
  if (q != 0) {
    if (q < INT32_MIN || q > INT32_MAX) return std::nullopt;
    factors.push_back(pow(pool, u, int_node(pool, q)));
  }
  return PowerSplit{mul(pool, std::move(factors)), r};
}

// Compares D and f numerically: one clear mismatch rejects, and at least three points must agree.
// The tolerance is relative for large values and absolute near zero; at f = 99 it is 1e-5.
bool pullback_agrees(const ExprPool& pool, ExprId D, ExprId f, ExprId x, std::optional<BudgetTimeError>& stop) {
  std::size_t agreed = 0;
  for (double s : kPullbackSamples) {
    const F64Bindings at{{x, s}};
    auto a = eval_f64_opt(D, at, pool);
    auto b = eval_f64_opt(f, at, pool);
    if (!a || !b) {
      // A stopped evaluation is reported through stop, so that the caller can tell it from a
      // disagreement, which also returns false.
      stop = !a ? a.error() : b.error();
      return false;
    }
    // A point where either side has no finite value says nothing for or against, so it is passed
    // over.
    if (!*a || !*b || !std::isfinite(**a) || !std::isfinite(**b)) continue;
    if (std::fabs(**a - **b) > (std::fabs(**b) + 1) * 1e-7) return false;
    ++agreed;
  }
  return agreed > 2;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> floor_divmod(std::int64_t a, std::int64_t b) {
  // Besides b = 0, the quotient INT64_MIN / −1 is excluded because it does not fit 64 bits.
  if (b == 0 || (a == INT64_MIN && b == -1)) fatal("division by zero");
  std::int64_t q = a / b, r = a % b;
  // C++ rounds towards zero, so a non-zero remainder with the sign opposite to b is moved by one
  // step: −7 by 3 gives −2, −1 at first and −3, 2 after the correction.
  if (r != 0 && ((r < 0) != (b < 0))) {
    --q;
    r += b;
  }
  return {q, r};
}

std::optional<PowerSplit> split_power_factor(const ExprPool& pool, ExprId e, ExprId x, ExprId u, std::int64_t w) {
  if (e == x) return PowerSplit{int_node(pool, 1), 1};
  if (!occurs_in(pool, e, x)) return PowerSplit{e, 0};
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      IdList parts;
      std::optional<std::int64_t> k;
      for (ExprId a : pool.args(e)) {
        auto s = split_power_factor(pool, a, x, u, w);
        // A common factor x^k can be taken out if the terms agree on k. With w = 3, x^4 + x leaves
        // 1 in both terms and gives (u + 1)·x, while x + 1 leaves 1 and 0 and is refused.
        if (!s || (k && *k != s->k)) return std::nullopt;
        k = s->k;
        parts.push_back(s->e);
      }
      return PowerSplit{add(pool, std::move(parts)), *k};
    }
    case NodeKind::Mul: {
      IdList parts;
      std::int64_t K = 0;
      for (ExprId a : pool.args(e)) {
        auto s = split_power_factor(pool, a, x, u, w);
        if (!s || __builtin_add_overflow(K, s->k, &K)) return std::nullopt;
        parts.push_back(s->e);
      }
      // The summed leftovers may reach w again: for w = 3, two factors leaving 2 each give K = 4,
      // hence u·x.
      return pullback_with_power(pool, std::move(parts), u, K, w);
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      auto b = split_power_factor(pool, pool.pow_base(e), x, u, w);
      if (!b) return std::nullopt;
      if (pool.kind(ex) == NodeKind::Integer) {
        const IntRef n = pool.integer(ex);
        if (!n.fits_i64()) return std::nullopt;
        std::int64_t K;
        if (__builtin_mul_overflow(b->k, n.to_i64(), &K)) return std::nullopt;
        return pullback_with_power(pool, IdList{pow(pool, b->e, ex)}, u, K, w);
      }
      // A leftover under a fractional or symbolic exponent cannot be moved out as a whole power of
      // x. With w = 3, (x^3 + 1)^(1/2) passes and x^(1/2) does not.
      if (b->k != 0) return std::nullopt;
      return PowerSplit{pow(pool, b->e, ex), 0};
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(e)) {
        auto s = split_power_factor(pool, a, x, u, w);
        if (!s || s->k != 0) return std::nullopt;
        args.push_back(s->e);
      }
      return PowerSplit{pool.intern_func(pool.func_name(e), args), 0};
    }
    default: return std::nullopt;
  }
}

// Tries each w, integrates in u, substitutes back and accepts the result after a derivative check.
// For x^2·(x^3 + 1)^(1/2), w = 3 leaves x^2, so (u + 1)^(1/2) is integrated and the result at u =
// x^3 is divided by 3.
StrategyOutcome power_pullback(const ExprPool& pool, ExprId f, ExprId x) {
  const ExprId u = pool.intern_symbol("$pullback_u$", Domain::Real, true);
  // An integral whose variable is already the pull-back symbol is declined, since u and x would
  // coincide.
  if (u == x || !pullback_has_radical_of_var(pool, f, x)) return StrategyOutcome::declined();
  // Larger w come first and remove more of the power: x^5·(1 − x^6)^(−1/2) also splits for w = 3
  // and 2, but w = 6 reduces it to (1 − u)^(−1/2).
  for (std::int64_t w = 12; w >= 2; --w) {
    auto s = split_power_factor(pool, f, x, u, w);
    // The last test is needed because split_power_factor copies exponents unchanged, so x can
    // survive in one.
    if (!s || s->k != w - 1 || occurs_in(pool, s->e, x)) continue;
    const ExprId E = simplify(s->e, pool).value;
    if (!occurs_in(pool, E, u)) continue;
    IntegrationOutcome G = core_integrate(pool, E, u);
    if (!G) {
      // Exhausted budget ends the search, while any other failure just moves on to the next w.
      if (G.error().is_budget_exhaustion()) return StrategyOutcome::fail(std::move(G.error()));
      continue;
    }
    SubsMap m;
    m.emplace(u, pow(pool, x, int_node(pool, w)));
    auto H = subs(pool, G->value, m);
    if (!H) return StrategyOutcome::fail(integration_budget_decline(H.error()));
    SimplifyResult R = simplify(mul(pool, {pow(pool, int_node(pool, w), int_node(pool, -1)), *H}), pool);
    auto D = diff(R.value, x, pool);
    if (!D) continue;
    const ExprId Ds = simplify(D->value, pool).value;
    std::optional<BudgetTimeError> stop;
    const bool ok = pullback_agrees(pool, Ds, f, x, stop);
    // This has to come before the test of ok, or a budget stop would pass for a mismatch and the
    // loop would go on.
    if (stop) return StrategyOutcome::fail(integration_budget_decline(*stop));
    if (!ok) continue;
    DerivationLog log = std::move(G->log);
    // The log keeps the order of the work: the integration in u, the simplification, then the
    // pull-back step.
    log.insert(log.end(), std::make_move_iterator(R.log.begin()), std::make_move_iterator(R.log.end()));
    log.push_back(RewriteStep{{}, "alg_power_pullback", f, R.value});
    return StrategyOutcome::solve(Antiderivative{R.value, std::move(log)});
  }
  return StrategyOutcome::declined();
}

}  // namespace talvoro
