// The exponential Risch differential equation y' + k·η'·y = a for one term a·exp(η)^k with a
// polynomial η': the cascade of coefficient domains (Q[x], Q(x), Q(√n), the field of an integer
// radical generator, polynomials in one logarithm), then the workers for algebraic
// coefficients. Also the square-root worker over Q(x)(√p) and its element type A + B·√p.
#include <algorithm>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/nf_rde.hpp"
#include "risch/poly_rde.hpp"
#include "risch/rational_rde.hpp"
#include "risch/term_list.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId exprde_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// The text of an expression for a message, under the thread's budget: the coefficient of an
// integrand such as (3x + 2)^12000·e^(−3x) may be a polynomial of thousands of terms whose
// coefficients have thousands of digits, whose text alone takes a second.
static std::string exprde_shown(const ExprPool& pool, ExprId e) {
  // A text that cannot be produced becomes this placeholder, so the error message around it can
  // still be built.
  auto t = fmt_expr_checked(pool, e);
  return t ? std::move(*t) : std::string("(an expression too large to display)");
}

// The decline of a solver that stopped without a verdict: the budget decline when the thread's
// budget or the cancellation flag stopped it, else an undecided equation.
IntegrationError exprde_undecided(const ExprPool& pool, ExprId a, std::int64_t k) {
  // Both budget questions come before the wording of an undecided equation; otherwise a solver
  // stopped by the budget would be reported as one that hit its own limits.
  if (auto b = take_risch_budget_decline()) return std::move(*b);
  if (auto b = integration_budget_check(); !b) return integration_budget_decline(b.error());
  return IntegrationError::not_implemented(fmt::format(
      "the Risch differential equation for ∫ {} · exp(η)^{} dx could not be decided: the solver stopped without a "
      "verdict (size cap or failed exact check)",
      exprde_shown(pool, a), k));
}

// Twice the bytes of the coefficients of p and of one expression node each.
std::uint64_t exprde_expression_bytes(const RatUniPoly& p) {
  // The sum is kept in double so that it cannot wrap, and the cap of 1.8e19 lies below 2^64 (about
  // 1.845e19), which keeps the cast defined. The coefficient 3 has one limb in the numerator and
  // one in the denominator: 8·2 + 96 = 112 bytes, doubled to 224.
  double bytes = 0;
  for (const BigRat& c : p.coeffs())
    bytes += 8.0 * static_cast<double>(mpz_size(mpq_numref(c.get())) + mpz_size(mpq_denref(c.get()))) + 96.0;
  return static_cast<std::uint64_t>(std::min(2.0 * bytes, 1.8e19));
}

// Reads the coefficients of a polynomial over ℚ as constants of K, so that η′ and the coefficient
// a lie over the same field in the number-field solvers.
NfPoly exprde_to_nf(const NfCtx& K, const RatUniPoly& p) {
  NfPoly out;
  for (const BigRat& c : p.coeffs()) out.push_back(nf_reduce(K, RatUniPoly::constant(c)));
  return nfpoly_trim(std::move(out));
}

bool exprde_qpoly_is_one(const RatUniPoly& p) {
  const RatUniPoly t = qpoly_trim(p);
  return t.size() == 1 && t[0].is_one();
}

}  // namespace

// Words a no-solution verdict as an error. Callers can get a budget decline back in place of the
// non-elementary one, so the result is not proof that the equation was decided.
IntegrationError exp_rde_no_solution(const ExprPool& pool, std::int64_t k, ExprId eta_prime_expr, ExprId a, ExprId eta) {
  // A solver that the budget stopped has no verdict, and the text below prints a coefficient
  // that may be a polynomial of thousands of terms with coefficients of thousands of digits.
  if (auto b = take_risch_budget_decline()) return std::move(*b);
  if (auto b = integration_budget_check(); !b) return integration_budget_decline(b.error());
  return IntegrationError::non_elementary(fmt::format(
      "the Risch DE v'(x) + {}·({}(x))·v(x) = {}(x) has no rational solution;\nthe integrand ∫ {} · exp(η)^{} dx is not "
      "an elementary function\n(η = {})",
      k, exprde_shown(pool, eta_prime_expr), exprde_shown(pool, a), exprde_shown(pool, a), k, exprde_shown(pool, eta)));
}

