// The genus-zero strategies: roots of linear fractional radicands, Euler's substitutions and the
// arcsine form of square roots of quadratics.
//
// Each substituting strategy follows the same road: rewrite f(x) dx as g(t) dt, integrate g by
// the dispatcher with the rational logarithmic part limited to explicit roots (mode 1), write
// any root sum out, substitute back, verify. Refusals are declines; a budget stop of the nested
// integration (or of a substitution) is the strategy's failure, so it reaches the caller.
#include <algorithm>
#include <array>

#include "algebraic/parametrize.hpp"
#include "algebraic/rootsum_expand.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::int_node;

// Exponents and degrees beyond this are refused by the arcsine form's polynomial part.
constexpr std::uint64_t kArcsinMaxDegree = 1u << 20;

ExprId param_rat(const ExprPool& pool, const BigRat& q) { return rational_to_expr(pool, q); }

ExprId param_sym(const ExprPool& pool, std::string_view name) { return pool.intern_symbol(name, Domain::Real, true); }

ExprId param_sqrt(const ExprPool& pool, ExprId e) { return pool.intern_func("sqrt", std::array{e}); }

ExprId param_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// A power past the end of the trimmed list reads as zero, so the constant radicand part 3, stored
// as [3], gives 3 for i = 0 and 0 for i = 1.
BigRat param_coeff(const RatUniPoly& p, std::size_t i) { return i < p.size() ? p[i] : BigRat(); }

// The divisor must be non-zero, since mpq_div stops the program on a zero one. Callers divide by a
// leading coefficient they have already tested, or by k + 1 ≥ 2.
BigRat param_div(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}

// The radicand as a normalised rational function of x, both parts trimmed.
std::optional<RatFn> param_radicand(const ExprPool& pool, ExprId R, ExprId x) {
  auto r = expr_to_ratfn(pool, R, x);
  if (!r) return std::nullopt;
  return ratfn_new(std::move(r->num), std::move(r->den));
}

StrategyOutcome param_found(ExprId f, ExprId F, std::string_view rule) {
  return StrategyOutcome::solve(Antiderivative{F, DerivationLog{RewriteStep{{}, rule, f, F}}});
}

StrategyOutcome param_budget_stop(const BudgetTimeError& e) {
  return StrategyOutcome::fail(integration_budget_decline(e));
}

// The nested integration in the parameter, under rational log mode 1: the antiderivative, or a
// decline; a budget stop is the failure.
std::expected<std::optional<ExprId>, IntegrationError> param_integrate(const ExprPool& pool, ExprId g, ExprId t) {
  // The scope object lives until the return, so the mode covers the whole nested call, including
  // whatever core_integrate runs beneath it.
  LogPartModeScope mode(1);
  IntegrationOutcome r = core_integrate(pool, g, t);
  if (r) return std::optional<ExprId>(r->value);
  // Only a budget stop stays an error. Any other failure collapses to the empty optional below, so
  // callers test twice: `!G` for the stop, then `!*G` for the decline.
  if (r.error().is_budget_exhaustion()) return std::unexpected(std::move(r.error()));
  return std::optional<ExprId>();
}

// subs with one-entry maps in turn, then simplify; a budget stop is the failure.
std::expected<ExprId, IntegrationError> param_back_substitute(const ExprPool& pool, ExprId e,
                                                             std::initializer_list<std::pair<ExprId, ExprId>> maps) {
  // The maps run one after the other, so a later entry also rewrites what an earlier one inserted.
  // The general Euler strategy depends on this: its value for t contains the symbol that the
  // second map removes.
  for (const auto& [from, to] : maps) {
    SubsMap m;
    m.emplace(from, to);
    auto r = subs(pool, e, m);
    if (!r) return std::unexpected(integration_budget_decline(r.error()));
    e = *r;
  }
  return param_simp(pool, e);
}

// The radicand of a quadratic square root: (R, [c, b, a]) with a ≠ 0, or nothing.
struct QuadraticRadicand {
  ExprId R;
  RatUniPoly num;
};

