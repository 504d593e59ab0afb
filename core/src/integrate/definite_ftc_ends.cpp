// The values of the antiderivative at the ends of the interval of integration, for the
// fundamental-theorem route (definite_ftc.cpp): the substituted value, the one-sided limit from
// inside the interval where a function inside F has a pole at the end point, and the limit at an
// infinite end (term by term where the limit of the whole is not found). The one-sided limits
// run under an allowance of limit steps of their own.
#include <cmath>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_ftc_internal.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "limit/limit.hpp"
#include "limit/limit_error.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

constexpr std::uint64_t kFtcLimitSteps = 100000;

// A budget stop that the limit computation parked beside its own error, as the budget decline.
std::optional<IntegrationError> ftc_parked_limit_stop() {
  auto& parked = limit_pending_budget_error();
  if (!parked) return std::nullopt;
  IntegrationError e = integration_budget_decline(*parked);
  parked.reset();
  return e;
}

// The text of a limit failure with the blocker that the limit computation noted, if any.
std::string ftc_limit_failure(const LimitError& e) {
  std::string text = e.message();
  if (auto b = limit_blocker_snapshot()) text += " — " + b->message();
  return text;
}

// The one-sided limit of F at the finite end point c from inside the interval, where F itself
// is not defined (`node` has a pole there). A sum is taken term by term first: a term without a
// pole at c is continuous there and is substituted, a term with one goes to the limit
// computation; finite limits add up, and a single infinite one makes F infinite. Two infinite
// terms (which may cancel) and any term whose limit fails leave the limit of the whole of F.
std::expected<ExprId, IntegrationError> ftc_one_sided_end_value(const ExprPool& pool, ExprId F, ExprId x, ExprId c,
                                                                const EndApproach& end, ExprId node,
                                                                std::optional<ExprId> f) {
  const LimitDirection inside = end.side;
  const char* side = inside == LimitDirection::Plus ? "+" : "-";
  // The substituted value, once simplified, is often the limit already (0·log 0 taken as 0 for
  // x²·log x at 0): it is kept when it is a finite value and F's values from inside approach it.
  const EndBehaviour near = end_behaviour(pool, F, x, end.at, inside == LimitDirection::Plus ? 1.0 : -1.0, end.width);
  if (near.approaches) {
    auto v = subs(pool, F, SubsMap{{x, c}});
    if (!v) return std::unexpected(integration_budget_decline(v.error()));
    const ExprId sv = simplify(*v, pool).value;
    if (!occurs_in(pool, sv, x) && !contains_infinity_or_pole(pool, sv) && !pole_in_value(pool, sv))
      if (auto z = eval_complex_at(pool, sv, x, 0.0); z && std::isfinite(z->real()) && std::isfinite(z->imag()) &&
                                                      std::abs(*near.approaches - *z) <=
                                                          2 * near.last_step + 1e-7 * (1 + std::abs(*z)))
        return sv;
  }
  auto diverges = [&](ExprId part, ExprId value, ExprId at) {
    return ftc_decline(fmt::format(
        "divergent integral: {} tends to {} as {} → {}{} from inside the interval ({} has a pole at the end point), so "
        "the antiderivative {} is unbounded there and the integral diverges",
        fmt_expr(pool, part), fmt_expr(pool, value), fmt_expr(pool, x), fmt_expr(pool, c), side, fmt_expr(pool, at),
        fmt_expr(pool, F)));
  };
  if (pool.kind(F) == NodeKind::Add) {
    IdList values;
    std::vector<std::pair<ExprId, ExprId>> infinite;  // (term, its limit)
    bool complete = true;
    for (ExprId term : pool.args(F)) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      auto tn = pole_at_point(pool, term, x, c);
      if (!tn) {
        auto v = subs(pool, term, SubsMap{{x, c}});
        if (!v) return std::unexpected(integration_budget_decline(v.error()));
        values.push_back(*v);
        continue;
      }
      auto capped = ftc_capped_limit(pool, term, x, c, inside);
      if (!capped) return std::unexpected(std::move(capped.error()));
      const auto& L = *capped;
      if (!L) {
        complete = false;
        break;
      }
      if (occurs_in(pool, *L, x) || pole_in_value(pool, *L)) {
        complete = false;
        break;
      }
      if (contains_infinity_or_pole(pool, *L)) infinite.emplace_back(term, *L);
      values.push_back(*L);
    }
    if (complete && infinite.size() == 1) return diverges(infinite[0].first, infinite[0].second, node);
    if (complete && infinite.empty()) return add(pool, values);
  }
  auto capped = ftc_capped_limit(pool, F, x, c, inside);
  if (!capped) return std::unexpected(std::move(capped.error()));
  const auto& L = *capped;
  // F's values next to c lose their digits where terms that blow up cancel (√(5/2 − x)/(x − 5/2)
  // against the derivative of asin in a by-parts antiderivative): where the integrand itself is
  // integrable up to c, F is bounded there and what does not settle is the rounding.
  if (!L && near.unbounded && f &&
      integrand_integrable_toward(pool, *f, x, end.at, inside == LimitDirection::Plus ? 1.0 : -1.0, end.width / 257,
                                  1e-12 * std::max(std::fabs(end.at), end.width)))
    return ftc_decline(fmt::format(
        "the antiderivative {} is not defined at the end point {} = {}, where {} has a pole, and its values next to "
        "it lose their digits to terms that cancel, although the integrand is integrable up to the end point; its "
        "one-sided limit lim_{{{}→{}{}}} from inside the interval could not be established: {}. Declining rather "
        "than substituting the end point",
        fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, node), fmt_expr(pool, x),
        fmt_expr(pool, c), side, ftc_limit_failure(L.error())));
  // F's values that keep growing are samples; the integrand's own pole at c, of order 1 or more
  // from inside the interval, is what makes the integral diverge.
  const bool f_has_pole =
      !L && near.unbounded && f &&
      integrand_pole_at(pool, *f, x, c, inside == LimitDirection::Minus, inside == LimitDirection::Plus).kind ==
          BlowupVerdict::Kind::Pole;
  if (!L && near.unbounded && f)
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  if (f_has_pole)
    return ftc_decline(fmt::format(
        "divergent integral: the antiderivative {} does not settle as {} → {}{} from inside the interval ({} has a "
        "pole at the end point, and F's values there keep growing), so the integrand is not integrable up to the end "
        "point and the integral diverges",
        fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), side, fmt_expr(pool, node)));
  if (!L) {
    return ftc_decline(fmt::format(
        "the antiderivative {} is not defined at the end point {} = {}, where {} has a pole, and its one-sided limit "
        "lim_{{{}→{}{}}} from inside the interval could not be established: {}. The integral may diverge; declining "
        "rather than substituting the end point",
        fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, node), fmt_expr(pool, x),
        fmt_expr(pool, c), side, ftc_limit_failure(L.error())));
  }
  if (contains_infinity_or_pole(pool, *L)) return diverges(F, *L, node);
  std::optional<ExprId> bad;
  if (!occurs_in(pool, *L, x)) bad = pole_in_value(pool, *L);
  if (occurs_in(pool, *L, x) || bad)
    return ftc_decline(fmt::format(
        "the antiderivative {} is not defined at the end point {} = {}, where {} has a pole, and its one-sided limit "
        "from inside the interval came back as {}, which is not a value{}. The integral may diverge; declining rather "
        "than substituting the end point",
        fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, node), fmt_expr(pool, *L),
        bad ? fmt::format(" ({} sits at a pole)", fmt_expr(pool, *bad)) : std::string()));
  return *L;
}

