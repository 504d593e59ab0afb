/*
 * Wraps the simplifier, differentiator and substitution for the ODE solvers, turning their
 * outcomes into plain expression ids, optionals or DsolveError values. The arithmetic helpers
 * build a raw sum, product or power and pass it through expand_simplify, and the tests and
 * matchers then inspect node kinds or compare ids. A stop caught here goes to note_stop while the
 * function returns an error, a placeholder or its unchanged input, so a caller has to reach a
 * checkpoint before it relies on such an answer.
 */
#include "ode/dsolve/expr_ops.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/stop.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

std::expected<ExprId, DsolveError> diff_for_dsolve(const ExprPool& pool, ExprId expr, ExprId var) {
  auto d = diff(expr, var, pool);
  if (d) return d->value;
  // A stop is noted as well as returned, because a caller such as solve_affine_for drops the error
  // and leaves it to a later checkpoint to see the stop.
  if (d.error().is_stop()) {
    const auto& stop = std::get<DiffError::Stopped>(d.error().value());
    ode_detail::note_stop(stop.error);
    return std::unexpected(DsolveError::stopped(stop.error));
  }
  return std::unexpected(DsolveError::differentiation(diff_error_display(d.error())));
}

ExprId simplify_value(const ExprPool& pool, ExprId a) { return simplify(a, pool).value; }

ExprId expand_simplify(const ExprPool& pool, ExprId a) { return simplify_expanded(a, pool).value; }

