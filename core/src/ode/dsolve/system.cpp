/*
 * Turns a linear system with constant coefficients into a general solution and releases it only
 * once it has been checked against the equations. dsolve_system opens the stop scope and a fresh
 * DsolveContext, then solve_linear_system runs the stages in order: coefficients, forcing,
 * spectrum, matrix exponential, constants, particular part, and last verify_system_candidate.
 * Budget stops travel beside the return values, in a slot behind ode_detail, so a stage can hand
 * back a partial or useless result. That is why the slot is tested between stages, before such a
 * result is used. Side conditions and notes gather in the context and are copied into the answer
 * at the end.
 */
#include "ode/dsolve/system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "matrix/linalg.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/quadrature.hpp"
#include "ode/dsolve/shared.hpp"
#include "ode/dsolve/verify.hpp"
#include "ode/stop.hpp"
#include "series/series.hpp"

namespace talvoro {

namespace {

using SysKind = DsolveSystemError::Kind;

// Reads back the stop already in the slot, so callers use it only after a stop was noted or a
// checkpoint refused.
std::unexpected<DsolveSystemError> system_stop() {
  return std::unexpected(DsolveSystemError::stopped(ode_detail::noted_stop()));
}

std::unexpected<DsolveSystemError> system_error(SysKind k, std::string m) {
  return std::unexpected(DsolveSystemError(k, std::move(m)));
}

// A budget stop that the matrix engine parked on the thread, moved into the solver's slot.
bool system_matrix_stopped() {
  // The return value reflects the solver's slot and not just the parked error, so a stop noted
  // earlier by other code also answers true.
  if (std::optional<BudgetError> parked = take_pending_budget_error()) ode_detail::note_stop(*parked);
  return ode_detail::stop_noted();
}

// The entries of rows with t replaced by −t (e^(−At) from e^(At)).
std::vector<IdList> negate_time(const std::vector<IdList>& rows, ExprId t, const ExprPool& pool) {
  // Substituting −t into the finished e^(At) spares a second run of Putzer's method for e^(−At).
  SubsMap m;
  m.emplace(t, neg_node(pool, t));
  std::vector<IdList> out;
  for (const IdList& row : rows) {
    IdList r;
    for (ExprId e : row) {
      auto s = subs(pool, e, m);
      if (!s) {
        ode_detail::note_stop(BudgetError(s.error()));
        // On a stop the result holds only the rows finished so far, fewer than the input had. The
        // caller must test stop_noted() before indexing it.
        return out;
      }
      r.push_back(expand_simplify(pool, *s));
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- verification

namespace {

// None of the times is 0, so a forcing term such as 1/t still has a value at each of them.
constexpr double kSystemSampleTimes[5] = {0.11, 0.27, 0.43, 0.61, 0.79};
constexpr double kSystemStateProbes[3] = {1.0, 2.5, -1.5};

bool system_finite(const Cplx& z) { return std::isfinite(z.re) && std::isfinite(z.im); }

// Finite samples count once per equation, so one sample of a two-variable system can add 2 to
// agreeing. A sample where the candidate itself has no finite value adds a single count for the
// whole system.
struct SystemCounts {
  std::uint64_t agreeing = 0;
  std::uint64_t disagreeing = 0;
  std::uint64_t unresolved = 0;
};

// Whether the system is defined at one of the state probes (with the other bindings as given).
bool system_defined_somewhere(const ODE& ode, const ComplexBindings& b, const ExprPool& pool) {
  for (double base : kSystemStateProbes) {
    ComplexBindings pb = b;
    // The offset keeps the components apart: two variables are probed at (1.0, 1.25), (2.5, 2.75)
    // and (−1.5, −1.25). With equal components a denominator such as x1 − x2 would vanish at every
    // probe.
    for (std::size_t j = 0; j < ode.state_vars.size(); ++j)
      pb[ode.state_vars[j]] = Cplx{base + 0.25 * static_cast<double>(j), 0.0};
    bool all = true;
    for (ExprId r : ode.rhs) {
      // One right-hand side without a finite value discards the whole probe, because the system
      // counts as defined only where all its equations are.
      const std::optional<Cplx> v = sample_eval_complex(pool, r, pb);
      if (!v || !system_finite(*v)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Compares y' with rhs(t, y) numerically at one sample. y and d must run parallel to the state
// variables, and b must already bind t, the constants and the parameters.
void system_sample(const ODE& ode, std::span<const ExprId> y, const IdList& d, const ComplexBindings& b,
                   const ExprPool& pool, SystemCounts& c) {
  std::vector<Cplx> yv;
  std::vector<Cplx> dv;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::optional<Cplx> a = sample_eval_complex(pool, y[i], b);
    const std::optional<Cplx> da = sample_eval_complex(pool, d[i], b);
    // No value at all says nothing for or against the candidate, so the sample is dropped as
    // unresolved.
    if (!a || !da) {
      ++c.unresolved;
      return;
    }
    // sample_eval_complex reports a pole as infinity and not as a missing value, so blow-ups get
    // past the test above and are judged here.
    if (!system_finite(*a) || !system_finite(*da)) {
      // The candidate blows up: a disagreement where the system itself is defined.
      (system_defined_somewhere(ode, b, pool) ? c.disagreeing : c.unresolved) += 1;
      return;
    }
    yv.push_back(*a);
    dv.push_back(*da);
  }
  // The tolerance grows with the candidate and its derivatives, since rounding does too: a scale
  // of 200 allows a difference of 2e-5. All equations of the sample share it.
  const double scale = max_modulus(1.0, yv, dv);
  const double tol = std::max(1e-7 * scale, 1e-9);
  // The original right-hand sides are evaluated with the state symbols bound to the candidate's
  // values, so this check does not lean on the symbolic substitution and simplification that
  // failed to reach zero.
  ComplexBindings sb = b;
  for (std::size_t j = 0; j < ode.state_vars.size(); ++j) sb[ode.state_vars[j]] = yv[j];
  for (std::size_t i = 0; i < ode.rhs.size(); ++i) {
    const std::optional<Cplx> v = sample_eval_complex(pool, ode.rhs[i], sb);
    // Only this equation is left undecided; the others of the same sample are still compared.
    if (!v || !system_finite(*v)) {
      ++c.unresolved;
      continue;
    }
    (std::hypot(dv[i].re - v->re, dv[i].im - v->im) <= tol ? c.agreeing : c.disagreeing) += 1;
  }
}

}  // namespace

// Needs one entry of y and one right-hand side per state variable, in the same order. A symbolic
// zero for every residual settles the matter; otherwise sampling decides.
std::expected<void, DsolveSystemError> verify_system_candidate(const ODE& ode, std::span<const ExprId> y,
                                                               std::span<const ExprId> constants,
                                                               const ExprPool& pool) {
  const ExprId t = ode.time_var;
  SubsMap to_candidate;
  for (std::size_t i = 0; i < ode.state_vars.size(); ++i) to_candidate[ode.state_vars[i]] = y[i];
  IdList d;
  IdList res;
  for (std::size_t i = 0; i < ode.state_vars.size(); ++i) {
    auto di = diff_for_dsolve(pool, y[i], t);
    if (!di) return std::unexpected(DsolveSystemError::from_dsolve(SysKind::Unsupported, di.error()));
    d.push_back(*di);
    auto ri = subs(pool, ode.rhs[i], to_candidate);
    if (!ri) {
      ode_detail::note_stop(BudgetError(ri.error()));
      return system_stop();
    }
    const ExprId r = expand_simplify(pool, *ri);
    res.push_back(expand_simplify(pool, expand_simplify(pool, add(pool, {*di, neg_node(pool, r)}))));
  }
  const bool exact = std::all_of(res.begin(), res.end(), [&](ExprId r) {
    return is_integer_zero(pool, r) || is_integer_zero(pool, simplify_value(pool, r));
  });
  // Tested before exact is trusted, so a budget stop during simplification is reported as a stop
  // even if every residual looks like zero.
  if (!ode_detail::checkpoint()) return system_stop();
  if (exact) return {};

  IdList found;
  for (ExprId r : res) collect_free_symbols(pool, r, found);
  // What is left after removing time, state and integration constants are the parameters, which
  // need sample values of their own.
  absl::flat_hash_set<ExprId> excluded{t};
  for (ExprId s : ode.state_vars) excluded.insert(s);
  for (ExprId c : constants) excluded.insert(c);
  // Sorting by text ties each parameter's sample value to its name and not to its id. The first
  // name gets value 0 of a set, the second value 1, and a sixth wraps round to value 0 again (5 %
  // 5).
  std::vector<std::pair<std::string, ExprId>> keyed;
  for (ExprId s : found)
    if (!excluded.contains(s)) keyed.emplace_back(expr_text(pool, s), s);
  if (keyed.size() >= 2)
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  SystemCounts counts;
  std::uint64_t sets_agreeing = 0;
  // One pass without parameters: six passes would repeat the same samples.
  const std::size_t passes = keyed.empty() ? 1 : 6;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    ComplexBindings b;
    for (std::size_t j = 0; j < keyed.size(); ++j) b[keyed[j].second] = Cplx{kParameterSampleSets[pass][j % 5], 0.0};
    const std::uint64_t before = counts.agreeing;
    for (const auto& group : kConstantSampleSets) {
      for (std::size_t j = 0; j < constants.size(); ++j) b[constants[j]] = Cplx{group[j % 5], 0.0};
      for (double tau : kSystemSampleTimes) {
        if (!ode_detail::checkpoint()) return system_stop();
        b[t] = Cplx{tau, 0.0};
        system_sample(ode, y, d, b, pool, counts);
      }
    }
    // One agreeing comparison is enough for a parameter set to count; a disagreement in any set
    // still rejects the candidate below.
    if (counts.agreeing > before) ++sets_agreeing;
  }
  // An evaluation cut short by the budget is tallied as unresolved, so the stop has to be reported
  // before the counts are judged.
  if (ode_detail::stop_noted()) return system_stop();
  // One disagreement rejects, while unresolved samples only fail to help. With two equations and
  // no parameters, six fully resolved samples give the 12 agreements needed; five give 10 and are
  // refused.
  if (counts.disagreeing == 0 && counts.agreeing >= 12 && (keyed.empty() || sets_agreeing >= 2)) return {};
  // res[0] exists here: an empty residual list would have passed as exact above.
  std::string residual = expr_text(pool, res[0]);
  if (residual.size() > 400) residual = truncate_message(std::move(residual)) + " …";
  return system_error(SysKind::CandidateFailed,
                      fmt::format("samples: {} agreeing, {} disagreeing, {} unresolved ({} parameter sets agreeing); "
                                  "first residual: {}",
                                  counts.agreeing, counts.disagreeing, counts.unresolved, sets_agreeing, residual));
}

// ---------------------------------------------------------------- the solver

namespace {

// Every failure leaves through an error, and a solution is built only after verification. The
// context is filled along the way, by the eigenvalue test handed to Putzer's method.
std::expected<SystemSolution, DsolveSystemError> solve_linear_system(const ODE& ode, DsolveContext& context,
                                                                     const ExprPool& pool) {
  const std::size_t n = ode.state_vars.size();
  const ExprId t = ode.time_var;
  // The matrix engine parks its stops on the thread; whatever an earlier operation left there
  // is not this call's.
  pending_budget_error_slot().reset();
  if (n == 0) return system_error(SysKind::NotLinear, "the system has no state variables");
  // Must precede the loops below, which index rhs by state variable.
  if (ode.rhs.size() != n) return system_error(SysKind::NotLinear, "state variable and right-hand-side counts differ");

  // x' = A·x + f: a_ij = ∂rhs_i/∂x_j, free of the state and of t.
  std::vector<IdList> a(n, IdList(n));
  // Linearity is read off the partial derivatives. For x1' = x1·x2 the derivative by x1 is x2,
  // which is rejected as not linear; for x' = t·x it is t, rejected as time dependent. The state
  // test comes first, so t·x² is reported as not linear.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (!ode_detail::checkpoint()) return system_stop();
      auto dij = diff_for_dsolve(pool, ode.rhs[i], ode.state_vars[j]);
      if (!dij) return std::unexpected(DsolveSystemError::from_dsolve(SysKind::NotLinear, dij.error()));
      for (ExprId xk : ode.state_vars)
        if (involves(pool, *dij, xk))
          return system_error(SysKind::NotLinear, "∂(" + expr_text(pool, ode.rhs[i]) + ")/∂(" +
                                                      expr_text(pool, ode.state_vars[j]) + ") still depends on " +
                                                      expr_text(pool, xk));
      if (involves(pool, *dij, t))
        return system_error(SysKind::TimeDependentCoefficient,
                            "∂(" + expr_text(pool, ode.rhs[i]) + ")/∂(" + expr_text(pool, ode.state_vars[j]) +
                                ") = " + expr_text(pool, *dij) + " depends on " + expr_text(pool, t));
      a[i][j] = expand_simplify(pool, *dij);
    }
  // The forcing is what remains after A·x is subtracted: x' = 2x + sin(t) leaves sin(t). It may
  // depend on t but not on the state, because it is later integrated over t alone.
  IdList f(n);
  for (std::size_t i = 0; i < n; ++i) {
    ExprId r = ode.rhs[i];
    for (std::size_t k = 0; k < n; ++k)
      r = subtract_expanded(pool, r, expand_simplify(pool, mul(pool, {a[i][k], ode.state_vars[k]})));
    for (ExprId xk : ode.state_vars)
      if (involves(pool, r, xk))
        return system_error(SysKind::NotLinear, "the state-independent remainder " + expr_text(pool, r) +
                                                    " still depends on " + expr_text(pool, xk));
    f[i] = expand_simplify(pool, r);
  }
  auto matrix = Matrix::from_rows(a);
  if (!matrix) return system_error(SysKind::NotLinear, matrix.error().message());
  if (!matrix->is_square()) return system_error(SysKind::NotLinear, "coefficient matrix is not square");
  const Matrix& big_a = *matrix;

  // The spectrum: the diagonal of a triangular matrix, else the engine's closed form.
  auto part_is_zero = [&](bool below) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        // An entry must be proved zero; an undecided one makes the matrix count as not triangular
        // on that side.
        if (below ? j >= i : j <= i) continue;
        if (zero_test(pool, big_a.at(i, j)) != ZeroTest::Zero) return false;
      }
    return true;
  };
  // Upper or lower will do. A 1×1 matrix has no entries off the diagonal, so it passes too.
  const bool triangular = part_is_zero(true) || part_is_zero(false);
  if (!ode_detail::checkpoint()) return system_stop();
  std::vector<ExprId> lambdas;
  if (triangular) {
    lambdas = diagonal_simplified(pool, big_a, 0, n);
  } else {
    // A 2×2 matrix with symbols is let through, since its characteristic polynomial is only
    // quadratic.
    const bool symbolic = std::any_of(big_a.entries.begin(), big_a.entries.end(),
                                      [&](ExprId e) { return !literal_to_f64(pool, e).has_value(); });
    if (n >= 3 && symbolic)
      return system_error(
          SysKind::NoClosedFormSpectrum,
          fmt::format("a {}×{} coefficient matrix with symbolic entries that is not triangular needs Cardano (or "
                      "higher) radicals for its spectrum; those do not simplify, do not verify, and are not returned.  "
                      "Substitute concrete values for the symbolic entries, or write the system in triangular "
                      "(compartment) form",
                      n, n));
    auto eig = eigenvals(big_a, pool);
    // Asked before eig is inspected, so that running out of budget is not reported as a missing
    // closed form.
    if (system_matrix_stopped()) return system_stop();
    if (!eig) return system_error(SysKind::NoClosedFormSpectrum, eig.error().message());
    std::uint64_t total = 0;
    // Each eigenvalue is repeated by its multiplicity: 2 (twice) and 5 (once) become 2, 2, 5.
    // Leaving the loop once total exceeds n keeps lambdas from growing past n entries.
    for (const auto& [lambda, mult] : *eig) {
      total += mult;
      if (total > n) break;
      const ExprId s = expand_simplify(pool, lambda);
      for (std::uint64_t k = 0; k < mult; ++k) lambdas.push_back(s);
    }
    if (total != n)
      return system_error(SysKind::NoClosedFormSpectrum,
                          fmt::format("eigenvalue multiplicities sum to {} for an {}×{} matrix; the characteristic "
                                      "polynomial did not split",
                                      total, n, n));
  }
  if (!ode_detail::checkpoint()) return system_stop();
  auto spectrum = check_spectrum(big_a, lambdas, pool);
  if (system_matrix_stopped() || !ode_detail::checkpoint()) return system_stop();
  if (!spectrum) return system_error(SysKind::NoClosedFormSpectrum, spectrum.error().message());
  if (!spectrum->confirmed)
    return system_error(SysKind::NoClosedFormSpectrum,
                        "the eigenvalues of the coefficient matrix could not be evaluated at any sample, so nothing "
                        "confirms they are its spectrum");

  // Putzer's method, asking this solver whether two eigenvalues may be divided by their
  // difference: a difference that neither the input nor the facts settle is recorded.
  auto eigenvalues_distinct = [&](ExprId la, ExprId lb, const ExprPool& p) -> std::pair<bool, ExprId> {
    // The pair says whether dividing by the difference is allowed, and gives the difference.
    // Eigenvalues 3 and 1 give 2 and need no condition; a and b give a − b, allowed with a
    // recorded condition unless the facts settle its sign.
    const ExprId d = sub_simplified(la, lb, p);
    if (la == lb || zero_test(p, d) == ZeroTest::Zero) return {false, d};
    if (const std::optional<double> v = literal_to_f64(p, d); v && !(*v == 0.0)) return {true, d};
    // Restricted to differences without symbols: a − b is not zero as an expression, yet it
    // vanishes wherever a equals b.
    if (!contains_symbol(p, d) && zero_test(p, d) == ZeroTest::NonZero) return {true, d};
    if (sign_from_facts(context.facts(), p, d) != FactSign::Unknown) return {true, d};
    push_nonzero_condition(context, d);
    push_note(context, "two eigenvalues of the coefficient matrix differ by " + expr_text(p, d) +
                           "; where that vanishes the returned expression divides by zero.  Its limit there exists "
                           "and is the confluent (t·e^{λt}) form, but this solver does not take it — pass concrete "
                           "values, or assert the difference is non-zero, to get an answer valid at that point");
    return {true, d};
  };
  auto phi_matrix = putzer_exp_checked(big_a, lambdas, t, eigenvalues_distinct, pool);
  if (!phi_matrix) {
    // The error of this call is a budget stop; it is noted first because system_stop reads it from
    // the slot.
    ode_detail::note_stop(phi_matrix.error());
    return system_stop();
  }
  TALVORO_ASSERT(phi_matrix->has_value(), "a system with no state variables is rejected before this point");
  std::vector<IdList> phi(n);
  for (std::size_t i = 0; i < n; ++i) phi[i] = matrix_row_slice(**phi_matrix, i, 0, n);
  if (!ode_detail::checkpoint()) return system_stop();

  // Names found in the input are reserved before any constant is drawn, so that an integration
  // constant cannot be mistaken for a symbol the system already uses.
  ConstantNamer namer;
  for (ExprId r : ode.rhs) namer.reserve_names_of(pool, r);
  for (ExprId x : ode.state_vars) namer.reserve_names_of(pool, x);
  IdList constants;
  for (std::size_t j = 0; j < n; ++j) constants.push_back(fresh_constant(namer, pool));
  IdList y = matrix_vector_product(pool, phi, constants, n, 0, n);
  if (ode_detail::stop_noted()) return system_stop();

  // The solution keeps a string_view, so method must point at storage that outlives this call, as
  // the string literals here do.
  std::string_view method = "linear_system_putzer";
  // A term that cannot be proved zero counts as forcing. The longer route stays correct if that
  // term is in fact zero, whereas skipping it could lose part of the solution.
  const bool forced = std::any_of(f.begin(), f.end(), [&](ExprId fi) { return zero_test(pool, fi) != ZeroTest::Zero; });
  if (forced) {
    // Variation of parameters: y_p = e^(At)·∫ e^(−At)·f dt.
    const std::vector<IdList> psi = negate_time(phi, t, pool);
    // Needed before psi is indexed, as negate_time returns too few rows after a stop.
    if (ode_detail::stop_noted()) return system_stop();
    const IdList g = matrix_vector_product(pool, psi, f, n, 0, n);
    if (ode_detail::stop_noted()) return system_stop();
    IdList integrals;
    // The integrals need no constants of their own, because the homogeneous part carries them. For
    // x' = 2x + 1, g is e^(−2t), its integral −e^(−2t)/2, and multiplying by e^(2t) gives −1/2, so
    // y = C1·e^(2t) − 1/2.
    for (std::size_t i = 0; i < n; ++i) {
      auto integral = quadrature(pool, std::array<ExprId, 1>{g[i]}, t);
      if (!integral) return std::unexpected(DsolveSystemError::from_dsolve(SysKind::Unsupported, integral.error()));
      integrals.push_back(*integral);
    }
    const IdList particular = matrix_vector_product(pool, phi, integrals, n, 0, n);
    if (ode_detail::stop_noted()) return system_stop();
    for (std::size_t i = 0; i < n; ++i) y[i] = expand_simplify(pool, add(pool, {y[i], particular[i]}));
    method = "linear_system_putzer_variation_of_parameters";
  }
  // Must run before the moves below, which empty y and constants.
  if (auto v = verify_system_candidate(ode, y, constants, pool); !v) return std::unexpected(std::move(v.error()));
  SystemSolution s;
  s.state_vars = ode.state_vars;
  s.y_of_t = std::move(y);
  s.constants = std::move(constants);
  s.fundamental_matrix = std::move(phi);
  s.side_conditions = context.side_conditions;
  s.notes = context.notes;
  s.method = method;
  return s;
}

}  // namespace

std::expected<SystemSolution, DsolveSystemError> dsolve_system(const ODE& ode, const AssumptionContext* assumptions,
                                                               const ExprPool& pool) {
  // Has to be open before the solver runs, since finish() below collects the stop noted during the
  // solve.
  ode_detail::StopScope scope;
  // Static because the context stores only a pointer to it when the caller passes null.
  static const AssumptionContext kNoSystemAssumptions;
  DsolveContext context;
  context.assumptions = assumptions != nullptr ? assumptions : &kNoSystemAssumptions;
  auto r = solve_linear_system(ode, context, pool);
  // Looked at before r, so a noted stop wins over whatever the solver returned, a finished
  // solution included.
  if (std::optional<BudgetError> stop = scope.finish()) return std::unexpected(DsolveSystemError::stopped(*stop));
  return r;
}

}  // namespace talvoro