std::optional<QuadraticRadicand> param_quadratic_radicand(const ExprPool& pool, ExprId f, ExprId x) {
  auto rp = unique_radical(pool, f, x);
  if (!rp || rp->index != 2) return std::nullopt;
  auto r = param_radicand(pool, rp->radicand, x);
  // With trimmed lists, three numerator coefficients mean degree exactly 2 and a ≠ 0, which later
  // divisions by a rely on. x² + 1 passes as [1, 0, 1]; x + 1 has two entries and is refused, as
  // is a radicand with x in its denominator.
  if (!r || r->den.size() != 1 || r->num.size() != 3) return std::nullopt;
  return QuadraticRadicand{rp->radicand, std::move(r->num)};
}

// The common tail of the Euler strategies, from the parametrisation (x(t), y(t), t_back).
StrategyOutcome param_euler_tail(const ExprPool& pool, ExprId f, ExprId x, const QuadraticRadicand& q, ExprId t,
                                 ExprId xt, ExprId yt, ExprId tback, std::string_view rule) {
  // Inside f the square root becomes y(t) and x becomes x(t). The factor dx/dt multiplied in below
  // turns f(x) dx into g(t) dt, so leaving it out would integrate the wrong function.
  auto ft = substitute_euler(pool, f, x, q.num.coeffs(), yt, xt);
  if (!ft) return StrategyOutcome::declined();
  auto dx = diff(xt, t, pool);
  if (!dx) return StrategyOutcome::declined();
  const ExprId g = param_simp(pool, mul(pool, {*ft, param_simp(pool, dx->value)}));
  auto G = param_integrate(pool, g, t);
  if (!G) return StrategyOutcome::fail(std::move(G.error()));
  if (!*G) return StrategyOutcome::declined();
  auto expanded = rootsum_expand(pool, **G);
  if (!expanded) return StrategyOutcome::declined();
  auto back = param_back_substitute(pool, *expanded, {{t, tback}});
  if (!back) return StrategyOutcome::fail(std::move(back.error()));
  // The reported antiderivative is the F returned here, not *back: the check may have rewritten
  // the square roots, and its verdict belongs to the returned form.
  auto [ok, F] = finish_and_verify(pool, *back, f, q.R, x);
  if (!ok) return StrategyOutcome::declined();
  return param_found(f, F, rule);
}

// power_terms with a budget check per product of maps and the degree cap; `stop` receives a
// budget stop.
std::optional<PowerTerms> arcsin_terms(const ExprPool& pool, ExprId e, ExprId w, std::optional<IntegrationError>& stop) {
  // These two cases end the recursion. Anything free of w becomes one coefficient of degree 0,
  // whatever its node kind, so a surd or another symbol is carried along whole and only nodes that
  // depend on w reach the switch.
  if (e == w) return PowerTerms{{1, int_node(pool, 1)}};
  if (!occurs_in(pool, e, w)) return PowerTerms{{0, e}};
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      PowerTerms acc;
      for (ExprId op : pool.args(e)) {
        auto t = arcsin_terms(pool, op, w, stop);
        if (!t) return std::nullopt;
        // Equal powers are merged by adding coefficients. An entry stays in the map even if its
        // sum cancels to zero, so the highest key is an upper bound on the degree.
        for (auto& [k, c] : *t) {
          auto it = acc.find(k);
          if (it == acc.end()) acc.emplace(k, c);
          else it->second = add(pool, {it->second, c});
        }
      }
      return acc;
    }
    case NodeKind::Mul: {
      // {0: 1} is the neutral element of the product. Starting from an empty map would make every
      // product empty.
      PowerTerms acc{{0, int_node(pool, 1)}};
      for (ExprId op : pool.args(e)) {
        auto t = arcsin_terms(pool, op, w, stop);
        if (!t) return std::nullopt;
        acc = multiply_power_terms(pool, acc, *t);
        // The map is ordered by degree, so its last key is the largest. Testing after each factor
        // stops the growth before the next multiplication.
        if (!acc.empty() && acc.rbegin()->first > kArcsinMaxDegree) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef n = pool.integer(ex);
      // A negative power of w is no polynomial term and is refused. Exponent 0 is accepted: the
      // loop below does not run and the result is {0: 1}.
      if (!n.fits_i64() || n.to_i64() < 0) return std::nullopt;
      auto b = arcsin_terms(pool, pool.pow_base(e), w, stop);
      if (!b) return std::nullopt;
      PowerTerms acc{{0, int_node(pool, 1)}};
      // Repeated multiplication by the base: (w + 1)² goes from {0: 1} through {0: 1, 1: 1} to {0:
      // 1, 1: 2, 2: 1}. The exponent is bounded only by its 64-bit range, so the budget check and
      // the degree cap are what end a long run.
      for (std::int64_t i = 0; i < n.to_i64(); ++i) {
        if (auto c = integration_budget_check(); !c) {
          // Both a refusal and a budget stop return nothing; `stop` is the only way to tell them
          // apart, so a caller has to look at it before treating the result as a decline.
          stop = integration_budget_decline(c.error());
          return std::nullopt;
        }
        acc = multiply_power_terms(pool, acc, *b);
        if (!acc.empty() && acc.rbegin()->first > kArcsinMaxDegree) return std::nullopt;
      }
      return acc;
    }
    default: return std::nullopt;
  }
}

}  // namespace