ExprId int_node(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

ExprId rat_node(const ExprPool& pool, std::int64_t num, std::int64_t den) {
  return rational_to_expr(pool, BigRat::from_i64(num, den));
}

ExprId func1(const ExprPool& pool, std::string_view name, ExprId arg) {
  return pool.intern_func(name, std::array<ExprId, 1>{arg});
}

ExprId neg_node(const ExprPool& pool, ExprId a) { return mul(pool, {int_node(pool, -1), a}); }

ExprId divide_expanded(const ExprPool& pool, ExprId a, ExprId b) {
  return expand_simplify(pool, mul(pool, {a, pow(pool, b, int_node(pool, -1))}));
}

ExprId subtract_expanded(const ExprPool& pool, ExprId a, ExprId b) {
  return expand_simplify(pool, add(pool, {a, neg_node(pool, b)}));
}

ExprId sum_or_zero(const ExprPool& pool, std::span<const ExprId> terms) {
  if (terms.empty()) return int_node(pool, 0);
  return expand_simplify(pool, add(pool, IdList(terms.begin(), terms.end())));
}

// False means that zero was not shown, not that the expression is non-zero: an identity the
// simplifier cannot reduce also gives false.
bool is_zero_expanded(const ExprPool& pool, ExprId a) {
  const ExprId s = expand_simplify(pool, a);
  if (pool.kind(s) == NodeKind::Integer && pool.integer(s).is_zero()) return true;
  const std::optional<double> v = literal_to_f64(pool, s);
  return v && *v == 0.0;
}

std::optional<double> is_rational_multiple(const ExprPool& pool, ExprId a, ExprId b) {
  const ExprId q = divide_expanded(pool, a, b);
  // The quotient settles the plain case: 3x over 2x gives 1.5. A zero or non-finite quotient is
  // refused here and falls through to the search.
  if (const std::optional<double> v = literal_to_f64(pool, q); v && std::isfinite(*v) && *v != 0.0) return *v;
  // The search serves ratios that do not simplify to a literal. For a = b/2 it reaches h = 1, g =
  // 2 and returns 0.5 before it would meet the equal pair 2/4.
  for (std::int64_t h : {1, -1, 2, -2, 3, -3, 4, -4})
    for (std::int64_t g : {1, 2, 3, 4}) {
      if (!ode_detail::checkpoint()) return std::nullopt;
      const ExprId r = g == 1 ? int_node(pool, h) : rat_node(pool, h, g);
      const ExprId diff_expr = add(pool, {a, mul(pool, {int_node(pool, -1), r, b})});
      if (zero_test(pool, distribute_powers_then_simplify(diff_expr, pool)) == ZeroTest::Zero)
        return static_cast<double>(h) / static_cast<double>(g);
    }
  return std::nullopt;
}

ExprId unwrap_singleton(const ExprPool& pool, ExprId a) {
  while ((pool.kind(a) == NodeKind::Add || pool.kind(a) == NodeKind::Mul) && pool.arity(a) == 1) a = pool.args(a)[0];
  return a;
}

namespace {

bool is_log_of_one(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Func && pool.func_name(e) == "log" && pool.arity(e) == 1;
}

}  // namespace

std::optional<std::pair<ExprId, ExprId>> split_log_term(const ExprPool& pool, ExprId t) {
  // A bare log(u) has the implied factor 1.
  if (is_log_of_one(pool, t)) return std::pair{int_node(pool, 1), pool.args(t)[0]};
  if (pool.kind(t) != NodeKind::Mul) return std::nullopt;
  std::optional<ExprId> log_factor;
  IdList others;
  for (ExprId f : pool.args(t)) {
    if (is_log_of_one(pool, f)) {
      // Two log factors leave no single k·log(u) reading, so log(x)·log(y) is refused, while
      // 3·x·log(u) gives (3x, u).
      if (log_factor) return std::nullopt;
      log_factor = f;
    } else {
      others.push_back(f);
    }
  }
  if (!log_factor) return std::nullopt;
  const ExprId k = others.empty() ? int_node(pool, 1) : unwrap_singleton(pool, expand_simplify(pool, mul(pool, others)));
  return std::pair{k, pool.args(*log_factor)[0]};
}

std::optional<std::string_view> match_unary_of(const ExprPool& pool, ExprId node, ExprId target) {
  if (pool.kind(node) != NodeKind::Func || pool.arity(node) != 1) return std::nullopt;
  // The argument is compared by id, so a one-operand sum or product around the target has to be
  // peeled off first.
  if (unwrap_singleton(pool, pool.args(node)[0]) != target) return std::nullopt;
  return pool.func_name(node);
}

std::optional<ExprId> solve_affine_for(const ExprPool& pool, ExprId a, ExprId t) {
  // The derivative in t is the slope. For a = 2t + 6 it is 2, the rest is 6 and the root is −3.
  auto c = diff_for_dsolve(pool, a, t);
  if (!c) return std::nullopt;
  // A slope that still contains t means a is not affine, and a zero slope would leave nothing to
  // divide by.
  if (involves(pool, *c, t) || is_zero_expanded(pool, *c)) return std::nullopt;
  const ExprId rest = subtract_expanded(pool, a, expand_simplify(pool, mul(pool, {*c, t})));
  // If t did not cancel from the remainder, the root would be expressed through t itself.
  if (involves(pool, rest, t)) return std::nullopt;
  return divide_expanded(pool, expand_simplify(pool, neg_node(pool, rest)), *c);
}

ExprId exp_absorbing_constant(const ExprPool& pool, ExprId a, ExprId b, ExprId c) {
  // With a = x + C and b = 2, d is x and the result is C·exp(x/2), the new C standing for
  // exp(C/2). If C survives the subtraction, as in 2C + x or when a lacks C, the exponential is
  // kept whole.
  const ExprId d = subtract_expanded(pool, a, c);
  if (involves(pool, d, c)) return expand_simplify(pool, func1(pool, "exp", divide_expanded(pool, a, b)));
  return expand_simplify(pool, mul(pool, {c, func1(pool, "exp", divide_expanded(pool, d, b))}));
}

ExprId substitute_simplified(const ExprPool& pool, ExprId expr, ExprId symbol, ExprId value) {
  SubsMap m;
  m.emplace(symbol, value);
  auto r = subs(pool, expr, m);
  if (!r) {
    ode_detail::note_stop(BudgetError(r.error()));
    // The input comes back without the substitution, so it is not a valid result; the noted stop
    // is what tells the caller.
    return expr;
  }
  return expand_simplify(pool, *r);
}

std::string expr_text(const ExprPool& pool, ExprId e) {
  auto s = fmt_expr_checked(pool, e);
  if (s) return std::move(*s);
  ode_detail::note_stop(s.error());
  return "…";
}

}  // namespace talvoro
