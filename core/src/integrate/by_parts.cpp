// Integration by parts: ∫ u dv = u·v − ∫ v du, applied up to three times in a chain, with the
// cyclic case (a later integrand that is a rational multiple ρ of the first: ∫I·(1 − σρ) = acc)
// solved exactly. Around the chain sit a search for compact forms of v and an ordered list of
// equivalent forms of v·du offered to the dispatcher.
#include "integrate/by_parts.hpp"

#include <algorithm>
#include <cmath>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/by_parts_rewrites.hpp"
#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/verify.hpp"
#include "kernel/helpers.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel_expr.hpp"
#include "flint/flint_poly.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rules.hpp"

namespace talvoro::integ {

namespace {

// Set to 1 while int_by_parts runs on this thread. The search integrates dv and v·du through
// core_integrate, so a call that comes back to int_by_parts on the same thread returns nothing at
// once, and the chain inside by_parts_attempt is the only nesting of the method.
thread_local std::uint32_t t_by_parts_guard = 0;

// Sample points for cycle_ratio. They are all positive because one failed evaluation makes that
// test give up, and logarithms or roots of x itself have no real value at negative points.
constexpr double kBpPositivePoints[10] = {0.3719, 0.9137, 1.4231, 2.1719, 2.8123, 3.6411, 4.4507, 5.2903, 6.1013, 7.3331};

bool bp_budget_ok() { return integration_budget_check().has_value(); }
ExprId bp_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }
ExprId bp_simp_expanded(const ExprPool& pool, ExprId e) { return simplify_expanded(e, pool).value; }

ExprId bp_run_default(const ExprPool& pool, ExprId e) {
  SimplifyConfig cfg{{}, 100, false};
  return run_rules(e, pool, default_rules(cfg), cfg).value;
}

// Keeps the first occurrence and so the order of insertion, which is the order in which the forms
// are later tried.
void bp_push_unique(IdList& l, ExprId e) {
  if (std::find(l.begin(), l.end(), e) == l.end()) l.push_back(e);
}

std::optional<ExprId> bp_cancel(const ExprPool& pool, ExprId e, ExprId var) {
  auto c = cancel(pool, e, IdList{var});
  if (!c) return std::nullopt;
  return *c;
}

// Sets `failed` on failure and never clears it, so a caller can pass one flag through several
// evaluations and test it once before dereferencing the results.
std::optional<double> bp_eval_at(const ExprPool& pool, ExprId e, ExprId var, double x, bool& failed) {
  F64Memo memo;
  F64Bindings b{{var, x}};
  auto r = eval_f64_memo(e, b, pool, memo);
  if (!r || !*r) {
    failed = true;
    return std::nullopt;
  }
  return **r;
}

// Looks for a smaller expression of v, since v is multiplied into the next integrand. Up to three
// rounds rewrite the current seed; a candidate replaces `chosen` only when it is strictly smaller
// and its derivative is verified against dv. With no such candidate the original v comes back.
ExprId polish_antiderivative(const ExprPool& pool, ExprId v, ExprId dv, ExprId var) {
  ExprId chosen = v, seed = v;
  for (int round = 0; round < 3; ++round) {
    const ExprId chosen_before = chosen;
    const ExprId a1 = bp_simp(pool, normalize_sqrt_powers(pool, bp_simp_expanded(pool, seed)));
    const ExprId t = normalize_sqrt_powers(pool, rationalize_sqrt_denominator(pool, a1));
    const ExprId b = bp_simp(pool, t), e = bp_simp_expanded(pool, t);
    IdList L{a1, b, e};
    for (ExprId x0 : IdList{a1, b, e}) bp_push_unique(L, bp_run_default(pool, collect_rational_like_terms(pool, x0)));
    // The count is taken before the loop because the loop appends to L; only the uncancelled forms
    // are to be cancelled.
    const std::size_t n = L.size();
    for (std::size_t i = 0; i < n; ++i)
      if (auto c = bp_cancel(pool, L[i], var)) L.push_back(bp_run_default(pool, *c));
    // The smallest form seeds the next round even if it was not verified. This is harmless to the
    // result, since `chosen` changes only through the check below.
    ExprId smallest = L[0];
    for (ExprId x0 : L)
      if (expr_size_key(pool, x0) < expr_size_key(pool, smallest)) smallest = x0;
    for (ExprId x0 : L) {
      if (x0 == chosen) continue;
      if (expr_size_key(pool, x0) < expr_size_key(pool, chosen) &&
          verdict_accepts(verify_by_differentiation(pool, x0, dv, var)))
        chosen = x0;
    }
    // A further round would start from the same seed and find the same forms.
    if (chosen == chosen_before && smallest == seed) break;
    seed = smallest;
  }
  return chosen;
}

// Lists equivalent forms of v·du, starting with the simplified J; by_parts_attempt takes the first
// one that integrates, so order matters. P is the raw product, expanded separately because J has
// already been simplified.
IdList integrand_forms(const ExprPool& pool, ExprId J, ExprId P, ExprId var) {
  IdList forms{J};
  bp_push_unique(forms, bp_simp_expanded(pool, P));
  if (auto c = bp_cancel(pool, J, var)) bp_push_unique(forms, bp_simp(pool, *c));
  // Iterates over a copy, since pushing into `forms` during the loop could invalidate its
  // iterators.
  for (ExprId f : IdList(forms)) bp_push_unique(forms, bp_simp(pool, collect_rational_like_terms(pool, f)));
  for (ExprId f : IdList(forms)) {
    if (auto m = merge_square_roots(pool, f, var)) bp_push_unique(forms, *m);
    // Merging roots in a whole sum may find nothing while single terms can still be merged, so
    // each term is tried alone and the sum is rebuilt only if one of them changed.
    if (pool.kind(f) == NodeKind::Add) {
      IdList ts;
      bool changed = false;
      for (ExprId t : pool.args(f)) {
        if (auto m = merge_square_roots(pool, t, var)) {
          ts.push_back(*m);
          changed = true;
        } else {
          ts.push_back(t);
        }
      }
      if (changed) {
        const ExprId r = bp_simp(pool, add(pool, ts));
        if (r != f) bp_push_unique(forms, r);
      }
    }
  }
  IdList roots;
  collect_var_square_roots(pool, J, var, roots);
  // The costlier root rewriting runs only for two or more square roots in x, or for a single one
  // whose radicand does not convert to a polynomial in x.
  bool radical = roots.size() >= 2;
  if (roots.size() == 1 && !unipoly::from_symbolic(pool, pool.args(roots[0])[0], var)) radical = true;
  if (radical) {
    ExprId cur2 = J, last = J;
    IdList recorded;
    for (int round = 0; round < 3; ++round) {
      if (!bp_budget_ok()) break;
      const ExprId a = normalize_sqrt_powers(pool, bp_simp_expanded(pool, cur2));
      const ExprId b = normalize_sqrt_powers(
          pool, split_root_of_quotient(pool, extract_square_factors(pool, merge_square_roots_everywhere(pool, a, var), var), var));
      const ExprId c2 = bp_simp(pool, b);
      const ExprId d2 = bp_simp(pool, normalize_sqrt_powers(pool, rationalize_sqrt_denominator(pool, c2)));
      IdList cands{c2, d2};
      if (auto c = bp_cancel(pool, c2, var)) cands.push_back(bp_simp(pool, normalize_sqrt_powers(pool, *c)));
      if (auto c = bp_cancel(pool, d2, var)) cands.push_back(bp_simp(pool, normalize_sqrt_powers(pool, *c)));
      bool changed = false;
      for (ExprId c : cands) {
        // Merging and splitting roots can change the branch, so a candidate that disagrees with J
        // at the samples is dropped and never becomes the start of the next round.
        if (!agrees_at_samples(pool, c, J, var)) continue;
        if (c != J) bp_push_unique(recorded, c);
        last = c;
        changed = changed || c != cur2;
      }
      if (!changed || last == cur2) break;
      cur2 = last;
    }
    for (ExprId r : recorded) bp_push_unique(forms, r);
  }
  return forms;
}

// Finds a rational ρ with J = ρ·I0, or nothing. The quotient must agree at two or more usable
// points, then is matched to a fraction with denominator up to 12, and finally the identity is
// proved symbolically.
std::optional<BigRat> cycle_ratio(const ExprPool& pool, ExprId J, ExprId I0, ExprId var) {
  std::optional<double> rho0;
  int counted = 0;
  for (double x : kBpPositivePoints) {
    bool failed = false;
    auto j = bp_eval_at(pool, J, var, x, failed);
    auto i = bp_eval_at(pool, I0, var, x, failed);
    if (failed) return std::nullopt;
    // A zero of I0 or an overflow says nothing about the ratio, so the point is skipped, whereas a
    // failed evaluation ends the test.
    if (*i == 0 || !std::isfinite(*i) || !std::isfinite(*j)) continue;
    const double r = *j / *i;
    if (!rho0) {
      rho0 = r;
    } else if (std::fabs(r - *rho0) > (std::fabs(*rho0) + 1) * 1e-9) {
      return std::nullopt;
    }
    ++counted;
  }
  if (counted < 2 || !rho0 || !std::isfinite(*rho0)) return std::nullopt;
  std::optional<BigRat> rho;
  // The smallest denominator that fits wins: for −1.5, q = 1 gives −1.5, which is 0.5 away from an
  // integer, and q = 2 gives −3, so ρ = −3/2.
  for (std::int64_t q = 1; q <= 12; ++q) {
    const double qr = static_cast<double>(q) * *rho0;
    const double r = std::round(qr);
    if (std::fabs(r) <= 144 && std::fabs(qr - r) < 1e-8) {
      if (r == 0) return std::nullopt;
      rho = BigRat::from_i64(static_cast<std::int64_t>(r), q);
      break;
    }
  }
  if (!rho) return std::nullopt;
  const ExprId D = add_of(pool, {J, mul_of(pool, {int_node(pool, -1), rational_to_expr(pool, *rho), I0})});
  const ExprId De = bp_simp_expanded(pool, D);
  // The ratio read from floats is only a guess: J/I0 = −2 + 2d/(x² + d) for I0 = 1/(x² + d) is −2
  // to 13 digits at every point when d = e⁻³⁰. The cycle holds when J − ρ·I0 is proved 0.
  if (is_zero_number(pool, bp_simp(pool, D)) || is_zero_number(pool, De) ||
      is_zero_number(pool, collect_rational_like_terms(pool, De)) || cancels_to_zero(pool, De))
    return rho;
  return std::nullopt;
}

// Leaves the rational coefficient out, so that a constant factor gained by differentiation does
// not count as growth.
std::uint64_t bp_rest_size(const ExprPool& pool, ExprId e) {
  return expr_size_key(pool, split_rational_coefficient(pool, e).rest);
}

// Follows one chain from the given split. At the top of each pass ∫I0 = acc + σ·∫(u·dv) holds; the
// pass adds σ·u·v to acc and leaves −σ·∫J to be found. It ends when a form of J integrates, when J
// is a multiple of I0, or with nothing after three steps. The result is not verified here;
// int_by_parts does that.
std::optional<ExprId> by_parts_attempt(const ExprPool& pool, ExprId I0, const ByPartsCandidate& first, ExprId var) {
  ExprId cur = I0, u = first.u, dv = first.dv;
  std::uint8_t whole = first.whole;
  ExprId acc = int_node(pool, 0);
  std::int64_t sigma = 1;
  std::uint32_t steps = 0;
  IdList seen{I0};
  for (;;) {
    if (!bp_budget_ok()) return std::nullopt;
    // For dv = 1 the antiderivative is x itself, so no integration is needed.
    ExprId v = var;
    if (!is_integer_node(pool, dv, 1)) {
      auto r = core_integrate(pool, dv, var);
      if (!r) return std::nullopt;
      v = polish_antiderivative(pool, bp_simp(pool, r->value), dv, var);
    }
    auto d = diff_raw(u, var, pool);
    if (!d) return std::nullopt;
    const ExprId du = bp_simp(pool, d->value);
    const ExprId uv = bp_simp(pool, mul_of(pool, {u, v}));
    const ExprId P = mul_of(pool, {v, du});
    const ExprId J = bp_simp(pool, P);
    // Gives up when the new integrand grows too much: with a size of 9 for `cur` the limit is
    // 1.6·10 = 16, so J may have at most 15. The first step is exempt when the candidate's `whole`
    // is 1.
    if (!(steps == 0 && whole == 1) &&
        static_cast<double>(bp_rest_size(pool, J) + 1) > 1.6 * static_cast<double>(bp_rest_size(pool, cur) + 1))
      return std::nullopt;
    acc = bp_simp(pool, add_of(pool, {acc, mul_of(pool, {int_node(pool, sigma), uv})}));
    const IdList forms = integrand_forms(pool, J, P, var);
    bool stopped = false;
    for (ExprId F : forms) {
      if (!bp_budget_ok()) {
        stopped = true;
        break;
      }
      if (auto w = core_integrate(pool, F, var))
        return bp_simp(pool, add_of(pool, {acc, mul_of(pool, {int_node(pool, -sigma), w->value})}));
    }
    // Term-by-term integration comes only after every form has failed as a whole, and a sum counts
    // only if all its terms integrate. When the budget runs out this is skipped, but the cycle
    // test below can still close the chain.
    if (!stopped) {
      for (ExprId F : forms) {
        if (pool.kind(F) != NodeKind::Add) continue;
        IdList ws;
        bool ok = true;
        for (ExprId t : pool.args(F)) {
          if (!bp_budget_ok()) {
            ok = false;
            stopped = true;
            break;
          }
          auto w = core_integrate(pool, t, var);
          if (!w) {
            ok = false;
            break;
          }
          ws.push_back(w->value);
        }
        if (stopped) break;
        if (ok) return bp_simp(pool, add_of(pool, {acc, mul_of(pool, {int_node(pool, -sigma), add(pool, ws)})}));
      }
    }
    ++steps;
    // Flipped before the cycle test, so from here on ∫I0 = acc + σ·∫J.
    sigma = -sigma;
    if (auto rho = cycle_ratio(pool, J, I0, var)) {
      // ∫I0 = acc + σ·ρ·∫I0, so ∫I0 = acc / (1 − σ·ρ).
      const BigRat denom = BigRat::from_i64(1) - BigRat::from_i64(sigma) * *rho;
      // With σ·ρ = 1 the integral cancels from both sides, as when the second step undoes the
      // first and J = I0. This also keeps mpq_inv from a zero argument. For eˣ·sin x, two steps
      // give σ = 1 and ρ = −1, so the factor is 1/2.
      if (denom.sign() == 0) return std::nullopt;
      BigRat k;
      mpq_inv(k.get(), denom.get());
      return bp_simp(pool, mul_of(pool, {rational_to_expr(pool, k), acc}));
    }
    // A repeated integrand would send the chain round the same loop again.
    if (std::find(seen.begin(), seen.end(), J) != seen.end()) return std::nullopt;
    seen.push_back(J);
    // Later steps follow only the first candidate; alternatives are tried only for the first
    // split, by int_by_parts.
    const std::vector<ByPartsCandidate> next = by_parts_candidates(pool, J, var);
    if (next.empty()) return std::nullopt;
    u = next[0].u;
    dv = next[0].dv;
    whole = next[0].whole;
    cur = J;
    if (steps == 3) return std::nullopt;
  }
}

}  // namespace

}  // namespace talvoro::integ

