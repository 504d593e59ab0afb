// The rationalizing substitution t = u^n for a common root of t = tan, cot, tanh or exp of a
// linear argument, and the substitution link of the driver.
//
// With t = u^n, dx = n·u^(n−1) du / (dt/dx) and dt/dx is again a polynomial in u (tan′ =
// a·(1 + t²) and so on), so the integrand becomes a rational function of u. Its antiderivative
// comes from the dispatcher (no root sums: mode 2) and from a numeric ansatz over the
// partial-fraction shape of the rational integrand (logarithms, powers and arctangents at the
// numeric roots of its denominator, recognised exactly); the gate decides.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "algebraic/generator_subst.hpp"
#include "algebraic/numeric_constants.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/rootsum_expand.hpp"
#include "algebraic/subst.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/gate.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::int_node;

// Limit on the common root index n. The substitution brings in u^n and u^(2n), so n also drives
// the degree of the rational integrand.
constexpr std::uint64_t kSubstMaxIndex = 12;

// Coefficients run from the constant term upwards, and the first len of them are used. An empty
// range gives 0.
double subst_horner(const std::vector<double>& c, std::size_t len, double t) {
  double v = 0;
  for (std::size_t i = len; i-- > 0;) v = v * t + c[i];
  return v;
}

std::vector<double> subst_f64_coeffs(const RatUniPoly& p) {
  std::vector<double> out;
  for (const BigRat& c : p) out.push_back(mpq_get_d(c.get()));
  return out;
}

// The index of the highest coefficient above 1e-14 in magnitude, or nothing.
std::optional<std::size_t> subst_numeric_degree(const std::vector<double>& c) {
  for (std::size_t i = c.size(); i-- > 0;)
    if (std::fabs(c[i]) > 1e-14) return i;
  return std::nullopt;
}