// Finds y with y′ + k·η′·y = a and returns y·exp(η)^k. The domains run from narrow to wide, and
// the first of ℚ[x], ℚ(x) and the number fields that can represent the coefficient gives the final
// answer, be it solved, no solution or undecided. A later domain gets its turn when the conversion
// fails, not when the solver does.
TowerResult solve_exp_rde_term(ExprId a, std::int64_t k, const RatUniPoly& eta_prime, ExprId eta_prime_expr,
                               ExpRdeContext& ctx) {
  const ExprPool& pool = ctx.pool;
  const ExprId x = ctx.x;
  const ExprId tk = exp_power_expr(pool, k, ctx.eta, ctx.t);
  // A factor such as π would keep the coefficient out of ℚ[x], so it waits in c0 while the
  // equation is solved for a1; by linearity finish can multiply it back.
  const ConstantSplit cs = split_constant_factor(pool, a, x);
  const ExprId c0 = cs.constant, a1 = cs.variable;
  // The step is logged with the unsplit coefficient a as its before side, and the rule name tells
  // which domain solved the equation.
  auto finish = [&](ExprId y, std::string_view step) -> TowerResult {
    const ExprId res = mul_unless_one(pool, c0, mul_unless_one(pool, y, tk));
    ctx.log.push_back(RewriteStep{{}, step, a, res});
    return res;
  };
  auto no_solution = [&]() { return std::unexpected(exp_rde_no_solution(pool, k, eta_prime_expr, a, ctx.eta)); };
  const RatUniPoly f = qpoly_scale(eta_prime, BigRat::from_i64(k));

  // 1. Q[x].
  if (auto p = expr_to_qpoly(pool, a1, x)) {
    // This solver takes k and η′ separately, while rational_rde_poly_part gets their product f.
    // Passing f here would apply k twice.
    PolyRdeResult r = solve_poly_rde(k, eta_prime, *p);
    if (r.verdict == RdeVerdict::Solved) {
      // The solution's expression copies every coefficient into the pool, and the answer's
      // checks read it again: twice its size is admitted first (the solution of
      // y' + 2y = x^50000 fits, its expression beside it does not, under a 4 GiB address space).
      if (auto room = check_allocation(exprde_expression_bytes(r.y)); !room)
        return std::unexpected(integration_budget_decline(room.error()));
      return finish(qpoly_to_expr(pool, r.y, x), "risch_exp_rde");
    }
    if (r.verdict == RdeVerdict::NoSolution) return no_solution();
    return std::unexpected(exprde_undecided(pool, a, k));
  }
  // 2. Q(x).
  if (auto q = expr_to_ratfn(pool, a1, x)) {
    // f is a polynomial, so the poles of y can come only from the denominator of a: a pole of
    // order m in y becomes one of order m + 1 in y′, and f·y cannot cancel it.
    RdeOutcome r = rational_rde_poly_part(f, q->num, q->den);
    if (r.kind == RdeOutcome::Kind::Solved) return finish(ratfn_to_expr(pool, r.y.num, r.y.den, x), "risch_exp_rde_rational");
    if (r.kind == RdeOutcome::Kind::NoSolution) return no_solution();
    if (auto b = take_risch_budget_decline()) return std::unexpected(std::move(*b));
    if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("the Risch differential equation for ∫ {} · exp(η)^{} dx could not be decided: {}", exprde_shown(pool, a),
                    k, rde_error_text(r.error))));
  }
  // 3. Q(√n) for the one integer square root of a1.
  std::vector<std::pair<std::int64_t, ExprId>> roots;
  collect_sqrt_radicands(pool, a1, roots);
  // Reduces the list to one entry per radicand, so 1 + √2·x + √2·x^2 counts as having one root.
  // With √2 and √3 together the block below is skipped and step 4 looks for a common field.
  std::vector<std::pair<std::int64_t, ExprId>> distinct;
  for (auto& r : roots)
    if (std::none_of(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == r.first; })) distinct.push_back(r);
  if (distinct.size() == 1) {
    // The defining polynomial is t^2 − n with the lowest coefficient first: for √2 the list is −2,
    // 0, 1. If no field can be set up, control goes on to step 4.
    if (auto K = nf_ctx_new(RatUniPoly::from_i64s({-distinct[0].first, 0, 1}))) {
      const ExprId alpha = distinct[0].second;
      const NfPoly ep = exprde_to_nf(*K, eta_prime);
      if (auto p = expr_to_sqrt_nfpoly(pool, a1, x, alpha, *K)) {
        NfPolyRdeResult r = solve_poly_rde_k(*K, k, ep, *p);
        if (r.verdict == RdeVerdict::Solved) return finish(sqrt_nfpoly_to_expr(pool, r.y, x, alpha), "risch_exp_rde_algebraic");
        if (r.verdict == RdeVerdict::NoSolution) return no_solution();
        return std::unexpected(exprde_undecided(pool, a, k));
      }
      // Reached when a1 is not a polynomial over the field. solve_rde_over_k expects k·η′ already
      // multiplied out, unlike solve_poly_rde_k above, which takes k by itself.
      if (auto fr = expr_to_sqrt_nf_fraction(pool, a1, x, alpha, *K)) {
        NfRdeResult r = solve_rde_over_k(*K, nfpoly_scale(*K, ep, nf_from_i64(*K, k)), fr->num, fr->den);
        if (r.verdict == RdeVerdict::Solved)
          return finish(sqrt_nf_fraction_to_expr(pool, r.num, r.den, x, alpha), "risch_exp_rde_algebraic_rational");
        if (r.verdict == RdeVerdict::NoSolution) return no_solution();
        return std::unexpected(exprde_undecided(pool, a, k));
      }
    }
  }
  // 4. The field of an integer radical generator.
  if (auto g = collect_integer_radicals(pool, a1)) {
    // The conversions read the radicals of a1 through gf.images, and *g turns a solution back into
    // an expression, so both have to stem from the same collected generator.
    const GeneratorField gf = generator_minpoly(*g);
    if (auto K = generator_field(gf)) {
      const NfPoly ep = exprde_to_nf(*K, eta_prime);
      if (auto p = expr_to_generator_nfpoly(pool, a1, x, gf.images, *K)) {
        NfPolyRdeResult r = solve_poly_rde_k(*K, k, ep, *p);
        if (r.verdict == RdeVerdict::Solved) return finish(nfpoly_to_expr(pool, r.y, x, *g), "risch_exp_rde_algebraic_ext");
        if (r.verdict == RdeVerdict::NoSolution) return no_solution();
        return std::unexpected(exprde_undecided(pool, a, k));
      }
      if (auto fr = expr_to_nfpoly(pool, a1, x, gf.images, *K)) {
        NfRdeResult r = solve_rde_over_k(*K, nfpoly_scale(*K, ep, nf_from_i64(*K, k)), fr->num, fr->den);
        if (r.verdict == RdeVerdict::Solved)
          return finish(nf_fraction_to_expr(pool, r.num, r.den, x, *g), "risch_exp_rde_algebraic_rational_ext");
        if (r.verdict == RdeVerdict::NoSolution) return no_solution();
        return std::unexpected(exprde_undecided(pool, a, k));
      }
    }
  }
  // 5. A polynomial in one logarithm.
  if (auto r = exp_rde_poly_in_log(a1, a, k, eta_prime, c0, tk, ctx)) return std::move(*r);
  // 6. The workers.
  const ExpRdeWorkerInput in{a1, k, eta_prime, tk, c0, a, x, pool, ctx.log};
  // Declined passes the term to the next worker; Failed ends the search with its error, even
  // though later workers have not seen the term. A worker must therefore decline a form that it
  // merely does not handle.
  for (auto worker : {&risch_exp_sqrt_poly, &risch_exp_radical_poly, &risch_exp_compositum_poly,
                      &risch_exp_nested_radical_poly}) {
    ExpRdeWorkerOutcome o = worker(in);
    if (o.kind == ExpRdeWorkerOutcome::Kind::Solved) return o.value;
    if (o.kind == ExpRdeWorkerOutcome::Kind::Failed) return std::unexpected(std::move(*o.error));
  }
  return std::unexpected(IntegrationError::not_implemented(fmt::format(
      "coefficient {} of exp(η)^{} is not a polynomial or rational function over a supported algebraic extension; "
      "mixed/nested generators are not yet supported",
      exprde_shown(pool, a), k)));
}

