/*
 * Rewrites integrands into equivalent shapes that integration by parts can use, and ranks the ways
 * to split a product into u and dv. The tree rewrites hand a per-node rule to bp_bottom_up, which
 * visits shared nodes once through a memo local to the call. The rules compare subexpressions by
 * ExprId, so equal terms are recognised by id, not by mathematics. Where a root is split at a
 * quotient, the candidate forms are sampled at kSignedSamplePoints before one is accepted.
 * unmerge_square_roots works on the finished antiderivative and puts merged roots back into the
 * integrand's own.
 */
#include "integrate/by_parts_rewrites.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include <absl/container/flat_hash_map.h>

#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/strategies.hpp"
#include "kernel/helpers.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

using BpMemo = absl::flat_hash_map<ExprId, ExprId>;

// The shared bottom-up pass: children first, the node rebuilt from them, then `rule` on it.
// Every rule rewrites a node into an equal one, so a stop of the budget or a cancellation leaves
// the remaining nodes as they are (the pass then ends quickly) and the callers' own budget checks
// end their work.
template <class Rule>
ExprId bp_bottom_up(const ExprPool& pool, ExprId e, Rule& rule, BpMemo& memo) {
  // The memo is keyed by the node as it was before the rewrite, so a subexpression shared by many
  // parents is rewritten once and the cost follows the distinct nodes rather than the expanded
  // tree.
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!integration_budget_check()) return e;
  const NodeKind k = pool.kind(e);
  ExprId out = e;
  // Numbers, symbols and other kinds fall through unchanged and the rule does not see them; a rule
  // is called on these four kinds alone.
  if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
    IdList kids;
    for (ExprId c : pool.args(e)) kids.push_back(bp_bottom_up(pool, c, rule, memo));
    ExprId rebuilt = 0;
    if (k == NodeKind::Add) rebuilt = add(pool, kids);
    else if (k == NodeKind::Mul) rebuilt = mul(pool, kids);
    else if (k == NodeKind::Pow) rebuilt = pow(pool, kids[0], kids[1]);
    else rebuilt = pool.intern_func(pool.func_name(e), kids);
    // The result of the rule is not walked again. A rule whose output holds new nodes that need
    // the same treatment has to start a pass of its own, as normalize_sqrt_powers does.
    out = rule(rebuilt);
  }
  memo.emplace(e, out);
  return out;
}

// Evaluates e with var set to x and gives nothing for a failed evaluation, a missing value or an
// infinity or NaN, so callers can compare the results without further checks.
std::optional<double> bp_eval(const ExprPool& pool, ExprId e, ExprId var, double x) {
  F64Memo memo;
  F64Bindings b{{var, x}};
  auto r = eval_f64_memo(e, b, pool, memo);
  if (!r || !*r || !std::isfinite(**r)) return std::nullopt;
  return **r;
}

bool bp_is_sqrt(const ExprPool& pool, ExprId e) { return is_fn1(pool, e, "sqrt"); }

}  // namespace

// --- term utilities ---------------------------------------------------------------------------

RationalSplit split_rational_coefficient(const ExprPool& pool, ExprId e) {
  // Splits e into coefficient · rest with an exact rational coefficient: (1/2)·3·x gives 3/2 and
  // x, while a bare number has the rest 1. Float factors stay in the rest, so the coefficient
  // remains exact. Products nested inside a factor are not opened.
  switch (pool.kind(e)) {
    case NodeKind::Integer: return {BigRat(pool.integer(e).to_bigint()), int_node(pool, 1)};
    case NodeKind::Rational: return {pool.rational(e), int_node(pool, 1)};
    case NodeKind::Mul: {
      BigRat c = BigRat::from_i64(1);
      IdList rest;
      for (ExprId g : pool.args(e)) {
        if (pool.kind(g) == NodeKind::Integer) c = c * BigRat(pool.integer(g).to_bigint());
        else if (pool.kind(g) == NodeKind::Rational) c = c * pool.rational(g);
        else rest.push_back(g);
      }
      return {c, product_of(pool, rest)};
    }
    default: return {BigRat::from_i64(1), e};
  }
}

