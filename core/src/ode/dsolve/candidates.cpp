/*
 * Turns candidate solutions of first-order equations into verified results and tries to solve an
 * implicit relation for one symbol. explicit_or_implicit_candidate calls solve_for_target, checks
 * an explicit answer through explicit_candidate, and otherwise passes the relation to
 * implicit_candidate. solve_for_target tries a fixed sequence of shapes: first a polynomial of
 * degree at most two, then, once the target's terms are separated from the rest, affine, inverse
 * function, logarithm sum and Lambert W. The shape solvers answer with no value when a shape does
 * not fit, and a stop inside them looks the same, so callers poll the checkpoint again.
 */
#include "ode/dsolve/candidates.hpp"

#include <cmath>
#include <utility>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/stop.hpp"

namespace talvoro {

ClassAttempt explicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId candidate, IdList constants,
                                std::string_view method) {
  // Simplified before the check, so the expression that is verified is exactly the one returned.
  const ExprId s = expand_simplify(pool, candidate);
  auto v = verify_explicit_solution(pool, problem, s, constants);
  // A stop during verification also arrives as ClassFailed; callers tell it from a wrong candidate
  // by error.is_stop().
  if (!v) return ClassFailed{std::move(v.error())};
  return ClassSolved{DsolveSolution{std::move(constants), SolutionForm::Explicit, s, method}};
}

ClassAttempt implicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId relation, IdList constants,
                                std::string_view method) {
  const ExprId s = expand_simplify(pool, relation);
  auto v = verify_implicit_relation(pool, problem, s, constants);
  if (!v) return ClassFailed{std::move(v.error())};
  return ClassSolved{DsolveSolution{std::move(constants), SolutionForm::Implicit, s, method}};
}

ClassAttempt explicit_or_implicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId relation,
                                            IdList constants, std::string_view method) {
  // constants[0] is read on the next line as the constant that an exponential may absorb, so an
  // empty list must not get further.
  TALVORO_ASSERT(!constants.empty(), "a general solution carries a constant");
  const std::optional<ExprId> h = solve_for_target(pool, relation, problem.x, problem.y, constants[0]);
  // An answer that still contains y is not an explicit solution and is dropped in favour of the
  // relation.
  if (h && !involves(pool, *h, problem.y)) {
    // The constants are copied here, not moved, because the implicit attempt below may still need
    // them.
    ClassAttempt a = explicit_candidate(pool, problem, *h, constants, method);
    if (std::holds_alternative<ClassSolved>(a)) return a;
    // A failed explicit form gives way to the relation itself; a stop ends the class.
    if (const auto* f = std::get_if<ClassFailed>(&a); f && f->error.is_stop()) return a;
  }
  // solve_for_target may have come back empty because of a stop. Without this poll such a stop
  // would be taken for a missing explicit form and the verification of the relation would begin.
  if (!ode_detail::checkpoint()) return ClassFailed{DsolveError::stopped(ode_detail::noted_stop())};
  return implicit_candidate(pool, problem, relation, std::move(constants), method);
}

namespace {

// The terms of a sum, or the expression alone.
IdList candidate_terms(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Add) return IdList(pool.args(e).begin(), pool.args(e).end());
  return IdList{e};
}

ExprId times(const ExprPool& pool, ExprId a, ExprId b) { return expand_simplify(pool, mul(pool, {a, b})); }

// A. R a polynomial of degree at most two in t: the root with the plus sign, or the root of the
// affine equation.
std::optional<ExprId> solve_quadratic_shape(const ExprPool& pool, ExprId r, ExprId t) {
  // The coefficients are read off derivatives, so r need not be written as a polynomial. For r =
  // t² − 3t + 2, r′ = 2t − 3 and r″ = 2 give a = 1, b = −3 and c = 2; the discriminant is 1 and
  // the result is (3 + 1)/2 = 2. The other root, 1, is not reported.
  auto d1 = diff_for_dsolve(pool, r, t);
  if (!d1) return std::nullopt;
  if (involves(pool, *d1, t)) {
    auto d2 = diff_for_dsolve(pool, *d1, t);
    // A second derivative that still contains t means r is not quadratic, and a zero one would
    // make the divisor 2a vanish.
    if (!d2 || involves(pool, *d2, t) || is_zero_expanded(pool, *d2)) return std::nullopt;
    const ExprId a = expand_simplify(pool, mul(pool, {rat_node(pool, 1, 2), *d2}));
    const ExprId b = subtract_expanded(pool, *d1, times(pool, *d2, t));
    // b and c count as coefficients only if t has really cancelled after simplification; a
    // leftover t would put the unknown into its own solution.
    if (involves(pool, b, t)) return std::nullopt;
    const ExprId t2 = pow(pool, t, int_node(pool, 2));
    const ExprId c = subtract_expanded(pool, subtract_expanded(pool, r, expand_simplify(pool, mul(pool, {a, t2}))),
                                       expand_simplify(pool, mul(pool, {b, t})));
    if (involves(pool, c, t)) return std::nullopt;
    const ExprId b2 = expand_simplify(pool, pow(pool, b, int_node(pool, 2)));
    const ExprId four_ac = expand_simplify(pool, mul(pool, {int_node(pool, 4), a, c}));
    const ExprId disc = subtract_expanded(pool, b2, four_ac);
    const ExprId root = expand_simplify(pool, pow(pool, disc, rat_node(pool, 1, 2)));
    const ExprId num = expand_simplify(pool, add(pool, {neg_node(pool, b), root}));
    const ExprId den = expand_simplify(pool, mul(pool, {int_node(pool, 2), a}));
    return divide_expanded(pool, num, den);
  }
  // A zero derivative means r does not determine t, and dividing by it below would be meaningless.
  if (is_zero_expanded(pool, *d1)) return std::nullopt;
  // Affine case: for r = 2t + x the slope is 2, the rest is x, and the result is −x/2.
  const ExprId rest = subtract_expanded(pool, r, times(pool, *d1, t));
  if (involves(pool, rest, t)) return std::nullopt;
  return divide_expanded(pool, subtract_expanded(pool, int_node(pool, 0), rest), *d1);
}

