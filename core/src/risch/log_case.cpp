// The logarithmic case of the tower integrator: an integrand polynomial in its outermost
// logarithm t = log(u), integrated from the top degree down, and the integration of the
// coefficients in the base field (free of t).
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/k_rational_integrate.hpp"
#include "risch/nf_rde.hpp"
#include "risch/rational_integrate.hpp"
#include "risch/term_list.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId logc_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// Literal zeros are left out, and a sum node is built just for two or more remaining parts; with
// none left the answer is the integer 0.
ExprId logc_sum(const ExprPool& pool, const IdList& parts) {
  IdList kept;
  for (ExprId p : parts)
    if (!is_integer_zero(pool, p)) kept.push_back(p);
  if (kept.empty()) return expr_from_i64(pool, 0);
  if (kept.size() == 1) return kept[0];
  return add(pool, kept);
}

// g·t^j with g = 1 left out.
ExprId logc_scaled_power(const ExprPool& pool, ExprId g, ExprId t, std::int64_t j) {
  const ExprId tj = j == 1 ? t : pow(pool, t, expr_from_i64(pool, j));
  return mul_unless_one(pool, g, tj);
}

ExprId logc_recip_int(const ExprPool& pool, std::int64_t n) { return pow(pool, expr_from_i64(pool, n), expr_from_i64(pool, -1)); }

// The zero test is structural, so an entry that vanishes only on simplification still counts. For
// [5, 0, 3, 0] the answer is 2. An empty or all-zero list gives 0, the same as a constant.
std::size_t logc_degree(const ExprPool& pool, const std::vector<ExprId>& c) {
  for (std::size_t i = c.size(); i-- > 0;)
    if (!is_integer_zero(pool, c[i])) return i;
  return 0;
}

bool logc_is_log_like(std::string_view n) {
  static constexpr std::string_view kNames[] = {"log", "asin", "acos", "atan", "acot", "asec", "acsc",
                                                "asinh", "acosh", "atanh", "acoth", "asech", "acsch"};
  for (std::string_view k : kNames)
    if (n == k) return true;
  return false;
}

// t is the only logarithm or inverse trigonometric or hyperbolic function of x in f: only then
// is t known to be transcendental over the field of the coefficients, so that a verdict about a
// coefficient is one about the integrand.
bool logc_sole_log_generator(const ExprPool& pool, ExprId f, ExprId t, ExprId x) {
  // t is excused by its id, and functions free of x count as constants: with t = log(x),
  // log(x)·log(2) passes while log(x)·atan(x) does not.
  return !any_node(pool, f, [&](ExprId n) {
    return n != t && pool.kind(n) == NodeKind::Func && logc_is_log_like(pool.func_name(n)) && occurs_in(pool, n, x);
  });
}

// The requests (s, t, x) that integrate_base has handed to the full engine on this thread and that
// have not returned yet. A nested call that finds its own request here declines instead of
// recursing without end.
thread_local absl::flat_hash_set<std::tuple<ExprId, ExprId, ExprId>> g_active_log_generators;
thread_local bool g_active_log_generators_busy = false;

// The key (s, t, x) held in the active set for the life of one engine call.
class ActiveLogGeneratorKey {
 public:
  // The key must not be in the set yet: inserting it twice would change nothing, and the inner
  // destructor would then remove the outer call's entry. integrate_base tests for membership
  // first.
  ActiveLogGeneratorKey(ExprId s, ExprId t, ExprId x) : key_{s, t, x} {
    if (g_active_log_generators_busy) fatal("active log generator set modified during another modification");
    g_active_log_generators_busy = true;
    g_active_log_generators.insert(key_);
    g_active_log_generators_busy = false;
  }
  ~ActiveLogGeneratorKey() {
    if (g_active_log_generators_busy) fatal("active log generator set modified during another modification");
    g_active_log_generators_busy = true;
    g_active_log_generators.erase(key_);
    g_active_log_generators_busy = false;
  }
  ActiveLogGeneratorKey(const ActiveLogGeneratorKey&) = delete;
  ActiveLogGeneratorKey& operator=(const ActiveLogGeneratorKey&) = delete;

 private:
  std::tuple<ExprId, ExprId, ExprId> key_;
};

std::unexpected<IntegrationError> logc_stop(const BudgetTimeError& e) {
  return std::unexpected(integration_budget_decline(e));
}

}  // namespace

TowerResult log_arg_derivative(const ExprPool& pool, ExprId u, ExprId x) {
  auto d = diff(u, x, pool);
  if (!d)
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("could not differentiate {}: {}", fmt_expr(pool, u), diff_error_display(d.error()))));
  return d->value;
}