ExprId linear_in(const ExprPool& pool, ExprId v, const BigRat& p, const BigRat& q) {
  return add(pool, {mul(pool, {param_rat(pool, p), v}), param_rat(pool, q)});
}

// --- Roots of linear fractional radicands ---------------------------------------------------

StrategyOutcome integrate_genus0_parametrize(const ExprPool& pool, ExprId f, ExprId x) {
  auto rp = unique_radical(pool, f, x);
  if (!rp) return StrategyOutcome::declined();
  auto r = param_radicand(pool, rp->radicand, x);
  // Each part may have degree at most 1 and at least one must contain x. That keeps u1 and w1 from
  // both being zero, so the denominator w1·s^n − u1 of x(s) is not the zero polynomial.
  if (!r || r->num.size() > 2 || r->den.size() > 2 || (r->num.size() <= 1 && r->den.size() <= 1))
    return StrategyOutcome::declined();
  const BigRat u0 = param_coeff(r->num, 0), u1 = param_coeff(r->num, 1);
  const BigRat w0 = param_coeff(r->den, 0), w1 = param_coeff(r->den, 1);
  const ExprId s = param_sym(pool, "$param_s$");
  const ExprId sn = pow(pool, s, int_node(pool, rp->index));
  BigRat neg_w0, neg_u1;
  mpq_neg(neg_w0.get(), w0.get());
  mpq_neg(neg_u1.get(), u1.get());
  // Solving s^n·(w1·x + w0) = u1·x + u0 for x. For sqrt(x + 1), n = 2, u0 = u1 = w0 = 1 and w1 = 0
  // give (1 − s²)/(−1) = s² − 1.
  const ExprId xs = mul(pool, {linear_in(pool, sn, neg_w0, u0), integ::recip(pool, linear_in(pool, sn, w1, neg_u1))});
  auto fs = substitute_param(pool, f, x, r->num.coeffs(), r->den.coeffs(), rp->index, s, xs);
  if (!fs) return StrategyOutcome::declined();
  auto dx = diff(xs, s, pool);
  if (!dx) return StrategyOutcome::declined();
  const ExprId g = param_simp(pool, mul(pool, {*fs, param_simp(pool, dx->value)}));
  auto G = param_integrate(pool, g, s);
  if (!G) return StrategyOutcome::fail(std::move(G.error()));
  if (!*G) return StrategyOutcome::declined();
  auto expanded = rootsum_expand(pool, **G);
  if (!expanded) return StrategyOutcome::declined();
  // The parameter is the radical itself, so going back only needs radicand^(1/n). It is written as
  // a power for every index, square and cube roots included.
  const ExprId root = pow(pool, rp->radicand, param_rat(pool, BigRat::from_i64(1, rp->index)));
  auto F = param_back_substitute(pool, *expanded, {{s, root}});
  if (!F) return StrategyOutcome::fail(std::move(F.error()));
  if (!verify_on_real_domain(pool, *F, f, rp->radicand, x)) return StrategyOutcome::declined();
  return param_found(f, *F, "algebraic_genus0_parametrize");
}

