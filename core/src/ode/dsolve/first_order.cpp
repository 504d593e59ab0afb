/*
 * Solves first-order equations y' = f(x, y) by trying to match f, or for the exact class the whole
 * equation, to a known shape and reducing it to integrals. Each solver answers ClassNotApplicable
 * when the shape does not match, and turns a failed integral into ClassFailed or, in the exact
 * class, may go on to another form. The integration constant is drawn from the namer after the
 * integrals have succeeded, and the resulting formula goes to the candidate functions, whose
 * answer is the solver's result. Long searches call checkpoint in their loops so that a budget or
 * cancellation stop ends them.
 */
#include "ode/dsolve/first_order.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "ode/dsolve/candidates.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/quadrature.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/stop.hpp"

namespace talvoro {

namespace {

// Reads the stop that was noted earlier, so it is called after a checkpoint has returned false.
ClassAttempt first_order_stopped() { return ClassFailed{DsolveError::stopped(ode_detail::noted_stop())}; }

// A differentiation that failed: a stop ends the class, a refusal is `refusal`.
ClassAttempt first_order_diff_failure(const DsolveError& e, ClassAttempt refusal) {
  if (e.is_stop()) return ClassFailed{e};
  return refusal;
}

ExprId first_order_times(const ExprPool& pool, ExprId a, ExprId b) { return expand_simplify(pool, mul(pool, {a, b})); }

// A non-sum is returned as a list of one, so callers loop the same way over either. Nothing is
// expanded here: x·(y + 1) stays a single term.
IdList first_order_terms(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Add) return IdList(pool.args(e).begin(), pool.args(e).end());
  return IdList{e};
}

}  // namespace

// ---------------------------------------------------------------- separable

std::optional<std::pair<ExprId, ExprId>> split_separable(const ExprPool& pool, ExprId e, ExprId x, ExprId y) {
  // The test below looks for y strictly beneath a factor that contains x, which covers every mixed
  // factor because x and y are different symbols.
  if (x == y) return std::nullopt;
  // Only top-level factors are sorted. A sum such as x·y + x counts as one factor holding both
  // symbols and is refused in this form.
  const IdList factors = pool.kind(e) == NodeKind::Mul ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  IdList xs;
  IdList ys;
  for (ExprId f : factors) {
    const bool has_x = involves(pool, f, x);
    if (has_x && occurs_below(pool, f, y)) return std::nullopt;
    // Factors free of both symbols join the x part, so 3·x·y² splits into (3x, y²) and the y part
    // is 1 unless a factor contains y.
    if (has_x || !involves(pool, f, y)) xs.push_back(f);
    else ys.push_back(f);
  }
  const ExprId xp = xs.empty() ? int_node(pool, 1) : expand_simplify(pool, mul(pool, xs));
  const ExprId yp = ys.empty() ? int_node(pool, 1) : expand_simplify(pool, mul(pool, ys));
  return std::pair{xp, yp};
}

// With f = g(x)·h(y), the solution satisfies ∫ dy/h − ∫ g dx = C. The split is tried on f as
// given, then on its simplified form, then on numerator and denominator separately, since each
// form may show factors that the others hide.
ClassAttempt solve_separable(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  ExprId g = 0;
  ExprId h = 0;
  if (auto s = split_separable(pool, f, x, y)) {
    g = s->first;
    h = s->second;
  } else if (auto s2 = split_separable(pool, simplify_value(pool, f), x, y)) {
    g = s2->first;
    h = s2->second;
  } else {
    auto nd = cancel_num_den(pool, f, IdList{x, y});
    if (!nd) return ClassNotApplicable{};
    auto sn = split_separable(pool, nd->first, x, y);
    auto sd = split_separable(pool, nd->second, x, y);
    if (!sn || !sd) return ClassNotApplicable{};
    // The two parts of the denominator become divisors just below, so neither may be zero.
    if (is_zero_expanded(pool, sd->first) || is_zero_expanded(pool, sd->second)) return ClassNotApplicable{};
    // Numerator and denominator were split separately, so the x parts and y parts are divided
    // pairwise. For (x·y)/(2·y²) the parts are x/2 and y/y², which is 1/y.
    g = divide_expanded(pool, sn->first, sd->first);
    h = divide_expanded(pool, sn->second, sd->second);
  }
  // An f without y is declined here; the linear solver's tests accept it, with 0 as the
  // coefficient of y.
  if (!involves(pool, h, y)) return ClassNotApplicable{};
  const ExprId i = expand_simplify(pool, pow(pool, h, int_node(pool, -1)));
  auto big_h = quadrature(pool, std::array<ExprId, 1>{i}, y);
  if (!big_h) return ClassFailed{class_quadrature_failure(pool, "separable", "∫ dy/h(y)", i, big_h.error())};
  auto big_g = quadrature(pool, std::array<ExprId, 1>{g}, x);
  if (!big_g) return ClassFailed{class_quadrature_failure(pool, "separable", "∫ g(x) dx", g, big_g.error())};
  const ExprId c = fresh_constant(namer, pool);
  // The relation r = 0 is H(y) − G(x) − C = 0. It is passed on in this form because H may not be
  // invertible for y.
  const ExprId r = subtract_expanded(pool, subtract_expanded(pool, *big_h, *big_g), c);
  return explicit_or_implicit_candidate(pool, problem, r, IdList{c}, "separable");
}