// Tests whether d = r·u'/u for some r free of x, by simplifying d·u/u' and looking for x in the
// result. With u = x^2 + 1 and d = x/(x^2 + 1), u' is 2·x and r is 1/2. If u' is zero or x does
// not cancel, the answer is nullopt and the caller takes another route.
std::optional<ExprId> log_derivative_multiple(const ExprPool& pool, ExprId d, ExprId u, ExprId x) {
  auto ud = diff(u, x, pool);
  if (!ud) return std::nullopt;
  const ExprId s = logc_simp(pool, ud->value);
  if (is_integer_zero(pool, s)) return std::nullopt;
  const ExprId r = logc_simp(pool, mul(pool, {d, u, pow(pool, s, expr_from_i64(pool, -1))}));
  if (occurs_in(pool, r, x)) return std::nullopt;
  return r;
}

TowerResult integrate_log_tower(const ExprPool& pool, ExprId f, const TowerMonomial& level, ExprId x,
                                DerivationLog& steps) {
  if (level.kind != TowerMonomial::Kind::Log)
    return std::unexpected(IntegrationError::not_implemented("integrate_log_tower called with non-Log level"));
  const ExprId t = level.node, u = level.arg;
  auto list = expand_to_term_list(f, t, pool);
  if (!list) {
    if (auto b = take_risch_budget_decline()) return std::unexpected(std::move(*b));
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("could not decompose {} as a polynomial in log({})", fmt_expr(pool, f), fmt_expr(pool, u))));
  }
  std::vector<ExprId> c = std::move(*list);
  while (!c.empty() && is_integer_zero(pool, c.back())) c.pop_back();
  if (c.empty()) return expr_from_i64(pool, 0);
  const bool sole = logc_sole_log_generator(pool, f, t, x);
  // A NonElementary verdict on one coefficient carries over to f only if t is the sole generator;
  // otherwise it is weakened to NotImplemented. Successes and other errors pass unchanged.
  auto verdict_guard = [&](TowerResult r) -> TowerResult {
    if (!r && r.error().is<IntegrationError::NonElementary>() && !sole)
      return std::unexpected(IntegrationError::not_implemented(fmt::format(
          "a coefficient of the polynomial in {} has no elementary antiderivative, but {} is not the only logarithm of "
          "the integrand, so this proves nothing about ∫ {} dx",
          fmt_expr(pool, t), fmt_expr(pool, t), fmt_expr(pool, f))));
    return r;
  };
  // With degree 0 there is no power of t left to lower, so t may appear in the antiderivative and
  // Plain mode is enough.
  if (c.size() == 1) return verdict_guard(integrate_base(pool, c[0], t, x, steps, BaseMode::Plain));
  const std::size_t n = c.size() - 1;
  const ExprId lc = logc_simp(pool, c[n]);
  const ConstantSplit ks = split_constant_factor(pool, lc, x);
  const ExprId d = ks.variable;
  // The radical-pole check: Bronstein's equation (18) over the number field of d's radicals.
  if (sole) {
    if (auto g = collect_integer_radicals(pool, d)) {
      const GeneratorField gf = generator_minpoly(*g);
      auto K = generator_field(gf);
      auto lcq = K ? expr_to_nfpoly(pool, d, x, gf.images, *K) : std::nullopt;
      // The verdict is about coefficients in K(x), so the non-zero lower ones, less their constant
      // factors, must convert into the same field. One that does not convert skips the check.
      bool ok = lcq.has_value();
      for (std::size_t i = 0; ok && i < n; ++i) {
        const ExprId ci = logc_simp(pool, c[i]);
        if (is_integer_zero(pool, ci)) continue;
        ok = expr_to_nfpoly(pool, split_constant_factor(pool, ci, x).variable, x, gf.images, *K).has_value();
      }
      if (ok) {
        if (auto ud = diff(u, x, pool)) {
          const ExprId s = logc_simp(pool, ud->value);
          if (!is_integer_zero(pool, s)) {
            const ExprId tp = logc_simp(pool, mul(pool, {s, pow(pool, u, expr_from_i64(pool, -1))}));
            if (auto tq = expr_to_nfpoly(pool, tp, x, gf.images, *K)) {
              // Asks for y in K(x) and a constant c with y' + c·(n + 1)·u'/u = d, the condition on
              // the coefficient of t^n when the antiderivative may reach degree n + 1 in t. Only
              // Unsolvable is conclusive; the other outcomes fall through to the integration
              // itself.
              RdeConstOutcome r = solve_rde_with_constant_k(*K, lcq->num, lcq->den, tq->num, tq->den,
                                                             static_cast<std::int64_t>(n));
              if (r.kind == RdeConstOutcome::Kind::Unsolvable)
                return std::unexpected(IntegrationError::non_elementary(fmt::format(
                    "∫ Σ c_k·log({})^k dx: the top coefficient has a K-irrational pole whose residue is not a constant "
                    "multiple of the tower generator's logarithmic derivative — Bronstein eq (18) (primitive case) has "
                    "no solution, so the integral is non-elementary (dilogarithm-type) (Bronstein 2005, Symbolic "
                    "Integration I, §5.10)",
                    fmt_expr(pool, u))));
            }
          }
        }
      }
    }
  }
  return verdict_guard(integrate_log_poly(pool, std::move(c), t, u, x, steps));
}