// For a1 = Σ c_j·θ^j with θ = log(w), θ′ = L = w′/w and f = k·η′, degree j reads s_j′ + f·s_j =
// c_j − (j + 1)·L·s_(j+1), so the degrees are solved from the top down. For (log(x) + 1/x)·exp(x):
// s_1 = 1, then c_0 = 1/x − 1/x = 0, and y = log(x). An empty optional means that a1 has another
// form; an error inside it is final for the caller.
std::optional<TowerResult> exp_rde_poly_in_log(ExprId a1, ExprId a, std::int64_t k, const RatUniPoly& eta_prime,
                                               ExprId c0, ExprId tk, ExpRdeContext& ctx) {
  const ExprPool& pool = ctx.pool;
  const ExprId x = ctx.x;
  const std::vector<TowerMonomial> mons = tower_monomials_of(pool, a1, x);
  // A second monomial would appear in the coefficients c_j and take them out of ℚ(x), so exactly
  // one logarithm is required.
  if (mons.size() != 1 || mons[0].kind != TowerMonomial::Kind::Log) return std::nullopt;
  const ExprId theta = mons[0].node, w = mons[0].arg;
  auto list = expand_to_term_list(a1, theta, pool);
  // A missing list has two causes: a recorded budget stop has to end the integration, while a
  // coefficient that cannot be expanded in θ is left to the workers.
  if (!list) {
    if (auto b = take_risch_budget_decline()) return TowerResult(std::unexpected(std::move(*b)));
    return std::nullopt;
  }
  auto wd = diff(w, x, pool);
  if (!wd) return std::nullopt;
  // This is w′/w, simplified so that it can be read as a fraction in x; for w = x^2 + 1 it is
  // 2·x/(x^2 + 1).
  const ExprId l = exprde_simp(pool, mul(pool, {exprde_simp(pool, wd->value), pow(pool, w, expr_from_i64(pool, -1))}));
  auto L = expr_to_ratfn(pool, l, x);
  if (!L) return std::nullopt;
  std::vector<ExprId> c = std::move(*list);
  const std::size_t m = c.size() - 1;
  const RatUniPoly f = qpoly_scale(eta_prime, BigRat::from_i64(k));
  std::vector<RatFn> slots(m + 1);
  // Counts from m down to 0 with an unsigned index: the test sees jj before the decrement, so
  // degree 0 is still handled and the loop ends after it.
  for (std::size_t jj = m + 1; jj-- > 0;) {
    if (auto b = integration_budget_check(); !b) return TowerResult(std::unexpected(integration_budget_decline(b.error())));
    const ExprId s = exprde_simp(pool, c[jj]);
    // The conversion happens at its own degree and not in advance, because the pass above has
    // changed c[jj] in the meantime.
    auto sr = expr_to_ratfn(pool, s, x);
    if (!sr)
      return TowerResult(std::unexpected(IntegrationError::not_implemented(
          fmt::format("poly-in-log RDE: coefficient of θ^{} is not rational in {}", jj, fmt_expr(pool, x)))));
    RdeOutcome r = rational_rde_poly_part(f, sr->num, sr->den);
    // No other choice at a higher degree could help, because s′ + f·s = 0 has no non-zero rational
    // solution for a polynomial f ≠ 0, so the slots above are unique. For log(x)·exp(x), s_1 = 1
    // leaves s_0′ + s_0 = −1/x, which has no rational solution.
    if (r.kind == RdeOutcome::Kind::NoSolution)
      return TowerResult(std::unexpected(IntegrationError::non_elementary(fmt::format(
          "poly-in-log RDE: no rational solution at degree {} for ∫ {} · exp(η)^{} dx", jj, exprde_shown(pool, a), k))));
    if (r.kind == RdeOutcome::Kind::Failed)
      return TowerResult(std::unexpected(rde_undecided_error(
          r.error, fmt::format("the θ^{} component of ∫ {} · exp(η)^{} dx", jj, exprde_shown(pool, a), k))));
    slots[jj] = r.y;
    if (jj > 0) {
      // n/d is jj·L·s_jj, the part of D(s_jj·θ^jj) that lands on θ^(jj−1). It is subtracted from
      // that coefficient before the next pass solves for it.
      const RatUniPoly n = qpoly_scale(qpoly_mul(L->num, r.y.num), BigRat::from_i64(static_cast<std::int64_t>(jj)));
      const RatUniPoly d = qpoly_mul(L->den, r.y.den);
      const ExprId ne = qpoly_to_expr(pool, n, x), de = qpoly_to_expr(pool, d, x);
      c[jj - 1] = add(pool, {c[jj - 1], mul(pool, {expr_from_i64(pool, -1), mul(pool, {ne, pow(pool, de, expr_from_i64(pool, -1))})})});
    }
  }
  IdList terms;
  for (std::size_t j = 0; j <= m; ++j) {
    const RatUniPoly n = qpoly_trim(slots[j].num), d = qpoly_trim(slots[j].den);
    if (n.empty()) continue;
    ExprId coef = qpoly_to_expr(pool, n, x);
    if (!exprde_qpoly_is_one(d)) coef = mul(pool, {coef, pow(pool, qpoly_to_expr(pool, d, x), expr_from_i64(pool, -1))});
    if (j == 0) terms.push_back(coef);
    else if (j == 1) terms.push_back(mul(pool, {coef, theta}));
    else terms.push_back(mul(pool, {coef, pow(pool, theta, expr_from_i64(pool, static_cast<std::int64_t>(j)))}));
  }
  const ExprId y = terms.empty() ? expr_from_i64(pool, 0) : terms.size() == 1 ? terms[0] : add(pool, terms);
  const ExprId res = mul_unless_one(pool, c0, mul_unless_one(pool, y, tk));
  ctx.log.push_back(RewriteStep{{}, "risch_exp_poly_in_log", a, res});
  return TowerResult(res);
}