// ---------------------------------------------------------------- linear

ClassAttempt solve_linear_first_order(const ExprPool& pool, const DsolveProblem& problem, ExprId f,
                                      ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  // f is linear in y exactly when ∂f/∂y is free of y, and that derivative is then the coefficient.
  // A refusal by the differentiator just means that this class does not apply.
  auto c = diff_for_dsolve(pool, f, y);
  if (!c) return first_order_diff_failure(c.error(), ClassNotApplicable{});
  if (involves(pool, *c, y)) return ClassNotApplicable{};
  const ExprId q = subtract_expanded(pool, f, first_order_times(pool, *c, y));
  // If y did not cancel from the remainder, the split f = c(x)·y + q(x) has not been achieved and
  // the integrals in x would be wrong.
  if (involves(pool, q, y)) return ClassNotApplicable{};
  // The coefficient moves to the left side, y' + p·y = q, hence the sign change. For y' = y + 1, p
  // is −1 and q is 1.
  const ExprId p = expand_simplify(pool, neg_node(pool, *c));
  auto big_p = quadrature(pool, std::array<ExprId, 1>{p}, x);
  if (!big_p) return ClassFailed{class_quadrature_failure(pool, "linear", "∫ p(x) dx", p, big_p.error())};
  const ExprId mu = exp_folding_logs(pool, *big_p);
  const ExprId w = first_order_times(pool, mu, q);
  auto big_q = quadrature(pool, std::array<ExprId, 1>{w}, x);
  if (!big_q) return ClassFailed{class_quadrature_failure(pool, "linear", "∫ μ(x)·q(x) dx", w, big_q.error())};
  const ExprId k = fresh_constant(namer, pool);
  // Multiplying by μ makes the left side (μ·y)', so y = (∫ μq dx + K)/μ. For y' = y + 1, μ =
  // exp(−x) and ∫ μq dx = −exp(−x), which gives y = −1 + K·exp(x). K has to be added before the
  // division by μ.
  const ExprId sol = divide_expanded(pool, expand_simplify(pool, add(pool, {*big_q, k})), mu);
  return explicit_candidate(pool, problem, sol, IdList{k}, "linear");
}

// ---------------------------------------------------------------- Bernoulli