// Works from the top degree down, folding the corrections from integration by parts into the next
// lower coefficient, so the list is consumed on the way. For log(x), c = [0, 1]: the top gives
// x·t, c[0] becomes -1, the bottom gives -x, and the unwinding adds them to x·log(x) - x.
TowerResult integrate_log_poly(const ExprPool& pool, std::vector<ExprId> c, ExprId t, ExprId u, ExprId x,
                               DerivationLog& steps) {
  if (c.empty()) return expr_from_i64(pool, 0);
  // One entry per degree with a non-zero leading coefficient, unwound from the bottom: the
  // answer at that degree is simplify(T + F + R) with R the answer of the degrees below.
  enum class Case : std::uint8_t { LogDeriv, Mixed, ByParts };
  struct Level {
    Case kind;
    // lc is the coefficient before integration, kept for the recorded step; tpart holds the term
    // in t^(n+1) and fpart the one in t^n, and either may be 0.
    ExprId lc, tpart, fpart;
  };
  std::vector<Level> levels;
  std::size_t n = logc_degree(pool, c);
  c.resize(n + 1);
  ExprId bottom = 0;
  while (true) {
    if (auto b = integration_budget_check(); !b) return logc_stop(b.error());
    // The degree is computed afresh on each pass, since a correction can cancel the next
    // coefficient. For log(x)^2 + 2·log(x), c = [0, 2, 1]: the top level adds -2 to c[1], which
    // becomes 0, and the degree falls from 2 straight to 0.
    n = logc_degree(pool, c);
    c.resize(n + 1);
    if (n == 0) {
      const ExprId s = logc_simp(pool, c[0]);
      const ConstantSplit ks = split_constant_factor(pool, s, x);
      // An answer with t in it does no harm at degree 0: 1/x may well integrate to t = log(x).
      auto v = integrate_base(pool, ks.variable, t, x, steps, BaseMode::Plain);
      if (!v) return v;
      bottom = mul_unless_one(pool, ks.constant, *v);
      break;
    }
    const ExprId lc = logc_simp(pool, c[n]);
    // A coefficient can be non-zero in form and still simplify to zero; it is dropped without a
    // level.
    if (is_integer_zero(pool, lc)) {
      c.pop_back();
      continue;
    }
    const ConstantSplit ks = split_constant_factor(pool, lc, x);
    const ExprId k = ks.constant, d = ks.variable;
    const auto ni = static_cast<std::int64_t>(n);
    // ∫ k·r·(u'/u)·t^n = k·r·t^(n+1)/(n+1), which leaves the lower coefficients as they are. For
    // 3·log(x)^2/x, k = 3, r = 1 and n = 2 give g = 1 and the term t^3.
    if (auto r = log_derivative_multiple(pool, d, u, x)) {
      const ExprId g = logc_simp(pool, mul(pool, {k, *r, logc_recip_int(pool, ni + 1)}));
      levels.push_back({Case::LogDeriv, lc, logc_scaled_power(pool, g, t, ni + 1), expr_from_i64(pool, 0)});
      c.pop_back();
      continue;
    }
    IdList a_terms, a_ratios, b_terms;
    // A sum can fail the test as a whole while some of its terms pass: for u = x, 1 + 1/x splits
    // into 1/x with ratio 1 and the rest 1. Integrated whole, it would bring in log(x), which
    // FreeOfT rejects.
    if (pool.kind(d) == NodeKind::Add) {
      for (ExprId term : pool.args(d)) {
        if (auto r = log_derivative_multiple(pool, term, u, x)) {
          a_terms.push_back(term);
          a_ratios.push_back(*r);
        } else {
          b_terms.push_back(term);
        }
      }
    }
    // Integration by parts: if g' is the coefficient of t^n, ∫ g'·t^n = g·t^n - ∫
    // n·g·(u'/u)·t^(n-1), so -n·g·u'/u joins c[n-1]. This needs n >= 1, which holds because degree
    // 0 has already left the loop.
    auto lower_with = [&](ExprId g_expr) -> std::expected<void, IntegrationError> {
      auto ud = log_arg_derivative(pool, u, x);
      if (!ud) return std::unexpected(std::move(ud.error()));
      const ExprId s = logc_simp(pool, *ud);
      const ExprId tp = (pool.kind(u) == NodeKind::Integer && pool.integer(u).is_one())
                            ? expr_from_i64(pool, 0)
                            : logc_simp(pool, mul(pool, {s, pow(pool, u, expr_from_i64(pool, -1))}));
      const ExprId cc = logc_simp(pool, mul(pool, {expr_from_i64(pool, -ni), g_expr, tp}));
      c[n - 1] = logc_simp(pool, add(pool, {c[n - 1], cc}));
      return {};
    };
    if (!a_terms.empty() && !b_terms.empty()) {
      // ∫ r_i·(u'/u)·t^n = r_i·t^(n+1)/(n+1): the logarithmic-derivative terms contribute their ratios.
      const ExprId lsum = a_ratios.size() == 1 ? a_ratios[0] : add(pool, a_ratios);
      const ExprId o = b_terms.size() == 1 ? b_terms[0] : add(pool, b_terms);
      const ExprId g = logc_simp(pool, mul(pool, {k, lsum, logc_recip_int(pool, ni + 1)}));
      ExprId fpart = expr_from_i64(pool, 0);
      if (!is_integer_zero(pool, o)) {
        // The antiderivative becomes the coefficient of t^n, so a t inside it would raise the
        // degree again and break the descent.
        auto v = integrate_base(pool, o, t, x, steps, BaseMode::FreeOfT);
        if (!v) return v;
        const ExprId gg = logc_simp(pool, mul_unless_one(pool, k, *v));
        fpart = logc_scaled_power(pool, gg, t, ni);
        if (auto e = lower_with(gg); !e) return std::unexpected(std::move(e.error()));
      }
      levels.push_back({Case::Mixed, lc, logc_scaled_power(pool, g, t, ni + 1), fpart});
      c.pop_back();
      continue;
    }
    auto v = integrate_base(pool, d, t, x, steps, BaseMode::FreeOfT);
    if (!v) return v;
    const ExprId gg = logc_simp(pool, mul_unless_one(pool, k, *v));
    if (auto e = lower_with(gg); !e) return std::unexpected(std::move(e.error()));
    levels.push_back({Case::ByParts, lc, expr_from_i64(pool, 0), logc_scaled_power(pool, gg, t, ni)});
    c.pop_back();
  }
  ExprId result = bottom;
  for (std::size_t i = levels.size(); i-- > 0;) {
    if (auto b = integration_budget_check(); !b) return logc_stop(b.error());
    const Level& lv = levels[i];
    SimplifyResult s = simplify(logc_sum(pool, {lv.tpart, lv.fpart, result}), pool);
    steps.insert(steps.end(), s.log.begin(), s.log.end());
    // The step shows the bare coefficient before and the accumulated answer after. A Mixed level
    // adds no step of its own, just the simplifier's log.
    if (lv.kind == Case::LogDeriv) steps.push_back(RewriteStep{{}, "risch_log_deriv_poly", lv.lc, s.value});
    if (lv.kind == Case::ByParts) steps.push_back(RewriteStep{{}, "risch_log_ibp", lv.lc, s.value});
    result = s.value;
  }
  return result;
}