// --- Euler substitutions ---------------------------------------------------------------------

std::optional<std::pair<BigRat, BigRat>> find_conic_point(const BigRat& a, const BigRat& b, const BigRat& c,
                                                          const BigRat& D) {
  // With s² = D the point is the root (s − b)/(2a), where R and therefore y0 are zero. For x² − 3x
  // + 2, D = 1 and (1 + 3)/2 gives the point (2, 0).
  if (auto s = rational_square_root(D)) {
    BigRat num;
    mpq_sub(num.get(), s->get(), b.get());
    return std::pair{param_div(num, a * BigRat::from_i64(2)), BigRat()};
  }
  // At most 12·289 = 3468 candidates, integers first and each row from its negative end, so the
  // first hit need not be the smallest. For 2x² + 2, D = −16 is no square and the scan stops at x0
  // = −41, where R = 3364 = 58², before it gets to −7 or −1.
  for (std::int64_t q = 1; q <= 12; ++q)
    for (std::int64_t p = -144; p <= 144; ++p) {
      const BigRat x0 = BigRat::from_i64(p, q);
      const BigRat v = a * x0 * x0 + b * x0 + c;
      // Negative values have no real root. A zero would be a rational root of R, which makes D a
      // square, and that case has already returned.
      if (v.sign() <= 0) continue;
      if (auto y0 = rational_square_root(v)) return std::pair{x0, *y0};
    }
  return std::nullopt;
}

StrategyOutcome integrate_genus0_euler(const ExprPool& pool, ExprId f, ExprId x) {
  auto q = param_quadratic_radicand(pool, f, x);
  if (!q) return StrategyOutcome::declined();
  const BigRat &c = q->num[0], &b = q->num[1], &a = q->num[2];
  const ExprId t = param_sym(pool, "$euler_t$");
  const ExprId t2 = pow(pool, t, int_node(pool, 2));
  const ExprId sqrtR = param_sqrt(pool, q->R);
  // Setting sqrt(R) = t − s·x with s² = a cancels the x² terms and leaves x = (t² − c)/(2s·t + b).
  // For x² + 1 this gives x = (t² − 1)/(2t), y = t − x = (t² + 1)/(2t) and t = sqrt(R) + x. When a
  // and c are both squares, this branch is the one used.
  if (auto s = rational_square_root(a)) {
    BigRat neg_c, neg_s;
    mpq_neg(neg_c.get(), c.get());
    mpq_neg(neg_s.get(), s->get());
    const ExprId xt = mul(pool, {add(pool, {t2, param_rat(pool, neg_c)}),
                                 integ::recip(pool, linear_in(pool, t, *s * BigRat::from_i64(2), b))});
    const ExprId yt = param_simp(pool, add(pool, {t, mul(pool, {param_rat(pool, neg_s), xt})}));
    const ExprId tback = add(pool, {sqrtR, mul(pool, {param_rat(pool, *s), x})});
    return param_euler_tail(pool, f, x, *q, t, xt, yt, tback, "algebraic_genus0_euler");
  }
  // Setting sqrt(R) = x·t + r with r² = c cancels c, and dividing by x leaves x = (2r·t − b)/(a −
  // t²). For 1 − x², a = −1 and r = 1 give x = −2t/(1 + t²) and y = (1 − t²)/(1 + t²). The way
  // back is the same line solved for t, (sqrt(R) − r)/x.
  if (auto r = rational_square_root(c)) {
    BigRat neg_b, neg_r;
    mpq_neg(neg_b.get(), b.get());
    mpq_neg(neg_r.get(), r->get());
    const ExprId xt = mul(pool, {linear_in(pool, t, *r * BigRat::from_i64(2), neg_b),
                                 integ::recip(pool, add(pool, {param_rat(pool, a), mul(pool, {int_node(pool, -1), t2})}))});
    const ExprId yt = param_simp(pool, add(pool, {mul(pool, {xt, t}), param_rat(pool, *r)}));
    const ExprId tback = mul(pool, {add(pool, {sqrtR, param_rat(pool, neg_r)}), integ::recip(pool, x)});
    return param_euler_tail(pool, f, x, *q, t, xt, yt, tback, "algebraic_genus0_euler");
  }
  return StrategyOutcome::declined();
}