// The numeric ansatz over the partial-fraction shape of num/den in u.
std::optional<ExprId> subst_numeric_ansatz(const ExprPool& pool, const std::vector<double>& num,
                                           const std::vector<double>& den, ExprId u) {
  // The degree is taken numerically, so leading coefficients that are negligible as doubles are
  // cut off in dc before the root finder sees them. Denominator degrees outside 1 to 8 are
  // refused.
  const auto d = subst_numeric_degree(den);
  if (!d || *d < 1 || *d > 8) return std::nullopt;
  const std::size_t e = subst_numeric_degree(num).value_or(0);
  const std::vector<double> dc(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(*d + 1));
  auto roots = durand_kerner_roots(dc);
  if (!roots) return std::nullopt;
  const NumericRoots nr = classify_numeric_roots(*roots);
  IdList basis;
  // The polynomial part of num/den has degree e − d, so its integral needs the powers u up to
  // u^(e−d+1). With e = 3 and d = 2 these are u and u².
  if (e >= *d)
    for (std::size_t k = 1; k <= e - *d + 1; ++k) basis.push_back(pow(pool, u, int_node(pool, static_cast<std::int64_t>(k))));
  for (std::size_t i = 0; i < nr.reals.size(); ++i) {
    const double r = nr.reals[i];
    std::int64_t m = 0;
    // m counts the earlier roots within 1e-6 of r, which turns a repeated root into successive
    // basis elements. A triple root r gives log(u − r), (u − r)^(−1) and (u − r)^(−2), the shapes
    // that integrating 1/(u − r)^k for k = 1, 2, 3 produces.
    for (std::size_t j = 0; j < i; ++j)
      if (std::fabs(nr.reals[j] - r) < 1e-6) ++m;
    const ExprId lin = add(pool, {u, recognize_constant(pool, -r)});
    basis.push_back(m == 0 ? pool.intern_func("log", std::array{lin}) : pow(pool, lin, int_node(pool, -m)));
  }
  for (std::size_t i = 0; i < nr.pairs.size(); ++i) {
    const auto [re, im] = nr.pairs[i];
    // The arctangent below divides by im, so a pair this close to the real axis ends the ansatz.
    if (std::fabs(im) < 1e-9) return std::nullopt;
    std::int64_t j = 0;
    for (std::size_t k = 0; k < i; ++k)
      if (std::fabs(nr.pairs[k].first - re) < 1e-6 && std::fabs(nr.pairs[k].second - im) < 1e-6) ++j;
    // The real quadratic u² − 2·re·u + re² + im², whose roots are re ± i·im. For the pair (1, 2)
    // it is u² − 2u + 5, and the arctangent argument is (u − 1)/2.
    const ExprId q = add(pool, {pow(pool, u, int_node(pool, 2)), mul(pool, {recognize_constant(pool, -2 * re), u}),
                                recognize_constant(pool, re * re + im * im)});
    if (j == 0) {
      basis.push_back(pool.intern_func("log", std::array{q}));
      const ExprId arg = mul(pool, {add(pool, {u, recognize_constant(pool, -re)}), recognize_constant(pool, 1 / im)});
      basis.push_back(pool.intern_func("atan", std::array{arg}));
    } else {
      // A repeated pair adds q^(−j) and u·q^(−j), which together span a linear numerator over q^j.
      const ExprId qj = pow(pool, q, int_node(pool, -j));
      basis.push_back(qj);
      basis.push_back(mul(pool, {u, qj}));
    }
  }
  if (basis.empty() || basis.size() > 12) return std::nullopt;
  double x0 = -3;
  // Sampling starts at least 0.4 to the right of the largest real root, so u − r is positive for
  // the real roots found and their logarithms stay real. With real roots −1 and 2 it starts at
  // 2.4; without real roots it starts at −3.
  if (auto again = durand_kerner_roots(dc))
    for (double r : classify_numeric_roots(*again).reals) x0 = std::max(x0, r + 0.4);
  std::vector<double> points;
  // A window of length 7 at step 0.0913 holds at most 77 points; those with a small denominator
  // are skipped.
  for (double t = x0; t < x0 + 7 && points.size() < 77; t += 0.0913)
    if (std::fabs(subst_horner(den, den.size(), t)) > 0.001) points.push_back(t);
  // The rational integrand as a function of u, with no value near a pole or where the quotient is
  // not finite.
  const auto value = [&num, &den](double t) -> std::optional<double> {
    const double dv = subst_horner(den, den.size(), t);
    if (std::fabs(dv) < 1e-6) return std::nullopt;
    const double v = subst_horner(num, num.size(), t) / dv;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  AnsatzFitOptions opts;
  opts.max_relative_residual = 1e-7;
  opts.snap_tolerance = 1e-10;
  opts.drop_threshold = 1e-12;
  opts.max_snap_denominator = 60;
  auto coeffs = fit_ansatz_coefficients(pool, basis, u, points, value, opts);
  if (!coeffs) return std::nullopt;
  // The same options go into the fit and into building the candidate, so both use the same
  // snapping and dropping limits.
  return build_ansatz_candidate(pool, basis, *coeffs, opts, [](const ExprPool& p, double v) { return recognize_constant(p, v); });
}

}  // namespace

std::vector<double> sample_grid() {
  std::vector<double> out;
  for (double x = -6; x < 6; x += 0.0731) out.push_back(x);
  return out;
}

GateSamples substitution_samples(const std::vector<double>& grid, const std::function<bool(double)>& valid) {
  GateSamples samples;
  samples.points = grid;
  // The validity test stays attached to the samples, and the intervals are computed from the same
  // grid and the same test, so points and intervals agree on where the root is real.
  samples = with_sample_filter(std::move(samples), valid);
  std::vector<std::pair<double, double>> ivs;
  for (const SampleInterval& iv : valid_sample_intervals(grid, valid)) ivs.emplace_back(iv.lo, iv.hi);
  return retain_proper_intervals(std::move(samples), ivs);
}

bool contains_root_sum(const ExprPool& pool, ExprId e) {
  IdSet visited;
  return search_marked_root_sum(pool, e, visited);
}