std::optional<PowerTerm> split_power_term(const ExprPool& pool, ExprId term, ExprId y) {
  // Writes the term as coefficient·y^k by adding up the exponents of its factors: 3·x·y·y² gives
  // the coefficient 3x and k = 3. A term without y gets k = 0.
  const IdList factors =
      pool.kind(term) == NodeKind::Mul ? IdList(pool.args(term).begin(), pool.args(term).end()) : IdList{term};
  std::int64_t k = 0;
  IdList coefficient;
  for (ExprId f : factors) {
    std::int64_t add_k = 0;
    if (f == y) {
      add_k = 1;
    } else if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == y) {
      const ExprId e = pool.pow_exp(f);
      // A fractional or symbolic exponent, such as y^(1/2), has no integer k and makes the whole
      // term unusable.
      if (pool.kind(e) != NodeKind::Integer || !pool.integer(e).fits_i64()) return std::nullopt;
      add_k = pool.integer(e).to_i64();
    } else if (occurs_below(pool, f, y)) {
      // Here y sits inside something other than a power of y itself, as in sin(y) or (y + 1)², so
      // the term is not a monomial in y.
      return std::nullopt;
    } else {
      coefficient.push_back(f);
      continue;
    }
    // The exponents come from user expressions, so their sum is checked for overflow instead of
    // being allowed to wrap.
    if (__builtin_add_overflow(k, add_k, &k)) return std::nullopt;
  }
  const ExprId coeff = coefficient.empty() ? int_node(pool, 1) : expand_simplify(pool, mul(pool, coefficient));
  return PowerTerm{coeff, k};
}

// Handles y' = −p·y + q·yⁿ through u = y^(1−n), which satisfies the linear equation u' + (1−n)·p·u
// = (1−n)·q. For y' = y + y², n is 2, p is −1 and q is 1, so u' + u = −1, u = −1 + C·exp(−x) and y
// = 1/u.
ClassAttempt solve_bernoulli(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  IdList linear;
  IdList power;
  std::optional<std::int64_t> n;
  for (ExprId term : first_order_terms(pool, f)) {
    std::optional<PowerTerm> s = split_power_term(pool, term, y);
    if (!s || involves(pool, s->coefficient, y)) return ClassNotApplicable{};
    if (s->k == 1) {
      linear.push_back(s->coefficient);
    } else if (s->k == 0) {
      // A term free of y breaks the substitution. Such an equation can still be matched by the
      // linear or Riccati solver.
      return ClassNotApplicable{};
    } else {
      if (!n) n = s->k;
      // All non-linear terms must share one exponent, since a single substitution has to linearise
      // them together. Negative exponents are accepted.
      if (*n != s->k) return ClassNotApplicable{};
      power.push_back(s->coefficient);
    }
  }
  if (power.empty()) return ClassNotApplicable{};
  // 1 − n must fit a signed 32-bit integer; the class declines larger exponents.
  if (*n > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) ||
      *n < static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) + 2)
    return ClassNotApplicable{};
  // The linear terms stand on the right side of y' = f, so they are negated to become p. With none
  // of them p is 0.
  const ExprId p = linear.empty() ? int_node(pool, 0) : expand_simplify(pool, neg_node(pool, add(pool, linear)));
  const ExprId q = expand_simplify(pool, add(pool, power));
  if (involves(pool, p, y) || involves(pool, q, y)) return ClassNotApplicable{};
  // The sorting above keeps n away from 0 and 1, so m is never zero and the exponent 1/m exists.
  // With the range check, m lies between −2147483646 and 2147483647.
  const std::int64_t m = 1 - *n;
  const ExprId m_node = int_node(pool, m);
  const ExprId big_f = expand_simplify(pool, mul(pool, {m_node, p}));
  const ExprId big_g = expand_simplify(pool, mul(pool, {m_node, q}));
  auto big_p = quadrature(pool, std::array<ExprId, 1>{big_f}, x);
  if (!big_p) return ClassFailed{class_quadrature_failure(pool, "bernoulli", "∫ (1−n)·p(x) dx", big_f, big_p.error())};
  const ExprId mu = exp_folding_logs(pool, *big_p);
  const ExprId integrand = expand_simplify(pool, mul(pool, {mu, big_g}));
  auto big_q = quadrature(pool, std::array<ExprId, 1>{integrand}, x);
  if (!big_q)
    return ClassFailed{
        class_quadrature_failure(pool, "bernoulli", "∫ μ(x)·(1−n)·q(x) dx", integrand, big_q.error())};
  const ExprId c = fresh_constant(namer, pool);
  const ExprId r = divide_expanded(pool, expand_simplify(pool, add(pool, {*big_q, c})), mu);
  // Undoes the substitution: u = y^m, so y = u^(1/m).
  const ExprId sol = expand_simplify(pool, pow(pool, r, rat_node(pool, 1, m)));
  return explicit_candidate(pool, problem, sol, IdList{c}, "bernoulli");
}