// Adds the coefficients of terms that share the same rest, in every sum of e: 2x + 3y − x/2
// becomes (3/2)x + 3y. Two rests count as the same when their ids are equal, so x(x + 1) and x² +
// x stay apart.
ExprId collect_rational_like_terms(const ExprPool& pool, ExprId e) {
  auto rule = [&](ExprId n) -> ExprId {
    if (pool.kind(n) != NodeKind::Add) return n;
    std::vector<std::pair<ExprId, BigRat>> groups;
    // Maps each rest to its index in `groups`. The terms are emitted from the vector, so their
    // order is that of first appearance and does not depend on hashing.
    absl::flat_hash_map<ExprId, std::size_t> where;
    // A sum of thousands of terms with coefficients of thousands of bits is one node of the pass:
    // its terms are metered, one unit each and one per eight limbs of the coefficient.
    WorkMeter meter;
    for (ExprId t : pool.args(n)) {
      RationalSplit s = split_rational_coefficient(pool, t);
      meter.step(static_cast<std::uint32_t>(
          1 + (mpz_size(mpq_numref(s.coefficient.get())) + mpz_size(mpq_denref(s.coefficient.get()))) / 8));
      auto [it, fresh] = where.emplace(s.rest, groups.size());
      if (fresh) groups.emplace_back(s.rest, s.coefficient);
      else groups[it->second].second = groups[it->second].second + s.coefficient;
    }
    IdList terms;
    for (auto& [r, k] : groups) {
      // Charged again because a summed coefficient can be longer than the ones that went into it.
      meter.step(static_cast<std::uint32_t>(1 + mpz_size(mpq_numref(k.get())) / 8));
      // Terms that cancel are dropped here; when all of them do, as in x − x, the list passed to
      // sum_or_single is empty.
      if (k.sign() == 0) continue;
      if (is_integer_node(pool, r, 1)) terms.push_back(rational_to_expr(pool, k));
      else if (k.is_one()) terms.push_back(r);
      else terms.push_back(mul_of(pool, {rational_to_expr(pool, k), r}));
    }
    return sum_or_single(pool, terms);
  };
  BpMemo memo;
  return bp_bottom_up(pool, e, rule, memo);
}

ExprId product_of(const ExprPool& pool, const IdList& xs) { return product_or_single(pool, xs); }

ExprId negate_simplified(const ExprPool& pool, ExprId e) { return simplify(neg(pool, e), pool).value; }

bool is_integer_one(const ExprPool& pool, ExprId e) { return is_integer_node(pool, e, 1); }

// Recognises a literal zero, floats included. An expression that merely equals zero, such as an
// unsimplified x − x, gives false, so callers simplify first.
bool is_zero_number(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).is_zero();
    case NodeKind::Rational: return pool.rational(e).sign() == 0;
    case NodeKind::Float: return pool.float_value(e).is_zero();
    default: return false;
  }
}

bool is_rational_number(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational;
}

// --- factor classes ---------------------------------------------------------------------------

bool is_free_of_strict(const ExprPool& pool, ExprId e, ExprId var) {
  // Strict means that a node of a kind not listed below counts as depending on var, even if it
  // does not mention it. A wrong "free" would move a dependent factor out as a constant, whereas a
  // wrong "dependent" just loses a rewrite.
  if (e == var) return false;
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e))
        if (!is_free_of_strict(pool, c, var)) return false;
      return true;
    default: return false;
  }
}

// Finds target as a whole node by id. √g is found inside (√g)³, but x² is not found inside x³.
bool contains_subexpr(const ExprPool& pool, ExprId e, ExprId target) {
  if (e == target) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e))
        if (contains_subexpr(pool, c, target)) return true;
      return false;
    default: return false;
  }
}

bool is_trig_or_hyperbolic_name(std::string_view n) {
  static constexpr std::string_view kNames[] = {"sin", "cos", "tan", "sec", "csc", "cot", "sinh", "cosh", "tanh", "coth"};
  return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}

