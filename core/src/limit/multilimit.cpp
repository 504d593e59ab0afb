/*
 * Decides a two-variable limit by pairing exact symbolic rewriting with evaluation in doubles.
 * bivariate_limit moves the limit point to the origin and passes the shifted expression g first to
 * the regular-point check, then to the path probes, and last to the polar test, going on only
 * while no answer has been reached. A returned value is always a symbolic expression from
 * substitution or a one-variable limit; the double evaluations only accept or reject it. Helpers
 * report failure as an empty optional, which drops a path, moves on to the next stage or ends as
 * undecided.
 */
#include "limit/multilimit.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/gruntz.hpp"
#include "limit/limit.hpp"
#include "poly/cancel.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId ml_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// A failed substitution gives back e unchanged, so u or v may still be present. Callers detect
// this by testing the result for the variables rather than through an error.
ExprId substituted(const ExprPool& pool, ExprId e, const SubsMap& m) {
  auto r = subs(pool, e, m);
  return r ? *r : e;
}

// Evaluates an expression at one fixed point (uv, vv). The memo is keyed by expression id alone,
// so an instance must not be reused after the point changes; eval_f64_uv builds a fresh one per
// call.
struct UvEval {
  const ExprPool& pool;
  ExprId u, v;
  double uv, vv;
  absl::flat_hash_map<ExprId, std::optional<double>> memo;

  // The two variables are matched by id before anything else, since compute would reject them as
  // unknown symbols. Failures are memoised too, so a shared subexpression that cannot be evaluated
  // is tried only once.
  std::optional<double> operator()(ExprId e) {
    if (e == u) return uv;
    if (e == v) return vv;
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    std::optional<double> out = compute(e);
    memo.emplace(e, out);
    return out;
  }

  // Empty means the expression has no numeric meaning here, such as a free parameter or an
  // unlisted function. A domain error is different: log(-1) comes back as NaN and a zero base with
  // exponent -1 as infinity, so callers filter the result through finite.
  std::optional<double> compute(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Symbol: {
        const std::string_view name = pool.symbol_name(e);
        if (name == "e") return 2.718281828459045;
        if (name == "pi") return 3.141592653589793;
        return std::nullopt;
      }
      case NodeKind::Integer: return mpz_get_d(pool.integer(e).mpz());
      case NodeKind::Rational: {
        const BigRat& q = pool.rational(e);
        return mpz_get_d(mpq_numref(q.get())) / mpz_get_d(mpq_denref(q.get()));
      }
      case NodeKind::Float: return mpfr_get_d(pool.float_value(e).get(), MPFR_RNDN);
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool.kind(e) == NodeKind::Add;
        double acc = sum ? 0.0 : 1.0;
        // One operand without a value makes the whole sum or product empty, even when another
        // factor is zero.
        for (ExprId c : pool.args(e)) {
          auto x = (*this)(c);
          if (!x) return std::nullopt;
          acc = sum ? acc + *x : acc * *x;
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto b = (*this)(pool.pow_base(e));
        auto x = (*this)(pool.pow_exp(e));
        if (!b || !x) return std::nullopt;
        return std::pow(*b, *x);
      }
      case NodeKind::Func: {
        const std::string_view name = pool.func_name(e);
        const auto args = pool.args(e);
        if (name == "atan2" && args.size() == 2) {
          auto y = (*this)(args[0]);
          auto x = (*this)(args[1]);
          if (!y || !x) return std::nullopt;
          return std::atan2(*y, *x);
        }
        // Apart from atan2, only one-argument functions are supported.
        if (args.size() != 1) return std::nullopt;
        using F = double (*)(double);
        static const std::pair<std::string_view, F> table[] = {
            {"sin", [](double t) { return std::sin(t); }},   {"cos", [](double t) { return std::cos(t); }},
            {"tan", [](double t) { return std::tan(t); }},   {"exp", [](double t) { return std::exp(t); }},
            {"log", [](double t) { return std::log(t); }},   {"abs", [](double t) { return std::fabs(t); }},
            {"sqrt", [](double t) { return std::sqrt(t); }}, {"sinh", [](double t) { return std::sinh(t); }},
            {"cosh", [](double t) { return std::cosh(t); }}, {"tanh", [](double t) { return std::tanh(t); }},
            {"asin", [](double t) { return std::asin(t); }}, {"acos", [](double t) { return std::acos(t); }},
            {"atan", [](double t) { return std::atan(t); }},
        };
        for (const auto& [n, fn] : table)
          if (n == name) {
            auto a = (*this)(args[0]);
            if (!a) return std::nullopt;
            return fn(*a);
          }
        return std::nullopt;
      }
      default: return std::nullopt;
    }
  }
};

