#include "integrate/verify.hpp"

#include <algorithm>
#include <cmath>

#include "diff/diff.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/helpers.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/root_sum_balls.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// The RootSum nodes of e (not those inside another RootSum's body, whose values depend on its
// bound variable).
IdList verify_root_sums(const ExprPool& pool, ExprId e) {
  IdList out;
  IdSet visited;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    if (pool.kind(n) == NodeKind::RootSum) {
      out.push_back(n);
      continue;
    }
    for (ExprId c : pool.args(n)) stack.push_back(c);
  }
  return out;
}

// The value of e at a point with its root sums valued by balls where they give a value.
std::optional<double> verify_eval_with_balls(const ExprPool& pool, ExprId e, const F64Bindings& at,
                                             const IdList& root_sums, RootSumBalls& balls) {
  F64Memo seeded;
  for (ExprId r : root_sums) {
    auto v = balls.value(r, at);
    if (v && *v) seeded[r] = **v;
  }
  auto r = eval_f64_memo(e, at, pool, seeded);
  return r ? *r : std::nullopt;  // a budget stop leaves the point uncompared
}

// The three sample values of a parameter, by its domain.
std::array<double, 3> verify_parameter_samples(const ExprPool& pool, ExprId p) {
  switch (pool.symbol_domain(p)) {
    case Domain::Integer: return {-2.0, 1.0, 3.0};
    case Domain::Positive:
    case Domain::NonNegative: return {0.6131, 1.3719, 2.8123};
    default: return {-1.7231, 0.6131, 2.8123};
  }
}

}  // namespace

std::optional<ExprId> simplified_derivative(const ExprPool& pool, ExprId F, ExprId x) {
  auto d = diff_raw(F, x, pool);
  if (!d) return std::nullopt;
  return simplify(d->value, pool).value;
}

bool exact_difference_is_zero(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  auto d = simplified_derivative(pool, F, x);
  if (!d) return false;
  const ExprId diffe = simplify(integ::add_of(pool, {*d, integ::neg(pool, f)}), pool).value;
  return integ::is_integer_node(pool, diffe, 0);
}

namespace {

// The outcome of a comparison at the fixed points: agreement, and at how many points.
struct FixedPointComparison {
  bool agree = false;
  std::uint32_t compared = 0;
};

// The root sums of the two sides of a comparison.
struct VerifyRootSums {
  IdList a, b;
};

// Where the integrand can leave the real line, the points at which the comparison also runs in
// complex arithmetic, and where it does so.
struct VerifyBranchPoints {
  bool complex = false;           // b has a root, logarithm, fractional power or inverse function
  std::vector<double> extra;      // one or two points in each interval between its branch points
};

// The comparison with the root sums of a and b valued by ball arithmetic (their roots isolated
// once for all points): a root sum gets the f64 nearest to a rigorous enclosure of its value,
// whatever its degree and the size of its coefficients, where the f64 root finder of the
// evaluator is limited to degree 24 and may lose the accuracy the comparison needs. A root sum
// the balls give no value keeps the evaluator's own. b is evaluated first, so that a point the
// comparison skips costs no root sum of a.
//
// A point where the real evaluation of either side fails is compared on the principal branches
// in complex arithmetic when b can leave the real line: there the integrand is not real, or it is
// real while one of its pieces is not (√x·√(x + 1) = −√(x² + x) for x < −1), and a candidate
// built for one sign of a radicand must still differentiate back to it.
FixedPointComparison compare_with_root_sums(const ExprPool& pool, ExprId a, ExprId b, ExprId x,
                                            const F64Bindings& bindings, const VerifyRootSums& root_sums,
                                            RootSumBalls& balls, const VerifyBranchPoints& branch) {
  FixedPointComparison out;
  auto compare_complex = [&](double t) -> std::optional<bool> {
    if (!branch.complex) return std::nullopt;
    auto wb = eval_complex_at(pool, b, x, t, &bindings);
    if (!wb || !std::isfinite(wb->real()) || !std::isfinite(wb->imag())) return std::nullopt;
    auto wa = eval_complex_at(pool, a, x, t, &bindings);
    if (!wa || !std::isfinite(wa->real()) || !std::isfinite(wa->imag())) return std::nullopt;
    return std::abs(*wa - *wb) <= 1e-7 * (std::max(std::abs(*wa), std::abs(*wb)) + 1.0);
  };
  auto at_point = [&](double t) -> bool {
    F64Bindings at = bindings;
    at[x] = t;
    auto vb = verify_eval_with_balls(pool, b, at, root_sums.b, balls);
    std::optional<double> va;
    if (vb && std::isfinite(*vb)) va = verify_eval_with_balls(pool, a, at, root_sums.a, balls);
    if (!vb || !std::isfinite(*vb) || !va) {
      if (auto same = compare_complex(t)) {
        if (!*same) return false;
        ++out.compared;
      }
      return true;
    }
    if (!std::isfinite(*va)) return false;
    if (std::fabs(*va - *vb) > 1e-7 * (std::max(std::fabs(*va), std::fabs(*vb)) + 1.0)) return false;
    ++out.compared;
    return true;
  };
  for (double t : kFixedSamplePoints)
    if (!at_point(t)) return out;
  // A budget stop leaves the remaining points uncompared, as it does a point of the evaluation.
  for (double t : branch.extra) {
    if (!integration_budget_check()) break;
    if (!at_point(t)) return out;
  }
  out.agree = true;
  return out;
}

}  // namespace

