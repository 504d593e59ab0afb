// The generator substitution: t = g(x) for a generator g of a linear argument u of sin, cos,
// sinh, cosh or exp, the reduced integral in t by the dispatcher (rational logarithmic parts
// without root sums, mode 2), and back-substituted candidates screened by the numeric gate and
// the branch check on the sample grid. Of the accepted candidates the one finite at the most
// grid points wins; one finite wherever the integrand is ends the search. At most eight
// reductions are integrated per call.
#include <array>
#include <cmath>

#include "algebraic/generator_subst.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/rootsum_expand.hpp"
#include "algebraic/subst.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/gate.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// The count runs across all arguments and kinds of one call, not per argument.
constexpr std::size_t kGensubstMaxAttempts = 8;

bool gensubst_is_generator_name(std::string_view n) {
  return n == "sin" || n == "cos" || n == "sinh" || n == "cosh" || n == "exp";
}

// An evaluation that yields no value, NaN or an infinity all count as not finite.
bool gensubst_finite_at(const ExprPool& pool, ExprId e, ExprId x, double p) {
  auto v = gate_eval_f64(pool, e, x, p);
  return v && std::isfinite(*v);
}

// sqrt(2) fails the first test and sqrt(1 + x) the second, so neither counts; sqrt(1 + sin(x))
// passes both.
bool gensubst_nonpoly_radicand(const ExprPool& pool, ExprId v, ExprId x) {
  return occurs_in(pool, v, x) && !expr_to_qpoly(pool, v, x);
}

// The order is the order of trial, and it matters twice: a later kind replaces an equally good
// earlier one nowhere, and early kinds use up the attempt limit first. With both sin and sinh
// present the list has 12 entries, more than the limit of eight.
std::vector<GeneratorKind> gensubst_kinds(const absl::flat_hash_set<std::string>& names) {
  std::vector<GeneratorKind> out;
  if (names.contains("sin") || names.contains("cos"))
    out.insert(out.end(), {GeneratorKind::Tan, GeneratorKind::ReciprocalTan, GeneratorKind::Cos, GeneratorKind::Sin,
                           GeneratorKind::ReciprocalCos, GeneratorKind::ReciprocalSin});
  if (names.contains("sinh") || names.contains("cosh"))
    out.insert(out.end(), {GeneratorKind::Tanh, GeneratorKind::ReciprocalTanh, GeneratorKind::Cosh, GeneratorKind::Sinh,
                           GeneratorKind::ReciprocalCosh, GeneratorKind::ReciprocalSinh});
  if (names.contains("exp")) out.push_back(GeneratorKind::Exp);
  return out;
}

}  // namespace

// Works bottom-up, so a tan nested inside another function's argument is split too. The split is
// what makes tan and tanh visible to the two collectors below, which look only for sin, cos, sinh,
// cosh and exp: without it sqrt(tan(x)^2 + 1) would give no argument at all.
ExprId split_tan_quotients(const ExprPool& pool, ExprId e, ExprId x) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(split_tan_quotients(pool, a, x));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    // Only the base is rewritten; a tan in the exponent stays as it is.
    case NodeKind::Pow: return pow(pool, split_tan_quotients(pool, pool.pow_base(e), x), pool.pow_exp(e));
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(split_tan_quotients(pool, a, x));
      const std::string_view name = pool.func_name(e);
      // A constant such as tan(1) is left whole, since it offers nothing to substitute for.
      if (args.size() == 1 && occurs_in(pool, args[0], x) && (name == "tan" || name == "tanh")) {
        const bool hyp = name == "tanh";
        const ExprId s = pool.intern_func(hyp ? "sinh" : "sin", args);
        const ExprId c = pool.intern_func(hyp ? "cosh" : "cos", args);
        return mul(pool, {s, integ::recip(pool, c)});
      }
      return pool.intern_func(name, args);
    }
    default: return e;
  }
}

bool has_nonpolynomial_radical(const ExprPool& pool, ExprId e, ExprId x) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e))
        if (has_nonpolynomial_radical(pool, a, x)) return true;
      return false;
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      if ((name == "sqrt" || name == "cbrt") && pool.arity(e) == 1) {
        const ExprId v = pool.args(e)[0];
        return gensubst_nonpoly_radicand(pool, v, x) || has_nonpolynomial_radical(pool, v, x);
      }
      for (ExprId a : pool.args(e))
        if (has_nonpolynomial_radical(pool, a, x)) return true;
      return false;
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e);
      // The exponent is tested for its kind but not searched. A power that fails this test can
      // still hold a radical in its base, as (1 + sqrt(sin(x)))^2 does.
      if (pool.kind(pool.pow_exp(e)) == NodeKind::Rational && gensubst_nonpoly_radicand(pool, base, x)) return true;
      return has_nonpolynomial_radical(pool, base, x);
    }
    default: return false;
  }
}