// --- Q(x)(√p) -------------------------------------------------------------------------------------

namespace {

// A fraction n/d of polynomials in x. The sum and product below cancel no common factors, so 1/x +
// 1/x is held as 2·x/x^2 and degrees can grow with every operation; a zero value shows in n,
// whatever d is.
struct ExprdeFrac {
  RatUniPoly n, d;
};

ExprdeFrac exprde_frac_add(const ExprdeFrac& a, const ExprdeFrac& b) {
  return {qpoly_add(qpoly_mul(a.n, b.d), qpoly_mul(b.n, a.d)), qpoly_mul(a.d, b.d)};
}
ExprdeFrac exprde_frac_mul(const ExprdeFrac& a, const ExprdeFrac& b) { return {qpoly_mul(a.n, b.n), qpoly_mul(a.d, b.d)}; }

// SqrtExtElem stores A and B as four separate polynomials. These views let the fraction helpers
// work on one half at a time, and exprde_elem joins the halves again.
ExprdeFrac exprde_a(const SqrtExtElem& e) { return {e.a_num, e.a_den}; }
ExprdeFrac exprde_b(const SqrtExtElem& e) { return {e.b_num, e.b_den}; }
SqrtExtElem exprde_elem(ExprdeFrac a, ExprdeFrac b) {
  return {std::move(a.n), std::move(a.d), std::move(b.n), std::move(b.d)};
}

// The radicand s when r is sqrt(s) or s^(1/2).
std::optional<ExprId> exprde_sqrt_radicand(const ExprPool& pool, ExprId r) {
  // The exponent has to be exactly 1/2: s^(3/2) gives nothing, as it is a power of the radical and
  // not the radical.
  if (integ::is_fn1(pool, r, "sqrt")) return pool.args(r)[0];
  if (pool.kind(r) == NodeKind::Pow && pool.kind(pool.pow_exp(r)) == NodeKind::Rational &&
      pool.rational(pool.pow_exp(r)) == BigRat::from_i64(1, 2))
    return pool.pow_base(r);
  return std::nullopt;
}

// Gathers the radicals whose radicand is a polynomial in x over ℚ, one entry per occurrence, so
// the same radicand can be listed several times and the user has to remove duplicates.
struct ExprdeSqrtWalk {
  const ExprPool& pool;
  ExprId x;
  std::vector<PolySqrt>& out;
  void walk(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) walk(c);
        return;
      case NodeKind::Pow: {
        const ExprId k = pool.pow_exp(e);
        // Denominator 2 takes in x^(1/2), x^(3/2) and x^(−1/2) alike, since they are all powers of
        // √x.
        if (pool.kind(k) == NodeKind::Rational && pool.rational(k).denominator() == BigInt(2)) {
          // Degree 1 or more keeps out √2 and other roots of numbers, which do not depend on x. A
          // radicand found here is not searched again.
          if (auto p = expr_to_qpoly(pool, pool.pow_base(e), x); p && qpoly_degree(*p) >= 1) {
            out.push_back({*p, e});
            return;
          }
        }
        walk(pool.pow_base(e));
        return;
      }
      // The argument of a function is not searched, so sqrt(1 + sqrt(x)) adds no entry, neither
      // for itself nor for the inner root.
      case NodeKind::Func:
        if (integ::is_fn1(pool, e, "sqrt")) {
          if (auto p = expr_to_qpoly(pool, pool.args(e)[0], x); p && qpoly_degree(*p) >= 1) out.push_back({*p, e});
        }
        return;
      default: return;
    }
  }
};

}  // namespace