void collect_free_parameters(const ExprPool& pool, ExprId e, ExprId x, std::vector<ExprId>& out) {
  // The kernel's collector enters only Add, Mul, Pow and Func and skips π and the imaginary
  // unit: named constants with fixed values, not parameters that a sample or a probe may set
  // (π = −2.13 would make sqrt(π)·erf(x) undefined everywhere). Left to drop are the variable
  // and the point at infinity.
  IdList found;
  collect_free_symbols(pool, e, found);
  for (ExprId s : found) {
    if (s == x || pool.symbol_name(s) == "\u221e") continue;
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
}

namespace {

// F′ against f at the fixed points. A parameter left unbound makes every evaluation fail, so
// with free parameters the comparison is repeated under each combination of their sample values:
// otherwise a correct antiderivative such as x·exp(−a·x)·(−a)⁻¹ − exp(−a·x)·a⁻², which the
// simplifier does not reduce to an exact zero difference, could never be accepted.
AntiderivativeCheck verify_numerically(const ExprPool& pool, ExprId dF, ExprId F, ExprId f, ExprId x) {
  std::vector<ExprId> params;
  collect_free_parameters(pool, F, x, params);
  collect_free_parameters(pool, f, x, params);
  const VerifyRootSums root_sums{verify_root_sums(pool, dF), verify_root_sums(pool, f)};
  RootSumBalls balls(pool);
  VerifyBranchPoints branch;
  branch.complex = has_branch_cut_construct(pool, f);
  if (branch.complex) branch.extra = branch_interval_samples(pool, f, x);
  if (params.empty()) {
    const FixedPointComparison c = compare_with_root_sums(pool, dF, f, x, {}, root_sums, balls, branch);
    if (c.agree && c.compared >= 2) return {AntiderivativeVerdict::Numeric, false};
    return {AntiderivativeVerdict::NotVerified, c.agree};
  }
  if (params.size() > 2) return {AntiderivativeVerdict::NotVerified, false};
  std::vector<std::array<double, 3>> samples;
  for (ExprId p : params) samples.push_back(verify_parameter_samples(pool, p));
  std::uint32_t combos = 1;
  for (std::size_t i = 0; i < params.size(); ++i) combos *= 3;
  for (std::uint32_t c = 0; c < combos; ++c) {
    F64Bindings b;
    std::uint32_t rest = c;
    for (std::size_t i = 0; i < params.size(); ++i) {
      b[params[i]] = samples[i][rest % 3];
      rest /= 3;
    }
    const FixedPointComparison r = compare_with_root_sums(pool, dF, f, x, b, root_sums, balls, branch);
    if (!r.agree || r.compared < 2) return {AntiderivativeVerdict::NotVerified, r.agree};
  }
  return {AntiderivativeVerdict::Numeric, false};
}

}  // namespace

AntiderivativeCheck check_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  auto d = simplified_derivative(pool, F, x);
  if (!d) return {AntiderivativeVerdict::NotVerified, false};
  const ExprId diffe = simplify(integ::add_of(pool, {*d, integ::neg(pool, f)}), pool).value;
  if (integ::is_integer_node(pool, diffe, 0)) return {AntiderivativeVerdict::Exact, false};
  const AntiderivativeCheck first = verify_numerically(pool, *d, F, f, x);
  if (first.verdict != AntiderivativeVerdict::NotVerified) return first;
  // A closed constant whose pieces round badly in floats fails every point though it is a
  // finite number: 1/Γ(−4 + 10⁻³²) rounds to 1/Γ(−4), a pole, and e − 2.718281828459045 to 0.
  // Written as the floats its enclosures give, the comparison sees the numbers they are.
  const ExprId d_floats = constants_as_floats(pool, *d), f_floats = constants_as_floats(pool, f);
  if (d_floats == *d && f_floats == f) return first;
  const AntiderivativeCheck again = verify_numerically(pool, d_floats, F, f_floats, x);
  return again.verdict == AntiderivativeVerdict::NotVerified ? first : again;
}

AntiderivativeVerdict verify_by_differentiation(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  return check_by_differentiation(pool, F, f, x).verdict;
}

AntiderivativeVerdict verify_antiderivative_sampled(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  return verify_by_differentiation(pool, F, f, x);
}

}  // namespace talvoro