void collect_generator_arguments(const ExprPool& pool, ExprId e, ExprId x, IdList& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e)) collect_generator_arguments(pool, a, x, out);
      return;
    case NodeKind::Pow:
      collect_generator_arguments(pool, pool.pow_base(e), x, out);
      collect_generator_arguments(pool, pool.pow_exp(e), x, out);
      return;
    case NodeKind::Func:
      if (pool.arity(e) == 1 && gensubst_is_generator_name(pool.func_name(e))) {
        const ExprId v = pool.args(e)[0];
        // Duplicates are recognised by equal id, and the first occurrence fixes the position,
        // which later decides the order in which arguments are tried.
        if (occurs_in(pool, v, x) && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
        // The argument itself is searched as well: exp(sin(x)) yields sin(x) and then x. The
        // caller drops sin(x) because it is not linear, but x remains usable.
        collect_generator_arguments(pool, v, x, out);
        return;
      }
      for (ExprId a : pool.args(e)) collect_generator_arguments(pool, a, x, out);
      return;
    default: return;
  }
}

void collect_functions_of_argument(const ExprPool& pool, ExprId e, ExprId u, absl::flat_hash_set<std::string>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e)) collect_functions_of_argument(pool, a, u, out);
      return;
    case NodeKind::Pow:
      collect_functions_of_argument(pool, pool.pow_base(e), u, out);
      collect_functions_of_argument(pool, pool.pow_exp(e), u, out);
      return;
    case NodeKind::Func:
      // The match is on the id of u, so for u = x the product sin(x)·exp(2x) contributes only
      // "sin".
      if (pool.arity(e) == 1 && pool.args(e)[0] == u && gensubst_is_generator_name(pool.func_name(e)))
        out.insert(std::string(pool.func_name(e)));
      for (ExprId a : pool.args(e)) collect_functions_of_argument(pool, a, u, out);
      return;
    default: return;
  }
}

// A missing result costs the caller just the candidate it was building, not the whole attempt.
std::optional<ExprId> back_substitute(const ExprPool& pool, ExprId e, ExprId t, ExprId g) {
  SubsMap m;
  m.emplace(t, g);
  auto r = subs(pool, e, m);
  if (!r) return std::nullopt;
  return simplify(*r, pool).value;
}