// Unlike param_integrate, this does not set the logarithm mode itself; the caller has to hold a
// LogPartModeScope around the call.
std::expected<std::optional<ExprId>, IntegrationError> integrate_termwise(const ExprPool& pool, ExprId g, ExprId t) {
  IdList terms;
  if (pool.kind(g) == NodeKind::Add) terms.assign(pool.args(g).begin(), pool.args(g).end());
  else terms.push_back(g);
  IdList integrals;
  for (ExprId term : terms) {
    IdList factors, free, dependent;
    if (pool.kind(term) == NodeKind::Mul) factors.assign(pool.args(term).begin(), pool.args(term).end());
    else factors.push_back(term);
    // Factors free of t, among them powers of the symbol standing for sqrt(a), are set aside
    // because the conversion to a rational function below works with rational coefficients. They
    // are multiplied back onto the integral afterwards.
    for (ExprId fct : factors) (occurs_in(pool, fct, t) ? dependent : free).push_back(fct);
    // A term c without t integrates to c·t directly and needs no nested integration.
    if (dependent.empty()) {
      free.push_back(t);
      integrals.push_back(mul(pool, std::move(free)));
      continue;
    }
    const ExprId d = dependent.size() == 1 ? dependent[0] : mul(pool, dependent);
    auto r = expr_to_ratfn(pool, d, t);
    if (!r) return std::optional<ExprId>();
    // The integrator receives the dependent part as one quotient of two polynomials rebuilt from
    // their coefficients, whatever shape the product had before.
    const ExprId rebuilt = mul(pool, {qpoly_to_expr(pool, qpoly_trim(std::move(r->num)), t),
                                      integ::recip(pool, qpoly_to_expr(pool, qpoly_trim(std::move(r->den)), t))});
    IntegrationOutcome G = core_integrate(pool, rebuilt, t);
    if (!G) {
      if (G.error().is_budget_exhaustion()) return std::unexpected(std::move(G.error()));
      return std::optional<ExprId>();
    }
    free.push_back(G->value);
    integrals.push_back(mul(pool, std::move(free)));
  }
  return std::optional<ExprId>(integrals.size() == 1 ? integrals[0] : add(pool, std::move(integrals)));
}