// The class gives the preference for u: a lower value is tried earlier as the factor to
// differentiate. An expression without var is Algebraic.
FactorClass factor_class(const ExprPool& pool, ExprId u, ExprId var) {
  if (is_free_of_strict(pool, u, var)) return FactorClass::Algebraic;
  switch (pool.kind(u)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return FactorClass::Algebraic;
    case NodeKind::Add:
    case NodeKind::Mul: {
      // A sum or product takes the lowest class among the parts that contain var, so x·log x is
      // Log. Constant parts must be skipped: in 2·sin x the 2 is Algebraic, which is lower than
      // Trig and would hide the sine.
      FactorClass best = FactorClass::Algebraic;
      bool any = false;
      for (ExprId c : pool.args(u)) {
        if (is_free_of_strict(pool, c, var)) continue;
        const FactorClass fc = factor_class(pool, c, var);
        // `any` lets the first dependent part replace the initial Algebraic, which a plain minimum
        // would keep against Trig or Exponential.
        if (!any || fc < best) best = fc;
        any = true;
      }
      return best;
    }
    case NodeKind::Pow:
      // aˣ with a constant base is Exponential. Other powers take the class of their base, so
      // sin(x)² is Trig and xˣ is Algebraic.
      if (is_free_of_strict(pool, pool.pow_base(u), var) && !is_free_of_strict(pool, pool.pow_exp(u), var))
        return FactorClass::Exponential;
      return factor_class(pool, pool.pow_base(u), var);
    case NodeKind::Func: {
      const std::string_view n = pool.func_name(u);
      if (n == "log") return FactorClass::Log;
      if (n == "exp") return FactorClass::Exponential;
      if (is_trig_or_hyperbolic_name(n)) return FactorClass::Trig;
      static constexpr std::string_view kInverse[] = {"atan", "asin", "acos", "acot", "asec", "acsc", "asinh", "acosh", "atanh"};
      if (std::find(std::begin(kInverse), std::end(kInverse), n) != std::end(kInverse)) return FactorClass::InverseTrig;
      // A root is classed by its radicand: √(log x) is Log.
      if (n == "sqrt") {
        if (pool.arity(u) >= 1 && !is_free_of_strict(pool, pool.args(u)[0], var)) return factor_class(pool, pool.args(u)[0], var);
        return FactorClass::Algebraic;
      }
      return FactorClass::Other;
    }
    default: return FactorClass::Other;
  }
}

// Each factor that contains var is offered once as u, with the product of all the others as dv.
// For 2·x·eˣ the candidates are u = x, dv = 2eˣ and u = eˣ, dv = 2x, in that order after sorting,
// because Algebraic precedes Exponential.
std::vector<ByPartsCandidate> by_parts_candidates(const ExprPool& pool, ExprId integrand, ExprId var) {
  std::vector<ByPartsCandidate> out;
  if (pool.kind(integrand) == NodeKind::Mul) {
    IdList consts, deps;
    for (ExprId g : pool.args(integrand)) (is_free_of_strict(pool, g, var) ? consts : deps).push_back(g);
    if (deps.size() >= 2) {
      for (std::size_t i = 0; i < deps.size(); ++i) {
        // Constant factors go into dv, so that u · dv is still the full integrand.
        IdList dv = consts;
        for (std::size_t j = 0; j < deps.size(); ++j)
          if (j != i) dv.push_back(deps[j]);
        out.push_back({deps[i], product_of(pool, dv), factor_class(pool, deps[i], var), 0});
      }
    }
  }
  // With fewer than two dependent factors the integrand itself becomes u and dv is 1, the choice
  // that integrates log x as x·log x − ∫ 1.
  if (out.empty()) out.push_back({integrand, int_node(pool, 1), factor_class(pool, integrand, var), 1});
  // The sort is stable, so candidates of equal class keep the order of the factors in the product
  // and the search is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const ByPartsCandidate& a, const ByPartsCandidate& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    return a.whole < b.whole;
  });
  return out;
}

// --- square-root rewrites ---------------------------------------------------------------------