// Declined means that no reduction got as far as an integral in t; fail means at least one did,
// but none produced an accepted antiderivative.
StrategyOutcome generator_substitution(const ExprPool& pool, ExprId f, ExprId x) {
  const ExprId t = pool.intern_symbol("$gensubst_t$", Domain::Real, true);
  // If the integral in t leads back here, its variable is already t, and the first test stops it
  // from substituting t for itself.
  if (x == t || !has_nonpolynomial_radical(pool, f, x)) return StrategyOutcome::declined();
  // h0 serves the search and the reduction, while f stays the reference for finiteness, the gate
  // and the branch check.
  const ExprId h0 = simplify(split_tan_quotients(pool, f, x), pool).value;
  const std::vector<double> grid = sample_grid();
  const auto finite_f = [&pool, f, x](double p) { return gensubst_finite_at(pool, f, x, p); };
  // The number of grid points where f is finite is the highest score a candidate can reach.
  std::size_t n_f = 0;
  for (double p : grid) n_f += finite_f(p) ? 1 : 0;
  IdList args;
  collect_generator_arguments(pool, h0, x, args);
  if (args.empty()) return StrategyOutcome::declined();

  std::size_t attempts = 0;
  std::optional<std::string> reason;
  std::optional<std::pair<ExprId, std::size_t>> best;
  bool done = false;
  for (ExprId u : args) {
    if (done) break;
    auto q = expr_to_qpoly(pool, u, x);
    // Exactly two coefficients, constant first, means degree one: 3 + 2·x passes with b = 2, while
    // x^2 has three and is skipped.
    if (!q || q->size() != 2 || (*q)[1].sign() == 0) continue;
    const BigRat b = (*q)[1];
    absl::flat_hash_set<std::string> names;
    collect_functions_of_argument(pool, h0, u, names);
    const std::vector<GeneratorKind> kinds = gensubst_kinds(names);
    if (kinds.empty()) continue;
    // Catches the limit when the last attempt was also the last kind of the previous argument, a
    // case the check at the end of the inner loop lets through.
    if (attempts >= kGensubstMaxAttempts) break;
    for (std::size_t ki = 0; ki < kinds.size(); ++ki) {
      const GeneratorReduction r = try_generator(pool, h0, f, x, u, b, kinds[ki], t);
      // A declined reduction is skipped before the counter, so it does not use up an attempt.
      if (r.status == 2) continue;
      // The lambda bounds the lifetime of the mode object: it covers the integral in t and has
      // ended before the candidates are checked.
      IntegrationOutcome H = [&] {
        LogPartModeScope mode(2);
        return core_integrate(pool, r.reduced_integrand, t);
      }();
      if (!H) {
        // A budget stop ends the call with its own error instead of becoming a reason and letting
        // the next kind run.
        if (H.error().is_budget_exhaustion()) return StrategyOutcome::fail(std::move(H.error()));
        if (H.error().is<IntegrationError::NonElementary>())
          reason = "the reduced integral ∫h(t) dt was reported non-elementary (" + std::string(H.error().text()) +
                   "); that is a statement about t and is not imported";
        else
          reason = "the reduced integral ∫h(t) dt declined: " + H.error().message();
      } else if (contains_root_sum(pool, H->value)) {
        reason = "the reduced integral needs an unevaluable RootSum";
      } else {
        IdList candidates;
        auto F0 = back_substitute(pool, H->value, t, r.generator);
        if (F0) {
          candidates.push_back(*F0);
          // The rewritten root W can differ in sign from sqrt(R), as t·sqrt(1 + t) does from
          // sqrt(t^2·(1 + t)) for t < 0. F0 is therefore also offered multiplied by the ratio and
          // by the sign of A·D, and the checks below decide between them.
          if (r.status == 1) {
            if (auto ratio = back_substitute(pool, r.branch_ratio, t, r.generator))
              candidates.push_back(simplify(mul(pool, {*F0, *ratio}), pool).value);
            const ExprId s = r.sign_polynomial;
            // s/sqrt(s^2) is the sign of s: s = −3 gives −3/3 = −1. It has no value where s is
            // zero.
            const ExprId sign_s = mul(pool, {s, integ::recip(pool, pool.intern_func(
                                                                       "sqrt", std::array{pow(pool, s, integ::int_node(pool, 2))}))});
            if (auto sg = back_substitute(pool, sign_s, t, r.generator))
              candidates.push_back(simplify(mul(pool, {*F0, *sg}), pool).value);
          }
        }
        const GateSamples samples = substitution_samples(grid, finite_f);
        GateIntegrand integrand;
        integrand.expr = f;
        std::optional<std::pair<ExprId, std::size_t>> accepted;
        for (ExprId F : candidates) {
          if (!gate_accepts_antiderivative(pool, F, integrand, x, samples, algebraic_gate_options(8))) continue;
          if (branch_mismatch_at_samples(pool, F, f, x)) continue;
          std::size_t score = 0;
          for (double p : grid)
            if (finite_f(p) && gensubst_finite_at(pool, F, x, p)) ++score;
          // The strict comparison keeps the earlier candidate on a tie, so plain F0 wins over its
          // sign-corrected forms when they score the same.
          if (!accepted || score > accepted->second) accepted = std::pair{F, score};
        }
        if (!accepted) {
          reason = "no back-substituted candidate for t = " + fmt_expr(pool, r.generator) + " passed the gate";
        } else {
          if (!best || accepted->second > best->second) best = accepted;
          // The score counts only points where f is finite, so it cannot exceed n_f, and reaching
          // it means no later kind could do better.
          if (accepted->second >= n_f) {
            done = true;
            break;
          }
        }
      }
      // Failed integrals and rejected candidates count as well, which bounds the work even when
      // nothing succeeds.
      ++attempts;
      if (ki + 1 < kinds.size() && attempts >= kGensubstMaxAttempts) {
        done = true;
        break;
      }
    }
  }
  // The log holds one step from f to the answer; the steps of the integral in t are not carried
  // over.
  if (best) return StrategyOutcome::solve(Antiderivative{best->first, DerivationLog{RewriteStep{{}, "generator_substitution", f, best->first}}});
  // Each failed attempt overwrites the reason, so the text describes the last one. The error is
  // always "not implemented", even when the integral in t was reported non-elementary.
  if (reason)
    return StrategyOutcome::fail(
        IntegrationError::not_implemented("generator substitution t = g(x) reduced the integrand, but " + *reason));
  return StrategyOutcome::declined();
}

}  // namespace talvoro