StrategyOutcome integrate_genus0_euler_general(const ExprPool& pool, ExprId f, ExprId x) {
  auto q = param_quadratic_radicand(pool, f, x);
  if (!q) return StrategyOutcome::declined();
  const BigRat &c = q->num[0], &b = q->num[1], &a = q->num[2];
  if (a.sign() <= 0) return StrategyOutcome::declined();
  // Completing the square: R = a·((x + h)² + k). For 2x² + 4x + 6, h = 4/4 = 1 and k = 3 − 1 = 2,
  // so R = 2·((x + 1)² + 2).
  const BigRat h = param_div(b, a * BigRat::from_i64(2));
  const BigRat k = param_div(c, a) - h * h;
  const ExprId t = param_sym(pool, "$euler_t$");
  const ExprId sigma = param_sym(pool, "$euler_sqrt_a$");
  const ExprId t2 = pow(pool, t, int_node(pool, 2));
  const ExprId inv2t = integ::recip(pool, mul(pool, {int_node(pool, 2), t}));
  BigRat neg_k, neg_h;
  mpq_neg(neg_k.get(), k.get());
  mpq_neg(neg_h.get(), h.get());
  // With u = x + h and w = sqrt(u² + k), the parameter is t = u + w. Since w² − u² = k, the
  // difference w − u is k/t, which gives u = (t² − k)/(2t) and w = (t² + k)/(2t). No root of a
  // appears in either, so sqrt(R) = sigma·w keeps every coefficient in t rational.
  const ExprId ut = mul(pool, {add(pool, {t2, param_rat(pool, neg_k)}), inv2t});
  const ExprId xt = param_simp(pool, add(pool, {ut, param_rat(pool, neg_h)}));
  const ExprId wt = mul(pool, {add(pool, {t2, param_rat(pool, k)}), inv2t});
  auto ft = substitute_euler_scaled(pool, f, x, q->num.coeffs(), sigma, wt, xt);
  if (!ft) return StrategyOutcome::declined();
  auto dx = diff(xt, t, pool);
  if (!dx) return StrategyOutcome::declined();
  const ExprId g = param_simp(pool, mul(pool, {*ft, param_simp(pool, dx->value)}));
  std::expected<std::optional<ExprId>, IntegrationError> G;
  {
    // The braces limit the mode to the term-by-term integration; G is declared outside them so
    // that it outlives the scope.
    LogPartModeScope mode(1);
    G = integrate_termwise(pool, g, t);
  }
  if (!G) return StrategyOutcome::fail(std::move(G.error()));
  if (!*G) return StrategyOutcome::declined();
  auto expanded = rootsum_expand(pool, **G);
  if (!expanded) return StrategyOutcome::declined();
  const ExprId tback = add(pool, {x, param_rat(pool, h), mul(pool, {param_sqrt(pool, q->R), integ::recip(pool, sigma)})});
  // t has to be replaced first, because its value holds 1/sigma. In the opposite order that sigma
  // would be left in the answer.
  auto back = param_back_substitute(pool, *expanded, {{t, tback}, {sigma, param_sqrt(pool, param_rat(pool, a))}});
  if (!back) return StrategyOutcome::fail(std::move(back.error()));
  auto [ok, F] = finish_and_verify(pool, *back, f, q->R, x);
  if (!ok) return StrategyOutcome::declined();
  return param_found(f, F, "algebraic_genus0_euler_general");
}

StrategyOutcome integrate_genus0_euler_conic_point(const ExprPool& pool, ExprId f, ExprId x) {
  auto q = param_quadratic_radicand(pool, f, x);
  if (!q) return StrategyOutcome::declined();
  const BigRat &c = q->num[0], &b = q->num[1], &a = q->num[2];
  const BigRat D = b * b - BigRat::from_i64(4) * a * c;
  // D = 0 means R = a·(x − x0)², a pair of lines instead of a conic. The formula for x(t) would
  // collapse to the constant x0: with b = −2a·x0 its numerator is x0·(t² − a).
  if (D.sign() == 0) return StrategyOutcome::declined();
  auto pt = find_conic_point(a, b, c, D);
  if (!pt) return StrategyOutcome::declined();
  const auto& [x0, y0] = *pt;
  const ExprId t = param_sym(pool, "$euler_t$");
  const ExprId t2 = pow(pool, t, int_node(pool, 2));
  BigRat neg_a, neg_x0, neg_y0;
  mpq_neg(neg_a.get(), a.get());
  mpq_neg(neg_x0.get(), x0.get());
  mpq_neg(neg_y0.get(), y0.get());
  // Putting y = y0 + t·(x − x0) into y² = R and dividing by x − x0 leaves a linear equation,
  // solved by x = (x0·t² − 2·y0·t + a·x0 + b)/(t² − a). For −x² + 3x − 2 the point is (1, 0), so x
  // = (t² + 2)/(t² + 1) and y = t/(t² + 1).
  const ExprId numer = add(pool, {mul(pool, {param_rat(pool, x0), t2}), param_rat(pool, a * x0 + b),
                                  mul(pool, {param_rat(pool, y0 * BigRat::from_i64(-2)), t})});
  const ExprId xt = param_simp(pool, mul(pool, {numer, integ::recip(pool, add(pool, {t2, param_rat(pool, neg_a)}))}));
  const ExprId yt = param_simp(pool, add(pool, {param_rat(pool, y0), mul(pool, {t, add(pool, {xt, param_rat(pool, neg_x0)})})}));
  // The slope of the line through (x0, y0) and (x, sqrt(R)) recovers t.
  const ExprId tback = mul(pool, {add(pool, {param_sqrt(pool, q->R), param_rat(pool, neg_y0)}),
                                  integ::recip(pool, add(pool, {x, param_rat(pool, neg_x0)}))});
  return param_euler_tail(pool, f, x, *q, t, xt, yt, tback, "algebraic_genus0_euler_conic_point");
}