ExprId normalize_sqrt_powers(const ExprPool& pool, ExprId e) {
  // Turns integer powers of √g into powers of g with at most one root left, since (√g)² = g. The
  // rule is held in a std::function because it starts further passes with itself.
  BpMemo memo;
  std::function<ExprId(ExprId)> rule;
  rule = [&](ExprId n) -> ExprId {
    if (pool.kind(n) != NodeKind::Pow) return n;
    const ExprId b = pool.pow_base(n);
    auto k = small_integer_value(pool, pool.pow_exp(n));
    if (!k) return n;
    if (bp_is_sqrt(pool, b) && (*k >= 2 || *k <= -2)) {
      // Division truncates toward zero, so r is −1, 0 or 1 with the sign of k. k = 5 gives q = 2,
      // r = 1 and g²·√g; k = −3 gives q = −1, r = −1 and g⁻¹·(√g)⁻¹.
      const std::int64_t q = *k / 2, r = *k - 2 * q;
      const ExprId g = pool.args(b)[0];
      if (r == 0) return mul_of(pool, {pow_int(pool, g, q)});
      return mul_of(pool, {pow_int(pool, g, q), pow_int(pool, b, r)});
    }
    // An integer power distributes over a product: (3√g)² becomes 3²·(√g)². These powers did not
    // exist when the children were visited, so a new pass applies the rule to them and reduces
    // (√g)² to g.
    if (pool.kind(b) == NodeKind::Mul) {
      IdList fs;
      for (ExprId f : pool.args(b)) fs.push_back(pow_int(pool, f, *k));
      BpMemo inner;
      return bp_bottom_up(pool, mul(pool, fs), rule, inner);
    }
    if (pool.kind(b) == NodeKind::Pow) {
      // (bᵐ)ᵏ = bᵐᵏ is applied for integer m and k, where it holds without a condition on the sign
      // of b. If m·k overflows 64 bits the node stays as it is.
      auto m = small_integer_value(pool, pool.pow_exp(b));
      std::int64_t mk = 0;
      if (m && !__builtin_mul_overflow(*m, *k, &mk)) {
        BpMemo inner;
        return bp_bottom_up(pool, pow_int(pool, pool.pow_base(b), mk), rule, inner);
      }
    }
    return n;
  };
  return bp_bottom_up(pool, e, rule, memo);
}

// Clears a root from a denominator with the conjugate: 1/(a + b√g) = (a − b√g)/(a² − b²g). For
// 1/(x + √(x² + 1)) the new denominator is x² − (x² + 1) = −1, which leaves √(x² + 1) − x.
ExprId rationalize_sqrt_denominator(const ExprPool& pool, ExprId e) {
  auto rule = [&](ExprId n) -> ExprId {
    if (pool.kind(n) != NodeKind::Pow) return n;
    auto k = small_integer_value(pool, pool.pow_exp(n));
    if (!k || *k > -1) return n;
    const ExprId b = pool.pow_base(n);
    IdList roots;
    collect_sqrt_subterms(pool, b, roots);
    // One conjugate removes one root, so a base with several distinct roots, or none, is left
    // alone.
    if (roots.size() != 1) return n;
    const ExprId s = roots[0], g = pool.args(s)[0];
    IdList terms;
    if (pool.kind(b) == NodeKind::Add) terms.assign(pool.args(b).begin(), pool.args(b).end());
    else terms.push_back(b);
    // The base is sorted into a + b·s: A collects the terms without s, B the cofactors of s. This
    // requires s to occur linearly, so a term with s squared, or with s inside another function,
    // ends the attempt.
    IdList A, B;
    for (ExprId t : terms) {
      if (!contains_subexpr(pool, t, s)) {
        A.push_back(t);
        continue;
      }
      IdList fs;
      if (pool.kind(t) == NodeKind::Mul) fs.assign(pool.args(t).begin(), pool.args(t).end());
      else fs.push_back(t);
      int count = 0;
      IdList others;
      for (ExprId f : fs) {
        if (f == s) ++count;
        else if (contains_subexpr(pool, f, s)) return n;
        else others.push_back(f);
      }
      if (count != 1) return n;
      B.push_back(product_of(pool, others));
    }
    if (B.empty()) return n;
    const ExprId a = sum_or_single(pool, A), bb = sum_or_single(pool, B);
    const ExprId conj = add_of(pool, {a, mul_of(pool, {int_node(pool, -1), bb, s})});
    const ExprId N = add_of(pool, {pow_int(pool, a, 2), mul_of(pool, {int_node(pool, -1), pow_int(pool, bb, 2), g})});
    const ExprId Y = simplify(normalize_sqrt_powers(pool, N), pool).value;
    // Y = 0 means that a + b√g or its conjugate vanishes, as for x + √(x²), and dividing by Y
    // would be undefined. If s is still in Y, the rewrite has not removed the root from the
    // denominator.
    if (is_zero_number(pool, Y) || contains_subexpr(pool, Y, s)) return n;
    // k is negative here, so −k is the positive power of the whole rewritten reciprocal: 1/(a +
    // b√g)² becomes (conj/Y)².
    return pow_int(pool, mul_of(pool, {conj, recip(pool, Y)}), -*k);
  };
  BpMemo memo;
  return bp_bottom_up(pool, e, rule, memo);
}