// ---------------------------------------------------------------- exact

namespace {

// Cancels common factors so that a ratio which depends on one variable also shows it; the caller
// tests this by looking for the other symbol. If cancellation fails, the uncancelled form is used.
// The call to back() relies on integrand_forms returning at least one form.
ExprId reduce_ratio(const ExprPool& pool, ExprId s, ExprId x, ExprId y) {
  const ExprId last = integrand_forms(pool, s).back();
  auto c = cancel(pool, last, IdList{x, y});
  if (!c) return last;
  return expand_simplify(pool, *c);
}

DsolveError exact_text_error(std::string_view head, const ExprPool& pool, ExprId integrand, const DsolveError& e) {
  // A stop is passed through unchanged so that it stays recognisable as one and is not wrapped in
  // text about an unsupported integral.
  if (e.is_stop()) return e;
  std::string text(head);
  text += "`";
  text += expr_text(pool, integrand);
  text += "`: ";
  text += e.message();
  return quadrature_unsupported(text);
}

// One pair to try as m + n·y' = 0, already multiplied by its integrating factor if it has one. The
// method label travels with it to the candidate.
struct ExactForm {
  ExprId m;
  ExprId n;
  std::string_view method;
};

}  // namespace

// Works on the equation itself, read as M + N·y' = 0, and looks for a potential φ(x, y) with φ_x =
// M and φ_y = N, so that φ = C solves it. If the pair is not exact, integrating factors in x alone
// and in y alone are prepared, and the resulting forms are tried in turn.
ClassAttempt solve_exact(const ExprPool& pool, const DsolveProblem& problem, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  const ExprId p = problem.derivs[0];
  auto big_n = diff_for_dsolve(pool, problem.equation, p);
  if (!big_n) return ClassFailed{std::move(big_n.error())};
  // N must be free of y' for the equation to be linear in it, and must not vanish or y' would not
  // occur at all.
  if (involves(pool, *big_n, p) || is_zero_expanded(pool, *big_n)) return ClassNotApplicable{};
  const ExprId big_m = subtract_expanded(pool, problem.equation, first_order_times(pool, *big_n, p));
  if (involves(pool, big_m, p)) return ClassNotApplicable{};
  auto my = diff_for_dsolve(pool, big_m, y);
  auto nx = diff_for_dsolve(pool, *big_n, x);
  if (!my) return first_order_diff_failure(my.error(), ClassNotApplicable{});
  if (!nx) return first_order_diff_failure(nx.error(), ClassNotApplicable{});
  // h = M_y − N_x measures how far the pair is from exact; zero means a potential can be sought
  // without a factor.
  const ExprId h = subtract_expanded(pool, *my, *nx);
  std::vector<ExactForm> forms;
  if (is_zero_expanded(pool, h)) {
    forms.push_back({big_m, *big_n, "exact"});
  } else {
    // If h/N depends on x alone, μ = exp(∫ h/N dx) makes the pair exact. For 2y + x·y' = 0, h = 2
    // − 1 = 1 and h/N = 1/x, so μ = x and the pair becomes (2xy, x²), where both cross derivatives
    // are 2x.
    const ExprId sx = reduce_ratio(pool, divide_expanded(pool, h, *big_n), x, y);
    if (!involves(pool, sx, y)) {
      auto ix = quadrature(pool, std::array<ExprId, 1>{sx}, x);
      if (ix) {
        const ExprId mu = exp_folding_logs(pool, *ix);
        forms.push_back({first_order_times(pool, mu, big_m), first_order_times(pool, mu, *big_n),
                         "exact_integrating_factor_x"});
      } else if (ix.error().is_stop()) {
        return ClassFailed{std::move(ix.error())};
      }
    }
    // The mirror case: if −h/M depends on y alone, μ = exp(∫ −h/M dy). It is tried even when a
    // factor in x was found, so there can be two forms.
    const ExprId sy =
        reduce_ratio(pool, divide_expanded(pool, expand_simplify(pool, neg_node(pool, h)), big_m), x, y);
    if (!involves(pool, sy, x)) {
      auto iy = quadrature(pool, std::array<ExprId, 1>{sy}, y);
      if (iy) {
        const ExprId mu = exp_folding_logs(pool, *iy);
        forms.push_back({first_order_times(pool, mu, big_m), first_order_times(pool, mu, *big_n),
                         "exact_integrating_factor_y"});
      } else if (iy.error().is_stop()) {
        return ClassFailed{std::move(iy.error())};
      }
    }
  }
  if (forms.empty()) return ClassNotApplicable{};
  std::vector<DsolveError> recorded;
  for (const ExactForm& form : forms) {
    if (!ode_detail::checkpoint()) return first_order_stopped();
    auto my2 = diff_for_dsolve(pool, form.m, y);
    if (!my2) {
      if (my2.error().is_stop()) return ClassFailed{std::move(my2.error())};
      recorded.push_back(std::move(my2.error()));
      continue;
    }
    auto nx2 = diff_for_dsolve(pool, form.n, x);
    if (!nx2) {
      if (nx2.error().is_stop()) return ClassFailed{std::move(nx2.error())};
      recorded.push_back(std::move(nx2.error()));
      continue;
    }
    // Exactness is tested again after the multiplication by μ, because the potential below exists
    // only for an exact pair. A form that cannot be confirmed is skipped without recording an
    // error.
    if (!is_zero_expanded(pool, subtract_expanded(pool, *my2, *nx2))) continue;
    // Integrating M over x fixes the potential up to a function of y, which the next steps recover
    // from N.
    auto phi0 = quadrature(pool, std::array<ExprId, 1>{form.m}, x);
    if (!phi0) {
      if (phi0.error().is_stop()) return ClassFailed{std::move(phi0.error())};
      recorded.push_back(exact_text_error("exact needs ∫ M dx of ", pool, form.m, phi0.error()));
      continue;
    }
    auto phi0_y = diff_for_dsolve(pool, *phi0, y);
    if (!phi0_y) {
      if (phi0_y.error().is_stop()) return ClassFailed{std::move(phi0_y.error())};
      recorded.push_back(std::move(phi0_y.error()));
      continue;
    }
    // g is the part of N that φ₀ does not yet explain and must depend on y alone. For the pair
    // (2xy, x²), φ₀ = x²y has the y-derivative x², so g is 0 and φ = x²y plus a constant.
    const ExprId g = subtract_expanded(pool, form.n, *phi0_y);
    if (involves(pool, g, x)) continue;
    auto gamma = quadrature(pool, std::array<ExprId, 1>{g}, y);
    if (!gamma) {
      if (gamma.error().is_stop()) return ClassFailed{std::move(gamma.error())};
      recorded.push_back(exact_text_error("exact needs ∫ (N − ∂ₓ⁻¹) dy of ", pool, g, gamma.error()));
      continue;
    }
    const ExprId phi = expand_simplify(pool, add(pool, {*phi0, *gamma}));
    // The namer is saved so that a rejected candidate gives its constant back and the next form
    // does not skip a name.
    const std::uint64_t saved_counter = namer.counter;
    const std::size_t saved_count = namer.names.size();
    const ExprId c = fresh_constant(namer, pool);
    const ExprId r = subtract_expanded(pool, phi, c);
    ClassAttempt a = explicit_or_implicit_candidate(pool, problem, r, IdList{c}, form.method);
    if (std::holds_alternative<ClassSolved>(a)) return a;
    rollback_constants(namer, saved_counter, saved_count);
    if (auto* failed = std::get_if<ClassFailed>(&a)) {
      if (failed->error.is_stop()) return a;
      recorded.push_back(std::move(failed->error));
    }
  }
  // The earliest recorded error is reported. If the forms were skipped without one, the class just
  // does not apply.
  if (!recorded.empty()) return ClassFailed{std::move(recorded.front())};
  return ClassNotApplicable{};
}