std::optional<double> eval_f64_uv(const ExprPool& pool, ExprId e, ExprId u, ExprId v, double uv, double vv) {
  UvEval ev{pool, u, v, uv, vv, {}};
  return ev(e);
}

std::optional<double> finite(std::optional<double> x) {
  if (x && std::isfinite(*x)) return x;
  return std::nullopt;
}

// Splits on the sign of integer exponents only: u*v*(u^2+v^2)^-1 becomes the pair (u*v, u^2+v^2).
// A factor with a negative fractional exponent, or a rational coefficient, stays in the numerator.
std::pair<ExprId, ExprId> split_numer_denom(const ExprPool& pool, ExprId e) {
  IdList num, den;
  const IdList factors = pool.kind(e) == NodeKind::Mul ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  for (ExprId f : factors) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(f)).sign() < 0) {
      // Negating the exponent moves the factor below the line, so w^-2 is stored as w^2.
      const ExprId m = ml_simplified(pool, mul(pool, {expr_from_i64(pool, -1), pool.pow_exp(f)}));
      den.push_back(pow(pool, pool.pow_base(f), m));
    } else {
      num.push_back(f);
    }
  }
  // A side with no factors becomes 1, so both results are usable expressions even when e has no
  // denominator.
  const auto side = [&](IdList& l) { return l.empty() ? expr_from_i64(pool, 1) : ml_simplified(pool, mul(pool, std::move(l))); };
  return {side(num), side(den)};
}

// One curve through the origin in two forms that must agree: restricted is g with one variable
// replaced along the curve, and param gives the point (u, v) for a parameter t. The variable left
// in restricted has to equal t.
struct ProbePath {
  std::string description;
  std::function<std::pair<double, double>(double)> param;
  ExprId restricted;
};

std::vector<ProbePath> probe_paths(const ExprPool& pool, ExprId g, ExprId u, ExprId v) {
  const ExprId zero = expr_from_i64(pool, 0);
  const auto restrict = [&](ExprId w, ExprId value) { return ml_simplified(pool, substituted(pool, g, SubsMap{{w, value}})); };
  const auto times = [&](long k) { return ml_simplified(pool, mul(pool, {expr_from_i64(pool, k), u})); };
  const auto power = [&](ExprId w, long k) { return ml_simplified(pool, pow(pool, w, expr_from_i64(pool, k))); };
  std::vector<ProbePath> out;
  out.push_back({"v = 0 (the u-axis)", [](double t) { return std::make_pair(t, 0.0); }, restrict(v, zero)});
  out.push_back({"u = 0 (the v-axis)", [](double t) { return std::make_pair(0.0, t); }, restrict(u, zero)});
  out.push_back({"v = u", [](double t) { return std::make_pair(t, t); }, restrict(v, times(1))});
  out.push_back({"v = -u", [](double t) { return std::make_pair(t, -t); }, restrict(v, times(-1))});
  out.push_back({"v = 2\u00b7u", [](double t) { return std::make_pair(t, 2 * t); }, restrict(v, times(2))});
  out.push_back({"v = 3\u00b7u", [](double t) { return std::make_pair(t, 3 * t); }, restrict(v, times(3))});
  out.push_back({"v = u\u00b2", [](double t) { return std::make_pair(t, t * t); }, restrict(v, power(u, 2))});
  out.push_back({"v = u\u00b3", [](double t) { return std::make_pair(t, t * t * t); }, restrict(v, power(u, 3))});
  // Here v is the free variable, so param puts t in the second place and u is the one replaced.
  out.push_back({"u = v\u00b2", [](double t) { return std::make_pair(t * t, t); }, restrict(u, power(v, 2))});
  out.push_back({"u = v\u00b3", [](double t) { return std::make_pair(t * t * t, t); }, restrict(u, power(v, 3))});
  return out;
}