// Joins the root factors of a product under one root, so that common factors of the radicands
// cancel: √(x³ + x)·(√x)⁻¹ becomes √(x² + 1). Each root is recorded as its radicand with an
// integer power. The identity can fail by a branch where a radicand is negative, so the result has
// to be compared with the original.
std::optional<ExprId> merge_square_roots(const ExprPool& pool, ExprId e, ExprId var) {
  if (pool.kind(e) != NodeKind::Mul) return std::nullopt;
  std::vector<std::pair<ExprId, std::int64_t>> recs;
  IdList others;
  for (ExprId f : pool.args(e)) {
    if (bp_is_sqrt(pool, f)) {
      recs.emplace_back(pool.args(f)[0], 1);
    } else if (pool.kind(f) == NodeKind::Pow && bp_is_sqrt(pool, pool.pow_base(f)) && small_integer_value(pool, pool.pow_exp(f))) {
      recs.emplace_back(pool.args(pool.pow_base(f))[0], *small_integer_value(pool, pool.pow_exp(f)));
    } else {
      others.push_back(f);
    }
  }
  if (recs.size() < 2) return std::nullopt;
  const IdList parts = intern_int_powers(pool, recs);
  auto c = cancel(pool, mul(pool, parts), IdList{var});
  if (!c) return std::nullopt;
  ExprId N = simplify(*c, pool).value;
  if (pool.kind(N) == NodeKind::Add) {
    // Looks for the lowest power of var shared by all terms of the merged radicand. It counts when
    // every term is a constant times a power of var; one factor such as (x + 1)² or log x turns
    // the step off.
    std::optional<std::int64_t> least;
    bool shaped = true;
    for (ExprId t : pool.args(N)) {
      IdList fs;
      if (pool.kind(t) == NodeKind::Mul) fs.assign(pool.args(t).begin(), pool.args(t).end());
      else fs.push_back(t);
      std::int64_t pw = 0;
      for (ExprId f : fs) {
        if (f == var) ++pw;
        else if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == var && small_integer_value(pool, pool.pow_exp(f)))
          pw += *small_integer_value(pool, pool.pow_exp(f));
        else if (!is_free_of_strict(pool, f, var)) shaped = false;
      }
      least = least ? std::min(*least, pw) : pw;
    }
    if (shaped && least) {
      // Half the shared power, rounded down, can leave the root. x⁴ + x² has least = 2 and U = 1,
      // giving x·√(x² + 1); least = 5 gives U = 2 and leaves one x inside. A least of 1 or below,
      // negative included, gives U = 0.
      const std::int64_t U = std::max<std::int64_t>(*least, 1) / 2;
      if (U >= 1) {
        IdList ts;
        for (ExprId t : pool.args(N)) ts.push_back(simplify(mul_of(pool, {t, pow_int(pool, var, -2 * U)}), pool).value);
        N = simplify(add(pool, ts), pool).value;
        // varᵁ goes outside without an absolute value, which matches √(var²ᵁ) for var ≥ 0; for odd
        // U the sign is the opposite one at negative var.
        others.push_back(U == 1 ? var : pow_int(pool, var, U));
      }
    }
  }
  others.push_back(fn1(pool, "sqrt", N));
  return simplify(product_of(pool, others), pool).value;
}

ExprId merge_square_roots_everywhere(const ExprPool& pool, ExprId e, ExprId var) {
  auto rule = [&](ExprId n) -> ExprId {
    if (auto m = merge_square_roots(pool, n, var)) return *m;
    return n;
  };
  BpMemo memo;
  return bp_bottom_up(pool, e, rule, memo);
}

// Writes a polynomial radicand as outside²·inside from its factorisation: 3(x − 1)³ gives x − 1
// outside and 3(x − 1) inside. Gives nothing for a radicand that is not a polynomial in var, has
// degree below 2, fails to factor or has no repeated factor.
std::optional<std::pair<ExprId, ExprId>> split_square_factor(const ExprPool& pool, ExprId radicand, ExprId var) {
  auto p = unipoly::from_symbolic(pool, radicand, var);
  if (!p || p->degree() < 2) return std::nullopt;
  auto fac = FlintPoly::factor_with_content(*p);
  if (!fac) return std::nullopt;
  bool repeated = false;
  for (auto& [f, m] : fac->factors) repeated = repeated || m > 1;
  if (!repeated) return std::nullopt;
  // The numeric content stays under the root even if it is a perfect square; the loop moves
  // polynomial factors alone.
  IdList outside, inside{integer_to_expr(pool, fac->content)};
  for (auto& [f, m] : fac->factors) {
    const ExprId fe = unipoly::to_expr(f, pool);
    // A factor of multiplicity m contributes fᵐᐟ² rounded down outside and one f inside when m is
    // odd: m = 5 puts f² outside, m = 2 leaves nothing inside.
    if (m >= 2) outside.push_back(m / 2 == 1 ? fe : pow_int(pool, fe, m / 2));
    if (m % 2 == 1) inside.push_back(fe);
  }
  return std::pair{simplify(product_of(pool, outside), pool).value, simplify(product_of(pool, inside), pool).value};
}