void collect_poly_sqrts(const ExprPool& pool, ExprId e, ExprId x, std::vector<PolySqrt>& out) {
  ExprdeSqrtWalk w{pool, x, out};
  w.walk(e);
}

// An absent half is the empty polynomial over denominator 1. The denominator must not be zero even
// then, because addition multiplies both halves across by it.
SqrtExtElem sqrt_ext_one() { return {qpoly_one(), qpoly_one(), RatUniPoly{}, qpoly_one()}; }
SqrtExtElem sqrt_ext_radical() { return {RatUniPoly{}, qpoly_one(), qpoly_one(), qpoly_one()}; }

// (A1 + B1·√p)·(A2 + B2·√p) = A1·A2 + B1·B2·p + (A1·B2 + B1·A2)·√p, which is why bb gains the
// factor p. For p = x, (1 + √x)^2 gives A = 1 + x and B = 2.
SqrtExtElem sqrt_ext_mul(const SqrtExtElem& u, const SqrtExtElem& v, const RatUniPoly& p) {
  const ExprdeFrac a1 = exprde_a(u), b1 = exprde_b(u), a2 = exprde_a(v), b2 = exprde_b(v);
  ExprdeFrac bb = exprde_frac_mul(b1, b2);
  bb.n = qpoly_mul(bb.n, p);
  return exprde_elem(exprde_frac_add(exprde_frac_mul(a1, a2), bb),
                     exprde_frac_add(exprde_frac_mul(a1, b2), exprde_frac_mul(b1, a2)));
}