namespace talvoro {

// Tries the splits of the simplified integrand in order and returns the first antiderivative whose
// derivative is verified against the original f, not the simplified one. The log gets an entry
// only on success.
std::optional<ExprId> int_by_parts(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log) {
  using namespace integ;
  if (t_by_parts_guard != 0) return std::nullopt;
  // Releases the guard on every way out, exceptions included; otherwise by parts would stay
  // disabled on this thread.
  struct GuardHold {
    GuardHold() { t_by_parts_guard = 1; }
    ~GuardHold() {
      if (t_by_parts_guard > 0) --t_by_parts_guard;
    }
  } hold;
  if (f == x || is_free_of_strict(pool, f, x)) return std::nullopt;
  const ExprId s = bp_simp(pool, f);
  for (const ByPartsCandidate& c : by_parts_candidates(pool, s, x)) {
    if (!bp_budget_ok()) return std::nullopt;
    auto r = by_parts_attempt(pool, s, c, x);
    if (!r) continue;
    if (verdict_accepts(verify_by_differentiation(pool, *r, f, x))) {
      log.push_back(RewriteStep{{}, "int_by_parts", f, *r});
      return r;
    }
    // The rewrites of v·du merge roots (√x·√(x + 1) into √(x² + x)), which is the integrand's
    // branch only where the radicands are not both negative; the antiderivative of the merged
    // form with the products put back is the antiderivative of f on every interval.
    if (auto u = unmerge_square_roots(pool, *r, f, x); u && verdict_accepts(verify_by_differentiation(pool, *u, f, x))) {
      log.push_back(RewriteStep{{}, "int_by_parts", f, *u});
      return u;
    }
  }
  return std::nullopt;
}

}  // namespace talvoro