ExprId extract_square_factors(const ExprPool& pool, ExprId e, ExprId var) {
  auto rule = [&](ExprId n) -> ExprId {
    if (!bp_is_sqrt(pool, n)) return n;
    if (auto s = split_square_factor(pool, pool.args(n)[0], var))
      return mul_of(pool, {s->first, fn1(pool, "sqrt", s->second)});
    return n;
  };
  BpMemo memo;
  return bp_bottom_up(pool, e, rule, memo);
}

namespace {

// Whether a and b agree at x: in f64 where both are real; on the principal branches where the
// real evaluation of either fails (both may still be real there, √N/√D with N, D < 0), and then
// only when both have complex values. Nothing when the point decides nothing.
std::optional<bool> bp_agree_at(const ExprPool& pool, ExprId a, ExprId b, ExprId var, double x) {
  auto va = bp_eval(pool, a, var, x), vb = bp_eval(pool, b, var, x);
  // The tolerance is absolute for values near 0 and relative for large ones: at about 10⁶ a
  // difference of about 10⁻³ still counts as agreement.
  if (va && vb) return std::fabs(*va - *vb) <= 1e-9 * (1 + std::max(std::fabs(*va), std::fabs(*vb)));
  auto wa = eval_complex_at(pool, a, var, x), wb = eval_complex_at(pool, b, var, x);
  auto finite = [](const std::optional<std::complex<double>>& w) {
    return w && std::isfinite(w->real()) && std::isfinite(w->imag());
  };
  if (!finite(wa) || !finite(wb)) return std::nullopt;
  return std::abs(*wa - *wb) <= 1e-9 * (1 + std::max(std::abs(*wa), std::abs(*wb)));
}

}  // namespace

// Tests √g = √N/√D at the sample points and returns how many decided in favour; a single
// disagreement rejects the pair. A result of 0 means that no point could be evaluated, so a caller
// must check the count as well as the optional.
std::optional<std::uint32_t> sqrt_quotient_agreement(const ExprPool& pool, ExprId g, ExprId N, ExprId D, ExprId var) {
  const ExprId a = fn1(pool, "sqrt", g);
  const ExprId b = mul_of(pool, {fn1(pool, "sqrt", N), recip(pool, fn1(pool, "sqrt", D))});
  std::uint32_t count = 0;
  for (double x : kSignedSamplePoints) {
    auto same = bp_agree_at(pool, a, b, var, x);
    if (!same) continue;
    if (!*same) return std::nullopt;
    ++count;
  }
  return count;
}

ExprId split_root_of_quotient(const ExprPool& pool, ExprId e, ExprId var) {
  auto rule = [&](ExprId n) -> ExprId {
    if (!bp_is_sqrt(pool, n)) return n;
    // The radicand is normalised before the split is tried, and the exits below return root_g, so
    // a root that cannot be split still comes back with its simplified radicand.
    const ExprId g = simplify(normalize_sqrt_powers(pool, pool.args(n)[0]), pool).value;
    const ExprId root_g = fn1(pool, "sqrt", g);
    auto nd = cancel_num_den(pool, g, IdList{var});
    if (!nd) return root_g;
    const ExprId D = simplify(nd->second, pool).value;
    if (is_integer_one(pool, D) || is_zero_number(pool, D)) return root_g;
    const ExprId N = simplify(nd->first, pool).value;
    std::optional<std::pair<ExprId, ExprId>> chosen;
    std::uint32_t best = 0;
    // N/D and (−N)/(−D) are the same quotient, but their separate roots may lie on different
    // branches. For √(x/(x − 1)) at x = 0.1237, √x/√(x − 1) has the opposite sign, while √(−x)/√(1
    // − x) agrees.
    for (auto pr : {std::pair{N, D}, std::pair{negate_simplified(pool, N), negate_simplified(pool, D)}}) {
      auto c = sqrt_quotient_agreement(pool, g, pr.first, pr.second, var);
      // A pair needs at least one deciding point. On equal counts the later, negated pair wins.
      if (c && *c >= 1 && (!chosen || *c >= best)) {
        chosen = pr;
        best = *c;
      }
    }
    if (!chosen) return root_g;
    return mul_of(pool, {fn1(pool, "sqrt", chosen->first), recip(pool, fn1(pool, "sqrt", chosen->second))});
  };
  BpMemo memo;
  return bp_bottom_up(pool, e, rule, memo);
}