std::optional<SqrtExtElem> sqrt_ext_pow(const SqrtExtElem& u, std::int64_t n, const RatUniPoly& p) {
  if (n == 0) return sqrt_ext_one();
  // Besides limiting the size of the power, the range keeps −n representable when the sign is
  // turned below.
  if (n <= -(std::int64_t{1} << 32) || n >= (std::int64_t{1} << 32)) return std::nullopt;
  SqrtExtElem base = u;
  std::uint64_t e = static_cast<std::uint64_t>(n < 0 ? -n : n);
  if (n < 0) {
    // 1/(A + B√p) = (A − B√p)/(A² − B²·p).
    const RatUniPoly nn = qpoly_sub(qpoly_mul(qpoly_mul(u.a_num, u.a_num), qpoly_mul(u.b_den, u.b_den)),
                                    qpoly_mul(qpoly_mul(qpoly_mul(u.b_num, u.b_num), p), qpoly_mul(u.a_den, u.a_den)));
    // When A² − B²·p is zero, as for u = 0, there is no inverse and the negative power is refused.
    if (qpoly_trim(nn).empty()) return std::nullopt;
    const RatUniPoly nd = qpoly_mul(qpoly_mul(u.a_den, u.a_den), qpoly_mul(u.b_den, u.b_den));
    // nn/nd is A² − B²·p, so inv_n is its reciprocal. For u = √x: nn = −x, nd = 1, the new B is
    // −1/(−x) = 1/x, and 1/√x comes out as (1/x)·√x.
    const ExprdeFrac inv_n{nd, nn};
    base = exprde_elem(exprde_frac_mul(exprde_a(u), inv_n),
                       exprde_frac_mul(ExprdeFrac{qpoly_scale(u.b_num, BigRat::from_i64(-1)), u.b_den}, inv_n));
  }
  SqrtExtElem r = sqrt_ext_one();
  // Binary powering: for n = 5, binary 101, r is multiplied by u and then by u^4. For a negative
  // n, base already holds the inverse.
  while (e != 0) {
    // The squarings can make the polynomials very large, so the budget is asked in every pass. A
    // stop returns no value, which the caller cannot tell from an unsupported form.
    if (auto b = integration_budget_check(); !b) return std::nullopt;
    if (e & 1u) r = sqrt_ext_mul(r, base, p);
    e >>= 1;
    // After the last bit a further squaring would go unused, and it would be the largest of them.
    if (e != 0) base = sqrt_ext_mul(base, base, p);
  }
  return r;
}