// Computes the limit along one curve as t falls to 0 from above, then compares it with sampled
// values. Empty means the path offers no evidence, not that the limit along it fails to exist.
std::optional<PathResult> path_limit(const ExprPool& pool, const ProbePath& path, ExprId u, ExprId v) {
  const ExprId e = path.restricted;
  const bool has_u = contains_subexpr_rec(pool, e, u), has_v = contains_subexpr_rec(pool, e, v);
  // Both variables can remain only if the substitution did not take effect, and a one-variable
  // limit would then be meaningless.
  if (has_u && has_v) return std::nullopt;
  if (!has_u && !has_v) {
    // The restriction is constant, so the point used for evaluation does not matter and the
    // constant is itself the limit.
    auto c = finite(eval_f64_uv(pool, e, u, v, 0, 0));
    if (!c) return std::nullopt;
    return PathResult{path.description, e, *c};
  }
  const ExprId w = has_u ? u : v;
  auto l = limit(e, w, expr_from_i64(pool, 0), LimitDirection::Plus, pool);
  if (!l) return std::nullopt;
  auto big_n = finite(eval_f64_uv(pool, *l, u, v, 0, 0));
  if (!big_n) return std::nullopt;
  std::optional<double> chosen;
  // Later samples overwrite earlier ones, so the finite value nearest the origin is the one
  // compared.
  for (double t : {0.01, 0.001, 0.0001}) {
    const auto [pu, pv] = path.param(t);
    if (auto val = finite(eval_f64_uv(pool, e, u, v, pu, pv))) chosen = val;
  }
  if (!chosen) return std::nullopt;
  // The tolerance is relative for large limits and absolute near zero: a limit of 2 accepts a
  // sample within 0.03, a limit of 0 within 0.01.
  if (std::fabs(*chosen - *big_n) > (std::fabs(*big_n) + 1) * 0.01) return std::nullopt;
  return PathResult{path.description, *l, *big_n};
}

// None of these directions lies on an axis, where terms containing u*v would vanish and hide a
// deviation.
constexpr std::array<std::pair<double, double>, 5> kDirections{
    {{0.6, 0.8}, {-0.8, 0.6}, {0.5, -0.866}, {-0.707, -0.707}, {1.0, 0.1}}};

// The largest deviation of g from c on the ring of the given scale; nothing when a value is
// not finite.
std::optional<double> ring_deviation(const ExprPool& pool, ExprId g, ExprId u, ExprId v, double scale, double c) {
  double dev = 0;
  for (const auto& [du, dv] : kDirections) {
    auto val = finite(eval_f64_uv(pool, g, u, v, du * scale, dv * scale));
    if (!val) return std::nullopt;
    dev = std::max(dev, std::fabs(*val - c));
  }
  return dev;
}

// Accepts plain substitution at the origin when the denominator is nonzero there and samples close
// in on the value. For 1 + u^3 the rings deviate by 1e-3, 1e-6 and 1e-9, and the last is under its
// bound of 2e-6.
std::optional<ExprId> regular_point(const ExprPool& pool, ExprId g, ExprId u, ExprId v) {
  const auto [num, den] = split_numer_denom(pool, g);
  auto d0 = finite(eval_f64_uv(pool, den, u, v, 0, 0));
  if (!d0 || std::fabs(*d0) < 1e-12) return std::nullopt;
  const ExprId zero = expr_from_i64(pool, 0);
  const ExprId c = ml_simplified(pool, substituted(pool, g, SubsMap{{u, zero}, {v, zero}}));
  // A leftover variable means the substitution failed, so c is not a constant and cannot be
  // returned.
  if (contains_subexpr_rec(pool, c, u) || contains_subexpr_rec(pool, c, v)) return std::nullopt;
  auto cv = finite(eval_f64_uv(pool, c, u, v, 0, 0));
  if (!cv) return std::nullopt;
  auto d1 = ring_deviation(pool, g, u, v, 0.1, *cv);
  auto d2 = ring_deviation(pool, g, u, v, 0.01, *cv);
  if (!d1 || !d2 || *d2 > *d1 + 1e-12) return std::nullopt;
  auto d3 = ring_deviation(pool, g, u, v, 0.001, *cv);
  if (!d3) return std::nullopt;
  if (*d3 <= *d2 + 1e-12 && *d3 <= (std::fabs(*cv) + 1) * 1e-6) return c;
  return std::nullopt;
}

}  // namespace