// Tries the methods in turn, from the integration rules to the full engine, and returns the first
// simplified answer the mode accepts. In FreeOfT mode an answer containing t counts as a miss, and
// the next method gets its chance. Entries are added to steps only when an answer of the rules is
// accepted.
TowerResult integrate_base(const ExprPool& pool, ExprId h, ExprId t, ExprId x, DerivationLog& steps, BaseMode mode) {
  const ExprId s = logc_simp(pool, h);
  if (is_integer_zero(pool, s)) return expr_from_i64(pool, 0);
  auto acceptable = [&](ExprId a) -> std::optional<ExprId> {
    const ExprId b = logc_simp(pool, a);
    if (mode == BaseMode::FreeOfT && contains_subexpr(pool, b, t)) return std::nullopt;
    return b;
  };
  {
    // Collected apart, so that a rejected answer leaves no steps behind.
    DerivationLog fresh;
    auto r = integrate_by_rules(pool, s, x, fresh);
    if (r) {
      if (auto b = acceptable(*r)) {
        steps.insert(steps.end(), fresh.begin(), fresh.end());
        return *b;
      }
    } else if (!r.error().is<IntegrationError::NotImplemented>() || r.error().is_budget_exhaustion()) {
      // Plain NotImplemented lets the search go on; other errors, such as a non-elementary
      // verdict, and an exhausted budget end it here.
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto a = rational_integrate(s, x, pool))
    if (auto b = acceptable(*a)) return *b;
  if (auto a = radical_field_rde_integrate(pool, s, x))
    if (auto b = acceptable(*a)) return *b;
  if (auto a = radical_field_rational_integrate(pool, s, x))
    if (auto b = acceptable(*a)) return *b;
  if (g_active_log_generators.contains(std::tuple{s, t, x}))
    return std::unexpected(IntegrationError::not_implemented("lower-tower integration would re-enter the active log generator"));
  // Held until the function returns, so the entry is also removed on the error paths below.
  ActiveLogGeneratorKey key(s, t, x);
  auto r = core_integrate(pool, s, x);
  if (!r) {
    if (r.error().is<IntegrationError::NonElementary>() || r.error().is_budget_exhaustion())
      return std::unexpected(std::move(r.error()));
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("integrate_base: {} is not integrable in the base field", fmt_expr(pool, s))));
  }
  const ExprId b = logc_simp(pool, r->value);
  if (mode == BaseMode::FreeOfT && contains_subexpr(pool, b, t))
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("integrate_base: integral of {} introduces the current log generator", fmt_expr(pool, s))));
  return b;
}