void collect_root_occurrences(const ExprPool& pool, ExprId e, ExprId x, bool search_other_functions,
                              std::vector<RootOccurrence>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e)) collect_root_occurrences(pool, a, x, search_other_functions, out);
      return;
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e), base = pool.pow_base(e);
      // Just the denominator of the exponent matters: tan(x)^(3/2) and tan(x)^(−1/2) both record
      // index 2. The base must depend on x, so constants such as 2^(1/2) are passed over.
      if (pool.kind(ex) == NodeKind::Rational && occurs_in(pool, base, x)) {
        const mpz_srcptr q = mpq_denref(pool.rational(ex).get());
        if (mpz_fits_slong_p(q) && mpz_cmp_ui(q, 2) >= 0) {
          out.push_back(RootOccurrence{mpz_get_ui(q), base});
          return;
        }
      }
      // An integer power is searched through its base, so (1 + sqrt(tan(x)))² still yields the
      // inner root. The exponent itself is not searched.
      collect_root_occurrences(pool, base, x, search_other_functions, out);
      return;
    }
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      if (pool.arity(e) == 1 && (name == "sqrt" || name == "cbrt") && occurs_in(pool, pool.args(e)[0], x)) {
        out.push_back(RootOccurrence{name == "sqrt" ? 2u : 3u, pool.args(e)[0]});
        return;
      }
      if (search_other_functions)
        for (ExprId a : pool.args(e)) collect_root_occurrences(pool, a, x, search_other_functions, out);
      return;
    }
    default: return;
  }
}

void collect_root_radicands(const ExprPool& pool, ExprId e, ExprId x, std::vector<RootOccurrence>& out) {
  collect_root_occurrences(pool, e, x, true, out);
}

std::optional<ExprId> substitute_root_power(const ExprPool& pool, ExprId e, ExprId x, ExprId g, std::uint64_t n,
                                            ExprId u) {
  // g^k equals u^(k·n) when k·n is an integer. With n = 6, g^(1/3) becomes u² and g^(−1/2) becomes
  // u^(−3); with n = 2, g^(1/3) has no such form and the substitution fails.
  const auto u_pow = [&](const BigRat& k) -> std::optional<ExprId> {
    const BigRat kn = k * BigRat(BigInt::from_u64(n));
    if (!kn.is_integer() || !mpz_fits_sint_p(mpq_numref(kn.get()))) return std::nullopt;
    return pow(pool, u, int_node(pool, mpz_get_si(mpq_numref(kn.get()))));
  };
  // This test has to precede the search for x, because g itself contains x and would otherwise be
  // taken apart.
  if (e == g) return pow(pool, u, int_node(pool, static_cast<std::int64_t>(n)));
  if (!occurs_in(pool, e, x)) return e;
  if (e == x) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) {
        auto r = substitute_root_power(pool, a, x, g, n, u);
        if (!r) return std::nullopt;
        args.push_back(*r);
      }
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e), ex = pool.pow_exp(e);
      if (base == g) {
        if (pool.kind(ex) == NodeKind::Integer) return u_pow(BigRat(pool.integer(ex).to_bigint()));
        if (pool.kind(ex) == NodeKind::Rational) return u_pow(pool.rational(ex));
        return std::nullopt;
      }
      // An exponent that depends on x cannot become rational in u, even when the base could be
      // rewritten.
      if (occurs_in(pool, ex, x)) return std::nullopt;
      auto b = substitute_root_power(pool, base, x, g, n, u);
      if (!b) return std::nullopt;
      return pow(pool, *b, ex);
    }
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      // A function of x other than g is accepted only as a sqrt or cbrt of g itself, with n
      // divisible by the root index. Something like sin(x) beside sqrt(tan(x)) therefore ends the
      // substitution.
      if (pool.arity(e) != 1 || pool.args(e)[0] != g) return std::nullopt;
      if (name == "sqrt" && n % 2 == 0) return pow(pool, u, int_node(pool, static_cast<std::int64_t>(n / 2)));
      if (name == "cbrt" && n % 3 == 0) return pow(pool, u, int_node(pool, static_cast<std::int64_t>(n / 3)));
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