// --- Arcsine forms ---------------------------------------------------------------------------

ExprId reduce_even_powers(const ExprPool& pool, ExprId e, ExprId s, ExprId Q) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(reduce_even_powers(pool, a, s, Q));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(reduce_even_powers(pool, a, s, Q));
      return pool.intern_func(pool.func_name(e), args);
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e), ex = pool.pow_exp(e);
      // Only a power whose base is s itself is rewritten; under any other base the search goes on
      // in the base, and the exponent is left as it is.
      if (base != s) return pow(pool, reduce_even_powers(pool, base, s, Q), ex);
      if (pool.kind(ex) != NodeKind::Integer) return e;
      const IntRef n = pool.integer(ex);
      // s⁴ becomes Q² and s⁻² becomes Q⁻¹. Odd powers, and a bare s through the default case,
      // stay, so a remaining s tells the caller that the reduction was incomplete.
      if (!n.fits_i64() || n.to_i64() % 2 != 0) return e;
      return pow(pool, Q, int_node(pool, n.to_i64() / 2));
    }
    default: return e;
  }
}

// Coefficients with the same i + j are added together: {0: 1, 1: 1} times itself gives {0: 1, 1: 1
// + 1, 2: 1}. If either side is empty, so is the product.
PowerTerms multiply_power_terms(const ExprPool& pool, const PowerTerms& left, const PowerTerms& right) {
  PowerTerms out;
  for (const auto& [i, u] : left)
    for (const auto& [j, v] : right) {
      const ExprId p = mul(pool, {u, v});
      auto it = out.find(i + j);
      if (it == out.end()) out.emplace(i + j, p);
      else it->second = add(pool, {it->second, p});
    }
  return out;
}

std::optional<PowerTerms> power_terms(const ExprPool& pool, ExprId e, ExprId w) {
  std::optional<IntegrationError> stop;
  // The stop reason is dropped here, so a caller of this wrapper sees a budget stop and a refusal
  // alike as nothing.
  return arcsin_terms(pool, e, w, stop);
}

ExprId arcsin_antiderivative(const ExprPool& pool, const PowerTerms& terms, ExprId w, ExprId s, const BigRat& amp2) {
  // The reduction runs up to the highest degree present, and I[k] holds the integral for w^k. It
  // starts from I[0] = asin(w/A) and I[1] = −s, where s stands for sqrt(A² − w²) and amp2 = A²
  // must be positive.
  const std::uint64_t d = terms.empty() ? 0 : terms.rbegin()->first;
  IdList I;
  I.push_back(pool.intern_func(
      "asin", std::array{mul(pool, {w, integ::recip(pool, param_sqrt(pool, param_rat(pool, amp2)))})}));
  if (d >= 1) I.push_back(mul(pool, {int_node(pool, -1), s}));
  // Each pass appends I[k + 1] = −w^k·s/(k + 1) + k·A²/(k + 1)·I[k − 1]. For k = 1 that is −w·s/2
  // + (A²/2)·asin(w/A). Entries must be appended in order because each one reads the entry two
  // places back; for d ≤ 1 the loop does not run.
  for (std::uint64_t k = 1; k + 1 <= d; ++k) {
    const BigRat kk = BigRat::from_i64(static_cast<std::int64_t>(k));
    const BigRat k1 = BigRat::from_i64(static_cast<std::int64_t>(k + 1));
    const ExprId first = mul(pool, {param_rat(pool, param_div(BigRat::from_i64(-1), k1)),
                                    pow(pool, w, int_node(pool, static_cast<std::int64_t>(k))), s});
    const ExprId second = mul(pool, {param_rat(pool, param_div(kk * amp2, k1)), I[k - 1]});
    I.push_back(add(pool, {first, second}));
  }
  IdList parts;
  for (const auto& [k, c] : terms) parts.push_back(mul(pool, {c, I[k]}));
  return parts.size() == 1 ? parts[0] : add(pool, std::move(parts));
}