namespace {

// h over the number field of its integer radicals: the generator, the field and h as a fraction.
struct LogcRadicalField {
  AlgebraicGenerator g;
  NfCtx k;
  NfFraction h;
};

// Gives nullopt at the first stage that does not apply. The generator is kept in the result
// because the callers need it to turn field elements back into expressions.
std::optional<LogcRadicalField> logc_radical_field(const ExprPool& pool, ExprId h, ExprId x) {
  auto g = collect_integer_radicals(pool, h);
  if (!g) return std::nullopt;
  const GeneratorField gf = generator_minpoly(*g);
  auto K = generator_field(gf);
  if (!K) return std::nullopt;
  auto fr = expr_to_nfpoly(pool, h, x, gf.images, *K);
  if (!fr) return std::nullopt;
  return LogcRadicalField{std::move(*g), std::move(*K), std::move(*fr)};
}

}  // namespace

// Solves y' = h by passing the zero polynomial as the coefficient of y, so it finds just those
// antiderivatives that are themselves fractions over K. 1/x, for instance, needs a logarithm and
// is left to other methods.
std::optional<ExprId> radical_field_rde_integrate(const ExprPool& pool, ExprId h, ExprId x) {
  auto rf = logc_radical_field(pool, h, x);
  if (!rf) return std::nullopt;
  NfRdeResult r = solve_rde_over_k(rf->k, NfPoly{}, rf->h.num, rf->h.den);
  if (r.verdict != RdeVerdict::Solved) return std::nullopt;
  return nf_fraction_to_expr(pool, r.num, r.den, x, rf->g);
}

// Also covers integrands that need logarithms: the answer is the rational part, if not zero, plus
// coeff·log(x - root) for each log term. A root of 0 gives log(x) directly.
std::optional<ExprId> radical_field_rational_integrate(const ExprPool& pool, ExprId h, ExprId x) {
  auto rf = logc_radical_field(pool, h, x);
  if (!rf) return std::nullopt;
  const AlgebraicGenerator* g = &rf->g;
  auto ri = k_rational_integrate(rf->k, *g, rf->h.num, rf->h.den);
  if (!ri) return std::nullopt;
  IdList parts;
  if (nfpoly_degree(ri->num) >= 0) parts.push_back(nf_fraction_to_expr(pool, ri->num, ri->den, x, *g));
  for (const KLogTerm& lt : ri->logs) {
    const ExprId root = nf_elem_closed_form(pool, lt.root, *g);
    const ExprId w = is_integer_zero(pool, root) ? x : add(pool, {x, mul(pool, {expr_from_i64(pool, -1), root})});
    parts.push_back(mul(pool, {nf_elem_closed_form(pool, lt.coeff, *g), integ::fn1(pool, "log", w)}));
  }
  return logc_sum(pool, parts);
}

}  // namespace talvoro