// Appends the distinct roots whose radicand contains var to `out`, an outer root before those
// nested in it. Existing entries are kept and also serve as the duplicate check.
void collect_var_square_roots(const ExprPool& pool, ExprId e, ExprId var, IdList& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e)) collect_var_square_roots(pool, c, var, out);
      break;
    case NodeKind::Func:
      if (bp_is_sqrt(pool, e) && !is_free_of_strict(pool, pool.args(e)[0], var)) {
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
        collect_var_square_roots(pool, pool.args(e)[0], var, out);
        break;
      }
      for (ExprId c : pool.args(e)) collect_var_square_roots(pool, c, var, out);
      break;
    default: break;
  }
}

// Points where either side has no finite real value are skipped. If that happens at all ten, the
// answer is false: agreement needs at least one real comparison.
bool agrees_at_samples(const ExprPool& pool, ExprId a, ExprId b, ExprId var) {
  int matched = 0;
  for (double x : kSignedSamplePoints) {
    auto va = bp_eval(pool, a, var, x), vb = bp_eval(pool, b, var, x);
    if (!va || !vb) continue;
    if (std::fabs(*va - *vb) > 1e-9 * (1 + std::max(std::fabs(*va), std::fabs(*vb)))) return false;
    ++matched;
  }
  return matched >= 1;
}

std::optional<ExprId> unmerge_square_roots(const ExprPool& pool, ExprId F, ExprId f, ExprId var) {
  IdList own;
  collect_var_square_roots(pool, f, var, own);
  // A merged root needs two of the integrand's roots to come from. The upper limit of six keeps
  // the search to at most 57 subsets for each root of F, each costing a polynomial cancellation.
  if (own.size() < 2 || own.size() > 6) return std::nullopt;
  IdList found;
  collect_var_square_roots(pool, F, var, found);
  SubsMap back;
  for (ExprId s : found) {
    // A root that the integrand has itself needs no replacement.
    if (std::find(own.begin(), own.end(), s) != own.end()) continue;
    const ExprId N = pool.args(s)[0];
    // The subsets of at least two of the integrand's roots, smallest first.
    const std::uint32_t all = 1u << own.size();
    // Sizes grow from 2 and the first match is kept; the break below leaves the mask loop and
    // `contains` then ends the size loop.
    for (int size = 2; size <= static_cast<int>(own.size()) && !back.contains(s); ++size)
      for (std::uint32_t m = 1; m < all; ++m) {
        if (std::popcount(m) != size) continue;
        if (!integration_budget_check()) return std::nullopt;
        IdList radicands, roots;
        for (std::size_t i = 0; i < own.size(); ++i)
          if (m & (1u << i)) {
            radicands.push_back(pool.args(own[i])[0]);
            roots.push_back(own[i]);
          }
        // The subset matches when N divided by the product of its radicands is a constant. With N
        // = 2x² − 2 and the roots √(x − 1) and √(x + 1) the quotient is 2, so √N becomes √2·√(x −
        // 1)·√(x + 1).
        auto q = cancel(pool, mul_of(pool, {N, recip(pool, mul(pool, radicands))}), IdList{var});
        if (!q) continue;
        const ExprId c = simplify(*q, pool).value;
        // c has to be a positive rational: then √c is real and can be taken out of the root
        // without changing the branch.
        if (!is_rational_number(pool, c) || split_rational_coefficient(pool, c).coefficient.sign() <= 0) continue;
        if (!is_integer_one(pool, c)) roots.push_back(fn1(pool, "sqrt", c));
        back.emplace(s, mul(pool, roots));
        break;
      }
  }
  if (back.empty()) return std::nullopt;
  // The replacements are collected for all roots first and substituted in one call, so F is
  // searched in its original form throughout.
  auto r = subs(pool, F, back);
  if (!r) return std::nullopt;
  return simplify(*r, pool).value;
}

}  // namespace talvoro::integ