BivariateLimit bivariate_limit(const ExprPool& pool, ExprId f, ExprId x, ExprId y, ExprId a, ExprId b) {
  const BivariateLimit undecided{BivariateLimit::Undecided{}};
  // With equal variables the substitution map below would need two values for one key.
  if (x == y) return undecided;
  const ExprId u = pool.intern_symbol("__ml_u", Domain::Real, true);
  const ExprId v = pool.intern_symbol("__ml_v", Domain::Real, true);
  const ExprId shifted_x = ml_simplified(pool, add(pool, {a, u}));
  const ExprId shifted_y = ml_simplified(pool, add(pool, {b, v}));
  // Both replacements go in one map, so a and b become the origin in a single step.
  const ExprId g = ml_simplified(pool, substituted(pool, f, SubsMap{{x, shifted_x}, {y, shifted_y}}));

  if (auto c = regular_point(pool, g, u, v)) return BivariateLimit{BivariateLimit::Value{*c}};

  // Path probe, first pass: two different limits along two paths.
  std::vector<PathResult> found;
  for (const ProbePath& p : probe_paths(pool, g, u, v)) {
    auto r = path_limit(pool, p, u, v);
    if (!r) continue;
    // For u*v/(u^2+v^2) the u-axis gives 0 and v = u gives 1/2, which settles non-existence at
    // once. Differences up to 1e-4 count as agreement, because the values compared are doubles.
    for (const PathResult& e : found)
      if (std::fabs(e.value_numeric - r->value_numeric) > 1e-4) return BivariateLimit{BivariateLimit::Dne{e, *r}};
    found.push_back(std::move(*r));
  }
  // Second pass: the common value and how many paths gave it.
  std::optional<PathResult> candidate;
  int count = 0;
  for (const ProbePath& p : probe_paths(pool, g, u, v)) {
    auto r = path_limit(pool, p, u, v);
    if (!r) continue;
    if (!candidate) candidate = *r;
    else if (std::fabs(r->value_numeric - candidate->value_numeric) > 1e-4) return undecided;
    ++count;
  }
  // Agreement along a few curves proves nothing by itself; it only supplies the candidate for the
  // polar test.
  if (count < 3) return undecided;

  // Polar test on circles of shrinking radius, for a quotient of integer polynomials.
  {
    const auto [num, den] = split_numer_denom(pool, g);
    // Only the success of this call matters: it restricts the polar test to quotients it can
    // handle, and its result is not used.
    if (!cancel_polynomial_fraction(pool, num, den, {u, v})) return undecided;
  }
  // h is g minus the candidate, so the claim to check becomes that h tends to 0.
  const ExprId h = ml_simplified(pool, add(pool, {g, ml_simplified(pool, mul(pool, {expr_from_i64(pool, -1), candidate->value}))}));
  const auto [nh, dh] = split_numer_denom(pool, h);
  (void)nh;
  std::vector<double> cosines(720), sines(720);
  for (int j = 0; j < 720; ++j) {
    const double theta = 2 * std::numbers::pi * j / 720;
    cosines[static_cast<std::size_t>(j)] = std::cos(theta);
    sines[static_cast<std::size_t>(j)] = std::sin(theta);
  }
  std::vector<double> maxima;
  double r = 0.5;
  // The radius runs from 0.5 down to about 0.00012 in seven steps.
  for (int k = 0; k < 7; ++k, r /= 4) {
    double m = 0;
    for (std::size_t j = 0; j < 720; ++j) {
      const double pu = r * cosines[j], pv = r * sines[j];
      auto dv = finite(eval_f64_uv(pool, dh, u, v, pu, pv));
      // A denominator near zero makes the quotient unreliable, so the test gives up. On the last
      // circle u^2+v^2 is about 1.5e-8 and passes, while its square falls below the threshold by
      // the fifth circle.
      if (!dv || std::fabs(*dv) <= 1e-9) return undecided;
      auto hv = finite(eval_f64_uv(pool, h, u, v, pu, pv));
      if (!hv) return undecided;
      m = std::max(m, std::fabs(*hv));
    }
    // The maximum may grow by at most 5 percent from one circle to the next, which leaves room for
    // sampling error.
    if (!maxima.empty() && m > 1.05 * maxima.back() + 1e-12) return undecided;
    maxima.push_back(m);
  }
  const double first = maxima.front(), last = maxima.back();
  const double biggest = *std::max_element(maxima.begin(), maxima.end());
  // The last maximum must be small both in itself and against the earlier ones. For
  // u^2*v/(u^2+v^2) the maxima fall from about 0.19 to 0.00005, so the candidate 0 is accepted.
  if (last < 0.01 && last < 0.05 * first + 1e-12 && last < 0.5 * biggest + 1e-12)
    return BivariateLimit{BivariateLimit::Value{candidate->value}};
  return undecided;
}

}  // namespace talvoro