StrategyOutcome rationalizing_substitution(const ExprPool& pool, ExprId f, ExprId x) {
  std::vector<RootOccurrence> roots;
  collect_root_radicands(pool, f, x, roots);
  if (roots.empty()) return StrategyOutcome::declined();
  const ExprId g = roots[0].radicand;
  // Expression ids are compared, so the roots must share one and the same radicand node; two
  // different radicands decline.
  for (const RootOccurrence& r : roots)
    if (r.radicand != g) return StrategyOutcome::declined();
  // A root of a polynomial in x is declined here, since g must be one of the four functions tested
  // below.
  if (expr_to_qpoly(pool, g, x)) return StrategyOutcome::declined();
  std::uint64_t n = 1;
  for (const RootOccurrence& r : roots) {
    // Builds the least common multiple of the indices step by step. A square root and a cube root
    // of g give n = 1, 2, 6, so both are integer powers of u. Dividing by the gcd first and
    // checking the product for overflow keeps next exact before it meets the limit.
    const std::uint64_t gcd = std::gcd(n, r.index);
    std::uint64_t next;
    if (__builtin_mul_overflow(n / gcd, r.index, &next) || next > kSubstMaxIndex) return StrategyOutcome::declined();
    n = next;
  }
  if (n < 2) return StrategyOutcome::declined();
  if (pool.kind(g) != NodeKind::Func || pool.arity(g) != 1) return StrategyOutcome::declined();
  const std::string_view kind = pool.func_name(g);
  if (kind != "tan" && kind != "cot" && kind != "tanh" && kind != "exp") return StrategyOutcome::declined();
  auto lin = expr_to_qpoly(pool, pool.args(g)[0], x);
  // Two coefficients with a nonzero second one mean an argument a·x + b with a ≠ 0; a would
  // otherwise be a zero factor in the divisor dt/dx.
  if (!lin || lin->size() != 2 || (*lin)[1].sign() == 0) return StrategyOutcome::declined();
  const ExprId a = rational_to_expr(pool, (*lin)[1]);
  const ExprId u = pool.intern_symbol("$subst_u$", Domain::Real, true);
  auto R = substitute_root_power(pool, f, x, g, n, u);
  if (!R) return StrategyOutcome::declined();
  const std::int64_t ni = static_cast<std::int64_t>(n);
  const ExprId u2n = pow(pool, u, int_node(pool, 2 * ni));
  ExprId dtdx;
  // With t = u^n, t² is u^(2n), so the derivatives of tan, cot and tanh need that one power, while
  // exp needs a·t = a·u^n. The constant part of the argument has no effect here because it is
  // hidden in t.
  if (kind == "tan") dtdx = mul(pool, {a, add(pool, {int_node(pool, 1), u2n})});
  else if (kind == "cot") dtdx = mul(pool, {int_node(pool, -1), a, add(pool, {int_node(pool, 1), u2n})});
  else if (kind == "tanh") dtdx = mul(pool, {a, add(pool, {int_node(pool, 1), mul(pool, {int_node(pool, -1), u2n})})});
  else dtdx = mul(pool, {a, pow(pool, u, int_node(pool, ni))});
  // dx written in terms of du. For sqrt(tan(x)), n = 2 and a = 1, the integrand u is multiplied by
  // 2u/(1 + u⁴), which gives 2u²/(1 + u⁴).
  const ExprId jac = mul(pool, {int_node(pool, ni), pow(pool, u, int_node(pool, ni - 1)), integ::recip(pool, dtdx)});
  const ExprId h = simplify(mul(pool, {*R, jac}), pool).value;
  auto hr = expr_to_ratfn(pool, h, u);
  if (!hr) return StrategyOutcome::declined();
  const std::vector<double> numf = subst_f64_coeffs(hr->num), denf = subst_f64_coeffs(hr->den);
  // The numeric ansatz divides by this polynomial, so a denominator that vanishes entirely in
  // double precision is declined.
  if (std::all_of(denf.begin(), denf.end(), [](double v) { return v == 0.0; })) return StrategyOutcome::declined();

  IdList candidates;
  {
    // The mode is limited to this block and ends before the ansatz runs. An exhausted budget stops
    // the whole attempt, while another failure still leaves the ansatz to try.
    LogPartModeScope mode(2);
    IntegrationOutcome H = core_integrate(pool, h, u);
    if (H && !contains_root_sum(pool, H->value)) candidates.push_back(H->value);
    if (!H && H.error().is_budget_exhaustion()) return StrategyOutcome::fail(std::move(H.error()));
  }
  // Runs even if the dispatcher succeeded, because the gate may reject that first candidate after
  // u is replaced. Candidates keep this order, so the dispatcher's result is preferred.
  if (auto c = subst_numeric_ansatz(pool, numf, denf, u)) candidates.push_back(*c);
  // Reported as a failure rather than a decline, so that integrate_by_substitutions can return
  // this message if the generator substitution does not succeed either.
  if (candidates.empty())
    return StrategyOutcome::fail(IntegrationError::not_implemented(
        fmt::format("rationalizing substitution u^{} = {} produced a rational integrand this engine cannot integrate", n,
                    fmt_expr(pool, g))));
  ExprId value;
  if (n == 2) value = pool.intern_func("sqrt", std::array{g});
  else if (n == 3) value = pool.intern_func("cbrt", std::array{g});
  else value = pow(pool, g, rational_to_expr(pool, BigRat::from_i64(1, ni)));
  IdList back;
  for (ExprId F : candidates) {
    SubsMap m;
    m.emplace(u, value);
    auto r = subs(pool, F, m);
    if (!r) return StrategyOutcome::fail(integration_budget_decline(r.error()));
    back.push_back(simplify(*r, pool).value);
  }
  const bool even = n % 2 == 0;
  // An even root is real just for g ≥ 0, and the margin 1e-4 also keeps points away from g = 0,
  // where the root has an unbounded derivative. Odd n accepts negative values of g.
  const auto valid = [&pool, g, x, even](double p) {
    auto v = gate_eval_f64(pool, g, x, p);
    return v && std::isfinite(*v) && (!even || *v > 1e-4);
  };
  const std::vector<double> grid = sample_grid();
  const GateSamples samples = substitution_samples(grid, valid);
  GateIntegrand integrand;
  integrand.expr = f;
  // The first candidate the gate accepts against the original f wins. If none passes, the method
  // declines, and the generator substitution's outcome then stands alone.
  const auto chosen = std::find_if(back.begin(), back.end(), [&](ExprId F) {
    return gate_accepts_antiderivative(pool, F, integrand, x, samples, algebraic_gate_options(8));
  });
  if (chosen == back.end()) return StrategyOutcome::declined();
  return StrategyOutcome::solve(
      Antiderivative{*chosen, DerivationLog{RewriteStep{{}, "rationalizing_substitution", f, *chosen}}});
}

// A solution or an exhausted budget from the first method ends the work. After that, a solution
// from the second wins; if the first merely declined, the second's outcome is returned whatever it
// is. If the first failed for another reason, its failure is kept unless the second ran out of
// budget.
StrategyOutcome integrate_by_substitutions(const ExprPool& pool, ExprId f, ExprId x) {
  StrategyOutcome first = rationalizing_substitution(pool, f, x);
  if (first.kind == StrategyOutcome::Kind::Solved) return first;
  if (first.kind == StrategyOutcome::Kind::Failed && first.failed->is_budget_exhaustion()) return first;
  StrategyOutcome second = generator_substitution(pool, f, x);
  if (second.kind == StrategyOutcome::Kind::Solved) return second;
  if (first.kind == StrategyOutcome::Kind::Declined) return second;
  if (second.kind == StrategyOutcome::Kind::Failed && second.failed->is_budget_exhaustion()) return second;
  return first;
}

}  // namespace talvoro