// The limit of the sum F at the infinite bound c where the limit of the whole was not found: the
// terms with a finite limit each (atan((2x − 1)/√3)/√3 in the antiderivative of 1/(1 + x³))
// contribute that limit, and the others go to one limit of their sum, where infinite parts may
// cancel (log(x + 1)/3 − log(x² − x + 1)/6). A finite limit of every part makes the sum of the
// limits the limit of F. Nothing when F is no sum or no term has a finite limit of its own.
std::expected<std::optional<ExprId>, IntegrationError> ftc_limit_by_terms(const ExprPool& pool, ExprId F, ExprId x,
                                                                         ExprId c) {
  if (pool.kind(F) != NodeKind::Add) return std::nullopt;
  IdList values, rest;
  for (ExprId term : pool.args(F)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    auto L = limit(term, x, c, LimitDirection::TwoSided, pool);
    if (!L) {
      if (auto stop = ftc_parked_limit_stop()) return std::unexpected(std::move(*stop));
      rest.push_back(term);
      continue;
    }
    if (occurs_in(pool, *L, x) || contains_infinity_or_pole(pool, *L) || pole_in_value(pool, *L)) rest.push_back(term);
    else values.push_back(*L);
  }
  if (values.empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.size() == pool.arity(F)) return std::nullopt;
    auto L = limit(rest.size() == 1 ? rest[0] : add(pool, rest), x, c, LimitDirection::TwoSided, pool);
    if (!L) {
      if (auto stop = ftc_parked_limit_stop()) return std::unexpected(std::move(*stop));
      return std::nullopt;
    }
    values.push_back(*L);
  }
  return std::optional<ExprId>(values.size() == 1 ? values[0] : add(pool, values));
}

}  // namespace