// ---------------------------------------------------------------- homogeneous

namespace {

// Points (x, y) for the scaling test. The x values are positive and one y is negative, so both
// signs of y/x are covered.
constexpr std::array<std::pair<double, double>, 4> kHomogeneitySamples = {
    {{1.3, 0.7}, {0.9, 2.1}, {2.4, -1.1}, {0.6, 1.7}}};

std::optional<double> homogeneous_value_at(const ExprPool& pool, ExprId f, ExprId x, ExprId y, double xv, double yv) {
  RealBindings b;
  b[x] = xv;
  b[y] = yv;
  const std::optional<double> v = sample_eval_real(pool, f, b);
  // A point where f has no finite real value yields nothing, and the caller skips it rather than
  // counting it against homogeneity.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

// Uses y = v·x: if f depends on y/x alone, as G(v), then x·v' = G(v) − v and ∫ dv/(G(v) − v) =
// log(x) + C. For f = (x + y)/x, G is 1 + v, the integral is v, and y = x·(log(x) + C).
ClassAttempt solve_homogeneous(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  if (!involves(pool, f, x) || !involves(pool, f, y)) return ClassNotApplicable{};
  // A working symbol for the ratio y/x. It must not reach a result, which is why the candidates
  // below are checked for it.
  const ExprId v = pool.intern_symbol("__v_hom", Domain::Real, true);
  const ExprId vx = first_order_times(pool, v, x);
  ExprId g = substitute_simplified(pool, f, y, vx);
  // For a homogeneous f the x should cancel after the substitution; if it is still there, another
  // form of the expression may show the cancellation.
  if (involves(pool, g, x)) g = integrand_forms(pool, g).back();
  if (involves(pool, g, x)) {
    // f(λx, λy) = f(x, y) at fixed points, for the scale factors 2 and 0.45.
    int count = 0;
    for (const auto& [x0, y0] : kHomogeneitySamples) {
      if (!ode_detail::checkpoint()) return first_order_stopped();
      const std::optional<double> f0 = homogeneous_value_at(pool, f, x, y, x0, y0);
      if (!f0) continue;
      // The tolerance is relative with a floor: for f₀ = 1 it is 2e-9, and near f₀ = 0 it stays
      // about 1e-9.
      const double tol = (std::fabs(*f0) + 1.0) * 1e-9;
      for (double scale : {2.0, 0.45}) {
        const std::optional<double> fs = homogeneous_value_at(pool, f, x, y, scale * x0, scale * y0);
        if (!fs) continue;
        if (std::fabs(*fs - *f0) > tol) return ClassNotApplicable{};
        ++count;
      }
    }
    // Four points and two scales allow eight comparisons. At least four must have been possible,
    // or too little was tested to go on.
    if (count < 4) return ClassNotApplicable{};
    // Under homogeneity f(x, v·x) has the same value for each scale, so x may be set to 1 to
    // obtain G(v).
    g = substitute_simplified(pool, g, x, int_node(pool, 1));
    if (involves(pool, g, x)) return ClassNotApplicable{};
  }
  const ExprId m = subtract_expanded(pool, g, v);
  // G(v) = v means y' = y/x, where the integrand 1/(G(v) − v) does not exist.
  if (is_zero_expanded(pool, m)) return ClassNotApplicable{};
  const ExprId i = expand_simplify(pool, pow(pool, m, int_node(pool, -1)));
  auto big_i = quadrature(pool, std::array<ExprId, 1>{i}, v);
  if (!big_i) return ClassFailed{class_quadrature_failure(pool, "homogeneous", "∫ dv/(G(v)−v)", i, big_i.error())};
  const ExprId c = fresh_constant(namer, pool);
  const ExprId l = expand_simplify(pool, add(pool, {func1(pool, "log", x), c}));
  const ExprId r = subtract_expanded(pool, *big_i, l);
  // An explicit v is tried first and gives y = u·x. If it is missing, still contains v or is
  // rejected, the implicit relation below is used; a stop is returned at once.
  if (std::optional<ExprId> u = solve_for_target(pool, r, x, v, c)) {
    const ExprId yv = first_order_times(pool, *u, x);
    if (!involves(pool, yv, v)) {
      ClassAttempt a = explicit_candidate(pool, problem, yv, IdList{c}, "homogeneous");
      if (std::holds_alternative<ClassSolved>(a)) return a;
      if (const auto* failed = std::get_if<ClassFailed>(&a); failed && failed->error.is_stop()) return a;
    }
  }
  if (!ode_detail::checkpoint()) return first_order_stopped();
  // Puts y/x back for v, giving H(y/x) − log(x) − C = 0. It keeps the constant c that was already
  // drawn.
  const ExprId s = subtract_expanded(pool, substitute_simplified(pool, *big_i, v, divide_expanded(pool, y, x)), l);
  if (involves(pool, s, v)) return ClassNotApplicable{};
  return implicit_candidate(pool, problem, s, IdList{c}, "homogeneous");
}

// ---------------------------------------------------------------- Riccati

namespace {

// The candidate coefficients of the particular solution, as (numerator, denominator).
constexpr std::array<std::pair<int, int>, 9> kRiccatiCoefficients = {
    {{0, 1}, {1, 1}, {-1, 1}, {2, 1}, {-2, 1}, {1, 2}, {-1, 2}, {3, 1}, {-3, 1}}};

// Whether y_p(x) = Σ c_i x^i misses y' = f numerically at a point where f evaluates: a sure
// sign that the residual is not identically zero, which spares the symbolic test. Points where
// f cannot be evaluated (other symbols, poles) decide nothing.
bool riccati_misses_numerically(const ExprPool& pool, ExprId f, ExprId x, ExprId y,
                                const std::vector<std::pair<int, int>>& tuple) {
  for (double x0 : {0.37, 1.13}) {
    double yp = 0.0;
    double dyp = 0.0;
    double power = 1.0;
    for (std::size_t i = 0; i < tuple.size(); ++i) {
      const double c = static_cast<double>(tuple[i].first) / static_cast<double>(tuple[i].second);
      yp += c * power;
      // At this point power is x₀^i, so the term added is (i+1)·c_(i+1)·x₀^i. For coefficients (1,
      // 2) at x₀ = 0.37 this gives yp = 1.74 and dyp = 2.
      if (i + 1 < tuple.size()) dyp += static_cast<double>(i + 1) * static_cast<double>(tuple[i + 1].first) /
                                       static_cast<double>(tuple[i + 1].second) * power;
      power *= x0;
    }
    RealBindings b;
    b[x] = x0;
    b[y] = yp;
    const std::optional<double> fv = sample_eval_real(pool, f, b);
    if (!fv || !std::isfinite(*fv)) continue;
    // The tolerance grows with the size of both sides, so rounding in large values does not reject
    // a true solution.
    if (std::fabs(dyp - *fv) > 1e-8 * (1.0 + std::fabs(*fv) + std::fabs(dyp))) return true;
  }
  return false;
}

// All tuples of the given length over the candidate coefficients, the first position varying
// slowest.
std::vector<std::vector<std::pair<int, int>>> riccati_coefficient_tuples(std::size_t length) {
  // Starts from one empty tuple, and each pass puts every coefficient in front of every existing
  // tuple. The lengths 1, 2 and 3 thus give 9, 81 and 729 tuples.
  std::vector<std::vector<std::pair<int, int>>> out{{}};
  for (std::size_t l = 0; l < length; ++l) {
    std::vector<std::vector<std::pair<int, int>>> next;
    for (const auto& v : kRiccatiCoefficients)
      for (const auto& t : out) {
        std::vector<std::pair<int, int>> n{v};
        n.insert(n.end(), t.begin(), t.end());
        next.push_back(std::move(n));
      }
    out = std::move(next);
  }
  return out;
}

}  // namespace

// Solves y' = q₀ + q₁·y + q₂·y² from one particular solution y_p, searched among polynomials of
// degree at most 2 with a few fixed coefficients. For y' = 1 + x² − 2xy + y² the search finds y_p
// = x; then q₁ + 2q₂y_p = 0, μ = 1, v = C − x and y = x + 1/(C − x).
ClassAttempt solve_riccati(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  std::array<IdList, 3> lists;
  for (ExprId term : first_order_terms(pool, f)) {
    std::optional<PowerTerm> s = split_power_term(pool, term, y);
    // The power is limited to 0, 1 or 2 before it is used as an index into lists.
    if (!s || involves(pool, s->coefficient, y) || s->k < 0 || s->k > 2) return ClassNotApplicable{};
    lists[static_cast<std::size_t>(s->k)].push_back(s->coefficient);
  }
  // q₀ is collected but not needed below: it cancels in the equation for v and enters the search
  // through f.
  const ExprId q1 = sum_or_zero(pool, lists[1]);
  const ExprId q2 = sum_or_zero(pool, lists[2]);
  // Without a y² term the equation is linear and is left to that solver.
  if (is_zero_expanded(pool, q2)) return ClassNotApplicable{};

  std::optional<ExprId> yp;
  // Lower degrees come first, so the simplest particular solution is taken. Here d is the degree,
  // and the tuple has d + 1 coefficients starting with the constant term.
  for (std::size_t d = 0; d <= 2 && !yp; ++d) {
    for (const auto& tuple : riccati_coefficient_tuples(d + 1)) {
      if (!ode_detail::checkpoint()) return first_order_stopped();
      // The numeric test is much cheaper than substituting and simplifying, which up to 819
      // candidates would otherwise need.
      if (riccati_misses_numerically(pool, f, x, y, tuple)) continue;
      IdList terms;
      for (std::size_t i = 0; i < tuple.size(); ++i) {
        // Zero coefficients add no term, so a tuple of zeros leaves the list empty and stands for
        // the candidate y_p = 0.
        if (tuple[i].first == 0) continue;
        const ExprId c = rat_node(pool, tuple[i].first, tuple[i].second);
        if (i == 0) terms.push_back(c);
        else terms.push_back(mul(pool, {c, pow(pool, x, int_node(pool, static_cast<std::int64_t>(i)))}));
      }
      const ExprId cand = terms.empty() ? int_node(pool, 0) : expand_simplify(pool, add(pool, terms));
      auto dp = diff_for_dsolve(pool, cand, x);
      if (!dp) {
        if (dp.error().is_stop()) return ClassFailed{std::move(dp.error())};
        d = 3;  // a failed derivative ends the search as if nothing was found
        break;
      }
      // The numeric filter can only reject; a candidate is accepted when the residual y_p' − f(x,
      // y_p) simplifies to zero.
      if (is_zero_expanded(pool, subtract_expanded(pool, *dp, substitute_simplified(pool, f, y, cand)))) {
        yp = cand;
        break;
      }
    }
  }
  if (!yp) {
    // A stop during the search can look like a failed match, so it is checked before reporting
    // that no particular solution exists.
    if (!ode_detail::checkpoint()) return first_order_stopped();
    return ClassFailed{DsolveError::unsupported(
        std::string(kNoParticularPrefix) + "riccati `y' = " + expr_text(pool, f) +
        "` has no polynomial particular solution of degree ≤ 2; the general solution is in terms of solutions of the "
        "associated second-order linear equation, which dsolve does not emit")};
  }
  // v = 1/(y − y_p) solves the linear equation v' + (q₁ + 2q₂y_p)·v = −q₂.
  const ExprId s = expand_simplify(
      pool, add(pool, {q1, expand_simplify(pool, mul(pool, {int_node(pool, 2), q2, *yp}))}));
  const ExprId n2 = expand_simplify(pool, neg_node(pool, q2));
  auto i1 = quadrature(pool, std::array<ExprId, 1>{s}, x);
  if (!i1) return ClassFailed{class_quadrature_failure(pool, "riccati", "∫ (q₁ + 2q₂y_p) dx", s, i1.error())};
  const ExprId mu = exp_folding_logs(pool, *i1);
  const ExprId w = first_order_times(pool, mu, n2);
  auto i2 = quadrature(pool, std::array<ExprId, 1>{w}, x);
  if (!i2) return ClassFailed{class_quadrature_failure(pool, "riccati", "∫ μ(x)·q₂ dx", w, i2.error())};
  const ExprId c = fresh_constant(namer, pool);
  // v comes from the same integrating-factor formula as in the linear solver, with −q₂ as the
  // right side.
  const ExprId v = divide_expanded(pool, expand_simplify(pool, add(pool, {*i2, c})), mu);
  // Undoes v = 1/(y − y_p), so y = y_p + 1/v.
  const ExprId sol =
      expand_simplify(pool, add(pool, {*yp, expand_simplify(pool, pow(pool, v, int_node(pool, -1)))}));
  return explicit_candidate(pool, problem, sol, IdList{c}, "riccati");
}

}  // namespace talvoro