// C. P = k·f(t) for an inverse function f.
std::optional<ExprId> solve_inverse_shape(const ExprPool& pool, ExprId p, ExprId q, ExprId t, ExprId c) {
  // Matches a bare function first, then a product with exactly one function factor; the other
  // factors form k. As an example, 2·atan(t) = q gives t = tan(q/2).
  std::optional<std::string_view> name = match_unary_of(pool, p, t);
  ExprId k = int_node(pool, 1);
  if (!name) {
    if (pool.kind(p) != NodeKind::Mul) return std::nullopt;
    IdList others;
    for (ExprId f : pool.args(p)) {
      std::optional<std::string_view> n = match_unary_of(pool, f, t);
      if (n) {
        // Two function factors, as in atan(t)·log(t), cannot be undone by a single inverse.
        if (name) return std::nullopt;
        name = n;
      } else {
        others.push_back(f);
      }
    }
    if (!name) return std::nullopt;
    if (!others.empty()) k = unwrap_singleton(pool, expand_simplify(pool, mul(pool, others)));
  }
  // Factors that matched no function were collected unchecked, so t·log(t) is turned away here,
  // where k turns out to contain t. A zero k would be divided by below.
  if (involves(pool, k, t) || is_zero_expanded(pool, k)) return std::nullopt;
  std::string_view inverse;
  if (*name == "atanh") inverse = "tanh";
  else if (*name == "atan") inverse = "tan";
  else if (*name == "asin") inverse = "sin";
  else if (*name == "acos") inverse = "cos";
  else if (*name == "log") return exp_absorbing_constant(pool, q, k, c);
  else return std::nullopt;
  return expand_simplify(pool, func1(pool, inverse, divide_expanded(pool, q, k)));
}

// D. P = Σ k_i·log(u_i) with every k_i = ±k_1 and every u_i affine in t.
std::optional<ExprId> solve_log_sum_shape(const ExprPool& pool, ExprId p, ExprId q, ExprId t, ExprId c) {
  // With equal coefficients up to sign, the sum is k1·log(num/den), so P = Q becomes num −
  // e^(Q/k1)·den = 0, which is solved as an affine equation. For log(t) − log(t − 1) = Q, with E =
  // e^Q, this is t − E·(t − 1) = 0 and t = E/(E − 1).
  std::vector<std::pair<ExprId, ExprId>> parts;
  for (ExprId term : candidate_terms(pool, p)) {
    std::optional<std::pair<ExprId, ExprId>> s = split_log_term(pool, term);
    if (!s) return std::nullopt;
    parts.push_back(*s);
  }
  const ExprId k1 = parts[0].first;
  if (involves(pool, k1, t) || is_zero_expanded(pool, k1)) return std::nullopt;
  IdList num;
  IdList den;
  for (const auto& [k, u] : parts) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    if (involves(pool, k, t)) return std::nullopt;
    auto du = diff_for_dsolve(pool, u, t);
    if (!du || involves(pool, *du, t) || is_zero_expanded(pool, *du)) return std::nullopt;
    // Only the ratio must be a literal, so symbolic coefficients such as m and −m are accepted
    // once their quotient simplifies to −1. The tolerance of 1e-12 allows for rounding in the
    // conversion to double.
    const std::optional<double> ratio = literal_to_f64(pool, unwrap_singleton(pool, divide_expanded(pool, k, k1)));
    if (!ratio) return std::nullopt;
    if (std::fabs(*ratio - 1.0) < 1e-12) num.push_back(u);
    else if (std::fabs(*ratio + 1.0) < 1e-12) den.push_back(u);
    else return std::nullopt;
  }
  const ExprId e0 = exp_absorbing_constant(pool, q, k1, c);
  const ExprId n = num.empty() ? int_node(pool, 1) : unwrap_singleton(pool, expand_simplify(pool, mul(pool, num)));
  const ExprId d = den.empty() ? int_node(pool, 1) : unwrap_singleton(pool, expand_simplify(pool, mul(pool, den)));
  // Two logarithms on the same side can make this quadratic: log(t) + log(t + 1) leads to t² + t −
  // e0, which is outside the affine shape.
  return solve_affine_for(pool, subtract_expanded(pool, n, times(pool, e0, d)), t);
}