// Writes e as A + B·√p by recursion over its nodes. r is the node that stands for √p, and p has to
// be its radicand as a polynomial. One part outside ℚ(x)(√p), such as a logarithm, makes the whole
// result empty.
std::optional<SqrtExtElem> expr_to_sqrt_ext(const ExprPool& pool, ExprId e, ExprId r, const RatUniPoly& p, ExprId x) {
  // A rational function of x needs no radical (expr_to_ratfn refuses every radical node).
  if (auto q = expr_to_ratfn(pool, e, x)) return SqrtExtElem{q->num, q->den, RatUniPoly{}, qpoly_one()};
  if (e == r) return sqrt_ext_radical();
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      SqrtExtElem acc{RatUniPoly{}, qpoly_one(), RatUniPoly{}, qpoly_one()};
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_sqrt_ext(pool, c, r, p, x);
        if (!v) return std::nullopt;
        acc = exprde_elem(exprde_frac_add(exprde_a(acc), exprde_a(*v)), exprde_frac_add(exprde_b(acc), exprde_b(*v)));
      }
      return acc;
    }
    case NodeKind::Mul: {
      SqrtExtElem acc = sqrt_ext_one();
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_sqrt_ext(pool, c, r, p, x);
        if (!v) return std::nullopt;
        acc = sqrt_ext_mul(acc, *v, p);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      if (pool.kind(k) == NodeKind::Integer) {
        if (!pool.integer(k).fits_i64()) return std::nullopt;
        auto b = expr_to_sqrt_ext(pool, pool.pow_base(e), r, p, x);
        if (!b) return std::nullopt;
        return sqrt_ext_pow(*b, pool.integer(k).to_i64(), p);
      }
      if (pool.kind(k) == NodeKind::Rational && pool.rational(k).denominator() == BigInt(2)) {
        const BigInt m = pool.rational(k).numerator();
        auto s = exprde_sqrt_radicand(pool, r);
        // s^(m/2) is read as (√p)^m when s is the very node under r: (x + 1)^(3/2) with r = sqrt(x
        // + 1) gives m = 3. The comparison is by node, so an equal radicand written differently is
        // refused.
        if (!m.fits_i64() || !s || *s != pool.pow_base(e)) return std::nullopt;
        return sqrt_ext_pow(sqrt_ext_radical(), m.to_i64(), p);
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// With y = Y0 + Y1·√p and (√p)′ = p′/(2p)·√p, the equation y′ + f·y = A + B·√p parts into Y0′ +
// f·Y0 = A and Y1′ + (f + p′/(2p))·Y1 = B over ℚ(x). For (√x + 1/(2·√x))·exp(x): A = 0, B = 1 +
// 1/(2x), so Y1 = 1 and the answer is √x·exp(x).
ExpRdeWorkerOutcome risch_exp_sqrt_poly(const ExpRdeWorkerInput& in) {
  const ExprPool& pool = in.pool;
  std::vector<PolySqrt> found;
  collect_poly_sqrts(pool, in.f, in.x, found);
  std::vector<PolySqrt> kept;
  for (PolySqrt& s : found) {
    const RatUniPoly t = qpoly_trim(s.radicand);
    // Radicands are compared as trimmed polynomials, so x^(1/2) and x^(3/2) count as one radical.
    if (std::none_of(kept.begin(), kept.end(), [&](const PolySqrt& k) { return k.radicand == t; })) kept.push_back({t, s.node});
  }
  // No radical, or two different ones, is a form for another worker, so this declines and does not
  // fail.
  if (kept.size() != 1) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly& p = kept[0].radicand;
  // The coefficient is read over √p with the radicand expression of the node met first: sqrt(s)
  // and s^(m/2) of that s are powers of √p. A retained p^(m/2) with m ≠ 1 is (√p)^m, so the
  // answer is written with sqrt(p) itself, never with the power that was met.
  const ExprId node = kept[0].node;
  const ExprId s_expr = integ::is_fn1(pool, node, "sqrt") ? pool.args(node)[0] : pool.pow_base(node);
  const ExprId r = integ::fn1(pool, "sqrt", s_expr);
  const ExprId pe = qpoly_to_expr(pool, p, in.x);
  const ExprId sqrt_p = r;
  auto el = expr_to_sqrt_ext(pool, in.f, r, p, in.x);
  if (!el) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly f = qpoly_scale(in.eta_prime, BigRat::from_i64(in.k));
  auto fail_text = [&]() {
    return IntegrationError::non_elementary(fmt::format("the Risch DE over ℚ(x)(√({})) for ∫ {} · exp(η)^{} dx has no rational solution",
                                                        exprde_shown(pool, pe), exprde_shown(pool, in.a), in.k));
  };
  auto undecided = [&](RdeError e) {
    return IntegrationError::not_implemented(fmt::format("the Risch differential equation for ∫ {} · exp(η)^{} dx could not be decided: {}",
                                                         exprde_shown(pool, in.a), in.k, rde_error_text(e)));
  };
  RdeOutcome y0 = rational_rde_poly_part(f, el->a_num, el->a_den);
  // Both halves have to be solvable, so a missing solution in either one settles the term. For
  // √x·exp(x) the first half is trivially 0 and the second, Y1′ + (1 + 1/(2x))·Y1 = 1, is the one
  // without a solution.
  if (y0.kind == RdeOutcome::Kind::NoSolution) return ExpRdeWorkerOutcome::failed(fail_text());
  if (y0.kind == RdeOutcome::Kind::Failed) return ExpRdeWorkerOutcome::failed(undecided(y0.error));
  const RatUniPoly pd = qpoly_derivative(p);
  // fn/fd is f + p′/(2p) over the common denominator 2p; for p = x and f = 1 it is (2x + 1)/(2x).
  // This coefficient is a fraction, so the second equation goes to solve_rational_rde, while the
  // first has the polynomial f and can use rational_rde_poly_part.
  const RatUniPoly fn = qpoly_add(qpoly_scale(qpoly_mul(f, p), BigRat::from_i64(2)), pd);
  const RatUniPoly fd = qpoly_scale(p, BigRat::from_i64(2));
  RdeOutcome y1 = solve_rational_rde(fn, fd, el->b_num, el->b_den);
  if (y1.kind == RdeOutcome::Kind::NoSolution) return ExpRdeWorkerOutcome::failed(fail_text());
  if (y1.kind == RdeOutcome::Kind::Failed) return ExpRdeWorkerOutcome::failed(undecided(y1.error));
  // A half that is zero is left out, so the answer holds no term 0·√p and an all-zero solution
  // becomes the literal 0.
  const bool z0 = qpoly_trim(y0.y.num).empty(), z1 = qpoly_trim(y1.y.num).empty();
  const ExprId e0 = ratfn_to_expr(pool, y0.y.num, y0.y.den, in.x);
  const ExprId e1 = ratfn_to_expr(pool, y1.y.num, y1.y.den, in.x);
  ExprId y;
  if (z0 && z1) y = expr_from_i64(pool, 0);
  else if (z0) y = mul(pool, {e1, sqrt_p});
  else if (z1) y = e0;
  else y = add(pool, {e0, mul(pool, {e1, sqrt_p})});
  const ExprId res = mul_unless_one(pool, in.c, mul_unless_one(pool, y, in.e));
  in.log.push_back(RewriteStep{{}, "risch_exp_sqrt_poly", in.a, res});
  return ExpRdeWorkerOutcome::solved(res);
}

}  // namespace talvoro