StrategyOutcome integrate_arcsin_quadratic(const ExprPool& pool, ExprId f, ExprId x) {
  auto q = param_quadratic_radicand(pool, f, x);
  if (!q) return StrategyOutcome::declined();
  const BigRat &c = q->num[0], &b = q->num[1], &a = q->num[2];
  if (a.sign() >= 0) return StrategyOutcome::declined();
  BigRat neg_a, neg_xc;
  mpq_neg(neg_a.get(), a.get());
  const BigRat xc = param_div(b, a * BigRat::from_i64(-2));
  mpq_neg(neg_xc.get(), xc.get());
  // With w = x − xc, R = −a·(amp2 − w²). For −x² + 2x + 3, xc = 1 and amp2 = (3 + 1)/1 = 4, so R =
  // 4 − (x − 1)². If amp2 is not positive, R is nowhere above zero and there is no real interval
  // to integrate on.
  const BigRat amp2 = param_div(c - param_div(b * b, a * BigRat::from_i64(4)), neg_a);
  if (amp2.sign() <= 0) return StrategyOutcome::declined();
  const ExprId w = param_sym(pool, "$arcsin_w$");
  const ExprId s = param_sym(pool, "$arcsin_s$");
  const ExprId m = param_sym(pool, "$arcsin_amp$");
  // sqrt(R) is written as m·s, with m for sqrt(−a) and s for sqrt(amp2 − w²), so both surds stay
  // plain symbols during the algebra. As x = w + xc, dx = dw and no derivative factor is needed.
  auto F1 = substitute_euler_scaled(pool, f, x, q->num.coeffs(), m, s, add(pool, {w, param_rat(pool, xc)}));
  if (!F1) return StrategyOutcome::declined();
  // Multiplying by s writes f dx as G0·dw/s, the form the reduction formula integrates. For
  // x/sqrt(R) with xc = 1, (w + 1)/(m·s) becomes (w + 1)/m.
  const ExprId G0 = param_simp(pool, mul(pool, {*F1, s}));
  const ExprId Q = add(pool, {param_rat(pool, amp2), mul(pool, {int_node(pool, -1), pow(pool, w, int_node(pool, 2))})});
  const ExprId G = reduce_even_powers(pool, G0, s, Q);
  // An s that survives means an odd power was left over, so G is not a polynomial in w. A plain x
  // as integrand would give (w + xc)·s and end here.
  if (occurs_in(pool, G, s)) return StrategyOutcome::declined();
  std::optional<IntegrationError> stop;
  auto T = arcsin_terms(pool, G, w, stop);
  // The stop is tested before T because T is empty in both cases, and a budget stop must not be
  // reported as a decline.
  if (stop) return StrategyOutcome::fail(std::move(*stop));
  if (!T) return StrategyOutcome::declined();
  if (auto chk = integration_budget_check(); !chk) return param_budget_stop(chk.error());
  const ExprId H = arcsin_antiderivative(pool, *T, w, s, amp2);
  const ExprId sqrt_neg_a = param_sqrt(pool, param_rat(pool, neg_a));
  SubsMap map;
  // One map can replace all three symbols together, since none of the values contains w, m or s.
  // The value of s is sqrt(R)/sqrt(−a), in line with sqrt(R) = m·s above.
  map.emplace(w, add(pool, {x, param_rat(pool, neg_xc)}));
  map.emplace(m, sqrt_neg_a);
  map.emplace(s, mul(pool, {param_sqrt(pool, q->R), integ::recip(pool, sqrt_neg_a)}));
  auto back = subs(pool, H, map);
  if (!back) return param_budget_stop(back.error());
  const ExprId F = param_simp(pool, *back);
  if (!verify_on_real_domain(pool, F, f, q->R, x)) return StrategyOutcome::declined();
  return param_found(f, F, "algebraic_arcsin_quadratic");
}

}  // namespace talvoro