// E. P = a·t + k·log(t): t = (k/a)·W((a/k)·e^(Q/k)).
std::optional<ExprId> solve_lambert_shape(const ExprPool& pool, ExprId p, ExprId q, ExprId t) {
  // Dividing by k and setting w = a·t/k turns the equation into w·e^w = (a/k)·e^(Q/k), hence w = W
  // of the right side. For t + log(t) = 1, a = k = 1, the argument is e, W(e) = 1 and t = 1.
  if (pool.kind(p) != NodeKind::Add || pool.arity(p) != 2) return std::nullopt;
  const ExprId first = pool.args(p)[0];
  const ExprId second = pool.args(p)[1];
  auto linear_coefficient = [&](ExprId term) -> std::optional<ExprId> {
    auto a = diff_for_dsolve(pool, term, t);
    if (!a || involves(pool, *a, t) || is_zero_expanded(pool, *a)) return std::nullopt;
    // The term must equal a·t with nothing left over; a constant slope alone would also admit a·t
    // + b.
    if (!is_zero_expanded(pool, subtract_expanded(pool, term, times(pool, *a, t)))) return std::nullopt;
    return *a;
  };
  auto log_coefficient = [&](ExprId term) -> std::optional<ExprId> {
    std::optional<std::pair<ExprId, ExprId>> s = split_log_term(pool, term);
    // The argument of the logarithm must be t itself, so log(2t) does not match.
    if (!s || unwrap_singleton(pool, s->second) != t || involves(pool, s->first, t)) return std::nullopt;
    return s->first;
  };
  std::optional<ExprId> a = linear_coefficient(first);
  std::optional<ExprId> k = a ? log_coefficient(second) : std::nullopt;
  // The order of operands in the sum is not assumed, so the roles are swapped for a second try.
  if (!a || !k) {
    a = linear_coefficient(second);
    k = a ? log_coefficient(first) : std::nullopt;
  }
  if (!a || !k) return std::nullopt;
  if (is_zero_expanded(pool, *k) || is_zero_expanded(pool, *a)) return std::nullopt;
  const ExprId inner = expand_simplify(
      pool, mul(pool, {divide_expanded(pool, *a, *k), func1(pool, "exp", divide_expanded(pool, q, *k))}));
  return expand_simplify(pool, mul(pool, {divide_expanded(pool, *k, *a), func1(pool, "lambert_w", inner)}));
}

}  // namespace

std::optional<ExprId> solve_for_target(const ExprPool& pool, ExprId relation, ExprId other, ExprId target, ExprId c) {
  const ExprId t = target;
  // Tried on the whole relation before separation, because here `other` may appear in the
  // coefficients, as in x·t² − 1.
  if (std::optional<ExprId> a = solve_quadratic_shape(pool, relation, t)) return a;
  if (!ode_detail::checkpoint()) return std::nullopt;

  // B. Separation P(t) = Q.
  IdList t_part;
  IdList rest;
  for (ExprId term : candidate_terms(pool, relation)) {
    if (involves(pool, term, t)) {
      // A term mixing both symbols, such as x·log(t), cannot be moved to one side, so the
      // remaining shapes do not apply.
      if (occurs_below(pool, term, other)) return std::nullopt;
      t_part.push_back(term);
    } else {
      rest.push_back(term);
    }
  }
  if (t_part.empty()) return std::nullopt;
  ExprId p = unwrap_singleton(pool, expand_simplify(pool, add(pool, t_part)));
  p = unwrap_singleton(pool, expand_simplify(pool, p));
  // The terms free of t change sides, hence the sign: atan(t) − x − c = 0 gives P = atan(t) and Q
  // = x + c.
  const ExprId q = rest.empty() ? int_node(pool, 0)
                                : unwrap_singleton(pool, expand_simplify(pool, neg_node(pool, add(pool, rest))));
  if (p == t) return q;
  auto dp = diff_for_dsolve(pool, p, t);
  if (!dp) return std::nullopt;
  if (!involves(pool, *dp, t) && !is_zero_expanded(pool, *dp)) {
    // P = m·t + r with constant slope m gives t = (Q − r)/m, provided r is free of t.
    const ExprId r = subtract_expanded(pool, p, times(pool, *dp, t));
    if (!involves(pool, r, t)) return divide_expanded(pool, subtract_expanded(pool, q, r), *dp);
  }
  // The order matters for a lone k·log(t), which fits both this shape and the logarithm sum and is
  // settled here. The Lambert form comes last and needs no c, since Q already carries the
  // constant.
  if (std::optional<ExprId> v = solve_inverse_shape(pool, p, q, t, c)) return v;
  if (std::optional<ExprId> v = solve_log_sum_shape(pool, p, q, t, c)) return v;
  return solve_lambert_shape(pool, p, q, t);
}

}  // namespace talvoro