// F at the end point c. `inside` says how the interval reaches c, when both bounds have values.
std::expected<ExprId, IntegrationError> endpoint_value(const ExprPool& pool, ExprId F, ExprId x, ExprId c,
                                                       const std::optional<EndApproach>& inside,
                                                       std::optional<ExprId> f) {
  if (is_infinite_bound(pool, c)) {
    auto L = limit(F, x, c, LimitDirection::TwoSided, pool);
    if (!L) {
      if (auto stop = ftc_parked_limit_stop()) return std::unexpected(std::move(*stop));
      auto split = ftc_limit_by_terms(pool, F, x, c);
      if (!split) return std::unexpected(std::move(split.error()));
      if (*split) L = **split;
    }
    if (!L) {
      return ftc_decline(fmt::format("improper integral with an infinite bound: lim_{{{}→{}}} {} : {}", fmt_expr(pool, x),
                                     fmt_expr(pool, c), fmt_expr(pool, F), ftc_limit_failure(L.error())));
    }
    if (occurs_in(pool, *L, x))
      return ftc_decline(fmt::format(
          "improper integral with an infinite bound: lim_{{{}→{}}} {} could not be established — it reduced to {}, "
          "which still depends on {}. An unevaluated limit must not be substituted into the fundamental-theorem "
          "difference (both ends would cancel to a finite-looking but meaningless value)",
          fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, F), fmt_expr(pool, *L), fmt_expr(pool, x)));
    if (contains_infinity_or_pole(pool, *L) || pole_in_value(pool, *L))
      return ftc_decline(fmt::format(
          "improper integral with an infinite bound: lim_{{{}→{}}} {} = {} is not finite (the improper integral may "
          "diverge)",
          fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, F), fmt_expr(pool, *L)));
    return *L;
  }
  // Where a function inside F has a pole at the end point (tan(x/2) at x = π, log(cos x) at
  // x = π/2), the substituted value is no number: F's value there is its limit from inside.
  if (inside && !occurs_in(pool, c, x))
    if (auto node = pole_at_point(pool, F, x, c)) return ftc_one_sided_end_value(pool, F, x, c, *inside, *node, f);
  auto v = subs(pool, F, SubsMap{{x, c}});
  if (!v) return std::unexpected(integration_budget_decline(v.error()));
  if (occurs_in(pool, c, x) || !occurs_in(pool, *v, x)) return *v;
  return ftc_decline(fmt::format(
      "the antiderivative {} could not be evaluated at {} = {}: the substituted value {} still depends on {}, so F(b) "
      "- F(a) would cancel to a finite-looking but meaningless number",
      fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, *v), fmt_expr(pool, x)));
}

// A one-sided limit at an end point under an allowance of its own. A limit computation that
// does not close can grind on for seconds before it gives up, and the fundamental-theorem route
// needs only the limits that close quickly (they take a few thousand steps at most). The capped
// frame is a copy of the caller's own, so the caller's wall clock, memory limit and steps still
// bound the work, with the step limit lowered to the allowance. A stop of the caller's budget is
// the budget decline; running out of the allowance is an ordinary failure of the limit.
std::expected<std::expected<ExprId, LimitError>, IntegrationError> capped_limit(const ExprPool& pool, ExprId F, ExprId x,
                                                                                ExprId c, LimitDirection side) {
  struct CappedFrame {
    std::optional<BudgetFrame> outer = budget_frame_snapshot();
    CappedFrame() {
      if (outer) {
        BudgetFrame capped = *outer;
        const std::uint64_t cap = outer->steps_used + kFtcLimitSteps;
        capped.max_steps = capped.max_steps ? std::min(*capped.max_steps, cap) : cap;
        budget_push_frame(capped);
      } else {
        Budget b;
        b.max_steps = kFtcLimitSteps;
        budget_push(b);
      }
    }
    ~CappedFrame() {
      const std::uint64_t used = budget_frame_snapshot()->steps_used;
      budget_pop();
      if (outer) budget_merge_steps(used);
    }
  };
  std::expected<ExprId, LimitError> L = [&] {
    CappedFrame frame;
    return limit(F, x, c, side, pool);
  }();
  if (!L && limit_pending_budget_error()) {
    limit_pending_budget_error().reset();
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  }
  return L;
}

}  // namespace talvoro::integ
